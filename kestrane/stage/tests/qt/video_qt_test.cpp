// A video item over the real media library, on a clip made by ffmpeg.
#include "kestrane/videoitem.h"
#include "stagefixture.h"
#include "velmar/kestrane.h"

namespace {

class VideoItemTest : public StageTest {
protected:
    void TearDown() override {
        GConfig::instance().setStageHooks(nullptr);
        StageTest::TearDown();
        Kestrane_RemoveMedia(nullptr);
    }
};

TEST_F(VideoItemTest, ARealPreviewShowsTheClipsFrame) {
    const std::string clip = (dir / "red.mp4").string();
    int status = -1;
    const std::string out = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0xff0000:s=64x48:rate=25 -t 1 -pix_fmt yuv420p '" +
            clip + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    GConfig& g = GConfig::instance();
    g.setPreview(nullptr);  // the media library's own preview
    MediaSource m;
    m.kind = 0;
    m.path = QString::fromStdString(clip);
    m.x = 0;
    m.y = 0;
    m.width = 640;
    m.height = 480;
    m.start = 0;
    m.duration = 1000;
    m.layer = 0;
    g.setMediaRecord(m, 1);
    hooks->addMediaItem(1);
    auto* video = dynamic_cast<VideoItem*>(scene()->stageItem(1, stage::kMediaType));
    ASSERT_NE(video, nullptr);
    video->show();
    scene()->advance();
    // The file opens on a worker; the stage goes on meanwhile.
    ASSERT_TRUE(spinUntil([&] { return g.mediaSource(1)->previewHandle != nullptr || video->loadFailed(); }, 10000));
    ASSERT_FALSE(video->loadFailed());
    ASSERT_TRUE(spinUntil([&] { return !video->frame().isNull(); }, 10000));
    EXPECT_EQ(video->frame().size(), QSize(64, 48));
    EXPECT_TRUE(near(video->frame().pixel(32, 24), QColor(Qt::red), 40));
    const QImage image = render(200, 100);
    save(image, "stage_video_frame");
    // 640 x 480 stage units at 0.125: 80 x 60 from (8, 8).
    EXPECT_TRUE(near(image.pixel(40, 30), QColor(Qt::red), 40));
    EXPECT_FALSE(near(image.pixel(120, 30), QColor(Qt::red), 60));

    // Removing the media takes the item off first; late frames find nothing.
    g.removeMedia(1);
    EXPECT_EQ(scene()->stageItem(1, stage::kMediaType), nullptr);
    QCoreApplication::processEvents();
}

// While the show plays, a clip whose window has passed gives back its
// preview (file, decoder, frames) once no item has needed it for a while,
// and the preview plays on for the clips that are shown.
TEST_F(VideoItemTest, APassedClipsPreviewClosesWhileTheShowPlaysOn) {
    const std::string shortClip = (dir / "short.mp4").string();
    const std::string longClip = (dir / "long.mp4").string();
    int status = -1;
    std::string out = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0xff0000:s=64x48:rate=25 -t 1 -pix_fmt yuv420p '" +
            shortClip + "' 2>&1 && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=s=64x48:rate=25 -t 20 "
                        "-pix_fmt yuv420p '" + longClip + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    GConfig& g = GConfig::instance();
    g.setPreview(nullptr);  // the media library's own preview
    const std::string clips[2] = {shortClip, longClip};
    const int ends[2] = {1000, 20000};
    VideoItem* videos[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        MediaSource m;
        m.kind = 0;
        m.path = QString::fromStdString(clips[i]);
        m.width = 640;
        m.height = 480;
        m.start = 0;
        m.duration = ends[i];
        m.layer = 0;
        g.setMediaRecord(m, i + 1);
        hooks->addMediaItem(i + 1);
        videos[i] = dynamic_cast<VideoItem*>(scene()->stageItem(i + 1, stage::kMediaType));
        ASSERT_NE(videos[i], nullptr);
        videos[i]->show();
    }
    scene()->advance();
    ASSERT_TRUE(spinUntil([&] { return videos[0]->previewHandle() && videos[1]->previewHandle(); }, 10000));
    ASSERT_TRUE(spinUntil([&] { return !videos[0]->frame().isNull() && !videos[1]->frame().isNull(); }, 10000));

    g.preview().setCurrentTimeline(0);
    g.setPreviewPlaying(true);
    g.preview().play();
    struct Pause {
        ~Pause() {
            GConfig::instance().preview().pause();
            GConfig::instance().setPreviewPlaying(false);
        }
    } pause;
    // The short clip's window has passed: the play head stands at 3 s.
    axis.position = 3000;
    EXPECT_EQ(scene()->closeIdlePreviews(0), 1);
    EXPECT_EQ(videos[0]->previewHandle(), nullptr);
    EXPECT_EQ(g.mediaSource(1)->previewHandle, nullptr);
    EXPECT_TRUE(videos[0]->frame().isNull()) << "a closed preview's frame is kept";
    ASSERT_NE(videos[1]->previewHandle(), nullptr);
    // The long clip plays on: new frames keep coming.
    qint64 seen = videos[1]->frame().cacheKey();
    int fresh = 0;
    EXPECT_TRUE(spinUntil(
        [&] {
            if (videos[1]->frame().cacheKey() != seen) {
                seen = videos[1]->frame().cacheKey();
                ++fresh;
            }
            return fresh >= 3;
        },
        10000))
        << "the preview stopped with the closed clip";
    for (int id = 1; id <= 2; ++id) g.removeMedia(id);
    QCoreApplication::processEvents();
}

}  // namespace
