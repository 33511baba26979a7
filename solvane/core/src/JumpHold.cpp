// A jump's hold of the wall's picture: a time command that takes the
// timeline to placed media that are not ready to draw leaves the wall as it
// was until they are, as a cut does, rather than showing black (or half a
// picture) while they open, seek and decode their first frame.
#include "core/FrameDue.h"
#include "core/MediaManager.h"
#include "platform/tick.h"
#include "util/Util.h"

void CMediaManager::BeginJumpHold(double shownTime, double newTime) {
    // Only the frames drawn end a hold; without an output there is no
    // picture to hold either.
    if (!m_jumpHold.drawing) return;
    // What the new place shows: the placed media on an output whose window
    // holds it, but for those whose open failed or was refused last time.
    std::set<uint32_t> awaited;
    {
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            if (!PlacedByLife(c) || c.visible == 0 || c.onOutput == 0) continue;
            if (!(c.startTime <= newTime && newTime <= c.endTime)) continue;
            if (m_lifeRetryAt.count(c.handle) != 0 || m_lifeRefused.count(c.handle) != 0) continue;
            awaited.insert(c.handle);
        }
    }
    if (awaited.empty()) {
        // Nothing to wait for: the new place shows at once.
        if (m_jumpHold.active) EndJumpHold();
        return;
    }
    // A hold whose time is up (no frame has ended it yet) holds nothing.
    if (!m_jumpHold.active || JumpHoldOver()) {
        m_jumpHold.active = true;
        m_jumpHold.shownTime = shownTime;
        m_jumpHold.sinceTick = platform::GetTickCount();
        LOGTEXT::LogDebug("jump to %f holds the picture at %f for %zu media", newTime, shownTime, awaited.size());
    }
    // A later command while one holds: the wall still shows the picture
    // from before the first, and the hold is not made any longer.
    m_jumpHold.awaited = std::move(awaited);
    core::NotePictureChange();
}

void CMediaManager::EndJumpHold() {
    if (!m_jumpHold.active) return;
    m_jumpHold.active = false;
    m_jumpHold.awaited.clear();
    core::NotePictureChange();
    // What the hold kept open may close now. Never a pass on this thread:
    // the drawing thread holds the media lock, which a pass takes after its own.
    if (m_lifeThread.Running()) m_lifeWake.Set();
}

bool CMediaManager::JumpHoldOver() const {
    return platform::TickDiff(platform::GetTickCount(), m_jumpHold.sinceTick) >= kJumpHoldMs;
}

bool CMediaManager::HeldOnWall(const MediaCommon& c) const {
    // Past its time, a hold keeps nothing open, whether or not a frame has
    // been drawn since to end it (the output may draw no media meanwhile).
    return m_jumpHold.active && !JumpHoldOver() && c.startTime <= m_jumpHold.shownTime &&
           m_jumpHold.shownTime <= c.endTime;
}

void CMediaManager::AwaitedOpenMissed(uint32_t handle, bool refused) {
    std::lock_guard lock(m_csMedia);
    if (!m_jumpHold.active || m_jumpHold.awaited.count(handle) == 0) return;
    if (refused) {
        LOGTEXT::LogInfo("jump: media %u refused for a bound; the picture held is let go", handle);
        EndJumpHold();
        return;
    }
    m_jumpHold.awaited.erase(handle);
    if (m_jumpHold.awaited.empty()) EndJumpHold();
}

double CMediaManager::PlacedDrawingTime(double now, const std::function<bool(IMedia*)>& drawable) {
    m_jumpHold.drawing = true;
    if (!m_jumpHold.active) return now;
    std::set<uint32_t> waiting;
    {
        // One the media-life pass works on is not ready, however it draws
        // now: a close it took before the jump (a jump straight back into
        // what was just left) would blank the wall after the hold let go.
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const uint32_t handle = m->Common().handle;
            // Removed meanwhile: no longer listed, no longer waited for.
            if (m_jumpHold.awaited.count(handle) != 0 && (m_lifeBusy.count(m) != 0 || !drawable(m)))
                waiting.insert(handle);
        }
    }
    m_jumpHold.awaited.swap(waiting);
    if (m_jumpHold.awaited.empty()) {
        EndJumpHold();
        return now;
    }
    if (JumpHoldOver()) {
        LOGTEXT::LogInfo("jump: %zu media not ready after %u ms; the wall shows the new place",
                         m_jumpHold.awaited.size(), kJumpHoldMs);
        EndJumpHold();
        return now;
    }
    return m_jumpHold.shownTime;
}

bool CMediaManager::JumpHoldActive() {
    std::lock_guard lock(m_csMedia);
    if (m_jumpHold.active && JumpHoldOver()) EndJumpHold();
    return m_jumpHold.active;
}
