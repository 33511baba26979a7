// The picture's format and size, read from its own first bytes. Nothing
// here trusts a decoder: a few bytes can claim a picture of gigabytes, and
// the decoders allocate what the header claims before any row is read.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/picture.h"
#include "picture_stream.h"

namespace platform {
namespace {

// Scans beyond the first make a JPEG keep every coefficient of the whole
// picture and walk it once per scan; real files have a dozen or so.
constexpr int kMaxJpegScans = 100;
// Segments of a JPEG (tables, application data, comments): real files have
// tens. The decoder spends a little on each, and a file of the largest size
// holds tens of millions of empty ones.
constexpr int kMaxJpegSegments = 65536;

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

// A picture's bytes as the walks below read them, one at a time, with a
// quick look for the next FF.
class MemoryBytes {
public:
    MemoryBytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t size() const { return m_size; }
    uint8_t operator[](size_t pos) const { return m_data[pos]; }
    // Where the next FF is from pos on; size() when there is none.
    size_t NextFF(size_t pos) const {
        const void* at = pos < m_size ? std::memchr(m_data + pos, 0xFF, m_size - pos) : nullptr;
        return at ? static_cast<size_t>(static_cast<const uint8_t*>(at) - m_data) : m_size;
    }
    bool Whole() const { return true; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// The same bytes read from a file as the walk comes to them, through a
// window of fixed size: the header of a file of any size is read without
// the file in memory. A file that reads short (cut meanwhile, or an error)
// is not Whole, and its header is not believed.
class FileBytes {
public:
    FileBytes(int fd, size_t size) : m_fd(fd), m_size(size) {}
    size_t size() const { return m_size; }
    uint8_t operator[](size_t pos) {
        if (pos - m_base >= m_length) Fill(pos);
        return pos - m_base < m_length ? m_window[pos - m_base] : 0;
    }
    size_t NextFF(size_t pos) {
        while (pos < m_size) {
            if (pos - m_base >= m_length) {
                Fill(pos);
                if (m_length == 0) return m_size;
            }
            const size_t offset = pos - m_base;
            if (const void* at = std::memchr(m_window + offset, 0xFF, m_length - offset))
                return m_base + static_cast<size_t>(static_cast<const uint8_t*>(at) - m_window);
            pos = m_base + m_length;
        }
        return m_size;
    }
    bool Whole() const { return !m_short; }

private:
    void Fill(size_t pos) {
        m_base = pos;
        m_length = 0;
        const size_t want = pos < m_size ? std::min(sizeof m_window, m_size - pos) : 0;
        while (m_length < want) {
            const ssize_t n = ::pread(m_fd, m_window + m_length, want - m_length, static_cast<off_t>(pos + m_length));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_short = true;
                return;
            }
            m_length += static_cast<size_t>(n);
        }
    }

    int m_fd;
    size_t m_size;
    size_t m_base = 0;
    size_t m_length = 0;
    bool m_short = false;
    uint8_t m_window[size_t{64} << 10];
};

template <class Source>
uint32_t Be16At(Source& d, size_t pos) {
    return uint32_t{d[pos]} << 8 | d[pos + 1];
}
template <class Source>
uint32_t Le16At(Source& d, size_t pos) {
    return uint32_t{d[pos]} | uint32_t{d[pos + 1]} << 8;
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
    // The first frame header from its length on, as far as a frame the
    // decoder reads goes (four components).
    uint8_t frame[20] = {};
    bool hasFrame = false;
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
template <class Source>
bool WalkJpeg(Source& d, JpegWalk& w) {
    const size_t size = d.size();
    if (size < 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t pos = 2;
    int segments = 0;
    for (;;) {
        uint8_t marker = 0;
        while (marker == 0) {
            pos = d.NextFF(pos);
            while (pos < size && d[pos] == 0xFF) ++pos;
            if (pos >= size) {
                // The decoder ends a stream cut short as if an EOI followed.
                w.end = size;
                return w.hasFrame && w.scans > 0;
            }
            marker = d[pos++];
        }
        if (marker == 0xD8) return false;
        if (marker == 0x01 || IsRst(marker)) continue;
        if (marker == 0xD9) {
            w.end = pos;
            return w.hasFrame && w.scans > 0;
        }
        if (pos + 2 > size || ++segments > kMaxJpegSegments) return false;
        const size_t length = Be16At(d, pos);
        if (length < 2) return false;
        if (IsSof(marker)) {
            if (w.hasFrame || !IsDecodedSof(marker) || pos + length > size) return false;
            w.hasFrame = true;
            for (size_t k = 0; k < std::min(length, sizeof w.frame); ++k) w.frame[k] = d[pos + k];
            w.frameLength = length;
            w.frameMarker = marker;
            pos += length;
        } else if (marker == 0xDA) {
            if (!w.hasFrame || pos + length > size || ++w.scans > kMaxJpegScans) return false;
            pos += length;
            // Coded data: stuffed bytes, fill bytes and restart markers
            // belong to the scan; any other marker ends it.
            while (pos < size) {
                pos = d.NextFF(pos);
                if (pos >= size) break;
                if (pos + 1 >= size) {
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

template <class Source>
bool ReadJpeg(Source& d, PictureHeader& out) {
    JpegWalk w;
    if (!WalkJpeg(d, w)) return false;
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

template <class Source>
void SkipSubBlocks(Source& d, size_t& pos) {
    while (pos < d.size()) {
        const size_t n = d[pos++];
        if (n == 0) return;
        pos += n;
    }
}

template <class Source>
bool ReadGif(Source& d, PictureHeader& out) {
    const size_t size = d.size();
    if (size < 13) return false;
    const int64_t screenW = Le16At(d, 6), screenH = Le16At(d, 8);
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
            SkipSubBlocks(d, pos);
        } else if (block == 0x2C) {
            if (pos + 9 > size) break;
            const int64_t left = Le16At(d, pos), top = Le16At(d, pos + 2);
            const int64_t fw = Le16At(d, pos + 4), fh = Le16At(d, pos + 6);
            const uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += size_t{3} << ((flags & 7) + 1);
            ++pos;  // code size
            SkipSubBlocks(d, pos);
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

// The pixels one frame's LZW codes draw, walked as the decoder walks them
// but without drawing: each code draws its table entry, one pixel longer
// than the entry before it. The decoder goes on drawing past the frame's
// last row (every pixel past it is dropped), so a 1 x 1 frame of a
// megabyte of codes, each drawing thousands of pixels, held it for seconds.
// Stops counting at `limit`.
int64_t GifFramePixelsDrawn(const uint8_t* d, size_t size, size_t& pos, int minCodeSize, int64_t limit) {
    if (minCodeSize < 1 || minCodeSize > 11) {
        MemoryBytes bytes(d, size);
        SkipSubBlocks(bytes, pos);
        return 0;  // the decoder refuses it
    }
    const int clear = 1 << minCodeSize, end = clear + 1;
    static thread_local uint16_t lengths[4096];
    for (int i = 0; i < clear; ++i) lengths[i] = 1;
    int codeSize = minCodeSize + 1, next = clear + 2, prev = -1;
    uint32_t acc = 0;
    int bits = 0;
    int64_t drawn = 0;
    bool ended = false;
    while (pos < size) {
        const size_t n = d[pos++];
        if (n == 0) break;
        const size_t stop = std::min(size, pos + n);
        for (; pos < stop; ++pos) {
            if (ended || drawn > limit) continue;
            acc |= uint32_t{d[pos]} << bits;
            bits += 8;
            while (bits >= codeSize && !ended) {
                const int code = static_cast<int>(acc & ((1u << codeSize) - 1));
                acc >>= codeSize;
                bits -= codeSize;
                if (code == clear) {
                    codeSize = minCodeSize + 1;
                    next = clear + 2;
                    prev = -1;
                    continue;
                }
                if (code == end) {
                    ended = true;
                    break;
                }
                if (prev < 0) {
                    drawn += code < next ? lengths[code] : 1;
                    prev = code;
                    continue;
                }
                // A code not yet in the table (or past it) draws the entry
                // before it and one more pixel, as the decoder reads it.
                const int length = code < next ? lengths[code] : std::min(4096, lengths[prev] + 1);
                drawn += length;
                if (next < 4096) {
                    lengths[next] = static_cast<uint16_t>(std::min(4096, lengths[prev] + 1));
                    ++next;
                    if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
                }
                prev = code;
            }
        }
    }
    return drawn;
}

// Whether every frame's codes draw about what the frame holds: an honest
// frame draws its pixels exactly; twice as many (and a little) is allowed.
bool GifFramesWithinPixels(const uint8_t* d, size_t size) {
    MemoryBytes bytes(d, size);
    if (size < 13) return false;
    size_t pos = 13;
    if (d[10] & 0x80) pos += size_t{3} << ((d[10] & 7) + 1);
    while (pos < size) {
        const uint8_t block = d[pos++];
        if (block == 0x21) {
            ++pos;
            SkipSubBlocks(bytes, pos);
        } else if (block == 0x2C) {
            if (pos + 9 > size) break;
            const int64_t fw = Le16(d + pos + 4), fh = Le16(d + pos + 6);
            const uint8_t flags = d[pos + 8];
            pos += 9;
            if (flags & 0x80) pos += size_t{3} << ((flags & 7) + 1);
            if (pos >= size) break;
            const int minCodeSize = d[pos++];
            const int64_t limit = 2 * fw * fh + 65536;
            if (GifFramePixelsDrawn(d, size, pos, minCodeSize, limit) > limit) return false;
        } else {
            break;
        }
    }
    return true;
}

// Bytes of a PNG's pixel data once inflated, with the filter byte of each
// row (of each pass when interlaced), from its header; -1 for a colour type
// and depth the decoder refuses.
int64_t PngRawBytes(const uint8_t* ihdr) {
    const int64_t w = Be32(ihdr), h = Be32(ihdr + 4);
    const int depth = ihdr[8], colour = ihdr[9], interlace = ihdr[12];
    int channels = 0;
    switch (colour) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return -1;
    }
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return -1;
    if (Pixels(w, h) < 0) return -1;
    const int64_t bits = int64_t{channels} * depth;
    auto rows = [&](int64_t pw, int64_t ph) { return pw > 0 && ph > 0 ? ph * (1 + (pw * bits + 7) / 8) : 0; };
    if (interlace == 0) return rows(w, h);
    // Adam7: seven passes, each a picture of its own rows.
    static const int kPass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    int64_t total = 0;
    for (const auto& p : kPass)
        total += rows((w - p[0] + p[2] - 1) / p[2], (h - p[1] + p[3] - 1) / p[3]);
    return total;
}

// Whether the pixel data, inflated, stays within what the picture's rows
// take. The decoder inflates all of it, also what follows the last row:
// a 1 x 1 picture with a few megabytes of deflated zeros after its pixel
// would hold it for seconds a megabyte. An honest stream ends with the
// last row, so nothing honest is refused; inflating here costs a fraction
// of the decode and no picture-sized memory.
bool PngDataWithinRows(const uint8_t* d, const std::vector<detail::ByteRange>& data, int64_t raw) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::vector<uint8_t> scratch(size_t{64} << 10);
    int64_t total = 0;
    bool ok = true, ended = false;
    for (const detail::ByteRange& r : data) {
        if (ended || !ok) break;
        z.next_in = const_cast<Bytef*>(d + r.offset);
        z.avail_in = static_cast<uInt>(r.length);
        while (z.avail_in > 0) {
            z.next_out = scratch.data();
            z.avail_out = static_cast<uInt>(scratch.size());
            const int ret = inflate(&z, Z_NO_FLUSH);
            total += static_cast<int64_t>(scratch.size() - z.avail_out);
            if (total > raw) {
                ok = false;
                break;
            }
            if (ret == Z_STREAM_END) {
                ended = true;
                break;
            }
            // A stream the decoder cannot inflate fails there as well, no
            // further than here.
            if (ret != Z_OK) {
                ended = true;
                break;
            }
        }
    }
    inflateEnd(&z);
    return ok;
}

// The chunks that tell the pixels: the critical ones (an unknown critical
// chunk goes on, for the decoder to refuse) and transparency. Texts,
// colour profiles and every other ancillary chunk are left out: nothing
// here reads them, and the decoder would keep each one whole.
//
// What the decoder is given is bounded by the picture's size: the decoder
// spends a little on every chunk, so a 1 x 1 picture cut into millions of
// one-byte chunks is refused, and its pixel data may inflate to no more
// than its rows.
bool PngInput(const uint8_t* d, size_t size, std::vector<detail::ByteRange>& out, std::string* why) {
    if (size < 29) return false;
    const int64_t raw = PngRawBytes(d + 16);
    if (raw < 0) {
        if (why) *why = "a PNG of a colour type or depth no decoder reads";
        return false;
    }
    // Writers put 8 KiB or more in a chunk, some 4 KiB, a few a row each.
    const int64_t maxChunks = kMaxPngChunksBase + raw / 256;
    std::vector<detail::ByteRange> data;
    int64_t chunks = 0;
    AddRange(out, 0, 8);
    size_t pos = 8;
    while (pos + 8 <= size) {
        const uint64_t length = Be32(d + pos);
        const uint8_t* type = d + pos + 4;
        const uint64_t whole = 12 + length;
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(whole, size - pos));
        const bool critical = (type[0] & 0x20) == 0;
        if (critical || std::memcmp(type, "tRNS", 4) == 0) {
            if (++chunks > maxChunks) {
                if (why)
                    *why = "a PNG of more than " + std::to_string(maxChunks) + " chunks for " +
                           std::to_string(Be32(d + 16)) + " x " + std::to_string(Be32(d + 20)) + " pixels";
                return false;
            }
            AddRange(out, pos, taken);
            if (std::memcmp(type, "IDAT", 4) == 0 && taken > 8)
                data.push_back({pos + 8, static_cast<size_t>(std::min<uint64_t>(length, taken - 8))});
        }
        if (std::memcmp(type, "IEND", 4) == 0 || taken < whole) break;
        pos += taken;
    }
    if (!PngDataWithinRows(d, data, raw)) {
        if (why)
            *why = "a PNG whose pixel data inflates past its " + std::to_string(Be32(d + 16)) + " x " +
                   std::to_string(Be32(d + 20)) + " pixels";
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

bool DecoderInput(const uint8_t* data, size_t size, PictureFormat format, std::vector<ByteRange>& out,
                  std::string* why) {
    out.clear();
    if (!data) return false;
    switch (format) {
    case PictureFormat::Jpeg: {
        JpegWalk w;
        MemoryBytes bytes(data, size);
        if (!WalkJpeg(bytes, w)) {
            if (why) *why = "a JPEG stream the reader refuses";
            return false;
        }
        out.push_back({0, w.end});
        return true;
    }
    case PictureFormat::Png: return PngInput(data, size, out, why);
    case PictureFormat::Gif:
        if (!GifFramesWithinPixels(data, size)) {
            if (why) *why = "a GIF whose picture data draws far more pixels than its frames hold";
            return false;
        }
        out.push_back({0, size});
        return true;
    case PictureFormat::Bmp: out.push_back({0, size}); return true;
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

namespace {

// The format from the first bytes, the size from where each format keeps
// it: the first bytes of a BMP or a PNG, a walk of a JPEG's markers or a
// GIF's blocks.
template <class Source>
bool ReadHeader(Source& d, PictureHeader& out) {
    out = PictureHeader{};
    uint8_t head[32] = {};
    const size_t n = std::min(d.size(), sizeof head);
    for (size_t k = 0; k < n; ++k) head[k] = d[k];
    PictureHeader h;
    bool ok = false;
    if (StartsWith(head, n, "BM", 2)) {
        h.format = PictureFormat::Bmp;
        ok = ReadBmp(head, n, h);
    } else if (StartsWith(head, n, "\xFF\xD8\xFF", 3)) {
        h.format = PictureFormat::Jpeg;
        ok = ReadJpeg(d, h);
    } else if (StartsWith(head, n, "\x89PNG\r\n\x1A\n", 8)) {
        h.format = PictureFormat::Png;
        ok = ReadPng(head, n, h);
    } else if (StartsWith(head, n, "GIF87a", 6) || StartsWith(head, n, "GIF89a", 6)) {
        h.format = PictureFormat::Gif;
        ok = ReadGif(d, h);
    }
    if (!ok || !d.Whole() || h.width <= 0 || h.height <= 0) return false;
    out = h;
    return true;
}

}  // namespace

bool ReadPictureHeader(const uint8_t* data, size_t size, PictureHeader& out) {
    out = PictureHeader{};
    if (!data) return false;
    MemoryBytes bytes(data, size);
    return ReadHeader(bytes, out);
}

bool ReadPictureFileHeader(int fd, size_t size, PictureHeader& out) {
    out = PictureHeader{};
    if (fd < 0) return false;
    FileBytes bytes(fd, size);
    return ReadHeader(bytes, out);
}

}  // namespace platform
