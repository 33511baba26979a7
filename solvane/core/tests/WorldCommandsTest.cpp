/*
 * These tests cover the protocol commands that shape the output world and the server settings:
 * setting, resetting and querying the channel layout, saving and swapping layout files, display
 * changes, general and settings records, channel data, trims, restarts, time queries and project
 * uploads. Most tests build a tagNETHEAD with a command number and int or real parameters, pass it
 * through the fixture's Send with an optional body, and check the reply head and body. They also
 * check what the command left in Layout(), in the core's fields, in files under dir, and in the
 * fakes that record calls: output, backend, central and system. Writes to disk happen in the
 * background, so any test that inspects a file first calls FlushSaves. A last group checks the
 * bounds a media folder or media root must meet.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "CommandFixture.h"
#include "core/CommandEntry.h"
#include "core/MediaFiles.h"
#include "core/SettingsRecord.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/tick.h"
#include "platform/types.h"
#include "util/LogCapture.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// This empty subclass shares CommandFixture's setup under the suite name WorldCommands.
class WorldCommands : public CommandFixture {};

// In the reply, intParam[0] 0 means the world was accepted; intParam[1] is 8 whatever the outcome,
// as the result table also checks.
TEST_F(WorldCommands, SetWorldWithTwoMatchingDisplaysBuildsTheChannelsAndSavesThem) {
    const CommandReply r = SetTwoChannelWorld();
    EXPECT_EQ(r.head.intParam[0], 0);
    EXPECT_EQ(r.head.intParam[1], 8);
    EXPECT_EQ(r.result, 0);

    ASSERT_EQ(Layout().m_channels.size(), 2u);
    EXPECT_EQ(Layout().m_nRows, 1);
    EXPECT_EQ(Layout().m_nColumns, 2);
    EXPECT_EQ(Layout().m_nTotalWidth, 3648);  // 3840 - 4 / 40 x 1920
    // The second channel begins halfway across the media, so its texture starts at 0.5 and it
    // carries the 4-pixel blend on the side next to the first channel.
    EXPECT_EQ(Layout().m_channels[1]->m_blend[OutputChannel::kBlendLeft], 4);
    EXPECT_DOUBLE_EQ(Layout().m_channels[1]->m_texWindow[OutputChannel::kTexS0], 0.5);
    EXPECT_EQ(core->m_nMediaWidth, 3840);
    EXPECT_EQ(core->m_nMediaHeight, 1080);
    // The output window is placed over both displays before it is rebuilt.
    EXPECT_EQ(core->m_rcOutput.left, 0);
    EXPECT_EQ(core->m_rcOutput.top, 0);
    EXPECT_EQ(core->m_rcOutput.right, 3840);
    EXPECT_EQ(core->m_rcOutput.bottom, 1080);
    EXPECT_TRUE(core->m_bSceneChanged.load());
    EXPECT_EQ(output.Count("rebuild"), 1u);
    // default.cfg is written in the background, so the flush must come before the file is checked.
    core->FlushSaves();
    EXPECT_TRUE(std::filesystem::exists(dir / "default.cfg"));
}

// Command 10 answers 0 when it accepts, 3 for a count or grid over the limits, and 4 for a display
// or size that does not fit or a short body. A refused case must leave the channel count, the
// rebuild count and m_bSceneChanged as they were.
TEST_F(WorldCommands, SetWorldResultTable) {
    util::LogCapture log;
    struct Case {
        const char* what;
        std::vector<int32_t> ints;  // count, rows, cols, width, height, x, y, mode
        std::vector<CHANNEL_BASE_INFO> records;
        size_t cutBody;             // bytes taken off the body
        int32_t expected;
    };
    // In the overflow case, 65536 × 65536 = 2^32 wraps to 0 in 32 bits and would pass the limit of
    // 8, so the product must be computed wider to be refused with 3.
    const std::vector<Case> cases = {
        {"no channel, virtual screen divides", {0, 0, 0, 1920, 1080, 0, 0, 0}, {}, 0, 0},
        {"display 5 on a two-display machine", {1, 0, 0, 1920, 1080, 0, 0, 0}, {Record(5)}, 0, 4},
        {"display of another size", {1, 0, 0, 1280, 1080, 0, 0, 0}, {Record(1)}, 0, 4},
        {"virtual width not a multiple", {0, 0, 0, 1000, 1080, 0, 0, 0}, {}, 0, 4},
        {"width 0", {0, 0, 0, 0, 1080, 0, 0, 0}, {}, 0, 4},
        {"negative height", {0, 0, 0, 1920, -1080, 0, 0, 0}, {}, 0, 4},
        {"nine channels", {9, 0, 0, 1920, 1080, 0, 0, 0}, {}, 0, 3},
        {"negative count", {-1, 0, 0, 1920, 1080, 0, 0, 0}, {}, 0, 3},
        {"short body", {2, 0, 0, 1920, 1080, 0, 0, 0}, {Record(1), Record(2)}, 1, 4},
        {"more channels than the desktop holds", {3, 0, 0, 1920, 1080, 0, 0, 0},
         {Record(1), Record(2), Record(1)}, 0, 3},
        {"rows x columns above the limit", {2, 3, 3, 1920, 1080, 0, 0, 0}, {Record(1), Record(2)}, 0, 3},
        {"rows x columns above the count", {1, 1, 2, 1920, 1080, 0, 0, 0}, {Record(1)}, 0, 3},
        {"rows x columns that overflow 32 bits", {2, 65536, 65536, 1920, 1080, 0, 0, 0},
         {Record(1), Record(2)}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core->m_bSceneChanged = false;
        const size_t before = output.Count("rebuild");
        const size_t channelsBefore = Layout().m_channels.size();
        tagNETHEAD h = Head(10);
        // The ints are copied in the order given by the Case comment; any slots past them keep
        // what Head set.
        for (size_t k = 0; k < c.ints.size(); ++k) h.intParam[k] = c.ints[k];
        std::vector<uint8_t> body = Records(c.records);
        // cutBody takes bytes off the end. "short body" removes one byte from two records, so the
        // body no longer holds count records and the command answers 4.
        body.resize(body.size() - c.cutBody);
        const CommandReply r = Send(h, body);
        EXPECT_EQ(r.head.intParam[0], c.expected);
        EXPECT_EQ(r.head.intParam[1], 8);
        if (c.expected != 0) {
            EXPECT_EQ(Layout().m_channels.size(), channelsBefore);
            EXPECT_EQ(output.Count("rebuild"), before);
            EXPECT_FALSE(core->m_bSceneChanged.load());
        } else {
            EXPECT_EQ(output.Count("rebuild"), before + 1);
        }
    }
    // This line comes from the 2-row by 3 by 3 case, where 3 × 3 = 9 exceeds 8.
    EXPECT_TRUE(log.Contains("SET World Error. Limit 8.row=3,col=3,width=1920,height=1080.MAX=2"));
}

TEST_F(WorldCommands, OffsetModeOnePlacesTheWorldBesideThePrimaryScreen) {
    // Origin mode 1 places the world at x 1920, the width of the primary display in this fixture.
    SetTwoChannelWorld({}, {}, 1);
    EXPECT_EQ(Layout().m_nOriginX, 1920);
    EXPECT_EQ(Layout().m_nOriginY, 0);
}

TEST_F(WorldCommands, GetLayoutGolden) {
    SetTwoChannelWorld();
    // With intParam[0] set to 1 the reply lists every channel as eight int32 values: its rect,
    // then its four blend widths. The two 4s are the shared edge, seen from each side.
    const CommandReply r = Send(Head(7, {1}));
    const int32_t expectedHead[9] = {1, 2, 1920, 1080, 0, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.head.intParam[k], expectedHead[k]) << "int " << k;
    const int32_t expectedBody[16] = {0,    0, 1920, 1080, 0, 0, 4, 0,  // rect, blend l t r b
                                      1920, 0, 3840, 1080, 4, 0, 0, 0};
    ASSERT_EQ(r.body.size(), sizeof expectedBody);
    EXPECT_EQ(std::memcmp(r.body.data(), expectedBody, sizeof expectedBody), 0);

    // With intParam[0] 0 the reply still gives the channel count in intParam[1] but has no body.
    const CommandReply noList = Send(Head(7, {0}));
    EXPECT_EQ(noList.head.intParam[1], 2);
    EXPECT_TRUE(noList.body.empty());
}

// The body has a fixed size of 216304 bytes and is zero except for each sent record: five ints
// (the display number, then the four values given to Record) followed by the float rotation 20
// bytes in. The second record's block starts at byte 27038.
TEST_F(WorldCommands, GetWorldGolden) {
    CHANNEL_BASE_INFO rec1 = Record(1, {1, 2, 3, 4}, {0, 0, 1920, 1080});
    rec1.rotation = 12.5f;
    CHANNEL_BASE_INFO rec2 = Record(2, {5, 6, 7, 8}, {1920, 0, 3840, 1080});
    ASSERT_EQ(Send(Head(10, {2, 1, 2, 1920, 1080}), Records({rec1, rec2})).head.intParam[0], 0);

    const CommandReply r = Send(Head(11));
    const int32_t expectedHead[9] = {2, 1, 2, 1920, 1080, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(r.head.intParam[k], expectedHead[k]) << "int " << k;
    ASSERT_EQ(r.body.size(), 216304u);
    std::vector<uint8_t> expected(216304, 0);
    const int32_t v1[5] = {1, 1, 2, 3, 4};
    const int32_t v2[5] = {2, 5, 6, 7, 8};
    const float a1 = 12.5f, a2 = 0.0f;
    std::memcpy(expected.data(), v1, sizeof v1);
    std::memcpy(expected.data() + 20, &a1, 4);
    std::memcpy(expected.data() + 27038, v2, sizeof v2);
    std::memcpy(expected.data() + 27038 + 20, &a2, 4);
    EXPECT_TRUE(r.body == expected);
}

// Command 5 takes rows, columns, width, height, x, y and origin mode. A non-positive grid or size
// answers 0 and changes nothing. A 3 × 3 grid, 9 channels, is over the limit of 8, so it is logged
// and also answers 0.
TEST_F(WorldCommands, ResetWorld) {
    util::LogCapture log;
    // Non-positive grids and sizes are refused before anything changes.
    for (auto ints : {std::initializer_list<int32_t>{0, 2, 640, 480}, {1, -1, 640, 480}, {1, 2, -640, 480}}) {
        const CommandReply r = Send(Head(5, ints));
        EXPECT_EQ(r.head.intParam[0], 0);
        EXPECT_EQ(r.head.intParam[1], 8);
    }
    EXPECT_EQ(output.Count("rebuild"), 0u);

    // Over the limit: logged, nothing changes.
    EXPECT_EQ(Send(Head(5, {3, 3, 640, 480})).head.intParam[0], 0);
    EXPECT_TRUE(log.Contains("SET World Error. Limit 8.row=3,col=3,width=640,height=480.MAX=1"));

    // A 2 × 2 grid of 640 × 480 gives four channels and a media width of 2 × 640 = 1280. With mode
    // 0 the origin comes straight from x 10 and y 20.
    const CommandReply r = Send(Head(5, {2, 2, 640, 480, 10, 20, 0}));
    EXPECT_EQ(r.head.intParam[0], 1);
    EXPECT_TRUE(log.Contains("C_RESET_WORLD.row=2,col=2,width=640,height=480"));
    ASSERT_EQ(Layout().m_channels.size(), 4u);
    EXPECT_EQ(Layout().m_nOriginX, 10);
    EXPECT_EQ(Layout().m_nOriginY, 20);
    EXPECT_EQ(core->m_nMediaWidth, 1280);
    EXPECT_EQ(output.Count("rebuild"), 1u);

    // The same grid keeps the channels but still applies the origin mode.
    OutputChannel* first = Layout().m_channels[0];
    log.Clear();
    EXPECT_EQ(Send(Head(5, {2, 2, 640, 480, 0, 0, 1})).head.intParam[0], 1);
    EXPECT_EQ(Layout().m_channels[0], first);
    EXPECT_FALSE(log.Contains("C_RESET_WORLD.row"));
    EXPECT_EQ(Layout().m_nOriginX, 1920);
    EXPECT_EQ(Layout().m_nOriginY, 1080);
    EXPECT_EQ(output.Count("rebuild"), 2u);
    Send(Head(5, {2, 2, 640, 480, 7, 7, 2}));
    EXPECT_EQ(Layout().m_nOriginX, 0);
    EXPECT_EQ(Layout().m_nOriginY, 0);
}

// Command 6 writes each channel's texture rectangle as a fraction of the media width to
// data/default.cod, with six decimals. At 3840 wide the second channel spans 0.5 to 1.0. The width
// itself goes to mediacfg.ini as WidthPort.
TEST_F(WorldCommands, SaveChannelFilesWritesTheTextureRectangleProfile) {
    SetTwoChannelWorld();
    core->m_nMediaWidth = 3840;
    Send(Head(6));
    core->FlushSaves();
    EXPECT_EQ(ReadFile(dir / "data" / "default.cod"),
              "[channel_1]\nleft=0.000000\ntop=0.000000\nright=0.500000\nbottom=1.000000\n"
              "[channel_2]\nleft=0.500000\ntop=0.000000\nright=1.000000\nbottom=1.000000\n");
    EXPECT_EQ(platform::GetPrivateProfileInt("MediaSize", "WidthPort", 0, (dir / "mediacfg.ini").c_str()), 3840);
    EXPECT_TRUE(std::filesystem::exists(dir / "default.cfg"));
}

// Command 8 finds the display by the device name in the text: "DISPLAY2" becomes index 1, and the
// width comes from intParam[0]. A zero height makes no call. Command 9 with 90 sets orientation 1.
// Command 4 answers with one NUL-terminated string and nothing after it.
TEST_F(WorldCommands, DisplayCommandsReachTheDisplayList) {
    tagNETHEAD h = Head(8, {1280, 720});
    SetText(h, "\\\\.\\DISPLAY2");
    Send(h);
    ASSERT_EQ(backend.calls.size(), 1u);
    EXPECT_EQ(backend.calls[0].index, 1u);
    EXPECT_EQ(backend.calls[0].width, 1280);

    h = Head(8, {1280, 0});  // one size missing: nothing
    SetText(h, "\\\\.\\DISPLAY2");
    Send(h);
    EXPECT_EQ(backend.calls.size(), 1u);

    h = Head(9, {90, 0});
    SetText(h, "\\\\.\\DISPLAY1");
    Send(h);
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].orientation, 1);

    const CommandReply info = Send(Head(4));
    ASSERT_FALSE(info.body.empty());
    EXPECT_EQ(info.body.back(), 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(info.body.data())) + 1, info.body.size());
}

TEST_F(WorldCommands, GeneralConfigurationIsKeptAndNamesTheShowCluster) {
    tagNETHEAD h = Head(12, {60, 1, 0});
    const char cluster[] = "hall-a";
    // The cluster name is copied raw into the head at byte 44, separate from the text that SetText
    // sets.
    std::memcpy(reinterpret_cast<uint8_t*>(&h) + 44, cluster, sizeof cluster);
    SetText(h, "note");
    const CommandReply r = Send(h);
    EXPECT_EQ(r.head.intParam[0], 0);
    EXPECT_EQ(core->m_nRefreshRate, 60);
    EXPECT_EQ(core->m_nServerAutoStart, 1);
    EXPECT_EQ(core->ShowClusterName(), "hall-a");
    EXPECT_STREQ(core->m_generalText, "note");
}

// Command 13 keeps only the last path component, splitting on both '\\' and '/', so each "evil"
// name lands inside project/. A name with no file part answers 0. An existing folder at the name
// also answers 0 at once, even though the file itself is written later.
TEST_F(WorldCommands, ProjectFileStaysInTheProjectFolder) {
    const std::string content = "project bytes";
    const std::vector<uint8_t> body(content.begin(), content.end());
    struct Case {
        const char* name;
        int32_t expected;
        const char* written;  // file in project/, or null
    };
    const Case cases[] = {
        {"show.vadra", 1, "show.vadra"},
        {"..\\..\\evil.vadra", 1, "evil.vadra"},
        {"../../etc/evil2.vadra", 1, "evil2.vadra"},
        {"..", 0, nullptr},
        {".", 0, nullptr},
        {"", 0, nullptr},
        {"folder/", 0, nullptr},
        // A folder stands under the name: no file can be written there,
        // and the answer says so, though the write would come later.
        {"taken.vadra", 0, nullptr},
    };
    std::filesystem::create_directories(dir / "project" / "taken.vadra");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagNETHEAD h = Head(13, {static_cast<int32_t>(body.size()), 0});
        SetText(h, c.name);
        EXPECT_EQ(Send(h, body).head.intParam[0], c.expected);
        if (c.written) {
            // Written behind the command.
            core->FlushSaves();
            EXPECT_EQ(ReadFile(dir / "project" / c.written), content);
        }
    }
    // Nothing was written outside the project folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "evil.vadra"));
    // Exactly three regular files exist: show, evil and evil2. taken.vadra is a folder, so it is
    // not counted.
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "project")) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);
}

TEST_F(WorldCommands, SettingsRoundTrip) {
    util::LogCapture log;
    core->m_nLoopMedia = 1;
    const std::string first = (dir / "media" / "媒体").string();
    std::filesystem::create_directories(first);
    ASSERT_TRUE(core->SetMediaFolder(first));
    core->m_strBmpFilePath = "/srv/bg.jpg";
    core->m_nVerticalSync = 1;
    central.settings = SerialPortSettings{0, 3, 19200, 7, 2, 1};

    // Command 1002 returns the whole 1896-byte SERVER_SETTINGS_RECORD. The media folder is stored
    // as GBK in a 260-byte field, so the Chinese folder name survives the round trip.
    const CommandReply got = Send(Head(1002));
    ASSERT_EQ(got.body.size(), 1896u);
    EXPECT_EQ(got.head.bodyLength, 1896u);
    SERVER_SETTINGS_RECORD rec;
    std::memcpy(&rec, got.body.data(), sizeof rec);
    EXPECT_EQ(rec.unused, 0);
    EXPECT_EQ(rec.loopMedia, 1);
    EXPECT_EQ(platform::LoadGbkField(rec.mediaFolder, 260), first);
    EXPECT_EQ(rec.serialPort, 3);
    EXPECT_EQ(rec.serialBaud, 19200);
    EXPECT_EQ(rec.verticalSync, 1);
    for (uint8_t b : rec.reserved) EXPECT_EQ(b, 0);

    // Change it and send it back: a text field without its terminator is
    // read to its field size only.
    rec.loopMedia = 0;
    rec.topmostWindow = 1;
    rec.startupEnable = 1;
    rec.startupMediaType = 1;
    // All 260 bytes are filled with 'D' and no terminator. On the way in the server reads the
    // field to its full size, which gives 260 D's.
    std::memset(rec.startupDesktopName, 'D', sizeof rec.startupDesktopName);
    const std::string other = (dir / "media" / "其他").string();
    std::filesystem::create_directory(other);
    platform::StoreGbkField(rec.mediaFolder, 260, other);
    rec.serialEnable = 1;
    rec.serialPort = 4;
    rec.verticalSync = 0;
    std::vector<uint8_t> body(sizeof rec);
    std::memcpy(body.data(), &rec, sizeof rec);
    // startResult 13 makes the serial start fail. The reply carries 13 in intParam[3], the log
    // lists the port settings, and the set, start, save order is still followed.
    central.startResult = 13;
    system.autoStart = true;
    const CommandReply set = Send(Head(1003), body);
    EXPECT_EQ(set.head.intParam[0], 1);
    EXPECT_EQ(set.head.intParam[3], 13);
    EXPECT_TRUE(log.Contains("启动中控失败 id=13。port=4,baud=19200,databits=7,stopbits=1,parity=2"));
    EXPECT_EQ(central.calls, (std::vector<std::string>{"set", "start", "save"}));
    EXPECT_TRUE(system.autoStart);  // the record carries no autostart field
    EXPECT_EQ(core->m_strStartupDesktopName, std::string(260, 'D'));
    // Topmost is applied once, and verticalSync 0 shows up as one "swap 0" call on the output.
    EXPECT_EQ(output.Count("topmost"), 1u);
    EXPECT_EQ(output.Count("swap 0"), 1u);

    const CommandReply again = Send(Head(1002));
    SERVER_SETTINGS_RECORD back;
    std::memcpy(&back, again.body.data(), sizeof back);
    EXPECT_EQ(back.loopMedia, 0);
    EXPECT_EQ(back.topmostWindow, 1);
    EXPECT_EQ(platform::LoadGbkField(back.mediaFolder, 260), other);
    EXPECT_EQ(back.serialPort, 4);
    // The last byte of the desktop name's field becomes its terminator.
    EXPECT_EQ(platform::LoadGbkField(back.startupDesktopName, 260), std::string(259, 'D'));

    // The accepted settings are also written to mediacfg.ini; the VerticalSync default of 9 makes
    // sure the 0 read back was really stored.
    const std::string ini = (dir / "mediacfg.ini").string();
    EXPECT_EQ(platform::GetPrivateProfileInt("StartupLoadMedia", "Enable", 0, ini.c_str()), 1);
    EXPECT_EQ(platform::GetPrivateProfileInt("StartupLoadMedia", "MediaType", 0, ini.c_str()), 1);
    EXPECT_EQ(platform::GetPrivateProfileString("Setting", "MediaFolder", "", ini), other);
    EXPECT_EQ(platform::GetPrivateProfileInt("Setting", "TopmostWindow", 0, ini.c_str()), 1);
    EXPECT_EQ(platform::GetPrivateProfileInt("VideoOption", "VerticalSync", 9, ini.c_str()), 0);
}

// 1895 bytes is one short of the 1896-byte record. The record is refused whole: no field changes,
// the central fake gets no call, and no ini file is created.
TEST_F(WorldCommands, ShortSettingsRecordIsRefused) {
    core->m_nLoopMedia = 1;
    std::vector<uint8_t> body(1895, 0);
    Send(Head(1003), body);
    EXPECT_EQ(core->m_nLoopMedia, 1);
    EXPECT_TRUE(central.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "mediacfg.ini"));
}

TEST_F(WorldCommands, ChannelDataRoundTrip) {
    SetTwoChannelWorld({0, 0, 2, 0}, {2, 0, 0, 0});
    // The reply is a 40-byte header that starts with its text tag, followed by one kRecordSize
    // block per channel.
    const CommandReply got = Send(Head(1004));
    ASSERT_EQ(got.head.intParam[0], 1);
    ASSERT_EQ(got.body.size(), 40u + 2 * OutputChannel::kRecordSize);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.body.data())), "#vesk#channel#data");

    // Edit the file: move a grid point of the second channel and widen its
    // blends; then put it back.
    std::vector<uint8_t> file = got.body;
    const size_t second = 40 + OutputChannel::kRecordSize;
    const double moved[2] = {0.25, -0.5};
    // Grid point (row, column) sits (row × 41 + column) × 16 bytes past offset 912 of its record,
    // as two doubles. For (10, 10) that is 912 + 6720 = 7632.
    std::memcpy(file.data() + second + 912 + (10 * 41 + 10) * 16, moved, sizeof moved);
    const int32_t blends[4] = {6, 0, 3, 0};  // left, right, top, bottom
    // The four blend ints sit at offset 800 of the record, in the order the comment gives.
    std::memcpy(file.data() + second + 800, blends, sizeof blends);

    const CommandReply put = Send(Head(1005), file);
    EXPECT_EQ(put.head.intParam[0], 1);
    const OutputChannel& ch = *Layout().m_channels[1];
    EXPECT_EQ(ch.Point(10, 10).x, 0.25);
    EXPECT_EQ(ch.Point(10, 10).y, -0.5);
    // The widest blend of the file goes on every side that has a neighbour.
    EXPECT_EQ(ch.m_blend[OutputChannel::kBlendLeft], 6);
    EXPECT_EQ(ch.m_blend[OutputChannel::kBlendRight], 0);
    EXPECT_EQ(ch.m_blend[OutputChannel::kBlendTop], 0);
    // The neighbour's facing side takes the same width, 6. With one row there is no neighbour
    // above or below, so the 3 given for top is dropped.
    EXPECT_EQ(Layout().m_channels[0]->m_blend[OutputChannel::kBlendRight], 6);
    EXPECT_EQ(Layout().m_channels[0]->m_blend[OutputChannel::kBlendLeft], 0);
    EXPECT_EQ(ch.m_rect.left, 1920);

    // The same file back to the server reads as the same channels.
    const CommandReply again = Send(Head(1004));
    EXPECT_EQ(again.body.size(), file.size());

    // Refusals: too short, another channel count, not a channel data file.
    const std::vector<std::vector<uint8_t>> bad = {
        std::vector<uint8_t>(file.begin(), file.begin() + 31),
        std::vector<uint8_t>(file.begin(), file.begin() + 40 + OutputChannel::kRecordSize),
        std::vector<uint8_t>(64, 'x'),
    };
    for (const auto& b : bad) EXPECT_EQ(Send(Head(1005), b).head.intParam[0], 0);
    // Temporary files are gone.
    size_t left = 0;
    // Any .chd file left in the private temp folder would be a temporary that command 1005 did not
    // remove.
    for (const auto& e : std::filesystem::directory_iterator(platform::PrivateTempFolder()))
        left += e.path().extension() == ".chd";
    EXPECT_EQ(left, 0u);
}

// The two-channel layout is saved as other.cfg before a 1 × 1 reset. Command 1006 strips the
// directory parts from "..\\..\\other.cfg", loads it from dir, and stores the plain name.
TEST_F(WorldCommands, ChangeConfigurationFileKeepsTheNameInTheProgramFolder) {
    util::LogCapture log;
    SetTwoChannelWorld();
    ASSERT_TRUE(Layout().SaveCodFile((dir / "other.cfg").string()));
    Send(Head(5, {1, 1, 640, 480}));
    ASSERT_EQ(Layout().m_channels.size(), 1u);

    tagNETHEAD h = Head(1006);
    SetText(h, "..\\..\\other.cfg");
    EXPECT_EQ(Send(h).head.intParam[0], 1);
    EXPECT_EQ(Layout().m_channels.size(), 2u);
    EXPECT_EQ(core->m_strChannelLayoutFile, (dir / "other.cfg").string());
    EXPECT_EQ(core->LoadChannelSetting(), "other.cfg");
    EXPECT_TRUE(log.Contains("修改配置文件名为other.cfg"));

    // A missing file, "..", or an empty name answers 0 and keeps the stored name as other.cfg.
    for (const char* name : {"missing.cfg", "..", ""}) {
        SCOPED_TRACE(name);
        h = Head(1006);
        SetText(h, name);
        EXPECT_EQ(Send(h).head.intParam[0], 0);
    }
    EXPECT_EQ(core->LoadChannelSetting(), "other.cfg");
}

// Command 1008 stores the four realParam values. Command 1007 returns them as doubles 8 bytes
// apart at head offsets 44, 52, 60 and 68, and mediacfg.ini holds them with six decimals.
TEST_F(WorldCommands, GlobalTrimRoundTrip) {
    tagNETHEAD h = Head(1008);
    h.realParam[0] = 0.5;
    h.realParam[1] = 0.75;
    h.realParam[2] = 1.0;
    h.realParam[3] = 0.25;
    Send(h);
    const CommandReply r = Send(Head(1007));
    EXPECT_EQ(r.Real(44), 0.5);
    EXPECT_EQ(r.Real(52), 0.75);
    EXPECT_EQ(r.Real(60), 1.0);
    EXPECT_EQ(r.Real(68), 0.25);
    const std::string ini = (dir / "mediacfg.ini").string();
    EXPECT_EQ(platform::GetPrivateProfileString("GlobalTrim", "Bottom", "", ini), "0.250000");
}

// The first int of command 1009 picks the action: 1 enters geometry mode with the value, 5 and 3
// set the background selector without leaving geometry mode, 9 and 10 set and clear the ratio flag
// of the channel numbered by the second int, and 2 leaves geometry mode. The colour 0x0000FF is
// logged as rgb=255,0,0, so its low byte is read as red.
TEST_F(WorldCommands, CommonData) {
    util::LogCapture log;
    SetTwoChannelWorld();
    Send(Head(1009, {1, 77}));
    EXPECT_EQ(core->m_nGeometryAdjustMode, 1);
    EXPECT_EQ(core->m_nGeometryAdjustValue, 77);
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Debug, "进入几何调整模式"));

    Send(Head(1009, {5, 0x0000FF}));
    EXPECT_EQ(core->m_render.backgroundSelector, 5);
    EXPECT_EQ(core->m_render.backgroundValue, 0xFF);
    EXPECT_TRUE(log.Contains("color: rgb=255,0,0"));
    Send(Head(1009, {3, 0}));
    EXPECT_EQ(core->m_render.backgroundSelector, 3);
    EXPECT_EQ(core->m_nGeometryAdjustMode, 1);

    Send(Head(1009, {9, 2}));
    EXPECT_EQ(Layout().FindChannel(2)->m_ratioFlag, 1);
    EXPECT_EQ(Layout().FindChannel(1)->m_ratioFlag, 0);
    Send(Head(1009, {10, 2}));
    EXPECT_EQ(Layout().FindChannel(2)->m_ratioFlag, 0);

    Send(Head(1009, {2, 0}));
    EXPECT_EQ(core->m_nGeometryAdjustMode, 0);
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Debug, "离开几何调整模式"));
}

TEST_F(WorldCommands, RestartServerRunsTheHelperAndEndsTheLoop) {
    // Command 1001 answers 1, runs the restart helper once, and asks the output loop to quit once.
    const CommandReply r = Send(Head(1001));
    EXPECT_EQ(r.head.intParam[0], 1);
    EXPECT_EQ(system.RestartCount(), 1u);
    EXPECT_EQ(output.Count("quit"), 1u);
}

// The end of the process closes every connection: a restart asked for by a
// command waits for that command's answer to be sent.
TEST_F(WorldCommands, ARestartCommandIsAnsweredBeforeTheServerEnds) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    size_t readyAtQuit = 0;
    // The hook peeks at the socket without blocking, at the moment quit is requested, to see
    // whether the full reply head is already waiting.
    output.onQuit = [&] {
        char buf[sizeof(tagNETHEAD)];
        const ssize_t n = recv(fds[1], buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        readyAtQuit = n > 0 ? static_cast<size_t>(n) : 0;
    };
    // The reply goes out on fds[0], and the test reads it on fds[1].
    ServeProtocolCommand(*core, fds[0], Head(1001), nullptr, 0, nullptr);
    EXPECT_EQ(output.Count("quit"), 1u);
    EXPECT_EQ(readyAtQuit, sizeof(tagNETHEAD)) << "the answer was not sent when the end was asked for";
    tagNETHEAD reply{};
    ASSERT_EQ(recv(fds[1], &reply, sizeof reply, MSG_DONTWAIT), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.command, 1001u);
    EXPECT_EQ(reply.intParam[0], 1);

    // A text command: the end comes when the scope of its answer ends.
    {
        // While a ReplyScope is alive, a text restart answers "ok" but holds back the quit; the
        // quit comes when the scope is destroyed.
        const ReplyScope answering;
        EXPECT_EQ(AnswerUserCommand(*core, "RestartServer", false), "ok");
        EXPECT_EQ(output.Count("quit"), 1u);
    }
    EXPECT_EQ(output.Count("quit"), 2u);
    EXPECT_EQ(system.RestartCount(), 2u);
    output.onQuit = nullptr;
    close(fds[0]);
    close(fds[1]);
}

TEST_F(WorldCommands, TimeQueryOffsets) {
    // The time query is answered as the main server, with m_nMainServer set to 1.
    core->m_nMainServer = 1;
    tagNETHEAD h = Head(901);
    const uint8_t stamp[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0xFF};
    // The eight stamp bytes at head offset 148 must come back unchanged.
    std::memcpy(reinterpret_cast<uint8_t*>(&h) + 148, stamp, sizeof stamp);
    const uint64_t before = FileTimeToU64(platform::GetLocalFileTime());
    const CommandReply r = Send(h);
    const uint64_t after = FileTimeToU64(platform::GetLocalFileTime());

    EXPECT_EQ(r.head.command, 901u);
    EXPECT_EQ(r.head.intParam[0], 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&r.head);
    EXPECT_EQ(std::memcmp(bytes + 148, stamp, sizeof stamp), 0);
    const uint8_t marker[4] = {0x00, 0x00, 0x00, 0x1C};
    EXPECT_EQ(std::memcmp(bytes + 124, marker, 4), 0);
    // The receive and finish FILETIMEs at 156 and 164 must fall in order between the local times
    // taken before and after Send.
    const uint64_t received = FileTimeToU64(r.At<FILETIME>(156));
    const uint64_t finished = FileTimeToU64(r.At<FILETIME>(164));
    EXPECT_LE(before, received);
    EXPECT_LE(received, finished);
    EXPECT_LE(finished, after);
    // Nothing else in the reply.
    for (size_t i = 4; i < 384; ++i) {
        // The loop skips bytes 4–7, the marker at 124–127, and the stamp with both times at
        // 148–171 (148 + 8 = 156, 156 + 8 = 164, 164 + 8 = 172). Every other byte from 4 to 383
        // must be zero.
        if (i >= 4 && i < 8) continue;
        if (i >= 124 && i < 128) continue;
        if (i >= 148 && i < 172) continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
}

// With no layout file, Initialize builds one channel per fake display: two channels, each 1920
// wide, the second with output number 2.
TEST_F(WorldCommands, InitialLayoutFromTheDisplaysWhenNoFileExists) {
    core->Initialize();
    ASSERT_EQ(Layout().m_channels.size(), 2u);
    EXPECT_EQ(Layout().m_channels[1]->m_outputNumber, 2);
    EXPECT_EQ(Layout().m_nChannelWidth, 1920);
}

}  // namespace

namespace {

// A world of 1 x 1-pixel channels at a far-out origin used to be saved and
// then hang every load of its layout file, at start-up too.
TEST_F(WorldCommands, FarOutWorldsAreRefusedAndNeverSaved) {
    // Each far-out world answers 0 with no rebuild, and the origin stays 0. The negative origin
    // lies one past -(2^24), and 16385 is one past the 16384 width limit. A height of 0x7FFFFFFF
    // over two rows overflows 32 bits.
    util::LogCapture log;
    struct Case {
        const char* what;
        std::initializer_list<int32_t> ints;  // rows, cols, width, height, x, y, origin mode
    };
    const Case cases[] = {
        {"origin at 0x30000000", {1, 1, 1, 1, 0x30000000, 0x30000000, 0}},
        {"negative far origin", {1, 1, 640, 480, -(1 << 24) - 1, 0, 0}},
        {"width past 16384", {1, 1, 16385, 480, 0, 0, 0}},
        {"height that overflows a grid", {2, 1, 640, 0x7FFFFFFF, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Send(Head(5, c.ints)).head.intParam[0], 0);
    }
    EXPECT_EQ(output.Count("rebuild"), 0u);
    EXPECT_EQ(Layout().m_nOriginX, 0);

    // The largest accepted world still saves and loads back at once.
    ASSERT_EQ(Send(Head(5, {1, 1, 1, 1, 1 << 24, 1 << 24, 0})).head.intParam[0], 1);
    Send(Head(6));
    tagNETHEAD h = Head(1006);
    SetText(h, "default.cfg");
    EXPECT_EQ(Send(h).head.intParam[0], 1);
    EXPECT_EQ(Layout().m_channels.size(), 1u);
}

TEST_F(WorldCommands, SetWorldRefusesFarOutStageRectangles) {
    std::vector<CHANNEL_BASE_INFO> records = {Record(1), Record(2)};
    // A record whose rect starts at 0x30000000 makes command 10 answer 4 and leaves no default.cfg
    // saved.
    records[1].rect = RECT{0x30000000, 0, 0x30000000 + 1920, 1080};
    tagNETHEAD h = Head(10, {2, 1, 2, 1920, 1080, 0, 0, 0});
    const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
    const CommandReply r = Send(h, std::vector<uint8_t>(bytes, bytes + records.size() * sizeof records[0]));
    EXPECT_EQ(r.head.intParam[0], 4);
    EXPECT_FALSE(std::filesystem::exists(dir / "default.cfg"));
}

// Initialize renames a refused layout file to default.cfg.bad, logs an error, and falls back to
// one channel per display with origin 0. The same file chosen through command 1006 answers 0 and
// leaves both the layout and the stored name alone.
TEST_F(WorldCommands, RefusedLayoutFileIsKeptAsideAndTheDefaultWorldStarts) {
    CChannelLayout far;
    far.ResetChannels();
    far.m_nOriginX = 0x30000000;
    ASSERT_TRUE(far.SaveCodFile((dir / "default.cfg").string()));
    util::LogCapture log;
    core->m_strChannelLayoutFile = (dir / "default.cfg").string();
    core->Initialize();
    EXPECT_FALSE(std::filesystem::exists(dir / "default.cfg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "default.cfg.bad"));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "kept aside"));
    ASSERT_EQ(Layout().m_channels.size(), 2u);  // one per display, as with no file
    EXPECT_EQ(Layout().m_nOriginX, 0);

    // Chosen over the wire, the same file changes nothing.
    std::filesystem::rename(dir / "default.cfg.bad", dir / "far.cfg");
    tagNETHEAD h = Head(1006);
    SetText(h, "far.cfg");
    EXPECT_EQ(Send(h).head.intParam[0], 0);
    EXPECT_EQ(Layout().m_channels.size(), 2u);
    EXPECT_NE(core->LoadChannelSetting(), "far.cfg");
}

// Uploads write into the media folder: one command from the show network
// must not point them at a system tree.
TEST_F(WorldCommands, SettingsWithASystemMediaFolderChangeNothing) {
    util::LogCapture log;
    std::filesystem::create_directory(dir / "media");
    ASSERT_TRUE(core->SetMediaFolder((dir / "media").string()));
    std::filesystem::create_directory_symlink("/etc", dir / "etc-link");
    WriteFile(dir / "mediacfg.ini", "[Setting]\nMediaFolder=keep\n");
    // The refused list covers system trees, a link that resolves to /etc, a relative path, and a
    // folder that does not exist.
    const std::vector<std::string> refused = {"/etc", "/", "/usr/lib", "/var/log", (dir / "etc-link").string(),
                                              "relative", (dir / "missing").string()};
    for (const std::string& folder : refused) {
        SCOPED_TRACE(folder);
        SERVER_SETTINGS_RECORD rec{};
        rec.loopMedia = 1;
        platform::StoreGbkField(rec.mediaFolder, 260, folder);
        std::vector<uint8_t> body(sizeof rec);
        std::memcpy(body.data(), &rec, sizeof rec);
        const CommandReply r = Send(Head(1003), body);
        EXPECT_EQ(r.head.intParam[0], 0);
        EXPECT_EQ(core->MediaFolder(), (dir / "media").string());
        // The record asks for loopMedia 1, but a refused record applies none of its fields, writes
        // nothing to the ini, and makes no central call.
        EXPECT_EQ(core->m_nLoopMedia, 0);
        EXPECT_EQ(ReadFile(dir / "mediacfg.ini"), "[Setting]\nMediaFolder=keep\n");
    }
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "media folder /etc refused"));
    EXPECT_TRUE(central.calls.empty());
}

// From the show network the media folder may only move below the server's
// media root: a home folder (where an uploaded autostart entry would run)
// is refused, and a folder reached through a link is kept by its resolved
// path, so re-pointing the link later sends no upload elsewhere.
TEST_F(WorldCommands, SettingsMediaFolderStaysBelowTheMediaRootByItsResolvedPath) {
    // Once a media root is set, command 1003 accepts a folder only if its resolved path lies at or
    // below the root, and it stores the canonical path. A link that leads out of the root and a
    // ".." escape are both refused.
    testsupport::TempDir outside;
    const std::filesystem::path root = dir / "media" / "root";
    std::filesystem::create_directories(root / "shows" / "a");
    std::filesystem::create_directories(outside.path() / "home" / ".config" / "autostart");
    ASSERT_TRUE(core->SetMediaRoot(root.string()));
    ASSERT_TRUE(core->SetMediaFolder((root / "shows").string()));
    auto send = [&](const std::string& folder) {
        SERVER_SETTINGS_RECORD rec{};
        platform::StoreGbkField(rec.mediaFolder, 260, folder);
        std::vector<uint8_t> body(sizeof rec);
        std::memcpy(body.data(), &rec, sizeof rec);
        return Send(Head(1003), body).head.intParam[0];
    };
    struct Case {
        std::string folder;
        bool ok;
    };
    std::filesystem::create_directory_symlink(outside.path() / "home", root / "home-link");
    const Case cases[] = {
        {(outside.path() / "home").string(), false},
        {(outside.path() / "home" / ".config" / "autostart").string(), false},
        {(root / "home-link").string(), false},
        {(root / "shows" / ".." / ".." ).string(), false},
        {dir.str(), false},
        {root.string(), true},
        {(root / "shows" / "a").string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string before = core->MediaFolder();
        EXPECT_EQ(send(c.folder), c.ok ? 1 : 0);
        EXPECT_EQ(core->MediaFolder(), c.ok ? std::filesystem::canonical(c.folder).string() : before);
    }

    // Through a link inside the root: stored resolved.
    std::filesystem::create_directory_symlink(root / "shows" / "a", root / "current");
    ASSERT_EQ(send((root / "current").string()), 1);
    EXPECT_EQ(core->MediaFolder(), (root / "shows" / "a").string());
    // The link re-pointed at the home folder: uploads still land in the
    // folder that was accepted.
    std::filesystem::remove(root / "current");
    std::filesystem::create_directory_symlink(outside.path() / "home" / ".config" / "autostart", root / "current");
    tagNETHEAD prepare = Head(1202);
    // Command 1202 is given 32 bytes at head offset 4, an int64 parameter of 3, and the name
    // run.desktop. The file must appear in the stored folder and not in the folder the re-pointed
    // link now reaches.
    std::memcpy(reinterpret_cast<uint8_t*>(&prepare) + 4, "0123456789abcdef0123456789abcdef", 32);
    lintra::SetInt64Param(prepare, 0, 3);
    SetText(prepare, "run.desktop");
    ASSERT_EQ(Send(prepare).head.intParam[0], 1);
    EXPECT_TRUE(std::filesystem::exists(root / "shows" / "a" / "run.desktop"));
    EXPECT_TRUE(std::filesystem::is_empty(outside.path() / "home" / ".config" / "autostart"));
}

// The media root holds none of the server's own files nor a home.
TEST(MediaFolderBound, TheMediaRootHoldsNoneOfTheServersFiles) {
    // CheckedMediaRoot refuses the base, its parent, base/log, the home, "/", base/media/.. (which
    // resolves to the base), missing paths, hidden folders under the home, and a link to one of
    // them. It accepts base/media and below, home/media, unrelated folders, and non-hidden home
    // folders, including .thumbs below Videos and "a.b", whose dot is not leading. An accepted
    // root comes back canonical.
    testsupport::TempDir dir;
    const std::filesystem::path base = dir / "base", home = dir / "home", other = dir / "other";
    for (const auto& p : {base / "media" / "shows", base / "log", home / "media", other, home / ".config" / "autostart",
                          home / ".local" / "share", home / "Videos" / "show", home / "Videos" / ".thumbs",
                          home / "a.b"})
        std::filesystem::create_directories(p);
    std::filesystem::create_directory_symlink(home / ".config", other / "config-link");
    struct Case {
        std::filesystem::path root;
        bool ok;
    };
    const Case cases[] = {
        {base, false},         {dir.path(), false},        {base / "log", false},
        {home, false},         {"/", false},               {base / "media" / "..", false},
        {base / "media", true}, {base / "media" / "shows", true}, {home / "media", true},
        {other, true},         {dir / "missing", false},
        // The home's hidden folders hold what the user's session runs.
        {home / ".config", false}, {home / ".config" / "autostart", false}, {home / ".local" / "share", false},
        {other / "config-link", false},
        {home / "Videos" / "show", true}, {home / "Videos" / ".thumbs", true}, {home / "a.b", true},
    };
    for (const Case& c : cases) {
        const auto got = CheckedMediaRoot(c.root.string(), base.string(), home.string());
        EXPECT_EQ(got.has_value(), c.ok) << c.root;
        if (got) {
            EXPECT_EQ(*got, std::filesystem::canonical(c.root).string());
        }
    }
}

// AcceptableMediaFolder refuses "/" and system trees, /var among them, but accepts /var/tmp, /tmp
// and the temp dir. It also refuses a missing folder, a relative name and an empty name.
TEST(MediaFolderBound, SystemTreesAreRefused) {
    testsupport::TempDir dir;
    struct Case {
        std::string folder;
        bool ok;
    };
    const Case cases[] = {
        {"/", false},        {"/etc", false},     {"/usr/share", false}, {"/lib", false},
        {"/proc/self", false}, {"/var", false},   {"/var/tmp", true},    {"/tmp", true},
        {dir.str(), true},   {dir.str() + "/no", false}, {"tmp", false}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(AcceptableMediaFolder(c.folder), c.ok) << c.folder;
}

}  // namespace
