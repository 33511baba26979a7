// The turns of a correction-dialog bench: the console connected to two
// display servers opens the dialog again and again, and each turn measures
// the request to the dialog's window being drawn and to the end of the
// servers' part of opening. Prints figures only.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_wall.h"
#include "kestrane/gconfig.h"
#include "turns.h"

namespace bench {

template <class Dialog, class Open>
int RunDialogTurns(const char* name, int argc, char** argv, Open open) {
    if (!InNamespaceWithX(argc, argv)) return 1;
    int turns = 5;
    bool stalled = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--stalled")
            stalled = true;
        else
            turns = std::max(3, std::atoi(argv[i]));
    }
    reportLoad(name);
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", SourceDir().c_str(), 0);
    ConsoleWall wall(dir);
    if (!wall.StartServers()) return 1;
    // The turns are no project path for the console's start-up options.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    // The console goes before the application object, also on an early return.
    struct CloseFirst {
        ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    if (!wall.OpenConsole()) return 1;
    if (stalled) {
        if (!wall.Stall(true)) return 1;
        std::printf("  the second server stopped: it answers nothing\n");
    }

    GConfig& g = GConfig::instance();
    Turns drawn, notified;
    for (int turn = 0; turn < turns; ++turn) {
        QElapsedTimer clock;
        double shownAt = -1, doneAt = -1;
        auto* poll = new QTimer;
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            if (shownAt < 0 && dialog->windowHandle() && dialog->windowHandle()->isExposed())
                shownAt = clock.nsecsElapsed() / 1e6;
            if (doneAt < 0 && dialog->serversNotified()) doneAt = clock.nsecsElapsed() / 1e6;
            if (shownAt >= 0 && doneAt >= 0) {
                poll->stop();
                poll->deleteLater();
                dialog->reject();
            }
        });
        poll->start();
        clock.start();
        // The stage's own way in: the device menu's entry calls this.
        open(g, wall.window());
        std::fprintf(stderr, "turn %d closed\n", turn);
        if (shownAt >= 0) drawn.add(shownAt);
        if (doneAt >= 0) notified.add(doneAt);
    }
    drawn.print("request to dialog drawn", "ms", "%.1f");
    notified.print("request to servers told (busy cursor)", "ms", "%.1f");
    return 0;
}

}  // namespace bench
