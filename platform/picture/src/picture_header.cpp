// The picture's format and size, read from its own first bytes. Nothing
// here trusts a decoder: a few bytes can claim a picture of gigabytes, and
// the decoders allocate what the header claims before any row is read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/picture.h"
#include "picture_stream.h"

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

// Markers that open a frame: the decoder reads baseline, extended and
// progressive frames, Huffman or arithmetic coded, and refuses the others.
bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xCC; }
bool IsDecodedSof(uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }
bool IsRst(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

struct JpegWalk {
    const uint8_t* frame = nullptr;  // the first frame header, after its length
    size_t frameLength = 0;
    uint8_t frameMarker = 0;
    int scans = 0;
    size_t end = 0;  // where the decoder stops reading
};

// Walks the markers as the decoder does: bytes between markers are skipped,
// FF fill bytes too, FF 00 is a stuffed byte and no marker, RSTn and TEM have
// no length, and a scan's coded data runs to the first other marker. So the
// frame found here is the one the decoder uses and the scans counted are the
// ones it reads. False for what the decoder refuses as well (a second SOI or
// frame, a scan before the frame, markers it does not know) and for more
// scans than the bound.
bool WalkJpeg(const uint8_t* d, size_t size, JpegWalk& w) {
    if (size < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t pos = 2;
    for (;;) {
        uint8_t marker = 0;
        while (marker == 0) {
            while (pos < size && d[pos] != 0xFF) ++pos;
            while (pos < size && d[pos] == 0xFF) ++pos;
            if (pos >= size) {
                // The decoder ends a stream cut short as if an EOI followed.
                w.end = size;
                return w.frame && w.scans > 0;
            }
            marker = d[pos++];
        }
        if (marker == 0xD8) return false;
        if (marker == 0x01 || IsRst(marker)) continue;
        if (marker == 0xD9) {
            w.end = pos;
            return w.frame && w.scans > 0;
        }
        if (pos + 2 > size) return false;
        const size_t length = Be16(d + pos);
        if (length < 2) return false;
        if (IsSof(marker)) {
            if (w.frame || !IsDecodedSof(marker) || pos + length > size) return false;
            w.frame = d + pos;
            w.frameLength = length;
            w.frameMarker = marker;
            pos += length;
        } else if (marker == 0xDA) {
            if (!w.frame || pos + length > size || ++w.scans > kMaxJpegScans) return false;
            pos += length;
            // Coded data: stuffed bytes, fill bytes and restart markers
            // belong to the scan; any other marker ends it.
            while (pos < size) {
                if (d[pos] != 0xFF) {
                    ++pos;
                } else if (pos + 1 >= size) {
                    pos = size;
                } else if (d[pos + 1] == 0x00 || IsRst(d[pos + 1])) {
                    pos += 2;
                } else if (d[pos + 1] == 0xFF) {
                    ++pos;
                } else {
                    break;
                }
            }
        } else if (marker == 0xC4 || marker == 0xCC || marker == 0xDB || marker == 0xDC || marker == 0xDD ||
                   (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            pos += length;
        } else {
            return false;
        }
    }
}

bool ReadJpeg(const uint8_t* d, size_t size, PictureHeader& out) {
    JpegWalk w;
    if (!WalkJpeg(d, size, w)) return false;
    const uint8_t* f = w.frame;
    const size_t length = w.frameLength;
    if (length < 8) return false;
    out.height = Be16(f + 3);  // 0: told later by a DNL marker, which is refused
    out.width = Be16(f + 5);
    const int components = f[7];
    // The decoder refuses a frame header of another length.
    if (components < 1 || components > 4 || length != 8 + 3u * components) return false;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, f[9 + 3 * c] >> 4);
        vMax = std::max(vMax, f[9 + 3 * c] & 15);
    }
    // Decoded as 32-bit pixels.
    out.workBytes = Bytes(out.width, out.height, 4);
    // Progressive or non-interleaved: every coefficient of the picture is
    // kept (two bytes each) until the last scan.
    const bool progressive = w.frameMarker == 0xC2 || w.frameMarker == 0xCA;
    if ((progressive || w.scans > 1) && out.workBytes >= 0) {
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

void AddRange(std::vector<detail::ByteRange>& out, size_t offset, size_t length) {
    if (!out.empty() && out.back().offset + out.back().length == offset)
        out.back().length += length;
    else
        out.push_back({offset, length});
}

// The chunks that tell the pixels: the critical ones (an unknown critical
// chunk goes on, for the decoder to refuse) and transparency. Texts,
// colour profiles and every other ancillary chunk are left out: nothing
// here reads them, and the decoder would keep each one whole.
bool PngInput(const uint8_t* d, size_t size, std::vector<detail::ByteRange>& out) {
    if (size < 8) return false;
    AddRange(out, 0, 8);
    size_t pos = 8;
    while (pos + 8 <= size) {
        const uint64_t length = Be32(d + pos);
        const uint8_t* type = d + pos + 4;
        const uint64_t whole = 12 + length;
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(whole, size - pos));
        const bool critical = (type[0] & 0x20) == 0;
        if (critical || std::memcmp(type, "tRNS", 4) == 0) AddRange(out, pos, taken);
        if (std::memcmp(type, "IEND", 4) == 0 || taken < whole) break;
        pos += taken;
    }
    return true;
}

}  // namespace

namespace detail {

bool DecoderInput(const uint8_t* data, size_t size, PictureFormat format, std::vector<ByteRange>& out) {
    out.clear();
    if (!data) return false;
    switch (format) {
    case PictureFormat::Jpeg: {
        JpegWalk w;
        if (!WalkJpeg(data, size, w)) return false;
        out.push_back({0, w.end});
        return true;
    }
    case PictureFormat::Png: return PngInput(data, size, out);
    case PictureFormat::Bmp:
    case PictureFormat::Gif: out.push_back({0, size}); return true;
    case PictureFormat::Unknown: break;
    }
    return false;
}

}  // namespace detail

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
