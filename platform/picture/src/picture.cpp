#include "platform/picture.h"

#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/picture_image.h"
#include "picture_stream.h"

namespace platform {
namespace {

const char* QtFormatName(PictureFormat f) {
    switch (f) {
    case PictureFormat::Bmp: return "bmp";
    case PictureFormat::Jpeg: return "jpeg";
    case PictureFormat::Png: return "png";
    case PictureFormat::Gif: return "gif";
    case PictureFormat::Unknown: break;
    }
    return nullptr;
}

// The box a width x height picture fills inside `box`, aspect kept; the
// picture's own size when it fits.
QSize FittedSize(int64_t width, int64_t height, QSize box) {
    if (!box.isValid() || box.isEmpty() || (width <= box.width() && height <= box.height()))
        return QSize(static_cast<int>(width), static_cast<int>(height));
    int64_t w = box.width(), h = box.height();
    if (int64_t{box.height()} * width >= int64_t{box.width()} * height)
        h = int64_t{box.width()} * height / width;
    else
        w = int64_t{box.height()} * width / height;
    return QSize(static_cast<int>(std::max<int64_t>(1, w)), static_cast<int>(std::max<int64_t>(1, h)));
}

// The bytes a decoder reads: the given parts of a buffer, one after the
// other, as one stream it may seek in. A decoder reads a PNG chunk by chunk,
// so a read starts where the last one ended: the part it starts in is kept,
// and a whole file is read in one pass over its parts, however many.
//
// It also holds the decode to a budget of processor time that the picture's
// pixels justify: every decoder reads as it goes, so a decode past its
// budget gets no more bytes and fails at its next read. The bounds on what
// a decoder is given keep every file known to be hostile far below it; the
// budget is there for what no bound foresaw.
class PartsDevice : public QIODevice {
public:
    PartsDevice(const uint8_t* data, std::vector<detail::ByteRange> parts, std::chrono::nanoseconds budget)
        : m_data(data), m_parts(std::move(parts)), m_budget(budget), m_started(ThreadCpuTime()) {
        m_starts.reserve(m_parts.size());
        for (const detail::ByteRange& p : m_parts) {
            m_starts.push_back(m_size);
            m_size += static_cast<qint64>(p.length);
        }
    }
    qint64 size() const override { return m_size; }
    bool OverBudget() const { return m_overBudget; }
    bool seek(qint64 pos) override {
        if (pos < 0 || pos > m_size || !QIODevice::seek(pos)) return false;
        m_pos = pos;
        // The part holding pos: the last one starting at or before it.
        const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
        m_part = after == m_starts.begin() ? 0 : static_cast<size_t>(after - m_starts.begin() - 1);
        return true;
    }

protected:
    qint64 readData(char* out, qint64 max) override {
        // The clock is a system call, and a PNG cut into small chunks is
        // read a few bytes at a time: it is read on every 64th read (a
        // decode overshoots its budget by at most 64 reads' work).
        if (m_overBudget || (++m_reads % 64 == 0 && ThreadCpuTime() - m_started > m_budget)) {
            m_overBudget = true;
            return -1;
        }
        qint64 done = 0;
        while (done < max && m_part < m_parts.size()) {
            const qint64 start = m_starts[m_part];
            const qint64 length = static_cast<qint64>(m_parts[m_part].length);
            if (m_pos >= start + length) {
                ++m_part;
                continue;
            }
            const qint64 from = m_pos - start;
            const qint64 n = std::min(max - done, length - from);
            std::memcpy(out + done, m_data + m_parts[m_part].offset + from, static_cast<size_t>(n));
            done += n;
            m_pos += n;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static std::chrono::nanoseconds ThreadCpuTime() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    }

    const uint8_t* m_data;
    std::vector<detail::ByteRange> m_parts;
    const std::chrono::nanoseconds m_budget;
    const std::chrono::nanoseconds m_started;
    bool m_overBudget = false;
    uint64_t m_reads = 0;
    std::vector<qint64> m_starts;  // where each part starts in the stream
    qint64 m_size = 0;
    qint64 m_pos = 0;
    size_t m_part = 0;  // the part m_pos is in (or before)
};

// The one place a decoder sees outside bytes: only after the header passed
// every bound, only the decoder of the format the bytes are in, and only the
// bytes the header reader walked (DecoderInput).
QImage DecodeCheckedOrThrow(const uint8_t* data, size_t size, QSize box, std::string* why) {
    PictureHeader header;
    if (!ReadPictureHeader(data, size, header) || !PictureDecodeAllowed(header)) return QImage();
    if (size > kMaxPictureFileBytes) return QImage();
    std::vector<detail::ByteRange> parts;
    if (!detail::DecoderInput(data, size, header.format, parts, why)) return QImage();
    const std::chrono::nanoseconds budget = kDecodeCpuBase + kDecodeCpuPerPixel * (header.width * header.height);
    PartsDevice device(data, std::move(parts), budget);
    device.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    QImageReader reader(&device, QtFormatName(header.format));
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    // The decoder's own idea of the size must agree with the header's, as
    // the bounds were checked on the header: for a JPEG and a PNG the two
    // read the same frame.
    const QSize claimed = reader.size();
    if (claimed.isValid() && !HeaderSizeAllowed(claimed.width(), claimed.height())) return QImage();
    if ((header.format == PictureFormat::Jpeg || header.format == PictureFormat::Png) &&
        claimed != QSize(static_cast<int>(header.width), static_cast<int>(header.height)))
        return QImage();
    const QSize target = FittedSize(header.width, header.height, box);
    if (target != QSize(static_cast<int>(header.width), static_cast<int>(header.height)))
        reader.setScaledSize(target);
    QImage image;
    const bool read = reader.read(&image);
    if (device.OverBudget()) {
        if (why)
            *why = "decoding " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " pixels took past its budget of " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(budget).count()) +
                   " ms of processor time";
        return QImage();
    }
    if (!read || image.isNull()) return QImage();
    if (!HeaderSizeAllowed(image.width(), image.height())) return QImage();
    return image;
}

// A decode that runs out of memory fails like any other: nothing it throws
// may end the decoder thread, or the program.
QImage DecodeChecked(const uint8_t* data, size_t size, QSize box, std::string* why = nullptr) {
    try {
        return DecodeCheckedOrThrow(data, size, box, why);
    } catch (...) {
        return QImage();
    }
}

// Any decoded image into bottom-up BGR (or BGRA) rows padded to 4 bytes,
// row by row, so no second picture-sized copy is made on the way.
bool ToBits(const QImage& image, PictureBits& out, bool forceBgr) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    const bool alpha = !forceBgr && image.hasAlphaChannel();
    // ARGB32 lies in memory as blue, green, red, alpha on this little-endian
    // machine; BGR888 as blue, green, red.
    const QImage::Format target = alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888;
    const int64_t bpp = alpha ? 4 : 3;
    const int64_t stride = (image.width() * bpp + 3) / 4 * 4;
    PictureBits bits;
    bits.width = image.width();
    bits.height = image.height();
    bits.bytesPerPixel = static_cast<int32_t>(bpp);
    bits.stride = static_cast<int32_t>(stride);
    bits.bits.assign(static_cast<size_t>(stride * bits.height), 0);
    const size_t rowBytes = static_cast<size_t>(bits.width * bpp);
    for (int r = 0; r < bits.height; ++r) {
        const int source = bits.height - 1 - r;  // row 0 of the bitmap is the picture's bottom row
        uint8_t* dst = bits.bits.data() + int64_t{r} * stride;
        if (image.format() == target) {
            std::memcpy(dst, image.constScanLine(source), rowBytes);
            continue;
        }
        QImage line(image.constScanLine(source), image.width(), 1, image.bytesPerLine(), image.format());
        if (!image.colorTable().isEmpty()) line.setColorTable(image.colorTable());
        const QImage converted = line.convertToFormat(target);
        if (converted.isNull()) return false;
        std::memcpy(dst, converted.constScanLine(0), rowBytes);
    }
    out = std::move(bits);
    return true;
}

// A few threads decode for the whole process, each one picture at a time.
// A decode cannot be stopped, so a long one holds its thread to its end; a
// queue of large pictures (a peer's files at the pixel bound, seconds of
// processor time each) must still leave room for what the show asks for:
//
// - the first decoder takes pictures of any size, each further one only
//   pictures up to a smaller size, so a small picture waits at most for a
//   decode of its own size class, never for a queue of large ones;
// - among the pictures waiting, the one whose turn comes first goes first:
//   its turn is when it was asked for plus about what decoding its pixels
//   takes, so small pictures pass large ones asked for a little earlier,
//   and a large picture still comes within what its own decode takes of
//   those asked for after it, however many follow;
// - but a decoder takes the pictures no smaller decoder can take before
//   those one can (of those wanted alike, now or later): a wall-sized
//   picture asked for together with smaller ones (a server given its show
//   again, a jump) would otherwise wait for their decodes too on the only
//   decoder of its size, while theirs have their own.
//
// Work handed over with RunOnPictureDecoder without a size runs alone,
// after everything asked for before it and before everything asked for
// after it. A caller that waits with a deadline (DecodePicture*Within)
// gives its decode up when the deadline passes: it is dropped unstarted.
// So a hostile picture holds at most one thread and one picture's memory
// of its size class, and no caller waits longer than its deadline.
class Decoder {
public:
    struct Task {
        std::function<void()> work;
        int64_t pixels = 0;
        bool alone = false;  // runs with no decode beside it
        bool now = false;    // wanted on the wall now
        double turn = 0;     // seconds, the order among pictures waiting
        uint64_t seq = 0;    // the order asked for
        bool done = false;
        bool abandoned = false;
    };

    static Decoder& Instance() {
        // Never destroyed: the threads may still be decoding at exit.
        static Decoder* decoder = new Decoder;
        return *decoder;
    }

    // Queues work: a decode of a picture of `pixels` pixels, or, with a
    // negative count, work that runs alone.
    std::shared_ptr<Task> Start(std::function<void()> work, int64_t pixels, bool atOnce = false) {
        auto task = std::make_shared<Task>();
        task->work = std::move(work);
        task->alone = pixels < 0;
        task->now = atOnce;
        task->pixels = std::max<int64_t>(pixels, 0);
        {
            std::lock_guard lock(m_lock);
            StartLocked();
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // Wanted now: before every picture that is not (a day earlier
            // than any of them), after those wanted now asked for before it.
            task->turn = atOnce ? now - kAtOnceLead
                                : now + std::chrono::duration<double>(kTurnPerPixel).count() *
                                            static_cast<double>(task->pixels);
            task->seq = ++m_seq;
            m_queue.push_back(task);
        }
        m_wake.notify_all();
        return task;
    }

    void StartThreads() {
        std::lock_guard lock(m_lock);
        StartLocked();
    }

    // Whether the task ended by the deadline; when not, it is given up.
    bool Wait(const std::shared_ptr<Task>& task, std::chrono::milliseconds deadline) {
        std::unique_lock lock(m_lock);
        if (m_done.wait_for(lock, deadline, [&] { return task->done; })) return true;
        task->abandoned = true;
        return false;
    }

private:
    void StartLocked() {
        if (!m_lanes.empty()) return;
        m_lanes = LaneLimits();
        for (size_t lane = 0; lane < m_lanes.size(); ++lane) std::thread(&Decoder::Loop, this, lane).detach();
    }

    // How much later a picture's turn comes for each of its pixels: about
    // what the slowest honest picture takes to decode.
    static constexpr std::chrono::nanoseconds kTurnPerPixel{100};
    static constexpr double kAtOnceLead = 86400.0;

    // The largest picture each decoder takes. One for any size, one for a
    // quarter of the largest (a 4K still, one output of an 8K stage), and
    // on a PC of four processors or more one for a sixteenth (a 1080p or
    // 1440p still) as well.
    static std::vector<int64_t> LaneLimits() {
        std::vector<int64_t> limits = {kMaxPicturePixels, kMaxPicturePixels / 4};
        if (std::thread::hardware_concurrency() >= 4) limits.push_back(kMaxPicturePixels / 16);
        return limits;
    }

    // The next task for a lane, taken from the queue; null when none may
    // start there now. Called with m_lock held.
    std::shared_ptr<Task> TakeLocked(size_t lane) {
        if (m_alone) return nullptr;
        // Nothing asked for after work that runs alone starts before it.
        uint64_t barrier = UINT64_MAX;
        auto aloneAt = m_queue.end();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
            if ((*it)->alone && (*it)->seq < barrier) {
                barrier = (*it)->seq;
                aloneAt = it;
            }
        // What only this lane (or a larger one) can take goes before what a
        // smaller lane can, among pictures wanted alike.
        const int64_t smaller = lane + 1 < m_lanes.size() ? m_lanes[lane + 1] : -1;
        auto before = [&](const Task& a, const Task& b) {
            if (a.now != b.now) return a.now;
            const bool aOnly = a.pixels > smaller, bOnly = b.pixels > smaller;
            if (aOnly != bOnly) return aOnly;
            return a.turn < b.turn || (a.turn == b.turn && a.seq < b.seq);
        };
        auto best = m_queue.end();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            const Task& t = **it;
            if (t.alone || t.seq > barrier) continue;
            if (!t.abandoned && t.pixels > m_lanes[lane]) continue;
            // A task given up is ended at once by any lane.
            if (t.abandoned) {
                best = it;
                break;
            }
            if (best == m_queue.end() || before(t, **best)) best = it;
        }
        if (best == m_queue.end() && aloneAt != m_queue.end() && m_running == 0) {
            // Everything before it has ended: it runs, and no other lane starts.
            bool earlier = false;
            for (const auto& t : m_queue) earlier = earlier || (!t->alone && t->seq < barrier);
            if (!earlier) best = aloneAt;
        }
        if (best == m_queue.end()) return nullptr;
        std::shared_ptr<Task> task = std::move(*best);
        m_queue.erase(best);
        return task;
    }

    void Loop(size_t lane) {
        for (;;) {
            std::shared_ptr<Task> task;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return (task = TakeLocked(lane)) != nullptr; });
                if (task->abandoned) {
                    // Ended unrun: whoever waits for it again learns so.
                    task->done = true;
                    task->work = nullptr;
                    m_done.notify_all();
                    // Its going may let work that runs alone start.
                    m_wake.notify_all();
                    continue;
                }
                ++m_running;
                m_alone = task->alone;
            }
            // What a decode throws (out of memory) is its failure, never
            // the end of this thread.
            try {
                task->work();
            } catch (...) {
            }
            {
                std::lock_guard lock(m_lock);
                task->done = true;
                task->work = nullptr;
                --m_running;
                if (task->alone) m_alone = false;
            }
            m_done.notify_all();
            // A lane freed, or work alone ended: others may start now.
            m_wake.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::vector<int64_t> m_lanes;
    std::deque<std::shared_ptr<Task>> m_queue;
    uint64_t m_seq = 0;
    int m_running = 0;
    bool m_alone = false;
};

// The decoder thread reads the bytes it decodes from its own copy: a caller
// that gave up may free its own at once. `kind` tells decodes of the same
// bytes with different results apart.
template <typename Result>
bool Within(std::vector<uint8_t>&& bytes, const std::string& kind, std::chrono::milliseconds deadline, Result& out,
            std::function<bool(const uint8_t*, size_t, Result&)> decode) {
    if (bytes.empty() || bytes.size() > kMaxPictureFileBytes) return false;
    PictureHeader header;
    // Refused at once, without a wait.
    if (!ReadPictureHeader(bytes.data(), bytes.size(), header) || !PictureDecodeAllowed(header)) return false;
    struct Shared {
        std::vector<uint8_t> bytes;
        std::string kind;
        Result result{};
        bool ok = false;
    };
    struct Late {
        std::shared_ptr<Shared> shared;
        std::shared_ptr<Decoder::Task> task;
    };
    // The last decode of this kind of result given up, if any.
    static std::mutex lateLock;
    static Late late;

    Late mine;
    {
        std::lock_guard lock(lateLock);
        if (late.shared && late.shared->kind == kind && late.shared->bytes == bytes) mine = std::exchange(late, {});
    }
    if (mine.task) {
        if (!Decoder::Instance().Wait(mine.task, deadline)) {
            // Still running: kept for the next one who asks.
            std::lock_guard lock(lateLock);
            if (!late.shared) late = std::move(mine);
            return false;
        }
        if (mine.shared->ok) {
            out = std::move(mine.shared->result);
            return true;
        }
        // It failed or never ran: decoded afresh below.
    }

    auto shared = std::make_shared<Shared>();
    shared->bytes = std::move(bytes);
    shared->kind = kind;
    // It only reads the bytes, which nobody writes while it runs, and keeps
    // what it writes to alive until it ends.
    const std::shared_ptr<Decoder::Task> task = Decoder::Instance().Start(
        [shared, decode] { shared->ok = decode(shared->bytes.data(), shared->bytes.size(), shared->result); },
        header.width * header.height);
    if (!task) return false;
    if (!Decoder::Instance().Wait(task, deadline)) {
        std::lock_guard lock(lateLock);
        late = Late{shared, task};
        return false;
    }
    if (!shared->ok) return false;
    out = std::move(shared->result);
    return true;
}

}  // namespace

void StartPictureDecoders() { Decoder::Instance().StartThreads(); }

void RunOnPictureDecoder(std::function<void()> work) {
    if (work) Decoder::Instance().Start(std::move(work), -1);
}

void RunOnPictureDecoder(std::function<void()> work, int64_t pixels, bool atOnce) {
    if (work) Decoder::Instance().Start(std::move(work), std::clamp<int64_t>(pixels, 0, kMaxPicturePixels), atOnce);
}

namespace {

bool BitsWithin(std::vector<uint8_t>&& bytes, PictureBits& out, bool forceBgr, std::chrono::milliseconds deadline) {
    return Within<PictureBits>(std::move(bytes), forceBgr ? "bits bgr" : "bits", deadline, out,
                               [forceBgr](const uint8_t* d, size_t n, PictureBits& bits) {
                                   return DecodePictureData(d, n, bits, forceBgr);
                               });
}

QImage ImageWithin(std::vector<uint8_t>&& bytes, QSize box, std::chrono::milliseconds deadline) {
    QImage out;
    const std::string kind = "image " + std::to_string(box.width()) + "x" + std::to_string(box.height());
    if (!Within<QImage>(std::move(bytes), kind, deadline, out, [box](const uint8_t* d, size_t n, QImage& image) {
            image = DecodeChecked(d, n, box);
            return !image.isNull();
        }))
        return QImage();
    return out;
}

}  // namespace

bool ReadPictureBytes(int fd, std::vector<uint8_t>& out) {
    out.clear();
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxPictureFileBytes)
        return false;
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A file cut short while it was read is taken as far as it went.
    out.resize(got);
    if (got == 0) out.clear();
    return got > 0;
}

bool ReadPictureBytes(const std::string& path, std::vector<uint8_t>& out, bool followLinks) {
    out.clear();
    if (path.empty()) return false;
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    const bool ok = ReadPictureBytes(fd, out);
    ::close(fd);
    return ok;
}

bool DecodePictureData(const uint8_t* data, size_t size, PictureBits& out, bool forceBgr, std::string* why) {
    if (!data || size == 0) return false;
    try {
        return ToBits(DecodeChecked(data, size, QSize(), why), out, forceBgr);
    } catch (...) {
        return false;  // out of memory for the rows handed back
    }
}

bool DecodePictureDataWithin(const uint8_t* data, size_t size, PictureBits& out, bool forceBgr,
                             std::chrono::milliseconds deadline) {
    if (!data || size == 0 || size > kMaxPictureFileBytes) return false;
    return BitsWithin(std::vector<uint8_t>(data, data + size), out, forceBgr, deadline);
}

bool DecodePictureFile(const std::string& path, PictureBits& out, bool forceBgr, std::chrono::milliseconds deadline) {
    std::vector<uint8_t> bytes;
    if (!ReadPictureBytes(path, bytes)) return false;
    return BitsWithin(std::move(bytes), out, forceBgr, deadline);
}

QImage DecodePictureImage(const uint8_t* data, size_t size, QSize box) {
    if (!data || size == 0) return QImage();
    return DecodeChecked(data, size, box);
}

QImage DecodePictureImageWithin(const uint8_t* data, size_t size, QSize box, std::chrono::milliseconds deadline) {
    if (!data || size == 0 || size > kMaxPictureFileBytes) return QImage();
    return ImageWithin(std::vector<uint8_t>(data, data + size), box, deadline);
}

QImage ReadPictureImage(const std::string& path, QSize box, bool followLinks, std::chrono::milliseconds deadline) {
    std::vector<uint8_t> bytes;
    if (!ReadPictureBytes(path, bytes, followLinks)) return QImage();
    return ImageWithin(std::move(bytes), box, deadline);
}

}  // namespace platform
