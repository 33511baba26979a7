// Clips back to back on a wall of two whole display servers, played twice:
// at every bar start both walls cut to the new clip when the console does,
// show its first frames, and never a frame the clip showed on an earlier
// pass. The walls' screens are read back all through the show.
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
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
// Three clips of two seconds, their bars one after another from 1 s on.
constexpr int kClips = 3;
constexpr int kClipMs = 2000;
constexpr int kFirstBarMs = 1000;
constexpr int kLengthMs = kFirstBarMs + kClips * kClipMs + 500;
constexpr int kClipFrames = kClipMs * kFramesPerSecond / 1000;
// Where each pass starts.
constexpr int kPassStartMs = 300;

// How many frames a clip a wall shows may lie ahead of the wall's own
// place in it, and which frames of a new clip count as its first (the
// screens are read some 20 ms apart each).
constexpr int kFrameSlack = 3;
constexpr int kFirstFrames = 8;
// A wall that drew nothing new for this long was held up by the machine
// (a busy processor): the first frame it shows after that is judged
// against the time it was held up for.
constexpr int kStallMs = 80;

// The colour of every frame of every clip as decoded, to tell a clip and
// its frame from a spot of the screen: each clip has a hue of its own and
// each frame a step of brightness.
struct Frames {
    struct Rgb {
        double r, g, b;
    };
    std::vector<std::vector<Rgb>> clips;

    // The clip and frame a spot shows: -1, -1 when it shows none of them.
    std::pair<int, int> At(const e2e::Screenshot& s, int cx, int cy) const {
        double sum[3] = {};
        int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0}, n = 0;
        for (int y = cy - 4; y <= cy + 4; ++y)
            for (int x = cx - 4; x <= cx + 4; ++x) {
                const int v[3] = {s.R(x, y), s.G(x, y), s.B(x, y)};
                for (int c = 0; c < 3; ++c) {
                    sum[c] += v[c];
                    lo[c] = std::min(lo[c], v[c]);
                    hi[c] = std::max(hi[c], v[c]);
                }
                ++n;
            }
        for (int c = 0; c < 3; ++c)
            if (hi[c] - lo[c] > 8) return {-1, -1};
        const Rgb seen{sum[0] / n, sum[1] / n, sum[2] / n};
        std::pair<int, int> best{-1, -1};
        double bestDistance = 5.0;
        for (size_t k = 0; k < clips.size(); ++k)
            for (size_t f = 0; f < clips[k].size(); ++f) {
                const Rgb& ref = clips[k][f];
                const double d = std::max({std::abs(ref.r - seen.r), std::abs(ref.g - seen.g), std::abs(ref.b - seen.b)});
                if (d < bestDistance) {
                    bestDistance = d;
                    best = {static_cast<int>(k), static_cast<int>(f)};
                }
            }
        return best;
    }
};

// What one wall showed at one moment of the console's show.
struct Reading {
    int wall;
    int consoleMs;  // the console's time around the grab: the middle of ...
    int clip;
    int frame;
    int latestMs;   // ... the last the grab may have seen the wall at
};

class CutsE2E : public AxisTest {
protected:
    void SetUp() override {
        AxisTest::SetUp();
        GConfig::instance().setPreview(&preview);
        // The wall: two servers side by side, each a device of 640 x 360.
        ASSERT_TRUE(walls.Start(dir.path())) << walls.ErrorText();
        e2e::AddWallDevices(walls);
        ASSERT_NO_FATAL_FAILURE(buildShow());
    }
    void TearDown() override {
        axis->pause();
        e2e::DisconnectWalls(walls);
        AxisTest::TearDown();
        GConfig::instance().setPreview(nullptr);
    }

    // The clips over the whole wall, on one layer, one after another.
    void buildShow() {
        GConfig& config = GConfig::instance();
        static const int kHue[kClips][2] = {{90, 170}, {170, 90}, {80, 80}};
        for (int k = 0; k < kClips; ++k) {
            const fs::path video = dir / ("clip" + std::to_string(k) + ".mp4");
            int status = 0;
            const std::string out = testsupport::RunShell(
                "ffmpeg -nostdin -v error -y -f lavfi -i \"nullsrc=size=320x180:rate=25,geq=lum='40+4*N':cb=" +
                    std::to_string(kHue[k][0]) + ":cr=" + std::to_string(kHue[k][1]) + "\" -t " +
                    std::to_string(kClipMs / 1000) + " -pix_fmt yuv420p '" + video.string() + "' 2>&1",
                &status);
            ASSERT_EQ(status, 0) << out;
            const std::string rgb = testsupport::RunShell(
                "ffmpeg -nostdin -v error -i '" + video.string() + "' -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -",
                &status);
            ASSERT_EQ(status, 0);
            std::vector<Frames::Rgb> colours;
            for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
                colours.push_back({double(uint8_t(rgb[i])), double(uint8_t(rgb[i + 1])), double(uint8_t(rgb[i + 2]))});
            ASSERT_EQ(colours.size(), size_t(kClipFrames));
            frames.clips.push_back(colours);

            MediaSource m;
            m.id = k + 1;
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
            m.sourceKey = 100 + k;
            config.media().insert(m.id, m);
            // A bar added lands at the play head.
            axis->setCurrentTime(kFirstBarMs + k * kClipMs);
            axis->addItemToLayer(m.id, rowOf(QStringLiteral("L1")));
            ASSERT_TRUE(waitFor([&] { return int(strip(QStringLiteral("L1"))->mediaIds().size()) == k + 1; }));
            // The layer keeps its bars apart: one that would touch the one
            // before starts a millisecond after its end.
            bars.push_back(config.mediaSource(m.id)->start);
            ASSERT_LE(std::abs(bars.back() - (kFirstBarMs + k * kClipMs)), kClips);
        }
        QCoreApplication::processEvents();
        config.setTimelineLength(kLengthMs, 0);
        axis->setCurrentTime(kPassStartMs);
        // The console's connect and media round to both servers.
        ASSERT_TRUE(e2e::ConnectWalls(walls));
    }

    // Plays one pass from its start to the end of the last bar, reading
    // both walls back all the time.
    std::vector<Reading> playPass() {
        std::vector<Reading> readings;
        axis->pause();
        axis->setCurrentTime(kPassStartMs);
        GConfig::instance().sendTimeToServers();
        axis->play();
        const int end = kFirstBarMs + kClips * kClipMs - 100;
        QElapsedTimer limit;
        limit.start();
        while (limit.elapsed() < 60000 && !axis->isPaused() && axis->playPosition() < end) {
            for (int k = 0; k < 2; ++k) {
                const int before = axis->playPosition();
                e2e::Screenshot shot;
                const bool grabbed = walls.Grab(k, shot);
                const int after = axis->playPosition();
                if (!grabbed) continue;
                const auto [clip, frame] = frames.At(shot, shot.width / 2, shot.height / 2);
                readings.push_back({k, (before + after) / 2, clip, frame, after});
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        axis->pause();
        return readings;
    }

    // Every reading around each bar start, on each wall by its own clock
    // (its offset from the console's, in frames, taken from the middle of
    // the bars): the first frame a wall shows of a new clip is one of its
    // first, it never shows a clip before its bar nor a frame ahead of its
    // place (the end of an earlier pass). A wall that drew nothing new for a
    // while is not held to the time it is read. A failure lists what was
    // seen around it.
    ::testing::AssertionResult cutsLand(const std::vector<Reading>& readings, const char* pass) {
        std::ostringstream faults, seen;
        int judged = 0;
        for (int w = 0; w < 2; ++w) {
            std::vector<Reading> wall;
            for (const Reading& r : readings)
                if (r.wall == w) wall.push_back(r);
            // The wall's offset: the median of frame - due in the bars' middles.
            std::vector<int> offsets;
            for (const Reading& r : wall)
                for (int k = 0; k < kClips; ++k)
                    if (r.clip == k && r.consoleMs >= bars[k] + 400 && r.consoleMs < bars[k] + kClipMs - 400)
                        offsets.push_back(r.frame - (r.consoleMs - bars[k]) * kFramesPerSecond / 1000);
            if (offsets.size() < 10)
                return ::testing::AssertionFailure() << pass << ": wall " << w + 1 << " showed the clips "
                                                     << offsets.size() << " times in the bars' middles";
            std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
            const int offsetMs = offsets[offsets.size() / 2] * 1000 / kFramesPerSecond;
            seen << "\n  wall " << w + 1 << " runs " << offsetMs << " ms from the console";
            // How long the wall had shown what it showed at reading i - 1
            // when reading i was taken: what it was held up for.
            auto heldUp = [&](size_t i) {
                if (i == 0) return 0;
                size_t j = i - 1;
                while (j > 0 && wall[j - 1].clip == wall[i - 1].clip && wall[j - 1].frame == wall[i - 1].frame) --j;
                return wall[i].consoleMs - wall[j].consoleMs;
            };
            auto stale = [&](size_t i) {
                size_t j = i;
                while (j > 0 && wall[j - 1].clip == wall[i].clip && wall[j - 1].frame == wall[i].frame) --j;
                return wall[i].consoleMs - wall[j].consoleMs >= kStallMs;
            };
            for (int k = 0; k < kClips; ++k) {
                // The wall's cut, by the console's clock.
                const int cut = bars[k] - offsetMs;
                bool firstSeen = false;
                for (size_t i = 0; i < wall.size(); ++i) {
                    const Reading& r = wall[i];
                    if (r.consoleMs < cut - 300 || r.consoleMs >= cut + kClipMs - 300 || r.clip != k) continue;
                    ++judged;
                    const int due = std::max(0, (r.consoleMs - cut) * kFramesPerSecond / 1000);
                    const char* fault = nullptr;
                    // Early only if the grab was over before the cut
                    // could be due: a slow grab's middle can lie well
                    // before what it saw.
                    if (r.latestMs < cut - 60 && !stale(i)) {
                        fault = "the clip before its bar";
                    } else if (r.frame > due + kFrameSlack + 1) {
                        fault = "a frame ahead of its place (an earlier pass)";
                    } else if (!firstSeen) {
                        const int held = heldUp(i) >= kStallMs ? heldUp(i) : 0;
                        if (r.frame > kFirstFrames + held * kFramesPerSecond / 1000) fault = "its first frames passed over";
                    }
                    firstSeen = true;
                    if (!fault) continue;
                    faults << "\n  bar " << k << " (wall's cut at " << cut << " ms), wall " << w + 1 << ": console "
                           << r.consoleMs << " ms (wall's frame " << due << "), wall shows clip " << r.clip << " frame "
                           << r.frame << ": " << fault << "; seen (console ms:clip/frame):";
                    for (const Reading& o : wall)
                        if (o.consoleMs >= r.consoleMs - 250 && o.consoleMs <= r.consoleMs + 60)
                            faults << " " << o.consoleMs << ":" << o.clip << "/" << o.frame;
                }
                if (!firstSeen) faults << "\n  bar " << k << ": wall " << w + 1 << " never showed its clip";
            }
        }
        if (judged < 12 * kClips)
            return ::testing::AssertionFailure() << pass << ": only " << judged << " readings" << seen.str();
        if (faults.str().empty()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << pass << ":" << seen.str() << faults.str();
    }

    testsupport::TempDir dir;
    e2e::TwoWalls walls{640, 360};
    RecordingPreview preview;
    Frames frames;
    std::vector<int> bars;  // each clip's bar start, ms
};

TEST_F(CutsE2E, EveryBarStartCutsOnBothWallsOnTimeOnEveryPass) {
    const std::vector<Reading> first = playPass();
    EXPECT_TRUE(cutsLand(first, "first pass"));
    const std::vector<Reading> second = playPass();
    EXPECT_TRUE(cutsLand(second, "second pass"));
    if (HasFailure())
        for (int k = 0; k < 2; ++k) std::cout << "wall " << k + 1 << ":\n" << walls.Server(k).LogTail(40) << "\n";
}

}  // namespace
