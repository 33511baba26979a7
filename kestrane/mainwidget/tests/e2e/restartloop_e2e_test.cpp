// A looping show through the console's main window over two whole display
// servers, each in a namespace of its own, whose screens are read back. The
// console loops at its own end (a jump control there), a while after the
// last media's end. Both servers restart as the show plays on past that
// end, one by the restart command (the hourly restart's path), the other
// killed and started again; the console connects them again and gives them
// the show. On the first pass through the loop after that, a wall-sized
// JPEG whose window begins just after the loop point, and a still placed
// over another, are on each wall in their windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QRectF>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "consolefixture.h"
#include "kestrane/gconfig.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/stagehooks.h"
#include "kestrane/timeaxiswidget.h"
#include "support/ProgramHarness.h"
#include "support/QtSpin.h"
#include "support/TwoWalls.h"
#include "support/WallWindow.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr int kWallWidth = 960;
constexpr int kWallHeight = 540;
constexpr int kFps = 25;
// The show: a numbered clip over both walls from 0 to its end, the stills
// over it on each wall, and the console's loop a while after the clip's end
// (the console's own end, where nothing is placed).
constexpr int kShowEndMs = 12000;
constexpr int kLoopAtMs = 67000;
// The stills' windows after the loop point, ms: a 7680 x 4320 JPEG, and a
// PNG placed over another still.
constexpr int kJpegFrom = 1000, kJpegTo = 6000;
constexpr int kUnderFrom = 600, kUnderTo = 9000;
constexpr int kOverFrom = 2500, kOverTo = 9000;
// The rows the wall is read in: through the clip's bars, and through the
// stills (below the bars).
constexpr int kMarkRow = 20;
constexpr int kStillRow = 330;
// Where each still lies on its wall, in the wall's pixels.
constexpr int kJpegLeft = 60, kPngLeft = 520, kStillTop = 160, kStillSide = 380;

enum class Seen { Nothing, Jpeg, Under, Over };

struct Reading {
    int frame = -1;  // the clip's frame the wall shows, -1 for none
    Seen jpeg = Seen::Nothing;
    Seen png = Seen::Nothing;
};

// What lies at a still's place, by the colour of its middle: five points
// across it must agree.
Seen ColourAt(const std::vector<uint8_t>& row, int left) {
    Seen seen = Seen::Nothing;
    for (int i = 0; i < 5; ++i) {
        const size_t x = static_cast<size_t>(left + kStillSide * (3 + i) / 10);
        if ((x + 1) * 3 > row.size()) return Seen::Nothing;
        const int r = row[x * 3], g = row[x * 3 + 1], b = row[x * 3 + 2];
        Seen here = Seen::Nothing;
        if (b > 170 && r < 90 && g < 90) here = Seen::Jpeg;
        if (g > 170 && r < 90 && b < 90) here = Seen::Under;
        if (r > 170 && g < 90 && b < 90) here = Seen::Over;
        if (i > 0 && here != seen) return Seen::Nothing;
        seen = here;
    }
    return seen;
}

class RestartLoopE2E : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("HOME", dir.str().c_str(), 1);
        consoletest::app();
        makeMedia();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(walls.Start(dir.path(), {"SV_LOG_DEBUG=1"})) << walls.ErrorText();
        ASSERT_TRUE(console.Open(&prompts, [this] { addShow(); })) << "the console did not connect";
    }
    void TearDown() override {
        // A failing run keeps both servers' logs.
        if (HasFailure()) {
            const fs::path keep = fs::path(SV_BINARY_DIR) / "artefacts" / "restartloop_logs";
            std::error_code ec;
            fs::remove_all(keep, ec);
            for (int k = 0; k < 2; ++k) {
                const fs::path to = keep / ("wall" + std::to_string(k + 1));
                fs::create_directories(to, ec);
                fs::copy(walls.Folder(k) / "log", to, fs::copy_options::recursive, ec);
                fs::copy_file(walls.Folder(k) / "stderr.txt", to / "stderr.txt", ec);
            }
            std::fprintf(stderr, "both servers' logs are in %s\n", keep.c_str());
        }
        GConfig& g = GConfig::instance();
        if (console.window() && !console.window()->timeAxisWidget()->isPaused()) g.pausePlayback();
        console.Close();
        g.clearProject();
        g.setProjectPath(QString());
        MainWidget::setStartPanelRunner(nullptr);
    }

    void makeMedia() {
        const fs::path media = dir / "media";
        fs::create_directories(media);
        e2e::MarkedClip clip;
        clip.width = 640;
        clip.height = 360;
        clip.barHeight = 40;
        clip.fps = kFps;
        clip.seconds = kShowEndMs / 1000 + 1;
        clip.picture = "color";
        std::string why;
        ASSERT_TRUE(e2e::MakeMarkedClip(media / "numbered.mp4", clip, &why)) << why;
        // A JPEG of a real picture, as large as a whole 8K stage, with a
        // blue field over its middle; two PNGs the same way, green under
        // and red over it.
        const auto still = [&](const std::string& name, const std::string& colour, int w, int h,
                               const std::string& options) {
            int status = 0;
            const std::string out = testsupport::RunShell(
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=960x540:r=1 -vf 'drawbox=x=120:y=80:w=720:h=380:"
                "t=fill:c=" +
                    colour + ",scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=neighbor' " + options +
                    " -frames:v 1 '" + (media / name).string() + "' 2>&1",
                &status);
            ASSERT_EQ(status, 0) << out;
        };
        still("under.png", "lime", 1920, 1080, "");
        still("over.png", "red", 3840, 2160, "");
        // The JPEG's picture is noise, which costs its decoder what a
        // photograph of that size does.
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -nostdin -v error -y -f lavfi -i 'color=c=gray:s=7680x4320,format=yuv444p,noise=alls=80:allf=u,"
            "drawbox=x=1920:y=1080:w=3840:h=2160:t=fill:c=blue' -q:v 2 -frames:v 1 '" +
                (media / "large.jpg").string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }

    // Adds media of `kind` (0 clip, 1 still) from `path` on layer row
    // `layer` (0 the top) at `fromMs` for `durationMs`, over `place` of the
    // stage, as the operator drops it where the play head stands.
    int addMedia(int kind, const std::string& path, int w, int h, const QRectF& place, int layer, int fromMs,
                 int durationMs) {
        GConfig& g = GConfig::instance();
        TimeAxisWidget* axis = console.window()->timeAxisWidget();
        axis->setCurrentTime(fromMs);
        MediaSource m;
        m.kind = kind;
        m.path = QString::fromStdString(path);
        m.fileName = QFileInfo(m.path).fileName();
        m.x = place.x();
        m.y = place.y();
        m.width = place.width();
        m.height = place.height();
        m.nativeWidth = w;
        m.nativeHeight = h;
        m.duration = durationMs;
        if (kind == 0) m.naturalLength = durationMs + 1000;
        m.fileSize = QFileInfo(m.path).size();
        m.id = g.nextMediaId();
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        const int row = axis->table()->layerRows().at(layer);
        axis->addItemToLayer(m.id, row, row);
        return m.id;
    }

    // The show, before the console connects: the clip at the bottom, each
    // wall's stills over it, and the loop.
    void addShow() {
        GConfig& g = GConfig::instance();
        TimeAxisWidget* axis = console.window()->timeAxisWidget();
        constexpr int kLayers = 7;
        while (axis->layerRowCount() == 0 || axis->table()->layerRows().size() < kLayers) axis->addLayer(false);
        const fs::path media = dir / "media";
        for (int k = 0; k < 2; ++k) {
            const double x = k * kWallWidth;
            ids.push_back(addMedia(1, (media / "over.png").string(), 3840, 2160,
                                   QRectF(x + kPngLeft, kStillTop, kStillSide, kStillSide), 3 * k, kOverFrom,
                                   kOverTo - kOverFrom));
            ids.push_back(addMedia(1, (media / "under.png").string(), 1920, 1080,
                                   QRectF(x + kPngLeft, kStillTop, kStillSide, kStillSide), 3 * k + 1, kUnderFrom,
                                   kUnderTo - kUnderFrom));
            ids.push_back(addMedia(1, (media / "large.jpg").string(), 7680, 4320,
                                   QRectF(x + kJpegLeft, kStillTop, kStillSide, kStillSide), 3 * k + 2, kJpegFrom,
                                   kJpegTo - kJpegFrom));
        }
        ids.push_back(addMedia(0, (media / "numbered.mp4").string(), 640, 360,
                               QRectF(0, 0, 2 * kWallWidth, kWallHeight), kLayers - 1, 0, kShowEndMs));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        PlayControlRecord loop;
        loop.id = g.nextPlayControlId();
        loop.name = QStringLiteral("loop");
        loop.type = 2;
        loop.time = kLoopAtMs;
        loop.jumpTime = 0;
        loop.layerRow = axis->table()->layerRows().at(0);
        g.addPlayControl(loop);
        g.setTimelineLength(kLoopAtMs + 1000, 0);
        axis->setCurrentTime(0);
    }

    QString ip(int k) const { return QString::fromStdString(walls.Address(k)); }

    // Every media of the show has a handle on server k, and its device is online.
    bool showOn(int k) {
        GConfig& g = GConfig::instance();
        const DeviceRecord* d = g.device(k + 1);
        if (!d || !d->online) return false;
        for (int id : ids) {
            const MediaSource* m = g.mediaSource(id);
            if (!m || m->serverHandles.value(ip(k), 0) == 0) return false;
        }
        return true;
    }

    Reading read(int k) {
        Reading r;
        r.frame = walls.Mark(k, kMarkRow);
        std::vector<uint8_t> row;
        if (walls.GrabRow(k, kStillRow, row)) {
            r.jpeg = ColourAt(row, kJpegLeft);
            r.png = ColourAt(row, kPngLeft);
        }
        return r;
    }

    testsupport::TempDir dir;
    e2e::TwoWalls walls{kWallWidth, kWallHeight};
    consoletest::RecordingPrompts prompts;
    e2e::WallWindow console{walls};
    std::vector<int> ids;
};

TEST_F(RestartLoopE2E, StillsJustAfterTheLoopPointShowOnTheFirstPassAfterAServersRestart) {
    MainWidget* window = console.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    ASSERT_TRUE(spinUntil([&] { return showOn(0) && showOn(1); }, 120000)) << "the show did not reach both servers";
    window->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return walls.Mark(0, kMarkRow) >= 0 && walls.Mark(1, kMarkRow) >= 0; }, 120000))
        << "the show does not play on both walls";
    // Past the last media's end, before the console's loop.
    ASSERT_TRUE(spinUntil([&] { return axis->playPosition() > kShowEndMs + 300; }, 120000));
    ASSERT_LT(axis->playPosition(), kLoopAtMs - 20000);

    // Wall 1 restarts itself (the restart command: the hourly restart's
    // path); wall 2's server is killed and started again.
    const pid_t before = walls.Pid(0);
    ASSERT_GT(before, 0);
    ASSERT_EQ(e2e::TextCommand("RestartServer", walls.Address(0), 30s), "ok");
    walls.Server(1).Kill();
    std::atomic<bool> started{false}, startedOk{false};
    std::thread starter([&] {
        startedOk = walls.Server(1).Restart();
        started = true;
    });
    spinUntil([&] { return started.load(); }, 120000);
    starter.join();
    ASSERT_TRUE(startedOk) << walls.Server(1).ErrorText();
    ASSERT_TRUE(spinUntil([&] { return walls.Pid(0) > 0 && walls.Pid(0) != before; }, 120000))
        << "the first server did not restart";
    ASSERT_TRUE(spinUntil([&] { return showOn(0) && showOn(1) && !window->isBusy(); }, 180000))
        << "the show did not come back to both servers";
    const int returnedAt = axis->playPosition();
    std::fprintf(stderr, "both servers have the show again at %.1f s of the show\n", returnedAt / 1000.0);
    ASSERT_GT(returnedAt, kShowEndMs) << "the console looped before the servers came back";
    ASSERT_LT(returnedAt, kLoopAtMs - 5000) << "the servers came back too late in the pass to tell";

    // Until the console's loop, then the first pass after it, read from
    // both walls until past the stills' windows.
    ASSERT_TRUE(spinUntil([&] { return axis->playPosition() < 5000; }, 120000))
        << "the show did not loop";
    std::vector<Reading> seen[2];
    const int past = (kUnderTo + 1500) * kFps / 1000;
    EXPECT_TRUE(spinUntil(
        [&] {
            bool done = true;
            for (int k = 0; k < 2; ++k) {
                const Reading r = read(k);
                if (r.frame >= 0 && r.frame < kShowEndMs * kFps / 1000 - kFps) seen[k].push_back(r);
                done = done && r.frame > past && r.frame < past + 10 * kFps;
            }
            return done;
        },
        120000))
        << "the walls did not pass the stills' windows after the loop";

    constexpr int kSlack = 3;      // frames
    constexpr int kEndSlack = 13;  // frames: a clip decoded late runs behind the still's cut
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "wall 1 (restarted itself)" : "wall 2 (killed and started again)");
        int jpegIn = 0, jpegMissing = 0, jpegFirst = -1, pngIn = 0, pngMissing = 0, pngFirst = -1;
        int jpegSeenAt = -1, overSeenAt = -1, underSeenAt = -1;
        for (const Reading& r : seen[k]) {
            const double t = r.frame * 1000.0 / kFps;
            if (r.jpeg == Seen::Jpeg && jpegSeenAt < 0) jpegSeenAt = r.frame;
            if (r.png == Seen::Over && overSeenAt < 0) overSeenAt = r.frame;
            if (r.png == Seen::Under && underSeenAt < 0) underSeenAt = r.frame;
            if (r.frame >= kJpegFrom * kFps / 1000 + kSlack && r.frame <= kJpegTo * kFps / 1000 - kEndSlack) {
                ++jpegIn;
                if (r.jpeg != Seen::Jpeg) {
                    ++jpegMissing;
                    if (jpegFirst < 0) jpegFirst = r.frame;
                }
            }
            const Seen due = t < kOverFrom ? Seen::Under : Seen::Over;
            // At the cut from one to the other, the clip's frame and the
            // cut may be a frame or two apart either way.
            const bool inUnder =
                r.frame >= kUnderFrom * kFps / 1000 + kSlack && r.frame < kOverFrom * kFps / 1000 - kSlack;
            const bool inOver =
                r.frame >= kOverFrom * kFps / 1000 + kSlack && r.frame <= kOverTo * kFps / 1000 - kEndSlack;
            if (inUnder || inOver) {
                ++pngIn;
                if (r.png != due) {
                    ++pngMissing;
                    if (pngFirst < 0) pngFirst = r.frame;
                }
            }
        }
        {
            // What the wall showed, as it changed.
            std::string changes;
            int lastJ = -1, lastP = -1;
            for (const Reading& r : seen[k]) {
                if (int(r.jpeg) == lastJ && int(r.png) == lastP) continue;
                lastJ = int(r.jpeg);
                lastP = int(r.png);
                changes += " " + std::to_string(r.frame) + ":" + std::to_string(lastJ) + "/" + std::to_string(lastP);
            }
            std::fprintf(stderr, "wall %d (frame:jpeg/png):%s\n", k + 1, changes.c_str());
        }
        std::fprintf(stderr,
                     "wall %d: JPEG first seen at frame %d (window from %d), under PNG at %d (from %d), over PNG at "
                     "%d (from %d)\n",
                     k + 1, jpegSeenAt, kJpegFrom * kFps / 1000, underSeenAt, kUnderFrom * kFps / 1000, overSeenAt,
                     kOverFrom * kFps / 1000);
        EXPECT_GE(jpegIn, 5) << "too few readings in the JPEG's window to tell";
        EXPECT_GE(pngIn, 5) << "too few readings in the PNGs' windows to tell";
        EXPECT_EQ(jpegMissing, 0) << jpegMissing << " of " << jpegIn << " readings in the JPEG's window lack it, the "
                                  << "first at frame " << jpegFirst;
        EXPECT_EQ(pngMissing, 0) << pngMissing << " of " << pngIn << " readings in the PNGs' windows lack the one due, "
                                 << "the first at frame " << pngFirst;
    }
}

}  // namespace
