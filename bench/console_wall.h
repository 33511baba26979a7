// The console's main window connected to two display servers, each in a
// network namespace of its own with its own X server, for the benches that
// time what the operator waits for in the console.
#pragma once

#include <QApplication>
#include <QPushButton>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/prompt.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "own_namespace.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/support.h"

namespace bench {

// Outside, starts the program again in its own namespace under a private X
// server started inside it (its socket must be reachable from there); inside,
// returns true.
inline bool InNamespaceWithX(int argc, char** argv) {
    if (std::getenv("SV_BENCH_NETNS")) return true;
    const std::string run = SourceDir() + "/tools/netns-run";
    const std::string xvfb = SourceDir() + "/tools/xvfb-test";
    ::setenv("SV_BENCH_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>(run.c_str()), const_cast<char*>(xvfb.c_str())};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(run.c_str(), args.data());
    std::perror("netns-run");
    return false;
}

// Boxes are answered at once (and shown on the error stream): a real box
// would wait for a person.
class AnsweringPrompts : public kestrane::PromptProvider {
public:
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override {
        std::fprintf(stderr, "box: %s\n", qPrintable(request.text));
        kestrane::PromptAnswer a;
        a.button = request.kind == kestrane::PromptRequest::Question ? QMessageBox::No : QMessageBox::Ok;
        return a;
    }
};

// Two display servers and the console's main window with one 1920 x 1080
// device on each, connected.
class ConsoleWall {
public:
    explicit ConsoleWall(const testsupport::TempDir& dir) : dir_(dir) {}

    // Before the QApplication: false (with the reason on the error stream)
    // when a server did not start.
    // `env`: environment entries for both servers.
    bool StartServers(const std::vector<std::string>& env = {}) {
        for (int k = 0; k < 2; ++k)
            if (!servers_[k].Start(k + 1, dir_ / ("wall" + std::to_string(k)), {}, env)) {
                std::fprintf(stderr, "display server %d did not start: %s\n", k + 1, servers_[k].ErrorText().c_str());
                return false;
            }
        return true;
    }

    // After the QApplication: false when the console did not connect.
    bool OpenConsole() {
        QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
        kestrane::initPictures();
        kestrane::setPromptProvider(&prompts_);
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window_ = std::make_unique<MainWidget>();
        qApp->installEventFilter(window_.get());
        GConfig& g = GConfig::instance();
        g.mainWidget = window_.get();
        window_->setGeometry(0, 0, 1600, 1000);
        window_->show();
        for (int k = 0; k < 2; ++k) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(k + 1);
            d.serverIp = QString::fromStdString(servers_[k].Address());
            d.width = 1920;
            d.height = 1080;
            d.outputIndex = 1;
            d.stageX = k * 1920;
            const int id = g.nextDeviceId();
            g.devices().insert(id, d);
            g.sidePanelHooks().insertDeviceItem(id, 0, false);
            g.stageHooks().addDeviceItem(id);
        }
        spinUntil([&] { return window_->connectButton()->isEnabled(); }, 60000);
        window_->connectButton()->click();
        if (!spinUntil([&] { return g.isConnected(); }, 120000)) {
            std::fprintf(stderr, "the console did not connect\n");
            return false;
        }
        // The media round that follows a connect is left to settle.
        spinUntil([&] { return !window_->isBusy(); }, 10000);
        std::fprintf(stderr, "connected\n");
        return true;
    }

    MainWidget* window() const { return window_.get(); }
    e2e::RemoteServer& server(int k) { return servers_[k]; }
    // The folder a server runs in.
    std::filesystem::path serverDir(int k) const { return dir_ / ("wall" + std::to_string(k)); }

    // Stops (or lets go on) the second display server's process: a server
    // that does not answer, as a hung or very busy one.
    bool Stall(bool on) { return servers_[1].Signal(on ? SIGSTOP : SIGCONT); }

    ~ConsoleWall() { Close(); }

    // Disconnects and closes the console; before the QApplication goes.
    void Close() {
        Stall(false);
        if (!window_) {
            kestrane::setPromptProvider(nullptr);
            return;
        }
        GConfig& g = GConfig::instance();
        window_->disconnectDevices();
        spinUntil([&] { return !g.isConnected() && window_->connectButton()->isEnabled(); }, 60000);
        g.setSaved(true);
        qApp->removeEventFilter(window_.get());
        g.mainWidget = nullptr;
        window_.reset();
        kestrane::setPromptProvider(nullptr);
    }

private:
    const testsupport::TempDir& dir_;
    e2e::RemoteServer servers_[2];
    AnsweringPrompts prompts_;
    std::unique_ptr<MainWidget> window_;
};

}  // namespace bench
