// Changes of the project that the display servers must know at once. The
// GUI thread never waits for a server: every command goes to the link of
// its server (a thread of its own, which sends in the order given) and what
// the console must learn of an answer comes back to the GUI thread queued.
// Results are logged and otherwise ignored.
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <climits>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/serverlink.h"
#include "lintra/KestraneStageServer.h"

#include "kestrane/logging.h"
#define KLOG KESTRANE_DEBUG_HERE

namespace {

// Levels of the colour curves: 0, then 16k - 1 for k = 1..16.
constexpr uint8_t kCurveLevels[17] = {0x00, 0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f,
                                      0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};

double seconds(int ms) { return ms / 1000.0; }

// Two frames at 25 frames a second and more: within it a wall is taken to
// have started with the quickest.
std::atomic<int> g_latePlayMs{100};

// The plays wait for the slowest server's time and rate at most this long
// after the quickest has answered them, or as long again as the quickest
// took when that is longer: a server whose seeks take about as long as the
// others' starts with them, and one that does not answer holds nobody.
constexpr qint64 kPlayWaitMs = 200;

qint64 steadyMs() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

std::function<qint64()> steadyOr(const std::function<qint64()>& clock) {
    if (clock) return clock;
    return [] { return steadyMs(); };
}

}  // namespace

// A play or a rate change whose answers are timed: when the servers took
// it, and which of them took it well after the others.
struct TimedRound {
    int serial = 0;
    std::function<qint64()> clock;
    std::function<void(qint64)> started;
    // A play: the servers whose time and rate are not answered yet, those
    // answered, and what runs as the plays go.
    QStringList servers;
    QStringList waiting;
    bool anyReady = false;
    qint64 postedAt = 0;  // steady ms
    bool went = false;
    double rate = 1.0;
    std::function<void()> atPlay;
    // From the send (a rate) or from atPlay (a play), on `clock`.
    qint64 goAt = 0;
    struct Answer {
        QString ip;
        qint64 sent = 0;
        qint64 at = 0;
    };
    std::vector<Answer> answers;
    QStringList caughtUp;
    qint64 startedMs = -1;
};

QStringList GConfig::serverIps() const {
    QStringList ips;
    for (const DeviceRecord& d : m_devices)
        if (!d.serverIp.isEmpty() && !ips.contains(d.serverIp)) ips.append(d.serverIp);
    return ips;
}

// ---------------------------------------------------------------------------
// The links

QObject* GConfig::guiContext() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    if (!m_queue) {
        m_queue = std::make_unique<QObject>();
        m_queue->moveToThread(app->thread());
        m_guiContext = m_queue.get();
    }
    return m_queue.get();
}

void GConfig::toGui(std::function<void()> f) {
    QObject* context = m_guiContext.load();
    if (!context || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

ServerLink& GConfig::serverLink(const QString& ip) {
    // The answers' way back is made here, on the GUI thread.
    guiContext();
    std::unique_ptr<ServerLink>& link = m_links[ip];
    if (!link)
        link = std::make_unique<ServerLink>(ip, [](const QString& server) {
            return GConfig::instance().clientSession(server, 0);
        });
    return *link;
}

bool GConfig::waitForServerLinks(int ms) {
    QElapsedTimer t;
    t.start();
    for (auto& [ip, link] : m_links)
        if (!link->waitIdle(int(std::max<qint64>(0, ms - t.elapsed())))) return false;
    return true;
}

void GConfig::stopServerLinks(int ms) {
    QElapsedTimer t;
    t.start();
    for (auto& [ip, link] : m_links)
        if (!link->stop(int(std::max<qint64>(0, ms - t.elapsed())))) m_strayLinks.push_back(std::move(link));
    m_links.clear();
    m_timedRound.reset();
    m_catchUpPosted.clear();
}

void GConfig::postToServers(const QStringList& ips,
                            std::function<void(const QString& ip, CKestraneStageServer& session)> f,
                            const QString& supersedes) {
    auto shared = std::make_shared<std::function<void(const QString&, CKestraneStageServer&)>>(std::move(f));
    for (const QString& ip : ips) {
        if (!clientSession(ip, 0)) continue;
        serverLink(ip).post(
            [shared, ip](CKestraneStageServer* s) {
                if (s) (*shared)(ip, *s);
            },
            supersedes);
    }
}

qint64 GConfig::serverLinkLagMs(const QString& ip) const {
    const auto it = m_links.find(ip);
    return it == m_links.end() || !it->second ? 0 : it->second->lagMs();
}

// ---------------------------------------------------------------------------
// Transport

// The servers seek when they are given a time; a time they already hold is
// not sent again, so that a cue costs each server one time command. A time
// one of them did not take leaves the held time unknown.
void GConfig::sendServersTime(int ms, bool holding) {
    const bool repeat = m_serversHeldAt >= 0 && m_serversHeldAt == ms;
    m_serversHeldAt = -1;
    if (repeat) {
        if (holding) m_serversHeldAt = ms;
        return;
    }
    const double position = seconds(ms);
    const int serial = ++m_timeSerial;
    if (holding) m_serversHeldAt = ms;
    postToServers(serverIps(), [this, position, serial](const QString& ip, CKestraneStageServer& s) {
        const int r = s.SetCurrentTimeLine(position);
        KLOG << ip << "SetCurrentTimeLine" << position << r;
        if (r != 0)
            toGui([this, serial] {
                if (serial == m_timeSerial) m_serversHeldAt = -1;
            });
    });
}

void GConfig::setLatePlayMs(int ms) { g_latePlayMs = ms; }

void GConfig::playServers(double rate, const std::function<void()>& atPlay, const std::function<qint64()>& clock,
                          const std::function<void(qint64)>& started) {
    m_serverPlayState = 1;
    m_serverRate = rate;
    m_timedRound.reset();
    QStringList servers;
    if (m_connected)
        for (const QString& ip : serverIps())
            if (clientSession(ip, 0)) servers << ip;
    if (servers.isEmpty()) {
        if (atPlay) atPlay();
        return;
    }
    auto round = std::make_shared<TimedRound>();
    round->serial = ++m_timedSerial;
    round->clock = steadyOr(clock);
    round->started = started;
    round->servers = servers;
    round->waiting = servers;
    round->postedAt = steadyMs();
    round->rate = rate;
    round->atPlay = atPlay;
    m_timedRound = round;

    // A server holds at the time it was given until its play arrives, so the
    // slow part (the seeks a time starts) is done for all of them before
    // any starts: they then start within one play exchange of each other
    // and of the console.
    const int ms = currentTime();
    const bool timeHeld = m_serversHeldAt >= 0 && m_serversHeldAt == ms;
    m_serversHeldAt = -1;
    const double position = seconds(ms);
    const int serial = round->serial;
    postToServers(servers, [this, serial, timeHeld, position, rate](const QString& ip, CKestraneStageServer& s) {
        bool ok = true;
        if (!timeHeld) {
            const int r = s.SetCurrentTimeLine(position);
            KLOG << ip << "SetCurrentTimeLine" << position << r;
            ok = r == 0;
        }
        const int r = s.SetPlayRate(rate, 0);
        KLOG << ip << "SetPlayRate" << rate << r;
        ok = ok && r == 0;
        toGui([this, serial, ip, ok] { playReady(serial, ip, ok); });
    });
}

void GConfig::playReady(int serial, const QString& ip, bool ok) {
    const std::shared_ptr<TimedRound> round = m_timedRound;
    if (!round || round->serial != serial || round->went) return;
    round->waiting.removeAll(ip);
    if (ok && !round->anyReady) {
        // The others are waited for as long again as this one took, and at
        // least a little while.
        round->anyReady = true;
        const qint64 took = steadyMs() - round->postedAt;
        runLater([this, serial] { playGo(serial); }, int(std::max(kPlayWaitMs, took)));
    }
    if (round->waiting.isEmpty()) playGo(serial);
}

void GConfig::playGo(int serial) {
    const std::shared_ptr<TimedRound> round = m_timedRound;
    if (!round || round->serial != serial || round->went) return;
    round->went = true;
    if (!round->waiting.isEmpty())
        KLOG << "playing without waiting for" << round->waiting.join(QLatin1Char(' '));
    if (round->atPlay) round->atPlay();
    round->goAt = round->clock();
    // A server whose time or rate is still out gets its play after them,
    // late: it is then given the show's time with the answer.
    const std::function<qint64()> clock = round->clock;
    postToServers(round->servers, [this, serial, clock](const QString& ip, CKestraneStageServer& s) {
        const qint64 sent = clock();
        const int r = s.PlayMedia();
        const qint64 at = clock();
        KLOG << ip << "PlayMedia" << r;
        toGui([this, serial, ip, r, sent, at] { timedAnswer(serial, ip, r, sent, at); });
    });
}

void GConfig::timedAnswer(int serial, const QString& ip, int result, qint64 sent, qint64 at) {
    const std::shared_ptr<TimedRound> round = m_timedRound;
    if (!round || round->serial != serial) return;
    // A server that did not answer is not caught up: its session holds what
    // it did not take, and the supervision resumes it once it answers.
    if (result != 0) return;
    round->answers.push_back({ip, sent, at});
    // A server took its command somewhere within its exchange: halfway, as
    // near as the console can tell, counted from the go. The run counts with
    // the first to take it.
    const auto took = [&round](const TimedRound::Answer& a) {
        return std::max<qint64>(0, a.sent - round->goAt) + std::max<qint64>(0, a.at - a.sent) / 2;
    };
    const TimedRound::Answer* quickest = &round->answers.front();
    qint64 startedMs = took(*quickest);
    for (const TimedRound::Answer& a : round->answers) {
        if (a.at < quickest->at) quickest = &a;
        startedMs = std::min(startedMs, took(a));
    }
    if (startedMs != round->startedMs) {
        round->startedMs = startedMs;
        if (round->started) round->started(startedMs);
    }
    for (const TimedRound::Answer& a : round->answers) {
        if (a.at - quickest->at <= g_latePlayMs.load() || round->caughtUp.contains(a.ip)) continue;
        KLOG << a.ip << "answered" << a.at - quickest->at << "ms after the quickest";
        round->caughtUp << a.ip;
        // Read on the link, just before it goes: the server's clips that
        // already play where that time puts them are left alone.
        postToServers({a.ip}, [](const QString& server, CKestraneStageServer& s) {
            const double position = seconds(GConfig::instance().showTimeNow());
            KLOG << server << "SetCurrentTimeLine" << position << s.SetCurrentTimeLine(position);
        });
    }
}

void GConfig::pauseServers() {
    m_serverPlayState = 2;
    m_timedRound.reset();
    if (!m_connected) return;
    const int ms = currentTime();
    // Paused first, then given the time: a server that is still playing
    // runs on from a time it is given, so a pause that came after the time
    // would leave its wall as far past the console's position as the
    // exchanges took.
    const bool repeat = m_serversHeldAt >= 0 && m_serversHeldAt == ms;
    const double position = seconds(ms);
    const int serial = ++m_timeSerial;
    m_serversHeldAt = ms;
    postToServers(serverIps(), [this, repeat, position, serial](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "PauseMedia" << s.PauseMedia();
        if (repeat) return;
        const int r = s.SetCurrentTimeLine(position);
        KLOG << ip << "SetCurrentTimeLine" << position << r;
        if (r != 0)
            toGui([this, serial] {
                if (serial == m_timeSerial) m_serversHeldAt = -1;
            });
    });
}

void GConfig::setServersRate(double rate, const std::function<qint64()>& clock,
                             const std::function<void(qint64)>& started) {
    m_serverRate = rate;
    m_timedRound.reset();
    if (!m_connected) return;
    auto round = std::make_shared<TimedRound>();
    round->serial = ++m_timedSerial;
    round->clock = steadyOr(clock);
    round->started = started;
    round->went = true;
    round->goAt = round->clock();
    m_timedRound = round;
    const int serial = round->serial;
    const std::function<qint64()> timed = round->clock;
    // A playing server changes its rate as the command reaches it.
    postToServers(serverIps(), [this, serial, timed, rate](const QString& ip, CKestraneStageServer& s) {
        const qint64 sent = timed();
        const int r = s.SetPlayRate(rate, 0);
        const qint64 at = timed();
        KLOG << ip << "SetPlayRate" << rate << r;
        toGui([this, serial, ip, r, sent, at] { timedAnswer(serial, ip, r, sent, at); });
    });
}

void GConfig::stopServers() {
    m_serverPlayState = 0;
    m_timedRound.reset();
    if (!m_connected) return;
    sendServersTime(currentTime(), false);
    postToServers(serverIps(), [](const QString& ip, CKestraneStageServer& s) {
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
    if (!m_connected || !clientSession(ip, 0)) return -1;
    // A server that comes back holds no time of ours.
    m_serversHeldAt = -1;
    const int state = m_serverPlayState;
    const double rate = m_serverRate;
    const std::function<int()> show = showTime ? showTime : [] { return GConfig::instance().showTimeNow(); };
    postToServers({ip}, [state, rate, show](const QString& server, CKestraneStageServer& s) {
        const auto now = [&] { return seconds(show()); };
        QElapsedTimer seeking;
        seeking.start();
        const double position = now();
        KLOG << server << "SetCurrentTimeLine" << position << s.SetCurrentTimeLine(position);
        if (state == 1) {
            // A server counts from the time it was given only once the play
            // comes, and taking a time (its seeks) takes a while: left at
            // the time of the moment it was sent, it would run that much
            // behind the others for the rest of the show. The seeks just
            // done show how long the same seeks take again: the second time
            // is the one the show will have reached when they are done, and
            // the play follows at once.
            const double seek = seeking.nsecsElapsed() / 1e9;
            KLOG << server << "SetPlayRate" << rate << s.SetPlayRate(rate, 0);
            const double ahead = now() + seek * rate;
            KLOG << server << "SetCurrentTimeLine" << ahead << s.SetCurrentTimeLine(ahead);
            KLOG << server << "PlayMedia" << s.PlayMedia();
        } else if (state == 2) {
            KLOG << server << "PauseMedia" << s.PauseMedia();
        }
    });
    return state;
}

void GConfig::catchUpServer(const QString& ip, const std::function<void(bool, bool)>& done) {
    if (m_catchUpPosted.contains(ip) || !clientSession(ip, 0)) return;
    m_catchUpPosted << ip;
    serverLink(ip).post([this, ip, done](CKestraneStageServer* s) {
        // Reads the owed reply when it has come and sends what was held,
        // here rather than on the GUI thread: each may wait for its answer.
        const bool still = s && s->CatchUp();
        const bool gone = !s || s->IsBroken() || !s->IsConnected();
        toGui([this, ip, done, still, gone] {
            m_catchUpPosted.removeAll(ip);
            if (done) done(still, gone);
        });
    });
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
            const quint32 handle = it.value();
            postToServers({it.key()}, [handle](const QString& ip, CKestraneStageServer& s) {
                KLOG << ip << "RemoveMedia" << handle << s.RemoveMedia(handle);
            });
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
        postToServers(serverIps(), [mute](const QString& ip, CKestraneStageServer& s) {
            KLOG << ip << "MuteMedia" << mute << s.MuteMedia(mute ? 1 : 0, 0);
        });
        return;
    }
    const MediaSource* m = mediaSource(mediaId);
    if (!m || !m->previewHandle) return;
    mutePreviewMedia(mute, m->previewHandle);
    for (const QString& ip : serverIps()) {
        // A null handle would address every media of that server.
        const MEDIA_HANDLE h = m->serverHandles.value(ip, 0);
        if (!h) {
            KLOG << ip << "holds no media" << mediaId << "to mute";
            continue;
        }
        postToServers({ip}, [mute, h](const QString& server, CKestraneStageServer& s) {
            KLOG << server << "MuteMedia" << mute << h << s.MuteMedia(mute ? 1 : 0, h);
        });
    }
}

void GConfig::hideMedia(bool hide, int mediaId) {
    if (!m_connected) return;
    const MediaSource* m = mediaSource(mediaId);
    if (!m) return;
    for (const QString& ip : serverIps()) {
        // A null handle would address every media of that server.
        const MEDIA_HANDLE h = m->serverHandles.value(ip, 0);
        if (!h) {
            KLOG << ip << "holds no media" << mediaId << "to hide";
            continue;
        }
        postToServers({ip}, [this, hide, h, mediaId](const QString& server, CKestraneStageServer& s) {
            const int r = s.HideMedia(hide ? 1 : 0, h);
            KLOG << server << "HideMedia" << hide << h << r;
            // What the server holds now, so that a live round does not send it again.
            if (r != 0) return;
            toGui([this, server, mediaId, hide] {
                auto held = m_sentLevels.find(server);
                if (held == m_sentLevels.end()) return;
                auto level = held->find(mediaId);
                if (level != held->end()) level->hidden = hide;
            });
        });
    }
}

namespace {

// The numbers lie in [kLowestLayer, kHighestLayer]: 32 bits on the wire, and
// above every number a server gives media of its own (their place in its
// list, a few thousand at most), so the show draws over those as before.
constexpr qint64 kLowestLayer = 1'000'000;
constexpr qint64 kHighestLayer = INT32_MAX;
// A full round gives the top row kTopRowLayer and each row below it one step
// less: as wide as seven eighths of the room below leave for the show's rows,
// at most kWidestRowStep, and a multiple of kGrid. What lies above the top
// row and below the last is room for layers added above or under all.
constexpr qint64 kTopRowLayer = 1'500'000'000;
constexpr qint64 kWidestRowStep = qint64(1) << 24;
// Only a full round's numbers lie on this grid (every other number is moved
// off it), so a number off it was put between others since.
constexpr qint64 kGrid = 1024;
// The room a number takes beside the media added last where that was put
// between others itself: layers added one after another at one place (each
// above the last, or each below it) make a run of such steps. A step is a
// share of the room left, so the first leave room for layers added between
// them later, and at least kRunStep.
constexpr qint64 kRunShare = 64;
constexpr qint64 kRunStep = 1023;
// Numbers given again where no room was left lie at least this far apart.
constexpr qint64 kSpreadStep = 2 * kRunStep;
// The rows of the largest show a project file holds (a layer and its four
// effect rows take five).
constexpr int kLargestShowRows = 5000;

qint64 rowStepFor(int firstRow, int lastRow) {
    qint64 step = std::min(kWidestRowStep, (kTopRowLayer - kLowestLayer) / 8 * 7 / std::max(lastRow, 1));
    if (firstRow < 0) step = std::min(step, (kHighestLayer - kTopRowLayer) / 2 / -qint64(firstRow));
    return std::max(kGrid, step / kGrid * kGrid);
}

int rowNumber(int row, qint64 rowStep) {
    return int(std::clamp<qint64>(kTopRowLayer - qint64(row) * rowStep, INT_MIN, INT_MAX));
}

bool onGrid(qint64 v) { return (kTopRowLayer - v) % kGrid == 0; }

// v, or where it lies on the grid a neighbour of it that still lies between
// `above` and `below`.
qint64 offGrid(qint64 v, qint64 above, qint64 below) {
    if (!onGrid(v)) return v;
    if (v + 1 < above) return v + 1;
    if (v - 1 > below) return v - 1;
    return v;
}

}  // namespace

MediaLevel MediaLevel::of(const MediaSource& m) {
    MediaLevel l;
    l.layer = rowNumber(m.layer, rowStepFor(std::min(m.layer, 0), std::max(m.layer, kLargestShowRows)));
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

QVector<int> layerNumbers(const QVector<LayerSlot>& places) {
    const int n = int(places.size());
    QVector<int> out(n);
    if (n == 0) return out;
    int firstRow = 0, lastRow = 0;
    for (const LayerSlot& p : places) {
        firstRow = std::min(firstRow, p.row);
        lastRow = std::max(lastRow, p.row);
    }
    const qint64 rowStep = rowStepFor(firstRow, lastRow);
    const auto canonical = [&] {
        for (int i = 0; i < n; ++i) out[i] = rowNumber(places[i].row, rowStep);
        return out;
    };
    // The held places in drawing order from the top: rows down, numbers down.
    QVector<int> held;
    for (int i = 0; i < n; ++i)
        if (places[i].held) held << i;
    if (held.isEmpty()) return canonical();
    std::sort(held.begin(), held.end(), [&](int a, int b) {
        if (places[a].row != places[b].row) return places[a].row < places[b].row;
        return *places[a].held > *places[b].held;
    });
    // b may follow a: on its row, or below with a smaller number.
    const auto follows = [&](int a, int b) {
        return places[a].row == places[b].row || *places[a].held > *places[b].held;
    };
    QVector<bool> placed(n, false);
    bool inOrder = true;
    for (int k = 1; k < held.size() && inOrder; ++k) inOrder = follows(held[k - 1], held[k]);
    if (inOrder) {
        for (int i : held) placed[i] = true;
    } else {
        // The most numbers that keep their order: the longest chain.
        QVector<int> length(held.size(), 1), before(held.size(), -1);
        int best = 0;
        for (int k = 0; k < held.size(); ++k) {
            for (int j = 0; j < k; ++j)
                if (length[j] + 1 > length[k] && follows(held[j], held[k])) {
                    length[k] = length[j] + 1;
                    before[k] = j;
                }
            if (length[k] > length[best]) best = k;
        }
        for (int k = best; k >= 0; k = before[k]) placed[held[k]] = true;
    }

    // The numbers kept, one group per row and number, in drawing order.
    struct Group {
        int row;
        qint64 number;
        QVector<int> members;
    };
    std::vector<Group> groups;
    // The media added last of those placed: the next layer added at one
    // place most likely comes beside it again.
    int newest = -1;
    const auto newer = [&](int i) { return newest < 0 || places[i].id > places[newest].id; };
    for (int i : held) {
        if (!placed[i]) continue;
        if (newer(i)) newest = i;
        if (!groups.empty() && groups.back().row == places[i].row && groups.back().number == *places[i].held)
            groups.back().members << i;
        else
            groups.push_back({places[i].row, *places[i].held, {i}});
    }
    const auto freshNewest = [&](const Group& g) { return !onGrid(g.number) && g.members.contains(newest); };
    const qint64 lowEdge = std::min(kLowestLayer, groups.back().number);
    const qint64 highEdge = std::max(kHighestLayer, groups.front().number);

    // The others, row by row from the top, between the numbers above and
    // below; false where no number fits anywhere.
    const auto insert = [&](int i) {
        const int row = places[i].row;
        const auto at = std::lower_bound(groups.begin(), groups.end(), row,
                                         [](const Group& g, int r) { return g.row < r; });
        if (at != groups.end() && at->row == row) {
            at->members << i;
            return true;
        }
        const size_t p = size_t(at - groups.begin());
        const qint64 above = p > 0 ? groups[p - 1].number : highEdge + 1;
        const qint64 below = p < groups.size() ? groups[p].number : lowEdge - 1;
        const qint64 room = above - below;
        const qint64 own = rowNumber(row, rowStep);
        const qint64 step = room >= 2 * kRunStep ? std::max(kRunStep, room / kRunShare) : room / 2;
        std::optional<qint64> pick;
        if (p == groups.size() || p == 0) {
            // Under or over all: its row's number where that lies beyond the
            // rest, else a run step beyond them.
            const bool under = p == groups.size();
            if (own < above && own > below)
                pick = own;
            else if (room >= 2)
                pick = under ? above - step : below + step;
        } else if (room >= 2) {
            // Beside the media added last, where it was put between others
            // itself, the new number goes a run step from it: layers added
            // one after another at one place, each above the last or each
            // below it, take little room. Elsewhere it halves the room,
            // which layers added here and there use best.
            if (freshNewest(groups[p]))
                pick = below + step;
            else if (freshNewest(groups[p - 1]))
                pick = above - step;
            else
                pick = below + room / 2;
        }
        if (pick) {
            groups.insert(groups.begin() + ptrdiff_t(p), Group{row, offGrid(*pick, above, below), {i}});
            return true;
        }
        // No room: groups around the place take new numbers, as few media
        // as leave room again; every other media keeps its own. Half the
        // window's room goes to the groups it moves, evenly; the other half
        // lies on either side of the new number, where the next layers most
        // likely come.
        const auto upper = [&](size_t f) { return f > 0 ? groups[f - 1].number : highEdge + 1; };
        const auto lower = [&](size_t t) { return t < groups.size() ? groups[t].number : lowEdge - 1; };
        const auto stepOf = [&](size_t f, size_t t) {
            return (upper(f) - lower(t)) / 2 / std::max<qint64>(qint64(t - f), 1);
        };
        std::vector<qint64> mediaAbove(groups.size() + 1, 0);
        for (size_t k = 0; k < groups.size(); ++k) mediaAbove[k + 1] = mediaAbove[k] + groups[k].members.size();
        size_t from = 0, to = groups.size();
        qint64 fewest = std::numeric_limits<qint64>::max();
        for (size_t f = p + 1; f-- > 0 && mediaAbove[p] - mediaAbove[f] < fewest;)
            for (size_t t = p; t <= groups.size() && mediaAbove[t] - mediaAbove[f] < fewest; ++t)
                if (stepOf(f, t) >= kSpreadStep) {
                    from = f;
                    to = t;
                    fewest = mediaAbove[t] - mediaAbove[f];
                    break;
                }
        const qint64 spread = stepOf(from, to);
        const qint64 side = (upper(from) - lower(to) - spread * qint64(to - from)) / 2;
        if (spread < 1 || side < 1) return false;
        // Off the grid where the room allows it.
        const auto put = [&](qint64 v) { return spread >= 3 && side >= 3 ? offGrid(v, v + 2, v - 2) : v; };
        qint64 v = upper(from);
        groups.insert(groups.begin() + ptrdiff_t(p), Group{row, 0, {i}});
        ++to;
        for (size_t k = from; k < p; ++k) groups[k].number = put(v -= spread);
        groups[p].number = put(v -= side);
        v -= side;
        for (size_t k = p + 1; k < to; ++k, v -= spread) groups[k].number = put(v);
        return true;
    };
    QVector<int> rest;
    for (int i = 0; i < n; ++i)
        if (!placed[i]) rest << i;
    std::stable_sort(rest.begin(), rest.end(), [&](int a, int b) { return places[a].row < places[b].row; });
    for (int i : rest) {
        if (!insert(i)) return canonical();
        if (newer(i)) newest = i;
    }
    for (const Group& g : groups)
        for (int i : g.members) out[i] = int(g.number);
    return out;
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
    for (const QString& ip : ips) sendWorld(ip);
}

bool GConfig::sendWorld(const QString& ip) {
    rebuildWorld(ip);
    if (!m_connected) return false;
    // A server that is not connected takes the world built from the records
    // when it connects.
    CKestraneStageServer* s = clientSession(ip, 0);
    if (!s || !s->IsConnected()) return false;
    const auto it = m_worlds.find(ip);
    if (it == m_worlds.end() || !it->second) return false;
    auto world = std::make_shared<WORLD_BASE_INFO>(*it->second);
    std::vector<DeviceRecord> devices;
    for (int id : deviceIds())
        if (const DeviceRecord* d = device(id); d && d->serverIp == ip) devices.push_back(*d);
    postToServers({ip}, [world, devices](const QString& server, CKestraneStageServer& session) {
        const int r = session.ResetWorldConfig(*world);
        KLOG << server << "ResetWorldConfig" << r;
        // A server catching up takes both later, in their order.
        if (r != 0 && !session.IsCatchingUp()) return;
        for (const DeviceRecord& d : devices) sendCurvesAndEdges(session, d);
    });
    worldTaken(ip);
    return true;
}

void GConfig::sendBlendData(int deviceId, int left, int top, int right, int bottom) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    const int channel = d->outputIndex;
    postToServers({d->serverIp}, [channel, left, top, right, bottom](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetBlendData" << channel << s.SetBlendData(channel, left, top, right, bottom);
    });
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
    // The file is read here and only its name travels; the path keeps this
    // system's own separators so that it still opens.
    const QByteArray local = QFile::encodeName(QDir::toNativeSeparators(path));
    // Shown while the geometry is corrected only: the server keeps the
    // picture it is configured with.
    postToServers({d->serverIp}, [local, path](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetBackgroundImage" << path << s.SetBackgroundImage(local.constData(), 0);
    });
}

void GConfig::sendColorCorrection(int deviceId, int kind) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    if (kind < 1 || kind > 3) return;
    // The values as they are now; the link sends them when it comes to them.
    // A slider dragged on a slow server's channel sends its latest values,
    // not each step in turn.
    const DeviceRecord copy = *d;
    const QString supersedes = QStringLiteral("colour %1 of channel %2").arg(kind).arg(d->outputIndex);
    postToServers({d->serverIp}, [copy, kind](const QString& ip, CKestraneStageServer& s) {
        const int channel = copy.outputIndex;
        switch (kind) {
        case 1:
            KLOG << ip << "SetGlobalColorRatio" << channel
                 << s.SetGlobalColorRatio(channel, copy.colorRatio[0], copy.colorRatio[1], copy.colorRatio[2]);
            break;
        case 2:
            KLOG << ip << "SetEdgeEliminateParam" << channel
                 << s.SetEdgeEliminateParam(channel, copy.edgeParam[0], copy.edgeParam[1], copy.edgeParam[2], 0);
            break;
        default:
            KLOG << ip << "SetAdvancedGlobalColor" << channel
                 << s.SetAdvancedGlobalColor(channel, copy.colorCurve[0], copy.colorCurve[1], copy.colorCurve[2],
                                             kCurveLevels, 17);
            break;
        }
    }, supersedes);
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
    std::vector<DeviceRecord> devices;
    for (int id : deviceIds())
        if (const DeviceRecord* d = device(id); d && d->serverIp == serverIp) devices.push_back(*d);
    postToServers({serverIp}, [devices](const QString&, CKestraneStageServer& s) {
        for (const DeviceRecord& d : devices) sendCurvesAndEdges(s, d);
    });
}

void GConfig::sendVertexData(int deviceId) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    // The grid as it is now (the editor goes on changing the record).
    auto grid = std::make_shared<std::array<std::array<DOUBLE_POINT, 41>, 41>>();
    for (int i = 0; i < 41; ++i)
        for (int j = 0; j < 41; ++j) (*grid)[size_t(i)][size_t(j)] = d->grid[i][j];
    const int channel = d->outputIndex;
    // A drag on a slow server sends the grid as it is when the link comes
    // to it, not every step of the drag in turn.
    postToServers(
        {d->serverIp},
        [grid, channel](const QString& ip, CKestraneStageServer& s) {
            DOUBLE_POINT points[41][41];
            for (int i = 0; i < 41; ++i)
                for (int j = 0; j < 41; ++j) points[i][j] = (*grid)[size_t(i)][size_t(j)];
            KLOG << ip << "SetVertexData" << channel << s.SetVertexData(channel, points);
        },
        QStringLiteral("grid of channel %1").arg(channel));
}

void GConfig::sendCommonDataToAll(int code, int value) {
    if (!m_connected) return;
    postToServers(serverIps(), [code, value](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetCommonData" << code << value << s.SetCommonData(code, value, nullptr, 0);
    });
}

void GConfig::sendCommonData(int deviceId, int code) {
    if (!m_connected) return;
    const DeviceRecord* d = device(deviceId);
    if (!d) return;
    const int channel = d->outputIndex;
    postToServers({d->serverIp}, [code, channel](const QString& ip, CKestraneStageServer& s) {
        KLOG << ip << "SetCommonData" << code << channel << s.SetCommonData(code, channel, nullptr, 0);
    });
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

// The server and channel index a read-back for a device goes to.
struct ChannelTarget {
    QString ip;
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
        t.ip = d->serverIp;
        // The server counts the channels of its list from 1.
        const int place = c.worldChannelIndex(d->serverIp, d->outputIndex);
        t.index = place < 0 ? -1 : place + 1;
    }
    if (t.ip.isEmpty() || !c.clientSession(t.ip, 0)) t.result = -1;
    else if (t.index < 0) t.result = 1;
    return t;
}

// Runs `read` on the server's link, after whatever went to that server
// before, and waits for it: what it reads back is what the console sent.
int readOnLink(GConfig& c, const QString& ip, const std::function<int(CKestraneStageServer&)>& read) {
    struct Answer {
        std::mutex lock;
        std::condition_variable done;
        bool ready = false;
        int result = -1;
    };
    auto answer = std::make_shared<Answer>();
    c.serverLink(ip).post([answer, read](CKestraneStageServer* s) {
        const int r = s ? read(*s) : -1;
        std::lock_guard hold(answer->lock);
        answer->result = r;
        answer->ready = true;
        answer->done.notify_all();
    });
    std::unique_lock hold(answer->lock);
    answer->done.wait(hold, [&] { return answer->ready; });
    return answer->result;
}

}  // namespace

int GConfig::readVertexData(int deviceId, DOUBLE_POINT grid[41][41]) {
    const ChannelTarget t = channelTarget(*this, deviceId);
    if (t.result != 0) return t.result;
    const int index = t.index;
    const int r = readOnLink(*this, t.ip, [index, grid](CKestraneStageServer& s) {
        return s.GetVertexData(index, grid);
    });
    KLOG << t.ip << "GetVertexData" << t.index << r;
    return r;
}

int GConfig::readEdgeEliminateParam(int deviceId, float a[3], float b[3], float c[3]) {
    const ChannelTarget t = channelTarget(*this, deviceId);
    if (t.result != 0) return t.result;
    const int index = t.index;
    const int r = readOnLink(*this, t.ip, [index, a, b, c](CKestraneStageServer& s) {
        return s.GetEdgeEliminateParam(index, a, b, c);
    });
    KLOG << t.ip << "GetEdgeEliminateParam" << t.index << r;
    return r;
}
