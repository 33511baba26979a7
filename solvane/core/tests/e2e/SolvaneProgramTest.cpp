// The whole display server program, started as a process. These tests bind
// the fixed ports and run each in a private network namespace.
#include <signal.h>
#include <pty.h>
#include <unistd.h>

#include <climits>

#include "support/ProgramHarness.h"

namespace {

using namespace e2e;

class SolvaneProgramTest : public SolvaneProgramFixture {};

TEST_F(SolvaneProgramTest, EveryCommandFamilyGetsAReplyHead) {
    ASSERT_TRUE(StartServer());
    // One read-only code of each family: world, blend and warp, colour,
    // blend settings, media, synchronisation, time, system, layers, upload.
    for (uint32_t code : {11u, 112u, 205u, 311u, 520u, 803u, 901u, 1009u, 1104u, 1201u}) {
        SCOPED_TRACE(code);
        tagNETHEAD reply{};
        ASSERT_TRUE(Exchange(code, reply));
        EXPECT_LE(reply.bodyLength, lintra::kMaxBodyLength);
    }
    // A code outside every family is answered too.
    tagNETHEAD reply{};
    EXPECT_TRUE(Exchange(4000, reply));
}

// A reply is the request it answers with the result at +4 and the values
// the command gives in their fields, so a client can tell which request a
// reply answers; the body length is the reply's own. Each request carries a
// mark in fields its command leaves alone (+40 and the last double), which
// comes back with it; +4 is the result whatever the request held there.
TEST_F(SolvaneProgramTest, AReplyIsItsRequestWithTheResult) {
    ASSERT_TRUE(StartServer());
    constexpr int32_t kUnchecked = INT32_MIN;
    auto head = [](uint32_t code, std::initializer_list<int32_t> ints, const char* text = "") {
        tagNETHEAD h = CommandHead(code, ints, text);
        h.intParam[9] = 0x5A17;
        h.realParam[9] = -42.25;
        return h;
    };
    struct Case {
        const char* what;
        tagNETHEAD request;
        int32_t result;  // +4 of the reply, or kUnchecked
        bool body;
        int32_t second = kUnchecked;  // +8 of the reply (the reason of a refused add or update)
        const char* text = nullptr;   // the reply's text, when checked
    };
    tagNETHEAD colour = head(205, {99, 1});
    colour.realParam[0] = 0.5;
    tagNETHEAD update = head(530, {999, 3, 0, 0, 0, 0, 640, 360});
    update.realParam[1] = 10.0;
    const Case cases[] = {
        {"the world with its records (11)", head(11, {}), kUnchecked, true},
        {"the monitors as a text body (4)", head(4, {}), 0, true},
        {"an empty media list (501)", head(501, {}), 0, false},
        {"a code no family has", head(4000, {77, 3}, "anything"), 0, false, 3, "anything"},
        {"a gap inside the media family (502)", head(502, {77, 3}), 0, false, 3},
        {"an add refused for its missing file (528)", head(528, {2, 3, 0, 0, 0, 0, 640, 360}, "missing.png"), 0,
         false, 1, "no such file"},
        {"an update of no media (530)", update, 0, false, 0},
        {"a colour ratio of no channel (205)", colour, 5, false},
        {"play (534)", head(534, {}), 0, false},
        {"the time (901)", head(901, {}), 0, false},
        {"an upload query (1201)", head(1201, {}, "missing.mp4"), kUnchecked, false},
    };
    // One connection for all: each reply is read whole, its body included.
    CommandLink link;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tagNETHEAD reply{};
        std::string body;
        ASSERT_TRUE(link.Exchange(c.request, {}, reply, &body));
        EXPECT_EQ(reply.command, c.request.command);
        if (c.result != kUnchecked) {
            EXPECT_EQ(reply.intParam[0], c.result);
        }
        if (c.second != kUnchecked) {
            EXPECT_EQ(reply.intParam[1], c.second);
        }
        EXPECT_EQ(reply.intParam[9], 0x5A17);
        const double lastReal = reply.realParam[9];  // a copy: the head's doubles lie unaligned
        EXPECT_EQ(lastReal, -42.25);
        if (c.text) {
            EXPECT_STREQ(reply.textParam, c.text);
        }
        EXPECT_EQ(!body.empty(), c.body) << body.size() << " body bytes";
    }
}

TEST_F(SolvaneProgramTest, TextPortAnswers) {
    ASSERT_TRUE(StartServer());
    const std::string play = TextCommand("play\r\n");
    // "ok" once media playback answers; never "invalid".
    EXPECT_TRUE(play == "ok" || play == "fail") << play;
    EXPECT_EQ(TextCommand("PLAY"), play);
    EXPECT_EQ(TextCommand("dance"), "invalid");
    EXPECT_EQ(TextCommand("SetVideoSync enable\r\n"), "ok");
    EXPECT_EQ(TextCommand("MinWnd"), "ok");
    // One connection carries several commands.
    const int fd = Connect(30101);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 3; ++i) {
        send(fd, "RestoreWnd\n", 11, MSG_NOSIGNAL);
        EXPECT_EQ(ReadAnswer(fd), "ok");
    }
    close(fd);
}

TEST_F(SolvaneProgramTest, SecondStartExitsAndLeavesTheFirstRunning) {
    ASSERT_TRUE(StartServer());
    Server second;
    ASSERT_TRUE(second.Start({"--base-dir", base.string()}, {"DISPLAY="}, (dir / "second.txt").string()));
    EXPECT_EQ(second.Wait(10s), 1);
    EXPECT_NE(testsupport::ReadFile(dir / "second.txt").find("此程序已经被启动！请查看托盘！"), std::string::npos);
    EXPECT_EQ(TextCommand("MinWnd"), "ok");
    tagNETHEAD reply{};
    EXPECT_TRUE(Exchange(901, reply));
}

TEST_F(SolvaneProgramTest, TermSignalShutsDownCleanlyAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(StartServer());
    // The two shader texts lie in the private temp folder while it runs.
    size_t cgFiles = 0;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
        cgFiles += e.path().extension() == ".cg";
    EXPECT_EQ(cgFiles, 2u);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(fs::is_empty(tmp)) << "left behind in " << tmp;
    const std::string log = Log();
    EXPECT_NE(log.find("程序启动"), std::string::npos);
    EXPECT_NE(log.find("protocol port=30100,user port=30101"), std::string::npos);
    EXPECT_NE(log.find("程序结束"), std::string::npos);
    // The ports are free again at once.
    EXPECT_LT(Connect(30100), 0);
}

TEST_F(SolvaneProgramTest, SerialCentralControlAnswers) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    testsupport::WriteFile(base / "mediacfg.ini", "[SerialPort]\nEnable=1\nPort=5\nBaud=19200\n");
    ASSERT_TRUE(StartServer({std::string("SV_COM5=") + name}));
    const auto ask = [&](const std::string& line) {
        EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        return ReadAnswer(master);
    };
    EXPECT_EQ(ask("dance\r\n"), "invalid");
    EXPECT_EQ(ask("MinWnd\r\n"), "ok");
    const std::string play = ask("play\r\n");
    EXPECT_TRUE(play == "ok" || play == "fail") << play;
    EXPECT_EQ(server.Stop(), 0);
    close(master);
    close(slave);
}

// The folders in the servers' temp folder (TMPDIR).
std::vector<fs::path> TempFolders(const fs::path& tmp) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp)) found.push_back(e.path());
    return found;
}

// A restart, by the command or the hour, ends the old process without its
// exit handlers: its temp folder goes all the same (or, when the helper had
// to kill it, the new server's start removes it), and nothing is left once
// the new server ends.
TEST_F(SolvaneProgramTest, RestartServerStartsANewProcessAndLeavesNoTemporaryFolder) {
    ASSERT_TRUE(StartServer());
    const pid_t first = server.Pid();
    const std::vector<fs::path> before = TempFolders(tmp);
    ASSERT_EQ(before.size(), 1u);
    // "fail" is a broken restart, not a missing one.
    ASSERT_EQ(TextCommand("RestartServer"), "ok");
    // The old process either shuts down by itself or, when its shutdown
    // outlasts the helper's grace time (a loaded machine), is ended by the
    // helper; both are a restart.
    const int status = server.Wait(60s);
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto pids = ServersOf(base.string());
            return !pids.empty() && pids[0] != first;
        },
        60s));
    EXPECT_TRUE(WaitForPort(30100, 60s));
    // The port opens before the new process is through its start: on a
    // loaded machine its first answer may come after one exchange's receive
    // time-out, so the exchange is tried again up to a deadline, as the port was.
    tagNETHEAD reply{};
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Exchange(901, reply); }, 60s));
    const std::vector<fs::path> after = TempFolders(tmp);
    ASSERT_EQ(after.size(), 1u) << "left behind in " << tmp;
    EXPECT_NE(after[0], before[0]);

    const std::vector<pid_t> pids = ServersOf(base.string());
    ASSERT_EQ(pids.size(), 1u);
    kill(pids[0], SIGTERM);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return IsZombieOrGone(pids[0]); }, 60s));
    EXPECT_TRUE(fs::is_empty(tmp)) << "left behind in " << tmp;
}

// The runtime folders servers made for themselves in the temp folder.
std::vector<fs::path> RuntimeFolders(const fs::path& tmp) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp))
        if (e.path().filename().string().rfind("solvane-runtime.", 0) == 0) found.push_back(e.path());
    return found;
}

// A server started without a runtime folder (no login session) makes one of
// its own, which goes at every end: a restart, which skips the exit
// handlers, and a term signal; the one a killed server left goes at the
// next start. Nothing is left once the last server ends.
TEST_F(SolvaneProgramTest, ARuntimeFolderOfItsOwnIsGoneAfterARestartAKillAndTheEnd) {
    const std::vector<std::string> noSession = {"XDG_RUNTIME_DIR="};
    ASSERT_TRUE(StartServer(noSession));
    const std::vector<fs::path> first = RuntimeFolders(tmp);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(fs::is_empty(runtime)) << "the runtime folder of a session was used";

    const pid_t firstPid = server.Pid();
    ASSERT_EQ(TextCommand("RestartServer"), "ok");
    const int status = server.Wait(60s);
    EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
    pid_t second = -1;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto pids = ServersOf(base.string());
            if (pids.empty() || pids[0] == firstPid) return false;
            second = pids[0];
            return true;
        },
        60s));
    tagNETHEAD reply{};
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Exchange(901, reply); }, 60s));
    const std::vector<fs::path> afterRestart = RuntimeFolders(tmp);
    ASSERT_EQ(afterRestart.size(), 1u) << "left behind in " << tmp;
    EXPECT_NE(afterRestart[0], first[0]);

    // Killed, the server leaves its folder; the next start removes it. (A
    // killed process shows as ended while its other threads still hold its
    // ports: the next starts once they are free, and is ended once up.)
    kill(second, SIGKILL);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const int fd = Connect(30100);
            if (fd >= 0) close(fd);
            return IsZombieOrGone(second) && fd < 0;
        },
        60s));
    EXPECT_EQ(RuntimeFolders(tmp), afterRestart);
    ASSERT_TRUE(StartServer(noSession));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Exchange(901, reply); }, 60s));
    const std::vector<fs::path> afterKill = RuntimeFolders(tmp);
    ASSERT_EQ(afterKill.size(), 1u) << "left behind in " << tmp;
    EXPECT_NE(afterKill[0], afterRestart[0]);

    EXPECT_EQ(server.Stop(), 0);
    EXPECT_TRUE(fs::is_empty(tmp)) << "left behind in " << tmp;
}

}  // namespace
