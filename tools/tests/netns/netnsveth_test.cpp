// The namespace tool of the whole-program tests, run in the test's own
// private namespace: the program it starts is the one it names, signals and
// ends, not a shell around it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using namespace std::chrono_literals;

const std::string kTool = std::string(SV_SOURCE_DIR) + "/tools/netns-veth";

// The namespaces live as long as this test program.
std::string Tool(const std::string& args, int* status) {
    return testsupport::RunShell("NETNS_VETH_OWNER=" + std::to_string(getpid()) + " " + kTool + " " + args + " 2>&1",
                                 status);
}

// The process's name and state (R, S, Z, ...), empty when it is gone.
std::string Field(pid_t pid, int which) {
    std::string stat = testsupport::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return {};
    stat = stat.substr(0, stat.find('\n'));
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {};
    if (which == 0) return stat.substr(open + 1, close - open - 1);
    return close + 2 < stat.size() ? stat.substr(close + 2, 1) : std::string();
}
bool Gone(pid_t pid) {
    const std::string state = Field(pid, 1);
    return state.empty() || state == "Z" || state == "X";
}

// The live processes whose command line is exactly `args`.
std::vector<pid_t> Running(const std::string& args) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmdline = testsupport::ReadProcFile(entry.path() / "cmdline");
        const pid_t pid = std::atoi(name.c_str());
        if (cmdline == args && !Gone(pid)) found.push_back(pid);
    }
    return found;
}

TEST(NetnsVeth, KillAndDeleteEndTheProgramThatStartNamed) {
    const struct {
        const char* how;  // after "netns-veth", with K for the namespace
        bool deletes;
    } cases[] = {
        {"kill K", false},
        {"kill K KILL", false},
        {"kill K INT", false},
        {"delete K", true},
    };
    int k = 40;
    for (const auto& c : cases) {
        ++k;
        const std::string ns = std::to_string(k);
        int status = -1;
        ASSERT_EQ(Tool("create " + ns, &status), "") << c.how;
        ASSERT_EQ(status, 0) << c.how;
        // A time no other process sleeps, to find the program by.
        const std::string seconds = std::to_string(30000 + k);
        ASSERT_EQ(Tool("start " + ns + " sleep " + seconds, &status), "") << c.how;
        ASSERT_EQ(status, 0) << c.how;
        const std::string info = Tool("info " + ns, &status);
        ASSERT_EQ(status, 0) << c.how;
        // "address holder-pid netns-path program-pid"
        const pid_t pid = std::atoi(info.substr(info.rfind(' ') + 1).c_str());
        ASSERT_GT(pid, 0) << info;
        EXPECT_EQ(Field(pid, 0), "sleep") << c.how << ": the named pid is not the program";

        std::string how = c.how;
        how.replace(how.find('K'), 1, ns);
        Tool(how, &status);
        EXPECT_EQ(status, 0) << c.how;
        EXPECT_TRUE(testsupport::WaitUntil([&] { return Gone(pid); }, 20s)) << c.how << ": the named pid still runs";
        const std::string args = std::string("sleep") + '\0' + seconds + '\0';
        EXPECT_TRUE(testsupport::WaitUntil([&] { return Running(args).empty(); }, 20s))
            << c.how << ": the program runs on";
        for (pid_t orphan : Running(args)) kill(orphan, SIGKILL);
        if (!c.deletes) {
            Tool("delete " + ns, &status);
            EXPECT_EQ(status, 0) << c.how;
        }
        // Nothing of the namespace stays behind for the next case.
        EXPECT_EQ(testsupport::RunShell("ip -o link show | grep -c svveth" + ns + " || true"), "0\n") << c.how;
        if (pid > 0 && !Gone(pid)) kill(pid, SIGKILL);
    }
}

// A wrapper that ignores TERM is killed at the end of delete's wait; what
// it started (a program, an X server) must not outlive the namespace.
TEST(NetnsVeth, DeleteEndsWhatAProgramThatIgnoresTermStarted) {
    int status = -1;
    ASSERT_EQ(Tool("create 49", &status), "");
    ASSERT_EQ(status, 0);
    ASSERT_EQ(Tool("start 49 bash -c 'trap \"\" TERM; sleep 30049 & wait; wait'", &status), "");
    ASSERT_EQ(status, 0);
    const std::string args = std::string("sleep") + '\0' + "30049" + '\0';
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !Running(args).empty(); }, 20s));
    Tool("delete 49", &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Running(args).empty(); }, 20s)) << "the started program runs on";
    for (pid_t orphan : Running(args)) kill(orphan, SIGKILL);
}

}  // namespace
