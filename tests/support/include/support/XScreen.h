// The test's X server seen from the outside: monitors that split its one
// output, and screenshots of the whole screen.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include "support/Screenshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

inline void DeleteSplitMonitors(Display* dpy, Window root) {
    int existing = 0;
    if (XRRMonitorInfo* old = XRRGetMonitors(dpy, root, False, &existing)) {
        for (int i = 0; i < existing; ++i) {
            char* name = XGetAtomName(dpy, old[i].name);
            if (name && std::string(name).rfind("PART", 0) == 0) XRRDeleteMonitor(dpy, root, old[i].name);
            if (name) XFree(name);
        }
        XRRFreeMonitors(old);
    }
}

// Splits the screen's output into `count` monitors side by side, numbered
// from the left; the first is the primary. Monitors of an earlier split in
// the same X server go first. False when the server refuses.
inline bool SplitScreenIntoMonitors(int count) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    const Window root = DefaultRootWindow(dpy);
    DeleteSplitMonitors(dpy, root);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    bool ok = res && res->noutput >= 1 && count >= 1;
    const int w = DisplayWidth(dpy, DefaultScreen(dpy)) / (count > 0 ? count : 1);
    const int h = DisplayHeight(dpy, DefaultScreen(dpy));
    for (int i = 0; ok && i < count; ++i) {
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, i == 0 ? 1 : 0);
        const std::string name = "PART" + std::to_string(i + 1);
        m->name = XInternAtom(dpy, name.c_str(), False);
        m->primary = i == 0;
        m->x = i * w;
        m->width = w;
        m->height = h;
        m->mwidth = 250;
        m->mheight = 280;
        if (i == 0) m->outputs[0] = res->outputs[0];
        XRRSetMonitor(dpy, root, m);
        XRRFreeMonitors(m);
    }
    if (res) XRRFreeScreenResources(res);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return ok;
}

// Gives the screen back its one monitor per output. The split lives in the
// X server, which the later tests of the program share: a test that split
// the screen calls this as it ends.
inline void UndoScreenSplit() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    DeleteSplitMonitors(dpy, DefaultRootWindow(dpy));
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

inline int MaskShift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Reads a part of the root window (what the screen shows there) of the
// test's display or of the one named, w x h pixels from (x, y); the whole
// screen with w or h 0. False without a server or outside the screen.
inline bool GrabScreenArea(Screenshot& shot, int x, int y, int w, int h, const std::string& display = std::string()) {
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) return false;
    const int screen = DefaultScreen(dpy);
    if (w <= 0 || h <= 0) {
        x = y = 0;
        w = DisplayWidth(dpy, screen);
        h = DisplayHeight(dpy, screen);
    }
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), x, y, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(dpy);
        return false;
    }
    shot.width = w;
    shot.height = h;
    shot.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    const int rs = MaskShift(image->red_mask), gs = MaskShift(image->green_mask), bs = MaskShift(image->blue_mask);
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const unsigned long p = XGetPixel(image, col, row);
            uint8_t* out = shot.rgb.data() + (static_cast<size_t>(row) * w + col) * 3;
            out[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(dpy);
    return true;
}

// Reads the root window (what the screen shows) of the test's display or
// of the one named; false without a server.
inline bool GrabScreen(Screenshot& shot, const std::string& display = std::string()) {
    return GrabScreenArea(shot, 0, 0, 0, 0, display);
}

// Reads one row of the root window (red, green, blue bytes): cheap enough
// to look many times a second; false without a server.
inline bool GrabScreenRow(std::vector<uint8_t>& rgb, const std::string& display, int y) {
    Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!dpy) return false;
    const int w = DisplayWidth(dpy, DefaultScreen(dpy));
    XCloseDisplay(dpy);
    Screenshot shot;
    if (!GrabScreenArea(shot, 0, y, w, 1, display)) return false;
    rgb = std::move(shot.rgb);
    return true;
}

}  // namespace e2e
