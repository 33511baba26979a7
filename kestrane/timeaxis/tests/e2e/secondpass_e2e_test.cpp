// A clip whose bar starts in the middle of the show, on a wall of two whole
// display servers: every time the play head enters the bar again (taken
// back by a seek and Play, by a jump cue, by a show that loops through a
// jump control at its end), both walls play the clip from the bar's start,
// as the console does, whatever an earlier pass left it at. The walls'
// screens are read back.
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../qt/axisfixture.h"
#include "support/RecordingPreview.h"
#include "support/TwoWalls.h"
#include "support/WallConsole.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFramesPerSecond = 25;
// The bar: a four-second clip from 4 s, on an eleven-second show.
constexpr int kBarStartMs = 4000;
constexpr int kClipMs = 4000;
constexpr int kLengthMs = 11000;

template <typename Condition>
bool waitLong(Condition condition, int ms = 60000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Which frame of the second a numbered clip shows in the middle of a
// screen (each frame a flat grey, a step lighter for each frame of a
// second); -1 when the screen shows none of the clip's greys there.
int FrameAt(const e2e::Screenshot& s, const std::vector<double>& greys) {
    const int cx = s.width / 2, cy = s.height / 2;
    double sum = 0;
    int lo = 255, hi = 0, n = 0;
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
            for (int v : {s.R(x, y), s.G(x, y), s.B(x, y)}) {
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            ++n;
        }
    if (hi - lo > 8) return -1;
    const double grey = sum / (3.0 * n);
    int best = -1;
    for (size_t i = 0; i < greys.size(); ++i)
        if (std::abs(greys[i] - grey) <= 3.0 && (best < 0 || std::abs(greys[i] - grey) < std::abs(greys[best] - grey)))
            best = static_cast<int>(i);
    return best;
}

class SecondPassE2E : public AxisTest {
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
        AxisTest::TearDown();
        GConfig::instance().setPreview(nullptr);
    }

    // Two devices side by side and the numbered clip over both, its bar
    // from 4 s to 8 s on the first layer; connected, media sent.
    void buildWall() {
        GConfig& config = GConfig::instance();
        e2e::AddWallDevices(walls);
        const fs::path video = dir / "numbered.mp4";
        int status = 0;
        std::string out = testsupport::RunShell(
            "ffmpeg -nostdin -v error -y -f lavfi -i \"nullsrc=size=320x180:rate=25,geq=lum='40+7*mod(N\\,25)'"
            ":cb=128:cr=128\" -t 4 -pix_fmt yuv420p '" +
                video.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        const std::string rgb = testsupport::RunShell("ffmpeg -nostdin -v error -i '" + video.string() +
                                                          "' -frames:v 25 -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -",
                                                      &status);
        ASSERT_EQ(status, 0);
        for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
            greys.push_back((uint8_t(rgb[i]) + uint8_t(rgb[i + 1]) + uint8_t(rgb[i + 2])) / 3.0);
        ASSERT_EQ(greys.size(), size_t(kFramesPerSecond));

        MediaSource m;
        m.id = 1;
        m.kind = 0;
        m.path = QString::fromStdString(video.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.duration = kClipMs;
        m.naturalLength = kClipMs;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.x = 0;
        m.y = 0;
        m.width = 1280;
        m.height = 360;
        m.sourceKey = 100;
        config.media().insert(m.id, m);
        // A bar added lands at the play head.
        axis->setCurrentTime(kBarStartMs);
        axis->addItemToLayer(m.id, rowOf(QStringLiteral("L1")));
        ASSERT_TRUE(waitFor([&] { return strip(QStringLiteral("L1"))->mediaIds().size() == 1; }));
        ASSERT_EQ(config.mediaSource(1)->start, kBarStartMs);
        QCoreApplication::processEvents();
        config.setTimelineLength(kLengthMs, 0);
        axis->setCurrentTime(0);

        ASSERT_TRUE(e2e::ConnectWalls(walls));
        // The clip is ready on both servers before any test begins: cued at
        // its first frame when the show stands in its bar.
        axis->setCurrentTime(kBarStartMs);
        config.sendTimeToServers();
        ASSERT_TRUE(waitLong([&] { return frameOn(0) == 0 && frameOn(1) == 0; })) << walls.Server(0).Log();
        axis->setCurrentTime(0);
        config.sendTimeToServers();
    }

    int frameOn(int k) {
        e2e::Screenshot shot;
        if (!walls.Grab(k, shot)) return -2;
        return FrameAt(shot, greys);
    }

    // Watches both walls while the play head passes the middle of the bar
    // (the start and the end are left to the commands and the seeks they
    // take): each wall must move through the clip's frames and come to the
    // frame of the console's place (within a few frames; a machine busy
    // enough may show the start of the pass a little late). A failure says
    // what was seen.
    ::testing::AssertionResult passPlays(const char* when) {
        if (!waitLong([&] {
                const int at = axis->playPosition();
                return !axis->isPaused() && at >= kBarStartMs + 300 && at < kBarStartMs + kClipMs - 300;
            }))
            return ::testing::AssertionFailure() << when << ": the play head never came to the bar, at "
                                                 << axis->playPosition() << " ms";
        std::string course[2];
        int counted[2] = {0, 0}, matching[2] = {0, 0};
        std::vector<int> distinct[2];
        while (!axis->isPaused() && axis->playPosition() < kBarStartMs + kClipMs - 300 &&
               axis->playPosition() >= kBarStartMs) {
            for (int k = 0; k < 2; ++k) {
                const int before = axis->playPosition();
                const int frame = frameOn(k);
                const int after = axis->playPosition();
                const double place = ((before + after) / 2.0 - kBarStartMs) / 1000.0;
                const int due = int(std::floor(place * kFramesPerSecond)) % kFramesPerSecond;
                course[k] += " " + std::to_string((before + after) / 2) + ":" + std::to_string(frame);
                ++counted[k];
                if (frame >= 0) {
                    const int d = std::abs(frame - due) % kFramesPerSecond;
                    if (std::min(d, kFramesPerSecond - d) <= 4) ++matching[k];
                    if (std::find(distinct[k].begin(), distinct[k].end(), frame) == distinct[k].end())
                        distinct[k].push_back(frame);
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        for (int k = 0; k < 2; ++k) {
            if (counted[k] < 5)
                return ::testing::AssertionFailure() << when << ": wall " << k + 1 << " read " << counted[k]
                                                     << " times only:" << course[k];
            if (distinct[k].size() < 4)
                return ::testing::AssertionFailure() << when << ": wall " << k + 1
                                                     << " holds a still while the show plays (frame:console ms):"
                                                     << course[k];
            if (matching[k] < 3)
                return ::testing::AssertionFailure() << when << ": wall " << k + 1
                                                     << " never comes to the console's place (frame:console ms):"
                                                     << course[k];
        }
        return ::testing::AssertionSuccess();
    }
    // The play head past the bar: the clip ran out there and holds its end.
    void playPastTheBar() {
        ASSERT_TRUE(waitLong([&] { return axis->playPosition() >= kBarStartMs + kClipMs + 600; }))
            << "at " << axis->playPosition() << " ms";
    }

    testsupport::TempDir dir;
    e2e::TwoWalls walls{640, 360};
    RecordingPreview preview;
    std::vector<double> greys;
};

TEST_F(SecondPassE2E, ALaterBarPlaysOnEveryPassWhateverTookTheShowBack) {
    GConfig& config = GConfig::instance();
    // The first pass, played through.
    axis->setCurrentTime(3000);
    axis->play();
    EXPECT_TRUE(passPlays("first pass"));
    playPastTheBar();

    // Taken back by a seek (five seconds back, again when a busy machine
    // let the show run on that far, before the bar) and Play.
    axis->backFiveSecond();
    if (axis->position() >= kBarStartMs) axis->backFiveSecond();
    ASSERT_TRUE(axis->isPaused());
    ASSERT_LT(axis->position(), kBarStartMs);
    axis->play();
    EXPECT_TRUE(passPlays("after a seek and Play"));
    playPastTheBar();

    // Taken back by a jump cue that plays on from its target.
    PlayControlRecord back;
    back.id = 1;
    back.type = 2;
    back.time = 10500;
    back.jumpTime = 2500;
    back.layerRow = rowOf(QStringLiteral("L3"));
    config.addPlayControl(back);
    axis->runKeyCue(1);
    EXPECT_EQ(axis->position(), 2500);
    EXPECT_TRUE(passPlays("after a jump cue"));
    playPastTheBar();

    // A show that loops: a jump control at 10 s back to 3 s, passed twice.
    axis->pause();
    PlayControlRecord loop = back;
    loop.id = 2;
    loop.time = 10000;
    loop.jumpTime = 3000;
    config.addPlayControl(loop);
    axis->play();
    for (const char* when : {"looped once", "looped twice"}) {
        // The jump taken: the play head back before the bar.
        ASSERT_TRUE(waitLong([&] { return axis->position() < kBarStartMs; })) << "at " << axis->position() << " ms";
        EXPECT_TRUE(passPlays(when));
        playPastTheBar();
    }
}

}  // namespace
