#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PlainClient.h"
#include "lintra/NetServer.h"
#include "util/Util.h"
#include "lintra/netdef.h"
#include "platform/tick.h"
#include "support/support.h"

using namespace std::chrono_literals;
using nettest::PlainClient;

namespace {

// Longer than a new client's grace for its first command (10 s).
constexpr uint32_t kPastTheGraceMs = 60 * 1000;

struct Message {
    int socket;
    tagNETHEAD head;
    std::string body;
};

// Records every delivered message and, when asked, answers it with the
// request head carrying 1 in its first integer parameter.
struct Recorder {
    std::mutex mu;
    std::vector<Message> messages;
    bool reply = true;
    std::atomic<int> sleepMs{0};
    std::atomic<bool> inCallback{false};
    std::atomic<bool> callbackDone{false};

    static void OnData(int socket, const tagNETHEAD& head, const void* body, unsigned length, const void* user) {
        auto* self = static_cast<Recorder*>(const_cast<void*>(user));
        self->inCallback = true;
        if (int ms = self->sleepMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        {
            std::lock_guard<std::mutex> lk(self->mu);
            self->messages.push_back({socket, head, std::string(static_cast<const char*>(body), length)});
        }
        if (self->reply) {
            tagNETHEAD answer = head;
            answer.intParam[0] = 1;
            answer.bodyLength = 0;
            send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
        }
        self->callbackDone = true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lk(mu);
        return messages.size();
    }
};

std::string Frame(uint32_t command, int a, int b, const std::string& body) {
    tagNETHEAD head;
    lintra::InitHead(head, command);
    head.intParam[0] = a;
    head.intParam[1] = b;
    head.bodyLength = static_cast<uint32_t>(body.size());
    std::string out(reinterpret_cast<const char*>(&head), sizeof head);
    return out + body;
}

class NetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = NET_SERVER::StartServer(0);
        ASSERT_NE(server_, nullptr);
        port_ = NET_SERVER::GetServerPort(server_);
        ASSERT_GT(port_, 0);
        ASSERT_EQ(NET_SERVER::SetDataRecvCallback(server_, &Recorder::OnData, &rec_), 1);
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(NET_SERVER::StopServer(server_), 1);
        }
    }
    // The server has let go of every client.
    bool NoClientsLeft() { return NET_SERVER::SendDataToAllClient(server_, nullptr, 0, 1) == 0; }

    Recorder rec_;
    void* server_ = nullptr;
    int port_ = 0;
};

TEST_F(NetServerTest, ManyClientsEachKeepTheirOrder) {
    constexpr int kClients = 50;
    constexpr int kMessages = 100;
    std::vector<std::atomic<int>> active(kClients);
    std::atomic<bool> overlapped{false};
    struct Ctx {
        std::vector<std::atomic<int>>* active;
        std::atomic<bool>* overlapped;
        std::mutex mu;
        std::vector<std::vector<int>> seqs;
    } ctx{&active, &overlapped, {}, std::vector<std::vector<int>>(kClients)};

    auto cb = [](int socket, const tagNETHEAD& head, const void* body, unsigned length, const void* user) {
        auto* c = static_cast<Ctx*>(const_cast<void*>(user));
        const int client = head.intParam[0];
        if (++(*c->active)[client] != 1) *c->overlapped = true;
        bool bodyOk = length == static_cast<unsigned>(head.intParam[1] % 7 * 13) &&
                      std::string(static_cast<const char*>(body), length) ==
                          std::string(length, static_cast<char>('a' + head.intParam[1] % 26));
        {
            std::lock_guard<std::mutex> lk(c->mu);
            c->seqs[client].push_back(bodyOk ? head.intParam[1] : -1);
        }
        --(*c->active)[client];
        tagNETHEAD answer = head;
        answer.bodyLength = 0;
        send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
    };
    ASSERT_EQ(NET_SERVER::SetDataRecvCallback(server_, cb, &ctx), 1);

    std::vector<std::thread> threads;
    std::atomic<int> clientsOk{0};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            PlainClient client(port_);
            std::string all;
            for (int s = 0; s < kMessages; ++s)
                all += Frame(528, c, s, std::string(s % 7 * 13, static_cast<char>('a' + s % 26)));
            // Pipelined in one go, so messages of one client queue up at the server.
            if (!client.SendAll(all)) return;
            for (int s = 0; s < kMessages; ++s) {
                tagNETHEAD answer;
                if (!client.RecvExact(&answer, sizeof answer, 20s) || answer.intParam[1] != s) return;
            }
            ++clientsOk;
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(clientsOk.load(), kClients);
    EXPECT_FALSE(overlapped.load()) << "two messages of one client were delivered at once";
    std::vector<int> expected(kMessages);
    for (int s = 0; s < kMessages; ++s) expected[s] = s;
    std::lock_guard<std::mutex> lk(ctx.mu);
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(ctx.seqs[c], expected) << "client " << c;
}

struct SplitCase {
    const char* name;
    size_t bodyLength;
    std::vector<size_t> cuts;  // offsets into the frame where a pause falls
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class NetServerSplitTest : public NetServerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(NetServerSplitTest, SegmentedMessageIsDeliveredOnceWhole) {
    const SplitCase& c = GetParam();
    std::string body(c.bodyLength, 'x');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    std::string frame = Frame(129, 5, 6, body);
    tagNETHEAD sent;
    std::memcpy(&sent, frame.data(), sizeof sent);
    sent.realParam[3] = 2.5;
    platform::CopyTextField(sent.textParam, sizeof sent.textParam, "text");
    std::memcpy(frame.data(), &sent, sizeof sent);

    PlainClient client(port_);
    size_t from = 0;
    for (size_t cut : c.cuts) {
        ASSERT_TRUE(client.SendAll(frame.data() + from, cut - from));
        from = cut;
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(rec_.Count(), 0u);
    }
    ASSERT_TRUE(client.SendAll(frame.data() + from, frame.size() - from));
    tagNETHEAD answer;
    ASSERT_TRUE(client.RecvExact(&answer, sizeof answer));
    EXPECT_EQ(answer.intParam[0], 1);

    std::lock_guard<std::mutex> lk(rec_.mu);
    ASSERT_EQ(rec_.messages.size(), 1u);
    const Message& m = rec_.messages[0];
    EXPECT_EQ(std::memcmp(&m.head, &sent, sizeof sent), 0);
    EXPECT_EQ(m.body, body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetServerSplitTest,
    ::testing::Values(SplitCase{"HeadSplit200And184", 0, {200}}, SplitCase{"EmptyBody", 0, {}},
                      SplitCase{"OneByteThenRest", 16, {1}}, SplitCase{"SplitInsideBody", 5000, {384, 2000}},
                      SplitCase{"HeadAndBodyTorn", 300, {383, 385}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetServerTest, ClientClosingMidMessageDeliversNothing) {
    const std::string frame = Frame(13, 0, 0, std::string(1000, 'b'));
    for (size_t cut : {size_t{100}, size_t{384}, size_t{884}}) {
        PlainClient client(port_);
        ASSERT_TRUE(client.SendAll(frame.data(), cut));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !NoClientsLeft(); }));
        client.Close();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return NoClientsLeft(); })) << cut;
    }
    EXPECT_EQ(rec_.Count(), 0u);
}

// Whole messages followed at once by the close, as a client that sends its
// last commands and hangs up: every message is still delivered, in order,
// and the client let go; also with bodies larger than one read.
TEST_F(NetServerTest, MessagesFollowedAtOnceByTheCloseAreAllDelivered) {
    rec_.reply = false;
    for (size_t bodySize : {size_t{0}, size_t{100}, size_t{200000}}) {
        SCOPED_TRACE(bodySize);
        const size_t before = rec_.Count();
        std::string all;
        for (int s = 0; s < 40; ++s) all += Frame(600, 0, s, std::string(bodySize, static_cast<char>('a' + s % 26)));
        {
            PlainClient client(port_);
            ASSERT_TRUE(client.SendAll(all));
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return rec_.Count() == before + 40 && NoClientsLeft(); }, 30s))
            << rec_.Count() - before << " delivered";
        std::lock_guard<std::mutex> lk(rec_.mu);
        for (int s = 0; s < 40; ++s) {
            const Message& m = rec_.messages[before + static_cast<size_t>(s)];
            EXPECT_EQ(m.head.intParam[1], s);
            EXPECT_EQ(m.body, std::string(bodySize, static_cast<char>('a' + s % 26)));
        }
    }
}

// A callback that blocks (a reply send to a client that reads nothing, a
// slow command) holds up only its own client: every other client, whichever
// connected before or after it, is still served.
TEST_F(NetServerTest, ABlockedCallbackHoldsUpNoOtherClient) {
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> served{0};
        void Open() {
            {
                std::lock_guard<std::mutex> lk(mu);
                open = true;
            }
            cv.notify_all();
        }
    } gate;
    // Opened whatever the outcome, so that the server can stop.
    struct Opener {
        Gate& g;
        ~Opener() { g.Open(); }
    } opener{gate};
    auto cb = [](int socket, const tagNETHEAD& head, const void*, unsigned, const void* user) {
        auto* g = static_cast<Gate*>(const_cast<void*>(user));
        if (head.intParam[0] == 1) {
            std::unique_lock<std::mutex> lk(g->mu);
            g->cv.wait(lk, [&] { return g->open; });
        }
        ++g->served;
        tagNETHEAD answer = head;
        answer.bodyLength = 0;
        send(socket, &answer, sizeof answer, MSG_NOSIGNAL);
    };
    ASSERT_EQ(NET_SERVER::SetDataRecvCallback(server_, cb, &gate), 1);
    std::vector<std::unique_ptr<PlainClient>> before, after;
    for (int i = 0; i < 20; ++i) before.push_back(std::make_unique<PlainClient>(port_));
    PlainClient blocker(port_);
    ASSERT_TRUE(blocker.SendAll(Frame(600, 1, 0, "")));
    for (int i = 0; i < 20; ++i) after.push_back(std::make_unique<PlainClient>(port_));
    for (auto* group : {&before, &after}) {
        for (auto& c : *group) {
            ASSERT_TRUE(c->SendAll(Frame(600, 0, 0, "x")));
            tagNETHEAD answer;
            EXPECT_TRUE(c->RecvExact(&answer, sizeof answer, 30s));
        }
    }
    EXPECT_EQ(gate.served.load(), 40);
    gate.Open();
    tagNETHEAD answer;
    EXPECT_TRUE(blocker.RecvExact(&answer, sizeof answer, 30s));
}

TEST_F(NetServerTest, BodyAboveTheCapClosesOnlyThatClient) {
    PlainClient good(port_);
    for (uint32_t length : {lintra::kMaxBodyLength + 1, 0xFFFFFFFFu}) {
        PlainClient bad(port_);
        tagNETHEAD head;
        lintra::InitHead(head, 13);
        head.bodyLength = length;
        ASSERT_TRUE(bad.SendAll(&head, sizeof head));
        EXPECT_TRUE(bad.SeesClose()) << length;
    }
    ASSERT_TRUE(good.SendAll(Frame(10, 1, 2, "abc")));
    tagNETHEAD answer;
    ASSERT_TRUE(good.RecvExact(&answer, sizeof answer));
    EXPECT_EQ(answer.intParam[0], 1);
    EXPECT_EQ(rec_.Count(), 1u);
}

TEST_F(NetServerTest, BodyAtTheCapBoundaryIsRead) {
    // Announcing exactly the cap is allowed; the client then gives up early
    // and nothing is delivered.
    PlainClient client(port_);
    tagNETHEAD head;
    lintra::InitHead(head, 13);
    head.bodyLength = lintra::kMaxBodyLength;
    ASSERT_TRUE(client.SendAll(&head, sizeof head));
    ASSERT_TRUE(client.SendAll(std::string(100000, 'z')));
    EXPECT_FALSE(client.SeesClose(100ms));
    ASSERT_FALSE(NoClientsLeft());
    client.Close();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return NoClientsLeft(); }));
    EXPECT_EQ(rec_.Count(), 0u);
}

// An announced length reserves nothing: memory follows the bytes that
// arrive, so clients announcing large bodies and sending slowly cost little.
TEST_F(NetServerTest, AnnouncedBodiesTakeMemoryOnlyAsTheyArrive) {
    auto rssKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    const long before = rssKb();
    std::vector<std::unique_ptr<PlainClient>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<PlainClient>(port_));
        tagNETHEAD head;
        lintra::InitHead(head, 13);
        head.bodyLength = 200u << 20;
        ASSERT_TRUE(slow.back()->SendAll(&head, sizeof head));
        ASSERT_TRUE(slow.back()->SendAll(std::string(256 * 1024, 'z')));
    }
    EXPECT_FALSE(slow.front()->SeesClose(200ms));
    const long grownMb = (rssKb() - before) / 1024;
    std::printf("RSS growth with 8 announced 200 MiB bodies: %ld MB\n", grownMb);
    EXPECT_LT(grownMb, 300);
    // Whole messages still arrive.
    PlainClient good(port_);
    ASSERT_TRUE(good.SendAll(Frame(10, 1, 2, std::string(300000, 'q'))));
    tagNETHEAD answer;
    ASSERT_TRUE(good.RecvExact(&answer, sizeof answer));
    EXPECT_EQ(rec_.Count(), 1u);
}

TEST_F(NetServerTest, StopServerReturnsAfterARunningCallback) {
    rec_.sleepMs = 200;
    PlainClient client(port_);
    ASSERT_TRUE(client.SendAll(Frame(534, 0, 0, "")));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return rec_.inCallback.load(); }));
    EXPECT_EQ(NET_SERVER::StopServer(server_), 1);
    EXPECT_TRUE(rec_.callbackDone.load());
    server_ = nullptr;
    EXPECT_TRUE(client.SeesClose());
}

TEST_F(NetServerTest, ConnectDisconnectCyclesLeakNoDescriptor) {
    // The log file stays open once the first line is written; open it before counting.
    LOGTEXT::LogInfo("descriptor count baseline");
    // Compared by what each descriptor refers to: one the process held only
    // briefly at the baseline is no leak when it is gone at the end.
    const auto before = testsupport::OpenFds();
    const std::string partial = Frame(10, 0, 0, "0123456789").substr(0, 390);
    for (int i = 0; i < 2000; ++i) {
        PlainClient client(port_);
        ASSERT_GE(client.fd(), 0) << i;
        if (i % 3 == 1) client.SendAll(partial);
        if (i % 3 == 2) client.SendAll(Frame(11, 0, 0, ""));
    }
    {
        // Connections are accepted in order: once this one is answered, every
        // earlier one has been taken from the backlog.
        PlainClient last(port_);
        ASSERT_TRUE(last.SendAll(Frame(11, 0, 0, "")));
        tagNETHEAD answer;
        ASSERT_TRUE(last.RecvExact(&answer, sizeof answer));
    }
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return NoClientsLeft() && testsupport::NewFds(before, testsupport::OpenFds()).empty(); }, 10s))
        << "left open:\n" << testsupport::NewFds(before, testsupport::OpenFds());
}

TEST_F(NetServerTest, HandlesAndSocketsAreChecked) {
    int foreign = 0;
    void* bogus[] = {nullptr, &foreign, reinterpret_cast<void*>(uintptr_t{1})};
    for (void* h : bogus) {
        EXPECT_EQ(NET_SERVER::StopServer(h), 0);
        EXPECT_EQ(NET_SERVER::SetDataRecvCallback(h, &Recorder::OnData, nullptr), 0);
        EXPECT_EQ(NET_SERVER::SendData(h, 3, "x", 1, 1), -1);
        EXPECT_EQ(NET_SERVER::SendDataToAllClient(h, "x", 1, 1), -1);
        EXPECT_EQ(NET_SERVER::GetServerPort(h), -1);
    }
    EXPECT_EQ(NET_SERVER::SendData(server_, 0, "x", 1, 1), 0);
    EXPECT_EQ(NET_SERVER::SendData(server_, 12345, "x", 1, 0), 0);

    // A stopped server's handle is refused from then on, even after new starts.
    void* old = server_;
    ASSERT_EQ(NET_SERVER::StopServer(old), 1);
    server_ = NET_SERVER::StartServer(0);
    ASSERT_NE(server_, nullptr);
    EXPECT_NE(server_, old);
    EXPECT_EQ(NET_SERVER::StopServer(old), 0);
    EXPECT_EQ(NET_SERVER::SendDataToAllClient(old, "x", 1, 1), -1);
}

TEST_F(NetServerTest, SendsReachClientsInOrder) {
    std::vector<PlainClient> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back(port_);
        ASSERT_TRUE(clients.back().SendAll(Frame(901, i, 0, "")));
        tagNETHEAD answer;
        ASSERT_TRUE(clients.back().RecvExact(&answer, sizeof answer));
    }
    int first;
    {
        std::lock_guard<std::mutex> lk(rec_.mu);
        ASSERT_EQ(rec_.messages.size(), 3u);
        first = rec_.messages[0].socket;
    }

    // Queued sends to one client, then blocking and queued sends to all.
    constexpr uint32_t kQueued = 1000;
    for (uint32_t i = 0; i < kQueued; ++i) ASSERT_EQ(NET_SERVER::SendData(server_, first, &i, sizeof i, 0), 0);
    uint32_t marker = 0xABCDEF01u;
    EXPECT_EQ(NET_SERVER::SendDataToAllClient(server_, &marker, sizeof marker, 0), 3);
    std::vector<uint32_t> got(kQueued + 1);
    ASSERT_TRUE(clients[0].RecvExact(got.data(), got.size() * sizeof(uint32_t)));
    for (uint32_t i = 0; i < kQueued; ++i) ASSERT_EQ(got[i], i);
    EXPECT_EQ(got[kQueued], marker);

    const std::string text = "to everyone";
    EXPECT_EQ(NET_SERVER::SendDataToAllClient(server_, text.data(), text.size(), 1), 3);
    EXPECT_EQ(NET_SERVER::SendData(server_, first, text.data(), text.size(), 1), static_cast<int>(text.size()));
    for (int i = 0; i < 3; ++i) {
        std::string buf(i == 0 ? 2 * text.size() : sizeof marker + text.size(), '\0');
        ASSERT_TRUE(clients[i].RecvExact(buf.data(), buf.size())) << i;
        EXPECT_EQ(buf.substr(buf.size() - text.size()), text) << i;
    }
}

// A partial message and the peer's half-close, arriving in any order
// against the worker's reads, always end the client: the close is reported
// once only, so a drain that stops at a short read would miss it for ever.
TEST_F(NetServerTest, APartialMessageThenTheHalfCloseAlwaysEndsTheClient) {
    const std::string frame = Frame(13, 0, 0, std::string(1000, 'p'));
    constexpr int kThreads = 6, kRounds = 150;
    std::atomic<int> missed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const size_t cut = std::vector<size_t>{1, 100, 383, 384, 385, 900}[static_cast<size_t>(r + t) % 6];
                PlainClient client(port_);
                if (!client.SendAll(frame.data(), cut)) {
                    ++missed;
                    continue;
                }
                // The half-close follows at once or after a gap of up to a
                // fraction of a millisecond, so that it lands before, within
                // and after the worker's reads.
                const auto gap = std::chrono::microseconds((r * 7 + t * 13) % 300);
                for (auto end = std::chrono::steady_clock::now() + gap; std::chrono::steady_clock::now() < end;) {
                }
                shutdown(client.fd(), SHUT_WR);
                if (!client.SeesClose(10s)) ++missed;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return NoClientsLeft(); }));
    EXPECT_EQ(rec_.Count(), 0u);
}

// A reply queued for a client is still owed when the same client's next head
// announces a body over the cap: it goes out whole, and only then the close.
TEST_F(NetServerTest, AReplyOwedGoesOutWholeBeforeTheCloseForAnOversizedHead) {
    struct Queued {
        void* server;
        std::string reply;
    } queued{server_, std::string()};
    // Larger than both socket buffers, so most of it waits in the server.
    tagNETHEAD answer;
    lintra::InitHead(answer, 10);
    answer.bodyLength = 8u << 20;
    queued.reply.assign(reinterpret_cast<const char*>(&answer), sizeof answer);
    for (uint32_t i = 0; i < answer.bodyLength; ++i) queued.reply.push_back(static_cast<char>('a' + i % 23));
    auto cb = [](int socket, const tagNETHEAD&, const void*, unsigned, const void* user) {
        auto* q = static_cast<Queued*>(const_cast<void*>(user));
        NET_SERVER::SendData(q->server, socket, q->reply.data(), static_cast<unsigned>(q->reply.size()), 0);
    };
    ASSERT_EQ(NET_SERVER::SetDataRecvCallback(server_, cb, &queued), 1);
    for (uint32_t length : {lintra::kMaxBodyLength + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        PlainClient client(port_);
        tagNETHEAD bad;
        lintra::InitHead(bad, 13);
        bad.bodyLength = length;
        std::string out = Frame(10, 0, 0, "ask");
        out.append(reinterpret_cast<const char*>(&bad), sizeof bad);
        out += std::string(5000, 'x');  // input left unread at the close
        ASSERT_TRUE(client.SendAll(out));
        std::string got(queued.reply.size(), '\0');
        ASSERT_TRUE(client.RecvExact(got.data(), got.size(), 30s));
        EXPECT_TRUE(got == queued.reply);
        EXPECT_TRUE(client.SeesClose(10s));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return NoClientsLeft(); }));
}

// Connects from a chosen loopback address (a peer of its own); -1 on failure.
int ConnectFrom(const char* source, int port, int fd = -1) {
    if (fd < 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Sends one command and waits for its answer.
bool Served(int fd, int tag) {
    const std::string frame = Frame(600, 0, tag, "");
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    tagNETHEAD answer;
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got < sizeof answer && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, reinterpret_cast<char*>(&answer) + got, sizeof answer - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return got == sizeof answer && answer.intParam[1] == tag;
}

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

struct Fds {
    std::vector<int> fds;
    ~Fds() {
        for (int fd : fds) close(fd);
    }
};

// Idle connections by the thousand, and then the descriptors running out:
// a newcomer is still served once the idle ones are past their grace for a
// first command, by one idle connection of the peer that holds the most
// giving way, and a quiet console session of another peer stays.
TEST_F(NetServerTest, IdleConnectionsNeverLockOutANewClientNorAQuietSession) {
    platform::ManualTickSource clock(1000);
    platform::SetTickSource(&clock);
    struct RestoreClock {
        ~RestoreClock() { platform::SetTickSource(nullptr); }
    } restoreClock;
    const int console = ConnectFrom("127.0.0.3", port_);
    ASSERT_GE(console, 0);
    Fds held;
    held.fds.push_back(console);
    ASSERT_TRUE(Served(console, 1));

    // Plenty of descriptors first: two thousand idle peers cost nothing.
    for (int i = 0; i < 2000; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port_);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
    }
    {
        const int fresh = ConnectFrom("127.0.0.4", port_);
        ASSERT_GE(fresh, 0);
        held.fds.push_back(fresh);
        EXPECT_TRUE(Served(fresh, 2));
    }

    // Then the process runs out of descriptors (the server's and these
    // clients' count together): flood until no socket can be made. The
    // sanitizers' own checks need descriptors of their own (they report
    // memory they cannot open a pipe to read as bad), so a sanitized build
    // stops here.
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "running out of descriptors blinds the sanitizers";
#endif
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fresh, 0);
    rlimit lowered = saved;
    lowered.rlim_cur = OpenDescriptors() + 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    struct Restore {
        rlimit r;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &r); }
    } restore{saved};
    for (int i = 0; i < 1000; ++i) {
        const int fd = ConnectFrom("127.0.0.2", port_);
        if (fd < 0) break;
        held.fds.push_back(fd);
    }
    clock.Advance(kPastTheGraceMs);
    ASSERT_GE(ConnectFrom("127.0.0.4", port_, fresh), 0);
    held.fds.push_back(fresh);
    EXPECT_TRUE(Served(fresh, 3));
    EXPECT_TRUE(Served(console, 4));
}

TEST_F(NetServerTest, PortIsFreeAgainAtOnceAfterStop) {
    {
        PlainClient client(port_);
        ASSERT_TRUE(client.SendAll(Frame(11, 0, 0, "")));
        tagNETHEAD answer;
        ASSERT_TRUE(client.RecvExact(&answer, sizeof answer));
        // The server closes first, so its side of the connection lingers.
        ASSERT_EQ(NET_SERVER::StopServer(server_), 1);
        server_ = nullptr;
        EXPECT_TRUE(client.SeesClose());
    }
    server_ = NET_SERVER::StartServer(port_);
    ASSERT_NE(server_, nullptr);
    EXPECT_EQ(NET_SERVER::GetServerPort(server_), port_);

    // A port held by another listener cannot be taken.
    EXPECT_EQ(NET_SERVER::StartServer(port_), nullptr);
    EXPECT_EQ(NET_SERVER::StartServer(70000), nullptr);
}

}  // namespace

namespace {

// Flood sockets the server has closed (refused or dropped) by now.
size_t ClosedByPeer(const std::vector<int>& fds) {
    size_t closed = 0;
    char buf[64];
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) &&
            recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0)
            ++closed;
    }
    return closed;
}

// 1,100 connections from as many addresses that never speak.
void Flood(std::vector<int>& fds, int net, int port) {
    for (int i = 0; i < 1100; ++i) {
        char source[32];
        std::snprintf(source, sizeof source, "127.%d.%d.%d", net, i / 200, i % 200 + 1);
        const int fd = ConnectFrom(source, port);
        if (fd >= 0) fds.push_back(fd);
    }
}

// A command server in a child process of its own under a 1,024-descriptor
// limit (so it takes 512 clients), whose clock moves past a new client's
// grace when the parent asks.
class ChildServer {
public:
    void Start() {
        int toChild[2], toParent[2];
        ASSERT_EQ(pipe2(toChild, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(toParent, O_CLOEXEC), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            rlimit limit{1024, 1024};
            setrlimit(RLIMIT_NOFILE, &limit);
            static Recorder rec;
            // The server's clock moves when the parent asks.
            static platform::ManualTickSource clock(1000);
            platform::SetTickSource(&clock);
            void* server = NET_SERVER::StartServer(0);
            int port = server ? NET_SERVER::GetServerPort(server) : -1;
            if (server) NET_SERVER::SetDataRecvCallback(server, &Recorder::OnData, &rec);
            if (write(toParent[1], &port, sizeof port) != sizeof port) _exit(1);
            for (;;) {
                char c;
                const ssize_t n = read(toChild[0], &c, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n != 1) break;
                clock.Advance(kPastTheGraceMs);
                if (write(toParent[1], &c, 1) != 1) break;
            }
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        toChild_ = toChild[1];
        fromChild_ = toParent[0];
        pollfd p{fromChild_, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1);
        ASSERT_EQ(read(fromChild_, &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
        ASSERT_GT(port_, 0);

        rlimit mine{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
        mine.rlim_cur = std::min<rlim_t>(mine.rlim_max, 8192);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
        ASSERT_GE(mine.rlim_cur, 2600u);
    }
    ~ChildServer() {
        if (child_ <= 0) return;
        close(toChild_);
        int status = 0;
        const bool gone = testsupport::WaitUntil([&] { return waitpid(child_, &status, WNOHANG) == child_; }, 10s);
        if (!gone) {
            kill(child_, SIGKILL);
            waitpid(child_, &status, 0);
        }
        close(fromChild_);
    }
    int port() const { return port_; }
    // Moves the server's clock past the grace and waits until it has.
    bool PastTheGrace() {
        char c = 'g';
        pollfd answer{fromChild_, POLLIN, 0};
        return write(toChild_, &c, 1) == 1 && poll(&answer, 1, 30000) == 1 && read(fromChild_, &c, 1) == 1;
    }

private:
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int port_ = -1;
};

}  // namespace

// A flood from 1,100 addresses against a server under a 1,024-descriptor
// limit (in a child of its own): the console's quiet session, which has
// completed a command, keeps its place, and once the flood is past its grace
// for a first command a newcomer that speaks at once is served; the silent
// newcomers are refused until then.
TEST(NetServerFlood, AConsoleSessionSurvivesAFloodFromManyAddressesUnderTheDescriptorLimit) {
    ChildServer child;
    child.Start();
    if (HasFatalFailure()) return;
    const int port = child.port();
    auto pastTheGrace = [&] { return child.PastTheGrace(); };

    Fds held;
    const int console = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(console, 0);
    held.fds.push_back(console);
    ASSERT_TRUE(Served(console, 1));

    for (int wave : {6, 7}) {
        SCOPED_TRACE(wave);
        std::vector<int> flood;
        Flood(flood, wave, port);
        ASSERT_EQ(flood.size(), 1100u);
        // The server has been full and turned newcomers away.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ClosedByPeer(flood) >= 100; }, 60s));
        // Once a later connection is refused too, the server has turned to
        // every connection of the flood.
        const int probe = ConnectFrom("127.0.0.5", port);
        ASSERT_GE(probe, 0);
        held.fds.push_back(probe);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ClosedByPeer({probe}) == 1; }, 60s));
        ASSERT_TRUE(pastTheGrace());
        const int fresh = ConnectFrom("127.0.0.4", port);
        ASSERT_GE(fresh, 0);
        EXPECT_TRUE(Served(fresh, 10 + wave));
        close(fresh);
        EXPECT_TRUE(Served(console, wave));
        for (int fd : flood) close(fd);
    }
}

// One device floods the command port from a single address with silent
// connections, far more than it takes, all within their grace for a first
// command: the console's session keeps its place, and consoles of another
// address, two of them, get in (the device's newest connections give way)
// and are served, while the device's own next connection is refused.
TEST(NetServerFlood, ConsolesOfAnotherAddressGetInThroughAFloodFromOneAddress) {
    ChildServer child;
    child.Start();
    if (HasFatalFailure()) return;
    const int port = child.port();
    Fds held;
    const int console = ConnectFrom("127.0.0.3", port);
    ASSERT_GE(console, 0);
    held.fds.push_back(console);
    ASSERT_TRUE(Served(console, 1));

    std::vector<int> flood;
    for (int i = 0; i < 600; ++i) {
        const int fd = ConnectFrom("127.18.0.1", port);
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
        held.fds.push_back(fd);
    }
    // The server has been full and turned the device's newcomers away.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ClosedByPeer(flood) >= 600 - 511; }, 60s));
    std::vector<int> consoles;
    for (int tag : {2, 3}) {
        const int fresh = ConnectFrom("127.0.0.4", port);
        ASSERT_GE(fresh, 0);
        held.fds.push_back(fresh);
        consoles.push_back(fresh);
        EXPECT_TRUE(Served(fresh, tag)) << tag;
    }
    const int more = ConnectFrom("127.18.0.1", port);
    ASSERT_GE(more, 0);
    held.fds.push_back(more);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ClosedByPeer({more}) == 1; }, 60s));
    EXPECT_TRUE(Served(console, 4));
    for (int fd : consoles) EXPECT_TRUE(Served(fd, 5));
}
