// The stage against a whole display server: a device placed on the stage,
// media dropped on it and brought to the server, then moved and resized
// with real-time update on. What the server's screen shows is read back.
#include <QFile>
#include <QPainter>

#include <atomic>
#include <cmath>

#include "kestrane/deviceconnectthread.h"
#include "kestrane/mediathread.h"
#include "kestrane/resizeitem.h"
#include "lintra/KestraneStageServer.h"
#include "qt/stagefixture.h"
#include "support/RemoteServer.h"
#include "support/XScreen.h"
#include "consoleapp.h"

namespace {

namespace fs = std::filesystem;

// Starts the thread and pumps events until its finished signal, for at most the 120000 passed to
// spinUntil; returns false on timeout and leaves the thread running. The thread deletes itself on
// finish, so callers must not touch the pointer after this call.
template <class T>
bool runToEnd(T* thread) {
    // Atomic because the lambda connected without a context object runs directly in the worker
    // thread that emits finished, while spinUntil reads the flag on the main thread.
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, [&finished] { finished = true; });
    thread->start(QThread::InheritPriority);
    const bool ended = spinUntil([&] { return finished.load(); }, 120000);
    // Two more passes deliver signals still queued to the main thread, such as connectFinished or
    // mediaSyncStatus, before the caller reads what they wrote.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return ended;
}

// Each test gets a freshly started display server whose address becomes ip, the host recorded on
// the test's device. TearDown closes the client session only when one exists, so a test that
// failed before connecting skips it.
class StageServerE2E : public StageTest {
protected:
    void SetUp() override {
        // Before the base fixture's setup, so any application object it relies on is already the
        // offscreen one.
        consoleApp();
        StageTest::SetUp();
        ASSERT_TRUE(server.Start(1, dir / "wall")) << server.ErrorText();
        ip = QString::fromStdString(server.Address());
    }
    void TearDown() override {
        // Runs the same connect thread as connect(), but with its last argument false rather than
        // true, and only when a session for ip is found.
        if (GConfig::instance().clientSession(ip, 0)) {
            auto* t = new DeviceConnectThread({deviceId}, ip, false);
            runToEnd(t);
        }
        StageTest::TearDown();
    }

    // Refreshes the device's world configuration, then runs a connect thread and returns the code
    // from connectFinished; 0 is what the tests require.
    int connect() {
        GConfig& g = GConfig::instance();
        g.updateWorldConfigs(deviceId);
        // Stays 99 if connectFinished never arrives, so a missing signal fails the tests'
        // comparison with 0.
        int result = 99;
        auto* t = new DeviceConnectThread({deviceId}, ip, true);
        QObject::connect(t, &DeviceConnectThread::connectFinished, widget,
                         [&result](QList<int>, QString, int r, bool) { result = r; });
        EXPECT_TRUE(runToEnd(t));
        return result;
    }
    // Runs one MediaThread round in `mode` and returns the last status other than 1, or 0 if only
    // 1s were reported; the tests require 2.
    int round(int mode) {
        int status = 0;
        auto* t = new MediaThread(ip, mode);
        QObject::connect(t, &MediaThread::mediaSyncStatus, widget,
                         [&status](QString, QList<int>, QList<int>, int s, qint64, int) {
                             // Status 1 is skipped, so it can never overwrite a later status;
                             // among the others, the last one wins.
                             if (s != 1) status = s;
                         });
        EXPECT_TRUE(runToEnd(t));
        return status;
    }

    // Waits until the server's screen shows red exactly inside `red`
    // (checked a few pixels in from each edge and out beyond it); saves the
    // last grab either way.
    bool showsRedIn(const QRect& red, const std::string& name) {
        e2e::Screenshot shot;
        const auto isRed = [&](int x, int y) {
            // A pixel counts as red only with R above 200 and both G and B below 60, which leaves
            // room for scaling blur on the wall.
            return shot.R(x, y) > 200 && shot.G(x, y) < 60 && shot.B(x, y) < 60;
        };
        const bool ok = testsupport::WaitUntil(
            [&] {
                // A failed grab counts as not yet, and WaitUntil keeps retrying until 30 seconds
                // have passed.
                if (!e2e::GrabScreen(shot, server.Display())) return false;
                // r and b lie one past the rectangle. For QRect(200, 100, 400, 300) the inner
                // probes are (204,104), (596,104), (204,396), (596,396), (400,250) and the outer
                // ones are (196,250), (604,250), (400,96), (400,404).
                const int l = red.left(), t = red.top(), r = red.left() + red.width(), b = red.top() + red.height();
                for (auto [x, y] : {std::pair{l + 4, t + 4}, {r - 4, t + 4}, {l + 4, b - 4}, {r - 4, b - 4},
                                    {(l + r) / 2, (t + b) / 2}})
                    if (!isRed(x, y)) return false;
                for (auto [x, y] : {std::pair{l - 4, (t + b) / 2}, {r + 4, (t + b) / 2}, {(l + r) / 2, t - 4},
                                    {(l + r) / 2, b + 4}})
                    if (isRed(x, y)) return false;
                return true;
            },
            std::chrono::seconds(30));
        const std::string folder = std::string(SV_BINARY_DIR) + "/artefacts";
        fs::create_directories(folder);
        // width stays 0 when no grab ever succeeded; the stride of width * 3 matches RGB888 rows.
        if (shot.width > 0)
            QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888)
                .save(QString::fromStdString(folder + "/" + name + "_server.png"));
        // The stage's own rendering is saved next to it, so the two can be compared when the check
        // fails.
        save(render(400, 250), QString::fromStdString(name + "_stage"));
        return ok;
    }

    // Builds a library entry whose native and shown sizes are equal, with a fixed duration of
    // 60000.
    MediaSource libraryMedia(int kind, const QString& path, int w, int h) {
        MediaSource m;
        m.kind = kind;
        m.path = path;
        m.fileName = QFileInfo(path).fileName();
        m.duration = 60000;
        m.nativeWidth = w;
        m.nativeHeight = h;
        m.width = w;
        m.height = h;
        return m;
    }

    e2e::RemoteServer server;
    QString ip;
    int deviceId = 0;
};

TEST_F(StageServerE2E, DroppedMediaReachTheWallAndFollowMovesAndResizes) {
    GConfig& g = GConfig::instance();
    // A device of the server's whole screen, placed at the stage origin.
    deviceId = g.nextDeviceId();
    DeviceRecord d;
    d.name = QStringLiteral("主屏");
    d.serverIp = ip;
    d.width = 1920;
    d.height = 1080;
    d.outputIndex = 1;
    g.devices().insert(deviceId, d);
    scene()->addDeviceItem(deviceId);
    auto* deviceItem = dynamic_cast<DeviceItem*>(scene()->stageItem(deviceId, stage::kDeviceType));
    ASSERT_NE(deviceItem, nullptr);
    // The scene position and the record's stageX/stageY are set separately: the item's position is
    // in scene units, while the record holds stage units.
    deviceItem->setPos(stage::toScene(0), stage::toScene(0));
    g.device(deviceId)->stageX = 0;
    g.device(deviceId)->stageY = 0;
    // Media must not be dropped before the connection succeeds; ErrorText tells why it did not.
    ASSERT_EQ(connect(), 0) << server.ErrorText();

    // A red picture at stage (200, 100) and a clip at (1200, 600), dropped
    // from the media library in media mode.
    g.setEditModeValue(1);
    const QString red = picture(400, 300, Qt::red, "red.png");
    const QString clip = QString::fromStdString((dir / "clip.mp4").string());
    int status = 0;
    // A 2-second 320x240 test pattern at 25 fps; a nonzero status, for example when ffmpeg is not
    // installed, stops the test.
    testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p '" +
                              clip.toStdString() + "'",
                          &status);
    ASSERT_EQ(status, 0);
    std::unique_ptr<QMimeData> pictureMime(mediaMime(libraryMedia(1, red, 400, 300)));
    drop(pictureMime.get(), QPointF(stage::toScene(200), stage::toScene(100)));
    std::unique_ptr<QMimeData> clipMime(mediaMime(libraryMedia(0, clip, 320, 240)));
    // The clip is dropped with the axis at two rows and row 1 current, unlike the picture dropped
    // before it.
    axis.rows = 2;
    axis.current = 1;
    drop(clipMime.get(), QPointF(stage::toScene(1200), stage::toScene(600)));
    ASSERT_EQ(g.media().size(), 2);
    int pictureId = 0;
    // Ids are assigned by the configuration, so the picture is found by its kind, 1.
    for (auto it = g.media().constBegin(); it != g.media().constEnd(); ++it)
        if (it->kind == 1) pictureId = it.key();
    ASSERT_NE(pictureId, 0);
    EXPECT_DOUBLE_EQ(g.mediaSource(pictureId)->x, 200);
    EXPECT_DOUBLE_EQ(g.mediaSource(pictureId)->y, 100);

    // Mode 1 is the round that brings the dropped media to the server.
    ASSERT_EQ(round(1), 2) << server.LogTail();
    EXPECT_TRUE(showsRedIn(QRect(200, 100, 400, 300), "stage_e2e_placed"));

    // Real-time update: a move asks for an update round without upload.
    g.setRealtimeUpdate(true);
    auto* item = dynamic_cast<GraphicsItem*>(scene()->stageItem(pictureId, stage::kMediaType));
    ASSERT_NE(item, nullptr);
    window.updates.clear();
    // 25 scene units to the right. x goes from 200 to 400, so one scene unit is 8 stage units
    // here.
    const QPointF grip = item->sceneBoundingRect().center();
    drag(grip, grip + QPointF(25, 0));
    EXPECT_DOUBLE_EQ(g.mediaSource(pictureId)->x, 400);
    ASSERT_FALSE(window.updates.isEmpty());
    // The round asked for by real-time update is taken from the last mode recorded, and it too
    // must report status 2.
    EXPECT_EQ(window.updates.last(), 3);
    ASSERT_EQ(round(window.updates.last()), 2);
    EXPECT_TRUE(showsRedIn(QRect(400, 100, 400, 300), "stage_e2e_moved"));

    // The bottom-right handle, 12.5 scene units down and right.
    window.updates.clear();
    // Selection, focus and a scene advance come before the handle is fetched. It is then made
    // visible, because hidden items get no mouse events from the view.
    item->setSelected(true);
    item->setFocus();
    scene()->advance();
    ResizeItem* handle = item->handle(3);
    ASSERT_NE(handle, nullptr);
    handle->setVisible(true);
    const QPointF corner = handle->sceneBoundingRect().center();
    // 12.5 scene units times 8 is 100 stage units, so 400 x 300 should become about 500 x 400.
    drag(corner, corner + QPointF(12.5, 12.5));
    // The view's mouse events land on whole pixels: one is 8 stage units.
    const MediaSource* resized = g.mediaSource(pictureId);
    EXPECT_NEAR(resized->width, 500, 8);
    EXPECT_NEAR(resized->height, 400, 8);
    ASSERT_FALSE(window.updates.isEmpty());
    ASSERT_EQ(round(window.updates.last()), 2);
    // The wall is checked at the size actually stored, with the top-left corner expected to stay
    // at (400, 100).
    EXPECT_TRUE(showsRedIn(QRect(400, 100, int(resized->width), int(resized->height)), "stage_e2e_resized"));
}


// Rotation keys that turn back (90° to -90°): between them the stage and the
// wall show the same angle, the plain mix of the two. A picture of four
// coloured quarters shows which way it stands.
TEST_F(StageServerE2E, RotationKeysThatTurnBackShowTheSameAngleOnStageAndWall) {
    GConfig& g = GConfig::instance();
    // Zoom is set before anything is placed or rendered in this test.
    g.setStageZoomValue(0.25);
    deviceId = g.nextDeviceId();
    DeviceRecord d;
    d.name = QStringLiteral("主屏");
    d.serverIp = ip;
    d.width = 1920;
    d.height = 1080;
    d.outputIndex = 1;
    g.devices().insert(deviceId, d);
    scene()->addDeviceItem(deviceId);
    auto* deviceItem = dynamic_cast<DeviceItem*>(scene()->stageItem(deviceId, stage::kDeviceType));
    ASSERT_NE(deviceItem, nullptr);
    deviceItem->setPos(stage::toScene(0), stage::toScene(0));
    g.device(deviceId)->stageX = 0;
    g.device(deviceId)->stageY = 0;
    ASSERT_EQ(connect(), 0) << server.ErrorText();
    g.setConnected(true);

    // 400 x 400 in quarters: red, green above; blue, white below.
    const QColor quarters[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    // Quarter k lies at (sx[k], sy[k]) * 100 from the picture's middle. fillRect starts at (sx +
    // 1) * 100, so white (k = 3) covers 200..400 in both directions.
    const int sx[4] = {-1, 1, -1, 1}, sy[4] = {-1, -1, 1, 1};
    const QString path = QString::fromStdString((dir / "quarters.png").string());
    {
        QImage image(400, 400, QImage::Format_RGB32);
        QPainter p(&image);
        for (int k = 0; k < 4; ++k) p.fillRect((sx[k] + 1) * 100, (sy[k] + 1) * 100, 200, 200, quarters[k]);
        p.end();
        ASSERT_TRUE(image.save(path));
    }
    g.setEditModeValue(1);
    std::unique_ptr<QMimeData> mime(mediaMime(libraryMedia(1, path, 400, 400)));
    // A 400 x 400 picture at (760, 340) has its middle at (960, 540), the middle of the 1920 x
    // 1080 device at the origin.
    drop(mime.get(), QPointF(stage::toScene(760), stage::toScene(340)));
    ASSERT_EQ(g.media().size(), 1);
    const int mediaId = g.media().firstKey();
    MediaSource* rec = g.mediaSource(mediaId);
    ASSERT_NE(rec, nullptr);
    ASSERT_DOUBLE_EQ(rec->x, 760);
    ASSERT_DOUBLE_EQ(rec->y, 340);
    // A start of 0 makes key times equal to axis positions.
    ASSERT_EQ(rec->start, 0);
    // 90° at the start, -90° (counter-clockwise) ten seconds on.
    struct Key {
        int id, time;
        double angle;
    };
    for (const Key& k : {Key{1, 0, 90.0}, Key{2, 10000, -90.0}}) {
        EffectKey e;
        e.id = k.id;
        e.kind = kestrane::EffectRotation;
        e.time = k.time;
        e.value1 = k.angle;
        rec->effects.insert(k.id, e);
    }
    // The keys were put straight into the effects map, so the rotation index is rebuilt before the
    // round uploads them.
    rec->refreshEffectIndex(kestrane::EffectRotation);
    ASSERT_EQ(round(1), 2) << server.LogTail();

    // Where each quarter's middle lies, in stage units, turned clockwise by
    // `angle` about the picture's middle (960, 540).
    auto quarterAt = [&](int k, double angle) {
        const double r = angle * M_PI / 180.0, x = sx[k] * 100.0, y = sy[k] * 100.0;
        // y grows downwards, so a positive angle turns clockwise on screen. Red (-100, -100) at
        // 90° lands at (960 + 100, 540 - 100) = (1060, 440), the top-right quarter.
        return QPointF(960 + x * std::cos(r) - y * std::sin(r), 540 + x * std::sin(r) + y * std::cos(r));
    };
    auto close = [](int r, int gr, int b, const QColor& want) {
        // Each channel may differ by up to 59 from the quarter's colour, which allows for blending
        // near edges.
        return std::abs(r - want.red()) < 60 && std::abs(gr - want.green()) < 60 && std::abs(b - want.blue()) < 60;
    };
    const std::string folder = std::string(SV_BINARY_DIR) + "/artefacts";
    fs::create_directories(folder);
    struct Case {
        int ms;
        double angle;
    };
    // Half-way the two keys' plain mix is 0°; a rule that turned the far
    // way round would show 180° there.
    for (const Case& c : {Case{0, 90.0}, Case{2500, 45.0}, Case{5000, 0.0}, Case{7500, -45.0}}) {
        SCOPED_TRACE(c.ms);
        axis.position = c.ms;
        g.refreshStage();
        // The stage is refreshed for the new axis position, and the time is sent so the wall shows
        // the same moment.
        g.sendTimeToServers();
        // value(0) makes a missing rotation read as 0, which fails every case except the 5000 one.
        ASSERT_NEAR(g.effectRotationAt(mediaId).value(0), c.angle, 1e-9);

        const std::string name = "rotation_" + std::to_string(c.ms);
        QCoreApplication::processEvents();
        const QImage stageShot = render(700, 400);
        save(stageShot, QString::fromStdString(name + "_stage"));
        for (int k = 0; k < 4; ++k) {
            const QPointF at = quarterAt(k, c.angle);
            const QRgb px =
                stageShot.pixel(int(std::lround(stage::toScene(at.x()))), int(std::lround(stage::toScene(at.y()))));
            EXPECT_TRUE(close(qRed(px), qGreen(px), qBlue(px), quarters[k]))
                << "stage: quarter " << k << " at " << at.x() << "," << at.y() << " shows " << qRed(px) << ","
                << qGreen(px) << "," << qBlue(px);
        }

        e2e::Screenshot shot;
        const bool same = testsupport::WaitUntil(
            [&] {
                if (!e2e::GrabScreen(shot, server.Display())) return false;
                for (int k = 0; k < 4; ++k) {
                    const QPointF at = quarterAt(k, c.angle);
                    // The device is at the stage origin and has the screen's size, so stage units
                    // are read as wall pixels directly.
                    const int x = int(std::lround(at.x())), y = int(std::lround(at.y()));
                    if (!close(shot.R(x, y), shot.G(x, y), shot.B(x, y), quarters[k])) return false;
                }
                return true;
            },
            std::chrono::seconds(30));
        if (shot.width > 0)
            QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888)
                .save(QString::fromStdString(folder + "/" + name + "_server.png"));
        EXPECT_TRUE(same) << "the wall does not show " << c.angle << "°";
    }
    // Disconnected here, after the checks, to undo the earlier setConnected(true).
    g.setConnected(false);
}

}  // namespace
