// A jump's hold of the wall's picture: a time command that takes the
// timeline to placed media that are not ready to draw leaves the wall as it
// was until they are, as a cut does, rather than showing black (or half a
// picture) while they open, seek and decode their first frame.
//
// The hold waits only for the show's media, and for each only as long as
// that media's own work can take: a peer's media, a damaged file, one slow
// media or a command that a newer one superseded never holds the wall.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "CommandUtil.h"
#include "core/CommandEntry.h"
#include "core/FrameDue.h"
#include "core/MediaManager.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace {

// What a media may take at most, whatever its estimate says: past this its
// estimate is taken to be wrong, not the media to be that slow.
constexpr double kLongestReadySeconds = 60.0;

bool InWindow(const MediaCommon& c, double t) { return c.startTime <= t && t <= c.endTime; }

// Whether tick `at` has come by `now` (ticks wrap).
bool Reached(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

// Windows of bars back to back lie this far apart at most.
constexpr double kCutGapSeconds = 0.0015;

}  // namespace

std::string CMediaManager::FileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "none";
    return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

uint32_t CMediaManager::ReadyBoundMs(IMedia* m) {
    const double seconds = m->ReadySeconds();
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kLongestReadySeconds) : kLongestReadySeconds;
    return static_cast<uint32_t>(bounded * 1000.0);
}

uint32_t CMediaManager::ShowOriginFor(uint32_t sender) {
    // Those the jump's sender placed; for a sender that placed none (the
    // text port, a show controller) those of whoever gave the outputs; for
    // neither, every placed media (a server playing its own list).
    const uint32_t world = m_nShowOrigin.load();
    bool senderPlaced = false, worldPlaced = false;
    for (IMedia* m : m_mediaList) {
        const MediaCommon& c = m->Common();
        if (!PlacedByLife(c)) continue;
        senderPlaced = senderPlaced || (sender != 0 && c.origin == sender);
        worldPlaced = worldPlaced || (world != 0 && c.origin == world);
    }
    return senderPlaced ? sender : worldPlaced ? world : kAnyConnection;
}

void CMediaManager::BeginJumpHold(double shownTime, double newTime, uint32_t sender) {
    // Only the frames drawn end a hold; without an output there is no
    // picture to hold either.
    if (!m_jumpHold.drawing) return;
    const uint32_t tick = platform::GetTickCount();
    const uint32_t show = ShowOriginFor(sender);
    // What the new place shows: the placed media on an output whose window
    // holds it. The wall waits for the show's among them, but for those
    // whose open failed or that give no picture; every one of them is kept
    // off the wall until it has a frame of the new place, so nothing of a
    // place before shows after the command.
    std::map<uint32_t, JumpHold::Awaited> awaited;
    std::set<uint32_t> unready;
    std::vector<IMedia*> clips;
    {
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            if (!PlacedByLife(c) || c.visible == 0 || c.onOutput == 0 || !InWindow(c, newTime)) continue;
            if (m_lifeRefused.count(c.handle) != 0 || m_lifeMissed.count(c.handle) != 0 ||
                m_lifeNoRoom.count(c.handle) != 0)
                continue;
            unready.insert(c.handle);
            if (c.type == kMediaFileVideo) clips.push_back(m);
            if (show != kAnyConnection && c.origin != show) continue;
            const uint32_t bound = ReadyBoundMs(m);
            awaited.emplace(c.handle, JumpHold::Awaited{tick + bound, tick + kJumpAloneBoundTimes * bound});
        }
    }
    // What a clip draws now may be of the place before (off the life lock:
    // the clip's own is taken).
    for (IMedia* m : clips) {
        const MediaCommon& c = m->Common();
        m->AwaitPlace(cmdutil::WindowPosition(newTime, c.startTime, c.endTime, m->GetDuration()));
    }
    // The newest command's place is the one to come: what an earlier one
    // waited for is no longer waited for.
    m_jumpHold.unready = std::move(unready);
    if (awaited.empty()) {
        // Nothing to wait for: the new place shows at once.
        if (m_jumpHold.active) EndJumpHold();
        return;
    }
    // A later command while one holds (its time up or not: no frame has
    // ended it yet): the wall still shows the picture from before the
    // first, which is what it shows, never the place the first went to.
    if (!m_jumpHold.active) {
        m_jumpHold.active = true;
        m_jumpHold.shownTime = shownTime;
    }
    if (LOGTEXT::DebugLines()) {
        std::string handles;
        for (const auto& [handle, due] : awaited) handles += " " + std::to_string(handle);
        LOGTEXT::LogDebug("jump to %f holds the picture at %f for %zu media:%s", newTime, m_jumpHold.shownTime,
                          awaited.size(), handles.c_str());
    }
    m_jumpHold.awaited = std::move(awaited);
    m_jumpHold.show = show;
    m_jumpHold.placeShows = false;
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
    const uint32_t now = platform::GetTickCount();
    return std::all_of(m_jumpHold.awaited.begin(), m_jumpHold.awaited.end(),
                       [&](const auto& a) { return Reached(now, a.second.last); });
}

bool CMediaManager::HeldOnWall(const MediaCommon& c) const {
    // Past its time, a hold keeps nothing open, whether or not a frame has
    // been drawn since to end it (the output may draw no media meanwhile).
    return m_jumpHold.active && !JumpHoldOver() && InWindow(c, m_jumpHold.shownTime);
}

bool CMediaManager::JumpAwaits(uint32_t handle) const {
    return m_jumpHold.active && m_jumpHold.awaited.count(handle) != 0;
}

void CMediaManager::NoteMissed(IMedia* m, const std::string& name, const char* why) {
    const uint32_t handle = m->Common().handle;
    const std::string now = FileStamp(name);
    {
        std::lock_guard life(m_csLife);
        // The file as it was opened: one written anew since is opened again.
        const auto opened = m_lifeOpened.find(handle);
        const std::string file = opened != m_lifeOpened.end() ? opened->second : now;
        if (!m_lifeMissed.emplace(handle, LifeMiss{platform::GetTickCount(), file}).second) return;
    }
    LOGTEXT::LogError("%s %s: it stays off the wall, and no jump waits for it, until its file changes",
                      name.c_str(), why);
}

void CMediaManager::AwaitedOpenMissed(uint32_t handle, bool refused) {
    std::lock_guard lock(m_csMedia);
    m_jumpHold.unready.erase(handle);
    if (!m_jumpHold.active || m_jumpHold.awaited.erase(handle) == 0) return;
    if (refused) {
        // What the hold keeps open may be in the way of its room.
        LOGTEXT::LogInfo("jump: media %u refused for a bound; the picture held is let go", handle);
        EndJumpHold();
        return;
    }
    if (m_jumpHold.awaited.empty()) EndJumpHold();
}

double CMediaManager::PlacedDrawingTime(double now, const std::function<bool(IMedia*)>& drawable) {
    m_jumpHold.drawing = true;
    if (!m_jumpHold.active && m_jumpHold.unready.empty()) return now;
    const uint32_t tick = platform::GetTickCount();
    std::vector<IMedia*> missed;
    {
        // One the media-life pass works on is not ready, however it draws
        // now: a close it took before the jump (a jump straight back into
        // what was just left) would blank the wall after the hold let go.
        std::lock_guard life(m_csLife);
        std::set<uint32_t> unready;
        bool left = false;
        JumpHold::Awaited inherited{tick, tick};
        for (IMedia* m : m_mediaList) {
            const uint32_t handle = m->Common().handle;
            // Removed meanwhile: no longer listed, no longer waited for.
            if (m_jumpHold.unready.count(handle) == 0) continue;
            // A playing show has left its window (a slow open on a busy
            // machine, a cue onto a clip's last frame): the place now is
            // what follows it, which the hold waits for in its stead.
            if (!InWindow(m->Common(), now)) {
                if (const auto a = m_jumpHold.awaited.find(handle); a != m_jumpHold.awaited.end()) {
                    left = true;
                    if (Reached(a->second.due, inherited.due)) inherited.due = a->second.due;
                    if (Reached(a->second.last, inherited.last)) inherited.last = a->second.last;
                }
                continue;
            }
            if (m_lifeBusy.count(m) == 0) {
                if (drawable(m)) {
                    if (m_jumpHold.awaited.count(handle) != 0) m_jumpHold.placeShows = true;
                    continue;
                }
                if (m->GivesNoPicture()) {
                    // One refused for want of room is opened again once
                    // there is room (the media life); not waited for now.
                    if (!m->RefusedForRoom()) missed.push_back(m);
                    continue;
                }
            }
            unready.insert(handle);
        }
        if (left && m_jumpHold.active) {
            // What shows now in the place of those whose windows ended, and
            // has no frame yet, is waited for as long as they were.
            for (IMedia* m : m_mediaList) {
                const MediaCommon& c = m->Common();
                if (!PlacedByLife(c) || c.visible == 0 || c.onOutput == 0 || !InWindow(c, now) ||
                    unready.count(c.handle) != 0 || m_lifeRefused.count(c.handle) != 0 ||
                    m_lifeMissed.count(c.handle) != 0 || m_lifeNoRoom.count(c.handle) != 0 ||
                    (m_jumpHold.show != kAnyConnection && c.origin != m_jumpHold.show))
                    continue;
                if (m_lifeBusy.count(m) == 0 && (drawable(m) || m->GivesNoPicture())) continue;
                unready.insert(c.handle);
                m_jumpHold.awaited.emplace(c.handle, inherited);
            }
        }
        m_jumpHold.unready.swap(unready);
    }
    for (IMedia* m : missed) NoteMissed(m, m->Common().name, "gives no picture");
    if (!m_jumpHold.active) return now;
    for (auto it = m_jumpHold.awaited.begin(); it != m_jumpHold.awaited.end();) {
        if (m_jumpHold.unready.count(it->first) == 0) {
            it = m_jumpHold.awaited.erase(it);
        } else if (Reached(tick, it->second.due) && (m_jumpHold.placeShows || Reached(tick, it->second.last))) {
            // Slower than its own work can take: the place shows without it,
            // once something of it is there to show (a wall left black by a
            // place of nothing ready would be worse than the picture held).
            LOGTEXT::LogInfo("jump: media %u not ready in the time its work takes; the wall shows the new place "
                             "without it until it is",
                             it->first);
            it = m_jumpHold.awaited.erase(it);
        } else {
            ++it;
        }
    }
    if (m_jumpHold.awaited.empty()) {
        EndJumpHold();
        return now;
    }
    return m_jumpHold.shownTime;
}

bool CMediaManager::JumpHides(const IMedia* m) const {
    // While the hold shows the place before, what is drawn of it stays.
    return !m_jumpHold.active && !m_jumpHold.unready.empty() && m_jumpHold.unready.count(m->Common().handle) != 0;
}

bool CMediaManager::HeldAtCut(IMedia* m, double t) {
    std::lock_guard life(m_csLife);
    return HeldAtCutLocked(m, t);
}

bool CMediaManager::HeldAtCutLocked(IMedia* m, double t) {
    const MediaCommon& c = m->Common();
    if (!PlacedByLife(c) || c.visible == 0 || !(t > c.endTime) || t - c.endTime > kLongestReadySeconds) return false;
    auto overlaps = [](const MediaRectI& a, const MediaRectI& b) {
        return std::min(a.right, b.right) > std::max(a.left, b.left) &&
               std::min(a.bottom, b.bottom) > std::max(a.top, b.top);
    };
    for (IMedia* n : m_mediaList) {
        const MediaCommon& d = n->Common();
        if (n == m || !PlacedByLife(d) || d.visible == 0 || d.onOutput == 0) continue;
        // What it cuts to: begun at its end (bars lie a millisecond apart)
        // and showing now, over it.
        if (std::fabs(d.startTime - c.endTime) > kCutGapSeconds || d.startTime > t || t > d.endTime) continue;
        if (!overlaps(c.stageRect, d.stageRect)) continue;
        if (n->ShowsItsPlace()) continue;
        // One that will not come (not open nor opening, damaged, refused)
        // holds nothing, nor one later than its own work can take.
        if (!(IsOpenMedia(n) || m_lifeBusy.count(n) != 0) || m_lifeMissed.count(d.handle) != 0 ||
            m_lifeRefused.count(d.handle) != 0 || m_lifeNoRoom.count(d.handle) != 0)
            continue;
        if ((t - d.startTime) * 1000.0 > ReadyBoundMs(n)) continue;
        return true;
    }
    return false;
}

bool CMediaManager::JumpHoldActive() {
    std::lock_guard lock(m_csMedia);
    if (m_jumpHold.active && JumpHoldOver()) EndJumpHold();
    return m_jumpHold.active;
}
