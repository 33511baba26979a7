#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlainClient.h"
#include "lintra/ServerSession.h"
#include "platform/tick.h"
#include "support/support.h"
#include "util/Util.h"

using namespace std::chrono_literals;
using nettest::PlainClient;

namespace {

// Longer than a new client's grace for its first command (10 s).
constexpr uint32_t kPastTheGraceMs = 60 * 1000;

// What the callbacks saw; one global, since the first callback has no user pointer.
struct Seen {
    std::mutex mu;
    std::map<int, std::string> data;   // per server-side socket
    std::vector<int> chunkSizes;
    bool terminated = true;            // every chunk carried a NUL after its data
    std::vector<int> secondLengths;
    int firstResult = -2;              // -2: return the length received
    std::atomic<int> calls{0};

    void Reset() {
        std::lock_guard<std::mutex> lk(mu);
        data.clear();
        chunkSizes.clear();
        secondLengths.clear();
        terminated = true;
        firstResult = -2;
        calls = 0;
    }
    std::string All() {
        std::lock_guard<std::mutex> lk(mu);
        std::string all;
        for (auto& [fd, d] : data) all += d;
        return all;
    }
};
Seen g_seen;

int OnData(int socket, const char* data, int length) {
    std::lock_guard<std::mutex> lk(g_seen.mu);
    g_seen.data[socket].append(data, static_cast<size_t>(length));
    g_seen.chunkSizes.push_back(length);
    if (data[length] != '\0') g_seen.terminated = false;
    ++g_seen.calls;
    if (std::string(data, length).rfind("quit", 0) == 0) return -1;
    if (std::string(data, length).rfind("bad", 0) == 0) CServerSession::ChunkNotValid();
    return g_seen.firstResult == -2 ? length : g_seen.firstResult;
}

int OnData2(int, const char*, int length, void* user) {
    std::lock_guard<std::mutex> lk(g_seen.mu);
    g_seen.secondLengths.push_back(length);
    ++*static_cast<int*>(user);
    return 0;
}

class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.Reset();
        session_.SetDataReceiverCallback(&OnData);
        ASSERT_EQ(session_.StartListen(0), 1);
        port_ = static_cast<int>(session_.GetListenPort());
        ASSERT_GT(port_, 0);
    }
    bool ClientsListed(size_t n) {
        return testsupport::WaitUntil([&] { return session_.GetAllClientSocket().size() == n; });
    }

    CServerSession session_;
    int port_ = 0;
};

TEST_F(ServerSessionTest, BurstArrivesInTerminatedChunksOfAtMost4096) {
    std::string burst(10000, '\0');
    for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<char>('A' + i % 26);
    PlainClient client(port_);
    ASSERT_TRUE(client.SendAll(burst));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().size() == burst.size(); }));
    std::lock_guard<std::mutex> lk(g_seen.mu);
    EXPECT_EQ(g_seen.data.begin()->second, burst);
    for (int n : g_seen.chunkSizes) EXPECT_LE(n, CServerSession::kChunkSize);
    EXPECT_TRUE(g_seen.terminated);
}

// Connects from a chosen loopback address (a peer of its own); -1 on failure.
int ConnectFrom(const char* source, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SeesCloseOn(int fd, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buf[256];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
    }
    return false;
}

// How many of the sockets the server has closed by now.
size_t ClosedByServer(const std::vector<int>& fds) {
    size_t n = 0;
    char c;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) ++n;
    }
    return n;
}

struct Fds {
    std::vector<int> fds;
    ~Fds() {
        for (int fd : fds) close(fd);
    }
};

// Each text client has a thread: idle connections must not take them all.
// Past the cap the newcomer is served and an idle client of the peer that
// holds the most connections gives way, the longest idle first (once the
// silent ones are past their grace); another peer's quiet client stays.
TEST_F(ServerSessionTest, ClientsPastTheCapPushOutTheLongestIdleOfTheBusiestPeer) {
    platform::ManualTickSource clock(1000);
    platform::SetTickSource(&clock);
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    Fds held;
    const int other = ConnectFrom("127.0.0.3", port_);
    ASSERT_GE(other, 0);
    held.fds.push_back(other);
    for (int i = 0; i < 63; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        held.fds.push_back(fd);
    }
    ASSERT_TRUE(ClientsListed(64));
    // The first of the flood has been idle the longest once the others spoke.
    for (size_t i = 2; i < held.fds.size(); ++i) ASSERT_EQ(send(held.fds[i], "x", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().size() == 62; }));
    clock.Advance(kPastTheGraceMs);

    PlainClient extra(port_);
    ASSERT_TRUE(extra.SendAll("served"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("served") != std::string::npos; }));
    EXPECT_TRUE(SeesCloseOn(held.fds[1], 5s));
    ASSERT_EQ(send(other, "still", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("still") != std::string::npos; }));
    EXPECT_TRUE(ClientsListed(64));
}

// Two thousand idle connections, far past the cap, leave a newcomer served
// once their grace for a first command has passed.
TEST_F(ServerSessionTest, ThousandsOfIdleConnectionsLeaveANewcomerServed) {
    platform::ManualTickSource clock(1000);
    platform::SetTickSource(&clock);
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    Fds held;
    for (int i = 0; i < 2000; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port_);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
    }
    // The server has taken its 64 and refused the rest.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ClosedByServer(held.fds) == 2000 - 64; }, 30s));
    clock.Advance(kPastTheGraceMs);
    PlainClient fresh(port_);
    ASSERT_TRUE(fresh.SendAll("fresh"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("fresh") != std::string::npos; }, 20s));
}

// A show controller connects once and sends cues for hours: a client quiet
// for ten minutes (by the server's clock) keeps its connection, also when
// the port fills up with clients from other addresses, since it is the last
// of its address that completed a command.
TEST_F(ServerSessionTest, AControllerQuietForTenMinutesIsStillServedWhenThePortFills) {
    platform::ManualTickSource clock(1000);
    platform::SetTickSource(&clock);
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    const int controller = ConnectFrom("127.0.0.1", port_);
    ASSERT_GE(controller, 0);
    Fds held;
    held.fds.push_back(controller);
    ASSERT_EQ(send(controller, "cue1", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("cue1") != std::string::npos; }));
    clock.Advance(10 * 60 * 1000);

    // Past the cap, every client from an address of its own, each speaking.
    std::vector<int> others;
    for (int i = 0; i < 80; ++i) {
        const std::string source = "127.8.0." + std::to_string(i + 1);
        const int fd = ConnectFrom(source.c_str(), port_);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        others.push_back(fd);
        const std::string word = "w" + std::to_string(i) + ";";
        send(fd, word.data(), word.size(), MSG_NOSIGNAL);
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ClosedByServer(others) >= 80 - 63; }, 20s));
    clock.Advance(10 * 60 * 1000);
    ASSERT_EQ(send(controller, "cue2", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("cue2") != std::string::npos; }));
    EXPECT_FALSE(SeesCloseOn(controller, 100ms));
}

// A client that connects and speaks a moment later is served while 300
// connections from other addresses arrive in between: the newer silent
// connections give way before it. Silent connections past their grace give
// way oldest first, so that they cannot hold the port for ever.
TEST_F(ServerSessionTest, ANewcomerThatSpeaksLateIsServedThroughAFloodFromOtherAddresses) {
    const int newcomer = ConnectFrom("127.0.0.1", port_);
    ASSERT_GE(newcomer, 0);
    Fds held;
    held.fds.push_back(newcomer);
    ASSERT_TRUE(ClientsListed(1));
    std::vector<int> flood;
    for (int i = 0; i < 300; ++i) {
        const std::string source = "127.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1);
        const int fd = ConnectFrom(source.c_str(), port_);
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
        held.fds.push_back(fd);
    }
    // All but the cap's worth of the flood were turned away.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ClosedByServer(flood) >= 300 - 63; }, 30s));
    ASSERT_EQ(send(newcomer, "late", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("late") != std::string::npos; }));
}

// Waits until the server has taken the connection (it lists its peer) or
// refused it (closed it).
enum class Outcome { kTaken, kRefused, kUndecided };
Outcome OutcomeOf(CServerSession& session, int fd) {
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len) != 0) return Outcome::kUndecided;
    Outcome outcome = Outcome::kUndecided;
    testsupport::WaitUntil([&] {
        sockaddr_in peers[128];
        const int n = session.GetAllClientSocket(nullptr, peers, 128);
        for (int i = 0; i < n; ++i)
            if (peers[i].sin_addr.s_addr == mine.sin_addr.s_addr && peers[i].sin_port == mine.sin_port)
                outcome = Outcome::kTaken;
        char c;
        pollfd p{fd, POLLIN, 0};
        if (outcome == Outcome::kUndecided && poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
            outcome = Outcome::kRefused;
        return outcome != Outcome::kUndecided;
    });
    return outcome;
}

// A show controller connects while silent connections pour in, one every
// 100 ms (by the server's clock), and sends its cue a second later: from as
// many addresses as connections, or all from the controller's own. Clients
// within their grace do not give way to newer ones, so the newcomers are
// refused while it lasts, and the controller is served. Past the grace the
// oldest silent clients give way to the flood again; the controller, which
// has spoken, keeps its place.
TEST_F(ServerSessionTest, AControllerConnectingDuringAFloodIsServed) {
    const struct {
        const char* what;
        std::string (*flood)(int);
        const char* controller;
    } patterns[] = {
        {"a flood from many addresses",
         [](int i) { return "127.12." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); }, "127.12.9.1"},
        {"a flood from the controller's address", [](int) { return std::string("127.13.0.1"); }, "127.13.0.1"},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.what);
        g_seen.Reset();
        platform::ManualTickSource clock(1000);
        platform::SetTickSource(&clock);
        struct Restore {
            ~Restore() { platform::SetTickSource(nullptr); }
        } restore;
        Fds held;
        int sent = 0;
        auto floodOne = [&] {
            const int fd = ConnectFrom(pattern.flood(sent++).c_str(), port_);
            if (fd < 0) return Outcome::kUndecided;
            held.fds.push_back(fd);
            const Outcome outcome = OutcomeOf(session_, fd);
            clock.Advance(100);
            return outcome;
        };
        for (int i = 0; i < 63; ++i) ASSERT_EQ(floodOne(), Outcome::kTaken) << i;
        const int controller = ConnectFrom(pattern.controller, port_);
        ASSERT_GE(controller, 0);
        held.fds.push_back(controller);
        ASSERT_EQ(OutcomeOf(session_, controller), Outcome::kTaken);
        clock.Advance(100);

        for (int i = 0; i < 10; ++i) EXPECT_EQ(floodOne(), Outcome::kRefused) << i;
        ASSERT_EQ(send(controller, "cue1", 4, MSG_NOSIGNAL), 4);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("cue1") != std::string::npos; }));

        // Another 15 s of the flood.
        int takenPastTheGrace = 0;
        for (int i = 0; i < 150; ++i)
            if (floodOne() == Outcome::kTaken) ++takenPastTheGrace;
        EXPECT_GT(takenPastTheGrace, 0);
        ASSERT_EQ(send(controller, "cue2", 4, MSG_NOSIGNAL), 4);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("cue2") != std::string::npos; }));
        for (int fd : held.fds) close(fd);
        held.fds.clear();
        ASSERT_TRUE(ClientsListed(0));
    }
}

// One device opens a connection every 140 ms (by the server's clock) from
// one address and never speaks, faster than their grace for a first command
// runs out, for 30 s. A venue's show controllers, three from each of three
// other addresses, connect one by one in between: each gets in at once
// (the device's newest connection gives way), and once it has spoken it
// keeps its connection open and stays served to the end; the device's own
// connections go on turning over once they are past their grace.
TEST_F(ServerSessionTest, ControllersOfOtherAddressesAreServedThroughAFloodFromOneAddress) {
    platform::ManualTickSource clock(1000);
    platform::SetTickSource(&clock);
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    Fds held;
    int floodTaken = 0;
    auto floodOne = [&] {
        const int fd = ConnectFrom("127.16.0.1", port_);
        ASSERT_GE(fd, 0);
        held.fds.push_back(fd);
        if (OutcomeOf(session_, fd) == Outcome::kTaken) ++floodTaken;
    };
    std::vector<int> controllers;
    for (int step = 0; step < 215; ++step) {
        floodOne();
        if (HasFatalFailure()) return;
        struct Tick {
            platform::ManualTickSource& clock;
            ~Tick() { clock.Advance(140); }
        } tick{clock};
        // A controller every 2.1 s from the ninth second on, right after a
        // connection of the device has taken the place of any of its own
        // past their grace: the port is full of them within their grace.
        if (step < 65 || step % 15 != 0 || controllers.size() == 9) continue;
        const int k = static_cast<int>(controllers.size());
        const std::string source = "127.16." + std::to_string(1 + k % 3) + ".1";
        SCOPED_TRACE(source);
        const int controller = ConnectFrom(source.c_str(), port_);
        ASSERT_GE(controller, 0);
        held.fds.push_back(controller);
        ASSERT_EQ(OutcomeOf(session_, controller), Outcome::kTaken) << "controller " << k;
        controllers.push_back(controller);
        const std::string cue = "cue" + std::to_string(k) + ";";
        ASSERT_EQ(send(controller, cue.data(), cue.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cue.size()));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find(cue) != std::string::npos; }));
    }
    ASSERT_EQ(controllers.size(), 9u);
    EXPECT_GT(floodTaken, 64);
    EXPECT_EQ(ClosedByServer(controllers), 0u);
    for (size_t k = 0; k < controllers.size(); ++k) {
        const std::string cue = "again" + std::to_string(k) + ";";
        ASSERT_EQ(send(controllers[k], cue.data(), cue.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cue.size()));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find(cue) != std::string::npos; })) << k;
    }
}

// A client that sent only what the host could not take as a command
// counts as one that never completed a command: it gives way first, before
// clients that did, however long they have been quiet.
TEST_F(ServerSessionTest, AClientOfInvalidCommandsOnlyGivesWayBeforeQuietOnes) {
    Fds held;
    const int noisy = ConnectFrom("127.11.0.1", port_);
    ASSERT_GE(noisy, 0);
    held.fds.push_back(noisy);
    ASSERT_EQ(send(noisy, "bad1", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("bad1") != std::string::npos; }));
    for (int i = 0; i < 63; ++i) {
        const std::string source = "127.11.1." + std::to_string(i + 1);
        const int fd = ConnectFrom(source.c_str(), port_);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        const std::string word = "q" + std::to_string(i) + ";";
        ASSERT_EQ(send(fd, word.data(), word.size(), MSG_NOSIGNAL), static_cast<ssize_t>(word.size()));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find(word) != std::string::npos; }));
    }
    // The bad chunk came later than the first quiet client's command.
    ASSERT_EQ(send(noisy, "bad2", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("bad2") != std::string::npos; }));
    PlainClient fresh(port_);
    ASSERT_TRUE(fresh.SendAll("fresh"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("fresh") != std::string::npos; }));
    EXPECT_TRUE(SeesCloseOn(noisy, 5s));
    EXPECT_EQ(ClosedByServer(std::vector<int>(held.fds.begin() + 1, held.fds.end())), 0u);
}

TEST_F(ServerSessionTest, SilentClientsPastTheirGraceGiveWayOldestFirst) {
    platform::ManualTickSource clock(5000);
    platform::SetTickSource(&clock);
    struct Restore {
        ~Restore() { platform::SetTickSource(nullptr); }
    } restore;
    Fds held;
    for (int i = 0; i < 64; ++i) {
        const std::string source = "127.10.0." + std::to_string(i + 1);
        const int fd = ConnectFrom(source.c_str(), port_);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        ASSERT_TRUE(ClientsListed(static_cast<size_t>(i + 1)));
        clock.Advance(100);
    }
    clock.Advance(60 * 1000);
    PlainClient fresh(port_);
    ASSERT_TRUE(fresh.SendAll("fresh"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("fresh") != std::string::npos; }));
    EXPECT_TRUE(SeesCloseOn(held.fds[0], 5s));
    EXPECT_FALSE(SeesCloseOn(held.fds[1], 100ms));
}

TEST_F(ServerSessionTest, MinusOneEndsOnlyThatClient) {
    PlainClient stays(port_);
    PlainClient leaves(port_);
    ASSERT_TRUE(ClientsListed(2));
    ASSERT_TRUE(leaves.SendAll("quit"));
    // The client's thread ends and closes its socket.
    EXPECT_TRUE(leaves.SeesClose());
    EXPECT_TRUE(ClientsListed(1));
    ASSERT_TRUE(stays.SendAll("still here"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All().find("still here") != std::string::npos; }));
}

TEST_F(ServerSessionTest, SecondCallbackGetsTheFirstOnesResult) {
    int calls2 = 0;
    session_.SetDataReceiverCallback2(&OnData2, &calls2);
    struct Case {
        int firstResult;
        int expected;  // for a 5-byte chunk
    };
    for (Case c : {Case{-2, 5}, Case{3, 3}, Case{0, 0}, Case{100, 5}, Case{-7, 0}}) {
        {
            std::lock_guard<std::mutex> lk(g_seen.mu);
            g_seen.firstResult = c.firstResult;
            g_seen.secondLengths.clear();
        }
        PlainClient client(port_);
        ASSERT_TRUE(client.SendAll("12345"));
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            std::lock_guard<std::mutex> lk(g_seen.mu);
            return !g_seen.secondLengths.empty();
        }));
        std::lock_guard<std::mutex> lk(g_seen.mu);
        EXPECT_EQ(g_seen.secondLengths[0], c.expected) << c.firstResult;
    }

    // Without a first callback the second one gets what was received.
    CServerSession only2;
    int calls = 0;
    only2.SetDataReceiverCallback2(&OnData2, &calls);
    ASSERT_EQ(only2.StartListen(0), 1);
    {
        std::lock_guard<std::mutex> lk(g_seen.mu);
        g_seen.secondLengths.clear();
    }
    PlainClient client(static_cast<int>(only2.GetListenPort()));
    ASSERT_TRUE(client.SendAll("abcdefg"));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> lk(g_seen.mu);
        return !g_seen.secondLengths.empty();
    }));
    std::lock_guard<std::mutex> lk(g_seen.mu);
    EXPECT_EQ(g_seen.secondLengths[0], 7);
}

TEST_F(ServerSessionTest, ListenAgainOnTheSamePortAndRefuseABusyOne) {
    CServerSession other;
    EXPECT_EQ(other.StartListen(static_cast<unsigned>(port_)), 0);
    EXPECT_EQ(other.GetListenPort(), 0u);

    PlainClient client(port_);
    ASSERT_TRUE(ClientsListed(1));
    // Restarting a running session stops the old listener and its clients first.
    EXPECT_EQ(session_.StartListen(static_cast<unsigned>(port_)), 1);
    EXPECT_TRUE(client.SeesClose());
    EXPECT_TRUE(session_.GetAllClientSocket().empty());

    session_.StopListen();
    EXPECT_EQ(session_.StartListen(static_cast<unsigned>(port_)), 1);
    PlainClient again(port_);
    ASSERT_TRUE(again.SendAll("hello"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All() == "hello"; }));
}

TEST_F(ServerSessionTest, ClientListAndAddresses) {
    EXPECT_EQ(session_.GetAllClientSocket(nullptr, nullptr, 0), 0);
    PlainClient a(port_), b(port_);
    ASSERT_TRUE(ClientsListed(2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return session_.GetAllClientSocket(nullptr, nullptr, 8) == 2; }));

    int sockets[4] = {};
    sockaddr_in addresses[4] = {};
    EXPECT_EQ(session_.GetAllClientSocket(sockets, addresses, 1), 1);
    ASSERT_EQ(session_.GetAllClientSocket(sockets, addresses, 4), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ntohl(addresses[i].sin_addr.s_addr), INADDR_LOOPBACK);
        char text[16] = {};
        int port = 0;
        ASSERT_EQ(CServerSession::GetSocketIpAddr(sockets[i], text, &port), 0);
        EXPECT_STREQ(text, "127.0.0.1");
        EXPECT_EQ(port, ntohs(addresses[i].sin_port));
    }
    EXPECT_NE(CServerSession::GetSocketIpAddr(-1, nullptr, nullptr), 0);
}

TEST_F(ServerSessionTest, SendDataToAllClient) {
    EXPECT_EQ(session_.SendDataToAllClient("x", 1), 0);
    PlainClient a(port_), b(port_);
    ASSERT_TRUE(ClientsListed(2));
    EXPECT_EQ(session_.SendDataToAllClient("ok", 2), 2);
    for (PlainClient* c : {&a, &b}) {
        char buf[2];
        ASSERT_TRUE(c->RecvExact(buf, 2));
        EXPECT_EQ(std::string(buf, 2), "ok");
    }
}

TEST_F(ServerSessionTest, StopListenWithIdleClientsIsPromptAndClosesEverything) {
    const int before = testsupport::OpenFdCount();
    std::vector<PlainClient> clients;
    for (int i = 0; i < 5; ++i) clients.emplace_back(port_);
    ASSERT_TRUE(ClientsListed(5));

    auto done = std::async(std::launch::async, [&] { session_.StopListen(); });
    ASSERT_EQ(done.wait_for(1500ms), std::future_status::ready);
    for (auto& c : clients) EXPECT_TRUE(c.SeesClose());
    EXPECT_TRUE(session_.GetAllClientSocket().empty());
    clients.clear();
    // The listener, the descriptor held spare for a process out of them and
    // every server-side client socket are gone.
    EXPECT_EQ(testsupport::OpenFdCount(), before - 2);
}

TEST_F(ServerSessionTest, ClosedConnectionsLeaveNoSocketBehind) {
    // Clients past the cap are refused with a log line: the log file is
    // opened first so that it is not counted as a socket left behind.
    LOGTEXT::LogInfo("closed connections test");
    const int before = testsupport::OpenFdCount();
    for (int i = 0; i < 300; ++i) {
        PlainClient client(port_);
        ASSERT_GE(client.fd(), 0);
        if (i % 2) client.SendAll("line");
    }
    // Connections are accepted in order: once one sent after them all is
    // served, every earlier one has been taken from the backlog. It may
    // itself be refused while the cap is full: then it comes again.
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        PlainClient last(port_);
        if (!last.SendAll("last")) continue;  // refused before the send
        served = testsupport::WaitUntil([&] { return g_seen.All().find("last") != std::string::npos; }, 1s);
    }
    ASSERT_TRUE(served);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return session_.GetAllClientSocket().empty() && testsupport::OpenFdCount() == before; }, 10s));
}

TEST_F(ServerSessionTest, CopiesTakeTheConfigurationOnly) {
    PlainClient client(port_);
    ASSERT_TRUE(ClientsListed(1));
    CServerSession copy(session_);
    EXPECT_EQ(copy.GetListenPort(), 0u);
    EXPECT_TRUE(copy.GetAllClientSocket().empty());
    ASSERT_EQ(copy.StartListen(0), 1);
    PlainClient toCopy(static_cast<int>(copy.GetListenPort()));
    ASSERT_TRUE(toCopy.SendAll("copied callback"));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return g_seen.All() == "copied callback"; }));
}

TEST(ServerSessionLifetime, DestroyingARunningSessionJoinsItsClients) {
    const int before = testsupport::OpenFdCount();
    PlainClient client;
    {
        CServerSession session;
        session.SetDataReceiverCallback(&OnData);
        ASSERT_EQ(session.StartListen(0), 1);
        ASSERT_TRUE(client.Connect(static_cast<int>(session.GetListenPort())));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return session.GetAllClientSocket().size() == 1; }));
    }
    EXPECT_TRUE(client.SeesClose());
    client.Close();
    EXPECT_EQ(testsupport::OpenFdCount(), before);
}

}  // namespace
