// media.bak and playlist.dat: bytes built by hand, written and read back,
// and files that end early or claim more than they hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>

#include "core/MediaListRecord.h"
#include "core/MediaManager.h"
#include "support/CoreFakes.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Copies the four bytes in host byte order, the order in which these tests expect every count,
// version and int field in both files.
std::string Int32Bytes(int32_t v) {
    std::string s(4, '\0');
    std::memcpy(s.data(), &v, 4);
    return s;
}

// One 352-byte record laid out field by field at its offsets.
struct RecordBytes {
    // Starts all zero, so any field a test leaves unset must come out zero. Layout: path 0–259,
    // four state bytes 260–263, texture floats left/top/right/bottom 264–279, type 280, state 284,
    // device byte 288, zeros up to 351.
    std::string bytes = std::string(352, '\0');

    // Left 0, top 1, right 1, bottom 0 is the rectangle for the whole picture. Records that never
    // call Tex carry it, and the NaN test expects the load to fall back to these four values.
    RecordBytes() { Tex(0.0f, 1.0f, 1.0f, 0.0f); }
    RecordBytes& Path(const std::string& p) {
        // At most 260 bytes are copied and no terminator is added. A 260-byte path fills the
        // field, and a shorter one is ended by the zeros that are already there.
        std::memcpy(bytes.data(), p.data(), std::min<size_t>(p.size(), 260));
        return *this;
    }
    RecordBytes& StateBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        const uint8_t s[4] = {a, b, c, d};
        std::memcpy(bytes.data() + 260, s, 4);
        return *this;
    }
    // The order is left, top, right, bottom, each a 4-byte float, so the four take bytes 264–279.
    RecordBytes& Tex(float l, float t, float r, float b) {
        const float f[4] = {l, t, r, b};
        std::memcpy(bytes.data() + 264, f, 16);
        return *this;
    }
    RecordBytes& Type(int32_t v) {
        // Type numbers as these tests write them: 0 for a video file, 1 for capture, 2 for a
        // picture, 3 for screen capture.
        std::memcpy(bytes.data() + 280, &v, 4);
        return *this;
    }
    RecordBytes& State(int32_t v) {
        std::memcpy(bytes.data() + 284, &v, 4);
        return *this;
    }
    // One byte only, so device 57 is stored as the byte 57, not the digits "57".
    RecordBytes& Device(uint8_t v) {
        bytes[288] = static_cast<char>(v);
        return *this;
    }
};

// Copies sizeof(MediaListRecord) bytes, so it relies on that size not going past the 352 the
// builder holds.
MediaListRecord ToRecord(const RecordBytes& r) {
    MediaListRecord rec;
    std::memcpy(&rec, r.bytes.data(), sizeof rec);
    return rec;
}

// Each test gets a fresh temp folder as the program folder, and a core wired to fakes.
class MediaListFiles : public ::testing::Test {
protected:
    // Every test starts with the fake output window, factory, display list and system services
    // already attached to the core.
    void SetUp() override { core.SetServices({&output, &factory, &displays, &system}); }
    std::string MakeFile(const std::string& name) {
        // One byte is enough for loads that only need the file to exist as a regular file.
        WriteFile(dir / name, "x");
        return (dir / name).string();
    }
    FakeMedia* AddMedia(int32_t type, const std::string& name) {
        auto* m = new FakeMedia(type);
        m->Common().name = name;
        // The list is changed under m_csMedia. The raw pointer is kept and returned so the test
        // can still set fields on the object after it is listed.
        std::lock_guard lock(core.m_csMedia);
        core.m_mediaList.push_back(m);
        return m;
    }
    std::string MediaBak() const { return (dir / "media.bak").string(); }
    std::string Playlist() const { return (dir / "playlist.dat").string(); }

    // Members are built in declaration order, so dir exists before core takes dir.str(). They are
    // destroyed in reverse order, so the fakes outlive the core that points at them.
    TempDir dir;
    FakeOutputWindow output;
    FakeMediaFactory factory;
    FakeDisplayList displays;
    FakeSystemServices system;
    CMediaManager core{dir.str()};
};

TEST_F(MediaListFiles, PathsLieInTheProgramFolder) {
    // Both paths are derived from the constructor's folder with no LoadConfig call.
    EXPECT_EQ(core.m_strMediaListPath, MediaBak());
    EXPECT_EQ(core.m_strPlaylistPath, Playlist());
}

TEST_F(MediaListFiles, SavedMediaListMatchesHandBuiltBytes) {
    // Expected record for this entry: path, state bytes 1–4, its texture rectangle, type 0 and
    // state 1 (playing). deviceRef 9 must not reach byte 288.
    FakeMedia* video = AddMedia(kMediaFileVideo, "/srv/media/clip.mp4");
    video->Common().state = kMediaPlaying;
    video->Common().texRect = {0.25f, 0.75f, 0.5f, 0.125f};
    const uint8_t sb[4] = {1, 2, 3, 4};
    std::memcpy(video->Common().stateBytes, sb, 4);
    video->Common().deviceRef = 9;  // not a capture: not stored
    // Capture record: type 1, state 2 (paused) and device byte 7. The screen capture that follows
    // carries only its name and type 3.
    FakeMedia* capture = AddMedia(kMediaCapture, "USB camera");
    capture->Common().deviceRef = 7;
    capture->Common().state = kMediaPaused;
    AddMedia(kMediaScreenCapture, "\\\\.\\DISPLAY1");

    core.SaveMediaList();
    // FlushSaves is called before reading, since SaveMediaList's write is only checked after the
    // flush.
    core.FlushSaves();

    const std::string expected =
        Int32Bytes(3) +
        RecordBytes().Path("/srv/media/clip.mp4").StateBytes(1, 2, 3, 4).Tex(0.25f, 0.75f, 0.5f, 0.125f)
            .Type(0).State(1).bytes +
        RecordBytes().Path("USB camera").Type(1).State(2).Device(7).bytes +
        RecordBytes().Path("\\\\.\\DISPLAY1").Type(3).bytes;
    EXPECT_EQ(ReadFile(MediaBak()), expected);
}

TEST_F(MediaListFiles, EmptyMediaListIsFourBytes) {
    // Old content proves the save replaces the file rather than appending to it. An empty list
    // leaves only the count, 0.
    WriteFile(MediaBak(), "old content that must go");
    core.SaveMediaList();
    core.FlushSaves();
    EXPECT_EQ(ReadFile(MediaBak()), Int32Bytes(0));
}

TEST_F(MediaListFiles, LongNamesAreCutAtACharacterWithinTheField) {
    struct Case {
        std::string name;
        std::string stored;
    };
    const std::string zi = "\xE8\xA7\x86";  // a three-byte character
    // Only 258 of the 260 path bytes may hold text. A three-byte character that would cross byte
    // 258 is dropped whole, never split.
    const Case cases[] = {
        {std::string(300, 'a'), std::string(258, 'a')},
        {std::string(258, 'b'), std::string(258, 'b')},
        // 256 + 3 bytes would pass 258: the whole character goes.
        {std::string(256, 'c') + zi, std::string(256, 'c')},
        {std::string(255, 'd') + zi + "e", std::string(255, 'd') + zi},
    };
    for (const Case& c : cases) {
        FakeMedia media(kMediaPicture);
        media.Common().name = c.name;
        MediaListRecord record;
        // Pre-filling with 0xAB makes the zero check below catch any byte the fill skipped.
        std::memset(&record, 0xAB, sizeof record);
        FillMediaListRecord(record, media);
        EXPECT_EQ(MediaListRecordPath(record), c.stored);
        // Every byte from the end of the stored text up to 259 must be zero, not just one
        // terminator.
        for (size_t i = c.stored.size(); i < 260; ++i) ASSERT_EQ(record.path[i], 0) << i;
    }
}

TEST_F(MediaListFiles, FillZeroesEverythingItDoesNotSet) {
    FakeMedia media(kMediaPicture);
    media.Common().name = "p.jpg";
    media.Common().texRect = {0.0f, 1.0f, 1.0f, 0.0f};
    MediaListRecord record;
    // 0xFF everywhere means any field FillMediaListRecord skips would show up in the byte
    // comparison against the all-zero builder.
    std::memset(&record, 0xFF, sizeof record);
    FillMediaListRecord(record, media);
    std::string bytes(352, '\0');
    std::memcpy(bytes.data(), &record, 352);
    EXPECT_EQ(bytes, RecordBytes().Path("p.jpg").Type(2).bytes);
}

// The capture device's number is one byte at 288 both ways; device 0 is a
// zero byte, not an empty name.
TEST_F(MediaListFiles, CaptureDeviceByteReadsBackAsItWasWritten) {
    // Device 0 checks that a zero byte still loads as the name "0". Device 57 checks that the name
    // is the decimal text of the byte.
    for (uint8_t device : {uint8_t{0}, uint8_t{2}, uint8_t{57}}) {
        SCOPED_TRACE(static_cast<int>(device));
        WriteFile(MediaBak(), Int32Bytes(1) + RecordBytes().Path("video capture").Type(1).Device(device).bytes);
        FakeMediaFactory factory2;
        // Each pass uses a new core and factory, so list size and journal show only this pass.
        // Capture must be enabled or the record is not loaded.
        CMediaManager other(dir.str());
        other.SetServices({&output, &factory2, &displays, &system});
        other.m_nCaptureEnabled = 1;
        other.LoadMediaList(MediaBak());
        ASSERT_EQ(other.m_mediaList.size(), 1u);
        EXPECT_EQ(other.m_mediaList[0]->Common().name, std::to_string(device));
        EXPECT_EQ(other.m_mediaList[0]->Common().deviceRef, device);
        // Saved again, the file is byte for byte what was read.
        other.SaveMediaList();
        other.FlushSaves();
        // The path is now the device's decimal text, not "video capture". The state is whatever
        // the load left on the object.
        EXPECT_EQ(ReadFile(MediaBak()),
                  Int32Bytes(1) + RecordBytes().Path(std::to_string(device)).Type(1).State(other.m_mediaList[0]->Common().state).Device(device).bytes);
    }
}

TEST_F(MediaListFiles, SavedListLoadsBackIntoAFreshCore) {
    // Real files are needed here because the load checks that listed files exist.
    const std::string clip = MakeFile("clip.mp4");
    const std::string still = MakeFile("still.jpg");
    FakeMedia* v = AddMedia(kMediaFileVideo, clip);
    v->Common().state = kMediaPlaying;
    v->Common().texRect = {0.1f, 0.9f, 0.8f, 0.2f};
    FakeMedia* p = AddMedia(kMediaPicture, still);
    p->Common().texRect = {0.0f, 0.5f, 0.5f, 0.0f};
    core.SaveMediaList();
    core.FlushSaves();

    // A second factory keeps the reload's journal apart from the first core's.
    FakeMediaFactory factory2;
    CMediaManager other(dir.str());
    other.SetServices({&output, &factory2, &displays, &system});
    other.LoadMediaList(MediaBak());
    ASSERT_EQ(other.m_mediaList.size(), 2u);
    const MediaCommon& a = other.m_mediaList[0]->Common();
    const MediaCommon& b = other.m_mediaList[1]->Common();
    EXPECT_EQ(a.type, kMediaFileVideo);
    EXPECT_EQ(a.name, clip);
    EXPECT_FLOAT_EQ(a.texRect.left, 0.1f);
    EXPECT_FLOAT_EQ(a.texRect.top, 0.9f);
    EXPECT_FLOAT_EQ(a.texRect.right, 0.8f);
    EXPECT_FLOAT_EQ(a.texRect.bottom, 0.2f);
    EXPECT_EQ(b.type, kMediaPicture);
    EXPECT_EQ(b.name, still);
    EXPECT_FLOAT_EQ(b.texRect.top, 0.5f);
    // The video entry becomes the current video. Loaded objects get a non-zero handle.
    EXPECT_EQ(other.m_pCurrentVideo, other.m_mediaList[0]);
    EXPECT_NE(a.handle, 0u);
}

TEST_F(MediaListFiles, LoadPlaysOnlyPlayingVideosAndSkipsGoneFilesQuietly) {
    const std::string first = MakeFile("first.mp4");
    const std::string second = MakeFile("second.mp4");
    const std::string pic = MakeFile("pic.jpg");
    // Five records: a playing video, a playing video whose file is missing, a picture marked
    // playing, a stopped video, and a capture record. Only the three with existing files end up in
    // the list.
    WriteFile(MediaBak(), Int32Bytes(5) +
                              RecordBytes().Path(first).Type(0).State(1).bytes +
                              RecordBytes().Path((dir / "gone.mp4").string()).Type(0).State(1).bytes +
                              RecordBytes().Path(pic).Type(2).State(1).bytes +
                              RecordBytes().Path(second).Type(0).State(0).bytes +
                              RecordBytes().Path("cam").Type(1).Device('3').bytes);
    util::LogCapture log;
    core.LoadMediaList(MediaBak());
    ASSERT_EQ(core.m_mediaList.size(), 3u);
    EXPECT_EQ(core.m_mediaList[0]->Common().name, first);
    EXPECT_EQ(core.m_mediaList[1]->Common().name, pic);
    EXPECT_EQ(core.m_mediaList[2]->Common().name, second);
    // The last video file loaded is the current one.
    EXPECT_EQ(core.m_pCurrentVideo, core.m_mediaList[2]);
    int plays = 0;
    // Only "first" is both a video and in state 1, so play is called once. The picture's state 1
    // does not make it play.
    for (const auto& j : factory.journal) plays += (j == "play");
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(core.m_mediaList[0]->Common().state, kMediaPlaying);
    // A missing file is not an error: no Error-level line may appear.
    EXPECT_FALSE(log.Contains(LOGTEXT::Level::Error, ""));
    // The capture record was tried with its device byte as the device name.
    EXPECT_TRUE(log.Contains("loadmedia. media=cam,type=1"));
}

// The count in the file is only an upper limit. Reading stops at the count or at the first record
// that does not fit whole, whichever comes first, and a negative count reads nothing.
TEST_F(MediaListFiles, MediaListCountsAreBoundedByTheFile) {
    const std::string clip = MakeFile("clip.mp4");
    const std::string rec = RecordBytes().Path(clip).Type(0).bytes;
    struct Case {
        const char* what;
        std::string bytes;
        size_t loaded;
    };
    const Case cases[] = {
        {"count 3, two records and 100 bytes", Int32Bytes(3) + rec + rec + std::string(100, 'z'), 2},
        {"count INT32_MAX, one record", Int32Bytes(std::numeric_limits<int32_t>::max()) + rec, 1},
        {"negative count", Int32Bytes(-2) + rec, 0},
        {"count fewer than the records", Int32Bytes(1) + rec + rec, 1},
        {"cut inside the count", std::string("\x02\x00", 2), 0},
        {"empty file", "", 0},
    };
    for (const Case& c : cases) {
        FakeMediaFactory f;
        // A fresh core and factory per case, and the file is overwritten each time, so sizes do
        // not carry over between cases.
        CMediaManager fresh(dir.str());
        fresh.SetServices({&output, &f, &displays, &system});
        WriteFile(MediaBak(), c.bytes);
        fresh.LoadMediaList(MediaBak());
        EXPECT_EQ(fresh.m_mediaList.size(), c.loaded) << c.what;
    }
}

TEST_F(MediaListFiles, MissingMediaListLeavesTheListAsItIs) {
    AddMedia(kMediaPicture, "kept.jpg");
    // A missing file leaves the listed object in place; the list is not cleared first.
    core.LoadMediaList((dir / "nothing.bak").string());
    EXPECT_EQ(core.m_mediaList.size(), 1u);
}

TEST_F(MediaListFiles, ListedPathsThatClimbFoldersAreRefused) {
    std::filesystem::create_directories(dir / "sub");
    const std::string pic = MakeFile("pic.jpg");
    // This path exists on disk, so it is refused for its ".." step, not for being missing. The
    // plain path after it still loads.
    const std::string climbing = (dir / "sub" / ".." / "pic.jpg").string();
    ASSERT_TRUE(std::filesystem::exists(climbing));
    WriteFile(MediaBak(), Int32Bytes(2) + RecordBytes().Path(climbing).Type(2).bytes +
                              RecordBytes().Path(pic).Type(2).bytes);
    util::LogCapture log;
    core.LoadMediaList(MediaBak());
    ASSERT_EQ(core.m_mediaList.size(), 1u);
    EXPECT_EQ(core.m_mediaList[0]->Common().name, pic);
    // The refusal is logged at Error level with the full path as listed.
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "media list entry refused: " + climbing));

    struct Case {
        const char* path;
        bool ok;
    };
    const Case cases[] = {
        {"/srv/media/a.mp4", true}, {"a.mp4", true},          {"d:\\media\\a..b.mp4", true},
        {"", false},                {"..", false},            {"../a.mp4", false},
        {"/srv/../etc/x", false},   {"d:\\media\\..\\x", false}, {"/srv/media/..", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsListedPathAcceptable(c.path), c.ok) << c.path;
}

TEST_F(MediaListFiles, TextureRectanglesThatAreNotNumbersFallBackToTheWholePicture) {
    const std::string pic = MakeFile("pic.jpg");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the left value is NaN, yet all four values come out as the whole-picture rectangle, not
    // just the bad one.
    WriteFile(MediaBak(), Int32Bytes(1) + RecordBytes().Path(pic).Type(2).Tex(nan, 1.0f, 1.0f, 0.0f).bytes);
    core.LoadMediaList(MediaBak());
    ASSERT_EQ(core.m_mediaList.size(), 1u);
    const MediaRectF& r = core.m_mediaList[0]->Common().texRect;
    EXPECT_EQ(r.left, 0.0f);
    EXPECT_EQ(r.top, 1.0f);
    EXPECT_EQ(r.right, 1.0f);
    EXPECT_EQ(r.bottom, 0.0f);
}

TEST_F(MediaListFiles, FailedSaveLogsAndKeepsNothingHalfWritten) {
    // The parent folder does not exist, so the write cannot succeed.
    core.m_strMediaListPath = (dir / "no such folder" / "media.bak").string();
    AddMedia(kMediaPicture, "p.jpg");
    util::LogCapture log;
    core.SaveMediaList();
    core.FlushSaves();
    // No file at all may appear at the target path, and the failure is logged at Error level.
    EXPECT_FALSE(std::filesystem::exists(core.m_strMediaListPath));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "save media list"));
}

TEST_F(MediaListFiles, SavedPlaylistMatchesHandBuiltBytesAndReadsBack) {
    // Builder bytes go straight into m_playlist, so the save must write records exactly as held:
    // non-default state bytes, state and texture included.
    const RecordBytes a = RecordBytes().Path("/srv/media/a.mp4").Type(0).State(1).StateBytes(5, 0, 0, 6);
    const RecordBytes b = RecordBytes().Path("b.jpg").Type(2).Tex(0.5f, 1.0f, 1.0f, 0.5f);
    core.m_playlist = {ToRecord(a), ToRecord(b)};
    core.SavePlaylist();
    core.FlushSaves();
    // Playlist layout: version 1, then the count, then the records whole.
    EXPECT_EQ(ReadFile(Playlist()), Int32Bytes(1) + Int32Bytes(2) + a.bytes + b.bytes);

    // No services are attached to this core; only the playlist file is read.
    CMediaManager other(dir.str());
    other.LoadPlaylist();
    ASSERT_EQ(other.m_playlist.size(), 2u);
    // Each record must come back byte for byte, not just field by field.
    EXPECT_EQ(std::memcmp(&other.m_playlist[0], a.bytes.data(), 352), 0);
    EXPECT_EQ(std::memcmp(&other.m_playlist[1], b.bytes.data(), 352), 0);

    core.m_playlist.clear();
    core.SavePlaylist();
    core.FlushSaves();
    // An empty playlist still writes the version and a zero count.
    EXPECT_EQ(ReadFile(Playlist()), Int32Bytes(1) + Int32Bytes(0));
}

TEST_F(MediaListFiles, PlaylistReadsWholeRecordsOnly) {
    const std::string rec = RecordBytes().Path("x.mp4").bytes;
    struct Case {
        const char* what;
        std::string bytes;
        size_t records;
    };
    // The version is read but any value reads like 1. The count limits reading as in media.bak,
    // and a zero or negative count reads nothing even when records follow.
    const Case cases[] = {
        {"version 7 reads like 1", Int32Bytes(7) + Int32Bytes(1) + rec, 1},
        {"four bytes", Int32Bytes(1), 0},
        {"two bytes", std::string("\x01\x00", 2), 0},
        {"empty", "", 0},
        {"count cut short", Int32Bytes(1) + std::string("\x03\x00", 2), 0},
        {"negative count", Int32Bytes(1) + Int32Bytes(-1) + rec, 0},
        {"zero count", Int32Bytes(1) + Int32Bytes(0) + rec, 0},
        {"count 3, two records and 100 bytes", Int32Bytes(1) + Int32Bytes(3) + rec + rec + std::string(100, 'q'), 2},
        {"count INT32_MAX, one record", Int32Bytes(1) + Int32Bytes(std::numeric_limits<int32_t>::max()) + rec, 1},
    };
    for (const Case& c : cases) {
        CMediaManager fresh(dir.str());
        WriteFile(Playlist(), c.bytes);
        fresh.LoadPlaylist();
        EXPECT_EQ(fresh.m_playlist.size(), c.records) << c.what;
        // Each record that is read must keep its path.
        for (const MediaListRecord& r : fresh.m_playlist) EXPECT_EQ(MediaListRecordPath(r), "x.mp4") << c.what;
    }
}

TEST_F(MediaListFiles, PlaylistAppendsToWhatIsHeldAndAMissingFileChangesNothing) {
    const RecordBytes held = RecordBytes().Path("held.mp4");
    core.m_playlist = {ToRecord(held)};
    // With no file, the record already held stays.
    core.LoadPlaylist();  // no file yet
    EXPECT_EQ(core.m_playlist.size(), 1u);

    WriteFile(Playlist(), Int32Bytes(1) + Int32Bytes(1) + RecordBytes().Path("new.mp4").bytes);
    // Records from the file are appended after those already held, not in place of them.
    core.LoadPlaylist();
    ASSERT_EQ(core.m_playlist.size(), 2u);
    EXPECT_EQ(MediaListRecordPath(core.m_playlist[0]), "held.mp4");
    EXPECT_EQ(MediaListRecordPath(core.m_playlist[1]), "new.mp4");
}

TEST_F(MediaListFiles, UnterminatedPathFieldIsReadToItsEnd) {
    MediaListRecord r = EmptyMediaListRecord();
    // All 260 bytes are set and none is zero, so the reader must stop at the field's end rather
    // than look for a terminator.
    std::memset(r.path, 'n', sizeof r.path);
    EXPECT_EQ(MediaListRecordPath(r), std::string(260, 'n'));
}

}  // namespace
