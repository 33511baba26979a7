// The add-device dialog's connection test against a whole display server in
// its own namespace, and against an address nothing answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "kestrane/adddevicedialog.h"
#include "support/ProjectTest.h"
#include "support/RemoteServer.h"
#include "support/ScriptedPrompts.h"

namespace {

class AddDeviceE2E : public ProjectTest {
protected:
    static QLineEdit* field(QDialog& d, const char* name) { return d.findChild<QLineEdit*>(QLatin1String(name)); }
};

TEST_F(AddDeviceE2E, TheTestButtonReachesARealServerAndReportsAnUnreachableOne) {
    testsupport::TempDir dir;
    e2e::RemoteServer server;
    ASSERT_TRUE(server.Start(1, dir / "wall")) << server.ErrorText();

    struct Case {
        QString ip;
        QString text;
    } cases[] = {
        {QString::fromStdString(server.Address()), q("当前设备可以连接")},
        // No route from the test's namespace.
        {q("10.9.9.9"), q("当前设备无法连接")},
    };
    for (const Case& c : cases) {
        DeviceRecord r;
        AddDeviceDialog d(&r, 0);
        field(d, "ip")->setText(c.ip);
        ScriptedPrompts prompts;
        prompts.answer(QMessageBox::Ok);
        d.testDevice();
        EXPECT_EQ(prompts.titles(), QStringList{q("连线测试")}) << c.ip.toStdString();
        EXPECT_EQ(prompts.texts(), QStringList{c.text}) << c.ip.toStdString();
    }
    // The test leaves no connection behind: the server still takes a new one.
    EXPECT_TRUE(e2e::WaitForPort(30100, std::chrono::seconds(10), server.Address()));
}

// Whether a connection from this namespace to 127.0.0.1:30100 waits for its
// answer (SYN_SENT): the dialog's thread is then inside its attempt.
bool attemptWaiting() {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    while (std::getline(in, line))
        if (line.find(":7594 02 ") != std::string::npos && line.find("0100007F:7594") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// While the test waits on an address that does not answer, the cursor is
// the busy one, and it is the normal one again afterwards. The listener's
// queue is full, so the attempt waits out its time; the cursor is looked at
// while it does.
TEST_F(AddDeviceE2E, TheTestShowsTheBusyCursorWhileItWaits) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(30100);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    // One connection nobody takes fills the queue.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    std::atomic<int> seen{-1};
    std::thread watcher([&] {
        if (!testsupport::WaitUntil(attemptWaiting, std::chrono::seconds(30))) return;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        seen = cursor ? int(cursor->shape()) : -2;
    });
    DeviceRecord r;
    AddDeviceDialog d(&r, 0);
    field(d, "ip")->setText(q("127.0.0.1"));
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Ok);
    d.testDevice();
    watcher.join();
    ::close(filler);
    ::close(listener);
    EXPECT_EQ(seen.load(), int(Qt::WaitCursor)) << "-1: the attempt was never seen waiting";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor stayed";
    EXPECT_EQ(prompts.texts(), QStringList{q("当前设备无法连接")});
}
