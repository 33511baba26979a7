// The console's whole main window on two walls: one device on each,
// connected as the operator connects (the connect button), for the benches
// and tests that drive a show through the window.
#pragma once

#include <QApplication>
#include <QPushButton>

#include <cstdio>
#include <functional>
#include <memory>

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/prompt.h"
#include "support/QtSpin.h"
#include "support/TwoWalls.h"
#include "support/WallConsole.h"

namespace e2e {

class WallWindow {
public:
    explicit WallWindow(TwoWalls& walls) : walls_(walls) {}
    ~WallWindow() { Close(); }
    WallWindow(const WallWindow&) = delete;
    WallWindow& operator=(const WallWindow&) = delete;

    // After the QApplication: the window shown (its boxes answered by
    // `prompts`), the walls' devices added (then `beforeConnect`, when
    // given, may change them) and connected, the connect round settled.
    // False (with the reason on the error stream) when the console did not
    // connect.
    bool Open(kestrane::PromptProvider* prompts, const std::function<void()>& beforeConnect = {}) {
        QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
        kestrane::initPictures();
        kestrane::setPromptProvider(prompts);
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window_ = std::make_unique<MainWidget>();
        qApp->installEventFilter(window_.get());
        GConfig& g = GConfig::instance();
        g.mainWidget = window_.get();
        window_->setGeometry(0, 0, 1600, 1000);
        window_->show();
        AddWallDevices(walls_);
        // The stage puts each new device in the middle of its view, the
        // second over the first: side by side again, as the operator drags
        // them.
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            g.moveDevice(k + 1, walls_.Width() * k, 0);
            g.updateWorldConfigs(k + 1);
        }
        if (beforeConnect) beforeConnect();
        spinUntil([&] { return window_->connectButton()->isEnabled(); }, 60000);
        window_->connectButton()->click();
        if (!spinUntil([&] { return g.isConnected(); }, 120000)) {
            std::fprintf(stderr, "the console did not connect\n");
            return false;
        }
        // The media round that follows a connect is left to settle.
        spinUntil([&] { return !window_->isBusy(); }, 10000);
        return true;
    }

    MainWidget* window() const { return window_.get(); }

    // Disconnects and closes the window; before the QApplication goes.
    void Close() {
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
    TwoWalls& walls_;
    std::unique_ptr<MainWidget> window_;
};

}  // namespace e2e
