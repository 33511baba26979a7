// The synchronisation family (801 to 812), the playlist advance, the
// synchronised media replacement and the media switch, driven with crafted
// heads on a core over a temp folder with the recording fakes.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "CommandFixture.h"
#include "core/NodeSync.h"
#include "core/ServerClock.h"
#include "lintra/host.h"
#include "platform/ini.h"
#include "platform/packed.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/tick.h"
#include "util/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// A core that records what it would hand to the network thread and the
// task-plan code.
class RecordingCore : public CMediaManager {
public:
    using CMediaManager::CMediaManager;
    // Records "group:port" instead of moving a receiver, so a test can check whether a move was
    // asked for and with which group and port.
    void RestartSyncReceiver(const std::string& group, int port) override {
        restarts.push_back(group + ":" + std::to_string(port));
    }
    // Records the task name instead of starting a task.
    void StartSyncTask(const std::string& name) override { tasks.push_back(name); }
    std::vector<std::string> restarts;
    std::vector<std::string> tasks;
};

}  // namespace

// SetUp builds a RecordingCore over the temp folder, wired to the fixture's recording fakes and
// central control, and makes a "media" subfolder its media folder. It turns SyncMedia on, so the
// 801 to 812 records are acted upon.
class SyncCommands : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        core = std::make_unique<RecordingCore>(dir.str());
        CoreServices services;
        services.output = &output;
        services.media = &media;
        services.system = &system;
        core->SetServices(services);
        core->SetCentralControl(&central);
        folder = (fs::path(dir.str()) / "media").string();
        fs::create_directories(folder);
        ASSERT_TRUE(core->SetMediaFolder(folder));
        core->m_strAnswerGroup = "";  // answers go nowhere here (see the loopback tests)
        core->m_nSyncMediaEnable = 1;
        // Zero settle times keep the stop and switch paths from waiting in every test.
        core->m_nStopSettleMs = 0;
        core->m_nSwitchSettleMs = 0;
        // The controller address is set through a free function rather than the core, so it is
        // cleared here and again in TearDown; otherwise one test's address would reach the next.
        SetControllerAddress("");
    }
    void TearDown() override {
        CommandFixture::TearDown();
        SetControllerAddress("");
    }
    // The downcast holds because SetUp always makes a RecordingCore.
    RecordingCore& Core() { return static_cast<RecordingCore&>(*core); }

    // Writes a one-byte file so that the path exists when the core loads it.
    std::string MakeFile(const std::string& name) {
        const std::string path = (fs::path(folder) / name).string();
        std::ofstream(path) << "x";
        return path;
    }
    // Loads a video of the media folder into the list.
    FakeMedia* AddVideo(const std::string& name, double start = 0.0, double stop = 0.0) {
        // The media is loaded through the core, so the fakes record the load. Its time window is
        // then set, and it is appended to the list under m_csMedia. The result is null when the
        // load fails.
        IMedia* m = core->LoadMedia(kMediaFileVideo, MakeFile(name), nullptr);
        EXPECT_NE(m, nullptr);
        if (!m) return nullptr;
        m->Common().startTime = start;
        m->Common().endTime = stop;
        std::lock_guard lock(core->m_csMedia);
        core->m_mediaList.push_back(m);
        return dynamic_cast<FakeMedia*>(m);
    }
    // Only the last path components are returned, so expectations do not depend on the temp
    // folder's path.
    std::vector<std::string> ListNames() {
        std::lock_guard lock(core->m_csMedia);
        std::vector<std::string> names;
        for (IMedia* m : core->m_mediaList) names.emplace_back(platform::LastComponent(m->Common().name));
        return names;
    }
    IMedia* CurrentVideo() {
        std::lock_guard lock(core->m_csCurrentVideo);
        return core->m_pCurrentVideo;
    }
    // Builds an 801 head with the bits in intParam[0] and the values in intParam[1] onward; for
    // example, {kMediaPlaying, 555} fills intParam[1] and intParam[2]. The text is converted from
    // UTF-8 to GBK before it is placed.
    static tagNETHEAD Record801(int32_t bits, const std::string& text, std::initializer_list<int32_t> values = {}) {
        tagNETHEAD h = Head(801, {bits});
        int k = 1;
        for (int32_t v : values) h.intParam[k++] = v;
        SetText(h, platform::Utf8ToGbk(text));
        return h;
    }
    // Places the kind in intParam[0] and at most 63 bytes of the IP in textParam. Mode, main flag
    // and port go at byte offsets 252, 256 and 260, the same offsets at which the 802 answer is
    // read.
    static tagNETHEAD AddressRecord(uint32_t code, int32_t kind, const std::string& ip, int32_t mode, int32_t main,
                                    int32_t port) {
        tagNETHEAD h = Head(code, {kind});
        std::memcpy(h.textParam, ip.data(), std::min<size_t>(ip.size(), 63));
        platform::WriteAt<int32_t>(&h, 252, mode);
        platform::WriteAt<int32_t>(&h, 256, main);
        platform::WriteAt<int32_t>(&h, 260, port);
        return h;
    }
    // Reads a [SyncMedia] key from the core's config file. "-" stands for an absent key, so an
    // unsaved value differs from a saved empty one.
    std::string Ini(const char* key) {
        char buf[64] = {};
        platform::GetPrivateProfileString("SyncMedia", key, "-", buf, sizeof buf, core->m_strConfigPath.c_str());
        return buf;
    }
    static size_t Count(const std::vector<std::string>& calls, const std::string& what) {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), what));
    }

    std::string folder;
};

// ---- 807 ----

TEST_F(SyncCommands, SetTimeTakesTheWholeMillisecondsAndRefusesWhatNoClockHolds) {
    // The manual tick source starts at 5000 ms and moves only when the test advances it, so clock
    // readings are exact.
    platform::ManualTickSource ticks{5000};
    auto owned = std::make_unique<CServerClock>(&ticks);
    CServerClock& clock = *owned;
    core->m_pSyncClock = owned.get();
    struct Case {
        double value;
        uint32_t expected;
    };
    // Fractions are cut off (1234.9 gives 1234), and the top uint32 value is still taken
    // (4294967295.5 gives 4294967295). Negative values, 4294967296 and above, NaN and infinity are
    // refused, which leaves 77.
    const Case cases[] = {
        {1234.9, 1234},
        {0.0, 0},
        {4294967295.5, 4294967295u},
        {-1.0, 77},
        {4294967296.0, 77},
        {std::numeric_limits<double>::quiet_NaN(), 77},
        {std::numeric_limits<double>::infinity(), 77},
    };
    for (const Case& c : cases) {
        // Each case starts from 77, so a refused value shows as 77 unchanged.
        clock.SetTime(77);
        tagNETHEAD h = Head(807);
        h.realParam[0] = c.value;
        EXPECT_EQ(Send(h).result, 0);
        EXPECT_EQ(clock.GetTime(), c.expected) << c.value;
        // After 10 ms of ticks, the clock must read its new base plus 10, for example 1234 + 10 =
        // 1244, or 77 + 10 = 87 after a refusal.
        ticks.Advance(10);
        EXPECT_EQ(clock.GetTime(), c.expected + 10) << "runs on from the new base: " << c.value;
    }
    core->m_pSyncClock = nullptr;  // the clock goes out of scope before the core
}

// ---- 808 to 810, 812 ----

TEST_F(SyncCommands, TransportForEveryMediaDrivesTheTimeline) {
    // Timeline states as driven here: 808 gives 1 with hold 0, 809 gives 2 with hold 1, 812
    // returns to 1, and 810 gives 3.
    Send(Head(808));
    EXPECT_EQ(core->m_nTimelineState.load(), 1);
    EXPECT_EQ(core->m_nTimelineHold.load(), 0);
    Send(Head(809));
    EXPECT_EQ(core->m_nTimelineState.load(), 2);
    EXPECT_EQ(core->m_nTimelineHold.load(), 1);
    Send(Head(812));
    EXPECT_EQ(core->m_nTimelineState.load(), 1);
    Send(Head(810));
    EXPECT_EQ(core->m_nTimelineState.load(), 3);

    core->m_nSyncMediaEnable = 0;
    Send(Head(808));
    EXPECT_EQ(core->m_nTimelineState.load(), 3) << "SyncMedia off: nothing";
}

TEST_F(SyncCommands, TransportOfOneMediaMatchesFileNameAndWindow) {
    // The clip's name differs only in case from the records. The other video shares the window but
    // not the name, and the later one has a near name and another window, so a match needs both
    // the file name and the window.
    FakeMedia* clip = AddVideo("Clip.MP4", 5.0, 10.0);
    FakeMedia* other = AddVideo("other.mp4", 5.0, 10.0);
    FakeMedia* later = AddVideo("clip2.mp4", 20.0, 30.0);
    ASSERT_TRUE(clip && other && later);
    clip->Pause();
    auto record = [&](uint32_t code, const std::string& text, double start, double stop) {
        tagNETHEAD h = Head(code, {0, 0, 0, 1, 4321});
        h.realParam[0] = start;
        h.realParam[1] = stop;
        SetText(h, text);
        return h;
    };
    Send(record(808, "D:\\show\\clip.mp4", 5.0005, 9.9995));
    EXPECT_EQ(clip->syncTime, 4321u);
    EXPECT_EQ(clip->Common().state, kMediaPlaying);
    EXPECT_EQ(Count(clip->Calls(), "play"), 1u);
    Send(record(808, "clip.mp4", 5.0, 10.0));
    EXPECT_EQ(Count(clip->Calls(), "play"), 1u) << "already playing: no second Play";

    Send(record(809, "/x/CLIP.mp4", 5.0, 10.0));
    EXPECT_EQ(clip->Common().state, kMediaPaused);
    Send(record(810, "clip.mp4", 5.0, 10.0));
    EXPECT_EQ(clip->Common().state, kMediaStopped);
    Send(record(808, "clip.mp4", 5.01, 10.0));
    EXPECT_EQ(clip->Common().state, kMediaStopped) << "window differs by more than 0.001 s";

    // Only load, notify and the default volume.
    EXPECT_EQ(other->Calls().size(), 3u);
    // One-media records leave the timeline state at -1; only the records for every media drive it.
    EXPECT_EQ(later->Calls().size(), 3u);
    EXPECT_EQ(core->m_nTimelineState.load(), -1);
}

// A server of a synced show starts a clip when the main server's record
// comes: at the timeline's place in the clip's window, whatever the clip
// held (an earlier pass left it at its end), as the time check does on a
// server of its own. Without a running timeline there is no place to take.
TEST_F(SyncCommands, AStartRecordTakesTheClipToTheTimelinesPlace) {
    // With a 2 s clip in a 5 to 30 s window, the place is the time since the window's start,
    // modulo the duration. For example, 12.25 - 5 = 7.25 gives 1.25, and 29.9 - 5 = 24.9 gives
    // 0.9. The check allows 0.05 because the timeline keeps running.
    FakeMedia* clip = AddVideo("clip.mp4", 5.0, 30.0);
    ASSERT_TRUE(clip);
    clip->duration = 2.0;
    auto start = [&] {
        clip->Pause();
        tagNETHEAD h = Head(808, {0, 0, 0, 1, 4321});
        h.realParam[0] = 5.0;
        h.realParam[1] = 30.0;
        SetText(h, "clip.mp4");
        // playAt is reset to -1 before each send, so a plain Play, which leaves it at -1, differs
        // from a positioned start.
        clip->playAt = -1.0;
        Send(h);
        EXPECT_EQ(clip->Common().state, kMediaPlaying);
    };
    struct Case {
        double timeline;
        double place;  // -1: a plain play
    };
    for (const Case c : {Case{7.5, 0.5}, Case{12.25, 1.25}, Case{29.9, 0.9}, Case{4.0, -1.0}, Case{30.5, -1.0}}) {
        core->SetTimelineTime(c.timeline);
        core->SetTimelineState(1);
        start();
        if (c.place < 0)
            EXPECT_EQ(clip->playAt, -1.0) << "outside the window at " << c.timeline;
        else
            EXPECT_NEAR(clip->playAt, c.place, 0.05) << "timeline at " << c.timeline;
    }
    // Timeline state 2 is the paused state that 809 sets.
    core->SetTimelineState(2);
    start();
    EXPECT_EQ(clip->playAt, -1.0) << "a paused timeline has no place to take";
}

// ---- 802 to 804 ----

TEST_F(SyncCommands, HostNameAnswerCarriesGroupModeAndPort) {
    // The 802 answer carries the multicast group in textParam and the host name at textParam + 64.
    // Its three ints sit at offsets 252, 256 and 260, where 260 holds the multicast port.
    core->m_nMainServer = 1;
    core->m_strMulticastIp = "226.10.60.12";
    core->m_nMulticastPort = 30444;
    CommandReply r = Send(Head(802));
    EXPECT_EQ(std::string(r.head.textParam), "226.10.60.12");
    EXPECT_EQ(std::string(r.head.textParam + 64), LINTRA_HOST::GetHostName());
    EXPECT_EQ(r.Int(252), 1);
    EXPECT_EQ(r.Int(256), 1);
    EXPECT_EQ(r.Int(260), 30444);
}

TEST_F(SyncCommands, SetSyncAddressWithKindMakesMasterAndRemembersController) {
    core->m_nSyncMediaEnable = 0;
    // Kind 1 with main 1 turns SyncMedia on, makes this the main server, and takes the IP and port
    // as the controller's. All of this is saved, and no receiver move is asked for.
    Send(AddressRecord(804, 1, "192.168.3.9", 1, 1, 30100));
    EXPECT_EQ(core->m_nSyncMediaEnable, 1);
    EXPECT_EQ(core->m_nMainServer, 1);
    EXPECT_EQ(GetControllerAddress(), "192.168.3.9");
    EXPECT_EQ(core->m_nControllerPort, 30100);
    EXPECT_EQ(Ini("MainServer"), "1");
    EXPECT_EQ(Ini("Enable"), "1");
    EXPECT_TRUE(Core().restarts.empty());
}

TEST_F(SyncCommands, SetSyncAddressMovesTheReceiverOnlyToANewValidGroup) {
    struct Case {
        std::string ip;
        int32_t port;
        bool restarts;
        std::string savedIp;
        std::string savedPort;
    };
    const Case cases[] = {
        {"226.10.60.10", 30400, false, "226.10.60.10", "30400"},  // the current group: only saved
        {"226.10.60.11", 30401, true, "226.10.60.11", "30401"},
        {"192.168.1.5", 30400, false, "226.10.60.11", "30401"},   // no multicast group
        {"226.10.60.12", 70000, false, "226.10.60.11", "30401"},  // no port
        {"", 30400, false, "226.10.60.11", "30401"},
    };
    for (const Case& c : cases) {
        Core().restarts.clear();
        std::filesystem::remove(core->m_strConfigPath);
        Send(AddressRecord(804, 0, c.ip, 0, 0, c.port));
        EXPECT_EQ(Core().restarts.size(), c.restarts ? 1u : 0u) << c.ip;
        if (c.restarts) {
            EXPECT_EQ(Core().restarts[0], c.ip + ":" + std::to_string(c.port));
        }
        EXPECT_EQ(Ini("MulticastIp"), c.savedIp) << c.ip;
        EXPECT_EQ(Ini("MulticastPort"), c.savedPort) << c.ip;
    }
    // Kind 0 only changes the group, so the main-server flag stays 0 throughout.
    EXPECT_EQ(core->m_nMainServer, 0) << "kind 0 leaves the main-server flag";
}

// ---- 801 ----

TEST_F(SyncCommands, MediaSyncDoesNothingWithSyncMediaOff) {
    // With SyncMedia off, neither a delete (0x10) nor a play (0x82) has any effect.
    FakeMedia* a = AddVideo("a.mp4");
    core->m_nSyncMediaEnable = 0;
    Send(Record801(0x10, ""));
    Send(Record801(0x82, "", {2, 99}));
    EXPECT_EQ(ListNames(), std::vector<std::string>{"a.mp4"});
    EXPECT_EQ(a->syncTime, 0u);
}

TEST_F(SyncCommands, SyncAddLoadsByFileNameAndSwitchDropsTheRest) {
    AddVideo("a.mp4");
    MakeFile("b.mp4");
    // Bit 0x08 adds the media by its file name, found in the media folder whatever folder the
    // sender named. Bit 0x02 applies the state in intParam[1] and makes the media the current
    // video.
    Send(Record801(0x08 | 0x02, "C:\\master\\media\\b.mp4", {kMediaPaused}));
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.mp4", "b.mp4"}));
    IMedia* b = CurrentVideo();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Common().name, folder + "/b.mp4");
    EXPECT_EQ(b->Common().state, kMediaPaused);

    MakeFile("c.mp4");
    // Bit 0x20 loads c.mp4 and destroys every other listed media. Without 0x02, the state given in
    // the record is not applied.
    Send(Record801(0x20, "c.mp4", {kMediaPaused}));
    EXPECT_EQ(ListNames(), std::vector<std::string>{"c.mp4"});
    EXPECT_EQ(CurrentVideo()->Common().state, kMediaPlaying) << "without bit 0x02 the state stays";
    EXPECT_EQ(Count(media.journal, "destroy " + folder + "/a.mp4"), 1u);
    EXPECT_EQ(Count(media.journal, "destroy " + folder + "/b.mp4"), 1u);

    // When the load fails, the old list stays as it was.
    Send(Record801(0x20, "missing.mp4"));
    EXPECT_EQ(ListNames(), std::vector<std::string>{"c.mp4"}) << "a failed load changes nothing";
}

TEST_F(SyncCommands, SyncUpdateMediaFindsItsFile) {
    const std::string here = MakeFile("here.mp4");
    const std::string elsewhere = (fs::path(dir.str()) / "elsewhere").string();
    fs::create_directories(elsewhere);
    const std::string full = (fs::path(elsewhere) / "full.mp4").string();
    std::ofstream(full) << "x";
    MakeFile("full.mp4");
    MakeFile("gone.mp4");
    struct Case {
        std::string request;
        std::string loaded;  // empty: nothing
    };
    // An existing path is used as given. A missing path or a Windows path falls back to its file
    // name in the media folder. A path containing ".." is never used even when it exists, so its
    // file name is taken from the folder instead. "..", an empty name, a name with a trailing
    // separator and an absent file load nothing.
    const Case cases[] = {
        {"here.mp4", here},
        {full, full},                                          // exists: unchanged
        {"/no/such/folder/gone.mp4", folder + "/gone.mp4"},    // missing: by file name
        {"E:\\console\\here.mp4", here},
        {elsewhere + "/../elsewhere/full.mp4", folder + "/full.mp4"},  // never through ".."
        {"..", ""},
        {"", ""},
        {"media\\", ""},
        {"absent.mp4", ""},
    };
    for (const Case& c : cases) {
        IMedia* m = core->SyncUpdateMedia(c.request, 0, 0);
        if (c.loaded.empty()) {
            EXPECT_EQ(m, nullptr) << c.request;
            continue;
        }
        ASSERT_NE(m, nullptr) << c.request;
        EXPECT_EQ(m->Common().name, c.loaded) << c.request;
        EXPECT_EQ(CurrentVideo(), m);
    }
}

TEST_F(SyncCommands, SyncDeleteRemovesByFileNameOrEverything) {
    AddVideo("a.mp4");
    AddVideo("b.mp4");
    AddVideo("c.mp4");
    Send(Record801(0x10, "C:\\show\\B.MP4"));
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"a.mp4", "c.mp4"}));
    EXPECT_EQ(Count(media.journal, "close"), 1u);
    Send(Record801(0x10, ""));
    EXPECT_TRUE(ListNames().empty());
    EXPECT_EQ(CurrentVideo(), nullptr);
}

TEST_F(SyncCommands, PositionAndStateRecordsReachTheNamedVideos) {
    FakeMedia* a = AddVideo("a.mp4");
    FakeMedia* b = AddVideo("b.mp4");
    a->Pause();
    b->Pause();

    // The play record reaches only a.mp4, whose syncTime takes the 555 from intParam[2].
    tagNETHEAD play = Record801(0x82, "a.mp4", {kMediaPlaying, 555});
    Send(play);
    EXPECT_EQ(a->syncTime, 555u);
    EXPECT_EQ(a->Common().state, kMediaPlaying);
    EXPECT_EQ(b->Common().state, kMediaPaused);

    // An empty name sends this record to every video. realParam[0] is in 100 ns units, so 5e7 is 5
    // s. With 0x200 also set, intParam[3] and intParam[5] (31 and 32) land in syncValue3 and
    // syncValue5.
    tagNETHEAD seek = Record801(0x04 | 0x200, "", {kMediaPaused, 0, 31, 0, 32});
    seek.realParam[0] = 5.0e7;
    Send(seek);
    for (FakeMedia* m : {a, b}) {
        EXPECT_EQ(m->seekPosition, 50000000);
        EXPECT_EQ(m->Common().syncValue3, 31);
        EXPECT_EQ(m->Common().syncValue5, 32);
    }

    // A NaN position gives no seek, so the position stays at 50000000.
    tagNETHEAD bad = Record801(0x04, "a.mp4");
    bad.realParam[0] = std::numeric_limits<double>::quiet_NaN();
    Send(bad);
    EXPECT_EQ(a->seekPosition, 50000000) << "no position, no seek";
}

// A record for every video brings each of them to its state before the
// list file is written, once: a write per video would hold the later videos
// back by a disk write each. The list file cannot be written here, so each
// save shows in the log when it is written.
TEST_F(SyncCommands, RecordForEveryVideoReachesThemAllBeforeOneSave) {
    FakeMedia* a = AddVideo("a.mp4");
    FakeMedia* b = AddVideo("b.mp4");
    a->Pause();
    b->Pause();
    // The list file's folder does not exist, so each save fails and shows only as its log line.
    core->m_strMediaListPath = (fs::path(dir.str()) / "missing" / "media.bak").string();
    util::LogCapture log;
    for (int32_t bits : {0x82, 0x01}) {
        log.Clear();
        Send(Record801(bits, "", {bits == 0x82 ? kMediaPlaying : kMediaPaused}));
        // Lets every pending save finish before the log is read.
        core->FlushSaves();
        const int32_t state = bits == 0x82 ? kMediaPlaying : kMediaPaused;
        EXPECT_EQ(a->Common().state, state) << bits;
        EXPECT_EQ(b->Common().state, state) << bits;
        std::vector<std::string> order;
        for (const auto& line : log.Lines()) {
            // Each video handled logs one record line, so the order must show both records before
            // the single save.
            if (line.text.find("同步操作") != std::string::npos) order.push_back("record");
            if (line.text.find("save media list") != std::string::npos) order.push_back("save");
        }
        EXPECT_EQ(order, (std::vector<std::string>{"record", "record", "save"})) << bits;
    }
}

// A play record that says where and when the main server started (its
// position at its clock's time) starts a slave where the main server is when
// the slave takes the record up: one held back by a busy machine would
// otherwise stay behind by as long, as nothing moves a playing slave later.
// The slave's clock follows the main's; a late record's clock, behind it,
// leaves it alone.
TEST_F(SyncCommands, APlayRecordTakenUpLateStartsASlaveWhereTheMainServerIsThen) {
    FakeMedia* a = AddVideo("a.mp4");
    struct Case {
        const char* what;
        int32_t bits;
        uint32_t sent;     // the main server's clock in the record (ms)
        double playAt;     // where the slave starts (s); -1: plain play
        uint32_t clock;    // the slave's clock afterwards (ms)
    };
    const uint32_t local = 100000;  // the slave's clock when it takes the record up
    // The position is 5e7, which is 5 s. A record 330 ms behind the slave's clock starts the video
    // at 5 + 0.33 = 5.33 s, and the clock stays. A record clock ahead (+50) starts at 5.0 and
    // moves the clock forward. A record 7 s behind is taken as a new time: the video starts at 5.0
    // and takes the record's clock. Without 0x400 the video just plays.
    const Case cases[] = {
        {"330 ms late", 0x482, local - 330, 5.33, local},
        {"on time", 0x482, local, 5.0, local},
        {"the slave's clock behind", 0x482, local + 50, 5.0, local + 50},
        {"a new time on the main server", 0x482, local - 7000, 5.0, local - 7000},
        {"no schedule", 0x82, local - 330, -1.0, local},
    };
    for (const Case& c : cases) {
        a->Pause();
        a->playAt = -1.0;
        // Each case starts with the slave's clock at 100000 ms.
        a->syncTime = local;
        tagNETHEAD h = Record801(c.bits, "a.mp4", {kMediaPlaying, static_cast<int32_t>(c.sent)});
        h.realParam[0] = 5.0e7;
        Send(h);
        EXPECT_EQ(a->Common().state, kMediaPlaying) << c.what;
        EXPECT_NEAR(a->playAt, c.playAt, 1e-9) << c.what;
        EXPECT_EQ(a->syncTime, c.clock) << c.what;
    }
    // A video playing already is left where it is.
    a->playAt = -1.0;
    // The video is already playing from the last case, so even a late record leaves playAt alone.
    tagNETHEAD again = Record801(0x482, "a.mp4", {kMediaPlaying, static_cast<int32_t>(local - 330)});
    again.realParam[0] = 5.0e7;
    Send(again);
    EXPECT_EQ(a->playAt, -1.0);
}

TEST_F(SyncCommands, CompareOnASlaveSeeksOnlyBeyondTheDistance) {
    FakeMedia* a = AddVideo("a.mp4");
    // The distance is 80 ms; 10000000 in 100 ns units is 1 s. A remote 10500000 is 50 ms off and
    // is left alone, while 12000000 is 200 ms off and is sought to. On a slave the record's paused
    // state is also applied, but the main server ignores the record altogether.
    core->m_nDisTime = 80;
    a->seekPosition = 10000000;  // 1 s
    struct Case {
        int32_t main;
        double remote;     // 100 ns
        int64_t expected;  // position afterwards
        int32_t state;     // afterwards
    };
    const Case cases[] = {
        {0, 10500000.0, 10000000, kMediaPaused},  // 50 ms apart: left
        {0, 12000000.0, 12000000, kMediaPaused},  // 200 ms apart: sought
        {1, 30000000.0, 12000000, kMediaPlaying},  // the main server compares nothing
    };
    for (const Case& c : cases) {
        // Playing before each case makes the state the record sets visible.
        a->Play();
        core->m_nMainServer = c.main;
        tagNETHEAD h = Record801(0x01, "a.mp4", {kMediaPaused});
        h.realParam[0] = c.remote;
        Send(h);
        EXPECT_EQ(a->seekPosition, c.expected) << c.remote;
        EXPECT_EQ(a->Common().state, c.state) << c.remote;
    }
}

TEST_F(SyncCommands, SenderAddressBecomesTheController) {
    // The sender's four address bytes sit at intParam[6]; when they are present they replace the
    // controller address, and when they are zero the address is kept.
    SetControllerAddress("10.0.0.1");
    tagNETHEAD h = Record801(0x02, "", {kMediaPlaying});
    const uint8_t ip[4] = {10, 1, 2, 3};
    std::memcpy(&h.intParam[6], ip, 4);
    Send(h);
    EXPECT_EQ(GetControllerAddress(), "10.1.2.3");
    Send(Record801(0x02, "", {kMediaPlaying}));
    EXPECT_EQ(GetControllerAddress(), "10.1.2.3") << "no address: kept";
}

TEST_F(SyncCommands, TaskRecordStartsTheNamedTask) {
    // Bit 0x40 starts the task named in the text, and the name arrives unchanged after its GBK
    // round trip. With SyncMedia off, the record is ignored.
    Send(Record801(0x40, "晚间节目"));
    EXPECT_EQ(Core().tasks, std::vector<std::string>{"晚间节目"});
    core->m_nSyncMediaEnable = 0;
    Send(Record801(0x40, "other"));
    EXPECT_EQ(Core().tasks.size(), 1u);
}

// ---- playlist advance ----

class PlaylistAdvance : public SyncCommands {
protected:
    // Three playlist entries share the texture span 0.25 to 0.75, so a test can check that an
    // advance carries the span into the loaded media.
    void SetUp() override {
        SyncCommands::SetUp();
        for (const char* name : {"p0.mp4", "p1.mp4", "p2.mp4"}) {
            MediaListRecord r = EmptyMediaListRecord();
            const std::string path = MakeFile(name);
            std::memcpy(r.path, path.data(), path.size());
            r.type = kMediaFileVideo;
            r.texLeft = 0.25f;
            r.texRight = 0.75f;
            core->m_playlist.push_back(r);
        }
    }
    // A listed media as the advance leaves it.
    FakeMedia* PlaylistMedia(int32_t index) {
        // placementMode 2 and playlistIndex mark the media as coming from the playlist, and it is
        // made the current video, as an advance leaves it.
        FakeMedia* m = AddVideo("p" + std::to_string(index) + ".mp4");
        m->Common().placementMode = 2;
        m->Common().playlistIndex = index;
        std::lock_guard lock(core->m_csCurrentVideo);
        core->m_pCurrentVideo = m;
        return m;
    }
};

TEST_F(PlaylistAdvance, LoadsTheNextEntryAndWrapsAround) {
    struct Case {
        int32_t from;
        int32_t next;
    };
    // The advance from entry i loads entry i + 1 and wraps from the last entry to 0. Indices out
    // of range (-7 or 99) also lead to entry 0. Each advance leaves one media in the list,
    // playing.
    for (const Case& c : {Case{2, 0}, Case{0, 1}, Case{1, 2}, Case{-7, 0}, Case{99, 0}}) {
        core->LoadSyncMedia(c.from);
        std::lock_guard lock(core->m_csMedia);
        ASSERT_EQ(core->m_mediaList.size(), 1u) << c.from;
        const MediaCommon& m = core->m_mediaList[0]->Common();
        EXPECT_EQ(m.name, folder + "/p" + std::to_string(c.next) + ".mp4") << c.from;
        EXPECT_EQ(m.playlistIndex, c.next);
        EXPECT_EQ(m.placementMode, 2);
        EXPECT_EQ(m.state, kMediaPlaying);
        EXPECT_FLOAT_EQ(m.texRect.left, 0.25f);
        EXPECT_FLOAT_EQ(m.texRect.right, 0.75f);
    }
}

// With no entries, only the playlist media is destroyed; the other video is kept, and the
// current-video pointer no longer points at the destroyed media.
TEST_F(PlaylistAdvance, EmptyPlaylistOnlyRemovesThePlaylistMedia) {
    FakeMedia* other = AddVideo("kept.mp4");
    PlaylistMedia(1);
    core->m_playlist.clear();
    core->LoadSyncMedia(1);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"kept.mp4"});
    EXPECT_EQ(CurrentVideo(), nullptr) << "the destroyed video is no longer current";
    EXPECT_EQ(Count(other->Calls(), "destroy " + other->Common().name), 0u);
}

TEST_F(PlaylistAdvance, RefusesAnEntryThatClimbsOutOfItsFolder) {
    MediaListRecord& r = core->m_playlist[1];
    std::memset(r.path, 0, sizeof r.path);
    // This path names the same file through "..", yet it is refused, and nothing is loaded.
    const std::string path = folder + "/../media/p1.mp4";
    std::memcpy(r.path, path.data(), path.size());
    core->LoadSyncMedia(0);
    EXPECT_TRUE(ListNames().empty());
}

TEST_F(PlaylistAdvance, EndOfAPlaylistVideoAdvancesOnAWorkerThread) {
    // The advance runs on a worker thread, so the test waits up to 5 s for the list to change,
    // then joins the workers before the fixture is torn down.
    FakeMedia* finished = PlaylistMedia(0);
    core->StartSyncMediaLoad(finished);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ListNames() == std::vector<std::string>{"p1.mp4"}; },
                                       std::chrono::seconds(5)));
    core->JoinSyncWorkers();
}

// ---- switch ----

TEST_F(SyncCommands, SwitchKeepsOnlyTheNewMediaAndSavesTheList) {
    // The list holds a video and a picture, with the video current. The switch must close both,
    // keep only the new video and make it current.
    FakeMedia* a = AddVideo("a.mp4");
    IMedia* pic = core->LoadMedia(kMediaPicture, MakeFile("p.jpg"), nullptr);
    {
        std::lock_guard lock(core->m_csMedia);
        core->m_mediaList.push_back(pic);
        std::lock_guard current(core->m_csCurrentVideo);
        core->m_pCurrentVideo = a;
    }
    FakeMedia* fresh = AddVideo("new.mp4");
    core->StartSwitchMedia(fresh);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ListNames().size() == 1; }, std::chrono::seconds(5)));
    core->JoinSyncWorkers();
    EXPECT_EQ(ListNames(), std::vector<std::string>{"new.mp4"});
    EXPECT_EQ(CurrentVideo(), fresh);
    EXPECT_EQ(Count(media.journal, "close"), 2u);
    core->FlushSaves();
    // The saved list is a 4-byte header followed by one record, and the header's first byte is 1.
    const std::string saved = testsupport::ReadFile(fs::path(dir.str()) / "media.bak");
    ASSERT_EQ(saved.size(), 4 + sizeof(MediaListRecord));
    EXPECT_EQ(saved[0], 1);
}

TEST_F(SyncCommands, ALaterSwitchSupersedesAnEarlierOne) {
    FakeMedia* first = AddVideo("first.mp4");
    FakeMedia* second = AddVideo("second.mp4");
    // The stale generation is taken and then bumped past, so a switch carrying it does nothing,
    // while one carrying the current generation replaces the list.
    const uint32_t stale = ++core->m_nSwitchGeneration;
    ++core->m_nSwitchGeneration;
    core->SwitchMedia(first, stale);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"first.mp4", "second.mp4"}));
    core->SwitchMedia(second, core->m_nSwitchGeneration.load());
    EXPECT_EQ(ListNames(), std::vector<std::string>{"second.mp4"});
}
