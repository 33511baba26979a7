/*
 * Keeps the library's shared state and carries out the plain exports over it. Every media lives in
 * Lib().live, keyed by its numeric id. Video files and pictures are also kept in Lib().list, which
 * the timeline and the list exports walk; both containers are read and changed under listLock. A
 * video file reports events through PostEvent, which queues only the id; the notify thread later
 * looks that id up again and lets the file handle its events. AddMedia starts the notify thread
 * and the openers through EnsureStarted before loading, and Shutdown stops them only after every
 * media is gone.
 */
#include "Library.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "util/Util.h"
#include "velmar/MediaLibrary.h"
#include "velmar/kestrane.h"

namespace velmar {

Library& Lib() {
    // Never destroyed: the atexit path tears it down in order instead, and no
    // thread may meet a destroyed lock during exit.
    static Library* lib = new Library;
    return *lib;
}

// Looks an id up among all live media, listed or not; the caller holds listLock, and the pointer
// stays usable only while that lock is held.
MediaBaseClass* FindLiveLocked(void* media) {
    auto& lib = Lib();
    const auto it = lib.live.find(reinterpret_cast<uintptr_t>(media));
    return it == lib.live.end() ? nullptr : it->second.get();
}

// A live media that is also in the list, so capture devices and screen captures are never found
// here; the list search is linear.
MediaBaseClass* FindListedLocked(void* media) {
    MediaBaseClass* m = FindLiveLocked(media);
    if (!m) return nullptr;
    const auto& list = Lib().list;
    return std::find(list.begin(), list.end(), m) != list.end() ? m : nullptr;
}

namespace {

std::once_flag g_atexitOnce;
// Set only by AtExit, so ReleaseRenderContext can tell whether the process is exiting.
bool g_exiting = false;

void AtExit() {
    g_exiting = true;
    Shutdown();
}

// Body of the notify thread. It wakes on the stop event (index 0), which ends the loop, or on a
// posted event. Each wake swaps the whole queue out under notifyLock, so PostEvent can keep
// queueing while the events are handled under listLock.
void NotifyLoop(platform::StoppableThread& self) {
    auto& lib = Lib();
    while (platform::Event::WaitAny({&self.StopEvent(), &lib.notifyWake}) == 1) {
        std::deque<uintptr_t> ids;
        {
            std::lock_guard lk(lib.notifyLock);
            ids.swap(lib.notifyQueue);
        }
        for (uintptr_t id : ids) {
            // A media removed after its event was queued is skipped.
            std::lock_guard lk(lib.listLock);
            MediaBaseClass* m = FindLiveLocked(reinterpret_cast<void*>(id));
            // One the timeline's opener works on takes its events when done.
            if (m && m->m_nKind == kKindVideo && !m->m_bOpenerBusy) static_cast<FileVideo*>(m)->HandleEvents();
        }
    }
}

// Queues the id, not the pointer, so an event for a media removed in between finds nothing in
// NotifyLoop. Several posts before one wake are all handled in that wake.
void PostEvent(FileVideo* video) {
    auto& lib = Lib();
    {
        std::lock_guard lk(lib.notifyLock);
        lib.notifyQueue.push_back(reinterpret_cast<uintptr_t>(video->m_id));
    }
    lib.notifyWake.Set();
}

// Takes every media out (or the one given) under the lock; the caller
// destroys them after releasing it.
std::vector<std::unique_ptr<MediaBaseClass>> TakeOut(void* media, bool all) {
    auto& lib = Lib();
    std::vector<std::unique_ptr<MediaBaseClass>> out;
    // timelineLock is taken before listLock, so a timeline pass is never under way while media
    // leave the list.
    std::lock_guard tl(lib.timelineLock);
    std::unique_lock lk(lib.listLock);
    if (all) {
        // The list holds raw pointers into live, so both containers are cleared together once no
        // opener is at work.
        WaitForOpener(lk, nullptr);
        for (auto& [id, m] : lib.live) out.push_back(std::move(m));
        lib.live.clear();
        lib.list.clear();
        return out;
    }
    auto it = lib.live.find(reinterpret_cast<uintptr_t>(media));
    if (it == lib.live.end()) return out;
    // A file the timeline's opener opens or closes goes once it is done.
    WaitForOpener(lk, it->second.get());
    // WaitForOpener is handed the lock itself, so the entry is looked up again after it returns;
    // another removal may already have taken it, and the result is then empty.
    it = lib.live.find(reinterpret_cast<uintptr_t>(media));
    if (it == lib.live.end()) return out;
    std::erase(lib.list, it->second.get());
    out.push_back(std::move(it->second));
    lib.live.erase(it);
    return out;
}

// Runs after TakeOut has released its locks, so Close runs without listLock held, and a callback
// calling Kestrane_GetMediaInfo can still take that lock.
void Destroy(std::vector<std::unique_ptr<MediaBaseClass>>& media) {
    for (auto& m : media) {
        LOGTEXT::LogInfo("will remove it ");
        m->Close();
        m.reset();
    }
}


}  // namespace

void EnsureStarted() {
    // AtExit is registered once, however many adds reach this.
    std::call_once(g_atexitOnce, [] { std::atexit(AtExit); });
    auto& lib = Lib();
    // A caller may add media on a thread of its own while another plays.
    static std::mutex startLock;
    std::lock_guard lk(startLock);
    // startLock makes sure that two adds on different threads start the notify thread only once.
    if (!lib.notifier.Running()) lib.notifier.Start(NotifyLoop, "velmar-notify");
    StartOpeners();
}

// ------------------------------------------------------ C++ side ----

void Shutdown() {
    auto& lib = Lib();
    // The play thread stops before media are taken out, and the openers only after every media is
    // destroyed. Events still queued are dropped once the notify thread has stopped.
    StopPlayThread();
    auto all = TakeOut(nullptr, true);
    Destroy(all);
    StopOpeners();
    lib.notifier.Stop();
    {
        std::lock_guard lk(lib.notifyLock);
        lib.notifyQueue.clear();
    }
    ReleaseRenderContext(g_exiting);
}

// An empty function brings back the machine's own devices, because CaptureSources falls back to
// them.
void SetCaptureSourceLister(std::function<std::vector<CaptureSource>()> lister) {
    auto& lib = Lib();
    std::lock_guard lk(lib.captureLock);
    lib.captureLister = std::move(lister);
}

std::vector<CaptureSource> CaptureSources() {
    auto& lib = Lib();
    {
        std::lock_guard lk(lib.captureLock);
        // The lister runs while captureLock is held, so it must not call SetCaptureSourceLister
        // itself.
        if (lib.captureLister) return lib.captureLister();
    }
    std::vector<CaptureSource> out;
    for (const av::CaptureDevice& d : av::ListVideoCaptureDevices())
        out.push_back(CaptureSource{d.name, d.inputFormat, d.url, d.options});
    return out;
}

bool CopyMediaFrame(void* media, FrameCopy& out) {
    auto& lib = Lib();
    std::lock_guard lk(lib.listLock);
    MediaBaseClass* m = FindLiveLocked(media);
    if (!m) return false;
    auto lock = m->LockFrame();
    // Copies no more than both the buffer and the frame size allow. For example, an 8,294,400-byte
    // buffer left from a larger picture with a frame size of 6,220,800 copies 6,220,800 bytes. A
    // negative frame size counts as 0 and gives false.
    const size_t size = std::min(m->m_frame.size(), static_cast<size_t>(std::max(m->m_nFrameSize, 0)));
    if (m->m_nWidth <= 0 || m->m_nHeight <= 0 || size == 0) return false;
    out.width = m->m_nWidth;
    out.height = m->m_nHeight;
    out.stride = m->m_nStride;
    out.bitsPerPixel = m->m_nBitsPerPixel;
    out.bits.assign(m->m_frame.data(), m->m_frame.data() + size);
    return true;
}

int MediaPlayState(void* media) {
    std::lock_guard lk(Lib().listLock);
    MediaBaseClass* m = FindLiveLocked(media);
    return m ? m->m_nState.load() : 0;
}

double MediaEngineRate(void* media) {
    std::lock_guard lk(Lib().listLock);
    MediaBaseClass* m = FindLiveLocked(media);
    if (!m || m->m_nKind != kKindVideo) return 0.0;
    auto* video = static_cast<FileVideo*>(m);
    // 0 unless the file is loaded, no opener holds it and its player is open, so a file the
    // timeline has closed reports no rate.
    return video->m_bLoaded && !video->m_bOpenerBusy && video->Player().IsOpen() ? video->Player().Rate() : 0.0;
}

int LiveMediaCount() {
    auto& lib = Lib();
    std::lock_guard lk(lib.listLock);
    return static_cast<int>(lib.live.size());
}

bool IsLiveMedia(void* media) {
    std::lock_guard lk(Lib().listLock);
    return FindLiveLocked(media) != nullptr;
}

}  // namespace velmar

using namespace velmar;

// ----------------------------------------------------------- exports ----

namespace {

// Kestrane_AddMedia; a video file is read through a copy of fd when fd >= 0.
void* AddMedia(int layer, int type, const char* path, KestraneMediaCallback callback, void* user, int fd) {
    LOGTEXT::LogInfo("Kestrane_AddMedia is in");
    if (!path) {
        LOGTEXT::LogInfo("Kestrane_AddMedia leave for NULL");
        return nullptr;
    }
    LOGTEXT::LogInfo("media path=%s,layer=%d,type=%d", path, layer, type);
    auto& lib = Lib();
    std::unique_ptr<MediaBaseClass> media;
    // The object is made before an id is spent, so an unknown type uses up no id.
    switch (type) {
        case KESTRANE_MEDIA_VIDEO: media = std::make_unique<FileVideo>(); break;
        case KESTRANE_MEDIA_CAPTURE: media = std::make_unique<InputVideo>(); break;
        case KESTRANE_MEDIA_PICTURE: media = std::make_unique<BMP>(); break;
        case KESTRANE_MEDIA_SCREEN: media = std::make_unique<CScreenCapGDI>(); break;
        default:
            LOGTEXT::LogInfo("Kestrane_AddMedia leave. add result=%p", static_cast<void*>(nullptr));
            return nullptr;
    }
    {
        std::lock_guard lk(lib.listLock);
        // Numbers are never handed out twice, so a stale id never names a
        // newer media; they stay within an int for callers that keep one.
        if (lib.nextId >= static_cast<uintptr_t>(INT_MAX)) {
            LOGTEXT::LogError("Kestrane_AddMedia: media ids used up");
            return nullptr;
        }
        media->m_id = reinterpret_cast<void*>(lib.nextId++);
    }
    EnsureStarted();
    // The callback is in place before any source thread can call it.
    media->m_callback = callback;
    media->m_user = user;
    bool ok = false;
    bool listed = false;
    switch (type) {
        case KESTRANE_MEDIA_VIDEO: {
            auto* video = static_cast<FileVideo*>(media.get());
            video->m_onEvent = PostEvent;
            // A failed copy of the descriptor fails the add without loading anything.
            ok = (fd < 0 || video->UseDescriptor(fd)) && video->LoadResource(path, 0, layer, -1);
            listed = true;
            break;
        }
        case KESTRANE_MEDIA_PICTURE:
            ok = media->LoadResource(path, 0, layer, -1);
            listed = true;
            break;
        case KESTRANE_MEDIA_SCREEN:
            // Screen captures and capture devices enter only live, not the list, so the list
            // exports and the timeline never reach them.
            ok = media->LoadResource(path, layer, 0, -1);
            break;
        case KESTRANE_MEDIA_CAPTURE: {
            auto* capture = static_cast<InputVideo*>(media.get());
            // atoi reads the leading decimal digits; text with none opens device 0.
            ok = capture->Open(std::atoi(path));
            if (ok) {
                capture->m_path = path;
                capture->Play();
            }
            break;
        }
    }
    // A failed media is closed and destroyed here, and its id is not handed out again.
    if (!ok) {
        media->Close();
        LOGTEXT::LogInfo("Kestrane_AddMedia leave. add result=%p", static_cast<void*>(nullptr));
        return nullptr;
    }
    LOGTEXT::LogInfo("load ok");
    MediaBaseClass* raw = media.get();
    void* id = raw->m_id;
    {
        // Both containers are filled under one hold of listLock, so no reader sees the media
        // listed but not live.
        std::lock_guard lk(lib.listLock);
        if (listed) lib.list.push_back(raw);
        lib.live.emplace(reinterpret_cast<uintptr_t>(id), std::move(media));
    }
    // A still picture reports its load once, on the caller's thread, with position and duration 0.
    // Its format is copied under the frame lock, and the callback runs without that lock.
    if (type == KESTRANE_MEDIA_PICTURE && callback) {
        BITMAPINFOHEADER header;
        {
            auto lock = raw->LockFrame();
            header = raw->FormatLocked();
        }
        raw->Notify(&header, 0.0, 0.0, 0, KESTRANE_STATE_PLAYING);
    }
    LOGTEXT::LogInfo("Kestrane_AddMedia leave. add result=%p", id);
    return id;
}

}  // namespace

namespace velmar {

void* AddVideoFromDescriptor(int layer, int fd, const char* path, KestraneMediaCallback callback, void* user) {
    // A negative descriptor is refused here, since AddMedia reads a negative fd as none and would
    // then open path.
    if (fd < 0) return nullptr;
    return AddMedia(layer, KESTRANE_MEDIA_VIDEO, path, callback, user, fd);
}

}  // namespace velmar

extern "C" {

void* Kestrane_AddMedia(int layer, int type, const char* path, KestraneMediaCallback callback, void* user) {
    return AddMedia(layer, type, path, callback, user, -1);
}

int Kestrane_GetMediaInfo(void* media, void** frame, int* width, int* height, double* position,
                          double* duration) {
    LOGTEXT::LogInfo("Kestrane_GetMediaInfo is in mediaid=%p", media);
    auto& lib = Lib();
    std::lock_guard lk(lib.listLock);
    // Only listed media answer, so the id of a capture device or a screen capture gives 0.
    MediaBaseClass* m = FindListedLocked(media);
    if (!m) {
        LOGTEXT::LogInfo("Kestrane_GetMediaInfo leave. not find mediaid");
        return 0;
    }
    {
        // The frame pointer is read under the frame lock, but the caller uses it afterwards.
        auto lock = m->LockFrame();
        if (frame) *frame = m->m_frame.data();
        if (width) *width = m->m_nWidth;
        if (height) *height = m->m_nHeight;
    }
    if (m->m_nKind == kKindVideo) {
        auto* video = static_cast<FileVideo*>(m);
        // Whole seconds, as the console shows them.
        const double pos = static_cast<double>(video->Position100ns() / av::kUnitsPerSecond);
        const double dur = static_cast<double>(video->Duration100ns() / av::kUnitsPerSecond);
        if (position) *position = pos;
        if (duration) *duration = dur;
        LOGTEXT::LogInfo("Kestrane_GetMediaInfo leave. current pos=%f.duration=%f", pos, dur);
    }
    return 1;
}

int Kestrane_RemoveMedia(void* media) {
    LOGTEXT::LogInfo("Kestrane_RemoveMedia is in");
    LOGTEXT::LogInfo("Kestrane_RemoveMedia will find media");
    // The timeline reaches media only through the list, under the lock that
    // taking one out holds: one media goes while the show plays on (the
    // console closes previews it no longer shows); all of them end it.
    if (!media) StopPlayThread();
    auto taken = TakeOut(media, media == nullptr);
    // Anything taken counts as found, but only a given id turns that into 1; removing every media
    // answers 0.
    const bool found = !taken.empty();
    Destroy(taken);
    if (media && found) {
        LOGTEXT::LogInfo("Kestrane_RemoveMedia leave and find media to remove.");
        return 1;
    }
    LOGTEXT::LogInfo("Kestrane_RemoveMedia leave for nothing");
    return 0;
}

int Kestrane_MuteMedia(int mute, void* media) {
    LOGTEXT::LogInfo("Kestrane_MuteMedia is in.mute=%d.mediaid=%p", mute, media);
    auto& lib = Lib();
    int changed = 0;
    {
        std::lock_guard lk(lib.listLock);
        for (MediaBaseClass* m : lib.list) {
            // Files an opener holds are skipped and not counted; only files whose SetVolume
            // succeeds are counted.
            if (m->m_nKind != kKindVideo || (media && m->m_id != media) || m->m_bOpenerBusy) continue;
            if (static_cast<FileVideo*>(m)->SetVolume(mute ? 0 : 100)) ++changed;
        }
    }
    LOGTEXT::LogInfo("Kestrane_MuteMedia leave for nothing");
    return changed;
}

int Kestrane_SetPlayRate(double rate, void* media) {
    LOGTEXT::LogInfo("Kestrane_SetPlayRate is in.rate=%f.mediaid=%p", rate, media);
    auto& lib = Lib();
    int changed = 0;
    // A rate for every media is the timeline's rate too: its clock must keep
    // pace with the videos it starts.
    if (!media && std::isfinite(rate) && rate > 0.0) SetTimelineRate(rate);
    {
        std::lock_guard lk(lib.listLock);
        for (MediaBaseClass* m : lib.list) {
            // Files an opener holds are passed to SetRate as well. A rate that is not finite or
            // not above 0 still reaches each file, and only files whose SetRate returns true are
            // counted.
            if (m->m_nKind != kKindVideo || (media && m->m_id != media)) continue;
            if (static_cast<FileVideo*>(m)->SetRate(rate)) ++changed;
        }
    }
    LOGTEXT::LogInfo("Kestrane_SetPlayRate leave for nothing");
    return changed;
}

}  // extern "C"

namespace {

enum class Op { Play, Pause, Stop };

void Apply(MediaBaseClass* m, Op op) {
    // A file the timeline's opener opens stands paused when done; one it
    // closes has nothing to play.
    if (m->m_bOpenerBusy) return;
    switch (op) {
        case Op::Play: m->Play(); break;
        case Op::Pause: m->Pause(); break;
        case Op::Stop: m->Stop(); break;
    }
}

// For null, every listed media gets op and the answer is 1, even for an empty list. For an id,
// only a listed media counts.
int ApplyToMedia(void* media, Op op) {
    auto& lib = Lib();
    std::lock_guard lk(lib.listLock);
    if (!media) {
        for (MediaBaseClass* m : lib.list) Apply(m, op);
        return 1;
    }
    MediaBaseClass* m = FindListedLocked(media);
    if (!m) return 0;
    Apply(m, op);
    return 1;
}

}  // namespace

namespace velmar {
// True pauses every listed media and false stops it; this never plays.
void ApplyToListedMedia(bool pause) { ApplyToMedia(nullptr, pause ? Op::Pause : Op::Stop); }
}  // namespace velmar

extern "C" {

int Kestrane_Pause() {
    LOGTEXT::LogInfo("Kestrane_Pause is in");
    StopPlayThread();
    // Pause and Stop differ only in this flag, given after the play thread has stopped.
    HoldTimeline(true);
    LOGTEXT::LogInfo("Kestrane_Pause is over");
    return 1;
}

int Kestrane_Stop() {
    LOGTEXT::LogInfo("Kestrane_Stop is in");
    StopPlayThread();
    HoldTimeline(false);
    LOGTEXT::LogInfo("Kestrane_Stop is over");
    return 1;
}

// A file an opener holds still counts as found, though Apply does nothing to it.
int Kestrane_PlayMedia(void* media) { return ApplyToMedia(media, Op::Play); }
int Kestrane_PauseMedia(void* media) { return ApplyToMedia(media, Op::Pause); }
int Kestrane_StopMedia(void* media) { return ApplyToMedia(media, Op::Stop); }

void Kestrane_CalcVertexValue2() {}

}  // extern "C"
