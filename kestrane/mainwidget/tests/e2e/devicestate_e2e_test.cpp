// The device panel names the connection state of the device it shows, as
// the tiles on the stage do, while a server drops out of a running show and
// comes back by itself.
#include <gtest/gtest.h>

#include "consolefixture.h"
#include "kestrane/deviceattribute.h"
#include "kestrane/devicesidebar.h"
#include "kestrane/gconfig.h"
#include "kestrane/rightsidebar.h"
#include "kestrane/stagehooks.h"
#include "kestrane/sidepanelhooks.h"
#include "support/QtSpin.h"

namespace {

using consoletest::kDeadlineMs;

class DeviceStateE2E : public consoletest::ConsoleOnTwoServers {
protected:
    void addDevices() {
        GConfig& g = GConfig::instance();
        for (int i = 1; i <= 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i);
            d.serverIp = ip(i);
            d.width = 1920;
            d.height = 1080;
            d.outputIndex = 1;
            d.stageX = (i - 1) * 1920;
            g.devices().insert(i, d);
            g.sidePanelHooks().insertDeviceItem(i, 0, false);
            g.stageHooks().addLoadedDeviceItem(i);
        }
    }
    DeviceAttribute* panel() const { return window->rightSidebar()->deviceSidebar()->deviceAttribute(); }
    // The panel shows `device` and names `state`.
    bool shows(int device, const char* state) {
        return panel()->shownId() == device && panel()->stateText() == QString::fromUtf8(state);
    }
};

}  // namespace

TEST_F(DeviceStateE2E, ThePanelFollowsAServerThatDropsAndComesBack) {
    GConfig& g = GConfig::instance();
    addDevices();
    g.sidePanelHooks().showDeviceAttribute(2, true);
    ASSERT_TRUE(spinUntil([&] { return shows(2, "离线 "); }, kDeadlineMs)) << panel()->stateText().toStdString();

    connectBoth();
    EXPECT_TRUE(spinUntil([&] { return shows(2, "在线 "); }, kDeadlineMs)) << "connected";

    // The server of the shown device dies; the console tries it again.
    b.Kill();
    ASSERT_TRUE(spinUntil([&] { return !online(2); }, kDeadlineMs));
    EXPECT_TRUE(spinUntil([&] { return shows(2, "离线 "); }, kDeadlineMs)) << "dropped";
    EXPECT_TRUE(online(1));

    // Back on its address, without a click.
    ASSERT_TRUE(b.Restart()) << b.ErrorText();
    ASSERT_TRUE(spinUntil([&] { return online(2); }, kDeadlineMs)) << b.LogTail();
    EXPECT_TRUE(spinUntil([&] { return shows(2, "在线 "); }, kDeadlineMs)) << "back";

    // The other device shown: its own state; then the operator disconnects.
    g.sidePanelHooks().showDeviceAttribute(1, true);
    EXPECT_TRUE(spinUntil([&] { return shows(1, "在线 "); }, kDeadlineMs));
    disconnectBoth();
    EXPECT_TRUE(spinUntil([&] { return shows(1, "离线 "); }, kDeadlineMs)) << "disconnected";
}
