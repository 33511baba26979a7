/*
 * Reads one server's media handles on this thread and reports them through a single emission of
 * listed per run.
 */
#include "kestrane/medialistcheck.h"

#include <vector>

#include "kestrane/gconfig.h"
#include "lintra/KestraneStageServer.h"

MediaListCheck::MediaListCheck(const QString& serverIp, QObject* parent) : QThread(parent), m_serverIp(serverIp) {
    // The signal crosses to the GUI thread queued.
    qRegisterMetaType<QList<quint32>>("QList<quint32>");
}

void MediaListCheck::run() {
    CKestraneStageServer* s = GConfig::instance().clientSession(m_serverIp, 0);
    // A missing, disconnected or catching-up session is not asked, so the check never waits behind
    // a late reply.
    if (!s || !s->IsConnected() || s->IsCatchingUp()) {
        emit listed(m_serverIp, false, {});
        return;
    }
    std::vector<MEDIA_HANDLE> handles;
    const bool ok = s->GetMediaHandles(handles) == 0;
    QList<quint32> out;
    out.reserve(int(handles.size()));
    // Each handle goes out as quint32, the type registered for the queued signal.
    for (MEDIA_HANDLE h : handles) out.append(h);
    emit listed(m_serverIp, ok, out);
}
