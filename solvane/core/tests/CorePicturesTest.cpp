/*
 * Tests how the core picks, creates and loads its embedded pictures. The JPG chosen for the
 * default background depends on the primary screen's size, and Initialize creates the background,
 * default background and matting objects and loads the pictures. The ShowMatting setting in
 * mediacfg.ini decides the matting flag, and a refused load or a factory that makes nothing is
 * logged while the core goes on. The fixture gives a core over a temp folder the fake services,
 * and each test sets the primary monitor's size and its place in the display list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/MediaManager.h"
#include "core/Resources.h"
#include "support/CoreFakes.h"
#include "support/support.h"
#include "util/LogCapture.h"

using testsupport::TempDir;

namespace {

// A factory that cannot make anything.
class EmptyMediaFactory : public IMediaFactory {
public:
    // Always returns null, so every picture object the core asks for is missing.
    std::unique_ptr<IMedia> CreateMedia(int32_t) override { return nullptr; }
};

class CorePictures : public ::testing::Test {
protected:
    // Services are given in the order output, media factory, display list, system.
    void SetUp() override { core.SetServices({&output, &factory, &displays, &system}); }
    // The primary monitor, numbered 2, sits to the right of an 800 x 600 monitor. primaryFirst
    // only changes the order in the list, so the core must find the primary by its flag rather
    // than by its position.
    void SetPrimary(int32_t width, int32_t height, bool primaryFirst = true) {
        MY_MONITORINFO other;
        other.number = 1;
        other.monitor = {0, 0, 800, 600};
        MY_MONITORINFO primary;
        primary.number = 2;
        primary.primary = 1;
        primary.monitor = {800, 0, 800 + width, height};
        displays.monitors = primaryFirst ? std::vector{primary, other} : std::vector{other, primary};
    }
    static std::vector<uint8_t> Resource(int id, const char* type) {
        ResourceView view;
        EXPECT_TRUE(FindResource(id, type, view)) << id;
        return {view.data, view.data + view.size};
    }
    // Valid only for objects made by FakeMediaFactory.
    FakeMedia& Fake(IMedia* media) { return *static_cast<FakeMedia*>(media); }

    TempDir dir;
    FakeOutputWindow output;
    FakeMediaFactory factory;
    FakeDisplayList displays;
    FakeSystemServices system;
    CMediaManager core{dir.str()};
};

}  // namespace

TEST(CorePictureResources, DefaultBackgroundByScreenSize) {
    // Only 1920 x 1080 (143), 1024 x 768 (142) and 1280 x 720 (144) have their own picture. Every
    // other size falls back to 141, including the portrait forms, zero and 3840 x 2160.
    struct Case {
        int32_t width, height;
        int id;
    } cases[] = {
        {1920, 1080, 143}, {1024, 768, 142}, {1280, 720, 144}, {1366, 768, 141},
        {1080, 1920, 141}, {768, 1024, 141}, {0, 0, 141},     {3840, 2160, 141},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMediaManager::DefaultBackgroundResourceId(c.width, c.height), c.id) << c.width << "x" << c.height;
}

TEST(CorePictureResources, ProgramPicturesAreEmbedded) {
    // Each default background must begin with the JPEG bytes 0xFF 0xD8, and bytes 1 to 3 of
    // resource 148 must read "PNG".
    ResourceView jpg, png;
    for (int id : {141, 142, 143, 144}) {
        ASSERT_TRUE(FindResource(id, "JPG", jpg)) << id;
        ASSERT_GT(jpg.size, 4u);
        EXPECT_EQ(jpg.data[0], 0xFF);
        EXPECT_EQ(jpg.data[1], 0xD8);
    }
    ASSERT_TRUE(FindResource(148, "PNG", png));
    ASSERT_GT(png.size, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.data) + 1, 3), "PNG");
}

TEST_F(CorePictures, DefaultBackgroundTakesThePictureOfThePrimaryScreen) {
    // The 1280 x 720 case lists the primary second. Clearing the journal before each load shows
    // that each reload logs exactly two steps, and the first is closing the picture already held.
    struct Case {
        int32_t width, height;
        bool primaryFirst;
        int id;
    } cases[] = {{1920, 1080, true, 143}, {1280, 720, false, 144}, {1366, 768, true, 141}};
    core.CreateEmbeddedPictures();
    ASSERT_NE(core.m_pDefaultBackground, nullptr);
    for (const auto& c : cases) {
        SetPrimary(c.width, c.height, c.primaryFirst);
        factory.journal.clear();
        EXPECT_EQ(core.LoadDefaultBackground(), 1);
        EXPECT_EQ(Fake(core.m_pDefaultBackground).pictureData, Resource(c.id, "JPG")) << c.id;
        ASSERT_EQ(factory.journal.size(), 2u);
        EXPECT_EQ(factory.journal[0], "close");
        EXPECT_EQ(core.m_pDefaultBackground->Common().state, kMediaPlaying);
    }
}

TEST_F(CorePictures, InitializeMakesAndLoadsTheCorePictures) {
    // At 1024 x 768, picture 142 is chosen; the three created objects are the background, the
    // default background and the matting picture.
    SetPrimary(1024, 768);
    util::LogCapture log;
    core.Initialize();
    EXPECT_EQ(factory.created.load(), 3);
    ASSERT_NE(core.m_pBackground, nullptr);
    ASSERT_NE(core.m_pDefaultBackground, nullptr);
    ASSERT_NE(core.m_pMatting, nullptr);
    EXPECT_EQ(core.m_pMatting->Common().type, kMediaMattingPicture);
    EXPECT_EQ(Fake(core.m_pDefaultBackground).pictureData, Resource(142, "JPG"));
    EXPECT_EQ(Fake(core.m_pMatting).pictureData, Resource(148, "PNG"));
    // Loaded, but a show's picture carries nothing the show did not put there.
    EXPECT_EQ(core.m_render.mattingEnabled, 0);
    EXPECT_TRUE(core.m_mediaList.empty());
    EXPECT_FALSE(log.Contains(LOGTEXT::Level::Error, "matting"));
}

TEST(CorePicturesSetting, TheBadgeShowsOnlyWhenTheSettingsFileAsksForIt) {
    // Each case builds a fresh folder and core so no setting carries over. Section and key match
    // in any case, 2 counts as on, and "yes", another section or an empty file leave matting off.
    struct Case {
        const char* lines;  // of mediacfg.ini
        int enabled;
    } cases[] = {
        {"", 0},
        {"[Setting]\nShowMatting=0\n", 0},
        {"[Setting]\nShowMatting=1\n", 1},
        {"[setting]\nshowmatting=2\n", 1},
        {"[Setting]\nShowMatting=yes\n", 0},
        {"[Other]\nShowMatting=1\n", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        testsupport::WriteFile(dir / "mediacfg.ini", c.lines);
        FakeOutputWindow output;
        FakeMediaFactory factory;
        FakeDisplayList displays;
        FakeSystemServices system;
        CMediaManager core{dir.str()};
        core.SetServices({&output, &factory, &displays, &system});
        core.Initialize();
        EXPECT_EQ(core.m_render.mattingEnabled, c.enabled) << c.lines;
    }
}

TEST_F(CorePictures, RefusedPicturesAreLoggedAndMattingStaysOff) {
    // With no monitors set, the size falls back to picture 141. The load still returns 1, and the
    // refused matting picture stays not loaded.
    factory.loadSucceeds = false;
    core.CreateEmbeddedPictures();
    util::LogCapture log;
    EXPECT_EQ(core.LoadDefaultBackground(), 1);
    core.LoadMattingImage();
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "default background: picture 141 not taken."));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "matting picture: picture 148 not taken."));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "going on without matting"));
    EXPECT_EQ(core.m_render.mattingEnabled, 0);
    EXPECT_EQ(core.m_pMatting->Common().state, kMediaNotLoaded);
}

TEST_F(CorePictures, WithoutPictureObjectsNothingIsLoadedAndTheServerGoesOn) {
    // With no objects made, m_pMatting stays null, yet LoadDefaultBackground still returns 1 and
    // both failures are logged.
    EmptyMediaFactory empty;
    core.SetServices({&output, &empty, &displays, &system});
    util::LogCapture log;
    core.CreateEmbeddedPictures();
    EXPECT_EQ(core.m_pMatting, nullptr);
    EXPECT_EQ(core.LoadDefaultBackground(), 1);
    core.LoadMattingImage();
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "default background: no picture object."));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "matting picture: no picture object."));
    EXPECT_EQ(core.m_render.mattingEnabled, 0);
}
