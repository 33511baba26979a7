// Honest pictures against the whole display server: a still as large as a
// whole 8K stage loads; a picture whose decode outlasts the deadline is
// answered in time and shown when its decode ends, with the pictures asked
// for meanwhile; and loads from the show network hold a bounded number of
// media and decode a file once however often it is loaded.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "support/HostilePictures.h"
#include "support/ProgramHarness.h"
#include "support/XScreen.h"

namespace {

using namespace e2e;

constexpr int32_t kVideo = 0;
constexpr int32_t kPicture = 2;

// Sends a head and reads the reply head and body; false when no whole reply
// came within 20 s.
bool Exchange(const tagNETHEAD& head, tagNETHEAD& reply, std::string* body = nullptr) {
    const int fd = Connect(30100);
    if (fd < 0) return false;
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ok = send(fd, &head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head) &&
              ReadExactly(fd, &reply, sizeof reply);
    if (ok && reply.bodyLength > 0) {
        std::string b(reply.bodyLength, '\0');
        ok = ReadExactly(fd, b.data(), b.size());
        if (body) *body = b;
    }
    close(fd);
    return ok;
}

// The load's answer (1 taken, 0 refused), -1 without one.
int Load(uint32_t code, int32_t type, const std::string& path) {
    tagNETHEAD head{};
    head.command = code;
    head.intParam[0] = type;
    std::memcpy(head.textParam, path.data(), std::min(path.size(), sizeof head.textParam - 1));
    tagNETHEAD reply{};
    if (!Exchange(head, reply)) return -1;
    return reply.intParam[0];
}

std::vector<MediaInfoRecord> Listed() {
    tagNETHEAD head{};
    head.command = 501;
    tagNETHEAD reply{};
    std::string body;
    std::vector<MediaInfoRecord> out;
    if (!Exchange(head, reply, &body)) return out;
    for (size_t at = 0; at + sizeof(MediaInfoRecord) <= body.size(); at += sizeof(MediaInfoRecord)) {
        MediaInfoRecord r;
        std::memcpy(&r, body.data() + at, sizeof r);
        out.push_back(r);
    }
    return out;
}

// Widths of the listed media in load order (0: nothing shown yet).
std::vector<int> ListedWidths() {
    std::vector<int> widths;
    for (const MediaInfoRecord& r : Listed()) widths.push_back(r.width);
    return widths;
}

// Whether the middle of the screen shows the test pictures' colour.
bool ScreenShowsPicture() {
    Screenshot shot;
    if (!GrabScreen(shot) || shot.width <= 0) return false;
    const int x = shot.width / 2, y = shot.height / 2;
    return std::abs(shot.R(x, y) - 200) < 24 && std::abs(shot.G(x, y) - 40) < 24 && std::abs(shot.B(x, y) - 10) < 24;
}

class PictureBoundsTest : public SolvaneProgramFixture {
protected:
    fs::path Media() {
        const fs::path folder = base / "media";
        fs::create_directories(folder);
        return folder;
    }
    fs::path Picture(const std::string& name, QSize size) {
        const fs::path path = Media() / name;
        testsupport::WriteFile(path, testsupport::pictures::QtEncoded("jpeg", false, size));
        return path;
    }
    pid_t ServerPid() {
        const std::vector<pid_t> pids = ServersOf(base.string());
        return pids.size() == 1 ? pids.front() : -1;
    }
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
};

// The stage of a 4 x 4 wall of 1080p outputs (or 2 x 2 of 4K) in one
// still: loaded by the load and the add command alike, and on the wall.
TEST_F(PictureBoundsTest, AStillOfAWholeEightKStageLoads) {
    const fs::path still = Picture("stage-8k.jpg", QSize(7680, 4320));
    // Debug lines: the decodes queued are counted.
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    EXPECT_EQ(Load(503, kPicture, still.string()), 1);
    EXPECT_EQ(Load(504, kPicture, still.string()), 1);
    EXPECT_TRUE(testsupport::WaitUntil([] { return ListedWidths() == std::vector<int>{7680, 7680}; }, 60s));
    const std::vector<MediaInfoRecord> listed = Listed();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].height, 4320);
    EXPECT_TRUE(testsupport::WaitUntil(ScreenShowsPicture, 30s)) << "the still is not on the wall";
    // One decode for both loads of the file.
    EXPECT_EQ(Count("picture decode queued: " + still.string()), 1u);
}

// The decoder is held (a test seam) until the test lets it go, so the
// first picture's decode outlasts its load whatever the machine's speed: the
// load is answered as taken without waiting for it, other pictures asked for
// meanwhile are taken too, the same file asked for again shares the one
// decode, and all show once the decoder goes on.
TEST_F(PictureBoundsTest, APictureIsTakenBeforeItsDecodeAndShowsWhenItEnds) {
    const fs::path slow = Picture("slow.jpg", QSize(3840, 2160));
    const fs::path other = Picture("other.jpg", QSize(640, 360));
    const fs::path gate = dir / "gate";
    ASSERT_TRUE(StartServer({"SV_PICTURE_GATE=" + gate.string(), "SV_LOG_DEBUG=1"}));

    EXPECT_EQ(Load(503, kPicture, slow.string()), 1);
    EXPECT_EQ(Load(504, kPicture, other.string()), 1) << "a picture asked for meanwhile was refused";
    EXPECT_EQ(Load(503, kPicture, slow.string()), 1);
    // Nothing could decode yet: listed, not shown.
    const std::vector<int> before = ListedWidths();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before, (std::vector<int>{0, 0, 0}));

    std::ofstream(gate.string()).put('x');
    EXPECT_TRUE(testsupport::WaitUntil([] { return ListedWidths() == std::vector<int>{3840, 640, 3840}; }, 60s))
        << ListedWidths().size();
    EXPECT_TRUE(testsupport::WaitUntil(ScreenShowsPicture, 30s)) << "nothing shown";
    EXPECT_EQ(Count("picture decode queued: " + slow.string()), 1u);
    EXPECT_EQ(Count("picture decode queued: " + other.string()), 1u);
}

// Five pictures at the pixel bound whose rows cost the most to decode
// (Adam7, Paeth on every row: seconds of processor time each, within every
// bound), loaded one after another, then an honest small one: the small one
// is shown at once, not after the five; and a picture at the bound that
// costs the most still decodes and shows.
TEST_F(PictureBoundsTest, AnHonestPictureIsShownAheadOfPicturesAtThePixelBoundAskedForBeforeIt) {
    const std::string heavy = testsupport::InterlacedPaethPng(7680, 8640);
    std::vector<std::string> heavyPaths;
    for (int i = 0; i < 5; ++i) {
        const fs::path path = Media() / ("bound" + std::to_string(i) + ".png");
        testsupport::WriteFile(path, heavy);
        heavyPaths.push_back(path.string());
    }
    const fs::path honest = Picture("honest.jpg", QSize(64, 32));
    ASSERT_TRUE(StartServer());
    for (const std::string& path : heavyPaths) ASSERT_EQ(Load(504, kPicture, path), 1) << path;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(Load(504, kPicture, honest.string()), 1);
    std::vector<int> widths;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            widths = ListedWidths();
            return widths.size() == 6 && widths[5] == 64;
        },
        120s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    const auto decoded = std::count(widths.begin(), widths.begin() + 5, 7680);
    std::printf("honest picture listed %.2f s after it was asked for, %d of the five before it decoded by then\n",
                seconds, static_cast<int>(decoded));
    // One after another the five take many seconds: the small picture did
    // not wait for them.
    EXPECT_LT(decoded, 5) << "the honest picture came only after every picture asked for before it";
    EXPECT_TRUE(testsupport::WaitUntil(ScreenShowsPicture, 30s)) << "the honest picture is not on the wall";
    // The costliest picture the bounds let through is no refusal: it shows.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            widths = ListedWidths();
            return std::count(widths.begin(), widths.end(), 7680) >= 1;
        },
        300s))
        << "no picture at the bound decoded";
    EXPECT_EQ(Log().find("picture refused"), std::string::npos);
}

// One 75 KB picture of 4800 x 3840 loaded forty times took a server from
// 220 MB to 5.2 GB: the loads share one decoded picture and its texture.
TEST_F(PictureBoundsTest, FortyLoadsOfOnePictureHoldItOnce) {
    const fs::path picture = Picture("big.jpg", QSize(4800, 3840));
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil([] { return Listed().empty(); }, 10s));
    const long rssBefore = ProcStatus(pid, "VmRSS");
    ASSERT_GT(rssBefore, 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Load(i % 2 ? 504 : 503, kPicture, picture.string()), 1) << "load " << i;
    EXPECT_TRUE(testsupport::WaitUntil([] { return ListedWidths() == std::vector<int>(40, 4800); }, 120s));
    // Drawn: every texture has been made.
    EXPECT_TRUE(testsupport::WaitUntil(ScreenShowsPicture, 30s));
    const long growthKb = ProcStatus(pid, "VmHWM") - rssBefore;
    EXPECT_LT(growthKb, 1024L * 1024) << growthKb << " kB";
    EXPECT_EQ(Count("picture decode queued: " + picture.string()), 1u);
}

// The largest honest show beside a flood: 24 pictures and 4 clips load (and
// a timeline's whole layer list would: 1,024 entries); loads past the bound
// of media shown over the whole wall are refused with the loads' failure
// answer and a log line, open clips past what the PC lets them take beside
// the pictures as well (here a PC with room for the 24 pictures and 64 clips
// of 320 x 180), and the server goes on.
TEST_F(PictureBoundsTest, MediaPastTheBoundAreRefusedAndAnHonestShowPasses) {
    const std::string clip = (dir / "clip.mp4").string();
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 2 -pix_fmt yuv420p '" + clip +
            "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << text;
    std::vector<fs::path> pictures;
    for (int i = 0; i < 24; ++i) pictures.push_back(Picture("layer" + std::to_string(i) + ".jpg", QSize(1920, 1080)));
    // What the server counts one open clip of 320 x 180 at, and a picture
    // of 1920 x 1080 (decoded and textured): clips and pictures share one
    // budget.
    constexpr int64_t kClipBytes = int64_t{320} * 180 * 32 + (int64_t{8} << 20);
    constexpr int64_t kPictureBytes = int64_t{1920} * 1080 * 8;
    ASSERT_TRUE(StartServer(
        {"SV_OPEN_VIDEO_MEMORY=" + std::to_string(24 * kPictureBytes + 64 * kClipBytes + kClipBytes / 2)}));
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    for (const fs::path& p : pictures) EXPECT_EQ(Load(504, kPicture, p.string()), 1) << p;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Load(504, kVideo, clip), 1) << "clip " << i;

    // A clip loaded again and again: refused from the 65th video on.
    int videos = 4;
    while (videos < 80 && Load(503, kVideo, clip) == 1) ++videos;
    EXPECT_EQ(videos, 64);
    EXPECT_NE(Log().find("open video bound reached"), std::string::npos);
    const long threads = ProcStatus(pid, "Threads");

    // A picture loaded again and again: refused from the 1089th media on.
    int held = 24 + videos;
    while (held < 1200 && Load(held % 2 ? 504 : 503, kPicture, pictures.front().string()) == 1) ++held;
    EXPECT_EQ(held, 1088);
    EXPECT_NE(Log().find("media bound reached"), std::string::npos);
    EXPECT_EQ(Load(503, kPicture, pictures.back().string()), 0);
    EXPECT_EQ(Load(503, kVideo, clip), 0);
    // Pictures take no threads of their own.
    EXPECT_LE(ProcStatus(pid, "Threads"), threads + 4);
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid});
    EXPECT_EQ(Listed().size(), 1088u);
}

}  // namespace
