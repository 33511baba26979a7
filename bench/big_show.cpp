// A show of 121 media played through the console's main window over two
// walls (two display servers, each in a network namespace of its own with
// its own X server; the shared two walls of the tests): 18 full-wall 1080p
// clips back to back, each with its own bar, 50 small clips and 50 small
// stills over them, three 8192 x 4352 stills in windows of their own (a PNG
// of noise, a JPEG, a plain PNG; see big_show.h); "--five"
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
//  - each large still on each wall it lies on, in every pass: its lateness
//    at its window's start (the console's time when the wall first shows
//    it), on the first pass after the servers' start apart from the later
//    ones, over `turns` starts (the first before the show came, played from
//    the top; each later one both servers started anew and played from just
//    past one large still, whose first window then comes after the loop's
//    jump), and the longest time the full-wall clip on that wall held one
//    picture from 8 s before its window to its end; against the same,
//    at the end of the run, in the same passes with the large stills taken
//    out of the show; and each wall's longest hold away from them;
//  - jumps as a show controller sends them (a command to the console's
//    command port) and as the operator presses them (a function key, real
//    X input), in turn: from the middle of a clip into a clip far away,
//    closed until the jump, then back inside that clip, open: for each, each
//    wall's time from the jump to the new place and its longest black (a
//    row across the full-wall clip all black), and their spread;
//  - the same into a crowded place and away from it (--only crowd): places
//    of its own past the show's end, added for this part alone, a
//    full-wall clip under six small clips and six small stills, and a lone
//    full-wall clip, each closed until jumped into; each turn into the
//    crowded place, inside it, away to the lone clip, inside it, a pair of
//    jumps 400 ms apart (into the crowded place and, before it shows, into
//    a clip of the show: each grab of the first place after the second
//    jump counted) and inside that clip; before each jump into closed
//    media, how many of them the servers hold open;
//  - cues onto a clip's last frame (--only lastframe): from the middle of a
//    clip onto the last frame of a clip far away whose successor on its
//    layer begins a millisecond after it ends (both closed until the cue),
//    by command and by key in turn; each wall read from the cue until half
//    a second after the successor shows: its black grabs and longest black
//    (goal: none), the time to the successor, whether the cued frame showed;
//  - pairs of jumps on slowed seeks (--only pairs): both servers started
//    anew with every clip seek landing --seek-delay ms late (600 by
//    default; SV_SEEK_DELAY_MS, as on a busy PC), then, in a long clip of
//    its own past the show's end (added for this part alone), pairs of
//    jumps 400 ms apart ("to B", then "to A"): from the show into it while
//    closed, and twice inside it while open; per wall, the grabs of B after
//    that wall's server took the command to A (by the server's log line;
//    goal: never), the time to A and the longest black; then the servers
//    started again without the delay when other parts follow;
//  - a media round (the 更新 button) while the show plays: its time and each
//    wall's offset from the console during it;
//  - the return of the second server after a kill and a start by hand, and
//    after the restart command (the path of the hourly restart): the old
//    process gone, the new one answering, the console's session back, every
//    media back on it, the wall moving again, and in step again (within
//    1.5 frames of the console for 2 s, away from cuts; looked for during
//    30 s after the wall moves);
//  - each server's memory (resident and peak) after loading, playing, the
//    jumps, the rounds and the returns, against the media memory budget.
// Prints figures only.
//
//   bench_big_show [--five] [--passes N] [--turns N]
//                  [--only cuts|jumps|crowd|lastframe|pairs|stills|round|return[,...]]
//                  [--seek-delay MS] [--raster-threads N] [--cpus FIRST-LAST]
//       two passes of the show (36 cuts; five media: four passes, 20 cuts),
//       as many passes of jumps (each 2 x turns jumps far and as many
//       inside a clip, alternately by command and by key; five media: 4)
//       and three turns of each crowd round, six cues onto a last frame
//       (2 x turns), three turns of the pairs, servers' start for the large
//       stills, round and return by default; --only takes a list of parts,
//       comma-separated. The walls draw on the software
//       rasteriser, given three threads of its own in each server by
//       default (--raster-threads 0: none, as in the tests, where a 1080p
//       wall shows about a dozen pictures a second and a cut can only land
//       on one of them).
//
// Runs itself under tools/netns-run: nothing reaches a real interface.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "big_show.h"
#include "console_wall.h"
#include "cpus.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/gconfig.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "support/ProgramHarness.h"
#include "support/WallReport.h"
#include "spin.h"
#include "turns.h"

// Taken before the X headers, whose macros take these names.
namespace {
constexpr QEvent::Type kKeyPress = QEvent::KeyPress;
constexpr QEvent::Type kKeyRelease = QEvent::KeyRelease;
}  // namespace
#include "support/XTestInput.h"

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
    bool black[2] = {false, false};  // the wall shows no full-wall clip, nor anything else, across it
    uint8_t large[2] = {0, 0};       // the large stills each wall shows (bit j: still j)
};

// The large stills' stripes the reader looks for on each wall.
struct StillProbe {
    int still = 0;
    std::vector<std::pair<int, int>> samples;  // x on the wall, level
};
struct Probes {
    std::vector<StillProbe> wall[2];
};

Probes ProbesOf(const bench::Show& show) {
    Probes p;
    for (const bench::ShowItem* it : show.largeStills())
        for (int k = 0; k < 2; ++k) {
            StillProbe probe{it->large, bench::StripeSamples(*it, k, bench::show::kWallWidth)};
            if (!probe.samples.empty()) p.wall[k].push_back(probe);
        }
    return p;
}

// The walls a large still lies on.
std::vector<int> WallsOf(const bench::ShowItem& it) {
    std::vector<int> out;
    for (int k = 0; k < 2; ++k)
        if (!bench::StripeSamples(it, k, bench::show::kWallWidth).empty()) out.push_back(k);
    return out;
}

// A row (red, green, blue bytes) nearly all black: the wall shows nothing there.
bool BlackRow(const std::vector<uint8_t>& rgb) {
    size_t dark = 0, seen = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3 * 4, ++seen)
        if (std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) < 40) ++dark;
    return seen > 0 && dark * 100 >= seen * 95;
}

// Every stripe of a large still where it should be, at its level.
bool ShowsStripes(const std::vector<uint8_t>& rgb, const StillProbe& probe) {
    for (const auto& [x, level] : probe.samples) {
        const size_t i = size_t(x) * 3;
        if (i + 2 >= rgb.size()) return false;
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(rgb[i + size_t(c)]) - level) > 48) return false;
    }
    return !probe.samples.empty();
}

// Both walls read on a thread of their own, every few milliseconds, against
// the console's clock carried forward from the GUI thread's last reading of
// it (published with publish() each turn of the GUI's loop): read on the GUI
// thread, a look waited behind the console's own work, and what it saw was
// only known to within that wait.
class WallReader {
public:
    WallReader(e2e::TwoWalls& walls, Clock::time_point begin, double end, const Probes& probes)
        : walls_(walls), begin_(begin), end_(end), probes_(probes), thread_([this] { run(); }) {}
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
            for (int k = 0; k < 2; ++k) {
                if (walls_.GrabRow(k, bench::show::kPictureRow, row_)) r.black[k] = BlackRow(row_);
                if (probes_.wall[k].empty() || !walls_.GrabRow(k, bench::show::kLargeStillRow, row_)) continue;
                for (const StillProbe& p : probes_.wall[k])
                    if (ShowsStripes(row_, p)) r.large[k] |= uint8_t(1u << p.still);
            }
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
    const Probes probes_;
    std::vector<uint8_t> row_;  // the reading thread's
    std::mutex mutex_;
    int position_ = -1;
    Clock::time_point publishedAt_;
    std::vector<Reading> readings_;
    size_t taken_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The media memory budget each server holds its media to, as the servers
// work it out: half this PC's memory, or SV_OPEN_VIDEO_MEMORY (bytes), which
// they take from the bench's environment. In MB of 2^20 bytes, as the
// memory figures.
double budgetMB() {
    if (const char* over = std::getenv("SV_OPEN_VIDEO_MEMORY"); over && std::atoll(over) > 0)
        return double(std::atoll(over)) / 1048576.0;
    return double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE)) / 2 / 1048576.0;
}

void printMemory(e2e::TwoWalls& walls, const char* when) {
    std::printf("  memory %-28s", when);
    const double budget = budgetMB();
    bool within = true;
    for (int k = 0; k < 2; ++k) {
        const e2e::ServerMemory m = walls.Memory(k);
        std::printf("  server %d: %6.0f MB resident, %6.0f MB peak", k + 1, m.rss / 1024.0, m.peak / 1024.0);
        within = within && m.rss / 1024.0 <= budget;
    }
    std::printf("; %s the budget of %.0f MB\n", within ? "within" : "past", budget);
}

// What both walls showed after a jump (or a pair of jumps), read back.
struct Landing {
    bool sent = false;
    bool byKey = false;  // by its function key, else by its command
    int from = 0;        // the full-wall clip left, and its frame
    double fromFrame = 0;
    // From the (newer) jump to the new place on each wall (NAN: never), the
    // longest black from the (first) jump on and when it began after that
    // jump, the first frame of the new clip each showed.
    double picture[2] = {NAN, NAN};
    double black[2] = {0, 0}, blackAt[2] = {0, 0};
    int firstFrame[2] = {-1, -1};
    // A pair: the second jump's time after the first, the grabs of each
    // wall showing the first jump's place after the second was sent, and
    // whether it showed that place before (its hold had let go: the pair
    // did not catch it there).
    bool pair = false;
    double apart = 0;
    int superseded[2] = {0, 0};
    bool shownBefore[2] = {false, false};
};

// The jumps of one kind, per wall: the time to the new picture (all, and by
// command and by key), the longest black, the jumps never shown; for pairs,
// the superseded place's grabs.
struct JumpSet {
    bench::Turns picture[2], byMeans[2][2], black[2];  // byMeans[by key][wall]
    int never[2] = {0, 0}, blackJumps = 0, jumps = 0;
    bool pairs = false;
    int superseded[2] = {0, 0}, supersededPairs[2] = {0, 0}, shownBefore[2] = {0, 0};

    void add(const Landing& l) {
        ++jumps;
        pairs = pairs || l.pair;
        if (l.black[0] > 0 || l.black[1] > 0) ++blackJumps;
        for (int k = 0; k < 2; ++k) {
            if (std::isnan(l.picture[k])) {
                ++never[k];
            } else {
                picture[k].add(l.picture[k]);
                byMeans[l.byKey][k].add(l.picture[k]);
            }
            black[k].add(l.black[k]);
            superseded[k] += l.superseded[k];
            supersededPairs[k] += l.superseded[k] > 0;
            shownBefore[k] += l.shownBefore[k];
        }
    }
    void print(const char* name) const {
        std::printf("  %s: %d jumps, a black grab in %d of them\n", name, jumps, blackJumps);
        for (int k = 0; k < 2; ++k) {
            const std::string w = "    wall " + std::to_string(k + 1);
            picture[k].print((w + ", the jump to the new picture").c_str(), "ms", "%.0f");
            if (!byMeans[0][k].empty()) byMeans[0][k].print((w + ", of them network").c_str(), "ms", "%.0f");
            if (!byMeans[1][k].empty()) byMeans[1][k].print((w + ", of them F key").c_str(), "ms", "%.0f");
            black[k].print((w + ", longest black").c_str(), "ms", "%.0f");
            if (never[k]) std::printf("    wall %d never showed it: %d jumps\n", k + 1, never[k]);
            if (pairs)
                std::printf("      wall %d, the first jump's place shown after the second was sent (goal: never): %d grabs "
                            "in %d of %d pairs; pairs where it showed before the second jump (not counted): %d\n",
                            k + 1, superseded[k], supersededPairs[k], jumps, shownBefore[k]);
        }
    }
};

// One kind of jump against another, each wall's medians.
void PrintAgainst(const char* what, const JumpSet& closed, const JumpSet& open) {
    std::printf("  %s (goal: never black, at most 250 ms more): medians %+.0f ms on wall 1, %+.0f ms on wall 2\n",
                what, closed.picture[0].median() - open.picture[0].median(),
                closed.picture[1].median() - open.picture[1].median());
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    bool big = true;
    int passes = 0;
    int turns = 3;
    int rasterThreads = bench::kDefaultRasterThreads;
    int seekDelayMs = 600;
    std::vector<std::string> only;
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
        if (std::strcmp(argv[i], "--seek-delay") == 0 && i + 1 < argc) {
            seekDelayMs = std::clamp(std::atoi(argv[++i]), 1, 10000);
            continue;
        }
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            const std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (comma > at) only.push_back(list.substr(at, comma - at));
                at = comma + 1;
            }
            continue;
        }
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken <= 0) {
            std::fprintf(stderr, "usage: bench_big_show [--five] [--passes N] [--turns N] "
                                 "[--only cuts|jumps|crowd|lastframe|pairs|stills|round|return[,...]] "
                                 "[--seek-delay MS] [--raster-threads N] [--cpus FIRST-LAST]\n");
            return 2;
        }
    }
    if (passes == 0) passes = big ? 2 : 4;
    const auto part = [&](const char* name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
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
        if (!bench::MakeShow(dir / "media", big, show, part("crowd"), part("pairs"))) return 1;
        std::fprintf(stderr, "media made in %.0f s\n", msSince(t0) / 1000);
    }
    std::printf("  each server's media budget (half this PC's memory; SV_OPEN_VIDEO_MEMORY moves it): %.0f MB\n",
                budgetMB());
    bench::ConsoleWall wall(dir);
    // The servers' environment; the pairs' part starts them anew with their
    // seeks slowed, and again without once it is done.
    const std::vector<std::string> serverEnv = bench::RasterThreads(rasterThreads);
    if (!wall.StartServers(serverEnv)) return 1;
    std::printf("  each server's software rasteriser: %d threads of its own\n", rasterThreads);
    int appArgc = 1;
    QApplication app(appArgc, argv);
    struct CloseFirst {
        bench::ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    // What the large stills cost to decode here, with the decoder the
    // servers use.
    for (const bench::ShowItem* it : show.largeStills()) {
        const auto t0 = Clock::now();
        QImageReader reader(QString::fromStdString(it->path));
        const QImage image = reader.read();
        std::printf("  large still %d, %s: %.1f MB, %d x %d, decoded here in %.2f s\n", it->large + 1,
                    it->label.c_str(), double(std::filesystem::file_size(it->path)) / 1e6, image.width(),
                    image.height(), msSince(t0) / 1000);
    }
    // The jumps come as a show controller sends them, to the console's
    // command port.
    const bool jumping = part("jumps") || part("crowd") || part("lastframe") || part("pairs");
    if (jumping) TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    if (!wall.OpenConsole()) return 1;
    MainWidget* window = wall.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();
    e2e::TwoWalls& walls = wall.walls();
    const QString ips[2] = {QString::fromStdString(walls.Address(0)), QString::fromStdString(walls.Address(1))};

    bench::AddShow(window, show, (part("crowd") ? bench::Show::kCrowdLayers : 0) + int(show.pairsClip.size()));
    std::printf("show: %zu media (%d full-wall 1080p clips of %d s back to back, %d small clips, %d stills of which "
                "%d of 8192 x 4352), %d layers, %.1f s a pass\n",
                show.items.size(), show.wallClips, bench::show::kClipSeconds, show.count(0) - show.wallClips,
                show.count(1), big ? 3 : 0, show.layers, show.end / 1000.0);
    // The large stills as placed, kept for their figures after they go.
    std::vector<bench::ShowItem> larges;
    for (const bench::ShowItem* it : show.largeStills()) {
        larges.push_back(*it);
        std::string on;
        for (int k : WallsOf(*it)) on += (on.empty() ? "" : " and ") + std::to_string(k + 1);
        std::printf("  large still %d, %s: from %.1f to %.1f s, on wall %s\n", it->large + 1, it->label.c_str(),
                    it->start / 1000.0, (it->start + it->duration) / 1000.0, on.c_str());
    }
    const Probes probes = ProbesOf(show);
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

    // The show played from `at` (its start: as at the beginning).
    const auto playFrom = [&](int at = 0) {
        if (!axis->isPaused()) g.pausePlayback();
        axis->setCurrentTime(at);
        spin(2000);
        window->startPlayback();
        return spinFor([&] { return !axis->isPaused() && axis->playPosition() > at + 200; }, 30s);
    };
    // Both servers stopped and started anew (no picture kept, no decode
    // time learnt) with the show paused, once the console has taken them
    // off, as after a power cut, with `env` in their environment; until the
    // console has its session with each back and every media of the show on
    // them. The ms that took, or -1 (with the reason) when they did not
    // come back.
    const auto startServersAnew = [&](const std::vector<std::string>& env) {
        g.pausePlayback();
        const auto t0 = Clock::now();
        for (int k = 0; k < 2; ++k) walls.Server(k).Stop();
        if (!spinFor([&] { return !g.device(1)->online && !g.device(2)->online; }, 60s))
            std::fprintf(stderr, "the console did not take the stopped servers off within 60 s\n");
        // Started on threads of their own: the console's events go on.
        std::atomic<int> done{0}, up{0};
        std::thread starters[2];
        for (int k = 0; k < 2; ++k)
            starters[k] = std::thread([&, k] {
                if (walls.Server(k).Restart(env)) ++up;
                ++done;
            });
        spinFor([&] { return done == 2; }, 120s);
        for (std::thread& t : starters) t.join();
        if (up != 2) {
            std::fprintf(stderr, "a server did not start again\n");
            return -1.0;
        }
        if (!spinFor(
                [&] {
                    return g.device(1)->online && g.device(2)->online && !window->isBusy() &&
                           window->mediaUpdateRequest(1) == 0 && bench::OnServer(show, ips[0]) &&
                           bench::OnServer(show, ips[1]);
                },
                300s)) {
            std::fprintf(stderr, "the show did not come back to both servers\n");
            return -1.0;
        }
        return msSince(t0);
    };
    if (!playFrom()) {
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

    // Plays `n` passes on from where the show stands, the walls read all
    // the while: until the last pass has ended and the jump has taken the
    // show back once more (its cut counted too). Every reading.
    const auto playPasses = [&](int n) {
        WallReader reader(walls, begin, show.end, probes);
        const auto t0 = Clock::now();
        int wraps = 0;
        double last = 0;
        while (msSince(t0) < 30000.0 + n * (show.end + 2000.0)) {
            const int c = axis->playPosition();
            reader.publish(c);
            if (c < last - 1000) ++wraps;
            last = c;
            if (wraps >= n && c > 1500) break;
            idle();
        }
        return reader.finish();
    };
    // The readings of each pass: the console's time going back.
    const auto byPassOf = [](const std::vector<Reading>& readings) {
        std::vector<std::vector<const Reading*>> byPass(1);
        double last = 0;
        for (const Reading& r : readings) {
            if (r.console < 0) continue;
            if (r.console < last - 1000) byPass.emplace_back();
            last = r.console;
            byPass.back().push_back(&r);
        }
        return byPass;
    };

    // The passes, read for the cuts and for the large stills.
    std::vector<Reading> passReadings;
    if (part("cuts") || part("stills")) {
        std::printf("%s, %d passes: load average %.2f at start\n",
                    part("cuts") ? (part("stills") ? "cuts and large stills" : "cuts") : "large stills", passes,
                    bench::loadAverage());
        passReadings = playPasses(passes);
    }

    if (part("cuts")) {
        const std::vector<Reading>& readings = passReadings;
        const std::vector<std::vector<const Reading*>> byPass = byPassOf(readings);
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
    }

    // The longest time one full-wall clip's picture stayed on wall k while
    // the console played, of the pictures shown between `from` and `to` (the
    // console's ms; `whole`: shown and gone again between them); readings
    // that show no clip are passed over.
    const auto longestHold = [&](const std::vector<const Reading*>& pass, int k, double from, double to,
                                 bool whole = false) {
        double longest = 0, since = -1, sinceConsole = 0;
        int shown = -1;
        for (const Reading* r : pass) {
            if (r->console < from - 5000) continue;
            if (r->console > to + 5000) break;
            int clip = 0, frame = 0;
            if (r->black[k] || !bench::show::SplitMark(r->mark[k], show.wallClips, clip, frame) || r->mark[k] == shown)
                continue;
            const bool counted = whole ? sinceConsole >= from && r->console <= to : sinceConsole <= to && r->console >= from;
            if (shown >= 0 && counted) longest = std::max(longest, r->t - since);
            shown = r->mark[k];
            since = r->t;
            sinceConsole = r->console;
        }
        return longest;
    };
    // Around a large still: from before its open (3 s ahead of its window,
    // or earlier for a dear decode) to its window's end (its texture built
    // however late).
    constexpr double kHoldBefore = 8000;
    // For each large still, pass and wall it lies on, after the servers'
    // `turn`th start: its lateness at its window's start (NAN: not shown in
    // its window) and the longest hold of the clip on that wall around it
    // (NAN where play began too late for it); whether it is the first of
    // the still's windows since that start, and whether the loop's jump
    // came between the start of play and it.
    struct StillTurn {
        int still = 0, pass = 0, wall = 0, turn = 0;
        double late = NAN, hold = NAN;
        bool first = false, afterLoop = false;
    };
    const auto stillTurns = [&](const std::vector<Reading>& readings, int turn) {
        std::vector<StillTurn> out;
        const std::vector<std::vector<const Reading*>> byPass = byPassOf(readings);
        for (const bench::ShowItem& it : larges) {
            bool seenBefore = false;
            for (size_t p = 0; p < byPass.size(); ++p) {
                const std::vector<const Reading*>& pass = byPass[p];
                const double from = it.start - kHoldBefore, to = it.start + it.duration;
                // Passes that hold the whole window only.
                if (pass.empty() || pass.front()->console > it.start - 1000 || pass.back()->console < to + 1000)
                    continue;
                for (int k : WallsOf(it)) {
                    StillTurn t;
                    t.still = it.large;
                    t.pass = int(p);
                    t.wall = k;
                    t.turn = turn;
                    t.first = !seenBefore;
                    t.afterLoop = t.first && p > 0;
                    if (pass.front()->console <= from - 1000) t.hold = longestHold(pass, k, from, to);
                    for (const Reading* r : pass) {
                        if (r->console < it.start - 1000) continue;
                        if (r->console > it.start + it.duration) break;
                        if (r->large[k] & (1u << it.large)) {
                            t.late = r->console - it.start;
                            break;
                        }
                    }
                    out.push_back(t);
                }
                seenBefore = true;
            }
        }
        return out;
    };
    // The longest hold of each wall in each pass outside the large stills'
    // spans and the loop's jump (where the console pauses).
    const auto holdsElsewhere = [&](const std::vector<Reading>& readings, bench::Turns out[2]) {
        for (const std::vector<const Reading*>& pass : byPassOf(readings)) {
            if (pass.empty() || pass.front()->console > 2000 || pass.back()->console < show.end - 1000) continue;
            std::vector<std::pair<double, double>> spans = {{-1e9, 1500}, {show.end - 500.0, 1e9}};
            for (const bench::ShowItem& it : larges) spans.push_back({it.start - kHoldBefore, it.start + it.duration});
            std::sort(spans.begin(), spans.end());
            for (int k = 0; k < 2; ++k) {
                double longest = 0;
                // Between one span and the next.
                for (size_t a = 0; a + 1 < spans.size(); ++a)
                    if (spans[a + 1].first - spans[a].second > 1000)
                        longest = std::max(longest, longestHold(pass, k, spans[a].second, spans[a + 1].first, true));
                out[k].add(longest);
            }
        }
    };
    std::vector<StillTurn> withStills;
    bench::Turns elsewhere[2];
    if (part("stills")) {
        withStills = stillTurns(passReadings, 0);
        holdsElsewhere(passReadings, elsewhere);
    }
    if (!passReadings.empty()) printMemory(walls, "after the passes:");

    if (jumping) {
        const int n = show.wallClips;
        // 10 clips on of 18 (40 s ahead, or 32 s back), 3 of 5 (12 s ahead,
        // or 8 s back): every jump into a clip closed until then.
        const int apart = n / 2 + 1;
        // A jump lands half a second into its clip and leaves from 2.5 s
        // (or up to a second later) into one: the jump back inside the clip
        // it landed in waits for the walls to show the first, and is left
        // out when the show has gone on too far meanwhile.
        constexpr int kLandMs = 500, kLeaveMs = 2500, kLeaveLatestMs = 3500;
        // A pair's second jump comes this long after its first, before the
        // first's place is shown.
        constexpr double kPairApartMs = 400;
        const int landFrame = int(kLandMs / kFrameMs);
        // One jump control for each place jumped to (a clip's landing place
        // by the clip's number, the others by numbers of their own past
        // the clips'), run by its command (as a show controller sends it,
        // to the console's command port) and by its function key (as the
        // operator presses it). Its own time lies past the show's end, where
        // the play head never comes (the places added past it lie further
        // on). Keys F1 to F12 as the controls are made, taken anew by a
        // part that frees them; a control past them runs by its command
        // alone.
        const QList<int> rows = axis->table()->layerRows();
        struct Control {
            int id = 0;
            int key = -1;  // -1: none
        };
        std::map<int, Control> controls;  // by the place's number
        int nextKey = 0;
        const auto controlAt = [&](int place, int jumpTime) {
            if (controls.count(place)) return;
            Control c;
            c.key = nextKey < 12 ? nextKey++ : -1;
            PlayControlRecord r;
            r.id = g.nextPlayControlId();
            r.name = c.key >= 0 ? QStringLiteral("f%1").arg(c.key + 1) : QStringLiteral("jump%1").arg(place);
            r.command = QStringLiteral("JUMP%1").arg(place);
            if (c.key >= 0) r.keyCode = Qt::Key_F1 + c.key;
            r.type = 2;
            r.time = show.end + 500;
            r.jumpTime = jumpTime;
            r.layerRow = rows.at(0);
            g.addPlayControl(r);
            c.id = r.id;
            controls[place] = c;
        };
        const auto controlFor = [&](int clip) { controlAt(clip, show.starts[size_t(clip)] + kLandMs); };
        // The keys taken off every control made so far, for a part's own.
        const auto freeKeys = [&] {
            for (auto& [place, c] : controls) {
                if (c.key < 0) continue;
                if (PlayControlRecord* r = g.findPlayControl(c.id)) {
                    r->keyCode = 0;
                    r->name = QStringLiteral("jump%1").arg(place);
                }
                c.key = -1;
            }
            nextKey = 0;
        };
        const int client = bench::ConnectToConsole();
        if (client < 0) {
            std::fprintf(stderr, "no connection to the console's command port\n");
            return 1;
        }
        struct CloseClient {
            int fd;
            ~CloseClient() { ::close(fd); }
        } closeClient{client};
        testsupport::XTestInput x;
        window->raise();
        window->activateWindow();
        const bool typed = x.ok() && spinFor([&] { return x.hasFocus(window->winId()); }, 10s);
        if (!typed) std::printf("  no XTest or no focus: the function keys are posted to the window\n");
        // The bench's own sessions to the servers, for their media lists.
        std::unique_ptr<CClientSession> lists[2] = {walls.Server(0).ConnectSession(),
                                                    walls.Server(1).ConnectSession()};

        WallReader reader(walls, begin, show.end, probes);
        std::vector<Reading> seen;
        const auto pump = [&] {
            reader.publish(axis->playPosition());
            std::vector<Reading> more = reader.take();
            seen.insert(seen.end(), more.begin(), more.end());
            idle();
        };
        // Until the show plays between kLeaveMs and kLeaveLatestMs into a
        // clip (`clip`, or any of the show's when -1): 1 once it does, 0
        // when it went past that clip's span first (also where no bar
        // follows it), -1 when it does not play on.
        const auto playOnToLeave = [&](int clip) {
            const auto t0 = Clock::now();
            while (msSince(t0) < 20000) {
                if (!axis->isPaused()) {
                    const int p = axis->playPosition();
                    if (clip >= 0 && p >= show.starts[size_t(clip)] + kLeaveLatestMs) return 0;
                    int c = 0;
                    double f = 0;
                    if (bench::DueAt(show, p, c, f)) {
                        const bool there = clip < 0 ? c < n : c == clip;
                        if (there && f * kFrameMs >= kLeaveMs && f * kFrameMs < kLeaveMs + 700) return 1;
                        if (clip >= 0 && !there) return 0;
                    }
                }
                pump();
            }
            return -1;
        };
        // Runs the jump to `place` by its key or its command: 1 by key, 0
        // by command, -1 when it could not be sent.
        const auto send = [&](int place, bool byKey) {
            const int key = controls[place].key;
            if (byKey && key >= 0) {
                if (typed) {
                    x.tap(XK_F1 + key);
                } else {
                    QCoreApplication::postEvent(window, new QKeyEvent(kKeyPress, Qt::Key_F1 + key, Qt::NoModifier));
                    QCoreApplication::postEvent(window, new QKeyEvent(kKeyRelease, Qt::Key_F1 + key, Qt::NoModifier));
                }
                return 1;
            }
            const std::string text = "JUMP" + std::to_string(place);
            return ::send(client, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()) ? 0 : -1;
        };
        // The jump into `target`'s landing place (`first` >= 0: a pair, the
        // jump into `first`'s and kPairApartMs later the one into
        // `target`'s); both walls read from the (first) jump on until each
        // shows the new place, and a while after (15 s at most).
        const auto jump = [&](int target, bool byKey, bool inside, int first = -1) {
            Landing l;
            l.pair = first >= 0;
            bench::DueAt(show, axis->playPosition(), l.from, l.fromFrame);
            const int means = send(l.pair ? first : target, byKey);
            const double begun = msSince(begin);
            if (means < 0) return l;
            l.sent = true;
            l.byKey = means == 1;
            double sent = l.pair ? -1 : begun, blackFrom[2] = {-1, -1}, last = begun;
            const double tail = l.pair ? 1000 : 300;
            const int clips = int(show.starts.size());
            size_t i = 0;
            const auto t0 = Clock::now();
            while (msSince(t0) < 15000) {
                if (sent < 0 && msSince(begin) - begun >= kPairApartMs) {
                    if (send(target, byKey) < 0) {
                        l.sent = false;
                        break;
                    }
                    sent = msSince(begin);
                    l.apart = sent - begun;
                }
                pump();
                for (; i < seen.size(); ++i) {
                    const Reading& r = seen[i];
                    if (r.t < begun) continue;
                    last = r.t;
                    const bool newest = sent >= 0 && r.t >= sent;
                    for (int k = 0; k < 2; ++k) {
                        if (r.black[k]) {
                            if (blackFrom[k] < 0) blackFrom[k] = r.t;
                            continue;
                        }
                        if (blackFrom[k] >= 0 && r.t - blackFrom[k] > l.black[k]) {
                            l.black[k] = r.t - blackFrom[k];
                            l.blackAt[k] = blackFrom[k] - begun;
                        }
                        blackFrom[k] = -1;
                        int c = 0, f = 0;
                        if (!bench::show::SplitMark(r.mark[k], clips, c, f)) continue;
                        if (l.pair && c == first) {
                            if (!newest)
                                l.shownBefore[k] = true;
                            else if (!l.shownBefore[k])
                                ++l.superseded[k];
                            continue;
                        }
                        if (!newest || !std::isnan(l.picture[k]) || c != target) continue;
                        const double since = r.t - sent;
                        if (!inside && l.firstFrame[k] < 0) l.firstFrame[k] = f;
                        if (f >= landFrame - 2 && f <= landFrame + since / kFrameMs + 6) {
                            l.picture[k] = since;
                            if (inside) l.firstFrame[k] = f;
                        }
                    }
                }
                if (sent >= 0 && !std::isnan(l.picture[0]) && !std::isnan(l.picture[1]) &&
                    last - sent > std::max(l.picture[0], l.picture[1]) + tail)
                    break;
            }
            seen.clear();
            for (int k = 0; k < 2; ++k)
                if (blackFrom[k] >= 0 && last - blackFrom[k] > l.black[k]) {
                    l.black[k] = last - blackFrom[k];
                    l.blackAt[k] = blackFrom[k] - begun;
                }
            return l;
        };
        // Each wall's part of a jump's line.
        const auto printLanding = [](const Landing& l) {
            for (int k = 0; k < 2; ++k) {
                if (std::isnan(l.picture[k]))
                    std::printf(" wall %d never showed it", k + 1);
                else
                    std::printf(" wall %d new picture %.0f ms (frame %d first)", k + 1, l.picture[k], l.firstFrame[k]);
                std::printf(", longest black %.0f ms", l.black[k]);
                if (l.black[k] > 0)
                    std::printf(" (from %.0f ms after the %sjump)", l.blackAt[k], l.pair ? "first " : "");
                if (l.pair && l.shownBefore[k])
                    std::printf(", the first place shown before the second jump");
                else if (l.pair)
                    std::printf(", the first place shown after the second jump: %d grabs", l.superseded[k]);
                std::printf("%s", k == 0 ? ";" : "\n");
            }
        };
        // How many media of the places of `clips` (those whose window holds
        // the landing) each server holds open now, from its media list; a
        // jump "closed until then" finds none. `notClosed` counts the jumps
        // that found some.
        int notClosed = 0;
        // The same for the places at these times of the timeline (ms).
        const auto openTextAt = [&](const std::vector<double>& ats) {
            std::vector<int> ids;
            for (const double at : ats) {
                for (const std::vector<bench::ShowItem>* list : {&show.items, &show.crowd, &show.pairsClip})
                    for (const bench::ShowItem& it : *list)
                        if (it.id != 0 && it.start <= at && at <= it.start + it.duration) ids.push_back(it.id);
            }
            std::string text = ", open on the servers before it:";
            bool some = false;
            for (int k = 0; k < 2; ++k) {
                const std::map<uint32_t, int32_t> states =
                    lists[k] ? e2e::MediaStates(*lists[k]) : std::map<uint32_t, int32_t>();
                int open = 0;
                for (int id : ids) {
                    const MediaSource* m = g.mediaSource(id);
                    const auto state = m ? states.find(m->serverHandles.value(ips[k], 0)) : states.end();
                    if (state != states.end() && state->second != 0) ++open;
                }
                some = some || open > 0;
                text += (k ? " / " : " ") + (states.empty() ? std::string("?") : std::to_string(open));
            }
            notClosed += some;
            return text + " of " + std::to_string(ids.size()) + " media";
        };
        const auto openText = [&](std::initializer_list<int> clips) {
            std::vector<double> ats;
            for (int clip : clips) ats.push_back(show.starts[size_t(clip)] + kLandMs);
            return openTextAt(ats);
        };

        if (part("jumps")) {
            const int cycle = n / std::gcd(n, apart);
            const int perPass = std::min({2 * turns, cycle, 12});
            std::printf("jumps, %d passes of %d: each from %.1f s into a clip to %.1f s into the clip %d on (closed "
                        "until then), then back to %.1f s inside that clip (open): load average %.2f at start\n",
                        passes, perPass, kLeaveMs / 1000.0, kLandMs / 1000.0, apart, kLandMs / 1000.0,
                        bench::loadAverage());
            int clip = 0;
            double frame = 0;
            bench::DueAt(show, axis->playPosition(), clip, frame);
            std::vector<int> targets;
            for (int j = 0; j < passes * perPass; ++j) {
                targets.push_back((clip + apart * (j + 1)) % n);
                controlFor(targets.back());
            }
            JumpSet sets[2];  // [inside an open clip]
            int skipped = 0;
            notClosed = 0;
            for (int j = 0; j < int(targets.size()); ++j) {
                const int t = targets[size_t(j)];
                const bool byKey = j % 2 == 1;
                for (int inside = 0; inside < 2; ++inside) {
                    const int there = playOnToLeave(inside ? t : -1);
                    if (there < 0) {
                        std::fprintf(stderr, "the show does not play on\n");
                        return 1;
                    }
                    if (there == 0) {
                        std::printf("  pass %d, jump %d: the show had gone on past clip %d before the walls showed "
                                    "it, no jump inside it\n",
                                    j / perPass + 1, j % perPass + 1, t);
                        ++skipped;
                        continue;
                    }
                    const std::string open = inside ? std::string() : openText({t});
                    const Landing l = jump(t, byKey, inside);
                    if (!l.sent) {
                        std::fprintf(stderr, "the jump was not sent\n");
                        return 1;
                    }
                    std::printf("  pass %d, jump %d (%s), clip %d at %.1f s to clip %d at %.1f s (%s%s):",
                                j / perPass + 1, j % perPass + 1, l.byKey ? "F key" : "network", l.from,
                                l.fromFrame * kFrameMs / 1000, t, kLandMs / 1000.0,
                                inside ? "inside the open clip" : "closed until the jump", open.c_str());
                    printLanding(l);
                    sets[inside].add(l);
                }
            }
            sets[0].print("into a closed clip");
            sets[1].print("inside an open clip");
            if (skipped) std::printf("  jumps inside an open clip left out: %d\n", skipped);
            if (notClosed) std::printf("  jumps into a place some of whose media were open already: %d\n", notClosed);
            PrintAgainst("into a closed clip against inside an open one", sets[0], sets[1]);
            printMemory(walls, "after the jumps:");
        }

        if (part("crowd")) {
            const int lone = show.loneClip(), crowded = show.crowdedClip();
            std::printf("jumps into a crowded place and away from it, %d turns: load average %.2f at start\n", turns,
                        bench::loadAverage());
            const auto t0 = Clock::now();
            g.pausePlayback();
            bench::AddCrowd(window, show);
            window->mediaUpdateRequest(2, 1);
            if (!spinFor(
                    [&] {
                        return !window->isBusy() && window->mediaUpdateRequest(1) == 0 &&
                               bench::OnServer(show.crowd, ips[0]) && bench::OnServer(show.crowd, ips[1]);
                    },
                    300s)) {
                std::fprintf(stderr, "the crowded place did not reach both servers\n");
                return 1;
            }
            std::printf("  the crowd's %zu media on both servers %.1f s after they were added: the lone clip (clip %d) "
                        "at %.1f s, the crowded place (clip %d, under %d small clips and %d small stills) at %.1f s; "
                        "the show ends at %.1f s\n",
                        show.crowd.size(), msSince(t0) / 1000, lone, show.starts[size_t(lone)] / 1000.0, crowded,
                        bench::show::kCrowdClips, bench::show::kCrowdStills, show.starts[size_t(crowded)] / 1000.0,
                        show.end / 1000.0);
            std::printf("  each turn, from %.1f s into a clip to %.1f s into a clip: from the show into the crowded "
                        "place (closed), inside it (open), away to the lone clip (closed), inside it (open), a pair "
                        "%.0f ms apart into the crowded place and into the clip %d on of the one the turn left "
                        "(both closed), inside that clip (open); a turn by command, the next by key\n",
                        kLeaveMs / 1000.0, kLandMs / 1000.0, kPairApartMs, apart);
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play\n");
                return 1;
            }
            controlFor(crowded);
            controlFor(lone);
            // Until the show plays at `clip`'s leaving place (-1: any clip of
            // the show's); a show that went past it first is taken back
            // into it by a jump not counted. False when it does not play on.
            const auto leaveFrom = [&](int clip) {
                for (int tries = 0; tries < 3; ++tries) {
                    const int there = playOnToLeave(clip);
                    if (there != 0) return there > 0;
                    std::printf("  the show had gone on past clip %d before the walls showed it: taken back into it "
                                "(not counted)\n",
                                clip);
                    if (!jump(clip, false, true).sent) return false;
                }
                return false;
            };
            JumpSet into, insideCrowded, away, insideLone, pairs, insideShow;
            notClosed = 0;
            int turn = 0, left = 0;
            // One jump of the turn, from `leave`'s leaving place: false when
            // the show did not come there or the jump was not sent.
            const auto step = [&](const char* what, int leave, int target, bool inside, JumpSet& set,
                                  int first = -1) {
                if (!leaveFrom(leave)) return false;
                const std::string open =
                    inside ? std::string() : (first >= 0 ? openText({first, target}) : openText({target}));
                const Landing l = jump(target, turn % 2 == 1, inside, first);
                if (!l.sent) return false;
                left = l.from;
                std::printf("  turn %d, %s (%s), clip %d at %.1f s to ", turn + 1, what, l.byKey ? "F key" : "network",
                            l.from, l.fromFrame * kFrameMs / 1000);
                if (first >= 0) std::printf("clip %d at %.1f s and %.0f ms later ", first, kLandMs / 1000.0, l.apart);
                std::printf("clip %d at %.1f s (%s%s):", target, kLandMs / 1000.0,
                            inside ? "inside the open clip" : "closed until the jump", open.c_str());
                printLanding(l);
                set.add(l);
                return true;
            };
            for (; turn < turns; ++turn) {
                if (!step("into the crowded place", -1, crowded, false, into)) break;
                const int there = (left + apart) % n;
                controlFor(there);
                if (!step("inside it", crowded, crowded, true, insideCrowded) ||
                    !step("away to the lone clip", crowded, lone, false, away) ||
                    !step("inside it", lone, lone, true, insideLone) ||
                    !step("a pair", lone, there, false, pairs, crowded) ||
                    !step("inside the show's clip", there, there, true, insideShow))
                    break;
            }
            if (turn < turns) std::printf("  the show did not play on or a jump was not sent: %d turns done\n", turn);
            into.print("into the crowded place (closed)");
            insideCrowded.print("inside the crowded place (open)");
            away.print("away from it to the lone clip (closed)");
            insideLone.print("inside the lone clip (open)");
            pairs.print("pairs: the crowded place, then a clip of the show");
            insideShow.print("inside an open clip of the show");
            if (notClosed) std::printf("  jumps into a place some of whose media were open already: %d\n", notClosed);
            PrintAgainst("into the crowded place against inside it", into, insideCrowded);
            PrintAgainst("into the crowded place against inside a clip of the show", into, insideShow);
            PrintAgainst("away to the lone clip against inside it", away, insideLone);
            printMemory(walls, "after the crowd jumps:");
            // The show as it was, playing.
            g.pausePlayback();
            bench::RemoveCrowd(show);
            spin(1000);
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play after the crowded place went\n");
                return 1;
            }
        }

        // A cue onto the last frame of a clip whose successor on its layer
        // begins a millisecond after it ends (the bars of the show), both
        // closed until the cue: read from the cue until the successor shows
        // on each wall and half a second after, each wall keeps a picture
        // (the place before, the frame cued, the successor), never black.
        if (part("lastframe")) {
            // The last frame begins a frame before the clip's end: cued 35 ms
            // before it, as an operator cues onto it.
            constexpr int kLastFrameMs = bench::show::kClipSeconds * 1000 - 35;
            const int lastFrame = bench::show::kClipFrames - 1;
            const int cues = std::max(3, 2 * turns);
            // Each cue read until this long after the next clip shows.
            constexpr double kAfterCutMs = 500;
            std::printf("cues onto a clip's last frame, %d of them: each from %.1f s into a clip of the show to %.3f "
                        "s into a clip about %d bars on (its last frame), closed until then as is the clip after it, "
                        "which begins 1 ms after its end; alternately by command and by key: load average %.2f at "
                        "start\n",
                        cues, kLeaveMs / 1000.0, kLastFrameMs / 1000.0, apart, bench::loadAverage());
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play\n");
                return 1;
            }
            freeKeys();
            // Circular distance between two bars of the show.
            const auto barsApart = [&](int a, int b) {
                const int d = ((a - b) % n + n) % n;
                return std::min(d, n - d);
            };
            bench::Turns toNext[2], longest[2];
            int blackGrabs[2] = {0, 0}, blackCues[2] = {0, 0}, lastShown[2] = {0, 0}, never[2] = {0, 0},
                earlier[2] = {0, 0}, done = 0;
            for (int j = 0; j < cues; ++j) {
                if (playOnToLeave(-1) < 0) {
                    std::fprintf(stderr, "the show does not play on\n");
                    return 1;
                }
                int from = 0;
                double fromFrame = 0;
                bench::DueAt(show, axis->playPosition(), from, fromFrame);
                // A clip with a successor on its layer, neither of them the
                // clip playing nor the one after it (opened ahead).
                int target = -1;
                for (int d = 0; d < n && target < 0; ++d) {
                    const int t = (from + apart + d) % n;
                    if (t + 1 < n && barsApart(t, from) >= 2 && barsApart(t + 1, from) >= 2) target = t;
                }
                if (target < 0) {
                    std::printf("  no clip far enough from clip %d with a successor: no cue\n", from);
                    continue;
                }
                const int place = 100 + target;
                const int cueAt = show.starts[size_t(target)] + kLastFrameMs;
                controlAt(place, cueAt);
                const std::string open =
                    openTextAt({double(cueAt), show.starts[size_t(target + 1)] + bench::show::kFrameMs});
                pump();
                seen.clear();
                const int means = send(place, j % 2 == 1);
                const double sent = msSince(begin);
                if (means < 0) {
                    std::fprintf(stderr, "the cue was not sent\n");
                    return 1;
                }
                // Per wall: from the cue to the successor's first picture
                // (NAN: never), its first frame, the black grabs and the
                // longest black run, the grabs of the cued clip's last frame
                // and of an earlier frame of it.
                double next[2] = {NAN, NAN}, blackFrom[2] = {-1, -1}, black[2] = {0, 0}, blackAt[2] = {0, 0},
                       last = sent;
                int firstFrame[2] = {-1, -1}, grabsBlack[2] = {0, 0}, grabsLast[2] = {0, 0}, grabsEarlier[2] = {0, 0};
                // What each wall showed, picture by picture (the first few),
                // for a cue that went wrong.
                std::string trail[2], shownLast[2];
                int trailed[2] = {0, 0};
                const auto note = [&](int k, const std::string& what, double at) {
                    if (what == shownLast[k]) return;
                    shownLast[k] = what;
                    if (trailed[k]++ < 24) trail[k] += " " + what + "@" + std::to_string(int(at));
                };
                size_t i = 0;
                const auto t0 = Clock::now();
                const auto over = [&](int k) { return !std::isnan(next[k]) && last - sent > next[k] + kAfterCutMs; };
                while (msSince(t0) < 15000 && !(over(0) && over(1))) {
                    pump();
                    for (; i < seen.size(); ++i) {
                        const Reading& r = seen[i];
                        if (r.t < sent) continue;
                        last = r.t;
                        for (int k = 0; k < 2; ++k) {
                            if (over(k)) continue;
                            {
                                int c = 0, f = 0;
                                note(k,
                                     r.black[k] ? std::string("black")
                                     : bench::show::SplitMark(r.mark[k], int(show.starts.size()), c, f)
                                         ? std::to_string(c) + ":" + std::to_string(f)
                                         : std::string("?"),
                                     r.t - sent);
                            }
                            if (r.black[k]) {
                                ++grabsBlack[k];
                                if (blackFrom[k] < 0) blackFrom[k] = r.t;
                                continue;
                            }
                            if (blackFrom[k] >= 0 && r.t - blackFrom[k] > black[k]) {
                                black[k] = r.t - blackFrom[k];
                                blackAt[k] = blackFrom[k] - sent;
                            }
                            blackFrom[k] = -1;
                            int c = 0, f = 0;
                            if (!bench::show::SplitMark(r.mark[k], int(show.starts.size()), c, f)) continue;
                            if (c == target + 1 && std::isnan(next[k])) {
                                next[k] = r.t - sent;
                                firstFrame[k] = f;
                            } else if (c == target && std::isnan(next[k])) {
                                ++(f >= lastFrame - 1 ? grabsLast[k] : grabsEarlier[k]);
                            }
                        }
                    }
                }
                seen.clear();
                std::printf("  cue %d (%s), clip %d at %.1f s to clip %d at %.3f s (its last frame; clip %d from "
                            "%.3f s%s):",
                            j + 1, means == 1 ? "F key" : "network", from, fromFrame * kFrameMs / 1000, target,
                            kLastFrameMs / 1000.0, target + 1, (kLastFrameMs + 36) / 1000.0, open.c_str());
                ++done;
                for (int k = 0; k < 2; ++k) {
                    if (blackFrom[k] >= 0 && last - blackFrom[k] > black[k]) {
                        black[k] = last - blackFrom[k];
                        blackAt[k] = blackFrom[k] - sent;
                    }
                    if (std::isnan(next[k])) {
                        ++never[k];
                        std::printf(" wall %d never showed the next clip", k + 1);
                    } else {
                        toNext[k].add(next[k]);
                        std::printf(" wall %d next clip %.0f ms after the cue (frame %d first)", k + 1, next[k],
                                    firstFrame[k]);
                    }
                    std::printf(", the last frame in %d grabs", grabsLast[k]);
                    if (grabsEarlier[k]) std::printf(", an earlier frame of its clip in %d", grabsEarlier[k]);
                    std::printf(", black in %d grabs", grabsBlack[k]);
                    if (grabsBlack[k]) std::printf(" (longest %.0f ms, from %.0f ms after the cue)", black[k], blackAt[k]);
                    if (grabsBlack[k] || grabsEarlier[k] || std::isnan(next[k]))
                        std::printf(" [shown, clip:frame@ms after the cue:%s%s]", trail[k].c_str(),
                                    trailed[k] > 24 ? " ..." : "");
                    std::printf("%s", k == 0 ? ";" : "\n");
                    longest[k].add(black[k]);
                    blackGrabs[k] += grabsBlack[k];
                    blackCues[k] += grabsBlack[k] > 0;
                    lastShown[k] += grabsLast[k] > 0;
                    earlier[k] += grabsEarlier[k];
                }
            }
            std::printf("  cues onto a clip's last frame: %d, each read from the cue to %.0f ms after the next clip "
                        "shows\n",
                        done, kAfterCutMs);
            for (int k = 0; k < 2; ++k) {
                const std::string w = "    wall " + std::to_string(k + 1);
                std::printf("%s, black at the cut (goal: none): %d grabs in %d of %d cues\n", w.c_str(), blackGrabs[k],
                            blackCues[k], done);
                longest[k].print((w + ", longest black of a cue").c_str(), "ms", "%.0f");
                toNext[k].print((w + ", from the cue to the next clip").c_str(), "ms", "%.0f");
                std::printf("%s, the cued last frame shown in %d of %d cues; an earlier frame of its clip in %d "
                            "grabs; never cut to the next clip: %d\n",
                            w.c_str(), lastShown[k], done, earlier[k], never[k]);
            }
            printMemory(walls, "after the last-frame cues:");
        }

        // Pairs of jumps 400 ms apart (to B, then to A) on servers whose
        // every seek lands late, as on a busy PC, so that the first jump's
        // seek ends after the second command: within one long clip (the
        // pairs' clip, past the show's end), from the show while it is
        // closed and inside it while it is open. Each wall's grabs of B
        // after its server took the command to A are counted.
        if (part("pairs")) {
            if (show.pairsClip.empty()) {
                std::fprintf(stderr, "no pairs' clip\n");
                return 1;
            }
            std::printf("pairs of jumps %.0f ms apart on servers whose every seek lands %d ms late "
                        "(SV_SEEK_DELAY_MS), %d turns: load average %.2f at start\n",
                        kPairApartMs, seekDelayMs, turns, bench::loadAverage());
            std::vector<std::string> slowEnv = serverEnv;
            slowEnv.push_back("SV_SEEK_DELAY_MS=" + std::to_string(seekDelayMs));
            const double took = startServersAnew(slowEnv);
            if (took < 0) return 1;
            for (int k = 0; k < 2; ++k) lists[k] = walls.Server(k).ConnectSession();
            std::printf("  both servers started anew with their seeks slowed: the show back on them %.1f s after they "
                        "were stopped (load average %.2f)\n",
                        took / 1000, bench::loadAverage());
            {
                const auto t0 = Clock::now();
                bench::AddPairsClip(window, show);
                window->mediaUpdateRequest(2, 1);
                if (!spinFor(
                        [&] {
                            return !window->isBusy() && window->mediaUpdateRequest(1) == 0 &&
                                   bench::OnServer(show.pairsClip, ips[0]) && bench::OnServer(show.pairsClip, ips[1]);
                        },
                        300s)) {
                    std::fprintf(stderr, "the pairs' clip did not reach both servers\n");
                    return 1;
                }
                std::printf("  the pairs' clip (%d s, full-wall) on both servers %.1f s after it was added, at %.1f s; "
                            "the show ends at %.1f s\n",
                            bench::show::kPairsSeconds, msSince(t0) / 1000, show.pairsClip[0].start / 1000.0,
                            show.end / 1000.0);
            }
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play with the seeks slowed\n");
                return 1;
            }
            freeKeys();
            const int pairsStart = show.pairsClip[0].start;
            // Each turn: from a clip of the show into the pairs' clip (closed),
            // then twice inside it (open), from where the pair before went:
            // on to two later places, and on and back to an earlier one. The
            // places of a pair lie far from each other and from the place
            // it leaves, for as long as a pair is read (the frames tell them
            // apart); then back into the show.
            struct PairKind {
                const char* what;
                int from, b, a;  // ms into the pairs' clip; from -1: a clip of the show
            };
            constexpr int kFromSpanMs = 4000;  // an open pair leaves from `from` up to this much later
            const PairKind kinds[] = {
                {"from the show into the pairs' clip (closed)", -1, 30000, 4000},
                {"inside the pairs' clip (open), on to later places", 4000, 16000, 26000},
                {"inside the pairs' clip (open), on and back", 26000, 36000, 10000},
            };
            for (const PairKind& kind : kinds) {
                if (kind.from >= 0) controlAt(200 + kind.from / 1000, pairsStart + kind.from);
                controlAt(200 + kind.b / 1000, pairsStart + kind.b);
                controlAt(200 + kind.a / 1000, pairsStart + kind.a);
            }
            // Until the show plays in the pairs' clip within kFromSpanMs past
            // `at` (ms into it) and both walls show that stretch. A show
            // that is elsewhere or went past it first is taken back to `at`
            // by a jump not counted; false when it never got there.
            const auto settleAt = [&](int at) {
                const auto near = [&](double v) { return v >= at - 2 * kFrameMs && v < at + kFromSpanMs; };
                for (int tries = 0; tries < 3; ++tries) {
                    double shown[2] = {-1, -1};
                    bool elsewhere = false;
                    pump();
                    seen.clear();
                    const auto t0 = Clock::now();
                    while (msSince(t0) < 15000 && !elsewhere) {
                        pump();
                        for (const Reading& r : seen)
                            for (int k = 0; k < 2; ++k) shown[k] = bench::show::PairsPlaceOf(r.mark[k]);
                        seen.clear();
                        if (axis->isPaused()) continue;
                        const double p = axis->playPosition() - pairsStart;
                        if (p < at - 1000 || p >= at + kFromSpanMs) {
                            elsewhere = true;
                        } else if (p >= at && near(shown[0]) && near(shown[1])) {
                            return true;
                        }
                    }
                    std::printf("  the show was not at %.1f s in the pairs' clip with the walls showing it: taken "
                                "back there (not counted)\n",
                                at / 1000.0);
                    if (send(200 + at / 1000, false) < 0) return false;
                    // Until the console has gone there.
                    const auto t1 = Clock::now();
                    while (msSince(t1) < 5000) {
                        const double p = axis->playPosition() - pairsStart;
                        if (p >= at - 100 && p < at + 1000) break;
                        pump();
                    }
                }
                return false;
            };
            // When server k took a time command to `seconds`, the first after
            // `after` (ms since the bench began), by its log's line for it;
            // NAN when its log has none. The log's stamps are the wall clock's.
            const double beginEpochMs =
                std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count() -
                msSince(begin);
            const auto tookAt = [&](int k, double seconds, double after) {
                const std::string tail = walls.Server(k).LogTail(4000);
                static const char kLine[] = "Kestrane_SetCurrentTimeline is in. ftime=";
                for (size_t at = 0; at < tail.size();) {
                    const size_t end = std::min(tail.find('\n', at), tail.size());
                    const std::string line = tail.substr(at, end - at);
                    at = end + 1;
                    const size_t p = line.find(kLine);
                    if (p == std::string::npos) continue;
                    if (std::fabs(std::atof(line.c_str() + p + sizeof kLine - 1) - seconds) > 0.05) continue;
                    std::tm t{};
                    int ms = 0;
                    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                                    &t.tm_min, &t.tm_sec, &ms) != 7)
                        continue;
                    t.tm_year -= 1900;
                    t.tm_mon -= 1;
                    t.tm_isdst = -1;
                    const double since = double(std::mktime(&t)) * 1000.0 + ms - beginEpochMs;
                    // The stamp is cut to the millisecond.
                    if (since >= after - 2) return since;
                }
                return double(NAN);
            };
            struct PairFigures {
                int pairs = 0, superseded[2] = {0, 0}, supersededPairs[2] = {0, 0}, beforeTaken[2] = {0, 0},
                    beforeSecond[2] = {0, 0}, untimed[2] = {0, 0}, never[2] = {0, 0}, blackPairs = 0;
                bench::Turns newer[2], taken[2], black[2];
            };
            PairFigures figures[3], all;
            // The pair of `kind`: per wall, the grabs of its first place after
            // the server took the second command, and what else the reading
            // saw; false when a jump was not sent.
            const auto runPair = [&](int turn, int kindIndex) {
                const PairKind& kind = kinds[kindIndex];
                const bool byKey = turn % 2 == 1;
                const std::string open = kindIndex == 0 ? openTextAt({double(pairsStart + kind.b)}) : std::string();
                int from = 0;
                double fromFrame = 0;
                const bool fromShow = bench::DueAt(show, axis->playPosition(), from, fromFrame);
                const double fromPairs = axis->playPosition() - pairsStart;
                pump();
                seen.clear();
                const int means = send(200 + kind.b / 1000, byKey);
                const double sentB = msSince(begin);
                if (means < 0) return false;
                double sentA = -1, last = sentB;
                double newer[2] = {NAN, NAN}, firstStale[2] = {NAN, NAN}, lastStale[2] = {NAN, NAN},
                       blackFrom[2] = {-1, -1}, black[2] = {0, 0};
                // Grabs of B: before the second command, after it and before
                // the wall's server took it, after that (with the time each
                // was read, for once the take is known).
                int beforeSecond[2] = {0, 0};
                std::vector<double> staleAt[2];
                const auto placeIn = [&](double shown, double place, double since) {
                    return shown >= place - 2 * kFrameMs && shown <= place + since + 6 * kFrameMs;
                };
                size_t i = 0;
                const auto t0 = Clock::now();
                constexpr double kTailMs = 1500;
                while (msSince(t0) < 8000) {
                    if (sentA < 0 && msSince(begin) - sentB >= kPairApartMs) {
                        if (send(200 + kind.a / 1000, byKey) < 0) return false;
                        sentA = msSince(begin);
                    }
                    pump();
                    for (; i < seen.size(); ++i) {
                        const Reading& r = seen[i];
                        if (r.t < sentB) continue;
                        last = r.t;
                        for (int k = 0; k < 2; ++k) {
                            if (r.black[k]) {
                                if (blackFrom[k] < 0) blackFrom[k] = r.t;
                                continue;
                            }
                            if (blackFrom[k] >= 0) black[k] = std::max(black[k], r.t - blackFrom[k]);
                            blackFrom[k] = -1;
                            const double shown = bench::show::PairsPlaceOf(r.mark[k]);
                            if (shown < 0) continue;
                            if (placeIn(shown, kind.b, r.t - sentB)) {
                                if (sentA < 0 || r.t < sentA)
                                    ++beforeSecond[k];
                                else
                                    staleAt[k].push_back(r.t);
                                continue;
                            }
                            if (sentA >= 0 && r.t >= sentA && std::isnan(newer[k]) &&
                                placeIn(shown, kind.a, r.t - sentA))
                                newer[k] = r.t - sentA;
                        }
                    }
                    if (sentA >= 0 && !std::isnan(newer[0]) && !std::isnan(newer[1]) &&
                        last - sentA > std::max(newer[0], newer[1]) + kTailMs)
                        break;
                }
                seen.clear();
                if (sentA < 0) return false;
                PairFigures* sets[2] = {&figures[kindIndex], &all};
                std::printf("  turn %d, %s (%s), ", turn + 1, kind.what, means == 1 ? "F key" : "network");
                if (fromShow)
                    std::printf("clip %d at %.1f s", from, fromFrame * kFrameMs / 1000);
                else
                    std::printf("the pairs' clip at %.1f s", fromPairs / 1000);
                std::printf(" to %.1f s and %.0f ms later to %.1f s%s:", kind.b / 1000.0, sentA - sentB,
                            kind.a / 1000.0, open.c_str());
                bool anyBlack = false;
                for (int k = 0; k < 2; ++k) {
                    if (blackFrom[k] >= 0) black[k] = std::max(black[k], last - blackFrom[k]);
                    anyBlack = anyBlack || black[k] > 0;
                    // The wall's own server's take of the second command;
                    // without its line, the command's send stands for it.
                    const double takenAt = tookAt(k, (pairsStart + kind.a) / 1000.0, sentA);
                    const double counted = std::isnan(takenAt) ? sentA : takenAt;
                    int beforeTaken = 0, after = 0;
                    for (double t : staleAt[k]) {
                        if (t < counted) {
                            ++beforeTaken;
                            continue;
                        }
                        if (after++ == 0) firstStale[k] = t - counted;
                        lastStale[k] = t - counted;
                    }
                    for (PairFigures* f : sets) {
                        if (std::isnan(takenAt))
                            ++f->untimed[k];
                        else
                            f->taken[k].add(takenAt - sentA);
                        if (std::isnan(newer[k]))
                            ++f->never[k];
                        else
                            f->newer[k].add(newer[k]);
                        f->black[k].add(black[k]);
                        f->superseded[k] += after;
                        f->supersededPairs[k] += after > 0;
                        f->beforeTaken[k] += beforeTaken;
                        f->beforeSecond[k] += beforeSecond[k] > 0;
                    }
                    std::printf(" wall %d: ", k + 1);
                    if (std::isnan(takenAt))
                        std::printf("its server's take of the second not in its log (counted from its send)");
                    else
                        std::printf("its server took the second %.0f ms after its send", takenAt - sentA);
                    if (std::isnan(newer[k]))
                        std::printf(", the second place never shown");
                    else
                        std::printf(", the second place shown %.0f ms after its send", newer[k]);
                    std::printf(", the first place shown after that take (goal: never): %d grabs", after);
                    if (after) std::printf(" (from %.0f to %.0f ms after it)", firstStale[k], lastStale[k]);
                    if (beforeTaken) std::printf(", between the send and the take: %d grabs", beforeTaken);
                    if (beforeSecond[k]) std::printf(", before the second jump: %d grabs", beforeSecond[k]);
                    std::printf(", longest black %.0f ms%s", black[k], k == 0 ? ";" : "\n");
                }
                for (PairFigures* f : sets) {
                    ++f->pairs;
                    f->blackPairs += anyBlack;
                }
                return true;
            };
            // Until server k holds the pairs' clip closed (false after 30 s).
            const auto pairsClipClosed = [&] {
                const auto t0 = Clock::now();
                while (msSince(t0) < 30000) {
                    bool closed = true;
                    for (int k = 0; k < 2 && closed; ++k) {
                        const std::map<uint32_t, int32_t> states =
                            lists[k] ? e2e::MediaStates(*lists[k]) : std::map<uint32_t, int32_t>();
                        const MediaSource* m = g.mediaSource(show.pairsClip[0].id);
                        const auto state = m ? states.find(m->serverHandles.value(ips[k], 0)) : states.end();
                        closed = state != states.end() && state->second == 0;
                    }
                    if (closed) return true;
                    for (int w = 0; w < 50; ++w) pump();
                }
                return false;
            };
            int turn = 0;
            for (; turn < turns; ++turn) {
                if (turn > 0 && !pairsClipClosed())
                    std::printf("  the pairs' clip still open on a server 30 s after the jump back into the show\n");
                if (playOnToLeave(-1) < 0) {
                    std::fprintf(stderr, "the show does not play on\n");
                    return 1;
                }
                const int there = [&] {
                    int c = 0;
                    double f = 0;
                    bench::DueAt(show, axis->playPosition(), c, f);
                    return (c + apart) % n;
                }();
                controlFor(there);
                bool sent = true;
                for (int kind = 0; kind < 3 && sent; ++kind) {
                    if (kinds[kind].from >= 0 && !settleAt(kinds[kind].from)) {
                        std::printf("  turn %d: the show never stood at %.1f s in the pairs' clip: %s left out\n",
                                    turn + 1, kinds[kind].from / 1000.0, kinds[kind].what);
                        continue;
                    }
                    sent = runPair(turn, kind);
                }
                if (!sent) break;
                const Landing back = jump(there, false, false);
                if (!back.sent) break;
                std::printf("  turn %d, back into the show (not counted), clip %d at %.1f s:", turn + 1, there,
                            kLandMs / 1000.0);
                printLanding(back);
            }
            if (turn < turns) std::printf("  the show did not play on or a jump was not sent: %d turns done\n", turn);
            const auto printFigures = [&](const char* what, const PairFigures& f) {
                std::printf("  %s: %d pairs, a black grab in %d of them\n", what, f.pairs, f.blackPairs);
                for (int k = 0; k < 2; ++k) {
                    const std::string w = "    wall " + std::to_string(k + 1);
                    std::printf("%s, the first place shown after its server took the second command (goal: never): "
                                "%d grabs in %d of %d pairs\n",
                                w.c_str(), f.superseded[k], f.supersededPairs[k], f.pairs);
                    std::printf("%s, the first place shown between the second's send and its take: %d grabs; "
                                "before the second jump: in %d pairs; the take not in the log: %d pairs\n",
                                w.c_str(), f.beforeTaken[k], f.beforeSecond[k], f.untimed[k]);
                    if (!f.taken[k].empty())
                        f.taken[k].print((w + ", its server's take of the second after its send").c_str(), "ms",
                                         "%.0f");
                    f.newer[k].print((w + ", the second jump to its place").c_str(), "ms", "%.0f");
                    if (f.never[k]) std::printf("%s never showed the second place: %d pairs\n", w.c_str(), f.never[k]);
                    f.black[k].print((w + ", longest black").c_str(), "ms", "%.0f");
                }
            };
            for (int kind = 0; kind < 3; ++kind) printFigures(kinds[kind].what, figures[kind]);
            printFigures("all pairs", all);
            printMemory(walls, "after the pairs:");
            // The show as it was: without the pairs' clip, and on servers
            // whose seeks take their own time when other parts follow.
            g.pausePlayback();
            bench::RemovePairsClip(show);
            spin(1000);
            if (part("round") || part("return") || part("stills")) {
                const double back = startServersAnew(serverEnv);
                if (back < 0) return 1;
                for (int k = 0; k < 2; ++k) lists[k] = walls.Server(k).ConnectSession();
                std::printf("  both servers started anew without the slowed seeks: the show back on them %.1f s after "
                            "they were stopped\n",
                            back / 1000);
            }
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play after the pairs\n");
                return 1;
            }
        }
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
                WallReader reader(walls, begin, show.end, probes);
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

    if (part("stills")) {
        // The first pass after a start again, `turns` starts in all: each
        // turn after the first (the servers' start before the show came)
        // starts both servers anew, with no picture kept and no decode time
        // learnt, and plays from just after one large still's window, so
        // that the first of that still's windows since the start comes after
        // the loop's jump, and another's soon after the play.
        if (!larges.empty()) {
            for (int turn = 1; turn < turns; ++turn) {
                const bench::ShowItem& after = larges[size_t(turn - 1) % larges.size()];
                const int from = after.start + after.duration + 1000;
                std::printf("large stills, turn %d: both servers started anew, then played from %.1f s (after large "
                            "still %d's window) for %d passes on: load average %.2f at start\n",
                            turn + 1, from / 1000.0, after.large + 1, passes, bench::loadAverage());
                const double took = startServersAnew(serverEnv);
                if (took < 0) return 1;
                std::printf("  the show back on both servers %.1f s after they were stopped\n", took / 1000);
                if (!playFrom(from)) {
                    std::fprintf(stderr, "the show does not play after the servers' start\n");
                    return 1;
                }
                // The passes on from there, and the rest of the first.
                const std::vector<Reading> readings = playPasses(passes + 1);
                const std::vector<StillTurn> more = stillTurns(readings, turn);
                withStills.insert(withStills.end(), more.begin(), more.end());
                holdsElsewhere(readings, elsewhere);
            }
            if (turns > 1) printMemory(walls, "after the servers' starts:");
        }
        // The baseline: the same passes with the large stills taken out of
        // the show, as the operator deletes them.
        std::vector<StillTurn> without;
        bench::Turns elsewhereWithout[2];
        int seenWithout = 0;
        if (!larges.empty()) {
            std::printf("the same %d passes without the large stills: load average %.2f at start\n", passes,
                        bench::loadAverage());
            g.pausePlayback();
            for (const bench::ShowItem& it : larges) g.removeMedia(it.id);
            spin(1000);
            if (!playFrom()) {
                std::fprintf(stderr, "the show does not play without the large stills\n");
                return 1;
            }
            const std::vector<Reading> readings = playPasses(passes);
            without = stillTurns(readings, 0);
            holdsElsewhere(readings, elsewhereWithout);
            for (const StillTurn& t : without) seenWithout += std::isnan(t.late) ? 0 : 1;
            printMemory(walls, "without the large stills:");
        }
        if (larges.empty())
            std::printf("no large stills in this show: the clips' holds alone\n");
        else
            std::printf("large stills: lateness at the window's start on each wall it lies on (goal: within a "
                        "frame, %.0f ms) on the first pass after the servers' start (turn 1: the start before the "
                        "show came, played from the top; later turns: started anew and played from past one "
                        "still) and on later passes, and the longest hold of the clip on that wall from %.0f s "
                        "before the window to its end (goal: no longer than without the still)\n",
                        kFrameMs, kHoldBefore / 1000);
        for (const StillTurn& t : withStills) {
            const bench::ShowItem& it = larges[size_t(t.still)];
            double base = NAN;
            for (const StillTurn& b : without)
                if (t.turn == 0 && b.still == t.still && b.pass == t.pass && b.wall == t.wall) base = b.hold;
            std::printf("  large still %d (%s), turn %d, pass %d, wall %d, %s: ", t.still + 1, it.label.c_str(),
                        t.turn + 1, t.pass + 1, t.wall + 1,
                        !t.first ? "a later pass"
                                 : (t.afterLoop ? "the first pass after the start, past the loop's jump"
                                                : "the first pass after the start"));
            if (std::isnan(t.late))
                std::printf("not shown in its window");
            else
                std::printf("%.0f ms late", t.late);
            if (std::isnan(t.hold))
                std::printf("; longest hold not read (play began within its span)\n");
            else if (std::isnan(base))
                std::printf("; longest hold %.0f ms\n", t.hold);
            else
                std::printf("; longest hold %.0f ms, without the large stills %.0f ms\n", t.hold, base);
        }
        for (const bench::ShowItem& it : larges) {
            bench::Turns late[2], hold, base;  // late[a later pass]
            int never[2] = {0, 0}, within[2] = {0, 0}, afterLoop = 0;
            for (const StillTurn& t : withStills) {
                if (t.still != it.large) continue;
                if (!std::isnan(t.hold)) hold.add(t.hold);
                const int later = t.first ? 0 : 1;
                afterLoop += t.afterLoop;
                if (std::isnan(t.late)) {
                    ++never[later];
                    continue;
                }
                late[later].add(t.late);
                if (std::fabs(t.late) <= kFrameMs) ++within[later];
            }
            for (const StillTurn& t : without)
                if (t.still == it.large && !std::isnan(t.hold)) base.add(t.hold);
            std::printf("  large still %d, %s, %s:\n", it.large + 1, it.label.c_str(),
                        std::filesystem::path(it.path).filename().c_str());
            for (int later = 0; later < 2; ++later) {
                const char* which = later ? "later passes" : "the first pass after a start";
                if (!late[later].empty())
                    late[later].print((std::string("  ") + which + ", lateness at its window's start").c_str(), "ms",
                                      "%.0f");
                std::printf("    %s: within a frame %d of %zu; not shown in its window: %d", which, within[later],
                            late[later].values.size() + size_t(never[later]), never[later]);
                if (!later) std::printf("; past the loop's jump: %d", afterLoop);
                std::printf("\n");
            }
            hold.print("  longest hold of the clip on its wall around it", "ms", "%.0f");
            if (!base.empty()) base.print("  the same without the large stills", "ms", "%.0f");
        }
        if (seenWithout) std::printf("  (a large still was read on a wall without the large stills %d times)\n", seenWithout);
        std::printf("  longest hold of each wall in a pass, away from %s the loop's jump:\n",
                    larges.empty() ? "" : "the large stills' spans and");
        for (int k = 0; k < 2; ++k) {
            const std::string w = "  wall " + std::to_string(k + 1);
            elsewhere[k].print(w.c_str(), "ms", "%.0f");
            if (!elsewhereWithout[k].empty())
                elsewhereWithout[k].print((w + ", without the large stills").c_str(), "ms", "%.0f");
        }
    }
    g.pausePlayback();
    std::printf("load average %.2f at the end\n", bench::loadAverage());
    return 0;
}
