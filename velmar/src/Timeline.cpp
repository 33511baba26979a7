// The preview timeline: a clock started by Kestrane_Play and a thread that,
// every 10 ms, loads, plays, stops and closes the video files of the media
// list by their time windows. Each pass takes the list as it stands, so a
// video added while the timeline runs joins it.
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "Library.h"
#include "platform/tick.h"
#include "util/Util.h"
#include "velmar/MediaLibrary.h"
#include "velmar/kestrane.h"

namespace velmar {
namespace {

std::atomic<platform::TickSource*> g_tickSource{nullptr};

uint32_t TimelineTick() {
    platform::TickSource* source = g_tickSource.load();
    return source ? source->NowMs() : platform::GetTickCount();
}

// Timeline time in seconds; timelineLock held.
double TimelineNowLocked() {
    const Library& lib = Lib();
    return platform::TickDiff(TimelineTick(), lib.timelineStartTick) / 1000.0 * lib.timelineRate + lib.timelineBase;
}

// Asks the openers for the video open (or closed); listLock is taken here.
// A wish still queued is replaced: the latest decision counts.
void Want(FileVideo* video, bool open) {
    Library& lib = Lib();
    {
        std::lock_guard lk(lib.listLock);
        if (video->m_nWanted == -1) {
            if ((video->m_bLoaded != 0) == open && !video->m_bOpenerBusy) return;
            lib.openQueue.push_back(reinterpret_cast<uintptr_t>(video->m_id));
        }
        video->m_nWanted = open ? 1 : 0;
    }
    lib.openWake.Set();
}

// A video file is open from 5 s before its window until 2 s after it and
// closed outside; the openers do it, shortly after. Whether it is open and
// within that span now (one being opened or closed is not, until done).
bool ApplyLoadingWindow(FileVideo* video, double now) {
    const bool inside = video->m_fStartTime - now <= 5.0 && now - video->m_fStopTime <= 2.0;
    Want(video, inside);
    return inside && video->m_bLoaded != 0 && !video->m_bOpenerBusy;
}

// Whether a media has a time window: one just added has none (-1) until
// its caller sets it, and timeline times are never negative.
bool Placed(const MediaBaseClass* m) { return m->m_fStopTime >= 0.0; }

// Just before a video's end: where a run that ends with its window holds.
constexpr double kBeforeEnd = 0.001;

// Where a video stands in its window at timeline time t: a window longer
// than the video repeats it. At the window's end a run that ends there holds
// its last frame, as the walls do, not the first frame of a run that never
// comes.
double WindowPlace(const FileVideo* video, double t) {
    double local = t - video->m_fStartTime;
    const double d = video->DurationSeconds();
    if (d > 0.0) {
        const double n = std::trunc(local / d);
        if (n > 0) local -= n * d;
        if (n > 0 && t >= video->m_fStopTime && local < kBeforeEnd && d > kBeforeEnd) local = d - kBeforeEnd;
    }
    return local;
}

// A video is started where the timeline stands: seeked there first when it
// stands further off than a few frames (just opened, or left elsewhere).
constexpr double kStartSeekSeconds = 0.2;

// A video before its window stands paused on its first frame, as the walls
// cue theirs, so that its cut shows that frame: one that an earlier pass ran
// to its end (stopped, its last frame still the one handed out), or that a
// jump or a pause left inside its window, would show that frame at the cut
// until its run's first frame came. One cued already is left alone.
void CueAtStart(FileVideo* video) {
    if (video->m_nState != kStatePaused) {
        // Stopped, it stands at its start and hands that frame over as it
        // pauses; playing, it is paused first and sent back below.
        video->Pause();
    }
    if (std::fabs(video->PositionSeconds()) > 0.0001) {
        video->Seek(0.0);
        LOGTEXT::LogInfo("media %s cued at its start", video->m_path.c_str());
    }
}

// The media of an id while it is in the list; the pointer stays valid while
// timelineLock is held.
MediaBaseClass* FindListed(uintptr_t id) {
    std::lock_guard lk(Lib().listLock);
    return FindListedLocked(reinterpret_cast<void*>(id));
}

std::vector<uintptr_t> ListedIds() {
    std::lock_guard lk(Lib().listLock);
    std::vector<uintptr_t> ids;
    for (MediaBaseClass* m : Lib().list) ids.push_back(reinterpret_cast<uintptr_t>(m->m_id));
    return ids;
}

// One pass over the given media; timelineLock held. Ids of media removed
// since the copy was taken are skipped.
void PassLocked(const std::vector<uintptr_t>& ids) {
    Library& lib = Lib();
    for (uintptr_t id : ids) {
        MediaBaseClass* m = FindListed(id);
        // Still pictures stay loaded from their adding until their removal.
        if (!m || m->m_nKind != kKindVideo) continue;
        auto* video = static_cast<FileVideo*>(m);
        // Not placed on the timeline yet (just added, its window on its
        // way): outside every window it would be closed and stopped, and
        // opened again once placed.
        if (!Placed(video)) continue;
        const double now = TimelineNowLocked();
        lib.timelineLast = now;
        const bool loaded = ApplyLoadingWindow(video, now);
        if (video->m_fStartTime < now && now < video->m_fStopTime) {
            if (loaded && video->m_nState != kStatePlaying) {
                // The preview keeps the show's clock, not the player's own:
                // a video opened while the show plays, or started again at
                // the end of a repeat, starts at the timeline's place rather
                // than at the frame it holds, so it does not fall behind by
                // the time each start takes.
                const double place = WindowPlace(video, now);
                const double position = video->PositionSeconds();
                const double d = video->DurationSeconds();
                if (d > 0.0 && d - place < kStartSeekSeconds && position < kStartSeekSeconds) {
                    // Back at its start just before the repeat begins (the
                    // end came a frame early): it starts there in a moment,
                    // rather than seek to its last frame now.
                    continue;
                }
                LOGTEXT::LogInfo("media %s will play. current play time=%f", video->m_path.c_str(), now);
                if (std::fabs(position - place) > kStartSeekSeconds) video->Seek(place);
                video->PlayFrom(place);
                LOGTEXT::LogInfo("after play");
            }
        } else if (now < video->m_fStartTime && loaded) {
            CueAtStart(video);
        } else if (now > video->m_fStopTime && loaded && video->m_nState != kStateStopped) {
            LOGTEXT::LogInfo("media %s will stop. current stop time=%f", video->m_path.c_str(), now);
            video->Stop();
            LOGTEXT::LogInfo("after stop");
            if (video->m_callback) {
                const BITMAPINFOHEADER none{};
                video->Notify(&none, 0.0, 0.0, 0, kStateStopped);
            }
            LOGTEXT::LogInfo("after callback");
        }
    }
}

void MediaScheduleThread(platform::StoppableThread& self) {
    Library& lib = Lib();
    // Runs while the show plays, also over an empty list: the console opens
    // a video's preview only shortly before its window.
    LOGTEXT::LogInfo("enter media time check thread");
    for (;;) {
        {
            std::lock_guard lk(lib.timelineLock);
            // A pause or stop that came while this pass waited for the lock
            // has already applied itself: no video may start after it.
            if (self.StopRequested()) {
                LOGTEXT::LogInfo("check thread stop thread");
                break;
            }
            // The list as it is now: the console opens a video's preview
            // shortly before its window, while the timeline runs.
            PassLocked(ListedIds());
        }
        if (self.StopEvent().Wait(10)) {
            LOGTEXT::LogInfo("check thread wait signal");
            break;
        }
        if (self.StopRequested()) {
            LOGTEXT::LogInfo("check thread stop thread");
            break;
        }
    }
    LOGTEXT::LogInfo("leave media time check thread");
}

// Opens or closes the files the timeline asked for, one at a time on each
// opener; a file just opened while the show stands still is put where the
// timeline stands (playing, the next pass starts it there).
constexpr int kOpeners = 2;
// How long a file to be closed may take to hand over its first frame.
constexpr uint32_t kCueBeforeCloseMs = 500;

void PlaceOpened(uintptr_t id) {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineLock);
    MediaBaseClass* m = FindListed(id);
    if (!m || m->m_nKind != kKindVideo) return;
    auto* video = static_cast<FileVideo*>(m);
    if (!video->m_bLoaded || video->m_bOpenerBusy || !Placed(video) || lib.timelinePlaying) return;
    const double t = lib.timelineBase;
    if (video->m_fStartTime <= t && t <= video->m_fStopTime) {
        const double local = WindowPlace(video, t);
        if (std::fabs(local - video->PositionSeconds()) > 0.0001) video->Seek(local);
    }
}

void OpenerLoop(platform::StoppableThread& self) {
    Library& lib = Lib();
    while (platform::Event::WaitAny({&self.StopEvent(), &lib.openWake}) == 1) {
        while (!self.StopRequested()) {
            FileVideo* video = nullptr;
            uintptr_t id = 0;
            bool open = false;
            std::string path;
            int32_t layer = 0, split = 0;
            {
                // No pass or jump is at the file once it is marked busy.
                std::lock_guard tl(lib.timelineLock);
                std::lock_guard lk(lib.listLock);
                if (lib.openQueue.empty()) break;
                id = lib.openQueue.front();
                lib.openQueue.pop_front();
                // The other opener takes the next one.
                if (!lib.openQueue.empty()) lib.openWake.Set();
                MediaBaseClass* m = FindListedLocked(reinterpret_cast<void*>(id));
                if (m && m->m_nKind == kKindVideo && m->m_bOpenerBusy) {
                    // The other opener is at it: it queues the wish again
                    // when done.
                } else if (m && m->m_nKind == kKindVideo) {
                    video = static_cast<FileVideo*>(m);
                    const int32_t wanted = std::exchange(video->m_nWanted, -1);
                    if (wanted == -1 || (video->m_bLoaded != 0) == (wanted == 1)) {
                        video = nullptr;
                    } else {
                        open = wanted == 1;
                        path = video->m_path;
                        layer = video->m_nLayer;
                        split = video->m_nSplit;
                        video->m_bOpenerBusy = true;
                        ++lib.openersBusy;
                    }
                }
            }
            if (!video) {
                lib.openDone.notify_all();
                continue;
            }
            bool opened = false;
            if (open) {
                LOGTEXT::LogInfo("open %s for dyminic", path.c_str());
                opened = video->LoadResource(path, 0, layer, split);
                LOGTEXT::LogInfo("load %s for dyminic.ret=%d", path.c_str(), opened ? 1 : 0);
            } else {
                LOGTEXT::LogInfo("close %s for dyminic", path.c_str());
                // The caller keeps the last picture handed over while the
                // file is closed and shows it as soon as the video comes on
                // again: a show looping back to its start would cut to the
                // frame the last run ended on. The first frame goes last.
                if (video->m_callback && !video->HandOverFirstFrame(kCueBeforeCloseMs))
                    LOGTEXT::LogInfo("%s closed without its first frame handed over", path.c_str());
                video->Close();
            }
            {
                std::lock_guard lk(lib.listLock);
                video->m_bOpenerBusy = false;
                --lib.openersBusy;
                // A rate given while the file opened holds for it.
                if (opened) video->SetRate(video->Rate());
                // Asked for again meanwhile.
                if (video->m_nWanted != -1) {
                    lib.openQueue.push_back(id);
                    lib.openWake.Set();
                }
            }
            lib.openDone.notify_all();
            if (opened) PlaceOpened(id);
        }
    }
}

}  // namespace

void StartOpeners() {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineThreadLock);
    if (!lib.openers.empty()) return;
    for (int i = 0; i < kOpeners; ++i) {
        lib.openers.push_back(std::make_unique<platform::StoppableThread>());
        lib.openers.back()->Start(OpenerLoop, "velmar-open");
    }
}

void StopOpeners() {
    Library& lib = Lib();
    std::vector<std::unique_ptr<platform::StoppableThread>> openers;
    {
        std::lock_guard lk(lib.timelineThreadLock);
        openers.swap(lib.openers);
    }
    for (auto& t : openers) t->Stop();
    std::lock_guard lk(lib.listLock);
    lib.openQueue.clear();
}

void WaitForOpener(std::unique_lock<std::mutex>& lock, MediaBaseClass* media) {
    Library& lib = Lib();
    lib.openDone.wait(lock, [&] { return media ? !media->m_bOpenerBusy.load() : lib.openersBusy == 0; });
}

bool WaitForTimelineFiles(uint32_t timeoutMs) {
    Library& lib = Lib();
    std::unique_lock lk(lib.listLock);
    return lib.openDone.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                                 [&] { return lib.openQueue.empty() && lib.openersBusy == 0; });
}

void StopPlayThread() {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineThreadLock);
    if (!lib.timelineThread) return;
    LOGTEXT::LogInfo("enter StopPlayThread");
    // A pass that opens a file may outlast the wait; the thread is then left
    // to end on its own stop, and it only reaches media through the list.
    lib.timelineThread->Stop(100, "StopPlayThread: the timeline thread did not end in time");
    lib.timelineThread.reset();
    LOGTEXT::LogInfo("leave StopPlayThread");
}

void SetTimelineTickSource(platform::TickSource* source) { g_tickSource = source; }

void StepTimeline() {
    std::lock_guard lk(Lib().timelineLock);
    PassLocked(ListedIds());
}

bool TimelineRunning() {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineThreadLock);
    return lib.timelineThread && lib.timelineThread->Running();
}

}  // namespace velmar

using namespace velmar;

extern "C" {

int Kestrane_Play() {
    LOGTEXT::LogInfo("Kestrane_Play is in");
    EnsureStarted();
    Library& lib = Lib();
    {
        std::lock_guard lk(lib.timelineLock);
        lib.timelineStartTick = TimelineTick();
        lib.timelinePlaying = true;
    }
    StopPlayThread();
    {
        std::lock_guard lk(lib.timelineThreadLock);
        lib.timelineThread = std::make_unique<platform::StoppableThread>();
        lib.timelineThread->Start(MediaScheduleThread, "velmar-timeline");
    }
    LOGTEXT::LogInfo("Kestrane_Play is over");
    return 1;
}

int Kestrane_SetCurrentTimeline(double t) {
    LOGTEXT::LogInfo("Kestrane_SetCurrentTimeline is in. ftime=%f", t);
    if (!std::isfinite(t)) {
        LOGTEXT::LogError("Kestrane_SetCurrentTimeline: time is not a number");
        return 0;
    }
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineLock);
    if (std::fabs(t - lib.timelineLast) <= 0.00001) {
        LOGTEXT::LogInfo("Kestrane_SetCurrentTimeline is out off. ");
        return 1;
    }
    lib.timelineBase = t;
    lib.timelineLast = t;
    // The clock restarts at t, so a jump while playing lands on t itself
    // rather than on t plus the time already played.
    lib.timelineStartTick = TimelineTick();
    for (uintptr_t id : ListedIds()) {
        MediaBaseClass* m = FindListed(id);
        if (!m || m->m_nKind != kKindVideo) continue;
        auto* video = static_cast<FileVideo*>(m);
        if (!Placed(video)) continue;
        if (!ApplyLoadingWindow(video, t)) continue;
        if (video->m_nState == kStatePlaying) {
            LOGTEXT::LogInfo("pause %s first", video->m_path.c_str());
            video->Pause();
            LOGTEXT::LogInfo("after pause");
        }
        if (video->m_fStartTime <= t && t <= video->m_fStopTime) {
            const double local = WindowPlace(video, t);
            if (std::fabs(local - video->PositionSeconds()) > 0.0001) {
                video->Seek(local);
                LOGTEXT::LogInfo("tolva %s setpos %f", video->m_path.c_str(), local);
            }
        } else if (t < video->m_fStartTime) {
            CueAtStart(video);
        }
    }
    LOGTEXT::LogInfo("Kestrane_SetCurrentTimeline is out off. ");
    return 1;
}

}  // extern "C"

namespace velmar {

void HoldTimeline(bool pause) {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineLock);
    if (lib.timelinePlaying && pause) {
        lib.timelineBase = TimelineNowLocked();
        lib.timelineLast = lib.timelineBase;
        lib.timelineStartTick = TimelineTick();
    }
    lib.timelinePlaying = false;
    ApplyToListedMedia(pause);
}

void SetTimelineRate(double rate) {
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineLock);
    if (lib.timelinePlaying) {
        lib.timelineBase = TimelineNowLocked();
        lib.timelineStartTick = TimelineTick();
    }
    lib.timelineRate = rate;
}

}  // namespace velmar

extern "C" {

int Kestrane_SetMediaLayer(void* media, int layer, double start, double stop, const RECT* rect) {
    LOGTEXT::LogInfo("Kestrane_SetMediaLayer is in");
    Library& lib = Lib();
    std::lock_guard lk(lib.timelineLock);
    MediaBaseClass* m = FindListed(reinterpret_cast<uintptr_t>(media));
    if (!m) {
        LOGTEXT::LogInfo("Kestrane_SetMediaLayer leave for nothing");
        return 0;
    }
    if (std::fabs(stop - m->m_fStopTime) > 0.0001 || std::fabs(start - m->m_fStartTime) > 0.0001) {
        m->m_fStartTime = start;
        m->m_fStopTime = stop;
        m->m_nLayer = layer;
        if (rect) {
            m->m_rect[0] = rect->left;
            m->m_rect[1] = rect->top;
            m->m_rect[2] = rect->right;
            m->m_rect[3] = rect->bottom;
        }
        // Where the timeline stands now: while the show plays that is past
        // the time it started from.
        const double base = lib.timelinePlaying ? TimelineNowLocked() : lib.timelineBase;
        // A video that already stands there (one just opened, at its start)
        // is not sent to decode its first picture again.
        if (m->m_nKind == kKindVideo && !m->m_bOpenerBusy && m->m_bLoaded && start <= base && base < stop) {
            auto* video = static_cast<FileVideo*>(m);
            const double place = WindowPlace(video, base);
            if (std::fabs(place - video->PositionSeconds()) > 0.0001) video->Seek(place);
        }
    }
    LOGTEXT::LogInfo("Kestrane_SetMediaLayer leave and have set the value");
    return 1;
}

}  // extern "C"
