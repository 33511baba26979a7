#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QBuffer>
#include <QPaintEvent>
#include <QFileInfo>
#include <QImageWriter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include "kestrane/picitem.h"
#include "kestrane/resizeitem.h"
#include "platform/picture.h"
#include "kestrane/videoitem.h"
#include "stagefixture.h"

namespace {

class SceneTest : public StageTest {
protected:
    MediaSource libraryPicture(int kind = 1) {
        MediaSource m;
        m.kind = kind;
        m.path = picture(400, 300, Qt::red, "drop.png");
        m.fileName = "drop.png";
        m.duration = 3000;
        m.nativeWidth = 400;
        m.nativeHeight = 300;
        m.width = 400;
        m.height = 300;
        return m;
    }
};

TEST_F(SceneTest, DragsAreAcceptedOnlyForMediaItemsWithALayer) {
    struct Case {
        const char* what;
        const char* source;  // null: no property
        const char* type;
        int rows;
        bool accepted;
    } cases[] = {
        {"media item", "media", "item", 1, true},
        {"media folder", "media", "folder", 1, false},
        {"no source type", nullptr, "item", 1, false},
        {"only the filler row", "media", "item", 0, false},
    };
    for (const Case& c : cases) {
        axis.rows = c.rows;
        QMimeData mime;
        if (c.source) mime.setProperty("sourceType", QString(c.source));
        mime.setProperty("mediaType", QString(c.type));
        EXPECT_EQ(dragOver(&mime, QPointF(50, 50)), c.accepted) << c.what;
    }
}

TEST_F(SceneTest, ADropAtTheMarginCornerLandsAtStageOriginAndIsAnnounced) {
    QSignalSpy dropped(scene(), &Scene::itemDropped);
    axis.position = 1234;
    std::unique_ptr<QMimeData> mime(mediaMime(libraryPicture()));
    drop(mime.get(), QPointF(8, 8));
    ASSERT_EQ(dropped.size(), 1);
    const int id = dropped[0][0].toInt();
    EXPECT_EQ(dropped[0][1].toInt(), -1);
    EXPECT_EQ(dropped[0][2].toInt(), -1);
    const MediaSource* r = GConfig::instance().mediaSource(id);
    ASSERT_NE(r, nullptr);
    EXPECT_DOUBLE_EQ(r->x, 0.0);
    EXPECT_DOUBLE_EQ(r->y, 0.0);
    EXPECT_EQ(r->start, 1234);  // the play position on an empty layer
    EXPECT_EQ(r->layer, 0);
    auto* item = dynamic_cast<PicItem*>(scene()->stageItem(id, stage::kMediaType));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isSelected());
    EXPECT_EQ(GConfig::instance().editMode(), 1);
    EXPECT_EQ(window.waiting.first(), true);

    // The next one starts 1 ms after the layer's latest end.
    std::unique_ptr<QMimeData> next(mediaMime(libraryPicture()));
    drop(next.get(), QPointF(108, 58));
    ASSERT_EQ(dropped.size(), 2);
    const MediaSource* second = GConfig::instance().mediaSource(dropped[1][0].toInt());
    EXPECT_EQ(second->start, 1234 + 3000 + 1);
    EXPECT_DOUBLE_EQ(second->x, 800.0);
    EXPECT_DOUBLE_EQ(second->y, 400.0);
    axis.position = 1500;  // inside the first one's window
    scene()->advance();
    const QImage image = render(300, 200);
    save(image, "stage_drop");
    EXPECT_TRUE(near(image.pixel(30, 30), QColor(Qt::red), 10));
}

TEST_F(SceneTest, RefusedDropsWarnAndCreateNothing) {
    struct Case {
        const char* what;
        int nearRow;
        QList<int> locked;
        int selected;
        const char* text;
    } cases[] = {
        {"no layer", -1, {}, 1, "请先在时间轴上添加图层，然后才能把素材拖入舞台"},
        {"locked layer", 0, {0}, 1, "时间轴上的当前图层已锁定，请先解锁"},
        {"two media", 0, {}, 2, "不支持同时拖动多个媒体到舞台"},
    };
    for (const Case& c : cases) {
        axis.nearRow = c.nearRow;
        axis.locked = c.locked;
        window.waiting.clear();
        QSignalSpy dropped(scene(), &Scene::itemDropped);
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        std::unique_ptr<QMimeData> mime(mediaMime(libraryPicture(), c.selected));
        drop(mime.get(), QPointF(50, 50));
        ASSERT_EQ(prompts.calls().size(), 1) << c.what;
        EXPECT_EQ(prompts.calls()[0].title, "操作出错");
        EXPECT_EQ(prompts.calls()[0].text, QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(dropped.size(), 0) << c.what;
        EXPECT_TRUE(GConfig::instance().media().isEmpty()) << c.what;
        EXPECT_EQ(window.waiting, QList<bool>({true, false})) << c.what;
    }
}

TEST_F(SceneTest, ADropOfAnotherKindIsNeitherStoredNorAnnounced) {
    for (int kind : {99, 2, -1}) {
        window.waiting.clear();
        QSignalSpy dropped(scene(), &Scene::itemDropped);
        std::unique_ptr<QMimeData> mime(mediaMime(libraryPicture(kind)));
        drop(mime.get(), QPointF(50, 50));
        EXPECT_EQ(dropped.size(), 0) << kind;
        EXPECT_TRUE(GConfig::instance().media().isEmpty()) << kind;
        EXPECT_EQ(window.waiting, QList<bool>({true, false})) << kind;
    }
    // A current row that takes no media ends the drop quietly too.
    axis.currentRow = -1;
    QSignalSpy dropped(scene(), &Scene::itemDropped);
    std::unique_ptr<QMimeData> mime(mediaMime(libraryPicture()));
    drop(mime.get(), QPointF(50, 50));
    EXPECT_EQ(dropped.size(), 0);
    EXPECT_TRUE(GConfig::instance().media().isEmpty());
}

TEST_F(SceneTest, ADropArrivingDuringADropIsIgnored) {
    QSignalSpy dropped(scene(), &Scene::itemDropped);
    std::unique_ptr<QMimeData> first(mediaMime(libraryPicture()));
    std::unique_ptr<QMimeData> second(mediaMime(libraryPicture()));
    bool secondRan = false;
    // Delivered while the first drop waits in its event loop.
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(scene()->dropRunning());
        drop(second.get(), QPointF(200, 100));
        secondRan = true;
    });
    drop(first.get(), QPointF(50, 50));
    EXPECT_TRUE(secondRan);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(GConfig::instance().media().size(), 1);
    EXPECT_FALSE(scene()->dropRunning());
    // Afterwards drops run again.
    std::unique_ptr<QMimeData> third(mediaMime(libraryPicture()));
    drop(third.get(), QPointF(80, 80));
    EXPECT_EQ(dropped.size(), 2);
}

TEST_F(SceneTest, ARubberBandSelectsTheSameItemsEitherWay) {
    GraphicsItem* a = addPicture(400, 400, 400, 400);     // scene 58 .. 108
    GraphicsItem* b = addPicture(1600, 400, 400, 400);    // scene 208 .. 258
    GraphicsItem* c = addPicture(1600, 2000, 400, 400);   // scene (208, 258)
    struct Case {
        QPointF from, to;
    } cases[] = {{{40, 40}, {220, 120}}, {{220, 120}, {40, 40}}};
    for (const Case& cs : cases) {
        scene()->clearSelection();
        drag(cs.from, cs.to);
        EXPECT_TRUE(a->isSelected());
        EXPECT_TRUE(b->isSelected());
        EXPECT_FALSE(c->isSelected());
    }
    // A press on empty stage clears the selection and the records' flags.
    mouse(QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPointF(400, 300), Qt::LeftButton, Qt::NoButton);
    EXPECT_TRUE(scene()->selectedItems().isEmpty());
    for (const MediaSource& m : GConfig::instance().media()) EXPECT_FALSE(m.selected);
}

TEST_F(SceneTest, AlignmentMovesTheOthersToTheFocusedItem) {
    struct Case {
        int mode;
        double x, y;  // where the other (400 x 200 at 2000, 3000) lands
    } cases[] = {
        {1, 100, 3000}, {2, 100 + 800 - 400, 3000}, {3, 100 + 400 - 200, 3000},
        {4, 2000, 200}, {5, 2000, 200 + 600 - 200}, {6, 2000, 200 + 300 - 100},
    };
    for (bool devices : {false, true}) {
        for (const Case& c : cases) {
            GConfig& g = GConfig::instance();
            g.setEditModeValue(devices ? 0 : 1);
            QGraphicsItem* ref;
            QGraphicsItem* other;
            if (devices) {
                ref = scene()->stageItem(addDevice(800, 600, 100, 200), stage::kDeviceType);
                other = scene()->stageItem(addDevice(400, 200, 2000, 3000), stage::kDeviceType);
            } else {
                ref = addPicture(100, 200, 800, 600);
                other = addPicture(2000, 3000, 400, 200);
            }
            scene()->advance();
            ref->setSelected(true);
            other->setSelected(true);
            ref->setFocus();
            scene()->alignSelectedItems(c.mode);
            const int id = stage::itemId(other);
            const double x = devices ? g.device(id)->stageX : g.mediaSource(id)->x;
            const double y = devices ? g.device(id)->stageY : g.mediaSource(id)->y;
            EXPECT_DOUBLE_EQ(x, c.x) << devices << " " << c.mode;
            EXPECT_DOUBLE_EQ(y, c.y) << devices << " " << c.mode;
            EXPECT_DOUBLE_EQ(other->x(), c.x * 0.125 + 8) << devices << " " << c.mode;
            // Nothing moves in device editing while connected.
            if (devices) {
                g.setConnected(true);
                g.device(id)->stageX = 2000;
                scene()->alignSelectedItems(1);
                EXPECT_DOUBLE_EQ(g.device(id)->stageX, 2000);
                g.setConnected(false);
            }
            scene()->clearStage();
            g.media().clear();
            g.devices().clear();
        }
    }
}

TEST_F(SceneTest, SelectItemFollowsTheEditingMode) {
    const int dev = addDevice(800, 600, 0, 0);
    GraphicsItem* pic = addPicture(4000, 0, 400, 400);
    GConfig::instance().setEditModeValue(1);
    scene()->selectItem(dev, stage::kDeviceType);
    EXPECT_FALSE(scene()->stageItem(dev, stage::kDeviceType)->isSelected());
    scene()->selectItem(pic->mediaId(), stage::kMediaType);
    EXPECT_TRUE(pic->isSelected());
    GConfig::instance().setEditModeValue(0);
    scene()->advance();
    scene()->selectDeviceItem(dev);
    EXPECT_TRUE(scene()->stageItem(dev, stage::kDeviceType)->isSelected());
}

TEST_F(SceneTest, FramesReachOnlyAVideoItemThatStillExists) {
    MediaSource m = libraryPicture(0);
    m.start = 0;
    m.layer = 0;
    GConfig::instance().setMediaRecord(m, 1);
    preview.addHandle = reinterpret_cast<void*>(quintptr(7));
    hooks->addMediaItem(1);
    scene()->advance();  // shown under the play head: its preview opens
    auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->loadFailed());
    EXPECT_EQ(GConfig::instance().mediaSource(1)->previewHandle, preview.addHandle);
    EXPECT_EQ(preview.calls.value(0), "add 1 0 " + m.path + " 1");  // the user value is the media id

    // A 2 x 2 frame, bottom-up, blue first, rows padded to 8 bytes.
    const unsigned char frame[16] = {255, 0, 0, 255, 0, 0, 0, 0,     // bottom row: blue
                                     0, 0, 255, 0, 0, 255, 0, 0};    // top row: red
    BITMAPINFOHEADER format{};
    format.biWidth = 2;
    format.biHeight = 2;
    format.biBitCount = 24;
    format.biSizeImage = 16;
    VideoItem::frameCallback(preview.addHandle, (void*)frame, &format, 0, 1, 1, 2, reinterpret_cast<void*>(quintptr(1)));
    spinUntil([&] { return !video->frame().isNull(); }, 2000);
    ASSERT_FALSE(video->frame().isNull());
    EXPECT_EQ(video->frame().pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(video->frame().pixelColor(0, 1), QColor(Qt::blue));

    // A frame of another preview media under the same id is dropped.
    const unsigned char green[16] = {0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    VideoItem::frameCallback(reinterpret_cast<void*>(quintptr(99)), (void*)green, &format, 0, 1, 0, 2,
                             reinterpret_cast<void*>(quintptr(1)));
    QCoreApplication::processEvents();
    EXPECT_EQ(video->frame().pixelColor(0, 0), QColor(Qt::red));

    // After the item is gone, a frame posted for its id finds nothing.
    GConfig::instance().removeMedia(1);
    EXPECT_EQ(scene()->stageItem(1, stage::kMediaType), nullptr);
    EXPECT_TRUE(preview.calls.contains("remove 7"));
    VideoItem::frameCallback(preview.addHandle, (void*)frame, &format, 0, 1, 0, 2, reinterpret_cast<void*>(quintptr(1)));
    QCoreApplication::processEvents();
    EXPECT_EQ(scene()->stageItem(1, stage::kMediaType), nullptr);
}

// A show of thousands of videos opens only the previews the stage needs: an
// item's preview opens when it is shown (or, while the preview plays, a
// little before its window, so that it starts in step), and one that no
// item has needed for a while is closed again, also while the preview plays
// (a clip whose window has passed holds no file, decoder or frame).
TEST_F(SceneTest, AVideosPreviewOpensWhenNeededAndClosesWhenIdle) {
    GConfig& g = GConfig::instance();
    MediaSource m = libraryPicture(0);
    m.start = 10000;
    m.duration = 3000;
    m.layer = 0;
    g.setMediaRecord(m, 1);
    preview.addHandle = reinterpret_cast<void*>(quintptr(7));
    hooks->addMediaItem(1);
    auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(video, nullptr);
    auto count = [&](const char* prefix) { return int(preview.calls.filter(QRegularExpression(prefix)).size()); };
    struct Step {
        const char* what;
        int position;
        bool playing;
        bool hidden;
        bool closeIdle;  // the stage's idle closing runs, with no grace
        int adds, removes;
        bool open;
    } steps[] = {
        {"made outside its window", 0, false, false, false, 0, 0, false},
        {"paused 5 s before its window", 5000, false, false, true, 0, 0, false},
        {"playing 5 s before: opened ahead", 5000, true, false, false, 1, 0, true},
        {"playing in its window: kept", 11000, true, false, true, 1, 0, true},
        {"playing past it: closed", 20000, true, false, true, 1, 1, false},
        {"paused past it: stays closed", 20000, false, false, true, 1, 1, false},
        {"shown again: opened again", 11000, false, false, false, 2, 1, true},
        {"shown: kept", 11000, false, false, true, 2, 1, true},
        {"its layer hidden: closed", 11000, false, true, true, 2, 2, false},
        {"hidden: not opened", 11000, false, true, false, 2, 2, false},
    };
    for (const Step& s : steps) {
        axis.position = s.position;
        g.setPreviewPlaying(s.playing);
        g.mediaSource(1)->hidden = s.hidden;
        scene()->advance();
        if (s.closeIdle) scene()->closeIdlePreviews(0);
        EXPECT_EQ(count("^add "), s.adds) << s.what;
        EXPECT_EQ(count("^remove 7$"), s.removes) << s.what;
        EXPECT_EQ(video->previewHandle() != nullptr, s.open) << s.what;
        EXPECT_EQ(g.mediaSource(1)->previewHandle, video->previewHandle()) << s.what;
        if (!s.open) {
            EXPECT_TRUE(video->frame().isNull()) << s.what;
        }
    }
    g.setPreviewPlaying(false);
    // A preview opened while the preview runs faster joins at that rate.
    g.mediaSource(1)->hidden = false;
    g.setPreviewRate(2.0);
    preview.calls.clear();
    scene()->advance();
    EXPECT_TRUE(preview.calls.contains(QStringLiteral("rate 2 7"))) << preview.calls.join(", ").toStdString();
    g.setPreviewRate(1.0);
    hooks->removeMediaItem(1);
}

// Frames find their item by its media id, also among many items, and only
// while the item is on the stage.
TEST_F(SceneTest, FramesReachTheirItemAmongManyOnlyWhileItIsOnTheStage) {
    GConfig& g = GConfig::instance();
    for (int id = 1; id <= 50; ++id) {
        MediaSource m = libraryPicture(0);
        m.start = 0;
        g.setMediaRecord(m, id);
        hooks->addMediaItem(id);
    }
    auto* target = dynamic_cast<VideoItem*>(scene()->stageItem(37, stage::kMediaType));
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(scene()->videoItem(37), target);
    QImage red(2, 2, QImage::Format_RGB888);
    red.fill(Qt::red);
    Scene::postFrame(37, nullptr, red);
    ASSERT_TRUE(spinUntil([&] { return !target->frame().isNull(); }, 2000));
    for (int id = 1; id <= 50; ++id)
        if (id != 37) {
            EXPECT_TRUE(dynamic_cast<VideoItem*>(scene()->stageItem(id, stage::kMediaType))->frame().isNull());
        }
    scene()->removeItem(target);
    EXPECT_EQ(scene()->videoItem(37), nullptr);
    scene()->addItem(target);
    EXPECT_EQ(scene()->videoItem(37), target);
    delete target;
    EXPECT_EQ(scene()->videoItem(37), nullptr);
    Scene::postFrame(37, nullptr, red);
    QCoreApplication::processEvents();
    for (int id = 1; id <= 50; ++id) hooks->removeMediaItem(id);
}

// A GUI thread that falls behind the previews (an open, a stall) finds one
// frame a media waiting for it, not every frame decoded meanwhile (1080p
// frames at 25 a second each); each item shows the latest.
TEST_F(SceneTest, FramesTheStageFallsBehindOnWaitOneAMediaAndTheLatestIsShown) {
    GConfig& g = GConfig::instance();
    constexpr int kVideos = 3;
    for (int id = 1; id <= kVideos; ++id) {
        MediaSource m = libraryPicture(0);
        m.start = 0;
        g.setMediaRecord(m, id);
        hooks->addMediaItem(id);
    }
    struct Deliveries : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() >= QEvent::User) ++count;
            return false;
        }
    } deliveries;
    scene()->installEventFilter(&deliveries);
    // One frame after another from the library's thread, the GUI thread
    // busy elsewhere: a 2 x 2 bottom-up frame whose red counts the frames.
    constexpr int kFrames = 50;
    std::thread library([] {
        for (int i = 1; i <= kFrames; ++i)
            for (int id = 1; id <= kVideos; ++id) {
                unsigned char frame[16] = {};
                for (int p : {0, 3, 8, 11}) {
                    frame[p] = uchar(id * 60);  // blue: the media
                    frame[p + 2] = uchar(i);    // red: the frame
                }
                BITMAPINFOHEADER format{};
                format.biWidth = 2;
                format.biHeight = 2;
                format.biBitCount = 24;
                format.biSizeImage = 16;
                VideoItem::frameCallback(nullptr, frame, &format, 0, 1, 0, 2, reinterpret_cast<void*>(quintptr(id)));
            }
    });
    library.join();
    auto video = [&](int id) { return dynamic_cast<VideoItem*>(scene()->stageItem(id, stage::kMediaType)); };
    ASSERT_TRUE(spinUntil(
        [&] {
            for (int id = 1; id <= kVideos; ++id)
                if (video(id)->frame().isNull()) return false;
            return true;
        },
        5000));
    QCoreApplication::sendPostedEvents(scene());
    EXPECT_EQ(deliveries.count, 1) << "frames handed to the scene one by one";
    for (int id = 1; id <= kVideos; ++id)
        EXPECT_EQ(video(id)->frame().pixelColor(0, 0), QColor(kFrames, 0, id * 60)) << "media " << id;
    scene()->removeEventFilter(&deliveries);
    for (int id = 1; id <= kVideos; ++id) hooks->removeMediaItem(id);
}

TEST_F(SceneTest, AVideoWithoutMediaInformationReleasesItsPreview) {
    struct Case {
        const char* what;
        quintptr handle;
        int info;
        int minAsked;       // questions for the information, at least
        QStringList after;  // the calls after the last question
    } cases[] = {
        // Asked at once, then again while it is not open, then released.
        {"no information", 9, 0, 2, {"remove 9"}},
        {"not opened", 0, 1, 0, {}},
    };
    for (const Case& c : cases) {
        GConfig::instance().media().clear();
        MediaSource m = libraryPicture(0);
        GConfig::instance().setMediaRecord(m, 1);
        preview.calls.clear();
        preview.addHandle = reinterpret_cast<void*>(c.handle);
        preview.infoResult = c.info;
        hooks->addMediaItem(1);
        scene()->advance();
        auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
        ASSERT_NE(video, nullptr);
        EXPECT_TRUE(video->loadFailed()) << c.what;
        EXPECT_EQ(video->handle(0), nullptr) << c.what;
        EXPECT_EQ(GConfig::instance().mediaSource(1)->previewHandle, nullptr) << c.what;
        QStringList calls = preview.calls.mid(1);
        int asked = 0;
        while (!calls.isEmpty() && calls.first() == QStringLiteral("info %1").arg(c.handle)) {
            calls.removeFirst();
            ++asked;
        }
        EXPECT_GE(asked, c.minAsked) << c.what;
        EXPECT_EQ(calls, c.after) << c.what;
        hooks->removeMediaItem(1);
    }
}

TEST_F(SceneTest, AVideoTheLibraryOpensLateIsAskedAgainAndKept) {
    MediaSource m = libraryPicture(0);
    GConfig::instance().setMediaRecord(m, 1);
    preview.addHandle = reinterpret_cast<void*>(quintptr(7));
    preview.infoResult = 0;
    // The media is open by the second question: the first one after a
    // pause is asked however long the pause took on a busy machine.
    int asked = 0;
    preview.onCall = [&](const QString& call) {
        if (call.startsWith(QStringLiteral("info")) && ++asked == 2) preview.infoResult = 1;
    };
    hooks->addMediaItem(1);
    scene()->advance();
    preview.onCall = nullptr;
    auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->loadFailed());
    EXPECT_EQ(GConfig::instance().mediaSource(1)->previewHandle, reinterpret_cast<void*>(quintptr(7)));
    EXPECT_EQ(preview.calls.filter(QStringLiteral("info 7")).size(), 2);
    EXPECT_EQ(preview.calls.filter(QStringLiteral("remove")).size(), 0);
    hooks->removeMediaItem(1);
}

TEST_F(SceneTest, AVideoTheLibraryHasOpenIsNotKeptWaiting) {
    MediaSource m = libraryPicture(0);
    GConfig::instance().setMediaRecord(m, 1);
    preview.addHandle = reinterpret_cast<void*>(quintptr(7));
    preview.infoResult = 1;
    // Anything posted before the item is made stays posted until the
    // caller's own loop comes round: the item runs no events of its own.
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    hooks->addMediaItem(1);
    scene()->advance();
    EXPECT_FALSE(ran);
    auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(video, nullptr);
    EXPECT_FALSE(video->loadFailed());
    EXPECT_EQ(preview.calls.filter(QStringLiteral("info 7")).size(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
    hooks->removeMediaItem(1);
}

TEST_F(SceneTest, APictureThatCannotBeLoadedHasNoHandlesAndNoPicture) {
    MediaSource m = libraryPicture();
    m.path = QString::fromStdString((dir / "missing.png").string());
    m.start = 0;
    GConfig::instance().setMediaRecord(m, 1);
    hooks->addMediaItem(1);
    auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(pic, nullptr);
    EXPECT_TRUE(pic->loadFailed());
    EXPECT_EQ(pic->handle(0), nullptr);
    pic->show();
    EXPECT_FALSE(near(render(200, 100).pixel(30, 30), QColor(Qt::red), 60));
}

// A stage picture is kept at the size the stage draws it, never at the size
// its file claims (a few bytes can claim thousands of pixels each way), and
// never larger than the file: red on its left half, blue on its right.
TEST_F(SceneTest, APictureIsKeptAtTheSizeTheStageDrawsIt) {
    GConfig& g = GConfig::instance();
    struct Case {
        const char* what;
        QSize file;        // pixels of the picture file
        QSizeF onStage;    // stage units of the record (drawn at 0.125)
        QSize kept;        // what the item keeps once drawn
    } cases[] = {
        {"drawn smaller than the file", {4000, 2000}, {4000, 2000}, {500, 250}},
        {"drawn larger than the file", {40, 20}, {4000, 2000}, {40, 20}},
        {"drawn much smaller later", {4000, 2000}, {800, 400}, {100, 50}},
    };
    for (const Case& c : cases) {
        QImage image(c.file, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter(&image).fillRect(0, 0, c.file.width() / 2, c.file.height(), Qt::red);
        const QString path = QString::fromStdString((dir / "halves.png").string());
        ASSERT_TRUE(image.save(path));
        MediaSource m = libraryPicture();
        m.path = path;
        m.width = 4000;
        m.height = 2000;
        g.setMediaRecord(m, 1);
        hooks->addMediaItem(1);
        auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
        ASSERT_NE(pic, nullptr);
        pic->show();
        EXPECT_TRUE(pic->keptPicture().isNull()) << c.what << ": nothing decoded before it is drawn";
        render();
        // A record resized afterwards is drawn at its new size.
        g.mediaSource(1)->width = c.onStage.width();
        g.mediaSource(1)->height = c.onStage.height();
        const QImage shot = render();
        EXPECT_EQ(pic->keptPicture().size(), c.kept) << c.what;
        const int w = int(c.onStage.width() / 8), h = int(c.onStage.height() / 8);
        EXPECT_TRUE(near(shot.pixel(8 + w / 4, 8 + h / 2), QColor(Qt::red))) << c.what;
        EXPECT_TRUE(near(shot.pixel(8 + 3 * w / 4, 8 + h / 2), QColor(Qt::blue))) << c.what;
        hooks->removeMediaItem(1);
    }
}

namespace {

// Whether memory freed goes back to the system at once: a sanitizer's
// allocator holds freed blocks back to catch late uses.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryReturns = false;
#else
constexpr bool kFreedMemoryReturns = true;
#endif

// The process's resident memory in bytes; -1 when the system does not say.
qint64 residentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

}  // namespace

// A large still drawn small keeps only the copy drawn; a zoom's next size
// keeps the whole decode for the sizes after it, until no new size has been
// asked for a while; the stage shows the same picture throughout. A file no
// item shows any more leaves nothing behind.
TEST_F(SceneTest, AStillsWholeDecodeIsKeptOnlyWhileTheStageAsksForNewSizes) {
    GConfig& g = GConfig::instance();
    kestrane::PictureCache& cache = kestrane::PictureCache::instance();
    cache.clear();
    QImage image(4000, 4000, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QPainter(&image).fillRect(0, 0, 2000, 4000, Qt::red);
    const QString path = QString::fromStdString((dir / "big.png").string());
    ASSERT_TRUE(image.save(path));
    image = QImage();
    MediaSource m = libraryPicture();
    m.path = path;
    m.width = 400;
    m.height = 400;
    g.setMediaRecord(m, 1);
    auto shows = [&](const QImage& shot, int w) {
        return near(shot.pixel(8 + w / 4, 8 + w / 2), QColor(Qt::red)) &&
               near(shot.pixel(8 + 3 * w / 4, 8 + w / 2), QColor(Qt::blue));
    };
    // The decode is 4000 x 4000 at 3 or 4 bytes a pixel.
    constexpr qint64 kDecode = qint64(40) << 20;
    const qint64 empty = residentBytes();
    ASSERT_GT(empty, 0);
    hooks->addMediaItem(1);
    auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(pic, nullptr);
    pic->show();
    EXPECT_TRUE(shows(render(), 50));
    ASSERT_EQ(pic->keptPicture().size(), QSize(50, 50));
    if (kFreedMemoryReturns) {
        // A freed decode leaves the resident count a moment after the
        // picture arrives, later still on a busy machine.
        qint64 drawn = 0;
        EXPECT_TRUE(spinUntil([&] { return (drawn = residentBytes()) - empty < kDecode; }, 2000))
            << "resident " << empty << " before, " << drawn << " once drawn small";
    }
    EXPECT_EQ(cache.dropIdle(0), 0);

    // Zoomed in: a larger size reads the file, and the decode stays for the
    // next sizes while they come.
    g.mediaSource(1)->width = 1600;
    g.mediaSource(1)->height = 1600;
    EXPECT_TRUE(shows(render(), 200));
    EXPECT_EQ(pic->keptPicture().size(), QSize(200, 200));
    EXPECT_EQ(cache.dropIdle(60000), 0) << "given back while a zoom may still want it";
    const qint64 before = residentBytes();
    EXPECT_EQ(cache.dropIdle(0), 1);
    if (kFreedMemoryReturns) {
        qint64 after = 0;
        EXPECT_TRUE(spinUntil([&] { return before - (after = residentBytes()) > kDecode; }, 2000))
            << "resident " << before << " before, " << after << " after";
    }
    // The same picture on the stage, without a read.
    EXPECT_TRUE(shows(draw(), 200));
    EXPECT_FALSE(cache.busy());

    hooks->removeMediaItem(1);
    EXPECT_EQ(cache.dropIdle(0), 1) << "the file's copy outlives its item";
    EXPECT_EQ(cache.dropIdle(0), 0);
}

// The shared decoder busy (held here until let go, as a large picture an
// import reads on a busy PC holds it): the stage reads its pictures on a
// worker of its own, so its picture shows meanwhile, and the GUI never
// waits for either.
TEST_F(SceneTest, AStagePictureShowsWhileTheSharedDecoderIsBusy) {
    struct Hold {
        std::mutex lock;
        std::condition_variable wake;
        bool free = false;
        void release() {
            {
                std::lock_guard l(lock);
                free = true;
            }
            wake.notify_all();
        }
    };
    auto hold = std::make_shared<Hold>();
    struct Releaser {
        std::shared_ptr<Hold> h;
        ~Releaser() { h->release(); }
    } releaser{hold};
    platform::RunOnPictureDecoder([hold] {
        std::unique_lock l(hold->lock);
        hold->wake.wait(l, [&] { return hold->free; });
    });
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = QString::fromStdString((dir / "late.png").string());
    ASSERT_TRUE(image.save(path));
    MediaSource m = libraryPicture();
    m.path = path;
    m.width = 400;
    m.height = 200;
    GConfig::instance().setMediaRecord(m, 1);
    hooks->addMediaItem(1);
    auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(pic, nullptr);
    pic->show();
    // Not there yet when first drawn: a plain field, at once.
    draw();
    EXPECT_TRUE(pic->keptPicture().isNull());
    EXPECT_FALSE(pic->loadFailed());
    // Drawn again when it came, the shared decoder still held.
    EXPECT_TRUE(spinUntil(
        [&] {
            draw();
            return !pic->keptPicture().isNull();
        },
        30000));
    EXPECT_FALSE(pic->loadFailed());
    EXPECT_TRUE(near(render().pixel(8 + 25, 8 + 12), QColor(Qt::red)));
    hold->release();
    hooks->removeMediaItem(1);
}

namespace {

// Bytes the calling thread has read through the system so far (its I/O
// accounting); -1 when the system does not say.
qint64 bytesReadByThisThread() {
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// A picture written over the same file (its inode kept).
bool writeInPlace(const QString& path, const QImage& image, const char* format) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && image.save(&f, format);
}

}  // namespace

// A still as large as an 8K photo: the GUI thread reads its header to make
// the item (its size is known at once) and none of its pixels; the picture
// is decoded only when drawn, off the GUI thread.
TEST_F(SceneTest, AStillsItemReadsOnlyTheHeaderOfALargeFileOnTheGuiThread) {
    // Rows of noise, stored without compression: about 107 MB.
    QImage image(8192, 4352, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; ++x) row[x] = uchar((x * 7 + y * 13) ^ (x >> 3));
    }
    const QString path = QString::fromStdString((dir / "large.png").string());
    {
        QImageWriter writer(path, "png");
        writer.setCompression(0);
        ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    }
    image = QImage();
    const qint64 fileBytes = QFileInfo(path).size();
    ASSERT_GT(fileBytes, 80ll << 20);
    MediaSource m = libraryPicture();
    m.path = path;
    m.width = 800;
    m.height = 425;
    GConfig::instance().setMediaRecord(m, 1);
    const qint64 before = bytesReadByThisThread();
    ASSERT_GE(before, 0) << "no I/O accounting for threads";
    hooks->addMediaItem(1);
    const qint64 read = bytesReadByThisThread() - before;
    auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(pic, nullptr);
    EXPECT_LT(read, 1 << 20) << "the GUI thread read " << read << " of " << fileBytes << " bytes";
    EXPECT_EQ(pic->pictureSize(), QSize(8192, 4352));
    EXPECT_FALSE(pic->loadFailed());
    EXPECT_NE(pic->handle(0), nullptr);
    EXPECT_TRUE(pic->keptPicture().isNull());
    EXPECT_FALSE(kestrane::PictureCache::instance().busy()) << "nothing is decoded before it is drawn";
    hooks->removeMediaItem(1);
}

// A still written again in place, with its old size and its old
// modification time put back: the stage shows it as it is now.
TEST_F(SceneTest, AStillWrittenAgainInPlaceWithItsOldSizeAndTimeIsShownAsItIsNow) {
    // BMP: the same size of file for every picture of the same size.
    const QString path = QString::fromStdString((dir / "again.bmp").string());
    QImage red(40, 20, QImage::Format_RGB888);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path, "BMP"));
    MediaSource m = libraryPicture();
    m.path = path;
    m.width = 400;
    m.height = 200;
    GConfig::instance().setMediaRecord(m, 1);
    hooks->addMediaItem(1);
    auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(pic, nullptr);
    pic->show();
    ASSERT_TRUE(near(render().pixel(8 + 25, 8 + 12), QColor(Qt::red)));

    struct stat was {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &was), 0);
    QImage blue(40, 20, QImage::Format_RGB888);
    blue.fill(Qt::blue);
    ASSERT_TRUE(writeInPlace(path, blue, "BMP"));
    const timespec times[2] = {was.st_atim, was.st_mtim};  // as touch -d puts them back
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    struct stat now {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &now), 0);
    ASSERT_EQ(now.st_ino, was.st_ino);
    ASSERT_EQ(now.st_size, was.st_size);
    ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
    ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

    EXPECT_TRUE(spinUntil([&] { return near(render().pixel(8 + 25, 8 + 12), QColor(Qt::blue)); }, 30000))
        << "the stage still shows the picture the file held before";
    hooks->removeMediaItem(1);
}

// A stage picture that could not be shown (its file not there yet, or cut
// short where its pixels begin) is read again once its file changes.
TEST_F(SceneTest, APictureThatCouldNotBeShownIsReadAgainWhenItsFileChanges) {
    QImage good(40, 20, QImage::Format_RGB32);
    good.fill(Qt::red);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(good.save(&buffer, "PNG"));
    }
    struct Case {
        const char* what;
        QByteArray first;  // what the file holds first (null: no file)
    } cases[] = {
        {"no file yet", QByteArray()},
        {"cut short after its header", png.left(40)},
    };
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        const QString path = QString::fromStdString((dir / ("late" + std::to_string(id) + ".png")).string());
        if (!c.first.isNull()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.first);
        }
        MediaSource m = libraryPicture();
        m.path = path;
        m.width = 400;
        m.height = 200;
        GConfig::instance().setMediaRecord(m, id);
        hooks->addMediaItem(id);
        auto* pic = dynamic_cast<PicItem*>(scene()->stageItem(id, stage::kMediaType));
        ASSERT_NE(pic, nullptr);
        pic->show();
        render();
        ASSERT_TRUE(pic->loadFailed()) << c.what;
        ASSERT_FALSE(near(render().pixel(8 + 25, 8 + 12), QColor(Qt::red))) << c.what;

        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(png), png.size());
        f.close();
        EXPECT_TRUE(spinUntil([&] { return near(render().pixel(8 + 25, 8 + 12), QColor(Qt::red)); }, 30000))
            << c.what << ": not read again";
        EXPECT_FALSE(pic->loadFailed()) << c.what;
        EXPECT_NE(pic->handle(0), nullptr) << c.what;
        hooks->removeMediaItem(id);
    }
}

TEST_F(SceneTest, ClearingTheStageKeepsOneHiddenTip) {
    addPicture(0, 0, 400, 400)->setSelected(true);
    addDevice(800, 600, 4000, 0);
    QCoreApplication::processEvents();
    spinUntil([] { return false; }, 150);  // the handles' cursor doubles are made
    hooks->clearStage();
    ASSERT_NE(scene()->tipItem(), nullptr);
    EXPECT_FALSE(scene()->tipItem()->isVisible());
    EXPECT_EQ(scene()->items().size(), 1);
}

// What a paint covered, short enough for a failure's message.
std::string regionText(const QRegion& region) {
    const QRect b = region.boundingRect();
    return std::to_string(region.rectCount()) + " rectangles within " + std::to_string(b.width()) + "x" +
           std::to_string(b.height()) + "+" + std::to_string(b.x()) + "+" + std::to_string(b.y());
}

// The stage's advance runs on every tick while the show plays and after
// every edit: its work follows what changed, not the size of the show. In a
// show of 60 videos (their previews open) and 60 stills, an advance with
// nothing changed places no item again, tells the preview nothing and
// draws nothing; a changed record places that item only, and the stage
// shows the change.
TEST_F(SceneTest, AnAdvanceWorksOnlyOnWhatChangedInAShowOfOneHundredTwentyMedia) {
    GConfig& g = GConfig::instance();
    axis.position = 1000;
    g.setPreviewPlaying(false);
    QList<int> videos, stills;
    for (int i = 0; i < 60; ++i) {
        MediaSource m = libraryPicture(0);
        m.start = 0;
        m.duration = 5000;
        m.layer = 0;
        m.x = (i % 10) * 480;
        m.y = (i / 10) * 360;
        m.previewHandle = reinterpret_cast<void*>(quintptr(100 + i));
        const int id = g.nextMediaId();
        m.id = id;
        g.setMediaRecord(m, id);
        hooks->addMediaItem(id);
        videos << id;
    }
    for (int i = 0; i < 60; ++i)
        stills << addPicture((i % 10) * 480, 3000 + (i / 10) * 360, 400, 300, 0, 10000)->mediaId();
    // Every paint of the stage's view from here on.
    struct Paints : QObject {
        QRegion painted;
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent*>(e)->region();
                ++count;
            }
            return false;
        }
    } paints;
    view()->viewport()->installEventFilter(&paints);
    auto settle = [&] {
        kestrane::PictureCache& pictures = kestrane::PictureCache::instance();
        spinUntil([&] { return !pictures.busy(); }, 30000);
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    };
    auto advance = [&] {
        preview.calls.clear();
        paints.count = 0;
        paints.painted = QRegion();
        const quint64 before = scene()->placementsApplied();
        g.refreshStage();
        settle();
        return int(scene()->placementsApplied() - before);
    };

    EXPECT_EQ(advance(), 120);  // the first advance places every item
    EXPECT_EQ(preview.calls.filter(QRegularExpression("^layer ")).size(), 60);
    EXPECT_EQ(preview.calls.filter(QRegularExpression("^time ")).size(), 1);
    // The handles get their cursor doubles, shown as the handles are, from
    // the scene's timer.
    ASSERT_TRUE(spinUntil([&] {
        for (QGraphicsItem* item : scene()->items())
            if (auto* h = dynamic_cast<ResizeItem*>(item);
                h && (!h->cursorDouble() || h->cursorDouble()->isVisible() != h->isVisible()))
                return false;
        return true;
    }, 10000));
    render();
    settle();

    EXPECT_EQ(advance(), 0) << "nothing changed";
    EXPECT_TRUE(preview.calls.isEmpty()) << preview.calls.join(", ").toStdString();
    EXPECT_EQ(paints.count, 0) << "nothing changed, nothing drawn: " << regionText(paints.painted);

    // The play head moves inside every window: the preview hears the new
    // time once, and no item is placed again.
    axis.position = 2000;
    EXPECT_EQ(advance(), 0);
    EXPECT_EQ(preview.calls.join(", ").toStdString(), "time 2");

    // One still moved, one video's window moved: those two only.
    const int moved = stills.first();
    // Into the free band between the videos and the stills (a move that
    // grows the stage's extent draws that whole extent again).
    g.mediaSource(moved)->y = 2400;
    g.mediaSource(videos.last())->start = 500;
    EXPECT_EQ(advance(), 2);
    EXPECT_EQ(preview.calls.join(", ").toStdString(), "layer 159 1 0.5 5.5");
    // Drawn again: the still's old and new places (about 50 x 38 pixels
    // each), not the whole stage.
    int area = 0;
    for (const QRect& r : paints.painted) area += r.width() * r.height();
    EXPECT_GT(area, 0);
    EXPECT_LT(area, 10000) << "the view drew " << area << " pixels: " << regionText(paints.painted);
    const QImage image = render(700, 700);
    save(image, "stage_advance_moved_still");
    // 2400 stage units at 0.125 from the 8-pixel margin: y 308; 3000: 383.
    EXPECT_TRUE(near(image.pixel(20, 325), QColor(Qt::red))) << "the moved still where its record says";
    EXPECT_FALSE(near(image.pixel(20, 400), QColor(Qt::red))) << "and gone from where it was";
    EXPECT_TRUE(near(image.pixel(80, 400), QColor(Qt::red))) << "its neighbour stays";

    // Selected in its record, a still is selected on the stage.
    g.mediaSource(stills.last())->selected = true;
    EXPECT_EQ(advance(), 1);
    EXPECT_TRUE(scene()->stageItem(stills.last(), stage::kMediaType)->isSelected());

    // The play head leaves the videos' windows: they alone are hidden.
    axis.position = 7000;
    EXPECT_EQ(advance(), 60);
    for (int id : videos) EXPECT_FALSE(scene()->stageItem(id, stage::kMediaType)->isVisible());
    for (int id : stills) EXPECT_TRUE(scene()->stageItem(id, stage::kMediaType)->isVisible());
    view()->viewport()->removeEventFilter(&paints);
}

}  // namespace
