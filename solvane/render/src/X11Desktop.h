// The few X11 calls of the output window: window class, task-bar state,
// global hot keys, screen-saver suspension and GLX swap control. Each does
// nothing when the application does not run on X11.
#pragma once

#include <cstdint>
#include <vector>

namespace x11desk {

bool OnX11();
void SetWmClass(uint32_t window, const char* instance, const char* className);
// Adds _NET_WM_STATE_SKIP_TASKBAR to the window (mapped or not).
void SetSkipTaskbar(uint32_t window, bool mapped);
// Suspends (or resumes) the screen saver and display power saving for as
// long as this client lives.
void SuspendScreenSaver(bool suspend);
// Whether a GLX swap-interval extension is offered.
bool SwapControlAvailable();
// Sets the swap interval of the drawable; the context must be current on it.
bool SetSwapInterval(uint32_t window, int interval);

// From here on a lost X connection (the X server ended, the connection
// broke) no longer ends the process at once from whichever thread noticed
// it, as Xlib and Qt do by default, in the middle of everything. It is noted
// (ConnectionLost) for the render loop, which ends the program in order;
// found inside a call on the main thread that cannot go on, endNow runs
// there (it does not return), and another thread that finds it waits for
// that end. Null: the defaults stand again.
void EndInOrderOnConnectionLoss(void (*endNow)());
// Whether the X connection of the output (or an Xlib display of this
// process) was lost.
bool ConnectionLost();

// Global Ctrl+F2 and Ctrl+F3 grabbed on the root window, with every
// combination of the lock modifiers.
class HotKeys {
public:
    enum Id { kNone = 0, kMinimise = 1, kRestore = 2 };
    ~HotKeys() { Unregister(); }
    bool Register();
    void Unregister();
    // Which hot key an xcb event is (kNone for anything else).
    Id Match(const void* xcbEvent) const;

private:
    std::vector<uint16_t> m_modifiers;
    uint8_t m_keyMinimise = 0;
    uint8_t m_keyRestore = 0;
    uint32_t m_root = 0;
    bool m_registered = false;
};

}  // namespace x11desk
