/*
 * Holds three kinds of picture media, each filling the frame fields the renderer uploads, always
 * under LockMedia. BMP takes decoded pictures from PictureStore. LoadResource waits up to a
 * deadline, then either shows the store's rows in place or leaves a callback, through a Pending
 * record, that shows them once decoding ends; DropPending detaches that record. Stereo pictures
 * are split into two halves this object owns, and Close can keep the last picture alive in m_kept.
 * CMattingImage turns a decoded picture into 32-bit pixels whose alpha is cleared where the key
 * colour matches, and ColorBMP holds a small frame that SetColor paints one colour.
 */
#include "media/Pictures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/FrameDue.h"
#include "media/ReadyTime.h"
#include "util/Util.h"

// ---------------------------------------------------------------- BMP ----

BMP::BMP() : MediaBaseClass(kMediaPicture) {}

BMP::~BMP() { BMP::Close(); }

// Copies the picture into storage this object owns. Stereo 2 splits each row into left and right
// halves, stereo 3 splits the rows into top and bottom, and any other value copies the whole
// frame.
void BMP::StorePicture(const PictureBits& p, int32_t stereo) {
    auto lock = LockMedia();
    common_.stereoFormat = stereo;
    // Set on every store, so the renderer builds a new texture even when the shape is unchanged.
    m_texture.recreate = 1;
    if (stereo == 2 || stereo == 3) {
        const int32_t bpp = p.bytesPerPixel;
        int32_t w = p.width, h = p.height, stride = p.stride;
        if (stereo == 2) {
            // For example, width 1002 at 3 bytes gives w 501, 1503 row bytes and a stride of 1504;
            // width 1001 gives w 500, and its last column is dropped.
            w = p.width / 2;
            // Each half is cut from its own picture row at whole pixels, so
            // an odd row length never shifts the right half.
            stride = (w * bpp + 3) / 4 * 4;
        } else {
            h = p.height / 2;
        }
        const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(h);
        const size_t rowBytes = static_cast<size_t>(w) * bpp;
        m_firstStore.assign(size, 0);
        m_secondStore.assign(size, 0);
        for (int32_t r = 0; r < h; ++r) {
            if (stereo == 2) {
                const uint8_t* src = p.bits.data() + size_t(p.stride) * r;
                std::memcpy(m_firstStore.data() + size_t(stride) * r, src, rowBytes);
                std::memcpy(m_secondStore.data() + size_t(stride) * r, src + rowBytes, rowBytes);
            } else {
                // Top/bottom keeps the source stride, so row r of the second half is source row
                // r+h. With height 721, h is 360 and row 720 is never copied.
                std::memcpy(m_firstStore.data() + size_t(stride) * r, p.bits.data() + size_t(stride) * r, stride);
                std::memcpy(m_secondStore.data() + size_t(stride) * r,
                            p.bits.data() + size_t(stride) * (r + h), stride);
            }
        }
        // The picture keeps its halves only; the renderer shows the first
        // (the left eye's), a whole picture of the frame's size.
        m_frameStore.clear();
        m_pFirstHalf = m_firstStore.data();
        m_pSecondHalf = m_secondStore.data();
        m_pFrame = m_pFirstHalf;
        m_nCapacity = static_cast<int32_t>(size);
        m_nWidth = w;
        m_nHeight = h;
        m_nStride = stride;
        m_nBytesPerPixel = p.bytesPerPixel;
        m_nFrameSize = static_cast<int32_t>(size);
        // Guards a one-row picture in stereo 3, where h becomes 0.
        m_fAspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 0.0f;
    } else {
        // On failure the earlier stereo and recreate settings stay, but the ready flag and state
        // are left as they were.
        if (!PrepareFrameLocked(p.width, p.height, p.stride, p.bytesPerPixel)) return;
        std::memcpy(m_pFrame, p.bits.data(), static_cast<size_t>(m_nFrameSize));
        m_firstStore.clear();
        m_secondStore.clear();
        m_pFirstHalf = m_pSecondHalf = nullptr;
    }
    m_bFrameReady = true;
    common_.state = kMediaPlaying;
}

// Shows the store's rows without a copy. Stereo pictures still go through StorePicture, because
// their halves must be cut out.
void BMP::ShowShared(const std::shared_ptr<const PictureBits>& p, int32_t stereo) {
    if (stereo == 2 || stereo == 3) {
        StorePicture(*p, stereo);
        return;
    }
    auto lock = LockMedia();
    const int64_t size = int64_t{p->stride} * p->height;
    // Refuses empty shapes and too little data; stride 4000 and height 3000 need at least
    // 12,000,000 bytes.
    if (p->width <= 0 || p->height <= 0 || size <= 0 || static_cast<int64_t>(p->bits.size()) < size) return;
    // Showing the same shared picture again with the same shape keeps the existing texture.
    if (p->width != m_nWidth || p->height != m_nHeight || p->stride != m_nStride ||
        p->bytesPerPixel != m_nBytesPerPixel || m_sharedFrame != std::static_pointer_cast<const void>(p))
        m_texture.recreate = 1;
    // The frame's own storage is given up: the shared rows are the frame.
    m_frameStore.clear();
    // clear alone keeps the capacity; this releases the memory too.
    m_frameStore.shrink_to_fit();
    m_firstStore.clear();
    m_secondStore.clear();
    m_pFirstHalf = m_pSecondHalf = nullptr;
    // Holding this reference keeps the bits alive as long as m_pFrame points into them.
    m_sharedFrame = p;
    // Only read, by the renderer; never written through this pointer.
    m_pFrame = const_cast<uint8_t*>(p->bits.data());
    m_nCapacity = static_cast<int32_t>(size);
    m_nWidth = p->width;
    m_nHeight = p->height;
    m_nStride = p->stride;
    m_nBytesPerPixel = p->bytesPerPixel;
    m_nFrameSize = static_cast<int32_t>(size);
    m_fAspect = static_cast<float>(p->width) / static_cast<float>(p->height);
    common_.stereoFormat = stereo;
    m_bFrameReady = true;
    common_.state = kMediaPlaying;
}

// A callback that runs later takes the same lock, finds media null and does nothing. The callback
// keeps its own share of the record, so resetting here does not free it under it.
void BMP::DropPending() {
    if (!m_pending) return;
    std::lock_guard lock(m_pending->lock);
    m_pending->media = nullptr;
    m_pending.reset();
}

void BMP::ShowPicture(std::shared_ptr<SharedPicture> picture) {
    // The new user is added before the old one is removed, so passing the current picture never
    // drops its count to zero in between.
    if (picture) picture->AddUser();
    if (m_picture) m_picture->RemoveUser();
    m_picture = std::move(picture);
}

bool BMP::LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) {
    DropPending();
    m_bDecodeFailed = false;
    m_bTextureFailed = false;
    m_bTextureNoRoom = false;
    common_.layer = index;
    m_nReserved = reserved;
    common_.name = path;
    std::string why;
    // The at-once request applies to this load only and is cleared as it is read.
    const bool atOnce = std::exchange(m_bAtOnce, false);
    bool noRoom = false;
    std::shared_ptr<SharedPicture> picture = PictureStore::Instance().Acquire(path, false, &why, atOnce, &noRoom);
    m_bNoRoom = noRoom;
    if (!picture) {
        LOGTEXT::LogError("load picture failed.%s (%s)", path.c_str(), why.c_str());
        return false;
    }
    ShowPicture(picture);
    {
        // Shown again (or another picture is): nothing is kept beside it.
        std::lock_guard kept(m_keptLock);
        m_kept.reset();
    }
    // With m_bNoWait the wait is zero, which only checks whether decoding has already ended.
    if (picture->WaitFor(m_bNoWait ? std::chrono::milliseconds(0) : platform::kPictureDeadline)) {
        const auto bits = picture->Bits();
        if (!bits) {
            ShowPicture(nullptr);
            LOGTEXT::LogError("load picture failed.%s", path.c_str());
            return false;
        }
        ShowShared(bits, ResolveStereo(stereo, bits->width, bits->height));
        return true;
    }
    // The load answers now, so that the command lock is let go; the picture
    // shows when its decode ends (nothing is drawn of it until then).
    if (m_bNoWait)
        LOGTEXT::LogDebug("picture %s is shown when its decode ends", path.c_str());
    else
        LOGTEXT::LogInfo("picture decode missed its deadline of %lld ms: %s is shown when the decode ends",
                         static_cast<long long>(platform::kPictureDeadline.count()), path.c_str());
    {
        // The state is playing even though no frame is ready yet, so the load counts as done.
        auto lock = LockMedia();
        common_.state = kMediaPlaying;
    }
    // A new record for each load, so callbacks from earlier loads cannot reach this object once
    // DropPending ran.
    m_pending = std::make_shared<Pending>();
    m_pending->media = this;
    const bool waited = !m_bNoWait;
    picture->WhenEnded([pending = m_pending, stereo, path, waited](const std::shared_ptr<const PictureBits>& bits) {
        // Locks are taken pending first, then media inside ShowShared. Close follows the same
        // order by calling DropPending before LockMedia.
        std::lock_guard lock(pending->lock);
        if (!pending->media) return;
        if (!bits) {
            // The state stays playing; only the failure flag and a picture-change note tell that
            // nothing will show.
            pending->media->m_bDecodeFailed = true;
            core::NotePictureChange();
            if (waited)
                LOGTEXT::LogError("load picture failed after its deadline.%s", path.c_str());
            else
                LOGTEXT::LogError("load picture failed.%s", path.c_str());
            return;
        }
        pending->media->ShowShared(bits, ResolveStereo(stereo, bits->width, bits->height));
        if (waited)
            LOGTEXT::LogInfo("picture shown after its deadline: %s", path.c_str());
        else
            LOGTEXT::LogDebug("picture shown: %s", path.c_str());
    });
    return true;
}

// Records the store's facts about a picture without showing it. Close runs only after Probe
// succeeds, so a failed probe leaves the current picture on screen.
bool BMP::LoadClosed(const std::string& path, int32_t index, int32_t reserved, int32_t stereo, std::string* why) {
    std::string reason;
    PictureFacts facts;
    if (!PictureStore::Instance().Probe(path, &reason, &facts)) {
        LOGTEXT::LogError("load picture failed.%s (%s)", path.c_str(), reason.c_str());
        if (why) *why = reason;
        return false;
    }
    Close();
    m_facts = facts;
    common_.layer = index;
    m_nReserved = reserved;
    common_.name = path;
    common_.stereoFormat = stereo;
    return true;
}

bool BMP::Close() {
    DropPending();
    auto lock = LockMedia();
    m_bFrameReady = false;
    common_.state = kMediaNotLoaded;
    FreeFrameLocked();
    m_nWidth = m_nHeight = 0;
    m_fAspect = 0.0f;
    m_nStride = m_nFrameSize = 0;
    // The media lock is let go before the picture's user count changes and before the kept lock is
    // taken.
    lock.unlock();
    std::shared_ptr<SharedPicture> picture = m_picture;
    ShowPicture(nullptr);
    // Kept off this lock: letting an older one go reaches the store.
    if (picture && common_.placementMode == 3 && !picture->Failed()) {
        std::lock_guard kept(m_keptLock);
        std::swap(m_kept, picture);
    }
    return true;
}

bool BMP::HoldsKeptPicture() {
    std::lock_guard kept(m_keptLock);
    return m_kept != nullptr;
}

bool BMP::DropKeptPicture() {
    std::shared_ptr<SharedPicture> picture;
    {
        std::lock_guard kept(m_keptLock);
        // The picture is released after the lock is let go; the result tells whether one was held.
        picture.swap(m_kept);
    }
    return picture != nullptr;
}

double BMP::ReadyAheadSeconds() {
    // Facts are set only by LoadClosed; without them no estimate is made.
    if (m_facts.width <= 0 || m_facts.height <= 0) return 0.0;
    return PictureStore::Instance().ReadySeconds(common_.name, m_facts);
}

double BMP::ReadySeconds() {
    const double ahead = ReadyAheadSeconds();
    // With no estimate this falls back to Bound(0.0), which is 2 × 0 × crowding + 1, so one
    // second.
    return ahead > 0.0 ? ahead : readytime::Bound(0.0);
}

void BMP::LargestFrame(int32_t& width, int32_t& height) {
    float aspect = 0.0f;
    FrameShape(width, height, aspect);
    // The shown frame's shape comes first; the probed facts are used only when nothing is shown.
    if (width > 0 && height > 0) return;
    width = static_cast<int32_t>(m_facts.width);
    height = static_cast<int32_t>(m_facts.height);
}

bool BMP::LoadFromHBitmap(const PictureBits& bitmap) {
    DropPending();
    ShowPicture(nullptr);
    common_.layer = 0;
    m_nReserved = 0;
    common_.name = "BKimage";
    PictureBits copy = bitmap;
    // A negative height or stride is taken by its magnitude, and the rows are copied in their
    // stored order.
    copy.height = std::abs(copy.height);
    copy.stride = std::abs(copy.stride);
    if (copy.bits.size() < size_t(copy.stride) * size_t(copy.height)) return false;
    // Stereo -1 takes the plain, non-stereo branch of StorePicture.
    StorePicture(copy, -1);
    return true;
}

void BMP::ResetTestBuffer() {
    Close();
    auto lock = LockMedia();
    // A 120×120 frame at 3 bytes per pixel, so 360 bytes per row, all black.
    PrepareFrameLocked(120, 120, 360, 3);
    std::memset(m_pFrame, 0, static_cast<size_t>(m_nFrameSize));
    common_.state = kMediaPlaying;
}

bool BMP::FillColorBars(const std::vector<uint32_t>& colors, bool vertical) {
    const int n = static_cast<int>(colors.size());
    if (n < 1) return false;
    ResetTestBuffer();
    auto lock = LockMedia();
    // Colours are 0xRRGGBB, and red goes to byte 0.
    auto put = [](uint8_t* px, uint32_t c) {
        px[0] = static_cast<uint8_t>(c >> 16);
        px[1] = static_cast<uint8_t>(c >> 8);
        px[2] = static_cast<uint8_t>(c);
    };
    const int w = m_nWidth, h = m_nHeight, stride = m_nStride;
    if (!vertical) {
        // With 120 rows and 7 colours each band is 17 rows, and the last row stays black. With
        // more than 120 colours the band is 0 and nothing is painted.
        const int band = h / n;
        for (int i = 0; i < n && band > 0; ++i) {
            uint8_t* first = m_pFrame + size_t(i) * band * stride;
            for (int x = 0; x < w; ++x) put(first + 3 * x, colors[i]);
            for (int r = 1; r < band; ++r) std::memcpy(first + size_t(r) * stride, first, stride);
        }
    } else {
        // Bands in whole pixels: band i covers pixels w*i/n up to w*(i+1)/n,
        // so every band starts on a pixel and the last ends at the row's end.
        for (int r = 0; r < h; ++r) {
            uint8_t* line = m_pFrame + size_t(r) * stride;
            for (int i = 0; i < n; ++i) {
                // With w 120 and n 7, band 0 covers pixels 0 to 16 (x1 = 17) and band 6 covers 102
                // to 119.
                const int x0 = static_cast<int>(int64_t{w} * i / n);
                const int x1 = static_cast<int>(int64_t{w} * (i + 1) / n);
                for (int x = x0; x < x1; ++x) put(line + 3 * x, colors[i]);
            }
        }
    }
    m_bFrameReady = true;
    return true;
}

bool BMP::LoadFromPictureData(const uint8_t* data, size_t size) {
    PictureBits p;
    if (!data || !DecodePictureData(data, size, p)) {
        LOGTEXT::LogError("picture: %zu bytes do not decode.", size);
        return false;
    }
    return LoadFromHBitmap(p);
}

// ------------------------------------------------------- CMattingImage ----

CMattingImage::CMattingImage() : MediaBaseClass(kMediaPicture) {}

CMattingImage::~CMattingImage() {
    auto lock = LockMedia();
    FreeFrameLocked();
}

bool CMattingImage::LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t) {
    common_.layer = index;
    m_nReserved = reserved;
    common_.name = path;
    // Every picture is read as 24-bit first, so palette and 32-bit pictures
    // are keyed pixel by pixel like any other.
    PictureBits p;
    // The final argument asks for 24-bit output; the loop below reads 3 bytes per source pixel.
    if (!DecodePictureFile(path, p, true)) {
        LOGTEXT::LogError("load matting picture failed.%s", path.c_str());
        return false;
    }
    auto lock = LockMedia();
    // Four bytes per pixel with no row padding; byte 3 is alpha.
    if (!PrepareFrameLocked(p.width, p.height, 4 * p.width, 4)) return false;
    // The key's low byte is compared with pixel byte 2 and its high byte with byte 0. For example,
    // a key of 0x00FF0000 makes a pixel with bytes FF 00 00 transparent.
    const uint8_t kr = static_cast<uint8_t>(m_nKeyColor);
    const uint8_t kg = static_cast<uint8_t>(m_nKeyColor >> 8);
    const uint8_t kb = static_cast<uint8_t>(m_nKeyColor >> 16);
    for (int32_t r = 0; r < p.height; ++r) {
        const uint8_t* src = p.bits.data() + size_t(r) * p.stride;
        uint8_t* dst = m_pFrame + size_t(r) * m_nStride;
        for (int32_t x = 0; x < p.width; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = (src[0] == kb && src[1] == kg && src[2] == kr) ? 0 : 255;
        }
    }
    common_.stereoFormat = -1;
    m_bFrameReady = true;
    common_.state = kMediaPlaying;
    return true;
}

bool CMattingImage::Close() {
    auto lock = LockMedia();
    m_bFrameReady = false;
    common_.state = kMediaNotLoaded;
    FreeFrameLocked();
    m_nWidth = m_nHeight = 0;
    m_fAspect = 0.0f;
    m_nStride = m_nFrameSize = 0;
    // Any key colour set before is lost, so it has to be set again after each Close.
    m_nKeyColor = kDefaultKey;
    return true;
}

bool CMattingImage::LoadFromHBitmap(const PictureBits& bitmap) {
    common_.layer = 0;
    m_nReserved = 0;
    common_.name = "Matting";
    const int32_t h = std::abs(bitmap.height), stride = std::abs(bitmap.stride);
    if (bitmap.bits.size() < size_t(stride) * size_t(h)) return false;
    auto lock = LockMedia();
    // The pixels keep their own depth and get no keying.
    if (!PrepareFrameLocked(bitmap.width, h, stride, bitmap.bytesPerPixel)) return false;
    std::memcpy(m_pFrame, bitmap.bits.data(), static_cast<size_t>(m_nFrameSize));
    common_.stereoFormat = -1;
    m_bFrameReady = true;
    common_.state = kMediaPlaying;
    return true;
}

bool CMattingImage::LoadFromPictureData(const uint8_t* data, size_t size) {
    PictureBits p;
    if (!data || !DecodePictureData(data, size, p)) {
        LOGTEXT::LogError("matting picture: %zu bytes do not decode.", size);
        return false;
    }
    return LoadFromHBitmap(p);
}

// ------------------------------------------------------------ ColorBMP ----

ColorBMP::ColorBMP() : MediaBaseClass(kMediaPicture) {}

ColorBMP::~ColorBMP() {
    auto lock = LockMedia();
    FreeFrameLocked();
}

bool ColorBMP::LoadResource(const std::string&, int32_t, int32_t, int32_t) {
    Close();
    auto lock = LockMedia();
    // A 12×8 black frame whatever the arguments or the stored colour; SetColor paints it.
    PrepareFrameLocked(12, 8, 36, 3);
    std::memset(m_pFrame, 0, static_cast<size_t>(m_nFrameSize));
    m_bFrameReady = true;
    common_.state = kMediaPlaying;
    return true;
}

bool ColorBMP::Close() {
    auto lock = LockMedia();
    FreeFrameLocked();
    m_nCapacity = 0;
    common_.state = kMediaNotLoaded;
    return true;
}

bool ColorBMP::SetColor(uint32_t color) {
    auto lock = LockMedia();
    // Returns false and leaves the frame as it is when the colour is unchanged; with no frame yet,
    // the colour is only stored.
    if (color == m_nColor) return false;
    m_nColor = color;
    if (!m_pFrame) return true;
    for (int32_t r = 0; r < m_nHeight; ++r) {
        uint8_t* line = m_pFrame + size_t(r) * m_nStride;
        for (int32_t x = 0; x < m_nWidth; ++x) {
            // The colour's low byte goes to pixel byte 0.
            line[3 * x] = static_cast<uint8_t>(color);
            line[3 * x + 1] = static_cast<uint8_t>(color >> 8);
            line[3 * x + 2] = static_cast<uint8_t>(color >> 16);
        }
    }
    // The new colour reaches the texture at the next frame.
    m_bFrameReady = true;
    return true;
}
