// How a display server comes back into a running show. The console's main
// window, connected to two display servers (each in a network namespace of
// its own with its own X server), plays one clip over both outputs; in each
// turn the second server goes dark and returns, either killed and started
// again, or through the restart every server does by itself once an hour
// (the same path, asked for with the restart command). Prints, as median,
// minimum and maximum of the turns: how long the wall was dark (the old
// process gone, the new one answering, the console's session back, its
// media back and the clip moving again) and, over the first `seconds` after
// the clip moves again, the returned server's offset from the other: median,
// largest, largest after the first 10 s, and when it first came within one
// frame and stayed there. Prints figures only.
//
//   bench_rejoin [seconds] [--turns N] [--cpus FIRST-LAST] [--show N] [--only kill|restart]
//       30 s of readings and 3 turns of each kind by default. --show N adds
//       N media to the show as a large show holds them (clips back to back
//       on each wall, small overlays, three 8192 x 4352 stills), and prints
//       where the returned server's time went, read from its log.
//
// Runs itself under tools/netns-run: nothing reaches a real interface.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QRectF>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_wall.h"
#include "cpus.h"
#include "kestrane/gconfig.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "noise.h"
#include "support/ProgramHarness.h"
#include "spin.h"
#include "turns.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFps = 30.0;
constexpr double kFrameMs = 1000.0 / kFps;

using bench::msSince;
using bench::spin;
using bench::spinFor;

// The clip's position on one server, seconds; NAN when it does not say.
double position(CClientSession& s, quint32 handle) {
    tagNETHEAD head;
    lintra::InitHead(head, 516);
    head.intParam[0] = static_cast<int32_t>(handle);
    if (s.SendSimpleCommand(head) != 1 || head.intParam[0] != 1) return NAN;
    return head.realParam[0];
}

// The wall-clock time of a log line ("2026-12-13 18:21:33.250 ..."), in ms
// since the epoch; -1 when the line has none.
double logLineMs(const std::string& line) {
    std::tm tm{};
    int ms = 0;
    if (line.size() < 23 || std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                        &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm)) * 1000.0 + ms;
}

double wallMsNow() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Where a returned server's time went, from its log: the first and the
// last line of each kind after `fromMs` (ms since the epoch), as ms after it.
struct ReturnSteps {
    std::map<std::string, std::pair<double, double>> firstLast;
    std::map<std::string, int> count;
    void note(const std::string& what, double at) {
        auto it = firstLast.find(what);
        if (it == firstLast.end())
            firstLast[what] = {at, at};
        else
            it->second.second = at;
        ++count[what];
    }
};

ReturnSteps readReturn(const std::string& log, double fromMs) {
    static const std::pair<const char*, const char*> kinds[] = {
        {"程序启动", "process started"},
        {"protocol port=", "listening"},
        {"cmdType=531", "clear (531)"},
        {"cmdType=10.", "set world (10)"},
        {"cmdType=5.", "reset world (5)"},
        {"cmdType=528", "adds (528)"},
        {"cmdType=532", "timeline positions (532)"},
        {"cmdType=534", "play (534)"},
        {"cmdType=120", "uploads (1201-1204)"},
        {"cmdType=", "any command"},
        {"picture shown", "pictures shown"},
    };
    ReturnSteps steps;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const double at = logLineMs(line);
        if (at < fromMs) continue;
        for (const auto& [key, name] : kinds)
            if (line.find(key) != std::string::npos) steps.note(name, at - fromMs);
    }
    return steps;
}

struct KindTurns {
    bench::Turns gone, answering, session, media, moving, median, max, maxAfter10, withinFrame, samples;
    void Print(const char* name) const {
        std::printf("%s\n", name);
        gone.print("old process gone", "ms", "%.0f");
        answering.print("new process answering", "ms", "%.0f");
        session.print("console's session back", "ms", "%.0f");
        media.print("media back on the server", "ms", "%.0f");
        moving.print("clip moving again (dark until here)", "ms", "%.0f");
        median.print("offset median", "ms", "%.1f");
        max.print("offset max", "ms", "%.1f");
        maxAfter10.print("offset max from 10 s on", "ms", "%.1f");
        withinFrame.print("within one frame for good after", "ms", "%.0f");
        samples.print("readings", "", "%.0f");
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    double seconds = 30;
    int turns = 3;
    int showMedia = 0;
    std::string only;
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--show" && i + 1 < argc) {
            showMedia = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        if (std::string(argv[i]) == "--only" && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken < 0) return 2;
        if (taken == 0) seconds = std::max(5.0, std::atof(argv[i]));
    }
    bench::reportLoad("bench_rejoin");
    if (!bench::PinAll(cpus)) return 1;
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", bench::SourceDir().c_str(), 0);

    // One clip long enough for every turn.
    const int clipSeconds = static_cast<int>(2 * turns * (seconds + 40) + 60);
    const std::string clip = (dir / "clip.mp4").string();
    int status = 0;
    testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=" + std::to_string(int(kFps)) +
                              " -t " + std::to_string(clipSeconds) +
                              " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip + "' 2>&1",
                          &status);
    if (status != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }

    bench::ConsoleWall wall(dir);
    // The steps of a return are read from the servers' debug lines.
    if (!wall.StartServers(showMedia > 0 ? std::vector<std::string>{"SV_LOG_DEBUG=1"} : std::vector<std::string>{}))
        return 1;
    int appArgc = 1;
    QApplication app(appArgc, argv);
    struct CloseFirst {
        bench::ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    if (!wall.OpenConsole()) return 1;
    MainWidget* window = wall.window();
    GConfig& g = GConfig::instance();

    // The clip over both outputs, sent to both servers.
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
        m.nativeWidth = 640;
        m.nativeHeight = 360;
        m.start = 0;
        m.duration = clipSeconds * 1000;
        m.layer = 0;
        m.id = id;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        if (window->timeAxisWidget()->layerRowCount() == 0) window->timeAxisWidget()->addLayer(false);
        window->timeAxisWidget()->addItemToLayer(id, 0, 0);
    }
    // A large show besides: clips back to back on each wall (10 s each,
    // on a layer of their own per wall), small overlays over the whole
    // show, and three wall-sized stills one after another.
    if (showMedia > 0) {
        const int stills = std::min(3, showMedia);
        const int overlays = std::min(showMedia - stills, std::max(0, (showMedia - stills) / 5));
        const int clips = showMedia - stills - overlays;
        const std::filesystem::path folder = dir / "show";
        std::filesystem::create_directories(folder);
        const std::string base = (folder / "base.mp4").string();
        testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=960x540:rate=" + std::to_string(int(kFps)) +
                                  " -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + base + "' 2>&1",
                              &status);
        QImage small(320, 180, QImage::Format_RGB32);
        small.fill(QColor(30, 160, 90));
        auto add = [&](int kind, const std::string& path, double x, double y, double w, double h, int start,
                       int duration, int layer, int nw, int nh) {
            const int mid = g.nextMediaId();
            MediaSource m;
            m.kind = kind;
            m.path = QString::fromStdString(path);
            m.fileName = QFileInfo(m.path).fileName();
            m.x = x;
            m.y = y;
            m.width = w;
            m.height = h;
            m.nativeWidth = nw;
            m.nativeHeight = nh;
            m.start = start;
            m.duration = duration;
            m.layer = layer;
            m.id = mid;
            m.sourceKey = mid;
            g.mediaLibrary().append(m);
            g.setMediaRecord(m, mid);
        };
        for (int i = 0; i < clips; ++i) {
            const std::string path = (folder / ("clip" + std::to_string(i) + ".mp4")).string();
            std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
            const int k = i % 2;
            add(0, path, k * 1920.0, 0, 1920, 1080, (i / 2) * 10000, 10000, 1 + k, 960, 540);
        }
        for (int i = 0; i < overlays; ++i) {
            const std::string path = (folder / ("overlay" + std::to_string(i) + ".png")).string();
            small.save(QString::fromStdString(path), "PNG");
            add(1, path, 100.0 + (i % 10) * 360.0, 100.0 + (i / 10) * 200.0, 320, 180, 0, clipSeconds * 1000,
                3 + i, 320, 180);
        }
        for (int i = 0; i < stills; ++i) {
            const std::string path = (folder / ("still" + std::to_string(i) + ".png")).string();
            bench::NoiseImage(8192, 4352, 1 + i).save(QString::fromStdString(path), "PNG", 90);
            add(1, path, 0, 0, 3840, 1080, 30000 + i * 10000, 10000, 3 + overlays + i, 8192, 4352);
        }
        std::fprintf(stderr, "show: %d clips, %d overlays, %d wall-sized stills besides the long clip\n", clips,
                     overlays, stills);
    }
    const QString ips[2] = {QString::fromStdString(wall.server(0).Address()),
                            QString::fromStdString(wall.server(1).Address())};
    const auto handle = [&](int k) { return g.mediaSource(id) ? g.mediaSource(id)->serverHandles.value(ips[k], 0) : 0u; };
    // Every media of the show held by server k.
    const auto allHeld = [&](int k) {
        for (const MediaSource& m : g.media())
            if (m.serverHandles.value(ips[k], 0) == 0) return false;
        return true;
    };
    window->mediaUpdateRequest(2, 1);
    if (!spinFor([&] { return !window->isBusy() && window->mediaUpdateRequest(1) == 0 && allHeld(0) && allHeld(1); },
                 600s)) {
        std::fprintf(stderr, "the clip did not reach both servers\n");
        return 1;
    }
    g.setTimelineLength(clipSeconds * 1000, 0);
    window->startPlayback();
    spin(3000);

    std::unique_ptr<CClientSession> first = wall.server(0).ConnectSession();
    if (!first) {
        std::fprintf(stderr, "no session to the first server\n");
        return 1;
    }
    {
        std::unique_ptr<CClientSession> second = wall.server(1).ConnectSession();
        const double p0 = position(*first, handle(0));
        spin(500);
        const double p1 = position(*first, handle(0));
        const double q = second ? position(*second, handle(1)) : NAN;
        std::fprintf(stderr, "playing: first %.3f then %.3f s, second %.3f s\n", p0, p1, q);
        if (!(p1 > p0)) {
            std::fprintf(stderr, "the clip does not play\n");
            return 1;
        }
    }
    KindTurns killed, restarted;
    for (int kind = 0; kind < 2; ++kind) {
        KindTurns& t = kind == 0 ? killed : restarted;
        if ((only == "kill" && kind != 0) || (only == "restart" && kind != 1)) continue;
        for (int turn = 0; turn < turns; ++turn) {
            const double wallStart = wallMsNow();
            const std::string base = wall.serverDir(1).string();
            const std::vector<pid_t> before = e2e::ServersOf(base);
            if (before.size() != 1) {
                std::fprintf(stderr, "%zu second servers running\n", before.size());
                return 1;
            }
            const pid_t old = before.front();
            const auto t0 = Clock::now();
            double gone = -1, answering = -1;
            if (kind == 0) {
                kill(old, SIGKILL);
                spinFor([&] { return e2e::IsZombieOrGone(old); }, 30s);
                gone = msSince(t0);
                // The console takes the server off first, as after a crash.
                spinFor([&] { return !g.device(2)->online; }, 30s);
                if (!wall.server(1).Restart()) {
                    std::fprintf(stderr, "the second server did not start again\n");
                    return 1;
                }
                answering = msSince(t0);
            } else {
                std::unique_ptr<CClientSession> s = wall.server(1).ConnectSession();
                tagNETHEAD head;
                lintra::InitHead(head, 1001);
                if (!s || s->SendSimpleCommand(head) != 1) {
                    std::fprintf(stderr, "the restart command was not taken\n");
                    return 1;
                }
                s.reset();
                spinFor(
                    [&] {
                        if (gone < 0 && e2e::IsZombieOrGone(old)) gone = msSince(t0);
                        if (gone >= 0 && answering < 0) {
                            std::vector<pid_t> now = e2e::ServersOf(base);
                            now.erase(std::remove(now.begin(), now.end(), old), now.end());
                            if (!now.empty()) {
                                const int fd = e2e::Connect(30100, wall.server(1).Address());
                                if (fd >= 0) {
                                    ::close(fd);
                                    answering = msSince(t0);
                                }
                            }
                        }
                        return answering >= 0;
                    },
                    60s);
                // Reaps the old process when it was the harness's child.
                wall.server(1).Kill();
            }
            double session = -1, media = -1, moving = -1;
            spinFor(
                [&] {
                    if (session < 0 && g.device(2)->online) session = msSince(t0);
                    if (session >= 0 && media < 0 && handle(1) != 0 && allHeld(1)) media = msSince(t0);
                    return media >= 0;
                },
                120s);
            std::unique_ptr<CClientSession> second = wall.server(1).ConnectSession();
            if (!second || media < 0) {
                std::fprintf(stderr, "the second server did not come back\n");
                return 1;
            }
            double lastPosition = NAN;
            spinFor(
                [&] {
                    const double p = position(*second, handle(1));
                    if (std::isfinite(p) && std::isfinite(lastPosition) && p > lastPosition) moving = msSince(t0);
                    lastPosition = p;
                    spin(10);
                    return moving >= 0;
                },
                60s);
            // Readings: the first server before and after the second, their
            // mean stands for the first at the second's instant.
            std::vector<double> offsets, after10, signedOffsets, firstVsConsole;
            double lastOut = 0;  // ms since the clip moved again of the last reading out of one frame
            const auto t1 = Clock::now();
            while (msSince(t1) < seconds * 1000) {
                const double a1 = position(*first, handle(0));
                const double b = position(*second, handle(1));
                const double a2 = position(*first, handle(0));
                const double at = msSince(t1);
                if (std::isfinite(a1) && std::isfinite(b) && std::isfinite(a2)) {
                    const double off = std::fabs((a1 + a2) / 2 - b) * 1000.0;
                    offsets.push_back(off);
                    signedOffsets.push_back((b - (a1 + a2) / 2) * 1000.0);
                    firstVsConsole.push_back(a2 * 1000.0 - g.currentTime());
                    if (at >= 10000) after10.push_back(off);
                    if (off > kFrameMs) lastOut = at;
                }
                spin(50);
            }
            std::sort(offsets.begin(), offsets.end());
            std::sort(signedOffsets.begin(), signedOffsets.end());
            std::sort(firstVsConsole.begin(), firstVsConsole.end());
            if (!signedOffsets.empty())
                std::fprintf(stderr, "  returned minus other: median %.1f ms; other minus console: median %.1f ms\n",
                             signedOffsets[signedOffsets.size() / 2], firstVsConsole[firstVsConsole.size() / 2]);
            if (offsets.empty()) {
                std::fprintf(stderr, "no readings\n");
                return 1;
            }
            t.gone.add(gone);
            t.answering.add(answering);
            t.session.add(session);
            t.media.add(media);
            t.moving.add(moving);
            t.median.add(offsets[offsets.size() / 2]);
            t.max.add(offsets.back());
            t.maxAfter10.add(after10.empty() ? NAN : *std::max_element(after10.begin(), after10.end()));
            t.withinFrame.add(lastOut);
            t.samples.add(static_cast<double>(offsets.size()));
            std::fprintf(stderr, "%s turn %d: dark %.0f ms, offset median %.1f max %.1f ms\n",
                         kind == 0 ? "killed" : "restart", turn, moving, offsets[offsets.size() / 2],
                         offsets.back());
            if (showMedia > 0) {
                // Where the returned server's time went (ms after the restart
                // or the kill, from its log's time stamps).
                const std::string log = wall.server(1).Log();
                const ReturnSteps steps = readReturn(log, wallStart);
                // The whole log beside the figures, for a closer look.
                std::filesystem::create_directories("artefacts");
                const std::string saved = "artefacts/bench_rejoin_turn" + std::to_string(turn) + ".log";
                if (FILE* f = std::fopen(saved.c_str(), "w")) {
                    std::fwrite(log.data(), 1, log.size(), f);
                    std::fclose(f);
                }
                for (const auto& [what, span] : steps.firstLast)
                    std::fprintf(stderr, "    %-28s %6.0f .. %6.0f ms (%d lines)\n", what.c_str(), span.first,
                                 span.second, steps.count.at(what));
            }
        }
    }
    g.pausePlayback();
    std::printf("  one frame: %.1f ms; readings every 50 ms for %.0f s after the clip moved again\n", kFrameMs,
                seconds);
    killed.Print("killed and started again");
    restarted.Print("restart command (the hourly restart's path)");
    return 0;
}
