// Whether a Qt program's windows can open. On the xcb platform (Qt's default
// here, or named by QT_QPA_PLATFORM or a "-platform" argument) they need an
// X display that answers; Qt itself aborts the program without one, so the
// programs ask first and end with a plain word.
#pragma once

#include <string>

namespace platform {

// The X display a program would open, as a person reads it: quoted, or
// "DISPLAY is not set". The program's arguments name it as Qt reads them
// ("-display NAME" or "--display NAME", the last one given); else $DISPLAY.
std::string XDisplayName(int argc = 0, char** argv = nullptr);

// Empty when the windows can open (or need no X display); otherwise what is
// missing, naming the display tried: "no X display: cannot open display
// \":5\"", "no X display: DISPLAY is not set". The arguments are the ones
// the program hands to Qt.
std::string MissingXDisplay(int argc = 0, char** argv = nullptr);

}  // namespace platform
