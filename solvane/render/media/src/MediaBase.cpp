/*
 * Keeps a media's current frame in a reusable byte store and tracks when its GL texture must be
 * rebuilt. It also lays out planar frames and holds process-wide state for texture release and
 * retired plane rings. PrepareFrameLocked sizes the store, and SwapFrameLocked, LendFrameLocked
 * and ReturnFrameLocked trade whole vectors with producers and readers instead of copying rows.
 * FreeFrameLocked drops everything and leaves the texture for the render thread to let go. The
 * Locked methods run with m_mediaLock held, as FillRegions and the destructor show by taking it
 * before calling in.
 */
#include "media/MediaBase.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <cmath>
#include <utility>

namespace {

// Guards g_releaseHook, so SetReleaseHook cannot replace the hook while Forget is calling it.
std::mutex g_hookLock;
MediaTexture::ReleaseHook g_releaseHook;

// A frame above this is refused rather than allocated.
constexpr int64_t kMaxFrameBytes = int64_t{1} << 30;

// Rings handed to Retire wait in g_retiredRings under this lock until TakeRetired hands the whole
// list to its caller.
std::mutex g_ringLock;
std::vector<std::shared_ptr<PlaneRing>> g_retiredRings;
std::atomic<bool> g_planarVideo{false};
std::atomic<int64_t> g_planarLimit{0};

}  // namespace

PlaneShape PlaneShape::Of(int32_t layout, int32_t width, int32_t height) {
    PlaneShape s;
    if (width <= 0 || height <= 0 || layout < 1 || layout > 4) return s;
    // Chroma sizes round up, so a 3-pixel-wide row still has 2 chroma samples.
    const int64_t cw = (int64_t{width} + 1) / 2, ch = (int64_t{height} + 1) / 2;
    // Plane 2 keeps stride and rows 0 in every layout, so it is empty and starts where plane 1
    // ends.
    int64_t strides[3] = {width, 0, 0}, rows[3] = {height, 0, 0};
    switch (layout) {
    case 1: strides[1] = 2 * cw; rows[1] = ch; break;         // 4:2:0
    case 2: strides[1] = 2 * cw; rows[1] = height; break;     // 4:2:2
    case 3: strides[1] = 2 * width; rows[1] = height; break;  // 4:4:4
    default: strides[1] = 2 * cw; rows[1] = ch; break;        // NV12
    }
    // Example for layout 1 at 1920x1080: plane 0 takes 2073600 bytes, plane 1 starts there with
    // stride 1920 and 540 rows, and the size becomes 3110400. For layout 1 at 3x3, plane 0's 9
    // bytes round to 16, and plane 1's 8 bytes end at 24, which rounds to 32.
    int64_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // Clamped so the cast stays defined even for a frame the size check below is about to
        // refuse.
        s.offset[i] = static_cast<int32_t>(std::min<int64_t>(at, INT32_MAX));
        at += strides[i] * rows[i];
        // Planes start on 16 bytes.
        at = (at + 15) / 16 * 16;
    }
    // An oversized frame gets a default-constructed shape, the same result as invalid arguments,
    // and the int32 casts below only run once the total fits in 2^30.
    if (at > kMaxFrameBytes) return PlaneShape{};
    for (int i = 0; i < 3; ++i) {
        s.stride[i] = static_cast<int32_t>(strides[i]);
        s.rows[i] = static_cast<int32_t>(rows[i]);
    }
    s.layout = layout;
    s.width = width;
    s.height = height;
    s.size = static_cast<int32_t>(at);
    return s;
}

void PlaneRing::Retire(std::shared_ptr<PlaneRing> ring) {
    if (!ring) return;
    std::lock_guard lock(g_ringLock);
    g_retiredRings.push_back(std::move(ring));
}

std::vector<std::shared_ptr<PlaneRing>> PlaneRing::TakeRetired() {
    std::lock_guard lock(g_ringLock);
    if (g_retiredRings.empty()) return {};
    return std::exchange(g_retiredRings, {});
}

void SetPlanarVideo(bool on, int64_t maxBytes) {
    // The limit is stored before the flag, so a reader that sees the flag on and then reads the
    // limit gets this call's limit.
    g_planarLimit = on ? maxBytes : 0;
    g_planarVideo = on;
}
bool PlanarVideo() { return g_planarVideo.load(); }
int64_t PlanarVideoLimit() { return g_planarLimit.load(); }

void MediaTexture::SetReleaseHook(ReleaseHook hook) {
    std::lock_guard lock(g_hookLock);
    g_releaseHook = std::move(hook);
}

// Resets every field before calling the hook, and calls the hook only for a nonzero name, so a
// second Forget releases nothing.
void MediaTexture::Forget() {
    const uint32_t old = name;
    name = 0;
    created = 0;
    imageDefined = 0;
    recreate = 0;
    planar = 0;
    shownSlot = -1;
    PlaneRing::Retire(std::move(ring));
    ring.reset();
    if (old == 0) return;
    std::lock_guard lock(g_hookLock);
    if (g_releaseHook) g_releaseHook(old);
}

MediaBaseClass::MediaBaseClass(int32_t type) {
    common_.type = type;
    common_.state = kMediaNotLoaded;
    common_.stereoFormat = -1;
}

MediaBaseClass::~MediaBaseClass() {
    // Taken so no Locked method sees the texture while it is half forgotten.
    std::lock_guard lock(m_mediaLock);
    m_texture.Forget();
}

bool MediaBaseClass::LoadResource(const std::string&, int32_t index, int32_t reserved, int32_t) {
    common_.layer = index;
    m_nReserved = reserved;
    return true;
}

bool MediaBaseClass::Close() { return true; }

bool MediaBaseClass::PrepareFrameLocked(int32_t width, int32_t height, int32_t stride, int32_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || stride <= 0) return false;
    // An unknown pixel size is guessed from the stride: width 100 with stride 400 gives 4, while
    // stride 300 or 320 gives 3.
    if (bytesPerPixel == 0) bytesPerPixel = stride / width == 4 ? 4 : 3;
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return false;
    if (stride / bytesPerPixel < width) return false;
    const int64_t size = int64_t{stride} * height;
    if (size > kMaxFrameBytes) return false;
    if (width != m_nWidth || height != m_nHeight || stride != m_nStride || bytesPerPixel != m_nBytesPerPixel)
        m_texture.recreate = 1;
    const uint8_t* before = m_frameStore.data();
    // The store only grows, since it keeps the larger of the new size and the old capacity. It is
    // also sized when m_pFrame points at rows outside the store, such as a shared frame.
    if (size > m_nCapacity || m_pFrame != m_frameStore.data()) {
        m_frameStore.resize(static_cast<size_t>(std::max<int64_t>(size, m_nCapacity)));
        m_nCapacity = static_cast<int32_t>(m_frameStore.size());
    }
    // The texture must be rebuilt whenever the rows it reads have moved.
    if (m_frameStore.data() != before || m_pFrame != m_frameStore.data()) m_texture.recreate = 1;
    m_pFrame = m_frameStore.data();
    // From here the frame is the media's own store, so its hold on any shared rows ends.
    m_sharedFrame.reset();
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = stride;
    m_nBytesPerPixel = bytesPerPixel;
    m_nFrameSize = static_cast<int32_t>(size);
    m_fAspect = static_cast<float>(width) / static_cast<float>(height);
    return true;
}

void MediaBaseClass::FreeFrameLocked() {
    m_frameStore.clear();
    m_frameStore.shrink_to_fit();
    m_firstStore.clear();
    m_firstStore.shrink_to_fit();
    m_secondStore.clear();
    m_secondStore.shrink_to_fit();
    // A lent frame's rows are being read off the lock: they go when returned.
    if (!m_bLent) {
        m_lentStore.clear();
        m_lentStore.shrink_to_fit();
    } else {
        m_bDropLent = true;
    }
    m_pFrame = nullptr;
    m_sharedFrame.reset();
    m_pFirstHalf = nullptr;
    m_pSecondHalf = nullptr;
    m_nCapacity = 0;
    m_bFrameReady = false;
    m_texture.recreate = 1;
    // The texture shows nothing the media holds any more: the render thread
    // lets it go (with its plane ring) at its next frame.
    m_bDropTexture = true;
    DropPlanesLocked();
}

void MediaBaseClass::DropPlanesLocked() {
    // The slot prepared for upload goes back to the ring as free, and -1 marks that none is ready.
    if (m_nReadySlot >= 0 && m_texture.ring) m_texture.ring->state[m_nReadySlot] = PlaneRing::kFree;
    m_nReadySlot = -1;
    m_bPlanar = false;
    m_bStagedPlanes = false;
    m_planeStaging.clear();
    m_planeStaging.shrink_to_fit();
}

bool MediaBaseClass::SwapFrameLocked(std::vector<uint8_t>& filled) {
    // The caller's vector must match the store's size. After the swap it holds the previous
    // frame's bytes for its next fill.
    if (!m_pFrame || m_pFrame != m_frameStore.data() || filled.size() != m_frameStore.size()) return false;
    m_frameStore.swap(filled);
    m_pFrame = m_frameStore.data();
    return true;
}

const uint8_t* MediaBaseClass::LendFrameLocked() {
    // Refused while a lend is already out, while the frame is not the media's own store, or while
    // either half pointer is set.
    if (m_bLent || !m_pFrame || m_pFrame != m_frameStore.data() || m_pFirstHalf || m_pSecondHalf) return nullptr;
    // Grown to the frame's size once; later frames of the shape reuse it.
    if (m_lentStore.size() != m_frameStore.size()) m_lentStore.assign(m_frameStore.size(), 0);
    m_frameStore.swap(m_lentStore);
    m_pFrame = m_frameStore.data();
    m_bLent = true;
    m_lentShape[0] = m_nWidth;
    m_lentShape[1] = m_nHeight;
    m_lentShape[2] = m_nStride;
    return m_lentStore.data();
}

void MediaBaseClass::ReturnFrameLocked() {
    if (!m_bLent) return;
    m_bLent = false;
    if (m_bDropLent) {
        // The frame was freed while its rows were read.
        m_bDropLent = false;
        m_lentStore.clear();
        m_lentStore.shrink_to_fit();
        return;
    }
    // The lent rows return as the frame only when no newer frame is ready and the shape is
    // unchanged. Otherwise they stay in m_lentStore for the next lend.
    const bool sameShape = m_lentShape[0] == m_nWidth && m_lentShape[1] == m_nHeight && m_lentShape[2] == m_nStride;
    if (m_bFrameReady || !sameShape || !m_pFrame || m_pFrame != m_frameStore.data() ||
        m_lentStore.size() != m_frameStore.size())
        return;
    m_frameStore.swap(m_lentStore);
    m_pFrame = m_frameStore.data();
}

uint32_t MediaBaseClass::FramePixelFormat() const {
    return m_nBytesPerPixel == 4 ? kPixelFormatBGRA : kPixelFormatBGR;
}

int32_t MediaBaseClass::ResolveStereo(int32_t stereo, int32_t width, int32_t height) {
    // Mode 1 picks from orientation: 3840x1080 gives 2, and 1080x1920 gives 3. Other values pass
    // through.
    if (stereo == 1) return width > height ? 2 : 3;
    return stereo;
}

bool MediaBaseClass::FillRegions(std::vector<FillRegion> regions) {
    std::lock_guard lock(m_mediaLock);
    FillRegionsLocked(regions);
    return true;
}

void MediaBaseClass::FillRegionsLocked(const std::vector<FillRegion>& regions) {
    if (regions.empty() || !m_pFrame || common_.state == kMediaNotLoaded) return;
    if (m_nWidth <= 0 || m_nHeight <= 0 || m_nStride <= 0) return;
    if (m_sharedFrame) {
        // Painted on a copy of its own: other media show the shared rows.
        const std::shared_ptr<const void> keep = m_sharedFrame;
        const uint8_t* shared = m_pFrame;
        const int32_t w = m_nWidth, h = m_nHeight, stride = m_nStride, bpp = m_nBytesPerPixel;
        if (!PrepareFrameLocked(w, h, stride, bpp)) return;
        std::memcpy(m_pFrame, shared, static_cast<size_t>(m_nFrameSize));
    }
    // A 32-bit frame is painted in whole 4-byte pixels (opaque), so its
    // pixels keep their places.
    const int64_t bpp = FramePixelFormat() == kPixelFormatBGRA ? 4 : 3;
    // Only whole pixels inside the row's pixel bytes are painted, never the
    // row padding: a stride that is not a multiple of the pixel size would
    // otherwise let the last pixel reach past the row.
    const int64_t rowPixelBytes = std::min<int64_t>(bpp * m_nWidth, m_nStride);
    auto column = [&](float f) -> int64_t {
        // X fractions scale the stride, not the width, and are snapped down to a pixel start. With
        // stride 400 and 4-byte pixels, 0.333 gives byte 133, which becomes 132.
        double v = std::floor(static_cast<double>(f) * m_nStride);
        if (!(v >= 0.0)) v = 0.0;  // NaN too
        v = std::min(v, static_cast<double>(m_nStride));
        const int64_t b = static_cast<int64_t>(v);
        return b - b % bpp;
    };
    auto row = [&](float f) -> int64_t {
        double v = std::floor(static_cast<double>(f) * m_nHeight);
        if (!(v >= 0.0)) v = 0.0;
        return static_cast<int64_t>(std::min(v, static_cast<double>(m_nHeight)));
    };
    // Reversed corners are swapped, and equal ones paint nothing. color[2] goes to each pixel's
    // first byte.
    for (const FillRegion& r : regions) {
        int64_t bx0 = column(r.x0), bx1 = column(r.x1);
        int64_t y0 = row(r.y0), y1 = row(r.y1);
        if (bx0 > bx1) std::swap(bx0, bx1);
        if (y0 > y1) std::swap(y0, y1);
        for (int64_t y = y0; y < y1; ++y) {
            uint8_t* line = m_pFrame + y * m_nStride;
            for (int64_t b = bx0; b < bx1 && b + bpp <= rowPixelBytes; b += bpp) {
                line[b] = r.color[2];
                line[b + 1] = r.color[1];
                line[b + 2] = r.color[0];
                if (bpp == 4) line[b + 3] = 255;
            }
        }
    }
}

bool MediaBaseClass::SetTexRect(float left, float right, float bottom, float top) {
    common_.texRect.left = left;
    common_.texRect.right = right;
    common_.texRect.bottom = bottom;
    common_.texRect.top = top;
    return true;
}

bool MediaBaseClass::GetTexRect(float& left, float& right, float& bottom, float& top) {
    left = common_.texRect.left;
    right = common_.texRect.right;
    bottom = common_.texRect.bottom;
    top = common_.texRect.top;
    return true;
}

// Fits the rectangle to the frame's aspect and keeps the left and top edges. With aspect 2 and a
// unit square, r is 1, so bottom moves up to 0.5. A zero-height rectangle gives an infinite r, so
// its width is cut to 0.
bool MediaBaseClass::FitAspect(float left, float right, float bottom, float top) {
    const float a = m_fAspect;
    const float r = (right - left) / (top - bottom);
    if (r < a) {
        SetTexRect(left, right, top - (right - left) / a, top);
    } else if (r >= a) {
        SetTexRect(left, left + (top - bottom) * a, bottom, top);
    }
    // Unordered (a NaN): the rectangle stays as it was.
    return true;
}

// c and d are stored in swapped slots, and GetViewRect swaps them back, so a set followed by a get
// returns the same four values.
bool MediaBaseClass::SetViewRect(float a, float b, float c, float d) {
    common_.viewRect[0] = a;
    common_.viewRect[1] = b;
    common_.viewRect[2] = d;
    common_.viewRect[3] = c;
    return true;
}

bool MediaBaseClass::GetViewRect(float& a, float& b, float& c, float& d) {
    a = common_.viewRect[0];
    b = common_.viewRect[1];
    c = common_.viewRect[3];
    d = common_.viewRect[2];
    return true;
}

void MediaBaseClass::FrameShape(int32_t& width, int32_t& height, float& aspect) {
    std::lock_guard lock(m_mediaLock);
    width = m_nWidth;
    height = m_nHeight;
    aspect = m_fAspect;
}
