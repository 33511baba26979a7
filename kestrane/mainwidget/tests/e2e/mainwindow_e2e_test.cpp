// The console's main window on the test's X server against two whole display
// servers, each in a namespace of its own: connect, media round, a server
// killed and restarted while the show plays, a server down at connect time.
// A show saved and opened again in a new window comes back whole; New gives
// a running transport; New and Open wait for a connect round to end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QRectF>

#include <QGraphicsView>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "../../../model/tests/timeaxisrows.h"
#include "consolefixture.h"
#include "kestrane/deviceitem.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layerio.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layerplaycontrol.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/scene.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagewidget.h"

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "lintra/KestraneStageServer.h"
#include "kestrane/timeaxiswidget.h"
#include "support/QtSpin.h"
#include "program/consoledump.h"
#include "support/RemoteServer.h"

// Last: the X headers define names (Bool, Status, None) the Qt headers use.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace fs = std::filesystem;

namespace {

using consoletest::kDeadlineMs;

class MainWindowE2E : public consoletest::ConsoleOnTwoServers {
protected:
    // The program's own look, so the screenshot shows what an operator sees.
    MainWindowE2E() : ConsoleOnTwoServers(true) {}

    QString ipA() const { return ip(1); }
    QString ipB() const { return ip(2); }

    // Two 1920 x 1080 devices, one per server, a picture and a clip of
    // `clipSeconds` on the first layer, saved to a project file and opened
    // from it.
    void openProject(int clipSeconds = 2) {
        GConfig& g = GConfig::instance();
        const fs::path media = m_dir / "media";
        fs::create_directories(media);
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(200, 30, 30));
        const QString picture = QString::fromStdString((media / "red.png").string());
        ASSERT_TRUE(image.save(picture));
        const std::string clip = (media / "clip.mp4").string();
        int status = 0;
        testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x180:rate=25 -t " +
                                  std::to_string(clipSeconds) + " -pix_fmt yuv420p '" + clip + "' 2>&1",
                              &status);
        ASSERT_EQ(status, 0);

        const QString ips[] = {ipA(), ipB()};
        for (int i = 0; i < 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i + 1);
            d.serverIp = ips[i];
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
        addMedia(1, picture, 0, 960, 540);
        addMedia(0, QString::fromStdString(clip), 1920, 960, 540, 0, clipSeconds * 1000);
        const QString project = QString::fromStdString((m_dir / "wall.vadra").string());
        ASSERT_TRUE(g.saveProjectFile(project));
        bool opened = false;
        window->openProjectPath(project, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(g.devices().size(), 2);
        ASSERT_EQ(g.media().size(), 2);
    }

    void addMedia(int kind, const QString& path, double x, int w, int h, int row = 0, int duration = 2000) {
        GConfig& g = GConfig::instance();
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = kind;
        m.path = path;
        m.x = x;
        m.y = 0;
        m.width = w;
        m.height = h;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.start = 0;
        m.duration = duration;
        m.layer = 0;
        m.id = id;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        if (window->timeAxisWidget()->layerRowCount() == 0) window->timeAxisWidget()->addLayer(false);
        window->timeAxisWidget()->addItemToLayer(id, row, 0);
    }

    bool online(const QString& ip) {
        for (const DeviceRecord& d : GConfig::instance().devices())
            if (d.serverIp == ip) return d.online;
        return false;
    }
    bool allOffline() {
        for (const DeviceRecord& d : GConfig::instance().devices())
            if (d.online) return false;
        return true;
    }
    // Every media item has a handle on the server and the server holds its file.
    bool synchronised(const QString& ip, const fs::path& base) {
        for (const MediaSource& m : GConfig::instance().media()) {
            if (m.serverHandles.value(ip, 0) == 0) return false;
            if (!fs::exists(base / "media" / QFileInfo(m.path).fileName().toStdString())) return false;
        }
        return true;
    }
    // Play commands a server took, by its log.
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
        return n;
    }
    static int playsOf(const e2e::RemoteServer& s) { return count(s.Log(), "Kestrane_Play is in"); }

    void clickConnect() {
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
        window->connectButton()->click();
    }
};

TEST_F(MainWindowE2E, ConnectsBothServersAndAServerKilledMidShowComesBackByItself) {
    GConfig& g = GConfig::instance();
    // The drops counted here are the kill's: a sanitizer build of the server
    // on two busy processors can take longer than a session's usual five
    // seconds over loading the show again, which would drop it once more.
    const uint32_t budget = CClientSession::ReceiveBudgetMs();
    CClientSession::SetReceiveBudgetMs(30000);
    struct Restore {
        uint32_t ms;
        ~Restore() { CClientSession::SetReceiveBudgetMs(ms); }
    } restore{budget};
    openProject();

    clickConnect();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && online(ipA()) && online(ipB()); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(window->connectButton()->isChecked());
    EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(QLatin1Char('|')).toStdString();

    // Each server took its world: one 1920 x 1080 channel.
    for (const QString& ip : {ipA(), ipB()}) {
        WORLD_BASE_INFO world{};
        CKestraneStageServer* session = g.clientSession(ip, 0);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->GetWorldConfig(world), 0);
        EXPECT_EQ(world.channelCount, 1);
        EXPECT_EQ(world.width, 1920);
        EXPECT_EQ(world.height, 1080);
    }

    // The full round that connecting asked for: files and handles on both.
    ASSERT_TRUE(spinUntil(
        [&] { return roundDone() && synchronised(ipA(), m_dir / "a") && synchronised(ipB(), m_dir / "b"); },
        kDeadlineMs));
    // The progress marks settle a second after the round.
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const DeviceRecord& d : g.devices())
                if (d.syncProgress != -1 || d.syncFailed) return false;
            return true;
        },
        kDeadlineMs));

    // The window as the operator sees it, connected.
    QCoreApplication::processEvents();
    const QImage shot = window->grab().toImage();
    fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
    ASSERT_TRUE(shot.save(QStringLiteral(SV_BINARY_DIR "/artefacts/mainwindow_connected.png")));
    const QImage back(QStringLiteral(SV_BINARY_DIR "/artefacts/mainwindow_connected.png"));
    ASSERT_EQ(back.size(), window->size());
    // The connect button shows its green connected picture.
    const QRect button(window->connectButton()->mapTo(window.get(), QPoint(0, 0)), window->connectButton()->size());
    int green = 0;
    for (int y = button.top(); y <= button.bottom(); ++y)
        for (int x = button.left(); x <= button.right(); ++x) {
            const QColor c = back.pixelColor(x, y);
            if (c.green() > 150 && c.red() < 100) ++green;
        }
    EXPECT_GT(green, 10);
    // The title bar keeps its dark fill.
    const QColor bar = back.pixelColor(300, 5);
    EXPECT_LT(bar.red(), 0x50);

    // The show runs; then B dies. Nobody is there to answer a box: B's
    // devices go offline and its handles with it, A plays on connected, and
    // the note that names B waits for nobody.
    g.setTimelineLength(600000, 0);  // the run does not reach its end meanwhile
    window->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return playsOf(b) > 0 && playsOf(a) > 0; }, kDeadlineMs)) << b.LogTail();
    const int playsBefore = playsOf(b);
    b.Kill();
    const QString dropText = QStringLiteral("IP：%1下的所有设备连接中断！").arg(ipB());
    ASSERT_TRUE(spinUntil([&] { return !online(ipB()); }, kDeadlineMs));
    ASSERT_TRUE(spinUntil([&] { return prompts.texts.contains(dropText); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(g.isConnected());
    EXPECT_TRUE(online(ipA()));
    EXPECT_TRUE(window->connectButton()->isChecked());
    EXPECT_EQ(window->reconnectingServers(), QStringList{ipB()});
    for (const MediaSource& m : g.media()) {
        EXPECT_FALSE(m.serverHandles.contains(ipB()));
        EXPECT_NE(m.serverHandles.value(ipA(), 0), 0u);
    }

    // B back on its address: without a click it is online again, holds its
    // world and every media item under a new handle, and was told to play.
    ASSERT_TRUE(b.Restart()) << b.ErrorText();
    ASSERT_TRUE(spinUntil([&] { return online(ipB()) && synchronised(ipB(), m_dir / "b"); }, kDeadlineMs))
        << b.LogTail();
    ASSERT_TRUE(spinUntil([&] { return playsOf(b) > playsBefore; }, kDeadlineMs)) << b.LogTail();
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
    EXPECT_TRUE(g.isConnected());
    EXPECT_TRUE(online(ipA()));
    WORLD_BASE_INFO world{};
    CKestraneStageServer* session = g.clientSession(ipB(), 0);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->GetWorldConfig(world), 0);
    EXPECT_EQ(world.channelCount, 1);
    EXPECT_EQ(world.width, 1920);
    // A second notice means B was dropped again after it came back: its log
    // says whether it went away (a restart) or only answered late.
    const std::string logB = b.Log();
    EXPECT_EQ(prompts.texts.count(dropText), 1)
        << prompts.texts.join(QLatin1Char('|')).toStdString() << "\nB's log ends:\n"
        << logB.substr(logB.size() > 6000 ? logB.size() - 6000 : 0);
    g.pausePlayback();
}

// The end of a server's log without the position queries.
std::string withoutQueries(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find("cmdType=516") == std::string::npos &&
            (line.find("play") != std::string::npos || line.find("pos") != std::string::npos ||
             line.find("Play") != std::string::npos || line.find("cmdType=5") != std::string::npos ||
             line.find("edia") != std::string::npos || line.find("rror") != std::string::npos))
            out += line + "\n";
        at = end + 1;
    }
    return out.substr(out.size() > 8000 ? out.size() - 8000 : 0);
}

// Where a clip is on a server, in seconds, by its handle there; NAN when
// the server does not say.
double clipPosition(const QString& ip, quint32 handle) {
    CKestraneStageServer* s = GConfig::instance().clientSession(ip, 0);
    if (!s || handle == 0) return NAN;
    tagNETHEAD head;
    lintra::InitHead(head, 516);
    head.intParam[0] = static_cast<int32_t>(handle);
    if (s->SendAdvancedCommand(head, nullptr, nullptr) != 1 || head.intParam[0] != 1) return NAN;
    return head.realParam[0];
}

// A server off when the console connects (a render PC booting after it) is
// named once in a note that waits for nobody; the other is synchronised and
// plays. Started 20 s later, the late server joins by itself: its world, its
// media, the play state, and the note goes.
TEST_F(MainWindowE2E, AServerDownAtConnectIsNamedOnceAndTheOtherIsSynchronised) {
    GConfig& g = GConfig::instance();
    openProject(120);
    // The clip over both outputs, where the opened show placed them.
    QRectF wall;
    for (const DeviceRecord& d : g.devices()) wall |= QRectF(d.stageX, d.stageY, d.width, d.height);
    for (MediaSource& m : g.media())
        if (m.kind == 0) {
            m.x = wall.x();
            m.y = wall.y();
            m.width = wall.width();
            m.height = wall.height();
        }
    b.Kill();
    const auto connectedAt = std::chrono::steady_clock::now();

    clickConnect();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && online(ipA()); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(online(ipB()));
    ASSERT_EQ(prompts.texts.size(), 1) << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(prompts.texts.first().contains(ipB()));
    EXPECT_FALSE(prompts.texts.first().contains(ipA()));
    EXPECT_TRUE(window->connectButton()->isChecked());

    // The round runs for both; A gets everything, B fails and keeps its mark.
    ASSERT_TRUE(spinUntil([&] { return roundDone() && synchronised(ipA(), m_dir / "a"); }, kDeadlineMs));
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const DeviceRecord& d : g.devices())
                if (d.serverIp == ipB() && !d.syncFailed) return false;
            return true;
        },
        kDeadlineMs));
    for (const DeviceRecord& d : g.devices()) {
        if (d.serverIp == ipA()) {
            EXPECT_FALSE(d.syncFailed);
        }
    }
    const QString note = prompts.texts.first();
    EXPECT_TRUE(prompts.waiting.isEmpty()) << "the note waits for a click";
    EXPECT_EQ(window->reconnectingServers(), QStringList{ipB()});

    // The show plays on A meanwhile.
    g.setTimelineLength(600000, 0);
    window->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return playsOf(a) > 0; }, kDeadlineMs)) << a.LogTail();

    // The render PC boots 20 s after the connect.
    ASSERT_TRUE(spinUntil([&] { return std::chrono::steady_clock::now() - connectedAt >= std::chrono::seconds(20); },
                          kDeadlineMs));
    EXPECT_FALSE(online(ipB()));
    ASSERT_TRUE(b.Restart()) << b.ErrorText();
    ASSERT_TRUE(spinUntil([&] { return online(ipB()) && synchronised(ipB(), m_dir / "b"); }, kDeadlineMs))
        << b.LogTail();
    ASSERT_TRUE(spinUntil([&] { return playsOf(b) > 0; }, kDeadlineMs)) << b.LogTail();
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
    EXPECT_TRUE(prompts.withdrawnTexts.contains(note)) << "the note stays after the server joined";
    EXPECT_EQ(prompts.texts.size(), 1) << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(prompts.waiting.isEmpty());
    WORLD_BASE_INFO world{};
    CKestraneStageServer* session = g.clientSession(ipB(), 0);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->GetWorldConfig(world), 0);
    EXPECT_EQ(world.channelCount, 1);
    EXPECT_EQ(world.width, 1920);
    ASSERT_TRUE(spinUntil(
        [&] {
            for (const DeviceRecord& d : g.devices())
                if (d.syncFailed) return false;
            return true;
        },
        kDeadlineMs));

    // Both play the clip at the same place: the median of a few paired
    // readings is within a quarter of a second (the bench gives the exact
    // figure; a late server given the time of the moment it was sent ran
    // its seeks' length, near half a second, behind).
    quint32 handles[2] = {0, 0};
    for (const MediaSource& m : g.media())
        if (m.kind == 0) {
            handles[0] = m.serverHandles.value(ipA(), 0);
            handles[1] = m.serverHandles.value(ipB(), 0);
        }
    ASSERT_TRUE(handles[0] != 0 && handles[1] != 0);
    std::vector<double> offsets;
    double pa = NAN, pb = NAN, again = NAN;
    ASSERT_TRUE(spinUntil(
        [&] {
            pa = clipPosition(ipA(), handles[0]);
            pb = clipPosition(ipB(), handles[1]);
            again = clipPosition(ipA(), handles[0]);
            // A's two readings stand around B's: their mean is A at B's instant.
            if (std::isfinite(pa) && std::isfinite(pb) && std::isfinite(again) && pb > 0)
                offsets.push_back(std::fabs((pa + again) / 2 - pb));
            return offsets.size() >= 9;
        },
        kDeadlineMs))
        << "A at " << pa << " s, B at " << pb << " s\n" << withoutQueries(b.Log());
    std::sort(offsets.begin(), offsets.end());
    EXPECT_LT(offsets[offsets.size() / 2], 0.25) << "B plays the clip " << offsets[offsets.size() / 2]
                                                << " s away from A";
    g.pausePlayback();
}


// ---------------------------------------------------------------------------
// A show saved and opened again

// A left click at a widget's point through the X server, as a hand does.
void xClick(QWidget* widget, QPoint at) {
    const QPoint p = widget->mapToGlobal(at);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    XTestFakeMotionEvent(d, -1, p.x(), p.y(), CurrentTime);
    XSync(d, False);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    QTest::qWait(200);
}

void settle(int ms = 600) { QTest::qWait(ms); }

QImage saveShot(QWidget& window, const char* name) {
    QCoreApplication::processEvents();
    fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
    const QString file = QStringLiteral(SV_BINARY_DIR "/artefacts/%1.png").arg(QLatin1String(name));
    EXPECT_TRUE(window.grab().toImage().save(file));
    return QImage(file);
}

// The centre of a device tile in window coordinates.
QPoint tileCentre(MainWidget& window, int deviceId) {
    GConfig& g = GConfig::instance();
    QGraphicsItem* item = g.scene->stageItem(deviceId, stage::kDeviceType);
    if (!item || g.scene->views().isEmpty()) return {};
    QGraphicsView* view = g.scene->views().first();
    const QPoint inView = view->mapFromScene(item->sceneBoundingRect().center());
    return view->viewport()->mapTo(&window, inView);
}

class ReopenE2E : public MainWindowE2E {
protected:
    // Two devices, a picture on the first layer and a clip on the second,
    // each with position, scale, rotation and opacity keys; a play, a pause
    // and a jump control, an output target with its command; a colour
    // ratio on one device and a warp on the other; an effect row hidden
    // and one locked.
    void buildShow() {
        GConfig& g = GConfig::instance();
        openProject();
        // openProject put both media on the first layer: the clip moves to
        // the second (row 5, under the first layer's four effect rows).
        TimeAxisWidget* axis = window->timeAxisWidget();
        ASSERT_TRUE(spinUntil([&] { return axis->layerRowCount() >= 10; }, kDeadlineMs));
        const QList<int> ids = g.mediaIds();
        ASSERT_EQ(ids.size(), 2);
        const int clip = ids.at(1);
        axis->removeMediaFromLayer(clip, 0);
        MediaSource rec = g.mediaRecord(clip);
        rec.layer = 5;
        rec.start = 500;
        g.setMediaRecord(rec, clip);
        axis->table()->strip(5)->addMedia(clip);
        axis->updateLayerItems();
        settle();

        // Keys at 1 s: position, scale, rotation and opacity rows.
        g.setCurrentTime(1000);
        for (int layer : {0, 5})
            for (int k = 1; k <= 4; ++k) {
                static const int kinds[] = {0, 1, 3, 2, 4};
                g.addAnchorAtCurrentTime(kinds[k], layer + k, {});
            }
        settle();
        for (int id : ids) ASSERT_EQ(g.mediaRecord(id).effects.size(), 4) << id;

        const int kinds[] = {1, 0, 2};
        const char* names[] = {"开场", "暂停一", "跳回"};
        for (int i = 0; i < 3; ++i) {
            PlayControlRecord p;
            p.id = i + 1;
            p.layerRow = i == 2 ? 5 : 0;
            p.name = QString::fromUtf8(names[i]);
            p.time = 1500 + 200 * i;
            p.type = kinds[i];
            p.jumpTime = 0;
            g.timeAxisHooks().addPlayControlBlock(g.addPlayControl(p)->id);
        }
        OutControlRecord out;
        out.id = 1;
        out.name = QStringLiteral("投影机");
        out.type = 1;
        out.ip = QStringLiteral("127.0.0.1");
        out.port = 4000;
        g.addOutControl(out);
        LayerIORecord io;
        io.id = 1;
        io.outControlId = 1;
        io.layerRow = 5;
        io.name = QStringLiteral("开机");
        io.data = QStringLiteral("PWR ON");
        io.time = 1200;
        io.length = 400;
        g.timeAxisHooks().addLayerIOBlock(g.addLayerIO(io)->id);

        QList<int> devices = g.deviceIds();
        ASSERT_EQ(devices.size(), 2);
        DeviceRecord* first = g.device(devices.at(0));
        first->colorRatio[1] = 0.5f;
        DeviceRecord* second = g.device(devices.at(1));
        second->grid[0][0].x = second->grid[0][0].x + 40;
        second->grid[0][0].y = second->grid[0][0].y + 30;

        axis->table()->effectHeader(2)->setEyeHidden(true);
        axis->table()->effectHeader(9)->setLocked(true);
        g.setCurrentTime(0);
        settle();
    }
};

TEST_F(ReopenE2E, ASavedShowOpensInANewWindowWithItsTilesBarsKeysAndBlocks) {
    GConfig& g = GConfig::instance();
    buildShow();
    const QString project = QString::fromStdString((m_dir / "show.vadra").string());
    ASSERT_TRUE(g.saveProjectFile(project));
    const QStringList before = dumpConsole(*window);
    const QImage shotBefore = saveShot(*window, "reopen_saved");
    const int device = g.deviceIds().first();
    const QPoint centreBefore = tileCentre(*window, device);

    // The console ends; a new one opens the file.
    g.setSaved(true);
    window.reset();
    g.clearProject();
    window = std::make_unique<MainWidget>();
    window->resize(1280, 800);
    window->show();
    settle();
    prompts.texts.clear();
    bool opened = false;
    window->openProjectPath(project, &opened);
    ASSERT_TRUE(opened) << prompts.texts.join(QLatin1Char('|')).toStdString();
    settle();
    const QStringList after = dumpConsole(*window);
    EXPECT_EQ(after.join(QLatin1Char('\n')).toStdString(), before.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(after.filter(QStringLiteral("tile ")).size(), 2);
    EXPECT_EQ(after.filter(QStringLiteral("stage media ")).size(), 2);
    EXPECT_EQ(after.filter(QStringLiteral("  bar ")).size(), 2);
    EXPECT_EQ(after.filter(QStringLiteral("  key bar ")).size(), 8);
    EXPECT_EQ(after.filter(QStringLiteral("  play control ")).size(), 3);
    EXPECT_EQ(after.filter(QStringLiteral("  output command ")).size(), 1);
    EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(g.isSaved());

    // The tile is drawn where it was, in the colour it had.
    const QImage shotAfter = saveShot(*window, "reopen_opened");
    const QPoint centreAfter = tileCentre(*window, device);
    ASSERT_FALSE(centreAfter.isNull());
    EXPECT_EQ(centreAfter, centreBefore);
    EXPECT_EQ(shotAfter.pixelColor(centreAfter), shotBefore.pixelColor(centreBefore));

    // The reopened tile is a real one: in device editing it takes the
    // stage's selection.
    g.setMediaEditMode(0);
    g.stageHooks().selectStageDevice(device);
    ASSERT_EQ(g.stageHooks().selectedItems().size(), 1);
    EXPECT_EQ(g.stageHooks().selectedItems().first().id, device);
}

TEST_F(ReopenE2E, AFileWrittenByHandFromTheLayoutOpensWithTilesAndBars) {
    GConfig& g = GConfig::instance();
    const fs::path media = m_dir / "media";
    fs::create_directories(media);
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(QColor(30, 200, 30));
    const QString picture = QString::fromStdString((media / "green.png").string());
    ASSERT_TRUE(image.save(picture));

    MediaSource m;
    m.kind = 1;
    m.path = picture;
    m.fileName = QStringLiteral("green.png");
    m.start = 0;
    m.duration = 4000;
    m.x = 100;
    m.y = 50;
    m.width = 640;
    m.height = 360;
    m.nativeWidth = 64;
    m.nativeHeight = 36;
    m.layer = 5;
    m.id = 7;
    m.sourceKey = 11;
    EffectKey key;
    key.id = 1;
    key.kind = kestrane::EffectOpacity;
    key.time = 2000;
    key.value1 = 0.5;
    m.effects.insert(1, key);
    MediaSource entry = m;
    entry.layer = -1;
    entry.effects.clear();
    DeviceRecord d;
    d.name = QStringLiteral("左屏");
    d.serverIp = ipA();
    d.width = 1920;
    d.height = 1080;
    d.outputIndex = 1;
    d.stageX = 0;
    d.stageY = 0;

    Bytes b;
    b.u32(1).i32(7).bytes(m.toBlob());                 // media items
    b.u32(1).i32(1).bytes(d.toBlob());                 // devices
    b.i32(10);                                         // rows
    b.u32(1).bytes(entry.toBlob());                    // library
    b.i32(120000).i32(0).i32(60000);                   // display length, start, length
    b.u32(2).str(QStringLiteral("#3a6ea5")).str(QStringLiteral("#3a6ea5"));
    b.u32(0).u32(0).u32(0);                            // tree order maps, folders
    b.u32(10);
    for (int layer = 0; layer < 2; ++layer) {
        timeAxisLayerRows(b, QStringLiteral("图层%1").arg(layer + 1), 0, true);
    }
    b.u32(0).u32(0).u32(0);                            // controls, outputs, commands
    b.f64(0.25).i32(0).i32(0);                         // stage zoom and scrolls
    b.i32(3).i32(0).boolean(false).i32(0);             // axis scale, speed, check, play head
    b.u32(0).u32(0);                                   // splitters
    b.u32(0).i8(1);                                    // an invalid variant
    b.u32(0xCC0D8983u);
    const QString project = QString::fromStdString((m_dir / "hand.vadra").string());
    {
        QFile f(project);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(b.data()), b.data().size());
    }

    bool opened = false;
    window->openProjectPath(project, &opened);
    ASSERT_TRUE(opened) << prompts.texts.join(QLatin1Char('|')).toStdString();
    settle();
    const QStringList dump = dumpConsole(*window);
    saveShot(*window, "reopen_hand_written");
    // At a quarter of its size, as the file's zoom says.
    EXPECT_EQ(dump.filter(QRegularExpression(QStringLiteral("^tile 1 at [0-9.]+,[0-9.]+ size 480x270 visible 1$"))).size(), 1)
        << dump.join('\n').toStdString();
    // The picture's bar on the second layer, its opacity key on that
    // layer's opacity row; the file hides every effect row.
    const int second = dump.indexOf(QRegularExpression(QStringLiteral("row 5 role 100 .*")));
    ASSERT_GE(second, 0) << dump.join('\n').toStdString();
    EXPECT_TRUE(dump.at(second + 1).startsWith(QStringLiteral("  bar 7 start 0 length 4000"))) << dump.join('\n').toStdString();
    EXPECT_EQ(dump.filter(QRegularExpression(QStringLiteral("^  key bar of 7 kind 4 .* keys 1@2000$"))).size(), 1)
        << dump.join('\n').toStdString();
    EXPECT_EQ(dump.filter(QRegularExpression(QStringLiteral("^row [0-9] role 102 effect eye 1 lock 0$"))).size(), 8)
        << dump.join('\n').toStdString();
    EXPECT_EQ(g.timelineLength(), 60000);
    // The file gives no splitter sizes: the stage and the time axis stay in view.
    EXPECT_GT(window->stageWidget()->height(), 100);
    EXPECT_GT(window->timeAxisWidget()->height(), 100);
}

TEST_F(ReopenE2E, NewThenPlayRunsTheTransport) {
    GConfig& g = GConfig::instance();
    window->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settle();
    window->newProject();
    settle();
    EXPECT_GT(g.timelineLength(), 0);
    const int before = g.currentTime();
    QPushButton* play = window->timeAxisWidget()->playButton();
    xClick(play, play->rect().center());
    ASSERT_TRUE(spinUntil([&] { return g.currentTime() >= before + 500; }, 10000))
        << "the play head stayed at " << g.currentTime() << " of " << g.timelineLength();
    g.pausePlayback();
}

// Accepts connections on the console's command port and never answers:
// a display server too busy to reply, so the connect round stays open.
class SilentServer {
public:
    bool Start() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(30100);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) return false;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) > 0) {
                    const int c = accept(fd_, nullptr, nullptr);
                    if (c >= 0) accepted_.push_back(c);
                }
            }
        });
        return true;
    }
    // Ends every connection: the round fails at once.
    void Stop() {
        if (stop_.exchange(true)) return;
        if (thread_.joinable()) thread_.join();
        for (int c : accepted_) close(c);
        if (fd_ >= 0) close(fd_);
    }
    ~SilentServer() { Stop(); }
    size_t Accepted() const { return accepted_.size(); }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> accepted_;
};

TEST_F(ReopenE2E, NewAndOpenWaitForAConnectRoundToEnd) {
    GConfig& g = GConfig::instance();
    SilentServer silent;
    ASSERT_TRUE(silent.Start());
    DeviceRecord d;
    d.name = QStringLiteral("慢屏");
    d.serverIp = QStringLiteral("127.0.0.1");
    d.width = 1920;
    d.height = 1080;
    d.outputIndex = 1;
    d.stageX = 0;
    d.stageY = 0;
    const int id = g.nextDeviceId();
    g.devices().insert(id, d);
    g.sidePanelHooks().insertDeviceItem(id, 0, false);
    g.stageHooks().addDeviceItem(id);
    const QString other = QString::fromStdString((m_dir / "other.vadra").string());
    ASSERT_TRUE(g.saveProjectFile(other));

    clickConnect();
    ASSERT_TRUE(spinUntil([&] { return window->pendingConnectThreads() > 0 && silent.Accepted() > 0; }, kDeadlineMs));
    prompts.texts.clear();
    window->newProject();
    window->openProject(other);
    bool loaded = true;
    window->openProjectPath(other, &loaded);
    EXPECT_FALSE(loaded);
    ASSERT_EQ(prompts.texts.size(), 3) << prompts.texts.join(QLatin1Char('|')).toStdString();
    for (const QString& text : prompts.texts) EXPECT_TRUE(text.contains(QStringLiteral("请等待完成"))) << text.toStdString();
    // The project the round works on is still there.
    EXPECT_EQ(g.deviceIds(), QList<int>{id});
    EXPECT_NE(g.clientSession(QStringLiteral("127.0.0.1"), 0), nullptr);

    // The round ends; New is taken.
    silent.Stop();
    ASSERT_TRUE(spinUntil([&] { return !window->serverRoundRunning() && window->connectButton()->isEnabled(); },
                          kDeadlineMs));
    // A server that took the connection but never answered the clearing of
    // its media is tried again, as one that dropped: the operator ends that.
    window->disconnectDevices();
    ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && !window->serverRoundRunning(); }, kDeadlineMs));
    g.setSaved(true);
    prompts.texts.clear();
    window->newProject();
    EXPECT_TRUE(g.deviceIds().isEmpty());
    EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(QLatin1Char('|')).toStdString();
}

}  // namespace
