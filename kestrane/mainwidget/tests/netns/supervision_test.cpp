// Connect rounds against addresses where no display server listens, in a
// namespace of the test's own (the command port is a fixed one).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/prompt.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netcodes.h"
#include "support/QtSpin.h"
#include "support/ScriptedServer.h"

namespace {

QApplication* app() {
    static int argc = 1;
    static char name[] = "kestrane_mainwidget_netns_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        auto* created = new QApplication(argc, argv);
        kestrane::initPictures();
        return created;
    }();
    return a;
}

class Supervision : public ::testing::Test, public kestrane::PromptProvider {
protected:
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override {
        prompts << request.text;
        if (request.waits) waiting << request.text;
        kestrane::PromptAnswer a;
        a.button = QMessageBox::Ok;
        return a;
    }
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_config.path().toUtf8().constData(), 1);
        app();
        kestrane::setPromptProvider(this);
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window = std::make_unique<MainWidget>();
        window->show();
    }
    void TearDown() override {
        window.reset();
        GConfig& g = GConfig::instance();
        g.setSaved(true);
        g.clearProject();
        kestrane::setPromptProvider(nullptr);
        MainWidget::setStartPanelRunner(nullptr);
    }
    void addDevice(const QString& ip) {
        DeviceRecord d;
        d.serverIp = ip;
        d.width = 1920;
        d.height = 1080;
        d.outputIndex = 1;
        GConfig& g = GConfig::instance();
        g.devices().insert(g.nextDeviceId(), d);
    }

    void withdrawn(const QString& text) override { withdrawnTexts << text; }

    QTemporaryDir m_config;
    std::unique_ptr<MainWidget> window;
    QStringList prompts;
    QStringList waiting;
    QStringList withdrawnTexts;
};

TEST_F(Supervision, EveryServerDownWarnsOnceAndRunsADisconnectRound) {
    GConfig& g = GConfig::instance();
    addDevice(QStringLiteral("127.0.0.2"));
    addDevice(QStringLiteral("127.0.0.3"));
    addDevice(QStringLiteral("127.0.0.3"));

    window->connectButton()->click();
    EXPECT_FALSE(window->connectButton()->isEnabled());  // no second round meanwhile
    EXPECT_EQ(window->pendingConnectThreads(), 2);        // one thread per server
    ASSERT_TRUE(spinUntil([&] { return !prompts.isEmpty(); }, 60000));
    EXPECT_EQ(prompts, QStringList{QStringLiteral("无所与所有设备建立连接")});
    // The disconnect round that follows leaves everything as before.
    ASSERT_TRUE(spinUntil(
        [&] { return window->connectButton()->isEnabled() && window->pendingConnectThreads() == 0; }, 60000));
    EXPECT_FALSE(g.isConnected());
    EXPECT_FALSE(window->connectButton()->isChecked());
    EXPECT_EQ(window->connectButton()->toolTip(), QStringLiteral("连接设备"));
    EXPECT_EQ(window->connectButton()->styleSheet(), window->notConnectedStyle());
    for (const DeviceRecord& d : g.devices()) EXPECT_FALSE(d.online);
    EXPECT_EQ(window->mediaUpdateRequest(1), 0);
    EXPECT_EQ(prompts.size(), 1);
}

// A server that drops while the show runs is tried again on its own: no box
// waits for a person, it gets its world again and is told the play state;
// a disconnect of the operator's ends the attempts.
TEST_F(Supervision, ADroppedServerIsTakenBackWithoutAnyone) {
    using lintratest::Reply;
    using lintratest::Request;
    GConfig& g = GConfig::instance();
    std::atomic<bool> dropNextPause{false};
    lintratest::ScriptedServer server(
        [&](const Request& r) {
            if (r.head.command == NETCMD::PauseMedia && dropNextPause.exchange(false)) return Reply::CloseNow();
            return Reply::Echo(r.head, 0);
        },
        "127.0.0.1", 30100);
    addDevice(QStringLiteral("127.0.0.1"));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && g.devices().first().online; }, 60000));
    ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(prompts.isEmpty());

    // The show is paused at 2 s when the server goes away.
    g.setTimelineLength(600000, 0);
    window->timeAxisWidget()->setCurrentTime(2000);
    dropNextPause = true;
    g.pauseServers();
    const QString dropText = QStringLiteral("IP：127.0.0.1下的所有设备连接中断！");
    ASSERT_TRUE(spinUntil([&] { return prompts.contains(dropText); }, 60000));
    // Back without a click: a second connection that took the world with
    // the device's edge values and curves, then the play position and the pause.
    ASSERT_TRUE(spinUntil(
        [&] { return g.devices().first().online && window->reconnectingServers().isEmpty() && !window->isBusy(); },
        60000));
    ASSERT_TRUE(spinUntil(
        [&] {
            std::vector<uint32_t> again;
            for (const Request& r : server.Requests())
                if (r.connection == 1) again.push_back(r.head.command);
            return again == std::vector<uint32_t>{NETCMD::ClearAllMedia,         NETCMD::ResetWorldConfig,
                                                  NETCMD::SetEdgeEliminateParam, NETCMD::SetGlobalColor,
                                                  NETCMD::SetCommonData,         NETCMD::SetCurrentTimeLine,
                                                  NETCMD::PauseMedia};
        },
        60000));
    for (const Request& r : server.Requests())
        if (r.connection == 1 && r.head.command == NETCMD::SetCurrentTimeLine) {
            EXPECT_DOUBLE_EQ(r.head.realParam[0], 2.0);
        }
    EXPECT_TRUE(g.isConnected());
    EXPECT_TRUE(window->connectButton()->isChecked());
    EXPECT_EQ(prompts.count(dropText), 1);
    EXPECT_TRUE(waiting.isEmpty());
    EXPECT_EQ(withdrawnTexts, QStringList{dropText});

    // Gone for good: tried again and again, until the operator disconnects.
    server.CloseListener();
    dropNextPause = true;
    g.pauseServers();
    ASSERT_TRUE(spinUntil([&] { return window->reconnectingServers() == QStringList{QStringLiteral("127.0.0.1")}; },
                          60000));
    EXPECT_FALSE(g.devices().first().online);
    EXPECT_TRUE(g.isConnected());
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); }, 60000));
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
    EXPECT_EQ(prompts.count(dropText), 2);
    // The operator's round takes the note down with the attempts.
    EXPECT_EQ(withdrawnTexts, (QStringList{dropText, dropText}));
}

namespace {
// The console's own log lines, in order.
QStringList g_lines;
QtMessageHandler g_lastHandler = nullptr;
void noteLine(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_lines << text;
    if (g_lastHandler) g_lastHandler(type, context, text);
}
}  // namespace

// A server that stops answering is named as catching up; once it owes a
// reply past the late-reply limit it is given up and dropped, and the log
// says so, never that it caught up. It is then taken back once it answers.
TEST_F(Supervision, AServerGivenUpIsDroppedAndNeverLoggedAsCaughtUp) {
    using lintratest::Reply;
    using lintratest::Request;
    GConfig& g = GConfig::instance();
    std::atomic<bool> silent{false};
    lintratest::ScriptedServer server(
        [&](const Request& r) {
            // Silent from a pause on, on that connection.
            if (r.head.command == NETCMD::PauseMedia && r.connection == 0) silent = true;
            return silent && r.connection == 0 ? Reply::Nothing() : Reply::Echo(r.head, 0);
        },
        "127.0.0.1", 30100);
    addDevice(QStringLiteral("127.0.0.1"));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && g.devices().first().online; }, 60000));
    ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled() && !window->isBusy(); }, 60000));

    g_lines.clear();
    g_lastHandler = qInstallMessageHandler(noteLine);
    // A limit of 1.2 s.
    CClientSession::SetReceiveBudgetMs(200);
    g.setTimelineLength(600000, 0);
    window->timeAxisWidget()->setCurrentTime(2000);
    g.pauseServers();
    const QString ip = QStringLiteral("127.0.0.1");
    ASSERT_TRUE(spinUntil([&] { return window->catchingUpServers().contains(ip); }, 60000));
    ASSERT_TRUE(spinUntil([&] { return window->reconnectingServers().contains(ip); }, 60000));
    CClientSession::SetReceiveBudgetMs(5000);
    ASSERT_TRUE(spinUntil([&] { return g.devices().first().online && window->reconnectingServers().isEmpty(); },
                          60000));
    qInstallMessageHandler(g_lastHandler);
    int dropped = -1, caughtUp = -1;
    for (int i = 0; i < g_lines.size(); ++i) {
        if (dropped < 0 && g_lines[i].startsWith(QLatin1String("servers dropped")) && g_lines[i].contains(ip))
            dropped = i;
        if (caughtUp < 0 && g_lines[i].contains(QLatin1String("caught up")) && g_lines[i].contains(ip)) caughtUp = i;
    }
    EXPECT_GE(dropped, 0) << g_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(caughtUp, 0) << "a server given up was logged as caught up:\n"
                           << g_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(window->catchingUpServers().isEmpty());
}

// A server not listening when the console connects is named once, in a note
// that waits for nobody, and tried again every second like one that dropped;
// once it listens it joins by itself (its world, edge values, curves and
// step switch, then the play state) and the note goes.
TEST_F(Supervision, AServerDownAtConnectJoinsByItselfOnceItListens) {
    using lintratest::Reply;
    using lintratest::Request;
    GConfig& g = GConfig::instance();
    const auto echo = [](const Request& r) { return Reply::Echo(r.head, 0); };
    lintratest::ScriptedServer first(echo, "127.0.0.1", 30100);
    addDevice(QStringLiteral("127.0.0.1"));
    addDevice(QStringLiteral("127.0.0.2"));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil([&] { return g.isConnected() && !prompts.isEmpty(); }, 60000));
    const QString note = QStringLiteral("无法与以下IP的设备建立连接：\n 127.0.0.2\n程序将仅更新已连接的设备");
    EXPECT_EQ(prompts, QStringList{note});
    EXPECT_TRUE(waiting.isEmpty()) << "the note waits for a click";
    EXPECT_EQ(window->reconnectingServers(), QStringList{QStringLiteral("127.0.0.2")});
    EXPECT_TRUE(g.device(1)->online);
    EXPECT_FALSE(g.device(2)->online);
    g.setTimelineLength(600000, 0);
    window->timeAxisWidget()->setCurrentTime(3000);
    g.pauseServers();

    lintratest::ScriptedServer late(echo, "127.0.0.2", 30100);
    ASSERT_TRUE(spinUntil(
        [&] { return g.device(2)->online && window->reconnectingServers().isEmpty() && !window->isBusy(); }, 60000));
    ASSERT_TRUE(spinUntil(
        [&] {
            std::vector<uint32_t> got;
            for (const Request& r : late.Requests()) got.push_back(r.head.command);
            return got == std::vector<uint32_t>{NETCMD::ClearAllMedia,         NETCMD::ResetWorldConfig,
                                                NETCMD::SetEdgeEliminateParam, NETCMD::SetGlobalColor,
                                                NETCMD::SetCommonData,         NETCMD::SetCurrentTimeLine,
                                                NETCMD::PauseMedia};
        },
        60000));
    for (const Request& r : late.Requests()) {
        if (r.head.command == NETCMD::SetCurrentTimeLine) {
            EXPECT_DOUBLE_EQ(r.head.realParam[0], 3.0);
        }
    }
    EXPECT_EQ(withdrawnTexts, QStringList{note});
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_TRUE(g.isConnected());
}

// A media round that fails on a server still connected (it refused the
// picture: too slow to decode on a busy machine) is run again for that
// server without anyone; one that keeps failing is given up after a few
// rounds and its device keeps the failed mark.
TEST_F(Supervision, AFailedMediaRoundIsTriedAgainAFewTimes) {
    using lintratest::Reply;
    using lintratest::Request;
    struct Case {
        const char* name;
        int refusals;      // AddMedia answers 0 this many times
        size_t adds;       // AddMedia requests in all
        bool handed;       // the media ends with a handle on the server
    } cases[] = {
        {"refused once", 1, 2, true},
        {"refused every time", 1000, 6, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        GConfig& g = GConfig::instance();
        std::atomic<int> refusals{k.refusals};
        lintratest::ScriptedServer server(
            [&](const Request& r) {
                Reply a = Reply::Echo(r.head, 0);
                if (r.head.command == NETCMD::UploadData) a.head.intParam[0] = 1;
                if (r.head.command == NETCMD::AddMedia) a.head.intParam[0] = refusals-- > 0 ? 0 : 7;
                return a;
            },
            "127.0.0.1", 30100);
        addDevice(QStringLiteral("127.0.0.1"));
        const QString path = m_config.filePath(QStringLiteral("still.png"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, 'p'));
        }
        MediaSource m;
        m.kind = 1;
        m.path = path;
        m.start = 0;
        m.duration = 60000;
        m.layer = 0;
        m.width = 640;
        m.height = 360;
        const int id = g.nextMediaId();
        m.id = id;
        g.media().insert(id, m);

        window->connectButton()->click();
        ASSERT_TRUE(spinUntil([&] { return g.isConnected() && g.devices().first().online; }, 60000));
        const auto adds = [&] {
            size_t n = 0;
            for (const Request& r : server.Requests()) n += r.head.command == NETCMD::AddMedia;
            return n;
        };
        // Settled: no round running, none to come, and the device marks set
        // a second after the last one.
        ASSERT_TRUE(spinUntil(
            [&] {
                return adds() >= k.adds && !window->isBusy() && window->mediaRetryServers().isEmpty() &&
                       g.devices().first().syncFailed != k.handed;
            },
            60000))
            << "AddMedia " << adds() << " busy " << window->isBusy() << " retries "
            << window->mediaRetryServers().join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(adds(), k.adds);
        EXPECT_EQ(g.mediaSource(id)->serverHandles.value(QStringLiteral("127.0.0.1"), 0), k.handed ? 7u : 0u);
        EXPECT_TRUE(waiting.isEmpty()) << waiting.join(QLatin1Char('|')).toStdString();

        window->disconnectDevices();
        ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); }, 60000));
        EXPECT_TRUE(window->mediaRetryServers().isEmpty());
        g.clearProject();
    }
}

// A server that takes the connection but drops it on the clearing of its
// media (it restarted meanwhile) is tried again like one that dropped, even
// as the only server of the show: its next connect clears and takes the
// world, and it comes online without anyone.
TEST_F(Supervision, AConnectWhoseClearFailedIsTriedAgain) {
    using lintratest::Reply;
    using lintratest::Request;
    GConfig& g = GConfig::instance();
    std::atomic<int> clears{0};
    lintratest::ScriptedServer server(
        [&](const Request& r) {
            if (r.head.command == NETCMD::ClearAllMedia && clears++ == 0) return Reply::CloseNow();
            return Reply::Echo(r.head, 0);
        },
        "127.0.0.1", 30100);
    addDevice(QStringLiteral("127.0.0.1"));
    window->connectButton()->click();
    ASSERT_TRUE(spinUntil(
        [&] { return g.isConnected() && g.devices().first().online && window->reconnectingServers().isEmpty(); },
        60000))
        << prompts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(clears.load(), 2);
    EXPECT_FALSE(prompts.contains(QStringLiteral("无所与所有设备建立连接")));
    bool world = false;
    for (const Request& r : server.Requests())
        world = world || (r.connection == 1 && r.head.command == NETCMD::ResetWorldConfig);
    EXPECT_TRUE(world) << "the second connect took no world";
    EXPECT_TRUE(waiting.isEmpty()) << waiting.join(QLatin1Char('|')).toStdString();
}

TEST_F(Supervision, QuitDuringARoundWaitsForItsThreads) {
    addDevice(QStringLiteral("127.0.0.2"));
    window->connectButton()->click();
    // The window goes while its connection thread may still run: no crash,
    // no thread destroyed running.
    window.reset();
    SUCCEED();
}

}  // namespace
