#include "media/ReadyTime.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

namespace readytime {

namespace {
// Room for a PC busier than when a time was learnt: the time is taken this
// many times, and this much besides.
constexpr double kMargin = 2.0;
constexpr double kSlackSeconds = 1.0;
}  // namespace

double Crowding() {
    static std::atomic<double> crowding{1.0};
    static std::atomic<int64_t> readAt{INT64_MIN};
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (readAt.exchange(now) != now) {
        double load[1] = {0.0};
        const double cpus = std::max(1u, std::thread::hardware_concurrency());
        if (getloadavg(load, 1) == 1) crowding = std::max(1.0, load[0] / cpus);
    }
    return crowding.load();
}

double Bound(double idleSeconds) { return kMargin * std::max(0.0, idleSeconds) * Crowding() + kSlackSeconds; }

}  // namespace readytime
