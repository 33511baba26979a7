/*
 * A TCP proxy for tests that stands between a client and a server. It forwards requests unchanged
 * and lets a rule delay, duplicate, rewrite or cut short each reply. The constructor binds,
 * listens and starts an accept thread. Each accepted connection gets a relay thread that opens its
 * own server connection and frames both directions by their tagNETHEAD heads. Replies are matched
 * to requests in arrival order, judged by the current rule, and queued with a send time that never
 * falls before the reply ahead. The destructor sets stop_, which both loops check at least every
 * 50 ms, and joins all threads.
 */
#include "support/ReplyProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

namespace lintratest {

namespace {

using Clock = std::chrono::steady_clock;

// Loops until all n bytes are sent. EINTR retries, while an error or a zero-byte send fails.
// MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
bool SendWhole(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Returns a connected socket or -1. inet_pton accepts only a dotted IPv4 literal, not a host name.
int ConnectTo(const std::string& address, uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    // Disables Nagle's delay, so small replies go out at once and the timing a rule sets is kept.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Cuts a byte stream into heads and the bodies they announce.
class Framer {
public:
    // Takes bytes in; each whole message (head and body) goes to `whole`.
    template <class F>
    void Feed(const uint8_t* p, size_t n, F&& whole) {
        // Bytes accumulate across calls, so a message split over several recv calls is emitted
        // once it is complete.
        buffer_.insert(buffer_.end(), p, p + n);
        for (;;) {
            if (buffer_.size() < sizeof(tagNETHEAD)) return;
            tagNETHEAD head;
            std::memcpy(&head, buffer_.data(), sizeof head);
            // The whole size is the head plus bodyLength: with bodyLength 10, nothing is emitted
            // until sizeof head + 10 bytes are buffered.
            const size_t size = sizeof head + head.bodyLength;
            if (buffer_.size() < size) return;
            // The copy includes the head; a buffer holding two messages emits both in this loop.
            whole(head, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(size)));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(size));
        }
    }

private:
    std::vector<uint8_t> buffer_;
};

}  // namespace

ReplyProxy::ReplyProxy(const std::string& address, uint16_t port, const std::string& serverAddress,
                       uint16_t serverPort, Rule rule)
    : serverAddress_(serverAddress), serverPort_(serverPort), rule_(std::move(rule)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    // Port 0 picks a free port, and getsockname reads the chosen one into port_.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    listenFd_ = fd;
    // Started last, once listenFd_ is set, because AcceptLoop reads it.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

ReplyProxy::~ReplyProxy() {
    // stop_ is set first, so the accept loop exits within its 50 ms poll and adds no relay after
    // the swap below.
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(mu_);
        // Swapped out under the lock so the joins run without holding mu_, which the relays take
        // to record requests.
        relays.swap(relays_);
    }
    for (std::thread& t : relays) t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void ReplyProxy::SetRule(Rule rule) {
    std::lock_guard lock(mu_);
    rule_ = std::move(rule);
}

std::vector<ReplyProxy::Request> ReplyProxy::Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

ReplyProxy::Action ReplyProxy::Judge(const tagNETHEAD& request, const tagNETHEAD& reply, int connection) {
    // The rule is copied under the lock and called outside it, so SetRule can run meanwhile. With
    // no rule set, the default Action is returned.
    Rule rule;
    {
        std::lock_guard lock(mu_);
        rule = rule_;
    }
    return rule ? rule(request, reply, connection) : Action{};
}

void ReplyProxy::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The 50 ms timeout makes the loop recheck stop_ regularly.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Numbers connections from 0 in accept order; rules receive this number.
        const int index = connections_.fetch_add(1);
        std::lock_guard lock(mu_);
        relays_.emplace_back([this, fd, index] { Relay(fd, index); });
    }
}

void ReplyProxy::Relay(int client, int index) {
    // Each client connection gets its own server connection; if that fails, the client is closed.
    const int server = ConnectTo(serverAddress_, serverPort_);
    if (server < 0) {
        ::close(client);
        return;
    }
    struct Out {
        Clock::time_point at;
        std::vector<uint8_t> bytes;
    };
    // out holds replies waiting for their send time, in order; asked holds request heads that are
    // not yet answered.
    std::deque<Out> out;
    std::deque<tagNETHEAD> asked;
    Framer requests, replies;
    bool muted = false;  // half a head went out: nothing more does
    std::vector<uint8_t> buffer(1 << 16);
    bool open = true;
    while (open && !stop_) {
        // Poll waits until the front reply is due, capped at 50 ms; an overdue reply gives 0.
        int wait = 50;
        if (!out.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(out.front().at - Clock::now());
            wait = int(std::clamp<long long>(left.count(), 0, 50));
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        const int r = ::poll(p, 2, wait);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            // The client closing ends the relay.
            if (n <= 0) break;
            // Each complete request head is queued for matching and recorded with the connection
            // index; the raw bytes are forwarded as they came, whether or not they form whole
            // messages.
            requests.Feed(buffer.data(), size_t(n), [&](const tagNETHEAD& head, const std::vector<uint8_t>&) {
                asked.push_back(head);
                std::lock_guard lock(mu_);
                requests_.push_back({head, index});
            });
            if (!SendWhole(server, buffer.data(), size_t(n))) break;
        }
        if (r > 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::recv(server, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            replies.Feed(buffer.data(), size_t(n), [&](const tagNETHEAD& head, const std::vector<uint8_t>& reply) {
                tagNETHEAD request{};
                // A reply with no outstanding request is judged against a zeroed head.
                if (!asked.empty()) {
                    request = asked.front();
                    asked.pop_front();
                }
                // After a HalfHead, later replies still consume their requests, but nothing more
                // is sent.
                if (muted) return;
                const Action action = Judge(request, head, index);
                // In order: never before the reply ahead of it.
                Clock::time_point at = Clock::now() + action.delay;
                // A 100 ms delay queued behind a reply still waiting 300 ms waits for that one, so
                // send times never go backwards.
                if (!out.empty()) at = std::max(at, out.back().at);
                // rewrite returns the whole new message, head included.
                const std::vector<uint8_t> whole = action.rewrite ? action.rewrite(reply) : reply;
                switch (action.kind) {
                case Action::Kind::Pass:
                    out.push_back({at, whole});
                    break;
                case Action::Kind::Twice:
                    out.push_back({at, whole});
                    out.push_back({at, whole});
                    break;
                case Action::Kind::HalfHead:
                    // Only the first half of the head's bytes goes out.
                    out.push_back({at, std::vector<uint8_t>(whole.begin(), whole.begin() + sizeof(tagNETHEAD) / 2)});
                    muted = true;
                    break;
                }
            });
        }
        // Sends each reply whose time has come; a failed send closes the relay.
        while (!out.empty() && out.front().at <= Clock::now()) {
            if (!SendWhole(client, out.front().bytes.data(), out.front().bytes.size())) {
                open = false;
                break;
            }
            out.pop_front();
        }
    }
    ::close(server);
    ::close(client);
}

}  // namespace lintratest
