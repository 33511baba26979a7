// The main window as supervisor of its display servers: connect and
// disconnect rounds, dropped sessions, media rounds and their progress on
// the device items, the busy overlay and the import progress dialog.
#include <QCheckBox>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "kestrane/deviceconnectthread.h"
#include "kestrane/dprogressbar.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/mediathread.h"
#include "kestrane/prompt.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/KestraneStageServer.h"

namespace prompt = kestrane::prompt;

namespace {

// How often a dropped server is tried again.
constexpr qint64 kReconnectIntervalMs = 1000;
// A media round that failed on a server still connected (a picture it could
// not decode in time on a busy machine, a reply lost) is run again for that
// server after a pause, a few times: a passing fault must not leave the wall
// without its media, and one that stays keeps the failed mark.
constexpr qint64 kMediaRetryIntervalMs = 2000;
constexpr int kMaxMediaRetries = 5;
// How long the window, as it goes, lets the servers' links send what they
// hold before their sessions are dropped.
constexpr int kLinksDrainMs = 2000;

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const char kConnectTip[] = "连接设备";
const char kDisconnectTip[] = "断开设备连接";

}  // namespace

void clientSessionCallback(int socket, void* /*user*/) {
    GConfig& config = GConfig::instance();
    if (!config.isConnected())
        return;
    // The library closes the descriptor only after this returns, so no new
    // session can have it yet.
    const QString ip = config.sessionIpOfSocket(socket);
    if (!ip.isEmpty())
        config.droppedServerIps(1, ip);
}

// ---------------------------------------------------------------------------
// Connect and disconnect rounds

void MainWidget::setConnectLook(bool connected) {
    if (!m_connectButton)
        return;
    m_connectButton->setStyleSheet(connected ? m_connectedStyle : m_notConnectedStyle);
    m_connectButton->setToolTip(QString::fromUtf8(connected ? kDisconnectTip : kConnectTip));
}

void MainWidget::connectDevices() { startRound(true); }
void MainWidget::disconnectDevices() { startRound(false); }

void MainWidget::startRound(bool connect) {
    GConfig& config = GConfig::instance();
    m_connectButton->setEnabled(false);
    setConnectLook(connect);

    // Device ids by server, in id order; the map keeps the servers in
    // ascending string order.
    QMap<QString, QList<int>> servers;
    for (int id : config.deviceIds())
        servers[config.devices().value(id).serverIp].append(id);
    if (servers.isEmpty()) {
        if (connect)
            prompt::warning(this, QStringLiteral("连接出错"), QStringLiteral("请先添加设备"));
        m_connectButton->setChecked(false);
        setConnectLook(false);
        m_connectButton->setEnabled(true);
        return;
    }
    m_pendingConnectThreads = servers.size();
    m_failedServers.clear();
    m_clearFailedServers.clear();
    // A round of the operator's takes over from any server being tried again,
    // and from what was shown about them.
    m_reconnectAt.clear();
    m_resyncServers.clear();
    m_resumeServers.clear();
    m_serverRequests.clear();
    withdrawServerNotices();
    // Every server takes its world from the records in this round.
    config.worldTaken();

    config.worlds().clear();
    for (int id : config.deviceIds())
        config.updateWorldConfigs(id);

    for (auto it = servers.constBegin(); it != servers.constEnd(); ++it) {
        auto* thread = new DeviceConnectThread(it.value(), it.key(), connect, this);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject::connect(thread, &DeviceConnectThread::connectFinished, this, &MainWidget::connectFinished,
                         Qt::QueuedConnection);
        trackThread(thread);
        thread->start(QThread::InheritPriority);
    }
}

void MainWidget::connectFinished(QList<int> ids, QString ip, int status, bool isConnected) {
    // A message box below runs an event loop, in which the next result may
    // arrive: it waits until this one is done.
    if (m_inConnectFinished) {
        m_deferredResults.append([this, ids, ip, status, isConnected] { connectFinished(ids, ip, status, isConnected); });
        return;
    }
    m_inConnectFinished = true;
    GConfig& config = GConfig::instance();

    for (int id : ids)
        if (DeviceRecord* d = config.device(id))
            d->online = isConnected && status == 0;
    config.refreshStage();

    --m_pendingConnectThreads;
    if (status != 0)
        m_failedServers.append(ip);
    if (status == DeviceConnectThread::kClearFailed)
        m_clearFailedServers.append(ip);

    if (m_pendingConnectThreads <= 0) {
        m_pendingConnectThreads = 0;
        const QStringList servers = config.serverIps();
        if (servers.size() == m_failedServers.size() && m_clearFailedServers.isEmpty()) {
            prompt::warning(this, QStringLiteral("连接出错"), QStringLiteral("无所与所有设备建立连接"));
            m_connectButton->setChecked(false);
            setConnectLook(false);
            QTimer::singleShot(0, this, &MainWidget::disconnectDevices);
            config.setConnected(false);
        } else if (isConnected) {
            if (!m_failedServers.isEmpty()) {
                // A render PC that boots after the console joins by itself,
                // as one that drops later comes back: nobody need answer.
                for (const QString& failed : std::as_const(m_failedServers)) {
                    // As after a failed attempt: one that connected but took
                    // no world starts afresh.
                    if (CKestraneStageServer* s = config.clientSession(failed, 0); s && s->IsConnected())
                        config.clientSession(failed, 2);
                    m_reconnectAt.insert(failed, steadyMs() + kReconnectIntervalMs);
                }
                noticeServers(QStringLiteral("无法与以下IP的设备建立连接：\n %1\n程序将仅更新已连接的设备")
                                  .arg(m_failedServers.join(QStringLiteral(", "))),
                              m_failedServers);
            }
            m_connectButton->setChecked(true);
            setConnectLook(true);
            config.enableDeviceAttribute(false);
            config.setConnected(true);
            {
                QMutexLocker lock(&m_pendingMediaRequestMutex);
                m_pendingMediaRequest = 1;
            }
            if (!m_generalConfigSent) {
                QPointer<MainWidget> self(this);
                config.applyGeneralSettings([self](bool ok) {
                    if (self && ok)
                        self->m_generalConfigSent = true;
                });
            }
        } else {
            mediaUpdateRequest(3);
            m_connectButton->setChecked(false);
            setConnectLook(false);
            config.enableDeviceAttribute(true);
            config.setConnected(false);
            for (MediaSource& m : config.media())
                m.serverHandles.clear();
            config.forgetSentLevels();
            for (const QString& ip : m_catchingUp.keys())
                endCatchingUp(ip);
            forgetMediaLook(QString(), true);
            m_lateSeen.clear();
            m_mediaRetryAt.clear();
            m_mediaRetries.clear();
            m_serverRequests.clear();
            m_refusedMedia.clear();
            for (const QString& text : std::exchange(m_refusalNotices, {}))
                prompt::withdrawNotice(text);
            for (DeviceRecord& d : config.devices()) {
                d.syncProgress = -1;
                d.syncFailed = false;
            }
            config.refreshStage();
        }
        QTimer::singleShot(400, this, [this] { m_connectButton->setEnabled(true); });
    }

    m_inConnectFinished = false;
    const QList<std::function<void()>> deferred = std::exchange(m_deferredResults, {});
    for (const auto& run : deferred)
        run();
}

// ---------------------------------------------------------------------------
// The 100 ms tick: dropped sessions, then the pending media request

void MainWidget::checkMediaUpdate() {
    // Also while rounds run: that is when a busy server is waited for.
    watchCatchingUp();
    if (m_busy)
        return;
    GConfig& config = GConfig::instance();
    const QStringList dropped = config.droppedServerIps(3);
    if (!dropped.isEmpty()) {
        m_busy = true;
        handleDroppedServers(dropped);
        m_busy = false;
    }
    reconnectDroppedServers();
    for (const QString& ip : std::exchange(m_resyncServers, {})) {
        if (config.media().isEmpty()) {
            resumeServer(ip);
        } else {
            // Its own full round; the play state follows when it ends.
            m_resumeServers += ip;
            requestServerRound(ip, 1);
        }
    }
    requestDueMediaRetries();
    switch (mediaUpdateRequest(1)) {
    case 1:
        startMediaSync();
        break;
    case 2:
        startMediaUpdate(true);
        break;
    case 3:
        startMediaUpdate(false);
        break;
    default:
        break;
    }
    startServerRounds();
    watchServerMedia();
}

void MainWidget::handleDroppedServers(const QStringList& ips) {
    GConfig& config = GConfig::instance();
    QStringList dropped;
    // A server being tried again is already taken off: what its attempts
    // open and lose is theirs to deal with.
    for (const QString& ip : config.serverIps())
        if (ips.contains(ip) && !dropped.contains(ip) && !m_reconnectAt.contains(ip) && config.clientSession(ip, 0))
            dropped.append(ip);
    // Our own disconnect or a session already gone: nothing of ours dropped.
    if (dropped.isEmpty())
        return;
    for (DeviceRecord& d : config.devices())
        if (dropped.contains(d.serverIp))
            d.online = false;
    for (const QString& ip : std::as_const(dropped)) {
        // Whatever is sent meanwhile fails at once rather than waits on a
        // dead peer; what the server held is gone with it.
        config.clientSession(ip, 2);
        for (MediaSource& m : config.media())
            m.serverHandles.remove(ip);
        config.forgetSentLevels(ip);
        if (m_catchingUp.contains(ip))
            endCatchingUp(ip);
        // What it held is gone with it: its full round sends it all again.
        forgetMediaLook(ip, true);
        m_lateSeen.remove(ip);
        m_reconnectAt.insert(ip, steadyMs() + kReconnectIntervalMs);
        m_resyncServers.removeAll(ip);
        m_resumeServers.removeAll(ip);
        // Its full round after the reconnect stands for any retry, and for
        // whatever was waiting for its next round.
        m_mediaRetryAt.remove(ip);
        m_mediaRetries.remove(ip);
        m_serverRequests.remove(ip);
    }
    config.refreshStage();
    qWarning().noquote() << "servers dropped, trying again:" << dropped.join(QLatin1Char(' '));
    // Shown, but nobody need answer it for the show to come back.
    noticeServers(QStringLiteral("IP：%1下的所有设备连接中断！").arg(dropped.join(QLatin1Char(' '))), dropped);
}

void MainWidget::noticeServers(const QString& text, const QStringList& ips) {
    m_serverNotices.append({text, ips});
    prompt::notice(this, QStringLiteral("连接出错"), text);
}

void MainWidget::withdrawServerNotices() {
    for (auto it = m_serverNotices.begin(); it != m_serverNotices.end();) {
        bool waiting = false;
        for (const QString& ip : std::as_const(it->second))
            waiting = waiting || m_reconnectAt.contains(ip);
        if (waiting) {
            ++it;
            continue;
        }
        const QString text = it->first;
        it = m_serverNotices.erase(it);
        prompt::withdrawNotice(text);
    }
}

void MainWidget::reconnectDroppedServers() {
    GConfig& config = GConfig::instance();
    if (!config.isConnected()) {
        m_reconnectAt.clear();
        m_resyncServers.clear();
        m_resumeServers.clear();
        m_mediaRetryAt.clear();
        m_mediaRetries.clear();
        m_serverRequests.clear();
        if (!m_serverNotices.isEmpty())
            withdrawServerNotices();
        return;
    }
    const qint64 t = steadyMs();
    for (auto it = m_reconnectAt.begin(); it != m_reconnectAt.end();) {
        const QString ip = it.key();
        if (m_reconnectRunning.contains(ip) || it.value() > t) {
            ++it;
            continue;
        }
        QList<int> ids;
        for (int id : config.deviceIds())
            if (config.devices().value(id).serverIp == ip)
                ids.append(id);
        if (ids.isEmpty()) {
            it = m_reconnectAt.erase(it);
            continue;
        }
        auto* thread = new DeviceConnectThread(ids, ip, true, this);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        QObject::connect(thread, &DeviceConnectThread::connectFinished, this, &MainWidget::reconnectFinished,
                         Qt::QueuedConnection);
        trackThread(thread);
        m_reconnectRunning.insert(ip);
        thread->start(QThread::InheritPriority);
        ++it;
    }
}

void MainWidget::reconnectFinished(QList<int> ids, QString ip, int status, bool /*isConnected*/) {
    m_reconnectRunning.remove(ip);
    GConfig& config = GConfig::instance();
    if (!config.isConnected() || !m_reconnectAt.contains(ip)) {
        // The operator disconnected meanwhile: what this attempt opened goes.
        if (!config.isConnected())
            config.clientSession(ip, 2);
        return;
    }
    if (status != 0) {
        // A session that connected but took no world starts afresh; one
        // that never connected is tried again as it is.
        if (CKestraneStageServer* s = config.clientSession(ip, 0); s && s->IsConnected())
            config.clientSession(ip, 2);
        m_reconnectAt.insert(ip, steadyMs() + kReconnectIntervalMs);
        return;
    }
    m_reconnectAt.remove(ip);
    config.worldTaken(ip);
    qInfo().noquote() << "server" << ip << "back";
    withdrawServerNotices();
    for (int id : ids)
        if (DeviceRecord* d = config.device(id))
            d->online = true;
    config.refreshStage();
    if (!m_resyncServers.contains(ip))
        m_resyncServers.append(ip);
}

void MainWidget::watchCatchingUp() {
    GConfig& config = GConfig::instance();
    // A connect round waits for a slow server too, and says so.
    const bool linked = config.isConnected() || m_pendingConnectThreads > 0;
    const QStringList servers = linked ? config.serverIps() : QStringList();
    for (const QString& ip : m_catchingUp.keys())
        if (!servers.contains(ip))
            endCatchingUp(ip);
    for (auto it = m_lateSeen.begin(); it != m_lateSeen.end();)
        it = servers.contains(it.key()) ? std::next(it) : m_lateSeen.erase(it);
    for (const QString& ip : servers) {
        CKestraneStageServer* s = config.clientSession(ip, 0);
        // A server whose stream was given up has not caught up: it is
        // dropped, and the drop says so.
        if (!s || !s->IsConnected() || s->IsBroken() || m_reconnectAt.contains(ip)) {
            if (m_catchingUp.contains(ip))
                endCatchingUp(ip);
            m_lateSeen.remove(ip);
            continue;
        }
        if (s->IsCatchingUp()) {
            // What was held for it goes out once it has answered, also when
            // nothing else is sent meanwhile: on its link, which may wait.
            QPointer<MainWidget> self(this);
            config.catchUpServer(ip, [self, ip](bool stillLate, bool gone) {
                if (self)
                    self->catchUpAnswered(ip, stillLate, gone);
            });
            continue;
        }
        // A server that answers each command in time, but slower than they
        // come, falls behind on its link: once what waits there is older
        // than a late reply would be, it is named as late too, until its
        // link has sent everything.
        const qint64 lag = config.serverLinkLagMs(ip);
        if (lag > qint64(CClientSession::ReceiveBudgetMs()) || (lag > 0 && m_catchingUp.contains(ip))) {
            if (!m_catchingUp.contains(ip))
                nameLateServer(ip, QStringLiteral("falls behind: its commands waited %1 ms").arg(lag));
            continue;
        }
        if (m_catchingUp.contains(ip)) {
            qInfo().noquote() << "server" << ip << "caught up";
            endCatchingUp(ip);
        }
        const quint64 late = s->LateCommands();
        const quint64 seen = m_lateSeen.value(ip, late);
        m_lateSeen.insert(ip, late);
        // Commands reached it after their time (a time or a play among them
        // puts its wall off the show's clock): it is told the show's time
        // and play state again.
        if (late > seen)
            resumeServer(ip);
    }
}

void MainWidget::catchUpAnswered(const QString& ip, bool stillLate, bool gone) {
    if (gone || !stillLate)
        return;
    nameLateServer(ip, QStringLiteral("answers late; waiting for it"));
}

void MainWidget::nameLateServer(const QString& ip, const QString& why) {
    if (m_catchingUp.contains(ip) || m_reconnectAt.contains(ip))
        return;
    GConfig& config = GConfig::instance();
    if ((!config.isConnected() && m_pendingConnectThreads == 0) || !config.serverIps().contains(ip))
        return;
    const QString text = QStringLiteral("IP：%1的服务器应答迟缓，正在等待它追上：期间的命令在它应答后依次发出").arg(ip);
    m_catchingUp.insert(ip, text);
    qWarning().noquote() << "server" << ip << why;
    for (DeviceRecord& d : config.devices())
        if (d.serverIp == ip)
            d.catchingUp = true;
    config.refreshStage();
    prompt::notice(this, QStringLiteral("服务器应答迟缓"), text);
}

void MainWidget::endCatchingUp(const QString& ip) {
    const QString text = m_catchingUp.take(ip);
    if (!text.isEmpty())
        prompt::withdrawNotice(text);
    GConfig& config = GConfig::instance();
    for (DeviceRecord& d : config.devices())
        if (d.serverIp == ip)
            d.catchingUp = false;
    config.refreshStage();
}

void MainWidget::resumeServer(const QString& ip) {
    // The show's own clock, read on the server's link as the commands go.
    const int state = GConfig::instance().resumeServer(ip);
    qInfo().noquote() << "server" << ip << "resumed, state" << state;
}

// ---------------------------------------------------------------------------
// The pending media request

int MainWidget::mergeMediaRequest(int pending, int request) {
    switch (pending) {
    case 0:
    case 3:
        return request;
    case 1:
        return 1;
    case 2:
        return request == 1 ? 1 : 2;
    default:
        return pending;
    }
}

int MainWidget::mediaUpdateRequest(int op, int value) {
    QMutexLocker lock(&m_pendingMediaRequestMutex);
    if (op == 2)
        m_pendingMediaRequest = mergeMediaRequest(m_pendingMediaRequest, value);
    else if (op == 3)
        m_pendingMediaRequest = 0;
    return m_pendingMediaRequest;
}

// ---------------------------------------------------------------------------
// Media rounds

qint64 MainWidget::pendingUploadSize(const QStringList& lacking) const {
    qint64 total = 0;
    QSet<qint64> counted;
    for (const MediaSource& m : GConfig::instance().media()) {
        if (!lacking.isEmpty() && std::all_of(lacking.cbegin(), lacking.cend(), [&m](const QString& ip) {
                return m.serverHandles.value(ip, 0) != 0;
            }))
            continue;
        // A key of 0 names no library entry: such media never share a file.
        if (m.sourceKey != 0) {
            if (counted.contains(m.sourceKey))
                continue;
            counted.insert(m.sourceKey);
        }
        const QFileInfo info(m.path);
        if (info.isFile())
            total += info.size();
    }
    return total;
}

void MainWidget::startMediaSync() {
    GConfig& config = GConfig::instance();
    if (!config.isConnected()) {
        prompt::warning(this, QStringLiteral("更新出错"), QStringLiteral("当前设备未连上服务器，无法更新"));
        mediaUpdateRequest(3);
        return;
    }
    // Tiles moved since the walls took their layout go out with 更新 too.
    config.sendChangedWorlds();
    // Nothing to send, or nothing on disk to upload: the request is done
    // rather than looked at again every tick.
    if (config.media().isEmpty() || pendingUploadSize() == 0) {
        mediaUpdateRequest(3);
        return;
    }
    m_updateButton->setEnabled(false);
    sendMediaNotKeptAgain();
    requestServerRounds(1);
}

void MainWidget::startMediaUpdate(bool withUpload) {
    GConfig& config = GConfig::instance();
    if (!config.isConnected() || config.media().isEmpty() || config.serverIps().isEmpty() ||
        pendingUploadSize() == 0) {
        mediaUpdateRequest(3);
        return;
    }
    requestServerRounds(withUpload ? 2 : 3);
}

void MainWidget::requestServerRounds(int mode) {
    // The request is taken: each server's round answers it, now or, for a
    // server whose round still runs, once that one ends. Whatever the
    // operator changes from here on asks for a new round, so the last edit
    // always reaches every wall.
    mediaUpdateRequest(3);
    for (const QString& ip : GConfig::instance().serverIps())
        requestServerRound(ip, mode);
}

void MainWidget::requestServerRound(const QString& ip, int mode) {
    m_serverRequests.insert(ip, mergeMediaRequest(m_serverRequests.value(ip, 0), mode));
}

void MainWidget::startServerRounds() {
    GConfig& config = GConfig::instance();
    const QStringList servers = config.serverIps();
    bool fullDropped = false;
    for (const QString& ip : m_serverRequests.keys()) {
        // A server whose round runs keeps its share waiting, in order: the
        // others go on without it.
        if (m_serverRounds.contains(ip))
            continue;
        const int mode = m_serverRequests.take(ip);
        // A dropped server gets its full round when it is back.
        CKestraneStageServer* s = config.clientSession(ip, 0);
        if (!config.isConnected() || !servers.contains(ip) || m_reconnectAt.contains(ip) || !s ||
            !s->IsConnected() || mode <= 0) {
            fullDropped = fullDropped || mode == 1;
            // An upload round it could not take leaves its devices marked,
            // as a round that failed on it does.
            if ((mode == 1 || mode == 2) && config.isConnected() && servers.contains(ip))
                showMediaSyncResult(ip, 0.0, true);
            continue;
        }
        startMediaThread(ip, mode);
    }
    if (fullDropped)
        enableUpdateAfterRounds();
}

void MainWidget::startMediaThread(const QString& ip, int mode) {
    m_serverRounds.insert(ip, mode);
    m_totalUploadSize = mode == 2 ? pendingUploadSize({ip}) : pendingUploadSize();
    auto* thread = new MediaThread(ip, mode, this);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &MediaThread::mediaSyncStatus, this, &MainWidget::receiveMediaSyncStatus,
                     Qt::QueuedConnection);
    QObject::connect(thread, &MediaThread::mediaRefused, this, &MainWidget::mediaRefused, Qt::QueuedConnection);
    trackThread(thread);
    thread->start(QThread::InheritPriority);
}

void MainWidget::enableUpdateAfterRounds() {
    // 更新 comes back once no full round runs or waits.
    for (int mode : m_serverRounds)
        if (mode == 1)
            return;
    for (int mode : m_serverRequests)
        if (mode == 1)
            return;
    GConfig& config = GConfig::instance();
    if (config.isConnected() && !m_realTime->isChecked())
        m_updateButton->setEnabled(true);
}

void MainWidget::receiveMediaSyncStatus(QString ip, QList<int> deviceIds, QList<int> mediaIds, int status,
                                        qlonglong uploadSize, int updateType) {
    if (m_inSyncStatus) {
        m_deferredResults.append([this, ip, deviceIds, mediaIds, status, uploadSize, updateType] {
            receiveMediaSyncStatus(ip, deviceIds, mediaIds, status, uploadSize, updateType);
        });
        return;
    }
    m_inSyncStatus = true;

    const bool upload = updateType == 1 || updateType == 2;
    double ratio = -1.0;
    if (upload)
        ratio = m_totalUploadSize > 0 ? qMin(1.0, double(uploadSize) / double(m_totalUploadSize)) : 1.0;
    const bool ended = status == -1 || status == 2;
    if (ended && m_resumeServers.removeAll(ip) > 0)
        resumeServer(ip);
    if (ended)
        noticeRefusedMedia(ip);
    if (status == -1) {
        if (upload)
            showMediaSyncResult(ip, ratio, true);
        scheduleMediaRetry(ip);
    } else if (status == 2) {
        if (upload)
            showMediaSyncResult(ip, ratio, false);
        m_mediaRetryAt.remove(ip);
        m_mediaRetries.remove(ip);
    } else if (status == 1) {
        if (upload)
            showMediaSyncResult(ip, ratio, false);
    }

    if (ended) {
        m_serverRounds.remove(ip);
        if (upload) {
            // The server's marks settle a moment after its round, unless a
            // new upload round of it shows its progress by then.
            const bool failed = status == -1;
            QTimer::singleShot(1000, this, [this, ip, failed] {
                const int running = m_serverRounds.value(ip, 0);
                if (running == 1 || running == 2)
                    return;
                GConfig& c = GConfig::instance();
                for (DeviceRecord& d : c.devices()) {
                    if (d.serverIp != ip)
                        continue;
                    if (failed) {
                        d.syncFailed = true;
                    } else {
                        d.syncProgress = -1;
                        d.syncFailed = false;
                    }
                }
                c.refreshStage();
            });
        }
        // Its share that waited behind this round goes now.
        startServerRounds();
        if (updateType == 1)
            enableUpdateAfterRounds();
    }

    m_inSyncStatus = false;
    const QList<std::function<void()>> deferred = std::exchange(m_deferredResults, {});
    for (const auto& run : deferred)
        run();
}

void MainWidget::mediaRefused(QString ip, int mediaId, QString reason) {
    const MediaSource* m = GConfig::instance().mediaSource(mediaId);
    const QString name = m ? QFileInfo(m->path).fileName() : QString::number(mediaId);
    m_refusedMedia[ip].append(QStringLiteral("%1：%2").arg(name, reason));
}

void MainWidget::noticeRefusedMedia(const QString& ip) {
    const QStringList refused = m_refusedMedia.take(ip);
    // What an earlier round could not send is taken down once all went, and
    // told afresh only when it changed (a round tried again refuses the same).
    if (refused.isEmpty()) {
        if (m_refusalNotices.contains(ip))
            prompt::withdrawNotice(m_refusalNotices.take(ip));
        return;
    }
    // A bound may refuse hundreds: the first few are named, the rest counted.
    constexpr int kNamed = 10;
    QStringList lines = refused.mid(0, kNamed);
    if (refused.size() > kNamed)
        lines.append(QStringLiteral("……另有%1个媒体").arg(refused.size() - kNamed));
    const QString text = QStringLiteral("IP：%1的服务器未接受以下%2个媒体，其余媒体已发送：\n%3")
                             .arg(ip)
                             .arg(refused.size())
                             .arg(lines.join(QLatin1Char('\n')));
    qWarning().noquote() << "server" << ip << "refused" << refused.size() << "media";
    if (m_refusalNotices.value(ip) == text)
        return;
    if (m_refusalNotices.contains(ip))
        prompt::withdrawNotice(m_refusalNotices.take(ip));
    m_refusalNotices.insert(ip, text);
    prompt::notice(this, QStringLiteral("媒体未发送"), text);
}

void MainWidget::scheduleMediaRetry(const QString& ip) {
    GConfig& config = GConfig::instance();
    // A dropped or disconnected server gets its full round when it is back.
    CKestraneStageServer* s = config.clientSession(ip, 0);
    if (!config.isConnected() || !s || !s->IsConnected() || m_reconnectAt.contains(ip))
        return;
    const int tries = m_mediaRetries.value(ip, 0);
    if (tries >= kMaxMediaRetries) {
        qWarning().noquote() << "media round on" << ip << "failed" << tries + 1 << "times, left failed";
        return;
    }
    m_mediaRetries.insert(ip, tries + 1);
    m_mediaRetryAt.insert(ip, steadyMs() + kMediaRetryIntervalMs);
    qInfo().noquote() << "media round on" << ip << "failed, tried again shortly";
}

void MainWidget::requestDueMediaRetries() {
    GConfig& config = GConfig::instance();
    if (m_mediaRetryAt.isEmpty())
        return;
    if (!config.isConnected() || config.media().isEmpty()) {
        m_mediaRetryAt.clear();
        return;
    }
    const qint64 t = steadyMs();
    for (auto it = m_mediaRetryAt.begin(); it != m_mediaRetryAt.end();) {
        if (it.value() > t) {
            ++it;
            continue;
        }
        // A full round of its own: the file may be what failed.
        if (!m_reconnectAt.contains(it.key()) && config.serverIps().contains(it.key()))
            requestServerRound(it.key(), 1);
        it = m_mediaRetryAt.erase(it);
    }
}

void MainWidget::showMediaSyncResult(const QString& ip, double ratio, bool failed) {
    GConfig& config = GConfig::instance();
    const int percent = int(ratio * 100 + 0.5);
    for (DeviceRecord& d : config.devices()) {
        if (d.serverIp != ip)
            continue;
        d.syncProgress = percent;
        d.syncFailed = failed;
    }
    config.refreshStage();
}

// ---------------------------------------------------------------------------
// Worker threads

void MainWidget::trackThread(QThread* thread) {
    m_threads.removeAll(QPointer<QThread>());
    m_threads.append(thread);
}

void MainWidget::stopWorkers(int deadlineMs) {
    m_threads.removeAll(QPointer<QThread>());
    GConfig& config = GConfig::instance();
    QDeadlineTimer deadline(deadlineMs);
    // What the servers were told last (a pause before the quit) goes out
    // while they answer.
    config.waitForServerLinks(std::min(deadlineMs, kLinksDrainMs));
    if (m_threads.isEmpty() && config.waitForServerLinks(0)) {
        config.stopServerLinks(int(deadline.remainingTime()));
        return;
    }
    // A dropped session fails the thread's next step at once and wakes a
    // blocked exchange.
    for (const QString& ip : config.serverIps())
        config.clientSession(ip, 2);
    config.stopServerLinks(int(deadline.remainingTime()));
    for (const QPointer<QThread>& thread : m_threads) {
        if (!thread)
            continue;
        QObject::disconnect(thread.data(), nullptr, this, nullptr);
        if (!thread->wait(deadline)) {
            // Destroying a running thread aborts the program: let it go.
            qWarning() << "worker thread did not end in time; left running";
            thread->setParent(nullptr);
        }
    }
    m_threads.clear();
}

// ---------------------------------------------------------------------------
// Busy overlay and import progress

void MainWidget::placeOverlay() {
    if (!m_cover)
        return;
    m_cover->setGeometry(0, 29, width(), height() - 29);
    m_topCover->setGeometry(0, 0, width() - 32, 29);
    const int k = ((m_cover->height() - 1) - 30) / 2;
    m_animation->move(((m_cover->width() - 1) - 30) / 2, int(k - 0.2 * k));
    if (m_progress) {
        const int h = ((m_cover->height() - 1) - 68) / 2;
        m_progress->move(((m_cover->width() - 1) - 268) / 2, int(h - 0.2 * h));
    }
}

void MainWidget::showWaiting(bool show) {
    if (!m_cover) {
        auto makeCover = [this] {
            auto* cover = new QWidget(this);
            cover->setAttribute(Qt::WA_TranslucentBackground);
            cover->setStyleSheet(QStringLiteral("background:transparent;"));
            cover->setCursor(Qt::ArrowCursor);
            cover->hide();
            return cover;
        };
        m_cover = makeCover();
        m_topCover = makeCover();
        m_animation = new QLabel(m_cover);
        m_animation->setFixedSize(31, 31);
        auto* movie = new QMovie(QStringLiteral(":/images/waitting4.gif"), QByteArray(), m_animation);
        m_animation->setMovie(movie);
        movie->start();
        placeOverlay();
    }
    if (show) {
        m_cover->show();
        m_cover->raise();
        m_topCover->show();
        m_topCover->raise();
        if (m_progress)
            m_progress->hide();
    } else {
        if (!m_cover->isHidden())
            m_cover->hide();
        if (!m_topCover->isHidden())
            m_topCover->hide();
        if (m_progress && !m_progress->isHidden())
            m_progress->hide();
    }
}

bool MainWidget::isWaitingShown() const { return m_cover && !m_cover->isHidden(); }

void MainWidget::showProgress(bool show) {
    if (!show) {
        if (m_progress)
            m_progress->hide();
        return;
    }
    if (!m_progress) {
        if (!m_cover) {
            showWaiting(false);
        }
        m_progress = new DProgressBar(m_cover);
        m_progress->setModal(false);
        placeOverlay();
    }
    m_progress->show();
}

void MainWidget::updateProgress(int current, int total, const QString& name) {
    if (!m_progress) {
        showProgress(true);
        m_progress->hide();
    }
    m_progress->setInfo(QStringLiteral("正在导入%1/%2个媒体：%3").arg(current).arg(total).arg(name));
    // A total of 0 has nothing to divide: no progress yet.
    m_progress->setProgress(total > 0 ? int(qint64(current) * 100 / total) : 0);
}

bool MainWidget::isProgressHidden() const { return !m_progress || m_progress->isHidden(); }
