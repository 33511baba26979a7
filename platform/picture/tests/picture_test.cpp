#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <sys/mman.h>
#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/picture.h"
#include "platform/picture_image.h"
#include "support/HostilePictures.h"
#include "support/support.h"

namespace {

QByteArray SmallJpeg() {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 10));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "JPG"));
    return bytes;
}

// A real JPEG whose frame header claims another size: a few hundred bytes
// that ask the decoder for width x height pixels.
QByteArray JpegClaiming(uint16_t width, uint16_t height) {
    QByteArray bytes = SmallJpeg();
    for (int i = 0; i + 8 < bytes.size(); ++i) {
        if (static_cast<uint8_t>(bytes[i]) == 0xFF && static_cast<uint8_t>(bytes[i + 1]) == 0xC0) {
            bytes[i + 5] = static_cast<char>(height >> 8);
            bytes[i + 6] = static_cast<char>(height & 0xFF);
            bytes[i + 7] = static_cast<char>(width >> 8);
            bytes[i + 8] = static_cast<char>(width & 0xFF);
            return bytes;
        }
    }
    ADD_FAILURE() << "no frame header";
    return bytes;
}

int64_t PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(PictureDecoding, AHeaderClaimingAHugePictureIsRefusedBeforeDecoding) {
    const QByteArray bomb = JpegClaiming(65500, 65500);
    ASSERT_LT(bomb.size(), 1000);
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/bomb.jpg";
    std::ofstream(path, std::ios::binary).write(bomb.constData(), bomb.size());

    const int64_t before = PeakResidentKiB();
    platform::PictureBits bits;
    EXPECT_FALSE(platform::DecodePictureFile(path, bits));
    EXPECT_FALSE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(bomb.constData()),
                                             static_cast<size_t>(bomb.size()), bits, true));
    // Nothing near the claimed size was ever allocated.
    EXPECT_LT(PeakResidentKiB() - before, 200 * 1024);
    EXPECT_TRUE(bits.bits.empty());
}

TEST(PictureDecoding, AHeaderWithinTheBoundStillDecodes) {
    // The same file with a modest claimed size decodes at that size (the
    // rows past the data are filled by the decoder).
    const QByteArray fine = JpegClaiming(64, 32);
    platform::PictureBits bits;
    ASSERT_TRUE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(fine.constData()),
                                            static_cast<size_t>(fine.size()), bits));
    EXPECT_EQ(bits.width, 64);
    EXPECT_EQ(bits.height, 32);
    EXPECT_EQ(bits.bits.size(), static_cast<size_t>(bits.stride) * 32);
}

TEST(PictureDecoding, HeaderSizeBound) {
    struct Case {
        int64_t width, height;
        bool allowed;
    };
    const Case cases[] = {
        {1, 1, true},
        {3840 * 4, 2160 * 2, true},  // eight 4K outputs, four by two
        {7680, 4320, true},          // a 4 x 4 wall of 1080p outputs
        {8192, 4352, true},          // the largest video
        {7680, 8640, true},          // eight 4K outputs' pixels in another shape
        {7680, 8641, false},         // one row of pixels more
        {16384, 1, true},            // the longest side
        {16385, 1, false},
        {1, 16384, true},
        {1, 16385, false},
        {16384, 16384, false},       // 1 GiB at four bytes a pixel: far more than a wall
        {65500, 65500, false},
        {0, 10, false},
        {10, 0, false},
        {-1, 10, false},
        {10, -1, false},
        {int64_t{INT32_MAX} + 1, 1, false},
        {INT32_MAX, INT32_MAX, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::HeaderSizeAllowed(c.width, c.height), c.allowed) << c.width << " x " << c.height;
}

// Every picture reported to hang a server or to take gigabytes is refused
// from its header, on a file under its own name as well as in memory, and
// nothing near its claimed size is ever allocated.
TEST(PictureDecoding, HostilePicturesAreRefusedFromTheirHeaders) {
    testsupport::TempDir dir;
    const int64_t before = PeakResidentKiB();
    for (const testsupport::NamedPicture& p : testsupport::HostilePictures()) {
        SCOPED_TRACE(p.name);
        ASSERT_FALSE(p.bytes.empty());
        const auto* data = reinterpret_cast<const uint8_t*>(p.bytes.data());
        platform::PictureHeader header;
        if (platform::ReadPictureHeader(data, p.bytes.size(), header)) {
            EXPECT_FALSE(platform::PictureDecodeAllowed(header)) << header.width << " x " << header.height;
        }
        platform::PictureBits bits;
        EXPECT_FALSE(platform::DecodePictureData(data, p.bytes.size(), bits));
        EXPECT_TRUE(platform::DecodePictureImage(data, p.bytes.size(), QSize(64, 64)).isNull());
        const std::string path = dir.str() + "/" + p.name;
        std::ofstream(path, std::ios::binary).write(p.bytes.data(), static_cast<std::streamsize>(p.bytes.size()));
        EXPECT_FALSE(platform::DecodePictureFile(path, bits));
        EXPECT_TRUE(bits.bits.empty());
    }
    EXPECT_LT(PeakResidentKiB() - before, 200 * 1024);
}

// What the header says, read from the bytes: the format whatever the name,
// the size as each format stores it.
TEST(PictureDecoding, HeaderTellsFormatAndSizeFromTheBytes) {
    struct Case {
        const char* what;
        std::string bytes;
        platform::PictureFormat format;
        int64_t width, height;
    };
    using testsupport::pictures::QtEncoded;
    std::string topDownBmp = QtEncoded("bmp", false, QSize(7, 5));
    topDownBmp[22] = static_cast<char>(-5);  // height -5: rows stored top-down
    for (int k = 23; k < 26; ++k) topDownBmp[k] = static_cast<char>(0xFF);
    const Case cases[] = {
        {"bmp", QtEncoded("bmp", false, QSize(7, 5)), platform::PictureFormat::Bmp, 7, 5},
        {"top-down bmp", topDownBmp, platform::PictureFormat::Bmp, 7, 5},
        {"jpeg", QtEncoded("jpeg", false, QSize(33, 17)), platform::PictureFormat::Jpeg, 33, 17},
        {"progressive jpeg", QtEncoded("jpeg", true, QSize(33, 17)), platform::PictureFormat::Jpeg, 33, 17},
        {"png", QtEncoded("png", false, QSize(9, 4)), platform::PictureFormat::Png, 9, 4},
        {"gif", testsupport::SolidGif(12, 3), platform::PictureFormat::Gif, 12, 3},
        {"png of zeros", testsupport::PngOfZeros(300, 200), platform::PictureFormat::Png, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.empty()) {
            ADD_FAILURE() << "no encoder";
            continue;
        }
        platform::PictureHeader h;
        ASSERT_TRUE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), h));
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_TRUE(platform::PictureDecodeAllowed(h));
        platform::PictureBits bits;
        ASSERT_TRUE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), bits));
        EXPECT_EQ(bits.width, c.width);
        EXPECT_EQ(bits.height, c.height);
        EXPECT_EQ(bits.bits.size(), static_cast<size_t>(bits.stride) * static_cast<size_t>(bits.height));
    }
    // Bytes of no format the reader takes, and headers cut short.
    const std::string refused[] = {
        "", "BM", std::string("\xFF\xD8\xFF\xD9", 4), std::string("\x89PNG\r\n\x1A\n", 8), "GIF89a",
        "P6\n4 4\n255\n", "#define a_width 4\n#define a_height 4\n", std::string("\x00\x00\x02\x00", 4),
    };
    for (const std::string& r : refused) {
        platform::PictureHeader h;
        EXPECT_FALSE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(r.data()), r.size(), h)) << r;
    }
}

// A JPEG of random pixels: coded data of many kilobytes, full of FF 00.
std::string NoiseJpeg(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    uint32_t seed = 12345;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            image.setPixel(x, y, seed >> 8);
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    if (progressive) writer.setProgressiveScanWrite(true);
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

// A comment right after a JPEG's SOI, of `length` bytes in all: it moves
// every later byte of the stream by that much.
std::string WithCommentFirst(const std::string& jpeg, size_t length) {
    std::string com("\xFF\xFE", 2);
    const size_t segment = length - 2;
    com += static_cast<char>(segment >> 8);
    com += static_cast<char>(segment & 0xFF);
    com += std::string(length - 4, 'c');
    return jpeg.substr(0, 2) + com + jpeg.substr(2);
}

// A header read from its file, a window at a time, is the header read from
// the picture's bytes in memory, whatever falls on the edge of a window: a
// marker and its length, a frame header, a stuffed byte of coded data, the
// scan one past the bound. A file cut shorter than its caller was told is
// refused.
TEST(PictureDecoding, AHeaderReadFromItsFileIsTheHeaderOfItsBytes) {
    using namespace testsupport::pictures;
    // The first `size` bytes of `bytes` in a file of their own.
    auto fileOf = [](const std::string& bytes, size_t size) {
        const int fd = memfd_create("picture", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
            close(fd);
            return -1;
        }
        return fd;
    };
    auto check = [&](const std::string& what, const std::string& bytes) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(bytes.empty());
        platform::PictureHeader inMemory, fromFile;
        const bool known = platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                                       inMemory);
        const int fd = fileOf(bytes, bytes.size());
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::ReadPictureFileHeader(fd, bytes.size(), fromFile), known);
        close(fd);
        EXPECT_EQ(fromFile.format, inMemory.format);
        EXPECT_EQ(fromFile.width, inMemory.width);
        EXPECT_EQ(fromFile.height, inMemory.height);
        EXPECT_EQ(fromFile.workBytes, inMemory.workBytes);
        EXPECT_EQ(fromFile.scratchBytes, inMemory.scratchBytes);
    };
    const std::string noise = NoiseJpeg(QSize(640, 480), false);
    const std::pair<const char*, std::string> cases[] = {
        {"bmp", QtEncoded("bmp", false, QSize(7, 5))},
        {"png", QtEncoded("png", false, QSize(9, 4))},
        {"gif", testsupport::SolidGif(12, 3)},
        {"noise jpeg", noise},
        {"progressive noise jpeg", NoiseJpeg(QSize(640, 480), true)},
        {"hidden scans", ScanBombJpeg(4800, 3840, 10000)},
        {"stuffed", StuffedJpeg({QtEncoded("jpeg", true, QSize(40, 24)).substr(2)})},
    };
    for (const auto& [what, bytes] : cases) check(what, bytes);
    for (const testsupport::NamedPicture& p : testsupport::HostilePictures()) check(p.name, p.bytes);
    // Each byte of a small JPEG, and of one with a scan past the bound, in
    // turn the last byte of the first window and the first of the next; and
    // each FF, a marker's or a stuffed one, the first of the next window
    // behind bytes of coded data that fill the first.
    const size_t window = 64 << 10;
    for (const std::string& jpeg : {QtEncoded("jpeg", false, QSize(33, 17)), ScanBombJpeg(64, 48, 101)})
        for (size_t at = 2; at < jpeg.size(); ++at) {
            const std::string where = "byte " + std::to_string(at) + " of " + std::to_string(jpeg.size());
            for (size_t edge : {window - 1, window})
                check(where + " at " + std::to_string(edge), WithCommentFirst(jpeg, edge - at));
            if (static_cast<uint8_t>(jpeg[at]) == 0xFF)
                check(where + " behind coded data",
                      jpeg.substr(0, at) + std::string(window - at, '\x11') + jpeg.substr(at));
        }
    // Cut to half its size after its caller learnt the size.
    const int fd = fileOf(noise, noise.size() / 2);
    ASSERT_GE(fd, 0);
    platform::PictureHeader cut;
    EXPECT_FALSE(platform::ReadPictureFileHeader(fd, noise.size(), cut));
    close(fd);
}

// What a decode may take in memory: the decoded picture, and the larger of
// the decoder's own buffers and the picture handed back.
TEST(PictureDecoding, DecodeMemoryBound) {
    using F = platform::PictureFormat;
    const int64_t px = int64_t{7680} * 8640;  // the pixel bound
    struct Case {
        const char* what;
        platform::PictureHeader header;
        bool allowed;
    };
    const Case cases[] = {
        {"JPEG at the bound", {F::Jpeg, 7680, 8640, px * 4, 0}, true},
        {"progressive JPEG, full colour", {F::Jpeg, 7680, 8640, px * 4, px * 6}, true},
        {"progressive JPEG, four colours", {F::Jpeg, 7680, 8640, px * 4, px * 8}, false},
        {"16-bit PNG at the bound", {F::Png, 7680, 8640, px * 8, 0}, false},
        {"16-bit PNG of 3000 x 3000", {F::Png, 3000, 3000, int64_t{3000} * 3000 * 8, 0}, true},
        {"size unknown to the parser", {F::Gif, 100, 100, -1, 0}, false},
        {"no format", {F::Unknown, 100, 100, 40000, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::PictureDecodeAllowed(c.header), c.allowed) << c.what;

    // The parser counts a progressive JPEG's coefficients, a baseline's not.
    const std::string baseline = testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 32));
    const std::string progressive = testsupport::pictures::QtEncoded("jpeg", true, QSize(64, 32));
    platform::PictureHeader b, p;
    ASSERT_TRUE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(baseline.data()), baseline.size(), b));
    ASSERT_TRUE(
        platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(progressive.data()), progressive.size(), p));
    EXPECT_EQ(b.scratchBytes, 0);
    EXPECT_GE(p.scratchBytes, 64 * 32 * 2);
}

// A PNG under a GIF's name decodes as the PNG it is, with its colours in
// bottom-up blue-green-red rows.
TEST(PictureDecoding, TheFormatComesFromTheContentNotTheName) {
    testsupport::TempDir dir;
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(0, 0, QColor(200, 100, 50));  // top left
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const std::string path = dir.str() + "/really-a-png.gif";
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
    platform::PictureBits bits;
    ASSERT_TRUE(platform::DecodePictureFile(path, bits));
    ASSERT_EQ(bits.width, 4);
    ASSERT_EQ(bits.height, 2);
    ASSERT_EQ(bits.bytesPerPixel, 3);
    const uint8_t* topLeft = bits.bits.data() + bits.stride;  // row 1 is the top row
    EXPECT_EQ(topLeft[0], 50);
    EXPECT_EQ(topLeft[1], 100);
    EXPECT_EQ(topLeft[2], 200);
    EXPECT_EQ(bits.bits[0], 30);
}

// A FIFO, a folder and a missing file are refused at once: a picture path
// that names a FIFO would otherwise wait for a writer for ever.
TEST(PictureDecoding, OnlyRegularFilesAreRead) {
    testsupport::TempDir dir;
    const std::string fifo = dir.str() + "/pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A file past the bound is refused without a byte read (a sparse file
    // takes no room).
    const std::string vast = dir.str() + "/vast.png";
    std::ofstream(vast).put('x');
    std::filesystem::resize_file(vast, platform::kMaxPictureFileBytes + 1);
    std::vector<uint8_t> bytes;
    for (const std::string& path : {fifo, dir.str(), dir.str() + "/missing.png", vast, std::string()}) {
        EXPECT_FALSE(platform::ReadPictureBytes(path, bytes)) << path;
        platform::PictureBits bits;
        EXPECT_FALSE(platform::DecodePictureFile(path, bits)) << path;
        EXPECT_TRUE(platform::ReadPictureImage(path).isNull()) << path;
    }
    // A link to a picture is followed unless the caller says otherwise.
    const std::string real = dir.str() + "/real.png";
    const std::string png = testsupport::PngOfZeros(3, 3);
    std::ofstream(real, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    const std::string link = dir.str() + "/link.png";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_TRUE(platform::ReadPictureBytes(link, bytes));
    EXPECT_FALSE(platform::ReadPictureBytes(link, bytes, false));
}

// The Qt-facing reader: a box gives a picture no larger than the box, with
// the picture's aspect.
TEST(PictureDecoding, ImagesComeScaledIntoTheirBox) {
    const std::string jpeg = testsupport::pictures::QtEncoded("jpeg", false, QSize(800, 400));
    const auto* data = reinterpret_cast<const uint8_t*>(jpeg.data());
    const QImage whole = platform::DecodePictureImage(data, jpeg.size());
    EXPECT_EQ(whole.size(), QSize(800, 400));
    const QImage boxed = platform::DecodePictureImageWithin(data, jpeg.size(), QSize(100, 100));
    EXPECT_EQ(boxed.size(), QSize(100, 50));
}

// A decode that misses its deadline is refused, and the reader goes on
// serving later pictures once the decoder is free.
TEST(PictureDecoding, ADecodePastItsDeadlineIsRefusedAndTheReaderRecovers) {
    // The largest picture the bound allows, quick to write and slow enough
    // to decode that no decoder ends it within a millisecond.
    const std::string big = testsupport::PngOfZeros(3840, 4800);
    const auto* data = reinterpret_cast<const uint8_t*>(big.data());
    platform::PictureBits bits;
    EXPECT_FALSE(platform::DecodePictureDataWithin(data, big.size(), bits, false, std::chrono::milliseconds(1)));
    EXPECT_TRUE(bits.bits.empty());
    const std::string small = testsupport::PngOfZeros(5, 5);
    const auto* smallData = reinterpret_cast<const uint8_t*>(small.data());
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return platform::DecodePictureDataWithin(smallData, small.size(), bits, false, std::chrono::seconds(2)); },
        std::chrono::seconds(60)));
    EXPECT_EQ(bits.width, 5);
}

// A decode given up is kept: the same picture asked for again waits for it
// or takes its result, where a fresh decode would queue behind it,
// or on a busy machine miss its deadline every time. A picture read with
// other settings is not taken for it.
TEST(PictureDecoding, APictureAskedForAgainGetsTheDecodeGivenUp) {
    // Not the picture another test gave up on: that one may be kept.
    const std::string big = testsupport::PngOfZeros(3840, 4784);
    const auto* data = reinterpret_cast<const uint8_t*>(big.data());
    const auto quick = std::chrono::milliseconds(1);
    const auto patient = std::chrono::seconds(60);

    platform::PictureBits bits;
    EXPECT_FALSE(platform::DecodePictureDataWithin(data, big.size(), bits, false, quick));
    ASSERT_TRUE(platform::DecodePictureDataWithin(data, big.size(), bits, false, patient));
    EXPECT_EQ(bits.width, 3840);
    EXPECT_FALSE(bits.bits.empty());

    EXPECT_TRUE(platform::DecodePictureImageWithin(data, big.size(), QSize(384, 480), quick).isNull());
    const QImage boxed = platform::DecodePictureImageWithin(data, big.size(), QSize(384, 480), patient);
    EXPECT_EQ(boxed.size(), QSize(384, 478));  // the aspect kept
    // Another box once the decoder is free: decoded for that box.
    QImage other;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            other = platform::DecodePictureImageWithin(data, big.size(), QSize(96, 120), patient);
            return !other.isNull();
        },
        patient));
    EXPECT_EQ(other.size(), QSize(96, 119));
}

}  // namespace

namespace {

QSize DecodedSize(const std::string& bytes) {
    platform::PictureBits bits;
    if (!platform::DecodePictureData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bits))
        return QSize();
    return QSize(bits.width, bits.height);
}

// The header reader walks a JPEG's markers as the decoder does, so the size
// it checks is the size decoded: FF 00 is a stuffed byte and no segment, FF
// fill bytes precede a marker, bytes in a segment are no markers.
TEST(PictureDecoding, TheHeaderReadsTheJpegStreamTheDecoderReads) {
    using namespace testsupport::pictures;
    const std::string progressive = QtEncoded("jpeg", true, QSize(40, 24));
    const std::string baseline = QtEncoded("jpeg", false, QSize(40, 24));
    ASSERT_FALSE(progressive.empty());
    std::string filled = baseline;
    filled.insert(2, "\xFF\xFF\xFF");
    // A comment of many FF DA pairs: no scans.
    std::string comment = baseline;
    std::string com("\xFF\xFE\x01\x2E", 4);
    for (int k = 0; k < 150; ++k) com += "\xFF\xDA";
    comment.insert(2, com);
    const std::pair<const char*, std::string> cases[] = {
        {"progressive behind FF 00", StuffedJpeg({progressive.substr(2)})},
        {"baseline behind FF 00", StuffedJpeg({baseline.substr(2)})},
        {"fill bytes", filled},
        {"a comment of marker bytes", comment},
        {"a frame after the end", baseline + StuffedJpeg({})},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        platform::PictureHeader header;
        ASSERT_TRUE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header));
        EXPECT_EQ(QSize(header.width, header.height), QSize(40, 24));
        EXPECT_EQ(DecodedSize(bytes), QSize(40, 24));
        EXPECT_EQ(platform::DecodePictureImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).size(),
                  QSize(40, 24));
    }
}

// Scans are counted as the decoder reads them: the most an honest picture
// has passes, one more is refused before any decode.
TEST(PictureDecoding, TheScanBound) {
    const std::string most = testsupport::pictures::ScanBombJpeg(64, 48, 100);
    const std::string over = testsupport::pictures::ScanBombJpeg(64, 48, 101);
    EXPECT_EQ(DecodedSize(most), QSize(64, 48));
    platform::PictureHeader header;
    EXPECT_FALSE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(over.data()), over.size(), header));
    EXPECT_FALSE(DecodedSize(over).isValid());
}

// A hostile picture costs a bounded decode and leaves the decoder free: an
// honest picture asked for 3 s later decodes within the deadline.
void ExpectBoundedAndAnHonestPictureFollows(const std::string& hostile) {
    const int64_t before = PeakResidentKiB();
    const auto* data = reinterpret_cast<const uint8_t*>(hostile.data());
    platform::PictureBits bits;
    platform::DecodePictureDataWithin(data, hostile.size(), bits);
    platform::DecodePictureImageWithin(data, hostile.size(), QSize(320, 200));
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/hostile";
    std::ofstream(path, std::ios::binary).write(hostile.data(), static_cast<std::streamsize>(hostile.size()));
    platform::DecodePictureFile(path, bits);
    platform::ReadPictureImage(path, QSize(64, 64));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string honest = testsupport::pictures::QtEncoded("jpeg", false, QSize(640, 480));
    EXPECT_TRUE(platform::DecodePictureDataWithin(reinterpret_cast<const uint8_t*>(honest.data()), honest.size(), bits));
    EXPECT_EQ(bits.width, 640);
    // And on the caller's own thread.
    platform::DecodePictureData(data, hostile.size(), bits);
    EXPECT_LT(PeakResidentKiB() - before, 300 * 1024);
}

// 100 zTXt chunks of a 1 x 1 PNG, each inflating to 7.9 MB: the decoder
// never sees them.
TEST(PictureDecoding, APngOfManyTextChunksCostsItsPixelsOnly) {
    const std::string png = testsupport::pictures::PngWithChunks("zTXt", 100, 7'900'000);
    ASSERT_LT(png.size(), size_t{1} << 20);
    ExpectBoundedAndAnHonestPictureFollows(png);
    EXPECT_EQ(DecodedSize(png), QSize(1, 1));
}

// A 4800 x 3840 progressive stream of 10,000 scans behind FF 00, a 16 x 16
// frame after its end.
TEST(PictureDecoding, AJpegOfHiddenScansIsRefused) {
    const std::string jpeg = testsupport::pictures::ScanBombJpeg(4800, 3840, 10000);
    ASSERT_FALSE(jpeg.empty());
    platform::PictureHeader header;
    EXPECT_FALSE(platform::ReadPictureHeader(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), header))
        << header.width << " x " << header.height;
    ExpectBoundedAndAnHonestPictureFollows(jpeg);
}

// What the pixels need of a PNG's chunks is kept: transparency of a
// palette, and the pixels of a picture with many texts and private chunks.
TEST(PictureDecoding, APngKeepsWhatItsPixelsNeed) {
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(255, 0, 0, 128), qRgb(0, 0, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(indexed.save(&buffer, "PNG"));
    ASSERT_GE(bytes.indexOf("tRNS"), 0);
    platform::PictureBits bits;
    ASSERT_TRUE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                            static_cast<size_t>(bytes.size()), bits));
    ASSERT_EQ(bits.bytesPerPixel, 4);
    EXPECT_EQ(bits.bits[2], 255);  // red
    EXPECT_EQ(bits.bits[3], 128);  // half transparent
    EXPECT_EQ(bits.bits[4], 255);  // blue
    EXPECT_EQ(bits.bits[7], 255);

    for (const char* type : {"tEXt", "prVt", "zTXt"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(DecodedSize(testsupport::pictures::PngWithChunks(type, 2000, 100, 3, 2)), QSize(3, 2));
    }
}

}  // namespace

namespace {

// Runs a decode on a thread of its own and tells whether it ended within
// `budget` of that thread's processor time (a busy machine stretches the
// wall-clock time, not the work). One that does not is left to end by
// itself.
bool DecodesWithin(const std::string& bytes, std::chrono::seconds budget, QSize* size = nullptr) {
    struct Shared {
        std::mutex lock;
        std::condition_variable ended;
        bool started = false, done = false;
        clockid_t clock{};
        QSize size;
    };
    auto shared = std::make_shared<Shared>();
    // Joined once it is done: a thread still freeing its picture as the
    // program ends runs into the static destructors.
    std::thread worker([shared, bytes] {
        {
            std::lock_guard lock(shared->lock);
            pthread_getcpuclockid(pthread_self(), &shared->clock);
            shared->started = true;
        }
        platform::PictureBits bits;
        const bool ok = platform::DecodePictureData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bits);
        std::lock_guard lock(shared->lock);
        shared->done = true;
        if (ok) shared->size = QSize(bits.width, bits.height);
        shared->ended.notify_all();
    });
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::unique_lock lock(shared->lock);
    while (!shared->ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return shared->done; })) {
        bool over = std::chrono::steady_clock::now() > giveUp;
        timespec used{};
        // The thread may end between the wait and here: its clock is then gone.
        if (!over && shared->started && clock_gettime(shared->clock, &used) == 0)
            over = std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec) > budget;
        if (over) {
            lock.unlock();
            worker.detach();
            return false;
        }
    }
    if (size) *size = shared->size;
    lock.unlock();
    worker.join();
    return true;
}

// The decoder reads a PNG chunk by chunk; pixel data cut into tens of
// thousands of chunks between chunks the reader drops is read in one pass,
// and decodes (it took the reader minutes when every read walked the
// chunks from the first).
TEST(PictureDecoding, APngCutIntoManyChunksDecodesInOnePass) {
    // 119,000 chunks of two bytes.
    const std::string split = testsupport::SplitPng(3072, 3072, 2);
    ASSERT_GT(split.size(), size_t{3000000});
    QSize size;
    ASSERT_TRUE(DecodesWithin(split, std::chrono::seconds(5), &size)) << "still decoding after 5 s of work";
    EXPECT_EQ(size, QSize(3072, 3072));
}

// Files that held the one decoder for seconds to minutes, a few megabytes
// each: each is refused with a reason, and an honest picture asked for
// right behind it comes within 5 s.
TEST(PictureDecoding, AnHonestPictureComesWithinSecondsBehindAFileOfMuchWorkForFewPixels) {
    using namespace testsupport;
    const std::pair<const char*, std::string> cases[] = {
        // 2.5 MB: 100,000 one-byte chunks of pixel data, each followed by
        // a dropped chunk (the data lengthened by empty deflate blocks).
        {"a 1 x 1 PNG cut into 100,000 chunks", SplitPng(1, 1, 1, 20000)},
        // 25 MB deflating to 4 GB after the picture's one row.
        {"a 1 x 1 PNG of 4 GB pixel data", PngWithDataAfterItsRows(uint64_t{4000} << 20)},
        // 2 MB of codes drawing a few thousand pixels each.
        {"a 1 x 1 GIF drawing billions of pixels", GifDrawingPastItsFrame(size_t{2} << 20)},
    };
    const std::string honest = pictures::QtEncoded("png", false, QSize(320, 240));
    for (const auto& [what, hostile] : cases) {
        SCOPED_TRACE(what);
        ASSERT_LE(hostile.size(), platform::kMaxPictureFileBytes);
        const auto* data = reinterpret_cast<const uint8_t*>(hostile.data());
        platform::PictureBits bits;
        // Queued on the decoder, given up at once.
        platform::DecodePictureDataWithin(data, hostile.size(), bits, false, std::chrono::milliseconds(1));
        EXPECT_TRUE(platform::DecodePictureDataWithin(reinterpret_cast<const uint8_t*>(honest.data()), honest.size(),
                                                      bits, false, std::chrono::seconds(5)));
        EXPECT_EQ(bits.width, 320);
        std::string why;
        EXPECT_FALSE(platform::DecodePictureData(data, hostile.size(), bits, false, &why));
        EXPECT_FALSE(why.empty());
    }
}

// What the bounds on a PNG's chunks and pixel data let through: pictures of
// every colour type, depth and interlacing whose data inflates to exactly
// their rows, and chunks up to the bound. One chunk past it is refused.
TEST(PictureDecoding, ThePngBoundsPassEveryHonestLayout) {
    using namespace testsupport::pictures;
    struct Layout {
        int depth, colour, interlace, channels;
    };
    const Layout layouts[] = {{1, 0, 0, 1}, {1, 0, 1, 1}, {4, 3, 1, 1}, {8, 2, 0, 3}, {8, 2, 1, 3},
                              {8, 4, 1, 2}, {8, 6, 1, 4}, {16, 2, 1, 3}, {16, 6, 0, 4}, {2, 0, 1, 1}};
    for (const Layout& l : layouts) {
        for (const QSize size : {QSize(1, 1), QSize(13, 7), QSize(100, 61)}) {
            SCOPED_TRACE(std::to_string(l.depth) + " bits, colour " + std::to_string(l.colour) + ", interlace " +
                         std::to_string(l.interlace) + ", " + std::to_string(size.width()) + " x " +
                         std::to_string(size.height()));
            // The rows of every pass, each with its filter byte.
            const int64_t bitsPerPixel = int64_t{l.depth} * l.channels;
            auto rows = [&](int64_t w, int64_t h) { return w > 0 && h > 0 ? h * (1 + (w * bitsPerPixel + 7) / 8) : 0; };
            int64_t raw = rows(size.width(), size.height());
            if (l.interlace) {
                raw = 0;
                const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
                for (const auto& p : passes) {
                    int64_t w = 0, h = 0;
                    for (int x = p[0]; x < size.width(); x += p[2]) ++w;
                    for (int y = p[1]; y < size.height(); y += p[3]) ++h;
                    raw += rows(w, h);
                }
            }
            std::string png("\x89PNG\r\n\x1A\n", 8);
            std::string ihdr;
            PutBe32(ihdr, static_cast<uint32_t>(size.width()));
            PutBe32(ihdr, static_cast<uint32_t>(size.height()));
            ihdr += static_cast<char>(l.depth);
            ihdr += static_cast<char>(l.colour);
            ihdr += std::string("\x00\x00", 2);
            ihdr += static_cast<char>(l.interlace);
            PngChunk(png, "IHDR", ihdr);
            if (l.colour == 3) PngChunk(png, "PLTE", std::string(48, '\x7F'));
            PngChunk(png, "IDAT", ZlibZeros(static_cast<uint64_t>(raw)));
            PngChunk(png, "IEND", "");
            EXPECT_EQ(DecodedSize(png), size);
        }
    }

    // 64 x 64 pixels of 8-bit RGBA: 16,640 bytes of rows, 4,161 chunks.
    const int64_t most = platform::kMaxPngChunksBase + (64 * (1 + 64 * 4)) / 256;
    auto cutInto = [](int64_t chunks) {
        // The signature, the header, IEND and `chunks - 2` chunks of data.
        std::string png = testsupport::SplitPng(64, 64, 1 << 20);
        const size_t idat = png.find("IDAT") - 4;
        const size_t end = png.find("prVt") - 4;
        std::string data = png.substr(idat, end - idat);
        std::string out = png.substr(0, idat) + data;
        for (int64_t k = 3; k < chunks; ++k) PngChunk(out, "IDAT", "");
        PngChunk(out, "IEND", "");
        return out;
    };
    EXPECT_EQ(DecodedSize(cutInto(most)), QSize(64, 64));
    std::string why;
    platform::PictureBits bits;
    const std::string over = cutInto(most + 1);
    EXPECT_FALSE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(over.data()), over.size(), bits, false, &why));
    EXPECT_NE(why.find("chunks"), std::string::npos) << why;
}

// The largest honest pictures still decode, within their budget: an
// 8192 x 4352 PNG of noise (100 MB, in 4 KiB chunks as ffmpeg writes them)
// and a GIF of noise.
TEST(PictureDecoding, TheLargestHonestPicturesStillDecode) {
    testsupport::TempDir dir;
    const std::string png = dir.str() + "/noise.png";
    const std::string gif = dir.str() + "/noise.gif";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=gray:s=8192x4352,noise=alls=100:allf=u' "
                           "-frames:v 1 -pix_fmt rgb24 '" + png + "'").c_str()), 0);
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=gray:s=1920x1080,noise=alls=100:allf=u' "
                           "-frames:v 1 '" + gif + "'").c_str()), 0);
    for (const auto& [path, size] : {std::pair{png, QSize(8192, 4352)}, std::pair{gif, QSize(1920, 1080)}}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(platform::ReadPictureBytes(path, bytes));
        platform::PictureBits bits;
        std::string why;
        EXPECT_TRUE(platform::DecodePictureData(bytes.data(), bytes.size(), bits, false, &why)) << why;
        EXPECT_EQ(QSize(bits.width, bits.height), size);
    }
}

// Work on the decoder threads held at a gate until it opens (or the
// holder goes), noting the order in which each began.
class HeldDecodes {
public:
    ~HeldDecodes() { Open(); }
    std::function<void()> Work(const std::string& name) {
        return [g = m_gate, name] {
            std::unique_lock l(g->lock);
            g->order.push_back(name);
            g->wake.wait(l, [&] { return g->open; });
        };
    }
    std::vector<std::string> Started() {
        std::lock_guard l(m_gate->lock);
        return m_gate->order;
    }
    void Open() {
        {
            std::lock_guard l(m_gate->lock);
            m_gate->open = true;
        }
        m_gate->wake.notify_all();
    }
    // The order in which all of them began, once `count` have.
    std::vector<std::string> Order(size_t count) {
        testsupport::WaitUntil([&] { return Started().size() >= count; }, std::chrono::seconds(60));
        return Started();
    }

private:
    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        bool open = false;
        std::vector<std::string> order;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// Decodes of large pictures take seconds each and cannot be stopped: held
// here (their work waits on a gate) five at the pixel bound queue on their
// decoder, and pictures of smaller size classes asked for after them are
// decoded meanwhile; among the large ones waiting, the smaller comes first.
TEST(PictureDecoding, SmallerPicturesAreDecodedBesideAQueueOfLargeOnes) {
    HeldDecodes held;
    platform::RunOnPictureDecoder(held.Work("bound0"), platform::kMaxPicturePixels);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !held.Started().empty(); }, std::chrono::seconds(60)));
    for (int i = 1; i < 5; ++i)
        platform::RunOnPictureDecoder(held.Work("bound" + std::to_string(i)), platform::kMaxPicturePixels);
    // A third of the bound, asked for last: before the four still waiting.
    platform::RunOnPictureDecoder(held.Work("third"), platform::kMaxPicturePixels / 3);

    const std::pair<const char*, QSize> smaller[] = {
        {"a small picture", QSize(64, 32)},
        {"a 1080p still", QSize(1920, 1080)},
        {"a 4K still", QSize(3840, 2160)},
    };
    for (const auto& [what, size] : smaller) {
        SCOPED_TRACE(what);
        const std::string png = testsupport::pictures::QtEncoded("png", false, size);
        platform::PictureBits bits;
        EXPECT_TRUE(platform::DecodePictureDataWithin(reinterpret_cast<const uint8_t*>(png.data()), png.size(), bits,
                                                      false, std::chrono::seconds(60)));
        EXPECT_EQ(QSize(bits.width, bits.height), size);
    }
    EXPECT_EQ(held.Started(), std::vector<std::string>{"bound0"}) << "a large picture was decoded beside another";
    held.Open();
    const std::vector<std::string> expected = {"bound0", "third", "bound1", "bound2", "bound3", "bound4"};
    EXPECT_EQ(held.Order(expected.size()), expected);
}

// A picture wanted on the wall now (a jump into a still's window) is
// decoded before the pictures queued for later windows, however much
// smaller or earlier those are; among pictures wanted now, the first asked
// goes first.
TEST(PictureDecoding, APictureWantedNowIsDecodedBeforeThoseQueuedForLater) {
    HeldDecodes held;
    platform::RunOnPictureDecoder(held.Work("running"), platform::kMaxPicturePixels);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !held.Started().empty(); }, std::chrono::seconds(60)));
    platform::RunOnPictureDecoder(held.Work("later large"), platform::kMaxPicturePixels);
    platform::RunOnPictureDecoder(held.Work("later smaller"), platform::kMaxPicturePixels / 3);
    platform::RunOnPictureDecoder(held.Work("now"), platform::kMaxPicturePixels, true);
    platform::RunOnPictureDecoder(held.Work("now too"), platform::kMaxPicturePixels, true);
    held.Open();
    const std::vector<std::string> expected = {"running", "now", "now too", "later smaller", "later large"};
    EXPECT_EQ(held.Order(expected.size()), expected);
}

// A wall-sized picture and a 4K still wanted now together (a server given
// its show again, a jump): the decoder for any size takes the wall-sized
// one, which no other decoder can take, and leaves the 4K still to its own
// decoder, rather than taking the one asked for first and holding the
// wall-sized picture back for a decode of both.
TEST(PictureDecoding, AWallSizedPictureIsNotHeldBackForASmallerOneWithADecoderOfItsOwn) {
    HeldDecodes large, quarter, wanted;
    platform::RunOnPictureDecoder(large.Work("large running"), platform::kMaxPicturePixels);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !large.Started().empty(); }, std::chrono::seconds(60)));
    platform::RunOnPictureDecoder(quarter.Work("4K running"), platform::kMaxPicturePixels / 4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !quarter.Started().empty(); }, std::chrono::seconds(60)));
    platform::RunOnPictureDecoder(wanted.Work("4K now"), platform::kMaxPicturePixels / 4, true);
    platform::RunOnPictureDecoder(wanted.Work("wall-sized now"), platform::kMaxPicturePixels, true);
    // The decoder for any size is free first.
    large.Open();
    EXPECT_EQ(wanted.Order(1), std::vector<std::string>{"wall-sized now"});
    quarter.Open();
    const std::vector<std::string> expected = {"wall-sized now", "4K now"};
    EXPECT_EQ(wanted.Order(expected.size()), expected);
}

// The picture that costs the most within every bound: the pixel bound,
// interlaced, each row filtered the dearest way. It decodes, within its
// budget of processor time.
TEST(PictureDecoding, APictureAtThePixelBoundThatCostsTheMostStillDecodes) {
    const std::string png = testsupport::InterlacedPaethPng(7680, 8640);
    platform::PictureBits bits;
    std::string why;
    EXPECT_TRUE(platform::DecodePictureData(reinterpret_cast<const uint8_t*>(png.data()), png.size(), bits, false, &why))
        << why;
    EXPECT_EQ(bits.width, 7680);
    EXPECT_EQ(bits.height, 8640);
}

}  // namespace
