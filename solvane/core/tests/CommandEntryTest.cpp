/*
 * Tests the two entry points that turn user commands into tagNETHEAD requests for a CMediaManager:
 * text lines and binary heads read off a socket. EntryCore overrides every command family so each
 * handler records the head, body and starting reply it was given, then answers with values the
 * test chose. Text tests call ParseUserCommand to see the head and the handler's return value, and
 * AnswerUserCommand to see the string sent back. Protocol tests hand one end of a Unix socketpair
 * to ServeProtocolCommand and read the reply head and body from the other end. Further cases cover
 * a synchronised slave refusing playback, multicast commands that get no reply, and the time query
 * running while m_csCore is held.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/CommandEntry.h"
#include "core/MediaManager.h"
#include "lintra/netcodes.h"
#include "support/CoreFakes.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {

// A core whose families record the heads that reach them and answer with a
// reply the test chooses.
class EntryCore : public CMediaManager {
public:
    // SetServices runs in the constructor body, after the fake members are built, so the four
    // addresses point at live objects that tests can inspect later, for example through
    // output.Count.
    explicit EntryCore(const std::string& folder) : CMediaManager(folder) {
        SetServices({&output, &media, &displays, &system});
    }

    // The world, blend, media, system and layer families all funnel into Hit, so a head records
    // the same way whichever family its code reaches.
    int32_t OnWorldCommand(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r,
                           std::vector<uint8_t>& rb) override {
        return Hit(h, b, n, r, rb);
    }
    int32_t OnBlendCommand(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r,
                           std::vector<uint8_t>& rb) override {
        return Hit(h, b, n, r, rb);
    }
    int32_t OnMediaCommand(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r,
                           std::vector<uint8_t>& rb) override {
        return Hit(h, b, n, r, rb);
    }
    // The time-sync handler gets no body and no reply body, so it passes a null body of length 0
    // and a throwaway vector. It counts its calls so the lock test can check that it ran exactly
    // once.
    int32_t OnTimeSyncCommand(const tagNETHEAD& h, tagNETHEAD& r) override {
        std::vector<uint8_t> none;
        timeQueries++;
        return Hit(h, nullptr, 0, r, none);
    }
    int32_t OnSystemCommand(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r,
                            std::vector<uint8_t>& rb) override {
        return Hit(h, b, n, r, rb);
    }
    int32_t OnLayerCommand(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r,
                           std::vector<uint8_t>& rb) override {
        return Hit(h, b, n, r, rb);
    }

    // What a handler answers: reply int[0], an optional body and its
    // announced length (by default the body's size).
    int32_t replyResult = 1;
    std::vector<uint8_t> replyBodyBytes;
    // A negative value means the announced length is the body's size. A non-negative value lets a
    // test announce a length that differs from the body, such as 1000 against a 12-byte body.
    int64_t announcedLength = -1;
    // Copied into realParam[0] and realParam[1] of the reply, where the getframe answer reads
    // them.
    double replyReals[2] = {0, 0};

    // True: the handler writes nothing into the reply it is given.
    bool leaveReply = false;
    // heads, bodies and startedReplies each grow by one per handler call and stay in step, so
    // index k in all three belongs to the same call.
    std::vector<tagNETHEAD> heads;
    std::vector<std::vector<uint8_t>> bodies;
    std::vector<tagNETHEAD> startedReplies;  // the reply heads the handlers were given
    int timeQueries = 0;

    FakeOutputWindow output;
    FakeMediaFactory media;
    FakeDisplayList displays;
    FakeSystemServices system;

private:
    // The request and the reply head are recorded before anything is written, so startedReplies
    // shows the reply exactly as the entry code prepared it. Both paths return 42, which tests use
    // to check that the handler's return value is passed through.
    int32_t Hit(const tagNETHEAD& h, const uint8_t* b, uint32_t n, tagNETHEAD& r, std::vector<uint8_t>& rb) {
        heads.push_back(h);
        // A null body with length 0 gives an empty vector, since nullptr + 0 is a valid empty
        // range.
        bodies.emplace_back(b, b + n);
        startedReplies.push_back(r);
        if (leaveReply) return 42;
        r.command = h.command;
        r.intParam[0] = replyResult;
        r.realParam[0] = replyReals[0];
        r.realParam[1] = replyReals[1];
        rb = replyBodyBytes;
        // Example: a 3 MiB body with announcedLength set to 5 MiB gives a bodyLength of 5 MiB
        // here. The large-reply test then checks that the head actually sent says 3 MiB.
        r.bodyLength = announcedLength >= 0 ? static_cast<uint32_t>(announcedLength)
                                            : static_cast<uint32_t>(rb.size());
        return 42;
    }
};

// dir is declared before core, so dir.str() is valid when core's initializer runs; members are
// initialized in declaration order.
class CommandEntryTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    EntryCore core{dir.str()};
};

// Starts from a value-initialized head, so every field the filler does not touch is zero, as the
// byte-wise Hex comparison requires.
tagNETHEAD Head(uint32_t code, std::function<void(tagNETHEAD&)> fill = {}) {
    tagNETHEAD h{};
    h.command = code;
    if (fill) fill(h);
    return h;
}

// strncpy copies at most size-1 bytes and zero-pads the rest, so the last byte stays zero from the
// head's initialization and a long string is cut but still terminated.
void Text(tagNETHEAD& h, const char* s) { std::strncpy(h.textParam, s, sizeof h.textParam - 1); }

struct Row {
    const char* line;
    tagNETHEAD expected;
};

// Renders every byte as two hex digits, so any differing byte, even in a field no test names,
// shows up in the failure message.
std::string Hex(const tagNETHEAD& h) {
    std::string out;
    const auto* p = reinterpret_cast<const uint8_t*>(&h);
    char buf[4];
    for (size_t i = 0; i < sizeof h; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
    }
    return out;
}

// One row per keyword plus the edge cases; the whole 384-byte head that
// reaches the dispatcher is compared.
TEST_F(CommandEntryTest, EveryKeywordFillsTheWholeHead) {
    // Rows worth noting: "resetworld 3" copies its parameter into intParam[1], and words after
    // "play" are ignored. Keywords match regardless of case, with CR/LF and surrounding spaces
    // stripped. AddDesktop with no argument or a number gets DISPLAY1, and a bare name gets the
    // prefix. IncVolume clamps 250 to 100 and -3 to 0, while SetVolume keeps 250. GoForward and
    // GoBack default to 5.0.
    const std::vector<Row> rows = {
        {"hit 7", Head(105, [](auto& h) { h.intParam[0] = 7; })},
        {"resetworld 3 4", Head(5, [](auto& h) { h.intParam[0] = 3; h.intParam[1] = 4; })},
        {"resetworld 3", Head(5, [](auto& h) { h.intParam[0] = 3; h.intParam[1] = 3; })},
        {"play", Head(506)},
        {"PLAY\r\n", Head(506)},
        {"play now please", Head(506)},
        {"pause", Head(507)},
        {"stop", Head(508)},
        {"switch  a.mp4 ", Head(505, [](auto& h) { Text(h, "a.mp4"); })},
        {"update b.mp4", Head(505, [](auto& h) { Text(h, "b.mp4"); h.intParam[1] = 1; })},
        {"showimage c.jpg", Head(505, [](auto& h) { Text(h, "c.jpg"); h.intParam[0] = 2; h.intParam[1] = 1; })},
        {"AddDesktop", Head(505, [](auto& h) { Text(h, "\\\\.\\DISPLAY1"); h.intParam[0] = 3; h.intParam[1] = 1; })},
        {"AddDesktop 1234", Head(505, [](auto& h) { Text(h, "\\\\.\\DISPLAY1"); h.intParam[0] = 3; h.intParam[1] = 1; })},
        {"AddDesktop DISPLAY2",
         Head(505, [](auto& h) { Text(h, "\\\\.\\DISPLAY2"); h.intParam[0] = 3; h.intParam[1] = 1; })},
        {"AddDesktop \\\\.\\DISPLAY3",
         Head(505, [](auto& h) { Text(h, "\\\\.\\DISPLAY3"); h.intParam[0] = 3; h.intParam[1] = 1; })},
        {"ChangeBkImage bk.jpg", Head(525, [](auto& h) { Text(h, "bk.jpg"); })},
        {"ModifyBkImage bk.jpg", Head(525, [](auto& h) { Text(h, "bk.jpg"); h.intParam[0] = 1; })},
        {"showcapture 2", Head(505, [](auto& h) { Text(h, "video capture"); h.intParam[0] = 1; h.intParam[2] = 2; })},
        {"getframe", Head(516)},
        {"RetriveVideoFiles", Head(520)},
        {"SetVolume 250", Head(513, [](auto& h) { h.intParam[1] = 250; })},
        {"ClearMedia", Head(505)},
        {"GoForward", Head(518, [](auto& h) { h.realParam[0] = 5.0; })},
        {"GoBack", Head(519, [](auto& h) { h.realParam[0] = 5.0; })},
        {"GoBack 2.5", Head(519, [](auto& h) { h.realParam[0] = 2.5; })},
        {"MoveToFrame 12.25", Head(517, [](auto& h) { h.realParam[0] = 12.25; })},
        {"IncVolume", Head(511, [](auto& h) { h.intParam[1] = 5; })},
        {"IncVolume 250", Head(511, [](auto& h) { h.intParam[1] = 100; })},
        {"IncVolume -3", Head(511, [](auto& h) { h.intParam[1] = 0; })},
        {"DecVolume 30", Head(512, [](auto& h) { h.intParam[1] = 30; })},
        {"Cod1D", Head(119, [](auto& h) { h.intParam[0] = 1; })},
        {"Cod2D", Head(119, [](auto& h) { h.intParam[0] = 2; })},
        {"Cod3D", Head(119, [](auto& h) { h.intParam[0] = 3; })},
        {"cod4d", Head(119, [](auto& h) { h.intParam[0] = 4; })},
        {"Cod5D", Head(119, [](auto& h) { h.intParam[0] = 5; })},
        {"CodDefault", Head(119)},
        {"DoTask  evening show ", Head(1103, [](auto& h) { Text(h, "evening show"); })},
        {"RestartServer", Head(1001)},
        {"ChangeConfigFile wall.cfg\n", Head(1006, [](auto& h) { Text(h, "wall.cfg"); })},
    };
    // Each row is checked three ways: the head that reached the handler, the head left in the
    // caller's variable, and the handler's 42 passed through.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        // heads is cleared per row so the size check counts only this line's dispatch.
        core.heads.clear();
        tagNETHEAD head{}, reply{};
        std::vector<uint8_t> body;
        const int result = ParseUserCommand(core, head, row.line, reply, body);
        ASSERT_EQ(core.heads.size(), 1u);
        EXPECT_EQ(Hex(core.heads[0]), Hex(row.expected));
        EXPECT_EQ(Hex(head), Hex(row.expected));
        EXPECT_EQ(result, 42);
    }
}

TEST_F(CommandEntryTest, UnknownKeywordIsInvalidAndDispatchesNothing) {
    // " play" and "playy" fail while "play now please" passes, so the keyword must start the line
    // and end at a word boundary. "Cod6D" lies outside the accepted 1 to 5.
    for (const char* line : {"dance", "", "\r\n", " play", "playy", "Cod6D"}) {
        SCOPED_TRACE(line);
        tagNETHEAD head{}, reply{};
        std::vector<uint8_t> body;
        EXPECT_EQ(ParseUserCommand(core, head, line, reply, body), -1);
        EXPECT_EQ(AnswerUserCommand(core, line, false), "invalid");
    }
    // Checked once after the loop: none of these lines reached any handler.
    EXPECT_TRUE(core.heads.empty());
}

TEST_F(CommandEntryTest, SetVideoSyncIsLocalAndABadParameterIsACodeWithoutHandler) {
    EXPECT_EQ(AnswerUserCommand(core, "SetVideoSync enable", false), "ok");
    EXPECT_EQ(core.m_nSyncMediaEnable, 1);
    EXPECT_EQ(AnswerUserCommand(core, "SetVideoSync 0\r\n", false), "ok");
    EXPECT_EQ(core.m_nSyncMediaEnable, 0);
    EXPECT_EQ(AnswerUserCommand(core, "setvideosync DISABLE", false), "ok");
    EXPECT_EQ(AnswerUserCommand(core, "SetVideoSync 1", false), "ok");
    EXPECT_EQ(core.m_nSyncMediaEnable, 1);
    EXPECT_TRUE(core.heads.empty());

    tagNETHEAD head{}, reply{};
    std::vector<uint8_t> body;
    // A bad SetVideoSync parameter returns 0 rather than -1 and leaves the head all zero. The
    // textual answer is then "fail", and the flag keeps its previous value.
    EXPECT_EQ(ParseUserCommand(core, head, "SetVideoSync maybe", reply, body), 0);
    EXPECT_EQ(Hex(head), Hex(tagNETHEAD{}));
    EXPECT_EQ(AnswerUserCommand(core, "SetVideoSync maybe", false), "fail");
    EXPECT_EQ(core.m_nSyncMediaEnable, 1);
}

TEST_F(CommandEntryTest, WindowCommandsGoToTheOutputWindowAndAnswerOk) {
    // These are answered by calls on the output window, one each, with no head dispatched.
    EXPECT_EQ(AnswerUserCommand(core, "MinWnd", false), "ok");
    EXPECT_EQ(AnswerUserCommand(core, "RestoreWnd", false), "ok");
    EXPECT_EQ(core.output.Count("minimise"), 1u);
    EXPECT_EQ(core.output.Count("restore"), 1u);
}

TEST_F(CommandEntryTest, SynchronisedSlaveRefusesPlaybackAndTasksOnly) {
    // Sync on and not the main server makes this core a slave, which is the case that refuses
    // control commands.
    core.m_nSyncMediaEnable = 1;
    core.m_nMainServer = 0;
    util::LogCapture log;
    for (const char* line : {"play", "pause", "stop", "switch a.mp4", "DoTask t"})
        EXPECT_EQ(AnswerUserCommand(core, line, false), "fail") << line;
    // Refused lines never reach a handler. The log check matches the exact message the entry code
    // writes on refusal.
    EXPECT_TRUE(core.heads.empty());
    EXPECT_TRUE(log.Contains("命令失败！启用同步后不响应控制命令"));
    core.replyReals[0] = 1.5;
    // getframe and hit still pass on a slave. replyResult keeps its default of 1, so getframe
    // answers with data rather than "fail".
    EXPECT_NE(AnswerUserCommand(core, "getframe", false), "fail");
    EXPECT_EQ(AnswerUserCommand(core, "hit 1", false), "ok");
    core.m_nMainServer = 1;
    // Once this core is the main server, the same line that was just refused is accepted.
    EXPECT_EQ(AnswerUserCommand(core, "play", false), "ok");
}

TEST_F(CommandEntryTest, AnswersFollowTheReply) {
    core.replyResult = 1;
    EXPECT_EQ(AnswerUserCommand(core, "play", false), "ok");
    core.replyResult = 0;
    EXPECT_EQ(AnswerUserCommand(core, "play", false), "fail");

    // 516: the two doubles as they stand in the reply head, or "fail".
    core.replyResult = 1;
    // The 516 answer is the 16 raw bytes of the two reply doubles in host byte order; the test
    // copies them back to compare.
    core.replyReals[0] = 12.5;
    core.replyReals[1] = -3.0;
    const std::string frame = AnswerUserCommand(core, "getframe", false);
    ASSERT_EQ(frame.size(), 16u);
    double d[2];
    std::memcpy(d, frame.data(), 16);
    EXPECT_EQ(d[0], 12.5);
    EXPECT_EQ(d[1], -3.0);
    core.replyResult = 0;
    EXPECT_EQ(AnswerUserCommand(core, "getframe", false), "fail");

    // 520: the reply body, whatever the result; never past what was filled.
    const std::string files = "a.mp4|b.mp4|";
    core.replyBodyBytes.assign(files.begin(), files.end());
    EXPECT_EQ(AnswerUserCommand(core, "RetriveVideoFiles", false), files);
    // A length announced past the 12 filled bytes still yields only those 12 bytes.
    core.announcedLength = 1000;
    EXPECT_EQ(AnswerUserCommand(core, "RetriveVideoFiles", false), files);
}

TEST_F(CommandEntryTest, TheResultIsLogged) {
    util::LogCapture log;
    core.replyResult = 1;
    AnswerUserCommand(core, "play\r\n", false);
    // The CR/LF is stripped before logging, and the logged result is the reply's intParam[0].
    EXPECT_TRUE(log.Contains("user command=play.cmd=play,param="));
    EXPECT_TRUE(log.Contains("result of command:play. 1"));
    // Passing true selects the serial form of the log line.
    AnswerUserCommand(core, "stop", true);
    EXPECT_TRUE(log.Contains("serail result of command:stop. 1"));
}

TEST_F(CommandEntryTest, LongTextIsCutToTheField) {
    const std::string name(400, 'x');
    tagNETHEAD head{}, reply{};
    std::vector<uint8_t> body;
    ParseUserCommand(core, head, ("switch " + name).c_str(), reply, body);
    // A 400-character name ends up 255 characters long, leaving the terminator inside the field.
    EXPECT_EQ(strnlen(head.textParam, sizeof head.textParam), 255u);
    // A UTF-8 name is stored in GBK like a name from the console.
    ParseUserCommand(core, head, "switch 视频.mp4", reply, body);
    EXPECT_STREQ(head.textParam, "\xCA\xD3\xC6\xB5.mp4");
}

// ---- binary entry ----

std::string ReadAll(int fd, size_t want) {
    // Reads until at least want bytes arrive or read reports end of stream or an error. It can
    // return more than want if more data is queued, so the exact size asserts also catch extra
    // bytes.
    std::string out;
    char buf[65536];
    while (out.size() < want) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class ProtocolEntryTest : public CommandEntryTest {
protected:
    // fds[0] plays the client connection that replies are written to; the test reads them from
    // fds[1].
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    void TearDown() override {
        close(fds[0]);
        close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// The request body reaches the handler unchanged, and the reply goes out as the 384-byte head
// followed by the handler's 5-byte body.
TEST_F(ProtocolEntryTest, ReplyHeadThenBodyGoBack) {
    core.replyBodyBytes = {1, 2, 3, 4, 5};
    const uint8_t body[3] = {9, 8, 7};
    const tagNETHEAD head = Head(530, [](auto& h) { h.intParam[1] = 77; h.bodyLength = 3; });
    ServeProtocolCommand(core, fds[0], head, body, 3, nullptr);
    ASSERT_EQ(core.bodies.size(), 1u);
    EXPECT_EQ(core.bodies[0], (std::vector<uint8_t>{9, 8, 7}));
    const std::string got = ReadAll(fds[1], 384 + 5);
    ASSERT_EQ(got.size(), 389u);
    tagNETHEAD reply;
    std::memcpy(&reply, got.data(), 384);
    EXPECT_EQ(reply.command, 530u);
    EXPECT_EQ(reply.intParam[0], 1);
    EXPECT_EQ(reply.bodyLength, 5u);
    EXPECT_EQ(got.substr(384), std::string("\1\2\3\4\5", 5));
}

// A request with every field set, its body announced.
tagNETHEAD FullRequest(uint32_t code) {
    tagNETHEAD h{};
    h.command = code;
    for (int k = 0; k < 10; ++k) {
        h.intParam[k] = 100 + k;
        h.realParam[k] = 0.5 + k;
    }
    Text(h, "request text");
    h.bodyLength = 3;
    return h;
}

// Whatever the handler writes, the reply head starts as the request it
// answers, with the result at 0 and no body: a handler that writes nothing
// answers the request's own head with the result 0, and a code without
// handler is answered so too. The body length is the reply's own.
TEST_F(ProtocolEntryTest, AReplyStartsAsItsRequestWithTheResultAtZeroAndNoBody) {
    // With leaveReply set, handlers write nothing, so whatever reaches the client is the reply
    // head as the entry code prepared it.
    core.leaveReply = true;
    const uint8_t body[3] = {9, 8, 7};
    for (uint32_t code : {530u, 11u, 4000u, 0u}) {
        SCOPED_TRACE(code);
        const tagNETHEAD request = FullRequest(code);
        ServeProtocolCommand(core, fds[0], request, body, 3, nullptr);
        const std::string got = ReadAll(fds[1], 384);
        ASSERT_EQ(got.size(), 384u);
        tagNETHEAD reply;
        std::memcpy(&reply, got.data(), 384);
        tagNETHEAD expected = request;
        expected.intParam[0] = 0;
        expected.bodyLength = 0;
        EXPECT_EQ(Hex(reply), Hex(expected));
        EXPECT_EQ(Hex(ReplyHeadFor(request)), Hex(expected));
    }
    // Each handler reached was given that head to answer on.
    ASSERT_EQ(core.startedReplies.size(), 2u);
    EXPECT_EQ(core.startedReplies[0].command, 530u);
    EXPECT_EQ(core.startedReplies[0].intParam[0], 0);
    EXPECT_EQ(core.startedReplies[0].intParam[1], 101);
    EXPECT_EQ(core.startedReplies[1].command, 11u);
    EXPECT_EQ(core.startedReplies[1].bodyLength, 0u);

    // The time query, which the dispatcher never sees, starts the same way.
    tagNETHEAD reply{};
    std::vector<uint8_t> replyBody;
    // ExecuteProtocolCommand fills reply in place without a socket. intParam[9] keeps the
    // request's 109, showing the head was copied rather than rebuilt.
    ExecuteProtocolCommand(core, FullRequest(NETCMD::TimeQuery), nullptr, 0, nullptr, reply, replyBody);
    EXPECT_EQ(reply.command, NETCMD::TimeQuery);
    EXPECT_EQ(reply.intParam[0], 0);
    EXPECT_EQ(reply.intParam[9], 109);
    EXPECT_EQ(reply.bodyLength, 0u);
}

// The text commands' handlers get the reply head a binary command would:
// the head the line made, with the result at 0.
TEST_F(CommandEntryTest, ATextCommandsHandlerStartsFromTheHeadTheLineMade) {
    core.leaveReply = true;
    tagNETHEAD head{}, reply{};
    std::vector<uint8_t> body;
    ParseUserCommand(core, head, "SetVolume 7", reply, body);
    EXPECT_EQ(Hex(reply), Hex(ReplyHeadFor(head)));
    EXPECT_EQ(reply.command, 513u);
    EXPECT_EQ(reply.intParam[1], 7);
    // And answers "fail" when the handler gives no result.
    EXPECT_EQ(AnswerUserCommand(core, "SetVolume 7", false), "fail");
}

// A reply far larger than the socket buffer goes out whole after its head,
// and a length announced beyond the body is cut to what is there.
TEST_F(ProtocolEntryTest, LargeReplyIsSentWholeAndTheHeadMatchesTheBody) {
    // A 3 MiB body is far larger than the socketpair buffer, so the write blocks until the reader
    // drains it. The reader therefore runs on its own thread, started before the serve call.
    core.replyBodyBytes.assign(3 * 1024 * 1024, 0x5A);
    core.announcedLength = 5 * 1024 * 1024;
    std::string got;
    std::thread reader([&] { got = ReadAll(fds[1], 384 + 3 * 1024 * 1024); });
    ServeProtocolCommand(core, fds[0], Head(501), nullptr, 0, nullptr);
    reader.join();
    ASSERT_EQ(got.size(), 384u + 3 * 1024 * 1024);
    tagNETHEAD reply;
    std::memcpy(&reply, got.data(), 384);
    EXPECT_EQ(reply.bodyLength, 3u * 1024 * 1024);
    EXPECT_EQ(got.find_first_not_of('\x5A', 384), std::string::npos);
}

TEST_F(ProtocolEntryTest, MulticastCommandIsExecutedButNeverAnswered) {
    // With kNoReplySocket the command is still dispatched, but nothing is written anywhere.
    ServeProtocolCommand(core, kNoReplySocket, Head(506), nullptr, 0, nullptr);
    EXPECT_EQ(core.heads.size(), 1u);
    ServeProtocolCommand(core, fds[0], Head(507), nullptr, 0, nullptr);
    // Only the second command's reply is in the stream.
    const std::string got = ReadAll(fds[1], 384);
    ASSERT_EQ(got.size(), 384u);
    tagNETHEAD reply;
    std::memcpy(&reply, got.data(), 384);
    EXPECT_EQ(reply.command, 507u);
}

TEST_F(ProtocolEntryTest, TimeQueryBypassesTheCoreLock) {
    platform::Event release{true, false};
    platform::Event holding{true, false};
    // The holder keeps m_csCore locked until release is set or 10 seconds pass, so the query below
    // runs while the lock is held.
    std::thread holder([&] {
        std::lock_guard hold(core.m_csCore);
        holding.Set();
        release.Wait(10000);
    });
    ASSERT_TRUE(holding.Wait(5000));
    std::atomic<bool> answered{false};
    std::thread query([&] {
        tagNETHEAD reply{};
        std::vector<uint8_t> replyBody;
        ExecuteProtocolCommand(core, Head(NETCMD::TimeQuery), nullptr, 0, nullptr, reply, replyBody);
        answered = true;
    });
    // answered is checked before release is set, so success means the time query finished without
    // taking m_csCore.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return answered.load(); }));
    // release is set before the joins so the holder can exit, whatever WaitUntil returned.
    release.Set();
    query.join();
    holder.join();
    EXPECT_EQ(core.timeQueries, 1);
}

}  // namespace
