// The main window's look at what each connected server still holds: now and
// then, while no media round runs, a server is asked for its media list off
// the GUI thread; media it was sent and no longer lists (a peer cleared
// them) are sent again in an update of that server alone, and the operator
// is told which server it was.
#include <QDebug>
#include <QDeadlineTimer>

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/medialistcheck.h"
#include "kestrane/mediathread.h"
#include "kestrane/prompt.h"

namespace prompt = kestrane::prompt;

namespace {

// How often each server's list is looked at: a light exchange, but not
// one for every tick of the show.
constexpr qint64 kMediaCheckIntervalMs = 3000;

}  // namespace

void MainWidget::watchServerMedia() {
    GConfig& config = GConfig::instance();
    if (!config.isConnected() || m_busy)
        return;
    for (const QString& ip : config.serverIps()) {
        // A server whose round runs or waits is looked at after it.
        if (m_mediaChecking.contains(ip) || m_reconnectAt.contains(ip) || m_catchingUp.contains(ip) ||
            m_serverRounds.contains(ip) || m_serverRequests.contains(ip))
            continue;
        auto due = m_mediaCheckAt.find(ip);
        if (due == m_mediaCheckAt.end()) {
            m_mediaCheckAt.insert(ip, QDeadlineTimer(kMediaCheckIntervalMs));
            continue;
        }
        if (!due->hasExpired())
            continue;
        due->setRemainingTime(kMediaCheckIntervalMs);
        // A server given nothing yet has nothing to lose.
        bool holds = false;
        for (const MediaSource& m : config.media())
            holds = holds || m.serverHandles.value(ip, 0) != 0;
        if (!holds)
            continue;
        auto* check = new MediaListCheck(ip, this);
        QObject::connect(check, &QThread::finished, check, &QObject::deleteLater);
        QObject::connect(check, &MediaListCheck::listed, this, &MainWidget::serverMediaListed, Qt::QueuedConnection);
        trackThread(check);
        m_mediaChecking.insert(ip, MediaThread::handlesStored());
        check->start(QThread::InheritPriority);
    }
}

void MainWidget::serverMediaListed(QString ip, bool ok, QList<quint32> listed) {
    const quint64 storedWhenAsked = m_mediaChecking.take(ip);
    GConfig& config = GConfig::instance();
    // A media added since the list was read may be missing from it: the
    // next look tells.
    if (!ok || storedWhenAsked != MediaThread::handlesStored() || m_busy || !config.isConnected() ||
        m_reconnectAt.contains(ip) || !config.serverIps().contains(ip) || m_serverRounds.contains(ip) ||
        m_serverRequests.contains(ip))
        return;
    const QSet<quint32> held(listed.cbegin(), listed.cend());
    QList<int> lost;
    for (auto it = config.media().cbegin(); it != config.media().cend(); ++it) {
        const quint32 handle = it->serverHandles.value(ip, 0);
        if (handle != 0 && !held.contains(handle))
            lost.append(it.key());
    }
    if (!lost.isEmpty())
        sendLostMediaAgain(ip, lost);
}

void MainWidget::sendLostMediaAgain(const QString& ip, const QList<int>& lost) {
    GConfig& config = GConfig::instance();
    qWarning().noquote() << "server" << ip << "no longer holds" << lost.size() << "media it was sent; sending them again";
    const QString text = QStringLiteral("IP：%1的服务器已丢失%2个媒体，正在重新发送").arg(ip).arg(lost.size());
    if (m_lostMediaNotices.contains(ip))
        prompt::withdrawNotice(m_lostMediaNotices.take(ip));
    m_lostMediaNotices.insert(ip, text);
    prompt::notice(this, QStringLiteral("媒体重新发送"), text);
    // Without a handle there, each is added again: its file checked, the
    // add, and what places it.
    for (int id : lost)
        if (MediaSource* m = config.mediaSource(id))
            m->serverHandles.remove(ip);
    requestServerRound(ip, 2);
    startServerRounds();
}
