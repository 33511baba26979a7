// Which client gives way when a server holds as many clients as it may.
// A client is given a while to send its first command, and within it no
// newer client pushes it out: a flood of connections cannot drop one that
// is about to speak; when only such clients are left, the newcomer is
// refused instead. Clients that never completed a valid command and are
// past their grace (or spoke only what was no command) go first, those of
// the address holding the most connections before others, the oldest
// first, so that silent connections cannot hold the server for ever. Only
// then does a client that completed a command go, the longest idle of the
// address holding the most connections, and never the last such client of
// its address. Nobody is dropped for idleness alone while there is room.
#pragma once

#include <cstdint>
#include <vector>

namespace lintra {

struct ClientStanding {
    uint32_t address = 0;      // the peer's IPv4 address
    uint32_t connectedAt = 0;  // tick of its accept
    uint32_t lastValid = 0;    // tick of its last valid command, when completed
    bool completed = false;    // it has completed a valid command
    bool spoke = false;        // it has sent something, valid or not
    bool busy = false;         // being served now: never dropped
};

// How long a client may take to send its first command before it counts
// as idle.
inline constexpr uint32_t kFirstCommandGraceMs = 10000;

// The index of the client to drop to make room for one more at tick now;
// -1 when none may go (the newcomer is then refused).
int ClientToDrop(const std::vector<ClientStanding>& clients, uint32_t now);

}  // namespace lintra
