/*
 * Keeps process-wide byte counts for open clips, pictures and kept items under one mutex. Picture
 * charges are refused when clips plus pictures would pass a single limit, while clips are charged
 * unconditionally. MakeRoom can ask an owner-registered reclaimer to free space before a caller
 * charges more.
 */
#include "core/MediaMemory.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace mediamemory {

namespace {

std::mutex g_lock;
int64_t g_clips = 0;
int64_t g_pictures = 0;
int64_t g_kept = 0;

// The reclaimer runs under a shared hold, so that clearing it (exclusive)
// waits for the calls under way; several may run at once.
std::shared_mutex g_reclaimLock;
const void* g_reclaimOwner = nullptr;
Reclaimer g_reclaimer;

}  // namespace

int64_t Limit() {
    // Computed once, on the first call: a positive SV_OPEN_VIDEO_MEMORY wins; otherwise half of
    // physical memory (16 GiB gives 8 GiB), or half of 4 GiB if sysconf fails.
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
    // Open clips count against the same limit, so they shrink the room left for pictures.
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

int64_t Kept() {
    std::lock_guard lock(g_lock);
    return g_kept;
}

void NoteKept(int64_t delta) {
    std::lock_guard lock(g_lock);
    g_kept += delta;
}

void SetReclaimer(const void* owner, Reclaimer reclaimer) {
    std::unique_lock lock(g_reclaimLock);
    g_reclaimOwner = owner;
    g_reclaimer = std::move(reclaimer);
}

void ClearReclaimer(const void* owner) {
    std::unique_lock lock(g_reclaimLock);
    // A later registration by another owner is left in place.
    if (g_reclaimOwner != owner) return;
    g_reclaimOwner = nullptr;
    g_reclaimer = nullptr;
}

bool MakeRoom(int64_t bytes) {
    if (Held() + bytes <= Limit()) return true;
    // The reclaimer is tried only when something is kept; the bound is then checked again, since
    // reclaiming may free less than asked.
    if (Kept() > 0) {
        std::shared_lock lock(g_reclaimLock);
        if (g_reclaimer) g_reclaimer(bytes);
    }
    return Held() + bytes <= Limit();
}

}  // namespace mediamemory
