// The console's side of two walls, for tests of its model and panels
// (without the main window): one device on each wall, connected and given
// the project's media by the same threads the window runs.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

#include "kestrane/deviceconnectthread.h"
#include "kestrane/gconfig.h"
#include "kestrane/mediathread.h"
#include "support/QtSpin.h"
#include "support/TwoWalls.h"

namespace e2e {

inline QString WallIp(const TwoWalls& walls, int k) { return QString::fromStdString(walls.Address(k)); }

// Device k + 1 shows wall k: each the size of its wall, side by side on the
// stage from the left, on the server's first output. The panels are told
// of them through their hooks (which do nothing where no panel is).
inline void AddWallDevices(const TwoWalls& walls) {
    GConfig& config = GConfig::instance();
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        DeviceRecord d;
        d.name = QStringLiteral("屏%1").arg(k + 1);
        d.serverIp = WallIp(walls, k);
        d.outputIndex = 1;
        d.width = walls.Width();
        d.height = walls.Height();
        d.stageX = walls.Width() * k;
        config.devices().insert(k + 1, d);
        config.updateWorldConfigs(k + 1);
        config.sidePanelHooks().insertDeviceItem(k + 1, 0, false);
        config.stageHooks().addDeviceItem(k + 1);
    }
}

// Runs a worker thread to its end, the events of this thread going on.
template <class T>
bool RunThreadToEnd(T* thread, int deadlineMs = 180000) {
    std::atomic<bool> finished{false};
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, [&finished] { finished = true; });
    thread->start(QThread::InheritPriority);
    spinUntil([&] { return finished.load(); }, deadlineMs);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return finished.load();
}

// Connects each wall's server and brings it the project's media (a full
// round), one after the other as the window's threads do, then marks the
// console connected. `afterEach` runs once a server has its media, before
// the next is connected. A failure says which server and how it ended.
inline ::testing::AssertionResult ConnectWalls(TwoWalls& walls,
                                               const std::function<void(int)>& afterEach = nullptr) {
    GConfig& config = GConfig::instance();
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        QObject context;
        int result = 99;
        auto* connect = new DeviceConnectThread({k + 1}, WallIp(walls, k), true);
        QObject::connect(connect, &DeviceConnectThread::connectFinished, &context,
                         [&result](QList<int>, QString, int r, bool) { result = r; });
        if (!RunThreadToEnd(connect))
            return ::testing::AssertionFailure() << "server " << k + 1 << ": the connect thread did not end";
        if (result != 0)
            return ::testing::AssertionFailure() << "server " << k + 1 << " did not connect (" << result << ")\n"
                                                 << walls.Server(k).ErrorText();
        int sync = 0;
        auto* media = new MediaThread(WallIp(walls, k), 1);
        QObject::connect(media, &MediaThread::mediaSyncStatus, &context,
                         [&sync](QString, QList<int>, QList<int>, int s, qint64, int) {
                             if (s != 1) sync = s;
                         });
        if (!RunThreadToEnd(media))
            return ::testing::AssertionFailure() << "server " << k + 1 << ": the media thread did not end";
        if (sync != 2)
            return ::testing::AssertionFailure() << "server " << k + 1 << ": the media round ended with " << sync
                                                 << "\n"
                                                 << walls.Server(k).Log();
        if (afterEach) afterEach(k);
    }
    config.setConnected(true);
    return ::testing::AssertionSuccess();
}

// The console forgets the walls: not connected, its sessions closed.
inline void DisconnectWalls(const TwoWalls& walls) {
    GConfig& config = GConfig::instance();
    config.setConnected(false);
    for (int k = 0; k < TwoWalls::kWalls; ++k) config.clientSession(WallIp(walls, k), 2);
}

}  // namespace e2e
