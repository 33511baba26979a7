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

// The wrapper running a shell `program` that writes its pid to $0, once the
// program and the wrapper's X server are up.
struct Running {
    pid_t wrapper = 0;
    pid_t program = 0;
    pid_t xserver = 0;
};
void Start(const std::string& program, const std::filesystem::path& pidFile, Running& r) {
    r.wrapper = StartWrapper({"bash", "-c", program, pidFile.string()});
    ASSERT_GT(r.wrapper, 0);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            r.program = std::atoi(testsupport::ReadFile(pidFile).c_str());
            return r.program > 0;
        },
        60s));
    const std::vector<pid_t> xservers = ChildrenNamed(r.wrapper, "Xvfb");
    ASSERT_EQ(xservers.size(), 1u);
    r.xserver = xservers[0];
}

// Sends `sig` to the wrapper, or to its whole job, and checks that it ends
// with `status` and that neither the program nor the X server runs on.
// `meaning` says what another status of the program's tells.
void SignalAndCheckTheEnd(const std::string& program, int sig, bool wholeJob, int status,
                          const std::string& meaning = {}) {
    testsupport::TempDir dir;
    Running r;
    ASSERT_NO_FATAL_FAILURE(Start(program, dir / "pid", r));
    if (wholeJob) {
        EXPECT_NE(GroupOf(r.xserver), r.wrapper) << "the X server is in the job's process group";
    }
    const pid_t target = wholeJob ? -r.wrapper : r.wrapper;

    ASSERT_EQ(kill(target, sig), 0);
    int got = 0;
    // A generous bound: the program's own end takes a moment, and a busy
    // machine stretches it.
    const bool ended = testsupport::WaitUntil([&] { return waitpid(r.wrapper, &got, WNOHANG) == r.wrapper; }, 120s);
    EXPECT_TRUE(ended) << "the wrapper runs on";
    if (ended) {
        EXPECT_TRUE(WIFEXITED(got) && WEXITSTATUS(got) == status)
            << "exit status " << (WIFEXITED(got) ? WEXITSTATUS(got) : -1) << ", signal "
            << (WIFSIGNALED(got) ? WTERMSIG(got) : 0) << (meaning.empty() ? "" : ": ") << meaning;
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(r.program); }, 30s)) << "the program runs on";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(r.xserver); }, 30s)) << "the X server runs on";
    // Nothing is left for the next case or the test run.
    for (pid_t pid : {r.program, r.xserver})
        if (!Gone(pid)) kill(pid, SIGKILL);
    if (!ended) {
        kill(target, SIGKILL);
        waitpid(r.wrapper, nullptr, 0);
    }
}

TEST(XvfbWrapper, ASignalToTheWrapperEndsTheProgramAndItsXServer) {
    const struct {
        int sig;
        const char* program;  // writes its pid to $0 and then runs on
        int status;           // the wrapper's exit status: the program's
    } cases[] = {
        {SIGTERM, "echo $$ >\"$0\"; exec sleep 30211", 128 + SIGTERM},
        {SIGINT, "echo $$ >\"$0\"; exec sleep 30212", 128 + SIGINT},
        {SIGHUP, "echo $$ >\"$0\"; exec sleep 30213", 128 + SIGHUP},
        // A program that ends in its own way on TERM keeps its exit status.
        {SIGTERM, "trap 'exit 7' TERM; echo $$ >\"$0\"; while :; do sleep 0.1; done", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SignalAndCheckTheEnd(c.program, c.sig, false, c.status);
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
        const char* otherwise;  // what another status tells
    } cases[] = {
        // On TERM it checks, a moment later, that its display still
        // answers, and exits 7 when it does (9 when it is gone).
        {"trap 'sleep 0.5; xdpyinfo >/dev/null 2>&1 && exit 7; exit 9' TERM; echo $$ >\"$0\"; "
         "while :; do sleep 0.1; done",
         7, "9: the program's display no longer answered after the signal, its X server was gone"},
        {"echo $$ >\"$0\"; exec sleep 30215", 128 + SIGTERM, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SignalAndCheckTheEnd(c.program, SIGTERM, true, c.status, c.otherwise);
    }
}

// A wrapper that is killed outright cannot remove its X server: the X server
// goes by itself.
TEST(XvfbWrapper, AKilledWrappersXServerEnds) {
    testsupport::TempDir dir;
    Running r;
    ASSERT_NO_FATAL_FAILURE(Start("echo $$ >\"$0\"; exec sleep 30214", dir / "pid", r));
    ASSERT_EQ(kill(r.wrapper, SIGKILL), 0);
    waitpid(r.wrapper, nullptr, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(r.xserver); }, 30s)) << "the X server runs on";
    for (pid_t pid : {r.program, r.xserver})
        if (!Gone(pid)) kill(pid, SIGKILL);
}

}  // namespace
