// Media rounds made while the show plays, against two whole display servers
// each in a namespace of its own: a nudge with real-time update on, and 更新
// with a file that one server must receive again, leave both walls where the
// console's clock is, not back by what the round took; so does a play that
// one server takes late.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRectF>

#include <csignal>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "consolefixture.h"
#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/mainwidget.h"
#include "kestrane/previewlink.h"
#include "kestrane/scene.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stageitems.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/WallReport.h"

namespace fs = std::filesystem;

namespace {

using consoletest::kDeadlineMs;
using consoletest::logTail;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kTwoFrames = 0.080;  // of the 25 fps clip (s)
// Pictures beside the clip: a show holds a few dozen media, and each one's
// update is an exchange of the round.
constexpr int kPictures = 24;

// The console's preview, passed through, with something done as its play
// starts: the moment the console starts its own clock, just before the
// servers' plays go out.
class PreviewWithPlayHook : public PreviewLink {
public:
    PreviewWithPlayHook(PreviewLink& inner, std::function<void()> atPlay) : m_inner(inner), m_atPlay(std::move(atPlay)) {}
    // Runs once, at the next rate the preview is given.
    void atRate(std::function<void()> hook) { m_atRate = std::move(hook); }
    int setPlayRate(double rate, void* media) override {
        if (auto hook = std::exchange(m_atRate, {})) hook();
        return m_inner.setPlayRate(rate, media);
    }
    int play() override {
        if (auto hook = std::exchange(m_atPlay, {})) hook();
        return m_inner.play();
    }
    int pause() override { return m_inner.pause(); }
    int setCurrentTimeline(double t) override { return m_inner.setCurrentTimeline(t); }
    int setMediaLayer(void* media, int layer, double start, double stop) override {
        return m_inner.setMediaLayer(media, layer, start, stop);
    }
    int muteMedia(bool mute, void* media) override { return m_inner.muteMedia(mute, media); }
    int removeMedia(void* media) override { return m_inner.removeMedia(media); }
    void* addMedia(int layer, int type, const char* path, PreviewFrameCallback callback, void* user) override {
        return m_inner.addMedia(layer, type, path, callback, user);
    }
    bool opensOffThread() const override { return m_inner.opensOffThread(); }
    int getMediaInfo(void* media, void** frame, int* width, int* height, double* position,
                     double* duration) override {
        return m_inner.getMediaInfo(media, frame, width, height, position, duration);
    }

private:
    PreviewLink& m_inner;
    std::function<void()> m_atPlay;
    std::function<void()> m_atRate;
};

class PlayingRoundE2E : public consoletest::ConsoleOnTwoServers {
protected:
    void SetUp() override {
        ConsoleOnTwoServers::SetUp();
        if (HasFatalFailure()) return;
        GConfig& g = GConfig::instance();
        for (int i = 1; i <= 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i);
            d.serverIp = ip(i);
            d.width = kWidth;
            d.height = kHeight;
            d.outputIndex = 1;
            d.stageX = (i - 1) * kWidth;
            d.stageY = 0;
            g.devices().insert(i, d);
            g.sidePanelHooks().insertDeviceItem(i, 0, false);
            g.stageHooks().addLoadedDeviceItem(i);
        }
        const fs::path folder = m_dir / "media";
        fs::create_directories(folder);
        // The clip the walls play, over both outputs, from the start.
        const fs::path clip = folder / "count.mp4";
        int status = 0;
        std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 62 -pix_fmt yuv420p -g 25 '" +
                clip.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        m_clip = addMedia(0, clip, 0, 0, 2 * kWidth, kHeight, 0, 60000);
        // A large file, shown later in the show.
        m_big = folder / "big.avi";
        out = testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v rawvideo "
                                    "-pix_fmt rgb24 '" + m_big.string() + "' 2>&1",
                                    &status);
        ASSERT_EQ(status, 0) << out;
        addMedia(0, m_big, 200, 200, 640, 480, 55000, 2000);
        for (int k = 0; k < kPictures; ++k) {
            QImage image(64, 36, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(k * 15, 200, 200));
            const fs::path picture = folder / ("p" + std::to_string(k) + ".png");
            ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
            const int device = k % 2;
            m_pictures.push_back(addMedia(1, picture, device * kWidth + 300 + (k / 2) * 100, 100 + (k / 2) * 60,
                                          64, 36, 0, 60000));
        }
        g.setTimelineLength(60000, 0);
        connectBoth();
    }

    int addMedia(int kind, const fs::path& path, double x, double y, int w, int h, int start, int duration) {
        GConfig& g = GConfig::instance();
        const int id = g.nextMediaId();
        MediaSource m;
        m.id = id;
        m.kind = kind;
        m.path = QString::fromStdString(path.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.nativeWidth = w;
        m.nativeHeight = h;
        m.start = start;
        m.duration = duration;
        m.layer = 0;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        return id;
    }

    TimeAxisWidget* axis() const { return window->timeAxisWidget(); }

    // The state (1 playing) and position (s) of the clip on a server, by
    // its handle there.
    e2e::VideoReport clipOn(int device) {
        e2e::VideoReport r;
        std::unique_ptr<CClientSession>& probe = m_probes[device - 1];
        if (!probe) probe = (device == 1 ? a : b).ConnectSession();
        const quint32 handle = GConfig::instance().mediaSource(m_clip)->serverHandles.value(ip(device), 0);
        if (!probe || handle == 0) return r;
        tagNETHEAD list;
        lintra::InitHead(list, 501);
        void* body = nullptr;
        if (probe->SendAdvancedCommand(list, nullptr, &body) != 1 || !body) return r;
        const auto* bytes = static_cast<const uint8_t*>(body);
        // Records of 328 bytes: state at 284, handle at 308.
        for (int i = 0; i < list.intParam[0]; ++i) {
            uint32_t h = 0;
            std::memcpy(&h, bytes + i * 328 + 308, 4);
            if (h == handle) std::memcpy(&r.state, bytes + i * 328 + 284, 4);
        }
        delete[] static_cast<char*>(body);
        tagNETHEAD frame;
        lintra::InitHead(frame, 516);
        frame.intParam[0] = static_cast<int32_t>(handle);
        if (probe->SendSimpleCommand(frame) != 1 || frame.intParam[0] != 1) return r;
        std::memcpy(&r.position, reinterpret_cast<const uint8_t*>(&frame) + 44, 8);
        r.ok = r.state >= 0;
        return r;
    }

    // Both walls play the clip within two frames of the console's clock.
    ::testing::AssertionResult wallsInStep(const char* when) {
        for (int device : {1, 2}) {
            const double before = axis()->playPosition() / 1000.0;
            const e2e::VideoReport r = clipOn(device);
            const double after = axis()->playPosition() / 1000.0;
            const auto agrees = e2e::AgreesWithConsole(r, true, before, after, kTwoFrames);
            if (!agrees) return ::testing::AssertionFailure() << when << ": server " << device << " " << agrees.message();
        }
        return ::testing::AssertionSuccess();
    }
    // In step once the commands have settled, and for two seconds more.
    void holdsInStep(const char* when) {
        // The test's own state and frame queries fill the logs' ends: the
        // commands the console sent are what tells why a wall is off.
        auto commands = [](const std::string& log) {
            std::string kept;
            size_t from = 0;
            while (from < log.size()) {
                const size_t end = std::min(log.find('\n', from), log.size());
                const std::string line = log.substr(from, end - from);
                if (line.find("cmdType=501.") == std::string::npos && line.find("cmdType=516.") == std::string::npos)
                    kept += line + "\n";
                from = end + 1;
            }
            return logTail(kept, 2500);
        };
        ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep(when)); }, 10000))
            << wallsInStep(when).message() << "\n--- server a ---\n" << commands(a.Log()) << "\n--- server b ---\n"
            << commands(b.Log());
        for (int i = 0; i < 8; ++i) {
            spinUntil([] { return false; }, 250);
            ASSERT_TRUE(wallsInStep(when));
        }
    }

    void play() {
        window->startPlayback();
        ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 2000; }, kDeadlineMs));
        holdsInStep("playing");
    }

    // Commands a server took, by its log: "Kestrane_SetCurrentTimeline is in"
    // for a time, "cmdType=530." for a media update.
    static int taken(const e2e::RemoteServer& s, const std::string& what) {
        const std::string log = s.Log();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + what.size())) ++n;
        return n;
    }
    static int updatesTaken(const e2e::RemoteServer& s) { return taken(s, "cmdType=530."); }

    int m_clip = 0;
    fs::path m_big;
    std::vector<int> m_pictures;
    std::unique_ptr<CClientSession> m_probes[2];
};

// A stage edit that leaves the show playing: two pictures aligned with the
// tool box's button.
TEST_F(PlayingRoundE2E, ANudgeWithLiveUpdateLeavesBothWallsOnTheConsolesClock) {
    GConfig& g = GConfig::instance();
    window->realTimeCheckBox()->click();
    ASSERT_TRUE(g.isRealtimeUpdate());
    ASSERT_NO_FATAL_FAILURE(play());

    const int before[2] = {updatesTaken(a), updatesTaken(b)};
    // Two pictures of the first output, the second one row lower.
    const int moved = m_pictures.at(2);
    auto* ref = dynamic_cast<GraphicsItem*>(g.scene->stageItem(m_pictures.at(0), stage::kMediaType));
    auto* other = dynamic_cast<GraphicsItem*>(g.scene->stageItem(moved, stage::kMediaType));
    ASSERT_TRUE(ref && other);
    const double y = g.mediaSource(moved)->y;
    g.scene->clearSelection();
    ref->setSelected(true);
    other->setSelected(true);
    ref->setFocus();
    // 上对齐
    ASSERT_GE(window->alignButtons().size(), 4);
    ASSERT_EQ(window->alignButtons().at(3)->toolTip(), QStringLiteral("上对齐"));
    window->alignButtons().at(3)->click();
    ASSERT_NE(g.mediaSource(moved)->y, y);
    ASSERT_FALSE(axis()->isPaused());
    // The round ran on both servers and ended.
    ASSERT_TRUE(spinUntil([&] { return updatesTaken(a) > before[0] && updatesTaken(b) > before[1] && roundDone(); },
                          kDeadlineMs))
        << roundState();
    holdsInStep("after the nudge");
    EXPECT_FALSE(axis()->isPaused());
}

TEST_F(PlayingRoundE2E, UpdateWithAFileAServerMustReceiveAgainLeavesBothWallsOnTheConsolesClock) {
    ASSERT_NO_FATAL_FAILURE(play());
    const fs::path lost = m_dir / "b" / "media" / m_big.filename();
    ASSERT_TRUE(fs::exists(lost));
    fs::remove(lost);

    ASSERT_TRUE(window->updateButton()->isEnabled());
    window->updateButton()->click();
    ASSERT_TRUE(spinUntil([&] { return fs::exists(lost) && roundDone() && window->updateButton()->isEnabled(); },
                          kDeadlineMs))
        << roundState();
    EXPECT_EQ(fs::file_size(lost), fs::file_size(m_big));
    holdsInStep("after 更新");
    EXPECT_FALSE(axis()->isPaused());
}

// Server b is held still (SIGSTOP) just as the console starts its clock and
// sends the plays, and let go 0.7 s later: it takes its play that late and
// would run that much behind the console, and a console that counted from
// the slowest answer would run behind server a. Both walls end on the
// console's clock. The same for a speed change that reaches b late: it would
// run at the old speed that much longer than a.
TEST_F(PlayingRoundE2E, APlayOrASpeedChangeThatReachesAServerLateLeavesBothWallsOnTheConsolesClock) {
    GConfig& g = GConfig::instance();
    PreviewLink& original = g.preview();
    std::thread release;
    const auto holdB = [&] {
        ASSERT_TRUE(b.Signal(SIGSTOP));
        release = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            b.Signal(SIGCONT);
        });
    };
    PreviewWithPlayHook hooked(original, holdB);
    g.setPreview(&hooked);
    play();
    if (release.joinable()) release.join();
    ASSERT_FALSE(HasFatalFailure());

    hooked.atRate(holdB);
    axis()->setSpeedIndex(1);  // 1.5
    if (release.joinable()) release.join();
    g.setPreview(&original);
    ASSERT_FALSE(HasFatalFailure());
    holdsInStep("after the speed change");
    EXPECT_FALSE(axis()->isPaused());
}

}  // namespace
