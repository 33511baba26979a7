// The console program.
#include <QApplication>
#include <QScreen>
#include <QString>

#include <atomic>
#include <cstdio>
#include <string>

#include "kestrane/gconfig.h"
#include "kestrane/loadingwidget.h"
#include "kestrane/logging.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/stylesheet.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/timeaxiswidget.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/xdisplay.h"

namespace {

// A termination signal that came before the event loop ran.
std::atomic<bool> g_quitRequested{false};
// The main window once it is whole; read and written on the GUI thread only.
MainWidget* g_window = nullptr;

// The splash: it animates for a moment and closes itself (Escape closes
// it sooner); start-up goes on either way.
void runLoadingDialog() {
    LoadingWidget splash;
    splash.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Qt wants a runtime folder of the user's own and warns without one
    // (root started by hand, a service): before any thread, before Qt.
    platform::EnsureRuntimeFolder();
    // Qt aborts, as if the program were broken, when its X display does not
    // answer: the operator is told which one was tried instead.
    if (const std::string missing = platform::MissingXDisplay(argc, argv); !missing.empty()) {
        std::fprintf(stderr, "kestrane: %s; the console needs one (QT_QPA_PLATFORM=offscreen runs it without)\n",
                     missing.c_str());
        return 1;
    }
    // Before any thread starts, so that every thread leaves the termination
    // signals to the watcher: SIGTERM, SIGINT and SIGHUP end the console as
    // its own quit does, through the event loop, without asking anything.
    platform::IgnoreSigpipe();
    platform::QuitSignalWatcher quitSignals;
    quitSignals.Start([](int signal) {
        qInfo("signal %d: quitting", signal);
        g_quitRequested = true;
        // The window is looked up on the GUI thread, where it is made and
        // destroyed; before it is whole the loop just ends.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app,
                [] {
                    if (g_window)
                        g_window->quitOnSignal();
                    else
                        QCoreApplication::quit();
                },
                Qt::QueuedConnection);
    });
    GConfig& config = GConfig::instance();

    QApplication app(argc, argv);
    kestrane::installLogging();
    // The settings folders are named after the program, whatever the file
    // is called.
    QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
    kestrane::initPictures();

    kestrane::applyStyleSheet(app);

    runLoadingDialog();
    if (g_quitRequested) {
        quitSignals.Stop();
        return 0;
    }

    // Show-control command strings arrive on the console's command port.
    TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    MainWidget window;
    app.installEventFilter(&window);
    config.mainWidget = &window;
    // Without a window manager (a bare X server) nothing maximises the
    // window: it starts over the whole screen either way.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window.setGeometry(screen->availableGeometry());
    window.showMaximized();
    g_window = &window;
    // A signal while the window was made: its quit found no loop to end.
    if (g_quitRequested)
        QMetaObject::invokeMethod(&app, [&window] { window.quitOnSignal(); }, Qt::QueuedConnection);

    const int code = app.exec();
    g_window = nullptr;
    quitSignals.Stop();
    // String outputs still sending get a moment to finish.
    GConfig::waitForOutputThreads();
    return code;
}
