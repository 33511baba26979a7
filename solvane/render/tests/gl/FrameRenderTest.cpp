// Frames drawn by the output renderer into a real window under Xvfb, read
// back from the back buffer before any swap and compared with values worked
// out by hand. Each frame is also saved as a PNG in the build folder.
#include "gl/GlTestSupport.h"

#include <QImage>
#include <QWindow>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <array>
#include <mutex>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "channel/ChannelLayout.h"
#include "channel/OutputChannel.h"
#include "core/MediaManager.h"
#include "core/SpecialActions.h"
#include "media/DisplayLead.h"
#include "media/FileVideo.h"
#include "media/InputVideo.h"
#include "media/Pictures.h"
#include "render/OutputRenderer.h"
#include "render/PictureTextures.h"
#include "support/support.h"

namespace {

constexpr int kW = 400;
constexpr int kH = 300;

// The output program's blend curve with its constants p = 1.2, a = 0.5.
double Blend(double x, double g) {
    if (x > 1.0) return 1.0;
    const double f = x < 0.5 ? 0.5 * std::pow(2.0 * x, 1.2) : 1.0 - 0.5 * std::pow(2.0 * (1.0 - x), 1.2);
    return std::pow(f, g);
}

class FrameRender : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_TRUE(OpenGlWindow(QRect(0, 0, kW, kH), window_, context_));

        core_.m_pChannelLayout = &layout_;
        core_.m_rcOutput = RECT{0, 0, kW, kH};
        renderer_.SetCore(&core_);
        core_.m_pRenderer = &renderer_;
    }

    void TearDown() override {
        if (context_ && context_->makeCurrent(window_.get())) {
            renderer_.ReleaseGL();
            renderer_.ReleaseProgram();
            context_->doneCurrent();
        }
        core_.m_pRenderer = nullptr;
        core_.m_pChannelLayout = nullptr;
    }

    OutputChannel& AddChannel(int x, int y, int w, int h) {
        auto ch = std::make_unique<OutputChannel>(x, y, w, h);
        ch->m_stageRect = RECT{x, y, x + w, y + h};
        ch->m_outputNumber = static_cast<int32_t>(layout_.m_channels.size()) + 1;
        layout_.m_nChannelWidth = w;
        layout_.m_nChannelHeight = h;
        return *layout_.m_channels.Append(std::move(ch));
    }

    void White() {
        core_.m_render.backgroundSelector = CoreRenderState::kSolidColour;
        core_.m_render.backgroundValue = 0xFFFFFF;
    }

    // Draws one frame and reads the back buffer (RGBA, rows from the bottom).
    // Unless told otherwise the display lists are rebuilt first.
    void Frame(const std::string& name, bool rebuildLists = true) {
        if (renderer_.FrameBuffer() == 0) {
            ASSERT_TRUE(renderer_.InitGL(kW, kH));
        }
        if (rebuildLists) renderer_.m_bRebuildLists = true;
        ASSERT_TRUE(renderer_.RenderOutput(0));
        glFinish();
        pixels_.assign(size_t(kW) * kH * 4, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        const char* bin = std::getenv("SV_BINARY_DIR");
        const std::filesystem::path dir = std::filesystem::path(bin ? bin : ".") / "artefacts";
        std::filesystem::create_directories(dir);
        QImage image(pixels_.data(), kW, kH, kW * 4, QImage::Format_RGBA8888);
        image.mirrored().save(QString::fromStdString((dir / (name + ".png")).string()));
    }

    // Channel c (0 red, 1 green, 2 blue) at (x, y), y from the bottom.
    int At(int x, int y, int c) const { return pixels_[(size_t(y) * kW + x) * 4 + c]; }

    // A picture of two halves, red on the left and blue on the right.
    BMP* TwoColourPicture() {
        PictureBits bits;
        bits.width = 2;
        bits.height = 1;
        bits.stride = 8;
        bits.bits = {0, 0, 255, 255, 0, 0, 0, 0};
        auto* bmp = new BMP();
        EXPECT_TRUE(bmp->LoadFromHBitmap(bits));
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(bmp);
        return bmp;
    }

    // A 4 x 4 green picture placed on the stage at (50, 125)-(150, 175)
    // (the media list's lock taken), for the layer tests to set up further.
    BMP* GreenPicture() {
        PictureBits bits;
        bits.width = 4;
        bits.height = 4;
        bits.stride = 12;
        bits.bits.assign(48, 0);
        for (int i = 1; i < 48; i += 3) bits.bits[i] = 255;  // green
        auto* bmp = new BMP();
        EXPECT_TRUE(bmp->LoadFromHBitmap(bits));
        MediaCommon& mc = bmp->Common();
        mc.placementMode = 3;
        mc.baseStageRect = MediaRectI{50, 125, 150, 175};
        mc.stageRect = mc.baseStageRect;
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(bmp);
        return bmp;
    }

    std::unique_ptr<QWindow> window_;
    std::unique_ptr<QOpenGLContext> context_;
    testsupport::TempDir dir_;
    CMediaManager core_{dir_.str()};
    CChannelLayout layout_;
    COutputRenderer renderer_;
    std::vector<uint8_t> pixels_;
};

TEST_F(FrameRender, LeftBlendRampFollowsTheCurve) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_blend[OutputChannel::kBlendLeft] = 5;
    White();
    Frame("left_blend");
    const int expected[10] = {0, 13, 32, 56, 83, 114, 146, 178, 208, 236};
    for (int i = 0; i < 10; ++i) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(At(5 * i, kH / 2, c), expected[i], 1) << "column " << 5 * i;
    }
    for (int x = 50; x < kW; x += 7) EXPECT_EQ(At(x, kH / 2, 0), 255) << x;
}

TEST_F(FrameRender, EachColourRampTakesItsOwnGamma) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_blend[OutputChannel::kBlendLeft] = 5;
    const double gamma[3] = {0.4, 1.0, 2.0};
    for (int c = 0; c < 3; ++c) ch.m_edgeParam[OutputChannel::kEdgeGammaSlot + c] = static_cast<float>(gamma[c]);
    White();
    Frame("gamma_ramps");
    for (int x : {5, 15, 25, 35, 45}) {
        const double bx = (x + 0.5) / 50.0;  // five cells of 400 / 40 columns
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(At(x, kH / 2, k), 255.0 * Blend(bx, gamma[k]), 2.0) << "column " << x << " colour " << k;
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(At(200, kH / 2, k), 255);
}

TEST_F(FrameRender, ChangedChannelsReachTheNextFrame) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    White();
    Frame("before_change");
    EXPECT_EQ(At(0, kH / 2, 0), 255);

    // A command changes the blend under the layout lock and marks the scene.
    {
        std::lock_guard lock(core_.m_csChannelLayout);
        ch.m_blend[OutputChannel::kBlendLeft] = 5;
    }
    Frame("unmarked_change", false);
    EXPECT_EQ(At(0, kH / 2, 0), 255) << "the lists are only rebuilt when the scene is marked";

    core_.MarkSceneChanged();
    Frame("marked_change", false);
    EXPECT_NEAR(At(5, kH / 2, 0), 13, 1);
    EXPECT_FALSE(core_.m_bSceneChanged.load());
}

TEST_F(FrameRender, BottomBlendRampFollowsTheCurve) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_blend[OutputChannel::kBlendBottom] = 5;
    White();
    Frame("bottom_blend");
    // Five cells of 300 / 40 rows: the ramp spans 37.5 rows.
    for (int y = 0; y < 40; y += 3) {
        const double v = 255.0 * Blend((y + 0.5) / 37.5, 1.2);
        EXPECT_NEAR(At(kW / 2, y, 1), v, 1.5) << "row " << y;
    }
    EXPECT_EQ(At(kW / 2, 40, 1), 255);
    EXPECT_EQ(At(kW / 2, kH - 1, 1), 255);
}

TEST_F(FrameRender, RedRatioHalvesRed) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_colorRatio[0] = 0.5f;
    White();
    Frame("red_ratio");
    // The scene pass applies no ratio to a solid colour; the output pass does.
    EXPECT_GE(At(200, 150, 0), 127);
    EXPECT_LE(At(200, 150, 0), 128);
    EXPECT_EQ(At(200, 150, 1), 255);
    EXPECT_EQ(At(200, 150, 2), 255);
}

TEST_F(FrameRender, GeometryAdjustModeIsFlat) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_blend[OutputChannel::kBlendLeft] = 5;
    ch.m_blend[OutputChannel::kBlendBottom] = 5;
    White();
    core_.m_nGeometryAdjustMode = 1;
    Frame("adjust_flat");
    for (int x : {0, 5, 25, 200, 399}) {
        for (int y : {0, 10, 150, 299}) EXPECT_EQ(At(x, y, 0), 255) << x << "," << y;
    }
}

TEST_F(FrameRender, GridOffsetMovesThePictureByATenth) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    BMP* picture = TwoColourPicture();
    Frame("two_colour");
    EXPECT_EQ(picture->m_texture.imageDefined, 1);
    EXPECT_FALSE(picture->m_bFrameReady);
    EXPECT_EQ(At(195, 150, 0), 255);
    EXPECT_EQ(At(195, 150, 2), 0);
    EXPECT_EQ(At(205, 150, 0), 0);
    EXPECT_EQ(At(205, 150, 2), 255);

    // 0.4 grid units are 0.2 of the -1..1 view: 40 pixels of 400.
    ch.OffsetGrid(2, 0.4);
    Frame("two_colour_offset");
    EXPECT_EQ(At(235, 150, 0), 255);
    EXPECT_EQ(At(245, 150, 2), 255);
    EXPECT_EQ(At(245, 150, 0), 0);
    EXPECT_EQ(At(35, 150, 0), 0);  // the mesh left the first 40 columns
    EXPECT_EQ(At(35, 150, 2), 0);
    EXPECT_EQ(At(45, 150, 0), 255);
}

TEST_F(FrameRender, SolidColourFillsEveryChannelOverMedia) {
    OutputChannel& left = AddChannel(0, 0, kW / 2, kH);
    OutputChannel& right = AddChannel(kW / 2, 0, kW / 2, kH);
    left.m_texWindow[OutputChannel::kTexS40] = 0.5;
    right.m_texWindow[OutputChannel::kTexS0] = 0.5;
    TwoColourPicture();
    core_.m_render.backgroundSelector = CoreRenderState::kSolidColour;
    core_.m_render.backgroundValue = 10 | (200 << 8) | (30 << 16);
    Frame("solid_colour");
    for (int x : {1, 100, 198, 201, 300, 398}) {
        for (int y : {1, 150, 298}) {
            EXPECT_EQ(At(x, y, 0), 10) << x << "," << y;
            EXPECT_EQ(At(x, y, 1), 200);
            EXPECT_EQ(At(x, y, 2), 30);
        }
    }
}

TEST_F(FrameRender, TestCardQuadrantsAndThreeSidedBorder) {
    AddChannel(0, 0, kW, kH);
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    core_.m_render.displayFlags = 0;
    Frame("test_card");
    auto rgb = [&](int x, int y) { return std::array<int, 3>{At(x, y, 0), At(x, y, 1), At(x, y, 2)}; };
    // Quadrants of (-0.5 .. 0.5) x (-0.375 .. 0.375): pixels 100..300 by 75..225.
    EXPECT_EQ(rgb(150, 112), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(rgb(250, 112), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(rgb(250, 187), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(rgb(150, 187), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(rgb(50, 150), (std::array<int, 3>{0, 0, 0}));
    // Cyan along the bottom, right and top edges; the left edge stays dark.
    EXPECT_EQ(rgb(200, 3), (std::array<int, 3>{0, 255, 255}));
    EXPECT_EQ(rgb(396, 150), (std::array<int, 3>{0, 255, 255}));
    EXPECT_EQ(rgb(200, 296), (std::array<int, 3>{0, 255, 255}));
    EXPECT_EQ(rgb(3, 150), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(FrameRender, EmptyMediaListShowsTheInfoOverlay) {
    AddChannel(0, 0, kW, kH);
    core_.m_render.SetInfoText("1.2.3.4");
    Frame("info_overlay");
    // The text starts at x = -1/3 (pixel 133) and y = -0.15 (row 120) and its
    // four lines run down by 10 rows each.
    int inside = 0, outside = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            if (At(x, y, 0) < 128) continue;
            if (x >= 130 && y >= 70 && y <= 140)
                ++inside;
            else
                ++outside;
        }
    }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);

    // With media loaded there is no overlay.
    TwoColourPicture();
    Frame("info_overlay_media");
    EXPECT_EQ(At(50, 250, 0), 255);
}

TEST_F(FrameRender, NewFrameSizeRecreatesTextureAndDeadMediaFreeIt) {
    AddChannel(0, 0, kW, kH);
    BMP* picture = TwoColourPicture();
    Frame("resize_before");
    const uint32_t first = picture->m_texture.name;
    ASSERT_NE(first, 0u);
    EXPECT_EQ(picture->m_texture.width, 2);

    // A producer replaces the frame by a larger one of another format.
    {
        auto lock = picture->LockMedia();
        ASSERT_TRUE(picture->PrepareFrameLocked(4, 2, 16));
        for (int i = 0; i < 32; i += 4) {
            picture->m_pFrame[i] = 0;
            picture->m_pFrame[i + 1] = 255;
            picture->m_pFrame[i + 2] = 0;
            picture->m_pFrame[i + 3] = 255;
        }
        picture->m_bFrameReady = true;
    }
    Frame("resize_after");
    EXPECT_EQ(picture->m_texture.width, 4);
    EXPECT_EQ(picture->m_texture.format, static_cast<uint32_t>(GL_BGRA));
    EXPECT_EQ(At(200, 150, 1), 255);
    EXPECT_EQ(At(200, 150, 0), 0);

    // Destroyed off the render thread: the name is deleted at the next frame.
    const GLuint name = picture->m_texture.name;
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.clear();
    }
    std::thread([picture] { delete picture; }).join();
    EXPECT_TRUE(glIsTexture(name));
    Frame("resize_gone");
    EXPECT_FALSE(glIsTexture(name));
}

// A player's frames are copied into their texture off the media lock: the
// screen shows each new frame, and a frame handed over during the copy is the
// next one uploaded.
TEST_F(FrameRender, VideoFramesReachTheScreenThroughTheirLentUpload) {
    AddChannel(0, 0, kW, kH);
    auto* video = new InputVideo();
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(video);
    }
    // Two pixels, left and right, as blue-green-red-alpha.
    using Pixels = std::vector<uint8_t>;
    const Pixels redBlue = {0, 0, 255, 255, 255, 0, 0, 255}, blueRed = {255, 0, 0, 255, 0, 0, 255, 255},
                 green = {0, 255, 0, 255, 0, 255, 0, 255};
    auto handOver = [&](Pixels pixels) {  // as the player's sink does, lock held
        if (video->m_nWidth != 2) {
            ASSERT_TRUE(video->PrepareFrameLocked(2, 1, 8, 4));
        }
        ASSERT_TRUE(video->SwapFrameLocked(pixels));
        video->m_bFrameReady = true;
    };
    auto texture = [&] {
        Pixels texels(8);
        glBindTexture(GL_TEXTURE_2D, video->m_texture.name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    };
    for (const Pixels& frame : {redBlue, blueRed}) {
        {
            auto lock = video->LockMedia();
            handOver(frame);
        }
        Frame(frame == redBlue ? "lent_upload_1" : "lent_upload_2");
        const bool redLeft = frame == redBlue;
        EXPECT_EQ(At(100, 150, 0), redLeft ? 255 : 0);
        EXPECT_EQ(At(100, 150, 2), redLeft ? 0 : 255);
        EXPECT_EQ(At(300, 150, 0), redLeft ? 0 : 255);
        EXPECT_EQ(At(300, 150, 2), redLeft ? 255 : 0);
        auto lock = video->LockMedia();
        EXPECT_EQ(Pixels(video->m_pFrame, video->m_pFrame + 8), frame);  // the frame is its own again
    }

    {
        auto lock = video->LockMedia();
        handOver(redBlue);
    }
    int taken = 0;
    ASSERT_TRUE(UploadMediaFrame(*video, false, [&] {
        ++taken;
        handOver(green);  // the decoder's next frame, while the lent one is copied
    }));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(texture(), redBlue);
    {
        auto lock = video->LockMedia();
        EXPECT_TRUE(video->m_bFrameReady);
        EXPECT_EQ(Pixels(video->m_pFrame, video->m_pFrame + 8), green);
    }
    ASSERT_TRUE(UploadMediaFrame(*video, false));
    EXPECT_EQ(texture(), green);
    EXPECT_FALSE(UploadMediaFrame(*video, false));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameRender, AdjustOverlayDrawsPatternAndMarkers) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    White();
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    core_.m_render.displayFlags = CoreRenderState::kFlagScene | CoreRenderState::kFlagAdjust;
    // A grid pushed half out of the view: its markers outside are skipped.
    ch.OffsetGrid(0, 1.5);
    Frame("adjust_overlay");
    EXPECT_FALSE(renderer_.m_readBack.empty());
    // The centre line (k = 20, red on the white scene) now lies at x = -0.75
    // (pixel 50); before it lay at pixel 200.
    int minGreen = 255;
    for (int x = 47; x <= 53; ++x) minGreen = std::min(minGreen, At(x, 100, 1));
    EXPECT_LT(minGreen, 100);
    EXPECT_GT(At(50, 100, 0), 200);
    EXPECT_EQ(At(200, 100, 1), 255);
}

TEST_F(FrameRender, LayerMediaOnlyInItsTimeWindowAndChannels) {
    OutputChannel& left = AddChannel(0, 0, kW / 2, kH);
    OutputChannel& right = AddChannel(kW / 2, 0, kW / 2, kH);
    left.m_texWindow[OutputChannel::kTexS40] = 0.5;
    right.m_texWindow[OutputChannel::kTexS0] = 0.5;
    // Stage rows run down from the top: 100..200 are output rows 100..200 up.
    MediaCommon& mc = GreenPicture()->Common();
    mc.startTime = 0.0;
    mc.endTime = 10.0;
    core_.m_dTimelineTime = 5.0;
    Frame("layer_media");
    EXPECT_EQ(At(60, 150, 1), 255);
    EXPECT_EQ(At(140, 130, 1), 255);
    EXPECT_EQ(At(100, 190, 1), 0);
    EXPECT_EQ(At(40, 150, 1), 0);
    EXPECT_EQ(At(260, 150, 1), 0);  // the right channel's stage does not meet it

    // Rotated by 90 degrees about its centre it stands upright; 0.0005
    // degrees is no rotation.
    mc.angle = 0.0005;
    Frame("layer_media_tiny_angle");
    EXPECT_EQ(At(60, 150, 1), 255);
    mc.angle = 90.0;
    core_.m_render.dynamicReloadDone = 1;
    Frame("layer_media_rotated");
    EXPECT_EQ(At(100, 190, 1), 255);
    EXPECT_EQ(At(60, 150, 1), 0);

    core_.m_dTimelineTime = 10.5;
    Frame("layer_media_late");
    EXPECT_EQ(At(100, 150, 1), 0);
    core_.m_dTimelineTime = 5.0;
    mc.visible = 0;
    Frame("layer_media_hidden");
    EXPECT_EQ(At(100, 150, 1), 0);
}

// A frame reaches the wall a draw after it starts and stays for a period:
// while the timeline runs, a clip whose window opens within that lead is in
// the frame drawn now, so the cut is seen at its time and not a frame or two
// after. Held, the timeline shows exactly the time it holds.
TEST_F(FrameRender, ARunningTimelineDrawsForTheTimeTheFrameIsSeen) {
    AddChannel(0, 0, kW, kH);
    MediaCommon& mc = GreenPicture()->Common();
    mc.startTime = 10.0;
    mc.endTime = 20.0;
    struct LeadBack {
        ~LeadBack() { SetDisplayLead(0); }
    } leadBack;
    // Half a second of lead, 0.45 s before the window: whenever the frame
    // is drawn, it is seen inside the window.
    SetDisplayLead(5'000'000);
    core_.SetTimelineTime(9.55);
    core_.SetTimelineState(1);
    Frame("lead_running");
    EXPECT_EQ(At(100, 150, 1), 255);

    core_.SetTimelineState(2);
    core_.SetTimelineTime(9.55);
    Frame("lead_paused");
    EXPECT_EQ(At(100, 150, 1), 0);
}

TEST_F(FrameRender, LayerMediaMoveAlongTheirSpecialActions) {
    AddChannel(0, 0, kW / 2, kH).m_texWindow[OutputChannel::kTexS40] = 0.5;
    AddChannel(kW / 2, 0, kW / 2, kH).m_texWindow[OutputChannel::kTexS0] = 0.5;
    MediaCommon& mc = GreenPicture()->Common();
    mc.startTime = 0.0;
    mc.endTime = 10.0;
    // From the base place at 0 s to (250, 125) at 4 s: into the right channel.
    ASSERT_TRUE(ParseSpecialActions("1:{4,250/125/0/0}", mc.actions));
    core_.m_dTimelineTime = 0.0;
    Frame("special_action_start");
    EXPECT_EQ(At(100, 150, 1), 255);
    EXPECT_EQ(At(300, 150, 1), 0);
    core_.m_dTimelineTime = 6.0;
    Frame("special_action_moved");
    EXPECT_EQ(mc.stageRect.left, 250);
    EXPECT_EQ(At(100, 150, 1), 0);
    EXPECT_EQ(At(300, 150, 1), 255);
}

}  // namespace

// A stereo picture is drawn with its first (left-eye) half.
TEST_F(FrameRender, StereoPictureShowsItsFirstHalf) {
    AddChannel(0, 0, kW, kH);
    const std::string path = (dir_ / "stereo.png").string();
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -filter_complex "
        "'color=c=red:s=8x4[a];color=c=blue:s=8x4[b];[a][b]hstack,format=rgb24' -frames:v 1 '" + path + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << text;
    auto* bmp = new BMP();
    ASSERT_TRUE(bmp->LoadResource(path, 0, 0, 1));
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(bmp);
    }
    Frame("stereo_picture");
    for (int x : {5, 200, 394}) {
        for (int y : {5, 150, 294}) {
            EXPECT_EQ(At(x, y, 0), 255) << x << "," << y;
            EXPECT_EQ(At(x, y, 2), 0) << x << "," << y;
        }
    }
}

// A wall-sized still's texture is made beside the render loop: while it is
// held back (the test seam holds its making), frame after frame is drawn
// and the still is not on them, not even in part; once made it is drawn
// whole, its first and last rows where they belong. A picture kept decoded
// keeps its texture: opened again it is drawn at its first frame.
// A small picture wanted now, asked for while a large one wanted later is
// being made, is made first: it never waits for the large one's slices.
TEST_F(FrameRender, APictureWantedSoonerIsMadeWhileALargerOneWaitsBetweenItsSlices) {
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    const std::string gate = (dir_ / "texture-gate").string();
    setenv("SV_TEXTURE_GATE", gate.c_str(), 1);
    std::unique_ptr<PictureTextureMaker> maker = PictureTextureMaker::Create(context_.get());
    ASSERT_NE(maker, nullptr) << "no shared context for the picture textures";
    ASSERT_TRUE(context_->makeCurrent(window_.get()));
    struct Undo {
        std::string gate;
        ~Undo() {
            std::ofstream(gate).put('x');
            unsetenv("SV_TEXTURE_GATE");
        }
    } undo{gate};
    auto rows = [](int32_t w, int32_t h, uint8_t value) {
        return std::shared_ptr<const void>(new std::vector<uint8_t>(size_t(w) * h * 3, value),
                                           [](const void* p) { delete static_cast<const std::vector<uint8_t>*>(p); });
    };
    auto pixels = [](const std::shared_ptr<const void>& r) {
        return static_cast<const std::vector<uint8_t>*>(r.get())->data();
    };
    // Large: many slices; small: one.
    const std::shared_ptr<const void> large = rows(4096, 2048, 10), small = rows(64, 64, 200);
    maker->Ask({large, pixels(large), 4096, 2048, 4096 * 3, GL_BGR, 30.0});
    // A moment for the maker to take the large one to the gate, where it
    // waits before making it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    maker->Ask({small, pixels(small), 64, 64, 64 * 3, GL_BGR, 1.0});
    std::ofstream(gate).put('x');
    std::vector<const void*> order;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            for (const PictureTextureMaker::Made& m : maker->TakeMade()) {
                order.push_back(m.rows.get());
                EXPECT_TRUE(glIsTexture(m.name));
                glDeleteTextures(1, &m.name);
            }
            return order.size() == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(order, (std::vector<const void*>{small.get(), large.get()})) << "the small picture waited";
}

TEST_F(FrameRender, AStillsTextureIsMadeBesideTheFramesAndShownOnlyWhole) {
    AddChannel(0, 0, kW, kH);
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    std::unique_ptr<PictureTextureMaker> maker = PictureTextureMaker::Create(context_.get());
    ASSERT_NE(maker, nullptr) << "no shared context for the picture textures";
    ASSERT_TRUE(context_->makeCurrent(window_.get()));
    renderer_.SetPictureTextureMaker(maker.get());
    const std::string gate = (dir_ / "texture-gate").string();
    setenv("SV_TEXTURE_GATE", gate.c_str(), 1);
    struct Undo {
        COutputRenderer& renderer;
        std::unique_ptr<PictureTextureMaker>& maker;
        std::string gate;
        ~Undo() {
            std::ofstream(gate).put('x');
            renderer.SetPictureTextureMaker(nullptr);
            maker.reset();
            unsetenv("SV_TEXTURE_GATE");
        }
    } undo{renderer_, maker, gate};

    // 8192 x 4352: red, with its bottom row green and its top row blue.
    const std::string path = (dir_ / "stage.png").string();
    int status = -1;
    const std::string made = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=red:s=8192x4352,format=rgb24,"
        "drawbox=x=0:y=4351:w=8192:h=1:color=0x00ff00:t=fill,drawbox=x=0:y=0:w=8192:h=1:color=blue:t=fill' "
        "-frames:v 1 '" + path + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << made;
    auto* still = new BMP();
    still->Common().placementMode = 3;
    still->Common().baseStageRect = still->Common().stageRect = MediaRectI{0, 0, kW, kH};
    still->Common().endTime = 600.0;
    ASSERT_TRUE(still->LoadResource(path, 0, 0, -1));
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            auto lock = still->LockMedia();
            return static_cast<bool>(still->m_bFrameReady);
        },
        std::chrono::seconds(120)))
        << "the picture did not decode";
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(still);
    }
    core_.m_dTimelineTime = 1.0;
    for (int i = 0; i < 5; ++i) {
        Frame("picture_texture_held");
        EXPECT_EQ(still->m_texture.imageDefined, 0) << "frame " << i;
        EXPECT_LT(At(kW / 2, kH / 2, 0), 40) << "frame " << i;
    }
    std::ofstream(gate).put('x');
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            Frame("picture_texture_made");
            return still->m_texture.imageDefined != 0;
        },
        std::chrono::seconds(120)));
    EXPECT_EQ(At(kW / 2, kH / 2, 0), 255);
    // The picture's bottom row is the texture's first: green there, blue at the top.
    std::vector<uint8_t> texels(size_t(8192) * 4352 * 4);
    glBindTexture(GL_TEXTURE_2D, still->m_texture.name);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    auto texel = [&](int x, int y) {
        const uint8_t* p = texels.data() + (size_t(y) * 8192 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(texel(0, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(texel(8191, 4351), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(texel(4096, 2176), (std::array<int, 4>{255, 0, 0, 255}));

    // Closed and opened again while its picture is kept: no texture is made
    // again, the first frame after the open shows it.
    ::unlink(gate.c_str());
    const uint32_t name = still->m_texture.name;
    still->Close();
    Frame("picture_texture_closed");
    EXPECT_TRUE(glIsTexture(name));
    ASSERT_TRUE(still->LoadResource(path, 0, 0, -1));
    Frame("picture_texture_again");
    EXPECT_EQ(still->m_texture.name, name);
    EXPECT_EQ(At(kW / 2, kH / 2, 0), 255);
    // Let go of its kept picture, the texture goes with it.
    still->Close();
    EXPECT_TRUE(still->DropKeptPicture());
    Frame("picture_texture_gone");
    EXPECT_FALSE(glIsTexture(name));
}

// A 24-bit frame of an odd width, its rows padded to four bytes, reaches its
// texture pixel for pixel and opaque, created and then replaced in place.
TEST_F(FrameRender, TwentyFourBitFrameReachesItsTextureUnchanged) {
    constexpr int w = 5, h = 3, stride = 16;
    std::vector<uint8_t> frame(size_t(stride) * h, 0xEE);
    auto fill = [&](int seed) {
        for (int r = 0; r < h; ++r)
            for (int i = 0; i < w * 3; ++i) frame[size_t(r) * stride + i] = static_cast<uint8_t>(seed + r * 31 + i * 11);
    };
    auto readBack = [&](GLuint name) {
        std::vector<uint8_t> texels(size_t(w) * h * 4);
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
        int wrong = 0;
        for (int r = 0; r < h; ++r) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* s = frame.data() + size_t(r) * stride + x * 3;
                const uint8_t* t = texels.data() + (size_t(r) * w + x) * 4;
                wrong += t[0] != s[0] || t[1] != s[1] || t[2] != s[2] || t[3] != 255;
            }
        }
        return wrong;
    };
    MediaTexture tex;
    fill(1);
    CreateFrameTexture(tex, w, h, GL_BGR, frame.data(), stride);
    EXPECT_EQ(readBack(tex.name), 0);
    fill(100);
    UploadFrameTexture(tex, frame.data(), stride);
    EXPECT_EQ(readBack(tex.name), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ReleaseFrameTexture(tex);

    // Outside its edges a frame without an alpha of its own is opaque black;
    // a 32-bit picture keeps the transparent border.
    struct Case {
        uint32_t format;
        bool opaque;
        float alpha;
    };
    const std::vector<uint8_t> frame32(size_t(w) * h * 4, 0x80);
    for (const Case& c : {Case{GL_BGR, false, 1.0f}, Case{GL_BGRA, true, 1.0f}, Case{GL_BGRA, false, 0.0f}}) {
        MediaTexture t;
        const bool wide = c.format == GL_BGRA;
        CreateFrameTexture(t, w, h, c.format, wide ? frame32.data() : frame.data(), wide ? w * 4 : stride, c.opaque);
        GLfloat border[4] = {-1, -1, -1, -1};
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        EXPECT_EQ(border[0], 0.0f);
        EXPECT_EQ(border[3], c.alpha) << std::hex << c.format << " " << c.opaque;
        ReleaseFrameTexture(t);
    }
}

// ---------------------------------------------------------------- colour lookup and output program ----

// The output program as it was before the per-level lookup was switched on
// and before the blend factors were kept in a texture: the reference that
// every frame without the lookup must still match.
constexpr const char kReferenceProgram[] = R"glsl(
uniform sampler2D texScreen;
uniform float transparent_value;
uniform float procType[4];
uniform float fGlobalColorRatio[4];
uniform float edgeParam[3];
float blendShape(float x)
{
    const float p = 1.2;
    const float a = 0.5;
    if (x > 1.0)
        return 1.0;
    bool low = x < 0.5;
    float s = pow(2.0 * (low ? x : 1.0 - x), p);
    return low ? a * s : 1.0 - (1.0 - a) * s;
}
void main()
{
    int op = int(procType[0]);
    vec4 dc = texture2D(texScreen, gl_TexCoord[0].st);
    if (op == 10) {
        dc.rgb *= vec3(fGlobalColorRatio[0], fGlobalColorRatio[1], fGlobalColorRatio[2]);
        float bx = gl_Color.r;
        float by = gl_Color.g;
        vec3 g = vec3(edgeParam[0], edgeParam[1], edgeParam[2]);
        dc.rgb *= pow(vec3(blendShape(bx) * blendShape(by)), g);
        gl_FragColor = dc;
        return;
    }
    if (op == 2) {
        gl_FragColor = vec4(procType[1], procType[2], procType[3], 1.0);
        return;
    }
    if (op == 3) {
        gl_FragColor = vec4(dc.rgb, transparent_value);
        return;
    }
    if (op == 11) {
        gl_FragColor = vec4(dc.r * fGlobalColorRatio[0], dc.g * fGlobalColorRatio[1],
                            dc.b * fGlobalColorRatio[2], dc.a);
        return;
    }
    gl_FragColor = dc;
}
)glsl";

// A 32 x 16 picture over the whole channel; its texels run through every
// level in red, in reverse in green and scrambled in blue. The channel shows
// its middle twelve rows, 384 texels: each level at least once.
BMP* AllLevelsPicture(CMediaManager& core) {
    PictureBits bits;
    bits.width = 32;
    bits.height = 16;
    bits.stride = 96;
    bits.bits.assign(96 * 16, 0);
    for (int i = 0; i < 32 * 16; ++i) {
        const int level = i % 256;
        uint8_t* px = bits.bits.data() + (i / 32) * 96 + (i % 32) * 3;
        px[0] = static_cast<uint8_t>(level * 7 % 256);  // blue
        px[1] = static_cast<uint8_t>(255 - level);      // green
        px[2] = static_cast<uint8_t>(level);            // red
    }
    auto* bmp = new BMP();
    EXPECT_TRUE(bmp->LoadFromHBitmap(bits));
    std::lock_guard lock(core.m_csMedia);
    core.m_mediaList.push_back(bmp);
    return bmp;
}

// A lookup whose neighbouring entries lie far apart, so an entry missed by
// one shows.
void ScrambledLookup(OutputChannel& ch, int salt) {
    for (int i = 0; i < 256; ++i) {
        ch.m_lookup[i][0] = static_cast<uint8_t>((i * 37 + 11 + salt) % 256);
        ch.m_lookup[i][1] = static_cast<uint8_t>((i * 101 + 7 + salt) % 256);
        ch.m_lookup[i][2] = static_cast<uint8_t>(255 - i);
    }
}

TEST_F(FrameRender, StepLookupMapsEveryLevelAndIsUploadedOnlyWhenItChanges) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    AllLevelsPicture(core_);
    ScrambledLookup(ch, 0);
    Frame("levels_plain");
    // The centres of the 32 x 16 texel blocks on the screen (12.5 x 18.75
    // pixels each: the picture fills the channel) and the levels they show.
    struct Block {
        int x, y;
        int level[3];
    };
    std::vector<Block> blocks;
    std::set<int> reds;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 32; ++c) {
            Block b{static_cast<int>((c + 0.5) * 12.5), static_cast<int>((r + 0.5) * 18.75), {}};
            for (int k = 0; k < 3; ++k) b.level[k] = At(b.x, b.y, k);
            reds.insert(b.level[0]);
            blocks.push_back(b);
        }
    }
    ASSERT_EQ(reds.size(), 256u) << "every level is on the screen";
    EXPECT_EQ(renderer_.m_nLookupUploads, 0u) << "a lookup that is off is not uploaded";

    ch.m_ratioFlag = 1;
    Frame("levels_looked_up");
    for (const Block& b : blocks)
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(At(b.x, b.y, k), ch.m_lookup[b.level[k]][k]) << "level " << b.level[k] << " colour " << k;
    Frame("levels_looked_up_again");
    Frame("levels_looked_up_third");
    EXPECT_EQ(renderer_.m_nLookupUploads, 1u) << "unchanged levels are not uploaded again";

    // New levels reach the next frame; switched off the picture is plain.
    ScrambledLookup(ch, 50);
    Frame("levels_changed");
    EXPECT_EQ(renderer_.m_nLookupUploads, 2u);
    for (const Block& b : blocks)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(At(b.x, b.y, k), ch.m_lookup[b.level[k]][k]);
    ch.m_ratioFlag = 0;
    Frame("levels_off");
    for (const Block& b : blocks)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(At(b.x, b.y, k), b.level[k]);
}

TEST_F(FrameRender, TwoChannelsKeepTheirOwnLookups) {
    OutputChannel& left = AddChannel(0, 0, kW / 2, kH);
    OutputChannel& right = AddChannel(kW / 2, 0, kW / 2, kH);
    core_.m_render.backgroundSelector = CoreRenderState::kSolidColour;
    core_.m_render.backgroundValue = 100 | (150 << 8) | (200 << 16);
    ScrambledLookup(left, 0);
    ScrambledLookup(right, 90);
    left.m_ratioFlag = right.m_ratioFlag = 1;
    Frame("two_lookups");
    for (int k = 0; k < 3; ++k) {
        const int level = k == 0 ? 100 : k == 1 ? 150 : 200;
        EXPECT_EQ(At(100, 150, k), left.m_lookup[level][k]) << k;
        EXPECT_EQ(At(300, 150, k), right.m_lookup[level][k]) << k;
    }
}

// Without the lookup every frame equals what the program drew before it
// existed (and before the blend factors were kept in a texture), over blend
// bands of every side, gammas and colour ratios: within one level where a
// factor was rounded to the texture's 8 bits, exactly where there is no
// band and no ratio.
TEST_F(FrameRender, WithoutTheLookupFramesMatchThePreviousProgram) {
    struct Case {
        const char* name;
        int blend[4];  // left, right, top, bottom in cells
        float gamma[3];
        float ratio[3];
        bool scrambled;  // a lookup is held but switched off
    };
    const Case cases[] = {
        {"plain", {0, 0, 0, 0}, {1.2f, 1.2f, 1.2f}, {1, 1, 1}, false},
        {"left_band", {5, 0, 0, 0}, {1.2f, 1.2f, 1.2f}, {1, 1, 1}, true},
        {"all_bands_gammas", {4, 3, 6, 2}, {0.4f, 1.0f, 2.0f}, {1, 1, 1}, true},
        {"wide_bands_ratio", {12, 8, 12, 8}, {1.8f, 0.7f, 1.2f}, {0.5f, 0.9f, 0.25f}, true},
        {"corners_low_gamma", {20, 20, 20, 19}, {0.1f, 0.3f, 3.0f}, {1, 0.8f, 1}, false},
    };
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    AllLevelsPicture(core_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int s = 0; s < 4; ++s) ch.m_blend[s] = c.blend[s];
        for (int k = 0; k < 3; ++k) {
            ch.m_edgeParam[OutputChannel::kEdgeGammaSlot + k] = c.gamma[k];
            ch.m_colorRatio[k] = c.ratio[k];
        }
        if (c.scrambled) ScrambledLookup(ch, 3);
        std::vector<uint8_t> frames[2];
        for (int reference = 0; reference < 2; ++reference) {
            // A new program (and GL state) for each side.
            renderer_.ReleaseGL();
            renderer_.ReleaseProgram();
            renderer_.m_strShaderText = reference ? kReferenceProgram : "";
            Frame(std::string("reference_") + c.name + (reference ? "_before" : "_now"));
            frames[reference] = pixels_;
        }
        int differing = 0, worst = 0;
        for (size_t i = 0; i < frames[0].size(); ++i) {
            const int d = std::abs(int(frames[0][i]) - int(frames[1][i]));
            if (d) ++differing;
            worst = std::max(worst, d);
        }
        EXPECT_LE(worst, 1) << differing << " values differ";
        const bool flat = c.blend[0] + c.blend[1] + c.blend[2] + c.blend[3] == 0 && c.ratio[0] == 1 &&
                          c.ratio[1] == 1 && c.ratio[2] == 1;
        if (flat) {
            EXPECT_EQ(differing, 0);
        }
    }
}

// The blend factors are drawn when what shapes them changes, not per frame,
// and each change reaches the next frame.
TEST_F(FrameRender, BlendFactorsAreDrawnOncePerChange) {
    OutputChannel& ch = AddChannel(0, 0, kW, kH);
    ch.m_blend[OutputChannel::kBlendLeft] = 5;
    White();
    Frame("factors_first");
    Frame("factors_second", false);
    Frame("factors_third", false);
    EXPECT_EQ(renderer_.m_nFactorPasses, 1u);
    EXPECT_NEAR(At(5, kH / 2, 0), 13, 1);

    struct Change {
        const char* name;
        std::function<void()> apply;
        int x, colour, expected;  // a pixel of the next frame
    };
    const Change changes[] = {
        {"gamma", [&] { ch.m_edgeParam[OutputChannel::kEdgeGammaSlot] = 1.0f; }, 5, 0,
         int(std::lround(255 * Blend(5.5 / 50.0, 1.0)))},
        {"ratio", [&] { ch.m_colorRatio[1] = 0.5f; }, 200, 1, 128},
        {"blend width", [&] {
             ch.m_blend[OutputChannel::kBlendLeft] = 0;
             core_.MarkSceneChanged();
         }, 5, 0, 255},
    };
    uint32_t passes = renderer_.m_nFactorPasses;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(core_.m_csChannelLayout);
            c.apply();
        }
        Frame(std::string("factors_") + c.name, false);
        EXPECT_EQ(renderer_.m_nFactorPasses, ++passes);
        EXPECT_NEAR(At(c.x, kH / 2, c.colour), c.expected, 1);
        Frame(std::string("factors_") + c.name + "_again", false);
        EXPECT_EQ(renderer_.m_nFactorPasses, passes);
    }
}

// Two channels side by side blending into each other, one with a colour
// ratio and one with a warp: within one level of the previous program.
TEST_F(FrameRender, BlendingWallMatchesThePreviousProgram) {
    OutputChannel& left = AddChannel(0, 0, kW / 2, kH);
    OutputChannel& right = AddChannel(kW / 2, 0, kW / 2, kH);
    left.m_texWindow[OutputChannel::kTexS40] = 0.55;
    right.m_texWindow[OutputChannel::kTexS0] = 0.45;
    left.m_blend[OutputChannel::kBlendRight] = 6;
    right.m_blend[OutputChannel::kBlendLeft] = 6;
    right.m_blend[OutputChannel::kBlendBottom] = 3;
    left.m_colorRatio[2] = 0.6f;
    for (int k = 0; k < 3; ++k) right.m_edgeParam[OutputChannel::kEdgeGammaSlot + k] = 0.5f + 0.5f * k;
    right.OffsetGrid(2, 0.2);
    AllLevelsPicture(core_);
    std::vector<uint8_t> frames[2];
    for (int reference = 0; reference < 2; ++reference) {
        renderer_.ReleaseGL();
        renderer_.ReleaseProgram();
        renderer_.m_strShaderText = reference ? kReferenceProgram : "";
        Frame(reference ? "wall_before" : "wall_now");
        frames[reference] = pixels_;
    }
    int differing = 0, worst = 0;
    for (size_t i = 0; i < frames[0].size(); ++i) {
        const int d = std::abs(int(frames[0][i]) - int(frames[1][i]));
        if (d) ++differing;
        worst = std::max(worst, d);
    }
    EXPECT_LE(worst, 1) << differing << " values differ";
    // The band darkens the seam: the frames are not trivially equal.
    EXPECT_LT(At(kW / 2 - 2, kH / 2, 1) + At(kW / 2 + 2, kH / 2, 1), 200);
}

// Meshes that nothing overlaps are drawn without the depth test, and every
// pixel stays what the depth-tested meshes drew; a fold, channels over each
// other and a channel with its own program keep the test.
TEST_F(FrameRender, MeshesWithoutOverlapMatchTheDepthTestedOnes) {
    auto projection = [](OutputChannel& ch, int index, float v) { std::memcpy(ch.m_projection + 4 * index, &v, 4); };
    struct Case {
        const char* name;
        std::function<void()> build;
        bool depthFree;
    };
    const Case cases[] = {
        {"warped_bands", [&] {
             OutputChannel& ch = AddChannel(0, 0, kW, kH);
             const int blend[4] = {5, 3, 4, 2};
             for (int s = 0; s < 4; ++s) ch.m_blend[s] = blend[s];
             ch.m_colorRatio[2] = 0.7f;
             ch.OffsetGrid(2, 0.2);
             ch.RotateGrid(4.0);
         }, true},
        {"wall_2x2", [&] {
             for (int r = 0; r < 2; ++r) {
                 for (int c = 0; c < 2; ++c) {
                     OutputChannel& ch = AddChannel(c * kW / 2, r * kH / 2, kW / 2, kH / 2);
                     ch.m_blend[c == 0 ? OutputChannel::kBlendRight : OutputChannel::kBlendLeft] = 6;
                     ch.m_blend[r == 0 ? OutputChannel::kBlendBottom : OutputChannel::kBlendTop] = 4;
                     ch.m_texWindow[OutputChannel::kTexS0] = c * 0.45;
                     ch.m_texWindow[OutputChannel::kTexS40] = 0.55 + c * 0.45;
                     if (c == 1 && r == 1) ch.OffsetGrid(1, 0.1);
                 }
             }
         }, true},
        {"perspective", [&] {
             OutputChannel& ch = AddChannel(0, 0, kW, kH);
             ch.m_blend[OutputChannel::kBlendLeft] = 6;
             ch.m_projMode = 1;
             projection(ch, 0, 0.1f);   // near
             projection(ch, 1, 10.0f);  // far
             projection(ch, 3, 60.0f);  // fovy
             projection(ch, 5, 4.0f / 3.0f);
             projection(ch, 12, -1.3f);  // translation z
             projection(ch, 14, 25.0f);  // rotation about y
             projection(ch, 18, 0.0f);   // the camera looks down -z
             projection(ch, 21, -1.0f);
             projection(ch, 23, 1.0f);
         }, true},
        {"fold", [&] {
             // Column 20 moved past column 22: cell 19 spreads over cells 21
             // and 22, which the depth test keeps behind it.
             OutputChannel& ch = AddChannel(0, 0, kW, kH);
             ch.m_blend[OutputChannel::kBlendRight] = 4;
             for (int r = 0; r <= OutputChannel::kLast; ++r) {
                 const double x = (ch.Point(22, r).x + ch.Point(23, r).x) / 2;
                 ch.SetPoint(20, r, x, ch.Point(20, r).y);
             }
         }, false},
        {"channels_over_each_other", [&] {
             OutputChannel& left = AddChannel(0, 0, 250, kH);
             OutputChannel& right = AddChannel(150, 0, 250, kH);
             left.m_blend[OutputChannel::kBlendRight] = 8;
             right.m_texWindow[OutputChannel::kTexS0] = 0.4;
         }, false},
        {"one_channel_with_lookup", [&] {
             AddChannel(0, 0, kW / 2, kH);
             OutputChannel& looked = AddChannel(kW / 2, 0, kW / 2, kH);
             ScrambledLookup(looked, 5);
             looked.m_ratioFlag = 1;
         }, false},
    };
    AllLevelsPicture(core_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layout_.m_channels.Clear();
        c.build();
        renderer_.m_bMeshDepthAlways = true;
        Frame(std::string("depth_") + c.name + "_tested");
        const std::vector<uint8_t> tested = pixels_;
        const uint32_t freeBefore = renderer_.m_nDepthFreeFrames;
        renderer_.m_bMeshDepthAlways = false;
        Frame(std::string("depth_") + c.name + "_now");
        EXPECT_EQ(renderer_.m_nDepthFreeFrames - freeBefore, c.depthFree ? 1u : 0u);
        size_t differing = 0, lit = 0;
        for (size_t i = 0; i < pixels_.size(); ++i) {
            if (pixels_[i] != tested[i]) ++differing;
            if (i % 4 != 3 && pixels_[i] != 0) ++lit;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(lit, pixels_.size() / 8) << "the picture is on the screen";
    }
}

// Planar video pictures are converted by the shader as they are drawn: for
// every matrix and range a clip of eight flat patches, made by the ffmpeg
// tool with its colour properties, is shown paused, and each patch on the
// screen is within one level of a reference conversion of the decoded
// levels there (worked out here from the matrix's constants, in double),
// and within a few levels of the colour the patch was made of. A format the
// shader does not take (10-bit) comes as rows converted on the processor,
// with the clip's matrix too.
TEST_F(FrameRender, PlanarVideoColoursMatchTheReferenceConversion) {
    struct Case {
        const char* name;
        const char* pixelFormat;   // of the encoded clip
        const char* codec;         // "x264" (lossless) or "raw"
        const char* matrix;        // as tagged ("" untagged) ...
        const char* range;         // "tv", "pc" ("" untagged)
        const char* made;          // ... and as the scale filter made the levels
        int width, height;
        double kr, kb;             // the matrix the picture must be read with
        bool full;
        bool planes;               // converted by the shader
    };
    constexpr double k601r = 0.299, k601b = 0.114, k709r = 0.2126, k709b = 0.0722, k2020r = 0.2627,
                     k2020b = 0.0593;
    const Case cases[] = {
        {"bt470bg_tv_420", "yuv420p", "x264", "bt470bg", "tv", "bt601", 320, 160, k601r, k601b, false, true},
        {"smpte170m_pc_420", "yuv420p", "x264", "smpte170m", "pc", "bt601", 320, 160, k601r, k601b, true, true},
        {"bt709_tv_422", "yuv422p", "x264", "bt709", "tv", "bt709", 320, 160, k709r, k709b, false, true},
        {"bt709_pc_444", "yuv444p", "x264", "bt709", "pc", "bt709", 320, 160, k709r, k709b, true, true},
        {"bt2020nc_tv_420", "yuv420p", "x264", "bt2020nc", "tv", "bt2020", 320, 160, k2020r, k2020b, false, true},
        {"bt2020nc_pc_nv12", "nv12", "raw", "bt2020nc", "pc", "bt2020", 320, 160, k2020r, k2020b, true, true},
        {"bt709_tv_nv12", "nv12", "raw", "bt709", "tv", "bt709", 320, 160, k709r, k709b, false, true},
        // Untagged: BT.601 below 720 rows, BT.709 from 720, limited range.
        {"untagged_sd", "yuv420p", "x264", "", "", "bt601", 320, 160, k601r, k601b, false, true},
        {"untagged_hd", "yuv420p", "x264", "", "", "bt709", 1280, 720, k709r, k709b, false, true},
        {"bt709_tv_10bit_rows", "yuv420p10le", "x264", "bt709", "tv", "bt709", 320, 160, k709r, k709b, false, false},
    };
    // The patches, left to right, top row first.
    const uint32_t colours[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080, 0xC87832};
    AddChannel(0, 0, kW, kH);
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    ASSERT_TRUE(PlanarVideo()) << "this GL draws no planar pictures";

    // The decoded levels of a clip's first picture, as the decoder gave them.
    struct Levels : av::FrameSink {
        std::mutex lock;
        av::PlanePicture picture;
        std::vector<uint8_t> planes[3];
        bool got = false;
        bool OnFormat(const av::FrameFormat&) override { return true; }
        void OnFrame(const uint8_t*, size_t, int64_t, bool) override {}
        bool TakesPlanes() override { return true; }
        void OnPlanes(const av::PlanePicture& p, int64_t, bool) override {
            std::lock_guard lk(lock);
            if (got) return;
            picture = p;
            const int chromaRows = p.layout == av::PlaneLayout::I420 || p.layout == av::PlaneLayout::NV12
                                       ? (p.height + 1) / 2 : p.height;
            for (int i = 0; i < 3; ++i) {
                if (!p.data[i]) continue;
                const int rows = i == 0 ? p.height : chromaRows;
                planes[i].assign(p.data[i], p.data[i] + static_cast<size_t>(p.linesize[i]) * rows);
                picture.data[i] = planes[i].data();
            }
            got = true;
        }
        // Y, Cb, Cr at a pixel (top row first).
        void At(int x, int y, int yuv[3]) {
            const av::PlanePicture& p = picture;
            yuv[0] = p.data[0][static_cast<size_t>(y) * p.linesize[0] + x];
            const bool halfRows = p.layout == av::PlaneLayout::I420 || p.layout == av::PlaneLayout::NV12;
            const int cx = p.layout == av::PlaneLayout::I444 ? x : x / 2, cy = halfRows ? y / 2 : y;
            if (p.layout == av::PlaneLayout::NV12) {
                yuv[1] = p.data[1][static_cast<size_t>(cy) * p.linesize[1] + 2 * cx];
                yuv[2] = p.data[1][static_cast<size_t>(cy) * p.linesize[1] + 2 * cx + 1];
            } else {
                yuv[1] = p.data[1][static_cast<size_t>(cy) * p.linesize[1] + cx];
                yuv[2] = p.data[2][static_cast<size_t>(cy) * p.linesize[2] + cx];
            }
        }
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir_ / (std::string(c.name) + ".mkv")).string();
        const int pw = c.width / 4, ph = c.height / 2;
        std::string graph;
        for (int i = 0; i < 8; ++i) {
            char patch[96];
            std::snprintf(patch, sizeof patch, "color=c=0x%06X:s=%dx%d:d=0.2[p%d];", colours[i], pw, ph, i);
            graph += patch;
        }
        graph += std::string("[p0][p1][p2][p3]hstack=4[top];[p4][p5][p6][p7]hstack=4[bottom];[top][bottom]vstack,") +
                 "scale=out_color_matrix=" + c.made + ":out_range=" + (c.full ? "pc" : "tv") + ",format=" +
                 c.pixelFormat;
        std::string tags;
        if (*c.matrix) tags += std::string(" -colorspace ") + c.matrix;
        if (*c.range) tags += std::string(" -color_range ") + c.range;
        const std::string codec = std::string(c.codec) == "raw" ? "-c:v rawvideo" : "-c:v libx264 -qp 0";
        int status = -1;
        const std::string out = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -filter_complex '" + graph +
                                                          "' " + codec + tags + " '" + path + "' 2>&1",
                                                      &status);
        ASSERT_EQ(status, 0) << out;

        Levels levels;
        if (c.planes) {
            av::Player reference;
            ASSERT_TRUE(reference.Open(path, {}, &levels));
            ASSERT_TRUE(reference.Pause());
            ASSERT_TRUE(testsupport::WaitUntil([&] {
                std::lock_guard lk(levels.lock);
                return levels.got;
            }));
            reference.Close();
        }

        auto* video = new FileVideo();
        {
            std::lock_guard lock(core_.m_csMedia);
            core_.m_mediaList.push_back(video);
        }
        ASSERT_TRUE(video->LoadResource(path, 0, 0, 0));
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            auto lock = video->LockMedia();
            return video->m_bFrameReady;
        }));
        Frame(std::string("planar_") + c.name);
        EXPECT_EQ(video->m_texture.planar != 0, c.planes);

        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(i);
            // The patch's centre on the screen: the picture spans the width
            // and -1..1 of the -0.75..0.75 view's height.
            const int col = i % 4, row = i / 4;
            const double fx = (col + 0.5) / 4.0, pictureFromTop = (row + 0.5) / 2.0;
            const double viewY = 1.0 - 2.0 * pictureFromTop;  // -1..1, up
            const int sx = static_cast<int>(fx * kW);
            const int sy = static_cast<int>((viewY + 0.75) / 1.5 * kH);  // from the bottom
            const int px = static_cast<int>(fx * c.width), py = static_cast<int>(pictureFromTop * c.height);
            const int nominal[3] = {static_cast<int>(colours[i] >> 16), static_cast<int>((colours[i] >> 8) & 255),
                                    static_cast<int>(colours[i] & 255)};
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(At(sx, sy, k), nominal[k], 4) << "channel " << k;
            if (!c.planes) continue;
            int yuv[3];
            levels.At(px, py, yuv);
            const double y = c.full ? yuv[0] / 255.0 : (yuv[0] - 16) / 219.0;
            const double cb = (yuv[1] - 128) / (c.full ? 255.0 : 224.0), cr = (yuv[2] - 128) / (c.full ? 255.0 : 224.0);
            const double r = y + 2.0 * (1.0 - c.kr) * cr, b = y + 2.0 * (1.0 - c.kb) * cb;
            const double g = (y - c.kr * r - c.kb * b) / (1.0 - c.kr - c.kb);
            const double rgb[3] = {r, g, b};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(At(sx, sy, k), std::lround(std::clamp(rgb[k], 0.0, 1.0) * 255.0), 1)
                    << "channel " << k << " of Y'CbCr " << yuv[0] << " " << yuv[1] << " " << yuv[2];
        }
        {
            std::lock_guard lock(core_.m_csMedia);
            core_.m_mediaList.clear();
        }
        video->Close();
        delete video;
    }
}

// A playing planar video's pictures are written by the decode side into the
// ring's slots while the render thread draws another: every frame on the
// screen is one whole picture (red or blue, never part of each), both come
// through, one slot at most is drawn and the slots are used again rather
// than piling up. The media's ring is deleted once the media is gone.
TEST_F(FrameRender, PlanarVideoSlotsAreWrittenWhileAnotherIsDrawn) {
    AddChannel(0, 0, kW, kH);
    ASSERT_TRUE(renderer_.InitGL(kW, kH));
    ASSERT_TRUE(PlanarVideo());
    // Longer than the loop's deadline: on a busy machine a frame can take
    // most of a second, and a clip that ended would leave only its last
    // picture to see.
    const std::string path = (dir_ / "alternating.mp4").string();
    int status = -1;
    const std::string out = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=c=red:s=160x96:r=25:d=30,"
        "drawbox=c=blue:t=fill:enable='eq(mod(n\\,2)\\,1)'\" -pix_fmt yuv420p -c:v libx264 -qp 0 '" + path + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    auto* video = new FileVideo();
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.push_back(video);
    }
    ASSERT_TRUE(video->LoadResource(path, 0, 0, 0));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        auto lock = video->LockMedia();
        return video->m_bFrameReady;
    }));
    video->Play();
    int reds = 0, blues = 0, torn = 0, frames = 0;
    std::weak_ptr<PlaneRing> ring;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((reds < 5 || blues < 5 || frames < 40) && std::chrono::steady_clock::now() < deadline) {
        Frame("planar_slots", false);
        ++frames;
        // Top, middle and bottom of the picture.
        int seen[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) seen[i][k] = At(200, 60 + 90 * i, k);
        const bool red = seen[0][0] > 200 && seen[0][2] < 50, blue = seen[0][2] > 200 && seen[0][0] < 50;
        for (int i = 1; i < 3; ++i)
            for (int k = 0; k < 3; ++k) torn += std::abs(seen[i][k] - seen[0][k]) > 8;
        reds += red;
        blues += blue;
        torn += !red && !blue;
        auto lock = video->LockMedia();
        ASSERT_TRUE(video->m_texture.planar);
        ASSERT_TRUE(video->m_texture.ring);
        ring = video->m_texture.ring;
        int shown = 0;
        for (int i = 0; i < PlaneRing::kSlots; ++i) shown += video->m_texture.ring->state[i] == PlaneRing::kShown;
        EXPECT_EQ(shown, 1);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_GE(reds, 5);
    EXPECT_GE(blues, 5);
    {
        // Some slot is free or about to be: they are used over and over.
        auto lock = video->LockMedia();
        int busy = 0;
        for (int i = 0; i < PlaneRing::kSlots; ++i)
            busy += video->m_texture.ring->state[i] == PlaneRing::kRetired;
        EXPECT_LT(busy, PlaneRing::kSlots - 1);
    }
    {
        std::lock_guard lock(core_.m_csMedia);
        core_.m_mediaList.clear();
    }
    video->Close();
    delete video;
    EXPECT_FALSE(ring.expired());  // retired, until the render thread deletes it
    Frame("planar_slots_gone", false);
    EXPECT_TRUE(ring.expired());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
