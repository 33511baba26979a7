// The private X server wrapper of the GL and whole-program tests: whoever
// ends the wrapper with a signal ends the program it runs too, and the X
// server goes with them; nothing it started is left running.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace std::chrono_literals;

const std::string kTool = std::string(SV_SOURCE_DIR) + "/tools/xvfb-test";

// The process's state (R, S, Z, ...), empty when it is gone.
std::string State(pid_t pid) {
    const std::string stat = testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return {};
    return stat.substr(close + 2, 1);
}
bool Gone(pid_t pid) {
    const std::string state = State(pid);
    return state.empty() || state == "Z" || state == "X";
}

// The live children of `parent` named `name`.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = testsupport::ReadProcFile(entry.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        // ") S PPID ..."
        const pid_t ppid = std::atoi(stat.c_str() + close + 4);
        const pid_t pid = std::atoi(id.c_str());
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name && !Gone(pid)) found.push_back(pid);
    }
    return found;
}

// The wrapper leads a process group of its own, as a job of an interactive
// shell does.
pid_t StartWrapper(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // The test's own signal mask and dispositions are not the wrapper's.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

// The process group of `pid`, or -1 when it is gone.
pid_t GroupOf(pid_t pid) { return getpgid(pid); }

TEST(XvfbWrapper, ASignalToTheWrapperEndsTheProgramAndItsXServer) {
    const struct {
        int sig;
        // The program: a shell that writes its pid to $0 and then runs on.
        const char* program;
        int status;  // the wrapper's exit status: the program's
    } cases[] = {
        {SIGTERM, "echo $$ >\"$0\"; exec sleep 30211", 128 + SIGTERM},
        {SIGINT, "echo $$ >\"$0\"; exec sleep 30212", 128 + SIGINT},
        {SIGHUP, "echo $$ >\"$0\"; exec sleep 30213", 128 + SIGHUP},
        // A program that ends in its own way on TERM keeps its exit status.
        {SIGTERM, "trap 'exit 7' TERM; echo $$ >\"$0\"; while :; do sleep 0.1; done", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::TempDir dir;
        const auto pidFile = dir / "pid";
        const pid_t wrapper = StartWrapper({"bash", "-c", c.program, pidFile.string()});
        ASSERT_GT(wrapper, 0);
        pid_t program = 0;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                program = std::atoi(testsupport::ReadFile(pidFile).c_str());
                return program > 0;
            },
            60s));
        const std::vector<pid_t> xservers = ChildrenNamed(wrapper, "Xvfb");
        ASSERT_EQ(xservers.size(), 1u);

        ASSERT_EQ(kill(wrapper, c.sig), 0);
        int status = 0;
        bool ended = testsupport::WaitUntil([&] { return waitpid(wrapper, &status, WNOHANG) == wrapper; }, 30s);
        EXPECT_TRUE(ended) << "the wrapper runs on";
        if (ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
                << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
                << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(program); }, 30s)) << "the program runs on";
        EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(xservers[0]); }, 30s)) << "the X server runs on";
        // Nothing is left for the next case or the test run.
        for (pid_t pid : {program, xservers[0]})
            if (!Gone(pid)) kill(pid, SIGKILL);
        if (!ended) {
            kill(wrapper, SIGKILL);
            waitpid(wrapper, nullptr, 0);
        }
    }
}

// A shell's `kill %1` (or Ctrl+C in its terminal) signals the whole job, not
// only the wrapper: the program still ends in its own way with its display
// there, and the X server goes after it. A program that the signal ends at
// once ends together with the wrapper's other children and as the wrapper
// itself is signalled: its status is still the wrapper's.
TEST(XvfbWrapper, ASignalToTheWrappersJobReachesTheProgramAndNotItsXServer) {
    const struct {
        const char* program;  // writes its pid to $0
        int status;
    } cases[] = {
        // On TERM it checks, a moment later, that its display still
        // answers, and exits 7 when it does (9 when it is gone).
        {"trap 'sleep 0.5; xdpyinfo >/dev/null 2>&1 && exit 7; exit 9' TERM; echo $$ >\"$0\"; "
         "while :; do sleep 0.1; done",
         7},
        {"echo $$ >\"$0\"; exec sleep 30215", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        testsupport::TempDir dir;
        const auto pidFile = dir / "pid";
        const pid_t wrapper = StartWrapper({"bash", "-c", c.program, pidFile.string()});
        ASSERT_GT(wrapper, 0);
        pid_t program = 0;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                program = std::atoi(testsupport::ReadFile(pidFile).c_str());
                return program > 0;
            },
            60s));
        const std::vector<pid_t> xservers = ChildrenNamed(wrapper, "Xvfb");
        ASSERT_EQ(xservers.size(), 1u);
        EXPECT_NE(GroupOf(xservers[0]), wrapper) << "the X server is in the job's process group";

        ASSERT_EQ(kill(-wrapper, SIGTERM), 0);
        int status = 0;
        const bool ended =
            testsupport::WaitUntil([&] { return waitpid(wrapper, &status, WNOHANG) == wrapper; }, 30s);
        EXPECT_TRUE(ended) << "the wrapper runs on";
        if (ended) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
                << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
                << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(xservers[0]); }, 30s)) << "the X server runs on";
        for (pid_t pid : {program, xservers[0]})
            if (!Gone(pid)) kill(pid, SIGKILL);
        if (!ended) {
            kill(-wrapper, SIGKILL);
            waitpid(wrapper, nullptr, 0);
        }
    }
}

// A wrapper that is killed outright cannot remove its X server: the X server
// goes by itself.
TEST(XvfbWrapper, AKilledWrappersXServerEnds) {
    testsupport::TempDir dir;
    const auto pidFile = dir / "pid";
    const pid_t wrapper = StartWrapper({"bash", "-c", "echo $$ >\"$0\"; exec sleep 30214", pidFile.string()});
    ASSERT_GT(wrapper, 0);
    pid_t program = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            program = std::atoi(testsupport::ReadFile(pidFile).c_str());
            return program > 0;
        },
        60s));
    const std::vector<pid_t> xservers = ChildrenNamed(wrapper, "Xvfb");
    ASSERT_EQ(xservers.size(), 1u);
    ASSERT_EQ(kill(wrapper, SIGKILL), 0);
    waitpid(wrapper, nullptr, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(xservers[0]); }, 30s)) << "the X server runs on";
    for (pid_t pid : {program, xservers[0]})
        if (!Gone(pid)) kill(pid, SIGKILL);
}

}  // namespace
