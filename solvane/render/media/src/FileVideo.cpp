#include "media/FileVideo.h"
#include "media/ReadyTime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/MediaMemory.h"
#include "core/Seams.h"
#include "util/Util.h"

namespace {

void SetFlag(int32_t& v, int32_t value) { std::atomic_ref<int32_t>(v).store(value); }

// The last three characters of the path, lower case.
std::string Extension3(const std::string& path) {
    if (path.size() < 3) return {};
    std::string ext = path.substr(path.size() - 3);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

uint32_t Hex(int32_t code) { return static_cast<uint32_t>(code); }

// How far ahead of the frame a player holds a start may come and be taken
// up by its clock alone (100 ns), and how many frames behind it.
constexpr int64_t kTakeUpAhead = av::kUnitsPerSecond;
constexpr int64_t kTakeUpBehind = 2;

}  // namespace

FileVideo::FileVideo(bool syncMedia, std::string audioDevice)
    : MediaBaseClass(kMediaFileVideo), m_bSyncMedia(syncMedia), m_strAudioDevice(std::move(audioDevice)) {
    common_.state = kMediaPlaying;
}

FileVideo::~FileVideo() {
    SetNotifyWindow(nullptr);
    Close();
    auto lock = LockMedia();
    FreeFrameLocked();
}

namespace {
// What opening a clip takes until its first frame on an idle PC, before it
// was measured for that clip: the file, the decoder and its threads, then
// a frame's decode, which grows with its pixels.
constexpr double kClipOpenSeconds = 0.25;
constexpr double kClipSecondsPerPixel = 1e-7;
// How far past the place sought (besides what the clip ran since) a frame
// still counts as of that place.
constexpr double kCueRunSlackSeconds = 1.0;
// How long a time command's place stands against seeks for other places:
// a move begun before the command lands within this on a busy PC; past it a
// seek elsewhere is the show's own (its loop, the time check), which the
// clip would otherwise never be taken to be at.
constexpr uint32_t kAwaitedLimitMs = 5000;
}  // namespace

bool FileVideo::LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) {
    if (m_nGraphState.load() != kGraphNone) Close();
    std::function<double(double)> cue;
    {
        std::lock_guard op(m_opLock);
        m_nGraphState = kGraphCreated;
        cue = std::exchange(m_openCue, nullptr);
    }
    m_stopEvent.Reset();
    m_dCurrentRate = m_dInitialRate = -1.0;
    m_bPastBound = false;

    {
        auto lock = LockMedia();
        m_openTick = platform::GetTickCount();
        // Opened at the place the timeline stands at now.
        m_awaited.reset();
    }
    m_frameEvent = std::make_unique<platform::Event>(false, false);
    // Written only when they change: a video opened again by the media
    // manager keeps them, and other threads read them meanwhile.
    if (common_.name != path) common_.name = path;
    if (common_.layer != index) common_.layer = index;
    m_nReserved = reserved;
    m_renderer = std::make_unique<Velmarer>(index, reserved, this);
    if (common_.stereoFormat != stereo) common_.stereoFormat = stereo;

    if (!OpenPlayer(path, true)) {
        Close();
        return false;
    }

    // The stream's shape is known once the file is open: callers that answer
    // with the size right after loading must not wait for the first frame.
    const int32_t width = m_player.Width(), height = m_player.Height();
    {
        std::lock_guard charge(m_chargeLock);
        if (int64_t{width} * height > int64_t{m_nLargestWidth} * m_nLargestHeight) {
            m_nLargestWidth = width;
            m_nLargestHeight = height;
        }
    }
    ChargeLargest();
    if (width > 0 && height > 0) {
        auto lock = LockMedia();
        PrepareFrameLocked(width, height, width * 4, 4);
    }
    m_dCurrentRate = m_dInitialRate = m_player.Rate();
    m_dFrameTime = m_player.FrameTime();
    m_llDuration = m_player.Duration();
    {
        // Cued where it is wanted from the start: its first frame decoded
        // is the one to show.
        const double at = cue ? cue(static_cast<double>(m_llDuration) / static_cast<double>(av::kUnitsPerSecond)) : 0.0;
        const auto units = static_cast<int64_t>(
            (std::isfinite(at) ? std::clamp(at, 0.0, 1e12) : 0.0) * static_cast<double>(av::kUnitsPerSecond));
        // Not fresh: a time command since the place was read (the clip
        // still opening) awaits its own place, which this is not.
        auto lock = LockMedia();
        m_player.Seek(units);
        NoteCueLocked(units);
    }
    if (m_bSyncMedia) {
        // Positions stay in media time: frame numbers are not offered.
        LOGTEXT::LogDebug("set frame format result =0x%x", Hex(m_player.SetFrameTimeFormat()));
    }
    m_dDuration = static_cast<double>(m_llDuration) / static_cast<double>(av::kUnitsPerSecond);
    if (m_bSyncMedia) {
        auto clock = std::make_shared<CMySyncSourceClock>(this);
        {
            auto lock = LockMedia();
            m_pSyncClock = clock;
        }
        if (!m_player.SetClock(clock)) LOGTEXT::LogDebug("set sync source failed");
    }
    m_player.SetEventCallback([this] { OnPlayerEvent(); });
    m_seekEvent = std::make_unique<platform::Event>(false, false);
    {
        std::lock_guard op(m_opLock);
        // What was asked while it was closed or opening holds for it now.
        m_player.SetVolume(-(m_nVolume - 100) * (m_nVolume - 100));
        if (m_dWantedRate > 0.0 && m_player.SetRate(m_dWantedRate)) m_dCurrentRate = m_dWantedRate;
        m_nGraphState = kGraphBuilt;
        m_bLoaded = true;
        // The player cues its first frame, which the renderer shows although paused.
        PauseLocked();
    }
    return true;
}

bool FileVideo::OpenPlayer(const std::string& path, bool sound) {
    // avi and mp4 files are opened with their own demuxer, like a splitter
    // named by the extension; other files, or when that fails, are probed.
    av::OpenFailure failure;
    bool opened = false;
    av::OpenOptions probed;
    if (sound) {
        probed.audioDevice = m_strAudioDevice;
        probed.audioLog = [path](const std::string& text) { LOGTEXT::LogInfo("%s: %s", path.c_str(), text.c_str()); };
    }
    const std::string ext = Extension3(path);
    if (ext == "avi" || ext == "mp4") {
        av::OpenOptions named = probed;
        named.inputFormat = ext;
        opened = m_player.Open(path, named, m_renderer.get(), &failure);
        if (!opened && failure.stage == av::OpenStage::Source)
            LOGTEXT::LogDebug("connect pin failed. hr=0x%X", Hex(failure.code));
    } else {
        LOGTEXT::LogDebug("Error to create splitter filter");
    }
    m_bSplitter = opened;
    if (!opened && failure.stage <= av::OpenStage::Source) opened = m_player.Open(path, probed, m_renderer.get(), &failure);
    if (opened) return true;
    switch (failure.stage) {
    case av::OpenStage::VideoStream:
        LOGTEXT::LogDebug("Load File error. add render filter. hr=0x%X.error=%d", Hex(failure.code), 0);
        break;
    case av::OpenStage::Decoder:
        LOGTEXT::LogDebug("Load File error. render filter. hr=%d.error=%d", failure.code, 0);
        break;
    default:
        LOGTEXT::LogDebug("Add source filter failed. hr=0x%x ", Hex(failure.code));
        break;
    }
    return false;
}

bool FileVideo::LoadClosed(const std::string& path, int32_t index, int32_t reserved, int32_t stereo, std::string* why) {
    if (m_nGraphState.load() != kGraphNone) Close();
    {
        std::lock_guard op(m_opLock);
        m_nGraphState = kGraphCreated;
    }
    if (common_.name != path) common_.name = path;
    if (common_.layer != index) common_.layer = index;
    m_nReserved = reserved;
    if (common_.stereoFormat != stereo) common_.stereoFormat = stereo;
    // Opened for its shape and length alone: no sound, no frame decoded
    // for the screen, nothing held once it is closed again.
    m_renderer = std::make_unique<Velmarer>(index, reserved, this);
    const bool opened = OpenPlayer(path, false);
    if (opened) {
        const int32_t width = m_player.Width(), height = m_player.Height();
        std::lock_guard charge(m_chargeLock);
        if (int64_t{width} * height > int64_t{m_nLargestWidth} * m_nLargestHeight) {
            m_nLargestWidth = width;
            m_nLargestHeight = height;
        }
        m_llDuration = m_player.Duration();
        m_dDuration = static_cast<double>(m_llDuration) / static_cast<double>(av::kUnitsPerSecond);
        m_dFrameTime = m_player.FrameTime();
    } else if (why) {
        *why = "does not load";
    }
    m_player.Close();
    m_renderer.reset();
    {
        auto lock = LockMedia();
        common_.state = kMediaNotLoaded;
    }
    std::lock_guard op(m_opLock);
    m_nGraphState = kGraphNone;
    return opened;
}

bool FileVideo::Close() {
    {
        std::lock_guard op(m_opLock);
        if (m_nGraphState.load() == kGraphNone) return true;
        {
            auto lock = LockMedia();
            m_bFrameReady = false;
        }
        if (GraphBuilt()) StopLocked();
        // Taken down from here: the other operations pass over it.
        m_nGraphState = kGraphCreated;
    }
    m_stopEvent.Set();
    if (m_seekEvent) m_seekEvent->Set();
    // The decode thread may be waiting for the media lock to hand over a
    // frame: the player is closed without holding it.
    m_player.Close();
    {
        std::lock_guard events(m_eventLock);
        m_events.clear();
        ++m_nRun;
    }
    m_renderer.reset();
    {
        auto lock = LockMedia();
        m_pSyncClock.reset();
        // Everything the frame held goes with the player: its storage, the
        // render thread's copy and, at the next frame, the texture.
        FreeFrameLocked();
        m_nWidth = m_nHeight = 0;
        m_fAspect = 0.0f;
        m_nStride = 0;
        m_nFrameSize = 0;
        m_bFrameReady = false;
        common_.state = kMediaNotLoaded;
    }
    ReleaseCharge();
    // Closed, it counts nothing: whether it may open again is decided by its
    // largest frame beside what is open then.
    m_bPastBound = false;
    m_seekEvent.reset();
    std::lock_guard op(m_opLock);
    m_bLoaded = false;
    m_nGraphState = kGraphNone;
    return true;
}

void FileVideo::ChargeLargest() {
    std::lock_guard charge(m_chargeLock);
    const int64_t counted = mediamemory::ClipBytes(m_nLargestWidth, m_nLargestHeight);
    mediamemory::ChargeClips(counted - m_nCharged);
    m_nCharged = counted;
}

void FileVideo::ReleaseCharge() {
    std::lock_guard charge(m_chargeLock);
    mediamemory::ChargeClips(-m_nCharged);
    m_nCharged = 0;
}

int64_t FileVideo::ChargedBytes() {
    std::lock_guard charge(m_chargeLock);
    return m_nCharged;
}

void FileVideo::LargestFrame(int32_t& width, int32_t& height) {
    std::lock_guard charge(m_chargeLock);
    width = m_nLargestWidth;
    height = m_nLargestHeight;
}

bool FileVideo::OnFrameShape(int32_t width, int32_t height) {
    {
        std::lock_guard charge(m_chargeLock);
        if (int64_t{width} * height <= int64_t{m_nLargestWidth} * m_nLargestHeight) return !m_bPastBound.load();
        m_nLargestWidth = width;
        m_nLargestHeight = height;
    }
    ChargeLargest();
    // Counted by the largest frame it gives: one that grows past what the
    // budget leaves is not shown, and the media manager closes it. Pictures
    // only kept for later leave it room (the media manager lets them go).
    if (mediamemory::HeldBesideKept() > mediamemory::Limit()) {
        m_bPastBound = true;
        LOGTEXT::LogError("open video bound reached: %s grew to %d x %d, open clips and pictures would take %lld MiB, "
                          "at most %lld MiB",
                          common_.name.c_str(), width, height, static_cast<long long>(mediamemory::Held() >> 20),
                          static_cast<long long>(mediamemory::Limit() >> 20));
        return false;
    }
    return true;
}

void FileVideo::TakePlayerEventsLocked() {
    int32_t code = 0;
    while (m_player.NextEvent(code)) m_events.push_back({code, m_nRun});
}

template <class Op>
void FileVideo::NewRunLocked(bool starts, Op&& op) {
    std::lock_guard events(m_eventLock);
    // What the player queued so far belongs to the run that ends here. A
    // play starts from a player that was not running, so nothing of the old
    // run can follow it; after a stop or a seek the player takes up nothing
    // of the old run either, and the new one needs a seek and a decode to
    // its end before it can tell of it, so what is queued then is still old.
    TakePlayerEventsLocked();
    op();
    if (!starts) TakePlayerEventsLocked();
    ++m_nRun;
}

void FileVideo::Play() {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt() || common_.state == kMediaPlaying) return;
    m_renderer->Run();
    {
        auto lock = LockMedia();
        NewRunLocked(true, [this] { m_player.Run(); });
    }
    common_.state = kMediaPlaying;
}

void FileVideo::PlayAt(double seconds) { PlayFrom(RunningPlace{seconds}); }

void FileVideo::PlayFrom(const RunningPlace& place) {
    if (!std::isfinite(place.seconds) || !std::isfinite(place.rate)) {
        Play();
        return;
    }
    std::lock_guard op(m_opLock);
    if (!GraphBuilt() || common_.state == kMediaPlaying) return;
    m_renderer->Run();
    {
        auto lock = LockMedia();
        // Where the clock is now that nothing holds the start up any more.
        const double seconds = place.At(platform::GetTickCount());
        const double units = std::clamp(seconds, 0.0, 1e12) * static_cast<double>(av::kUnitsPerSecond);
        const auto target = static_cast<int64_t>(units);
        // The player's clock alone takes up a target a little ahead of the
        // frame the player holds: the frames in between come late and are
        // dropped. Anywhere else the player would hold a still frame while
        // its clock (and the position it reports) ran on: a target behind
        // it waits for the clock to reach the frame held, one far ahead
        // drops frames for as long, and a player at its end (a run that
        // ended there, or a cue at the last frame) has nothing left to take
        // up. It is sought to the target first.
        const auto frame = static_cast<int64_t>(m_dFrameTime * static_cast<double>(av::kUnitsPerSecond));
        const int64_t held = m_player.Position();
        const int64_t duration = m_player.Duration();
        const bool atEnd = duration > 0 && held >= duration - frame;
        const bool takenUp = !atEnd && target >= held - kTakeUpBehind * frame && target - held <= kTakeUpAhead;
        NewRunLocked(true, [&] {
            if (!takenUp) {
                m_player.Seek(target);
                NoteCueLocked(target, true);
            }
            m_player.RunFrom(target);
        });
    }
    common_.state = kMediaPlaying;
}

void FileVideo::Retime(const RunningPlace& place) {
    if (!std::isfinite(place.seconds) || !std::isfinite(place.rate)) return;
    std::lock_guard op(m_opLock);
    if (!GraphBuilt() || common_.state != kMediaPlaying) return;
    const double seconds = place.At(platform::GetTickCount());
    m_player.Retime(static_cast<int64_t>(std::clamp(seconds, 0.0, 1e12) * static_cast<double>(av::kUnitsPerSecond)));
}

void FileVideo::CueNextOpenAt(std::function<double(double duration)> place) {
    std::lock_guard op(m_opLock);
    m_openCue = std::move(place);
}

void FileVideo::Stop() {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return;
    StopLocked();
}

void FileVideo::StopLocked() {
    if (common_.state == kMediaStopped) return;
    SetFlag(m_nRendererPaused, 1);
    if (m_frameEvent) m_frameEvent->Set();
    {
        auto lock = LockMedia();
        NewRunLocked(false, [this] {
            m_player.Stop();
            m_renderer->Stop();
            m_player.Seek(0);
            NoteCueLocked(0, true);
        });
        m_dCachedPosition = 0.0;
        m_llSeekPosition = 0;
        std::atomic_ref<int32_t>(m_nDelivered[0]).store(0);
    }
    common_.state = kMediaStopped;
}

void FileVideo::Pause() {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return;
    PauseLocked();
}

void FileVideo::PauseLocked() {
    if (common_.state == kMediaPaused) return;
    SetFlag(m_nRendererPaused, 1);
    if (m_frameEvent) m_frameEvent->Set();
    {
        auto lock = LockMedia();
        m_player.Pause();
        m_renderer->Pause();
    }
    common_.state = kMediaPaused;
}

void FileVideo::SetNotifyWindow(IOutputWindow* window) {
    std::lock_guard lock(m_notifyLock);
    m_pNotifyWindow = window;
}

void FileVideo::OnPlayerEvent() {
    {
        // Tagged now, on the decoder's thread: the window may take it up
        // only after a new cue.
        std::lock_guard events(m_eventLock);
        TakePlayerEventsLocked();
    }
    std::lock_guard lock(m_notifyLock);
    if (m_pNotifyWindow) m_pNotifyWindow->PostMediaEvent(this);
}

std::shared_ptr<CMySyncSourceClock> FileVideo::SyncClock() {
    // Other threads read the clock (status reports); Close drops it.
    auto lock = LockMedia();
    return m_pSyncClock;
}

bool FileVideo::ClockTimeMs(uint32_t& ms) {
    const auto clock = SyncClock();
    if (!clock) return false;
    ms = clock->GetTimeMs();
    return true;
}

bool FileVideo::SeekTo(int64_t position) {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return true;
    SetFlag(m_nRendererPaused, 1);
    bool ok = false;
    {
        auto lock = LockMedia();
        if (m_seekEvent) m_seekEvent->Set();
        NewRunLocked(false, [&] {
            ok = m_player.Seek(position);
            NoteCueLocked(position);
        });
    }
    SetFlag(m_nRendererPaused, 0);
    return ok;
}

void FileVideo::SetPosition(double seconds) {
    // Not a number, or beyond any media: nothing to seek to.
    if (!std::isfinite(seconds)) return;
    // Tests make every seek this much later (SV_SEEK_DELAY_MS), as a busy
    // PC does, to see what a seek that lands after a newer command does.
    static const int delayMs = [] {
        const char* v = std::getenv("SV_SEEK_DELAY_MS");
        return v && *v ? std::clamp(std::atoi(v), 0, 10000) : 0;
    }();
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return;
    const double units = std::clamp(seconds, 0.0, 1e12) * static_cast<double>(av::kUnitsPerSecond);
    SetFlag(m_nRendererPaused, 1);
    {
        auto lock = LockMedia();
        NewRunLocked(false, [&] {
            m_player.Seek(static_cast<int64_t>(units));
            NoteCueLocked(static_cast<int64_t>(units));
        });
    }
    SetFlag(m_nRendererPaused, 0);
}

double FileVideo::GetPosition() {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return 0.0;
    return static_cast<double>(m_player.Position()) / static_cast<double>(av::kUnitsPerSecond);
}

double FileVideo::GetDuration() {
    std::lock_guard op(m_opLock);
    if (!GraphBuilt()) return 0.0;
    return static_cast<double>(m_player.Duration()) / static_cast<double>(av::kUnitsPerSecond);
}

bool FileVideo::GetSeekPosition(int64_t& position) {
    std::lock_guard op(m_opLock);
    if (common_.state < kMediaPlaying || !GraphBuilt()) return false;
    auto lock = LockMedia();
    position = m_player.Position();
    return true;
}

bool FileVideo::SetPlayRate(double rate) {
    if (!std::isfinite(rate) || rate <= 0.0) return false;
    std::lock_guard op(m_opLock);
    // Kept for when it opens again.
    m_dWantedRate = rate;
    if (!GraphBuilt()) return true;
    if (!m_player.SetRate(rate)) return false;
    m_dCurrentRate = rate;
    return true;
}

void FileVideo::SetVolume(int32_t volume) {
    volume = std::clamp(volume, 0, 100);
    std::lock_guard op(m_opLock);
    m_nVolume = volume;
    // 100 is full level, 0 silence, on a square curve in hundredths of a decibel.
    if (GraphBuilt()) m_player.SetVolume(-(volume - 100) * (volume - 100));
}

int32_t FileVideo::GetVolume() {
    // The level as set, also while closed: read back from the curve it would
    // not be the same number (90 would come back as 99), and a step from it
    // must not start from nothing.
    return m_nVolume.load();
}

uint32_t FileVideo::GetSyncTime() {
    const auto clock = SyncClock();
    return clock ? clock->GetTimeMs() : 0;
}

void FileVideo::SetSyncTime(uint32_t ms) {
    if (const auto clock = SyncClock()) clock->SetTimeMs(ms);
}

bool FileVideo::NextPlayerEvent(int32_t& code) {
    std::lock_guard events(m_eventLock);
    TakePlayerEventsLocked();
    while (!m_events.empty()) {
        const RunEvent e = m_events.front();
        m_events.pop_front();
        if (e.run == m_nRun) {
            code = e.code;
            return true;
        }
        LOGTEXT::LogInfo("%s: event %d of an earlier run dropped", common_.name.c_str(), static_cast<int>(e.code));
    }
    return false;
}

void FileVideo::SignalStop() {
    m_stopEvent.Set();
    // Tasks wait for the end of their videos on the shared event.
    if (common_.finished) common_.finished->Set();
}

void FileVideo::NoteRenderedPositionLocked(int64_t position) {
    m_llSeekPosition = position;
    m_dCachedPosition = static_cast<double>(position) / static_cast<double>(av::kUnitsPerSecond);
    if (!m_bFrameAtCue && OfCueLocked(position)) m_bFrameAtCue = true;
    if (m_bFrameAtCue && m_openTick) {
        // What an open took to its first frame, for the next one's wait.
        const double took = platform::TickDiff(platform::GetTickCount(), *m_openTick) / 1000.0;
        m_openTick.reset();
        m_dReadyIdle = took / readytime::Crowding();
    }
}

bool FileVideo::NearPlaceLocked(int64_t position, int64_t cue, uint32_t tick) const {
    // The frame that holds the place sought starts up to a frame before it,
    // and a running player's first lies at or after it, as far after as
    // the clip has run since (and a little more, for the frames it drops
    // to catch up).
    const auto frame = static_cast<int64_t>(m_dFrameTime * static_cast<double>(av::kUnitsPerSecond));
    if (position + frame + frame / 2 < cue) return false;
    const double ran = platform::TickDiff(platform::GetTickCount(), tick) / 1000.0 * std::max(1.0, m_dCurrentRate);
    const auto ahead = static_cast<int64_t>((ran + kCueRunSlackSeconds) * static_cast<double>(av::kUnitsPerSecond));
    return position <= cue + ahead;
}

bool FileVideo::OfCueLocked(int64_t position) const {
    // A frame of the place before the seek may still come, once, on its way
    // to the sink as the seek was made: it is not of this place, which a
    // jump's hold must not take it for.
    return NearPlaceLocked(position, m_llCue, m_nCueTick);
}

bool FileVideo::TowardAwaitedLocked(int64_t position) const {
    return !m_awaited || platform::TickDiff(platform::GetTickCount(), m_awaited->tick) >= kAwaitedLimitMs ||
           NearPlaceLocked(position, m_awaited->place, m_awaited->tick);
}

void FileVideo::AwaitPlace(double seconds) {
    // Still opening counts: its open may have been cued for the place
    // before the command, and its first frames are not of this one.
    if (m_nGraphState.load() == kGraphNone || !std::isfinite(seconds)) return;
    auto lock = LockMedia();
    m_llCue = static_cast<int64_t>(std::clamp(seconds, 0.0, 1e12) * static_cast<double>(av::kUnitsPerSecond));
    m_nCueTick = platform::GetTickCount();
    m_awaited = Awaited{m_llCue, m_nCueTick};
    // A clip standing or running there already holds a frame of the place.
    m_bFrameAtCue = OfCueLocked(m_llSeekPosition);
    // A texture of another place stops counting as of its place now, not
    // at the next upload: the jump's hold reads it in between, and a frame
    // of the place before taken for this one would end the hold and be
    // drawn. (The caller holds the core's media lock, under which the
    // texture record is written.)
    if (!m_bFrameAtCue) std::atomic_ref<int32_t>(m_texture.atCue).store(0);
}

double FileVideo::ReadySeconds() {
    double idle = m_dReadyIdle.load();
    if (idle <= 0.0) {
        int32_t width = 0, height = 0;
        LargestFrame(width, height);
        const double pixels = width > 0 && height > 0 ? double(width) * double(height) : 1920.0 * 1080.0;
        idle = kClipOpenSeconds + pixels * kClipSecondsPerPixel;
    }
    return readytime::Bound(idle);
}

bool FileVideo::Seeking() {
    std::lock_guard op(m_opLock);
    return GraphBuilt() && m_player.Seeking();
}

bool FileVideo::GivesNoPicture() { return GraphBuilt() && m_player.EndedWithoutFrame(); }

void FileVideo::NoteCueLocked(int64_t position, bool fresh) {
    m_bFrameAtCue = false;
    if (fresh) m_awaited.reset();
    // Sought for a place a newer time command superseded: the place awaited
    // stays the one its frames must lie at, so that nothing this seek
    // decodes is drawn for it, however late it ends.
    if (!TowardAwaitedLocked(position)) return;
    m_llCue = position;
    m_nCueTick = platform::GetTickCount();
}
