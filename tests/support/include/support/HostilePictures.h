// Pictures of a few bytes that claim to be very large, as an attacker on the
// show network would upload them, and a few honest small ones. Header-only;
// the includer links Qt5::Gui.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct NamedPicture {
    std::string name;   // a file name, suffix as the attacker chose it
    std::string bytes;
};

namespace pictures {

inline void PutLe16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& s, uint32_t v) {
    PutLe16(s, v & 0xFFFF);
    PutLe16(s, v >> 16);
}
inline void PutBe32(std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

inline uint32_t Crc32(const std::string& s, size_t from = 0) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = from; i < s.size(); ++i) {
        c ^= static_cast<uint8_t>(s[i]);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A zlib stream of n zero bytes, as small as deflate makes it: one zero,
// then copies of 258 bytes at distance 1 (13 bits each), in one block of
// fixed codes.
inline std::string ZlibZeros(uint64_t n) {
    std::string out("\x78\x01", 2);
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {  // LSB first
        acc |= value << bits;
        bits += count;
        while (bits >= 8) {
            out += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto code = [&](uint32_t value, int count) {  // Huffman codes go MSB first
        uint32_t r = 0;
        for (int k = 0; k < count; ++k) r |= ((value >> k) & 1u) << (count - 1 - k);
        put(r, count);
    };
    put(1, 1);  // last block
    put(1, 2);  // fixed codes
    uint64_t left = n;
    if (left > 0) {
        code(0x30, 8);  // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    if (bits > 0) put(0, 8 - bits);
    const uint32_t adler = static_cast<uint32_t>(n % 65521) << 16 | 1u;
    PutBe32(out, adler);
    return out;
}

inline void PngChunk(std::string& png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png += type;
    png += data;
    PutBe32(png, Crc32(png, start));
}

inline std::string QtEncoded(const char* format, bool progressive = false, QSize size = QSize(16, 8)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (progressive) writer.setProgressiveScanWrite(true);
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

// A JPEG whose frame header claims width x height.
inline std::string JpegClaiming(bool progressive, uint16_t width, uint16_t height) {
    std::string jpeg = QtEncoded("jpeg", progressive);
    const size_t sof = jpeg.find(progressive ? std::string("\xFF\xC2", 2) : std::string("\xFF\xC0", 2));
    if (sof == std::string::npos || sof + 8 >= jpeg.size()) return {};
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// A PNG with `count` ancillary chunks of a kind (a zTXt chunk inflating to
// `inflated` bytes, a tEXt chunk, a private chunk) before its IDAT, and one
// pixel (width x height of zeros).
inline std::string PngWithChunks(const char* type, int count, uint32_t inflated = 0, uint32_t width = 1,
                                 uint32_t height = 1) {
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    PngChunk(png, "IHDR", ihdr);
    std::string body = std::string("Comment\0", 8);
    if (std::string(type) == "zTXt") {
        // Deflate at its best: a few kilobytes for megabytes of text.
        const QByteArray packed = qCompress(QByteArray(static_cast<int>(inflated), 'x'), 9);
        body += '\0';  // deflate
        body += std::string(packed.constData() + 4, static_cast<size_t>(packed.size() - 4));
    } else {
        body += std::string(inflated, 'x');
    }
    for (int k = 0; k < count; ++k) PngChunk(png, type, body);
    PngChunk(png, "IDAT", ZlibZeros(uint64_t{height} * (1 + uint64_t{width} * 4)));
    PngChunk(png, "IEND", "");
    return png;
}

// A JPEG whose stream hides behind FF 00 "segments": each part of the stream
// after its SOI follows FF 00 and two bytes that a reader taking FF 00 for a
// marker with a length would read as the length of the part, and after the
// stream's EOI stands a frame header of fakeWidth x fakeHeight for such a
// reader. The decoder takes FF 00 for a stuffed byte and reads the stream.
inline std::string StuffedJpeg(const std::vector<std::string>& parts, uint16_t fakeWidth = 16,
                               uint16_t fakeHeight = 16) {
    std::string out("\xFF\xD8", 2);
    for (const std::string& part : parts) {
        out += std::string("\xFF\x00\x00\x00", 4);
        const size_t lengthAt = out.size() - 2;
        out += part;
        // The length must not hold an FF (a marker to the decoder); a zero
        // byte more is skipped or read as coded data.
        while (((out.size() - lengthAt) & 0xFF) == 0xFF) out += '\0';
        const size_t length = out.size() - lengthAt;
        if (length >= 0xFF00) return {};
        out[lengthAt] = static_cast<char>(length >> 8);
        out[lengthAt + 1] = static_cast<char>(length & 0xFF);
    }
    out += std::string("\xFF\xC0\x00\x11\x08", 5);
    out += static_cast<char>(fakeHeight >> 8);
    out += static_cast<char>(fakeHeight & 0xFF);
    out += static_cast<char>(fakeWidth >> 8);
    out += static_cast<char>(fakeWidth & 0xFF);
    out += std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 12);
    return out;
}

// A grey progressive JPEG of width x height with `scans` scans, each of
// which the decoder walks over the whole picture: AC scans of no coded
// data (the decoder reads zeros), a few bytes each. Hidden as StuffedJpeg
// does; a 16 x 16 frame after its end.
inline std::string ScanBombJpeg(uint16_t width, uint16_t height, int scans) {
    std::string head;
    head += std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01');  // quantisation: all 1
    head += std::string("\xFF\xC2\x00\x0B\x08", 5);
    head += static_cast<char>(height >> 8);
    head += static_cast<char>(height & 0xFF);
    head += static_cast<char>(width >> 8);
    head += static_cast<char>(width & 0xFF);
    head += std::string("\x01\x01\x11\x00", 4);
    // AC table 0: one code of one bit, end of block.
    head += std::string("\xFF\xC4\x00\x14\x10\x01", 6) + std::string(15, '\0') + std::string(1, '\0');
    const std::string scan("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    std::vector<std::string> parts{head};
    for (int k = 0; k < scans; ++k) {
        if (parts.back().size() + scan.size() > 60000) parts.emplace_back();
        parts.back() += scan;
    }
    parts.back() += std::string("\xFF\xD9", 2);
    return StuffedJpeg(parts);
}

}  // namespace pictures

// A PNG of width x height 8-bit RGBA pixels, all zero.
inline std::string PngOfZeros(uint32_t width, uint32_t height) {
    using namespace pictures;
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter choice, no interlace
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", ZlibZeros(uint64_t{height} * (1 + uint64_t{width} * 4)));
    PngChunk(png, "IEND", "");
    return png;
}

// A PNG of width x height 8-bit RGBA pixels, all zero, interlaced (Adam7),
// every row of every pass filtered with Paeth: the rows that cost a decoder
// the most to undo, a few megabytes for a picture at the pixel bound.
inline std::string InterlacedPaethPng(uint32_t width, uint32_t height) {
    using namespace pictures;
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x01", 5);  // 8 bits, RGBA, deflate, filters, Adam7
    PngChunk(png, "IHDR", ihdr);

    // One block of fixed codes: per row the filter byte, a zero, and the
    // rest of the row's zeros as copies of 258 at distance 1.
    std::string z("\x78\x01", 2);
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t value, int count) {  // LSB first
        acc |= value << bits;
        bits += count;
        while (bits >= 8) {
            z += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    auto code = [&](uint32_t value, int count) {  // Huffman codes go MSB first
        uint32_t r = 0;
        for (int k = 0; k < count; ++k) r |= ((value >> k) & 1u) << (count - 1 - k);
        put(r, count);
    };
    uint64_t a = 1, b = 0;  // Adler-32 of the rows
    put(1, 1);  // last block
    put(1, 2);  // fixed codes
    const uint32_t passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) {
        const uint64_t cols = width > p[0] ? (width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t rows = height > p[1] ? (height - p[1] + p[3] - 1) / p[3] : 0;
        if (cols == 0) continue;
        for (uint64_t r = 0; r < rows; ++r) {
            code(0x30 + 4, 8);  // literal 4: Paeth
            a = (a + 4) % 65521;
            b = (b + a) % 65521;
            uint64_t zeros = cols * 4;
            code(0x30, 8);  // literal 0
            --zeros;
            const uint64_t rest = zeros;
            for (; zeros >= 258; zeros -= 258) {
                code(0xC5, 8);  // length 258
                code(0, 5);     // distance 1
            }
            for (; zeros > 0; --zeros) code(0x30, 8);
            b = (b + (rest + 1) % 65521 * a) % 65521;
        }
    }
    code(0, 7);  // end of block
    if (bits > 0) put(0, 8 - bits);
    PutBe32(z, static_cast<uint32_t>(b << 16 | a));
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", "");
    return png;
}

// A PNG of width x height zero pixels (8-bit RGBA) whose pixel data is cut
// into chunks of `piece` bytes, each followed by an empty private chunk
// that the reader drops. `emptyBlocks` empty stored deflate blocks before
// the pixels lengthen the data without adding a pixel (a valid stream).
inline std::string SplitPng(uint32_t width, uint32_t height, size_t piece, int emptyBlocks = 0) {
    using namespace pictures;
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    PutBe32(ihdr, width);
    PutBe32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    PngChunk(png, "IHDR", ihdr);
    std::string z("\x78\x01", 2);
    for (int k = 0; k < emptyBlocks; ++k) z += std::string("\x00\x00\x00\xFF\xFF", 5);
    z += ZlibZeros(uint64_t{height} * (1 + uint64_t{width} * 4)).substr(2);
    for (size_t at = 0; at < z.size(); at += piece) {
        PngChunk(png, "IDAT", z.substr(at, piece));
        PngChunk(png, "prVt", "");
    }
    PngChunk(png, "IEND", "");
    return png;
}

// A 1 x 1 PNG whose pixel data goes on after its one row with `extra`
// more zero bytes, deflated at their best (a thousandth of their size).
inline std::string PngWithDataAfterItsRows(uint64_t extra) {
    using namespace pictures;
    std::string png("\x89PNG\r\n\x1A\n", 8);
    std::string ihdr;
    PutBe32(ihdr, 1);
    PutBe32(ihdr, 1);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", ZlibZeros(5 + extra));
    PngChunk(png, "IEND", "");
    return png;
}

// A GIF of one 1 x 1 frame whose LZW codes, about `bytes` of them, each
// draw one pixel more than the last, up to thousands a code: all past the
// frame's one pixel.
inline std::string GifDrawingPastItsFrame(size_t bytes) {
    using namespace pictures;
    std::string gif = "GIF89a";
    PutLe16(gif, 1);
    PutLe16(gif, 1);
    gif += std::string("\x80\x00\x00", 3);
    gif += std::string("\xFF\x00\x00\x00\x00\x00", 6);
    gif += '\x2C';
    PutLe16(gif, 0);
    PutLe16(gif, 0);
    PutLe16(gif, 1);
    PutLe16(gif, 1);
    gif += std::string("\x00\x02", 2);  // no table; code size 2: clear 4, end 5
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t code, int size) {
        acc |= code << bits;
        bits += size;
        while (bits >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    while (data.size() < bytes) {
        // Clear, a pixel, then every new code in turn: each is the one
        // before it and one more pixel.
        int size = 3;
        put(4, size);
        put(0, size);
        int next = 6;
        for (int code = 6; code < 4096; ++code) {
            put(static_cast<uint32_t>(code), size);
            if (++next == (1 << size) && size < 12) ++size;
        }
    }
    put(5, 12);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string part = data.substr(at, 255);
        gif += static_cast<char>(part.size());
        gif += part;
    }
    gif += std::string("\x00\x3B", 2);
    return gif;
}

// An honest GIF of width x height pixels of one colour (red), made by hand:
// Qt writes no GIF.
inline std::string SolidGif(uint16_t width, uint16_t height) {
    using namespace pictures;
    std::string gif = "GIF89a";
    PutLe16(gif, width);
    PutLe16(gif, height);
    gif += std::string("\x80\x00\x00", 3);
    gif += std::string("\xFF\x00\x00\x00\x00\x00", 6);  // red, black
    gif += '\x2C';
    PutLe16(gif, 0);
    PutLe16(gif, 0);
    PutLe16(gif, width);
    PutLe16(gif, height);
    gif += std::string("\x00\x02", 2);  // no table; code size 2
    // Codes of 3 bits: a clear code before every two pixels keeps the
    // table (and so the code size) from growing.
    std::string data;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](uint32_t code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) {
            data += static_cast<char>(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    const uint32_t pixels = uint32_t{width} * height;
    for (uint32_t i = 0; i < pixels; ++i) {
        if (i % 2 == 0) put(4);
        put(0);
    }
    put(5);
    if (bits > 0) data += static_cast<char>(acc & 0xFF);
    for (size_t at = 0; at < data.size(); at += 255) {
        const std::string part = data.substr(at, 255);
        gif += static_cast<char>(part.size());
        gif += part;
    }
    gif += std::string("\x00\x3B", 2);
    return gif;
}

// Each picture was reported to hang a display server's command for good or
// to take gigabytes, each within the old 1 GiB bound.
inline std::vector<NamedPicture> HostilePictures() {
    using namespace pictures;
    std::vector<NamedPicture> out;
    {
        // 35 bytes: a screen and one frame of 16,000 x 16,000, two codes of data.
        std::string gif = "GIF89a";
        PutLe16(gif, 16000);
        PutLe16(gif, 16000);
        gif += std::string("\x80\x00\x00", 3);                  // two-colour table, background 0
        gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);      // black, white
        gif += '\x2C';
        PutLe16(gif, 0);
        PutLe16(gif, 0);
        PutLe16(gif, 16000);
        PutLe16(gif, 16000);
        gif += std::string("\x00\x02\x02\x4C\x01\x00\x3B", 7);  // no table; code size 2; clear, end; trailer
        out.push_back({"tiny.gif", gif});
    }
    // 76 bytes of text.
    out.push_back({"tiny.xbm", "#define a_width 16000\n#define a_height 16000\nstatic char a_bits[] = { 0x00 };\n"});
    {
        // About 1 KB: 8-bit run-length BMP of 16,000 x 16,000, one end-of-picture code.
        std::string dib;
        PutLe32(dib, 40);
        PutLe32(dib, 16000);
        PutLe32(dib, 16000);
        PutLe16(dib, 1);
        PutLe16(dib, 8);
        PutLe32(dib, 1);  // run-length, 8 bits
        PutLe32(dib, 2);
        PutLe32(dib, 2835);
        PutLe32(dib, 2835);
        PutLe32(dib, 256);
        PutLe32(dib, 0);
        const std::string palette(1024, '\0');
        const std::string data("\x00\x01", 2);
        std::string bmp = "BM";
        PutLe32(bmp, static_cast<uint32_t>(14 + dib.size() + palette.size() + data.size()));
        PutLe32(bmp, 0);
        PutLe32(bmp, static_cast<uint32_t>(14 + dib.size() + palette.size()));
        out.push_back({"rle.bmp", bmp + dib + palette + data});
    }
    out.push_back({"baseline.jpg", JpegClaiming(false, 16000, 16000)});
    out.push_back({"progressive.jpg", JpegClaiming(true, 16000, 16000)});
    // About 1.6 MB: 8,200 x 8,200 pixels of zeros, past the pixel bound.
    out.push_back({"zeros.png", PngOfZeros(8200, 8200)});
    {
        // 31 bytes named as a GIF without its signature: a 16,000 x 16,000
        // bitmap in a format the name does not tell.
        std::string pbm = "P4\n16000 16000\n";
        pbm.resize(31, '\0');
        out.push_back({"nosig.gif", pbm});
    }
    // 29 bytes found by the picture fuzzer: a screen 65,292 pixels wide and
    // of no height, one frame of 3,307 x 4,096; the decoder drew it on a
    // canvas of 65,292 x 4,096 (1 GB).
    out.push_back({"fuzzed.gif", std::string("GIF89a\x0C\xFF\x00\x00\x00\x00\x00\x2C\x00\x00\x00\x00\xEB\x0C"
                                             "\x00\x10\x01\x02\x04\x08\x14\x00\x3B",
                                             29)});
    return out;
}

}  // namespace testsupport
