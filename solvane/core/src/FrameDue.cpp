/*
 * Counts picture changes across all threads, keeps a per-thread quiet flag that QuietHolds sets
 * for its scope, and decides whether a frame must be drawn.
 */
#include "core/FrameDue.h"

#include <atomic>

namespace core {

namespace {
std::atomic<uint64_t> g_changes{0};
thread_local bool t_quiet = false;
}  // namespace

void NotePictureChange() { g_changes.fetch_add(1, std::memory_order_acq_rel); }
uint64_t PictureChanges() { return g_changes.load(std::memory_order_acquire); }

// Saving the prior flag lets nested holders restore the outer state on exit.
QuietHolds::QuietHolds() : m_was(t_quiet) { t_quiet = true; }
QuietHolds::~QuietHolds() { t_quiet = m_was; }
bool HoldsAreQuiet() { return t_quiet; }

bool FrameDue(const FrameSignals& s) {
    if (!s.drawnBefore || s.changed || s.moving) return true;
    // With safetyMs 500, an unchanged picture drawn 600 ms ago is redrawn; safetyMs 0 disables
    // this.
    return s.safetyMs > 0 && s.sinceDrawnMs >= s.safetyMs;
}

}  // namespace core
