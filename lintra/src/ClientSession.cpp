#include "lintra/ClientSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <iterator>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "DisconnectNotifier.h"
#include "lintra/netcodes.h"
#include "platform/packed.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace {

std::atomic<uint32_t> g_receiveBudgetMs{5000};

// The late-reply limit in receive budgets.
constexpr uint32_t kLateLimitBudgets = 6;
// What a session holds for a server that is catching up; more means it
// cannot catch up.
constexpr size_t kMaxHeldRequests = 4096;
constexpr size_t kMaxHeldBytes = 64u * 1024u * 1024u;
// Longest single wait on the socket: a Disconnect meanwhile is seen within it.
constexpr int kWaitSliceMs = 100;

// LatePatience objects alive on this thread.
thread_local int t_patience = 0;

// Servers that could not be reached at the last try, by address and port: a
// caller that tries again every second names an outage once, and its end.
std::mutex g_unreachableLock;
std::set<std::string> g_unreachable;

void NoteReachable(const char* address, unsigned port, bool reachable) {
    const std::string key = std::string(address) + ':' + std::to_string(port);
    std::lock_guard<std::mutex> lk(g_unreachableLock);
    if (reachable) {
        if (g_unreachable.erase(key) != 0) std::fprintf(stderr, "Connected to the server %s again\n", key.c_str());
    } else if (g_unreachable.insert(key).second) {
        std::fprintf(stderr, "Cannot Connect the server %s!\n", key.c_str());
    }
}

// Milliseconds left of `budget` since `start`; -1 once more than the budget
// has passed. Never 0 while time remains, so a wait always waits.
int RemainingMs(uint32_t start, uint32_t budget) {
    const uint32_t elapsed = platform::TickDiff(platform::GetTickCount(), start);
    if (elapsed > budget) return -1;
    return static_cast<int>(std::max<uint32_t>(1, budget - elapsed));
}

// Waits for `events` on fd for at most ms; >0 ready, 0 time-out, <0 error.
int PollFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// Receives up to length bytes within the budget counted from start; returns
// the count received. Ends early when the peer closes, on a socket error or
// when `abort` is set.
size_t RecvWithin(int fd, void* buffer, size_t length, uint32_t start, uint32_t budget,
                  const std::atomic<bool>* abort = nullptr) {
    auto* p = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
        const int left = RemainingMs(start, budget);
        if (left < 0) break;
        const int r = PollFor(fd, POLLIN, std::min(left, kWaitSliceMs));
        if (r < 0) break;
        // What has come is read whatever else happens; only a wait ends early.
        if (r == 0) {
            if (abort && abort->load()) break;
            continue;
        }
        const ssize_t n = recv(fd, p + got, length - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            break;
        }
    }
    return got;
}

// Sends every byte; gives up when the peer takes nothing for a whole budget,
// or at once when `abort` is set (a Disconnect must not wait behind a send
// to a server that takes nothing).
bool SendAll(int fd, const void* data, size_t length, uint32_t budget, const std::atomic<bool>* abort = nullptr) {
    const auto* p = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const uint32_t start = platform::GetTickCount();
            bool room = false;
            for (;;) {
                const int left = RemainingMs(start, budget);
                if (left < 0 || (abort && abort->load())) break;
                const int r = PollFor(fd, POLLOUT, std::min(left, kWaitSliceMs));
                if (r < 0) break;
                if (r > 0) {
                    room = true;
                    break;
                }
            }
            if (room) continue;
        }
        return false;
    }
    return true;
}

// Whether bytes [from, to) of the reply head are those of its request.
bool SameBytes(const tagNETHEAD& request, const tagNETHEAD& reply, size_t from, size_t to) {
    return std::memcmp(reinterpret_cast<const char*>(&request) + from, reinterpret_cast<const char*>(&reply) + from,
                       to - from) == 0;
}

bool SameText(const tagNETHEAD& request, const tagNETHEAD& reply) {
    return std::memcmp(request.textParam, reply.textParam, sizeof request.textParam) == 0;
}

// A reply is its request's head with the result at +4 and, for some
// commands, fields of the answer written over others. A server that answered
// one request twice leaves a stray copy in the stream that names the same
// command as the next request of its kind: the fields that name what a
// request is about (its media's place and times, its file, its channel and
// sub-code, its value) tell them apart where the command alone does not.
// Only fields that the server hands back unchanged are compared.
bool CarriesItsRequest(const tagNETHEAD& request, const tagNETHEAD& reply) {
    constexpr size_t kRect = 20, kRectEnd = 36;    // placement of an add or update
    constexpr size_t kTimes = 44, kTimesEnd = 60;  // start and stop times
    constexpr size_t kTail = 8, kTailEnd = offsetof(tagNETHEAD, bodyLength);
    switch (request.command) {
    // Setters answered with their result alone: all but the result slot
    // (where the channel or handle was) comes back.
    case NETCMD::SetVertexData:
    case NETCMD::SetGlobalColor:
    case NETCMD::SetCurrentTimeLine:
    case NETCMD::MuteMedia:
    case NETCMD::HideMedia:
    case NETCMD::SetPlayRate:
        return SameBytes(request, reply, kTail, kTailEnd);
    // The handle of an add is its answer; a refusal writes its reason at +8
    // and in the text, and every answer writes +8.
    case NETCMD::AddMedia:
        return SameBytes(request, reply, kRect, kRectEnd) && SameBytes(request, reply, kTimes, kTimesEnd) &&
               (reply.intParam[0] == 0 || SameText(request, reply));
    // An update answers with the handle it updated, or 0.
    case NETCMD::UpdateMedia:
        return SameBytes(request, reply, kRect, kRectEnd) && SameBytes(request, reply, kTimes, kTimesEnd) &&
               (reply.intParam[0] == 0 || (reply.intParam[0] == request.intParam[0] && SameText(request, reply)));
    // Uploads name their file by its name and identity (from +4; the
    // result takes its first four bytes). A check answers the size held
    // at +44.
    case NETCMD::UploadQuery:
    case NETCMD::UploadStart:
    case NETCMD::UploadEnd:
        return SameBytes(request, reply, kTail, kTimes) && SameText(request, reply);
    // A chunk: its place at +44, the identity at +84.
    case NETCMD::UploadData:
        return SameBytes(request, reply, kTimes, kTimes + 8) && SameBytes(request, reply, 84, 124) &&
               SameText(request, reply);
    default:
        return true;
    }
}

// A setter that only sets what a newer one of the same kind to the same
// object sets again: a whole warp grid, a colour setting or the edge values
// of one channel (the channel at +4, the sub-code or flag at +8).
bool Supersedable(const tagNETHEAD& head) {
    switch (head.command) {
    case NETCMD::SetVertexData:
        return head.intParam[1] == NETCMD::VertexSub::Whole;
    case NETCMD::SetGlobalColor:
    case NETCMD::SetEdgeEliminateParam:
        return true;
    default:
        return false;
    }
}

bool SameObject(const tagNETHEAD& a, const tagNETHEAD& b) {
    return a.command == b.command && a.intParam[0] == b.intParam[0] && a.intParam[1] == b.intParam[1];
}

}  // namespace

CClientSession::CClientSession()
    : socket_(-1),
      connected_(0),
      notifyWindow_(nullptr),
      notifyMessage_(0),
      serverAddress_{},
      serverPort_(0),
      noticeId_(0),
      abort_(false),
      broken_(false),
      owed_(false),
      owedSince_(0),
      owedRequest_{},
      waitingLate_(false),
      lateCommands_(0),
      heldBytes_(0),
      heldCount_(0),
      heldOverflow_(false) {}

CClientSession::LatePatience::LatePatience() { ++t_patience; }
CClientSession::LatePatience::~LatePatience() { --t_patience; }

CClientSession::~CClientSession() { Disconnect(); }

void CClientSession::SetCallback(LintraDisconnectCallback callback, void* user) {
    lintra::SetDisconnectCallback(callback, user);
}

void CClientSession::SetMessageNotify(void* window, int message) {
    std::lock_guard<std::mutex> lk(infoMutex_);
    notifyWindow_ = window;
    notifyMessage_ = message;
}

void CClientSession::SetReceiveBudgetMs(uint32_t ms) { g_receiveBudgetMs = ms; }
uint32_t CClientSession::ReceiveBudgetMs() { return g_receiveBudgetMs; }
uint32_t CClientSession::LateReplyLimitMs() { return ReceiveBudgetMs() * kLateLimitBudgets; }

bool CClientSession::IsCatchingUp() const {
    return owed_.load() || waitingLate_.load() || heldCount_.load() > 0;
}

int CClientSession::ConnectServer(const char* ip, unsigned port, int timeoutSeconds) {
    Disconnect();
    std::lock_guard lk(mutex_);
    abort_ = false;
    broken_ = false;
    lateCommands_ = 0;
    ForgetLateStateLocked();
    char address[32];
    {
        std::lock_guard<std::mutex> info(infoMutex_);
        platform::CopyTextField(serverAddress_, sizeof serverAddress_, ip ? ip : "");
        serverPort_ = port;
        std::memcpy(address, serverAddress_, sizeof address);
    }
    LOGTEXT::LogInfo("connect to %s:%d. timeout=%d", address, static_cast<int>(port), timeoutSeconds);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    const bool valid = port <= 0xFFFF && inet_pton(AF_INET, address, &sa.sin_addr) == 1;

    if (timeoutSeconds <= 0 || !valid) {
        int rc = -1;
        if (!valid) {
            errno = EINVAL;
        } else {
            rc = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
            if (rc != 0 && errno == EINTR) {
                // The connection goes on in the background: wait for its outcome.
                if (PollFor(fd, POLLOUT, -1) > 0) {
                    int err = -1;
                    socklen_t len = sizeof err;
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    rc = err == 0 ? 0 : -1;
                    errno = err;
                }
            }
        }
        if (rc != 0) {
            const int e = errno;
            close(fd);
            if (timeoutSeconds <= 0)
                LOGTEXT::LogError("connect failed .e=%d", e);
            else
                LOGTEXT::LogError("connect time failed .e=%d", e);
            if (valid) NoteReachable(address, port, false);
            return 0;
        }
    } else if (!ConnectTimeout(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa, timeoutSeconds)) {
        LOGTEXT::LogError("connect time failed .e=%d", errno);
        NoteReachable(address, port, false);
        return 0;
    }
    NoteReachable(address, port, true);

    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    noticeId_ = lintra::RegisterForDisconnect(fd);
    socket_ = fd;
    connected_ = 1;
    return 1;
}

int CClientSession::ConnectServer2(const wchar_t* ip, unsigned port, int timeoutSeconds) {
    if (!ip) return 0;
    char narrow[32] = {};
    for (size_t i = 0; i + 1 < sizeof narrow && ip[i]; ++i)
        narrow[i] = (ip[i] > 0 && ip[i] < 0x80) ? static_cast<char>(ip[i]) : '?';
    return ConnectServer(narrow, port, timeoutSeconds);
}

int CClientSession::ConnectTimeout(int socket, const sockaddr* address, int length, int seconds) {
    const int flags = fcntl(socket, F_GETFL);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int err = -1;
    if (connect(socket, address, static_cast<socklen_t>(length)) == 0) {
        err = 0;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        const int ms = seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000;
        const int r = PollFor(socket, POLLOUT, ms);
        if (r > 0) {
            socklen_t len = sizeof err;
            if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        } else {
            err = r == 0 ? ETIMEDOUT : errno;
        }
    } else {
        err = errno;
    }
    fcntl(socket, F_SETFL, flags);
    if (err == 0) return 1;
    close(socket);
    errno = err;
    return 0;
}

const wchar_t* CClientSession::GetServerIp() const {
    // One buffer per thread: a call on another thread never overwrites it.
    thread_local wchar_t buffer[32];
    std::lock_guard<std::mutex> lk(infoMutex_);
    size_t i = 0;
    for (; i + 1 < 32 && serverAddress_[i]; ++i) {
        const auto c = static_cast<unsigned char>(serverAddress_[i]);
        buffer[i] = c < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
    buffer[i] = L'\0';
    return buffer;
}

std::string CClientSession::GetServerAddress() const {
    std::lock_guard<std::mutex> lk(infoMutex_);
    return std::string(serverAddress_, strnlen(serverAddress_, sizeof serverAddress_));
}

unsigned CClientSession::GetServerPort() const {
    std::lock_guard<std::mutex> lk(infoMutex_);
    return serverPort_;
}

int CClientSession::Disconnect() {
    int fd;
    uint64_t id;
    // An exchange waiting on the socket lets go at once.
    abort_ = true;
    {
        std::lock_guard lk(mutex_);
        fd = socket_.exchange(-1);
        connected_ = 0;
        id = noticeId_;
        noticeId_ = 0;
        ForgetLateStateLocked();
    }
    if (fd >= 0) {
        // Deregister first: our own shutdown must not look like the server
        // leaving, and the descriptor must not be reused while named.
        const bool mayClose = lintra::DeregisterForDisconnect(fd, id);
        shutdown(fd, SHUT_RDWR);
        if (mayClose) close(fd);
    }
    return 1;
}

void CClientSession::ShutdownLocked() {
    // The stream may hold part of a request or of a reply: it can never be
    // trusted again. The disconnect notice tells the owner.
    const int fd = socket_;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    broken_ = true;
    ForgetLateStateLocked();
}

void CClientSession::ForgetLateStateLocked() {
    owed_ = false;
    waitingLate_ = false;
    std::lock_guard held(heldMutex_);
    held_.clear();
    heldBytes_ = 0;
    heldCount_ = 0;
    heldOverflow_ = false;
}

int CClientSession::SendData(const void* data, int length, int) {
    std::lock_guard lk(mutex_);
    const int fd = socket_;
    if (!connected_ || fd < 0) return -1;
    if (length > 0) PollFor(fd, POLLOUT, static_cast<int>(std::min<uint32_t>(ReceiveBudgetMs(), INT_MAX)));
    return static_cast<int>(send(fd, data, length < 0 ? 0 : static_cast<size_t>(length),
                                 MSG_NOSIGNAL | MSG_DONTWAIT));
}

int CClientSession::RecvData(void* buffer, int length, int) {
    std::lock_guard lk(mutex_);
    const int fd = socket_;
    if (!connected_ || fd < 0) return -1;
    if (length <= 0) return 0;
    return static_cast<int>(RecvWithin(fd, buffer, static_cast<size_t>(length),
                                       platform::GetTickCount(), ReceiveBudgetMs()));
}

int CClientSession::SendAllLocked(const void* data, size_t length) {
    if (SendAll(socket_, data, length, ReceiveBudgetMs(), &abort_)) return 1;
    ShutdownLocked();
    return 0;
}

CClientSession::ReplyState CClientSession::ReadReplyLocked(const tagNETHEAD& request, tagNETHEAD& reply,
                                                            void** replyBody, int firstByteMs) {
    if (replyBody) *replyBody = nullptr;
    const int fd = socket_;
    if (fd < 0) return ReplyState::kBroken;
    // The first byte may be late: a busy server has not begun to answer.
    const uint32_t waitStart = platform::GetTickCount();
    for (;;) {
        const int left = firstByteMs <= 0 ? 0 : RemainingMs(waitStart, static_cast<uint32_t>(firstByteMs));
        if (left < 0) return ReplyState::kLate;
        const int r = PollFor(fd, POLLIN, std::min(left, kWaitSliceMs));
        if (r > 0) break;
        if (r < 0) return ReplyState::kBroken;
        if (abort_) return ReplyState::kAborted;
        if (left == 0) return ReplyState::kLate;
    }
    // Once begun, the reply comes whole within the budget.
    const uint32_t start = platform::GetTickCount();
    const uint32_t budget = ReceiveBudgetMs();
    if (RecvWithin(fd, &reply, sizeof reply, start, budget, &abort_) != sizeof reply)
        return abort_ ? ReplyState::kAborted : ReplyState::kBroken;
    // A reply carries its request's head: one that names another command,
    // or other fields than the request's, answers some other request (a
    // server that answered one twice), and whatever follows on this stream
    // could be taken for the wrong reply.
    if (reply.command != request.command) {
        LOGTEXT::LogError("command %u: the reply names command %u, the stream is out of step", request.command,
                          reply.command);
        return ReplyState::kBroken;
    }
    if (!CarriesItsRequest(request, reply)) {
        LOGTEXT::LogError("command %u: the reply carries another request's fields, the stream is out of step",
                          request.command);
        return ReplyState::kBroken;
    }
    const uint32_t length = reply.bodyLength;
    if (length > lintra::kMaxBodyLength) return ReplyState::kBroken;
    if (length == 0) return ReplyState::kGot;
    if (replyBody) {
        char* kept = new (std::nothrow) char[length];
        if (!kept) return ReplyState::kBroken;
        if (RecvWithin(fd, kept, length, start, budget, &abort_) != length) {
            delete[] kept;
            return abort_ ? ReplyState::kAborted : ReplyState::kBroken;
        }
        *replyBody = kept;
        return ReplyState::kGot;
    }
    // Nobody wants it, but it must leave the stream to keep it aligned.
    static constexpr size_t kChunk = 64 * 1024;
    char scratch[kChunk];
    size_t left = length;
    while (left > 0) {
        const size_t want = std::min(left, kChunk);
        if (RecvWithin(fd, scratch, want, start, budget, &abort_) != want)
            return abort_ ? ReplyState::kAborted : ReplyState::kBroken;
        left -= want;
    }
    return ReplyState::kGot;
}

CClientSession::ReplyState CClientSession::SendAndReadLocked(tagNETHEAD& head, const void* body, void** replyBody,
                                                             bool patient) {
    if (!SendAllLocked(&head, sizeof head)) return ReplyState::kBroken;
    if (head.bodyLength != 0 && !SendAllLocked(body, head.bodyLength)) return ReplyState::kBroken;
    const uint32_t sent = platform::GetTickCount();
    tagNETHEAD reply;
    const tagNETHEAD request = head;
    ReplyState r =
        ReadReplyLocked(request, reply, replyBody, static_cast<int>(std::min<uint32_t>(ReceiveBudgetMs(), INT_MAX)));
    if (r == ReplyState::kLate && patient) {
        // The server is busy: wait for it, while other exchanges hold their
        // requests rather than wait for the lock.
        waitingLate_ = true;
        const uint32_t limit = LateReplyLimitMs();
        const uint32_t spent = platform::TickDiff(platform::GetTickCount(), sent);
        r = ReadReplyLocked(request, reply, replyBody,
                            spent < limit ? static_cast<int>(std::min<uint32_t>(limit - spent, INT_MAX)) : 0);
        waitingLate_ = false;
        if (r == ReplyState::kLate) {
            LOGTEXT::LogError("command %u: no reply within %u ms, the server is taken for gone", head.command, limit);
            ShutdownLocked();
            return ReplyState::kBroken;
        }
        if (r == ReplyState::kGot) LOGTEXT::LogInfo("command %u: the late reply came after %u ms", head.command,
                                                     platform::TickDiff(platform::GetTickCount(), sent));
    }
    switch (r) {
    case ReplyState::kGot:
        head = reply;
        return r;
    case ReplyState::kLate:
        // Owed: read before any later reply, so that none is taken for another's.
        LOGTEXT::LogInfo("command %u: no reply within %u ms, owed", head.command, ReceiveBudgetMs());
        owedSince_ = sent;
        owedRequest_ = request;
        owed_ = true;
        ++lateCommands_;
        return r;
    case ReplyState::kBroken:
        ShutdownLocked();
        return r;
    case ReplyState::kAborted:
        return r;
    }
    return r;
}

bool CClientSession::CatchUpLocked(bool patient) {
    for (;;) {
        if (!connected_ || socket_ < 0 || broken_) return false;
        if (heldOverflow_) {
            LOGTEXT::LogError("more commands than a session holds wait for a server that does not answer: shut down");
            ShutdownLocked();
            return false;
        }
        if (owed_) {
            const uint32_t limit = LateReplyLimitMs();
            const uint32_t age = platform::TickDiff(platform::GetTickCount(), owedSince_);
            if (age >= limit) {
                LOGTEXT::LogError("a reply owed for %u ms: the server is taken for gone", age);
                ShutdownLocked();
                return false;
            }
            if (patient) waitingLate_ = true;
            tagNETHEAD dropped;
            const ReplyState r =
                ReadReplyLocked(owedRequest_, dropped, nullptr, patient ? static_cast<int>(limit - age) : 0);
            waitingLate_ = false;
            if (r == ReplyState::kLate && !patient) return false;
            if (r == ReplyState::kAborted) return false;
            if (r != ReplyState::kGot) {
                if (r == ReplyState::kLate)
                    LOGTEXT::LogError("a reply owed for %u ms: the server is taken for gone", limit);
                ShutdownLocked();
                return false;
            }
            LOGTEXT::LogInfo("the owed reply came after %u ms",
                             platform::TickDiff(platform::GetTickCount(), owedSince_));
            owed_ = false;
        }
        HeldRequest next;
        {
            std::lock_guard held(heldMutex_);
            if (held_.empty()) return true;
            next = std::move(held_.front());
            held_.pop_front();
            heldBytes_ -= next.body.size();
            heldCount_ = held_.size();
        }
        const ReplyState r = SendAndReadLocked(next.head, next.body.empty() ? nullptr : next.body.data(), nullptr,
                                               patient);
        if (r == ReplyState::kBroken || r == ReplyState::kAborted) return false;
        // Answered, or owed: the loop reads it before the next one goes.
    }
}

bool CClientSession::HoldLocked(const tagNETHEAD& head, const void* body) {
    std::lock_guard held(heldMutex_);
    if (heldOverflow_) return false;
    // A drag made while the server owes a reply reaches it as its last step,
    // not step by step: a held setter gives way to a newer one of the same
    // kind and object, when only such setters lie between them.
    if (Supersedable(head)) {
        for (auto it = held_.rbegin(); it != held_.rend() && Supersedable(it->head); ++it) {
            if (!SameObject(it->head, head)) continue;
            heldBytes_ -= it->body.size();
            held_.erase(std::next(it).base());
            break;
        }
    }
    if (held_.size() >= kMaxHeldRequests || heldBytes_ + head.bodyLength > kMaxHeldBytes) {
        heldOverflow_ = true;
        return false;
    }
    HeldRequest r;
    r.head = head;
    if (head.bodyLength != 0) {
        const auto* p = static_cast<const char*>(body);
        r.body.assign(p, p + head.bodyLength);
    }
    heldBytes_ += r.body.size();
    held_.push_back(std::move(r));
    heldCount_ = held_.size();
    ++lateCommands_;
    return true;
}

bool CClientSession::LockOrHold(const tagNETHEAD& head, const void* body) {
    for (;;) {
        if (mutex_.try_lock_for(std::chrono::milliseconds(20))) return true;
        // The lock is taken by an exchange that waits for a busy server:
        // this request takes its turn behind it instead of waiting.
        if (waitingLate_ && connected_ && !broken_) {
            if (head.bodyLength == 0 || (body && head.bodyLength <= lintra::kMaxBodyLength)) HoldLocked(head, body);
            return false;
        }
    }
}

int CClientSession::ExchangeLocked(tagNETHEAD& head, const void* body, void** replyBody) {
    if (replyBody) *replyBody = nullptr;
    if (!connected_ || socket_ < 0 || broken_) return 0;
    // Refused before anything is sent: the server would take the next
    // request's bytes as this body, or close on an oversized one.
    if (head.bodyLength != 0 && (!body || head.bodyLength > lintra::kMaxBodyLength)) return 0;
    const bool patient = t_patience > 0;
    if (!CatchUpLocked(patient)) {
        // Still owed: this request waits its turn with the others held.
        if (connected_ && socket_ >= 0 && !broken_ && !abort_) HoldLocked(head, body);
        return 0;
    }
    return SendAndReadLocked(head, body, replyBody, patient) == ReplyState::kGot ? 1 : 0;
}

bool CClientSession::CatchUp() {
    std::unique_lock lk(mutex_, std::try_to_lock);
    if (lk.owns_lock() && connected_ && socket_ >= 0 && !broken_) CatchUpLocked(false);
    return IsCatchingUp();
}

int CClientSession::SendSimpleCommand(tagNETHEAD& head) {
    // A head announcing a body has none to send here: refused before anything goes.
    if (head.bodyLength != 0) return 0;
    if (!LockOrHold(head, nullptr)) return 0;
    std::lock_guard lk(mutex_, std::adopt_lock);
    return ExchangeLocked(head, nullptr, nullptr);
}

int CClientSession::SendAdvancedCommand(tagNETHEAD& head, const void* body, void** replyBody) {
    if (replyBody) *replyBody = nullptr;
    if (!LockOrHold(head, body)) return 0;
    std::lock_guard lk(mutex_, std::adopt_lock);
    return ExchangeLocked(head, body, replyBody);
}
