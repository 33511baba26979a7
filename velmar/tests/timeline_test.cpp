#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "media_support.h"
#include "platform/tick.h"
#include "util/LogCapture.h"
#include "velmar/MediaLibrary.h"
#include "velmar/kestrane.h"

using vt::Recorder;
using vt::TestMedia;

namespace {

// How long a wait for the timeline's and the players' threads may take before
// it counts as a hang: they do their part in milliseconds, but a busy machine
// stretches that many times over.
constexpr std::chrono::seconds kHang{60};

// The timeline runs on a hand-moved tick; passes are made with StepTimeline
// (the thread, when running, makes the same decisions at the same tick).
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        velmar::SetTimelineTickSource(&tick);
        // Leave the timeline at 0 whatever an earlier test left.
        Kestrane_SetCurrentTimeline(-1.0);
        Kestrane_SetCurrentTimeline(0.0);
        Kestrane_SetPlayRate(1.0, nullptr);
    }
    void TearDown() override {
        Kestrane_RemoveMedia(nullptr);
        velmar::SetTimelineTickSource(nullptr);
        EXPECT_FALSE(velmar::TimelineRunning());
    }
    void* AddVideo(const std::string& path, Recorder* rec = nullptr) {
        return Kestrane_AddMedia(1, KESTRANE_MEDIA_VIDEO, path.c_str(), rec ? &Recorder::Callback : nullptr, rec);
    }
    // A video file counts as loaded while it reports a duration.
    static bool Loaded(void* media) {
        double duration = 0.0;
        return Kestrane_GetMediaInfo(media, nullptr, nullptr, nullptr, nullptr, &duration) == 1 && duration > 0.0;
    }
    static double Position(void* media) {
        double position = -1.0;
        Kestrane_GetMediaInfo(media, nullptr, nullptr, nullptr, &position, nullptr);
        return position;
    }
    static size_t EndNotices(const Recorder& rec) {
        size_t n = 0;
        const BITMAPINFOHEADER zero{};
        for (const vt::Call& c : rec.Calls())
            if (c.state == KESTRANE_STATE_STOPPED && std::memcmp(&c.format, &zero, sizeof zero) == 0 &&
                c.position == 0.0 && c.duration == 0.0 && c.atZero == 0)
                ++n;
        return n;
    }
    // Where the last picture handed out stands (s; end notices carry none);
    // -1 before any.
    static double LastShown(const Recorder& rec) {
        double at = -1.0;
        for (const vt::Call& c : rec.Calls())
            if (c.format.biWidth > 0) at = c.position;
        return at;
    }
    // A video of 2 s at 25 frames a second in the window from 10 s to 12 s,
    // the timeline jumped to 11 s (tick 1000): it stands on a later frame
    // than its first. Null when it could not be added.
    void* VideoInsideItsWindow(Recorder& rec) {
        tick.Set(1000);
        EXPECT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
        void* id = AddVideo(TestMedia::Get().video(), &rec);
        if (!id) return nullptr;
        EXPECT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 12.0, nullptr), 1);
        EXPECT_EQ(Kestrane_SetCurrentTimeline(11.0), 1);
        return id;
    }
    // A pass at a timeline tick, and the files it opened or closed.
    void StepAt(uint32_t ms) {
        tick.Set(ms);
        velmar::StepTimeline();
        Settle();
    }
    // The files a pass or jump asked for are opened and closed shortly
    // after, on the timeline's own threads.
    static void Settle() { ASSERT_TRUE(velmar::WaitForTimelineFiles(30000)); }

    platform::ManualTickSource tick{1000};

    // The players' clocks on the hand-moved tick too, so that places read
    // exactly; the show paused and the players' clock given back after.
    struct PlayersOnTheTick {
        explicit PlayersOnTheTick(platform::ManualTickSource& t) { platform::SetTickSource(&t); }
        ~PlayersOnTheTick() {
            Kestrane_Pause();
            platform::SetTickSource(nullptr);
        }
        PlayersOnTheTick(const PlayersOnTheTick&) = delete;
        PlayersOnTheTick& operator=(const PlayersOnTheTick&) = delete;
    };
};

}  // namespace

TEST_F(TimelineTest, VideoIsLoadedPlayedStoppedAndClosedByItsWindow) {
    Recorder rec;
    void* id = AddVideo(TestMedia::Get().video(), &rec);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 2, 10.0, 20.0, nullptr), 1);
    util::LogCapture log;
    ASSERT_EQ(Kestrane_Play(), 1);  // timeline 0 at tick 1000

    struct Step {
        uint32_t ms;  // timeline time in ms
        bool loaded;
        size_t plays, stops;
    } steps[] = {
        {4900, false, 0, 0},   // more than 5 s ahead: closed
        {5000, true, 0, 0},    // 5 s ahead: loaded
        {10000, true, 0, 0},   // at the start: not yet
        {10001, true, 1, 0},   // just inside: plays
        {15000, true, 1, 0},   // playing: not played again
        {20000, true, 1, 0},   // at the stop: nothing
        {20001, true, 1, 1},   // past it: stopped with the end notice
        {21000, true, 1, 1},   // stopped once only
        {22000, true, 1, 1},   // 2 s after: still loaded
        {22001, false, 1, 1},  // then closed
    };
    for (const Step& s : steps) {
        StepAt(1000 + s.ms);
        SCOPED_TRACE(s.ms);
        EXPECT_EQ(Loaded(id), s.loaded);
        EXPECT_EQ(log.Count("will play"), s.plays);
        EXPECT_EQ(log.Count("will stop"), s.stops);
        EXPECT_EQ(EndNotices(rec), s.stops);
    }
    EXPECT_EQ(Kestrane_Stop(), 1);
    EXPECT_FALSE(velmar::TimelineRunning());
}

TEST_F(TimelineTest, ThreadDrivesTheWindowOnItsOwn) {
    Recorder rec;
    void* id = AddVideo(TestMedia::Get().video(), &rec);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 1.0, 2.0, nullptr), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    EXPECT_TRUE(velmar::TimelineRunning());
    tick.Advance(2500);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return EndNotices(rec) == 1; }, kHang));
    tick.Advance(2000);  // more than 2 s past the stop
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !Loaded(id); }, kHang));
    EXPECT_EQ(EndNotices(rec), 1u);
    EXPECT_EQ(Kestrane_Pause(), 1);
    EXPECT_FALSE(velmar::TimelineRunning());
}

// The console opens a video's preview only shortly before its window: a
// show started with no video listed, or one whose only video went, still
// plays the videos opened later.
TEST_F(TimelineTest, AVideoOpenedAfterPlayOverAnEmptyListIsPlayed) {
    const struct {
        const char* what;
        bool removeOne;
    } cases[] = {{"nothing listed at play", false}, {"the only video removed while playing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tick.Set(1000);
        ASSERT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
        void* gone = nullptr;
        if (c.removeOne) {
            gone = AddVideo(TestMedia::Get().video());
            ASSERT_NE(gone, nullptr);
            ASSERT_EQ(Kestrane_SetMediaLayer(gone, 1, 0.0, 1.0, nullptr), 1);
        }
        ASSERT_EQ(Kestrane_Play(), 1);
        if (c.removeOne) {
            ASSERT_TRUE(velmar::TimelineRunning());
            ASSERT_EQ(Kestrane_RemoveMedia(gone), 1);
        }
        tick.Advance(6000);
        EXPECT_TRUE(velmar::TimelineRunning());
        Recorder rec;
        void* late = AddVideo(TestMedia::Get().video(), &rec);
        ASSERT_NE(late, nullptr);
        ASSERT_EQ(Kestrane_SetMediaLayer(late, 1, 7.0, 8.0, nullptr), 1);
        tick.Advance(1500);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return velmar::MediaPlayState(late) == KESTRANE_STATE_PLAYING; },
                                           kHang));
        EXPECT_EQ(Kestrane_Pause(), 1);
        EXPECT_EQ(Kestrane_RemoveMedia(nullptr), 0);
        EXPECT_FALSE(velmar::TimelineRunning());
    }
}

TEST_F(TimelineTest, RemovingEveryMediaStopsTheThread) {
    void* id = AddVideo(TestMedia::Get().video());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_Play(), 1);
    EXPECT_TRUE(velmar::TimelineRunning());
    Kestrane_RemoveMedia(nullptr);
    EXPECT_FALSE(velmar::TimelineRunning());
}

// A video started by the timeline runs from the timeline's place, on the
// show's clock: opened while the show plays (at 3 s, its window from 1 s),
// and started again within a repeating window (a ten-second clip at 15 s
// stands at 4 s). The players' clock is the same hand-moved tick, so the
// place reads exactly.
TEST_F(TimelineTest, AVideoStartsAtTheTimelinesPlaceNotAtTheFrameItHolds) {
    const PlayersOnTheTick players(tick);
    tick.Set(1000);
    ASSERT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(1000 + 3000);
    void* id = AddVideo(TestMedia::Get().tenSeconds());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 1.0, 60.0, nullptr), 1);
    velmar::StepTimeline();
    ASSERT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
    EXPECT_NEAR(Position(id), 2.0, 0.001);

    // The clip ended and was rewound, as at the end of each repeat.
    StepAt(1000 + 15000);
    ASSERT_EQ(Kestrane_StopMedia(id), 1);
    velmar::StepTimeline();
    ASSERT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
    EXPECT_NEAR(Position(id), 4.0, 0.001);
}

// A caller adds a video while the show plays and gives its window next
// (from another thread, or after other work): a pass between the two must
// leave it open, neither closed as outside every window nor stopped with
// an end notice, so that it starts where the show stands once placed
// rather than being opened all over again.
TEST_F(TimelineTest, AVideoAddedWhileTheShowPlaysWaitsOpenForItsWindow) {
    const PlayersOnTheTick players(tick);
    tick.Set(1000);
    ASSERT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(1000 + 10000);
    Recorder rec;
    void* id = AddVideo(TestMedia::Get().tenSeconds(), &rec);
    ASSERT_NE(id, nullptr);
    velmar::StepTimeline();
    StepAt(1000 + 11000);
    EXPECT_TRUE(Loaded(id)) << "closed before its window came";
    EXPECT_NE(velmar::MediaPlayState(id), KESTRANE_STATE_STOPPED);
    EXPECT_EQ(EndNotices(rec), 0u);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 8.0, 60.0, nullptr), 1);
    velmar::StepTimeline();
    ASSERT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
    EXPECT_NEAR(Position(id), 3.0, 0.001);  // whole seconds
}

TEST_F(TimelineTest, JumpSeeksWithinARepeatingWindowAndLeavesNothingPlaying) {
    void* id = AddVideo(TestMedia::Get().tenSeconds());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 0.0, 60.0, nullptr), 1);
    ASSERT_EQ(Kestrane_PlayMedia(id), 1);
    util::LogCapture log;
    ASSERT_EQ(Kestrane_SetCurrentTimeline(35.0), 1);
    EXPECT_EQ(log.Count("pause "), 1u);
    EXPECT_EQ(log.Count("setpos 5.000000"), 1u);
    EXPECT_DOUBLE_EQ(Position(id), 5.0);

    // The same time again does nothing.
    log.Clear();
    ASSERT_EQ(Kestrane_SetCurrentTimeline(35.000005), 1);
    EXPECT_EQ(log.Count("setpos"), 0u);
    EXPECT_EQ(log.Count("pause "), 0u);
}

// A jump to the very end of a window leaves the video on its last frame,
// where the walls hold it, not on the first frame of a run that never
// comes; inside a repeating window a run's end is the next run's start.
TEST_F(TimelineTest, AtTheEndOfItsWindowAVideoHoldsItsLastFrame) {
    Recorder rec;
    void* id = AddVideo(TestMedia::Get().video(), &rec);  // 2 s, the last frame at 1.96 s
    ASSERT_NE(id, nullptr);
    const struct {
        double stop;   // window from 10 s
        double t;      // jumped to
        double frame;  // the frame then shown (s)
    } cases[] = {
        {12.0, 12.0, 1.96},  // the window's end, one run
        {14.0, 14.0, 1.96},  // the window's end, two runs
        {14.0, 12.0, 0.0},   // one run ends, the next begins
        {14.0, 13.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        ASSERT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
        ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, c.stop, nullptr), 1);
        const size_t before = rec.Count();
        ASSERT_EQ(Kestrane_SetCurrentTimeline(c.t), 1);
        // The paused player hands over the frame at its new place.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const std::vector<vt::Call> calls = rec.Calls();
                return calls.size() > before && std::fabs(calls.back().position - c.frame) < 0.02;
            },
            kHang))
            << "shows " << (rec.Count() > before ? rec.Calls().back().position : -1.0) << " s";
    }
}

// A video before its window stands paused on its first frame, so that its
// cut shows that frame and never one left from before: after an earlier pass
// ran it out, after a jump back from where a show holds it (its last frame),
// and at the first pass after its window moved past the timeline. A pass or
// a jump that finds it cued leaves it alone.
TEST_F(TimelineTest, AVideoBeforeItsWindowIsCuedAtItsFirstFrame) {
    const PlayersOnTheTick players(tick);
    const auto shown = &LastShown;
    enum How { RanToItsEnd, JumpedFromInside, WindowMovedOn };
    const struct {
        const char* what;
        How how;
    } cases[] = {
        {"an earlier pass ran it to its end", RanToItsEnd},
        {"held on its last frame at its window's end, then a jump before it", JumpedFromInside},
        {"its window moved past the timeline, which then plays", WindowMovedOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        void* id = VideoInsideItsWindow(rec);
        ASSERT_NE(id, nullptr);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return std::fabs(shown(rec) - 1.0) < 0.02; },
                                           kHang))
            << "shows " << shown(rec) << " s";
        switch (c.how) {
        case RanToItsEnd:
            ASSERT_EQ(Kestrane_Play(), 1);  // from 11 s at tick 1000
            StepAt(1000 + 500);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return shown(rec) > 1.4; }, kHang))
                << "shows " << shown(rec) << " s";
            StepAt(1000 + 1100);  // past its window: stopped
            ASSERT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_STOPPED);
            // The show starts over, 2 s before the clip.
            ASSERT_EQ(Kestrane_SetCurrentTimeline(8.0), 1);
            break;
        case JumpedFromInside:
            // Where a show that ends with the clip holds.
            ASSERT_EQ(Kestrane_SetCurrentTimeline(12.0), 1);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return std::fabs(shown(rec) - 1.96) < 0.02; },
                                               kHang))
                << "shows " << shown(rec) << " s";
            ASSERT_EQ(Kestrane_SetCurrentTimeline(8.0), 1);
            break;
        case WindowMovedOn:
            // The window alone leaves the video where it stands.
            ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 14.0, 16.0, nullptr), 1);
            ASSERT_EQ(Kestrane_Play(), 1);  // from 11 s at tick 1000
            StepAt(1000 + 100);
            break;
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return std::fabs(shown(rec)) < 0.02; }, kHang))
            << "shows " << shown(rec) << " s before its window";
        EXPECT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PAUSED);

        // Cued: passes and a jump before the window hand nothing out again.
        util::LogCapture log;
        const size_t handed = rec.Count();
        if (!velmar::TimelineRunning()) {
            ASSERT_EQ(Kestrane_Play(), 1);
        }
        for (int k = 1; k <= 3; ++k) StepAt(1000 + 1100 + 10 * k);
        EXPECT_EQ(log.Count("cued at its start"), 0u);
        EXPECT_EQ(rec.Count(), handed);
        ASSERT_EQ(Kestrane_Pause(), 1);
        ASSERT_EQ(Kestrane_RemoveMedia(id), 1);
    }
}

// The caller keeps the last picture a video handed out while its file is
// closed, and shows it when the video comes on again: the file is closed
// once its first frame is the last picture handed out, never one of the run
// that ended (a show looping back to the video would cut to that). The
// library waits half a second at most for that frame before it closes the
// file anyway: beside a busy suite on two processors the decoder took longer,
// so this test runs with the timed tests (tests/timed-tests.txt), alone.
TEST_F(TimelineTest, AFileClosedByTheTimelineHandsOutItsFirstFrameLast) {
    const PlayersOnTheTick players(tick);
    const struct {
        const char* what;
        bool ranOut;  // else paused inside its window and jumped far from it
    } cases[] = {
        {"closed 2 s after its run ended", true},
        {"closed by a jump far from it, paused in its middle", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder rec;
        void* id = VideoInsideItsWindow(rec);
        ASSERT_NE(id, nullptr);
        ASSERT_TRUE(Loaded(id));
        if (c.ranOut) {
            ASSERT_EQ(Kestrane_Play(), 1);  // from 11 s at tick 1000
            StepAt(1000 + 500);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return LastShown(rec) > 1.4; }, kHang))
                << "shows " << LastShown(rec) << " s";
            StepAt(1000 + 1100);  // past its window: stopped
            StepAt(1000 + 3001);  // more than 2 s past it: closed
        } else {
            ASSERT_TRUE(testsupport::WaitUntil([&] { return std::fabs(LastShown(rec) - 1.0) < 0.02; },
                                               kHang))
                << "shows " << LastShown(rec) << " s";
            ASSERT_EQ(Kestrane_SetCurrentTimeline(30.0), 1);
            Settle();
        }
        EXPECT_FALSE(Loaded(id));
        EXPECT_TRUE(std::fabs(LastShown(rec)) < 0.02) << "the last picture handed out stands at " << LastShown(rec)
                                                      << " s";
        if (velmar::TimelineRunning()) {
            ASSERT_EQ(Kestrane_Pause(), 1);
        }
        ASSERT_EQ(Kestrane_RemoveMedia(id), 1);
    }
}

TEST_F(TimelineTest, JumpClosesAndLoadsByTheWindow) {
    void* id = AddVideo(TestMedia::Get().video());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
    const struct {
        double t;
        bool loaded;
    } cases[] = {{4.9, false}, {5.0, true}, {22.0, true}, {22.5, false}, {15.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        ASSERT_EQ(Kestrane_SetCurrentTimeline(c.t), 1);
        Settle();
        EXPECT_EQ(Loaded(id), c.loaded);
    }
}

TEST_F(TimelineTest, TimeThatIsNotANumberIsRefused) {
    EXPECT_EQ(Kestrane_SetCurrentTimeline(std::nan("")), 0);
    EXPECT_EQ(Kestrane_SetCurrentTimeline(HUGE_VAL), 0);
}

TEST_F(TimelineTest, JumpWhilePlayingLandsOnTheTimeGiven) {
    void* id = AddVideo(TestMedia::Get().video());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
    util::LogCapture log;
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(1000 + 3000);  // three seconds played
    ASSERT_EQ(Kestrane_SetCurrentTimeline(10.0), 1);
    Settle();                // opened again: 5 s ahead
    velmar::StepTimeline();  // at 10.0, not 13.0: not yet inside
    EXPECT_EQ(log.Count("will play"), 0u);
    StepAt(1000 + 3000 + 1);
    EXPECT_EQ(log.Count("will play"), 1u);
}

TEST_F(TimelineTest, SetMediaLayerChangesOnlyForAWindowThatMoved) {
    EXPECT_EQ(Kestrane_SetMediaLayer(reinterpret_cast<void*>(uintptr_t{999999}), 1, 0.0, 1.0, nullptr), 0);
    void* id = AddVideo(TestMedia::Get().tenSeconds());
    ASSERT_NE(id, nullptr);
    const RECT r{1, 2, 3, 4};
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 3, 0.0, 60.0, &r), 1);
    ASSERT_EQ(Kestrane_SetCurrentTimeline(4.0), 1);
    ASSERT_DOUBLE_EQ(Position(id), 4.0);
    // Within 0.0001 s at both ends: nothing changes (a change would seek to 3.99995).
    EXPECT_EQ(Kestrane_SetMediaLayer(id, 7, 0.00005, 60.00005, nullptr), 1);
    EXPECT_DOUBLE_EQ(Position(id), 4.0);
    // The timeline stands at 4 s: a window starting at 1 s seeks to 3 s.
    EXPECT_EQ(Kestrane_SetMediaLayer(id, 7, 1.0, 60.0, nullptr), 1);
    EXPECT_DOUBLE_EQ(Position(id), 3.0);
    // A window that does not hold the timeline time leaves the position.
    EXPECT_EQ(Kestrane_SetMediaLayer(id, 7, 5.0, 60.0, nullptr), 1);
    EXPECT_DOUBLE_EQ(Position(id), 3.0);
}

TEST_F(TimelineTest, StillPicturesStayLoadedOutsideTheirWindow) {
    Recorder rec;
    void* id = Kestrane_AddMedia(1, KESTRANE_MEDIA_PICTURE, TestMedia::Get().picture().c_str(), &Recorder::Callback, &rec);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
    ASSERT_EQ(Kestrane_SetCurrentTimeline(100.0), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(1000 + 5000);
    int width = 0;
    ASSERT_EQ(Kestrane_GetMediaInfo(id, nullptr, &width, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(EndNotices(rec), 0u);
}

// Pause, time passing, play: the timeline goes on from the pause instant.
TEST_F(TimelineTest, PlayAfterPauseGoesOnFromWhereItPaused) {
    void* id = AddVideo(TestMedia::Get().video());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
    util::LogCapture log;
    ASSERT_EQ(Kestrane_Play(), 1);  // timeline 0 at tick 1000
    StepAt(1000 + 9000);
    ASSERT_EQ(Kestrane_Pause(), 1);  // at 9.0
    tick.Set(60000);                 // a long while paused
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(60000 + 999);             // 9.999
    EXPECT_EQ(log.Count("will play"), 0u);
    StepAt(60000 + 1001);            // 10.001
    EXPECT_EQ(log.Count("will play"), 1u);
    // A second pause right after the first keeps the instant.
    ASSERT_EQ(Kestrane_Pause(), 1);
    tick.Set(90000);
    ASSERT_EQ(Kestrane_Pause(), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    StepAt(90000 + 2000);            // 12.001: still inside, played again
    EXPECT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
    StepAt(90000 + 8000 + 2000);     // 20.001: past the window
    EXPECT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_STOPPED);
}

TEST_F(TimelineTest, TheClockRunsAtThePlayRateGivenForEveryMedia) {
    // (rate at play, ms played, rate while playing, ms played on): the
    // window [10, 20] opens when the timeline passes 10 s.
    struct Case {
        double first;
        uint32_t firstMs;
        double second;
        uint32_t openBeforeMs;  // still closed at this many ms after the change
        uint32_t openAfterMs;   // playing at this many ms after it
    };
    const Case cases[] = {
        {1.5, 4000, 1.5, 2600, 2700},  // 6 s in 4 s, then 4 s in 2.67 s
        {1.0, 4000, 2.0, 2900, 3100},  // the 4 s played keep rate 1
        {2.0, 4000, 1.0, 1900, 2100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        void* id = AddVideo(TestMedia::Get().video());
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
        tick.Set(1000);
        ASSERT_EQ(Kestrane_SetCurrentTimeline(0.0), 1);
        Kestrane_SetPlayRate(c.first, nullptr);
        ASSERT_EQ(Kestrane_Play(), 1);
        StepAt(1000 + c.firstMs);
        Kestrane_SetPlayRate(c.second, nullptr);
        StepAt(1000 + c.firstMs + c.openBeforeMs);
        EXPECT_NE(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
        StepAt(1000 + c.firstMs + c.openAfterMs);
        EXPECT_EQ(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
        Kestrane_Pause();
        Kestrane_RemoveMedia(nullptr);
        Kestrane_SetCurrentTimeline(-1.0);
    }
}

// The caller's play rate holds when the timeline closes a video and loads it
// again by its window.
TEST_F(TimelineTest, PlayRateSurvivesReloading) {
    void* id = AddVideo(TestMedia::Get().video());
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 10.0, 20.0, nullptr), 1);
    ASSERT_EQ(Kestrane_SetPlayRate(2.0, id), 1);
    EXPECT_DOUBLE_EQ(velmar::MediaEngineRate(id), 2.0);
    ASSERT_EQ(Kestrane_SetCurrentTimeline(1.0), 1);  // closed: more than 5 s ahead
    Settle();
    EXPECT_FALSE(Loaded(id));
    EXPECT_DOUBLE_EQ(velmar::MediaEngineRate(id), 0.0);
    ASSERT_EQ(Kestrane_SetPlayRate(0.5, id), 1);      // kept while closed
    ASSERT_EQ(Kestrane_SetCurrentTimeline(6.0), 1);  // loaded again
    Settle();
    ASSERT_TRUE(Loaded(id));
    EXPECT_DOUBLE_EQ(velmar::MediaEngineRate(id), 0.5);
}

// Once Kestrane_Pause returns no video plays, whatever pass of the timeline
// thread was under way (passes that load files take their time).
TEST_F(TimelineTest, NothingPlaysAfterPauseReturns) {
    std::vector<void*> ids;
    for (int i = 0; i < 6; ++i) {
        void* id = AddVideo(TestMedia::Get().video());
        ASSERT_NE(id, nullptr);
        ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 0.0, 100.0, nullptr), 1);
        ids.push_back(id);
    }
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        // Every file closed, then a window around the timeline time: the
        // thread's first pass loads and plays them all.
        for (void* id : ids) ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 0.0, 100.0 + round, nullptr), 1);
        ASSERT_EQ(Kestrane_SetCurrentTimeline(1000.0 + round), 1);
        Settle();
        for (void* id : ids) ASSERT_FALSE(Loaded(id));
        for (void* id : ids) ASSERT_EQ(Kestrane_SetMediaLayer(id, 1, 990.0, 1100.0 + round, nullptr), 1);
        ASSERT_EQ(Kestrane_Play(), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 5));
        ASSERT_EQ(Kestrane_Pause(), 1);
        for (void* id : ids) EXPECT_NE(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (void* id : ids) EXPECT_NE(velmar::MediaPlayState(id), KESTRANE_STATE_PLAYING);
    }
}

// The console opens a video's preview shortly before its window while the
// timeline runs: the running thread takes it up, loads, plays and stops it.
TEST_F(TimelineTest, AVideoAddedWhileTheThreadRunsJoinsIt) {
    Recorder first;
    void* running = AddVideo(TestMedia::Get().video(), &first);
    ASSERT_NE(running, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(running, 1, 0.0, 100.0, nullptr), 1);
    ASSERT_EQ(Kestrane_Play(), 1);
    ASSERT_TRUE(velmar::TimelineRunning());
    Recorder rec;
    void* late = AddVideo(TestMedia::Get().video(), &rec);
    ASSERT_NE(late, nullptr);
    ASSERT_EQ(Kestrane_SetMediaLayer(late, 1, 1.0, 2.0, nullptr), 1);
    tick.Advance(1500);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return velmar::MediaPlayState(late) == KESTRANE_STATE_PLAYING; },
                                       kHang));
    tick.Advance(1000);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return EndNotices(rec) == 1; }, kHang));
    EXPECT_EQ(Kestrane_Pause(), 1);
}

// A video the caller has open is read through the descriptor: its name may
// name anything by then, and a descriptor that is no regular file is refused.
TEST(VideoFromDescriptor, ReadsTheOpenFileNotItsName) {
    testsupport::TempDir dir;
    const std::string name = (dir / "clip.mp4").string();
    std::filesystem::copy_file(TestMedia::Get().video(), name);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    const int fifo = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    EXPECT_EQ(velmar::AddVideoFromDescriptor(1, fifo, name.c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(velmar::AddVideoFromDescriptor(1, -1, name.c_str(), nullptr, nullptr), nullptr);
    void* id = velmar::AddVideoFromDescriptor(1, fd, name.c_str(), nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    int width = 0;
    double duration = 0;
    EXPECT_EQ(Kestrane_GetMediaInfo(id, nullptr, &width, nullptr, nullptr, &duration), 1);
    EXPECT_GT(width, 0);
    EXPECT_GT(duration, 0.0);
    EXPECT_EQ(Kestrane_RemoveMedia(id), 1);
    ::close(fd);
    ::close(fifo);
}
