// TCP client of the command protocol: one object per display server, one
// request (head and optional body) outstanding at a time.
//
// A server that is busy may answer late. A reply that has not begun within
// the receive budget, on a connection that is still sound, is owed: the
// exchange fails, but the connection stays, and the owed reply is read (and
// dropped) before any later one, so that no reply is ever taken for another
// request's. While a reply is owed the server is catching up: commands of
// other exchanges are held, in order, and go out once it has answered; a
// held whole warp grid, colour setting or edge values of one channel gives
// way to a newer one of the same kind and channel, when only such setters
// lie between them, so that a drag made meanwhile goes out as its last step. A
// thread that holds a LatePatience waits for its own late reply instead,
// up to LateReplyLimitMs. A server that owes a reply for longer than that is
// taken for gone: the connection is shut down, and the disconnect notice
// says so, as for a server that closed it.
//
// A reply carries its request's head. A reply head that names another
// command than its request's, or that changed a field the server hands back
// unchanged (a server that answered one request twice, or out of turn),
// means the stream is out of step: the connection is shut down the same way,
// and nothing on it is read as the answer to a later request. Besides the
// command, a reply must carry back: for an add or an update of a media, its
// place and times (and, when accepted, its file name; an update's answer is
// its handle or 0); for the upload steps, the file's name and identity (and
// a chunk's place); for the grid, colour, time, mute, hide and rate setters,
// every field after the result.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "lintra/netdef.h"

struct sockaddr;

// Called once per connection when the server side closes it (or after the
// session shut a misaligned connection down); never for a local Disconnect.
// Runs on the library's notifier thread: hand the data to your own thread.
using LintraDisconnectCallback = void (*)(int socket, void* user);

class CClientSession {
public:
    CClientSession();
    ~CClientSession();  // as Disconnect

    // A session owns its socket; a copy would close it twice. There is no
    // copy construction and no copy assignment.
    CClientSession(const CClientSession&) = delete;
    CClientSession& operator=(const CClientSession&) = delete;

    int IsConnected() const { return connected_.load(); }
    int GetSocket() const { return socket_.load(); }

    // Process-wide; set it before connecting. Waits for a callback that is
    // running at this moment, so that the old user pointer may be released
    // once this returns (do not call it while holding a lock the callback takes).
    static void SetCallback(LintraDisconnectCallback callback, void* user);

    // There is no window system notice on this platform: the values are only
    // stored. Disconnect notices always go through SetCallback's function.
    void SetMessageNotify(void* window, int message);

    // 1 connected, 0 failed. timeoutSeconds <= 0: blocking connect.
    int ConnectServer(const char* ip, unsigned port, int timeoutSeconds = 0);
    // Wide text is UTF-32 wchar_t here; an IPv4 address is plain ASCII, any
    // other character becomes '?' (and the address then fails to parse).
    int ConnectServer2(const wchar_t* ip, unsigned port, int timeoutSeconds = 0);
    // Connects `socket` within `seconds`; 1 connected, else 0 with the socket
    // closed and errno telling why.
    int ConnectTimeout(int socket, const sockaddr* address, int length, int seconds);

    // The address of the last connect as wide text, in a buffer of the calling
    // thread (valid until that thread's next call).
    const wchar_t* GetServerIp() const;
    // The address and port of the last connect, for connecting again.
    std::string GetServerAddress() const;
    unsigned GetServerPort() const;

    int Disconnect();  // always 1

    // One send of the bytes (waiting at most the receive budget for room);
    // -1 when not connected or on error.
    int SendData(const void* data, int length, int flags = 0);
    // Bytes received within the receive budget (possibly fewer than asked);
    // -1 when not connected, 0 for length <= 0.
    int RecvData(void* buffer, int length, int flags = 0);

    // 1 when the head went out and a whole reply head naming the same
    // command came back into `head`; an announced reply body is read and
    // dropped. A head announcing a body
    // is refused (0) before anything is sent. 0 also when the reply was late
    // (it is owed) or the request was held for a server catching up (it goes
    // out later, its reply dropped).
    int SendSimpleCommand(tagNETHEAD& head);
    // As above plus the request body (`head.bodyLength` bytes; refused when
    // the length is non-zero and `body` is null). An announced reply body is
    // handed out through `replyBody` (allocated with new char[], release with
    // delete[]) or dropped when `replyBody` is null; *replyBody is null when
    // there is none or on failure.
    int SendAdvancedCommand(tagNETHEAD& head, const void* body, void** replyBody);

    // How long one receive (reply head, reply body, RecvData) may take in all;
    // 5000 ms unless changed (tests shorten it). Process-wide.
    static void SetReceiveBudgetMs(uint32_t ms);
    static uint32_t ReceiveBudgetMs();

    // How long a server may owe a reply before it is taken for gone: six
    // receive budgets (30 s), twice the time after which a display server's
    // own watchdog restarts it over a command that does not end.
    static uint32_t LateReplyLimitMs();

    // While an object of this class lives, the exchanges its thread makes
    // wait past the receive budget for a reply that is late, as long as the
    // connection stays sound, up to LateReplyLimitMs from the request. A
    // worker that brings a server up to date uses it: a slow answer then
    // delays its work rather than ends it.
    class LatePatience {
    public:
        LatePatience();
        ~LatePatience();
        LatePatience(const LatePatience&) = delete;
        LatePatience& operator=(const LatePatience&) = delete;
    };

    // The server owes a reply that did not come within the receive budget,
    // or commands are held for it meanwhile.
    bool IsCatchingUp() const;
    // The stream was shut down (an exchange broke, a reply named another
    // command, a reply owed past the limit): the disconnect notice follows,
    // and nothing more goes out on this connection.
    bool IsBroken() const { return broken_.load(); }
    // Commands, since the connect, that were held while the server caught
    // up or whose reply did not come in time (those of a LatePatience
    // exchange excepted): what went out late, or was done later than asked.
    uint64_t LateCommands() const { return lateCommands_.load(); }
    // Without waiting for another exchange: reads the owed reply when it
    // has come, then sends what was held, each waiting for its reply within
    // the receive budget; shuts the connection down when the owed reply is
    // past LateReplyLimitMs. Returns IsCatchingUp(). The owner calls it
    // now and then while the server catches up, so that held commands go
    // out even when nothing else is sent.
    bool CatchUp();

private:
    // What became of a reply.
    enum class ReplyState { kGot, kLate, kBroken, kAborted };
    struct HeldRequest {
        tagNETHEAD head;
        std::vector<char> body;
    };

    // Takes the exchange lock (true), or holds the request (false) when the
    // server is catching up and another exchange waits for it meanwhile.
    bool LockOrHold(const tagNETHEAD& head, const void* body);
    bool HoldLocked(const tagNETHEAD& head, const void* body);
    int SendAllLocked(const void* data, size_t length);
    // Reads one reply whose first byte may take `firstByteMs` to come; once
    // it has begun it must come whole within the receive budget. The body
    // goes to *replyBody when not null, else it is dropped.
    // A reply that does not carry `request` back breaks the stream.
    ReplyState ReadReplyLocked(const tagNETHEAD& request, tagNETHEAD& reply, void** replyBody, int firstByteMs);
    // The owed reply and the held requests, before a new request goes out.
    // False while a reply is still owed (or the connection was shut).
    bool CatchUpLocked(bool patient);
    // Sends one request and waits for its reply as the calling thread may.
    ReplyState SendAndReadLocked(tagNETHEAD& head, const void* body, void** replyBody, bool patient);
    int ExchangeLocked(tagNETHEAD& head, const void* body, void** replyBody);
    void ShutdownLocked();
    void ForgetLateStateLocked();

    std::atomic<int> socket_;
    std::atomic<int> connected_;
    void* notifyWindow_;
    int32_t notifyMessage_;
    char serverAddress_[32];
    uint32_t serverPort_;
    // Guards the four fields above, so that reading the address never waits
    // for an exchange in progress.
    mutable std::mutex infoMutex_;
    // Registration with the notifier thread (0: none).
    uint64_t noticeId_;
    // Held for one whole exchange so that two threads never interleave bytes.
    mutable std::timed_mutex mutex_;
    // Set by Disconnect so that an exchange waiting on the socket ends at
    // once rather than hold the lock through its wait.
    std::atomic<bool> abort_;
    // The stream was shut down after a broken or hopeless exchange.
    std::atomic<bool> broken_;
    // A reply is owed since owedSince_ (the tick its request went out).
    std::atomic<bool> owed_;
    uint32_t owedSince_;
    // The request whose reply is owed: the reply must carry it back.
    tagNETHEAD owedRequest_;
    // A LatePatience exchange waits past the receive budget.
    std::atomic<bool> waitingLate_;
    std::atomic<uint64_t> lateCommands_;
    // Requests held while the server catches up, oldest first.
    mutable std::mutex heldMutex_;
    std::deque<HeldRequest> held_;
    size_t heldBytes_;
    std::atomic<size_t> heldCount_;
    // More was to be held than the session keeps: the server cannot catch
    // up, and the next exchange shuts the stream down.
    std::atomic<bool> heldOverflow_;
};
