// The one application object of the stage programs run against a display
// server: offscreen, since the X server belongs to the display server and a
// console window there would cover the wall being read back. Every test
// takes it from here, whichever runs first in the program.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "support/QtWidgetTestApp.h"

inline QApplication* consoleApp() {
    static QApplication* app = [] {
        // Only the application takes the offscreen platform: display servers
        // started later keep the environment's X display.
        const bool had = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        const QByteArray old = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication* a = testApp();
        if (had)
            qputenv("QT_QPA_PLATFORM", old);
        else
            qunsetenv("QT_QPA_PLATFORM");
        return a;
    }();
    return app;
}
