#include "platform/xdisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The value of the last "-name VALUE" (or "--name VALUE") argument, as Qt
// reads its own options; null where none is given.
const char* QtOption(int argc, char** argv, const char* name) {
    const char* value = nullptr;
    for (int i = 1; argv && i + 1 < argc; ++i) {
        const char* arg = argv[i];
        if (!arg || arg[0] != '-') continue;
        if (arg[1] == '-') ++arg;
        if (!std::strcmp(arg + 1, name)) value = argv[++i];
    }
    return value;
}

// The Qt platform a program would take: a "-platform" (or "--platform")
// argument, else QT_QPA_PLATFORM, else Qt's default here.
std::string QtPlatform(int argc, char** argv) {
    if (const char* arg = QtOption(argc, argv, "platform")) return arg;
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env && *env ? env : "xcb";
}

// The display named by the arguments, else $DISPLAY; null or empty: none.
const char* DisplayOf(int argc, char** argv) {
    const char* arg = QtOption(argc, argv, "display");
    // An empty name opens $DISPLAY, in Qt as in Xlib.
    return arg && *arg ? arg : std::getenv("DISPLAY");
}

}  // namespace

std::string XDisplayName(int argc, char** argv) {
    const char* display = DisplayOf(argc, argv);
    if (!display || !*display) return "DISPLAY is not set";
    return std::string("\"") + display + "\"";
}

std::string MissingXDisplay(int argc, char** argv) {
    // A list ("xcb;offscreen") is tried in its order: only its first entry
    // decides whether X is needed at all.
    if (QtPlatform(argc, argv).rfind("xcb", 0) != 0) return {};
    const char* display = DisplayOf(argc, argv);
    if (!display || !*display) return "no X display: DISPLAY is not set";
    Display* dpy = XOpenDisplay(display);
    if (!dpy) return "no X display: cannot open display " + XDisplayName(argc, argv);
    XCloseDisplay(dpy);
    return {};
}

}  // namespace platform
