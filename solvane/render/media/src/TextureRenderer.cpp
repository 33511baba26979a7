#include "media/TextureRenderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ServerClock.h"
#include "media/DisplayLead.h"
#include "media/FileVideo.h"
#include "media/FramePixels.h"
#include "media/MediaBase.h"
#include "platform/tick.h"

namespace {

// The paused flag and the frame counters are written by the command thread
// and read by the decode thread.
int32_t LoadFlag(int32_t& v) { return std::atomic_ref<int32_t>(v).load(); }

}  // namespace

Velmarer::Velmarer(int32_t index, int32_t reserved, MediaBaseClass* owner)
    : m_nIndex(index), m_nReserved(reserved), m_pOwner(owner) {}

Velmarer::TypeCheck Velmarer::CheckMediaType(const av::FrameFormat* format) {
    if (!format) return TypeCheck::InvalidArg;
    if (format->bitsPerPixel != 24) return TypeCheck::InvalidArg;
    // Top-down rows (negative height) and empty shapes are refused.
    if (format->width <= 0 || format->height <= 0) return TypeCheck::Fail;
    return TypeCheck::Ok;
}

bool Velmarer::SetMediaType(const av::FrameFormat& format) {
    if (!m_pOwner) return false;
    m_header = format;
    const int32_t width = format.width;
    const int32_t height = std::abs(format.height);
    const int32_t bits = format.bitsPerPixel;
    const int32_t stride = av::BitmapStride(width, bits);
    m_bPaddedRows = stride != width * 3;
    if (m_pOwner->Common().type == kMediaPicture) return true;
    // A frame larger than the owner is counted at may not fit its budget.
    if (!m_pOwner->OnFrameShape(width, height)) return false;
    // The 24-bit samples are widened to 32-bit pixels as they are copied: the
    // render thread can then hand the frame to GL as it is, where 3-byte rows
    // would cost it a conversion of every pixel of every video it shows.
    auto lock = m_pOwner->LockMedia();
    if (!m_pOwner->PrepareFrameLocked(width, height, width * 4, 4)) return false;
    std::memset(m_pOwner->m_pFrame, 0, static_cast<size_t>(m_pOwner->m_nCapacity));
    return true;
}

bool Velmarer::DoRenderSample(const uint8_t* bits, size_t length, int64_t position, bool whilePaused) {
    MediaBaseClass* owner = m_pOwner;
    if (!owner || (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0)) return false;
    if (owner->Common().type == kMediaPicture) return true;
    std::atomic_ref<int32_t>(owner->m_nDelivered[1]).fetch_add(1);
    if (!bits) return false;
    // The sample is widened into a buffer of this renderer's own, off the
    // media lock, and takes the frame's place under it: the render thread
    // never waits for a whole frame's copy, nor the decoder for an upload.
    Shape shape;
    {
        auto lock = owner->LockMedia();
        if (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0) return false;
        shape = CurrentShapeLocked();
    }
    if (!shape.valid) return false;
    // A sample short of the frame only overwrites what it holds, in place.
    const bool whole = length / static_cast<size_t>(shape.height) / 3 >= static_cast<size_t>(shape.width);
    if (whole) {
        m_back.resize(shape.capacity);
        Widen(bits, length, shape, m_back.data());
    }
    auto lock = owner->LockMedia();
    if (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0) return false;
    const Shape now = CurrentShapeLocked();
    if (!now.valid) return false;
    // The frame changed shape or storage meanwhile: widened again in place.
    if (!whole || !(now == shape) || !owner->SwapFrameLocked(m_back)) Widen(bits, length, now, owner->m_pFrame);
    owner->DropPlanesLocked();
    if (owner->Common().type == kMediaFileVideo) static_cast<FileVideo*>(owner)->NoteRenderedPositionLocked(position);
    owner->m_bFrameReady = true;
    return true;
}

bool Velmarer::DoRenderWideSample(std::vector<uint8_t>& pixels, int64_t position, bool whilePaused) {
    MediaBaseClass* owner = m_pOwner;
    if (!owner || (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0)) return false;
    if (owner->Common().type == kMediaPicture) return true;
    std::atomic_ref<int32_t>(owner->m_nDelivered[1]).fetch_add(1);
    auto lock = owner->LockMedia();
    if (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0) return false;
    const Shape now = CurrentShapeLocked();
    if (!now.valid || pixels.empty()) return false;
    owner->DropPlanesLocked();
    // The frame's own rows are exactly the sample's: the buffers change
    // places. Otherwise the rows are copied in, each cut to the narrower.
    const size_t rowBytes = pixels.size() / static_cast<size_t>(now.height);
    if (!(rowBytes == static_cast<size_t>(now.width) * 4 && now.stride == now.width * 4 &&
          owner->SwapFrameLocked(pixels))) {
        const size_t copy = std::min(rowBytes, static_cast<size_t>(now.width) * 4);
        for (int32_t r = 0; r < now.height; ++r)
            std::memcpy(owner->m_pFrame + static_cast<size_t>(r) * static_cast<size_t>(now.stride),
                        pixels.data() + static_cast<size_t>(r) * rowBytes, copy);
    }
    if (owner->Common().type == kMediaFileVideo) static_cast<FileVideo*>(owner)->NoteRenderedPositionLocked(position);
    owner->m_bFrameReady = true;
    return true;
}

bool Velmarer::DoRenderPlanes(const av::PlanePicture& picture, int64_t position, bool whilePaused) {
    MediaBaseClass* owner = m_pOwner;
    if (!owner || (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0)) return false;
    if (owner->Common().type == kMediaPicture) return true;
    std::atomic_ref<int32_t>(owner->m_nDelivered[1]).fetch_add(1);
    PlaneShape shape = PlaneShape::Of(static_cast<int32_t>(picture.layout), picture.width, picture.height);
    if (shape.size == 0) return false;
    shape.matrix = static_cast<int32_t>(picture.matrix);
    shape.fullRange = picture.fullRange ? 1 : 0;

    auto lock = owner->LockMedia();
    if (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0) return false;
    // Into the staging block, under the lock: for a picture with no slot.
    auto stage = [&](const av::PlanePicture& from) {
        if (owner->m_nReadySlot >= 0 && owner->m_texture.ring)
            owner->m_texture.ring->state[owner->m_nReadySlot] = PlaneRing::kFree;
        owner->m_nReadySlot = -1;
        owner->m_planeStaging.resize(static_cast<size_t>(shape.size));
        CopyPlanes(from, shape, owner->m_planeStaging.data());
        owner->m_bStagedPlanes = true;
    };
    auto publish = [&] {
        owner->m_bPlanar = true;
        owner->m_planeShape = shape;
        if (owner->Common().type == kMediaFileVideo)
            static_cast<FileVideo*>(owner)->NoteRenderedPositionLocked(position);
        owner->m_bFrameReady = true;
        return true;
    };
    // A ring the render thread is to let go (the media was closed and opened
    // again) takes no new picture: it is staged for the ring made after it.
    std::shared_ptr<PlaneRing> ring = owner->m_bDropTexture ? nullptr : owner->m_texture.ring;
    int slot = -1;
    if (ring && ring->shape.SameBlock(shape)) {
        for (int i = 0; i < PlaneRing::kSlots && slot < 0; ++i)
            if (ring->state[i] == PlaneRing::kFree) slot = i;
        // None free: the picture not yet taken is replaced.
        if (slot < 0) slot = owner->m_nReadySlot;
        if (owner->m_nReadySlot == slot) owner->m_nReadySlot = -1;
    }
    if (slot < 0) {
        stage(picture);
        return publish();
    }
    ring->state[slot] = PlaneRing::kWriting;
    lock.unlock();
    // The one copy of the picture, straight into memory the GPU reads.
    CopyPlanes(picture, shape, ring->memory[slot]);
    lock.lock();
    if (!whilePaused && LoadFlag(owner->m_nRendererPaused) != 0) {
        ring->state[slot] = PlaneRing::kFree;
        return false;
    }
    if (owner->m_texture.ring != ring) {
        // The render thread made a new ring meanwhile: staged from the slot
        // (the old ring stays mapped while it is held here).
        av::PlanePicture written = picture;
        written.layout = static_cast<av::PlaneLayout>(shape.layout);
        for (int i = 0; i < 3; ++i) {
            written.data[i] = ring->memory[slot] + shape.offset[i];
            written.linesize[i] = shape.stride[i];
        }
        ring->state[slot] = PlaneRing::kFree;
        stage(written);
        return publish();
    }
    if (owner->m_nReadySlot >= 0) ring->state[owner->m_nReadySlot] = PlaneRing::kFree;
    ring->state[slot] = PlaneRing::kReady;
    owner->m_nReadySlot = slot;
    owner->m_bStagedPlanes = false;
    return publish();
}

void Velmarer::CopyPlanes(const av::PlanePicture& picture, const PlaneShape& shape, uint8_t* block) {
    auto copyRows = [](uint8_t* dst, size_t rowBytes, int32_t rows, const uint8_t* src, int32_t linesize) {
        if (!src) return;
        if (linesize == static_cast<int32_t>(rowBytes)) {
            std::memcpy(dst, src, rowBytes * static_cast<size_t>(rows));
            return;
        }
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(dst + rowBytes * static_cast<size_t>(r), src + static_cast<ptrdiff_t>(linesize) * r, rowBytes);
    };
    copyRows(block + shape.offset[0], static_cast<size_t>(shape.stride[0]), shape.rows[0], picture.data[0],
             picture.linesize[0]);
    uint8_t* chroma = block + shape.offset[1];
    if (picture.layout == av::PlaneLayout::NV12) {
        copyRows(chroma, static_cast<size_t>(shape.stride[1]), shape.rows[1], picture.data[1], picture.linesize[1]);
        return;
    }
    // Cb and Cr side by side, one row at a time.
    const uint8_t* cb = picture.data[1];
    const uint8_t* cr = picture.data[2];
    if (!cb || !cr) return;
    const int32_t samples = shape.stride[1] / 2;
    for (int32_t r = 0; r < shape.rows[1]; ++r) {
        uint8_t* dst = chroma + static_cast<size_t>(shape.stride[1]) * static_cast<size_t>(r);
        const uint8_t* u = cb + static_cast<ptrdiff_t>(picture.linesize[1]) * r;
        const uint8_t* v = cr + static_cast<ptrdiff_t>(picture.linesize[2]) * r;
        int32_t x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= samples; x += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(a, b));
        }
#endif
        for (; x < samples; ++x) {
            dst[2 * x] = u[x];
            dst[2 * x + 1] = v[x];
        }
    }
}

Velmarer::Shape Velmarer::CurrentShapeLocked() const {
    const MediaBaseClass& o = *m_pOwner;
    Shape s;
    s.width = o.m_nWidth;
    s.height = o.m_nHeight;
    s.stride = o.m_nStride;
    s.capacity = o.m_nCapacity > 0 ? static_cast<size_t>(o.m_nCapacity) : 0;
    s.valid = o.m_pFrame && s.height > 0 && s.width > 0 && o.m_nBytesPerPixel == 4 &&
              int64_t{s.stride} * s.height <= int64_t{o.m_nCapacity};
    return s;
}

// Rows of the sample's own length (padded or not), never more pixels than a
// row of the sample holds nor than the frame's rows have room for.
void Velmarer::Widen(const uint8_t* bits, size_t length, const Shape& shape, uint8_t* frame) {
    const size_t rowBytes = length / static_cast<size_t>(shape.height);
    const int32_t pixels = static_cast<int32_t>(
        std::min<size_t>({rowBytes / 3, static_cast<size_t>(shape.width), static_cast<size_t>(shape.stride) / 4}));
    WidenBgrRows(bits, rowBytes, pixels, shape.height, frame, static_cast<size_t>(shape.stride));
}

bool Velmarer::OnReceiveFirstSample(const uint8_t* bits, size_t length, int64_t position) {
    if (!m_pOwner || m_pOwner->Common().type != kMediaFileVideo) return false;
    // Drawn despite the paused renderer; the flag itself is left alone, so a
    // Play that lowers it meanwhile is not undone.
    return DoRenderSample(bits, length, position, true);
}

void Velmarer::Stop() {
    if (!m_pOwner) return;
    if (m_pOwner->m_frameEvent) {
        m_pOwner->m_frameEvent->Set();
        std::atomic_ref<int32_t>(m_pOwner->m_nDelivered[0]).store(0);
        std::atomic_ref<int32_t>(m_pOwner->m_nDelivered[1]).store(0);
    }
}

void Velmarer::Pause() {
    if (!m_pOwner) return;
    std::atomic_ref<int32_t>(m_pOwner->m_nRendererPaused).store(1);
    if (m_pOwner->m_frameEvent) m_pOwner->m_frameEvent->Set();
}

void Velmarer::Run() {
    if (!m_pOwner) return;
    std::atomic_ref<int32_t>(m_pOwner->m_nRendererPaused).store(0);
    if (m_pOwner->m_frameEvent) m_pOwner->m_frameEvent->Reset();
}

bool Velmarer::OnFormat(const av::FrameFormat& format) {
    if (CheckMediaType(&format) != TypeCheck::Ok) return false;
    return SetMediaType(format);
}

void Velmarer::OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) {
    if (preroll && m_pOwner && m_pOwner->Common().type == kMediaFileVideo)
        OnReceiveFirstSample(bits, size, position);
    else
        DoRenderSample(bits, size, position);
}

bool Velmarer::TakesWideFrames() { return m_pOwner && m_pOwner->Common().type != kMediaPicture; }

void Velmarer::OnWideFrame(std::vector<uint8_t>& pixels, int64_t position, bool preroll) {
    // A paused file video's cued frame is drawn despite the paused renderer.
    const bool first = preroll && m_pOwner && m_pOwner->Common().type == kMediaFileVideo;
    DoRenderWideSample(pixels, position, first);
}

bool Velmarer::TakesPlanes() {
    if (!m_pOwner || m_pOwner->Common().type == kMediaPicture || !PlanarVideo()) return false;
    // The largest block a picture of this size makes (4:4:4) must fit what
    // the renderer reads; a larger picture comes as rows.
    const PlaneShape largest = PlaneShape::Of(3, m_header.width, std::abs(m_header.height));
    return largest.size > 0 && largest.size <= PlanarVideoLimit();
}

void Velmarer::OnPlanes(const av::PlanePicture& picture, int64_t position, bool preroll) {
    const bool first = preroll && m_pOwner && m_pOwner->Common().type == kMediaFileVideo;
    DoRenderPlanes(picture, position, first);
}

int64_t Velmarer::PresentLead() {
    return m_pOwner && m_pOwner->Common().type == kMediaFileVideo ? DisplayLead() : 0;
}

CMySyncSourceClock::CMySyncSourceClock(FileVideo* owner, CServerClock* server)
    : av::SyncClock((server ? server : CServerClock::GetInstance())->GetTime()), m_pOwner(owner) {}
