#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/settings.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netdef.h"
#include "platform/textcodec.h"
#include "support/support.h"

namespace {

// A display server stand-in on 127.0.0.1 (port 0): records every command
// head and answers with `answer`, or closes the connection unanswered.
class HeadServer {
public:
    // Binding to port 0 lets the kernel choose a free loopback port; getsockname writes it back
    // into the same struct. The accept thread starts only after port_ is set.
    explicit HeadServer(bool answer) : answer_(answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            ADD_FAILURE() << "listener";
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // Setting stop_ ends the 50 ms polls in Run and ReadAll, so the join returns even while a
    // client stays connected. Run joins its per-connection threads before it returns.
    ~HeadServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    unsigned port() const { return port_; }
    std::vector<tagNETHEAD> heads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heads_;
    }

private:
    // Returns true only when all n bytes arrived; returns false on peer close, on error, or when
    // stopped partway.
    bool ReadAll(int c, void* to, size_t n) {
        auto* p = static_cast<char*>(to);
        while (n > 0 && !stop_) {
            pollfd pf{c, POLLIN, 0};
            if (::poll(&pf, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(c, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return n == 0;
    }
    void Serve(int c) {
        tagNETHEAD head;
        // A head is read whole, then the body length is copied bytewise from its field offset.
        while (ReadAll(c, &head, sizeof head)) {
            uint32_t bodyLength;
            std::memcpy(&bodyLength, reinterpret_cast<const char*>(&head) + offsetof(tagNETHEAD, bodyLength), 4);
            // A body length over 1 MiB ends the connection instead of allocating it.
            if (bodyLength > (1u << 20)) break;
            std::vector<char> body(bodyLength);
            if (bodyLength && !ReadAll(c, body.data(), bodyLength)) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                heads_.push_back(head);
            }
            if (!answer_) break;
            // The reply echoes the head with intParam set to 0 and no body.
            tagNETHEAD reply = head;
            const int32_t zero = 0;
            const uint32_t noBody = 0;
            std::memcpy(reinterpret_cast<char*>(&reply) + offsetof(tagNETHEAD, intParam), &zero, 4);
            std::memcpy(reinterpret_cast<char*>(&reply) + offsetof(tagNETHEAD, bodyLength), &noBody, 4);
            if (::send(c, &reply, sizeof reply, MSG_NOSIGNAL) != ssize_t(sizeof reply)) break;
        }
        ::close(c);
    }
    void Run() {
        std::vector<std::thread> served;
        while (!stop_) {
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // Each connection gets its own thread, so several sessions can be served at once.
            if (c >= 0) served.emplace_back([this, c] { Serve(c); });
        }
        for (std::thread& t : served) t.join();
    }

    bool answer_;
    int fd_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<tagNETHEAD> heads_;
    std::thread thread_;
};

// Reads a 4-byte integer at any byte offset of a head, with no field name or alignment needed.
int32_t intAt(const tagNETHEAD& h, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const char*>(&h) + offset, 4);
    return v;
}

class ApplySettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        // Settings written below land in the temporary directory, not the user's config; the old
        // value is restored in TearDown.
        setenv("XDG_CONFIG_HOME", dir.str().c_str(), 1);
        c.clearProject();
        kestrane::GeneralSettings g;
        g.showCluster = QString::fromUtf8("展厅");
        g.refreshRate = 75;
        g.serverAutoStart = true;
        ASSERT_TRUE(g.write());
    }
    void TearDown() override {
        // Mode 2 drops every session that session() opened before the project is cleared.
        for (const QString& ip : ips) c.clientSession(ip, 2);
        c.setConnected(false);
        c.clearProject();
        if (hadOld)
            setenv("XDG_CONFIG_HOME", oldValue.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    void device(int id, const char* ip) {
        DeviceRecord d;
        d.serverIp = QString::fromLatin1(ip);
        c.devices().insert(id, d);
    }
    // The session of a server address, connected to a stand-in.
    void session(const char* ip, const HeadServer& server) {
        ips.append(QString::fromLatin1(ip));
        // Mode 1 creates the session; ConnectServer gives 1 on success.
        CKestraneStageServer* s = c.clientSession(QString::fromLatin1(ip), 1);
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->ConnectServer("127.0.0.1", server.port(), 2), 1);
    }

    // Sends the settings and waits for every server's answer on this
    // thread's event loop: the result, or -1 when nothing was sent.
    int apply() {
        std::optional<bool> result;
        // A false return means nothing was sent, reported as -1. Otherwise events are pumped for
        // up to 20 s until the callback sets result; -2 means it never came.
        if (!c.applyGeneralSettings([&result](bool ok) { result = ok; })) return -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!result && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return result ? int(*result) : -2;
    }

    // argc and argv are declared before app, so they are built first and outlive it, because
    // QCoreApplication keeps a reference to argc.
    int argc = 1;
    char name[16] = "apply_settings";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    GConfig& c = GConfig::instance();
    testsupport::TempDir dir;
    bool hadOld = false;
    std::string oldValue;
    QStringList ips;
};

}  // namespace

TEST_F(ApplySettingsTest, EachServerGetsTheConfigurationOnce) {
    HeadServer a(true), b(true);
    device(1, "10.9.0.1");
    device(2, "10.9.0.2");
    // Devices 1 and 3 share an address, so server a must record one head, not two.
    device(3, "10.9.0.1");
    device(4, "10.9.0.3");  // no session: skipped
    session("10.9.0.1", a);
    session("10.9.0.2", b);
    c.setConnected(true);
    EXPECT_EQ(apply(), 1);

    const std::vector<tagNETHEAD> heads = a.heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(b.heads().size(), 1u);
    const tagNETHEAD& h = heads.front();
    // Offsets 4 to 12 carry the values written in SetUp: 75, 1 and the default 0.
    EXPECT_EQ(uint32_t(intAt(h, 0)), 12u);
    EXPECT_EQ(intAt(h, 4), 75);  // refresh rate
    EXPECT_EQ(intAt(h, 8), 1);   // server auto-start
    EXPECT_EQ(intAt(h, 12), 0);  // server auto-load
    // The cluster text reaches the server as GBK.
    const std::string gbk = platform::Utf8ToGbk("展厅");
    // The encoded text at offset 44 must be followed by its terminating zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h) + 44, gbk.size() + 1), gbk + std::string(1, '\0'));
}

TEST_F(ApplySettingsTest, NotConnectedSendsNothing) {
    HeadServer a(true);
    device(1, "10.9.0.1");
    session("10.9.0.1", a);
    c.setConnected(false);
    EXPECT_EQ(apply(), -1);
    EXPECT_TRUE(c.waitForServerLinks(5000));
    EXPECT_TRUE(a.heads().empty());
}

TEST_F(ApplySettingsTest, AFailingServerMakesItFalseAndTheOthersStillGetIt) {
    HeadServer failing(false), fine(true);
    device(1, "10.9.0.1");
    device(2, "10.9.0.2");
    session("10.9.0.1", failing);
    session("10.9.0.2", fine);
    c.setConnected(true);
    // The closing server makes the result false, yet the other server still got its head.
    EXPECT_EQ(apply(), 0);
    EXPECT_EQ(failing.heads().size(), 1u);
    EXPECT_EQ(fine.heads().size(), 1u);
}
