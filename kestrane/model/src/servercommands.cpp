// Changes of the project that the display servers must know at once. Every
// call runs on the GUI thread and waits for the server's reply, bounded by
// the client session's receive budget; results are logged and otherwise
// ignored.
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "kestrane/gconfig.h"
#include "lintra/KestraneStageServer.h"

#include "kestrane/logging.h"
#define KLOG KESTRANE_DEBUG_HERE

namespace {

// Levels of the colour curves: 0, then 16k - 1 for k = 1..16.
constexpr uint8_t kCurveLevels[17] = {0x00, 0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f,
                                      0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};

double seconds(int ms) { return ms / 1000.0; }

// Runs f on the session of every server that has one, in device order.
template <class F>
void forEachServer(GConfig& c, F&& f) {
    for (const QString& ip : c.serverIps())
        if (CKestraneStageServer* s = c.clientSession(ip, 0)) f(ip, *s);
}

// Runs f for each of the servers `ips` that has a session at once, each on a
// thread of its own, and returns when all have answered: a show command
// reaches every wall in the time of one exchange, not of one per server. The
// caller waits, so that the commands to one server still arrive in the order
// they were issued. f must touch nothing but its session and what it
// captured by value.
template <class F>
void onServersAtOnce(GConfig& c, const QStringList& ips, F f) {
    std::vector<std::pair<QString, CKestraneStageServer*>> targets;
    for (const QString& ip : ips)
        if (CKestraneStageServer* s = c.clientSession(ip, 0)) targets.emplace_back(ip, s);
    if (targets.empty()) return;
    if (targets.size() == 1) {
        f(targets.front().first, *targets.front().second);
        return;
    }
    std::vector<std::thread> threads;
    threads.reserve(targets.size());
    for (const auto& [ip, s] : targets) threads.emplace_back([&f, ip = ip, s = s] { f(ip, *s); });
    for (std::thread& t : threads) t.join();
}

template <class F>
void onEveryServerAtOnce(GConfig& c, F f) {
    onServersAtOnce(c, c.serverIps(), std::move(f));
}

}  // namespace

QStringList GConfig::serverIps() const {
    QStringList ips;
    for (const DeviceRecord& d : m_devices)
        if (!d.serverIp.isEmpty() && !ips.contains(d.serverIp)) ips.append(d.serverIp);
    return ips;
}

// The servers seek when they are given a time; a time they already hold is
// not sent again, so that a cue costs each server one time command.
bool GConfig::sendServersTime(int ms, bool holding) {
    const bool repeat = m_serversHeldAt >= 0 && m_serversHeldAt == ms;
    m_serversHeldAt = -1;
    if (repeat) {
        if (holding) m_serversHeldAt = ms;
        return true;
    }
    const double position = seconds(ms);
    std::atomic<bool> all{true};
    onEveryServerAtOnce(*this, [&all, position](const QString& ip, CKestraneStageServer& s) {
        const int r = s.SetCurrentTimeLine(position);
        KLOG << ip << "SetCurrentTimeLine" << position << r;
        if (r != 0) all = false;
    });
    if (holding && all) m_serversHeldAt = ms;
    return all;
}

namespace {
// Two frames at 25 frames a second and more: within it a wall is taken to
// have started with the quickest.
std::atomic<int> g_latePlayMs{100};

// Sends `send` (which returns the server's answer) to every server at once and
// times each answer on `nowMs` from when they went out. A server answered
// well after the quickest is noted in `late`: it took the command that much
// later than the others. Returns half the quickest exchange, the console's
// best guess of when the servers took it, or 0 when none answered.
template <class Send>
qint64 timedOnServersAtOnce(GConfig& c, const std::function<qint64()>& nowMs, Send send, QStringList& late) {
    const qint64 sent = nowMs();
    std::mutex answersLock;
    std::vector<std::pair<QString, qint64>> answers;
    onServersAtOnce(c, c.serverIps(), [&](const QString& ip, CKestraneStageServer& s) {
        const int r = send(ip, s);
        const qint64 at = nowMs() - sent;
        // A server that did not answer is not caught up: it would cost the
        // GUI another wait for nothing. Its session tells the supervision.
        if (r != 0) return;
        const std::lock_guard lock(answersLock);
        answers.emplace_back(ip, at);
    });
    if (answers.empty()) return 0;
    qint64 quickest = answers.front().second;
    for (const auto& answer : answers) quickest = std::min(quickest, answer.second);
    for (const auto& [ip, at] : answers) {
        if (at - quickest <= g_latePlayMs.load()) continue;
        KLOG << ip << "answered" << at - quickest << "ms after the quickest";
        late.append(ip);
    }
    return quickest / 2;
}

std::function<qint64()> steadyOr(const std::function<qint64()>& clock) {
    if (clock) return clock;
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    return [steady] { return steady->elapsed(); };
}

}  // namespace

void GConfig::setLatePlayMs(int ms) { g_latePlayMs = ms; }

qint64 GConfig::playServers(double rate, const std::function<void()>& atPlay, const std::function<qint64()>& clock) {
    m_serverPlayState = 1;
    m_serverRate = rate;
    m_lateServers.clear();
    if (!m_connected) {
        if (atPlay) atPlay();
        return 0;
    }
    // A server holds at the time it was given until its play arrives, so the
    // slow part (the seeks a time starts) is done for all of them before
    // any starts: they then start within one play exchange of each other
    // and of the console.
    sendServersTime(currentTime(), false);
    onEveryServerAtOnce(*this, [rate](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetPlayRate" << rate << s.SetPlayRate(rate, 0);
    });
    if (atPlay) atPlay();
    // A server starts as its play reaches it, somewhere within its exchange.
    return timedOnServersAtOnce(
        *this, steadyOr(clock),
        [](const QString& ip, CKestraneStageServer& s) {
            const int r = s.PlayMedia();
            KLOG << ip << "PlayMedia" << r;
            return r;
        },
        m_lateServers);
}

void GConfig::catchUpLateServers(const std::function<int()>& showTime) {
    const QStringList late = std::exchange(m_lateServers, {});
    if (late.isEmpty() || !m_connected || m_serverPlayState != 1) return;
    // Read here, on the GUI thread, just before the times go out together.
    // The servers' clips that already play where that time puts them are
    // left alone.
    const double position = seconds(showTime());
    onServersAtOnce(*this, late, [position](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetCurrentTimeLine" << position << s.SetCurrentTimeLine(position);
    });
}

void GConfig::pauseServers() {
    m_serverPlayState = 2;
    if (!m_connected) return;
    const int ms = currentTime();
    // Paused first, then given the time: a server that is still playing
    // runs on from a time it is given, so a pause that came after the time
    // would leave its wall as far past the console's position as the
    // exchanges took.
    // Each server is given its time as soon as it has paused, not once every
    // server has: a cue then costs the slowest server two exchanges rather
    // than the sum of the slowest of each.
    const bool repeat = m_serversHeldAt >= 0 && m_serversHeldAt == ms;
    const double position = seconds(ms);
    std::atomic<bool> all{true};
    onEveryServerAtOnce(*this, [&all, repeat, position](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "PauseMedia" << s.PauseMedia();
        if (repeat) return;
        const int r = s.SetCurrentTimeLine(position);
        KLOG << ip << "SetCurrentTimeLine" << position << r;
        if (r != 0) all = false;
    });
    m_serversHeldAt = all ? ms : -1;
}

qint64 GConfig::setServersRate(double rate, const std::function<qint64()>& clock) {
    m_serverRate = rate;
    m_lateServers.clear();
    if (!m_connected) return 0;
    // A playing server changes its rate as the command reaches it.
    return timedOnServersAtOnce(
        *this, steadyOr(clock),
        [rate](const QString& ip, CKestraneStageServer& s) {
            const int r = s.SetPlayRate(rate, 0);
            KLOG << ip << "SetPlayRate" << rate << r;
            return r;
        },
        m_lateServers);
}

void GConfig::stopServers() {
    m_serverPlayState = 0;
    if (!m_connected) return;
    sendServersTime(currentTime(), false);
    onEveryServerAtOnce(*this, [](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "StopMedia" << s.StopMedia();
    });
    // A stop leaves the servers' media where the stop found them.
    m_serversHeldAt = -1;
}

void GConfig::sendTimeToServers() {
    if (!m_connected) return;
    // At once and once: a second time sent a moment later could reach a
    // server after a play issued meanwhile and hold its wall there.
    sendServersTime(currentTime(), m_serverPlayState != 1);
}

int GConfig::resumeServer(const QString& ip, const std::function<int()>& showTime) {
    CKestraneStageServer* s = m_connected ? clientSession(ip, 0) : nullptr;
    if (!s) return -1;
    // A server that comes back holds no time of ours.
    m_serversHeldAt = -1;
    const auto now = [&] { return seconds(showTime ? showTime() : currentTime()); };
    QElapsedTimer seeking;
    seeking.start();
    const double position = now();
    KLOG << ip << "SetCurrentTimeLine" << position << s->SetCurrentTimeLine(position);
    if (m_serverPlayState == 1) {
        // A server counts from the time it was given only once the play
        // comes, and taking a time (its seeks) takes a while: left at the
        // time of the moment it was sent, it would run that much behind the
        // others for the rest of the show. The seeks just done show how long
        // the same seeks take again: the second time is the one the show
        // will have reached when they are done, and the play follows at once.
        const double seek = seeking.nsecsElapsed() / 1e9;
        KLOG << ip << "SetPlayRate" << m_serverRate << s->SetPlayRate(m_serverRate, 0);
        const double ahead = now() + seek * m_serverRate;
        KLOG << ip << "SetCurrentTimeLine" << ahead << s->SetCurrentTimeLine(ahead);
        KLOG << ip << "PlayMedia" << s->PlayMedia();
    } else if (m_serverPlayState == 2) {
        KLOG << ip << "PauseMedia" << s->PauseMedia();
    }
    return m_serverPlayState;
}

void GConfig::removeMedia(int mediaId) {
    auto rec = m_media.find(mediaId);
    if (rec == m_media.end()) {
        KLOG << "no media" << mediaId << "to remove";
        return;
    }
    m_timeAxisHooks->removeMediaViews(mediaId);
    m_stageHooks->removeMediaItem(mediaId);
    // The views may have touched the map; look the record up again.
    rec = m_media.find(mediaId);
    if (rec == m_media.end()) return;
    if (m_connected) {
        const QMap<QString, quint32> handles = rec->serverHandles;
        for (auto it = handles.constBegin(); it != handles.constEnd(); ++it) {
            CKestraneStageServer* s = clientSession(it.key(), 0);
            if (!s) continue;
            KLOG << it.key() << "RemoveMedia" << it.value() << s->RemoveMedia(it.value());
        }
    }
    for (auto& server : m_sentLevels) server.remove(mediaId);
    void* preview = rec->previewHandle;
    // The library stops the media's threads before it returns, so nothing
    // of it is left running once the record goes.
    if (preview) removePreviewMedia(preview);
    setSaved(false);
    m_media.remove(mediaId);
    m_timeAxisHooks->refreshTimeAxis();
}

void GConfig::muteMedia(bool mute, int mediaId) {
    if (mediaId == 0) {
        m_muted = mute;
        mutePreviewMedia(mute, nullptr);
        forEachServer(*this, [&](const QString& ip, CKestraneStageServer& s) {
            KLOG << ip << "MuteMedia" << mute << s.MuteMedia(mute ? 1 : 0, 0);
        });
        return;
    }
    const MediaSource* m = mediaSource(mediaId);
    if (!m || !m->previewHandle) return;
    mutePreviewMedia(mute, m->previewHandle);
    forEachServer(*this, [&](const QString& ip, CKestraneStageServer& s) {
        // A null handle would address every media of that server.
        const MEDIA_HANDLE h = m->serverHandles.value(ip, 0);
        if (!h) {
            KLOG << ip << "holds no media" << mediaId << "to mute";
            return;
        }
        KLOG << ip << "MuteMedia" << mute << h << s.MuteMedia(mute ? 1 : 0, h);
    });
}

void GConfig::hideMedia(bool hide, int mediaId) {
    if (!m_connected) return;
    const MediaSource* m = mediaSource(mediaId);
    if (!m) return;
    forEachServer(*this, [&](const QString& ip, CKestraneStageServer& s) {
        // A null handle would address every media of that server.
        const MEDIA_HANDLE h = m->serverHandles.value(ip, 0);
        if (!h) {
            KLOG << ip << "holds no media" << mediaId << "to hide";
            return;
        }
        const int r = s.HideMedia(hide ? 1 : 0, h);
        KLOG << ip << "HideMedia" << hide << h << r;
        // What the server holds now, so that a live round does not send it again.
        if (r != 0) return;
        auto server = m_sentLevels.find(ip);
        if (server == m_sentLevels.end()) return;
        auto level = server->find(mediaId);
        if (level != server->end()) level->hidden = hide;
    });
}

MediaLevel MediaLevel::of(const MediaSource& m) {
    MediaLevel l;
    l.layer = 999999 - m.layer;
    l.start = m.start / 1000.0;
    l.stop = (double(m.start) + m.duration) / 1000.0;
    l.left = int32_t(m.x + 0.5);
    l.top = int32_t(m.y + 0.5);
    l.right = int32_t(l.left + m.width);
    l.bottom = int32_t(l.top + m.height);
    l.actions = GConfig::specialActionText(m.actions);
    l.hidden = m.hidden;
    return l;
}

const MediaLevel* GConfig::sentLevel(const QString& ip, int mediaId) const {
    const auto server = m_sentLevels.constFind(ip);
    if (server == m_sentLevels.constEnd()) return nullptr;
    const auto level = server->constFind(mediaId);
    return level == server->constEnd() ? nullptr : &*level;
}

void GConfig::noteSentLevel(const QString& ip, int mediaId, const MediaLevel& level) {
    // A record removed meanwhile: the server no longer holds it either.
    if (!m_media.contains(mediaId)) return;
    m_sentLevels[ip].insert(mediaId, level);
}

void GConfig::forgetSentLevels(const QString& ip) {
    if (ip.isEmpty())
        m_sentLevels.clear();
    else
        m_sentLevels.remove(ip);
}

void GConfig::deviceLayoutChanged(const QList<int>& deviceIds) {
    for (int id : deviceIds)
        if (const DeviceRecord* d = device(id); d && !d->serverIp.isEmpty() && !m_changedWorlds.contains(d->serverIp))
            m_changedWorlds.append(d->serverIp);
    if (m_connected && m_realtimeUpdate) sendChangedWorlds();
}

void GConfig::sendChangedWorlds() {
    if (!m_connected) return;
    const QStringList ips = std::exchange(m_changedWorlds, {});
    for (const QString& ip : ips) {
        // A server that is not connected takes the world built from the
        // records when it connects.
        CKestraneStageServer* s = clientSession(ip, 0);
        if (!s || !s->IsConnected()) continue;
        rebuildWorld(ip);
        const auto it = m_worlds.find(ip);
        if (it == m_worlds.end() || !it->second) continue;
        const int r = s->ResetWorldConfig(*it->second);
        KLOG << ip << "ResetWorldConfig" << r;
        // A server catching up takes both later, in their order.
        if (r == 0 || s->IsCatchingUp()) resendCurvesAndEdges(ip);
    }
}

void GConfig::worldTaken(const QString& ip) {
    if (ip.isEmpty())
        m_changedWorlds.clear();
    else
        m_changedWorlds.removeAll(ip);
}

void GConfig::setBackgroundImage(int deviceId, const QString& path) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    CKestraneStageServer* s = clientSession(d->serverIp, 0);
    if (!s) return;
    // The file is read here and only its name travels; the path keeps this
    // system's own separators so that it still opens.
    const QByteArray local = QFile::encodeName(QDir::toNativeSeparators(path));
    // Shown while the geometry is corrected only: the server keeps the
    // picture it is configured with.
    KLOG << d->serverIp << "SetBackgroundImage" << path << s->SetBackgroundImage(local.constData(), 0);
}

void GConfig::sendColorCorrection(int deviceId, int kind) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    CKestraneStageServer* s = clientSession(d->serverIp, 0);
    if (!s) return;
    const int channel = d->outputIndex;
    switch (kind) {
    case 1:
        KLOG << d->serverIp << "SetGlobalColorRatio" << channel
             << s->SetGlobalColorRatio(channel, d->colorRatio[0], d->colorRatio[1], d->colorRatio[2]);
        break;
    case 2:
        KLOG << d->serverIp << "SetEdgeEliminateParam" << channel
             << s->SetEdgeEliminateParam(channel, d->edgeParam[0], d->edgeParam[1], d->edgeParam[2], 0);
        break;
    case 3:
        KLOG << d->serverIp << "SetAdvancedGlobalColor" << channel
             << s->SetAdvancedGlobalColor(channel, d->colorCurve[0], d->colorCurve[1], d->colorCurve[2], kCurveLevels,
                                          17);
        break;
    default:
        break;
    }
}

void GConfig::sendCurvesAndEdges(CKestraneStageServer& s, const DeviceRecord& d) {
    KLOG << d.serverIp << "SetEdgeEliminateParam" << d.outputIndex
         << s.SetEdgeEliminateParam(d.outputIndex, d.edgeParam[0], d.edgeParam[1], d.edgeParam[2], 0);
    KLOG << d.serverIp << "SetAdvancedGlobalColor" << d.outputIndex
         << s.SetAdvancedGlobalColor(d.outputIndex, d.colorCurve[0], d.colorCurve[1], d.colorCurve[2], kCurveLevels,
                                     17);
    // The curves alone never switch the lookup on or off.
    const int code = d.stepCorrection ? 9 : 10;
    KLOG << d.serverIp << "SetCommonData" << code << d.outputIndex << s.SetCommonData(code, d.outputIndex, nullptr, 0);
}

void GConfig::resendCurvesAndEdges(const QString& serverIp) {
    if (!m_connected) return;
    CKestraneStageServer* s = clientSession(serverIp, 0);
    if (!s) return;
    for (int id : deviceIds())
        if (const DeviceRecord* d = device(id); d && d->serverIp == serverIp) sendCurvesAndEdges(*s, *d);
}

void GConfig::sendVertexData(int deviceId) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    CKestraneStageServer* s = clientSession(d->serverIp, 0);
    if (!s) return;
    KLOG << d->serverIp << "SetVertexData" << d->outputIndex << s->SetVertexData(d->outputIndex, d->grid);
}

void GConfig::sendCommonDataToAll(int code, int value) {
    if (!m_connected) return;
    forEachServer(*this, [&](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetCommonData" << code << value << s.SetCommonData(code, value, nullptr, 0);
    });
}

void GConfig::sendCommonData(int deviceId, int code) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    CKestraneStageServer* s = clientSession(d->serverIp, 0);
    if (!s) return;
    KLOG << d->serverIp << "SetCommonData" << code << d->outputIndex
         << s->SetCommonData(code, d->outputIndex, nullptr, 0);
}

int GConfig::worldChannelIndex(const QString& ip, int outputNumber) const {
    const auto it = m_worlds.find(ip);
    if (it == m_worlds.end() || !it->second) return -1;
    const WORLD_BASE_INFO& world = *it->second;
    const int32_t count = std::clamp<int32_t>(world.channelCount, 0, lintra::kMaxChannels);
    for (int32_t i = 0; i < count; ++i)
        if (world.channels[i].channelId == outputNumber) return i;
    return -1;
}

namespace {

// The session and channel index a read-back for a device goes to.
struct ChannelTarget {
    CKestraneStageServer* session = nullptr;
    int index = -1;
    int result = 0;  // non-zero: the read-back answer without sending
};

ChannelTarget channelTarget(GConfig& c, int deviceId) {
    ChannelTarget t;
    if (!c.isConnected()) {
        t.result = -1;
        return t;
    }
    const DeviceRecord* d = c.device(deviceId);
    if (d) {
        t.session = c.clientSession(d->serverIp, 0);
        // The server counts the channels of its list from 1.
        const int place = c.worldChannelIndex(d->serverIp, d->outputIndex);
        t.index = place < 0 ? -1 : place + 1;
    }
    if (!t.session) t.result = -1;
    else if (t.index < 0) t.result = 1;
    return t;
}

}  // namespace

int GConfig::readVertexData(int deviceId, DOUBLE_POINT grid[41][41]) {
    const ChannelTarget t = channelTarget(*this, deviceId);
    if (t.result != 0) return t.result;
    const int r = t.session->GetVertexData(t.index, grid);
    KLOG << device(deviceId)->serverIp << "GetVertexData" << t.index << r;
    return r;
}

int GConfig::readEdgeEliminateParam(int deviceId, float a[3], float b[3], float c[3]) {
    const ChannelTarget t = channelTarget(*this, deviceId);
    if (t.result != 0) return t.result;
    const int r = t.session->GetEdgeEliminateParam(t.index, a, b, c);
    KLOG << device(deviceId)->serverIp << "GetEdgeEliminateParam" << t.index << r;
    return r;
}
