// What the show needs comes back as soon as it can, and no peer stands in
// for the show, on a real server read back from its wall: a still refused
// for the memory budget shows once room is made (at a jump, at the loop
// point); a clip and a still that gave no picture show once their good files
// are uploaded over them, with no jump; a peer that sends the show's world
// again is not taken for the show; the show's clip needed soon opens before
// a peer's clips from two hundred connections; time commands over hundreds
// of open clips leave other commands answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lintra/ClientSession.h"
#include "lintra/KestraneStageServer.h"
#include "support/HostilePictures.h"
#include "support/RemoteServer.h"
#include "support/TwoWalls.h"
#include "support/WallReport.h"
#include "support/XScreen.h"

// Its own names: the e2e tests are compiled as one unit.
namespace comesback {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 768, kHeight = 432;
constexpr int32_t kClip = 0, kPicture = 2;
const std::initializer_list<int32_t> kWholeWall = {0, 0, kWidth, kHeight};

bool Command(CClientSession& s, const tagNETHEAD& head) {
    tagNETHEAD sent = head;
    return s.SendSimpleCommand(sent) == 1;
}

// Writes a file with the ffmpeg tool from a lavfi source; false with its words.
bool Made(const fs::path& path, const std::string& source, const std::string& options, std::string* why) {
    int status = -1;
    *why = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + source + " " + options + " '" +
                                     path.string() + "' 2>&1",
                                 &status);
    return status == 0;
}

// The colour in the middle of an area of the wall (red, green, blue), or
// nothing when the screen could not be read.
struct Colour {
    int r = -1, g = -1, b = -1;
    bool Near(int R, int G, int B) const {
        return std::abs(r - R) < 40 && std::abs(g - G) < 40 && std::abs(b - B) < 40;
    }
    bool Black() const { return r >= 0 && r < 24 && g < 24 && b < 24; }
};
Colour At(const RemoteServer& server, int x, int y) {
    Screenshot shot;
    Colour c;
    if (!GrabScreen(shot, server.Display()) || x >= shot.width || y >= shot.height) return c;
    const uint8_t* p = shot.rgb.data() + (static_cast<size_t>(y) * shot.width + x) * 3;
    c.r = p[0];
    c.g = p[1];
    c.b = p[2];
    return c;
}

// The number of lines of the server's log that hold both texts.
size_t LogLines(const RemoteServer& server, const std::string& a, const std::string& b) {
    size_t n = 0;
    std::istringstream lines(server.Log());
    for (std::string line; std::getline(lines, line);)
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) ++n;
    return n;
}

class ComesBackTest : public ::testing::Test {
protected:
    // One server on a screen of the test's size, its folder dir/wall.
    bool StartWall(RemoteServer& server, const std::vector<std::string>& env = {}) {
        server.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        return server.Start(6, dir / "wall", {}, env);
    }
    fs::path Media() const { return dir / "wall" / "media"; }
    testsupport::TempDir dir;
};

// A server whose media memory budget holds two full-screen clips or one
// 3000 x 2500 still, never both. A jump from the clips into the still: the
// hold keeps the clips open while the still opens, which the budget then
// refuses; once the clips close the still shows. At the loop point: the
// first scene's still, opened ahead across it while the last scene's still
// is open, is refused; it shows once the loop has closed the last one.
// Neither stays off the wall until its file is touched.
TEST_F(ComesBackTest, AStillRefusedForTheMemoryBudgetShowsOnceRoomIsMadeAtAJumpAndAtTheLoop) {
    RemoteServer server;
    // 80 MiB: a clip of the wall counts 19 MiB, the still 57 MiB and its file.
    ASSERT_TRUE(StartWall(server, {"SV_OPEN_VIDEO_MEMORY=83886080"})) << server.ErrorText();
    const fs::path media = Media();
    std::string why;
    ASSERT_TRUE(Made(media / "grey.mp4", "color=c=gray:size=768x432:rate=25", "-t 60 -pix_fmt yuv420p", &why)) << why;
    ASSERT_TRUE(Made(media / "red.png", "color=c=red:size=3000x2500", "-frames:v 1", &why)) << why;
    ASSERT_TRUE(Made(media / "blue.png", "color=c=blue:size=3000x2500", "-frames:v 1", &why)) << why;
    ASSERT_TRUE(Made(media / "green.png", "color=c=lime:size=3000x2500", "-frames:v 1", &why)) << why;
    auto show = server.ConnectSession();
    ASSERT_TRUE(show);
    ASSERT_NE(PlaceMedia(*show, "grey.mp4", 1, kWholeWall, 0.0, 40.0), 0u);
    ASSERT_NE(PlaceMedia(*show, "grey.mp4", 2, kWholeWall, 0.0, 40.0), 0u);
    // Far apart: a still opens ahead of its window by its decode and
    // texture, scaled by how busy the PC is, and an add is refused that
    // would play it with the clips.
    ASSERT_NE(PlaceMedia(*show, "red.png", 1, kWholeWall, 100.0, 140.0, kPicture), 0u) << server.LogTail();
    auto shows = [&](int r, int g, int b) {
        return testsupport::WaitUntil([&] { return At(server, kWidth / 2, kHeight / 2).Near(r, g, b); }, 60s);
    };
    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 5.0)));
    ASSERT_TRUE(Command(*show, TimelineHead(534)));
    ASSERT_TRUE(shows(128, 128, 128)) << "the clips never showed:\n" << server.LogTail();

    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 102.0)));
    EXPECT_TRUE(shows(255, 0, 0)) << "the still jumped to never showed once the clips had closed:\n"
                                  << server.LogTail(60);

    // The loop: a first scene's still and a last scene's, far enough apart
    // to be accepted together; the show stands in the last one, plays (its
    // first scene is then opened ahead across the loop point) and is taken
    // back to its start. The first scene is long: the jump does not wait
    // for a still refused for room, so the still shows once the last one
    // has closed and it has decoded, which a busy PC may make seconds.
    ASSERT_TRUE(Command(*show, TimelineHead(531)));
    // The media cleared give their room back behind the command.
    for (const auto& [name, from, to] : {std::tuple{"blue.png", 0.0, 60.0}, std::tuple{"green.png", 100.0, 104.0}})
        ASSERT_TRUE(testsupport::WaitUntil([&, name = name, from = from, to = to] {
            return PlaceMedia(*show, name, 1, kWholeWall, from, to, kPicture) != 0;
        }, 30s))
            << name << " was refused:\n" << server.LogTail();
    ASSERT_TRUE(Command(*show, TimelineHead(536)));
    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 102.0)));
    ASSERT_TRUE(shows(0, 255, 0)) << "the last scene's still never showed:\n" << server.LogTail();
    ASSERT_TRUE(Command(*show, TimelineHead(534)));
    // Until the first scene's still has been tried across the loop point.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return LogLines(server, "blue.png", "stays off the wall") > 0; }, 60s))
        << "the first scene's still was not opened ahead of the loop:\n" << server.LogTail();
    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 0.0)));
    EXPECT_TRUE(shows(0, 0, 255)) << "the first scene's still never showed after the loop:\n" << server.LogTail(60);
    show.reset();
    EXPECT_EQ(server.Stop(30s), 0);
}

// A clip whose frames are all damaged and a still that does not decode lie
// in their windows, the show playing: each gives no picture and is named
// once. Their good files uploaded over them show on the wall where they
// stand, with no jump, in about the time they take to open.
TEST_F(ComesBackTest, AClipAndAStillMissedInTheirWindowsShowOnceTheirGoodFilesAreUploaded) {
    RemoteServer server;
    ASSERT_TRUE(StartWall(server)) << server.ErrorText();
    const fs::path media = Media(), good = dir / "good";
    fs::create_directories(good);
    std::string why;
    // Its index before its frames, which the damaged copy keeps: that one
    // opens and gives no frame.
    ASSERT_TRUE(Made(good / "clip.mp4", "color=c=lime:size=384x432:rate=25",
                     "-t 60 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart", &why))
        << why;
    ASSERT_TRUE(Made(good / "still.png", "color=c=blue:size=384x432", "-frames:v 1", &why)) << why;
    // The damaged ones: the clip's frames zeroed, the still's pixel data a
    // deflate stream of a kind that does not exist.
    {
        std::string clip = testsupport::ReadFile(good / "clip.mp4");
        const size_t mdat = clip.find("mdat");
        ASSERT_NE(mdat, std::string::npos);
        std::fill(clip.begin() + mdat + 4, clip.end(), '\0');
        std::ofstream(media / "clip.mp4", std::ios::binary) << clip;
        using namespace testsupport::pictures;
        std::string png("\x89PNG\r\n\x1a\n", 8), ihdr;
        PutBe32(ihdr, 384);
        PutBe32(ihdr, 432);
        ihdr += std::string("\x08\x02\x00\x00\x00", 5);
        PngChunk(png, "IHDR", ihdr);
        PngChunk(png, "IDAT", std::string("\x78\x9c", 2) + std::string(4096, '\xff'));
        PngChunk(png, "IEND", "");
        std::ofstream(media / "still.png", std::ios::binary) << png;
    }
    CKestraneStageServer show;
    ASSERT_EQ(show.ConnectServer(server.Address().c_str(), 30100, 5), 1);
    ASSERT_NE(PlaceMedia(show, "clip.mp4", 1, {0, 0, kWidth / 2, kHeight}, 0.0, 100.0), 0u);
    ASSERT_NE(PlaceMedia(show, "still.png", 1, {kWidth / 2, 0, kWidth, kHeight}, 0.0, 100.0, kPicture), 0u);
    ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(Command(show, TimelineHead(534)));
    for (const char* name : {"clip.mp4", "still.png"})
        ASSERT_TRUE(testsupport::WaitUntil([&] { return LogLines(server, name, "stays off the wall") > 0; }, 60s))
            << name << " was never found to give no picture:\n" << server.LogTail();
    EXPECT_TRUE(At(server, kWidth / 4, kHeight / 2).Black());
    EXPECT_TRUE(At(server, 3 * kWidth / 4, kHeight / 2).Black());

    for (const char* name : {"clip.mp4", "still.png"}) {
        SCOPED_TRACE(name);
        const int x = std::string(name) == "clip.mp4" ? kWidth / 4 : 3 * kWidth / 4;
        const bool clip = x < kWidth / 2;
        ASSERT_EQ(show.UploadFile((good / name).string().c_str(), nullptr, nullptr), 0) << server.LogTail();
        const auto uploaded = Clock::now();
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return clip ? At(server, x, kHeight / 2).Near(0, 255, 0) : At(server, x, kHeight / 2).Near(0, 0, 255); },
            60s))
            << "the mended file never showed:\n" << server.LogTail(60);
        const double took = std::chrono::duration<double>(Clock::now() - uploaded).count();
        std::printf("%s on the wall %.2f s after its upload\n", name, took);
        // Its open (a clip's first frame, a small still's decode), with room
        // for a busy machine; the media life's look at a file is every 5 s.
        EXPECT_LT(took, 4.0) << "not opened again at once after its upload";
        // Named once, when it first failed.
        EXPECT_EQ(LogLines(server, name, "stays off the wall"), 1u);
    }
    show.Disconnect();
    EXPECT_EQ(server.Stop(30s), 0);
}

// The show's connection gives the server its world and places two clips;
// a peer sends the very same world and places a wall-sized still (8 pixels
// wide on the wall) beside the show's second clip. A controller's jump
// into that place waits for the show's clip alone, as before the peer's
// world: the same world sent again does not make its sender the show.
TEST_F(ComesBackTest, APeerSendingTheShowsWorldAgainIsNotTakenForTheShow) {
    RemoteServer server;
    ASSERT_TRUE(StartWall(server, {"SV_LOG_DEBUG=1"})) << server.ErrorText();
    const fs::path media = Media();
    std::string why;
    ASSERT_TRUE(Made(media / "first.mp4", "color=c=gray:size=768x432:rate=25", "-t 60 -pix_fmt yuv420p", &why)) << why;
    ASSERT_TRUE(Made(media / "second.mp4", "color=c=lime:size=768x432:rate=25", "-t 60 -pix_fmt yuv420p", &why))
        << why;
    ASSERT_TRUE(Made(media / "huge.jpg", "color=c=red:size=7680x4320", "-frames:v 1", &why)) << why;
    CKestraneStageServer show, peer, controller;
    for (CKestraneStageServer* s : {&show, &peer, &controller})
        ASSERT_EQ(s->ConnectServer(server.Address().c_str(), 30100, 5), 1);
    const WORLD_BASE_INFO world = OneOutputWorld(kWidth, kHeight);
    ASSERT_EQ(show.ResetWorldConfig(world), 0) << server.LogTail();
    ASSERT_NE(PlaceMedia(show, "first.mp4", 1, kWholeWall, 0.0, 40.0), 0u);
    const uint32_t clip = PlaceMedia(show, "second.mp4", 1, kWholeWall, 60.0, 100.0);
    ASSERT_NE(clip, 0u);
    ASSERT_EQ(peer.ResetWorldConfig(world), 0) << server.LogTail();
    ASSERT_NE(PlaceMedia(peer, "huge.jpg", 2, {0, 0, 8, 5}, 60.0, 100.0, kPicture), 0u) << server.LogTail();
    ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(Command(show, TimelineHead(534)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return At(server, kWidth / 2, kHeight / 2).Near(128, 128, 128); }, 60s))
        << server.LogTail();

    for (double to : {62.0, 64.0}) {
        SCOPED_TRACE("jump to " + std::to_string(to));
        ASSERT_TRUE(Command(controller, TimelineHead(532, {}, to)));
        int blacks = 0;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const Colour c = At(server, kWidth / 2, kHeight / 2);
                if (c.Black()) ++blacks;
                return c.Near(0, 255, 0);
            },
            60s))
            << "the show's clip never showed:\n" << server.LogTail();
        EXPECT_EQ(blacks, 0) << "black where the show's clip stands before it came";
        // What the jump waited for, as the server tells it (a debug line).
        const std::string log = server.Log();
        const std::string line = "jump to " + std::to_string(to) + " holds the picture at";
        const size_t at = log.rfind(line);
        ASSERT_NE(at, std::string::npos) << "the jump held nothing:\n" << server.LogTail();
        const std::string held = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(held.find("for 1 media: " + std::to_string(clip)), std::string::npos)
            << "the controller's jump did not wait for the show's clip alone: " << held;
        // Back out of the place, where the second clip and the still close.
        ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const auto states = MediaStates(show);
                return states.count(clip) != 0 && states.at(clip) == 0;
            },
            60s));
    }
    for (CKestraneStageServer* s : {&show, &peer, &controller}) s->Disconnect();
    EXPECT_EQ(server.Stop(30s), 0);
}

// A peer's 200 small clips placed from 200 connections of one address,
// needed now after a jump; the show's clip (its connection gave the
// world) begins 3 s after it, needed soon. The show's clip opens first,
// not after each of the peer's connections has had its turn.
TEST_F(ComesBackTest, TheShowsClipNeededSoonOpensBeforeAPeersClipsFromTwoHundredConnections) {
    RemoteServer server;
    ASSERT_TRUE(StartWall(server)) << server.ErrorText();
    const fs::path media = Media();
    std::string why;
    ASSERT_TRUE(Made(media / "show.mp4", "color=c=lime:size=768x432:rate=25", "-t 60 -pix_fmt yuv420p", &why)) << why;
    ASSERT_TRUE(Made(media / "small.mp4", "color=c=gray:size=64x36:rate=25", "-t 10 -pix_fmt yuv420p", &why)) << why;
    CKestraneStageServer show;
    ASSERT_EQ(show.ConnectServer(server.Address().c_str(), 30100, 5), 1);
    ASSERT_EQ(show.ResetWorldConfig(OneOutputWorld(kWidth, kHeight)), 0) << server.LogTail();
    ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
    std::vector<uint32_t> peers;
    {
        std::vector<std::unique_ptr<CClientSession>> connections;
        for (int i = 0; i < 200; ++i) {
            connections.push_back(server.ConnectSession());
            ASSERT_TRUE(connections.back()) << "connection " << i;
            const int32_t x = (i % 10) * 8, y = kHeight - 80 + (i / 10) * 4;
            peers.push_back(PlaceMedia(*connections.back(), "small.mp4", 0, {x, y, x + 8, y + 4}, 50.0 + i * 0.01, 100.0));
            ASSERT_NE(peers.back(), 0u) << "the peer's clip " << i << " was refused";
        }
    }
    const uint32_t clip = PlaceMedia(show, "show.mp4", 1, kWholeWall, 65.0, 100.0);
    ASSERT_NE(clip, 0u);
    ASSERT_TRUE(Command(show, TimelineHead(532, {}, 62.0)));
    std::map<uint32_t, int32_t> states;
    size_t peersOpen = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            states = MediaStates(show);
            peersOpen = std::count_if(peers.begin(), peers.end(), [&](uint32_t h) { return states[h] != 0; });
            return states[clip] != 0;
        },
        120s))
        << "the show's clip never opened:\n" << server.LogTail();
    std::printf("the show's clip opened with %zu of the peer's 200 clips open\n", peersOpen);
    // The few opens begun beside it, and those begun before the pass saw it.
    EXPECT_LT(peersOpen, 50u) << "the show's clip waited for the peer's connections' turns";
    show.Disconnect();
    // Taking 201 open clips down takes a busy machine longer than a lone clip.
    EXPECT_EQ(server.Stop(60s), 0);
}

// A peer's 200 clips lie open in their window; ten connections send time
// commands over them in a loop. The console's commands are answered within
// a second all the while: what a time command does under the command lock
// follows what it changes, and the clips are moved behind it.
TEST_F(ComesBackTest, TimeCommandsLoopedOverTwoHundredOpenClipsLeaveOtherCommandsAnswered) {
    RemoteServer server;
    ASSERT_TRUE(StartWall(server)) << server.ErrorText();
    const fs::path media = Media();
    std::string why;
    ASSERT_TRUE(Made(media / "small.mp4", "testsrc2=size=64x36:rate=25", "-t 100 -pix_fmt yuv420p", &why)) << why;
    auto console = server.ConnectSession();
    auto peer = server.ConnectSession();
    ASSERT_TRUE(console && peer);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers multiply what each clip costs a time command and what
    // its decode takes beside it: a quarter of the clips weigh about as much.
    constexpr int kClips = 50;
#else
    constexpr int kClips = 200;
#endif
    ASSERT_TRUE(Command(*peer, TimelineHead(532, {}, 10.0)));
    for (int i = 0; i < kClips; ++i) {
        const int32_t x = (i % 20) * 32, y = (i / 20) * 36;
        ASSERT_NE(PlaceMedia(*peer, "small.mp4", 0, {x, y, x + 32, y + 36}, 0.0, 100.0), 0u) << "clip " << i;
    }
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto states = MediaStates(*console);
            return states.size() == kClips &&
                   std::all_of(states.begin(), states.end(), [](const auto& s) { return s.second != 0; });
        },
        120s))
        << "the clips did not all open:\n" << server.LogTail();

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> loops;
    for (int k = 0; k < 10; ++k) {
        loops.emplace_back([&, k] {
            auto s = server.ConnectSession();
            if (!s) return;
            for (int n = 0; !stop; ++n) {
                if (!Command(*s, TimelineHead(532, {}, n % 2 == 0 ? 20.0 + k : 70.0 - k))) return;
                ++sent;
            }
        });
    }
    double worst = 0.0;
    int answered = 0;
    const auto end = Clock::now() + 15s;
    while (Clock::now() < end) {
        const auto before = Clock::now();
        tagNETHEAD world = TimelineHead(11);
        ASSERT_EQ(console->SendSimpleCommand(world), 1) << server.LogTail();
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - before).count());
        ++answered;
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    for (auto& t : loops) t.join();
    std::printf("%d time commands; the console's %d answered in %.3f s at worst\n", sent.load(), answered, worst);
    EXPECT_GT(sent.load(), 100) << "the peers' time commands did not run";
    EXPECT_LT(worst, 1.0) << "a command of the console waited behind the time commands";
    console.reset();
    peer.reset();
    EXPECT_EQ(server.Stop(60s), 0);
}

}  // namespace comesback
