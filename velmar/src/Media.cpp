/*
 * Implements the kinds of media. A shared base owns a frame buffer and its shape, and the frame
 * lock guards both. `Velmarer` is the renderer a player is opened with. It takes a 24-bit format,
 * sizes the owner's buffer, then copies each decoded frame under the frame lock and hands it to
 * the owner's callback outside that lock. `FileVideo` opens a file paused, and records each
 * handed-over position so `HandOverFirstFrame` can wait for the opening picture. `InputVideo`
 * opens a capture source by index, and `BMP` decodes a still picture straight into the buffer. The
 * player calls on each kind return early until the media is loaded.
 */
#include "Media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/picture.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace velmar {

// ------------------------------------------------------------ base ----

bool MediaBaseClass::LoadResource(const std::string&, int32_t a2, int32_t layer, int32_t) {
    // The base kind loads nothing. It keeps the second and layer arguments, leaves the path and
    // last argument unused, and reports success.
    m_nArg2 = a2;
    m_nLayer = layer;
    return true;
}

// Region corners are fractions of the picture's width and height, and each region is painted in
// blue, green, red byte order.
void MediaBaseClass::FillRegions(std::vector<ColorRegion> regions) {
    auto lock = LockFrame();
    // Nothing is painted before a frame exists, while the media is still new, or while the stride
    // is unknown.
    if (m_frame.empty() || m_nState.load() == kStateNew || m_nStride <= 0) return;
    // Whole pixels of the buffer's own depth, so a 32-bit picture is painted
    // pixel by pixel too.
    const int32_t bpp = std::max(1, m_nBitsPerPixel / 8);
    // Columns are byte offsets rounded down to whole pixels and clamped to the stride's whole
    // pixels. For example, a stride of 1920 with 3 bytes per pixel maps x = 0.5 to floor(0.5 *
    // 1920 / 3) * 3 = 960. Non-finite values map to 0.
    const int32_t usable = m_nStride / bpp * bpp;
    auto column = [&](float x) {
        const double c = std::floor(static_cast<double>(x) * m_nStride / bpp) * bpp;
        return static_cast<int32_t>(std::clamp(std::isfinite(c) ? c : 0.0, 0.0, static_cast<double>(usable)));
    };
    auto row = [&](float y) {
        // A y of 1 maps to the height, one past the last row, and the row loop stops before it.
        const double r = static_cast<double>(y) * m_nHeight;
        return static_cast<int32_t>(std::clamp(std::isfinite(r) ? r : 0.0, 0.0, static_cast<double>(m_nHeight)));
    };
    for (const ColorRegion& reg : regions) {
        int32_t c0 = column(reg.x0), c1 = column(reg.x1), r0 = row(reg.y0), r1 = row(reg.y1);
        // Corners given in reverse order are swapped, so such a region is still painted.
        if (c0 > c1) std::swap(c0, c1);
        if (r0 > r1) std::swap(r0, r1);
        for (int32_t r = r0; r < r1; ++r) {
            uint8_t* line = m_frame.data() + size_t(r) * m_nStride;
            // `c + 3 <= c1` keeps all three written bytes inside the region. A 32-bit pixel keeps
            // its fourth byte untouched.
            for (int32_t c = c0; c + 3 <= c1; c += bpp) {
                line[c] = reg.b;
                line[c + 1] = reg.g;
                line[c + 2] = reg.r;
            }
        }
    }
}

void MediaBaseClass::SetTexRect(float l, float r, float t, float b) { m_texRect = {l, r, t, b}; }
FloatRect MediaBaseClass::GetTexRect() const { return m_texRect; }

// Fits a rectangle of the media's aspect into the given one. Too narrow a box keeps its width and
// takes a height of w / aspect, aligned to the bottom. Otherwise the box keeps its height and
// takes a width of h * aspect, aligned to the left. For example, {0,1,0,1} with aspect 2 becomes
// {0,1,0.5,1}.
bool MediaBaseClass::FitAspect(float l, float r, float t, float b) {
    const float w = r - l, h = b - t;
    if (w / h < m_fAspect)
        m_texRect = {l, r, b - w / m_fAspect, b};
    else
        m_texRect = {l, l + h * m_fAspect, t, b};
    return true;
}

void MediaBaseClass::SetViewRect(float a, float b, float c, float d) { m_viewRect = {a, b, c, d}; }
FloatRect MediaBaseClass::GetViewRect() const { return m_viewRect; }

void MediaBaseClass::Notify(const BITMAPINFOHEADER* format, double position, double duration, int atZero,
                            int state) {
    // Without a callback nothing is reported. Otherwise the callback gets the id, the current
    // buffer's address and the user value.
    if (!m_callback) return;
    m_callback(m_id, m_frame.data(), format, position, duration, atZero, state, m_user);
}

// Builds the header from the current shape fields, with one plane and the stored frame size as the
// image size.
BITMAPINFOHEADER MediaBaseClass::FormatLocked() const {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = m_nWidth;
    h.biHeight = m_nHeight;
    h.biPlanes = 1;
    h.biBitCount = static_cast<uint16_t>(m_nBitsPerPixel);
    h.biSizeImage = static_cast<uint32_t>(m_nFrameSize);
    return h;
}

void MediaBaseClass::ReserveFrameLocked(size_t size) {
    // A short buffer is replaced by a freshly reserved one instead of grown, so the old pixels are
    // never copied. `assign` then zero-fills exactly `size` bytes.
    if (m_frame.capacity() < size) {
        LOGTEXT::LogInfo("resize buf. %s . %zu", m_path.c_str(), size);
        std::vector<uint8_t> bigger;
        bigger.reserve(size);
        m_frame.swap(bigger);
    }
    // Within the capacity the buffer stays where it is.
    m_frame.assign(size, 0);
}

// ------------------------------------------------------- renderer ----

bool Velmarer::OnFormat(const av::FrameFormat& format) {
    // Returning false refuses the format. Pictures never take decoded frames.
    if (!m_owner || m_owner->m_nKind == kKindPicture) return false;
    // Only 24-bit rows are taken, bottom-up (positive height).
    if (format.bitsPerPixel != 24 || format.width <= 0 || format.height <= 0) return false;
    const int32_t stride = av::BitmapStride(format.width, format.bitsPerPixel);
    // A stride of 0 passes unchecked. A nonzero stride shorter than a tight 24-bit row is refused.
    if (format.stride != 0 && format.stride < format.width * 3) return false;
    m_header = {};
    m_header.biSize = sizeof(BITMAPINFOHEADER);
    m_header.biWidth = format.width;
    m_header.biHeight = format.height;
    m_header.biPlanes = 1;
    m_header.biBitCount = 24;
    // The image size is computed in 64 bits before it is narrowed.
    m_header.biSizeImage = static_cast<uint32_t>(int64_t{stride} * format.height);
    // When the buffer's stride differs from width * 3, `CopySample` copies row by row.
    m_rowCopy = stride != format.width * 3;
    // The shape and the buffer change together under the frame lock, so painting and copying never
    // see a new size with an old buffer.
    auto lock = m_owner->LockFrame();
    m_owner->m_nWidth = format.width;
    m_owner->m_nHeight = format.height;
    m_owner->m_nStride = stride;
    m_owner->m_nBitsPerPixel = 24;
    m_owner->m_nFrameSize = static_cast<int32_t>(m_header.biSizeImage);
    m_owner->m_fAspect = static_cast<float>(format.width) / static_cast<float>(format.height);
    m_owner->ReserveFrameLocked(m_header.biSizeImage);
    return true;
}

// Runs with the frame lock held, from `OnFrame`. A sample larger than the buffer is cut to the
// buffer's size, and a shorter one leaves the buffer's tail as it was.
void Velmarer::CopySample(const uint8_t* bits, size_t size) {
    MediaBaseClass& o = *m_owner;
    const size_t frameSize = o.m_frame.size();
    if (!m_rowCopy || size == frameSize) {
        std::memcpy(o.m_frame.data(), bits, std::min(size, frameSize));
        return;
    }
    // Rows of the sample's own length into rows of the buffer's stride.
    const size_t rows = static_cast<size_t>(o.m_nHeight);
    // The sample's row length comes from its size. For example, 921600 bytes over 480 rows gives
    // 1920 bytes per row, which is then capped at the stride. With zero rows nothing is copied.
    const size_t rowLen = rows ? size / rows : 0;
    const size_t n = std::min(rowLen, static_cast<size_t>(o.m_nStride));
    for (size_t r = 0; r < rows; ++r) std::memcpy(o.m_frame.data() + r * o.m_nStride, bits + r * rowLen, n);
}

void Velmarer::OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) {
    if (!m_owner || m_owner->m_nKind == kKindPicture || !bits) return;
    // The count rises even when the frame is dropped below.
    ++m_frames;
    auto* video = m_owner->m_nKind == kKindVideo ? static_cast<FileVideo*>(m_owner) : nullptr;
    // Only a video file's preroll frame takes the first-frame path. Capture frames never do.
    const bool first = video && preroll;
    if (first) LogCopyStart();
    {
        auto lock = m_owner->LockFrame();
        // With no buffer yet (format refused, or not sized), the frame is dropped and no one is
        // told.
        if (m_owner->m_frame.empty()) return;
        CopySample(bits, size);
        if (video) video->m_pos100ns.store(position);
        m_owner->m_bNewFrame = true;
    }
    // The callback runs after the frame lock is released, so it may lock the frame itself.
    const int state = m_owner->m_nState.load();
    if (!video) {
        // Capture devices report zero position and duration.
        m_owner->Notify(&m_header, 0.0, 0.0, 0, state);
        return;
    }
    // The duration is asked of the player on every frame, since it is passed to the callback each
    // time.
    const int64_t duration = video->m_player.Duration();
    // Noted before the callback hears of it: a caller that waits for the
    // first frame finds it handed over once the callback has it.
    const auto handedOver = [video, position] {
        {
            std::lock_guard lock(video->m_handedLock);
            video->m_handedPos = position;
        }
        video->m_handedChanged.notify_all();
    };
    // Positions are in 100 ns units, so 5000000 reports as 0.5 s. The at-zero flag is 1 only when
    // the preroll frame is exactly at 0.
    if (first) {
        LOGTEXT::LogDebug("after cpy data FirstSample");
        const double pos = static_cast<double>(position) / 10000000.0;
        const double dur = static_cast<double>(duration) / 10000000.0;
        if (m_owner->m_callback) {
            LOGTEXT::LogDebug("befor callback in first sample.currentpos=%f,duration=%f", pos, dur);
            m_owner->Notify(&m_header, pos, dur, position == 0 ? 1 : 0, state);
            LOGTEXT::LogDebug("after callback in first sample. ");
        }
        handedOver();
        LOGTEXT::LogDebug("out of FirstSample");
        return;
    }
    // Frames after the first always report at-zero as 0.
    m_owner->Notify(&m_header, static_cast<double>(position) / av::kUnitsPerSecond,
                    static_cast<double>(duration) / av::kUnitsPerSecond, 0, state);
    handedOver();
}

void Velmarer::LogCopyStart() {
    LOGTEXT::LogDebug("in FirstSample");
    LOGTEXT::LogDebug("before cpy data FirstSample");
}

CMySyncSourceClock::CMySyncSourceClock() : av::SyncClock(platform::GetTickCount()) {}

// ----------------------------------------------------- video file ----

FileVideo::~FileVideo() {
    // The player is closed before the duplicated descriptor it may read from.
    FileVideo::Close();
    if (m_fd >= 0) ::close(m_fd);
}

// Only regular files are accepted. The descriptor is duplicated with close-on-exec, so the caller
// keeps its own, and the copy replaces any earlier one for the next `LoadResource`.
bool FileVideo::UseDescriptor(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = copy;
    return true;
}

bool FileVideo::LoadResource(const std::string& path, int32_t a2, int32_t layer, int32_t split) {
    // Any earlier file is closed before reopening.
    m_event.Reset();
    Close();
    m_bLoaded = 1;
    m_path = path;
    m_nArg2 = a2;
    m_nLayer = layer;
    m_nSplit = split;
    // A new renderer for each open. `Close` drops it only after the player has closed.
    m_renderer = std::make_unique<Velmarer>(this);
    av::OpenFailure failure;
    av::OpenOptions options;
    options.fileDescriptor = m_fd;
    // The preview may hold hundreds of videos at once, each drawn small on
    // the stage: one decode thread each opens them several times faster and
    // keeps one copy of the decoder's pictures instead of four.
    options.decodeThreads = 1;
    // The stage's frames may come a little late; the console's window and
    // its links to the servers must not wait behind hundreds of decodes.
    options.background = true;
    if (!m_player.Open(path, options, m_renderer.get(), &failure)) {
        // The failure's stage tells whether the source could not be added or could not be
        // connected.
        if (failure.stage == av::OpenStage::Source)
            LOGTEXT::LogError("Add source filter failed. hr=0x%x ", static_cast<uint32_t>(failure.code));
        else
            LOGTEXT::LogError("connect failed. hr=0x%X %s", static_cast<uint32_t>(failure.code), failure.text.c_str());
        Close();
        return false;
    }
    // Player events are forwarded to `m_onEvent` with this media.
    m_player.SetEventCallback([this] {
        if (m_onEvent) m_onEvent(this);
    });
    // The picture's shape is known once the file is open, so the caller can
    // ask for the frame buffer before the first picture has arrived.
    const int32_t w = m_player.Width(), h = m_player.Height();
    if (w > 0 && h > 0) {
        auto lock = LockFrame();
        m_nWidth = w;
        m_nHeight = h;
        m_nStride = av::BitmapStride(w, 24);
        m_nBitsPerPixel = 24;
        m_nFrameSize = m_nStride * h;
        m_fAspect = static_cast<float>(w) / static_cast<float>(h);
        ReserveFrameLocked(static_cast<size_t>(m_nFrameSize));
    }
    // Player volume 0 is 100 on `SetVolume`'s 0–100 scale.
    m_player.SetVolume(0);
    // A rate set while no file was open takes effect here.
    m_player.SetRate(m_dRate.load());
    m_player.SetClock(std::make_shared<CMySyncSourceClock>());
    m_pos100ns = 0;
    {
        std::lock_guard lock(m_handedLock);
        // -1 marks that no frame of this file has been handed over yet.
        m_handedPos = -1;
    }
    // Paused, the first picture arrives through the renderer.
    m_player.Pause();
    // The state is set so that a later `Pause` returns at once.
    m_nState = kStatePaused;
    return true;
}

// Returns true at once if the last handed-over frame lay within a millisecond of the start.
// Otherwise it pauses, seeks to 0, and waits up to `waitMs` for `OnFrame` to record such a frame.
// It returns false on timeout.
bool FileVideo::HandOverFirstFrame(uint32_t waitMs) {
    if (!m_bLoaded) return false;
    // Within a millisecond of the start: the first frame at any rate.
    constexpr int64_t kFirstFrameUnits = av::kUnitsPerSecond / 1000;
    const auto handed = [this] { return m_handedPos >= 0 && m_handedPos < kFirstFrameUnits; };
    {
        std::lock_guard lock(m_handedLock);
        if (handed()) return true;
    }
    Pause();
    Seek(0.0);
    std::unique_lock lock(m_handedLock);
    return m_handedChanged.wait_for(lock, std::chrono::milliseconds(waitMs), handed);
}

bool FileVideo::Close() {
    // The decode thread may wait for the frame lock: closed without it.
    m_player.Close();
    m_renderer.reset();
    // The state is left as it was. Every control first checks `m_bLoaded`.
    m_bLoaded = 0;
    m_pos100ns = 0;
    return true;
}

void FileVideo::Play() {
    // Clears the seeking flag that `Pause`, `Stop` and `Seek` raise.
    if (!m_bLoaded || m_nState == kStatePlaying) return;
    m_player.Run();
    m_bSeeking = 0;
    m_nState = kStatePlaying;
}

void FileVideo::PlayFrom(double seconds) {
    if (!m_bLoaded || m_nState == kStatePlaying || !std::isfinite(seconds)) return;
    // Negative seconds start at 0, and non-finite seconds are ignored.
    m_player.RunFrom(static_cast<int64_t>(std::max(0.0, seconds) * av::kUnitsPerSecond));
    m_bSeeking = 0;
    m_nState = kStatePlaying;
}

void FileVideo::Pause() {
    if (!m_bLoaded || m_nState == kStatePaused) return;
    // The seeking flag and `m_event` are signalled before the player pauses. The frame lock keeps
    // the pause from landing in the middle of a frame copy.
    m_bSeeking = 1;
    m_event.Set();
    {
        auto lock = LockFrame();
        m_player.Pause();
    }
    m_nState = kStatePaused;
}

void FileVideo::Stop() {
    if (!m_bLoaded || m_nState == kStateStopped) return;
    m_bSeeking = 1;
    m_event.Set();
    {
        auto lock = LockFrame();
        m_player.Stop();
        // The stop rewinds to 0 so the next play starts at the beginning.
        m_player.Seek(0);
    }
    m_pos100ns = 0;
    m_nState = kStateStopped;
}

void FileVideo::Seek(double seconds) {
    // Seeks in any state. The seeking flag is up only while the player seeks.
    if (!m_bLoaded || !std::isfinite(seconds)) return;
    m_bSeeking = 1;
    {
        auto lock = LockFrame();
        const int64_t pos = static_cast<int64_t>(std::max(0.0, seconds) * av::kUnitsPerSecond);
        m_player.Seek(pos);
        m_pos100ns = pos;
    }
    m_bSeeking = 0;
}

// A file the timeline's opener opens or closes has no place yet.
int64_t FileVideo::Position100ns() const { return m_bLoaded && !m_bOpenerBusy ? m_player.Position() : 0; }
int64_t FileVideo::Duration100ns() const { return m_bLoaded && !m_bOpenerBusy ? m_player.Duration() : 0; }
// Converts the player's 100 ns units to seconds, giving 0 while the file is not open.
double FileVideo::PositionSeconds() const { return static_cast<double>(Position100ns()) / av::kUnitsPerSecond; }
double FileVideo::DurationSeconds() const { return static_cast<double>(Duration100ns()) / av::kUnitsPerSecond; }

bool FileVideo::SetRate(double rate) {
    // A zero, negative or non-finite rate is refused. A valid rate is stored even while no file is
    // open, and applied at the next `LoadResource`.
    if (!std::isfinite(rate) || rate <= 0.0) return false;
    m_dRate = rate;
    if (m_bLoaded && !m_bOpenerBusy) m_player.SetRate(rate);
    return true;
}

bool FileVideo::SetVolume(int volume) {
    if (!m_bLoaded) return false;
    volume = std::clamp(volume, 0, 100);
    // Maps 0–100 to the player's scale: 100 → 0, 50 → -5000, 0 → -10000.
    return m_player.SetVolume((volume - 100) * 100);
}

// The inverse of `SetVolume`: for example, -5000 gives 50.
int FileVideo::Volume() const { return m_player.Volume() / 100 + 100; }

void FileVideo::HandleEvents() {
    int32_t code = 0;
    // Drains every queued player event. Only completion is acted on: it stops and rewinds the
    // file, then signals `m_event`.
    while (m_bLoaded && m_player.NextEvent(code)) {
        if (code == av::kEventComplete) {
            Stop();
            m_event.Set();
            LOGTEXT::LogInfo("播放完成通知处理完毕");
        }
    }
}

// -------------------------------------------------- capture device ----

InputVideo::~InputVideo() { InputVideo::Close(); }

bool InputVideo::Open(int32_t n) {
    Close();
    m_event.Reset();
    // The source list is fetched on each open, so an index refers to the sources present now.
    const std::vector<CaptureSource> sources = CaptureSources();
    if (sources.empty()) {
        LOGTEXT::LogError("No Video Capture Hardware: No video capture device was detected.");
        return false;
    }
    if (n < 0 || static_cast<size_t>(n) >= sources.size()) {
        LOGTEXT::LogError("no video capture device %d (%zu found)", n, sources.size());
        return false;
    }
    const CaptureSource& s = sources[static_cast<size_t>(n)];
    LOGTEXT::LogInfo("open video capture device %d: %s", n, s.name.c_str());
    m_renderer = std::make_unique<Velmarer>(this);
    av::OpenOptions options;
    options.inputFormat = s.inputFormat;
    options.demuxerOptions = s.options;
    options.live = true;
    av::OpenFailure failure;
    if (!m_player.Open(s.url, options, m_renderer.get(), &failure)) {
        LOGTEXT::LogError("open capture device failed. %s hr=0x%X %s", s.url.c_str(),
                          static_cast<uint32_t>(failure.code), failure.text.c_str());
        Close();
        return false;
    }
    // Set only after a successful open, because `Pause` does nothing until the media is loaded.
    m_bLoaded = 1;
    Pause();
    return true;
}

bool InputVideo::Close() {
    m_player.Close();
    m_renderer.reset();
    m_bLoaded = 0;
    return true;
}

void InputVideo::Play() {
    if (!m_bLoaded || m_nState == kStatePlaying) return;
    m_player.Run();
    m_nState = kStatePlaying;
}

void InputVideo::Pause() {
    if (!m_bLoaded || m_nState == kStatePaused) return;
    m_player.Pause();
    m_nState = kStatePaused;
}

void InputVideo::Stop() {
    if (!m_bLoaded || m_nState == kStateStopped) return;
    m_player.Stop();
    m_nState = kStateStopped;
}

// --------------------------------------------------- still picture ----

bool BMP::LoadResource(const std::string& path, int32_t a2, int32_t layer, int32_t split) {
    // The arguments are kept even when decoding fails, and the media then stays unloaded.
    m_nArg2 = a2;
    m_nLayer = layer;
    m_nSplit = split;
    m_path = path;
    platform::PictureBits picture;
    if (!platform::DecodePictureFile(path, picture)) {
        LOGTEXT::LogError("load picture failed.%s", path.c_str());
        return false;
    }
    auto lock = LockFrame();
    m_nWidth = picture.width;
    m_nHeight = picture.height;
    m_nStride = picture.stride;
    m_nBitsPerPixel = picture.bytesPerPixel * 8;
    m_nFrameSize = static_cast<int32_t>(picture.bits.size());
    m_fAspect = static_cast<float>(picture.width) / static_cast<float>(picture.height);
    // The decoded bits become the buffer itself. `m_bNewFrame` marks the picture as a fresh frame,
    // and the state is playing at once.
    m_frame = std::move(picture.bits);
    m_bNewFrame = true;
    m_bLoaded = 1;
    m_nState = kStatePlaying;
    return true;
}

// Frees the buffer entirely and zeroes the shape, so `FillRegions` paints nothing afterwards.
bool BMP::Close() {
    auto lock = LockFrame();
    m_frame.clear();
    m_frame.shrink_to_fit();
    m_nWidth = m_nHeight = m_nStride = m_nFrameSize = 0;
    m_fAspect = 0.0f;
    m_bLoaded = 0;
    return true;
}

}  // namespace velmar
