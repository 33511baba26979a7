// How long the picture reader takes for the largest pictures it lets
// through, against the time a picture load may hold a command up. Prints
// figures and asserts nothing.
//   build/bin/bench_picture_decode [--turns N] [--cpus A-B]
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "cpus.h"
#include "platform/picture.h"
#include "support/HostilePictures.h"
#include "turns.h"

namespace {

// A picture of the bound's pixels (3840 x 4800) with detail everywhere, so
// that the encoders do not make it trivially small.
QImage LargestPicture(bool alpha) {
    QImage image(3840, 4800, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            row[x] = qRgba((x * 7 + y) & 255, (x ^ y) & 255, (x * y >> 5) & 255, alpha ? (x + y) & 255 : 255);
    }
    return image;
}

std::string Encoded(const QImage& image, const char* format, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (progressive) writer.setProgressiveScanWrite(true);
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

// Five pictures at the pixel bound whose rows cost the most (as a peer
// could send them, within every bound) queued on the decoders, then an
// honest 64 x 32 picture: how long it waits, against what the five take one
// after another (what it waited when one decoder took pictures in the order
// asked).
void QueueBehindPicturesAtTheBound(int turns) {
    const std::string heavy = testsupport::InterlacedPaethPng(7680, 8640);
    const std::string honest = testsupport::pictures::QtEncoded("png", false, QSize(64, 32));
    std::printf("  five pictures of 7680 x 8640 (Adam7, Paeth rows, %zu KiB each) queued, then a 64 x 32 one\n",
                heavy.size() >> 10);
    bench::Turns one, waited, five;
    for (int t = 0; t < std::max(turns, 3); ++t) {
        struct Done {
            std::mutex lock;
            std::condition_variable ended;
            int count = 0;
            std::chrono::steady_clock::time_point last;
            double first = 0;
        };
        auto done = std::make_shared<Done>();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 5; ++i)
            platform::RunOnPictureDecoder(
                [&heavy, done, start] {
                    platform::PictureBits bits;
                    const auto from = std::chrono::steady_clock::now();
                    platform::DecodePictureData(reinterpret_cast<const uint8_t*>(heavy.data()), heavy.size(), bits);
                    std::lock_guard l(done->lock);
                    if (done->count++ == 0)
                        done->first = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
                    done->last = std::chrono::steady_clock::now();
                    done->ended.notify_all();
                },
                int64_t{7680} * 8640);
        platform::PictureBits bits;
        const auto asked = std::chrono::steady_clock::now();
        const bool ok = platform::DecodePictureDataWithin(reinterpret_cast<const uint8_t*>(honest.data()),
                                                          honest.size(), bits, false, std::chrono::minutes(10));
        const auto shown = std::chrono::steady_clock::now();
        if (ok) waited.add(std::chrono::duration<double>(shown - asked).count());
        std::unique_lock l(done->lock);
        done->ended.wait(l, [&] { return done->count == 5; });
        one.add(done->first);
        five.add(std::chrono::duration<double>(done->last - start).count());
    }
    one.print("one picture at the bound, decoded", "s", "%.2f");
    five.print("the five, one after another", "s", "%.2f");
    waited.print("the 64 x 32 picture behind them", "s", "%.3f");
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 5;
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        if (bench::TakeCommonOption(argc, argv, i, turns, cpus) != 1) {
            std::fprintf(stderr, "usage: %s [--turns N] [--cpus A-B]\n", argv[0]);
            return 2;
        }
    }
    bench::reportLoad("bench_picture_decode");
    if (!bench::PinAll(cpus)) return 1;
    std::printf("  a load gives up after %lld ms\n", static_cast<long long>(platform::kPictureDeadline.count()));

    struct Case {
        const char* label;
        std::string bytes;
    };
    const QImage opaque = LargestPicture(false);
    const QImage clear = LargestPicture(true);
    const Case cases[] = {
        {"JPEG 3840 x 4800", Encoded(opaque, "jpeg", false)},
        {"progressive JPEG 3840 x 4800", Encoded(opaque, "jpeg", true)},
        {"PNG 3840 x 4800 with alpha", Encoded(clear, "png", false)},
        {"BMP 3840 x 4800", Encoded(opaque, "bmp", false)},
        // A PNG read in one chunk and cut into chunks of two bytes between
        // chunks the reader drops: the decoder reads the parts in one pass.
        {"PNG 2048 x 2048 of zeros, one chunk", testsupport::SplitPng(2048, 2048, size_t{1} << 30)},
        {"PNG 2048 x 2048 of zeros, 53,000 chunks", testsupport::SplitPng(2048, 2048, 2)},
        // Refused: how long the refusal takes.
        {"PNG 1 x 1 cut into 100,000 chunks", testsupport::SplitPng(1, 1, 1, 20000)},
        {"PNG 1 x 1 with 4 GB of pixel data", testsupport::PngWithDataAfterItsRows(uint64_t{4000} << 20)},
        {"GIF 1 x 1 drawing billions of pixels", testsupport::GifDrawingPastItsFrame(size_t{2} << 20)},
    };
    for (const Case& c : cases) {
        bench::Turns ms;
        for (int t = 0; t < turns; ++t) {
            platform::PictureBits bits;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = platform::DecodePictureData(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                        c.bytes.size(), bits);
            const auto end = std::chrono::steady_clock::now();
            if (!ok && t == 0) std::printf("  %s: refused\n", c.label);
            ms.add(std::chrono::duration<double, std::milli>(end - start).count());
        }
        if (!ms.empty()) ms.print((std::string(c.label) + ", " + std::to_string(c.bytes.size() >> 10) + " KiB").c_str(), "ms", "%.0f");
    }
    QueueBehindPicturesAtTheBound(turns);
    return 0;
}
