// Encoder behaviour beyond the head layout: bodies, reply handling, bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "lintra/netdef.h"
#include "support/ScriptedServer.h"
#include "platform/packed.h"
#include "platform/textcodec.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {

using lintratest::Reply;
using lintratest::Request;
using lintratest::ScriptedServer;
using platform::ReadAt;
using platform::WriteAt;

// A server that echoes every head with result 0 and no body.
struct EchoFixture : ::testing::Test {
    // Members are destroyed in reverse order, so the client s is torn down before the server it is
    // connected to.
    ScriptedServer server{[](const Request& r) { return Reply::Echo(r.head, 0); }};
    CKestraneStageServer s;
    // A fatal failure here stops the test body from running, so every fixture test starts with an
    // open connection to its own echo server.
    void SetUp() override { ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1); }
    // The count check reports a mismatch but does not stop the test; if nothing arrived, at(0)
    // throws and gtest reports that as a failure instead of a read past the end.
    Request Only() {
        EXPECT_EQ(server.RequestCount(), 1u);
        return server.Requests().at(0);
    }
};

// The static grid is refilled on every call with the same values, so every caller sees identical
// content. Point (i, j) is (i * 0.01 - 0.2, j * -0.02 + 0.4), and 41 * 41 points of two doubles
// make 26896 bytes, the body size the grid tests expect.
VERTEX_GRID& SampleGrid() {
    static VERTEX_GRID g;
    for (int i = 0; i < 41; ++i)
        for (int j = 0; j < 41; ++j) g[i][j] = DOUBLE_POINT{i * 0.01 - 0.2, j * -0.02 + 0.4};
    return g;
}

TEST_F(EchoFixture, GridBodyKeepsTheWireOrder) {
    ASSERT_EQ(s.SetVertexData(2, SampleGrid()), 0);
    const Request req = Only();
    // 26896 = 41 * 41 points * 16 bytes; no extra header or count is sent.
    ASSERT_EQ(req.body.size(), 26896u);
    // Point (i, j) at i * 41 + j, x then y.
    EXPECT_EQ(ReadAt<double>(req.body.data(), (3 * 41 + 7) * 16), 3 * 0.01 - 0.2);
    // The y value follows x at +8 within the 16-byte point. For point (3, 7), x is at byte 1960
    // and y at 1968.
    EXPECT_EQ(ReadAt<double>(req.body.data(), (3 * 41 + 7) * 16 + 8), 7 * -0.02 + 0.4);
    // A byte-for-byte match with the grid in memory shows the body is the grid as laid out, with
    // no reordering or padding.
    EXPECT_EQ(std::memcmp(req.body.data(), SampleGrid(), 26896), 0);
}

TEST(Encoders, GetVertexDataNeedsAWholeGrid) {
    // The body sizes are empty, one byte short, one byte over and exact, so only the last one is
    // accepted.
    for (uint32_t bodyBytes : {0u, 26895u, 26897u, 26896u}) {
        ScriptedServer server([&](const Request& req) {
            Reply r = Reply::Echo(req.head, 0);
            r.body.resize(bodyBytes);
            // The body bytes are i * 7 cut to a byte, so a given offset has a known value. Byte
            // 100 holds 700 mod 256 = 188.
            for (size_t i = 0; i < r.body.size(); ++i) r.body[i] = static_cast<uint8_t>(i * 7);
            return r;
        });
        CKestraneStageServer s;
        ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
        VERTEX_GRID grid;
        // The 0xEE fill shows whether a refused reply wrote anything into the grid.
        std::memset(grid, 0xEE, sizeof grid);
        const int r = s.GetVertexData(1, grid);
        if (bodyBytes == 26896u) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(grid)[100], static_cast<uint8_t>(700));
        } else {
            // Any body that is not exactly one grid makes the call return 2 without copying.
            EXPECT_EQ(r, 2) << bodyBytes;
            EXPECT_EQ(reinterpret_cast<uint8_t*>(grid)[100], 0xEE) << "grid untouched";
        }
        // The stream stays aligned: the next command gets its own reply.
        EXPECT_EQ(s.SelectChannel(1), 0);
    }
}

// The media list reads each record's handle; a count the body does not
// hold whole is no list, and the stream stays aligned after it.
TEST(Encoders, MediaHandlesComeFromEveryRecordOfAWholeList) {
    // Each media record is 328 bytes, and the handle is the 32-bit value at offset 308 within the
    // record.
    const struct {
        const char* what;
        int32_t count;
        uint32_t bodyBytes;
        int result;
        std::vector<MEDIA_HANDLE> handles;
    } cases[] = {
        {"an empty list", 0, 0, 0, {}},
        {"three media", 3, 3 * 328, 0, {7, 1007, 2007}},
        {"a record cut short", 3, 3 * 328 - 1, 2, {}},
        {"more records than counted", 2, 3 * 328, 2, {}},
        {"a negative count", -1, 0, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer server([&](const Request& req) {
            Reply r = Reply::Echo(req.head, 0);
            // Only the media request gets the count and body, so the SelectChannel that follows
            // gets a plain echo.
            if (req.head.command != NETCMD::MediaInformation) return r;
            r.head.intParam[0] = c.count;
            // The body is filled with 0xAB, then each whole record k gets handle 7 + 1000 * k. The
            // third record's handle is at byte 656 + 308 = 964 and holds 2007.
            r.body.assign(c.bodyBytes, 0xAB);
            // The loop writes handles only into whole records. A body of 3 * 328 - 1 bytes gets
            // just two.
            for (size_t at = 0; at + 328 <= r.body.size(); at += 328)
                WriteAt<uint32_t>(r.body.data(), at + 308, uint32_t(7 + 1000 * (at / 328)));
            return r;
        });
        CKestraneStageServer s;
        ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
        // Starting with 99 shows that the call replaces the vector's contents; no case expects the
        // 99 to survive.
        std::vector<MEDIA_HANDLE> handles{99};
        EXPECT_EQ(s.GetMediaHandles(handles), c.result);
        EXPECT_EQ(handles, c.handles);
        EXPECT_EQ(s.SelectChannel(1), 0);
        EXPECT_EQ(server.Requests().at(0).head.command, NETCMD::MediaInformation);
    }
    // An endpoint that never connected returns -1 and still empties the vector it is given.
    CKestraneStageServer idle;
    std::vector<MEDIA_HANDLE> none{1};
    EXPECT_EQ(idle.GetMediaHandles(none), -1);
    EXPECT_TRUE(none.empty());
}

TEST(Encoders, MoveVertexDataReturnsTheGridWhenAsked) {
    ScriptedServer server([](const Request& req) {
        Reply r = Reply::Echo(req.head, 0);
        // The server returns a grid only when the 32-bit word at byte 16 of the request head is
        // nonzero. The first call, which passes a grid, relies on that word being set.
        if (ReadAt<int32_t>(&req.head, 16) != 0) {
            r.body.resize(26896);
            std::memcpy(r.body.data(), SampleGrid(), 26896);
        }
        return r;
    });
    CKestraneStageServer s;
    ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
    VERTEX_GRID grid{};
    EXPECT_EQ(s.MoveVertexData(0, 1, 2, DOUBLE_POINT{0.1, 0.2}, grid), 0);
    EXPECT_EQ(std::memcmp(grid, SampleGrid(), sizeof grid), 0);
    // With no grid to fill, the call still succeeds against the same server.
    EXPECT_EQ(s.MoveVertexData(0, 1, 2, DOUBLE_POINT{0.1, 0.2}, nullptr), 0);
}

TEST(Encoders, DisplayResolutionsRespectCapacityAndTheHeadsRoom) {
    const struct {
        int32_t reported;
        int capacity;
        int expectCount;
    } rows[] = {{4, 2, 2}, {2, 8, 2}, {9, 8, 4}, {-3, 4, 0}};
    for (const auto& row : rows) {
        ScriptedServer server([&](const Request& req) {
            // Here the value that other tests pass to Echo as the result carries the reported
            // count, yet the call is expected to return 0.
            Reply r = Reply::Echo(req.head, row.reported);
            for (size_t i = 0; i < 4; ++i) {
                // Entry i has its width at head byte 124 + 64 * i and its height 4 bytes later, a
                // 64-byte stride over four entries.
                WriteAt<int32_t>(&r.head, 124 + 64 * i, static_cast<int32_t>(1000 + i));
                WriteAt<int32_t>(&r.head, 128 + 64 * i, static_cast<int32_t>(500 + i));
            }
            return r;
        });
        CKestraneStageServer s;
        ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
        // The array is zeroed so that the check after the loop can show that entries past count
        // were left alone.
        POINT sizes[8] = {};
        int count = row.capacity;
        EXPECT_EQ(s.GetDisplayResolutions(sizes, &count), 0);
        EXPECT_EQ(count, row.expectCount) << row.reported << " / " << row.capacity;
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(sizes[i].x, 1000 + i);
            EXPECT_EQ(sizes[i].y, 500 + i);
        }
        for (int i = count; i < 8; ++i) EXPECT_EQ(sizes[i].x, 0);
        // A null array with a valid count pointer is still answered with 0.
        EXPECT_EQ(s.GetDisplayResolutions(nullptr, &count), 0);
    }
}

TEST_F(EchoFixture, BlendMapSendsTheFirst36AndLogsTheRest) {
    util::LogCapture log;
    std::map<int, RECT> m;
    // Forty ids go in, and 36 is the most the head takes. The checks below read id k as the byte
    // at 8 + k and its data at 124 + 4 * k, so the last sent id, 35, sits at bytes 43 and 264.
    for (int id = 0; id < 40; ++id) m[id] = RECT{id, 1, 2, 3};
    EXPECT_EQ(s.SetBlendData(m), 0);
    const Request req = Only();
    EXPECT_EQ(req.head.intParam[0], 36);
    const auto* b = reinterpret_cast<const uint8_t*>(&req.head);
    EXPECT_EQ(b[8 + 35], 35);
    EXPECT_EQ(b[124 + 4 * 35], 35);
    EXPECT_EQ(req.head.bodyLength, 0u) << "the id bytes did not spill";
    EXPECT_TRUE(log.Contains("only the first 36"));
    // The log lists each sent id with its rectangle, up to id 35 and no further.
    EXPECT_TRUE(log.Contains("id=35.[35,1,2,3]"));
    EXPECT_FALSE(log.Contains("id=36."));
}

TEST(Encoders, AdvancedColorClampsThePointCount) {
    std::vector<uint8_t> c0(300, 1), c1(300, 2), c2(300, 3), c3(300, 4);
    const struct {
        int n;
        int32_t sent;
    } rows[] = {{300, 256}, {256, 256}, {-5, 0}, {10, 10}};
    for (const auto& row : rows) {
        ScriptedServer server([](const Request& r) { return Reply::Echo(r.head, 0); });
        CKestraneStageServer s;
        ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
        EXPECT_EQ(s.SetAdvancedGlobalColor(1, c0.data(), c1.data(), c2.data(), c3.data(), row.n), 0);
        ASSERT_TRUE(server.WaitForRequests(1));
        const Request req = server.Requests().at(0);
        EXPECT_EQ(req.head.intParam[2], row.sent);
        // The body always holds three 256-byte tables (768 bytes) whatever the count. The fourth
        // table goes in textParam instead.
        EXPECT_EQ(req.head.bodyLength, 768u) << "the body-length field stays intact";
        ASSERT_EQ(req.body.size(), 768u);
        const size_t n = static_cast<size_t>(row.sent);
        for (size_t i = 0; i < 256; ++i) {
            // Entries at or past the sent count are zero in every table, so a clamp to 0 sends all
            // zeros.
            EXPECT_EQ(req.body[i], i < n ? 1 : 0);
            EXPECT_EQ(req.body[256 + i], i < n ? 2 : 0);
            EXPECT_EQ(req.body[512 + i], i < n ? 3 : 0);
            EXPECT_EQ(static_cast<uint8_t>(req.head.textParam[i]), i < n ? 4 : 0);
        }
    }
}

TEST_F(EchoFixture, CommonDataNegativeLengthIsEmpty) {
    const char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(s.SetCommonData(1, 2, data, -7), 0);
    const Request req = Only();
    // A negative length is sent as 0 with no bytes, and intParam[3] is 1 here; a full 256-byte
    // payload gives 0 there.
    EXPECT_EQ(req.head.intParam[2], 0);
    EXPECT_EQ(req.head.intParam[3], 1);
    EXPECT_EQ(req.head.textParam[0], 0);
    EXPECT_TRUE(req.body.empty());
}

TEST_F(EchoFixture, CommonDataBodyCarriesTheBytes) {
    std::string data(256, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
    EXPECT_EQ(s.SetCommonData(1, 2, data.data(), 256), 0);
    const Request req = Only();
    EXPECT_EQ(req.head.intParam[3], 0);
    EXPECT_EQ(std::string(req.body.begin(), req.body.end()), data);
}

TEST_F(EchoFixture, AddMediaSendsTheActionTextOnlyWhenThereIsOne) {
    MEDIA_LEVEL_INFO m;
    std::strcpy(m.name, "cam");
    m.type = 1;
    EXPECT_EQ(s.AddMedia(0, &m), 0u);  // the echo answers 0
    // Once the action text is set, the second request carries it in the body followed by one NUL;
    // the first, without it, has an empty body.
    m.specialAction = "0:{0.000000,1.000000/1.000000/1.000000/1.000000}";
    s.AddMedia(0, &m);
    ASSERT_TRUE(server.WaitForRequests(2));
    const auto reqs = server.Requests();
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_EQ(std::string(reqs[0].head.textParam), "cam");
    EXPECT_EQ(std::string(reqs[1].body.begin(), reqs[1].body.end()), m.specialAction + std::string(1, '\0'));
}

TEST_F(EchoFixture, FileAndMediaNamesAreGbkLastComponentsCut) {
    // A path longer than the text area whose last component is too long for it
    // once in GBK: "ß" takes 2 bytes in UTF-8 and 4 in GB18030.
    std::string longName;
    // Each "ß" is 2 bytes in UTF-8 and 4 in the GBK encoding, so the last component becomes 404
    // bytes.
    for (int i = 0; i < 100; ++i) longName += "ß";
    longName += ".bin";
    testsupport::TempDir dir;
    // A folder chain that makes the path itself longer than 256 bytes.
    std::string folder = dir.str();
    // The folders are 60 copies each of 'f', 'g', 'h' and 'i', which pushes the full path past 256
    // bytes.
    for (int i = 0; i < 4; ++i) folder += "/" + std::string(60, 'f' + i);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + longName;
    testsupport::WriteFile(path, "x");
    ASSERT_GT(path.size(), 256u);

    ASSERT_EQ(s.SetProjectFile(path.c_str()), 0);
    const Request req = Only();
    // strnlen is bounded by the 256-byte text area in case no NUL is inside it.
    const size_t n = strnlen(req.head.textParam, 256);
    EXPECT_LE(n, 255u);
    EXPECT_EQ(req.head.bodyLength, 1u) << "the text did not run into the body length";
    const std::string gbk = platform::Utf8ToGbk(longName);
    // Only the encoded last component is sent, never the folders, and it is cut to a prefix of its
    // encoding.
    EXPECT_EQ(std::string(req.head.textParam, n), gbk.substr(0, n));
    // The cut falls on a character boundary: 255 / 4 leaves 63 whole characters, 252 bytes, and
    // not a partial fourth byte run.
    EXPECT_EQ(n, 252u) << "63 whole four-byte characters";
}

TEST_F(EchoFixture, BackgroundImageNeedsAnExistingReadableFile) {
    testsupport::TempDir dir;
    const std::string missing = (dir / "none.bmp").string();
    EXPECT_EQ(s.SetBackgroundImage(missing.c_str()), 6);
    EXPECT_FALSE(std::filesystem::exists(missing)) << "no file is created";
    // A directory is refused with the same 6 as a missing file. None of the refusals sends
    // anything.
    EXPECT_EQ(s.SetBackgroundImage(dir.str().c_str()), 6);
    EXPECT_EQ(s.SetBackgroundImage(nullptr), -2);
    EXPECT_EQ(server.RequestCount(), 0u);

    const std::string image = (dir / "pic.bmp").string();
    std::string content(3 * 1024 * 1024 + 1, '\0');
    // Multiplying by 31 varies the bytes, so a shifted or truncated 3 MiB + 1 body fails the
    // comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
    testsupport::WriteFile(image, content);
    EXPECT_EQ(s.SetBackgroundImage(image.c_str()), 0);
    const Request req = Only();
    EXPECT_EQ(std::string(req.body.begin(), req.body.end()), content);
}

TEST_F(EchoFixture, NullRecordsAreRefusedWithoutSending) {
    EXPECT_EQ(s.SetGeneralConfig(nullptr), -2);
    // Each entry point has its own refusal value (-2, 0, 2 or 1). The single check after them
    // proves that none reached the server.
    EXPECT_EQ(s.AddMedia(1, nullptr), 0u);
    EXPECT_EQ(s.UpdateMedia(5, 1, 0.0, 1.0, nullptr, "x"), 2);
    EXPECT_EQ(s.SetProjectFile(nullptr), -2);
    EXPECT_EQ(s.SetVertexData(1, nullptr), 1);
    EXPECT_EQ(s.GetVertexData(1, nullptr), 1);
    EXPECT_EQ(s.SetEdgeEliminateParam(1, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(EchoFixture, WorldOfNoChannelsHasNoBodyAndTooManyAreRefused) {
    WORLD_BASE_INFO w{};
    w.channelCount = 0;
    EXPECT_EQ(s.ResetWorldConfig(w), 0);
    w.channelCount = 9;
    // Counts of 9 and -1 are refused with 3 before sending, so only the zero-channel world reaches
    // the server.
    EXPECT_EQ(s.ResetWorldConfig(w), 3);
    w.channelCount = -1;
    EXPECT_EQ(s.ResetWorldConfig(w), 3);
    const Request req = Only();
    EXPECT_EQ(req.head.intParam[0], 0);
    EXPECT_EQ(req.head.bodyLength, 0u);
}

TEST(Encoders, WorldRecordsGoBackToBack) {
    ScriptedServer server([](const Request& r) { return Reply::Echo(r.head, 4); });
    CKestraneStageServer s;
    ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
    static WORLD_BASE_INFO w{};
    w.channelCount = 2;
    w.channels[0].channelId = 11;
    w.channels[1].channelId = 12;
    w.channels[1].edgeParam[2][2] = 1.0f;
    util::LogCapture log;
    // The server's result of 4 is what the call returns.
    EXPECT_EQ(s.ResetWorldConfig(w), 4);
    const Request req = server.Requests().at(0);
    // Two channel records take 54076 bytes, 27038 each, copied straight from w.channels with
    // nothing between them.
    ASSERT_EQ(req.body.size(), 54076u);
    EXPECT_EQ(std::memcmp(req.body.data(), &w.channels[0], 54076), 0);
    EXPECT_TRUE(log.Contains("resetword. channel count=2. width=0.height=0.offset(0,0),offsetmode=0"));
    EXPECT_TRUE(log.Contains("channel. id=12.blend(0,0,0,0).rotate=0.000000.rect(0,0,0,0).globalcolor(0.000000,0.000000,"
                             "0.000000),elimiteparam(0.000000,0.000000,1.000000)"));
}

TEST(Encoders, ColourRatioOfAMissingChannelIsAFailure) {
    ScriptedServer server([](const Request& req) {
        Reply r = Reply::Echo(req.head, 0);
        // The reply head is zeroed apart from the command and intParam[0] = 5. A request for
        // channel 9 then gets 1, and the outputs keep the values passed in.
        r.head = tagNETHEAD{};
        r.head.command = req.head.command;
        r.head.intParam[0] = 5;
        return r;
    });
    CKestraneStageServer s;
    ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
    float r = 0.5f, g = 0.6f, b = 0.7f;
    EXPECT_EQ(s.GetGlobalColorRatio(9, r, g, b), 1);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(g, 0.6f);
    EXPECT_EQ(b, 0.7f);
}

TEST(Encoders, GettersFillTheirOutputs) {
    ScriptedServer server([](const Request& req) {
        Reply r = Reply::Echo(req.head, 0);
        switch (req.head.command) {
            case NETCMD::GetWorldConfig:
                r.head.intParam[0] = 2;
                r.head.intParam[3] = 800;
                r.head.intParam[4] = 600;
                r.head.intParam[5] = 7;
                r.head.intParam[6] = 8;
                r.head.intParam[7] = 1;
                // The body is 216304 bytes, 8 * 27038, the size of eight channel records. It is
                // accepted, but the check at the end shows the records are not copied.
                r.body.assign(216304, 0);
                break;
            case NETCMD::GetDisplayMode:
                r.head.intParam[0] = 5;
                break;
            case NETCMD::GetGlobalColor:
                // The colour ratios are doubles at head bytes 44, 52 and 60, handed back as
                // floats.
                WriteAt<double>(&r.head, 44, 0.25);
                WriteAt<double>(&r.head, 52, 0.5);
                WriteAt<double>(&r.head, 60, 0.75);
                if (req.head.intParam[1] != 1) {
                    r.body.resize(768);
                    // The body bytes are i / 256 + 1, so the three 256-byte tables read as 1, 2
                    // and 3.
                    for (size_t i = 0; i < 768; ++i) r.body[i] = static_cast<uint8_t>(i / 256 + 1);
                }
                break;
            case NETCMD::GetEdgeEliminateParam:
                // Nine doubles 1..9 fill the three outputs interleaved: ea[j] = 1 + 3j, eb[j] = 2
                // + 3j, ec[j] = 3 + 3j. That gives ea[2] = 7 and ec[2] = 9.
                for (size_t k = 0; k < 9; ++k) WriteAt<double>(&r.head, 44 + 8 * k, 1.0 + static_cast<double>(k));
                break;
        }
        return r;
    });
    CKestraneStageServer s;
    ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);

    WORLD_BASE_INFO w{};
    w.channels[0].channelId = 99;
    EXPECT_EQ(s.GetWorldConfig(w), 0);
    EXPECT_EQ(w.channelCount, 2);
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_EQ(w.offsetX, 7);
    EXPECT_EQ(w.offsetY, 8);
    EXPECT_EQ(w.offsetMode, 1);
    EXPECT_EQ(w.channels[0].channelId, 99) << "channel records untouched";

    DWORD mode = 0;
    EXPECT_EQ(s.GetDisplayMode(mode), 0);
    EXPECT_EQ(mode, 5u);

    float r = 1, g = 1, b = 1;
    EXPECT_EQ(s.GetGlobalColorRatio(1, r, g, b), 0);
    EXPECT_EQ(r, 0.25f);
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(b, 0.75f);

    uint8_t c0[256], c1[256], c2[256];
    r = g = b = 0;
    EXPECT_EQ(s.GetGlobalColor(1, r, g, b, c0, c1, c2), 0);
    EXPECT_EQ(b, 0.75f);
    EXPECT_EQ(c0[0], 1);
    EXPECT_EQ(c1[255], 2);
    EXPECT_EQ(c2[128], 3);

    float ea[3], eb[3], ec[3];
    EXPECT_EQ(s.GetEdgeEliminateParam(1, ea, eb, ec), 0);
    EXPECT_EQ(ea[0], 1.0f);
    EXPECT_EQ(eb[0], 2.0f);
    EXPECT_EQ(ec[0], 3.0f);
    EXPECT_EQ(ea[2], 7.0f);
    EXPECT_EQ(ec[2], 9.0f);
}

TEST(Encoders, ColourGettersWithoutTheirBodyGiveTwo) {
    ScriptedServer server([](const Request& req) { return Reply::Echo(req.head, 0); });
    CKestraneStageServer s;
    ASSERT_EQ(s.ConnectServer("127.0.0.1", server.port(), 2), 1);
    uint8_t c0[256], c1[256], c2[256];
    float r, g, b;
    // A plain echo carries no tables or channel body, so each of these getters returns 2.
    EXPECT_EQ(s.GetAdvancedGlobalColor(1, c0, c1, c2), 2);
    EXPECT_EQ(s.GetGlobalColor(1, r, g, b, c0, c1, c2), 2);
    WORLD_BASE_INFO w{};
    EXPECT_EQ(s.GetWorldConfig(w), 2);
}

TEST_F(EchoFixture, MediaLogLines) {
    util::LogCapture log;
    EXPECT_EQ(s.MuteMedia(1, 42), 0);
    EXPECT_EQ(s.SetCurrentTimeLine(1.5), 0);
    EXPECT_EQ(s.UpdateSpecialAction2(42, nullptr), 0);
    // Each line is matched as written, including the ret value, the six-digit float and the text
    // for a null action.
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Info, "MuteMedia id=42. ret= 1"));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Info, "SetCurrentTimeLine ftime=1.500000. ret= 1"));
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Info, "update action. null"));
}

}  // namespace
