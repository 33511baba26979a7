// Placed media held open by place and time: a clip or still placed on the
// timeline is open only from shortly before its window (a still as long
// before as its decode and texture take) until the window ends, and only
// when it meets one of this server's outputs; otherwise it is closed and
// holds no decoder, thread, frame or texture (a still may keep its decoded
// picture while the memory budget has room). A pass opens, cues and closes
// without the media lock, on the media life thread, a few at a time,
// choosing each next one under the lock (quickly) from the list as it
// stands then.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <list>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "CommandUtil.h"
#include "core/FrameDue.h"
#include "core/MediaManager.h"
#include "core/MediaMemory.h"
#include "core/PlacedPath.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace {

// Jobs of one pass that run at once: a cut where several clips begin
// together has them all ready in about the time of one.
constexpr size_t kOpenersAtOnce = 4;
// With the opens a jump's hold waits for, which start whatever else runs.
constexpr size_t kJumpOpenersAtOnce = 16;
// A pass runs this often when nothing asks for one sooner.
constexpr uint32_t kLifePeriodMs = 50;
// A media whose file did not open, or gave no picture, is looked at this
// often for a change of its file.
constexpr uint32_t kRetryMs = 5000;
// A clip before its window is taken back to its first frame when it stands
// further than this from it.
constexpr double kCueSlack = 0.02;
// How far before its loop point a show that ran past its last media's end
// is taken to stand: the loop may come at any moment.
constexpr double kLoopDueSeconds = 0.001;

bool Managed(const MediaCommon& c) { return CMediaManager::PlacedByLife(c); }

bool IsOpen(IMedia* m) { return CMediaManager::IsOpenMedia(m); }

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

// What a pass does to a media, in the order it is chosen. The opens a
// time command (or an add, or the time itself) needs now come before
// anything else, so a jump's media are not queued behind the closes of
// what it left nor behind opens for later; the closes come before the
// other opens, since what they free may let those open; a cue is cheap.
enum class LifeWork {
    OpenNow,       // its window holds the timeline's time
    Close,         // not to be open, or past the memory budget
    StandStill,    // not to be open, but shown while a jump holds the picture: paused
    OpenNowAgain,  // needed now, refused for a bound before this pass's closes
    Cue,           // open before its window, away from its first frame
    OpenSoon,      // its window comes within the open-ahead time
};

int Rank(LifeWork w) {
    switch (w) {
    case LifeWork::OpenNow: return 0;
    case LifeWork::Close:
    case LifeWork::StandStill: return 1;
    case LifeWork::OpenNowAgain: return 2;
    case LifeWork::Cue: return 3;
    case LifeWork::OpenSoon: return 4;
    }
    return 5;
}

bool IsOpening(LifeWork w) { return w == LifeWork::OpenNow || w == LifeWork::OpenNowAgain || w == LifeWork::OpenSoon; }

// How much of this server's outputs a media covers where it stands, in
// stage pixels.
int64_t AreaOnOutputs(const MediaRectI& r, const std::vector<RECT>& outputs) {
    int64_t area = 0;
    for (const RECT& o : outputs) {
        const int64_t w = int64_t{std::min(r.right, o.right)} - std::max(r.left, o.left);
        const int64_t h = int64_t{std::min(r.bottom, o.bottom)} - std::max(r.top, o.top);
        if (w > 0 && h > 0) area += w * h;
    }
    return area;
}

}  // namespace

double CMediaManager::ShowEnd() const {
    double end = -HUGE_VAL;
    for (const IMedia* m : m_mediaList)
        if (PlacedByLife(m->Common())) end = std::max(end, m->Common().endTime);
    return end;
}

bool CMediaManager::IsOpenMedia(IMedia* m) {
    return m->Common().type == kMediaFileVideo ? m->GraphState() != 0 : m->Common().state != kMediaNotLoaded;
}

bool CMediaManager::PlacedByLife(const MediaCommon& c) {
    return c.placementMode == 3 && (c.type == kMediaFileVideo || c.type == kMediaPicture);
}

bool CMediaManager::WantedOpen(const MediaCommon& c, double t) {
    if (!Managed(c)) return true;
    return c.onOutput != 0 && c.startTime - OpenAhead(c) <= t && t <= c.endTime;
}

void CMediaManager::WakeMediaLife() {
    if (m_lifeThread.Running()) {
        m_lifeWake.Set();
        // A pass that runs takes up what is needed now at once.
        m_lifeKicked = true;
        m_lifeRound.notify_all();
    } else {
        MediaLifePass();
    }
}

void CMediaManager::NoteMediaFileWritten() {
    m_lifeFilesChanged = true;
    WakeMediaLife();
}

bool CMediaManager::RoomMadeFor(IMedia* m, const LifeNoRoom& refusal) const {
    if (refusal.texture && m_lifeCloses.load() == refusal.closes) return false;
    const int64_t need = m->Common().type == kMediaPicture ? CountedPictureBytes(m) : CountedClipBytes(m);
    return mediamemory::HeldBesideKept() + need <= mediamemory::Limit();
}

void CMediaManager::StartMediaLifeThread() {
    if (!m_moverThread.Running())
        m_moverThread.Start(
            [this](platform::StoppableThread& self) {
                while (platform::Event::WaitAny({&self.StopEvent(), &m_moverWake}, platform::kInfinite) != 0)
                    RunClipMoves();
            },
            "clip mover");
    if (m_lifeThread.Running()) return;
    m_lifeThread.Start(
        [this](platform::StoppableThread& self) {
            for (;;) {
                if (platform::Event::WaitAny({&self.StopEvent(), &m_lifeWake}, kLifePeriodMs) == 0) return;
                MediaLifePass();
            }
        },
        "media life");
}

void CMediaManager::StopMediaLifeThread() {
    m_moverThread.Stop();
    m_lifeThread.Stop();
}

bool CMediaManager::LeaveLife(IMedia* media) {
    std::lock_guard life(m_csLife);
    m_lifeBusy.erase(media);
    auto it = std::find(m_lifeDoomed.begin(), m_lifeDoomed.end(), media);
    if (it == m_lifeDoomed.end()) return false;
    m_lifeDoomed.erase(it);
    return true;
}

CMediaManager::PlacedOpen CMediaManager::OpenPlaced(IMedia* m, const std::string& name, int32_t layer,
                                                    int32_t reserved, int32_t stereo, double start, double end,
                                                    bool now, bool quietRefusal) {
    const uint32_t handle = m->Common().handle;
    const bool video = m->Common().type == kMediaFileVideo;
    // Logged when a clip first stays closed for a bound (or for another
    // reason than before), not at every pass that finds it so; not at all
    // when it is tried again once the pass's closes are done.
    auto refused = [&](const std::string& why) {
        if (quietRefusal) return PlacedOpen::Refused;
        {
            std::lock_guard life(m_csLife);
            std::string& last = m_lifeRefused[handle];
            if (last == why) return PlacedOpen::Refused;
            last = why;
        }
        LOGTEXT::LogError("open video bound reached: %s; %s stays closed", why.c_str(), name.c_str());
        return PlacedOpen::Refused;
    };
    // A still the memory budget has no room for now: opened again once it
    // has (the held place of a jump, or the last still before the loop
    // point, gives its room back). Logged when it first stays closed for it.
    auto noRoom = [&] {
        if (quietRefusal) return PlacedOpen::Refused;
        bool first = false;
        {
            std::lock_guard life(m_csLife);
            first = m_lifeNoRoom.emplace(handle, LifeNoRoom{false, m_lifeCloses.load()}).second;
            m_lifeRefused[handle] = "media memory bound reached";
        }
        if (first)
            LOGTEXT::LogError("media memory bound reached: %s stays off the wall until room is made", name.c_str());
        return PlacedOpen::Refused;
    };
    std::string why;
    if (video && !OpenVideoFits(m, &why)) return refused(why);
    LOGTEXT::LogDebug("will reload media %s.", name.c_str());
    {
        const std::string file = FileStamp(name);
        std::lock_guard life(m_csLife);
        m_lifeOpened[handle] = file;
    }
    // Opened at its first frame, which shows at its cut; within its window
    // (the timeline came to it by a jump, or stands in it) at the timeline's
    // place in it, sought as the file opens rather than after a first frame
    // decoded for nothing. At the window's very end that is its last frame,
    // as a time command gives it, not the first frame of a run that never
    // comes.
    // (Opened ahead across the show's end, the timeline stands past its
    // window: its first frame too.)
    auto place = [this, start, end](double duration) {
        const double now = m_dTimelineTime.load();
        return now > start && now <= end ? cmdutil::WindowPosition(now, start, end, duration) : 0.0;
    };
    if (video) m->CueNextOpenAt(place);
    // Wanted on the wall now (a jump into its window, or just before a
    // still's): its decode goes before those of media opened ahead.
    if (now) m->LoadAtOnce();
    bool ok = m->LoadResource(name, layer, reserved, stereo);
    if (ok && video) {
        // Opened meanwhile by others too: the first to find the budget
        // passed gives its room back.
        std::lock_guard bound(m_csLifeBound);
        if (!OpenVideoFits(m, &why)) {
            m->Close();
            LOGTEXT::LogDebug("reload media %s. ret=%d", name.c_str(), 0);
            return refused(why);
        }
    }
    LOGTEXT::LogDebug("reload media %s. ret=%d", name.c_str(), ok ? 1 : 0);
    if (!ok && m->RefusedForRoom()) return noRoom();
    {
        std::lock_guard life(m_csLife);
        m_lifeRefused.erase(handle);
        m_lifeNoRoom.erase(handle);
    }
    if (!ok) {
        NoteMissed(m, name, "does not open");
        return PlacedOpen::Failed;
    }
    if (!video) return PlacedOpen::Opened;
    // The time moved on while it opened (or the media could not be cued as
    // it opened): at the place now. A time command while it was sought
    // there left it to this open (it was busy): the place is read again.
    // (Only a place a second or more away: a running show moves on by what
    // a seek takes, which the time check takes up.)
    for (int tries = 0; tries < 3; ++tries) {
        const double target = place(m->GetDuration());
        if (std::fabs(m->GetPosition() - target) <= (tries == 0 ? 0.001 : 1.0)) break;
        m->SetPosition(target);
    }
    return PlacedOpen::Opened;
}

void CMediaManager::MediaLifePass() {
    std::lock_guard pass(m_csLifePass);
    // Several passes a second mostly find nothing to do: its holds of the
    // media lock note nothing, and what it changes is noted below.
    const core::QuietHolds quiet;
    CloseWholeWallClipsPastBudget();
    bool changed = false;

    // The on-output flags, when the outputs changed since they were worked
    // out (at start too): each path is looked at off the media lock.
    const std::vector<RECT> outputs = OutputStageRects();
    // Taken before the outputs are looked at: a reload asked for meanwhile
    // makes the next pass work them out again.
    const bool known = m_lifeOutputsKnown.exchange(true);
    if (!known || !SameRects(outputs, m_lifeOutputs)) {
        struct Path {
            IMedia* media;
            uint32_t handle;
            uint32_t version;
            MediaRectI base;
            double start, end;
            std::shared_ptr<const SpecialActionTable> actions;
        };
        std::vector<Path> paths;
        {
            std::lock_guard lock(m_csMedia);
            for (IMedia* m : m_mediaList) {
                MediaCommon& c = m->Common();
                if (c.placementMode != 3) continue;
                if (!c.pathActions && !c.actions.empty())
                    c.pathActions = std::make_shared<const SpecialActionTable>(c.actions);
                paths.push_back({m, c.handle, c.pathVersion, c.baseStageRect, c.startTime, c.endTime, c.pathActions});
            }
        }
        static const SpecialActionTable kNone;
        std::vector<int32_t> flags(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            const Path& p = paths[i];
            flags[i] = PathMeetsOutputs(p.base, p.start, p.end, p.actions ? *p.actions : kNone, outputs) ? 1 : 0;
        }
        {
            std::lock_guard lock(m_csMedia);
            std::unordered_map<IMedia*, uint32_t> listed;
            for (IMedia* m : m_mediaList) listed.emplace(m, m->Common().handle);
            for (size_t i = 0; i < paths.size(); ++i) {
                auto it = listed.find(paths[i].media);
                // A path changed meanwhile was worked out by its command.
                if (it == listed.end() || it->second != paths[i].handle) continue;
                MediaCommon& c = paths[i].media->Common();
                if (c.pathVersion == paths[i].version && c.onOutput != flags[i]) {
                    c.onOutput = flags[i];
                    changed = true;
                }
            }
        }
        m_lifeOutputs = outputs;
    }

    // A clip that grew past what was left: pictures kept only for later
    // give their room back first.
    if (mediamemory::Held() > mediamemory::Limit() && mediamemory::Kept() > 0) DropKeptPictures(0);

    // Each next media to work on is chosen from the list as it stands when
    // a worker is free, so a time command or an add during a long pass has
    // its media worked on next, not after every open chosen before it.
    // Needed now comes before needed soon (LifeWork), and of what is needed
    // now, the media a jump's hold waits for (the show's) first. Within
    // that, the opens are spread across the connections whose commands
    // placed the media, each one's next in turn: a peer that places
    // hundreds of media (small ones, or ones with earlier windows, from one
    // connection or from many) delays the show's by one open per
    // connection at most, never by all of its own. Of one connection's
    // media, the one covering most of this server's outputs first (what the
    // audience sees most), then the soonest window, then list order.
    // A few jobs run at once; the opens a jump waits for run beside them
    // all at once, whenever the jump comes, so its place is ready in about
    // the time of its slowest media.
    struct Job {
        IMedia* media = nullptr;
        LifeWork work = LifeWork::OpenNow;
        std::string name;
        int32_t layer = 0, reserved = 0, stereo = 0;
        double start = 0.0, end = 0.0;
        uint32_t handle = 0;
        bool awaited = false;  // a jump's hold waits for it
    };
    std::mutex roundLock;
    std::set<IMedia*> tried;                  // taken once per pass
    std::set<IMedia*> again;                  // needed now, refused before the closes: once more after them
    std::unordered_map<uint32_t, size_t> opensOf;  // opens taken so far, by connection
    int closing = 0;                          // closes running
    size_t running = 0;                       // jobs running
    bool worked = false;
    enum class Take { Job, Wait, None };
    // Chooses the next job (roundLock held); Wait: only opens are left and
    // closes still run, or only more than the workers may run at once.
    // awaitedOnly: only an open a jump waits for may be taken now.
    auto take = [&](Job& out, bool awaitedOnly) -> Take {
        const double t = m_dTimelineTime.load();
        const uint32_t tick = platform::GetTickCount();
        std::lock_guard lock(m_csMedia);
        std::lock_guard life(m_csLife);
        // A running show at its end comes back to its start, and a show
        // that loops comes back from where its loop last took it back (the
        // console's jump there): what it shows after is opened ahead across
        // that point as it is ahead of play, so the loop's cut is ready as
        // any other.
        const bool running = m_nTimelineState.load() == 1 && m_nTimelineHold.load() == 0;
        const double showEnd = ShowEnd(), loopFrom = m_dLoopFrom.load(), loopTo = m_dLoopTo.load();
        auto after = [&](double from, double to) {
            return running && std::isfinite(from) && t <= from ? to - (from - t) : NAN;
        };
        const double afterLoop = after(loopFrom, loopTo);
        // Past its last media's end a running show has nothing left to
        // play but its loop, which the console makes at its own end, often
        // later: until the loop comes the show stands just before its loop
        // point, so what shows after it stays open (or opens), cued and
        // decoded, rather than closing at the last media's end with its
        // decode or texture half made.
        const bool pastEnd = running && std::isfinite(showEnd) && t > showEnd && !std::isfinite(afterLoop);
        const double afterEnd = pastEnd ? -kLoopDueSeconds : after(showEnd, 0.0);
        // The show's media go before anyone else's (a peer's, however many
        // connections place them): those of whoever gave the outputs.
        const uint32_t show = ShowOriginFor(0);
        const bool filesChanged = m_lifeFilesChanged.exchange(false);
        bool closesLeft = closing > 0, opensLeft = false, othersLeft = false, showWaits = false;
        struct Key {
            bool others;
            int rank;
            bool awaited;
            size_t peerTurn;
            int64_t area;
            double start;
            size_t index;
            bool operator<(const Key& o) const {
                if (others != o.others) return !others;
                if (rank != o.rank) return rank < o.rank;
                if (awaited != o.awaited) return awaited;
                if (peerTurn != o.peerTurn) return peerTurn < o.peerTurn;
                // Needed now: the most covered first; needed soon: the soonest.
                if (rank == Rank(LifeWork::OpenSoon) && start != o.start) return start < o.start;
                if (area != o.area) return area > o.area;
                if (start != o.start) return start < o.start;
                return index < o.index;
            }
        };
        IMedia* best = nullptr;
        LifeWork bestWork = LifeWork::OpenNow;
        Key bestKey{};
        for (size_t i = 0; i < m_mediaList.size(); ++i) {
            IMedia* m = m_mediaList[i];
            const MediaCommon& c = m->Common();
            if (!Managed(c) || m_lifeBusy.count(m) || tried.count(m)) continue;
            // A still opens as long before its window as its decode and
            // texture take, as it knows them now.
            if (c.type == kMediaPicture) m->Common().readyAhead = m->ReadyAheadSeconds();
            const bool open = IsOpen(m);
            // The time it is wanted at: the timeline's, or where the show
            // stands after its loop.
            double at = t;
            bool want = WantedOpen(c, t);
            for (const double later : {afterLoop, afterEnd}) {
                if (want || !std::isfinite(later) || !WantedOpen(c, later)) continue;
                want = true;
                at = later;
            }
            // A media whose file did not open, or that gives no picture
            // (its decode, texture or stream failed), waits for its file to
            // change, looked at now and then and at once after an upload:
            // then it is opened again, open or closed, wherever the
            // timeline stands. A texture the driver had no memory for is a
            // moment's state instead: closed, and opened again once room is
            // made, as a still refused for the budget is.
            bool mended = false, noRoomNow = false;
            auto missed = m_lifeMissed.find(c.handle);
            if (missed == m_lifeMissed.end() && open && want && m->GivesNoPicture()) {
                if (m->RefusedForRoom()) {
                    noRoomNow = true;
                    if (m_lifeNoRoom.emplace(c.handle, LifeNoRoom{true, m_lifeCloses.load()}).second)
                        LOGTEXT::LogError("%s: the driver has no memory for its texture; it stays off the wall "
                                          "until room is made",
                                          c.name.c_str());
                    m_lifeRefused[c.handle] = "no memory for its texture";
                } else {
                    const auto opened = m_lifeOpened.find(c.handle);
                    missed = m_lifeMissed
                                 .emplace(c.handle, LifeMiss{tick, opened != m_lifeOpened.end() ? opened->second
                                                                                                : FileStamp(c.name)})
                                 .first;
                    LOGTEXT::LogError("%s gives no picture: it stays off the wall, and no jump waits for it, until "
                                      "its file changes",
                                      c.name.c_str());
                }
            }
            if (missed != m_lifeMissed.end()) {
                if (filesChanged || platform::TickDiff(tick, missed->second.checkedAt) >= kRetryMs) {
                    missed->second.checkedAt = tick;
                    if (FileStamp(c.name) != missed->second.file) {
                        m_lifeMissed.erase(missed);
                        mended = true;
                        LOGTEXT::LogInfo("%s changed: opened again", c.name.c_str());
                    }
                }
                if (!mended && want) continue;
            }
            LifeWork work;
            if (open && (!want || noRoomNow || m->PastMemoryBound())) {
                if (!noRoomNow && !m->PastMemoryBound() && (HeldOnWall(c) || HeldAtCutLocked(m, t))) {
                    // Shown while a jump holds the picture, or at its cut
                    // while what it cuts to comes: closed once that ends;
                    // standing still meanwhile.
                    if (c.type != kMediaFileVideo || c.state != kMediaPlaying) continue;
                    work = LifeWork::StandStill;
                } else {
                    work = LifeWork::Close;
                }
            } else if ((!open || mended) && want) {
                // Refused for want of room: tried again once there is some.
                if (const auto noRoom = m_lifeNoRoom.find(c.handle);
                    noRoom != m_lifeNoRoom.end() && !RoomMadeFor(m, noRoom->second))
                    continue;
                // A media whose window comes sooner than it takes to be
                // ready (a still's decode and texture, a clip's open to its
                // first frame) is needed now as much as one in its window: a
                // jump or the loop landed just before it, or onto the last
                // frame of the clip it cuts from.
                const double ready = c.type == kMediaPicture ? c.readyAhead : m->ReadySeconds();
                const bool due = c.startTime - at <= ready;
                work = c.startTime <= at || due ? (again.count(m) ? LifeWork::OpenNowAgain : LifeWork::OpenNow)
                                                : LifeWork::OpenSoon;
            } else if (open && want && c.type == kMediaFileVideo && m->GraphState() == 2 && at < c.startTime &&
                       !HeldOnWall(c) && (c.state == kMediaPlaying || std::fabs(m->GetPosition()) > kCueSlack)) {
                // Before its window again (the timeline was taken back): at
                // its first frame, so that no frame of an earlier pass shows
                // at its cut.
                work = LifeWork::Cue;
            } else {
                if (!open && !want) {
                    m_lifeRefused.erase(c.handle);
                    m_lifeNoRoom.erase(c.handle);
                }
                continue;
            }
            const bool awaited = work == LifeWork::OpenNow && JumpAwaits(c.handle);
            const bool others = work != LifeWork::Close && work != LifeWork::StandStill && show != kAnyConnection &&
                                c.origin != show;
            if (work == LifeWork::Close) closesLeft = true;
            // What the closes free may let these open.
            if (work == LifeWork::OpenNowAgain || work == LifeWork::OpenSoon) {
                opensLeft = true;
                if (closesLeft || closing > 0) {
                    showWaits = showWaits || !others;
                    continue;
                }
            }
            if (awaitedOnly && !awaited) {
                othersLeft = true;
                continue;
            }
            const auto peer = opensOf.find(c.origin);
            const Key key{others, Rank(work), awaited,
                          IsOpening(work) && peer != opensOf.end() ? peer->second : 0,
                          IsOpening(work) ? AreaOnOutputs(c.stageRect, m_lifeOutputs) : 0, c.startTime, i};
            if (!best || key < bestKey) {
                best = m;
                bestWork = work;
                bestKey = key;
            }
        }
        if (!best) return (opensLeft && (closesLeft || closing > 0)) || othersLeft ? Take::Wait : Take::None;
        // A close found after an open was chosen: the open waits for it too.
        if ((bestWork == LifeWork::OpenNowAgain || bestWork == LifeWork::OpenSoon) && closesLeft) return Take::Wait;
        // Nobody else's open goes while one of the show's waits for the
        // closes.
        if (bestKey.others && showWaits && IsOpening(bestWork)) return Take::Wait;
        const MediaCommon& c = best->Common();
        out = Job{best, bestWork, c.name, c.layer, best->LoadReserved(), c.stereoFormat, c.startTime, c.endTime,
                  c.handle, bestKey.awaited};
        tried.insert(best);
        m_lifeBusy.insert(best);
        if (IsOpening(bestWork)) ++opensOf[c.origin];
        if (bestWork == LifeWork::Close) ++closing;
        return Take::Job;
    };
    auto run = [&](const Job& j) {
        switch (j.work) {
        case LifeWork::Close:
            j.media->Close();
            // What it held may be the room a refused one waits for.
            ++m_lifeCloses;
            LOGTEXT::LogDebug("close media. %s", j.name.c_str());
            break;
        case LifeWork::StandStill:
            j.media->Pause();
            break;
        case LifeWork::Cue:
            j.media->Pause();
            j.media->SetPosition(0.0);
            break;
        case LifeWork::OpenNow:
        case LifeWork::OpenNowAgain:
        case LifeWork::OpenSoon: {
            // Needed now and refused before this pass's closes: tried again
            // once they are done before the refusal counts.
            const bool first = j.work == LifeWork::OpenNow;
            const PlacedOpen r =
                OpenPlaced(j.media, j.name, j.layer, j.reserved, j.stereo, j.start, j.end,
                           j.work != LifeWork::OpenSoon, first);
            if (r == PlacedOpen::Refused && first) {
                std::lock_guard round(roundLock);
                tried.erase(j.media);
                again.insert(j.media);
            }
            // Let go by the hold: a refusal may be for what the hold keeps
            // open, and a failed file gives nothing to wait for.
            if (r != PlacedOpen::Opened) AwaitedOpenMissed(j.handle, r == PlacedOpen::Refused);
            break;
        }
        }
    };
    // Runs jobs until none may be taken; each ends by telling the pass.
    struct Runner {
        std::thread thread;
        bool done = false;  // roundLock
    };
    std::list<Runner> runners;
    auto worker = [&](Job job, Runner* self) {
        for (;;) {
            run(job);
            const bool doomed = LeaveLife(job.media);
            if (doomed) delete job.media;  // removed while it was worked on; its handle went with the removal
            std::lock_guard round(roundLock);
            worked = true;
            if (job.work == LifeWork::Close) --closing;
            // Past the few at once (a jump's opens), it ends after its job.
            if (running > kOpenersAtOnce || take(job, false) != Take::Job) {
                --running;
                self->done = true;
                m_lifeRound.notify_all();
                return;
            }
        }
    };
    auto launch = [&](const Job& job) {
        Runner& r = runners.emplace_back();
        ++running;
        try {
            r.thread = std::thread(worker, job, &r);
            return true;
        } catch (const std::system_error&) {
            // No thread to be had: the job goes back to be chosen again.
            --running;
            runners.pop_back();
            tried.erase(job.media);
            if (IsOpening(job.work)) --opensOf[job.media->Common().origin];
            if (job.work == LifeWork::Close) --closing;
            if (LeaveLife(job.media)) delete job.media;
            return false;
        }
    };
    {
        std::unique_lock round(roundLock);
        for (;;) {
            m_lifeKicked = false;
            Take got = Take::None;
            while (running < kJumpOpenersAtOnce) {
                Job job;
                got = take(job, running >= kOpenersAtOnce);
                if (got != Take::Job || !launch(job)) break;
            }
            // Ended runners are joined as they end.
            for (auto it = runners.begin(); it != runners.end();) {
                if (!it->done) {
                    ++it;
                    continue;
                }
                round.unlock();
                it->thread.join();
                round.lock();
                it = runners.erase(it);
            }
            // Nothing runs and nothing more may start (a job without a
            // thread to run it is left to the next pass). Those that ended
            // while others were joined are joined on the way out.
            if (running == 0) {
                round.unlock();
                for (Runner& r : runners) r.thread.join();
                break;
            }
            // Until a job ends, or a jump asks for its opens; bounded, as the
            // ask comes without this lock.
            m_lifeRound.wait_for(round, std::chrono::milliseconds(20), [&] {
                return m_lifeKicked.load() || std::any_of(runners.begin(), runners.end(), [](const Runner& r) {
                           return r.done;
                       });
            });
        }
    }
    {
        std::lock_guard lock(m_csMedia);
        changed = changed || m_render.dynamicReloadDone != 1;
        m_render.dynamicReloadDone = 1;
    }
    if (changed || worked) core::NotePictureChange();
}
