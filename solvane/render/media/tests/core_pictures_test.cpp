// The core's own pictures made by the render media factory.
#include <gtest/gtest.h>

#include "core/MediaManager.h"
#include "core/Resources.h"
#include "media/MediaFactory.h"
#include "media/Pictures.h"
#include "support/CoreFakes.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {

// Gives the core one primary 1920 x 1080 monitor and fake services, so pictures the core sizes to
// its display come out at 1920 x 1080.
class CorePicturesRendered : public ::testing::Test {
protected:
    void SetUp() override {
        MY_MONITORINFO primary;
        primary.number = 1;
        primary.primary = 1;
        primary.monitor = {0, 0, 1920, 1080};
        displays.monitors = {primary};
        core.SetServices({&output, &factory, &displays, &system});
    }

    testsupport::TempDir dir;
    FakeOutputWindow output;
    RenderMediaFactory factory{[] { return false; }};
    FakeDisplayList displays;
    FakeSystemServices system;
    // Declared last, so it is built after the temporary directory and fakes and destroyed before
    // the services it was handed.
    CMediaManager core{dir.str()};
};

}  // namespace

TEST(RenderMediaFactoryPictures, MattingPictureIsAStillPicture) {
    RenderMediaFactory factory([] { return false; });
    // The matting kind is made as a CMattingImage yet reports the plain picture type; the plain
    // picture kind yields a BMP.
    auto media = factory.CreateMedia(kMediaMattingPicture);
    ASSERT_NE(dynamic_cast<CMattingImage*>(media.get()), nullptr);
    EXPECT_EQ(media->Common().type, kMediaPicture);
    EXPECT_NE(dynamic_cast<BMP*>(factory.CreateMedia(kMediaPicture).get()), nullptr);
}

TEST_F(CorePicturesRendered, DefaultBackgroundAndMattingAreLoaded) {
    core.CreateEmbeddedPictures();
    EXPECT_EQ(core.LoadDefaultBackground(), 1);
    // Set before LoadMattingImage; the render's mattingEnabled flag is checked below to follow it.
    core.m_nShowMatting = 1;
    core.LoadMattingImage();

    auto* background = dynamic_cast<BMP*>(core.m_pDefaultBackground);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->Common().name, "BKimage");
    EXPECT_EQ(background->Common().state, kMediaPlaying);
    EXPECT_EQ(background->m_nWidth, 1920);
    EXPECT_EQ(background->m_nHeight, 1080);
    // 1920 pixels times 3 bytes of BGR gives 5760, so rows carry no padding.
    EXPECT_EQ(background->m_nStride, 5760);
    EXPECT_EQ(background->FramePixelFormat(), kPixelFormatBGR);
    EXPECT_TRUE(background->m_bFrameReady);

    auto* matting = dynamic_cast<CMattingImage*>(core.m_pMatting);
    ASSERT_NE(matting, nullptr);
    EXPECT_EQ(matting->Common().name, "Matting");
    EXPECT_EQ(matting->Common().state, kMediaPlaying);
    ASSERT_GT(matting->m_nWidth, 0);
    // BGRA takes 4 bytes a pixel, again with no row padding.
    EXPECT_EQ(matting->m_nStride, 4 * matting->m_nWidth);
    EXPECT_EQ(matting->FramePixelFormat(), kPixelFormatBGRA);
    EXPECT_EQ(core.m_render.mattingEnabled, 1);
    // Transparent at its corner, opaque enough in its middle to be seen.
    auto lock = matting->LockMedia();
    const uint8_t* frame = matting->m_pFrame;
    // Byte 3 is the alpha of the first pixel, the top-left corner of the buffer.
    EXPECT_EQ(frame[3], 0);
    // The centre pixel's offset is row h/2 times the stride plus column w/2 times 4; for a 100 x
    // 50 picture that is 25 * 400 + 50 * 4 = 10200.
    const size_t middle = size_t(matting->m_nHeight / 2) * matting->m_nStride + size_t(matting->m_nWidth / 2) * 4;
    EXPECT_GT(frame[middle + 3], 0);
}

TEST_F(CorePicturesRendered, BytesThatDoNotDecodeAreRefusedAndLogged) {
    core.CreateEmbeddedPictures();
    util::LogCapture log;
    const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes that are no picture are refused, and the log line gives their count.
    EXPECT_FALSE(core.m_pMatting->LoadFromPictureData(junk, sizeof junk));
    EXPECT_FALSE(core.m_pDefaultBackground->LoadFromPictureData(nullptr, 0));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "matting picture: 8 bytes do not decode."));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "picture: 0 bytes do not decode."));
    // After a refused decode the matting is left in the not-loaded state.
    EXPECT_EQ(core.m_pMatting->Common().state, kMediaNotLoaded);
}
