#include "ClientShare.h"

#include <map>

#include "platform/tick.h"

namespace lintra {

int ClientToDrop(const std::vector<ClientStanding>& clients, uint32_t newcomer, uint32_t now) {
    std::map<uint32_t, size_t> perAddress;
    std::map<uint32_t, size_t> completedPerAddress;
    for (const ClientStanding& c : clients) {
        ++perAddress[c.address];
        if (c.completed) ++completedPerAddress[c.address];
    }
    const auto held = perAddress.find(newcomer);
    const size_t newcomerHolds = newcomer == kUnknownNewcomer || held == perAddress.end() ? 0 : held->second;
    // After the exchange the newcomer's address holds no more than the one
    // that gave way: a lone client never qualifies, nor one of the
    // newcomer's own address.
    auto crowdedOverNewcomer = [&](const ClientStanding& c) { return perAddress[c.address] >= newcomerHolds + 2; };
    auto withinGrace = [&](const ClientStanding& c) {
        return !c.spoke && platform::TickDiff(now, c.connectedAt) < kFirstCommandGraceMs;
    };
    auto pick = [&](auto eligible, auto before) {
        int victim = -1;
        for (size_t i = 0; i < clients.size(); ++i) {
            const ClientStanding& c = clients[i];
            if (c.busy || !eligible(c)) continue;
            if (victim < 0 || before(c, clients[static_cast<size_t>(victim)])) victim = static_cast<int>(i);
        }
        return victim;
    };
    auto age = [&](const ClientStanding& c) { return platform::TickDiff(now, c.connectedAt); };

    // Never completed and past the grace: the most crowded address, then
    // the oldest.
    int victim = pick([&](const ClientStanding& c) { return !c.completed && !withinGrace(c); },
                      [&](const ClientStanding& a, const ClientStanding& b) {
                          const size_t na = perAddress[a.address], nb = perAddress[b.address];
                          if (na != nb) return na > nb;
                          return age(a) > age(b);
                      });
    if (victim >= 0) return victim;
    // Never completed, within the grace: only to a newcomer of a less
    // crowded address; the most crowded address, then the newest, so that
    // the older ones keep the rest of their grace.
    victim = pick([&](const ClientStanding& c) { return !c.completed && withinGrace(c) && crowdedOverNewcomer(c); },
                  [&](const ClientStanding& a, const ClientStanding& b) {
                      const size_t na = perAddress[a.address], nb = perAddress[b.address];
                      if (na != nb) return na > nb;
                      return age(a) < age(b);
                  });
    if (victim >= 0) return victim;
    // Completed: the most crowded address, the longest idle; the last of
    // its address stays.
    return pick(
        [&](const ClientStanding& c) {
            return c.completed && completedPerAddress[c.address] >= 2 &&
                   (c.address == newcomer || crowdedOverNewcomer(c));
        },
        [&](const ClientStanding& a, const ClientStanding& b) {
            const size_t na = perAddress[a.address], nb = perAddress[b.address];
            if (na != nb) return na > nb;
            return platform::TickDiff(now, a.lastValid) > platform::TickDiff(now, b.lastValid);
        });
}

}  // namespace lintra
