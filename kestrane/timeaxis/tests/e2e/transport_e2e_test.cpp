// Transport paths against a wall of two whole display servers, each in its
// own namespace: after each path the servers' own report of their video
// (play state from the media list, position from the frame query) must
// match the console within one frame, and keep matching.
#include <QElapsedTimer>
#include <QFileInfo>

#include <cmath>
#include <cstring>

#include "../qt/axisfixture.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "support/RecordingPreview.h"
#include "support/TwoWalls.h"
#include "support/WallConsole.h"
#include "support/WallReport.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// One frame of the test video (25 frames a second).
constexpr double kFrame = 0.040;
// Long enough that the minute at 1.5x (about 97 s of show, more when the
// reports are slow under load) never meets the end of the timeline.
constexpr int kLengthMs = 130000;

template <typename Condition>
bool waitLong(Condition condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void idle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a server says of its video, with the console's position (s) just
// before and just after the query.
struct Report : e2e::VideoReport {
    double before = 0.0;
    double after = 0.0;
};

class TransportE2E : public AxisTest {
protected:
    void SetUp() override {
        AxisTest::SetUp();
        GConfig::instance().setPreview(&preview);
        ASSERT_TRUE(walls.Start(dir.path())) << walls.ErrorText();
        buildWall();
    }
    void TearDown() override {
        axis->pause();
        e2e::DisconnectWalls(walls);
        for (auto& p : probes) p.reset();
        AxisTest::TearDown();
        GConfig::instance().setPreview(nullptr);
    }

    // Two devices side by side and one 132 s video over both, on the first
    // layer from 0 to the end of a 130 s timeline; connected, media sent.
    void buildWall() {
        GConfig& config = GConfig::instance();
        e2e::AddWallDevices(walls);
        const fs::path video = dir / "count.mp4";
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 132 -pix_fmt yuv420p -g 25 '" +
                video.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        MediaSource m;
        m.id = 1;
        m.kind = 0;
        m.path = QString::fromStdString(video.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.duration = kLengthMs;
        m.naturalLength = kLengthMs + 2000;
        m.nativeWidth = 160;
        m.nativeHeight = 90;
        m.x = 0;
        m.y = 0;
        m.width = 1280;
        m.height = 360;
        m.sourceKey = 100;
        config.media().insert(m.id, m);
        axis->addItemToLayer(m.id, rowOf(QStringLiteral("L1")));
        ASSERT_TRUE(waitFor([&] { return strip(QStringLiteral("L1"))->mediaIds().size() == 1; }));
        ASSERT_EQ(config.mediaSource(1)->start, 0);
        config.setTimelineLength(kLengthMs, 0);

        ASSERT_TRUE(e2e::ConnectWalls(walls, [&](int k) { probes[k] = walls.Server(k).ConnectSession(); }));
        for (int k = 0; k < 2; ++k) ASSERT_NE(probes[k], nullptr);
        // The video is ready on both servers before any test begins.
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(waitLong([&] { return report(k).ok; })) << walls.Server(k).Log();
    }

    Report report(int k) {
        Report r;
        r.before = axis->playPosition() / 1000.0;
        static_cast<e2e::VideoReport&>(r) = e2e::QueryVideo(*probes[k]);
        r.after = axis->playPosition() / 1000.0;
        return r;
    }

    // Both servers agree with the console now: not playing at its paused
    // position, or playing at its running position, within one frame.
    ::testing::AssertionResult inStep(const char* when) {
        for (int k = 0; k < 2; ++k) {
            const Report r = report(k);
            const auto agrees = e2e::AgreesWithConsole(r, !axis->isPaused(), r.before, r.after, kFrame);
            if (!agrees)
                return ::testing::AssertionFailure() << when << ": server " << k + 1 << " " << agrees.message();
        }
        return ::testing::AssertionSuccess();
    }
    // In step at once (after the commands have settled) and for 5 s more.
    void holdsInStep(const char* when) {
        // The commands and the seeks they start take a moment on a server.
        ASSERT_TRUE(waitLong([&] { return bool(inStep(when)); }, 20000)) << inStep(when).message();
        for (int i = 0; i < 10; ++i) {
            idle(500);
            ASSERT_TRUE(inStep(when));
        }
    }
    void playUntil(int ms) {
        ASSERT_TRUE(waitLong([&] { return axis->position() >= ms; }));
    }

    testsupport::TempDir dir;
    e2e::TwoWalls walls{640, 360};
    std::unique_ptr<CClientSession> probes[2];
    RecordingPreview preview;
};

TEST_F(TransportE2E, PlayAtTheEndKeepsTheWallPausedThere) {
    axis->setCurrentTime(kLengthMs);
    axis->play();
    EXPECT_TRUE(axis->isPaused());
    holdsInStep("play at the end");

    // Forward to the end while playing, then play.
    axis->setCurrentTime(kLengthMs - 10000);
    axis->play();
    playUntil(kLengthMs - 9000);
    axis->forwardFiveSecond();
    axis->forwardFiveSecond();
    ASSERT_EQ(axis->position(), kLengthMs);
    axis->play();
    EXPECT_TRUE(axis->isPaused());
    holdsInStep("forward to the end, then play");
}

TEST_F(TransportE2E, KeyCuesLeaveTheWallAtTheirTime) {
    GConfig& config = GConfig::instance();
    PlayControlRecord hold;
    hold.id = 1;
    hold.type = 0;
    hold.time = 40000;
    hold.layerRow = rowOf(QStringLiteral("L3"));
    config.addPlayControl(hold);
    PlayControlRecord jump = hold;
    jump.id = 2;
    jump.type = 2;
    jump.time = 60000;
    jump.jumpTime = 20000;
    jump.stayPaused = 1;
    config.addPlayControl(jump);

    axis->setCurrentTime(5000);
    axis->play();
    playUntil(6500);
    axis->runKeyCue(1);
    EXPECT_EQ(axis->position(), 40000);
    holdsInStep("pause cue");

    axis->play();
    playUntil(41500);
    axis->runKeyCue(2);
    EXPECT_EQ(axis->position(), 20000);
    holdsInStep("jump cue");
}

TEST_F(TransportE2E, AStopWithinAJumpsDelayHoldsTheWallAtTheStart) {
    PlayControlRecord jump;
    jump.id = 1;
    jump.type = 2;
    jump.time = 3000;
    jump.jumpTime = 30000;
    jump.delay = 2;
    jump.layerRow = rowOf(QStringLiteral("L3"));
    GConfig::instance().addPlayControl(jump);
    axis->setCurrentTime(1000);
    axis->play();
    // The jump lands and waits its 2 s; Stop within them.
    ASSERT_TRUE(waitLong([&] { return axis->position() == 30000 && axis->resumePending(); }));
    axis->playStop();
    EXPECT_EQ(axis->position(), 0);
    holdsInStep("stop within the delay");
    EXPECT_TRUE(axis->isPaused());
}

// Over a minute at 1.5x, with a speed change on the way, no server drifts
// from the console by more than a frame, and each starts within three (a
// first frame decoded late, on a cold start or a busy machine, is caught up
// rather than moving the run back). Paused, every server is at the console's
// position again.
TEST_F(TransportE2E, AMinuteAtOneAndAHalfKeepsTheWallInStep) {
    axis->setSpeedIndex(1);
    axis->setCurrentTime(0);
    axis->play();
    QElapsedTimer run;
    run.start();
    // A speed change while playing reaches the servers too.
    playUntil(3000);
    axis->setSpeedIndex(0);
    idle(2000);
    axis->setSpeedIndex(1);
    // The course of the run, shown when a reading is out of step.
    std::string course;
    double start[2] = {0.0, 0.0};
    bool first = true;
    while (run.elapsed() < 60000) {
        idle(5000);
        ASSERT_FALSE(axis->isPaused());
        course += std::to_string(run.elapsed()) + " ms, console " + std::to_string(axis->position()) + " ms:";
        for (int k = 0; k < 2; ++k) {
            const Report r = report(k);
            ASSERT_TRUE(r.ok) << course;
            ASSERT_EQ(r.state, 1) << course;
            // The console's position while the server answered: its window's
            // middle, within half the window.
            const double offset = r.position - (r.before + r.after) / 2;
            const double window = std::abs(r.after - r.before) / 2;
            course += " server " + std::to_string(k + 1) + " " + std::to_string(offset);
            if (first) {
                start[k] = offset;
                ASSERT_LE(std::abs(offset), 3 * kFrame + window) << "server " << k + 1 << " starts off\n" << course;
            } else {
                ASSERT_LE(std::abs(offset - start[k]), kFrame + window)
                    << "server " << k + 1 << " drifts\n" << course;
            }
        }
        first = false;
        course += "\n";
    }
    axis->pause();
    holdsInStep("paused after the run");
}

}  // namespace
