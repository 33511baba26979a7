#include <gtest/gtest.h>

#include "core/MediaManager.h"
#include "media/FileVideo.h"
#include "render/MediaEvents.h"
#include "support/CoreFakes.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

// A looping video file goes round: its end reaches the output window, the
// window's handler rewinds it and it plays again to its end.
TEST(VideoLoop, EndOfAVideoFileRewindsAndPlaysAgain) {
    testsupport::TempDir dir;
    const std::string clip = (dir / "loop.mp4").string();
    int status = 0;
    testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 0.5 "
                          "-pix_fmt yuv420p '" + clip + "' 2>&1",
                          &status);
    ASSERT_EQ(status, 0);

    FakeOutputWindow window;
    CMediaManager core(dir.str());
    core.m_nSyncMediaEnable = 0;
    core.m_nLoopMedia = 1;
    auto* video = new FileVideo(false);
    ASSERT_TRUE(video->LoadResource(clip, 0, 0, -1));
    video->Common().handle = 11;
    video->SetNotifyWindow(&window);
    core.m_mediaList.push_back(video);

    auto frameAt = [&](int64_t below) {
        auto lock = video->LockMedia();
        const bool ready = video->m_bFrameReady && video->m_llSeekPosition < below;
        video->m_bFrameReady = false;
        return ready;
    };
    video->Play();
    for (size_t round = 1; round <= 2; ++round) {
        ASSERT_TRUE(WaitUntil([&] { return window.Count("media 11") == round; }, 20s)) << round;
        // The end has been reached; the next frame shown is near the start.
        // Played slowly meanwhile, so that however busy the machine this
        // thread looks before the video has moved on.
        { auto lock = video->LockMedia(); video->m_bFrameReady = false; }
        ASSERT_TRUE(video->SetPlayRate(0.02));
        HandleMediaPlayerEvents(core, video, {});
        EXPECT_EQ(video->Common().state, kMediaPlaying);
        EXPECT_TRUE(video->m_stopEvent.IsSet());
        video->m_stopEvent.Reset();
        ASSERT_TRUE(WaitUntil([&] { return frameAt(av::kUnitsPerSecond / 5); }, 20s)) << round;
        ASSERT_TRUE(video->SetPlayRate(1.0));
    }
}

// A cue that starts a new run of the video (what the server does for a
// time, a stop or a play of the show).
struct NewRun {
    const char* name;
    void (*cue)(FileVideo&);
};

void PrintTo(const NewRun& c, std::ostream* os) { *os << c.name; }

class StaleEndNotice : public ::testing::TestWithParam<NewRun> {};

// The end notice of a run that a new cue has replaced reaches the window's
// handler only after the cue (a busy window thread): it is dropped, and the
// video plays on where the cue put it, rather than being rewound and paused.
TEST_P(StaleEndNotice, MadeBeforeANewRunItMovesNothing) {
    testsupport::TempDir dir;
    const std::string clip = (dir / "end.mp4").string();
    int status = 0;
    testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 "
                          "-pix_fmt yuv420p '" + clip + "' 2>&1",
                          &status);
    ASSERT_EQ(status, 0);

    FakeOutputWindow window;
    CMediaManager core(dir.str());
    core.m_nSyncMediaEnable = 0;
    core.m_nLoopMedia = 1;
    auto* video = new FileVideo(false);
    ASSERT_TRUE(video->LoadResource(clip, 0, 0, -1));
    video->Common().handle = 12;
    video->SetNotifyWindow(&window);
    core.m_mediaList.push_back(video);

    // The clip runs out: its notice is posted, not yet handled.
    video->Play();
    ASSERT_TRUE(WaitUntil([&] { return window.Count("media 12") == 1; }, 20s));
    // The new run goes slowly, so that it does not end itself meanwhile
    // however busy the machine.
    ASSERT_TRUE(video->SetPlayRate(0.02));
    GetParam().cue(*video);
    ASSERT_EQ(video->Common().state, kMediaPlaying);
    const double cued = video->GetPosition();

    HandleMediaPlayerEvents(core, video, {});
    EXPECT_EQ(video->Common().state, kMediaPlaying);
    EXPECT_FALSE(video->m_stopEvent.IsSet()) << "the old run's end was handled";
    EXPECT_GE(video->GetPosition(), cued - 0.001) << "the video was moved back";
}

INSTANTIATE_TEST_SUITE_P(
    Cues, StaleEndNotice,
    ::testing::Values(NewRun{"paused_moved_and_played_there",
                             [](FileVideo& v) {
                                 v.Pause();
                                 v.SetPosition(0.4);
                                 v.PlayAt(0.4);
                             }},
                      NewRun{"stopped_and_played", [](FileVideo& v) {
                                 v.Stop();
                                 v.Play();
                             }},
                      NewRun{"paused_sought_and_played", [](FileVideo& v) {
                                 v.Pause();
                                 v.SeekTo(av::kUnitsPerSecond / 5);
                                 v.Play();
                             }}),
    [](const ::testing::TestParamInfo<NewRun>& info) { return std::string(info.param.name); });

}  // namespace
