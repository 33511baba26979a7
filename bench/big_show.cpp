// A show of 121 media played through the console's main window over two
// walls (two display servers, each in a network namespace of its own with
// its own X server; the shared two walls of the tests): 18 full-wall 1080p
// clips back to back, each with its own bar, 50 small clips and 50 small
// stills over them, three 8192 x 4352 stills (see big_show.h); "--five"
// plays five full-wall clips alone, the baseline. The show loops (a jump at
// its end back to the start). Each full-wall clip shows its number and
// frame as bars, so grabs of the walls tell which clip and frame each shows
// against the console's own clock. Prints, at the load it ran at:
//  - the time the show takes to reach both servers after the console has it;
//  - per cut (a bar start, and the loop's jump back to the first clip),
//    each wall's lateness against the console: the console's time, past the
//    bar's start, at which the wall first shows the new clip at a frame it
//    may show (median, p90, worst), the first frame it shows, and how often
//    it first flashes a frame the console is not at yet (a frame of an
//    earlier pass);
//  - each wall's offset from the console while the show plays (away from cuts),
//    how many pictures a second each wall shows, and each step of a wall to
//    a clip's next frame against that frame's place;
//  - a media round (the 更新 button) while the show plays: its time and each
//    wall's offset from the console during it;
//  - the return of the second server after a kill and a start by hand, and
//    after the restart command (the path of the hourly restart): the old
//    process gone, the new one answering, the console's session back, every
//    media back on it, the wall moving again, and in step again (within
//    1.5 frames of the console for 2 s, away from cuts; looked for during
//    30 s after the wall moves);
//  - each server's memory (resident and peak) after loading, playing, the
//    rounds and the returns.
// Prints figures only.
//
//   bench_big_show [--five] [--passes N] [--turns N] [--only cuts|round|return]
//                  [--raster-threads N] [--cpus FIRST-LAST]
//       two passes of the show (36 cuts; five media: four passes, 20 cuts)
//       and three turns of each round and return by default. The walls
//       draw on the software rasteriser, given three threads of its own in
//       each server by default (--raster-threads 0: none, as in the tests,
//       where a 1080p wall shows about a dozen pictures a second and a cut
//       can only land on one of them).
//
// Runs itself under tools/netns-run: nothing reaches a real interface.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "big_show.h"
#include "console_wall.h"
#include "cpus.h"
#include "kestrane/gconfig.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "support/ProgramHarness.h"
#include "spin.h"
#include "turns.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::show::kFrameMs;

using bench::msSince;
using bench::spin;
using bench::spinFor;

// Median, p90 and worst of a set of figures; of their sizes for offsets.
struct Spread {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    bool empty() const { return values.empty(); }
    static double at(std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        const size_t i = std::min(v.size() - 1, size_t(std::max(0.0, std::ceil(p / 100.0 * v.size()) - 1)));
        return v[i];
    }
    std::vector<double> sizes() const {
        std::vector<double> v;
        for (double x : values) v.push_back(std::fabs(x));
        return v;
    }
    int within(double limit) const {
        return int(std::count_if(values.begin(), values.end(), [&](double x) { return std::fabs(x) <= limit; }));
    }
    // Signed figures (a lateness): median, p90, the largest.
    void printSigned(const char* label, const char* unit = "ms") const {
        if (values.empty()) {
            std::printf("  %-40s none\n", label);
            return;
        }
        std::printf("  %-40s median %7.0f %s, p90 %7.0f %s, worst %7.0f %s (%zu)\n", label, at(values, 50), unit,
                    at(values, 90), unit, *std::max_element(values.begin(), values.end()), unit, values.size());
    }
    // Offsets: median of the signed values, median, p90 and largest of the sizes.
    void printSizes(const char* label) const {
        if (values.empty()) {
            std::printf("  %-40s none\n", label);
            return;
        }
        const std::vector<double> s = sizes();
        std::printf("  %-40s median %+6.0f ms; size median %5.0f, p90 %5.0f, worst %6.0f ms (%zu)\n", label,
                    at(values, 50), at(s, 50), at(s, 90), *std::max_element(s.begin(), s.end()), values.size());
    }
};

// One look at both walls and the console's clock.
struct Reading {
    double t = 0;         // ms since the bench began
    double console = -1;  // the console's time, ms; -1 when it jumped during the look
    int mark[2] = {-1, -1};
};

// Both walls read on a thread of their own, every few milliseconds, against
// the console's clock carried forward from the GUI thread's last reading of
// it (published with publish() each turn of the GUI's loop): read on the GUI
// thread, a look waited behind the console's own work, and what it saw was
// only known to within that wait.
class WallReader {
public:
    WallReader(e2e::TwoWalls& walls, Clock::time_point begin, double end)
        : walls_(walls), begin_(begin), end_(end), thread_([this] { run(); }) {}
    ~WallReader() { finish(); }

    void publish(int position) {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        position_ = position;
        publishedAt_ = now;
    }
    // The readings since the last call.
    std::vector<Reading> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Reading> out(readings_.begin() + long(taken_), readings_.end());
        taken_ = readings_.size();
        return out;
    }
    // Stops the reading; every reading.
    std::vector<Reading> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return readings_;
    }

private:
    void run() {
        while (!stop_.load()) {
            Reading r;
            const auto a = Clock::now();
            r.mark[0] = walls_.Mark(0, bench::show::kMarkRow);
            r.mark[1] = walls_.Mark(1, bench::show::kMarkRow);
            const auto b = Clock::now();
            const auto mid = a + (b - a) / 2;
            r.t = std::chrono::duration<double, std::milli>(mid - begin_).count();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                r.console = consoleAt(mid);
                readings_.push_back(r);
            }
            ::usleep(1000);
        }
    }

    // The console's place at `when`, with the lock held: while the show
    // plays it follows the steady clock at the speed of one (the bench never
    // changes it). -1 before the first publish, or past the show's end (the
    // loop's jump not yet published).
    double consoleAt(Clock::time_point when) const {
        if (position_ < 0) return -1;
        const double p = position_ + std::chrono::duration<double, std::milli>(when - publishedAt_).count();
        return p >= end_ ? -1 : p;
    }

    e2e::TwoWalls& walls_;
    const Clock::time_point begin_;
    const double end_;
    std::mutex mutex_;
    int position_ = -1;
    Clock::time_point publishedAt_;
    std::vector<Reading> readings_;
    size_t taken_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void printMemory(e2e::TwoWalls& walls, const char* when) {
    std::printf("  memory %-28s", when);
    for (int k = 0; k < 2; ++k) {
        const e2e::ServerMemory m = walls.Memory(k);
        std::printf("  server %d: %6.0f MB resident, %6.0f MB peak", k + 1, m.rss / 1024.0, m.peak / 1024.0);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    bool big = true;
    int passes = 0;
    int turns = 3;
    int rasterThreads = bench::kDefaultRasterThreads;
    std::string only;
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--five") == 0) {
            big = false;
            continue;
        }
        if (std::strcmp(argv[i], "--passes") == 0 && i + 1 < argc) {
            passes = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--raster-threads") == 0 && i + 1 < argc) {
            rasterThreads = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken <= 0) {
            std::fprintf(stderr, "usage: bench_big_show [--five] [--passes N] [--turns N] [--only cuts|round|return] "
                                 "[--raster-threads N] [--cpus FIRST-LAST]\n");
            return 2;
        }
    }
    if (passes == 0) passes = big ? 2 : 4;
    const auto part = [&](const char* name) { return only.empty() || only == name; };
    bench::reportLoad("bench_big_show");
    if (!bench::PinAll(cpus)) return 1;
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", bench::SourceDir().c_str(), 0);

    bench::Show show;
    {
        const auto t0 = Clock::now();
        std::filesystem::create_directories(dir / "media");
        if (!bench::MakeShow(dir / "media", big, show)) return 1;
        std::fprintf(stderr, "media made in %.0f s\n", msSince(t0) / 1000);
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
    if (!wall.OpenConsole()) return 1;
    MainWidget* window = wall.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();
    e2e::TwoWalls& walls = wall.walls();
    const QString ips[2] = {QString::fromStdString(walls.Address(0)), QString::fromStdString(walls.Address(1))};

    bench::AddShow(window, show);
    std::printf("show: %zu media (%d full-wall 1080p clips of %d s back to back, %d small clips, %d stills of which "
                "%d of 8192 x 4352), %d layers, %.1f s a pass\n",
                show.items.size(), show.wallClips, bench::show::kClipSeconds, show.count(0) - show.wallClips,
                show.count(1), big ? 3 : 0, show.layers, show.end / 1000.0);
    {
        const auto t0 = Clock::now();
        window->mediaUpdateRequest(2, 1);
        if (!spinFor(
                [&] {
                    return !window->isBusy() && window->mediaUpdateRequest(1) == 0 &&
                           bench::OnServer(show, ips[0]) && bench::OnServer(show, ips[1]);
                },
                600s)) {
            std::fprintf(stderr, "the show did not reach both servers\n");
            return 1;
        }
        std::printf("  the show on both servers %.1f s after the round began (load average %.2f)\n",
                    msSince(t0) / 1000, bench::loadAverage());
    }
    printMemory(walls, "after loading:");

    const auto begin = Clock::now();
    const auto look = [&] {
        Reading r;
        r.t = msSince(begin);
        const int c0 = axis->playPosition();
        r.mark[0] = walls.Mark(0, bench::show::kMarkRow);
        r.mark[1] = walls.Mark(1, bench::show::kMarkRow);
        const int c1 = axis->playPosition();
        r.console = (c1 < c0 || c1 - c0 > 500) ? -1 : (c0 + c1) / 2.0;
        return r;
    };
    const auto idle = [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 3);
        ::usleep(2000);
    };
    // A wall's offset from the console in a reading (ms; + ahead), false
    // when the wall shows no full-wall clip.
    const auto offsetOf = [&](const Reading& r, int k, double& offset) {
        int clip = 0, frame = 0;
        if (r.console < 0 || !bench::show::SplitMark(r.mark[k], show.wallClips, clip, frame)) return false;
        offset = show.starts[size_t(clip)] + frame * kFrameMs - r.console;
        // Across the loop's jump: the pass before or after.
        if (offset > show.end / 2.0) offset -= show.end;
        if (offset < -show.end / 2.0) offset += show.end;
        return true;
    };
    // The show's time of the frame a mark names; -1 for no full-wall clip's.
    const auto showTimeOf = [&](int mark) {
        int clip = 0, frame = 0;
        return bench::show::SplitMark(mark, show.wallClips, clip, frame) ? show.starts[size_t(clip)] + frame * kFrameMs
                                                                          : -1.0;
    };
    // Within the first second of a bar: what is read there belongs to the cut.
    const auto nearCut = [&](double t) {
        for (int s : show.starts)
            if (t >= s && t < s + 1000) return true;
        return false;
    };

    axis->setCurrentTime(0);
    spin(2000);
    window->startPlayback();
    if (!spinFor([&] { return !axis->isPaused() && axis->playPosition() > 200; }, 30s)) {
        std::fprintf(stderr, "the show does not play\n");
        return 1;
    }
    if (!spinFor([&] { return walls.Mark(0, bench::show::kMarkRow) >= 0 && walls.Mark(1, bench::show::kMarkRow) >= 0; },
                 20s)) {
        std::fprintf(stderr, "the walls show no bars: levels %s/ %s\n",
                     walls.MarkLevels(0, bench::show::kMarkRow).c_str(),
                     walls.MarkLevels(1, bench::show::kMarkRow).c_str());
        std::fprintf(stderr, "first server's log:\n%s\n", walls.Server(0).LogTail(400).c_str());
        if (const char* keep = std::getenv("BENCH_KEEP_GRABS"))
            for (int k = 0; k < 2; ++k) {
                e2e::Screenshot shot;
                if (walls.Grab(k, shot)) shot.Save(std::string(keep) + "/wall" + std::to_string(k) + ".ppm");
            }
        return 1;
    }

    if (part("cuts")) {
        std::printf("cuts, %d passes: load average %.2f at start\n", passes, bench::loadAverage());
        WallReader reader(walls, begin, show.end);
        const auto t0 = Clock::now();
        // Until the last pass has ended and the jump has taken the show
        // back once more (its cut counted too).
        int wraps = 0;
        double last = 0;
        while (msSince(t0) < 30000.0 + passes * (show.end + 2000.0)) {
            const int c = axis->playPosition();
            reader.publish(c);
            if (c < last - 1000) ++wraps;
            last = c;
            if (wraps >= passes && c > 1500) break;
            idle();
        }
        const std::vector<Reading> readings = reader.finish();
        // Passes: the console's time going back.
        std::vector<std::vector<const Reading*>> byPass(1);
        last = 0;
        for (const Reading& r : readings) {
            if (r.console < 0) continue;
            if (r.console < last - 1000) byPass.emplace_back();
            last = r.console;
            byPass.back().push_back(&r);
        }
        Spread late[2], first[2], apart, loopLate[2], playing[2], changes[2];
        // How often each wall's picture changed while the clips played.
        int pictures[2] = {0, 0};
        double watched = 0;
        int stale[2] = {0, 0}, missed[2] = {0, 0}, cuts = 0, loops = 0;
        double staleLongest[2] = {0, 0};
        for (size_t p = 0; p < byPass.size(); ++p) {
            const auto& pass = byPass[p];
            if (pass.empty()) continue;
            for (int i = 0; i < show.wallClips; ++i) {
                // The first pass begins with the play, not with a cut.
                if (i == 0 && p == 0) continue;
                const double s = show.starts[size_t(i)];
                // The loop's jump: the end of the pass before, on this
                // pass's clock, then this pass.
                std::vector<Reading> before;
                std::vector<const Reading*> aroundJump;
                if (i == 0) {
                    for (const Reading* r : byPass[p - 1])
                        if (r->console >= show.end - 1500) {
                            before.push_back(*r);
                            before.back().console -= show.end;
                        }
                    for (const Reading& r : before) aroundJump.push_back(&r);
                    aroundJump.insert(aroundJump.end(), pass.begin(), pass.end());
                }
                const std::vector<const Reading*>& seen = i == 0 ? aroundJump : pass;
                if (seen.empty() || seen.back()->console < s + 1000 || seen.front()->console > s) continue;
                double cutLate[2] = {NAN, NAN};
                for (int k = 0; k < 2; ++k) {
                    double staleAt = -1;
                    for (const Reading* r : seen) {
                        if (r->console < s - 1500) continue;
                        if (r->console >= s + bench::show::kClipSeconds * 1000) break;
                        int clip = 0, frame = 0;
                        if (!bench::show::SplitMark(r->mark[k], show.wallClips, clip, frame) || clip != i) continue;
                        const double due = (r->console - s) / kFrameMs;
                        if (frame > due + 3) {
                            if (staleAt < 0) staleAt = r->t;
                            continue;
                        }
                        cutLate[k] = r->console - s;
                        first[k].add(frame);
                        if (staleAt >= 0) {
                            ++stale[k];
                            staleLongest[k] = std::max(staleLongest[k], r->t - staleAt);
                        }
                        break;
                    }
                    if (std::isnan(cutLate[k])) {
                        ++missed[k];
                        continue;
                    }
                    (i == 0 ? loopLate[k] : late[k]).add(cutLate[k]);
                }
                if (!std::isnan(cutLate[0]) && !std::isnan(cutLate[1])) apart.add(cutLate[0] - cutLate[1]);
                i == 0 ? ++loops : ++cuts;
                std::fprintf(stderr, "pass %zu clip %d: walls %.0f and %.0f ms late\n", p, i, cutLate[0],
                             cutLate[1]);
            }
            for (const Reading* r : pass)
                for (int k = 0; k < 2; ++k) {
                    double off = 0;
                    if (!nearCut(r->console) && offsetOf(*r, k, off)) playing[k].add(off);
                }
            // Each change of a wall's picture to the next frame of the same
            // clip, against that frame's place: the wall's own timing,
            // without the frame's length that an offset read at any moment
            // carries.
            watched += pass.back()->t - pass.front()->t;
            for (int k = 0; k < 2; ++k)
                for (size_t j = 1; j < pass.size(); ++j) {
                    const Reading& a = *pass[j - 1];
                    const Reading& b = *pass[j];
                    if (a.mark[k] != b.mark[k] && a.mark[k] >= 0 && b.mark[k] >= 0) ++pictures[k];
                    int ca = 0, fa = 0, cb = 0, fb = 0;
                    if (a.mark[k] == b.mark[k] || nearCut(b.console) ||
                        !bench::show::SplitMark(a.mark[k], show.wallClips, ca, fa) ||
                        !bench::show::SplitMark(b.mark[k], show.wallClips, cb, fb) || ca != cb || fb != fa + 1)
                        continue;
                    changes[k].add(b.console - (show.starts[size_t(cb)] + fb * kFrameMs));
                }
        }
        std::printf("  %d cuts at bar starts and %d at the loop's jump; lateness: the console's time past the "
                    "bar's start\n  when the wall first shows the new clip (one frame: %.0f ms)\n",
                    cuts, loops, kFrameMs);
        for (int k = 0; k < 2; ++k) {
            const std::string w = "wall " + std::to_string(k + 1);
            late[k].printSigned((w + ", bar start").c_str());
            std::printf("  %-40s %d of %zu\n", (w + ", bar start within a frame").c_str(),
                        late[k].within(kFrameMs), late[k].values.size());
            loopLate[k].printSigned((w + ", loop's jump").c_str());
            first[k].printSigned((w + ", first frame shown").c_str(), "  ");
            std::printf("  %-40s %d (longest %.0f ms); never shown: %d\n",
                        (w + ", cuts that first flash a later frame").c_str(), stale[k], staleLongest[k], missed[k]);
        }
        apart.printSizes("wall 1 - wall 2 at each cut");
        std::printf("  offset from the console while playing, outside the first second of each bar:\n");
        playing[0].printSizes("wall 1");
        playing[1].printSizes("wall 2");
        if (watched > 0)
            std::printf("  pictures a second on the walls while playing (the clips have %.0f): %.1f and %.1f\n",
                        1000.0 / kFrameMs, pictures[0] * 1000.0 / watched, pictures[1] * 1000.0 / watched);
        std::printf("  each step to the clip's next frame, the console's time past that frame's place:\n");
        for (int k = 0; k < 2; ++k) {
            const std::string name = "wall " + std::to_string(k + 1);
            changes[k].printSizes(name.c_str());
            std::printf("  %-40s %d of %zu\n", (name + ", within half a frame").c_str(),
                        changes[k].within(kFrameMs / 2), changes[k].values.size());
        }
        printMemory(walls, "after the passes:");
    }

    if (part("round")) {
        std::printf("media rounds (the update button) while playing, %d turns: load average %.2f at start\n", turns,
                    bench::loadAverage());
        bench::Turns roundTime;
        Spread during[2];
        int unread[2] = {0, 0};
        for (int turn = 0; turn < turns; ++turn) {
            spin(3000);
            const auto t0 = Clock::now();
            if (window->updateButton()->isEnabled())
                window->updateButton()->click();
            else
                window->mediaUpdateRequest(2, 1);
            bool seenBusy = false, done = false;
            while (msSince(t0) < 300000) {
                const Reading r = look();
                for (int k = 0; k < 2; ++k) {
                    double off = 0;
                    if (offsetOf(r, k, off))
                        during[k].add(off);
                    else if (r.console >= 0)
                        ++unread[k];
                }
                seenBusy = seenBusy || window->isBusy();
                if (seenBusy && !window->isBusy() && window->mediaUpdateRequest(1) == 0 &&
                    window->pendingMediaThreads() == 0) {
                    done = true;
                    break;
                }
                idle();
            }
            if (!done) {
                std::fprintf(stderr, "round %d did not end\n", turn);
                return 1;
            }
            roundTime.add(msSince(t0));
            std::fprintf(stderr, "round %d: %.0f ms\n", turn, msSince(t0));
        }
        roundTime.print("round, from the click to its end", "ms", "%.0f");
        std::printf("  offset from the console during the rounds:\n");
        during[0].printSizes("wall 1");
        during[1].printSizes("wall 2");
        std::printf("  readings without a full-wall clip: wall 1 %d, wall 2 %d\n", unread[0], unread[1]);
        printMemory(walls, "after the rounds:");
    }

    if (part("return")) {
        std::printf("the second server's return, %d turns of each: load average %.2f at start\n", turns,
                    bench::loadAverage());
        struct KindTurns {
            bench::Turns gone, answering, session, media, moving, inStep;
            int never = 0;
        } killed, restarted;
        for (int kind = 0; kind < 2; ++kind) {
            KindTurns& t = kind == 0 ? killed : restarted;
            for (int turn = 0; turn < turns; ++turn) {
                spin(3000);
                const pid_t old = walls.Pid(1);
                if (old <= 0) {
                    std::fprintf(stderr, "no single second server\n");
                    return 1;
                }
                const auto t0 = Clock::now();
                double gone = -1, answering = -1, session = -1, media = -1, moving = -1, inStep = -1;
                std::thread starter;
                bool started = false;
                std::atomic<bool> startDone{false};
                if (kind == 0) {
                    kill(old, SIGKILL);
                } else {
                    std::unique_ptr<CClientSession> s = walls.Server(1).ConnectSession();
                    tagNETHEAD head;
                    lintra::InitHead(head, 1001);
                    if (!s || s->SendSimpleCommand(head) != 1) {
                        std::fprintf(stderr, "the restart command was not taken\n");
                        return 1;
                    }
                }
                int lastMark = -1, forward = 0;
                double runFrom = -1, firstStep = -1;
                WallReader reader(walls, begin, show.end);
                const double t0Ms = std::chrono::duration<double, std::milli>(t0 - begin).count();
                while (msSince(t0) < 180000) {
                    const double now = msSince(t0);
                    if (gone < 0 && e2e::IsZombieOrGone(old)) gone = now;
                    if (kind == 0 && gone >= 0 && !started && !g.device(2)->online) {
                        // Started again by hand once the console has taken
                        // the server off, as after a crash; the console's
                        // events go on meanwhile.
                        started = true;
                        starter = std::thread([&] {
                            walls.Server(1).Restart();
                            startDone = true;
                        });
                    }
                    if (kind == 0 && startDone && answering < 0) {
                        starter.join();
                        answering = now;
                    }
                    if (kind == 1 && gone >= 0 && answering < 0) {
                        const pid_t back = walls.Pid(1);
                        if (back > 0 && back != old) {
                            const int fd = e2e::Connect(30100, walls.Address(1));
                            if (fd >= 0) {
                                ::close(fd);
                                answering = now;
                                // Reaps the old process when it was the harness's child.
                                walls.Server(1).Kill();
                            }
                        }
                    }
                    if (answering >= 0 && session < 0 && g.device(2)->online) session = now;
                    if (session >= 0 && media < 0 && bench::OnServer(show, ips[1])) media = now;
                    reader.publish(axis->playPosition());
                    for (const Reading& r : reader.take()) {
                        // The reading's own time, from the turn's start.
                        const double seen = r.t - t0Ms;
                        if (gone < 0 || seen < gone) continue;
                        // Moving: two steps forward in a row (a screen that
                        // keeps the old process's last frame, or a misread,
                        // does not do that).
                        const double at = showTimeOf(r.mark[1]);
                        if (at >= 0 && lastMark >= 0 && r.mark[1] != lastMark) {
                            if (at > showTimeOf(lastMark)) {
                                if (forward++ == 0) firstStep = seen;
                            } else {
                                forward = 0;
                            }
                            if (moving < 0 && forward >= 2) moving = firstStep;
                        }
                        if (at >= 0) lastMark = r.mark[1];
                        double off = 0;
                        if (moving >= 0 && r.console >= 0 && !nearCut(r.console)) {
                            if (offsetOf(r, 1, off) && std::fabs(off) <= 1.5 * kFrameMs) {
                                if (runFrom < 0) runFrom = seen;
                                if (seen - runFrom >= 2000) inStep = runFrom;
                            } else {
                                runFrom = -1;
                            }
                        }
                    }
                    if (inStep >= 0 && media >= 0) break;
                    // A wall that moves but is never in step: 30 s of it is enough.
                    if (media >= 0 && moving >= 0 && now - std::max(media, moving) > 30000) break;
                    idle();
                }
                if (starter.joinable()) starter.join();
                std::fprintf(stderr,
                             "%s turn %d: gone %.0f, answering %.0f, session %.0f, media %.0f, moving %.0f, in step "
                             "%.0f ms\n",
                             kind == 0 ? "killed" : "restart", turn, gone, answering, session, media, moving, inStep);
                if (answering < 0 || media < 0) {
                    std::fprintf(stderr, "the second server did not come back\n");
                    return 1;
                }
                t.gone.add(gone);
                t.answering.add(answering);
                t.session.add(session);
                t.media.add(media);
                if (moving >= 0) t.moving.add(moving);
                if (inStep >= 0)
                    t.inStep.add(inStep);
                else
                    ++t.never;
            }
        }
        for (int kind = 0; kind < 2; ++kind) {
            const KindTurns& t = kind == 0 ? killed : restarted;
            std::printf("%s\n", kind == 0 ? "  killed and started again by hand" : "  the restart command");
            t.gone.print("  old process gone", "ms", "%.0f");
            t.answering.print("  new process answering", "ms", "%.0f");
            t.session.print("  console's session back", "ms", "%.0f");
            t.media.print("  every media back on the server", "ms", "%.0f");
            t.moving.print("  wall moving again (dark until here)", "ms", "%.0f");
            t.inStep.print("  wall in step again", "ms", "%.0f");
            if (t.never) std::printf("    not in step within 30 s of moving again: %d turns\n", t.never);
        }
        printMemory(walls, "after the returns:");
    }
    g.pausePlayback();
    std::printf("load average %.2f at the end\n", bench::loadAverage());
    return 0;
}
