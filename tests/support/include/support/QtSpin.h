// Runs the Qt event loop until a condition holds, within a deadline.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Between events the loop sleeps rather than spins (a spinning test takes a
// processor from the programs it drives). A short timer wakes it, so that a
// condition that another thread sets without an event of its own is still
// seen within a few milliseconds.
inline bool spinUntil(const std::function<bool()>& pred, int deadlineMs = 5000) {
    QElapsedTimer t;
    t.start();
    QTimer wake;
    wake.start(2);
    while (!pred()) {
        if (t.elapsed() > deadlineMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
