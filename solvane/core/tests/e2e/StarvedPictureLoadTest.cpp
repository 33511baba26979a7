// A display server that gets almost no processor time (nice 19, a busy loop
// on every processor it runs on) still takes a wall-sized still from the
// text port at once: its decode is queued within a second of the command,
// and a time query sent meanwhile is answered within two.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/ProgramHarness.h"

namespace starved_picture_load {

using namespace e2e;
using SystemClock = std::chrono::system_clock;
using Clock = std::chrono::steady_clock;

// When the log line holding `text` was written (its local time stamp, to the
// millisecond), or nothing.
std::optional<SystemClock::time_point> LoggedAt(const std::string& log, const std::string& text) {
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(text) == std::string::npos) continue;
        std::tm t{};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d.%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                        &t.tm_min, &t.tm_sec, &ms) != 7)
            return std::nullopt;
        t.tm_year -= 1900;
        t.tm_mon -= 1;
        t.tm_isdst = -1;
        return SystemClock::from_time_t(std::mktime(&t)) + std::chrono::milliseconds(ms);
    }
    return std::nullopt;
}

double MsBetween(SystemClock::time_point from, SystemClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

using StarvedPictureLoadTest = SolvaneProgramFixture;

// Five 3840 x 2160 JPEGs, each a file of its own so that each is decoded,
// shown one after another by the text port while the server starves. Those
// loads waited 1 to 20 s before their decode was queued: each read its
// whole file into memory it had just asked the system for, and waited for
// the process's address-space lock, which a starved decoder held while it
// gave a decoded picture back.
TEST_F(StarvedPictureLoadTest, AStillIsQueuedAtOnceAndATimeQuerySentMeanwhileIsAnswered) {
    constexpr int kPictures = 5;
    constexpr double kQueuedMs = 1000.0;
    constexpr double kTimeQueryMs = 2000.0;
    const fs::path media = base / "media";
    fs::create_directories(media);
    int status = -1;
    const std::string made = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i mandelbrot=size=3840x2160 -frames:v 1 -q:v 2 '" +
            (media / "still0.jpg").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << made;
    std::vector<std::string> stills = {(media / "still0.jpg").string()};
    for (int i = 1; i < kPictures; ++i) {
        const fs::path copy = media / ("still" + std::to_string(i) + ".jpg");
        fs::copy_file(media / "still0.jpg", copy);
        stills.push_back(copy.string());
    }

    // Two processors, each with a loop beside the server: what every
    // processor of a busy PC gives a server at nice 19.
    const std::vector<int> cpus = TestProcessors(2);
    ASSERT_FALSE(cpus.empty());
    server.SetScheduling(19, cpus);
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    const std::vector<pid_t> pids = ServersOf(base.string());
    ASSERT_EQ(pids.size(), 1u);

    std::vector<double> queuedMs, queryMs;
    {
        const BusyProcessors busy(cpus);
        ASSERT_EQ(busy.size(), cpus.size());
        for (const std::string& still : stills) {
            SCOPED_TRACE(still);
            const int text = Connect(30101);
            ASSERT_GE(text, 0);
            const std::string line = "showimage " + still;
            const SystemClock::time_point sent = SystemClock::now();
            ASSERT_EQ(send(text, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
            // The time query goes out while the load runs.
            tagNETHEAD reply{};
            const auto asked = Clock::now();
            const bool answered = Exchange(901, reply);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
            queryMs.push_back(took);
            EXPECT_TRUE(answered) << "no answer to the time query";
            EXPECT_LT(took, kTimeQueryMs) << "the time query waited " << took << " ms";
            EXPECT_EQ(ReadAnswer(text, 60s), "ok");
            close(text);

            std::optional<SystemClock::time_point> queued;
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] { return (queued = LoggedAt(Log(), "picture decode queued: " + still)).has_value(); }, 60s));
            queuedMs.push_back(MsBetween(sent, *queued));
            EXPECT_LT(queuedMs.back(), kQueuedMs) << "the decode was queued " << queuedMs.back() << " ms after the command";
        }
    }
    std::sort(queuedMs.begin(), queuedMs.end());
    std::sort(queryMs.begin(), queryMs.end());
    std::printf("on a starved server: decodes queued after %.0f to %.0f ms, time queries answered in %.0f to %.0f ms\n",
                queuedMs.front(), queuedMs.back(), queryMs.front(), queryMs.back());
    EXPECT_EQ(ServersOf(base.string()), pids) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos) << "the watchdog fired";
}

}  // namespace starved_picture_load
