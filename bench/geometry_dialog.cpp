// How soon the geometry-correction dialog appears after the operator asks
// for it, with the console connected to two display servers (each in its own
// network namespace with its own X server): from the request to the dialog's
// window being drawn, and to the end of the servers' part of opening (the
// default picture and every correction screen on). Prints the median,
// minimum and maximum of the turns in milliseconds, and the load average at
// the start. Prints figures only.
//
//   bench_geometry_dialog [turns] [--stalled]      5 turns by default
//
// --stalled stops the second server's process once the console is connected:
// a server that does not answer, as a hung or very busy one; the console
// waits for each of its replies as long as its sessions allow.
//
// Runs itself under tools/netns-run and tools/xvfb-test: its own network
// namespace and a private X server started inside it.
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
#include "kestrane/geometrycorrection.h"
#include "turns.h"

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    int turns = 5;
    bool stalled = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--stalled")
            stalled = true;
        else
            turns = std::max(3, std::atoi(argv[i]));
    }
    bench::reportLoad("bench_geometry_dialog");
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", bench::SourceDir().c_str(), 0);
    bench::ConsoleWall wall(dir);
    if (!wall.StartServers()) return 1;
    // The turns are no project path for the console's start-up options.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    // The console goes before the application object, also on an early return.
    struct CloseFirst {
        bench::ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    if (!wall.OpenConsole()) return 1;
    if (stalled) {
        if (!wall.Stall(true)) return 1;
        std::printf("  the second server stopped: it answers nothing\n");
    }

    GConfig& g = GConfig::instance();
    bench::Turns drawn, notified;
    for (int turn = 0; turn < turns; ++turn) {
        QElapsedTimer clock;
        double shownAt = -1, doneAt = -1;
        auto* poll = new QTimer;
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, [&, poll] {
            auto* dialog = qobject_cast<GeometryCorrection*>(QApplication::activeModalWidget());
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
        g.openGeometryCorrection(1, wall.window());
        std::fprintf(stderr, "turn %d closed\n", turn);
        if (shownAt >= 0) drawn.add(shownAt);
        if (doneAt >= 0) notified.add(doneAt);
    }
    drawn.print("request to dialog drawn", "ms", "%.1f");
    notified.print("request to servers told (busy cursor)", "ms", "%.1f");
    return 0;
}
