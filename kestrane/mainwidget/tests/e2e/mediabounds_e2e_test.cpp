// A show of hundreds of clips across a wall of two whole display servers,
// each in a namespace of its own, through the console's main window: every
// server takes every clip (most lie beside its outputs and are held
// closed), a media a server will not take is named to the operator while
// the rest are sent, and the clear at the next connect leaves both servers
// running.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <string>
#include <vector>

#include "consolefixture.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "support/ProgramHarness.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"

namespace fs = std::filesystem;

namespace {

using consoletest::kDeadlineMs;

class MediaBoundsE2E : public consoletest::ConsoleOnTwoServers {
protected:
    // Two 1920 x 1080 devices side by side, one per server.
    void addDevices() {
        GConfig& g = GConfig::instance();
        for (int i = 0; i < 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i + 1);
            d.serverIp = ip(i + 1);
            d.width = 1920;
            d.height = 1080;
            d.outputIndex = 1;
            d.stageX = i * 1920;
            d.stageY = 0;
            const int id = g.nextDeviceId();
            g.devices().insert(id, d);
            g.sidePanelHooks().insertDeviceItem(id, 0, false);
            g.stageHooks().addDeviceItem(id);
        }
    }
    int addMedia(int kind, const fs::path& path, double x, qint64 key) {
        GConfig& g = GConfig::instance();
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = kind;
        m.path = QString::fromStdString(path.string());
        m.fileName = QString::fromStdString(path.filename().string());
        m.x = x;
        m.y = 0;
        m.width = 320;
        m.height = 180;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.start = 0;
        m.duration = 2000;
        m.layer = 0;
        m.id = id;
        m.sourceKey = key;
        g.setMediaRecord(m, id);
        return id;
    }
    // Every media item but `except` has a handle on both servers.
    bool allButOneEverywhere(int except) {
        for (const MediaSource& m : GConfig::instance().media()) {
            const bool held = m.serverHandles.value(ip(1), 0) != 0 && m.serverHandles.value(ip(2), 0) != 0;
            if (m.id != except && !held) return false;
            if (m.id == except && (m.serverHandles.value(ip(1), 0) || m.serverHandles.value(ip(2), 0))) return false;
        }
        return true;
    }
    bool refusalNamed(const QString& server) {
        for (const QString& text : prompts.texts)
            if (text.contains(server) && text.contains(QStringLiteral("broken.mp4"))) return true;
        return false;
    }
    fs::path makeClip() {
        const fs::path media = m_dir / "media";
        fs::create_directories(media);
        const fs::path clip = media / "clip.mp4";
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 2 -pix_fmt yuv420p '" + clip.string() +
                "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        return clip;
    }
    bool connectedAndSent(int except) {
        return GConfig::instance().isConnected() && online(1) && online(2) && allButOneEverywhere(except);
    }
};

// 240 clips spread far across and beyond a wall of two servers: a few on
// each server's output, most beside it. Both servers take every one; at the
// next connect each clears the show it holds and takes it anew, neither
// restarted.
TEST_F(MediaBoundsE2E, HundredsOfClipsAcrossTheWallReachBothServersAndClearAtTheNextConnect) {
    const fs::path clip = makeClip();
    addDevices();
    constexpr int kClips = 240;
    for (int i = 0; i < kClips; ++i) {
        const int id = addMedia(0, clip, (i - kClips / 2) * 160.0, 1);
        // After time 0, where the round sets the servers' timelines: no
        // clip is moved into place while the round runs.
        GConfig::instance().mediaSource(id)->start = 60000;
    }
    ASSERT_EQ(GConfig::instance().media().size(), kClips);
    const std::vector<pid_t> pidsA = e2e::ServersOf((m_dir / "a").string());
    const std::vector<pid_t> pidsB = e2e::ServersOf((m_dir / "b").string());
    ASSERT_EQ(pidsA.size(), 1u);
    ASSERT_EQ(pidsB.size(), 1u);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round ? "connected again" : "first connect");
        if (round) disconnectBoth();
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
        window->connectButton()->click();
        ASSERT_TRUE(spinUntil([&] { return connectedAndSent(0) && roundDone(); }, 5 * kDeadlineMs)) << roundState();
        EXPECT_EQ(e2e::ServersOf((m_dir / "a").string()), pidsA);
        EXPECT_EQ(e2e::ServersOf((m_dir / "b").string()), pidsB);
    }
    for (const e2e::RemoteServer* s : {&a, &b}) {
        const std::string log = s->Log();
        EXPECT_EQ(log.find("命令处理超时"), std::string::npos) << "a server's watchdog fired";
        EXPECT_EQ(log.find("bound reached"), std::string::npos);
    }
}

// A media that both servers refuse (a file that is no video, named like a
// clip) is named to the operator, with each server and its reason, once per
// server however often the round is tried again; every other media is on
// both servers.
TEST_F(MediaBoundsE2E, AMediaTheServersRefuseIsNamedAndTheRestAreSent) {
    const fs::path clip = makeClip();
    const fs::path broken = m_dir / "media" / "broken.mp4";
    testsupport::WriteFile(broken, std::string(4096, 'x'));
    addDevices();
    addMedia(0, clip, 100, 1);
    const int brokenId = addMedia(0, broken, 200, 2);
    addMedia(0, clip, 2000, 1);

    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return connectedAndSent(brokenId) && refusalNamed(ip(1)) && refusalNamed(ip(2)); },
                          kDeadlineMs))
        << roundState();
    // Tried again a few times, refused each time: still one notice each.
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, 2 * kDeadlineMs)) << roundState();
    for (int device : {1, 2}) {
        int notices = 0;
        for (const QString& text : prompts.texts) {
            if (!text.contains(ip(device)) || !text.contains(QStringLiteral("broken.mp4"))) continue;
            ++notices;
            EXPECT_TRUE(text.contains(QStringLiteral("does not load"))) << text.toStdString();
        }
        EXPECT_EQ(notices, 1) << prompts.texts.join(QLatin1Char('|')).toStdString();
    }
    EXPECT_TRUE(prompts.waiting.isEmpty()) << "a box waits for the operator";
    EXPECT_TRUE(allButOneEverywhere(brokenId));
    EXPECT_TRUE(g.isConnected());
}

}  // namespace
