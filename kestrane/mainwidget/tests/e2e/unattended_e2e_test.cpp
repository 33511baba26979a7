// The console program started with nobody at the screen, on a PC that also
// runs a display server: the server holds the console's command port, so the
// console says so, and goes on. A termination signal ends it as its own quit
// does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/RemoteServer.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The namespace of server k (its holder's).
std::string namespaceOf(int k) {
    int status = -1;
    const std::string info = testsupport::RunShell(e2e::NetnsVethTool() + " info " + std::to_string(k), &status);
    const size_t sp = info.find(' ');
    if (status != 0 || sp == std::string::npos) return {};
    return "/proc/" + std::to_string(std::atoi(info.c_str() + sp + 1)) + "/ns/net";
}

class UnattendedConsole : public ::testing::Test {
protected:
    void TearDown() override {
        if (!ended()) {
            kill(console, SIGKILL);
            waitpid(console, nullptr, 0);
        }
    }

    // The console on `platform` in server 1's namespace, its output in a file.
    pid_t start(const std::string& platform) {
        const std::string ns = namespaceOf(1);
        if (ns.empty()) return -1;
        for (const char* d : {"config", "data", "cache", "tmp", "run"}) fs::create_directories(dir / d);
        fs::permissions(dir / "run", fs::perms::owner_all);
        const pid_t pid = fork();
        if (pid == 0) {
            const int nsFd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
            if (nsFd < 0 || setns(nsFd, CLONE_NEWNET) != 0) _exit(126);
            const int out = ::open((dir / "console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            setenv("HOME", dir.str().c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
            setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            setenv("TMPDIR", (dir / "tmp").c_str(), 1);
            setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0", 1);
            execl(SV_BINARY_DIR "/bin/kestrane", "kestrane", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }
    // Whether the console has ended; its status is kept.
    bool ended() {
        if (console <= 0) return true;
        if (waitpid(console, &status, WNOHANG) != console) return false;
        console = -1;
        return true;
    }
    std::string printed() const { return testsupport::ReadFile(dir / "console.txt"); }

    testsupport::TempDir dir;
    e2e::RemoteServer server;
    pid_t console = -1;
    int status = 0;
};

TEST_F(UnattendedConsole, BesideADisplayServerItReportsTheBusyPortGoesOnAndEndsCleanlyOnSigterm) {
    ASSERT_TRUE(server.Start(1, dir / "server")) << server.ErrorText();
    console = start("offscreen");
    ASSERT_GT(console, 0);
    // The busy port is logged once the main window has made its time axis.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return printed().find("command monitor cannot listen on port 30101") != std::string::npos ||
                     ended(); },
        120s))
        << printed();
    // The box that says so waits for nobody; the event loop goes on, and
    // takes the signal below through the console's own quit.
    ASSERT_FALSE(ended()) << "the console ended: status " << status << "\n" << printed();

    ASSERT_EQ(kill(console, SIGTERM), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ended(); }, 60s)) << printed();
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << printed();
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << printed();
    }
    EXPECT_EQ(printed().find("fatal"), std::string::npos) << printed();
}

}  // namespace
