// Jumps of a show's timeline into clips and stills the servers hold closed,
// read back from the walls: each wall keeps what it showed until the media
// jumped to is ready and then shows it, never black in between, on both
// walls; the clip a jump needs opens before the many small clips a peer
// placed there with earlier windows, not after them; a damaged file, a
// peer's clips and a place a newer jump superseded never hold the wall or
// come back on it; clips back to back cut from one to the next without a
// black frame between them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Media.h"
#include "lintra/ClientSession.h"
#include "lintra/KestraneStageServer.h"
#include "platform/sockio.h"
#include "support/HostilePictures.h"
#include "support/RemoteServer.h"
#include "support/TwoWalls.h"
#include "support/WallReport.h"
#include "support/XScreen.h"

// Its own names: the e2e tests are compiled as one unit.
namespace jumpwall {

using namespace e2e;
using Clock = std::chrono::steady_clock;

// The bars' reader takes a screen a whole number of pixels a bar wide.
constexpr int kWidth = 768, kHeight = 432;
// The row the marked clips' bars are read in.
constexpr int kMarkRow = 40;
// Frame numbers of clip A start at 0, those of clip B here, and the still
// carries this one.
constexpr int kSecondClip = 2000;
constexpr int kStill = 3000;
constexpr int32_t kPicture = 2;

bool Command(CClientSession& s, tagNETHEAD head) { return s.SendSimpleCommand(head) == 1; }

// The command sent to both walls, each answering it.
bool EveryWall(std::unique_ptr<CClientSession> (&sessions)[TwoWalls::kWalls], const tagNETHEAD& head) {
    for (auto& session : sessions)
        if (!Command(*session, head)) return false;
    return true;
}

// Until every media of both walls is closed but the one playing.
bool OnlyThePlayingOpen(std::unique_ptr<CClientSession> (&sessions)[TwoWalls::kWalls]) {
    return testsupport::WaitUntil(
        [&] {
            for (auto& session : sessions)
                for (const auto& [handle, state] : MediaStates(*session))
                    if (state != 0 && state != kMediaPlaying) return false;
            return true;
        },
        60s);
}

// What a row of a wall shows: a frame of clip A or B or the still C by
// its bars, black, or something else (a frame drawn halfway, read as none).
enum class Seen { A, B, C, Black, Other };

class JumpWallTest : public ::testing::Test {
protected:
    static std::string Clip(const fs::path& folder, const std::string& name, int first) {
        MarkedClip clip;
        clip.width = kWidth;
        clip.height = kHeight;
        clip.fps = 25;
        clip.seconds = 20;
        clip.first = first;
        std::string error;
        EXPECT_TRUE(MakeMarkedClip(folder / name, clip, &error)) << error;
        return name;
    }
    testsupport::TempDir dir;
};

// Two full-wall clips 60 s apart and a full-wall still after them, on a
// wall of two servers, each closed until the timeline comes near it; the
// show plays and jumps from one to another, six times. Each wall goes on
// showing what it showed until the media jumped to is ready and then shows
// that: read back all the while, neither wall is ever black, and both come
// to the new media.
TEST_F(JumpWallTest, AJumpIntoAClosedClipOrStillNeverBlanksEitherWall) {
    TwoWalls walls(kWidth, kHeight);
    ASSERT_TRUE(walls.Start(dir / "walls")) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    const std::string a = Clip(made, "jump_a.mp4", 0), b = Clip(made, "jump_b.mp4", kSecondClip);
    // The still: the first frame of a clip whose frames count from 3000.
    const std::string still = "jump_c.png";
    {
        Clip(made, "jump_c.mp4", kStill);
        int status = -1;
        const std::string out = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -i '" +
                                                          (made / "jump_c.mp4").string() + "' -frames:v 1 '" +
                                                          (made / still).string() + "' 2>&1",
                                                      &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        for (const std::string& name : {a, b, still}) fs::copy_file(made / name, walls.Folder(k) / "media" / name);
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        ASSERT_NE(PlaceMedia(*sessions[k], a, 1, {0, 0, kWidth, kHeight}, 0.0, 40.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], b, 1, {0, 0, kWidth, kHeight}, 60.0, 100.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], still, 1, {0, 0, kWidth, kHeight}, 120.0, 160.0, kPicture), 0u);
    }
    MarkReader readers[TwoWalls::kWalls];
    auto seen = [&](int k) {
        std::vector<uint8_t> row;
        if (!walls.GrabRow(k, kMarkRow, row)) return Seen::Other;
        // Dark all along (which the bars read as the number 0, never shown
        // here: the clips are seen from their 25th frame on).
        int bright = 0;
        for (size_t i = 0; i < row.size(); ++i) bright = std::max<int>(bright, row[i]);
        if (bright < 24) return Seen::Black;
        const int mark = readers[k].Read(row.data(), static_cast<int>(row.size() / 3));
        if (mark >= kStill) return Seen::C;
        if (mark >= kSecondClip) return Seen::B;
        return mark > 0 ? Seen::A : Seen::Other;
    };
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(534)));
    for (int k = 0; k < TwoWalls::kWalls; ++k)
        ASSERT_TRUE(testsupport::WaitUntil([&] { return seen(k) == Seen::A; }, 60s))
            << "wall " << k + 1 << " never showed clip A:\n" << walls.Server(k).LogTail();

    const struct {
        double time;
        Seen media;
    } jumps[] = {{62.0, Seen::B}, {3.0, Seen::A}, {122.0, Seen::C}, {64.0, Seen::B}, {124.0, Seen::C}, {5.0, Seen::A}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE("jump to " + std::to_string(jump.time));
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, jump.time)));
        // Read back from both walls in turn until both show the new media.
        bool arrived[TwoWalls::kWalls] = {};
        int blacks[TwoWalls::kWalls] = {}, readings = 0;
        const auto deadline = Clock::now() + 60s;
        while (!(arrived[0] && arrived[1]) && Clock::now() < deadline) {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                if (arrived[k]) continue;
                const Seen s = seen(k);
                ++readings;
                if (s == Seen::Black) ++blacks[k];
                if (s == jump.media) arrived[k] = true;
            }
        }
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            EXPECT_TRUE(arrived[k]) << "wall " << k + 1 << " never showed the new media:\n"
                                    << walls.Server(k).LogTail();
            EXPECT_EQ(blacks[k], 0) << "wall " << k + 1 << " was black in " << blacks[k] << " of " << readings
                                    << " readings before the new media came";
        }
    }
}

// A peer has placed 200 small clips in a corner of the wall, their windows
// beginning before the show's full-wall clip's; all of them closed. A jump
// into both windows opens the show's clip first: it is open (and on the
// wall) while most of the peer's clips are still closed, not after them all.
TEST_F(JumpWallTest, AJumpsClipOpensBeforeAPeersTwoHundredSmallClips) {
    RemoteServer server;
    server.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    ASSERT_TRUE(server.Start(6, dir / "wall")) << server.ErrorText();
    const fs::path media = dir / "wall" / "media";
    Clip(media, "show.mp4", kSecondClip);
    int status = -1;
    const std::string small = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=gray:size=64x36:rate=25 -t 10 -pix_fmt yuv420p '" +
            (media / "small.mp4").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << small;
    auto show = server.ConnectSession();
    auto peer = server.ConnectSession();
    ASSERT_TRUE(show && peer);
    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 1.0)));
    std::vector<uint32_t> peers;
    for (int i = 0; i < 200; ++i) {
        const int32_t x = (i % 10) * 8, y = (i / 10) * 4;
        peers.push_back(PlaceMedia(*peer, "small.mp4", 0, {x, y, x + 8, y + 4}, 50.0 + i * 0.01, 100.0));
        ASSERT_NE(peers.back(), 0u) << "the peer's clip " << i << " was refused";
    }
    const uint32_t clip = PlaceMedia(*show, "show.mp4", 1, {0, 0, kWidth, kHeight}, 60.0, 100.0);
    ASSERT_NE(clip, 0u);
    std::map<uint32_t, int32_t> states = MediaStates(*show);
    ASSERT_EQ(states.size(), 201u);
    for (const auto& [handle, state] : states) ASSERT_EQ(state, 0) << "media " << handle << " open before the jump";

    ASSERT_TRUE(Command(*show, TimelineHead(532, {}, 62.0)));
    size_t peersOpen = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            states = MediaStates(*show);
            peersOpen = std::count_if(peers.begin(), peers.end(), [&](uint32_t h) { return states[h] != 0; });
            return states[clip] != 0;
        },
        120s))
        << "the show's clip never opened:\n" << server.LogTail();
    std::printf("the show's clip opened with %zu of the peer's 200 clips open\n", peersOpen);
    EXPECT_LT(peersOpen, peers.size()) << "the show's clip opened after every clip of the peer";
    MarkReader reader;
    std::string levels;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            Screenshot shot;
            if (!GrabScreen(shot, server.Display())) return false;
            const uint8_t* row = shot.rgb.data() + static_cast<size_t>(kMarkRow) * shot.width * 3;
            levels = MarkReader::Levels(row, shot.width);
            return reader.Read(row, shot.width) >= kSecondClip;
        },
        60s))
        << "the show's clip never reached the wall (" << levels << ")";
    // Taking 201 open clips down takes a busy machine longer than a lone clip.
    EXPECT_EQ(server.Stop(60s), 0);
}

// A still whose header passes and whose picture does not decode.
std::string BrokenStill(const fs::path& folder, const std::string& name) {
    using namespace testsupport::pictures;
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    PutBe32(ihdr, 256);
    PutBe32(ihdr, 144);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    PngChunk(png, "IHDR", ihdr);
    // A deflate block of a kind that does not exist.
    PngChunk(png, "IDAT", std::string("\x78\x9c", 2) + std::string(4096, '\xff'));
    PngChunk(png, "IEND", "");
    std::ofstream(folder / name, std::ios::binary) << png;
    return name;
}

// A clip whose file opens (its container tells its frames' size and times)
// and whose frames are all damaged: it never gives one.
std::string FramelessClip(const fs::path& folder, const std::string& name) {
    int status = -1;
    const fs::path path = folder / name;
    const std::string made = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=64x36:rate=25 -t 20 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -movflags +faststart '" + path.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << made;
    std::string bytes = testsupport::ReadFile(path);
    const size_t mdat = bytes.find("mdat");
    EXPECT_NE(mdat, std::string::npos);
    if (mdat != std::string::npos) std::fill(bytes.begin() + mdat + 4, bytes.end(), '\0');
    std::ofstream(path, std::ios::binary) << bytes;
    return name;
}

// A jump into a place holding a still that does not decode, or a clip that
// gives no frame (even one a pixel large), shows the place at once, as
// without it: the damaged media is let go as it fails (with one line in the
// log) and never waited for again, where the wall froze on the picture
// before for the hold's whole time.
TEST_F(JumpWallTest, AJumpIntoAPlaceWithADamagedStillOrAFramelessClipShowsThePlaceAtOnce) {
    TwoWalls walls(kWidth, kHeight);
    ASSERT_TRUE(walls.Start(dir / "walls")) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    const std::string a = Clip(made, "place_a.mp4", 0), b = Clip(made, "place_b.mp4", kSecondClip),
                      c = Clip(made, "place_c.mp4", kStill);
    const std::string still = BrokenStill(made, "broken.png"), frameless = FramelessClip(made, "frameless.mp4");
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        for (const std::string& name : {a, b, c, still, frameless})
            fs::copy_file(made / name, walls.Folder(k) / "media" / name);
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        ASSERT_NE(PlaceMedia(*sessions[k], a, 1, {0, 0, kWidth, kHeight}, 0.0, 40.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], b, 1, {0, 0, kWidth, kHeight}, 60.0, 100.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], still, 2, {kWidth - 64, kHeight - 36, kWidth, kHeight}, 60.0, 100.0,
                          kPicture),
                  0u);
        ASSERT_NE(PlaceMedia(*sessions[k], c, 1, {0, 0, kWidth, kHeight}, 120.0, 160.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], frameless, 2, {kWidth - 1, kHeight - 1, kWidth, kHeight}, 120.0, 160.0),
                  0u);
    }
    MarkReader readers[TwoWalls::kWalls];
    auto seen = [&](int k) {
        std::vector<uint8_t> row;
        if (!walls.GrabRow(k, kMarkRow, row)) return Seen::Other;
        int bright = 0;
        for (uint8_t v : row) bright = std::max<int>(bright, v);
        if (bright < 24) return Seen::Black;
        const int mark = readers[k].Read(row.data(), static_cast<int>(row.size() / 3));
        if (mark >= kStill) return Seen::C;
        if (mark >= kSecondClip) return Seen::B;
        return mark > 0 ? Seen::A : Seen::Other;
    };
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(534)));
    for (int k = 0; k < TwoWalls::kWalls; ++k)
        ASSERT_TRUE(testsupport::WaitUntil([&] { return seen(k) == Seen::A; }, 60s))
            << "wall " << k + 1 << " never showed clip A:\n" << walls.Server(k).LogTail();

    // Half the time the wall used to freeze for; a place of sound media
    // shows in well under a second.
    constexpr auto kPromptly = 10s;
    const struct {
        double time;
        Seen media;
    } jumps[] = {{62.0, Seen::B}, {122.0, Seen::C}, {3.0, Seen::A}, {64.0, Seen::B}, {124.0, Seen::C}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE("jump to " + std::to_string(jump.time));
        const auto sent = Clock::now();
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, jump.time)));
        bool arrived[TwoWalls::kWalls] = {};
        int blacks[TwoWalls::kWalls] = {};
        while (!(arrived[0] && arrived[1]) && Clock::now() < sent + 60s) {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                if (arrived[k]) continue;
                const Seen now = seen(k);
                if (now == Seen::Black) ++blacks[k];
                if (now == jump.media) {
                    arrived[k] = true;
                    const double took = std::chrono::duration<double>(Clock::now() - sent).count();
                    std::printf("jump to %.0f s: wall %d shows the place after %.2f s\n", jump.time, k + 1, took);
                    EXPECT_LT(Clock::now() - sent, kPromptly)
                        << "wall " << k + 1 << " held the picture before for the damaged media:\n"
                        << walls.Server(k).LogTail();
                }
            }
        }
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            EXPECT_TRUE(arrived[k]) << "wall " << k + 1 << " never showed the place:\n" << walls.Server(k).LogTail();
            EXPECT_EQ(blacks[k], 0) << "wall " << k + 1 << " was black before the place came";
        }
    }
    // Each damaged media is named once, as it failed, whatever the jumps
    // into it since.
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        const std::string log = walls.Server(k).Log();
        for (const std::string& name : {still, frameless}) {
            size_t count = 0;
            std::istringstream lines(log);
            for (std::string line; std::getline(lines, line);)
                if (line.find(name) != std::string::npos && line.find("stays off the wall") != std::string::npos)
                    ++count;
            EXPECT_EQ(count, 1u) << "wall " << k + 1 << " named " << name << " " << count << " times:\n"
                                 << walls.Server(k).LogTail(60);
        }
    }
}

// A second jump 400 ms after a first, while the first's place is still
// held (a still of it waits for its decode, held at a gate): from the
// second command on, neither wall ever shows the first's place, whether the
// two places lie apart in one clip (forward or back) or in two clips. The
// clip of the first place was open at its frame there when the second
// command sought it: that frame is not of the second place.
TEST_F(JumpWallTest, ANewerJumpsPlaceWinsOverTheOneBeforeStillOpening) {
    TwoWalls walls(kWidth, kHeight);
    const fs::path gate = dir / "decode-gate";
    ASSERT_TRUE(walls.Start(dir / "walls", {"SV_PICTURE_GATE=" + gate.string()})) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    // The long clip's frame number tells its place: frame 0 at 60 s; the
    // start clip's count from kSecondClip, the other one's from kStill.
    constexpr int kLong = 1000;
    MarkedClip long_;
    long_.width = kWidth;
    long_.height = kHeight;
    long_.fps = 25;
    long_.seconds = 40;
    long_.first = 0;
    std::string error;
    ASSERT_TRUE(MakeMarkedClip(made / "long.mp4", long_, &error)) << error;
    const std::string a = Clip(made, "start.mp4", kSecondClip), c = Clip(made, "other.mp4", kStill);
    // Each case's first place holds a still of its own, which no place of
    // an earlier case opens (3 s ahead) while the gate is shut.
    const struct {
        const char* name;
        double from, to;
    } stills[] = {{"first1.png", 60.0, 63.0}, {"first2.png", 96.0, 100.0}, {"first3.png", 79.0, 85.0}};
    for (const auto& still : stills) {
        int status = -1;
        const std::string out = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=64x36 -frames:v 1 '" +
                (made / still.name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
    }
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        for (const std::string& name : {a, c, std::string("long.mp4")})
            fs::copy_file(made / name, walls.Folder(k) / "media" / name);
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        ASSERT_NE(PlaceMedia(*sessions[k], a, 1, {0, 0, kWidth, kHeight}, 0.0, 20.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], "long.mp4", 1, {0, 0, kWidth, kHeight}, 60.0, 100.0), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], c, 1, {0, 0, kWidth, kHeight}, 120.0, 140.0), 0u);
        for (const auto& still : stills) {
            fs::copy_file(made / still.name, walls.Folder(k) / "media" / still.name);
            ASSERT_NE(PlaceMedia(*sessions[k], still.name, 2, {kWidth - 64, kHeight - 36, kWidth, kHeight}, still.from,
                              still.to, kPicture),
                      0u);
        }
    }
    MarkReader readers[TwoWalls::kWalls];
    auto mark = [&](int k) {
        std::vector<uint8_t> row;
        if (!walls.GrabRow(k, kMarkRow, row)) return -1;
        return readers[k].Read(row.data(), static_cast<int>(row.size() / 3));
    };
    auto onStart = [&] {
        for (int k = 0; k < TwoWalls::kWalls; ++k)
            if (!testsupport::WaitUntil([&] { return mark(k) >= kSecondClip && mark(k) < kStill; }, 60s))
                return false;
        // What the jumps go to is closed again (opened 3 s ahead at most).
        return OnlyThePlayingOpen(sessions);
    };
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(534)));
    ASSERT_TRUE(onStart()) << "the walls never showed the start clip";

    // Which place of the long clip, or the other clip, a mark shows.
    auto inLong = [](int m, double from, double to) { return m >= 0 && m < kLong && m >= from * 25 && m <= to * 25; };
    const struct {
        const char* name;
        double first, second;
        std::function<bool(int)> firstPlace, secondPlace;
    } cases[] = {
        {"forward in one clip", 62.0, 90.0, [&](int m) { return inLong(m, 0, 20); },
         [&](int m) { return inLong(m, 29, 40); }},
        {"back in one clip", 97.0, 62.0, [&](int m) { return inLong(m, 30, 40); },
         [&](int m) { return inLong(m, 1.5, 8); }},
        {"into two clips", 80.0, 122.0, [&](int m) { return inLong(m, 0, 40); },
         [&](int m) { return m >= kStill; }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        fs::remove(gate);
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, test.first)));
        std::this_thread::sleep_for(400ms);
        bool second[TwoWalls::kWalls] = {}, arrived[TwoWalls::kWalls] = {};
        int stale[TwoWalls::kWalls] = {}, readings = 0;
        // Each wall is judged from its own command's answer on.
        std::string trail[TwoWalls::kWalls];
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            trail[k] = "before " + std::to_string(mark(k)) + ":";
            ASSERT_TRUE(Command(*sessions[k], TimelineHead(532, {}, test.second)));
            second[k] = true;
        }
        const auto deadline = Clock::now() + 60s;
        while (!(arrived[0] && arrived[1]) && Clock::now() < deadline) {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                if (!second[k] || arrived[k]) continue;
                const int m = mark(k);
                ++readings;
                if (trail[k].size() < 6000) trail[k] += " " + std::to_string(m);
                if (test.firstPlace(m)) ++stale[k];
                if (test.secondPlace(m)) arrived[k] = true;
            }
        }
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            EXPECT_TRUE(arrived[k]) << "wall " << k + 1 << " never showed the second place:\n"
                                    << walls.Server(k).LogTail();
            EXPECT_EQ(stale[k], 0) << "wall " << k + 1 << " showed the first place in " << stale[k] << " of "
                                   << readings << " readings after the second command: " << trail[k];
        }
        std::ofstream(gate) << "open";
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
        ASSERT_TRUE(onStart()) << "the walls never came back to the start clip";
    }
}

// A source address of its own for each peer connection: addresses of
// 198.19.0.0/16 on this namespace's loopback, which the servers' namespaces
// reach through their default route.
class PeerAddresses {
public:
    explicit PeerAddresses(int count) {
        std::string batch;
        for (int i = 0; i < count; ++i) batch += "addr add " + Address(i) + "/32 dev lo\n";
        const fs::path file = fs::temp_directory_path() / ("peer-addresses-" + std::to_string(getpid()));
        std::ofstream(file) << batch;
        int status = -1;
        made_ = testsupport::RunShell("ip -batch '" + file.string() + "' 2>&1", &status);
        ok_ = status == 0;
        fs::remove(file);
    }
    bool Ok() const { return ok_; }
    std::string Why() const { return made_; }
    static std::string Address(int i) { return "198.19." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1); }

private:
    bool ok_ = false;
    std::string made_;
};

// One command from a connection of the given source address: the reply
// head, or nothing.
std::optional<tagNETHEAD> CommandFrom(const std::string& source, const std::string& server, tagNETHEAD head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    to.sin_port = htons(30100);
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    inet_pton(AF_INET, server.c_str(), &to.sin_addr);
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::optional<tagNETHEAD> reply;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 && platform::SendAll(fd, &head, sizeof head)) {
        tagNETHEAD back;
        size_t got = 0;
        while (got < sizeof back) {
            const ssize_t n = ::recv(fd, reinterpret_cast<char*>(&back) + got, sizeof back - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == sizeof back) reply = back;
    }
    ::close(fd);
    return reply;
}

// A peer has placed 200 small clips from 200 addresses, one connection
// each, in a corner of the wall with windows beginning before the show's
// full-wall clip's; all closed. A jump by the show's connection, and one by
// a controller that placed nothing (the show being whoever gave the server
// its world), waits for the show's clip alone, which reaches the wall
// whatever the peer's clips do: they never hold it.
TEST_F(JumpWallTest, AShowsJumpIsNotHeldByAPeersTwoHundredClipsFromTwoHundredAddresses) {
    PeerAddresses addresses(200);
    ASSERT_TRUE(addresses.Ok()) << addresses.Why();
    RemoteServer server;
    server.screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    ASSERT_TRUE(server.Start(6, dir / "wall", {}, {"SV_LOG_DEBUG=1"})) << server.ErrorText();
    const fs::path media = dir / "wall" / "media";
    Clip(media, "show.mp4", kSecondClip);
    int status = -1;
    const std::string small = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=gray:size=64x36:rate=25 -t 10 -pix_fmt yuv420p '" +
            (media / "small.mp4").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << small;
    CKestraneStageServer show, controller;
    ASSERT_EQ(show.ConnectServer(server.Address().c_str(), 30100, 5), 1);
    ASSERT_EQ(controller.ConnectServer(server.Address().c_str(), 30100, 5), 1);
    // The show's connection gives the server its world: one output, the screen.
    ASSERT_EQ(show.ResetWorldConfig(OneOutputWorld(kWidth, kHeight)), 0) << "set world refused:\n" << server.LogTail();
    ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
    std::vector<uint32_t> peers;
    for (int i = 0; i < 200; ++i) {
        const int32_t x = (i % 10) * 8, y = kHeight - 80 + (i / 10) * 4;
        tagNETHEAD add = TimelineHead(528, {0, 0, 0, 0, x, y, x + 8, y + 4}, 50.0 + i * 0.01, 100.0);
        std::strncpy(add.textParam, "small.mp4", sizeof add.textParam - 1);
        const std::optional<tagNETHEAD> reply = CommandFrom(PeerAddresses::Address(i), server.Address(), add);
        ASSERT_TRUE(reply && reply->intParam[0] != 0) << "the peer's clip " << i << " was refused";
        peers.push_back(static_cast<uint32_t>(reply->intParam[0]));
    }
    const uint32_t clip = PlaceMedia(show, "show.mp4", 1, {0, 0, kWidth, kHeight}, 60.0, 100.0);
    ASSERT_NE(clip, 0u);

    const struct {
        const char* name;
        CClientSession* sender;
    } jumps[] = {{"the show's jump", &show}, {"a controller's jump", &controller}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE(jump.name);
        std::map<uint32_t, int32_t> states;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                states = MediaStates(show);
                return states.size() == 201 &&
                       std::all_of(states.begin(), states.end(), [](const auto& s) { return s.second == 0; });
            },
            60s))
            << "the media were not all closed before the jump";
        ASSERT_TRUE(Command(*jump.sender, TimelineHead(532, {}, 62.0)));
        MarkReader reader;
        size_t peersOpen = 0;
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                Screenshot shot;
                if (!GrabScreen(shot, server.Display())) return false;
                const uint8_t* row = shot.rgb.data() + static_cast<size_t>(kMarkRow) * shot.width * 3;
                return reader.Read(row, shot.width) >= kSecondClip;
            },
            60s))
            << "the show's clip never reached the wall:\n" << server.LogTail();
        states = MediaStates(show);
        peersOpen = std::count_if(peers.begin(), peers.end(), [&](uint32_t h) { return states[h] != 0; });
        std::printf("%s: the show's clip on the wall with %zu of the peer's 200 clips open\n", jump.name, peersOpen);
        // What the wall waited for, as the server tells it (a debug line).
        const std::string log = server.Log();
        const size_t at = log.rfind("jump to 62.000000 holds the picture at");
        ASSERT_NE(at, std::string::npos) << "the jump held nothing:\n" << server.LogTail();
        size_t awaited = 0;
        ASSERT_EQ(std::sscanf(log.c_str() + log.find(" for ", at), " for %zu media", &awaited), 1);
        EXPECT_EQ(awaited, 1u) << "the jump waited for the peer's clips as well as the show's";
        ASSERT_TRUE(Command(show, TimelineHead(532, {}, 1.0)));
    }
    show.Disconnect();
    controller.Disconnect();
    // Taking 201 open clips down takes a busy machine longer than a lone clip.
    EXPECT_EQ(server.Stop(60s), 0);
}

// Clips back to back on a wall of two servers, each window a millisecond
// after the one before as the console lays its bars out, played through
// and read back all the while: every cut goes from one clip to the next,
// and neither wall shows black at any of them (a frame drawn for a time
// between two windows showed neither clip).
TEST_F(JumpWallTest, ClipsAMillisecondApartCutWithoutABlackFrame) {
    constexpr int kBars = 60, kBarMs = 500, kPictureRow = 300;
    TwoWalls walls(kWidth, kHeight);
    ASSERT_TRUE(walls.Start(dir / "walls")) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    const std::string names[2] = {"cut_a.mp4", "cut_b.mp4"};
    for (int c = 0; c < 2; ++c) {
        MarkedClip clip;
        clip.width = kWidth;
        clip.height = kHeight;
        clip.seconds = 6;
        clip.first = c == 0 ? 1 : kSecondClip;
        std::string error;
        ASSERT_TRUE(MakeMarkedClip(made / names[c], clip, &error)) << error;
    }
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        for (const std::string& name : names) fs::copy_file(made / name, walls.Folder(k) / "media" / name);
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        // The last bar is long (its clip runs as long): the walls are still
        // read within it, whichever bar each was first seen in.
        for (int i = 0; i < kBars; ++i) {
            const int start = i * (kBarMs + 1), length = i + 1 < kBars ? kBarMs : 10 * kBarMs;
            ASSERT_NE(PlaceMedia(*sessions[k], names[i % 2], 1, {0, 0, kWidth, kHeight}, start / 1000.0,
                              (start + length) / 1000.0),
                      0u);
        }
    }
    for (auto& s : sessions) ASSERT_TRUE(Command(*s, TimelineHead(532, {}, 0.0)));
    for (auto& s : sessions) ASSERT_TRUE(Command(*s, TimelineHead(534)));
    // Per wall: the clip shown last (0 A, 1 B, -1 none yet), the cuts seen,
    // whether the last bar is on it, and the looks at a black wall, each
    // with the cut it came after.
    int shown[TwoWalls::kWalls] = {-1, -1}, cuts[TwoWalls::kWalls] = {}, looks = 0;
    bool atEnd[TwoWalls::kWalls] = {};
    std::vector<int> blackAfter[TwoWalls::kWalls];
    const bool through = testsupport::WaitUntil(
        [&] {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                const int mark = walls.Mark(k, kMarkRow);
                ++looks;
                // From the first clip on: before it the wall is rightly black.
                if (shown[k] >= 0 && walls.BlackRow(k, kPictureRow)) blackAfter[k].push_back(cuts[k]);
                if (mark <= 0) continue;
                const int clip = mark >= kSecondClip ? 1 : 0;
                if (shown[k] >= 0 && clip != shown[k]) ++cuts[k];
                shown[k] = clip;
                // A frame a second into its clip: only the last bar runs so far.
                const int frame = mark - (clip == 0 ? 1 : kSecondClip);
                atEnd[k] = atEnd[k] || (clip == (kBars - 1) % 2 && frame >= 25);
            }
            // Past the last bar the wall rightly shows nothing.
            return atEnd[0] && atEnd[1];
        },
        std::chrono::milliseconds(kBars * kBarMs + 120000));
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        // A wall that stalled on a busy machine may miss a bar or two.
        EXPECT_GE(cuts[k], kBars / 2) << "wall " << k + 1 << " did not play the show through:\n"
                                      << walls.Server(k).LogTail();
        // The first few, by the cut each came after.
        std::string at;
        for (size_t i = 0; i < blackAfter[k].size() && i < 20; ++i) at += " " + std::to_string(blackAfter[k][i]);
        EXPECT_TRUE(blackAfter[k].empty()) << "wall " << k + 1 << " was black in " << blackAfter[k].size() << " of "
                                           << looks / 2 << " looks, after its cuts" << at
                                           << (blackAfter[k].empty() ? std::string() : "\n" + walls.Server(k).LogTail());
    }
    EXPECT_TRUE(through);
}

// Two jumps 400 ms apart within an open clip of a paused show, on walls
// whose every seek lands 600 ms late (as on a busy PC): the first jump's
// seek lands after the second command. From the second command's answer
// on, neither wall shows the first jump's place, and both come to the
// second's.
TEST_F(JumpWallTest, ANewerJumpWinsOverAnOlderOneWhoseSeekLandsLate) {
    TwoWalls walls(kWidth, kHeight);
    ASSERT_TRUE(walls.Start(dir / "walls", {"SV_SEEK_DELAY_MS=600"})) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    // Its frame number tells its place: frame 0 at 60 s.
    MarkedClip long_;
    long_.width = kWidth;
    long_.height = kHeight;
    long_.fps = 25;
    long_.seconds = 40;
    std::string error;
    ASSERT_TRUE(MakeMarkedClip(made / "long.mp4", long_, &error)) << error;
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        fs::copy_file(made / "long.mp4", walls.Folder(k) / "media" / "long.mp4");
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        ASSERT_NE(PlaceMedia(*sessions[k], "long.mp4", 1, {0, 0, kWidth, kHeight}, 60.0, 100.0), 0u);
    }
    MarkReader readers[TwoWalls::kWalls];
    auto mark = [&](int k) {
        std::vector<uint8_t> row;
        if (!walls.GrabRow(k, kMarkRow, row)) return -1;
        return readers[k].Read(row.data(), static_cast<int>(row.size() / 3));
    };
    // A place of the clip seen: from `from` s of the show, this many seconds on.
    auto at = [](int m, double from, double seconds) {
        return m >= (from - 60.0 - 0.1) * 25 && m <= (from - 60.0 + seconds) * 25;
    };
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 62.0)));
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(534)));
    for (int k = 0; k < TwoWalls::kWalls; ++k)
        ASSERT_TRUE(testsupport::WaitUntil([&] { return at(mark(k), 62.0, 30.0); }, 60s))
            << "wall " << k + 1 << " never showed the clip:\n" << walls.Server(k).LogTail();
    // Paused, nothing but the moves takes the clip to a place.
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(536)));
    const struct {
        double first, second;
    } pairs[] = {{90.0, 70.0}, {66.0, 95.0}, {84.0, 76.0}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE("to " + std::to_string(pair.first) + " then " + std::to_string(pair.second));
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, pair.first)));
        std::this_thread::sleep_for(400ms);
        bool arrived[TwoWalls::kWalls] = {};
        int stale[TwoWalls::kWalls] = {}, readings = 0;
        std::string trail[TwoWalls::kWalls];
        for (int k = 0; k < TwoWalls::kWalls; ++k) ASSERT_TRUE(Command(*sessions[k], TimelineHead(532, {}, pair.second)));
        const auto deadline = Clock::now() + 60s;
        while (!(arrived[0] && arrived[1]) && Clock::now() < deadline) {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                if (arrived[k]) continue;
                const int m = mark(k);
                ++readings;
                if (trail[k].size() < 6000) trail[k] += " " + std::to_string(m);
                if (at(m, pair.first, 3.0)) ++stale[k];
                if (at(m, pair.second, 6.0)) arrived[k] = true;
            }
        }
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            EXPECT_TRUE(arrived[k]) << "wall " << k + 1 << " never showed the second place:\n"
                                    << walls.Server(k).LogTail();
            EXPECT_EQ(stale[k], 0) << "wall " << k + 1 << " showed the first place in " << stale[k] << " of "
                                   << readings << " readings after the second command:" << trail[k];
        }
    }
}

// A cue onto the last frame of a clip whose successor on the wall begins a
// millisecond after it ends, both closed: each wall shows the place before
// until the clip cued has its frame, then that frame until the successor
// has its first, then the successor; never black in between.
TEST_F(JumpWallTest, ACueOntoAClipsLastFrameCutsToTheNextClipWithoutBlack) {
    constexpr int kPictureRow = 300;
    TwoWalls walls(kWidth, kHeight);
    ASSERT_TRUE(walls.Start(dir / "walls")) << walls.ErrorText();
    const fs::path made = dir / "made";
    fs::create_directories(made);
    const std::string start = Clip(made, "start.mp4", kStill), last = Clip(made, "last.mp4", 0),
                      next = Clip(made, "next.mp4", kSecondClip);
    std::unique_ptr<CClientSession> sessions[TwoWalls::kWalls];
    for (int k = 0; k < TwoWalls::kWalls; ++k) {
        for (const std::string& name : {start, last, next}) fs::copy_file(made / name, walls.Folder(k) / "media" / name);
        sessions[k] = walls.Server(k).ConnectSession();
        ASSERT_TRUE(sessions[k]);
        ASSERT_NE(PlaceMedia(*sessions[k], start, 1, {0, 0, kWidth, kHeight}, 0.0, 20.0), 0u);
        // A clip of 20 s in a window of 20 s: its last frame at 59.96.
        ASSERT_NE(PlaceMedia(*sessions[k], last, 1, {0, 0, kWidth, kHeight}, 40.0, 59.999), 0u);
        ASSERT_NE(PlaceMedia(*sessions[k], next, 1, {0, 0, kWidth, kHeight}, 60.0, 80.0), 0u);
    }
    auto onStart = [&] {
        for (int k = 0; k < TwoWalls::kWalls; ++k)
            if (!testsupport::WaitUntil([&] { return walls.Mark(k, kMarkRow) >= kStill; }, 60s)) return false;
        // The clips cued are closed again (opened 3 s ahead at most).
        return OnlyThePlayingOpen(sessions);
    };
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
    ASSERT_TRUE(EveryWall(sessions, TimelineHead(534)));
    ASSERT_TRUE(onStart()) << "the walls never showed the start clip";
    for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE("cue " + std::to_string(trial + 1));
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 59.965)));
        bool arrived[TwoWalls::kWalls] = {};
        int blacks[TwoWalls::kWalls] = {}, lastFrames[TwoWalls::kWalls] = {};
        const auto deadline = Clock::now() + 60s;
        while (!(arrived[0] && arrived[1]) && Clock::now() < deadline) {
            for (int k = 0; k < TwoWalls::kWalls; ++k) {
                if (arrived[k]) continue;
                const int m = walls.Mark(k, kMarkRow);
                if (walls.BlackRow(k, kPictureRow)) ++blacks[k];
                if (m >= 0 && m < kSecondClip) ++lastFrames[k];
                if (m >= kSecondClip && m < kStill) arrived[k] = true;
            }
        }
        for (int k = 0; k < TwoWalls::kWalls; ++k) {
            EXPECT_TRUE(arrived[k]) << "wall " << k + 1 << " never cut to the next clip:\n"
                                    << walls.Server(k).LogTail();
            EXPECT_EQ(blacks[k], 0) << "wall " << k + 1 << " was black between the cue and the next clip ("
                                    << lastFrames[k] << " looks at the last frame)";
        }
        ASSERT_TRUE(EveryWall(sessions, TimelineHead(532, {}, 1.0)));
        ASSERT_TRUE(onStart()) << "the walls never came back to the start clip";
    }
}

}  // namespace jumpwall
