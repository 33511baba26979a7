// A command string sent to the console's command port starts and pauses
// the show on a whole display server, and the output the play head passes
// fires on the way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kestrane/commandmonitor.h"
#include "lintra/ClientSession.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/ioctrl.h"
#include "qt/axisfixture.h"
#include "support/RemoteServer.h"
#include "support/support.h"

namespace {

// Runs during static initialization, so the offscreen platform is chosen before the fixture
// creates any widget; SetUp fails the test if setenv did not succeed.
const bool kOffscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 1) == 0; }();

// Whole programs on a loaded machine: generous deadlines.
template <typename Condition>
bool waitLong(Condition condition) {
    // Returns true as soon as the condition holds, false after 60 s; events are pumped in 20 ms
    // slices so timers, sockets and the monitor keep working while waiting.
    QDeadlineTimer deadline(60000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Opens a fresh loopback TCP connection per command, sends the text as is (no terminator added)
// and closes it; true only if the connection succeeded and one send wrote every byte.
bool sendCommand(const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kestrane::monitor::kCommandPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The send happens only after a successful connect; MSG_NOSIGNAL makes a dropped peer return
    // an error rather than raise SIGPIPE.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

class ShowControlE2E : public AxisTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(kOffscreen);
        // The port is set before AxisTest::SetUp, so the widget built there opens its command
        // monitor on it.
        TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
        AxisTest::SetUp();
        // No command is sent until the monitor reports that it listens on 30101.
        ASSERT_TRUE(waitLong([] { return tolva_io_ctrl::GetMonitorListenPort() == 30101u; }));
    }
    void TearDown() override {
        GConfig& config = GConfig::instance();
        axis->pause();
        config.setOutputStarter(nullptr);
        config.setConnected(false);
        if (!ip.isEmpty())
            config.clientSession(ip, 2);
        AxisTest::TearDown();
        // -1 is set after teardown, so later tests get no command monitor.
        TimeAxisWidget::setCommandMonitorPort(-1);
    }
    QString ip;
};

TEST_F(ShowControlE2E, ACommandOnThePortPlaysAndPausesTheServer) {
    testsupport::TempDir dir;
    e2e::RemoteServer server;
    ASSERT_TRUE(server.Start(1, dir / "wall")) << server.ErrorText();
    ip = QString::fromStdString(server.Address());

    GConfig& config = GConfig::instance();
    DeviceRecord d;
    d.serverIp = ip;
    d.outputIndex = 1;
    d.width = 1920;
    d.height = 1080;
    config.devices().insert(1, d);
    CKestraneStageServer* session = config.clientSession(ip, 1);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->ConnectServer(ip.toLatin1().constData(), 30100, 10), 1) << server.ErrorText();
    config.setConnected(true);
    config.setTimelineLength(60000, 0);

    const int row = rowOf(QStringLiteral("L1"));
    PlayControlRecord go;
    go.id = 1;
    // The test expects GO to leave the show playing at 1000 ms or later, and HOLD to pause it at
    // exactly 30000 ms.
    go.type = 1;
    go.time = 1000;
    go.command = QStringLiteral("GO");
    go.layerRow = row;
    config.addPlayControl(go);
    // Copied from go, so it keeps the same layer row.
    PlayControlRecord hold = go;
    hold.id = 2;
    hold.type = 0;
    hold.time = 30000;
    hold.command = QStringLiteral("HOLD");
    config.addPlayControl(hold);
    LayerIORecord out;
    out.id = 5;
    out.kind = 2;
    out.time = 1500;
    out.layerRow = row;
    config.addLayerIO(out);
    strip(QStringLiteral("L1"))->addLayerIO(5);
    std::vector<int> firedAt;
    // Records the play position for output 5 and -1 for any other id. TearDown clears the starter,
    // since the lambda holds references to this test's locals.
    config.setOutputStarter([&](int id) {
        firedAt.push_back(id == 5 ? axis->position() : -1);
        return true;
    });

    ASSERT_TRUE(sendCommand("GO"));
    ASSERT_TRUE(waitLong([&] { return server.Log().find("Kestrane_Play is over") != std::string::npos; }))
        << server.LogTail();
    EXPECT_FALSE(axis->isPaused());
    EXPECT_GE(axis->position(), 1000);
    // The output fires once, on the tick that passes its time: within one
    // tick's step of it, and a busy machine makes the steps long, so only
    // "on a tick after the start" is certain.
    ASSERT_TRUE(waitLong([&] { return !firedAt.empty(); }));
    EXPECT_GT(firedAt.front(), 1000);

    ASSERT_TRUE(sendCommand("HOLD"));
    ASSERT_TRUE(waitLong([&] { return axis->isPaused(); }));
    EXPECT_EQ(axis->position(), 30000);
    EXPECT_TRUE(waitLong([&] { return server.Log().find("Kestrane_Pause is over") != std::string::npos; }))
        << server.LogTail();
    // Exactly one firing between 1000 ms and the pause at 30000 ms.
    EXPECT_EQ(firedAt.size(), 1u);
}

}  // namespace
