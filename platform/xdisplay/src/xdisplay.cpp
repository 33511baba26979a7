#include "platform/xdisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The Qt platform a program would take: a "-platform" (or "--platform")
// argument, else QT_QPA_PLATFORM, else Qt's default here.
std::string QtPlatform(int argc, char** argv) {
    for (int i = 1; argv && i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) return argv[i + 1];
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env && *env ? env : "xcb";
}

}  // namespace

std::string XDisplayName() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "DISPLAY is not set";
    return std::string("\"") + display + "\"";
}

std::string MissingXDisplay(int argc, char** argv) {
    // A list ("xcb;offscreen") is tried in its order: only its first entry
    // decides whether X is needed at all.
    if (QtPlatform(argc, argv).rfind("xcb", 0) != 0) return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no X display: DISPLAY is not set";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return "no X display: cannot open display " + XDisplayName();
    XCloseDisplay(dpy);
    return {};
}

}  // namespace platform
