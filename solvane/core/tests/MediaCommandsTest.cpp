// The media command family and the playback operations of the core, driven
// through the dispatcher with crafted heads on a core over a temp folder.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <future>
#include <thread>

#include "CommandFixture.h"
#include "core/MediaInfoRecord.h"
#include "core/SpecialActions.h"
#include "lintra/specialaction.h"
#include "core/PlacedPath.h"
#include "platform/textcodec.h"
#include "platform/tick.h"
#include "util/LogCapture.h"

namespace fs = std::filesystem;

class MediaCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        platform::SetTickSource(&ticks);
        SetTwoChannelWorld();
        folder = (fs::path(dir.str()) / "media").string();
        fs::create_directories(folder);
        ASSERT_TRUE(core->SetMediaFolder(folder));
        // The players' settle times only slow the tests down.
        core->m_nStopSettleMs = core->m_nSeekSettleMs = core->m_nUpdateSettleMs = 0;
        core->m_nRecheckWaitMs = core->m_nWorkerPauseMs = core->m_nWorkerSettleMs = core->m_nWorkerAfterMs = 0;
    }
    void TearDown() override {
        CommandFixture::TearDown();
        platform::SetTickSource(nullptr);
    }

    std::string MakeFile(const std::string& name) {
        const std::string path = (fs::path(folder) / name).string();
        std::ofstream(path) << "x";
        return path;
    }

    // Adds a timeline media (528); its handle or 0.
    uint32_t AddTimeline(int32_t type, const std::string& name, double start, double stop,
                         std::initializer_list<int32_t> rect = {0, 0, 100, 100}, const std::string& actions = {},
                         int32_t layer = 0) {
        tagNETHEAD h = Head(528, {type, layer, 0, 0});
        int k = 4;
        for (int32_t v : rect) h.intParam[k++] = v;
        h.realParam[0] = start;
        h.realParam[1] = stop;
        SetText(h, platform::Utf8ToGbk(name));
        std::vector<uint8_t> body(actions.begin(), actions.end());
        return static_cast<uint32_t>(Send(h, body).Int(4));
    }
    FakeMedia* Fake(uint32_t handle) { return dynamic_cast<FakeMedia*>(core->FindMediaByHandle(handle)); }
    size_t ListSize() {
        std::lock_guard lock(core->m_csMedia);
        return core->m_mediaList.size();
    }
    static size_t Count(const std::vector<std::string>& calls, const std::string& what) {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
    }
    // The state word of record i of media.bak.
    int32_t SavedState(size_t i) {
        core->FlushSaves();
        const std::string bytes = testsupport::ReadFile(fs::path(dir.str()) / "media.bak");
        int32_t state = -1;
        if (bytes.size() >= 4 + (i + 1) * sizeof(MediaListRecord))
            std::memcpy(&state, bytes.data() + 4 + i * sizeof(MediaListRecord) + 284, 4);
        return state;
    }
    // Gives the timeline a time and holds it there (532).
    void StandAt(double seconds) {
        tagNETHEAD at = Head(532);
        at.realParam[0] = seconds;
        Send(at);
    }
    // Plays the timeline from time 0 at the current tick.
    void PlayTimelineFromZero() {
        tagNETHEAD at = Head(532);
        at.realParam[0] = 0.0;
        Send(at);
        Send(Head(534));
    }

    platform::ManualTickSource ticks{1000};
    std::string folder;
};

TEST_F(MediaCommands, MediaInformationListsRecordsInListOrder) {
    CommandReply empty = Send(Head(501));
    EXPECT_EQ(empty.Int(4), 0);
    EXPECT_TRUE(empty.body.empty());

    MakeFile("a.mp4");
    MakeFile("b.jpg");
    const uint32_t a = AddTimeline(kMediaFileVideo, "C:\\show\\a.mp4", 1.0, 2.0);
    const uint32_t b = AddTimeline(kMediaPicture, "C:\\show\\b.jpg", 1.0, 2.0, {0, 0, 10, 10}, {}, 1);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    Fake(a)->width = 1920;
    Fake(a)->height = 1080;
    tagNETHEAD view = Head(526, {static_cast<int32_t>(a)});
    view.realParam[0] = 0.1;
    view.realParam[1] = 0.2;
    view.realParam[2] = 0.3;
    view.realParam[3] = 0.4;
    EXPECT_EQ(Send(view).Int(4), 1);

    CommandReply r = Send(Head(501));
    ASSERT_EQ(r.Int(4), 2);
    ASSERT_EQ(r.body.size(), 2 * sizeof(MediaInfoRecord));
    alignas(8) MediaInfoRecord rec[2];  // fields are read in place below
    std::memcpy(rec, r.body.data(), sizeof rec);
    EXPECT_EQ(rec[0].handle, a);
    EXPECT_EQ(std::string(rec[0].name), folder + "/a.mp4");
    EXPECT_EQ(rec[0].type, kMediaFileVideo);
    EXPECT_EQ(rec[0].width, 1920);
    EXPECT_EQ(rec[0].height, 1080);
    EXPECT_FLOAT_EQ(rec[0].aspect, 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(rec[0].view1, 0.1f);
    EXPECT_FLOAT_EQ(rec[0].view2, 0.2f);
    EXPECT_FLOAT_EQ(rec[0].view3, 0.3f);
    EXPECT_FLOAT_EQ(rec[0].view4, 0.4f);
    EXPECT_FLOAT_EQ(rec[0].texTop, 1.0f);
    EXPECT_FLOAT_EQ(rec[0].texLeft, 0.0f);
    EXPECT_EQ(rec[1].handle, b);
    for (float v : {rec[1].view1, rec[1].view2, rec[1].view3, rec[1].view4}) EXPECT_EQ(v, 1.0f);
}

TEST_F(MediaCommands, InfoRecordCutsALongNameInsideItsField) {
    auto m = std::make_unique<FakeMedia>(kMediaPicture);
    m->Common().name = std::string(300, 'n');
    alignas(8) MediaInfoRecord rec;
    std::memset(&rec, 0x5A, sizeof rec);
    FillMediaInfoRecord(rec, *m);
    EXPECT_EQ(strnlen(rec.name, sizeof rec.name), 259u);
    EXPECT_FLOAT_EQ(rec.texTop, 1.0f);  // the field after the name is intact
    EXPECT_EQ(rec.reserved2, 0);
}

TEST_F(MediaCommands, AddMediaLooksForConsolePathsInTheMediaFolder) {
    const std::string clip = MakeFile("clip.mp4");
    MakeFile("视频.mp4");
    struct Case {
        std::string name;
        bool loads;
        std::string path;
    } cases[] = {
        {"D:\\console\\media\\clip.mp4", true, clip},
        {"/home/op/clip.mp4", true, clip},
        {"E:\\片子\\视频.mp4", true, folder + "/视频.mp4"},
        {"D:\\console\\..", false, ""},
        {"D:\\console\\", false, ""},
        {"clip.mp4", true, clip},  // the console's own file name
        {"视频.mp4", true, folder + "/视频.mp4"},
        {"..", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        media.journal.clear();
        const uint32_t handle = AddTimeline(kMediaFileVideo, c.name, 0.0, 5.0);
        EXPECT_EQ(handle != 0, c.loads) << c.name;
        if (!c.loads) continue;
        EXPECT_EQ(Fake(handle)->Common().name, c.path) << c.name;
    }
}

TEST_F(MediaCommands, AddMediaLooksForPictureNamesInTheMediaFolderToo) {
    const std::string picture = MakeFile("still.png");
    const uint32_t handle = AddTimeline(kMediaPicture, "still.png", 0.0, 5.0);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(Fake(handle)->Common().name, picture);
}

TEST_F(MediaCommands, VideoFileListAnswersTheFolderScan) {
    // Nothing scanned yet: an empty list, and still an answer.
    CommandReply none = Send(Head(520));
    EXPECT_EQ(none.Int(4), 1);
    EXPECT_TRUE(none.body.empty());

    core->m_strMediaVideoExtension = "*.avi|*.mp4";
    const std::string a = MakeFile("a.mp4");
    MakeFile("notes.txt");
    tagNETHEAD scan = Head(524);
    SetText(scan, folder);
    Send(scan);
    CommandReply list = Send(Head(520));
    EXPECT_EQ(list.Int(4), 1);
    EXPECT_EQ(std::string(list.body.begin(), list.body.end()), core->VideoFileText());
    EXPECT_EQ(core->VideoFileText(), a);
}

TEST_F(MediaCommands, AddMediaPlacesTheMediaOnTheTimeline) {
    MakeFile("a.mp4");
    const uint32_t v = AddTimeline(kMediaFileVideo, "x\\a.mp4", 2.0, 8.0, {10, 20, 110, 220}, "1:{1.0,5/6/0/0}", 4);
    ASSERT_NE(v, 0u);
    const MediaCommon& c = Fake(v)->Common();
    EXPECT_EQ(c.placementMode, 3);
    EXPECT_EQ(c.layer, 4);
    EXPECT_EQ(c.startTime, 2.0);
    EXPECT_EQ(c.endTime, 8.0);
    EXPECT_EQ(c.baseStageRect.right, 110);
    EXPECT_EQ(c.stageRect.bottom, 220);
    EXPECT_EQ(c.visible, 1);
    ASSERT_EQ(c.actions.count(1), 1u);
    EXPECT_EQ(c.actions.at(1).size(), 1u);

    // Times that are not numbers are refused.
    EXPECT_EQ(AddTimeline(kMediaFileVideo, "x\\a.mp4", std::nan(""), 8.0), 0u);
    EXPECT_EQ(AddTimeline(kMediaFileVideo, "x\\a.mp4", 0.0, HUGE_VAL), 0u);
}

TEST_F(MediaCommands, AddMediaInsideTheTimelineWindowMovesTheVideo) {
    MakeFile("a.mp4");
    tagNETHEAD at = Head(532);
    at.realParam[0] = 25.0;
    Send(at);
    media.journal.clear();
    // Loaded videos report their length only once made; the fake's is 0, so
    // the position is the plain offset into the window.
    const uint32_t v = AddTimeline(kMediaFileVideo, "x/a.mp4", 20.0, 40.0);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(Count(Fake(v)->Calls(), "setpos 5.000"), 1u);
    const uint32_t later = AddTimeline(kMediaFileVideo, "x/a.mp4", 30.0, 40.0);
    EXPECT_EQ(Count(Fake(later)->Calls(), "setpos 5.000"), 0u);
}

TEST_F(MediaCommands, UnknownHandlesTouchNothing) {
    MakeFile("a.mp4");
    const uint32_t v = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t stale = v + 1000;
    for (uint32_t code : {506u, 507u, 508u, 509u, 510u, 513u, 517u, 526u, 537u}) {
        tagNETHEAD h = Head(code, {static_cast<int32_t>(stale), 1});
        h.realParam[0] = 1.0;
        EXPECT_EQ(Send(h).Int(4), 0) << code;
    }
    Send(Head(529, {static_cast<int32_t>(stale)}));
    Send(Head(530, {static_cast<int32_t>(stale)}));
    EXPECT_EQ(ListSize(), 1u);
    const auto calls = Fake(v)->Calls();
    EXPECT_EQ(Count(calls, "play") + Count(calls, "pause") + Count(calls, "stop"), 0u);

    // A removed media's handle names nothing afterwards.
    Send(Head(529, {static_cast<int32_t>(v)}));
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(core->FindMediaByHandle(v), nullptr);
    EXPECT_EQ(Send(Head(506, {static_cast<int32_t>(v)})).Int(4), 0);
}

TEST_F(MediaCommands, LocalTransportChangesOnlyWhatDiffersAndSavesTheList) {
    MakeFile("a.mp4");
    MakeFile("b.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/b.mp4", 0, 5);
    EXPECT_EQ(Send(Head(507, {0})).Int(4), 1);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
    EXPECT_EQ(SavedState(0), kMediaPaused);
    EXPECT_EQ(SavedState(1), kMediaPaused);

    EXPECT_EQ(Send(Head(506, {static_cast<int32_t>(b)})).Int(4), 1);
    EXPECT_EQ(Fake(b)->Common().state, kMediaPlaying);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
    EXPECT_EQ(SavedState(1), kMediaPlaying);
    Send(Head(506, {static_cast<int32_t>(b)}));
    EXPECT_EQ(Count(Fake(b)->Calls(), "play"), 1u);

    Send(Head(508, {0}));
    EXPECT_EQ(Count(Fake(a)->Calls(), "stop"), 1u);
    EXPECT_EQ(Count(Fake(b)->Calls(), "stop"), 1u);

    Send(Head(529, {static_cast<int32_t>(a)}));
    Send(Head(529, {static_cast<int32_t>(b)}));
    EXPECT_EQ(Send(Head(506, {0})).Int(4), 0);  // nothing to play
}

TEST_F(MediaCommands, PlayStateOfEveryMediaByFilter) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t p = AddTimeline(kMediaPicture, "x/p.jpg", 0, 5);
    core->SetMediaPlayState(nullptr, kMediaPaused, kMediaFileVideo);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
    EXPECT_EQ(Count(Fake(p)->Calls(), "pause"), 0u);
    core->SetMediaPlayState(nullptr, kMediaPaused, -1);
    EXPECT_EQ(Count(Fake(a)->Calls(), "pause"), 1u);  // already paused: left alone
    EXPECT_EQ(Count(Fake(p)->Calls(), "pause"), 1u);
    EXPECT_EQ(SavedState(1), kMediaPaused);
    // No such state: nothing happens.
    core->SetMediaPlayState(nullptr, 7, -1);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
}

TEST_F(MediaCommands, RemovingTheCurrentVideoMakesTheNextOneCurrent) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    MakeFile("b.mp4");
    StandAt(0.0);  // the clips show now: open
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    AddTimeline(kMediaPicture, "x/p.jpg", 0, 5);
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/b.mp4", 0, 5);
    core->SetCurrentVideo(Fake(a), 0);
    Fake(a)->hasClock = true;
    Fake(a)->clockMs = 4321;
    Fake(a)->seekPosition = 77;
    SyncMediaInfo info;
    int32_t code = 0;
    ASSERT_TRUE(core->GetCurrentVideoStatus(info, code));
    EXPECT_EQ(code, 131);
    EXPECT_EQ(info.position, 77);
    EXPECT_EQ(info.value1, kMediaPlaying);
    EXPECT_EQ(info.value2, 4321);

    Send(Head(529, {static_cast<int32_t>(a)}));
    EXPECT_EQ(core->m_pCurrentVideo, Fake(b));
    Send(Head(529, {static_cast<int32_t>(b)}));
    EXPECT_EQ(core->m_pCurrentVideo, nullptr);
    EXPECT_FALSE(core->GetCurrentVideoStatus(info, code));
}

TEST_F(MediaCommands, VolumeStaysInRangeWhateverTheStep) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t p = AddTimeline(kMediaPicture, "x/p.jpg", 0, 5);
    struct Step {
        uint32_t code;
        int32_t value;
        int32_t volume;
    } steps[] = {
        {513, 40, 40}, {511, 5, 45}, {512, 10, 35}, {511, INT_MAX, 100}, {512, INT_MAX, 0},
        {512, INT_MIN, 100}, {510, 1, 0}, {510, 0, 100}, {537, 1, 0}, {537, 0, 100},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(Send(Head(s.code, {0, s.value})).Int(4), 1) << s.code;
        EXPECT_EQ(Fake(a)->volume, s.volume) << s.code << " " << s.value;
    }
    EXPECT_EQ(Fake(p)->volume, 100);  // pictures have no sound
}

TEST_F(MediaCommands, SeekAndStepsMoveFileVideosOnly) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    tagNETHEAD seek = Head(517, {static_cast<int32_t>(a)});
    seek.realParam[0] = 3.0;
    EXPECT_EQ(Send(seek).Int(4), 1);
    EXPECT_DOUBLE_EQ(Fake(a)->position.load(), 3.0);

    struct Step {
        uint32_t code;
        double step;
        double after;
    } steps[] = {
        {518, 0.0005, 3.0}, {518, 1.5, 4.5}, {519, 0.5, 4.0}, {519, 10.0, 0.0}, {518, std::nan(""), 0.0},
    };
    for (const Step& s : steps) {
        tagNETHEAD h = Head(s.code, {0});
        h.realParam[0] = s.step;
        Send(h);
        EXPECT_DOUBLE_EQ(Fake(a)->position.load(), s.after) << s.code << " " << s.step;
    }
    seek.realParam[0] = std::nan("");
    Send(seek);
    EXPECT_DOUBLE_EQ(Fake(a)->position.load(), 0.0);

    CommandReply frame = Send(Head(516, {static_cast<int32_t>(a)}));
    EXPECT_EQ(frame.Int(4), 1);
}

TEST_F(MediaCommands, SeeksOnASynchronisedSlaveWaitForTheMainServer) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    Fake(a)->position = 2.0;
    core->m_nSyncMediaEnable = 1;
    core->m_nMainServer = 0;
    for (uint32_t code : {517u, 518u, 519u}) {
        tagNETHEAD h = Head(code, {static_cast<int32_t>(a)});
        h.realParam[0] = 1.0;
        EXPECT_EQ(Send(h).Int(4), 1) << code;
        EXPECT_DOUBLE_EQ(Fake(a)->position.load(), 2.0) << code;
    }
    // Without synchronisation the same server seeks at once.
    core->m_nSyncMediaEnable = 0;
    tagNETHEAD seek = Head(517, {static_cast<int32_t>(a)});
    seek.realParam[0] = 1.0;
    EXPECT_EQ(Send(seek).Int(4), 1);
    EXPECT_DOUBLE_EQ(Fake(a)->position.load(), 1.0);
}

TEST_F(MediaCommands, HideWithHandleZeroHidesEveryMedia) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t p = AddTimeline(kMediaPicture, "x/p.jpg", 0, 5);
    Send(Head(538, {0, 1}));
    EXPECT_EQ(Fake(a)->Common().visible, 0);
    EXPECT_EQ(Fake(p)->Common().visible, 0);
    Send(Head(538, {static_cast<int32_t>(p), 0}));
    EXPECT_EQ(Fake(p)->Common().visible, 1);
    EXPECT_EQ(Fake(a)->Common().visible, 0);
}

TEST_F(MediaCommands, PlayRateOnlyForPositiveRates) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    for (double r : {2.0, 0.0, -1.0, std::nan(""), HUGE_VAL}) {
        tagNETHEAD h = Head(541, {0});
        h.realParam[0] = r;
        Send(h);
    }
    EXPECT_EQ(Fake(a)->Calls().back(), "rate 2.000");
    EXPECT_EQ(Fake(a)->rate, 2.0);
}

TEST_F(MediaCommands, UpdateMovesAndRetimesTheMedia) {
    MakeFile("a.mp4");
    StandAt(12.0);
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 13, {0, 0, 100, 100}, "1:{1.0,5/6/0/0}");
    ASSERT_EQ(Fake(a)->Common().state, kMediaPlaying);
    tagNETHEAD up = Head(530, {static_cast<int32_t>(a), 0, 0, 0, 50, 60, 150, 160});
    up.realParam[0] = 10.0;
    up.realParam[1] = 20.0;
    Send(up);  // no body: the actions stay
    const MediaCommon& c = Fake(a)->Common();
    EXPECT_EQ(c.baseStageRect.left, 50);
    EXPECT_EQ(c.stageRect.bottom, 160);
    EXPECT_EQ(c.startTime, 10.0);
    EXPECT_EQ(c.endTime, 20.0);
    EXPECT_EQ(c.actions.size(), 1u);
    EXPECT_EQ(c.state, kMediaPaused);
    EXPECT_EQ(Fake(a)->Calls().back(), "setpos 2.000");

    std::vector<uint8_t> body{'3', ':', '{', '0', ',', '2', '/', '2', '/', '0', '/', '0', '}'};
    Send(up, body);
    EXPECT_EQ(c.actions.count(3), 1u);
    EXPECT_EQ(c.actions.count(1), 0u);
}

// An update names the layer the media lies on: moved to another (a bar
// dragged there, layers reordered), it is drawn in that layer's order among
// the others, as an add of it there would be.
TEST_F(MediaCommands, AnUpdateToAnotherLayerDrawsTheMediaInThatLayersOrder) {
    MakeFile("a.mp4");
    const uint32_t low = AddTimeline(kMediaFileVideo, "a.mp4", 0, 10, {0, 0, 100, 100}, {}, 1);
    const uint32_t mid = AddTimeline(kMediaFileVideo, "a.mp4", 0, 10, {0, 0, 100, 100}, {}, 2);
    const uint32_t high = AddTimeline(kMediaFileVideo, "a.mp4", 0, 10, {0, 0, 100, 100}, {}, 3);
    auto order = [&] {
        std::vector<uint32_t> handles;
        std::lock_guard lock(core->m_csMedia);
        for (IMedia* m : core->m_mediaList) handles.push_back(m->Common().handle);
        return handles;
    };
    ASSERT_EQ(order(), (std::vector<uint32_t>{low, mid, high}));
    auto moveTo = [&](uint32_t handle, int32_t layer) {
        tagNETHEAD up = Head(530, {static_cast<int32_t>(handle), layer, 0, 0, 0, 0, 100, 100});
        up.realParam[0] = 0.0;
        up.realParam[1] = 10.0;
        Send(up);
    };
    moveTo(low, 4);
    EXPECT_EQ(order(), (std::vector<uint32_t>{mid, high, low}));
    moveTo(high, 0);
    EXPECT_EQ(order(), (std::vector<uint32_t>{high, mid, low}));
    moveTo(mid, 2);  // where it was: nothing moves
    EXPECT_EQ(order(), (std::vector<uint32_t>{high, mid, low}));
}

// The add and the update log the special-action text they carry: a body of
// megabytes from the show network makes one line of a field's length, not
// a line of megabytes; an honest show's text is logged whole.
TEST_F(MediaCommands, ActionTextsAreLoggedWithinAFieldsLength) {
    MakeFile("a.mp4");
    const std::string honest = "1:{1.0,5/6/0/0}";
    const std::string huge = honest + std::string(2 * 1024 * 1024, 'z');
    util::LogCapture log;
    const uint32_t a = AddTimeline(kMediaFileVideo, "a.mp4", 0, 5, {0, 0, 100, 100}, honest);
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(log.Contains("action=" + honest));
    AddTimeline(kMediaFileVideo, "a.mp4", 0, 5, {0, 0, 100, 100}, huge);
    tagNETHEAD up = Head(530, {static_cast<int32_t>(a), 0, 0, 0, 50, 60, 150, 160});
    up.realParam[0] = 0.0;
    up.realParam[1] = 5.0;
    Send(up, std::vector<uint8_t>(huge.begin(), huge.end()));
    size_t logged = 0;
    for (const util::LogCapture::Line& line : log.Lines()) {
        if (line.text.find("action=") == std::string::npos) continue;
        ++logged;
        EXPECT_LE(line.text.size(), 600u) << line.text.substr(0, 80);
    }
    EXPECT_EQ(logged, 3u);
    EXPECT_EQ(log.Count("bytes in all]"), 2u);
}

TEST_F(MediaCommands, TimelinePositionMovesTheVideosInsideTheirWindows) {
    MakeFile("a.mp4");
    MakeFile("b.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 30.0);
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/b.mp4", 20.0, 30.0);
    Fake(a)->duration = 4.0;
    tagNETHEAD at = Head(532);
    at.realParam[0] = 15.0;
    Send(at);
    // a is playing: paused first, then moved to (15 - 10) mod 4; b starts
    // later and is left alone.
    const auto calls = Fake(a)->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "pause");
    EXPECT_EQ(calls.back(), "setpos 1.000");
    EXPECT_EQ(Count(Fake(b)->Calls(), "pause") + Count(Fake(b)->Calls(), "setpos 0.000"), 0u);
    EXPECT_EQ(core->m_dTimelineTime, 15.0);
    EXPECT_EQ(core->m_nTimelineHold.load(), 1);
}

// While the show plays the console sends its own time now and then, and a
// server that came back is given the console's: a clip playing where that
// time puts it is left to play, one a frame or two off has its clock taken
// to the place (no seek, which would hold its picture), but for one near
// only across its loop point; one further off is moved as before.
// Standing, a clip already at the place is left alone, one that is not is
// cued there.
TEST_F(MediaCommands, ATimelinePositionLeavesAClipInItsPlaceAloneAndRetimesOneAFrameOrTwoOff) {
    MakeFile("a.mp4");
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        double position;  // where the clip plays when the position comes
        Calls expected;
    } cases[] = {
        {"in its place", 5.0, {}},
        {"less than half a frame behind", 4.985, {}},
        {"nearly two frames behind", 4.93, {"retime 5.000"}},
        {"nearly two frames ahead", 5.07, {"retime 5.000"}},
        {"three frames behind", 4.88, {"pause", "setpos 5.000"}},
        {"half a second off", 5.5, {"pause", "setpos 5.000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(Head(531));
        const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 60.0);
        Fake(a)->duration = 30.0;
        PlayTimelineFromZero();
        tagNETHEAD at = Head(532);
        at.realParam[0] = 15.0;
        Send(at);
        core->MediaTimeCheckStep();
        ASSERT_EQ(Fake(a)->Common().state, kMediaPlaying);
        Fake(a)->position = c.position;
        const size_t before = Fake(a)->Calls().size();
        Send(at);
        const auto calls = Fake(a)->Calls();
        EXPECT_EQ(Calls(calls.begin() + static_cast<long>(before), calls.end()), c.expected);
    }

    // Across the loop point: 4 s long, its last frame against the place of
    // its first. The end of its run takes it round.
    Send(Head(531));
    const uint32_t loop = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 60.0);
    Fake(loop)->duration = 4.0;
    PlayTimelineFromZero();
    ticks.Advance(100);
    core->MediaTimeCheckStep();
    ASSERT_EQ(Fake(loop)->Common().state, kMediaPlaying);
    Fake(loop)->position = 3.98;
    size_t before = Fake(loop)->Calls().size();
    tagNETHEAD at = Head(532);
    at.realParam[0] = 8.02;
    Send(at);
    EXPECT_EQ(Fake(loop)->Calls().size(), before);

    // Standing: a clip at its place is left alone, one elsewhere cued there,
    // also one at its first frame given its last (near only round its loop
    // point, and showing another picture).
    Send(Head(536));
    Fake(loop)->position = 0.02;
    before = Fake(loop)->Calls().size();
    Send(at);
    EXPECT_EQ(Fake(loop)->Calls().size(), before);
    Fake(loop)->position = 1.0;
    Send(at);
    EXPECT_EQ(Fake(loop)->Calls().back(), "setpos 0.020");
    Fake(loop)->position = 0.0;
    at.realParam[0] = 3.999;
    Send(at);
    EXPECT_EQ(Fake(loop)->Calls().back(), "setpos 3.999");
}

TEST_F(MediaCommands, SwitchReplacesTheListAndAnEmptyNameClearsIt) {
    const std::string a = MakeFile("a.mp4");
    const std::string b = MakeFile("b.mp4");
    tagNETHEAD sw = Head(505, {kMediaFileVideo, 1});
    SetText(sw, a);
    CommandReply r = Send(sw);
    EXPECT_EQ(r.Int(4), 1);
    ASSERT_EQ(r.body.size(), sizeof(MediaInfoRecord));
    ASSERT_EQ(ListSize(), 1u);
    IMedia* first = core->m_mediaList[0];
    EXPECT_EQ(core->m_pCurrentVideo, first);

    SetText(sw, b);
    Send(sw);
    ASSERT_EQ(ListSize(), 1u);
    EXPECT_EQ(core->m_mediaList[0]->Common().name, b);
    EXPECT_EQ(core->m_pCurrentVideo, core->m_mediaList[0]);

    // A name that does not load keeps what is shown.
    SetText(sw, folder + "/missing.mp4");
    EXPECT_EQ(Send(sw).Int(4), 0);
    EXPECT_EQ(ListSize(), 1u);

    SetText(sw, "");
    EXPECT_EQ(Send(sw).Int(4), 0);
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(core->m_pCurrentVideo, nullptr);
    core->FlushSaves();
    EXPECT_EQ(fs::file_size(fs::path(dir.str()) / "media.bak"), 4u);
}

TEST_F(MediaCommands, LoadAndListMedia) {
    const std::string a = MakeFile("a.mp4");
    tagNETHEAD load = Head(503, {kMediaFileVideo});
    SetText(load, a);
    CommandReply r = Send(load);
    EXPECT_EQ(r.Int(4), 1);
    EXPECT_EQ(r.body.size(), sizeof(MediaInfoRecord));
    SetText(load, folder + "/none.mp4");
    EXPECT_EQ(Send(load).Int(4), 0);

    CommandReply list = Send(Head(521));
    EXPECT_EQ(std::string(list.body.begin(), list.body.end()), "0:" + a + "\r\n");
}

TEST_F(MediaCommands, ClearAllRemovesEveryMedia) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    AddTimeline(kMediaPicture, "x/p.jpg", 0, 5);
    Send(Head(531));
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(Count(media.journal, "destroy " + folder + "/a.mp4"), 1u);
}

// ---- timeline clock and media time check ----

TEST_F(MediaCommands, TimeCheckPlaysInsideTheOpenWindowAndPausesAfterIt) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 5.0, 10.0);
    PlayTimelineFromZero();
    // Shortly before its window the media life opens it (paused at its
    // first frame, as a clip opens).
    ticks.Set(1000 + 2500);
    core->MediaTimeCheckStep();
    core->MediaLifePass();
    ASSERT_EQ(Fake(a)->GraphState(), 2);
    Fake(a)->Common().state = kMediaPaused;
    struct Step {
        uint32_t tick;
        int32_t state;
    } steps[] = {{5000, kMediaPaused}, {5010, kMediaPlaying}, {10000, kMediaPlaying}, {10010, kMediaPaused}};
    for (const Step& s : steps) {
        ticks.Set(1000 + s.tick);
        core->MediaTimeCheckStep();
        EXPECT_EQ(Fake(a)->Common().state, s.state) << s.tick;
    }
    EXPECT_DOUBLE_EQ(core->m_dTimelineTime, 10.01);
}

TEST_F(MediaCommands, TimeCheckLeavesVideosThatAreClosedOrNotReady) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 10.0);
    Fake(a)->Common().state = kMediaPaused;
    Fake(a)->graphState = 1;
    PlayTimelineFromZero();
    ticks.Advance(2000);
    core->MediaTimeCheckStep();
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
}

TEST_F(MediaCommands, PauseThenPlayGoesOnFromThePausePoint) {
    PlayTimelineFromZero();
    ticks.Advance(4000);
    core->MediaTimeCheckStep();
    EXPECT_DOUBLE_EQ(core->m_dTimelineTime, 4.0);
    Send(Head(536));
    ticks.Advance(3000);
    core->MediaTimeCheckStep();  // held: nothing computed
    EXPECT_DOUBLE_EQ(core->m_dTimelineTime, 4.0);
    Send(Head(534));
    ticks.Advance(1000);
    core->MediaTimeCheckStep();
    EXPECT_DOUBLE_EQ(core->m_dTimelineTime, 5.0);
}

TEST_F(MediaCommands, TheTimelineClockRunsAtThePlayRate) {
    // (rate before play, advance, rate while playing, advance, pause, advance after pause, expected time)
    struct Case {
        double before;
        uint32_t first;
        double during;
        uint32_t second;
        double expected;
    };
    const Case cases[] = {
        {1.0, 4000, 1.0, 2000, 6.0},
        {1.5, 4000, 1.5, 2000, 9.0},
        {1.5, 4000, 2.0, 2000, 10.0},  // the time already played keeps its rate
        {2.0, 60000, 1.0, 1000, 121.0},
        {1.5, 300000, 1.5, 300000, 900.0},  // ten minutes at 1.5x lose nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Send(Head(536));
        tagNETHEAD rate = Head(541, {0});
        rate.realParam[0] = c.before;
        Send(rate);
        PlayTimelineFromZero();
        ticks.Advance(c.first);
        rate.realParam[0] = c.during;
        Send(rate);
        ticks.Advance(c.second);
        core->MediaTimeCheckStep();
        EXPECT_NEAR(core->m_dTimelineTime, c.expected, 1e-9);
        // A pause holds the time it reached.
        Send(Head(536));
        ticks.Advance(5000);
        Send(Head(534));
        core->MediaTimeCheckStep();
        EXPECT_NEAR(core->m_dTimelineTime, c.expected, 1e-9);
    }
}

TEST_F(MediaCommands, APositionWhilePlayingRunsOnFromThereAndAStoppedVideoShowsItsFrame) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 30.0);
    Fake(a)->duration = 30.0;
    PlayTimelineFromZero();
    ticks.Advance(2000);
    core->MediaTimeCheckStep();
    ASSERT_EQ(Fake(a)->Common().state, kMediaPlaying);

    // Moved while playing: the clock goes on from the new time and the
    // video, paused to be moved, is taken up again there.
    tagNETHEAD at = Head(532);
    at.realParam[0] = 10.0;
    Send(at);
    EXPECT_EQ(core->m_nTimelineHold.load(), 0);
    EXPECT_EQ(Fake(a)->Calls().back(), "setpos 10.000");
    ticks.Advance(1000);
    core->MediaTimeCheckStep();
    EXPECT_NEAR(core->m_dTimelineTime, 11.0, 1e-9);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPlaying);

    // Stopped, then given a time: shown paused at it, and held there.
    Send(Head(535));
    ASSERT_EQ(Fake(a)->Common().state, kMediaStopped);
    at.realParam[0] = 0.0;
    Send(at);
    EXPECT_EQ(core->m_nTimelineHold.load(), 1);
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
    EXPECT_EQ(Fake(a)->Calls().back(), "setpos 0.000");
    ticks.Advance(1000);
    core->MediaTimeCheckStep();
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
}

// Videos whose windows open together start where the clock is as each one
// starts: one held up (behind another's start, waiting for its player) is
// not left behind by the time it waited, since nothing moves a playing
// video later. A place past a video's end is taken from its start, as the
// video loops in its window.
TEST_F(MediaCommands, VideosStartedTogetherEachStartWhereTheClockIsThen) {
    MakeFile("a.mp4");
    MakeFile("b.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 30.0);
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/b.mp4", 0.0, 30.0);
    Fake(a)->duration = 30.0;
    Fake(b)->duration = 1.5;
    for (uint32_t h : {a, b}) {
        Fake(h)->Common().state = kMediaPaused;
        Fake(h)->beforeStart = [this] { ticks.Advance(400); };
    }
    tagNETHEAD rate = Head(541, {0});
    rate.realParam[0] = 1.5;
    Send(rate);
    PlayTimelineFromZero();
    ticks.Advance(600);
    core->MediaTimeCheckStep();
    ASSERT_EQ(Fake(a)->Common().state, kMediaPlaying);
    ASSERT_EQ(Fake(b)->Common().state, kMediaPlaying);
    // 0.6 s of clock and a's hold, at 1.5; then b's hold too, past its end.
    EXPECT_NEAR(Fake(a)->playAt, 1.5, 1e-9);
    EXPECT_NEAR(Fake(b)->playAt, 0.6, 1e-9);
}

TEST_F(MediaCommands, TimelineStopPausesAndStopsWhatIsNotStopped) {
    MakeFile("a.mp4");
    MakeFile("b.mp4");
    StandAt(0.0);  // the clips show now: open
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5);
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/b.mp4", 0, 5);
    Fake(b)->Common().state = kMediaStopped;
    Send(Head(535));
    const auto calls = Fake(a)->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "pause");
    EXPECT_EQ(calls.back(), "stop");
    EXPECT_EQ(Count(Fake(b)->Calls(), "stop"), 0u);
    EXPECT_EQ(core->m_nTimelineState.load(), 3);
}

TEST_F(MediaCommands, WithSyncOnASlaveNeverStartsATimelineVideo) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 10.0);
    Fake(a)->Common().state = kMediaPaused;
    core->SetTimelineState(1);
    core->SetTimelineTime(1.0);
    core->m_nTimelineHold = 0;
    core->m_nSyncMediaEnable = 1;
    core->m_nMainServer = 0;
    ticks.Advance(500);
    core->MediaTimeCheckStep();
    EXPECT_EQ(Fake(a)->Common().state, kMediaPaused);
    EXPECT_EQ(Count(Fake(a)->Calls(), "play"), 0u);
}

TEST_F(MediaCommands, DynamicReloadClosesVideosOffEveryOutputAndReopensThem) {
    MakeFile("a.mp4");
    StandAt(0.0);
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5, {5000, 0, 5100, 100}, {}, 3);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(Fake(a)->GraphState(), 0);
    EXPECT_EQ(Fake(a)->Common().onOutput, 0);
    EXPECT_EQ(core->m_render.dynamicReloadDone, 1);

    // Moved onto the output, on its layer (which the console's update names).
    tagNETHEAD up = Head(530, {static_cast<int32_t>(a), 3, 0, 0, 100, 100, 200, 200});
    up.realParam[0] = 0;
    up.realParam[1] = 5;
    Send(up);
    EXPECT_EQ(Fake(a)->GraphState(), 2);
    EXPECT_EQ(Fake(a)->Common().onOutput, 1);
    EXPECT_EQ(Fake(a)->Common().layer, 3);  // opened again on its own layer
    EXPECT_EQ(Fake(a)->Calls().back(), "load " + folder + "/a.mp4 3 0 -1");
}

TEST_F(MediaCommands, DynamicReloadLeavesFullScreenVideosAlone) {
    MakeFile("a.mp4");
    StandAt(0.0);
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5, {100, 100, 200, 200}, {}, 3);
    ASSERT_EQ(Fake(a)->GraphState(), 2);
    // A start-up or switched video fills the output and has no stage rectangle.
    Fake(a)->Common().placementMode = 0;
    Fake(a)->Common().stageRect = {};
    core->ReloadDynamicMedia();
    // Nor does the time close it.
    StandAt(1000.0);
    EXPECT_EQ(Fake(a)->GraphState(), 2);
    EXPECT_EQ(Count(Fake(a)->Calls(), "close"), 0u);
}

TEST_F(MediaCommands, DynamicReloadFollowsTheMotionPath) {
    MakeFile("a.mp4");
    StandAt(0.0);
    // Starts off the outputs and moves onto them after 2 s.
    const uint32_t a =
        AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 5, {5000, 0, 5100, 100}, "1:{2.0,100/100/0/0}", 0);
    EXPECT_EQ(Fake(a)->Common().onOutput, 1);
    EXPECT_EQ(Fake(a)->GraphState(), 2);
    EXPECT_EQ(Fake(a)->Common().stageRect.left, 5000);  // sampled on a copy
    // A window far too long to sample whole still ends.
    const uint32_t b = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 1e12, {5000, 0, 5100, 100}, "1:{0.0,5000/0/0/0}");
    EXPECT_EQ(Fake(b)->Common().onOutput, 0);
}

TEST_F(MediaCommands, TimeCheckThreadStartsAndStops) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 10.0);
    Fake(a)->Common().state = kMediaPaused;
    core->StartTimelinePlayThread();
    PlayTimelineFromZero();
    ticks.Advance(1000);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Fake(a)->Common().state == kMediaPlaying; }));
    core->StopTimelinePlayThread();
    core->StopTimelinePlayThread();
}

// The text of `points` key points over the four kinds, each kind's points a
// second apart, as the console writes it.
std::string ActionText(size_t points, double x = 100.0) {
    SPECIAL_ACTION_MAP map;
    for (size_t i = 0; i < points; ++i)
        map[static_cast<int>(1 + i % 4)].push_back(ACTION_LEVEL_INFO{static_cast<double>(i / 4), x, 50.0, 90.0, 0.0});
    return EncodeSepcialActionInfo(map);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Key points a media or all the media of a server may carry, beside a show's
// effects at their most: refused with the reason in the answer, by the add,
// the update and the special-action command alike, and nothing changes.
TEST_F(MediaCommands, SpecialActionsPastTheirBoundsAreRefusedWithAReasonAndChangeNothing) {
    MakeFile("a.mp4");
    const std::string honest = ActionText(1000);
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 60, {0, 0, 100, 100}, honest);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(KeyPointCount(Fake(a)->Common().actions), 1000u);
    std::string million = "1:";
    for (int i = 0; i < 1000000; ++i) million += "{1.000000,2.000000/3.000000/4.000000/5.000000}";

    auto refusedWithReason = [](const CommandReply& r, const char* what) {
        EXPECT_EQ(r.Int(4), 0) << what;
        EXPECT_EQ(r.Int(8), CMediaManager::kLoadActionBound) << what;
        EXPECT_NE(std::string(r.head.textParam).find("special actions"), std::string::npos) << what;
    };
    // 533 and 530 with a million key points.
    refusedWithReason(Send(Head(533, {static_cast<int32_t>(a)}), Bytes(million)), "533");
    tagNETHEAD up = Head(530, {static_cast<int32_t>(a), 0, 0, 0, 500, 500, 600, 600});
    up.realParam[0] = 0;
    up.realParam[1] = 60;
    refusedWithReason(Send(up, Bytes(million)), "530");
    EXPECT_EQ(KeyPointCount(Fake(a)->Common().actions), 1000u);
    EXPECT_EQ(Fake(a)->Common().baseStageRect.left, 0) << "a refused update moved the media";
    // The add: answered 0 with the reason, and nothing loaded.
    tagNETHEAD add = Head(528, {kMediaFileVideo, 0, 0, 0, 0, 0, 100, 100});
    add.realParam[1] = 60;
    SetText(add, "a.mp4");
    const size_t listed = ListSize();
    refusedWithReason(Send(add, Bytes(million)), "528");
    EXPECT_EQ(ListSize(), listed);
    // A text at the bound is taken; honest updates answer nothing refused.
    const CommandReply taken = Send(Head(533, {static_cast<int32_t>(a)}), Bytes(ActionText(kMaxMediaKeyPoints)));
    EXPECT_EQ(taken.Int(8), 0);
    EXPECT_EQ(KeyPointCount(Fake(a)->Common().actions), kMaxMediaKeyPoints);

    // All media together: a server's worth of media at the bound each fills
    // it; the next is refused, while replacing a media's own points fits.
    const std::string full = ActionText(kMaxMediaKeyPoints);
    const size_t fill = kMaxServerKeyPoints / kMaxMediaKeyPoints - 1;
    for (size_t i = 0; i < fill; ++i)
        ASSERT_NE(AddTimeline(kMediaPicture, "a.mp4", 0, 60, {0, 0, 100, 100}, full), 0u) << i;
    add.intParam[0] = kMediaPicture;
    refusedWithReason(Send(add, Bytes(ActionText(1))), "528 past the server's bound");
    EXPECT_EQ(Send(Head(533, {static_cast<int32_t>(a)}), Bytes(ActionText(kMaxMediaKeyPoints, 7.0))).Int(8), 0);
    EXPECT_EQ(Fake(a)->Common().actions.at(1).front().v[1], 7.0);
    // Once a media goes, its points are free again.
    Send(Head(529, {static_cast<int32_t>(a)}));
    EXPECT_NE(Send(add, Bytes(ActionText(1))).Int(4), 0);
}

// A peer's special actions are parsed and refused without the media lock,
// which the render loop holds for each frame: the commands answer while
// the lock is held elsewhere.
TEST_F(MediaCommands, APeersSpecialActionsAreAnsweredWhileTheRenderLoopHoldsTheMediaLock) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 0, 60);
    ASSERT_NE(a, 0u);
    std::string text = "1:";
    for (int i = 0; i < 1000000; ++i) text += "{1.000000,2.000000/3.000000/4.000000/5.000000}";
    const std::vector<uint8_t> million = Bytes(text);
    tagNETHEAD up = Head(530, {static_cast<int32_t>(a), 0, 0, 0, 0, 0, 100, 100});
    tagNETHEAD add = Head(528, {kMediaFileVideo, 0, 0, 0, 0, 0, 100, 100});
    SetText(add, "a.mp4");
    for (const tagNETHEAD& head : {Head(533, {static_cast<int32_t>(a)}), up, add}) {
        SCOPED_TRACE(head.command);
        std::unique_lock held(core->m_csMedia);
        auto answered = std::async(std::launch::async, [&] {
            CommandReply r;
            core->DispatchCommand(head, million.data(), static_cast<uint32_t>(million.size()), r.head, r.body,
                                  nullptr);
            return r;
        });
        const bool inTime = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        held.unlock();
        ASSERT_TRUE(inTime) << "the command waited for the media lock";
        EXPECT_EQ(answered.get().Int(8), CMediaManager::kLoadActionBound);
    }
}

// ---- placed media held open by place and time ----

// A clip or still placed on the timeline is open only while the timeline
// stands (or runs) from shortly before its window until the window ends,
// and only when it meets an output; otherwise it is closed.
TEST_F(MediaCommands, PlacedMediaAreOpenOnlyNearTheirWindowsAndOnAnOutput) {
    MakeFile("a.mp4");
    MakeFile("p.jpg");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 20.0);
    const uint32_t p = AddTimeline(kMediaPicture, "x/p.jpg", 10.0, 20.0);
    const uint32_t beside = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 20.0, {5000, 0, 5100, 100});
    const double ahead = CMediaManager::kOpenAheadSeconds;
    struct Case {
        double at;
        bool open;
    } cases[] = {{-10000.0, false}, {10.0 - ahead - 0.01, false}, {10.0 - ahead, true}, {9.99, true},
                 {15.0, true},      {20.0, true},                 {20.01, false},       {10.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        StandAt(c.at);
        EXPECT_EQ(Fake(a)->GraphState(), c.open ? 2 : 0);
        EXPECT_EQ(Fake(p)->Common().state != kMediaNotLoaded, c.open);
        EXPECT_EQ(Fake(beside)->GraphState(), 0);
    }
    // Closed by the add (which checked it loads) and after its window.
    EXPECT_EQ(Count(Fake(a)->Calls(), "close"), 2u);
    const auto loads = Fake(beside)->Calls();
    EXPECT_EQ(std::count_if(loads.begin(), loads.end(), [](const std::string& c) { return c.rfind("load ", 0) == 0; }),
              1);
}

// A still opens as long before its window as its decode and texture take,
// as it tells them (never later than a clip does); a clip keeps its fixed
// opening ahead. A still opened within its window (a jump into it), or so
// close before it that its work takes all the time left, is wanted at once;
// one opened with time to spare, not.
TEST_F(MediaCommands, AStillOpensAsLongBeforeItsWindowAsItTakesToBeReady) {
    MakeFile("a.mp4");
    MakeFile("big.png");
    MakeFile("small.png");
    media.made = [](FakeMedia& m) {
        if (m.Common().type == kMediaPicture) m.readyAhead = 9.0;
    };
    const uint32_t big = AddTimeline(kMediaPicture, "x/big.png", 20.0, 30.0);
    media.made = [](FakeMedia& m) {
        if (m.Common().type == kMediaPicture) m.readyAhead = 0.5;
    };
    const uint32_t small = AddTimeline(kMediaPicture, "x/small.png", 20.0, 30.0);
    const uint32_t clip = AddTimeline(kMediaFileVideo, "x/a.mp4", 20.0, 30.0);
    const double ahead = CMediaManager::kOpenAheadSeconds;
    struct Case {
        double at;
        bool big, small, clip;
    } cases[] = {{10.99, false, false, false},
                 {11.0, true, false, false},
                 {20.0 - ahead - 0.01, true, false, false},
                 {20.0 - ahead, true, true, true},
                 {25.0, true, true, true},
                 {30.01, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        StandAt(c.at);
        EXPECT_EQ(Fake(big)->Common().state != kMediaNotLoaded, c.big);
        EXPECT_EQ(Fake(small)->Common().state != kMediaNotLoaded, c.small);
        EXPECT_EQ(Fake(clip)->GraphState() == 2, c.clip);
    }
    EXPECT_EQ(Count(Fake(big)->Calls(), "at once"), 1u);
    EXPECT_EQ(Count(Fake(small)->Calls(), "at once"), 0u);
    StandAt(22.0);
    const auto calls = Fake(small)->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "at once");
    EXPECT_EQ(calls.back().rfind("load ", 0), 0u) << calls.back();
}

// A running show opens what shows after its end ahead across it, as it
// would come back to its start; past its last media's end it has nothing
// left but that loop (the console's comes at its own end, later), so what
// shows after the loop point stays open, or opens, until the loop comes.
// Paused there, or with a loop learnt from a time command still to come
// (which goes elsewhere), it does not.
TEST_F(MediaCommands, PastItsLastMediaARunningShowHoldsWhatShowsAfterItsLoopPointOpen) {
    MakeFile("p.jpg");
    MakeFile("end.mp4");
    media.made = [](FakeMedia& m) {
        if (m.Common().type == kMediaPicture) m.readyAhead = 4.0;
    };
    const uint32_t p = AddTimeline(kMediaPicture, "x/p.jpg", 1.8, 6.0);
    ASSERT_NE(AddTimeline(kMediaFileVideo, "x/end.mp4", 10.0, 12.0), 0u);
    // At `t`, playing or paused, reached without a time command to a
    // running show (which would teach it a loop).
    auto at = [&](double t, bool playing) {
        Send(Head(536));
        StandAt(t);
        if (playing) Send(Head(534));
        core->MediaLifePass();
        return Fake(p)->Common().state != kMediaNotLoaded;
    };
    struct Case {
        double t;
        bool playing, open;
    } cases[] = {{9.0, true, false},  {10.0, true, true},  {12.0, true, true}, {12.5, true, true},
                 {40.0, true, true},  {40.0, false, false}, {12.5, false, false}, {9.0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.t) + (c.playing ? " playing" : " paused"));
        EXPECT_EQ(at(c.t, c.playing), c.open);
    }
    // A clip that plays to the show's end and also begins it stays open
    // as the show plays on past its end, and is taken back to its first
    // frame for the loop's cut.
    MakeFile("first.mp4");
    const uint32_t first = AddTimeline(kMediaFileVideo, "x/first.mp4", 0.0, 12.0);
    Fake(first)->duration = 12.0;
    at(11.0, true);
    ASSERT_EQ(Fake(first)->GraphState(), 2);
    Fake(first)->Common().state = kMediaPlaying;
    Fake(first)->position = 11.0;
    const size_t closes = Count(Fake(first)->Calls(), "close");
    ticks.Advance(9000);
    core->MediaTimeCheckStep();
    core->MediaLifePass();
    EXPECT_EQ(Fake(first)->GraphState(), 2);
    EXPECT_EQ(Count(Fake(first)->Calls(), "close"), closes);
    EXPECT_EQ(Fake(first)->Calls().back(), "setpos 0.000");
    // A controller that takes the running show back from 40 s to 35 s loops
    // there: past the last media's end, the still waits for the show to come
    // round to it.
    at(40.0, true);
    StandAt(35.0);
    core->MediaLifePass();
    EXPECT_EQ(Fake(p)->Common().state, kMediaNotLoaded);
}

// Closed stills that keep their decoded pictures give them up when the
// memory budget needs the room, those farthest in time from the timeline
// first, and only as many as the room asked for takes: the pictures of the
// stills nearest the timeline's time stay.
TEST_F(MediaCommands, KeptPicturesGoFarthestFromTheTimelineFirstWhenRoomIsNeeded) {
    for (const char* name : {"near.png", "soon.png", "far.png", "past.png", "long.png"}) MakeFile(name);
    const uint32_t near = AddTimeline(kMediaPicture, "x/near.png", 20.0, 24.0);
    const uint32_t soon = AddTimeline(kMediaPicture, "x/soon.png", 30.0, 40.0);
    const uint32_t far = AddTimeline(kMediaPicture, "x/far.png", 200.0, 210.0);
    const uint32_t past = AddTimeline(kMediaPicture, "x/past.png", -100.0, -90.0);
    const uint32_t around = AddTimeline(kMediaPicture, "x/long.png", 0.0, 600.0);
    StandAt(25.0);
    const int64_t each = int64_t{64} << 20;
    for (uint32_t h : {near, soon, far, past, around}) ASSERT_TRUE(Fake(h)->KeepPicture(each));
    // Room for everything held but two of them.
    const int64_t need = mediamemory::Limit() - mediamemory::Held() + 2 * each;
    media.journal.clear();
    EXPECT_TRUE(mediamemory::MakeRoom(need));
    EXPECT_LE(mediamemory::Held() + need, mediamemory::Limit());
    std::vector<std::string> dropped;
    for (const std::string& line : media.journal)
        if (line.rfind("drop kept ", 0) == 0) dropped.push_back(fs::path(line.substr(10)).filename().string());
    EXPECT_EQ(dropped, (std::vector<std::string>{"far.png", "past.png"}));
    for (uint32_t h : {near, soon, around}) EXPECT_TRUE(Fake(h)->HoldsKeptPicture()) << h;
    // With room to spare nothing more goes.
    EXPECT_TRUE(mediamemory::MakeRoom(0));
    for (uint32_t h : {near, soon, around}) EXPECT_TRUE(Fake(h)->HoldsKeptPicture()) << h;
}

// Opened within its window (the timeline jumped into it) a clip is cued at
// the timeline's place; taken back before its window, an open clip goes back
// to its first frame, so that its cut shows that frame and never one of an
// earlier pass.
TEST_F(MediaCommands, AClipIsCuedAtItsPlaceAndBeforeItsWindowAtItsFirstFrame) {
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 20.0);
    FakeMedia* v = Fake(a);
    v->duration = 30.0;
    StandAt(14.0);
    ASSERT_EQ(v->GraphState(), 2);
    EXPECT_EQ(v->Calls().back(), "setpos 4.000");
    v->Common().state = kMediaPlaying;
    v->position = 4.5;
    StandAt(8.0);
    const auto calls = v->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], "pause");
    EXPECT_EQ(calls.back(), "setpos 0.000");
    // Cued there already: left alone.
    core->MediaLifePass();
    EXPECT_EQ(v->Calls().size(), calls.size());
}

// A clip's path is looked at once per change of it, in time proportional to
// its key points: a clip with the longest path a media may carry costs its
// own add its stretches and nothing more, and the adds, updates and time commands
// after it never look at it again.
TEST_F(MediaCommands, ALongPathCostsItsOwnAddAndNoOtherCommand) {
    MakeFile("a.mp4");
    auto path = [](int points) {
        std::string text = "1:";
        for (int i = 0; i < points; ++i)
            text += "{" + std::to_string(i * 0.2) + "," + std::to_string(5000 + (i % 2) * 100) + "/0/0/0}";
        return text;
    };
    const uint64_t outputs = 2;
    // As at a server's start: the outputs are known before any media comes.
    core->MediaLifePass();
    uint64_t before = PathStretchesChecked();
    const int most = static_cast<int>(kMaxMediaKeyPoints);
    const uint32_t longOne = AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 20000.0, {5000, 0, 5100, 100}, path(most));
    ASSERT_NE(longOne, 0u);
    EXPECT_EQ(Fake(longOne)->Common().onOutput, 0);
    const uint64_t longCost = PathStretchesChecked() - before;
    EXPECT_GT(longCost, 0u);
    EXPECT_LE(longCost, uint64_t(most + 2) * outputs);

    const std::string shortPath = path(20);
    uint64_t mostAfter = 0;
    std::vector<uint32_t> shorts;
    for (int i = 0; i < 250; ++i) {
        before = PathStretchesChecked();
        shorts.push_back(AddTimeline(kMediaFileVideo, "x/a.mp4", 0.0, 20000.0, {5000, 0, 5100, 100}, shortPath));
        StandAt(i * 0.5);
        mostAfter = std::max(mostAfter, PathStretchesChecked() - before);
    }
    before = PathStretchesChecked();
    tagNETHEAD up = Head(530, {static_cast<int32_t>(shorts.back()), 0, 0, 0, 5000, 0, 5100, 100});
    up.realParam[0] = 0.0;
    up.realParam[1] = 20000.0;
    Send(up);
    mostAfter = std::max(mostAfter, PathStretchesChecked() - before);
    EXPECT_LE(mostAfter, (20 + 2) * outputs);
}

// Media that can grow past the budget are closed by the pass once they
// say so; a media removed while a pass opens it is destroyed by that pass
// when the open is done, not under it.
class GatedMedia : public FakeMedia {
public:
    GatedMedia(int32_t type, std::vector<std::string>* journal, platform::Event* gate, platform::Event* entered)
        : FakeMedia(type, journal), gate_(gate), entered_(entered) {}
    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override {
        if (gated) {
            entered_->Set();
            gate_->Wait(10000);
        }
        return FakeMedia::LoadResource(path, index, reserved, stereo);
    }
    std::atomic<bool> gated{false};

private:
    platform::Event* gate_;
    platform::Event* entered_;
};

class GatedFactory : public IMediaFactory {
public:
    std::unique_ptr<IMedia> CreateMedia(int32_t type) override {
        auto m = std::make_unique<GatedMedia>(type, &journal, &gate, &entered);
        made.push_back(m.get());
        return m;
    }
    platform::Event gate{true, false};
    platform::Event entered{true, false};
    std::vector<std::string> journal;
    std::vector<GatedMedia*> made;
};

TEST_F(MediaCommands, AMediaRemovedWhileItOpensIsDestroyedWhenTheOpenIsDone) {
    GatedFactory gated;
    CoreServices services;
    services.output = &output;
    services.media = &gated;
    services.system = &system;
    core->SetServices(services);
    MakeFile("a.mp4");
    const uint32_t a = AddTimeline(kMediaFileVideo, "x/a.mp4", 10.0, 20.0);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(gated.made.size(), 1u);
    gated.made[0]->gated = true;
    core->StartMediaLifeThread();
    StandAt(15.0);
    ASSERT_TRUE(gated.entered.Wait(10000));
    Send(Head(529, {static_cast<int32_t>(a)}));
    EXPECT_EQ(ListSize(), 0u);
    EXPECT_EQ(core->FindMediaByHandle(a), nullptr);
    {
        std::lock_guard lock(FakeMedia::JournalLock());
        EXPECT_EQ(Count(gated.journal, "destroy " + folder + "/a.mp4"), 0u);
    }
    gated.gate.Set();
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard lock(FakeMedia::JournalLock());
        return Count(gated.journal, "destroy " + folder + "/a.mp4") == 1u;
    }));
    core->StopMediaLifeThread();
}
