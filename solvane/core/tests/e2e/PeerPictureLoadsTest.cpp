// Peers of the show network loading pictures over the whole wall (503) hold
// none of the console's commands up: a load is answered once its picture's
// header passes the bounds, and the decode goes on outside the command lock,
// while every command is still handled one at a time.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "support/ProgramHarness.h"

namespace peer_picture_loads {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPicture = 2;

// The console's add (528) of a picture over the screen from 0 to 100 s, its
// update (530) to another rectangle, and its time command (532).
tagNETHEAD AddHead(const std::string& name) {
    tagNETHEAD h = CommandHead(528, {kPicture, 1, 0, 0, 0, 0, 640, 360}, name);
    h.realParam[1] = 100.0;
    return h;
}
tagNETHEAD UpdateHead(uint32_t handle, int32_t right) {
    tagNETHEAD h = CommandHead(530, {static_cast<int32_t>(handle), 1, 0, 0, 0, 0, right, 360});
    h.realParam[1] = 100.0;
    return h;
}
tagNETHEAD TimeHead(double seconds) {
    tagNETHEAD h = CommandHead(532);
    h.realParam[0] = seconds;
    return h;
}

class PeerPictureLoadsTest : public SolvaneProgramFixture {
protected:
    fs::path Media() {
        const fs::path folder = base / "media";
        fs::create_directories(folder);
        return folder;
    }
    void MakePicture(const std::string& name, int width, int height) {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x336699:size=" + std::to_string(width) + "x" +
                std::to_string(height) + " -frames:v 1 -compression_level 9 '" + (Media() / name).string() +
                "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
};

// Twenty peers each load a small PNG that takes long to decode (4096 x 4096
// of one colour, 56 KB: seconds on a busy machine) and close it again, over
// and over, each picture a file of its own so that every load decodes
// anew. Meanwhile the console adds a picture, moves it and sets the time,
// a few times over; each of its commands is answered within a second.
// Those loads held each of them 8 to 9 s, each load waiting for its decode
// inside the one-command dispatcher; and up to 2 s on a busy disk, each
// load and close syncing the media list to it there.
TEST_F(PeerPictureLoadsTest, TheConsolesCommandsAreAnsweredWhileTwentyPeersLoadCostlyPictures) {
    constexpr int kPeers = 20;
    constexpr double kBoundMs = 1000.0;
    MakePicture("small.png", 64, 36);
    MakePicture("costly.png", 4096, 4096);
    std::vector<std::string> costly;
    for (int i = 0; i < kPeers; ++i) {
        const fs::path copy = Media() / ("costly" + std::to_string(i) + ".png");
        fs::copy_file(Media() / "costly.png", copy);
        costly.push_back(copy.string());
    }
    ASSERT_TRUE(StartServer());
    const std::vector<pid_t> pids = ServersOf(base.string());
    ASSERT_EQ(pids.size(), 1u);

    std::atomic<bool> stop{false};
    std::atomic<int> loads{0}, refused{0}, broken{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.emplace_back([&, path = costly[i]] {
            CommandLink peer(60s);
            while (!stop) {
                tagNETHEAD reply{};
                std::string record;
                if (!peer.Exchange(CommandHead(503, {kPicture}, path), {}, reply, &record)) {
                    ++broken;
                    return;
                }
                if (reply.intParam[0] != 1 || record.size() != sizeof(MediaInfoRecord)) {
                    ++refused;
                    return;
                }
                ++loads;
                MediaInfoRecord r;
                std::memcpy(&r, record.data(), sizeof r);
                if (!peer.Exchange(CommandHead(509, {static_cast<int32_t>(r.handle)}), {}, reply)) {
                    ++broken;
                    return;
                }
            }
        });
    }
    struct StopPeers {
        std::atomic<bool>& stop;
        std::vector<std::thread>& peers;
        ~StopPeers() {
            stop = true;
            for (std::thread& t : peers) t.join();
        }
    } stopPeers{stop, peers};
    // Every peer has loaded at least once before the console begins.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return loads >= kPeers || broken + refused > 0; }, 120s))
        << loads << " loads answered";
    ASSERT_EQ(broken + refused, 0);

    CommandLink console(60s);
    std::vector<double> ms;
    auto timed = [&](const char* what, const tagNETHEAD& head, tagNETHEAD& reply) {
        const auto begun = Clock::now();
        const bool answered = console.Exchange(head, {}, reply);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
        ms.push_back(took);
        EXPECT_TRUE(answered) << what << ": no answer within 60 s";
        EXPECT_LT(took, kBoundMs) << what << " waited " << took << " ms while the peers loaded";
        return answered;
    };
    const int loadsBefore = loads;
    for (int round = 0; round < 4 && !HasFailure(); ++round) {
        tagNETHEAD reply{};
        if (!timed("the add (528)", AddHead("small.png"), reply)) break;
        const auto handle = static_cast<uint32_t>(reply.intParam[0]);
        EXPECT_NE(handle, 0u);
        timed("the update (530)", UpdateHead(handle, 320 + 10 * round), reply);
        timed("the time command (532)", TimeHead(1.0 + round), reply);
    }
    const int loadsDuring = loads - loadsBefore;
    std::sort(ms.begin(), ms.end());
    std::printf("the console's %zu commands while %d peers loaded pictures (%d loads meanwhile): "
                "median %.0f ms, worst %.0f ms\n",
                ms.size(), kPeers, loadsDuring, ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back());
    EXPECT_GT(loadsDuring, 0) << "the peers were not loading meanwhile";
    EXPECT_EQ(broken + refused, 0);
    EXPECT_EQ(ServersOf(base.string()), pids) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos) << "the watchdog fired";
}

}  // namespace peer_picture_loads
