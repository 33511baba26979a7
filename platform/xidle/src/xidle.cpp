/*
 * Keeps a private X connection for idle time, keep-awake and screen-saver suspension, opened by
 * Open and released by Close or the destructor. Every member but LastError takes the Impl's mutex,
 * so threads can share one object. Idle time and suspension need the MIT-SCREEN-SAVER info;
 * keep-awake needs only the display.
 */
#include "platform/xidle.h"

#include "platform/xdisplay.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace platform {

// All fields are guarded by mu; info stays null when the display lacks the screen-saver extension.
struct XIdle::Impl {
    std::mutex mu;
    Display* dpy = nullptr;
    XScreenSaverInfo* info = nullptr;
    bool dpms = false;
    std::string error;
};

XIdle::XIdle() : impl_(std::make_unique<Impl>()) {}

XIdle::~XIdle() { Close(); }

bool XIdle::Open(const char* display) {
    // Called before taking the lock, because Close takes the same non-recursive mutex.
    Close();
    std::lock_guard lock(impl_->mu);
    impl_->dpy = XOpenDisplay(display);
    if (!impl_->dpy) {
        // A null name makes Xlib use $DISPLAY, so the message names that one.
        impl_->error = "cannot open display " + (display ? "\"" + std::string(display) + "\"" : XDisplayName());
        return false;
    }
    int event = 0, error = 0;
    if (XScreenSaverQueryExtension(impl_->dpy, &event, &error)) impl_->info = XScreenSaverAllocInfo();
    // Open still succeeds without the extension; HasIdleTime reports it.
    if (!impl_->info) impl_->error = "the display has no MIT-SCREEN-SAVER extension";
    impl_->dpms = DPMSQueryExtension(impl_->dpy, &event, &error) && DPMSCapable(impl_->dpy);
    return true;
}

void XIdle::Close() {
    std::lock_guard lock(impl_->mu);
    if (impl_->info) XFree(impl_->info);
    impl_->info = nullptr;
    if (impl_->dpy) XCloseDisplay(impl_->dpy);
    impl_->dpy = nullptr;
    impl_->dpms = false;
}

bool XIdle::IsOpen() const {
    std::lock_guard lock(impl_->mu);
    return impl_->dpy != nullptr;
}

bool XIdle::HasIdleTime() const {
    std::lock_guard lock(impl_->mu);
    return impl_->info != nullptr;
}

bool XIdle::IdleTimeMs(uint32_t& ms) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->dpy || !impl_->info) return false;
    if (!XScreenSaverQueryInfo(impl_->dpy, DefaultRootWindow(impl_->dpy), impl_->info)) return false;
    const unsigned long idle = impl_->info->idle;
    // Clamps to 32 bits: an idle count above 4294967295 ms reads as 0xFFFFFFFF.
    ms = idle > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(idle);
    return true;
}

bool XIdle::KeepAwake() {
    std::lock_guard lock(impl_->mu);
    if (!impl_->dpy) return false;
    XResetScreenSaver(impl_->dpy);
    if (impl_->dpms) {
        CARD16 level = DPMSModeOn;
        BOOL enabled = False;
        // Forces the monitor on only when DPMS is enabled and it is not already on.
        if (DPMSInfo(impl_->dpy, &level, &enabled) && enabled && level != DPMSModeOn)
            DPMSForceLevel(impl_->dpy, DPMSModeOn);
    }
    XFlush(impl_->dpy);
    return true;
}

bool XIdle::SuspendScreenSaver(bool suspend) {
    std::lock_guard lock(impl_->mu);
    if (!impl_->dpy || !impl_->info) return false;
    XScreenSaverSuspend(impl_->dpy, suspend ? True : False);
    XFlush(impl_->dpy);
    return true;
}

const std::string& XIdle::LastError() const { return impl_->error; }

}  // namespace platform
