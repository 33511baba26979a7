// A command-port relay between the console and a display server, for the
// tests of a server that answers late, half or twice: it listens on an
// address and port of the test's own namespace, connects each client on to
// the server, passes the requests as they come and hands every whole reply
// (head and body) to a rule that says what the client gets of it: the
// reply, late, twice, cut short or made up. Replies keep their order on each
// connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lintra/netdef.h"

namespace lintratest {

class ReplyProxy {
public:
    struct Action {
        enum class Kind {
            Pass,      // the reply, after `delay`
            Twice,     // the reply twice, after `delay`
            HalfHead,  // half its head after `delay`, then nothing more on this connection
        };
        Kind kind = Kind::Pass;
        std::chrono::milliseconds delay{0};
        // When set, what the client gets in place of the reply (its head
        // and body as they came, whole): a server whose answer is untrue.
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>& whole)> rewrite;
    };
    // Called on the relay's thread for every whole reply: the request it
    // answers (the oldest unanswered on that connection), the reply, and the
    // connection's index (0 for the first accepted).
    using Rule = std::function<Action(const tagNETHEAD& request, const tagNETHEAD& reply, int connection)>;

    // Listens on address:port (a fixed port only inside a test's own
    // namespace) and relays to serverAddress:serverPort.
    ReplyProxy(const std::string& address, uint16_t port, const std::string& serverAddress, uint16_t serverPort,
               Rule rule = nullptr);
    ~ReplyProxy();
    ReplyProxy(const ReplyProxy&) = delete;
    ReplyProxy& operator=(const ReplyProxy&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    uint16_t Port() const { return port_; }
    // The rule for replies from now on (null: every reply passes at once).
    void SetRule(Rule rule);
    int Connections() const { return connections_.load(); }
    // A request relayed, and the connection it came on.
    struct Request {
        tagNETHEAD head{};
        int connection = 0;
    };
    // Requests relayed so far, over every connection, in their order.
    std::vector<Request> Requests() const;

private:
    void AcceptLoop();
    void Relay(int client, int index);
    Action Judge(const tagNETHEAD& request, const tagNETHEAD& reply, int connection);

    std::string serverAddress_;
    uint16_t serverPort_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;
    mutable std::mutex mu_;
    Rule rule_;
    std::vector<Request> requests_;
    std::vector<std::thread> relays_;
};

}  // namespace lintratest
