#include "kestrane/deviceconnectthread.h"

#include <QDebug>

#include <poll.h>

#include "kestrane/gconfig.h"
#include "lintra/KestraneStageServer.h"

namespace {

// Whether the session still carries commands: an exchange that found the
// server gone (no reply within the late-reply limit, a broken reply) shuts
// the stream (and the disconnect notice follows), so a connect that went
// through such a step did not bring the server back.
bool streamOpen(const CKestraneStageServer* session) {
    if (!session || !session->IsConnected()) return false;
    pollfd p{session->GetSocket(), POLLRDHUP, 0};
    return p.fd >= 0 && poll(&p, 1, 0) == 0;
}

}  // namespace

DeviceConnectThread::DeviceConnectThread(const QList<int>& deviceIds, const QString& serverIp, bool connect,
                                         QObject* parent)
    : QThread(parent), m_deviceIds(deviceIds), m_serverIp(serverIp), m_connect(connect) {
    // The signals cross to the GUI thread queued.
    qRegisterMetaType<QList<int>>("QList<int>");
    // From the records as they are now: a world kept since the last connect
    // would take back every warp and colour edit made since.
    GConfig::instance().rebuildWorld(serverIp);
    auto& worlds = GConfig::instance().worlds();
    auto it = worlds.find(serverIp);
    if (it != worlds.end() && it->second) m_world = std::make_unique<WORLD_BASE_INFO>(*it->second);
    GConfig& config = GConfig::instance();
    for (int id : config.deviceIds())
        if (const DeviceRecord* d = config.device(id); d && d->serverIp == serverIp) m_devices.push_back(*d);
}

DeviceConnectThread::~DeviceConnectThread() = default;

void DeviceConnectThread::run() {
    // A server busy with a large show answers late at times: its connect
    // waits for it, rather than take it for gone and clear it again.
    CClientSession::LatePatience patience;
    GConfig& config = GConfig::instance();
    if (!config.clientSession(m_serverIp, 0)) config.clientSession(m_serverIp, 1);
    qInfo().noquote() << "server" << m_serverIp << "channels:" << (m_world ? m_world->channelCount : 0);

    if (!m_connect) {
        config.clientSession(m_serverIp, 2);
        emit connectFinished(m_deviceIds, m_serverIp, 0, false);
        return;
    }

    // Each step fetches the session again: a disconnect started meanwhile
    // drops it, and then nothing more goes out.
    auto report = [&](int result) { emit connectFinished(m_deviceIds, m_serverIp, result, true); };
    CKestraneStageServer* session = config.clientSession(m_serverIp, 0);
    if (!session) return report(-1);
    const int connected =
        session->ConnectServer(m_serverIp.toLatin1().constData(), kServerPort, kConnectTimeoutSeconds);
    qInfo().noquote() << "connect" << m_serverIp << "result" << connected;
    if (connected == 0) return report(-1);

    session = config.clientSession(m_serverIp, 0);
    if (!session || !session->IsConnected()) return report(-1);
    // A show must not land on top of what the server held before; a clear
    // that got no answer leaves that unknown, and the connect is tried again.
    if (session->ClearAllMedia() != 0) {
        qWarning().noquote() << "server" << m_serverIp << "did not answer the clearing of its media";
        return report(kClearFailed);
    }

    session = config.clientSession(m_serverIp, 0);
    if (!session || !session->IsConnected() || !m_world) {
        if (!m_world) qWarning().noquote() << "no world for server" << m_serverIp;
        return report(-1);
    }
    const int result = session->ResetWorldConfig(*m_world);
    qInfo().noquote() << "world to" << m_serverIp << "result" << result;
    if (result == 0)
        for (const DeviceRecord& d : m_devices) {
            session = config.clientSession(m_serverIp, 0);
            if (!session || !session->IsConnected()) break;
            GConfig::sendCurvesAndEdges(*session, d);
        }
    if (result == 0 && !streamOpen(config.clientSession(m_serverIp, 0))) {
        qWarning().noquote() << "server" << m_serverIp << "stopped answering while it was connected";
        return report(-1);
    }
    report(result);
}
