// The console's commands to its display servers, seen by two recording
// servers on loopback: which server gets what, in which order, with which
// head fields and bodies, and what happens when a server is absent, silent,
// late, gone or not connected. The commands go out on each server's link,
// off the calling thread; each test waits for the links before it looks.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/serverlink.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "platform/packed.h"
#include "platform/textcodec.h"
#include "support/ScriptedServer.h"
#include "support/RecordingPreview.h"
#include "support/QtSpin.h"
#include "support/support.h"

namespace {

using lintratest::Reply;
using lintratest::Request;
using lintratest::ScriptedServer;
using platform::ReadAt;

// An event loop for the tests that need one, made and ended by each such
// test, so that the others see a process without an application object.
struct ScopedApp {
    int argc = 1;
    char name[32] = "kestrane_model_net_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

class Hooks : public ConsoleHooks {
public:
    // Each read of the play position moves it on by `step` ms.
    mutable int position = 0;
    int step = 0;
    QStringList calls;
    const ScriptedServer* watched = nullptr;  // requests seen when a hook runs
    std::vector<size_t> seenAt;

    int playPosition() const override {
        const int p = position;
        position += step;
        return p;
    }
    void removeMediaViews(int id) override {
        note();
        calls << QStringLiteral("views %1").arg(id);
    }
    void refreshTimeAxis() override { calls << QStringLiteral("refresh"); }

    void note() {
        if (watched) seenAt.push_back(watched->RequestCount());
    }
};

// How a server answers: 0 echo with result 0, 1 close, 2 say nothing,
// 3 echo, a time only after 150 ms (the seeks it starts).
Reply answer(const Request& r, int mode) {
    if (mode == 1) return Reply::CloseNow();
    if (mode == 2) return Reply::Nothing();
    if (mode == 3 && r.head.command == NETCMD::SetCurrentTimeLine)
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return Reply::Echo(r.head, 0);
}

std::vector<uint32_t> codes(const ScriptedServer& s) {
    std::vector<uint32_t> out;
    for (const Request& r : s.Requests()) out.push_back(r.head.command);
    return out;
}

int32_t intAt(const Request& r, size_t offset) { return ReadAt<int32_t>(&r.head, offset); }
double realAt(const Request& r, size_t offset) { return ReadAt<double>(&r.head, offset); }

class ServerCommands : public ::testing::Test {
protected:
    // What was posted has gone out, and what the answers brought back to this
    // thread has run (a play's go, a late server's time), within a deadline.
    void drain() {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(c.waitForServerLinks(20000)) << "a link is still in an exchange";
            for (int k = 0; k < 3; ++k) QCoreApplication::processEvents();
        }
    }

    void SetUp() override {
        c.setHooks(nullptr);
        c.clearProject();
        c.setHooks(&hooks);
        c.setPreview(&preview);
        // The preview's calls interleave with the views' calls.
        preview.onCall = [this](const QString& call) {
            if (call.startsWith(QLatin1String("remove"))) hooks.note();
            hooks.calls << call;
        };
        // Devices 1 and 3 are outputs 1 and 2 of server A, device 2 output 3 of B.
        addDevice(1, ipA, 1);
        addDevice(2, ipB, 3);
        addDevice(3, ipA, 2);
        connect(ipA, a);
        connect(ipB, b);
        c.setConnected(true);
    }
    void TearDown() override {
        c.setConnected(false);
        c.clientSession(ipA, 2);
        c.clientSession(ipB, 2);
        c.stopServerLinks(10000);
        c.setHooks(nullptr);
        c.clearProject();
        c.setPreview(nullptr);
        CClientSession::SetReceiveBudgetMs(5000);
    }

    DeviceRecord& addDevice(int id, const QString& ip, int output) {
        DeviceRecord d;
        d.serverIp = ip;
        d.outputIndex = output;
        d.width = 1920;
        d.height = 1080;
        c.devices().insert(id, d);
        return c.devices()[id];
    }
    void connect(const QString& ip, const ScriptedServer& s) {
        CKestraneStageServer* session = c.clientSession(ip, 1);
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->ConnectServer("127.0.0.1", s.port(), 2), 1);
    }
    // A media item known to server A only, and to the local preview.
    int addMediaOnA(int id) {
        MediaSource m;
        m.id = id;
        m.previewHandle = reinterpret_cast<void*>(0x99);
        m.serverHandles.insert(ipA, 41);
        c.media().insert(id, m);
        return id;
    }

    // The answers come back through the event loop.
    ScopedApp loop;
    GConfig& c = GConfig::instance();
    Hooks hooks;
    RecordingPreview preview;
    // The map keys are names only; both servers listen on 127.0.0.1.
    const QString ipA = QStringLiteral("10.20.0.1");
    const QString ipB = QStringLiteral("10.20.0.2");
    std::atomic<int> modeA{0};
    std::atomic<int> modeB{0};
    // Answers of server A in place of its mode, while set.
    std::function<Reply(const Request&)> onA;
    std::atomic<size_t> bCountBefore{0};
    ScriptedServer a{[this](const Request& r) { return onA ? onA(r) : answer(r, modeA.load()); }};
    ScriptedServer b{[this](const Request& r) { return answer(r, modeB.load()); }};
};

}  // namespace

// ---------------------------------------------------------------------------
// Transport

TEST_F(ServerCommands, TransportGoesOnceToEveryServerInOrderAndAHeldTimeIsNotSentAgain) {
    namespace C = NETCMD;
    struct Case {
        const char* name;
        int position;  // ms
        std::function<void()> op;
        std::vector<uint32_t> want;
    };
    const std::vector<Case> cases = {
        {"play", 2500, [&] { c.playServers(1.5); }, {C::SetCurrentTimeLine, C::SetPlayRate, C::PlayMedia}},
        // Paused first, then told the time: a playing server runs on from a time.
        {"pause", 3000, [&] { c.pauseServers(); }, {C::PauseMedia, C::SetCurrentTimeLine}},
        // Paused where they were told: no time again.
        {"pause again", 3000, [&] { c.pauseServers(); }, {C::PauseMedia}},
        {"time held", 3000, [&] { c.sendTimeToServers(); }, {}},
        {"play from the held time", 3000, [&] { c.playServers(1.0); }, {C::SetPlayRate, C::PlayMedia}},
        {"time while playing", 3200, [&] { c.sendTimeToServers(); }, {C::SetCurrentTimeLine}},
        {"the same time while playing", 3200, [&] { c.sendTimeToServers(); }, {C::SetCurrentTimeLine}},
        {"stop", 3500, [&] { c.stopServers(); }, {C::SetCurrentTimeLine, C::StopMedia}},
        {"back to the start", 0, [&] { c.sendTimeToServers(); }, {C::SetCurrentTimeLine}},
        {"play from the start", 0, [&] { c.playServers(1.0); }, {C::SetPlayRate, C::PlayMedia}},
        {"pause at once", 0, [&] { c.pauseServers(); }, {C::PauseMedia, C::SetCurrentTimeLine}},
    };
    size_t before = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hooks.position = k.position;
        k.op();
        drain();
        for (const ScriptedServer* s : {&a, &b}) {
            const std::vector<Request> all = s->Requests();
            ASSERT_EQ(all.size(), before + k.want.size());
            for (size_t i = 0; i < k.want.size(); ++i) EXPECT_EQ(all[before + i].head.command, k.want[i]);
            for (size_t i = 0; i < k.want.size(); ++i) {
                if (k.want[i] == C::SetCurrentTimeLine) {
                    EXPECT_EQ(realAt(all[before + i], 44), k.position / 1000.0);  // seconds
                }
            }
        }
        before += k.want.size();
    }
    const Request rate = a.Requests().at(1);
    EXPECT_EQ(intAt(rate, 4), 0);  // every media of the server
    EXPECT_EQ(realAt(rate, 44), 1.5);
}

// A server back while the show plays counts from the time it is given only
// when its play comes, after the seeks that time starts: it is given the
// time the show will have reached by then (the first exchange shows how
// long the seeks take), so that it does not run that much behind the
// others. Paused or stopped, the one time is exact.
TEST_F(ServerCommands, AServerResumedWhilePlayingIsGivenTheTimeItsSeeksWillHaveReached) {
    struct Case {
        const char* name;
        std::function<void()> transport;
        std::vector<uint32_t> want;
    };
    const std::vector<Case> cases = {
        {"playing", [&] { c.playServers(1.0); },
         {NETCMD::SetCurrentTimeLine, NETCMD::SetPlayRate, NETCMD::SetCurrentTimeLine, NETCMD::PlayMedia}},
        {"paused", [&] { c.pauseServers(); }, {NETCMD::SetCurrentTimeLine, NETCMD::PauseMedia}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        hooks.position = 20000;
        k.transport();
        drain();
        modeA = 3;
        const size_t before = a.RequestCount();
        QElapsedTimer clock;
        clock.start();
        // The show's clock, running on from 20 s (read on A's link).
        EXPECT_EQ(c.resumeServer(ipA, [&clock] { return 20000 + int(clock.elapsed()); }), k.name[1] == 'l' ? 1 : 2);
        drain();
        modeA = 0;
        const std::vector<Request> all = a.Requests();
        const std::vector<Request> got(all.begin() + before, all.end());
        ASSERT_EQ(got.size(), k.want.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].head.command, k.want[i]) << i;
        EXPECT_GE(realAt(got[0], 44), 20.0);
        if (k.want.size() == 4) {
            // Sent 150 ms or more after the first, and 150 ms or more ahead of
            // the clock when sent.
            EXPECT_GE(realAt(got[2], 44) - realAt(got[0], 44), 0.3);
        }
    }
}

// A server whose play or rate change is answered long after the others'
// (busy, or held up as it came) took it that much later: the console's run
// counts with the quickest, and the late server alone is given the show's
// time as it is when that goes, from which a playing server runs on. When
// both are prompt nobody is.
TEST_F(ServerCommands, AServerWhosePlayOrRateIsAnsweredLateIsGivenTheShowsTime) {
    const struct {
        const char* name;
        uint32_t command;
        std::function<void(std::function<void(qint64)>)> send;
        size_t promptB;  // what B is sent for the prompt turn
    } cases[] = {
        {"play", NETCMD::PlayMedia, [&](auto started) { c.playServers(1.0, {}, {}, started); }, 4},
        {"rate", NETCMD::SetPlayRate, [&](auto started) { c.setServersRate(1.5, {}, started); }, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.pauseServers();
        c.playServers(1.0);
        drain();
        const uint32_t command = k.command;
        onA = [command](const Request& r) {
            if (r.head.command == command) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            return Reply::Echo(r.head, 0);
        };
        hooks.position = 5000;
        // The show's clock, as a late server's time reads it on its link.
        c.noteShowClock(5600, false, 1.0, 60000);
        std::vector<qint64> started;
        const size_t a0 = a.RequestCount();
        const size_t b0 = b.RequestCount();
        const bool play = k.command == NETCMD::PlayMedia;
        k.send([&started](qint64 ms) { started.push_back(ms); });
        drain();
        onA = nullptr;
        // Halfway through B's exchange, not A's; A's answer moves nothing.
        ASSERT_EQ(started.size(), 1u);
        EXPECT_LT(started.front(), 500);
        const std::vector<Request> all = a.Requests();
        ASSERT_GE(all.size(), a0 + 1);
        const Request time = all.back();
        EXPECT_EQ(time.head.command, NETCMD::SetCurrentTimeLine);
        EXPECT_EQ(realAt(time, 44), 5.6);
        // B: time, rate and play, or the rate alone; A the same and the time.
        EXPECT_EQ(b.RequestCount() - b0, play ? 3u : 1u);
        EXPECT_EQ(a.RequestCount() - a0, play ? 4u : 2u);
        // Both prompt: nobody is given the time (a play after a pause: pause,
        // time, rate, play).
        const size_t a1 = a.RequestCount();
        const size_t b1 = b.RequestCount();
        if (play) c.pauseServers();
        k.send({});
        drain();
        EXPECT_EQ(a.RequestCount() - a1, b.RequestCount() - b1);
        EXPECT_EQ(b.RequestCount() - b1, k.promptB);
    }
}

// The plays go once every server has answered its time and rate, but a
// server whose time is not answered holds nobody: the others start, with
// the console's clock, a moment after the quickest is ready; the late one
// gets its rate and play after its time, in order, and then the show's time.
TEST_F(ServerCommands, APlayGoesOnWithoutAServerWhoseTimeIsNotAnswered) {
    std::atomic<bool> bPlayed{false};
    onA = [&](const Request& r) {
        // A answers its time only a while after B has its play, or gives up.
        if (r.head.command == NETCMD::SetCurrentTimeLine && !bPlayed) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!bPlayed && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return Reply::Echo(r.head, 0);
    };
    ScriptedServer b2{[&](const Request& r) {
        if (r.head.command == NETCMD::PlayMedia) bPlayed = true;
        return Reply::Echo(r.head, 0);
    }};
    c.clientSession(ipB, 2);
    connect(ipB, b2);
    hooks.position = 4000;
    c.noteShowClock(4000, false, 1.0, 60000);
    bool atPlay = false;
    c.playServers(1.0, [&] { atPlay = true; });
    EXPECT_FALSE(atPlay) << "the console started before any server was ready";
    ASSERT_TRUE(spinUntil([&] { return bPlayed.load() && atPlay; }, 8000)) << "the play waited for the late server";
    drain();
    onA = nullptr;
    EXPECT_EQ(codes(b2), (std::vector<uint32_t>{NETCMD::SetCurrentTimeLine, NETCMD::SetPlayRate, NETCMD::PlayMedia}));
    EXPECT_EQ(codes(a), (std::vector<uint32_t>{NETCMD::SetCurrentTimeLine, NETCMD::SetPlayRate, NETCMD::PlayMedia,
                                               NETCMD::SetCurrentTimeLine}));
}

TEST_F(ServerCommands, ATimeGoesOutAtOnceAndOnce) {
    // No event loop runs: nothing is left for later, where it could reach a
    // server after a play issued meanwhile.
    hooks.position = 1000;
    hooks.step = 60;
    c.sendTimeToServers();
    drain();
    for (const ScriptedServer* s : {&a, &b}) {
        const std::vector<Request> all = s->Requests();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].head.command, NETCMD::SetCurrentTimeLine);
        EXPECT_EQ(realAt(all[0], 44), 1.0);
    }
    // Nor later: whatever the call left queued has run by the time a timer
    // started after it fires.
    bool later = false;
    QTimer::singleShot(100, [&] { later = true; });
    ASSERT_TRUE(spinUntil([&] { return later; }));
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 1u);
}

TEST_F(ServerCommands, ATimeSkipsASessionDroppedBefore) {
    c.clientSession(ipA, 2);
    c.sendTimeToServers();
    drain();
    EXPECT_EQ(b.RequestCount(), 1u);
    EXPECT_EQ(a.RequestCount(), 0u);
}

TEST_F(ServerCommands, EveryServerIsToldAtOnce) {
    // Server A answers only once B has its command too (or gives up after
    // a while): one server after the other, it would never see it.
    std::atomic<bool> sawB{false};
    onA = [&](const Request& r) {
        const size_t seen = bCountBefore;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (b.RequestCount() <= seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sawB = b.RequestCount() > seen;
        return Reply::Echo(r.head, 0);
    };
    for (const char* name : {"pause", "stop", "time"}) {
        SCOPED_TRACE(name);
        bCountBefore = b.RequestCount();
        sawB = false;
        hooks.position += 1000;
        if (std::string(name) == "pause") c.pauseServers();
        else if (std::string(name) == "stop") c.stopServers();
        else c.sendTimeToServers();
        drain();
        EXPECT_TRUE(sawB);
    }
    onA = nullptr;
}

// ---------------------------------------------------------------------------
// Calibration and settings of one device

TEST_F(ServerCommands, DeviceCommandsReachOnlyItsServerOnItsChannel) {
    DeviceRecord& d = *c.device(3);
    d.grid[3][7] = DOUBLE_POINT{-0.5, 0.75};
    d.colorRatio[0] = 0.5f;
    d.colorRatio[1] = 0.25f;
    d.colorRatio[2] = 0.75f;
    d.edgeParam[1][2] = 0.125f;
    d.colorCurve[0][5] = 0x60;
    d.colorCurve[2][16] = 0xF0;

    c.sendVertexData(3);
    c.sendColorCorrection(3, 1);
    c.sendColorCorrection(3, 2);
    c.sendColorCorrection(3, 3);
    c.sendColorCorrection(3, 0);
    c.sendColorCorrection(3, 4);
    c.sendCommonData(3, 1);
    c.sendVertexData(77);  // no such device
    // What the records held when the commands were made is what goes.
    const DeviceRecord sent = d;
    d.grid[3][7] = DOUBLE_POINT{0.25, 0.25};
    d.colorRatio[0] = 1.0f;
    drain();

    EXPECT_EQ(b.RequestCount(), 0u);
    const std::vector<Request> got = a.Requests();
    ASSERT_EQ(got.size(), 5u);

    const Request& grid = got[0];
    EXPECT_EQ(grid.head.command, NETCMD::SetVertexData);
    EXPECT_EQ(intAt(grid, 4), 2);
    EXPECT_EQ(intAt(grid, 8), NETCMD::VertexSub::Whole);
    ASSERT_EQ(grid.body.size(), sizeof(VERTEX_GRID));
    EXPECT_EQ(std::memcmp(grid.body.data(), &sent.grid, sizeof(VERTEX_GRID)), 0);
    EXPECT_EQ(ReadAt<double>(grid.body.data(), (3 * 41 + 7) * 16), -0.5);

    const Request& ratio = got[1];
    EXPECT_EQ(ratio.head.command, NETCMD::SetGlobalColor);
    EXPECT_EQ(intAt(ratio, 4), 2);
    EXPECT_EQ(intAt(ratio, 8), NETCMD::ColorSub::Ratio);
    EXPECT_EQ(realAt(ratio, 44), 0.5);
    EXPECT_EQ(realAt(ratio, 52), 0.25);
    EXPECT_EQ(realAt(ratio, 60), 0.75);

    const Request& edge = got[2];
    EXPECT_EQ(edge.head.command, NETCMD::SetEdgeEliminateParam);
    EXPECT_EQ(intAt(edge, 4), 2);
    EXPECT_EQ(intAt(edge, 8), 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(realAt(edge, 44 + 24 * k), d.edgeParam[0][k]);
        EXPECT_DOUBLE_EQ(realAt(edge, 52 + 24 * k), d.edgeParam[1][k]);
        EXPECT_DOUBLE_EQ(realAt(edge, 60 + 24 * k), d.edgeParam[2][k]);
    }
    EXPECT_EQ(realAt(edge, 52 + 48), 0.125);

    const Request& curves = got[3];
    EXPECT_EQ(curves.head.command, NETCMD::SetGlobalColor);
    EXPECT_EQ(intAt(curves, 4), 2);
    EXPECT_EQ(intAt(curves, 8), NETCMD::ColorSub::Curves);
    EXPECT_EQ(intAt(curves, 12), 17);
    const uint8_t levels[17] = {0x00, 0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f,
                                0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff};
    EXPECT_EQ(std::memcmp(curves.head.textParam, levels, 17), 0);
    ASSERT_EQ(curves.body.size(), 768u);
    EXPECT_EQ(std::memcmp(curves.body.data(), d.colorCurve[0], 17), 0);
    EXPECT_EQ(std::memcmp(curves.body.data() + 256, d.colorCurve[1], 17), 0);
    EXPECT_EQ(std::memcmp(curves.body.data() + 512, d.colorCurve[2], 17), 0);
    EXPECT_EQ(curves.body[5], 0x60);
    EXPECT_EQ(curves.body[512 + 16], 0xF0);
    EXPECT_EQ(curves.body[17], 0);  // the 18th byte stays home

    const Request& common = got[4];
    EXPECT_EQ(common.head.command, NETCMD::SetCommonData);
    EXPECT_EQ(intAt(common, 4), 1);
    EXPECT_EQ(intAt(common, 8), 2);
    EXPECT_EQ(intAt(common, 12), 0);
    EXPECT_EQ(common.head.bodyLength, 0u);
}

// While a server is still in an exchange, a grid or a colour setting of a
// channel that waits on its link gives way to a newer one of the same kind
// and channel, so that a drag goes out as its latest step; it never passes
// a command of another kind (here a common-data code), nor does a grid take
// the place of another channel's. The oldest change waiting says how far
// behind the link is.
TEST_F(ServerCommands, ANewerGridOrColourOfAChannelTakesTheWaitingOnesPlaceButPassesNoOtherCommand) {
    // The first grid is answered once everything else has been posted.
    struct Gate {
        std::atomic<bool> arrived{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    const auto gate = std::make_shared<Gate>();
    onA = [gate](const Request& r) {
        if (r.head.command == NETCMD::SetVertexData && ReadAt<double>(r.body.data(), 0) == 0.1) {
            gate->arrived = true;
            gate->released.wait_for(std::chrono::seconds(20));
        }
        return Reply::Echo(r.head, 0);
    };
    const auto grid = [this](int device, double mark) {
        c.device(device)->grid[0][0].x = mark;
        c.sendVertexData(device);
    };
    const auto ratio = [this](float red) {
        c.device(3)->colorRatio[0] = red;
        c.sendColorCorrection(3, 1);
    };
    EXPECT_EQ(c.serverLinkLagMs(ipA), 0);
    grid(3, 0.1);
    ASSERT_TRUE(spinUntil([&] { return gate->arrived.load(); }, 10000));
    grid(3, 0.2);
    grid(1, 0.5);
    grid(3, 0.3);
    ratio(0.25f);
    ratio(0.75f);
    c.sendCommonData(3, 1);
    grid(3, 0.4);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(c.serverLinkLagMs(ipA), 20);
    EXPECT_EQ(c.serverLink(ipA).merged(), 2u);
    gate->release.set_value();
    drain();
    onA = nullptr;
    EXPECT_EQ(c.serverLinkLagMs(ipA), 0);

    struct Want {
        uint32_t command;
        int channel;
        double value;  // grid: its first point's x; colour: the red ratio; else unread
    } want[] = {{NETCMD::SetVertexData, 2, 0.1}, {NETCMD::SetVertexData, 1, 0.5},  {NETCMD::SetVertexData, 2, 0.3},
                {NETCMD::SetGlobalColor, 2, 0.75}, {NETCMD::SetCommonData, 1, 0}, {NETCMD::SetVertexData, 2, 0.4}};
    const std::vector<Request> got = a.Requests();
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].head.command, want[i].command);
        if (want[i].command == NETCMD::SetCommonData) {
            EXPECT_EQ(intAt(got[i], 8), 2);
            continue;
        }
        EXPECT_EQ(intAt(got[i], 4), want[i].channel);
        if (want[i].command == NETCMD::SetVertexData)
            EXPECT_EQ(ReadAt<double>(got[i].body.data(), 0), want[i].value);
        else
            EXPECT_EQ(realAt(got[i], 44), want[i].value);
    }
    EXPECT_EQ(b.RequestCount(), 0u);
}

// After a world the server gets each device's edge values and curves and
// then its step switch, on or off as the record keeps it: the curves alone
// never decide whether the server applies them.
TEST_F(ServerCommands, CurvesAndEdgesAreFollowedByTheDevicesStepSwitch) {
    // Device 1 keeps the defaults: flat curves, switch off; device 3 has a
    // shaped curve with the switch on, device 4 one with the switch off.
    addDevice(4, ipA, 5);
    c.device(3)->stepCorrection = true;
    c.device(3)->colorCurve[0][8] = 60;
    c.device(4)->stepCorrection = false;
    c.device(4)->colorCurve[1][3] = 20;
    c.resendCurvesAndEdges(ipA);
    drain();
    EXPECT_EQ(b.RequestCount(), 0u);
    const std::vector<Request> got = a.Requests();
    ASSERT_EQ(got.size(), 9u);
    struct Want {
        uint32_t command;
        int at4;
        int at8;
    } want[] = {{NETCMD::SetEdgeEliminateParam, 1, 0}, {NETCMD::SetGlobalColor, 1, NETCMD::ColorSub::Curves},
                {NETCMD::SetCommonData, 10, 1},         {NETCMD::SetEdgeEliminateParam, 2, 0},
                {NETCMD::SetGlobalColor, 2, NETCMD::ColorSub::Curves}, {NETCMD::SetCommonData, 9, 2},
                {NETCMD::SetEdgeEliminateParam, 5, 0},  {NETCMD::SetGlobalColor, 5, NETCMD::ColorSub::Curves},
                {NETCMD::SetCommonData, 10, 5}};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].head.command, want[i].command) << i;
        EXPECT_EQ(intAt(got[i], 4), want[i].at4) << i;
        EXPECT_EQ(intAt(got[i], 8), want[i].at8) << i;
    }
}

TEST_F(ServerCommands, CommonDataToAllGoesOncePerServer) {
    c.sendCommonDataToAll(7, 0x00FF00);
    drain();
    for (const ScriptedServer* s : {&a, &b}) {
        const std::vector<Request> got = s->Requests();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].head.command, NETCMD::SetCommonData);
        EXPECT_EQ(intAt(got[0], 4), 7);
        EXPECT_EQ(intAt(got[0], 8), 0x00FF00);
    }
}

TEST_F(ServerCommands, BackgroundPictureTravelsWithItsName) {
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "pics");
    const std::string content = "\x89PNG picture bytes";
    testsupport::WriteFile(dir / "pics" / "背景.png", content);
    // Qt hands out paths with forward slashes.
    const QString path = QString::fromStdString(dir.str()) + QStringLiteral("/pics/背景.png");
    c.setBackgroundImage(2, path);
    drain();
    EXPECT_EQ(a.RequestCount(), 0u);
    const std::vector<Request> got = b.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.command, NETCMD::SetBackgroundImage);
    EXPECT_EQ(intAt(got[0], 4), static_cast<int32_t>(content.size()));
    EXPECT_EQ(std::string(got[0].head.textParam), platform::Utf8ToGbk("背景.png"));
    // The geometry editor's picture: the server shows it and keeps its own.
    EXPECT_EQ(intAt(got[0], 8), 0);
    EXPECT_EQ(std::string(got[0].body.begin(), got[0].body.end()), content);

    // A file that is not there sends nothing.
    c.setBackgroundImage(2, path + QStringLiteral(".gone"));
    drain();
    EXPECT_EQ(b.RequestCount(), 1u);
}

// ---------------------------------------------------------------------------
// Media

TEST_F(ServerCommands, HideAndMuteAddressOnlyTheServersHoldingTheMedia) {
    addMediaOnA(7);
    c.hideMedia(true, 7);
    c.muteMedia(true, 7);
    c.hideMedia(true, 55);  // unknown media: nothing
    drain();
    EXPECT_EQ(b.RequestCount(), 0u);  // a null handle would reach every media of B
    const std::vector<Request> got = a.Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].head.command, NETCMD::HideMedia);
    EXPECT_EQ(intAt(got[0], 4), 41);
    EXPECT_EQ(intAt(got[0], 8), 1);
    EXPECT_EQ(got[1].head.command, NETCMD::MuteMedia);
    EXPECT_EQ(intAt(got[1], 4), 41);
    EXPECT_EQ(intAt(got[1], 8), 1);
    EXPECT_EQ(hooks.calls, QStringList{QStringLiteral("mute 1 153")});
}

TEST_F(ServerCommands, MuteWithoutPreviewHandleDoesNothing) {
    MediaSource m;
    m.serverHandles.insert(ipA, 5);
    c.media().insert(8, m);
    c.muteMedia(true, 8);
    drain();
    EXPECT_EQ(a.RequestCount(), 0u);
    EXPECT_TRUE(hooks.calls.isEmpty());
}

TEST_F(ServerCommands, MuteAllSetsTheFlagAndAddressesEveryMedia) {
    c.muteMedia(true, 0);
    EXPECT_TRUE(c.isMuted());
    c.muteMedia(false, 0);
    EXPECT_FALSE(c.isMuted());
    drain();
    for (const ScriptedServer* s : {&a, &b}) {
        const std::vector<Request> got = s->Requests();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].head.command, NETCMD::MuteMedia);
        EXPECT_EQ(intAt(got[0], 4), 0);
        EXPECT_EQ(intAt(got[0], 8), 1);
        EXPECT_EQ(intAt(got[1], 8), 0);
    }
    EXPECT_EQ(hooks.calls, (QStringList{QStringLiteral("mute 1 0"), QStringLiteral("mute 0 0")}));
}

TEST_F(ServerCommands, RemovingMediaInItsOrder) {
    addMediaOnA(7);
    c.setSaved(true);
    hooks.watched = &a;
    c.removeMedia(7);
    drain();
    const std::vector<Request> got = a.Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.command, NETCMD::RemoveMedia);
    EXPECT_EQ(intAt(got[0], 4), 41);
    EXPECT_EQ(b.RequestCount(), 0u);
    // Views first, then the servers (told on their links), then the preview;
    // the record goes last.
    EXPECT_EQ(hooks.calls,
              (QStringList{QStringLiteral("views 7"), QStringLiteral("remove 153"), QStringLiteral("refresh")}));
    ASSERT_EQ(hooks.seenAt.size(), 2u);
    EXPECT_EQ(hooks.seenAt[0], 0u);
    EXPECT_EQ(c.mediaSource(7), nullptr);
    EXPECT_FALSE(c.isSaved());
}

// ---------------------------------------------------------------------------
// Not connected, absent, gone and silent servers

TEST_F(ServerCommands, WithoutTheConnectedFlagOnlyMuteAndRemovalRun) {
    addMediaOnA(7);
    c.setConnected(false);
    c.playServers(1.0);
    c.pauseServers();
    c.stopServers();
    c.sendTimeToServers();
    c.hideMedia(true, 7);
    c.setBackgroundImage(1, QStringLiteral("/etc/hostname"));
    c.sendColorCorrection(1, 1);
    c.sendVertexData(1);
    c.sendCommonDataToAll(1, 1);
    c.sendCommonData(1, 1);
    // Any queued time push would have run before this.
    bool marker = false;
    QTimer::singleShot(120, &loop.app, [&] { marker = true; });
    ASSERT_TRUE(spinUntil([&] { return marker; }));
    drain();
    EXPECT_EQ(a.RequestCount(), 0u);
    EXPECT_EQ(b.RequestCount(), 0u);

    c.muteMedia(true, 7);
    drain();
    EXPECT_EQ(codes(a), std::vector<uint32_t>{NETCMD::MuteMedia});
    c.removeMedia(7);
    drain();
    EXPECT_EQ(codes(a), std::vector<uint32_t>{NETCMD::MuteMedia});  // not from the servers
    EXPECT_EQ(c.mediaSource(7), nullptr);
    EXPECT_TRUE(hooks.calls.contains(QStringLiteral("remove 153")));
}

TEST_F(ServerCommands, AServerWithoutSessionIsSkipped) {
    c.clientSession(ipA, 2);
    c.pauseServers();
    drain();
    EXPECT_EQ(a.RequestCount(), 0u);
    EXPECT_EQ(codes(b), (std::vector<uint32_t>{NETCMD::PauseMedia, NETCMD::SetCurrentTimeLine}));
}

TEST_F(ServerCommands, AServerThatLeavesDoesNotStopTheOthers) {
    modeA = 1;
    c.stopServers();
    drain();
    // A took the first command and closed; the second finds no connection.
    EXPECT_EQ(codes(a), std::vector<uint32_t>{NETCMD::SetCurrentTimeLine});
    EXPECT_EQ(codes(b), (std::vector<uint32_t>{NETCMD::SetCurrentTimeLine, NETCMD::StopMedia}));
}

// A server that says nothing holds its own link and nobody else: the call
// returns at once, the other server gets its play, and the silent one its
// time alone, the later commands held for it rather than sent into a server
// that has not answered. Nor is it given the show's time afterwards: it did
// not answer its play.
TEST_F(ServerCommands, ASilentServerHoldsItsOwnLinkOnly) {
    CClientSession::SetReceiveBudgetMs(6000);
    modeA = 2;
    c.playServers(1.0);
    EXPECT_GT(c.serverLink(ipA).pending(), 0u) << "the call waited for the silent server";
    ASSERT_TRUE(spinUntil([&] { return codes(b).size() == 3u; }, 4500)) << "B waited for A";
    drain();
    EXPECT_EQ(codes(a), std::vector<uint32_t>{NETCMD::SetCurrentTimeLine});
    EXPECT_EQ(codes(b), (std::vector<uint32_t>{NETCMD::SetCurrentTimeLine, NETCMD::SetPlayRate, NETCMD::PlayMedia}));
    EXPECT_TRUE(c.clientSession(ipA, 0)->IsCatchingUp());
}

// A server that answers one command twice: its second answer is never
// taken for the next command's, the session ends there as a dropped one does
// (nothing more goes to that server), and the other server is not touched.
TEST_F(ServerCommands, AServerThatAnswersACommandTwiceIsLeftAndNothingIsTakenForAnotherAnswer) {
    onA = [](const Request& r) {
        Reply reply = Reply::Echo(r.head, 0);
        if (r.head.command == NETCMD::PauseMedia) reply.times = 2;
        return reply;
    };
    hooks.position = 7000;
    c.pauseServers();
    drain();
    CKestraneStageServer* s = c.clientSession(ipA, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->IsBroken());
    // The time went out and met the pause's second answer (the server reads
    // it on its own thread).
    ASSERT_TRUE(a.WaitForRequests(2));
    EXPECT_EQ(codes(a), (std::vector<uint32_t>{NETCMD::PauseMedia, NETCMD::SetCurrentTimeLine}));
    c.sendTimeToServers();
    c.stopServers();
    drain();
    EXPECT_EQ(codes(a).size(), 2u);
    EXPECT_EQ(codes(b), (std::vector<uint32_t>{NETCMD::PauseMedia, NETCMD::SetCurrentTimeLine,
                                               NETCMD::SetCurrentTimeLine, NETCMD::StopMedia}));
    onA = nullptr;
}

// Reading a channel back names it by its place in the world the server was
// sent, whatever its output number, counted from 1.
TEST_F(ServerCommands, ReadBacksAddressTheChannelByItsPlaceInTheWorld) {
    c.worlds().clear();
    c.updateWorldConfigs(3);  // server A: output 2 first,
    c.updateWorldConfigs(1);  // then output 1
    c.updateWorldConfigs(2);  // server B: output 3 alone
    addDevice(4, ipA, 7);     // an output the world does not hold
    EXPECT_EQ(c.worldChannelIndex(ipA, 2), 0);
    EXPECT_EQ(c.worldChannelIndex(ipA, 1), 1);
    EXPECT_EQ(c.worldChannelIndex(ipB, 3), 0);
    EXPECT_EQ(c.worldChannelIndex(ipA, 3), -1);

    struct Case {
        int device;
        const ScriptedServer* server;
        int index;  // on the wire, counted from 1 as the server's list is; -1: nothing is sent
    };
    const Case cases[] = {{1, &a, 2}, {3, &a, 1}, {2, &b, 1}, {4, &a, -1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.device);
        const size_t before = k.server->RequestCount();
        DOUBLE_POINT grid[41][41] = {};
        float ea[3], eb[3], ec[3];
        const int vertex = c.readVertexData(k.device, grid);
        const int edge = c.readEdgeEliminateParam(k.device, ea, eb, ec);
        const std::vector<Request> all = k.server->Requests();
        if (k.index < 0) {
            EXPECT_EQ(vertex, 1);
            EXPECT_EQ(edge, 1);
            EXPECT_EQ(all.size(), before);
            continue;
        }
        EXPECT_EQ(edge, 0);
        ASSERT_EQ(all.size(), before + 2);
        EXPECT_EQ(all[before].head.command, NETCMD::GetVertexData);
        EXPECT_EQ(intAt(all[before], 4), k.index);
        EXPECT_EQ(all[before + 1].head.command, NETCMD::GetEdgeEliminateParam);
        EXPECT_EQ(intAt(all[before + 1], 4), k.index);
    }
    c.setConnected(false);
    DOUBLE_POINT grid[41][41] = {};
    EXPECT_EQ(c.readVertexData(1, grid), -1);
}
