/*
 * Runs a TCP server for tests that reads requests, each a fixed-size head followed by a body, and
 * answers each one with whatever reply the script callback picks. The constructor binds, listens
 * and starts an accept thread, which starts one worker thread per connection. Workers record each
 * request under mu_ and wake WaitForRequests callers through cv_. Every loop polls stop_ at least
 * every 50 ms. The destructor therefore sets stop_, joins the accept thread, and then joins the
 * workers.
 */
#include "support/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace lintratest {

namespace {

// Reads exactly n bytes unless the peer closes or the server stops; polls so
// that a stop is seen.
bool ReadExact(int fd, void* buf, size_t n, const std::atomic<bool>& stop) {
    auto* p = static_cast<uint8_t*>(buf);
    size_t got = 0;
    while (got < n) {
        if (stop.load()) return false;
        pollfd pfd{fd, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop goes unnoticed while the peer is idle.
        const int pr = ::poll(&pfd, 1, 50);
        if (pr < 0 && errno != EINTR) return false;
        if (pr <= 0) continue;
        const ssize_t r = ::recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        // A zero from recv means the peer closed before all n bytes arrived.
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const void* buf, size_t n) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

// Port 0 lets the system choose a free port, and port_ reads back the actual one.
ScriptedServer::ScriptedServer(Script script, size_t keepBodyBytes)
    : ScriptedServer(std::move(script), "127.0.0.1", 0, keepBodyBytes) {}

ScriptedServer::ScriptedServer(Script script, const char* address, uint16_t port, size_t keepBodyBytes)
    : script_(std::move(script)), keep_(keepBodyBytes) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &addr.sin_addr) != 1) throw std::runtime_error("address");
    addr.sin_port = htons(port);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    stop_.store(true);
    // The accept thread is joined first, so no worker can be added to workers_ after the swap
    // below.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mu_);
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ScriptedServer::CloseListener() {
    std::lock_guard<std::mutex> lock(mu_);
    if (listenFd_ >= 0) {
        ::shutdown(listenFd_, SHUT_RDWR);
    }
}

void ScriptedServer::AcceptLoop() {
    while (!stop_.load()) {
        pollfd pfd{listenFd_, POLLIN, 0};
        const int pr = ::poll(&pfd, 1, 50);
        if (pr <= 0) continue;
        // The loop ends for good once the listening socket reports an error, a hang-up or an
        // invalid descriptor.
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections are numbered from 0 in accept order, and every request records its number.
        const int index = connections_.fetch_add(1);
        std::lock_guard<std::mutex> lock(mu_);
        workers_.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

void ScriptedServer::Serve(int fd, int index) {
    // Body bytes beyond keep_ are read into this 1 MiB buffer and discarded, which keeps the
    // stream aligned on the next head. For example, a 3 MiB body with keep_ 1024 keeps 1024 bytes
    // and discards the rest in chunks of 1048576, 1048576 and 1047552.
    std::vector<uint8_t> drop(1 << 20);
    while (!stop_.load()) {
        Request req;
        req.connection = index;
        if (!ReadExact(fd, &req.head, sizeof req.head, stop_)) break;
        size_t left = req.head.bodyLength;
        const size_t kept = std::min(left, keep_);
        req.body.resize(kept);
        if (kept && !ReadExact(fd, req.body.data(), kept, stop_)) break;
        left -= kept;
        bool ok = true;
        while (left > 0 && ok) {
            const size_t n = std::min(left, drop.size());
            ok = ReadExact(fd, drop.data(), n, stop_);
            left -= n;
        }
        if (!ok) break;
        const uint32_t command = req.head.command;
        // The reply is decided before the request is recorded. A waiter woken below can therefore
        // run before the reply is written.
        Reply reply = script_(req);
        {
            std::lock_guard<std::mutex> lock(mu_);
            requests_.push_back(std::move(req));
        }
        cv_.notify_all();
        // A Close reply sends nothing and drops the connection. Silent sends nothing and waits for
        // the next request. Raw writes only the body bytes, with no head.
        if (reply.kind == Reply::Kind::Close) break;
        if (reply.kind == Reply::Kind::Silent) continue;
        if (reply.kind == Reply::Kind::Raw) {
            if (!WriteAll(fd, reply.body.data(), reply.body.size())) break;
            continue;
        }
        // bodyLength is always overwritten with the actual body size, whatever the script set.
        reply.head.bodyLength = static_cast<uint32_t>(reply.body.size());
        // A command of 0 echoes the request's command, unless headAsIs asks for the head to go out
        // unchanged.
        if (!reply.headAsIs && reply.head.command == 0) reply.head.command = command;
        bool sent = true;
        // times below 1 still sends once, and times 3 sends the head and body three times in a
        // row.
        for (int n = 0; n < std::max(1, reply.times) && sent; ++n) {
            sent = WriteAll(fd, &reply.head, sizeof reply.head) &&
                   (reply.body.empty() || WriteAll(fd, reply.body.data(), reply.body.size()));
        }
        if (!sent) break;
    }
    ::close(fd);
}

std::vector<Request> ScriptedServer::Requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

size_t ScriptedServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_.size();
}

bool ScriptedServer::WaitForRequests(size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false if the deadline passes with fewer than n requests recorded.
    return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

}  // namespace lintratest
