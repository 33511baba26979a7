// Which client gives way when a server holds as many clients as it may.
// Clients that never completed a valid command and are past their grace for
// a first command (or spoke only what was no command) go first, those of the
// address holding the most connections before others, the oldest first, so
// that silent connections cannot hold the server for ever.
//
// Within its grace a client gives way only to a newcomer from an address
// holding at least two connections fewer than its own: the address holding
// the most connections gives way first, its newest connection first. So one
// device opening connections faster than the grace runs out cannot keep a
// controller of another address off the port, while a client that is the
// only one of its address is never pushed out by a flood from many
// addresses, nor by one from its own (the newcomer is refused instead).
//
// Only then does a client that completed a command go, the longest idle of
// the address holding the most connections, never the last such client of
// its address, and only to a newcomer of its own address (which replaces
// its stale connections) or of an address holding at least two connections
// fewer: a flood cannot thin out the controllers that keep their
// connections open. Nobody is dropped for idleness alone while there is
// room.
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

// Stands for a newcomer whose address is not known yet (no real peer has
// it): it counts as an address holding no connection.
inline constexpr uint32_t kUnknownNewcomer = 0;

// The index of the client to drop to make room for a newcomer from the
// address newcomer (network order, as ClientStanding::address) at tick now;
// -1 when none may go (the newcomer is then refused).
int ClientToDrop(const std::vector<ClientStanding>& clients, uint32_t newcomer, uint32_t now);

}  // namespace lintra
