// A recursive mutex that is handed over in the order it was asked for.
//
// The media list's lock is held by the render loop for most of every frame
// (a software rasteriser compiling a new shader holds it for seconds). A
// plain mutex lets the loop take it again before a woken command thread
// runs, so on busy processors a command could wait frame after frame and
// its console give up on the answer. Here a thread that asks waits for at
// most the holds asked for before its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/FrameDue.h"

namespace core {

class FairRecursiveMutex {
public:
    // A lock over what the output shows: each last release notes a possible
    // change of the picture (unless the thread's holds are quiet).
    enum GuardsPicture { kGuardsPicture };

    FairRecursiveMutex() = default;
    explicit FairRecursiveMutex(GuardsPicture) : m_guardsPicture(true) {}
    FairRecursiveMutex(const FairRecursiveMutex&) = delete;
    FairRecursiveMutex& operator=(const FairRecursiveMutex&) = delete;

    void lock() {
        const std::thread::id me = std::this_thread::get_id();
        std::unique_lock guard(m_state);
        if (m_depth > 0 && m_owner == me) {
            ++m_depth;
            return;
        }
        const uint64_t ticket = m_next++;
        m_turn.wait(guard, [&] { return m_serving == ticket && m_depth == 0; });
        m_owner = me;
        m_depth = 1;
    }

    void unlock() {
        {
            std::lock_guard guard(m_state);
            if (--m_depth > 0) return;
            m_owner = std::thread::id();
            ++m_serving;
        }
        if (m_guardsPicture && !HoldsAreQuiet()) NotePictureChange();
        m_turn.notify_all();
    }

private:
    std::mutex m_state;
    std::condition_variable m_turn;
    std::thread::id m_owner;
    uint32_t m_depth = 0;
    uint64_t m_next = 0;     // the ticket the next thread to ask takes
    uint64_t m_serving = 0;  // the ticket whose turn it is
    const bool m_guardsPicture = false;
};

}  // namespace core
