// Jumps of a show's timeline into clips and stills the servers hold closed,
// read back from the walls: each wall keeps what it showed until the media
// jumped to is ready and then shows it, never black in between, on both
// walls; and the clip a jump needs opens before the many small clips a peer
// placed there with earlier windows, not after them.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "lintra/ClientSession.h"
#include "support/RemoteServer.h"
#include "support/TwoWalls.h"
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

tagNETHEAD Head(uint32_t code, std::initializer_list<int32_t> ints = {}, double first = 0.0, double second = 0.0) {
    tagNETHEAD head;
    lintra::InitHead(head, code);
    int k = 0;
    for (int32_t v : ints) head.intParam[k++] = v;
    head.realParam[0] = first;
    head.realParam[1] = second;
    return head;
}

// Adds a clip (or, of that type, a still) of the media folder on the
// timeline (528); its handle, or 0.
uint32_t AddClip(CClientSession& s, const std::string& name, int32_t layer, std::initializer_list<int32_t> rect,
                 double start, double stop, int32_t type = 0) {
    tagNETHEAD add = Head(528, {type, layer, 0, 0});
    int k = 4;
    for (int32_t v : rect) add.intParam[k++] = v;
    add.realParam[0] = start;
    add.realParam[1] = stop;
    std::strncpy(add.textParam, name.c_str(), sizeof add.textParam - 1);
    return s.SendSimpleCommand(add) == 1 ? static_cast<uint32_t>(add.intParam[0]) : 0;
}

bool Command(CClientSession& s, tagNETHEAD head) { return s.SendSimpleCommand(head) == 1; }

// The state of each listed media by handle (0: closed), from 501.
std::map<uint32_t, int32_t> States(CClientSession& s) {
    std::map<uint32_t, int32_t> states;
    tagNETHEAD list = Head(501);
    void* body = nullptr;
    if (s.SendAdvancedCommand(list, nullptr, &body) != 1) return states;
    const auto* bytes = static_cast<const char*>(body);
    for (uint32_t at = 0; body && at + sizeof(MediaInfoRecord) <= list.bodyLength; at += sizeof(MediaInfoRecord)) {
        MediaInfoRecord r;
        std::memcpy(&r, bytes + at, sizeof r);
        states[r.handle] = r.state;
    }
    delete[] static_cast<char*>(body);
    return states;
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
        ASSERT_NE(AddClip(*sessions[k], a, 1, {0, 0, kWidth, kHeight}, 0.0, 40.0), 0u);
        ASSERT_NE(AddClip(*sessions[k], b, 1, {0, 0, kWidth, kHeight}, 60.0, 100.0), 0u);
        ASSERT_NE(AddClip(*sessions[k], still, 1, {0, 0, kWidth, kHeight}, 120.0, 160.0, kPicture), 0u);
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
    auto everyWall = [&](const tagNETHEAD& head) {
        for (auto& s : sessions)
            if (!Command(*s, head)) return false;
        return true;
    };
    ASSERT_TRUE(everyWall(Head(532, {}, 1.0)));
    ASSERT_TRUE(everyWall(Head(534)));
    for (int k = 0; k < TwoWalls::kWalls; ++k)
        ASSERT_TRUE(testsupport::WaitUntil([&] { return seen(k) == Seen::A; }, 60s))
            << "wall " << k + 1 << " never showed clip A:\n" << walls.Server(k).LogTail();

    const struct {
        double time;
        Seen media;
    } jumps[] = {{62.0, Seen::B}, {3.0, Seen::A}, {122.0, Seen::C}, {64.0, Seen::B}, {124.0, Seen::C}, {5.0, Seen::A}};
    for (const auto& jump : jumps) {
        SCOPED_TRACE("jump to " + std::to_string(jump.time));
        ASSERT_TRUE(everyWall(Head(532, {}, jump.time)));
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
    ASSERT_TRUE(Command(*show, Head(532, {}, 1.0)));
    std::vector<uint32_t> peers;
    for (int i = 0; i < 200; ++i) {
        const int32_t x = (i % 10) * 8, y = (i / 10) * 4;
        peers.push_back(AddClip(*peer, "small.mp4", 0, {x, y, x + 8, y + 4}, 50.0 + i * 0.01, 100.0));
        ASSERT_NE(peers.back(), 0u) << "the peer's clip " << i << " was refused";
    }
    const uint32_t clip = AddClip(*show, "show.mp4", 1, {0, 0, kWidth, kHeight}, 60.0, 100.0);
    ASSERT_NE(clip, 0u);
    std::map<uint32_t, int32_t> states = States(*show);
    ASSERT_EQ(states.size(), 201u);
    for (const auto& [handle, state] : states) ASSERT_EQ(state, 0) << "media " << handle << " open before the jump";

    ASSERT_TRUE(Command(*show, Head(532, {}, 62.0)));
    size_t peersOpen = 0;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            states = States(*show);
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

}  // namespace jumpwall
