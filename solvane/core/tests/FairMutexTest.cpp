#include "core/FairMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

using core::FairRecursiveMutex;
using namespace std::chrono_literals;

void Spin(std::chrono::microseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// The render loop's pattern: take the lock, work, let go, take it again at
// once. A command thread that asks meanwhile must get it after the hold in
// progress, not after however many the loop manages before it is scheduled.
TEST(FairRecursiveMutexTest, AThreadThatAsksComesBeforeAHolderThatTakesItAgain) {
    FairRecursiveMutex m;
    std::atomic<int> holds{0};
    std::atomic<bool> stop{false};
    std::thread hog([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            std::lock_guard lock(m);
            ++holds;
            Spin(200us);
        }
    });
    for (int round = 0; round < 20; ++round) {
        const int before = holds.load();
        while (holds.load() < before + 3) std::this_thread::yield();
        const int asked = holds.load();
        int got;
        {
            std::lock_guard lock(m);
            got = holds.load();
        }
        // The hold in progress when it asked, and at most one the loop had
        // begun to ask for by then.
        EXPECT_LE(got - asked, 2) << "round " << round;
    }
    stop = true;
    hog.join();
}

TEST(FairRecursiveMutexTest, TheHolderTakesItAgainAndOthersWaitUntilItsLastUnlock) {
    FairRecursiveMutex m;
    std::atomic<bool> got{false};
    m.lock();
    m.lock();
    std::thread other([&] {
        std::lock_guard lock(m);
        got = true;
    });
    m.unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got) << "taken by another thread before its holder's last unlock";
    m.unlock();
    other.join();
    EXPECT_TRUE(got);
}

}  // namespace
