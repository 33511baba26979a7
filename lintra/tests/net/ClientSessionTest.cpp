/*
 * Drives CClientSession, and CKestraneStageServer through it, against a loopback server whose side
 * each test scripts on a thread of its own. The tests cover connecting, head and body exchanges,
 * replies that are cut short or name the wrong command, late replies with the commands held
 * meanwhile, disconnect notices through the static callback, and descriptor cleanup. The callback
 * and the receive budget are static and shared by every session. For that reason SetUp installs
 * OnDisconnect with the fixture's Notices, and TearDown resets both. Each test joins its server
 * thread before it checks what the server saw.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "LoopbackServer.h"
#include "lintra/ClientSession.h"
#include "util/Util.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "support/support.h"
#include "util/LogCapture.h"

using namespace looptest;
using namespace std::chrono_literals;

// A session cannot be copied, and the stage server is a session, so a stage server can be used
// through a session reference as in StageServerIsTheSessionItself.
static_assert(!std::is_copy_constructible_v<CClientSession>);
static_assert(!std::is_copy_assignable_v<CClientSession>);
static_assert(std::is_base_of_v<CClientSession, CKestraneStageServer>);

namespace {

// One disconnect report: the socket passed to the callback and the thread the callback ran on.
struct Notice {
    int socket;
    std::thread::id thread;
};

// Written from the callback's thread and read from the test's, so every access goes through mu.
struct Notices {
    std::mutex mu;
    std::vector<Notice> calls;
    size_t Count() {
        std::lock_guard<std::mutex> lk(mu);
        return calls.size();
    }
    // Hands out a snapshot so that assertions run without holding the lock.
    std::vector<Notice> Copy() {
        std::lock_guard<std::mutex> lk(mu);
        return calls;
    }
};

// user is the Notices registered in SetUp or the one passed by a test that installs its own
// context.
void OnDisconnect(int socket, void* user) {
    auto* n = static_cast<Notices*>(user);
    std::lock_guard<std::mutex> lk(n->mu);
    n->calls.push_back({socket, std::this_thread::get_id()});
}

// Command codes here are arbitrary tags that come back in the reply heads. p0 lets a test tell its
// own head apart from a reply's.
tagNETHEAD Head(uint32_t command, int32_t p0 = 0) {
    tagNETHEAD h;
    lintra::InitHead(h, command);
    h.intParam[0] = p0;
    return h;
}

// Reads one request head and answers it with the result and an optional body.
bool Answer(int fd, int32_t result, const std::string& body = {}) {
    // Echoes the request head, so the reply names the same command and differs only in its result
    // and body length. It returns false if the client closed before a whole head arrived.
    tagNETHEAD h;
    if (!ReadExact(fd, &h, sizeof h)) return false;
    h.intParam[0] = result;
    h.bodyLength = static_cast<uint32_t>(body.size());
    return WriteAll(fd, &h, sizeof h) && WriteAll(fd, body.data(), body.size());
}

class ClientSessionTest : public ::testing::Test {
protected:
    void SetUp() override { CClientSession::SetCallback(&OnDisconnect, &notices_); }
    void TearDown() override {
        // Resetting matters because both settings are static. Without it, a later test would run
        // with this test's budget and with a callback pointing at the destroyed notices_.
        CClientSession::SetCallback(nullptr, nullptr);
        CClientSession::SetReceiveBudgetMs(5000);
    }

    // Runs a server script on its own thread; joined by the test.
    template <class F>
    std::thread Serve(F script) {
        // The script is captured by value because the thread outlives the call. The fd is closed
        // after the script, so the client then sees the server leave.
        return std::thread([this, script] {
            const int fd = server_.Accept();
            if (fd < 0) return;
            script(fd);
            close(fd);
        });
    }

    // Lets late notices arrive before the count is checked for "no more".
    static void Settle() { std::this_thread::sleep_for(300ms); }

    LoopbackServer server_;
    Notices notices_;
};

// Covers both the blocking connect (timeout 0) and the timed connect (timeout 2). Each pass has
// its own server thread that answers one request.
TEST_F(ClientSessionTest, ConnectsBlockingAndWithTimeoutAndExchanges) {
    for (int timeout : {0, 2}) {
        SCOPED_TRACE(timeout);
        util::LogCapture log;
        std::thread srv = Serve([](int fd) { Answer(fd, 1); });
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), timeout));
        EXPECT_EQ(1, s.IsConnected());
        EXPECT_GE(s.GetSocket(), 0);
        EXPECT_TRUE(log.Contains(LOGTEXT::Level::Info, "connect to 127.0.0.1:" + std::to_string(server_.port()) +
                                                           ". timeout=" + std::to_string(timeout)));
        // The reply echoes the head, so the command stays 534 while intParam[0] takes the server's
        // result of 1.
        tagNETHEAD h = Head(534);
        EXPECT_EQ(1, s.SendSimpleCommand(h));
        EXPECT_EQ(534u, h.command);
        EXPECT_EQ(1, h.intParam[0]);
        srv.join();
        // Disconnect reports 1 and puts the socket back to -1, as on a new session.
        EXPECT_EQ(1, s.Disconnect());
        EXPECT_EQ(-1, s.GetSocket());
        EXPECT_EQ(0, s.IsConnected());
    }
}

// The blocking and timed paths log different texts for the same refusal; either way the session
// keeps socket -1.
TEST_F(ClientSessionTest, RefusedConnectLeavesSessionIdle) {
    struct Case {
        int timeout;
        const char* log;
    } cases[] = {{0, "connect failed .e=111"}, {1, "connect time failed .e=111"}};
    RefusingPort refusing;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        util::LogCapture log;
        CClientSession s;
        EXPECT_EQ(0, s.ConnectServer("127.0.0.1", refusing.port(), c.timeout));
        EXPECT_EQ(0, s.IsConnected());
        EXPECT_EQ(-1, s.GetSocket());
        EXPECT_TRUE(log.Contains(c.log));
    }
}

// The server only waits for end of stream. It can be joined only because the failed second connect
// closed the first connection.
TEST_F(ClientSessionTest, FailedConnectDropsTheEarlierConnection) {
    std::thread srv = Serve([](int fd) { SeesEof(fd); });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 0));
    RefusingPort refusing;
    EXPECT_EQ(0, s.ConnectServer("127.0.0.1", refusing.port(), 1));
    EXPECT_EQ(-1, s.GetSocket());
    srv.join();
}

// Exercises the timed connect's own deadline rather than a refusal.
TEST_F(ClientSessionTest, TimedConnectGivesUpWhenNothingAnswers) {
    // With backlog 0 and its queue filled by other connections the kernel
    // drops further handshakes, so the connect gets no answer at all.
    LoopbackServer full(0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // These are non-blocking, so each connect returns at once and its handshake goes on in the
        // background.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(full.port());
        connect(f, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers.push_back(f);
    }
    {
        // Once the first filler is writable, its handshake has completed, so the queue is known to
        // be occupied before the timed connect starts.
        pollfd p{fillers[0], POLLOUT, 0};
        ASSERT_EQ(1, poll(&p, 1, kDeadlineMs));
    }
    util::LogCapture log;
    CClientSession s;
    // Run on another thread so that a connect that hangs fails the test after 10 s instead of
    // blocking it.
    auto result = std::async(std::launch::async, [&] { return s.ConnectServer("127.0.0.1", full.port(), 1); });
    ASSERT_EQ(std::future_status::ready, result.wait_for(10s));
    EXPECT_EQ(0, result.get());
    EXPECT_EQ(-1, s.GetSocket());
    EXPECT_TRUE(log.Contains("connect time failed .e=110"));
    for (int f : fillers) close(f);
}

// Unparsable text, a port above 65535 and a null host all fail before any socket is left open.
TEST_F(ClientSessionTest, InvalidAddressFails) {
    CClientSession s;
    EXPECT_EQ(0, s.ConnectServer("not an address", server_.port(), 0));
    EXPECT_EQ(0, s.ConnectServer("127.0.0.1", 70000, 1));
    EXPECT_EQ(0, s.ConnectServer(nullptr, server_.port(), 0));
    EXPECT_EQ(-1, s.GetSocket());
}

// The wide address is narrowed for connecting. The non-ASCII character reads back as '?', which
// leaves an address that does not connect.
TEST_F(ClientSessionTest, WideAddressConnectsAndReadsBack) {
    std::thread srv = Serve([](int fd) { SeesEof(fd); });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer2(L"127.0.0.1", server_.port(), 1));
    EXPECT_STREQ(L"127.0.0.1", s.GetServerIp());
    s.Disconnect();
    srv.join();
    EXPECT_EQ(0, s.ConnectServer2(L"127.0.0.\u00e9", server_.port(), 1));
    EXPECT_STREQ(L"127.0.0.?", s.GetServerIp());
}

// GetServerIp hands out a buffer of the calling thread. b's call on another thread therefore
// leaves the text that mine points to untouched. The address is recorded even though both connects
// are refused.
TEST_F(ClientSessionTest, ServerIpBufferBelongsToTheCallingThread) {
    RefusingPort refusing;
    CClientSession a, b;
    a.ConnectServer("127.0.0.1", refusing.port(), 1);
    b.ConnectServer("127.0.0.2", refusing.port(), 1);
    const wchar_t* mine = a.GetServerIp();
    std::thread([&] { EXPECT_STREQ(L"127.0.0.2", b.GetServerIp()); }).join();
    EXPECT_STREQ(L"127.0.0.1", mine);
}

// Raw transfers report -1 while command calls report 0. The reply pointer is set to null, and
// Disconnect of an idle session still reports 1.
TEST_F(ClientSessionTest, UnconnectedSessionRefusesEverything) {
    CClientSession s;
    char buf[4] = {};
    tagNETHEAD h = Head(534);
    void* reply = &h;
    EXPECT_EQ(-1, s.SendData(buf, 4));
    EXPECT_EQ(-1, s.RecvData(buf, 4));
    EXPECT_EQ(0, s.SendSimpleCommand(h));
    EXPECT_EQ(0, s.SendAdvancedCommand(h, nullptr, &reply));
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(1, s.Disconnect());
}

// A zero-length receive returns 0 without consuming anything, so both bytes are still there for
// the second call.
TEST_F(ClientSessionTest, RecvDataOfNothingLeavesTheSocketAlone) {
    std::thread srv = Serve([](int fd) {
        const char hi[] = "hi";
        WriteAll(fd, hi, 2);
        SeesEof(fd);
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    char buf[2] = {};
    EXPECT_EQ(0, s.RecvData(buf, 0));
    EXPECT_EQ(2, s.RecvData(buf, 2));
    EXPECT_EQ('h', buf[0]);
    s.Disconnect();
    srv.join();
}

// A head that announces a body with no body pointer, or a body above kMaxBodyLength, is refused
// before any byte is written. Because of that, the server's single Answer pairs with request 531.
TEST_F(ClientSessionTest, HeadAnnouncingBodyWithoutBodyIsRefusedBeforeSending) {
    std::thread srv = Serve([](int fd) { Answer(fd, 9); });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    tagNETHEAD h = Head(13);
    h.bodyLength = 10;
    EXPECT_EQ(0, s.SendSimpleCommand(h));
    EXPECT_EQ(0, s.SendAdvancedCommand(h, nullptr, nullptr));
    h.bodyLength = lintra::kMaxBodyLength + 1;
    char one = 0;
    EXPECT_EQ(0, s.SendAdvancedCommand(h, &one, nullptr));
    // Nothing went out, so the stream is still aligned for the next command.
    tagNETHEAD ok = Head(531);
    EXPECT_EQ(1, s.SendSimpleCommand(ok));
    EXPECT_EQ(9, ok.intParam[0]);
    srv.join();
}

TEST_F(ClientSessionTest, BodyGoesOutWholeAndReplyBodyIsHandedOut) {
    // The byte pattern i*7 makes any lost, repeated or reordered chunk fail the comparison. The 3
    // MiB size is far more than one write takes.
    std::string body(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    std::string replyBody(1000, 'r');
    std::atomic<bool> bodyMatched{false};
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        if (!ReadExact(fd, &h, sizeof h)) return;
        std::string got(h.bodyLength, '\0');
        // Read slowly at first so that the client's sends fill the buffers.
        std::this_thread::sleep_for(100ms);
        if (!ReadExact(fd, got.data(), got.size())) return;
        bodyMatched = got == body;
        h.intParam[0] = 1;
        h.bodyLength = static_cast<uint32_t>(replyBody.size());
        WriteAll(fd, &h, sizeof h);
        WriteAll(fd, replyBody.data(), replyBody.size());
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    tagNETHEAD h = Head(13);
    h.bodyLength = static_cast<uint32_t>(body.size());
    void* reply = nullptr;
    ASSERT_EQ(1, s.SendAdvancedCommand(h, body.data(), &reply));
    srv.join();
    EXPECT_TRUE(bodyMatched);
    // The caller's head is overwritten by the reply head, body length included. The reply body is
    // allocated with new[] and freed by the caller.
    EXPECT_EQ(1000u, h.bodyLength);
    ASSERT_NE(nullptr, reply);
    EXPECT_EQ(replyBody, std::string(static_cast<char*>(reply), 1000));
    delete[] static_cast<char*>(reply);
}

// Whether through a simple command or an advanced one with no reply pointer, the 200000-byte body
// nobody asked for is read and dropped. The head still reports its length, and the next reply head
// is read in line.
TEST_F(ClientSessionTest, AnnouncedReplyBodyIsDroppedWhenNotWanted) {
    enum class Call { Simple, AdvancedWithoutReply };
    for (Call call : {Call::Simple, Call::AdvancedWithoutReply}) {
        SCOPED_TRACE(static_cast<int>(call));
        std::thread srv = Serve([](int fd) {
            Answer(fd, 1, std::string(200000, 'x'));
            Answer(fd, 2);
        });
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        tagNETHEAD h = Head(130);
        const int r = call == Call::Simple ? s.SendSimpleCommand(h) : s.SendAdvancedCommand(h, nullptr, nullptr);
        EXPECT_EQ(1, r);
        EXPECT_EQ(1, h.intParam[0]);
        EXPECT_EQ(200000u, h.bodyLength);
        tagNETHEAD next = Head(131);
        EXPECT_EQ(1, s.SendSimpleCommand(next));
        EXPECT_EQ(131u, next.command);
        EXPECT_EQ(2, next.intParam[0]);
        srv.join();
    }
}

// Every case fails with 0, nulls a wanted reply pointer and leaves the caller's head as it was.
// Each also shuts the connection, so the following simple command fails too.
TEST_F(ClientSessionTest, BrokenReplyFailsAndShutsTheConnectionDown) {
    struct Case {
        const char* name;
        size_t headBytes;      // bytes of the reply head the server sends
        uint32_t announced;    // reply body length in that head
        size_t bodyBytes;      // bytes of the body it sends before closing
        bool wantReply;
        bool serverCloses;
    } cases[] = {
        {"head cut short", 100, 0, 0, true, true},
        {"body cut short", 384, 5000, 1000, true, true},
        {"dropped body cut short", 384, 5000, 1000, false, true},
        {"body above the cap", 384, lintra::kMaxBodyLength + 1, 0, true, false},
    };
    // TearDown puts the budget back to 5000.
    CClientSession::SetReceiveBudgetMs(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> clientShutDown{false};
        std::thread srv = Serve([&](int fd) {
            tagNETHEAD h;
            if (!ReadExact(fd, &h, sizeof h)) return;
            h.intParam[0] = 5;
            h.bodyLength = c.announced;
            std::string bytes(reinterpret_cast<char*>(&h), sizeof h);
            // resize cuts the head to headBytes, or pads it with zero bytes when headBytes is
            // larger than the head.
            bytes.resize(c.headBytes);
            bytes += std::string(c.bodyBytes, 'b');
            WriteAll(fd, bytes.data(), bytes.size());
            // In the over-cap case the server keeps its end open and records whether the client
            // shut the stream itself.
            if (!c.serverCloses) clientShutDown = SeesEof(fd);
        });
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        tagNETHEAD h = Head(205, 42);
        void* reply = &h;
        EXPECT_EQ(0, s.SendAdvancedCommand(h, nullptr, c.wantReply ? &reply : nullptr));
        if (c.wantReply) {
            EXPECT_EQ(nullptr, reply);
        }
        EXPECT_EQ(42, h.intParam[0]);  // the caller's head is left as it was
        srv.join();
        if (!c.serverCloses) {
            EXPECT_TRUE(clientShutDown);
        }
        tagNETHEAD next = Head(534);
        EXPECT_EQ(0, s.SendSimpleCommand(next));
    }
}

// Waits until the session's socket has something to read.
bool ReplyArrives(const CClientSession& s) {
    // Polls with a zero timeout until data is readable, without reading it, so the session still
    // finds the late reply on the socket.
    return testsupport::WaitUntil([&] {
        pollfd p{s.GetSocket(), POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    });
}

// A busy server answers after the receive budget: the exchange fails, but
// the connection stays and the late reply (body included) is read before
// the next one, never taken for it. Nothing is reported as a disconnect.
TEST_F(ClientSessionTest, ALateReplyIsReadBeforeTheNextAndTheConnectionStays) {
    // Budget 200 ms: the server holds its first reply until the client has given up on it, then
    // sends it with a 5000-byte body.
    CClientSession::SetReceiveBudgetMs(200);
    std::promise<void> firstFailed;
    std::atomic<bool> secondMatched{false};
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        if (!ReadExact(fd, &h, sizeof h)) return;
        firstFailed.get_future().wait_for(10s);
        h.intParam[0] = 77;
        const std::string body(5000, 'l');
        h.bodyLength = static_cast<uint32_t>(body.size());
        WriteAll(fd, &h, sizeof h);
        WriteAll(fd, body.data(), body.size());
        if (!ReadExact(fd, &h, sizeof h)) return;
        secondMatched = h.command == 902;
        h.intParam[0] = 88;
        h.bodyLength = 0;
        WriteAll(fd, &h, sizeof h);
        SeesEof(fd);
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    tagNETHEAD first = Head(901);
    EXPECT_EQ(0, s.SendSimpleCommand(first));
    // After the failed exchange the session still owes itself that reply, which LateCommands
    // counts as one.
    EXPECT_TRUE(s.IsCatchingUp());
    EXPECT_EQ(1u, s.LateCommands());
    firstFailed.set_value();
    // Waiting for the bytes to arrive means the next command's exchange first consumes the late
    // reply and its body, then gets 88 for 902.
    ASSERT_TRUE(ReplyArrives(s));
    tagNETHEAD next = Head(902);
    EXPECT_EQ(1, s.SendSimpleCommand(next));
    EXPECT_EQ(88, next.intParam[0]);
    EXPECT_FALSE(s.IsCatchingUp());
    EXPECT_TRUE(s.IsConnected());
    s.Disconnect();
    srv.join();
    EXPECT_TRUE(secondMatched);
    Settle();
    // The late reply did not end the connection, so no disconnect notice is expected.
    EXPECT_EQ(0u, notices_.Count());
}

// Commands made while a reply is owed are held, not sent into a server
// that has not answered; once it has, they go out in their order, each
// once, also when nothing else is sent (the owner's CatchUp).
TEST_F(ClientSessionTest, CommandsMadeWhileAReplyIsOwedGoOutInOrderOnceItCame) {
    // Only 901 reaches the server until it answers. Calls for 902 and 903 return 0 at once and are
    // held, and LateCommands reads 3 with them included.
    CClientSession::SetReceiveBudgetMs(200);
    std::promise<void> answerFirst;
    std::mutex seenMutex;
    std::vector<uint32_t> seen;
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        while (ReadExact(fd, &h, sizeof h)) {
            {
                std::lock_guard<std::mutex> lk(seenMutex);
                seen.push_back(h.command);
            }
            if (h.command == 901) answerFirst.get_future().wait_for(10s);
            h.intParam[0] = static_cast<int32_t>(h.command);
            WriteAll(fd, &h, sizeof h);
        }
    });
    const auto seenNow = [&] {
        std::lock_guard<std::mutex> lk(seenMutex);
        return seen;
    };
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    tagNETHEAD first = Head(901);
    EXPECT_EQ(0, s.SendSimpleCommand(first));
    for (uint32_t code : {902u, 903u}) {
        tagNETHEAD h = Head(code);
        EXPECT_EQ(0, s.SendSimpleCommand(h)) << code;
    }
    EXPECT_EQ(3u, s.LateCommands());
    EXPECT_TRUE(s.IsCatchingUp());
    EXPECT_EQ(seenNow(), std::vector<uint32_t>{901});

    answerFirst.set_value();
    // CatchUp is called repeatedly until it returns false. In that time it reads the owed reply
    // and sends the held commands, with no further command from the test.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !s.CatchUp(); }));
    EXPECT_EQ(seenNow(), (std::vector<uint32_t>{901, 902, 903}));
    tagNETHEAD last = Head(904);
    EXPECT_EQ(1, s.SendSimpleCommand(last));
    EXPECT_EQ(904, last.intParam[0]);
    s.Disconnect();
    srv.join();
    EXPECT_EQ(seenNow(), (std::vector<uint32_t>{901, 902, 903, 904}));
}

// A corner dragged while the server owes a reply: the held whole grids of a
// channel give way to the newest, as do its colour settings, but never past
// a held command of another kind (a time, one grid point), so the server
// gets the drag's last step once it has answered rather than every step.
TEST_F(ClientSessionTest, HeldGridsAndColoursGiveWayToANewerOneOfTheSameChannel) {
    // The server records each request's command, channel, sub-kind and first double. It holds only
    // the first reply, so every later call here is held by the session.
    CClientSession::SetReceiveBudgetMs(200);
    std::promise<void> answerFirst;
    struct Seen {
        uint32_t command;
        int32_t channel, sub;
        double value;  // the grid's first x, the ratio's red, the time
        bool operator==(const Seen&) const = default;
    };
    std::mutex seenMutex;
    std::vector<Seen> seen;
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        while (ReadExact(fd, &h, sizeof h)) {
            std::vector<char> body(h.bodyLength);
            if (!body.empty() && !ReadExact(fd, body.data(), body.size())) return;
            double value = 0;
            // With no body, the value is read at a fixed offset inside the head; this is where the
            // time and colour commands carry it.
            std::memcpy(&value, body.empty() ? reinterpret_cast<const char*>(&h) + 44 : body.data(), sizeof value);
            bool first = false;
            {
                std::lock_guard<std::mutex> lk(seenMutex);
                seen.push_back({h.command, h.intParam[0], h.intParam[1], value});
                first = seen.size() == 1;
            }
            if (first) answerFirst.get_future().wait_for(10s);
            h.bodyLength = 0;
            WriteAll(fd, &h, sizeof h);
        }
    });
    CKestraneStageServer s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    EXPECT_NE(0, s.SetCurrentTimeLine(1.0));  // owed
    ASSERT_TRUE(s.IsCatchingUp());
    // Only grid[0][0].x changes between steps; it is the value the server records for a whole
    // grid.
    static DOUBLE_POINT grid[41][41];
    const auto drag = [&](int channel, double step) {
        grid[0][0].x = step;
        EXPECT_NE(0, s.SetVertexData(channel, grid));
    };
    // Trace of the held queue: grid 1 (1), grid 2 (1), grid 1 (2), colour 0.5, grid 1 (3), colour
    // 0.25, time 2, grid 1 (4), single point, grid 1 (5), grid 1 (6). Each newer grid or colour of
    // a channel removes the older held one and keeps its own place. The time and the single point
    // stop that, which yields the expected eight requests.
    drag(1, 1);
    drag(2, 1);
    drag(1, 2);
    s.SetGlobalColorRatio(1, 0.5f, 1, 1);
    drag(1, 3);
    s.SetGlobalColorRatio(1, 0.25f, 1, 1);
    s.SetCurrentTimeLine(2.0);
    drag(1, 4);
    s.SetSingleVertexData(1, 0, 0, DOUBLE_POINT{9, 9});
    drag(1, 5);
    drag(1, 6);
    EXPECT_TRUE(s.IsCatchingUp());

    answerFirst.set_value();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !s.CatchUp(); }));
    s.Disconnect();
    srv.join();
    constexpr uint32_t kGrid = NETCMD::SetVertexData, kColour = NETCMD::SetGlobalColor,
                       kTime = NETCMD::SetCurrentTimeLine;
    const std::vector<Seen> expected = {
        {kTime, 0, 0, 1.0},
        {kGrid, 2, NETCMD::VertexSub::Whole, 1},
        {kGrid, 1, NETCMD::VertexSub::Whole, 3},
        {kColour, 1, NETCMD::ColorSub::Ratio, 0.25},
        {kTime, 0, 0, 2.0},
        {kGrid, 1, NETCMD::VertexSub::Whole, 4},
        {kGrid, 1, NETCMD::VertexSub::Single, 9},
        {kGrid, 1, NETCMD::VertexSub::Whole, 6},
    };
    ASSERT_EQ(seen.size(), expected.size()) << "held steps went out one by one";
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(seen[i] == expected[i]) << i << ": command " << seen[i].command << " channel " << seen[i].channel
                                            << " sub " << seen[i].sub << " value " << seen[i].value;
    }
}

// A worker with patience gets its own late reply; a command of another
// thread meanwhile does not wait for the lock: it is held, and goes out
// after, with the worker's exchange answered first.
TEST_F(ClientSessionTest, APatientExchangeWaitsForItsLateReplyWhileOthersAreHeld) {
    // The worker holds a LatePatience while it exchanges 901, so its wait goes past the 200 ms
    // budget. The main thread's 902, made meanwhile, returns 0 at once.
    CClientSession::SetReceiveBudgetMs(200);
    std::promise<void> answerFirst;
    std::vector<uint32_t> seen;
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        while (ReadExact(fd, &h, sizeof h, 20000)) {
            seen.push_back(h.command);
            h.intParam[0] = h.command == 901 ? 77 : static_cast<int32_t>(h.command);
            if (h.command == 901) answerFirst.get_future().wait_for(10s);
            WriteAll(fd, &h, sizeof h);
        }
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    auto worker = std::async(std::launch::async, [&] {
        CClientSession::LatePatience patience;
        tagNETHEAD h = Head(901);
        const int r = s.SendSimpleCommand(h);
        // Yields the server's 77 only if the worker got its own reply, and a non-positive number
        // otherwise.
        return r == 1 ? h.intParam[0] : -r;
    });
    // The session is catching up once the worker's exchange has outlasted the budget, so 902 now
    // meets an owed reply.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.IsCatchingUp(); }));
    tagNETHEAD other = Head(902);
    EXPECT_EQ(0, s.SendSimpleCommand(other));
    EXPECT_EQ(std::future_status::timeout, worker.wait_for(0s)) << "the worker gave up on its reply";
    answerFirst.set_value();
    ASSERT_EQ(std::future_status::ready, worker.wait_for(10s));
    EXPECT_EQ(77, worker.get());
    tagNETHEAD next = Head(903);
    // 903 goes out after the held 902 has been sent and answered, as the server's order 901, 902,
    // 903 shows.
    EXPECT_EQ(1, s.SendSimpleCommand(next));
    EXPECT_EQ(903, next.intParam[0]);
    EXPECT_FALSE(s.IsCatchingUp());
    EXPECT_EQ(1u, s.LateCommands());
    s.Disconnect();
    srv.join();
    EXPECT_EQ(seen, (std::vector<uint32_t>{901, 902, 903}));
}

// A server that never answers is taken for gone once it owes a reply for
// the late-reply limit, whether a worker waits for it or the owner only
// looks now and then: the stream is shut and the owner told once. A reply
// late by three budgets, as long as a display server's watchdog lets a
// command run, is still waited for.
TEST_F(ClientSessionTest, AReplyOwedPastTheLimitMeansTheServerIsGone) {
    // With a 150 ms budget the limit is 900 ms, six budgets, matching the 6 s for a 1000 ms budget
    // below.
    CClientSession::SetReceiveBudgetMs(150);
    const uint32_t limit = CClientSession::LateReplyLimitMs();
    ASSERT_EQ(limit, 900u);
    for (bool patient : {true, false}) {
        SCOPED_TRACE(patient ? "a worker waits" : "the owner looks");
        const size_t noticesBefore = notices_.Count();
        std::atomic<bool> clientShutDown{false};
        std::thread srv = Serve([&](int fd) {
            tagNETHEAD h;
            if (!ReadExact(fd, &h, sizeof h)) return;
            // An honest slow answer first.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * 150));
            h.intParam[0] = 33;
            WriteAll(fd, &h, sizeof h);
            if (!ReadExact(fd, &h, sizeof h)) return;
            clientShutDown = SeesEof(fd, 10000);
        });
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        // Each exchange runs on a new thread, with a LatePatience in scope only in the patient
        // pass.
        auto exchange = [&](uint32_t code) {
            return std::async(std::launch::async, [&s, code, patient] {
                std::unique_ptr<CClientSession::LatePatience> p;
                if (patient) p = std::make_unique<CClientSession::LatePatience>();
                tagNETHEAD h = Head(code);
                return s.SendSimpleCommand(h) == 1 ? h.intParam[0] : -1;
            }).get();
        };
        if (patient) {
            EXPECT_EQ(33, exchange(901));
        } else {
            EXPECT_EQ(-1, exchange(901));
            EXPECT_TRUE(testsupport::WaitUntil([&] { return !s.CatchUp(); }));
        }
        // The server never answers 902. Once the reply has been owed for the limit, the stream is
        // shut, so the call ends with -1 even for a patient worker.
        EXPECT_EQ(-1, exchange(902));
        if (!patient) {
            // The longer wait covers the 900 ms limit plus the time CatchUp needs to notice it.
            EXPECT_TRUE(testsupport::WaitUntil([&] { return !s.CatchUp(); }, 10s));
        }
        srv.join();
        EXPECT_TRUE(clientShutDown);
        EXPECT_FALSE(s.IsCatchingUp());
        // Exactly one more notice, for the shut stream, in each pass.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return notices_.Count() == noticesBefore + 1; }));
    }
}

// The owner's Disconnect ends a worker's wait for a late reply at once, and
// is no server leaving.
TEST_F(ClientSessionTest, DisconnectEndsAPatientWaitAtOnce) {
    // The worker would otherwise wait up to the limit; the 3 s check below shows that Disconnect
    // ends the wait well before that.
    CClientSession::SetReceiveBudgetMs(1000);  // a limit of 6 s
    std::thread srv = Serve([&](int fd) {
        tagNETHEAD h;
        if (!ReadExact(fd, &h, sizeof h)) return;
        SeesEof(fd, 10000);
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    auto worker = std::async(std::launch::async, [&] {
        CClientSession::LatePatience patience;
        tagNETHEAD h = Head(901);
        return s.SendSimpleCommand(h);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.IsCatchingUp(); }));
    s.Disconnect();
    ASSERT_EQ(std::future_status::ready, worker.wait_for(3s)) << "the wait outlived the disconnect";
    // The worker's exchange fails with 0. Because the disconnect is local, no notice follows.
    EXPECT_EQ(0, worker.get());
    srv.join();
    Settle();
    EXPECT_EQ(0u, notices_.Count());
}

// A reply names the command it answers. One that names another (a server
// that answered one request twice, a zeroed head, an owed reply of another
// command) is never taken for the request waiting: the exchange fails, the
// stream is shut down and the owner told once, as for a server that left,
// and nothing more goes out on it.
TEST_F(ClientSessionTest, AReplyNamingAnotherCommandEndsTheSessionAsADropDoes) {
    struct Case {
        const char* name;
        // How the server answers the first request (901): 0 twice, 1 once
        // with a zeroed head, 2 after the receive budget naming 555.
        int misstep;
        // Whether the second request (902) reaches the server before the
        // session ends: not when the stray reply comes first.
        bool secondSent;
    } cases[] = {
        {"the first request answered twice", 0, true},
        {"a zeroed reply head", 1, false},
        {"an owed reply naming another command", 2, false},
    };
    // With misstep 0, 901 takes the first copy and 902 then meets the duplicate. With misstep 1
    // the zeroed head fails 901 itself and shuts the stream before 902. With misstep 2, 555
    // arrives while catching up and 902 meets it first.
    CClientSession::SetReceiveBudgetMs(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t noticesBefore = notices_.Count();
        std::promise<void> firstDone;
        std::atomic<bool> secondSeen{false};
        std::atomic<bool> clientShutDown{false};
        std::thread srv = Serve([&](int fd) {
            tagNETHEAD h;
            if (!ReadExact(fd, &h, sizeof h)) return;
            h.intParam[0] = 1000;
            if (c.misstep == 0) {
                WriteAll(fd, &h, sizeof h);
                WriteAll(fd, &h, sizeof h);
            } else if (c.misstep == 1) {
                tagNETHEAD zero{};
                zero.intParam[0] = 1000;
                WriteAll(fd, &zero, sizeof zero);
            } else {
                firstDone.get_future().wait_for(10s);
                h.command = 555;
                WriteAll(fd, &h, sizeof h);
            }
            tagNETHEAD next;
            if (ReadExact(fd, &next, sizeof next)) {
                secondSeen = next.command == 902;
                clientShutDown = SeesEof(fd);
            } else {
                // A failed read means the client closed without sending the second request, which
                // also counts as shutting down.
                clientShutDown = true;
            }
        });
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        tagNETHEAD first = Head(901);
        const int firstResult = s.SendSimpleCommand(first);
        if (c.misstep == 0) {
            EXPECT_EQ(1, firstResult);
            EXPECT_EQ(1000, first.intParam[0]);
        } else {
            EXPECT_EQ(0, firstResult);
        }
        if (c.misstep == 2) {
            EXPECT_TRUE(s.IsCatchingUp());
            firstDone.set_value();
            ASSERT_TRUE(ReplyArrives(s));
        }
        tagNETHEAD second = Head(902, 42);
        // Starts non-null so that the check below shows the session cleared it.
        void* body = &second;
        EXPECT_EQ(0, s.SendAdvancedCommand(second, nullptr, &body));
        EXPECT_EQ(nullptr, body);
        // Nothing of the stray reply reached the caller.
        EXPECT_EQ(902u, second.command);
        EXPECT_EQ(42, second.intParam[0]);
        // The session reports itself broken rather than catching up, and the third command fails
        // without reaching the server.
        EXPECT_TRUE(s.IsBroken());
        EXPECT_FALSE(s.IsCatchingUp());
        tagNETHEAD third = Head(903);
        EXPECT_EQ(0, s.SendSimpleCommand(third));
        srv.join();
        EXPECT_TRUE(clientShutDown);
        EXPECT_EQ(c.secondSent, secondSeen.load());
        EXPECT_TRUE(testsupport::WaitUntil([&] { return notices_.Count() == noticesBefore + 1; }));
        Settle();
        // Waiting and then checking again shows that the notice comes once and no second one
        // trails it.
        EXPECT_EQ(noticesBefore + 1, notices_.Count());
    }
}

// The owner's Disconnect does not wait behind a request going out to a
// server that takes nothing: the send gives up at once, not after the
// receive budget.
TEST_F(ClientSessionTest, DisconnectEndsASendTheServerDoesNotTake) {
    // The server only waits for end of stream and reads nothing.
    std::thread srv = Serve([&](int fd) { SeesEof(fd, 20000); });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    const int sndbuf = 4096;
    setsockopt(s.GetSocket(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // With a 60 s budget, only Disconnect can end the blocked send within the 10 s the test
    // allows.
    CClientSession::SetReceiveBudgetMs(60000);
    auto sending = std::async(std::launch::async, [&] {
        // Far more than the buffers between the two ends hold.
        const std::string body(64u * 1024u * 1024u, 'b');
        tagNETHEAD h = Head(13);
        h.bodyLength = static_cast<uint32_t>(body.size());
        return s.SendAdvancedCommand(h, body.data(), nullptr);
    });
    // Until the send waits for room.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        int queued = 0;
        return ioctl(s.GetSocket(), TIOCOUTQ, &queued) == 0 && queued > 0 &&
               sending.wait_for(0s) == std::future_status::timeout;
    }));
    s.Disconnect();
    ASSERT_EQ(std::future_status::ready, sending.wait_for(10s)) << "the send outlived the disconnect";
    EXPECT_EQ(0, sending.get());
    srv.join();
}

TEST_F(ClientSessionTest, HeadGoesOutWholeWhileTheSendBufferIsFull) {
    // The server reads nothing until it learns how many raw bytes were pushed.
    CClientSession::SetReceiveBudgetMs(2000);
    std::promise<size_t> stuffed;
    std::atomic<bool> headMatched{false};
    std::thread srv = Serve([&](int fd) {
        auto f = stuffed.get_future();
        if (f.wait_for(10s) != std::future_status::ready) return;
        std::string junk(f.get(), '\0');
        if (!ReadExact(fd, junk.data(), junk.size())) return;
        tagNETHEAD h;
        if (!ReadExact(fd, &h, sizeof h)) return;
        // The server reads exactly total junk bytes first. A head that was lost, split or mixed
        // into the junk would therefore fail this match.
        headMatched = h.command == 111 && h.intParam[0] == 3;
        h.intParam[0] = 1;
        WriteAll(fd, &h, sizeof h);
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    const int sndbuf = 4096;
    setsockopt(s.GetSocket(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    // Fill every buffer between the two ends with raw bytes.
    std::vector<char> chunk(65536, 'j');
    size_t total = 0;
    // A 50 ms budget lets SendData give up once nothing more fits, ending the loop below.
    CClientSession::SetReceiveBudgetMs(50);
    for (;;) {
        const int n = s.SendData(chunk.data(), static_cast<int>(chunk.size()));
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    // Restored so that the command's head, queued behind the junk, has time to go out.
    CClientSession::SetReceiveBudgetMs(2000);
    auto reply = std::async(std::launch::async, [&] {
        tagNETHEAD h = Head(111, 3);
        return s.SendSimpleCommand(h) == 1 && h.intParam[0] == 1;
    });
    stuffed.set_value(total);
    ASSERT_EQ(std::future_status::ready, reply.wait_for(10s));
    EXPECT_TRUE(reply.get());
    srv.join();
    EXPECT_TRUE(headMatched);
}

// Two threads share one session for 200 exchanges each, every one with a 3000-byte body.
TEST_F(ClientSessionTest, OneSessionUsedFromTwoThreadsKeepsExchangesWhole) {
    constexpr int kPerThread = 200;
    std::thread srv = Serve([](int fd) {
        for (int i = 0; i < 2 * kPerThread; ++i) {
            tagNETHEAD h;
            if (!ReadExact(fd, &h, sizeof h)) return;
            std::string body(h.bodyLength, '\0');
            if (!ReadExact(fd, body.data(), body.size())) return;
            // The reply encodes both the command and the body size, and its body length depends on
            // the command. For command 1003 that gives result 1003*2+3000 = 5006 and a body of
            // (1003 % 7)*100 = 200 bytes.
            h.intParam[0] = static_cast<int32_t>(h.command) * 2 + static_cast<int32_t>(body.size());
            const std::string replyBody(static_cast<size_t>(h.command % 7) * 100, 'q');
            h.bodyLength = static_cast<uint32_t>(replyBody.size());
            if (!WriteAll(fd, &h, sizeof h) || !WriteAll(fd, replyBody.data(), replyBody.size())) return;
        }
    });
    CClientSession s;
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    auto worker = [&](uint32_t base) {
        int good = 0;
        const std::string body(3000, 'w');
        for (int i = 0; i < kPerThread; ++i) {
            tagNETHEAD h = Head(base + static_cast<uint32_t>(i));
            h.bodyLength = static_cast<uint32_t>(body.size());
            void* reply = nullptr;
            // A reply that went to the wrong thread, or a body read into the wrong exchange, fails
            // one of these equations.
            if (s.SendAdvancedCommand(h, body.data(), &reply) == 1 &&
                h.command == base + static_cast<uint32_t>(i) &&
                h.intParam[0] == static_cast<int32_t>(h.command) * 2 + 3000 &&
                h.bodyLength == (h.command % 7) * 100)
                ++good;
            delete[] static_cast<char*>(reply);
        }
        return good;
    };
    auto a = std::async(std::launch::async, worker, 1000u);
    auto b = std::async(std::launch::async, worker, 5000u);
    ASSERT_EQ(std::future_status::ready, a.wait_for(30s));
    ASSERT_EQ(std::future_status::ready, b.wait_for(30s));
    EXPECT_EQ(kPerThread, a.get());
    EXPECT_EQ(kPerThread, b.get());
    srv.join();
}

// Both servers close at once without reading. Each session gets exactly one notice, carrying its
// own socket, delivered on one thread that is not the test's.
TEST_F(ClientSessionTest, ServerCloseIsReportedOnceOnTheLibraryThread) {
    CClientSession a, b;
    std::thread srvA = Serve([](int) {});
    ASSERT_EQ(1, a.ConnectServer("127.0.0.1", server_.port(), 1));
    srvA.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return notices_.Count() == 1; }));
    std::thread srvB = Serve([](int) {});
    // The second session uses the blocking connect, so notices cover both connect paths.
    ASSERT_EQ(1, b.ConnectServer("127.0.0.1", server_.port(), 0));
    srvB.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return notices_.Count() == 2; }));
    Settle();
    const auto calls = notices_.Copy();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(a.GetSocket(), calls[0].socket);
    EXPECT_EQ(b.GetSocket(), calls[1].socket);
    EXPECT_NE(std::this_thread::get_id(), calls[0].thread);
    EXPECT_EQ(calls[0].thread, calls[1].thread);
    // A dropped connection leaves the object as it was until its owner acts.
    EXPECT_EQ(1, a.IsConnected());
}

// Three connections, each ended locally: by connecting again, by Disconnect and by the stage
// server's destructor. The server sees end of stream three times, yet no notice is expected.
TEST_F(ClientSessionTest, LocalDisconnectIsNeverReported) {
    std::atomic<int> eofs{0};
    std::thread srv([&] {
        for (int i = 0; i < 3; ++i) {
            const int fd = server_.Accept();
            if (fd < 0) return;
            if (SeesEof(fd)) ++eofs;
            close(fd);
        }
    });
    {
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));  // drops the first
        s.Disconnect();
        CKestraneStageServer stage;
        ASSERT_EQ(1, stage.ConnectServer("127.0.0.1", server_.port(), 1));
    }  // the destructor disconnects too
    srv.join();
    EXPECT_EQ(3, eofs);
    Settle();
    EXPECT_EQ(0u, notices_.Count());
}

// The callback disconnects the very session it is told about. This must not stall, and must leave
// the socket at -1.
TEST_F(ClientSessionTest, CallbackMayDisconnectTheSessionItNames) {
    CClientSession s;
    struct Ctx {
        CClientSession* session;
        std::atomic<int> calls{0};
    } ctx{&s};
    CClientSession::SetCallback(
        [](int, void* user) {
            auto* c = static_cast<Ctx*>(user);
            c->session->Disconnect();
            ++c->calls;
        },
        &ctx);
    std::thread srv = Serve([](int) {});
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    srv.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ctx.calls == 1; }));
    EXPECT_EQ(-1, s.GetSocket());
    // The session is usable again afterwards.
    std::thread srv2 = Serve([](int fd) { Answer(fd, 1); });
    ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
    tagNETHEAD h = Head(534);
    EXPECT_EQ(1, s.SendSimpleCommand(h));
    srv2.join();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ctx.calls == 2; }));
    // Returns only once no callback runs with &ctx any more.
    CClientSession::SetCallback(nullptr, nullptr);
}

TEST_F(ClientSessionTest, StageServerIsTheSessionItself) {
    std::thread srv = Serve([](int fd) { Answer(fd, 4); });
    CKestraneStageServer stage;
    CClientSession& session = stage;
    ASSERT_EQ(1, session.ConnectServer("127.0.0.1", server_.port(), 1));
    // The stage server sends the same command as a plain session would, and the echoed result 4
    // comes back.
    tagNETHEAD h = Head(10);
    EXPECT_EQ(1, stage.SendSimpleCommand(h));
    EXPECT_EQ(4, h.intParam[0]);
    srv.join();
}

TEST_F(ClientSessionTest, DescriptorsAreNotLeaked) {
    // The log file stays open once the first line is written; open it before counting.
    LOGTEXT::LogInfo("descriptor count baseline");
    // Counted after the log file is open, so that it is not taken for a leak.
    const int before = testsupport::OpenFdCount();
    for (int i = 0; i < 5; ++i) {
        std::thread srv = Serve([](int) {});
        CClientSession s;
        ASSERT_EQ(1, s.ConnectServer("127.0.0.1", server_.port(), 1));
        srv.join();
        // Waiting for each notice makes sure the notifier has seen every close before the final
        // count.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return notices_.Count() == static_cast<size_t>(i + 1); }));
    }
    // The notifier's own epoll and eventfd may have been opened by this test.
    // A socket whose notice is being delivered is closed by the notifier once
    // the callback returns, so the count may settle a moment later.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return testsupport::OpenFdCount() <= before + 2; }))
        << testsupport::OpenFdCount() << " descriptors, " << before << " before";
}

}  // namespace

// A caller that tries a server again every second while it is down names
// the outage once, and its end once; another server's outage is its own.
TEST_F(ClientSessionTest, AnOutageIsWrittenOnceAndItsEndOnce) {
    // The socket is bound but not yet listening, so connects to its port are refused while the
    // port stays reserved.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    socklen_t len = sizeof sa;
    ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len));
    const unsigned port = ntohs(sa.sin_port);
    RefusingPort other;
    const std::string down = "Cannot Connect the server 127.0.0.1:" + std::to_string(port) + "!\n";
    const std::string back = "Connected to the server 127.0.0.1:" + std::to_string(port) + " again\n";
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };

    testing::internal::CaptureStderr();
    // Four failed tries, blocking and timed, print the outage line once; the other port's failure
    // has a line of its own.
    for (int timeout : {1, 0, 1, 1}) {
        CClientSession s;
        EXPECT_EQ(0, s.ConnectServer("127.0.0.1", port, timeout));
    }
    CClientSession o;
    EXPECT_EQ(0, o.ConnectServer("127.0.0.1", other.port(), 1));
    // With a listen queue, the kernel completes both connects without an accept, so each reports
    // 1. Only the first prints the line for the end of the outage.
    ASSERT_EQ(0, listen(fd, 4));
    for (int i = 0; i < 2; ++i) {
        CClientSession s;
        EXPECT_EQ(1, s.ConnectServer("127.0.0.1", port, 1));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_EQ(count(err, down), 1u) << err;
    EXPECT_EQ(count(err, back), 1u) << err;
    EXPECT_LT(err.find(down), err.find(back)) << err;
    EXPECT_EQ(count(err, "Cannot Connect the server 127.0.0.1:" + std::to_string(other.port()) + "!\n"), 1u) << err;
    // Checks that the lines end in a newline and not in the literal characters "/n".
    EXPECT_EQ(err.find("/n"), std::string::npos) << err;
}
