// How far the console's stage preview stands from the show's clock over a
// minute of a looping clip: a 2 s clip (25 frames a second) on a 70 s window
// of the preview timeline, played from 0. For each frame the preview hands
// over, its position is compared with where the show's clock puts the clip
// at that moment (the time since play, modulo the clip's length); a frame
// shown on time lies up to one frame before that place. Each turn prints
// the offset's median over the minute's last 10 s and its minimum and
// maximum over the whole minute; the summary gives the median, minimum and
// maximum of the turns' last-10-s medians.
//
//   bench_preview_clock [--turns N] [--cpus FIRST-LAST] [--seconds S]   3 turns of 60 s
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "cpus.h"
#include "turns.h"
#include "velmar/kestrane.h"

namespace {

namespace fs = std::filesystem;

constexpr double kClipSeconds = 2.0;
using Clock = std::chrono::steady_clock;

struct Samples {
    std::mutex lock;
    Clock::time_point start;
    bool started = false;
    std::vector<std::pair<double, double>> offsets;  // (show time, offset) in seconds
};

void OnFrame(void*, void*, const BITMAPINFOHEADER* format, double position, double, int, int state, void* user) {
    auto* s = static_cast<Samples*>(user);
    if (!format || format->biWidth == 0 || state != KESTRANE_STATE_PLAYING) return;
    std::lock_guard lk(s->lock);
    if (!s->started) return;
    const double show = std::chrono::duration<double>(Clock::now() - s->start).count();
    double offset = position - std::fmod(show, kClipSeconds);
    // Across the loop's seam the nearer repeat counts.
    if (offset > kClipSeconds / 2) offset -= kClipSeconds;
    if (offset < -kClipSeconds / 2) offset += kClipSeconds;
    s->offsets.emplace_back(show, offset);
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
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken == 1) continue;
        if (taken == 0 && std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::max(12, std::atoi(argv[++i]));
            continue;
        }
        std::fprintf(stderr, "usage: %s [--turns N] [--cpus FIRST-LAST] [--seconds S]\n", argv[0]);
        return 2;
    }
    bench::reportLoad("preview_clock");
    if (cpus.count > 0 && !bench::pinTo(cpus.first, cpus.count)) {
        std::fprintf(stderr, "cannot pin to the processors given\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_preview_clock." + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string clip = (dir / "loop.mp4").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 2 -pix_fmt yuv420p '" +
                             clip + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::printf("clip %.0f s at 25 frames a second, window 0..%d s, %d s a turn\n", kClipSeconds, seconds + 10,
                seconds);
    std::vector<double> tails;
    for (int turn = 0; turn < turns; ++turn) {
        Samples s;
        void* id = Kestrane_AddMedia(1, KESTRANE_MEDIA_VIDEO, clip.c_str(), &OnFrame, &s);
        if (!id) {
            std::fprintf(stderr, "the clip did not open\n");
            return 1;
        }
        Kestrane_SetCurrentTimeline(-1.0);
        Kestrane_SetCurrentTimeline(0.0);
        Kestrane_SetMediaLayer(id, 1, 0.0, seconds + 10.0, nullptr);
        {
            std::lock_guard lk(s.lock);
            s.start = Clock::now();
            s.started = true;
        }
        Kestrane_Play();
        while (Clock::now() - s.start < std::chrono::seconds(seconds))
            usleep(100 * 1000);
        Kestrane_Pause();
        Kestrane_RemoveMedia(id);
        std::vector<double> tail, all;
        {
            std::lock_guard lk(s.lock);
            for (const auto& [show, offset] : s.offsets) {
                // The first half second is the start itself.
                if (show < 0.5) continue;
                all.push_back(offset);
                if (show >= seconds - 10) tail.push_back(offset);
            }
        }
        if (tail.empty()) {
            std::fprintf(stderr, "no frames in turn %d\n", turn + 1);
            return 1;
        }
        const double t = Median(tail);
        const double lo = *std::min_element(all.begin(), all.end());
        const double hi = *std::max_element(all.begin(), all.end());
        std::printf("turn %d: %zu frames, offset over the last 10 s median %+.1f ms, over the minute min %+.1f ms max %+.1f ms\n",
                    turn + 1, all.size(), t * 1000, lo * 1000, hi * 1000);
        tails.push_back(t * 1000);
    }
    bench::Turns summary;
    for (double t : tails) summary.add(t);
    std::printf("offset at the end of the minute (ms, negative: behind the show): median %+.1f min %+.1f max %+.1f\n",
                summary.median(), summary.min(), summary.max());
    std::printf("load average at the end %.2f\n", bench::loadAverage());
    fs::remove_all(dir);
    return 0;
}
