#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/MediaMemory.h"
#include "core/ServerClock.h"
#include "media/FileVideo.h"
#include "media/InputVideo.h"
#include "media/TextureRenderer.h"
#include "platform/tick.h"
#include "support/AlsaTaps.h"
#include "support/CoreFakes.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

constexpr int64_t kSec = av::kUnitsPerSecond;

// Test videos, made once per test program.
class Videos {
public:
    static Videos& Get() {
        static Videos v;
        return v;
    }
    std::string mp4;        // 2 s, 320 x 240, 25 fps
    std::string upperAvi;   // the same as AVI, extension in capitals
    std::string mov;
    std::string aviNamedMp4;
    std::string tone;       // sound only

private:
    Videos() {
        mp4 = Path("clip.mp4");
        upperAvi = Path("clip.AVI");
        mov = Path("clip.mov");
        aviNamedMp4 = Path("really-avi.mp4");
        tone = Path("tone.wav");
        const std::string src = "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -g 10 ";
        Make(src + "'" + mp4 + "'");
        Make(src + "-c:v mpeg4 '" + upperAvi + "'");
        Make(src + "'" + mov + "'");
        Make(src + "-c:v mpeg4 -f avi '" + aviNamedMp4 + "'");
        Make("-f lavfi -i sine=frequency=440:duration=1 '" + tone + "'");
    }
    std::string Path(const std::string& name) { return (dir / name).string(); }
    static void Make(const std::string& args) {
        int status = 0;
        const std::string out = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y " + args + " 2>&1", &status);
        EXPECT_EQ(status, 0) << args << "\n" << out;
    }
    testsupport::TempDir dir;
};

// Takes the frame as the render thread does: true when one was ready.
bool TakeFrame(MediaBaseClass& m) {
    auto lock = m.LockMedia();
    if (!m.m_bFrameReady) return false;
    m.m_bFrameReady = false;
    return true;
}

bool WaitFrame(MediaBaseClass& m) {
    return WaitUntil([&] { return TakeFrame(m); }, 10s);
}

int64_t SeekPos(FileVideo& v) {
    auto lock = v.LockMedia();
    return v.m_llSeekPosition;
}

// ------------------------------------------------------------ renderer ----

TEST(Velmarer, AcceptsOnlyBottomUp24BitShapes) {
    struct Case {
        int32_t width, height, bits;
        Velmarer::TypeCheck expect;
    };
    const Case cases[] = {
        {320, 240, 24, Velmarer::TypeCheck::Ok},
        {320, -240, 24, Velmarer::TypeCheck::Fail},
        {0, 240, 24, Velmarer::TypeCheck::Fail},
        {320, 240, 32, Velmarer::TypeCheck::InvalidArg},
        {320, 240, 16, Velmarer::TypeCheck::InvalidArg},
    };
    for (const Case& c : cases) {
        av::FrameFormat f{c.width, c.height, av::BitmapStride(c.width, c.bits), c.bits};
        EXPECT_EQ(Velmarer::CheckMediaType(&f), c.expect) << c.width << "x" << c.height << "x" << c.bits;
    }
    EXPECT_EQ(Velmarer::CheckMediaType(nullptr), Velmarer::TypeCheck::InvalidArg);
}

TEST(Velmarer, WideOddRowsArePaddedAndCopiedRowByRow) {
    InputVideo owner;  // a plain (non-file) owner
    Velmarer renderer(0, 0, &owner);
    const av::FrameFormat f{1366, 4, av::BitmapStride(1366, 24), 24};
    ASSERT_EQ(f.stride, 4100);
    {
        auto lock = owner.LockMedia();
        ASSERT_TRUE(owner.PrepareFrameLocked(1366, 4, 4100, 3));
        std::memset(owner.m_pFrame, 0xEE, 4100 * 4);
    }
    ASSERT_TRUE(renderer.OnFormat(f));
    EXPECT_TRUE(renderer.PaddedRows());
    // The frame holds the samples' pixels widened to opaque 32-bit ones.
    constexpr int32_t kRow = 1366 * 4;
    {
        auto lock = owner.LockMedia();
        EXPECT_EQ(owner.m_nWidth, 1366);
        EXPECT_EQ(owner.m_nHeight, 4);
        EXPECT_EQ(owner.m_nStride, kRow);
        EXPECT_EQ(owner.m_nFrameSize, kRow * 4);
        EXPECT_EQ(owner.FramePixelFormat(), kPixelFormatBGRA);
        EXPECT_FLOAT_EQ(owner.m_fAspect, 1366.0f / 4.0f);
        EXPECT_EQ(owner.m_pFrame[0], 0);  // cleared on connection
        EXPECT_EQ(owner.m_pFrame[kRow * 4 - 1], 0);
    }
    std::vector<uint8_t> sample(4100 * 4);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i % 251);
    ASSERT_TRUE(renderer.DoRenderSample(sample.data(), sample.size(), 0));
    auto pixelIs = [&](int row, int x, const uint8_t* bgr) {
        const uint8_t* p = owner.m_pFrame + size_t(row) * kRow + size_t(x) * 4;
        return p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2] && p[3] == 255;
    };
    {
        auto lock = owner.LockMedia();
        EXPECT_TRUE(owner.m_bFrameReady);
        int wrong = 0;
        for (int row = 0; row < 4; ++row)
            for (int x = 0; x < 1366; ++x) wrong += !pixelIs(row, x, sample.data() + size_t(row) * 4100 + size_t(x) * 3);
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(owner.m_nDelivered[1], 1);

    // A sample shorter than the frame copies what its rows hold and no more:
    // 100 bytes are four rows of 25 bytes, eight whole pixels each.
    std::vector<uint8_t> shortSample(100, 7);
    EXPECT_TRUE(renderer.DoRenderSample(shortSample.data(), shortSample.size(), 0));
    {
        auto lock = owner.LockMedia();
        for (int row = 0; row < 4; ++row) {
            EXPECT_TRUE(pixelIs(row, 7, shortSample.data())) << row;
            EXPECT_TRUE(pixelIs(row, 8, sample.data() + size_t(row) * 4100 + 24)) << row;
        }
    }

    const av::FrameFormat narrow{320, 2, 960, 24};
    ASSERT_TRUE(renderer.OnFormat(narrow));
    EXPECT_FALSE(renderer.PaddedRows());
}

TEST(Velmarer, WideSamplesTakeTheFramesPlaceOrAreCopiedIn) {
    // Rows of exactly the frame's: the buffers change places, and the sample
    // comes back holding the replaced frame for the player to fill again.
    // Other frame rows (padded): the pixels are copied and the padding kept.
    struct Case {
        int32_t frameStride;
        bool swapped;
    } cases[] = {{320 * 4, true}, {320 * 4 + 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameStride);
        InputVideo owner;
        Velmarer renderer(0, 0, &owner);
        ASSERT_TRUE(renderer.OnFormat(av::FrameFormat{320, 2, av::BitmapStride(320, 24), 24}));
        EXPECT_TRUE(renderer.TakesWideFrames());
        {
            auto lock = owner.LockMedia();
            ASSERT_TRUE(owner.PrepareFrameLocked(320, 2, c.frameStride, 4));
            std::memset(owner.m_pFrame, 0xEE, static_cast<size_t>(c.frameStride) * 2);
        }
        std::vector<uint8_t> sample(320 * 4 * 2);
        for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>(i % 253);
        const std::vector<uint8_t> sent = sample;
        ASSERT_TRUE(renderer.DoRenderWideSample(sample, 0));
        auto lock = owner.LockMedia();
        EXPECT_TRUE(owner.m_bFrameReady);
        int wrong = 0, padding = 0;
        for (int row = 0; row < 2; ++row) {
            const uint8_t* frameRow = owner.m_pFrame + static_cast<size_t>(row) * c.frameStride;
            wrong += !std::equal(frameRow, frameRow + 320 * 4, sent.data() + static_cast<size_t>(row) * 320 * 4);
            for (int i = 320 * 4; i < c.frameStride; ++i) padding += frameRow[i] != 0xEE;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(padding, 0);
        ASSERT_EQ(sample.size(), sent.size());
        EXPECT_EQ(sample[0], c.swapped ? 0xEE : sent[0]);
        EXPECT_EQ(owner.m_nDelivered[1], 1);
    }
    // Without an owner nothing is taken wide.
    Velmarer orphan(0, 0, nullptr);
    EXPECT_FALSE(orphan.TakesWideFrames());
}

TEST(Velmarer, PausedRendererDropsAllButTheFileVideosFirstSample) {
    // The same for 24-bit samples and for samples the player widened.
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide samples" : "24-bit samples");
        FileVideo file;
        InputVideo capture;
        const av::FrameFormat f{2, 2, 8, 24};
        const std::vector<uint8_t> sample(16, 9);  // 2 rows of 8 bytes, or of two 32-bit pixels
        std::vector<uint8_t> wideSample = sample;
        for (MediaBaseClass* owner : {static_cast<MediaBaseClass*>(&file), static_cast<MediaBaseClass*>(&capture)}) {
            Velmarer renderer(0, 0, owner);
            ASSERT_TRUE(renderer.OnFormat(f));
            auto render = [&](int64_t position) {
                return wide ? renderer.DoRenderWideSample(wideSample, position)
                            : renderer.DoRenderSample(sample.data(), sample.size(), position);
            };
            renderer.Pause();
            EXPECT_EQ(owner->m_nRendererPaused, 1);
            EXPECT_FALSE(render(0));
            EXPECT_FALSE(TakeFrame(*owner));
            const bool isFile = owner == &file;
            if (wide)
                renderer.OnWideFrame(wideSample, 5 * kSec, true);
            else
                renderer.OnFrame(sample.data(), sample.size(), 5 * kSec, true);
            EXPECT_EQ(TakeFrame(*owner), isFile);
            EXPECT_EQ(owner->m_nRendererPaused, 1);  // left as it was
            renderer.Run();
            EXPECT_EQ(owner->m_nRendererPaused, 0);
            EXPECT_TRUE(render(6 * kSec));
            EXPECT_TRUE(TakeFrame(*owner));
        }
        // A file video owner notes the position of every frame it shows.
        EXPECT_EQ(SeekPos(file), 6 * kSec);
        EXPECT_DOUBLE_EQ(file.m_dCachedPosition, 6.0);
    }
}

TEST(Velmarer, FilterStatesDriveTheFrameEventAndCounters) {
    FileVideo owner;
    owner.m_frameEvent = std::make_unique<platform::Event>(false, false);
    Velmarer renderer(0, 0, &owner);
    owner.m_nDelivered[0] = 4;
    owner.m_nDelivered[1] = 5;
    renderer.Stop();
    EXPECT_TRUE(owner.m_frameEvent->IsSet());
    EXPECT_EQ(owner.m_nDelivered[0], 0);
    EXPECT_EQ(owner.m_nDelivered[1], 0);
    renderer.Run();
    EXPECT_FALSE(owner.m_frameEvent->IsSet());
    renderer.Pause();
    EXPECT_TRUE(owner.m_frameEvent->IsSet());
    EXPECT_EQ(owner.m_nRendererPaused, 1);

    Velmarer orphan(0, 0, nullptr);
    EXPECT_FALSE(orphan.OnFormat(av::FrameFormat{2, 2, 8, 24}));
    const uint8_t bits[16] = {};
    EXPECT_FALSE(orphan.DoRenderSample(bits, sizeof bits, 0));
}

// The block a planar picture is kept in: luma, then Cb and Cr interleaved,
// rows tight, each plane on 16 bytes; chroma of odd sizes rounds up.
TEST(PlaneShape, PlanesFollowEachOtherInOneBlock) {
    struct Case {
        int32_t layout, width, height;
        int32_t offset[3], stride[3], rows[3], size;
    } cases[] = {
        {1, 6, 4, {0, 32, 48}, {6, 6, 0}, {4, 2, 0}, 48},       // 4:2:0
        {1, 5, 3, {0, 16, 32}, {5, 6, 0}, {3, 2, 0}, 32},       // odd: chroma rounds up
        {2, 6, 4, {0, 32, 64}, {6, 6, 0}, {4, 4, 0}, 64},       // 4:2:2
        {3, 6, 4, {0, 32, 80}, {6, 12, 0}, {4, 4, 0}, 80},      // 4:4:4
        {4, 5, 3, {0, 16, 32}, {5, 6, 0}, {3, 2, 0}, 32},       // interleaved already
        {0, 6, 4, {}, {}, {}, 0},                                // no layout
        {1, 0, 4, {}, {}, {}, 0},                                // no size
        {3, 40000, 40000, {}, {}, {}, 0},                        // beyond 1 GiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.layout << " " << c.width << "x" << c.height);
        const PlaneShape s = PlaneShape::Of(c.layout, c.width, c.height);
        EXPECT_EQ(s.size, c.size);
        if (c.size == 0) continue;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(s.offset[i], c.offset[i]) << i;
            EXPECT_EQ(s.stride[i], c.stride[i]) << i;
            EXPECT_EQ(s.rows[i], c.rows[i]) << i;
        }
    }
}

// A planar picture goes, rows made tight, into a free slot of the owner's
// ring; with none free it replaces the picture not yet taken; with no ring
// of its shape it is staged. A picture larger than the renderer reads comes
// as rows.
TEST(Velmarer, PlanarPicturesGoToAFreeSlotOrReplaceTheOneNotTaken) {
    struct PlanarOn {
        PlanarOn() { SetPlanarVideo(true, 1 << 20); }
        ~PlanarOn() { SetPlanarVideo(false); }
    } on;
    InputVideo owner;
    Velmarer renderer(0, 0, &owner);
    ASSERT_TRUE(renderer.OnFormat(av::FrameFormat{6, 4, av::BitmapStride(6, 24), 24}));
    ASSERT_TRUE(renderer.TakesPlanes());

    // A 6 x 4 picture of 4:2:0 with padded rows (16 bytes), every level
    // telling its picture, plane and place.
    std::vector<uint8_t> planes[3];
    auto picture = [&](int n) {
        av::PlanePicture p;
        p.layout = av::PlaneLayout::I420;
        p.width = 6;
        p.height = 4;
        p.matrix = av::ColourMatrix::BT709;
        p.fullRange = n % 2 == 1;
        for (int i = 0; i < 3; ++i) {
            planes[i].assign(16 * 4, 0xEE);
            const int w = i == 0 ? 6 : 3, h = i == 0 ? 4 : 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) planes[i][static_cast<size_t>(y) * 16 + x] = static_cast<uint8_t>(n * 64 + i * 16 + y * 4 + x);
            p.data[i] = planes[i].data();
            p.linesize[i] = 16;
        }
        return p;
    };
    const PlaneShape shape = PlaneShape::Of(1, 6, 4);
    // The block the picture must make.
    // (Luma, then Cb and Cr side by side.)
    auto block = [&](int n) {
        std::vector<uint8_t> b(static_cast<size_t>(shape.size), 0);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) b[static_cast<size_t>(y * 6 + x)] = static_cast<uint8_t>(n * 64 + y * 4 + x);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int i = 1; i < 3; ++i)
                    b[static_cast<size_t>(shape.offset[1] + y * shape.stride[1] + 2 * x + i - 1)] =
                        static_cast<uint8_t>(n * 64 + i * 16 + y * 4 + x);
        return b;
    };
    auto holds = [&](const uint8_t* memory, int n) {
        const std::vector<uint8_t> want = block(n);
        for (int i = 0; i < 3; ++i) {
            const size_t at = static_cast<size_t>(shape.offset[i]);
            const size_t bytes = static_cast<size_t>(shape.stride[i] * shape.rows[i]);
            if (!std::equal(want.begin() + at, want.begin() + at + bytes, memory + at)) return false;
        }
        return true;
    };

    // No ring yet: staged.
    ASSERT_TRUE(renderer.DoRenderPlanes(picture(1), 10));
    {
        auto lock = owner.LockMedia();
        EXPECT_TRUE(owner.m_bFrameReady);
        EXPECT_TRUE(owner.m_bPlanar);
        EXPECT_TRUE(owner.m_bStagedPlanes);
        EXPECT_EQ(owner.m_planeShape.matrix, static_cast<int32_t>(av::ColourMatrix::BT709));
        EXPECT_EQ(owner.m_planeShape.fullRange, 1);
        ASSERT_GE(owner.m_planeStaging.size(), static_cast<size_t>(shape.size));
        EXPECT_TRUE(holds(owner.m_planeStaging.data(), 1));
        owner.m_bFrameReady = false;
    }

    // A ring of the shape, in plain memory here.
    auto ring = std::make_shared<PlaneRing>();
    ring->shape = shape;
    std::vector<uint8_t> memory[PlaneRing::kSlots];
    for (int i = 0; i < PlaneRing::kSlots; ++i) {
        memory[i].assign(static_cast<size_t>(shape.size), 0);
        ring->memory[i] = memory[i].data();
    }
    {
        auto lock = owner.LockMedia();
        owner.m_texture.ring = ring;
    }
    struct Step {
        int32_t before[PlaneRing::kSlots];   // slot states before (kReady: the one not taken)
        int slot;                            // where the picture must go
    } steps[] = {
        {{PlaneRing::kFree, PlaneRing::kFree, PlaneRing::kFree, PlaneRing::kFree}, 0},
        {{PlaneRing::kReady, PlaneRing::kFree, PlaneRing::kFree, PlaneRing::kFree}, 1},
        {{PlaneRing::kShown, PlaneRing::kRetired, PlaneRing::kFree, PlaneRing::kReady}, 2},
        {{PlaneRing::kShown, PlaneRing::kReady, PlaneRing::kRetired, PlaneRing::kRetired}, 1},
    };
    int n = 2;
    for (const Step& step : steps) {
        SCOPED_TRACE(n);
        int ready = -1;
        {
            auto lock = owner.LockMedia();
            for (int i = 0; i < PlaneRing::kSlots; ++i) {
                ring->state[i] = step.before[i];
                if (step.before[i] == PlaneRing::kReady) ready = i;
            }
            owner.m_nReadySlot = ready;
            owner.m_bStagedPlanes = n == 2;
        }
        ASSERT_TRUE(renderer.DoRenderPlanes(picture(n), n * 10));
        auto lock = owner.LockMedia();
        EXPECT_TRUE(owner.m_bFrameReady);
        EXPECT_FALSE(owner.m_bStagedPlanes);
        EXPECT_EQ(owner.m_nReadySlot, step.slot);
        EXPECT_EQ(ring->state[step.slot], PlaneRing::kReady);
        EXPECT_TRUE(holds(memory[step.slot].data(), n));
        // The replaced picture's slot is free again; shown and retired
        // slots are left alone.
        if (ready >= 0 && ready != step.slot) {
            EXPECT_EQ(ring->state[ready], PlaneRing::kFree);
        }
        for (int i = 0; i < PlaneRing::kSlots; ++i) {
            if (step.before[i] == PlaneRing::kShown || step.before[i] == PlaneRing::kRetired) {
                EXPECT_EQ(ring->state[i], step.before[i]) << i;
            }
        }
        ++n;
    }

    // Nothing free and nothing to replace: staged.
    {
        auto lock = owner.LockMedia();
        for (int i = 0; i < PlaneRing::kSlots; ++i) ring->state[i] = i == 0 ? PlaneRing::kShown : PlaneRing::kRetired;
        owner.m_nReadySlot = -1;
    }
    ASSERT_TRUE(renderer.DoRenderPlanes(picture(3), 60));
    {
        auto lock = owner.LockMedia();
        EXPECT_TRUE(owner.m_bStagedPlanes);
        EXPECT_EQ(owner.m_nReadySlot, -1);
        EXPECT_TRUE(holds(owner.m_planeStaging.data(), 3));
    }

    // Rows after planes: the frame is rows again.
    std::vector<uint8_t> wide(6 * 4 * 4, 7);
    ASSERT_TRUE(renderer.DoRenderWideSample(wide, 70));
    {
        auto lock = owner.LockMedia();
        EXPECT_FALSE(owner.m_bPlanar);
        EXPECT_FALSE(owner.m_bStagedPlanes);
    }

    // Larger than the renderer reads: rows.
    SetPlanarVideo(true, PlaneShape::Of(3, 6, 4).size - 1);
    EXPECT_FALSE(renderer.TakesPlanes());
    SetPlanarVideo(false);
    EXPECT_FALSE(renderer.TakesPlanes());
}

TEST(SyncSourceClock, StartsAtTheServerClock) {
    platform::ManualTickSource tick(100000);
    platform::SetTickSource(&tick);
    CServerClock server;
    server.SetTime(105000);  // 5,000 ms ahead of the tick
    CMySyncSourceClock clock(nullptr, &server);
    EXPECT_EQ(clock.GetPrivateTime(), int64_t{100000} * 10000 + 50000000);
    EXPECT_EQ(clock.GetTimeMs(), 105000u);
    tick.Advance(10);
    EXPECT_EQ(clock.GetPrivateTime(), int64_t{105010} * 10000);
    clock.SetTimeMs(7);
    tick.Advance(3);
    EXPECT_EQ(clock.GetTimeMs(), 10u);
    platform::SetTickSource(nullptr);
}

// ---------------------------------------------------------- file video ----

class FileVideoTest : public ::testing::Test {
protected:
    void Load(FileVideo& v, const std::string& path) {
        ASSERT_TRUE(v.LoadResource(path, 4, 9, -1));
        v.Common().handle = 7;
        v.SetNotifyWindow(&window);
    }
    FakeOutputWindow window;
    std::vector<int32_t> events;
};

TEST_F(FileVideoTest, LoadsPausedWithItsFirstPicture) {
    FileVideo v;
    EXPECT_EQ(v.Common().state, kMediaPlaying);
    EXPECT_EQ(v.Common().type, kMediaFileVideo);
    Load(v, Videos::Get().mp4);
    EXPECT_EQ(v.Common().state, kMediaPaused);
    EXPECT_EQ(v.m_nGraphState, FileVideo::kGraphBuilt);
    EXPECT_TRUE(v.m_bLoaded);
    EXPECT_TRUE(v.m_bSplitter);
    EXPECT_NE(v.m_seekEvent, nullptr);
    EXPECT_NE(v.m_frameEvent, nullptr);
    EXPECT_EQ(v.Common().name, Videos::Get().mp4);
    EXPECT_EQ(v.Common().layer, 4);
    EXPECT_EQ(v.m_nReserved, 9);
    EXPECT_NEAR(v.m_dDuration, 2.0, 0.1);
    EXPECT_NEAR(v.GetDuration(), 2.0, 0.1);
    EXPECT_NEAR(v.m_dFrameTime, 0.04, 0.001);
    EXPECT_DOUBLE_EQ(v.m_dCurrentRate, 1.0);
    EXPECT_DOUBLE_EQ(v.m_dInitialRate, 1.0);
    ASSERT_TRUE(WaitFrame(v));
    auto lock = v.LockMedia();
    EXPECT_EQ(v.m_nWidth, 320);
    EXPECT_EQ(v.m_nHeight, 240);
    EXPECT_EQ(v.m_nStride, 1280);
    EXPECT_EQ(v.FramePixelFormat(), kPixelFormatBGRA);
    EXPECT_LT(v.m_llSeekPosition, kSec / 10);
}

// The size is answered right after loading, before any picture arrived.
TEST_F(FileVideoTest, ShapeIsKnownWhenTheLoadReturns) {
    for (const std::string& path : {Videos::Get().mp4, Videos::Get().upperAvi, Videos::Get().mov}) {
        FileVideo v;
        ASSERT_TRUE(v.LoadResource(path, 0, 0, -1)) << path;
        int32_t width = 0, height = 0;
        float aspect = 0.0f;
        v.FrameShape(width, height, aspect);
        EXPECT_EQ(width, 320) << path;
        EXPECT_EQ(height, 240) << path;
        EXPECT_FLOAT_EQ(aspect, 320.0f / 240.0f) << path;
    }
}

TEST_F(FileVideoTest, DemuxerChosenByExtensionWithFallback) {
    struct Case {
        std::string path;
        bool splitter;
        bool logsNoSplitter;
        bool logsConnectFailed;
    };
    const Case cases[] = {
        {Videos::Get().upperAvi, true, false, false},
        {Videos::Get().mov, false, true, false},
        {Videos::Get().aviNamedMp4, false, false, true},
    };
    for (const Case& c : cases) {
        util::LogCapture log;
        FileVideo v;
        ASSERT_TRUE(v.LoadResource(c.path, 0, 0, -1)) << c.path;
        EXPECT_EQ(v.m_bSplitter, c.splitter) << c.path;
        EXPECT_EQ(log.Contains("Error to create splitter filter"), c.logsNoSplitter) << c.path;
        EXPECT_EQ(log.Contains("connect pin failed. hr=0x"), c.logsConnectFailed) << c.path;
        EXPECT_TRUE(WaitFrame(v)) << c.path;
    }
}

TEST_F(FileVideoTest, FailedLoadsAreLoggedAndTornDown) {
    struct Case {
        std::string path;
        std::string log;
    };
    const Case cases[] = {
        {"/nonexistent/clip.mkv", "Add source filter failed. hr=0x"},
        {Videos::Get().tone, "Load File error. add render filter. hr=0x"},
    };
    for (const Case& c : cases) {
        util::LogCapture log;
        FileVideo v;
        EXPECT_FALSE(v.LoadResource(c.path, 0, 0, -1)) << c.path;
        EXPECT_TRUE(log.Contains(LOGTEXT::Level::Debug, c.log)) << c.path;
        EXPECT_EQ(v.m_nGraphState, FileVideo::kGraphNone);
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
        EXPECT_FALSE(v.m_bLoaded);
        // Operations on a video that did not load do nothing.
        v.Play();
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
        EXPECT_DOUBLE_EQ(v.GetPosition(), 0.0);
        // The level as set is kept for when it opens.
        EXPECT_EQ(v.GetVolume(), 100);
        int64_t pos = 0;
        EXPECT_FALSE(v.GetSeekPosition(pos));
    }
}

TEST_F(FileVideoTest, PlaysToTheEndAndTellsTheWindowOnce) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    v.Play();
    EXPECT_EQ(v.Common().state, kMediaPlaying);
    EXPECT_EQ(v.m_nRendererPaused, 0);
    v.Play();  // already playing: nothing
    EXPECT_EQ(v.Player().State(), av::PlayerState::Running);
    // Frames arrive in order until the end is reported.
    int64_t last = -1;
    int frames = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (TakeFrame(v)) {
                const int64_t p = SeekPos(v);
                EXPECT_GE(p, last);
                last = p;
                ++frames;
            }
            int32_t code = 0;
            while (v.NextPlayerEvent(code)) events.push_back(code);
            return !events.empty();
        },
        20s));
    EXPECT_GE(frames, 3);
    EXPECT_GT(last, kSec);
    EXPECT_GT(v.m_nDelivered[1], 0);
    EXPECT_EQ(events, std::vector<int32_t>{kPlayerEventComplete});
    ASSERT_TRUE(WaitUntil([&] { return window.Count("media 7") == 1; }));
    EXPECT_NEAR(v.GetPosition(), v.GetDuration(), 0.001);

    // What the output window does at the end: back to the start, paused.
    // The video may run on for a moment between the two calls; the picture
    // left is the paused place, near the start rather than the last frame.
    TakeFrame(v);
    ASSERT_TRUE(v.SeekTo(0));
    v.Pause();
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_LE(SeekPos(v), v.Player().Position());
    EXPECT_LT(SeekPos(v), kSec);
    v.SignalStop();
    EXPECT_TRUE(v.m_stopEvent.IsSet());
}

TEST_F(FileVideoTest, SeeksWhilePausedShowTheFrameThere) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_TRUE(v.SeekTo(kSec));
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_NEAR(static_cast<double>(SeekPos(v)) / kSec, 1.0, 0.05);
    EXPECT_NEAR(v.m_dCachedPosition, 1.0, 0.05);
    EXPECT_NEAR(v.GetPosition(), 1.0, 0.05);
    int64_t pos = 0;
    ASSERT_TRUE(v.GetSeekPosition(pos));
    EXPECT_NEAR(static_cast<double>(pos) / kSec, 1.0, 0.05);

    v.SetPosition(0.5);
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_NEAR(v.m_dCachedPosition, 0.5, 0.05);
    // Not a number: ignored.
    v.SetPosition(std::nan(""));
    v.SetPosition(INFINITY);
    EXPECT_NEAR(v.GetPosition(), 0.5, 0.05);
}

// Opened with a place to cue at (a jump into its window), a video's first
// picture is the one there, not its first frame: the place is asked for
// with the video's length once the file is open. From each seek on, the
// video's frame counts as at its place only once a frame there is handed
// over. An open without a place starts at the first frame again.
TEST_F(FileVideoTest, AnOpenCuedAtAPlaceShowsItsFrameThereAndASeekWaitsForItsFrame) {
    FileVideo v;
    double length = -1.0;
    v.CueNextOpenAt([&](double duration) {
        length = duration;
        return 1.2;
    });
    Load(v, Videos::Get().mp4);
    EXPECT_NEAR(length, 2.0, 0.1);
    EXPECT_NEAR(v.GetPosition(), 1.2, 0.05);
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_NEAR(static_cast<double>(SeekPos(v)) / kSec, 1.2, 0.05);
    auto atPlace = [&] {
        auto lock = v.LockMedia();
        return v.m_bFrameAtCue;
    };
    EXPECT_TRUE(atPlace());

    v.SetPosition(0.4);
    ASSERT_TRUE(WaitUntil(atPlace, 10s));
    EXPECT_NEAR(static_cast<double>(SeekPos(v)) / kSec, 0.4, 0.05);

    v.Close();
    Load(v, Videos::Get().mp4);
    EXPECT_NEAR(v.GetPosition(), 0.0, 0.001);
    ASSERT_TRUE(WaitUntil(atPlace, 10s));
    EXPECT_LT(SeekPos(v), kSec / 10);
}

// A time command took the clip to a place (AwaitPlace) while a move for an
// older command's place had begun: that seek ends after it, and what it
// decodes is never taken for the place awaited; a seek to the place is,
// and an open starts afresh from the place it is cued at.
TEST_F(FileVideoTest, ASeekForASupersededPlaceGivesNoFrameOfThePlaceAwaited) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    auto atPlace = [&] {
        auto lock = v.LockMedia();
        return v.m_bFrameAtCue;
    };
    // Its frame at the start uploaded as of its place, as the render loop
    // does: from the command on, the texture no longer counts as of it,
    // before any further upload.
    {
        auto lock = v.LockMedia();
        v.m_texture.imageDefined = 1;
        v.m_texture.atCue = 1;
    }
    ASSERT_TRUE(v.ShowsItsPlace());
    v.AwaitPlace(1.6);
    EXPECT_FALSE(v.ShowsItsPlace()) << "a texture of the place before counts as of the place awaited";
    v.SetPosition(0.2);
    ASSERT_TRUE(WaitUntil([&] { return std::llabs(SeekPos(v) - kSec / 5) < kSec / 20; }, 10s));
    // Handed over, and more than one frame of it: still not of the place.
    TakeFrame(v);
    EXPECT_FALSE(atPlace()) << "a frame of the superseded place counts as of the place awaited";
    v.SetPosition(1.6);
    ASSERT_TRUE(WaitUntil(atPlace, 10s));
    EXPECT_NEAR(static_cast<double>(SeekPos(v)) / kSec, 1.6, 0.05);

    // A play reads its place from the show as it starts: no command before
    // it can have superseded that place, which its frames are of (a play
    // after a cue onto a clip's last frame starts again from its first,
    // and stood there, never counted as of its place).
    v.AwaitPlace(1.6);
    v.PlayAt(0.2);
    ASSERT_TRUE(WaitUntil([&] { return SeekPos(v) < kSec; }, 10s));
    EXPECT_TRUE(atPlace()) << "a play's frames taken for those of a superseded seek, at "
                           << static_cast<double>(SeekPos(v)) / kSec << " s";
    TakeFrame(v);

    v.Close();
    Load(v, Videos::Get().mp4);
    v.SetPosition(0.4);
    ASSERT_TRUE(WaitUntil(atPlace, 10s)) << "an open kept the place awaited before it";
}

// A clip whose file opens but whose every frame is damaged gives no
// picture, said as soon as its decoder has run through it, paused or
// playing, and again after a seek; a sound clip gives one and never says
// so. A jump's hold lets such a clip go at once.
TEST_F(FileVideoTest, AClipWhoseFramesAllFailToDecodeSaysItGivesNoPicture) {
    testsupport::TempDir dir;
    const std::string damaged = (std::filesystem::path(dir.str()) / "damaged.mp4").string();
    int status = -1;
    const std::string out = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25 -t 2 -pix_fmt yuv420p "
        "-movflags +faststart '" + damaged + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string bytes = testsupport::ReadFile(damaged);
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(mdat) + 4, bytes.end(), '\0');
    testsupport::WriteFile(damaged, bytes);

    FileVideo broken;
    Load(broken, damaged);
    EXPECT_TRUE(WaitUntil([&] { return broken.GivesNoPicture(); }, 10s)) << "paused at its first frame";
    broken.SetPosition(1.0);
    EXPECT_TRUE(WaitUntil([&] { return broken.GivesNoPicture(); }, 10s)) << "after a seek";
    broken.Play();
    EXPECT_TRUE(WaitUntil([&] { return broken.GivesNoPicture(); }, 10s)) << "playing";
    broken.Close();
    EXPECT_FALSE(broken.GivesNoPicture()) << "closed";

    FileVideo sound;
    Load(sound, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(sound));
    sound.SetPosition(1.9);
    ASSERT_TRUE(WaitFrame(sound));
    EXPECT_FALSE(sound.GivesNoPicture());
}

// With the renderer drawing planes, a file video's pictures come as planes
// through loading, seeking, playing, pausing and stopping as they do as rows.
TEST_F(FileVideoTest, PlanarPicturesFollowPauseSeekPlayAndStop) {
    struct PlanarOn {
        PlanarOn() { SetPlanarVideo(true, 1 << 30); }
        ~PlanarOn() { SetPlanarVideo(false); }
    } on;
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    auto staged = [&] {
        auto lock = v.LockMedia();
        EXPECT_TRUE(v.m_bPlanar);
        EXPECT_TRUE(v.m_bStagedPlanes);  // no renderer made a ring here
        return v.m_planeStaging;
    };
    const std::vector<uint8_t> first = staged();
    {
        auto lock = v.LockMedia();
        EXPECT_EQ(v.m_planeShape.layout, static_cast<int32_t>(av::PlaneLayout::I420));
        EXPECT_EQ(v.m_planeShape.width, 320);
        EXPECT_EQ(v.m_planeShape.height, 240);
        // Untagged and below 720 rows: BT.601, limited range.
        EXPECT_EQ(v.m_planeShape.matrix, static_cast<int32_t>(av::ColourMatrix::BT601));
        EXPECT_EQ(v.m_planeShape.fullRange, 0);
    }
    ASSERT_TRUE(v.SeekTo(kSec));
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_NEAR(static_cast<double>(SeekPos(v)) / kSec, 1.0, 0.05);
    EXPECT_NE(staged(), first);  // the clock in the picture moved on

    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    const int64_t playing = SeekPos(v);
    ASSERT_TRUE(WaitUntil([&] { return TakeFrame(v) && SeekPos(v) > playing; }, 10s));
    v.Pause();
    // The paused video shows where it stands.
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_GT(SeekPos(v), kSec);
    v.Stop();
    EXPECT_EQ(SeekPos(v), 0);
    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_LT(static_cast<double>(SeekPos(v)) / kSec, 0.5);
    v.Close();
}

TEST_F(FileVideoTest, StopRewindsOnceAndPlayStartsAgain) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_TRUE(v.SeekTo(kSec));
    ASSERT_TRUE(WaitFrame(v));
    v.Stop();
    EXPECT_EQ(v.Common().state, kMediaStopped);
    EXPECT_EQ(v.m_nRendererPaused, 1);
    EXPECT_EQ(v.m_nDelivered[0], 0);
    EXPECT_EQ(SeekPos(v), 0);
    EXPECT_DOUBLE_EQ(v.m_dCachedPosition, 0.0);
    EXPECT_DOUBLE_EQ(v.GetPosition(), 0.0);
    // A second stop does nothing: it would rewind again.
    v.SetPosition(1.5);
    v.Stop();
    EXPECT_NEAR(v.GetPosition(), 1.5, 0.001);
    // It plays on from 1.5, not from the start: at most as far past it as
    // the time since the play (a busy machine gives the first frame late).
    const auto played = std::chrono::steady_clock::now();
    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
    const double at = static_cast<double>(SeekPos(v)) / kSec;
    EXPECT_GE(at, 1.4);
    EXPECT_LE(at, 1.6 + since) << since << " s after the play";
    v.Pause();
    EXPECT_EQ(v.Common().state, kMediaPaused);
    v.Pause();
    EXPECT_EQ(v.Player().State(), av::PlayerState::Paused);
}

// Started a moment after its timeline, a video is taken up at the place the
// timeline gives, not at the frame it held; once playing, a second start
// changes nothing.
TEST_F(FileVideoTest, PlayAtTakesUpTheGivenPlace) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_TRUE(v.SeekTo(kSec));
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_LT(v.GetPosition(), 1.3);
    v.PlayAt(1.3);
    EXPECT_EQ(v.Common().state, kMediaPlaying);
    EXPECT_GE(v.GetPosition(), 1.3);
    v.PlayAt(0.0);
    EXPECT_GE(v.GetPosition(), 1.3);
    v.Pause();
    EXPECT_EQ(v.Common().state, kMediaPaused);
    EXPECT_GE(v.GetPosition(), 1.3);
}

// Started from a place on a running clock, a video starts where that clock
// is as it starts, not where it was when the place was read: a start that
// waited is not left behind by the wait. Past its end it starts over.
TEST_F(FileVideoTest, PlayFromARunningClockStartsWhereTheClockIsThen) {
    struct Case {
        const char* name;
        double seconds;  // the clock's place ...
        uint32_t agoMs;  // ... this long ago
        double rate;     // and how fast it runs
    };
    const Case cases[] = {
        {"a clock that stands", 0.5, 600, 0.0},
        {"half a second ago", 0.5, 500, 1.0},
        {"at one and a half", 0.2, 400, 1.5},
        {"past the end: from the start again", 1.8, 500, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileVideo v;
        Load(v, Videos::Get().mp4);
        ASSERT_TRUE(WaitFrame(v));
        const double duration = v.GetDuration();
        ASSERT_GT(duration, 1.9);
        const uint32_t asked = platform::GetTickCount();
        v.PlayFrom(RunningPlace{c.seconds, asked - c.agoMs, c.rate, duration});
        const double at = v.GetPosition();
        const uint32_t since = platform::TickDiff(platform::GetTickCount(), asked);
        const double expected = std::fmod(c.seconds + c.agoMs / 1000.0 * c.rate, duration);
        EXPECT_GE(at, expected - 0.001);
        // The video's own run since it started, at its own rate of 1, and the
        // clock's while the start went through.
        EXPECT_LE(at, expected + since / 1000.0 * std::max(1.0, c.rate) + 0.001);
        v.Pause();
    }
}

// Wherever a paused video stands when the timeline starts it (a little
// behind the place, ahead of it, at its start after a reopen, cued at its
// last frame with the place past its loop point, or at its end after a run
// that ended there), the first frame it shows is the one at the place, not
// the frame it held nor one far from the place while its clock runs on.
TEST_F(FileVideoTest, PlayAtShowsTheGivenPlaceWhereverTheVideoStands) {
    struct Case {
        const char* name;
        double held;     // where the video is cued; below 0: run to its end
        double target;   // the place it is started at
    };
    const Case cases[] = {
        {"a little behind", 1.0, 1.2},
        {"ahead", 1.5, 0.5},
        {"at its start, far behind", 0.0, 1.5},
        {"cued at its last frame, started past its loop point", 1.999, 0.007},
        {"at its end after a run that ended there", -1.0, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileVideo v;
        Load(v, Videos::Get().mp4);
        ASSERT_TRUE(WaitFrame(v));
        if (c.held >= 0) {
            v.SetPosition(c.held);
            ASSERT_TRUE(WaitFrame(v));
        } else {
            v.SetPosition(1.8);
            v.Play();
            events.clear();
            ASSERT_TRUE(WaitUntil(
                [&] {
                    int32_t code = 0;
                    while (v.NextPlayerEvent(code)) events.push_back(code);
                    return !events.empty();
                },
                20s));
            // What the output window does when the run ends with its window.
            v.Pause();
            ASSERT_TRUE(WaitUntil([&] { return v.GetPosition() >= v.GetDuration() - 0.04; }, 5s));
        }
        // Whatever the pause handed over is taken first.
        std::this_thread::sleep_for(100ms);
        TakeFrame(v);
        v.PlayAt(c.target);
        ASSERT_TRUE(WaitFrame(v)) << "no frame after the start";
        const double shown = static_cast<double>(SeekPos(v)) / kSec;
        // A frame before the place, or, on a loaded machine, a few dropped
        // as late after the seek.
        EXPECT_GE(shown, c.target - 0.041);
        EXPECT_LE(shown, c.target + 0.8);
        v.Pause();
    }
}

TEST_F(FileVideoTest, VolumeOnASquareCurveAndRate) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    struct Case {
        int32_t set, engine, read;
    };
    // The level reads back as set (kept in range), so stepping it works.
    const Case cases[] = {{100, 0, 100}, {150, 0, 100}, {90, -100, 90}, {50, -2500, 50}, {0, -10000, 0},
                          {-5, -10000, 0}};
    for (const Case& c : cases) {
        v.SetVolume(c.set);
        EXPECT_EQ(v.Player().Volume(), c.engine) << c.set;
        EXPECT_EQ(v.GetVolume(), c.read) << c.set;
    }
    v.SetVolume(90);
    v.SetVolume(v.GetVolume() - 5);
    EXPECT_EQ(v.GetVolume(), 85);
    EXPECT_EQ(v.Player().Volume(), -225);
    EXPECT_FALSE(v.SetPlayRate(0.0));
    EXPECT_DOUBLE_EQ(v.m_dCurrentRate, 1.0);
    EXPECT_TRUE(v.SetPlayRate(2.0));
    EXPECT_DOUBLE_EQ(v.m_dCurrentRate, 2.0);
    EXPECT_DOUBLE_EQ(v.Player().Rate(), 2.0);
}

TEST_F(FileVideoTest, SyncClockOnlyWithSynchronisation) {
    FileVideo plain(false);
    Load(plain, Videos::Get().mp4);
    uint32_t ms = 123;
    EXPECT_FALSE(plain.ClockTimeMs(ms));
    EXPECT_EQ(plain.GetSyncTime(), 0u);
    plain.SetSyncTime(5000);  // nothing to re-base
    EXPECT_EQ(plain.m_pSyncClock, nullptr);

    util::LogCapture log;
    CServerClock::GetInstance()->SetTime(1000000);
    FileVideo synced(true);
    Load(synced, Videos::Get().mp4);
    ASSERT_NE(synced.m_pSyncClock, nullptr);
    EXPECT_TRUE(log.Contains("set frame format result =0x"));
    EXPECT_GE(synced.GetSyncTime(), 1000000u);
    EXPECT_LT(synced.GetSyncTime(), 1000000u + 60000u);
    synced.SetSyncTime(42);
    EXPECT_GE(synced.GetSyncTime(), 42u);
    EXPECT_LT(synced.GetSyncTime(), 42u + 60000u);
    ASSERT_TRUE(synced.ClockTimeMs(ms));
    EXPECT_GE(ms, 42u);
    // The player runs on it: a re-basing moves the position.
    ASSERT_TRUE(WaitFrame(synced));
    synced.Play();
    const double before = synced.GetPosition();
    synced.SetSyncTime(synced.GetSyncTime() + 1000);
    // (No further than the end, should this thread have been held up.)
    EXPECT_GE(synced.GetPosition(), std::min(before + 0.9, synced.GetDuration()));
}

TEST_F(FileVideoTest, CloseTearsDownWhilePlaying) {
    FileVideo v;
    Load(v, Videos::Get().mp4);
    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_TRUE(v.Close());
    EXPECT_EQ(v.Common().state, kMediaNotLoaded);
    EXPECT_EQ(v.m_nGraphState, FileVideo::kGraphNone);
    EXPECT_EQ(v.m_nWidth, 0);
    EXPECT_EQ(v.m_nFrameSize, 0);
    EXPECT_FALSE(v.m_bFrameReady);
    EXPECT_TRUE(v.m_stopEvent.IsSet());
    EXPECT_FALSE(v.Player().IsOpen());
    EXPECT_TRUE(v.Close());
    // Loads again.
    Load(v, Videos::Get().mp4);
    EXPECT_FALSE(v.m_stopEvent.IsSet());
    EXPECT_TRUE(WaitFrame(v));
}

// The threads of this process now.
size_t ThreadCount() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)e;
        ++n;
    }
    return n;
}

// What Close frees and what it keeps, from each state the media manager
// closes a video in (a clip leaving its window, growing past the memory
// budget, going with the list): the player with its decoding threads, the
// frame and its copies (the texture goes at the next frame), the sync clock,
// the video's charge in the memory budget and the events it had queued; the
// video is closed and every operation passes over it. It keeps its name and
// place, the volume and rate asked, and its largest frame, which decide how
// it opens again. A second Close changes nothing, and it opens again as it
// was asked to.
TEST_F(FileVideoTest, CloseFreesWhatTheOpenTookFromEveryState) {
    struct Case {
        const char* what;
        bool sync;
        std::function<void(FileVideo&)> into;
    };
    const Case cases[] = {
        {"paused at its first frame", false, [](FileVideo& v) { ASSERT_TRUE(WaitFrame(v)); }},
        {"playing", false,
         [](FileVideo& v) {
             v.Play();
             ASSERT_TRUE(WaitFrame(v));
         }},
        {"stopped", false,
         [](FileVideo& v) {
             v.Play();
             ASSERT_TRUE(WaitFrame(v));
             v.Stop();
         }},
        {"sought while paused", false,
         [](FileVideo& v) {
             v.SetPosition(1.2);
             ASSERT_TRUE(WaitUntil([&] { return SeekPos(v) >= kSec; }, 10s));
         }},
        {"at its end, its end told to the window but not taken", false,
         [this](FileVideo& v) {
             v.Play();
             ASSERT_TRUE(WaitUntil([&] { return window.Count("media 7") >= 1; }, 30s));
         }},
        {"synchronised and playing", true,
         [](FileVideo& v) {
             uint32_t ms = 0;
             ASSERT_TRUE(v.ClockTimeMs(ms));
             v.Play();
             ASSERT_TRUE(WaitFrame(v));
         }},
    };
    const int64_t open = mediamemory::ClipBytes(320, 240);
    {
        // The process's own helpers (the clock, the log) start with the
        // first video and stay: the count is taken after them.
        FileVideo first;
        Load(first, Videos::Get().mp4);
        first.Play();
        ASSERT_TRUE(WaitFrame(first));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t threadsBefore = ThreadCount();
        const int64_t chargedBefore = mediamemory::Clips();
        FileVideo v(c.sync);
        v.SetVolume(37);
        ASSERT_TRUE(v.SetPlayRate(1.5));
        Load(v, Videos::Get().mp4);
        EXPECT_EQ(v.ChargedBytes(), open);
        EXPECT_EQ(mediamemory::Clips(), chargedBefore + open);
        c.into(v);
        if (HasFatalFailure()) return;

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "closed" : "closed again");
            EXPECT_TRUE(v.Close());
            // Freed.
            EXPECT_EQ(v.Common().state, kMediaNotLoaded);
            EXPECT_EQ(v.GraphState(), FileVideo::kGraphNone);
            EXPECT_FALSE(v.m_bLoaded);
            EXPECT_FALSE(v.Player().IsOpen());
            EXPECT_EQ(v.Renderer(), nullptr);
            EXPECT_EQ(v.m_seekEvent, nullptr);
            EXPECT_TRUE(v.m_stopEvent.IsSet());
            uint32_t ms = 0;
            EXPECT_FALSE(v.ClockTimeMs(ms));
            EXPECT_EQ(v.ChargedBytes(), 0);
            EXPECT_EQ(mediamemory::Clips(), chargedBefore);
            EXPECT_FALSE(v.PastMemoryBound());
            int32_t code = 0;
            EXPECT_FALSE(v.NextPlayerEvent(code)) << "event " << code << " outlived the close";
            {
                auto lock = v.LockMedia();
                EXPECT_EQ(v.m_pFrame, nullptr);
                EXPECT_EQ(v.m_nCapacity, 0);
                EXPECT_EQ(v.m_nFrameSize, 0);
                EXPECT_EQ(v.m_nWidth, 0);
                EXPECT_FALSE(v.m_bFrameReady);
                EXPECT_TRUE(v.m_bDropTexture);
                EXPECT_EQ(v.m_pSyncClock, nullptr);
            }
            // The decoder's threads are gone with the player.
            EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 10s))
                << ThreadCount() << " threads, " << threadsBefore << " before the open";
            // Kept.
            EXPECT_EQ(v.Common().name, Videos::Get().mp4);
            EXPECT_EQ(v.Common().layer, 4);
            EXPECT_EQ(v.m_nReserved, 9);
            EXPECT_EQ(v.Common().handle, 7u);
            EXPECT_EQ(v.GetVolume(), 37);
            int32_t width = 0, height = 0;
            v.LargestFrame(width, height);
            EXPECT_EQ(width, 320);
            EXPECT_EQ(height, 240);
        }
        // Every operation passes over a closed video.
        v.Play();
        v.PlayAt(1.0);
        v.SetPosition(1.0);
        v.Pause();
        v.Stop();
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
        EXPECT_EQ(v.GetPosition(), 0.0);
        EXPECT_FALSE(v.Player().IsOpen());

        // Opened again: its frames come, it is charged again, and the
        // volume and rate asked before hold.
        Load(v, Videos::Get().mp4);
        EXPECT_EQ(v.Common().state, kMediaPaused);
        EXPECT_TRUE(WaitFrame(v));
        EXPECT_EQ(v.ChargedBytes(), open);
        EXPECT_EQ(v.GetVolume(), 37);
        EXPECT_DOUBLE_EQ(v.m_dCurrentRate, 1.5);
        v.Play();
        EXPECT_TRUE(WaitFrame(v));
        EXPECT_TRUE(v.Close());
        EXPECT_EQ(mediamemory::Clips(), chargedBefore);
    }
}

// A video never opened, and one held closed (opened for its shape and
// closed again), close at once, holding and charging nothing.
TEST_F(FileVideoTest, CloseOfAVideoNeverOpenedOrHeldClosedChangesNothing) {
    const int64_t chargedBefore = mediamemory::Clips();
    FileVideo fresh;
    EXPECT_TRUE(fresh.Close());
    EXPECT_EQ(fresh.GraphState(), FileVideo::kGraphNone);
    EXPECT_EQ(fresh.Renderer(), nullptr);
    EXPECT_EQ(mediamemory::Clips(), chargedBefore);

    FileVideo held;
    std::string why;
    ASSERT_TRUE(held.LoadClosed(Videos::Get().mp4, 2, 0, -1, &why)) << why;
    EXPECT_EQ(held.Common().state, kMediaNotLoaded);
    EXPECT_TRUE(held.Close());
    EXPECT_EQ(held.Common().state, kMediaNotLoaded);
    EXPECT_EQ(held.GraphState(), FileVideo::kGraphNone);
    EXPECT_FALSE(held.Player().IsOpen());
    EXPECT_EQ(held.ChargedBytes(), 0);
    EXPECT_EQ(mediamemory::Clips(), chargedBefore);
    int32_t width = 0, height = 0;
    held.LargestFrame(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    // And it opens from there.
    ASSERT_TRUE(held.LoadResource(Videos::Get().mp4, 2, 0, -1));
    EXPECT_TRUE(WaitFrame(held));
}

// A close while another thread drives the video (the media manager closes
// while commands and the render loop go on): the other thread's operations
// pass over it or run before it, the close frees all the same, and the
// video opens and closes again under the same traffic.
TEST_F(FileVideoTest, CloseWhileAnotherThreadDrivesTheVideo) {
    FileVideo v;
    const int64_t chargedBefore = mediamemory::Clips();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> operations{0};
    std::thread driver([&] {
        for (int i = 0; !stop; ++i) {
            switch (i % 5) {
            case 0: v.Play(); break;
            case 1: v.SetPosition(0.5); break;
            case 2: v.Pause(); break;
            case 3: (void)v.GetPosition(); break;
            default: v.SetVolume(i % 100); break;
            }
            TakeFrame(v);
            ++operations;
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(v.LoadResource(Videos::Get().mp4, 0, 0, -1));
        const int64_t from = operations;
        EXPECT_TRUE(WaitUntil([&] { return operations - from >= 50; }, 10s));
        EXPECT_TRUE(v.Close());
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
        EXPECT_EQ(v.GraphState(), FileVideo::kGraphNone);
        EXPECT_FALSE(v.Player().IsOpen());
        EXPECT_EQ(v.ChargedBytes(), 0);
        EXPECT_EQ(mediamemory::Clips(), chargedBefore);
    }
    stop = true;
    driver.join();
}

// ------------------------------------------------------- video capture ----

std::vector<av::CaptureDevice> OneTestCamera() {
    av::CaptureDevice d;
    d.name = "Test Camera";
    d.inputFormat = "lavfi";
    d.url = "testsrc=size=160x120:rate=25";
    return {d};
}

TEST(InputVideoTest, OpensDeviceNumberPausedThenPlays) {
    InputVideo v(OneTestCamera);
    EXPECT_EQ(v.Common().state, kMediaNotLoaded);
    EXPECT_EQ(v.Common().type, kMediaCapture);
    ASSERT_TRUE(v.OpenCaptureDevice(0, 2, 5, 3));
    EXPECT_EQ(v.Common().name, "Test Camera");
    EXPECT_EQ(v.Common().state, kMediaPaused);
    EXPECT_EQ(v.Common().stereoFormat, 3);
    EXPECT_EQ(v.Common().layer, 2);
    EXPECT_EQ(v.m_nReserved, 5);
    EXPECT_EQ(v.m_nRendererPaused, 1);
    v.Pause();
    EXPECT_EQ(v.Common().state, kMediaPaused);
    EXPECT_EQ(v.Player().State(), av::PlayerState::Paused);
    v.Play();
    EXPECT_EQ(v.Common().state, kMediaPlaying);
    EXPECT_EQ(v.m_nRendererPaused, 0);
    ASSERT_TRUE(WaitFrame(v));
    {
        auto lock = v.LockMedia();
        EXPECT_EQ(v.m_nWidth, 160);
        EXPECT_EQ(v.m_nHeight, 120);
        EXPECT_EQ(v.m_nStride, 640);
    }
    ASSERT_TRUE(WaitFrame(v));  // and the next one
    v.Stop();
    EXPECT_EQ(v.Common().state, kMediaStopped);
    EXPECT_TRUE(v.Close());
    EXPECT_EQ(v.Common().state, kMediaNotLoaded);
    EXPECT_EQ(v.m_pFrame, nullptr);
    EXPECT_EQ(v.m_nWidth, 0);
    EXPECT_TRUE(v.m_captureEvent.IsSet());
    EXPECT_TRUE(v.m_stopEvent.IsSet());
}

TEST(InputVideoTest, LoadResourceStartsTheFirstDevice) {
    InputVideo v(OneTestCamera);
    ASSERT_TRUE(v.LoadResource("ignored", 1, 0, 2));
    EXPECT_EQ(v.Common().state, kMediaPlaying);
    EXPECT_EQ(v.Common().stereoFormat, -1);  // not stored by this path
    EXPECT_TRUE(WaitFrame(v));
}

TEST(InputVideoTest, MissingDeviceIsReportedAndFails) {
    struct Case {
        InputVideo::DeviceLister lister;
        int32_t number;
    };
    const Case cases[] = {
        {OneTestCamera, 1},
        {OneTestCamera, -1},
        {[] { return std::vector<av::CaptureDevice>{}; }, 0},
    };
    for (const Case& c : cases) {
        util::LogCapture log;
        InputVideo v(c.lister);
        EXPECT_FALSE(v.OpenCaptureDevice(c.number, 0, 0, -1)) << c.number;
        EXPECT_TRUE(log.Contains(kNoCaptureCaption));
        EXPECT_TRUE(log.Contains("No video capture device was detected."));
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
        v.Play();  // nothing open: stays not loaded
        EXPECT_EQ(v.Common().state, kMediaNotLoaded);
    }
    util::LogCapture log;
    InputVideo v([] { return std::vector<av::CaptureDevice>{}; });
    EXPECT_FALSE(v.LoadResource("", 0, 0, -1));
    EXPECT_TRUE(log.Contains(kNoCaptureCaption));
}

TEST(InputVideoTest, UnopenableDeviceFails) {
    av::CaptureDevice d;
    d.name = "Gone";
    d.inputFormat = "v4l2";
    d.url = "/nonexistent/video9";
    InputVideo v([d] { return std::vector<av::CaptureDevice>{d}; });
    EXPECT_FALSE(v.OpenCaptureDevice(0, 0, 0, -1));
    EXPECT_EQ(v.Common().state, kMediaNotLoaded);
}

TEST(InputVideoTest, WidthScaleAppliesToTheRightEdge) {
    InputVideo v(OneTestCamera);
    float l, r, b, t;
    ASSERT_TRUE(v.GetTexRect(l, r, b, t));
    EXPECT_FLOAT_EQ(l, 0.0f);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(t, 1.0f);
    v.m_fWidthScale = 2.0f;
    ASSERT_TRUE(v.SetTexRect(0.0f, 0.5f, 0.1f, 0.9f));
    EXPECT_FLOAT_EQ(v.Common().texRect.right, 1.0f);
    ASSERT_TRUE(v.GetTexRect(l, r, b, t));
    EXPECT_FLOAT_EQ(r, 0.5f);
    EXPECT_FLOAT_EQ(b, 0.1f);
    EXPECT_FLOAT_EQ(t, 0.9f);
}

TEST(InputVideoTest, RealCaptureDeviceWhenPresent) {
    bool anyNode = false;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec))
        if (e.path().filename().string().rfind("video", 0) == 0) anyNode = true;
    if (!anyNode || av::ListVideoCaptureDevices().empty()) GTEST_SKIP() << "no /dev/video* capture device";
    InputVideo v;
    ASSERT_TRUE(v.LoadResource("", 0, 0, -1));
    EXPECT_FALSE(v.Common().name.empty());
    EXPECT_TRUE(WaitFrame(v));
}

// ---------------------------------------------------------------- sound ----

// A 3 s clip with a 1 kHz tone (16-bit mono 44.1 kHz), made on first use.
std::string SoundClip() {
    static testsupport::TempDir dir;
    static const std::string path = [] {
        const std::string p = (dir / "sound.mkv").string();
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 "
            "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=3 -c:v mpeg4 -c:a pcm_s16le -ac 1 '" +
                p + "' 2>&1",
            &status);
        EXPECT_EQ(status, 0) << out;
        return p;
    }();
    return path;
}

TEST_F(FileVideoTest, SoundFollowsTheVolumeAndMute) {
    testsupport::AlsaTaps taps;
    struct Case {
        int32_t volume;
        double gain;
    };
    // 90 is -1 dB on the square curve; 0 (mute) is silence.
    const Case cases[] = {{100, 1.0}, {90, 0.8913}, {0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        {
            FileVideo v(false, "tap");
            Load(v, SoundClip());
            v.SetVolume(c.volume);
            v.Play();
            ASSERT_TRUE(WaitUntil([&] { return taps.PlayedSamples() >= 44100 * 8 / 10; }, 20s));
        }
        const std::vector<int16_t> s = taps.Played();
        taps.ClearPlayed();
        int peak = 0;
        for (size_t i = 4410; i < 44100 * 7 / 10 && i < s.size(); ++i) peak = std::max(peak, std::abs(int{s[i]}));
        EXPECT_NEAR(peak, 4096.0 * c.gain, 4096.0 * 0.02 + 1);
    }
}

TEST_F(FileVideoTest, WithoutAnAudioDeviceTheVideoPlaysAndSaysSoOnce) {
    testsupport::AlsaTaps taps;
    util::LogCapture log;
    FileVideo v(false, "no_such_pcm");
    Load(v, SoundClip());
    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_TRUE(WaitFrame(v));
    ASSERT_TRUE(WaitUntil([&] { return log.Count("no_such_pcm") > 0; }, 10s));
    v.Stop();
    v.Play();
    ASSERT_TRUE(WaitFrame(v));
    EXPECT_EQ(log.Count("no_such_pcm"), 1u);
    EXPECT_FALSE(v.Player().AudioActive());
}

}  // namespace
