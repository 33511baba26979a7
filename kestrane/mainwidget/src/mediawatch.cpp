// The main window's look at what each connected server still holds: now and
// then, while no media round runs, a server is asked for its media list off
// the GUI thread; media it was sent and no longer lists (a peer cleared
// them) are sent again in an update of that server alone, and the operator
// is told which server it was. The list is the server's word only: a media
// sent again and still not listed is not sent again (the operator is told
// that server does not keep what it is sent; the operator's 更新 sends
// them once more), and the copy it may hold after all is removed before each
// is sent again, so that the console never makes a server hold a media twice.
#include <QDebug>
#include <QDeadlineTimer>

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/medialistcheck.h"
#include "kestrane/mediathread.h"
#include "kestrane/prompt.h"
#include "lintra/KestraneStageServer.h"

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
    QSet<int>& sentAgain = m_mediaSentAgain[ip];
    QSet<int>& notKept = m_mediaNotKept[ip];
    QList<int> lost;
    QList<int> newlyNotKept;
    for (auto it = config.media().cbegin(); it != config.media().cend(); ++it) {
        const int id = it.key();
        const quint32 handle = it->serverHandles.value(ip, 0);
        if (handle == 0 || held.contains(handle)) {
            // Kept (or not on this server any more): a later loss is a new one.
            sentAgain.remove(id);
            notKept.remove(id);
            continue;
        }
        if (notKept.contains(id))
            continue;
        if (sentAgain.remove(id)) {
            notKept.insert(id);
            newlyNotKept.append(id);
            continue;
        }
        lost.append(id);
    }
    // Not the ids of media removed from the show meanwhile.
    const QSet<int> shown(config.media().keyBegin(), config.media().keyEnd());
    sentAgain.intersect(shown);
    notKept.intersect(shown);
    if (!newlyNotKept.isEmpty())
        noticeMediaNotKept(ip, notKept.size());
    if (!lost.isEmpty()) {
        sendLostMediaAgain(ip, lost);
        return;
    }
    if (notKept.isEmpty())
        forgetMediaLook(ip, false);
}

void MainWidget::sendLostMediaAgain(const QString& ip, const QList<int>& lost) {
    qWarning().noquote() << "server" << ip << "no longer holds" << lost.size() << "media it was sent; sending them again";
    const QString text = QStringLiteral("IP：%1的服务器已丢失%2个媒体，正在重新发送").arg(ip).arg(lost.size());
    if (m_lostMediaNotices.contains(ip))
        prompt::withdrawNotice(m_lostMediaNotices.take(ip));
    m_lostMediaNotices.insert(ip, text);
    prompt::notice(this, QStringLiteral("媒体重新发送"), text);
    unbindForSendingAgain(ip, lost);
    requestServerRound(ip, 2);
    startServerRounds();
}

void MainWidget::unbindForSendingAgain(const QString& ip, const QList<int>& ids) {
    GConfig& config = GConfig::instance();
    // Without a handle there, each is added again: its file checked, the
    // add, and what places it. The copy the server may hold after all (a
    // list that left it out) goes first; a handle is never given twice, so
    // removing one the server really lost touches nothing.
    QList<quint32> stale;
    for (int id : ids) {
        if (MediaSource* m = config.mediaSource(id)) {
            if (const quint32 handle = m->serverHandles.take(ip))
                stale.append(handle);
            m_mediaSentAgain[ip].insert(id);
        }
    }
    config.postToServers({ip}, [stale](const QString&, CKestraneStageServer& session) {
        for (quint32 handle : stale)
            session.RemoveMedia(handle);
    });
}

void MainWidget::sendMediaNotKeptAgain() {
    // The operator's 更新 sends again what a server was named for not
    // keeping (it may have been mended meanwhile): once each, as media it
    // lost are, and named again when it still does not keep them.
    for (auto it = m_mediaNotKept.begin(); it != m_mediaNotKept.end(); ++it) {
        if (it->isEmpty() || m_reconnectAt.contains(it.key()))
            continue;
        const QList<int> ids(it->cbegin(), it->cend());
        it->clear();
        qWarning().noquote() << "server" << it.key() << "is sent again the" << ids.size() << "media it did not keep";
        unbindForSendingAgain(it.key(), ids);
    }
}

void MainWidget::noticeMediaNotKept(const QString& ip, int count) {
    qWarning().noquote() << "server" << ip << "does not keep" << count
                         << "media it was sent again: they are sent again only by 更新 or a reconnect";
    const QString text = QStringLiteral("IP：%1的服务器未保留重新发送给它的%2个媒体，不再自动重新发送；"
                                        "请检查该服务器，之后点击“更新”将再次发送这些媒体")
                             .arg(ip)
                             .arg(count);
    if (m_notKeptNotices.contains(ip))
        prompt::withdrawNotice(m_notKeptNotices.take(ip));
    m_notKeptNotices.insert(ip, text);
    prompt::notice(this, QStringLiteral("媒体未保留"), text);
}

void MainWidget::forgetMediaLook(const QString& ip, bool marks) {
    const QStringList ips = ip.isEmpty() ? (m_lostMediaNotices.keys() + m_notKeptNotices.keys() +
                                            m_mediaSentAgain.keys() + m_mediaNotKept.keys())
                                         : QStringList{ip};
    for (const QString& server : ips) {
        if (m_lostMediaNotices.contains(server))
            prompt::withdrawNotice(m_lostMediaNotices.take(server));
        if (m_notKeptNotices.contains(server))
            prompt::withdrawNotice(m_notKeptNotices.take(server));
        if (marks) {
            m_mediaSentAgain.remove(server);
            m_mediaNotKept.remove(server);
        }
    }
}
