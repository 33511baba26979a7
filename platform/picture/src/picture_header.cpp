// The picture's format and size, read from its own first bytes. Nothing
// here trusts a decoder: a few bytes can claim a picture of gigabytes, and
// the decoders allocate what the header claims before any row is read.
#include <algorithm>
#include <cstring>

#include "platform/picture.h"

namespace platform {
namespace {

// Scans beyond the first make a JPEG keep every coefficient of the whole
// picture and walk it once per scan; real files have a dozen or so.
constexpr int kMaxJpegScans = 100;

uint32_t Le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }
uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return Be16(p) << 16 | Be16(p + 2); }

// Pixels of a picture whose sides are both within the bound, else -1: the
// products below never overflow.
int64_t Pixels(int64_t w, int64_t h) {
    return w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ? -1 : w * h;
}

int64_t Bytes(int64_t w, int64_t h, int64_t perPixel) {
    const int64_t n = Pixels(w, h);
    return n < 0 ? -1 : n * perPixel;
}

bool StartsWith(const uint8_t* data, size_t size, const char* magic, size_t n) {
    return size >= n && std::memcmp(data, magic, n) == 0;
}

bool ReadBmp(const uint8_t* d, size_t size, PictureHeader& out) {
    if (size < 26) return false;
    const uint32_t dib = Le32(d + 14);
    if (dib == 12) {
        out.width = Le16(d + 18);
        out.height = Le16(d + 20);
    } else if (dib >= 16) {
        out.width = static_cast<int32_t>(Le32(d + 18));
        // Negative: rows stored top-down.
        out.height = std::abs(int64_t{static_cast<int32_t>(Le32(d + 22))});
    } else {
        return false;
    }
    out.workBytes = Bytes(out.width, out.height, 4);
    return true;
}

bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

bool ReadJpeg(const uint8_t* d, size_t size, PictureHeader& out) {
    size_t pos = 2;
    while (pos < size) {
        // The decoder skips stray bytes up to the next marker; so does this.
        while (pos < size && d[pos] != 0xFF) ++pos;
        while (pos < size && d[pos] == 0xFF) ++pos;
        if (pos >= size) return false;
        const uint8_t marker = d[pos++];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame before the data
        if (pos + 2 > size) return false;
        const size_t length = Be16(d + pos);
        if (length < 2) return false;
        if (!IsSof(marker)) {
            pos += length;
            continue;
        }
        if (length < 8 || pos + length > size) return false;
        const uint8_t* f = d + pos;
        out.height = Be16(f + 3);  // 0: told later by a DNL marker, which is refused
        out.width = Be16(f + 5);
        const int components = f[7];
        if (components < 1 || components > 4 || length < 8 + 3u * components) return false;
        int hMax = 1, vMax = 1;
        for (int c = 0; c < components; ++c) {
            hMax = std::max(hMax, f[9 + 3 * c] >> 4);
            vMax = std::max(vMax, f[9 + 3 * c] & 15);
        }
        // Decoded as 32-bit pixels.
        out.workBytes = Bytes(out.width, out.height, 4);
        // Progressive or non-interleaved: every coefficient of the picture
        // is kept (two bytes each) until the last scan.
        int scans = 0;
        for (size_t k = pos + length; k + 1 < size; ++k)
            if (d[k] == 0xFF && d[k + 1] == 0xDA) ++scans;
        const bool progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        if (scans > kMaxJpegScans) return false;
        if ((progressive || scans > 1) && out.workBytes >= 0) {
            for (int c = 0; c < components; ++c) {
                const int h = std::max(1, f[9 + 3 * c] >> 4), v = std::max(1, f[9 + 3 * c] & 15);
                // Whole blocks of 8 x 8 in each direction.
                const int64_t cols = (out.width * h + hMax * 8 - 1) / (hMax * 8) * 8;
                const int64_t rows = (out.height * v + vMax * 8 - 1) / (vMax * 8) * 8;
                out.scratchBytes += cols * rows * 2;
            }
        }
        return true;
    }
    return false;
}

bool ReadPng(const uint8_t* d, size_t size, PictureHeader& out) {
    if (size < 29 || Be32(d + 8) != 13 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
    out.width = Be32(d + 16);
    out.height = Be32(d + 20);
    // Sixteen bits a channel decode as 64-bit pixels.
    out.workBytes = Bytes(out.width, out.height, d[24] == 16 ? 8 : 4);
    return true;
}

void SkipSubBlocks(const uint8_t* d, size_t size, size_t& pos) {
    while (pos < size) {
        const size_t n = d[pos++];
        if (n == 0) return;
        pos += n;
    }
}

bool ReadGif(const uint8_t* d, size_t size, PictureHeader& out) {
    if (size < 13) return false;
    const int64_t screenW = Le16(d + 6), screenH = Le16(d + 8);
    size_t pos = 13;
    if (d[10] & 0x80) pos += size_t{3} << ((d[10] & 7) + 1);
    // The decoder draws every frame on a canvas of the screen's size, or of
    // a frame's where the screen has none in one direction or both: the
    // canvas is bounded by the largest of them in each direction.
    int64_t w = screenW, h = screenH;
    while (pos < size) {
        const uint8_t block = d[pos++];
        if (block == 0x21) {
            ++pos;  // label
            SkipSubBlocks(d, size, pos);
        } else if (block == 0x2C) {
            if (pos + 9 > size) break;
            const int64_t left = Le16(d + pos), top = Le16(d + pos + 2);
            const int64_t fw = Le16(d + pos + 4), fh = Le16(d + pos + 6);
            const uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += size_t{3} << ((flags & 7) + 1);
            ++pos;  // code size
            SkipSubBlocks(d, size, pos);
            w = std::max({w, fw, left + fw});
            h = std::max({h, fh, top + fh});
        } else {
            break;  // the trailer, or bytes the decoder stops at as well
        }
    }
    out.width = w;
    out.height = h;
    // A canvas of 32-bit pixels and a copy for the frames' disposal.
    out.workBytes = Bytes(w, h, 8);
    return true;
}

}  // namespace

bool HeaderSizeAllowed(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    return width * height <= kMaxPicturePixels;
}

bool PictureDecodeAllowed(const PictureHeader& h) {
    if (h.format == PictureFormat::Unknown || !HeaderSizeAllowed(h.width, h.height)) return false;
    // The decoded picture lives on while the decoder's buffers come and go,
    // and then while it is turned into the picture handed back (at most 4
    // bytes a pixel).
    if (h.workBytes < 0 || h.scratchBytes < 0) return false;
    return h.workBytes + std::max(h.scratchBytes, h.width * h.height * 4) <= kMaxPictureDecodeBytes;
}

bool ReadPictureHeader(const uint8_t* data, size_t size, PictureHeader& out) {
    out = PictureHeader{};
    if (!data) return false;
    PictureHeader h;
    bool ok = false;
    if (StartsWith(data, size, "BM", 2)) {
        h.format = PictureFormat::Bmp;
        ok = ReadBmp(data, size, h);
    } else if (StartsWith(data, size, "\xFF\xD8\xFF", 3)) {
        h.format = PictureFormat::Jpeg;
        ok = ReadJpeg(data, size, h);
    } else if (StartsWith(data, size, "\x89PNG\r\n\x1A\n", 8)) {
        h.format = PictureFormat::Png;
        ok = ReadPng(data, size, h);
    } else if (StartsWith(data, size, "GIF87a", 6) || StartsWith(data, size, "GIF89a", 6)) {
        h.format = PictureFormat::Gif;
        ok = ReadGif(data, size, h);
    }
    if (!ok || h.width <= 0 || h.height <= 0) return false;
    out = h;
    return true;
}

}  // namespace platform
