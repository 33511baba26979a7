#include "core/MediaMemory.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace mediamemory {

namespace {

std::mutex g_lock;
int64_t g_clips = 0;
int64_t g_pictures = 0;

}  // namespace

int64_t Limit() {
    static const int64_t limit = [] {
        if (const char* over = std::getenv("SV_OPEN_VIDEO_MEMORY"); over && *over) {
            const long long v = std::atoll(over);
            if (v > 0) return static_cast<int64_t>(v);
        }
        const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
        const int64_t memory = pages > 0 && size > 0 ? int64_t{pages} * size : int64_t{4} << 30;
        return memory / 2;
    }();
    return limit;
}

int64_t Clips() {
    std::lock_guard lock(g_lock);
    return g_clips;
}

int64_t Pictures() {
    std::lock_guard lock(g_lock);
    return g_pictures;
}

void ChargeClips(int64_t delta) {
    std::lock_guard lock(g_lock);
    g_clips += delta;
}

bool TryChargePictures(int64_t bytes, std::string* why) {
    std::lock_guard lock(g_lock);
    if (g_clips + g_pictures + bytes > Limit()) {
        if (why)
            *why = "media memory bound reached: " + std::to_string(g_pictures >> 20) + " MB of pictures and " +
                   std::to_string(g_clips >> 20) + " MB of open clips held, " + std::to_string(bytes >> 20) +
                   " MB more asked, at most " + std::to_string(Limit() >> 20) + " MB";
        return false;
    }
    g_pictures += bytes;
    return true;
}

void ReleasePictures(int64_t bytes) {
    std::lock_guard lock(g_lock);
    g_pictures -= bytes;
}

}  // namespace mediamemory
