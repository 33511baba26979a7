// How far apart the walls of two display servers land after a cue, and how
// well they hold together while the show plays. The console's main window,
// connected to two display servers (each in a network namespace of its own
// with its own X server), plays one clip over both outputs. The clip shows
// its frame number as twelve bars on each half, so each wall's frame is read
// back from its screen, and has a keyframe every 250 frames exactly. Cues
// alternate between an F key (a pause, then the play 300 ms later) and a
// network command (played at once), and between a place one frame after a
// keyframe (near) and one 225 frames after it (far); each plays the show from
// another place. Every offset is taken against the console's own clock (its
// play position between ticks, not the 40 ms tick the time label shows).
// Prints, for near and far cues: from the cue (the key, the command sent) to
// each wall showing the new place, and how far apart in time the two walls
// got there (median, p90, worst); each wall's offset from the console and
// from the other wall 1 s after the console plays again, and the largest in
// the second that follows; then each wall's offset from the console over a
// minute of play (median, p90 of its size). Prints figures only.
//
//   bench_walls_in_step [cues] [--minute SECONDS] [--bframes N] [--raster-threads N]
//                       [--cpus FIRST-LAST]
//       40 cues (20 near, 20 far), 60 s of play and 2 B-frames between
//       references by default (0: every frame a reference, as the encoder's
//       fastest preset makes them); the servers' software rasteriser with 3
//       threads of its own (0: none, as in the tests).
//
// Runs itself under tools/netns-run: nothing reaches a real interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QRectF>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console_wall.h"
#include "cpus.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/gconfig.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "spin.h"
#include "turns.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFps = 30;
constexpr double kFrameMs = 1000.0 / kFps;
constexpr int kReadRow = 60;           // a row through the bars, on each wall

using bench::msSince;
using bench::spin;
using bench::spinFor;

struct Reading {
    bool ok = false;
    double wall[2] = {0, 0};   // each wall's offset from the console, ms
    double apart = 0;          // first wall minus second, ms
};

// Figures over a set of readings: median of the signed values, largest size.
struct Spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    double median() const {
        if (values.empty()) return NAN;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double medianSize() const {
        if (values.empty()) return NAN;
        std::vector<double> v;
        for (double x : values) v.push_back(std::fabs(x));
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    // The p-th percentile of the sizes.
    double sizePercentile(double p) const {
        if (values.empty()) return NAN;
        std::vector<double> v;
        for (double x : values) v.push_back(std::fabs(x));
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p / 100.0 * v.size())) - 1);
        return v[i];
    }
    double largest() const {
        double m = 0;
        for (double x : values) m = std::max(m, std::fabs(x));
        return values.empty() ? NAN : m;
    }
    int withinFrame() const {
        return static_cast<int>(std::count_if(values.begin(), values.end(),
                                              [](double x) { return std::fabs(x) <= kFrameMs + 0.5; }));
    }
    void print(const char* label) const {
        std::printf("  %-34s median %7.1f ms (size %6.1f), largest %7.1f ms, within a frame %d of %zu\n", label,
                    median(), medianSize(), largest(), withinFrame(), values.size());
    }
    // Median, p90 and worst of the sizes.
    void printSizes(const char* label, const char* unit = "ms") const {
        std::printf("  %-34s median %7.1f %s, p90 %7.1f %s, worst %7.1f %s (%zu)\n", label, medianSize(), unit,
                    sizePercentile(90), unit, largest(), unit, values.size());
    }
};

// The clip's position as its server reports it (its player's clock), s;
// NAN when it does not say.
double reportedPosition(CClientSession& s, quint32 handle) {
    tagNETHEAD head;
    lintra::InitHead(head, 516);
    head.intParam[0] = static_cast<int32_t>(handle);
    if (s.SendSimpleCommand(head) != 1 || head.intParam[0] != 1) return NAN;
    return head.realParam[0];
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    int cues = 40;
    int bframes = 2;
    int rasterThreads = bench::kDefaultRasterThreads;
    double minute = 60;
    int turns = 0;
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minute") == 0 && i + 1 < argc) {
            minute = std::max(5.0, std::atof(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--raster-threads") == 0 && i + 1 < argc) {
            rasterThreads = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--bframes") == 0 && i + 1 < argc) {
            bframes = std::clamp(std::atoi(argv[++i]), 0, 8);
            continue;
        }
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken < 0) return 2;
        if (taken == 0) cues = std::max(3, std::atoi(argv[i]));
    }
    bench::reportLoad("bench_walls_in_step");
    if (!bench::PinAll(cpus)) return 1;
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", bench::SourceDir().c_str(), 0);

    // The clip: a moving 1280 x 720 picture (a keyframe every 250 frames,
    // the encoder's default, and only there) with its frame number in twelve
    // bars across the top of each half, so each wall shows all of them.
    const int clipSeconds = static_cast<int>(minute) + 40;
    constexpr int kGop = 250;
    const std::string clip = (dir / "bars.mp4").string();
    {
        e2e::MarkedClip marked;
        marked.fps = kFps;
        marked.seconds = clipSeconds;
        marked.codec = "-c:v libx264 -preset ultrafast -crf 26 -g " + std::to_string(kGop) + " -keyint_min " +
                       std::to_string(kGop) + " -sc_threshold 0 -bf " + std::to_string(bframes) +
                       (bframes > 0 ? " -x264-params b-pyramid=none" : "");
        if (!e2e::MakeMarkedClip(clip, marked)) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
    }

    bench::ConsoleWall wall(dir);
    if (!wall.StartServers(bench::RasterThreads(rasterThreads))) return 1;
    std::printf("  each server's software rasteriser: %d threads of its own\n", rasterThreads);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    struct CloseFirst {
        bench::ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    if (!wall.OpenConsole()) return 1;
    MainWidget* window = wall.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();

    const int id = g.nextMediaId();
    {
        MediaSource m;
        m.kind = 0;
        m.path = QString::fromStdString(clip);
        QRectF over;
        for (const DeviceRecord& d : g.devices()) over |= QRectF(d.stageX, d.stageY, d.width, d.height);
        m.x = over.x();
        m.y = over.y();
        m.width = over.width();
        m.height = over.height();
        m.nativeWidth = 1280;
        m.nativeHeight = 720;
        m.start = 0;
        m.duration = clipSeconds * 1000;
        m.layer = 0;
        m.id = id;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        if (axis->layerRowCount() == 0) axis->addLayer(false);
        axis->addItemToLayer(id, 0, 0);
    }
    const QString ips[2] = {QString::fromStdString(wall.server(0).Address()),
                            QString::fromStdString(wall.server(1).Address())};
    const auto handle = [&](int k) { return g.mediaSource(id) ? g.mediaSource(id)->serverHandles.value(ips[k], 0) : 0u; };
    window->mediaUpdateRequest(2, 1);
    if (!spinFor([&] { return !window->isBusy() && window->mediaUpdateRequest(1) == 0 && handle(0) && handle(1); },
                 120s)) {
        std::fprintf(stderr, "the clip did not reach both servers\n");
        return 1;
    }
    g.setTimelineLength(clipSeconds * 1000, 0);

    // Cues that play from a time (a play control passed by the play head
    // plays on, so they may lie in its way): F key and network command
    // alternately, and in pairs near a keyframe (one frame after it) and far
    // from one (225 frames after it), each at another keyframe than the
    // cue before, spread over the clip away from its ends.
    const int gops = std::max(3, (clipSeconds - 12) * kFps / kGop);
    std::vector<int> controls, targets;
    std::vector<bool> farCue;
    int lastGop = -1;
    for (int i = 0; i < cues; ++i) {
        const bool far = (i / 2) % 2 == 1;
        int gop = 1 + (i * 7) % (gops - 1);
        if (gop == lastGop) gop = 1 + gop % (gops - 1);
        lastGop = gop;
        const int frame = gop * kGop + (far ? 225 : 1);
        PlayControlRecord r;
        r.id = g.nextPlayControlId();
        r.name = QStringLiteral("cue%1").arg(i);
        r.command = QStringLiteral("CUE%1").arg(i);
        r.type = 1;
        // A few ms into the frame's time.
        r.time = (frame * 1000 + kFps - 1) / kFps + 5;
        g.addPlayControl(r);
        controls.push_back(r.id);
        targets.push_back(r.time);
        farCue.push_back(far);
    }

    e2e::TwoWalls& walls = wall.walls();
    std::vector<uint8_t> row;
    if (!walls.GrabRow(0, kReadRow, row) || !walls.GrabRow(1, kReadRow, row)) {
        std::fprintf(stderr, "no connection to a server's X display\n");
        return 1;
    }
    // The console's clock: its play position now, not at its last tick.
    const auto consoleNow = [&] { return static_cast<double>(axis->playPosition()); };
    const auto read = [&] {
        Reading r;
        const double c0 = consoleNow();
        const int f0 = walls.Mark(0, kReadRow);
        const int f1 = walls.Mark(1, kReadRow);
        const double c1 = consoleNow();
        if (f0 < 0 || f1 < 0) return r;
        const double console = (c0 + c1) / 2;
        r.wall[0] = f0 * kFrameMs - console;
        r.wall[1] = f1 * kFrameMs - console;
        r.apart = (f0 - f1) * kFrameMs;
        r.ok = true;
        return r;
    };

    window->startPlayback();
    if (!spinFor([&] { return !axis->isPaused() && axis->playPosition() > 2000; }, 30s)) {
        std::fprintf(stderr, "the show does not play\n");
        return 1;
    }
    {
        const Reading r = read();
        std::fprintf(stderr, "playing: walls %s, %.0f and %.0f ms from the console\n", r.ok ? "read" : "not read",
                     r.wall[0], r.wall[1]);
        if (!r.ok)
            std::fprintf(stderr, "levels: %s/ %s\n", walls.MarkLevels(0, kReadRow).c_str(),
                         walls.MarkLevels(1, kReadRow).c_str());
    }
    const int client = bench::ConnectToConsole();
    if (client < 0) {
        std::fprintf(stderr, "no connection to the console's command port\n");
        return 1;
    }

    Spread at1[2], apart1, most[2], mostApart;
    Spread keyApart, netApart;
    // [far][from the key]: cue to each wall at the new place (both walls'
    // times in one set), and the time between the two walls getting there.
    Spread reach[2][2], reachApart[2][2], reachAll[2], reachApartAll[2];
    int unread = 0, unreached = 0;
    for (int i = 0; i < cues; ++i) {
        const bool fromKey = i % 2 == 0;
        const bool far = farCue[i];
        const int target = targets[i];
        const int targetFrame = target * kFps / 1000;
        spin(1500);
        const auto cued = Clock::now();
        if (fromKey) {
            axis->runKeyCue(controls[i]);
        } else {
            const std::string text = "CUE" + std::to_string(i);
            if (::send(client, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
                std::fprintf(stderr, "the network cue was not sent\n");
                return 1;
            }
        }
        // Until both walls are at the new place and the console has played
        // from it for 2 s: a wall is there once it shows the cue's frame or
        // a later one, but none later than the cue's time plus the time
        // since the cue (the place before the cue lies elsewhere in the
        // clip, and the console may still be there).
        double reached[2] = {-1, -1}, seen[2] = {-1, -1};
        bool played = false;
        Clock::time_point playedAt;
        bool taken = false;
        Clock::time_point lastRead;
        Reading r;
        double largest[2] = {0, 0}, largestApart = 0;
        while (msSince(cued) < 30000) {
            for (int k = 0; k < 2; ++k) {
                if (reached[k] >= 0) continue;
                const double since = msSince(cued);
                const int f = walls.Mark(k, kReadRow);
                const bool there = f >= targetFrame && f * kFrameMs <= target + msSince(cued) + 2 * kFrameMs;
                // Taken when the next reading agrees, so that one stray
                // reading does not count.
                if (there && seen[k] >= 0) reached[k] = seen[k];
                seen[k] = there ? (seen[k] >= 0 ? seen[k] : since) : -1;
            }
            if (!played) {
                const int t = axis->playPosition();
                if (!axis->isPaused() && !axis->resumePending() && t >= target && t < target + 500) {
                    played = true;
                    playedAt = Clock::now();
                }
            } else if (!taken && msSince(playedAt) >= 1000) {
                for (int tries = 0; tries < 5 && !(r = read()).ok; ++tries) spin(5);
                taken = true;
                if (r.ok) {
                    largest[0] = std::fabs(r.wall[0]);
                    largest[1] = std::fabs(r.wall[1]);
                    largestApart = std::fabs(r.apart);
                }
            } else if (taken && r.ok && msSince(lastRead) >= 100) {
                lastRead = Clock::now();
                const Reading s = read();
                if (s.ok) {
                    for (int k = 0; k < 2; ++k) largest[k] = std::max(largest[k], std::fabs(s.wall[k]));
                    largestApart = std::max(largestApart, std::fabs(s.apart));
                }
            }
            const bool bothThere = reached[0] >= 0 && reached[1] >= 0;
            if (played && taken && msSince(playedAt) >= 2000 && (bothThere || msSince(cued) > 8000)) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 3);
            ::usleep(2000);
        }
        if (!played) {
            std::fprintf(stderr, "cue %d did not play\n", i);
            return 1;
        }
        if (reached[0] >= 0 && reached[1] >= 0) {
            for (int k = 0; k < 2; ++k) {
                reach[far][fromKey].add(reached[k]);
                reachAll[far].add(reached[k]);
            }
            reachApart[far][fromKey].add(reached[0] - reached[1]);
            reachApartAll[far].add(reached[0] - reached[1]);
        } else {
            ++unreached;
        }
        if (!r.ok) {
            ++unread;
            std::fprintf(stderr, "cue %d: walls not read (levels %s/ %s)\n", i, walls.MarkLevels(0, kReadRow).c_str(),
                         walls.MarkLevels(1, kReadRow).c_str());
            continue;
        }
        for (int k = 0; k < 2; ++k) at1[k].add(r.wall[k]);
        apart1.add(r.apart);
        (fromKey ? keyApart : netApart).add(r.apart);
        for (int k = 0; k < 2; ++k) most[k].add(largest[k]);
        mostApart.add(largestApart);
        std::fprintf(stderr,
                     "cue %d (%s, %s) to %d ms: walls there after %.0f and %.0f ms; 1 s after the play, walls %+.0f "
                     "and %+.0f ms, apart %+.0f ms\n",
                     i, fromKey ? "key" : "network", far ? "far" : "near", target, reached[0], reached[1], r.wall[0],
                     r.wall[1], r.apart);
    }

    // A minute of play from a cue near the start.
    axis->runKeyCue(controls[0]);
    spinFor([&] { return !axis->isPaused() && !axis->resumePending() && axis->playPosition() >= targets[0]; }, 30s);
    spin(2000);
    Spread run[2], runApart, reported[2];
    int runUnread = 0;
    // Every fifth reading also asks each server where its player stands:
    // what of a wall's offset is its schedule, and what is drawing.
    std::unique_ptr<CClientSession> sessions[2] = {wall.server(0).ConnectSession(), wall.server(1).ConnectSession()};
    const auto t0 = Clock::now();
    for (int n = 0; msSince(t0) < minute * 1000; ++n) {
        const Reading r = read();
        if (r.ok) {
            for (int k = 0; k < 2; ++k) run[k].add(r.wall[k]);
            runApart.add(r.apart);
        } else {
            ++runUnread;
        }
        for (int k = 0; k < 2 && n % 5 == 0; ++k) {
            if (!sessions[k]) continue;
            const double before = consoleNow();
            const double p = reportedPosition(*sessions[k], handle(k));
            const double after = consoleNow();
            if (std::isfinite(p)) reported[k].add(p * 1000.0 - (before + after) / 2);
        }
        spin(100);
    }
    ::close(client);
    axis->pause();

    std::printf("  one frame: %.1f ms; offsets are a wall's frame time minus the console's clock (+: ahead);\n"
                "  a wall that shows the frame of the console's time reads -%.1f ms on average\n",
                kFrameMs, kFrameMs / 2);
    std::printf("clip: a keyframe every %d frames, %d B-frames between references\n", kGop, bframes);
    std::printf("%d cues (F key and network alternately; near: 1 frame after a keyframe, far: 225), from the cue to\n"
                "each wall showing the new place, and the first wall's time there minus the second's (%d not reached):\n",
                cues, unreached);
    static const char* const kNear[2] = {"near", "far"};
    for (int far = 0; far < 2; ++far) {
        const std::string all = std::string(kNear[far]) + ", cue to wall";
        reachAll[far].printSizes(all.c_str());
        reachApartAll[far].printSizes((std::string(kNear[far]) + ", wall to wall").c_str());
        for (int key = 1; key >= 0; --key) {
            const std::string path = std::string("  ") + (key ? "F key" : "network") + ": cue to wall";
            reach[far][key].printSizes(path.c_str());
            reachApart[far][key].printSizes((std::string("  ") + (key ? "F key" : "network") + ": wall to wall").c_str());
        }
    }
    if (!reachAll[0].values.empty() && !reachAll[1].values.empty())
        std::printf("  far / near, medians: %.2f\n", reachAll[1].medianSize() / reachAll[0].medianSize());
    std::printf("%d cues, 1 s after the console plays again (%d not read):\n", cues, unread);
    at1[0].print("first wall - console");
    at1[1].print("second wall - console");
    apart1.print("first wall - second wall");
    keyApart.print("  of which F-key cues");
    netApart.print("  of which network cues");
    std::printf("largest from 1 s to 2 s after each cue (of the cues):\n");
    most[0].print("first wall - console");
    most[1].print("second wall - console");
    mostApart.print("first wall - second wall");
    std::printf("%.0f s of play, a reading every 100 ms (%d not read):\n", minute, runUnread);
    run[0].print("first wall - console");
    run[1].print("second wall - console");
    runApart.print("first wall - second wall");
    run[0].printSizes("first wall - console, size");
    run[1].printSizes("second wall - console, size");
    reported[0].print("first server's report - console");
    reported[1].print("second server's report - console");
    std::printf("load average %.2f at the end\n", bench::loadAverage());
    return 0;
}
