#include "ClientShare.h"

#include <map>

#include "platform/tick.h"

namespace lintra {

int ClientToDrop(const std::vector<ClientStanding>& clients, uint32_t now) {
    std::map<uint32_t, size_t> perAddress;
    std::map<uint32_t, size_t> completedPerAddress;
    for (const ClientStanding& c : clients) {
        ++perAddress[c.address];
        if (c.completed) ++completedPerAddress[c.address];
    }
    int victim = -1;
    // Never completed: only those past their grace (or that spoke only what
    // was no command), the most crowded address first, then the oldest. A
    // client within its grace never gives way to a newer one.
    auto withinGrace = [&](const ClientStanding& c) {
        return !c.spoke && platform::TickDiff(now, c.connectedAt) < kFirstCommandGraceMs;
    };
    auto silentBefore = [&](const ClientStanding& a, const ClientStanding& b) {
        const size_t na = perAddress[a.address], nb = perAddress[b.address];
        if (na != nb) return na > nb;
        return platform::TickDiff(now, a.connectedAt) > platform::TickDiff(now, b.connectedAt);
    };
    for (size_t i = 0; i < clients.size(); ++i) {
        const ClientStanding& c = clients[i];
        if (c.busy || c.completed || withinGrace(c)) continue;
        if (victim < 0 || silentBefore(c, clients[static_cast<size_t>(victim)])) victim = static_cast<int>(i);
    }
    if (victim >= 0) return victim;
    // Completed: the most crowded address, the longest idle; the last of
    // its address stays.
    auto idleBefore = [&](const ClientStanding& a, const ClientStanding& b) {
        const size_t na = perAddress[a.address], nb = perAddress[b.address];
        if (na != nb) return na > nb;
        return platform::TickDiff(now, a.lastValid) > platform::TickDiff(now, b.lastValid);
    };
    for (size_t i = 0; i < clients.size(); ++i) {
        const ClientStanding& c = clients[i];
        if (c.busy || !c.completed || completedPerAddress[c.address] < 2) continue;
        if (victim < 0 || idleBefore(c, clients[static_cast<size_t>(victim)])) victim = static_cast<int>(i);
    }
    return victim;
}

}  // namespace lintra
