// How far the console's stage preview stands from the show's clock over a
// minute: clips of 25 frames a second that carry their frame number as bars
// across the top, on a window of the preview timeline. Three cases:
//   from 0     a 2 s clip looping on a window from 0, the show played from 0;
//   mid-show   a 20 s clip (a keyframe every 10 s, B-frames: the encoder's
//              defaults); the show plays with nothing open; 3 s in, its preview
//              is opened on another thread as the console does (open, wait
//              for its information, give the window), its window having
//              begun at 1 s, so it joins the show 2 s into its window;
//   seeked     the 20 s clip; the show plays, is moved to 43 s and played
//              on, and the clip's preview (window from 30 s) is opened
//              then, 13 s into its window.
// For each frame the preview hands over, the frame number read from its
// picture is compared with where the show's clock puts the clip at that
// moment (the time since the window began, modulo the clip's length); a
// frame shown on time lies up to one frame before that place. (The position
// the preview reports with the frame is printed beside it: it can differ
// from the picture.) Each turn prints the offset's median over
// the minute's last 10 s and its minimum and maximum over the whole minute
// (from half a second after the clip started); the summary gives the
// median, minimum and maximum of the turns' last-10-s medians.
//
//   bench_preview_clock [--turns N] [--cpus FIRST-LAST] [--seconds S] [--case from0|mid|seeked|all]
//                                                  3 turns of 60 s of every case
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cpus.h"
#include "turns.h"
#include "velmar/kestrane.h"

namespace {

namespace fs = std::filesystem;

constexpr double kFps = 25.0;
constexpr int kBars = 12;  // bits of the frame number across the top
using Clock = std::chrono::steady_clock;

// A clip of `seconds` with its frame number in twelve bars across the top
// 24 rows (encoder defaults otherwise, unless `args` say more).
bool MakeClip(const std::string& path, double seconds, const std::string& args) {
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i color=c=black:s=192x12:rate=25"
        " -filter_complex \"[1:v]format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X/16)))\\,235\\,16)'"
        ":cb=128:cr=128,scale=320:24:flags=neighbor[bars];[0:v][bars]overlay=0:0,format=yuv420p\" -t " +
        std::to_string(seconds) + " -c:v libx264 " + args + " '" + path + "'";
    return std::system(make.c_str()) == 0;
}

// The frame number of a delivered picture (bottom-up rows of BGR), -1 when
// it cannot be read.
int ReadFrameNumber(const void* frame, const BITMAPINFOHEADER& format) {
    if (!frame || format.biWidth < 320 || format.biHeight < 24 || format.biBitCount != 24) return -1;
    const int stride = (format.biWidth * 3 + 3) & ~3;
    const auto* rows = static_cast<const uint8_t*>(frame);
    const int y = format.biHeight - 1 - 12;  // 12 rows from the top
    int n = 0;
    for (int b = 0; b < kBars; ++b) {
        const int x = (16 * b + 8) * 320 / 192;
        const uint8_t g = rows[size_t(y) * stride + size_t(x) * 3 + 1];
        if (g > 150) n |= 1 << b;
        else if (g > 90) return -1;
    }
    return n;
}

struct Samples {
    std::mutex lock;
    Clock::time_point start;
    bool started = false;
    double showAtStart = 0.0;  // the show's time when `start` was taken
    double windowStart = 0.0;  // where the clip's window begins on the show
    double clipSeconds = 0.0;
    // (show time, offset of the picture, offset of the reported position) in seconds
    std::vector<std::array<double, 3>> offsets;
    int unread = 0;
};

void OnFrame(void*, void* frame, const BITMAPINFOHEADER* format, double position, double, int, int state,
             void* user) {
    auto* s = static_cast<Samples*>(user);
    if (!format || format->biWidth == 0 || state != KESTRANE_STATE_PLAYING) return;
    const Clock::time_point now = Clock::now();
    const int n = ReadFrameNumber(frame, *format);
    std::lock_guard lk(s->lock);
    if (!s->started) return;
    if (n < 0) {
        ++s->unread;
        return;
    }
    const double show = s->showAtStart + std::chrono::duration<double>(now - s->start).count();
    const double place = std::fmod(show - s->windowStart, s->clipSeconds);
    auto near = [&](double offset) {
        // Across the loop's seam the nearer repeat counts.
        if (offset > s->clipSeconds / 2) offset -= s->clipSeconds;
        if (offset < -s->clipSeconds / 2) offset += s->clipSeconds;
        return offset;
    };
    s->offsets.push_back({show, near(n / kFps - place), near(position - place)});
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 3;
    int seconds = 60;
    std::string only = "all";
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken == 1) continue;
        if (taken == 0 && std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(12, std::atoi(argv[++i]));
            continue;
        }
        if (taken == 0 && std::strcmp(argv[i], "--case") == 0 && i + 1 < argc) {
            only = argv[++i];
            continue;
        }
        std::fprintf(stderr, "usage: %s [--turns N] [--cpus FIRST-LAST] [--seconds S] [--case from0|mid|seeked|all]\n",
                     argv[0]);
        return 2;
    }
    bench::reportLoad("preview_clock");
    if (cpus.count > 0 && !bench::pinTo(cpus.first, cpus.count)) {
        std::fprintf(stderr, "cannot pin to the processors given\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_preview_clock." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string loop = (dir / "loop.mp4").string();
    const std::string longer = (dir / "twenty.mp4").string();
    if (!MakeClip(loop, 2.0, "-g 250") || !MakeClip(longer, 20.0, "-g 250")) {
        std::fprintf(stderr, "ffmpeg could not make the clips\n");
        return 1;
    }
    std::printf("clips of 25 frames a second, %d s a turn\n", seconds);
    struct Case {
        const char* name;
        const char* what;
        double openAt;       // show time at which the preview is opened (-1: before play)
        double seekTo;       // show time the show is moved to at the open (-1: none)
        double windowStart;  // where the clip's window begins
        const std::string* clip;
        double clipSeconds;
    };
    const Case all[] = {
        {"from0", "a 2 s clip looping from 0, the show played from 0", -1.0, -1.0, 0.0, &loop, 2.0},
        {"mid", "a 20 s clip opened mid-show: at 3 s, its window from 1 s", 3.0, -1.0, 1.0, &longer, 20.0},
        {"seeked", "the show moved to 43 s, a 20 s clip's window from 30 s", 2.0, 43.0, 30.0, &longer, 20.0},
    };
    int failures = 0;
    for (const Case& c : all) {
        if (only != "all" && only != c.name) continue;
        std::printf("\ncase %s: %s\n", c.name, c.what);
        std::vector<double> tails;
        for (int turn = 0; turn < turns; ++turn) {
            Samples s;
            s.windowStart = c.windowStart;
            s.clipSeconds = c.clipSeconds;
            const std::string& clip = *c.clip;
            const double stop = c.windowStart + seconds + 20.0;
            Kestrane_SetCurrentTimeline(-1.0);
            Kestrane_SetCurrentTimeline(0.0);
            // As the console's worker opens a preview: the file, its
            // information, then its window.
            auto open = [&]() -> void* {
                void* id = Kestrane_AddMedia(1, KESTRANE_MEDIA_VIDEO, clip.c_str(), &OnFrame, &s);
                if (!id) return nullptr;
                for (int i = 0; i < 500; ++i) {
                    double duration = 0.0;
                    if (Kestrane_GetMediaInfo(id, nullptr, nullptr, nullptr, nullptr, &duration) == 1 && duration > 0)
                        break;
                    usleep(10 * 1000);
                }
                Kestrane_SetMediaLayer(id, 1, c.windowStart, stop, nullptr);
                return id;
            };
            void* id = nullptr;
            if (c.openAt < 0) id = open();
            const Clock::time_point played = Clock::now();
            {
                std::lock_guard lk(s.lock);
                s.start = played;
                s.started = true;
            }
            Kestrane_Play();
            if (c.openAt >= 0) {
                std::this_thread::sleep_until(played + std::chrono::duration<double>(c.openAt));
                if (c.seekTo >= 0) {
                    // The console moves the preview, then plays it on.
                    std::lock_guard lk(s.lock);
                    Kestrane_SetCurrentTimeline(c.seekTo);
                    s.start = Clock::now();
                    s.showAtStart = c.seekTo;
                    Kestrane_Play();
                }
                std::thread worker([&] { id = open(); });
                worker.join();
            }
            if (!id) {
                std::fprintf(stderr, "the clip did not open\n");
                return 1;
            }
            const double from = c.openAt < 0 ? 0.0 : (c.seekTo >= 0 ? c.seekTo : c.openAt);
            std::this_thread::sleep_until(played + std::chrono::duration<double>(std::max(0.0, c.openAt) + seconds));
            Kestrane_Pause();
            Kestrane_RemoveMedia(id);
            std::vector<double> tail, whole, reported;
            double first = NAN;
            int unread = 0;
            {
                std::lock_guard lk(s.lock);
                unread = s.unread;
                for (const auto& [show, offset, said] : s.offsets) {
                    // The first half second is the start itself.
                    if (show < from + 0.5) continue;
                    if (std::isnan(first)) first = offset;
                    whole.push_back(offset);
                    if (show >= from + seconds - 10) {
                        tail.push_back(offset);
                        reported.push_back(said);
                    }
                }
            }
            if (tail.empty()) {
                std::fprintf(stderr, "no frames in turn %d\n", turn + 1);
                ++failures;
                continue;
            }
            const double t = Median(tail);
            const double lo = *std::min_element(whole.begin(), whole.end());
            const double hi = *std::max_element(whole.begin(), whole.end());
            std::printf("turn %d: %zu frames (%d unread), offset half a second in %+.1f ms, over the last 10 s median "
                        "%+.1f ms (reported position %+.1f ms), over the minute min %+.1f ms max %+.1f ms\n",
                        turn + 1, whole.size(), unread, first * 1000, t * 1000, Median(reported) * 1000, lo * 1000,
                        hi * 1000);
            tails.push_back(t * 1000);
        }
        if (tails.empty()) continue;
        bench::Turns summary;
        for (double t : tails) summary.add(t);
        std::printf("%s: offset at the end of the minute (ms, negative: behind the show): median %+.1f min %+.1f max %+.1f\n",
                    c.name, summary.median(), summary.min(), summary.max());
    }
    std::printf("load average at the end %.2f\n", bench::loadAverage());
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
