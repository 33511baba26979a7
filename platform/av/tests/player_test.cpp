#include "av/Player.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

constexpr int64_t kSec = av::kUnitsPerSecond;
constexpr int64_t kMs = av::kUnitsPerMs;

struct Delivered {
    int64_t position;
    bool preroll;
};

// Records what the player hands over.
class RecordingSink : public av::FrameSink {
public:
    bool OnFormat(const av::FrameFormat& f) override {
        std::lock_guard lock(m);
        formats.push_back(f);
        return acceptFormat;
    }
    void OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) override {
        std::lock_guard lock(m);
        ++offered;
        lastOffered = position;
        if (!preroll) {
            lastRunningOffered = position;
            lastOfferedBits.assign(bits, bits + size);
        }
        // Like a renderer that pauses before its player: running frames are dropped.
        if (!preroll && !takeRunning) return;
        frames.push_back({position, preroll});
        last.assign(bits, bits + size);
    }
    bool TakesWideFrames() override { return wide; }
    // Keeps each wide frame by swapping buffers, as a renderer does; what it
    // gives back is its previous buffer, scribbled over, which the player
    // must fill entirely again.
    void OnWideFrame(std::vector<uint8_t>& pixels, int64_t position, bool preroll) override {
        OnFrame(pixels.data(), pixels.size(), position, preroll);
        std::lock_guard lock(m);
        own.swap(pixels);
        pixels.assign(own.size(), 0xCD);
    }
    // The last running frame offered, taken or not.
    std::vector<uint8_t> LastOfferedBits() {
        std::lock_guard lock(m);
        return lastOfferedBits;
    }
    size_t Count() {
        std::lock_guard lock(m);
        return frames.size();
    }
    std::vector<Delivered> Frames() {
        std::lock_guard lock(m);
        return frames;
    }
    Delivered Last() {
        std::lock_guard lock(m);
        return frames.back();
    }
    std::vector<uint8_t> LastBits() {
        std::lock_guard lock(m);
        return last;
    }
    std::vector<av::FrameFormat> Formats() {
        std::lock_guard lock(m);
        return formats;
    }
    size_t Offered() {
        std::lock_guard lock(m);
        return offered;
    }
    int64_t LastOffered() {
        std::lock_guard lock(m);
        return lastOffered;
    }
    int64_t LastRunningOffered() {
        std::lock_guard lock(m);
        return lastRunningOffered;
    }

    bool acceptFormat = true;
    bool wide = false;
    std::atomic<bool> takeRunning{true};

private:
    std::mutex m;
    std::vector<uint8_t> own, lastOfferedBits;
    std::vector<av::FrameFormat> formats;
    std::vector<Delivered> frames;
    std::vector<uint8_t> last;
    size_t offered = 0;
    int64_t lastOffered = -1;
    int64_t lastRunningOffered = -1;
};

// A sink that keeps running frames waiting while it is held, as a loaded
// machine does: the player's clock goes on meanwhile.
class HeldSink : public RecordingSink {
public:
    void OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) override {
        if (!preroll) {
            std::unique_lock lock(gate);
            ++waiting;
            changed.notify_all();
            // Bounded, so that a fault cannot hang the test.
            changed.wait_for(lock, 30s, [&] { return !held; });
            --waiting;
        }
        RecordingSink::OnFrame(bits, size, position, preroll);
    }
    void Hold() {
        std::lock_guard lock(gate);
        held = true;
    }
    void Release() {
        std::lock_guard lock(gate);
        held = false;
        changed.notify_all();
    }
    bool FrameWaiting() {
        std::unique_lock lock(gate);
        return changed.wait_for(lock, 20s, [&] { return waiting > 0; });
    }

private:
    std::mutex gate;
    std::condition_variable changed;
    bool held = false;
    int waiting = 0;
};

// Test media, made once for the whole program.
class Media {
public:
    static Media& Get() {
        static Media media;
        return media;
    }
    std::string video;       // 2 s, 320 x 240, 25 fps
    std::string gapped;      // 25 fps with a gap: 0, 40, 80 ms, then from 1 s on
    std::string stacked;     // 322 x 240: red upper half, blue lower half
    std::string audioOnly;
    std::string garbage;
    // 8 s, 25 fps, 128 x 16: frame n shows n in eight bars (bit b of n
    // lights bar b, 16 px each); keyframes at 0 and 101 only, and two frames
    // that nothing refers to between every two that are referred to.
    std::string bars;
    // Still pictures of a few bytes that claim 16,000 x 16,000 pixels.
    std::string hugeBitmap;
    std::string hugeXbm;

private:
    Media() {
        video = (dir / "clip.mp4").string();
        stacked = (dir / "stacked.mkv").string();
        audioOnly = (dir / "tone.wav").string();
        garbage = (dir / "garbage.mp4").string();
        gapped = (dir / "gapped.mp4").string();
        bars = (dir / "bars.mp4").string();
        Make("-f lavfi -i color=c=black:s=128x16:r=25 -vf \"format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X/16)))"
             "\\,235\\,16)':cb=128:cr=128\" -frames:v 200 -c:v libx264 -preset ultrafast -crf 10 -g 100 "
             "-keyint_min 100 -sc_threshold 0 -bf 2 -x264-params b-pyramid=none '" + bars + "'");
        Make("-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -g 10 '" + video + "'");
        Make("-f lavfi -i color=c=red:s=322x120:r=25 -f lavfi -i color=c=blue:s=322x120:r=25 "
             "-filter_complex vstack -t 1 -pix_fmt yuv444p -c:v ffv1 '" + stacked + "'");
        Make("-f lavfi -i sine=frequency=440:duration=1 '" + audioOnly + "'");
        Make("-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 10 -vf \"setpts='if(lt(N\\,3)\\,N\\,N+22)/25/TB'\" "
             "-fps_mode passthrough -pix_fmt yuv420p -g 10 '" + gapped + "'");
        testsupport::WriteFile(garbage, std::string(4096, 'x'));
        hugeBitmap = (dir / "huge.gif").string();  // named as another format than it is
        std::string pbm = "P4\n16000 16000\n";
        pbm.resize(31, '\0');
        testsupport::WriteFile(hugeBitmap, pbm);
        hugeXbm = (dir / "huge.xbm").string();
        testsupport::WriteFile(hugeXbm, "#define a_width 16000\n#define a_height 16000\nstatic char a_bits[] = { 0x00 };\n");
    }
    static void Make(const std::string& args) {
        int status = 0;
        testsupport::RunShell("ffmpeg -nostdin -loglevel error -y " + args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << args;
    }
    testsupport::TempDir dir;
};

class PlayerTest : public ::testing::Test {
protected:
    void OpenVideo() {
        av::OpenFailure failure;
        ASSERT_TRUE(player.Open(Media::Get().video, {}, &sink, &failure)) << failure.text;
        player.SetEventCallback([this] { ++callbacks; });
    }
    // Waits for the Complete event, counting every event seen.
    bool WaitComplete() {
        return WaitUntil(
            [&] {
                int32_t code = 0;
                while (player.NextEvent(code)) {
                    events.push_back(code);
                    if (code == av::kEventComplete) return true;
                }
                return false;
            },
            20s);
    }

    RecordingSink sink;
    av::Player player;
    std::atomic<int> callbacks{0};
    std::vector<int32_t> events;
};

TEST_F(PlayerTest, OpensFileStoppedWithItsShape) {
    OpenVideo();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_FALSE(player.IsLive());
    EXPECT_EQ(player.State(), av::PlayerState::Stopped);
    EXPECT_EQ(player.Width(), 320);
    EXPECT_EQ(player.Height(), 240);
    EXPECT_NEAR(static_cast<double>(player.Duration()) / kSec, 2.0, 0.1);
    EXPECT_NEAR(player.FrameTime(), 0.04, 0.001);
    EXPECT_EQ(player.Position(), 0);
    EXPECT_DOUBLE_EQ(player.Rate(), 1.0);
}

TEST_F(PlayerTest, PauseDeliversOnePrerollFrame) {
    OpenVideo();
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    const Delivered first = sink.Last();
    EXPECT_TRUE(first.preroll);
    EXPECT_LT(first.position, 40 * kMs);
    ASSERT_EQ(sink.Formats().size(), 1u);
    EXPECT_EQ(sink.Formats()[0].width, 320);
    EXPECT_EQ(sink.Formats()[0].height, 240);
    EXPECT_EQ(sink.Formats()[0].stride, 960);
    EXPECT_EQ(sink.LastBits().size(), 960u * 240u);
    // A second pause is no new preroll: the seek that follows gives the next
    // frame, and nothing came in between.
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Seek(kSec));
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 2; }));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[1].preroll);
    EXPECT_NEAR(static_cast<double>(frames[1].position) / kSec, 1.0, 0.05);
}

TEST_F(PlayerTest, FramesAreBottomUpBgrWithPaddedRows) {
    av::OpenFailure failure;
    ASSERT_TRUE(player.Open(Media::Get().stacked, {}, &sink, &failure)) << failure.text;
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    const av::FrameFormat f = sink.Formats().at(0);
    EXPECT_EQ(f.width, 322);
    EXPECT_EQ(f.stride, 968);  // 966 bytes of pixels padded to 4
    const std::vector<uint8_t> bits = sink.LastBits();
    ASSERT_EQ(bits.size(), 968u * 240u);
    auto pixel = [&](int row, int col) { return &bits[static_cast<size_t>(row) * 968 + col * 3]; };
    // Row 0 is the bottom row: blue. The last row is the top: red.
    for (int col : {0, 160, 321}) {
        const uint8_t* bottom = pixel(0, col);
        EXPECT_GT(bottom[0], 200);
        EXPECT_LT(bottom[2], 60);
        const uint8_t* top = pixel(239, col);
        EXPECT_LT(top[0], 60);
        EXPECT_GT(top[2], 200);
    }
}

TEST_F(PlayerTest, RunDeliversFramesInOrderAndReportsTheEndOnce) {
    OpenVideo();
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    ASSERT_TRUE(player.Run());
    EXPECT_EQ(player.State(), av::PlayerState::Running);
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(events, std::vector<int32_t>{av::kEventComplete});
    // The callback follows the queued event.
    ASSERT_TRUE(WaitUntil([&] { return callbacks.load() == 1; }));
    // Late frames may be dropped (a loaded machine), never more than a few
    // in a row, and what is shown is in order.
    const auto frames = sink.Frames();
    ASSERT_GE(frames.size(), 5u);
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].preroll);
        EXPECT_GT(frames[i].position, frames[i - 1].position);
    }
    EXPECT_EQ(player.Position(), player.Duration());

    // Still running at the end: nothing more is reported until a seek
    // re-arms it. The preroll of a paused seek shows the thread went past.
    // (The seek's frame may arrive before this thread looks: it waits for
    // the frame itself, not for a count taken after the seek.)
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Seek(1500 * kMs));
    ASSERT_TRUE(WaitUntil([&] {
        const Delivered got = sink.Last();
        return got.preroll && std::abs(got.position - 1500 * kMs) <= 50 * kMs;
    }));
    int32_t code = 0;
    EXPECT_FALSE(player.NextEvent(code));
    EXPECT_EQ(callbacks.load(), 1);
    ASSERT_TRUE(player.Run());
    events.clear();
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(events, std::vector<int32_t>{av::kEventComplete});
    ASSERT_TRUE(WaitUntil([&] { return callbacks.load() == 2; }));
}

// A preview's decode yields to the program's other threads; a wall's does
// not. What runs the decode is seen from the thread that hands frames over.
TEST(PlayerPriority, ABackgroundPlayerDecodesBelowTheProgramsOtherThreads) {
    const auto niceHere = [] {
        errno = 0;
        const int n = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        return errno == 0 ? n : 100;
    };
    struct NiceSink : RecordingSink {
        std::function<int()> niceOf;
        std::atomic<int> seen{-100};
        void OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) override {
            seen = niceOf();
            RecordingSink::OnFrame(bits, size, position, preroll);
        }
    };
    const int mine = niceHere();
    ASSERT_NE(mine, 100);
    for (const bool background : {false, true}) {
        NiceSink sink;
        sink.niceOf = niceHere;
        av::Player player;
        av::OpenOptions options;
        options.background = background;
        av::OpenFailure failure;
        ASSERT_TRUE(player.Open(Media::Get().video, options, &sink, &failure)) << failure.text;
        ASSERT_TRUE(player.Pause());
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
        if (background)
            EXPECT_EQ(sink.seen.load(), std::min(mine + 10, 19));
        else
            EXPECT_EQ(sink.seen.load(), mine);
        // Its caller's own thread is left as it was.
        EXPECT_EQ(niceHere(), mine);
    }
}

TEST_F(PlayerTest, SeekWhilePausedShowsTheFrameThere) {
    OpenVideo();
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    struct Case {
        int64_t target;
        double expectSeconds;
    };
    // Past the end and before the start are clamped to the media.
    const Case cases[] = {{kSec, 1.0}, {400 * kMs, 0.4}, {10 * kSec, 1.96}, {-5 * kSec, 0.0}, {1960 * kMs, 1.96}};
    for (const Case& c : cases) {
        const size_t before = sink.Count();
        ASSERT_TRUE(player.Seek(c.target));
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before; })) << c.target;
        // Landed once its frame is shown, at the end of the clip too.
        EXPECT_FALSE(player.Seeking()) << c.target;
        const Delivered got = sink.Last();
        EXPECT_TRUE(got.preroll);
        EXPECT_NEAR(static_cast<double>(got.position) / kSec, c.expectSeconds, 0.05) << c.target;
    }
}

// A sink stops taking running frames before its player is paused (the
// renderer pauses first); the frame then on its way is lost to it. The
// paused player still shows its place: the last frame shown comes again as
// the preroll. Also when that frame is the first after a seek while running
// (what rewinding at the end does), which must not leave the old picture.
TEST_F(PlayerTest, PauseFromRunningHandsTheLastFrameOverAgain) {
    // Wide frames are converted again from the decoded picture: the buffer of
    // the last one went to the sink.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide frames" : "24-bit frames");
        sink.wide = wide;
        const size_t before = sink.Count();
        OpenVideo();
        ASSERT_TRUE(player.Run());
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= before + 2; }));
        for (const int64_t seekTo : {int64_t{-1}, kSec}) {
            if (seekTo >= 0) {
                ASSERT_TRUE(player.Seek(seekTo));
            }
            sink.takeRunning = false;
            const size_t offered = sink.Offered();
            const size_t taken = sink.Count();
            ASSERT_TRUE(WaitUntil(
                [&] { return sink.Offered() > offered && sink.LastOffered() >= seekTo - 20 * kMs; }))
                << seekTo;
            ASSERT_TRUE(player.Pause());
            ASSERT_TRUE(WaitUntil([&] { return sink.Count() > taken; })) << seekTo;
            const Delivered got = sink.Last();
            EXPECT_TRUE(got.preroll);
            // The frame due at the position: the one lost to the sink, or
            // on a loaded machine a later one that was due and not shown.
            // (A loaded machine may even have reached the end, where the
            // position is the duration and the last frame the one due.)
            const int64_t lost = sink.LastRunningOffered();
            const int64_t at = player.Position();
            EXPECT_GE(got.position, lost);
            EXPECT_LE(got.position, at);
            EXPECT_GT(got.position, std::min(at, player.Duration() - 1) - 40 * kMs);
            EXPECT_GE(got.position, seekTo - 20 * kMs);
            if (got.position == lost) {
                EXPECT_TRUE(sink.LastBits() == sink.LastOfferedBits());
            }
            sink.takeRunning = true;
            ASSERT_TRUE(player.Run());
        }
        player.Close();
    }
}

TEST_F(PlayerTest, WideFramesAreTheNarrowFramesWidened) {
    // A sink of wide frames gets, frame for frame, the 24-bit rows with 255
    // beside each pixel, in rows of exactly width x 4 bytes.
    for (const std::string& file : {Media::Get().video, Media::Get().stacked}) {
        SCOPED_TRACE(file);
        std::vector<uint8_t> frames[2][2];  // [wide][preroll at 0, after the seek]
        av::FrameFormat format;
        for (const bool wide : {false, true}) {
            RecordingSink s;
            s.wide = wide;
            av::Player p;
            ASSERT_TRUE(p.Open(file, {}, &s));
            ASSERT_TRUE(p.Pause());
            ASSERT_TRUE(WaitUntil([&] { return s.Count() >= 1; }));
            frames[wide][0] = s.LastBits();
            ASSERT_TRUE(p.Seek(kSec / 2));
            ASSERT_TRUE(WaitUntil([&] { return s.Count() >= 2; }));
            frames[wide][1] = s.LastBits();
            format = s.Formats().at(0);
            EXPECT_EQ(format.bitsPerPixel, 24);
        }
        const size_t w = static_cast<size_t>(format.width), h = static_cast<size_t>(format.height);
        for (int i = 0; i < 2; ++i) {
            const std::vector<uint8_t>& narrow = frames[0][i];
            const std::vector<uint8_t>& wide = frames[1][i];
            ASSERT_EQ(narrow.size(), static_cast<size_t>(format.stride) * h);
            ASSERT_EQ(wide.size(), w * 4 * h);
            size_t bad = 0;
            for (size_t r = 0; r < h; ++r)
                for (size_t x = 0; x < w; ++x) {
                    const uint8_t* n = &narrow[r * static_cast<size_t>(format.stride) + 3 * x];
                    const uint8_t* q = &wide[(r * w + x) * 4];
                    if (q[0] != n[0] || q[1] != n[1] || q[2] != n[2] || q[3] != 255) ++bad;
                }
            EXPECT_EQ(bad, 0u) << "frame " << i;
        }
    }
}

// A clock that moves only when told, so that positions are exact.
struct ManualTick {
    std::atomic<uint32_t> now{5000};
    av::SyncClock::TickFn Fn() {
        return [this] { return now.load(); };
    }
};

// The clock stands still, so no frame comes late: the first one shown is the
// target's (on a moving clock a slow decode may drop it to catch up).
TEST_F(PlayerTest, StopSeekAndRunStartsAtTheTarget) {
    ManualTick tick;
    OpenVideo();
    ASSERT_TRUE(player.SetClock(std::make_shared<av::SyncClock>(0, tick.Fn())));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    ASSERT_TRUE(player.Stop());
    EXPECT_EQ(player.State(), av::PlayerState::Stopped);
    ASSERT_TRUE(player.Seek(kSec));
    EXPECT_EQ(player.Position(), kSec);
    const size_t before = sink.Count();
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before; }));
    const auto frames = sink.Frames();
    EXPECT_FALSE(frames[before].preroll);
    EXPECT_NEAR(static_cast<double>(frames[before].position) / kSec, 1.0, 0.05);
    player.Close();
}

TEST_F(PlayerTest, RateAndVolumeAreChecked) {
    EXPECT_FALSE(player.SetRate(2.0));  // nothing open
    OpenVideo();
    for (double bad : {0.0, -1.0, std::nan(""), double{INFINITY}}) EXPECT_FALSE(player.SetRate(bad)) << bad;
    EXPECT_DOUBLE_EQ(player.Rate(), 1.0);
    EXPECT_TRUE(player.SetRate(2.0));
    EXPECT_DOUBLE_EQ(player.Rate(), 2.0);
    const std::pair<int32_t, int32_t> volumes[] = {{0, 0}, {-2500, -2500}, {100, 0}, {-20000, -10000}};
    for (auto [in, out] : volumes) {
        EXPECT_TRUE(player.SetVolume(in));
        EXPECT_EQ(player.Volume(), out) << in;
    }
    EXPECT_LT(player.SetFrameTimeFormat(), 0);
}

// Paused while frames that were due wait to be shown (a loaded machine): the
// paused picture is the frame due at the position the player reports, not
// the one it last managed to show, and running again goes on after it.
TEST_F(PlayerTest, PauseShowsTheFrameDueAtItsPositionWhenShowingLagged) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide frames" : "24-bit frames");
        ManualTick tick;
        auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
        HeldSink held;
        held.wide = wide;
        av::Player p;
        av::OpenFailure failure;
        ASSERT_TRUE(p.Open(Media::Get().video, {}, &held, &failure)) << failure.text;
        ASSERT_TRUE(p.SetClock(clock));
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 1; }));
        held.Hold();
        ASSERT_TRUE(p.Run());
        tick.now += 40;
        // The frame at 40 ms waits in the sink while five more fall due.
        ASSERT_TRUE(held.FrameWaiting());
        tick.now += 200;
        ASSERT_TRUE(p.Pause());
        held.Release();
        ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 3; }));
        const Delivered got = held.Last();
        EXPECT_TRUE(got.preroll);
        EXPECT_EQ(p.Position(), 240 * kMs);
        EXPECT_EQ(got.position, 240 * kMs);
        const std::vector<uint8_t> paused = held.LastBits();
        // Nothing more comes while paused; running goes on with the next frame.
        EXPECT_EQ(held.Count(), 3u);
        ASSERT_TRUE(p.Run());
        tick.now += 40;
        ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 4; }));
        EXPECT_FALSE(held.Last().preroll);
        EXPECT_EQ(held.Last().position, 280 * kMs);
        // The paused picture was the frame at its place, as a paused seek
        // there shows it.
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(p.Seek(240 * kMs));
        ASSERT_TRUE(WaitUntil([&] {
            const Delivered last = held.Last();
            return last.preroll && last.position == 240 * kMs;
        }));
        EXPECT_TRUE(held.LastBits() == paused);
        p.Close();
    }
}

// The frame due at the pause was dropped late and the next one is not due
// yet (a stream with a gap): the paused player finds a frame again from the
// keyframe, and what it shows is what it reports.
TEST_F(PlayerTest, PauseAfterALateDropShowsWhatItReports) {
    ManualTick tick;
    auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
    HeldSink held;
    av::Player p;
    av::OpenFailure failure;
    ASSERT_TRUE(p.Open(Media::Get().gapped, {}, &held, &failure)) << failure.text;
    ASSERT_TRUE(p.SetClock(clock));
    ASSERT_TRUE(p.Pause());
    ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 1; }));
    held.Hold();
    ASSERT_TRUE(p.Run());
    tick.now += 40;
    ASSERT_TRUE(held.FrameWaiting());
    // The frame at 80 ms falls far behind; the next, at 1 s, is not due.
    tick.now += 400;
    const uint64_t decoded = p.DecodedFrames();
    held.Release();
    ASSERT_TRUE(WaitUntil([&] { return p.DecodedFrames() >= decoded + 2; }));
    ASSERT_TRUE(p.Pause());
    ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 3; }));
    const Delivered got = held.Last();
    EXPECT_TRUE(got.preroll);
    EXPECT_EQ(got.position, p.Position());
    EXPECT_EQ(held.Count(), 3u);
}

TEST_F(PlayerTest, FollowsItsReferenceClockAndItsRebasing) {
    ManualTick tick;
    auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
    OpenVideo();
    ASSERT_TRUE(player.SetClock(clock));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    ASSERT_TRUE(player.Run());
    // The clock stands still: so does the position.
    EXPECT_EQ(player.Position(), 0);
    tick.now += 1000;
    EXPECT_EQ(player.Position(), kSec);
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= 960 * kMs; }));
    EXPECT_LE(sink.Last().position, kSec);
    // Re-based half a second ahead: the player jumps with it.
    clock->SetTimeMs(clock->GetTimeMs() + 500);
    EXPECT_EQ(player.Position(), 1500 * kMs);
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= 1460 * kMs; }));
    EXPECT_LE(sink.Last().position, 1500 * kMs);
    // Twice the rate: 100 ms of clock are 200 ms of media.
    ASSERT_TRUE(player.SetRate(2.0));
    tick.now += 100;
    EXPECT_EQ(player.Position(), 1700 * kMs);
    // Pausing keeps the position; the clock moving on does not change it.
    ASSERT_TRUE(player.Pause());
    tick.now += 1000;
    EXPECT_EQ(player.Position(), 1700 * kMs);
    ASSERT_TRUE(player.Run());
    tick.now += 1000;
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(player.Position(), player.Duration());
}

// A start that comes late (its timeline began a moment before) takes up the
// place it is given at once, whether the player held a frame (paused) or
// nothing (stopped): the position is that place and moves on from there with
// the clock, and the frames shown next are at that place, not at the frame
// that was held.
TEST_F(PlayerTest, RunFromTakesUpTheGivenPlaceAtOnce) {
    for (const bool fromStopped : {false, true}) {
        SCOPED_TRACE(fromStopped ? "from stopped" : "from paused");
        ManualTick tick;
        auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
        OpenVideo();
        ASSERT_TRUE(player.SetClock(clock));
        ASSERT_TRUE(player.Pause());
        size_t before = sink.Count();
        ASSERT_TRUE(player.Seek(400 * kMs));
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before && sink.Last().position >= 380 * kMs; }));
        if (fromStopped) {
            ASSERT_TRUE(player.Stop());
        }
        before = sink.Count();
        ASSERT_TRUE(player.RunFrom(700 * kMs));
        EXPECT_EQ(player.Position(), 700 * kMs);
        tick.now += 100;
        EXPECT_EQ(player.Position(), 800 * kMs);
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before && sink.Last().position >= 760 * kMs; }));
        // Frames more than a few frames behind the place are passed over.
        const auto frames = sink.Frames();
        EXPECT_FALSE(frames[before].preroll);
        EXPECT_GE(frames[before].position, 620 * kMs);
        player.Close();
    }
}

// A running player a frame or two from where it should be is taken there
// by its clock alone, without a seek: its position is the place at once,
// and the frames that follow are running frames up to it (no frame of a
// seek's cue); taken back, the player goes on from there with the clock.
// A player that does not run is not retimed.
TEST_F(PlayerTest, RetimeTakesARunningPlayersClockToThePlaceWithoutASeek) {
    ManualTick tick;
    auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
    OpenVideo();
    ASSERT_TRUE(player.SetClock(clock));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    EXPECT_FALSE(player.Retime(80 * kMs));
    EXPECT_EQ(player.Position(), 0);
    ASSERT_TRUE(player.Run());
    tick.now += 400;
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= 400 * kMs; }));

    // Two frames on: the frames up to the place come, none past it.
    const size_t before = sink.Count();
    ASSERT_TRUE(player.Retime(480 * kMs));
    EXPECT_EQ(player.Position(), 480 * kMs);
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= 480 * kMs; }));
    const auto frames = sink.Frames();
    for (size_t i = before; i < frames.size(); ++i) {
        EXPECT_FALSE(frames[i].preroll) << frames[i].position;
        EXPECT_LE(frames[i].position, 480 * kMs);
    }

    // Two frames back: the clock goes on from there.
    ASSERT_TRUE(player.Retime(400 * kMs));
    EXPECT_EQ(player.Position(), 400 * kMs);
    tick.now += 160;
    EXPECT_EQ(player.Position(), 560 * kMs);
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= 560 * kMs; }));
    EXPECT_LE(sink.Last().position, 560 * kMs);
}

// A manual clock that stands for a slow decode: once armed, the first look
// at it from another thread than the test's (the decode thread, which looks
// only once it holds a decoded frame) finds it `delayMs` further on, as it
// would after a decode that took that long.
struct SlowDecodeTick : ManualTick {
    std::thread::id test = std::this_thread::get_id();
    std::atomic<bool> armed{false};
    std::atomic<uint32_t> delayMs{0};
    av::SyncClock::TickFn Fn() {
        return [this] {
            if (std::this_thread::get_id() != test && armed.exchange(false)) now += delayMs.load();
            return now.load();
        };
    }
};

// A frame decoded late after the play (a cold cache, a busy machine) is
// caught up: the schedule starts at the play, the late frames are dropped,
// and once the decoder keeps up the position and the frames shown are the
// time since the play, not that time less the slow decode. From stopped
// (the decoder starts over), from a given place, and after a seek while
// running.
TEST_F(PlayerTest, AFrameDecodedLateAfterThePlayIsCaughtUp) {
    enum class Start { Run, RunFrom, SeekWhileRunning };
    struct Case {
        const char* name;
        Start start;
        int64_t place;  // where the play starts
    };
    const Case cases[] = {{"run from stopped", Start::Run, 0},
                          {"run from a place", Start::RunFrom, 400 * kMs},
                          {"seek while running", Start::SeekWhileRunning, 800 * kMs}};
    constexpr uint32_t kDelayMs = 480;
    constexpr int64_t kFrame = 40 * kMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SlowDecodeTick tick;
        auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
        HeldSink held;
        av::Player p;
        av::OpenFailure failure;
        ASSERT_TRUE(p.Open(Media::Get().video, {}, &held, &failure)) << failure.text;
        ASSERT_TRUE(p.SetClock(clock));
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(WaitUntil([&] { return held.Count() >= 1; }));
        tick.delayMs = kDelayMs;
        uint32_t played = 0;
        if (c.start == Start::SeekWhileRunning) {
            // The seek comes while the decode thread hands a frame over; the
            // frame at the new place is decoded late.
            held.Hold();
            ASSERT_TRUE(p.Run());
            tick.now += 40;
            ASSERT_TRUE(held.FrameWaiting());
            played = tick.now;
            ASSERT_TRUE(p.Seek(c.place));
            tick.armed = true;
            held.Release();
        } else {
            // Stopped as a server stops a video: at the start again.
            ASSERT_TRUE(p.Stop());
            ASSERT_TRUE(p.Seek(0));
            played = tick.now;
            tick.armed = true;
            ASSERT_TRUE(c.start == Start::Run ? p.Run() : p.RunFrom(c.place));
        }
        ASSERT_TRUE(WaitUntil([&] { return !tick.armed; })) << "the decode thread never looked at the clock";
        // The decoder keeps up from here: the clock moves a frame at a time.
        for (int step = 0; step < 10; ++step) {
            tick.now += 40;
            const int64_t since = int64_t{tick.now - played} * kMs;
            if (!WaitUntil([&] { return held.Count() > 1 && held.Last().position >= c.place + since - kFrame; }, 2s))
                break;
        }
        const int64_t expected = c.place + int64_t{tick.now - played} * kMs;
        EXPECT_NEAR(static_cast<double>(p.Position()), static_cast<double>(expected), 2.0 * kFrame);
        const Delivered last = held.Last();
        EXPECT_FALSE(last.preroll);
        EXPECT_NEAR(static_cast<double>(last.position), static_cast<double>(expected), 2.0 * kFrame);
        p.Close();
    }
}

TEST_F(PlayerTest, OpenFailuresNameTheirStage) {
    struct Case {
        std::string path;
        av::OpenStage stage;
    };
    const Case cases[] = {
        {"/nonexistent/none.mp4", av::OpenStage::Source},
        {Media::Get().garbage, av::OpenStage::Source},
        {Media::Get().audioOnly, av::OpenStage::VideoStream},
        // Refused while the stream is probed, before a frame of that size is
        // ever allocated.
        {Media::Get().hugeBitmap, av::OpenStage::Decoder},
        {Media::Get().hugeXbm, av::OpenStage::Decoder},
    };
    for (const Case& c : cases) {
        av::OpenFailure failure;
        EXPECT_FALSE(player.Open(c.path, {}, &sink, &failure)) << c.path;
        EXPECT_EQ(failure.stage, c.stage) << c.path;
        EXPECT_LT(failure.code, 0);
        EXPECT_FALSE(failure.text.empty());
        EXPECT_FALSE(player.IsOpen());
        EXPECT_FALSE(player.Run());
    }
    av::OpenFailure failure;
    av::OpenOptions options;
    options.inputFormat = "no-such-demuxer";
    EXPECT_FALSE(player.Open(Media::Get().video, options, &sink, &failure));
    EXPECT_EQ(failure.stage, av::OpenStage::Source);
    EXPECT_FALSE(player.Open(Media::Get().video, {}, nullptr, &failure));
}

// Media names are files, never protocol URLs: a name that looks like one is
// the file of that name, and a protocol name with no such file is refused.
TEST_F(PlayerTest, NamesAreFilesNotProtocols) {
    testsupport::TempDir dir;
    const auto small = [&](const std::string& name) {
        int status = 0;
        testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
                              "-pix_fmt yuv420p '" + (dir / name).string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0);
    };
    small("a.mp4");
    small("b.mp4");
    std::filesystem::copy_file(Media::Get().video, dir / "concat:a.mp4|b.mp4");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    struct Case {
        std::string name;
        bool opens;
        int32_t width;
    };
    const Case cases[] = {
        {"concat:a.mp4|b.mp4", true, 320},    // the file named so, not a and b joined
        {"a.mp4", true, 160},                 // relative to the working folder
        {"concat:b.mp4|a.mp4", false, 0},     // no such file: nothing is joined
        {"http://127.0.0.1:9/a.mp4", false, 0},
        {"pipe:0", false, 0},
        {"file:a.mp4", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        av::OpenFailure failure;
        EXPECT_EQ(player.Open(c.name, {}, &sink, &failure), c.opens) << c.name;
        if (c.opens) {
            EXPECT_EQ(player.Width(), c.width) << c.name;
        } else {
            EXPECT_EQ(failure.stage, av::OpenStage::Source) << c.name;
        }
        player.Close();
    }
    std::filesystem::current_path(before);
}

// Runs f on a thread of its own; when it has not returned by the deadline
// (blocked on a FIFO), writers are opened on the FIFOs until it does, so
// the test ends either way. Whether it returned by itself.
template <class F>
bool ReturnsWithoutAWriter(F f, const std::vector<std::string>& fifos) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(20s) == std::future_status::ready) return true;
    while (done.wait_for(10ms) != std::future_status::ready)
        for (const std::string& fifo : fifos)
            if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
    return false;
}

// A FIFO or a device named like a media file kept open() or read() waiting
// for ever; and a file the caller opened is read through its descriptor,
// whatever its name names by then.
TEST_F(PlayerTest, OnlyRegularFilesAreReadAndADescriptorOutlivesItsName) {
    testsupport::TempDir dir;
    const std::string fifo = (dir / "pipe.mp4").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string swapped = (dir / "swapped.mp4").string();
    std::filesystem::copy_file(Media::Get().video, swapped);
    const int fileFd = ::open(swapped.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fileFd, 0);
    ASSERT_EQ(::unlink(swapped.c_str()), 0);
    ASSERT_EQ(::mkfifo(swapped.c_str(), 0600), 0);
    const int fifoFd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifoFd, 0);
    struct Case {
        const char* what;
        std::string name;
        int descriptor;
        bool opens;
    };
    const Case cases[] = {
        {"a FIFO by its name", fifo, -1, false},
        {"a name swapped for a FIFO", swapped, -1, false},
        {"a device", "/dev/zero", -1, false},
        {"a folder", dir.str(), -1, false},
        {"a FIFO's descriptor", fifo, fifoFd, false},
        {"the file's descriptor, its name now a FIFO", swapped, fileFd, true},
    };
    for (const Case& c : cases) {
        av::OpenFailure failure;
        bool opened = false;
        EXPECT_TRUE(ReturnsWithoutAWriter(
            [&] {
                av::OpenOptions options;
                options.fileDescriptor = c.descriptor;
                opened = player.Open(c.name, options, &sink, &failure);
            },
            {fifo, swapped}))
            << c.what;
        EXPECT_EQ(opened, c.opens) << c.what << ": " << failure.text;
        if (c.opens) {
            EXPECT_EQ(player.Width(), 320) << c.what;
            ASSERT_TRUE(player.Pause());
            EXPECT_TRUE(WaitUntil([&] { return sink.Count() >= 1; })) << c.what;
        } else {
            EXPECT_EQ(failure.stage, av::OpenStage::Source) << c.what;
        }
        player.Close();
    }
    // The player read a copy: the caller's descriptor is still its own.
    struct stat st {};
    EXPECT_EQ(::fstat(fileFd, &st), 0);
    ::close(fileFd);
    ::close(fifoFd);
}

TEST_F(PlayerTest, RefusedFormatDeliversNoFrames) {
    sink.acceptFormat = false;
    OpenVideo();
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitComplete());
    EXPECT_EQ(sink.Formats().size(), 1u);
    EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(PlayerTest, LiveTestSourceRunsWithoutPrerollOrSeeking) {
    av::OpenOptions options;
    options.inputFormat = "lavfi";
    options.live = true;
    av::OpenFailure failure;
    ASSERT_TRUE(player.Open("testsrc=size=160x120:rate=25", options, &sink, &failure)) << failure.text;
    EXPECT_TRUE(player.IsLive());
    EXPECT_EQ(player.Duration(), 0);
    EXPECT_FALSE(player.Seek(kSec));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 3; }));
    for (const Delivered& f : sink.Frames()) EXPECT_FALSE(f.preroll);
    EXPECT_EQ(sink.Formats().at(0).stride, 480);
    // Paused: frames stop; running again they come back.
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Run());
    const size_t before = sink.Count();
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= before + 3; }));
}

TEST_F(PlayerTest, CloseWhileRunningEndsAndReopens) {
    av::OpenOptions options;
    options.inputFormat = "lavfi";
    options.live = true;
    ASSERT_TRUE(player.Open("testsrc=size=160x120:rate=25", options, &sink));
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 2; }));
    auto closed = std::async(std::launch::async, [&] { player.Close(); });
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready);
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(player.Position(), 0);
    player.Close();  // twice is fine
    RecordingSink second;
    ASSERT_TRUE(player.Open(Media::Get().video, {}, &second));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return second.Count() >= 1; }));
}

// The number a frame of the bars clip shows, read from a delivered 24-bit
// frame; -1 when a bar is neither dark nor lit (a wrong or damaged picture).
int BarsNumber(const std::vector<uint8_t>& bits, const av::FrameFormat& f) {
    if (f.width != 128 || f.height != 16 || bits.size() < static_cast<size_t>(f.stride) * 16) return -1;
    const uint8_t* row = bits.data() + static_cast<size_t>(f.stride) * 8;
    int n = 0;
    for (int b = 0; b < 8; ++b) {
        const int green = row[(b * 16 + 8) * 3 + 1];
        if (green > 200) n |= 1 << b;
        else if (green > 55) return -1;
    }
    return n;
}

constexpr int64_t kBarsFrame = 40 * kMs;

// A seek decodes the frames on its way without handing them over, and skips
// those nothing refers to: far from a keyframe it decodes about a third of
// the frames in between, and what it shows is the frame at its place, also
// where that frame is one nothing refers to, and at the end.
TEST_F(PlayerTest, ASeekSkipsTheFramesNothingRefersToAndShowsTheFrameAtItsPlace) {
    av::OpenFailure failure;
    ASSERT_TRUE(player.Open(Media::Get().bars, {}, &sink, &failure)) << failure.text;
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    EXPECT_EQ(BarsNumber(sink.LastBits(), sink.Formats().back()), 0);
    struct Case {
        int64_t target;
        int frame;     // the frame that shows there
        int keyframe;  // the keyframe it is decoded from
    };
    const Case cases[] = {{95 * kBarsFrame + 5 * kMs, 95, 0},  {93 * kBarsFrame + 5 * kMs, 93, 0},
                          {40 * kBarsFrame + 5 * kMs, 40, 0},  {150 * kBarsFrame + 5 * kMs, 150, 101},
                          {199 * kBarsFrame + 5 * kMs, 199, 101}, {20 * kSec, 199, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const size_t before = sink.Count();
        const size_t offered = sink.Offered();
        const uint64_t decodedBefore = player.DecodedFrames();
        ASSERT_TRUE(player.Seek(c.target));
        ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before; }));
        // Nothing on the way was handed over.
        EXPECT_EQ(sink.Offered(), offered + 1);
        const Delivered got = sink.Last();
        EXPECT_TRUE(got.preroll);
        EXPECT_NEAR(static_cast<double>(got.position), static_cast<double>(c.frame * kBarsFrame), kMs);
        EXPECT_EQ(BarsNumber(sink.LastBits(), sink.Formats().back()), c.frame);
        const uint64_t decoded = player.DecodedFrames() - decodedBefore;
        const int between = c.frame - c.keyframe;
        EXPECT_LE(decoded, static_cast<uint64_t>(between / 2 + 4)) << "of " << between + 1;
    }
}

// Running, a seek the decoder takes a while to get to the end of lands on
// the frame due on the clock when it gets there: the frames the clock has
// passed are all passed over (not eight of them, and then a late one), and
// the frame shown is the right picture.
TEST_F(PlayerTest, ALateSeekWhileRunningLandsOnTheFrameDueOnTheClock) {
    SlowDecodeTick tick;
    auto clock = std::make_shared<av::SyncClock>(0, tick.Fn());
    av::OpenFailure failure;
    ASSERT_TRUE(player.Open(Media::Get().bars, {}, &sink, &failure)) << failure.text;
    ASSERT_TRUE(player.SetClock(clock));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }));
    // A cue far from the keyframe: the time and then the play, which comes
    // before the seek is done (the decode takes 600 ms).
    ASSERT_TRUE(player.Stop());
    const int64_t place = 95 * kBarsFrame + 5 * kMs;
    ASSERT_TRUE(player.Seek(place));
    // Stopped, nothing is decoded: there is nothing to wait for.
    EXPECT_FALSE(player.Seeking());
    const size_t before = sink.Count();
    tick.delayMs = 600;
    tick.armed = true;
    ASSERT_TRUE(player.RunFrom(place));
    EXPECT_TRUE(player.Seeking()) << "a seek whose decode takes 600 ms landed at once";
    ASSERT_TRUE(WaitUntil([&] { return sink.Count() > before; }));
    EXPECT_FALSE(player.Seeking());
    const Delivered first = sink.Frames()[before];
    EXPECT_FALSE(first.preroll);
    // The clock stands at the place plus 600 ms; frames up to 80 ms late are shown.
    EXPECT_GE(first.position, place + 600 * kMs - 80 * kMs - kBarsFrame);
    EXPECT_LE(first.position, place + 600 * kMs);
    EXPECT_EQ(BarsNumber(sink.LastBits(), sink.Formats().back()), static_cast<int>(sink.Last().position / kBarsFrame));
    // What is shown is the frame it says it is (the last one handed over).
    tick.now += 200;
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().position >= place + 700 * kMs; }));
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(WaitUntil([&] { return sink.Last().preroll; }));
    const Delivered paused = sink.Last();
    EXPECT_EQ(BarsNumber(sink.LastBits(), sink.Formats().back()), static_cast<int>(paused.position / kBarsFrame));
    player.Close();
}

// A sink that takes a while to put a frame on the screen has each running
// frame handed over that long before its time; paused, it shows the frame
// at the player's position, not one handed over ahead of it.
TEST_F(PlayerTest, RunningFramesComeTheSinksLeadBeforeTheirTime) {
    class LeadSink : public RecordingSink {
    public:
        int64_t PresentLead() override { return 200 * kMs; }
    };
    for (const bool ownLead : {true, false}) {
        SCOPED_TRACE(ownLead ? "a sink with a lead" : "a sink without");
        ManualTick tick;
        LeadSink lead;
        RecordingSink& s = ownLead ? static_cast<RecordingSink&>(lead) : sink;
        av::Player p;
        av::OpenFailure failure;
        ASSERT_TRUE(p.Open(Media::Get().bars, {}, &s, &failure)) << failure.text;
        ASSERT_TRUE(p.SetClock(std::make_shared<av::SyncClock>(0, tick.Fn())));
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(WaitUntil([&] { return s.Count() >= 1; }));
        ASSERT_TRUE(p.Run());
        tick.now += 400;
        const int64_t ahead = ownLead ? 200 * kMs : 0;
        ASSERT_TRUE(WaitUntil([&] { return s.Last().position >= 400 * kMs + ahead; }));
        // Nothing further than the lead.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(s.Last().position, 400 * kMs + ahead);
        EXPECT_EQ(p.Position(), 400 * kMs);
        ASSERT_TRUE(p.Pause());
        ASSERT_TRUE(WaitUntil([&] { return s.Last().preroll; }));
        EXPECT_EQ(s.Last().position, 400 * kMs);
        EXPECT_EQ(BarsNumber(s.LastBits(), s.Formats().back()), 10);
        p.Close();
    }
}

TEST(SyncClock, RebasesAndKeepsCountingAcrossTheSignBit) {
    ManualTick tick;
    tick.now = 0xFFFFFF00u;  // the tick wraps soon
    av::SyncClock clock(1000, tick.Fn());
    EXPECT_EQ(clock.GetTimeMs(), 1000u);
    EXPECT_EQ(clock.Now(), 1000 * kMs);
    tick.now += 0x200;  // across the wrap of the tick
    EXPECT_EQ(clock.GetTimeMs(), 1000u + 0x200);
    EXPECT_EQ(clock.Now(), int64_t{1000 + 0x200} * kMs);
    // A server time past 2^31 ms still runs forward in 100 ns units.
    clock.SetTimeMs(0x7FFFFFF0u);
    tick.now += 0x20;
    EXPECT_EQ(clock.GetTimeMs(), 0x80000010u);
    EXPECT_EQ(clock.Now(), int64_t{0x80000010} * kMs);
    // Set backwards: the new time plus what elapsed since.
    clock.SetTimeMs(10);
    tick.now += 5;
    EXPECT_EQ(clock.GetTimeMs(), 15u);
}

TEST(CaptureDevices, ListedOnlyWhenPresent) {
    const auto devices = av::ListVideoCaptureDevices();
    bool anyNode = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
        if (e.path().filename().string().rfind("video", 0) == 0) anyNode = true;
    if (!anyNode) {
        EXPECT_TRUE(devices.empty());
        GTEST_SKIP() << "no /dev/video* on this machine";
    }
    for (const auto& d : devices) {
        EXPECT_EQ(d.inputFormat, "v4l2");
        EXPECT_FALSE(d.name.empty());
    }
}

TEST(CaptureDevices, RealDeviceDeliversFrames) {
    const auto devices = av::ListVideoCaptureDevices();
    if (devices.empty()) GTEST_SKIP() << "no video capture device";
    RecordingSink sink;
    av::Player player;
    av::OpenOptions options;
    options.inputFormat = devices[0].inputFormat;
    options.live = true;
    av::OpenFailure failure;
    ASSERT_TRUE(player.Open(devices[0].url, options, &sink, &failure)) << failure.text;
    ASSERT_TRUE(player.Run());
    EXPECT_TRUE(WaitUntil([&] { return sink.Count() >= 1; }, 10s));
}

}  // namespace

namespace {

// Takes planes, and records the first picture's layout, colour and levels.
class PlaneSink : public av::FrameSink {
public:
    bool OnFormat(const av::FrameFormat&) override { return true; }
    void OnFrame(const uint8_t*, size_t, int64_t, bool) override {
        std::lock_guard lock(m);
        ++rows;
    }
    bool TakesWideFrames() override { return true; }
    void OnWideFrame(std::vector<uint8_t>&, int64_t, bool) override {
        std::lock_guard lock(m);
        ++rows;
    }
    bool TakesPlanes() override { return true; }
    void OnPlanes(const av::PlanePicture& p, int64_t, bool) override {
        std::lock_guard lock(m);
        if (planes++ > 0) return;
        picture = p;
        luma = p.data[0][0];
        for (int i = 0; i < 3; ++i) picture.data[i] = nullptr;  // valid during the call only
    }
    bool Got() {
        std::lock_guard lock(m);
        return rows + planes > 0;
    }
    std::mutex m;
    int rows = 0, planes = 0;
    av::PlanePicture picture;
    int luma = -1;
};

}  // namespace

// A sink that takes planes gets 8-bit 4:2:0, 4:2:2, 4:4:4 and NV12 pictures
// as the decoder gave them, with the stream's matrix and range (untagged:
// by the picture's height, limited unless the format is full range); other
// formats still come as rows.
TEST(PlayerPlanes, PlanarFormatsComeAsPlanesWithTheirColour) {
    struct Case {
        const char* pixelFormat;
        const char* codec;
        const char* tags;
        int height;
        av::PlaneLayout layout;   // None: rows
        av::ColourMatrix matrix;
        bool full;
    } cases[] = {
        {"yuv420p", "libx264 -qp 0", "-colorspace bt709 -color_range tv", 64, av::PlaneLayout::I420,
         av::ColourMatrix::BT709, false},
        {"yuvj420p", "mjpeg", "", 64, av::PlaneLayout::I420, av::ColourMatrix::BT601, true},
        {"yuv422p", "libx264 -qp 0", "-colorspace bt2020nc -color_range pc", 64, av::PlaneLayout::I422,
         av::ColourMatrix::BT2020, true},
        {"yuv444p", "libx264 -qp 0", "-colorspace bt470bg", 64, av::PlaneLayout::I444, av::ColourMatrix::BT601,
         false},
        {"nv12", "rawvideo", "-colorspace smpte170m -color_range tv", 64, av::PlaneLayout::NV12,
         av::ColourMatrix::BT601, false},
        {"yuv420p", "libx264 -qp 0", "", 720, av::PlaneLayout::I420, av::ColourMatrix::BT709, false},
        {"yuv420p10le", "libx264 -qp 0", "-colorspace bt709", 64, av::PlaneLayout::None, av::ColourMatrix::BT709,
         false},
        {"rgb24", "png", "", 64, av::PlaneLayout::None, av::ColourMatrix::BT601, false},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pixelFormat) + " " + c.tags);
        const std::string path = (dir.path() / ("clip" + std::to_string(n++) + ".mkv")).string();
        int status = -1;
        const std::string out = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x808080:s=96x" + std::to_string(c.height) +
                ":r=25:d=0.2 -pix_fmt " + c.pixelFormat + " -c:v " + c.codec + " " + c.tags + " '" + path + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        PlaneSink sink;
        av::Player player;
        ASSERT_TRUE(player.Open(path, {}, &sink));
        ASSERT_TRUE(player.Pause());
        ASSERT_TRUE(WaitUntil([&] { return sink.Got(); }, 10s));
        player.Close();
        std::lock_guard lock(sink.m);
        if (c.layout == av::PlaneLayout::None) {
            EXPECT_EQ(sink.planes, 0);
            EXPECT_EQ(sink.rows, 1);
            continue;
        }
        EXPECT_EQ(sink.rows, 0);
        ASSERT_EQ(sink.planes, 1);
        EXPECT_EQ(sink.picture.layout, c.layout);
        EXPECT_EQ(sink.picture.width, 96);
        EXPECT_EQ(sink.picture.height, c.height);
        EXPECT_EQ(sink.picture.matrix, c.matrix);
        EXPECT_EQ(sink.picture.fullRange, c.full);
        EXPECT_GT(sink.picture.linesize[0], 0);
        EXPECT_NEAR(sink.luma, c.full ? 128 : 126, 3);  // mid grey
    }
}
