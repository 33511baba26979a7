// The three ways commands reach the server (binary heads on the command port
// and by multicast, text lines on the user port, text lines on the serial
// central-control port), the text-command interpreter, and the one lock that
// serialises them all.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/FairMutex.h"
#include "lintra/netdef.h"

class CMediaManager;

// Taken by every entry before it builds or dispatches a command, released
// before the answer is sent. Always before the core's own lock.
core::FairRecursiveMutex& GlobalCommandLock();

// The reply head a command's handlers start from: the request it answers
// (so a client can tell which request that is), with the result at 0 (what a
// command without handler answers) and no body. Handlers put their result
// and values over it.
tagNETHEAD ReplyHeadFor(const tagNETHEAD& request);

// No answer is sent for a command delivered with this socket (multicast).
inline constexpr int kNoReplySocket = lintra::kNoReplySocket;

// Handles one binary command: 901 goes straight to the time handler, every
// other code to the dispatcher; then the reply head and its body go back on
// the socket unless it is kNoReplySocket. Callback of the command server.
void OnProtocolData(int socket, const tagNETHEAD& head, const void* data, unsigned length, const void* user);
// Callback of the multicast receiver: executed, never answered.
void OnMulticastData(int source, const tagNETHEAD& head, const void* data, unsigned length, const void* sender);
// OnProtocolData with the core given.
void ServeProtocolCommand(CMediaManager& core, int socket, const tagNETHEAD& head, const void* data,
                          unsigned length, void* user);
// The connection whose command runs on this thread: a number of its own
// (never 0, never that of another connection, whatever address it comes
// from) while a command from a connection runs (command or text port), 0
// otherwise (multicast, serial commands, the server's own). The scope sets
// it for as long as it lives.
uint32_t CommandOrigin();
// The number of the connection on `socket`: the same for every command of
// one connection, another for the next connection on the same descriptor.
uint32_t ConnectionOrigin(int socket);
// Whether the connection numbered `origin` is still open (one that has sent
// a command and not been closed since).
bool ConnectionOpen(uint32_t origin);
// A number no connection has: what stands for "whoever it came from".
inline constexpr uint32_t kAnyConnection = 0xFFFFFFFFu;
class CommandOriginScope {
public:
    explicit CommandOriginScope(uint32_t origin);
    ~CommandOriginScope();
    CommandOriginScope(const CommandOriginScope&) = delete;
    CommandOriginScope& operator=(const CommandOriginScope&) = delete;

private:
    uint32_t m_previous;
};

// The command and its reply without the sending (tests, other entries).
int32_t ExecuteProtocolCommand(CMediaManager& core, const tagNETHEAD& head, const void* data, unsigned length,
                               void* user, tagNETHEAD& reply, std::vector<uint8_t>& replyBody);

// The text-command interpreter. Trailing CR, LF and NUL are removed first.
// Returns -1 for an unknown keyword, 1 for a command handled locally or
// refused, otherwise the dispatcher's result. head receives the command;
// reply starts as ReplyHeadFor(head) once the keyword has made one.
int ParseUserCommand(CMediaManager& core, tagNETHEAD& head, const char* line, tagNETHEAD& reply,
                     std::vector<uint8_t>& replyBody);
int ParseUserCommand(tagNETHEAD& head, const char* line, tagNETHEAD& reply, std::vector<uint8_t>& replyBody);

// The bytes a text command is answered with: "invalid", "ok", "fail", the
// reply body (520) or the two doubles of the reply (516). The whole exchange
// runs under the global command lock; logText names the entry in the log.
std::string AnswerUserCommand(CMediaManager& core, const std::string& line, bool serial);

// Text callback of the user port server; the chunk carries its length.
int OnUserCommand(int socket, const char* data, int length);
// Receive callback of the central-control serial port.
void OnSerialCommand(const char* data, size_t length);

// Central control on the serial port: 1 open (thread started), 0 not.
int StartCentralControl(int port, int baud, int dataBits, int stopBits, int parity);
// False when the serial thread could not be joined (it may still call the core).
bool StopCentralControl();
int IsCentralControlOpen();
