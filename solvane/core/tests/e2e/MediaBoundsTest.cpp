// What a display server holds of a show, against the whole program: clips
// placed beside this server's outputs, or far from the timeline's time, are
// held closed and cost nothing (no frame, no copy, no texture), so a show of
// many clips loads whole and the memory stays small; the clips that are
// open are bound by what they take of the PC, counted by their largest
// frame, on every path that opens one; clips one after another on one
// output open each in its time; a refused media (and a media an update
// leaves off the wall) is answered with its reason; and a list of a
// thousand media clears well within the command watchdog.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "support/ProgramHarness.h"
#include "support/TwoWalls.h"
#include "support/XScreen.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int32_t kVideo = 0;
constexpr int32_t kPicture = 2;

// What the server counts one open clip of 640 x 360 at: 32 bytes a pixel
// and 8 MiB besides.
constexpr int64_t kOpenClipBytes = int64_t{640} * 360 * 32 + (int64_t{8} << 20);

// One connection kept for many commands, as the console keeps its own.
using Link = CommandLink;

struct Rect {
    int32_t left, top, right, bottom;
};
// On the one output of the test's screen, and far beside it.
constexpr Rect kOnOutput{0, 0, 640, 360};
constexpr Rect kBeside{100000, 100000, 100640, 100360};

tagNETHEAD Head(uint32_t code) {
    tagNETHEAD h{};
    h.command = code;
    return h;
}

// The add command (528) of a media on the timeline, from 0 to 600 s or in
// the window given.
tagNETHEAD AddHead(int32_t type, const std::string& name, Rect r, double start = 0.0, double stop = 600.0) {
    tagNETHEAD h = Head(528);
    h.intParam[0] = type;
    h.intParam[1] = 1;
    h.intParam[4] = r.left;
    h.intParam[5] = r.top;
    h.intParam[6] = r.right;
    h.intParam[7] = r.bottom;
    h.realParam[0] = start;
    h.realParam[1] = stop;
    std::memcpy(h.textParam, name.data(), std::min(name.size(), sizeof h.textParam - 1));
    return h;
}

tagNETHEAD UpdateHead(uint32_t handle, Rect r, double start = 0.0, double stop = 600.0) {
    tagNETHEAD h = AddHead(0, {}, r, start, stop);
    h.command = 530;
    h.intParam[0] = static_cast<int32_t>(handle);
    std::memset(h.textParam, 0, sizeof h.textParam);
    return h;
}

// The timeline position command (532).
tagNETHEAD TimeHead(double seconds) {
    tagNETHEAD h = Head(532);
    h.realParam[0] = seconds;
    return h;
}

std::string TextOf(const tagNETHEAD& reply) {
    return std::string(reply.textParam, strnlen(reply.textParam, sizeof reply.textParam));
}

class MediaBoundsTest : public SolvaneProgramFixture {
protected:
    fs::path Media() {
        const fs::path folder = base / "media";
        fs::create_directories(folder);
        return folder;
    }
    void MakeClip(const std::string& name, const std::string& source = "testsrc=size=640x360:rate=25",
                  int seconds = 2) {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"" + source + "\" -t " + std::to_string(seconds) +
                " -preset ultrafast -pix_fmt yuv420p '" + (Media() / name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
    // grow.ts: a clip whose first second is 16 x 16 and the rest 640 x 360.
    void MakeGrowingClip() {
        int status = -1;
        const std::string made = testsupport::RunShell(
            "cd '" + Media().string() +
                "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=16x16:rate=25 -t 1 -c:v libx264 "
                "-pix_fmt yuv420p -f mpegts small.part && ffmpeg -nostdin -v error -y -f lavfi -i "
                "testsrc=size=640x360:rate=25 -t 30 -c:v libx264 -pix_fmt yuv420p -output_ts_offset 1 -f mpegts "
                "large.part && cat small.part large.part > grow.ts && rm small.part large.part 2>&1",
            &status);
        ASSERT_EQ(status, 0) << made;
    }
    void MakePicture(const std::string& name, const std::string& size = "320x180") {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=" + size + " -frames:v 1 '" +
                (Media() / name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
    // A still as large as a whole 8K stage that takes its decoder seconds:
    // noise (45 MB of PNG), with a red box over its middle to see it by.
    void MakeWallSizedStill(const std::string& name, const std::string& box = "red", int width = 8192,
                            int height = 4352) {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'color=c=gray:s=" + std::to_string(width) + "x" +
                std::to_string(height) + ",format=gbrp,noise=alls=100:allf=u,drawbox=x=" + std::to_string(width * 3 / 8) +
                ":y=" + std::to_string(height * 3 / 8) + ":w=" + std::to_string(width / 4) + ":h=" +
                std::to_string(height / 4) + ":color=" + box + ":t=fill,format=rgb24' -frames:v 1 '" +
                (Media() / name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
    // A clip whose frames carry their number in bars across their top.
    void MakeNumberedClip(const std::string& name, int seconds) {
        MarkedClip clip;
        clip.width = 640;
        clip.height = 360;
        clip.fps = kFps;
        clip.seconds = seconds;
        clip.copies = 1;
        clip.barHeight = 60;
        clip.picture = "color";
        std::string error;
        ASSERT_TRUE(MakeMarkedClip(Media() / name, clip, &error)) << error;
    }
    // What the wall shows of a numbered clip placed at kClipPlace and a
    // wall-sized still at kStillPlace: the clip's frame (-1: none read) and
    // whether the still's red middle is there.
    struct Wall {
        int frame = -1;
        bool still = false;      // the red middle
        bool blueStill = false;  // a blue one
    };
    Wall ReadWall() {
        Wall w;
        Screenshot row, middle;
        if (GrabScreenArea(row, kClipPlace.left, kMarkRow, kClipPlace.right - kClipPlace.left, 1))
            w.frame = marks.Read(row.rgb.data(), row.width);
        const int cx = (kStillPlace.left + kStillPlace.right) / 2, cy = (kStillPlace.top + kStillPlace.bottom) / 2;
        if (GrabScreenArea(middle, cx - 4, cy - 4, 9, 9)) {
            int r = 0, g = 0, b = 0;
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 9; ++x) r += middle.R(x, y), g += middle.G(x, y), b += middle.B(x, y);
            w.still = r / 81 > 200 && g / 81 < 60 && b / 81 < 60;
            w.blueStill = b / 81 > 200 && g / 81 < 60 && r / 81 < 60;
        }
        return w;
    }
    bool Play() {
        tagNETHEAD reply{};
        return link.Exchange(Head(534), {}, reply);
    }

    static constexpr int kFps = 25;
    // The clip's place on the one output (its bars 90 rows high on the
    // screen) and the still's beside it.
    static constexpr Rect kClipPlace{0, 0, 960, 540};
    static constexpr Rect kStillPlace{960, 0, 1920, 1080};
    static constexpr int kMarkRow = 40;
    MarkReader marks{1};
    pid_t ServerPid() {
        const std::vector<pid_t> pids = ServersOf(base.string());
        return pids.size() == 1 ? pids.front() : -1;
    }
    // The handle of an added media; 0 refused (with the answer in `reply`).
    uint32_t Add(int32_t type, const std::string& name, Rect r, tagNETHEAD* answer = nullptr, double start = 0.0,
                 double stop = 600.0) {
        tagNETHEAD reply{};
        if (!link.Exchange(AddHead(type, name, r, start, stop), {}, reply)) {
            ADD_FAILURE() << "no answer to the add of " << name;
            return 0;
        }
        if (answer) *answer = reply;
        return static_cast<uint32_t>(reply.intParam[0]);
    }
    std::vector<MediaInfoRecord> Listed() {
        tagNETHEAD reply{};
        std::string body;
        std::vector<MediaInfoRecord> out;
        if (!link.Exchange(Head(501), {}, reply, &body)) return out;
        for (size_t at = 0; at + sizeof(MediaInfoRecord) <= body.size(); at += sizeof(MediaInfoRecord)) {
            MediaInfoRecord r;
            std::memcpy(&r, body.data() + at, sizeof r);
            out.push_back(r);
        }
        return out;
    }
    // The media's state in the list (0: closed, not loaded); -1 not listed.
    int StateOf(uint32_t handle) {
        for (const MediaInfoRecord& r : Listed())
            if (r.handle == handle) return r.state;
        return -1;
    }
    size_t OpenClips() {
        size_t n = 0;
        for (const MediaInfoRecord& r : Listed())
            if (r.type == kVideo && r.state != 0) ++n;
        return n;
    }
    size_t OpenStills() {
        size_t n = 0;
        for (const MediaInfoRecord& r : Listed())
            if (r.type == kPicture && r.state != 0) ++n;
        return n;
    }
    // Gives the timeline a time; true when answered.
    bool StandAt(double seconds) {
        tagNETHEAD reply{};
        return link.Exchange(TimeHead(seconds), {}, reply);
    }
    size_t Count(const std::string& text) {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    void LoadAndClear(size_t media, uint32_t command, bool refuseNext);

    Link link;
};

// A show of 80 clips beside this server's output (and more) loads whole:
// they are held closed and take no threads. Open clips are bound by what
// they take, here a PC whose memory leaves room for four 640 x 360 clips:
// the fifth on the output is refused with its reason, by the add, the load
// and the reload of a clip moved onto the output alike, and one closed
// makes room again.
TEST_F(MediaBoundsTest, EightyClipsBesideTheOutputLoadWholeAndOpenClipsAreBoundByWhatTheyTake) {
    MakeClip("clip.mp4");
    const int64_t budget = 4 * kOpenClipBytes + kOpenClipBytes / 2;
    ASSERT_TRUE(StartServer({"SV_OPEN_VIDEO_MEMORY=" + std::to_string(budget)}));
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    const long threadsBefore = ProcStatus(pid, "Threads");
    // The show stands in the clips' windows: those on the output show now.
    ASSERT_TRUE(StandAt(0.0));

    std::vector<uint32_t> beside;
    for (int i = 0; i < 80; ++i) {
        beside.push_back(Add(kVideo, "clip.mp4", kBeside));
        ASSERT_NE(beside.back(), 0u) << "clip " << i << " beside the output refused";
    }
    EXPECT_EQ(OpenClips(), 0u);
    // Closed clips hold no decoder threads.
    EXPECT_LE(ProcStatus(pid, "Threads"), threadsBefore + 16);

    std::vector<uint32_t> shown;
    for (int i = 0; i < 4; ++i) {
        shown.push_back(Add(kVideo, "clip.mp4", kOnOutput));
        ASSERT_NE(shown.back(), 0u) << "clip " << i << " on the output refused";
    }
    EXPECT_EQ(OpenClips(), 4u);

    // The fifth on the output: refused, and the answer says why.
    tagNETHEAD answer{};
    EXPECT_EQ(Add(kVideo, "clip.mp4", kOnOutput, &answer), 0u);
    EXPECT_EQ(answer.intParam[1], 5);
    const std::string why(answer.textParam, strnlen(answer.textParam, sizeof answer.textParam));
    EXPECT_NE(why.find("open video bound reached"), std::string::npos) << why;
    EXPECT_NE(Log().find("open video bound reached"), std::string::npos);
    // Beside the output a clip is still taken, and a media that is not
    // there is refused for that.
    EXPECT_NE(Add(kVideo, "clip.mp4", kBeside), 0u);
    EXPECT_EQ(Add(kVideo, "gone.mp4", kBeside, &answer), 0u);
    EXPECT_EQ(answer.intParam[1], 1);
    // A full-screen load stays open: refused as well.
    {
        tagNETHEAD load = Head(503);
        load.intParam[0] = kVideo;
        const std::string path = (Media() / "clip.mp4").string();
        std::memcpy(load.textParam, path.data(), path.size());
        tagNETHEAD reply{};
        ASSERT_TRUE(link.Exchange(load, {}, reply));
        EXPECT_EQ(reply.intParam[0], 0);
    }
    EXPECT_EQ(OpenClips(), 4u);

    // A closed clip moved onto the output while four are open stays closed,
    // and the update's answer says so as a refused add's does.
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(UpdateHead(beside[0], kOnOutput), {}, reply));
    EXPECT_EQ(reply.intParam[0], 0);
    EXPECT_EQ(reply.intParam[1], 5);
    EXPECT_NE(TextOf(reply).find("open video bound reached"), std::string::npos) << TextOf(reply);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("stays closed") != std::string::npos; }, 30s));
    EXPECT_EQ(StateOf(beside[0]), 0);
    // One of the four moved off the output makes room: the clip waiting
    // opens once that one has closed.
    ASSERT_TRUE(link.Exchange(UpdateHead(shown[0], kBeside), {}, reply));
    EXPECT_EQ(reply.intParam[1], 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return StateOf(shown[0]) == 0; }, 30s));
    ASSERT_TRUE(link.Exchange(UpdateHead(beside[0], kOnOutput), {}, reply));
    EXPECT_EQ(static_cast<uint32_t>(reply.intParam[0]), beside[0]);
    EXPECT_EQ(reply.intParam[1], 0);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return StateOf(beside[0]) != 0; }, 30s));
    EXPECT_EQ(OpenClips(), 4u);

    EXPECT_EQ(Listed().size(), 85u);
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid});
}

// A show of a few hundred full-size clips, most beside this server's output
// and the others on it far from the timeline's time, one small clip of a
// whole 8K stage (about 100 KB) added again and again, and twenty 4K stills
// beside the output: every one is taken and held closed, holding no frame,
// no copy of one, no decoded picture and no texture, so the server's memory
// stays within a few hundred MB. (A closed clip used to keep its frame: 8.4
// MB a 1080p clip, 147 MB an 8K one; a still beside the output 60 MB.)
TEST_F(MediaBoundsTest, MediaThatDoNotShowNowHoldNoMemory) {
    MakeClip("full.mp4", "testsrc=size=1920x1080:rate=25", 1);
    MakeClip("stage.mp4", "color=c=gray:size=8192x4352:rate=2", 1);
    int status = -1;
    const std::string stills = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=teal:size=3840x2160:rate=25 -frames:v 20 '" +
            (Media() / "still%02d.jpg").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << stills;
    ASSERT_TRUE(StartServer());
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(StandAt(0.0));
    const long before = ProcStatus(pid, "VmRSS");
    ASSERT_GT(before, 0);
    for (int i = 0; i < 240; ++i) {
        const bool later = i % 4 == 0;
        ASSERT_NE(Add(kVideo, "full.mp4", later ? kOnOutput : kBeside, nullptr, later ? 1000.0 + i : 0.0,
                      later ? 1010.0 + i : 600.0),
                  0u)
            << "clip " << i;
    }
    for (int i = 0; i < 5; ++i) ASSERT_NE(Add(kVideo, "stage.mp4", kBeside), 0u) << "8K clip " << i;
    for (int i = 1; i <= 20; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "still%02d.jpg", i);
        ASSERT_NE(Add(kPicture, name, kBeside), 0u) << name;
    }
    EXPECT_EQ(OpenClips(), 0u);
    for (const MediaInfoRecord& r : Listed()) EXPECT_EQ(r.state, 0) << r.handle;
    // What the last closes let go reaches the system within moments.
    long growthKb = 0;
    const bool small = testsupport::WaitUntil(
        [&] {
            growthKb = ProcStatus(pid, "VmRSS") - before;
            return growthKb < 384L * 1024;
        },
        20s);
    EXPECT_TRUE(small) << "the server grew by " << growthKb / 1024 << " MB";
    EXPECT_EQ(Listed().size(), 265u);
}

// Clips one after another on the one output, more than the open clips may
// take at once (here room for two and a half): each is taken, opens shortly
// before its window and plays in it. Each clip has a colour of its own and
// its frames a brightness each; the screen is read back in every window.
TEST_F(MediaBoundsTest, ClipsOneAfterAnotherOnOneOutputEachPlayInTheirWindows) {
    constexpr int kClips = 5;
    constexpr double kFirst = 1.0, kWindow = 3.5;
    static const int kHue[kClips][2] = {{90, 170}, {170, 90}, {70, 70}, {180, 180}, {128, 200}};
    std::vector<std::vector<std::array<int, 3>>> colours;
    for (int k = 0; k < kClips; ++k) {
        const std::string name = "seq" + std::to_string(k) + ".mp4";
        MakeClip(name,
                 "nullsrc=size=640x360:rate=25,geq=lum='40+2*mod(N\\,80)':cb=" + std::to_string(kHue[k][0]) +
                     ":cr=" + std::to_string(kHue[k][1]),
                 4);
        int status = -1;
        const std::string rgb = testsupport::RunShell("ffmpeg -nostdin -v error -i '" + (Media() / name).string() +
                                                          "' -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -",
                                                      &status);
        ASSERT_EQ(status, 0);
        colours.emplace_back();
        for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
            colours.back().push_back({uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])});
    }
    // The clip and frame the screen's middle shows; -1, -1 for none (and
    // what it shows in `seen`).
    std::string seenText = "no screen";
    auto shown = [&]() -> std::pair<int, int> {
        Screenshot shot;
        if (!GrabScreen(shot) || shot.width <= 0) return {-1, -1};
        const int x = shot.width / 2, y = shot.height / 2;
        const int seen[3] = {shot.R(x, y), shot.G(x, y), shot.B(x, y)};
        seenText = std::to_string(seen[0]) + "," + std::to_string(seen[1]) + "," + std::to_string(seen[2]);
        std::pair<int, int> best{-1, -1};
        int bestDistance = 6;
        for (size_t k = 0; k < colours.size(); ++k)
            for (size_t f = 0; f < colours[k].size(); ++f) {
                int d = 0;
                for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(colours[k][f][c] - seen[c]));
                if (d < bestDistance) bestDistance = d, best = {int(k), int(f)};
            }
        return best;
    };
    ASSERT_TRUE(StartServer({"SV_OPEN_VIDEO_MEMORY=" + std::to_string(2 * kOpenClipBytes + kOpenClipBytes / 2)}));
    const Rect stage{0, 0, 1920, 1080};
    for (int k = 0; k < kClips; ++k) {
        tagNETHEAD answer{};
        ASSERT_NE(Add(kVideo, "seq" + std::to_string(k) + ".mp4", stage, &answer, kFirst + k * kWindow,
                      kFirst + (k + 1) * kWindow),
                  0u)
            << "clip " << k << ": " << TextOf(answer);
    }
    ASSERT_TRUE(StandAt(0.0));
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(Head(534), {}, reply));
    // Each clip in turn, moving: two frames of it seen one after the other.
    for (int k = 0; k < kClips; ++k) {
        int first = -1;
        std::pair<int, int> last{-1, -1};
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                last = shown();
                if (last.first != k) return false;
                if (first < 0) first = last.second;
                return last.second != first;
            },
            30s))
            << "clip " << k << " never played; the screen shows clip " << last.first << " frame " << last.second
            << " (" << seenText << ")";
        if (HasFailure()) {
            const std::string log = Log();
            FAIL() << "the server's log ends:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
        }
    }
    EXPECT_EQ(Log().find("bound reached"), std::string::npos);
}

// A clip whose first frames are 16 x 16 and later ones 640 x 360 is counted
// by its largest frame: beside two open clips of 640 x 360 (room for two and
// three quarters) it opens, and once its frames grow it is closed, and it
// stays closed while the other two are open.
TEST_F(MediaBoundsTest, AClipWhoseFramesGrowIsCountedByItsLargest) {
    MakeClip("clip.mp4");
    MakeGrowingClip();
    ASSERT_TRUE(StartServer({"SV_OPEN_VIDEO_MEMORY=" + std::to_string(2 * kOpenClipBytes + 3 * kOpenClipBytes / 4)}));
    ASSERT_TRUE(StandAt(0.0));
    ASSERT_NE(Add(kVideo, "clip.mp4", kOnOutput), 0u);
    ASSERT_NE(Add(kVideo, "clip.mp4", kOnOutput), 0u);
    tagNETHEAD answer{};
    const uint32_t growing = Add(kVideo, "grow.ts", kOnOutput, &answer);
    ASSERT_NE(growing, 0u) << TextOf(answer);
    EXPECT_EQ(OpenClips(), 3u);
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(Head(534), {}, reply));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("grew to 640 x 360") != std::string::npos; }, 60s));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return StateOf(growing) == 0; }, 30s));
    // Counted by its largest frame now: moved (in place) it is answered as
    // kept off the wall, and it does not open again.
    ASSERT_TRUE(link.Exchange(UpdateHead(growing, kOnOutput), {}, reply));
    EXPECT_EQ(reply.intParam[1], 5) << TextOf(reply);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("grow.ts stays closed") != std::string::npos; }, 30s));
    EXPECT_EQ(StateOf(growing), 0);
    EXPECT_EQ(OpenClips(), 2u);
}

// The same clip loaded over the whole wall (503) beside two others: it is
// taken at its small first frames, and once they grow past the budget it
// is closed (its state in the list says so, the log says why) while the
// other two play on. (It played on at its larger size, past the budget.)
TEST_F(MediaBoundsTest, AWholeWallClipWhoseFramesGrowPastTheBudgetIsClosed) {
    MakeClip("clip.mp4");
    MakeGrowingClip();
    ASSERT_TRUE(StartServer({"SV_OPEN_VIDEO_MEMORY=" + std::to_string(2 * kOpenClipBytes + 3 * kOpenClipBytes / 4)}));
    // The handle of a clip loaded over the whole wall; 0 refused.
    auto load = [&](const std::string& name) -> uint32_t {
        tagNETHEAD head = Head(503);
        head.intParam[0] = kVideo;
        const std::string path = (Media() / name).string();
        std::memcpy(head.textParam, path.data(), path.size());
        tagNETHEAD reply{};
        std::string record;
        if (!link.Exchange(head, {}, reply, &record) || reply.intParam[0] != 1 ||
            record.size() != sizeof(MediaInfoRecord))
            return 0;
        MediaInfoRecord r;
        std::memcpy(&r, record.data(), sizeof r);
        return r.handle;
    };
    const uint32_t first = load("clip.mp4");
    const uint32_t second = load("clip.mp4");
    const uint32_t growing = load("grow.ts");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_NE(growing, 0u);
    EXPECT_EQ(OpenClips(), 3u);
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(Head(506), {}, reply));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("grew to 640 x 360") != std::string::npos; }, 60s));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return StateOf(growing) == 0; }, 30s)) << "still open";
    EXPECT_NE(Log().find("grow.ts grew past the media memory budget and is closed"), std::string::npos);
    EXPECT_NE(StateOf(first), 0);
    EXPECT_NE(StateOf(second), 0);
    EXPECT_EQ(Listed().size(), 3u);
}

// Loads a list of mostly stills, every tenth a clip beside the output and
// four clips open on it, clears it with `command` and checks that the answer
// came within seconds, far inside the command watchdog's 15 s, and that the
// server was not restarted. `refuseNext`: the list is at the media bound,
// and one more is refused with its reason first.
void MediaBoundsTest::LoadAndClear(size_t media, uint32_t command, bool refuseNext) {
    SCOPED_TRACE(std::to_string(media) + " media, command " + std::to_string(command));
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(StandAt(0.0));
    for (size_t i = 0; i < media; ++i) {
        const bool clip = i % 10 == 0;
        const Rect r = clip && i < 40 ? kOnOutput : clip ? kBeside : kOnOutput;
        ASSERT_NE(Add(clip ? kVideo : kPicture, clip ? "clip.mp4" : "still.png", r), 0u) << "media " << i;
    }
    ASSERT_EQ(Listed().size(), media);
    EXPECT_EQ(OpenClips(), 4u);
    if (refuseNext) {
        tagNETHEAD answer{};
        EXPECT_EQ(Add(kPicture, "still.png", kBeside, &answer), 0u);
        EXPECT_EQ(answer.intParam[1], 4);
        const std::string why(answer.textParam, strnlen(answer.textParam, sizeof answer.textParam));
        EXPECT_NE(why.find("media bound reached"), std::string::npos) << why;
        EXPECT_EQ(Listed().size(), media);
    }

    const auto start = Clock::now();
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(Head(command), {}, reply)) << "no answer to the clear";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_LT(took.count(), 5000) << "the clear took " << took.count() << " ms";
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid}) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos) << "the watchdog fired";
}

// Hundreds of media, and a thousand, clear at once by either command.
TEST_F(MediaBoundsTest, HundredsAndAThousandMediaClearWithinSecondsWithoutARestart) {
    MakeClip("clip.mp4");
    MakePicture("still.png");
    ASSERT_TRUE(StartServer());
    LoadAndClear(300, 531, false);
    LoadAndClear(1088, 531, false);
    LoadAndClear(1088, 509, false);
}

// A show of 4,096 media loads whole; the next media is refused, with its
// reason; the whole list clears at once.
TEST_F(MediaBoundsTest, FourThousandMediaLoadTheNextIsRefusedAndAllClearWithinSeconds) {
    MakeClip("clip.mp4");
    MakePicture("still.png");
    ASSERT_TRUE(StartServer());
    LoadAndClear(4096, 531, true);
}

// Stills placed at later times are held to the memory budget at their add,
// as clips are: a still that, with the stills and clips placed to show with
// it, would pass the budget is refused and its reason named; the same file
// shown again at the same time costs nothing more (one decode); a still
// beside the output, or at a time of its own, is taken; an update that
// moves one to a full time is answered with the reason; and a clip placed
// with the stills counts them.
TEST_F(MediaBoundsTest, AStillPlacedPastTheMemoryBudgetIsRefusedAtItsAdd) {
    // Decoded and textured at 8 bytes a pixel: room for two and a half.
    constexpr int64_t kStillBytes = int64_t{1920} * 1080 * 8;
    for (const char* name : {"a.png", "b.png", "c.png"}) MakePicture(name, "1920x1080");
    MakeClip("clip.mp4");
    ASSERT_TRUE(StartServer({"SV_OPEN_VIDEO_MEMORY=" + std::to_string(kStillBytes * 5 / 2)}));
    ASSERT_TRUE(StandAt(0.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kPicture, "a.png", kOnOutput, &answer, 10.0, 20.0), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "b.png", kOnOutput, &answer, 12.0, 22.0), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "a.png", kOnOutput, &answer, 15.0, 25.0), 0u) << "the same file again: " << TextOf(answer);

    EXPECT_EQ(Add(kPicture, "c.png", kOnOutput, &answer, 18.0, 30.0), 0u) << "a third picture at once was taken";
    EXPECT_EQ(answer.intParam[1], 5);
    EXPECT_NE(TextOf(answer).find("media memory bound reached"), std::string::npos) << TextOf(answer);
    EXPECT_NE(Add(kPicture, "c.png", kBeside, &answer, 18.0, 30.0), 0u) << TextOf(answer);
    const uint32_t later = Add(kPicture, "c.png", kOnOutput, &answer, 100.0, 110.0);
    EXPECT_NE(later, 0u) << TextOf(answer);

    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(UpdateHead(later, kOnOutput, 18.0, 30.0), {}, reply));
    EXPECT_EQ(reply.intParam[1], 5) << "moved to a full time: " << TextOf(reply);
    EXPECT_NE(TextOf(reply).find("media memory bound reached"), std::string::npos) << TextOf(reply);

    EXPECT_EQ(Add(kVideo, "clip.mp4", kOnOutput, &answer, 12.0, 20.0), 0u) << "a clip placed with the stills was taken";
    EXPECT_EQ(answer.intParam[1], 5);
    EXPECT_NE(Add(kVideo, "clip.mp4", kOnOutput, &answer, 40.0, 50.0), 0u) << TextOf(answer);
}

// A still as large as a whole 8K stage, whose decode takes seconds, is on
// the wall from its window's start: on the first pass, and on a later one
// after the timeline was taken back before its window, then without a
// decode of its own (its picture was kept). A numbered clip on the same
// wall tells the timeline's time of every reading: every reading from a
// few frames after the still's start to a few before its end shows it.
TEST_F(MediaBoundsTest, AWallSizedStillReachesItsWallAtItsWindowsStartOnEveryPass) {
    // Far enough from the start for its decode and texture on a PC with six
    // threads ready to run for each processor.
    constexpr double kStart = 45.0, kStop = 49.0;
    constexpr int kSlack = 3;  // frames: the clip's and the cut's place may differ by a frame or two
    // A clip decoded late on a busy PC shows a frame or more behind the
    // timeline: its number then runs behind the still's cut, which only
    // matters at the window's end (the still goes on time while the clip
    // still shows frames before it). The still's arrival is what is judged
    // to the frame; its staying, to half a second.
    constexpr int kEndSlack = kSlack + 10;
    const int first = static_cast<int>(kStart * kFps), last = static_cast<int>(kStop * kFps);
    MakeNumberedClip("numbered.mp4", static_cast<int>(kStop) + 15);
    MakeWallSizedStill("stage.png");
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    ASSERT_TRUE(StandAt(0.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kVideo, "numbered.mp4", kClipPlace, &answer, 0.0, 600.0), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "stage.png", kStillPlace, &answer, kStart, kStop), 0u) << TextOf(answer);
    ASSERT_TRUE(Play());

    auto pass = [&](const char* what) {
        SCOPED_TRACE(what);
        std::vector<Wall> seen;
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] {
                const Wall w = ReadWall();
                if (w.frame >= 0) seen.push_back(w);
                return w.frame > last + 10;
            },
            120s))
            << "the clip never passed the still's window";
        int inWindow = 0, missing = 0, firstMissing = -1;
        for (const Wall& w : seen) {
            if (w.frame < first + kSlack || w.frame > last - kEndSlack) continue;
            ++inWindow;
            if (w.still) continue;
            ++missing;
            if (firstMissing < 0) firstMissing = w.frame;
        }
        EXPECT_GE(inWindow, 5) << "too few readings in the still's window to tell";
        EXPECT_EQ(missing, 0) << missing << " of " << inWindow << " readings in the still's window lack it, the "
                              << "first at frame " << firstMissing << " (its window starts at frame " << first << ")";
        if (HasFailure()) {
            const std::string log = Log();
            ADD_FAILURE() << "the server's log ends:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
        }
    };
    pass("first pass");
    // Taken back before its window, and played on.
    ASSERT_TRUE(StandAt(kStart - 5.0));
    ASSERT_TRUE(Play());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const Wall w = ReadWall();
            return w.frame >= 0 && w.frame < first - kFps;
        },
        60s))
        << "the clip was not taken back";
    pass("later pass");
    const std::string still = (Media() / "stage.png").string();
    EXPECT_EQ(Count("picture decode queued: " + still), 1u) << "the later pass decoded the still again";
}

// A show that loops (at its end the console takes it back to its start, as
// its jump control does) on a server just started: a wall-sized still whose
// window begins 1.2 s after the loop point, and another placed over it from
// a little later, neither ever decoded before, are on the wall from their
// windows' starts on the first pass through the loop: what the show shows
// after its end is opened ahead across it, as ahead of play.
TEST_F(MediaBoundsTest, WallSizedStillsJustAfterTheLoopPointShowOnTheFirstPassAfterAStart) {
    constexpr double kEnd = 30.0, kFirst = 1.2, kSecond = 4.0, kStop = 8.0;
    constexpr int kSlack = 3, kEndSlack = kSlack + 10;
    MakeNumberedClip("numbered.mp4", static_cast<int>(kEnd) + 5);
    MakeWallSizedStill("under.png");
    MakeWallSizedStill("over.png", "blue", 7680, 4320);
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    ASSERT_TRUE(StandAt(kEnd - 12.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kVideo, "numbered.mp4", kClipPlace, &answer, 0.0, kEnd), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "under.png", kStillPlace, &answer, kFirst, kStop), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "over.png", kStillPlace, &answer, kSecond, kStop), 0u) << TextOf(answer);
    ASSERT_TRUE(Play());
    // The loop: back to the start a second before the show's end (as a jump
    // control a little before it does), read in time on a busy PC.
    const int loopFrame = static_cast<int>((kEnd - 1.0) * kFps);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadWall().frame >= loopFrame; }, 120s))
        << "the show never reached its end";
    ASSERT_TRUE(StandAt(0.0));
    std::vector<Wall> seen;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            const Wall w = ReadWall();
            if (w.frame >= 0 && w.frame < loopFrame - kFps) seen.push_back(w);
            return w.frame >= 0 && w.frame > kStop * kFps + 10 && w.frame < loopFrame - kFps;
        },
        120s))
        << "the show never passed the stills' windows after its loop";
    const int first = static_cast<int>(kFirst * kFps), second = static_cast<int>(kSecond * kFps),
              last = static_cast<int>(kStop * kFps);
    int under = 0, over = 0, missing = 0, firstMissing = -1;
    for (const Wall& w : seen) {
        bool lacks = false;
        if (w.frame >= first + kSlack && w.frame <= second - kSlack) {
            ++under;
            lacks = !w.still;
        } else if (w.frame >= second + kSlack && w.frame <= last - kEndSlack) {
            ++over;
            lacks = !w.blueStill;
        }
        if (!lacks) continue;
        ++missing;
        if (firstMissing < 0) firstMissing = w.frame;
    }
    EXPECT_GE(under, 5) << "too few readings in the first still's window to tell";
    EXPECT_GE(over, 5) << "too few readings in the second still's window to tell";
    EXPECT_EQ(missing, 0) << missing << " of " << under + over << " readings in the stills' windows lack the one due, "
                          << "the first at frame " << firstMissing << " (windows from frames " << first << " and "
                          << second << ")";
    if (HasFailure()) {
        const std::string log = Log();
        ADD_FAILURE() << "the server's log ends:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
}

// The console loops at its own end, which may lie after its last media's
// end: a show that runs on past that end has nothing left but the loop, and
// a wall-sized still whose window begins just after the loop point is made
// ready meanwhile and kept open until the loop comes, so that it is on the
// wall from its window's start. Here the server starts past the last
// media's end, as one that restarted there and got its show again; the
// loop comes as the console makes it (pause, the time, play).
TEST_F(MediaBoundsTest, AStillJustAfterTheLoopPointIsMadeReadyWhileTheShowRunsPastItsLastMedia) {
    constexpr double kEnd = 12.0, kFirst = 1.2, kStop = 6.0;
    constexpr int kSlack = 3, kEndSlack = kSlack + 10;
    MakeNumberedClip("numbered.mp4", static_cast<int>(kEnd) + 2);
    MakeWallSizedStill("still.png");
    ASSERT_TRUE(StartServer({"SV_LOG_DEBUG=1"}));
    ASSERT_TRUE(StandAt(kEnd + 1.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kVideo, "numbered.mp4", kClipPlace, &answer, 0.0, kEnd), 0u) << TextOf(answer);
    const uint32_t still = Add(kPicture, "still.png", kStillPlace, &answer, kFirst, kStop);
    ASSERT_NE(still, 0u) << TextOf(answer);
    ASSERT_TRUE(Play());
    // Past the last media's end, the still is opened, decoded and made a
    // texture, and stays open while the show runs on towards its loop.
    const std::string texture = "picture texture of 8192 x 4352 made";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find(texture) != std::string::npos; }, 120s))
        << "the still was not made ready past the show's last media";
    EXPECT_NE(StateOf(still), 0) << "the still was not open when the loop came";

    // The loop, as the console makes it.
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(Head(536), {}, reply));
    ASSERT_TRUE(StandAt(0.0));
    ASSERT_TRUE(Play());
    std::vector<Wall> seen;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            const Wall w = ReadWall();
            if (w.frame >= 0) seen.push_back(w);
            return w.frame > kStop * kFps + 10;
        },
        120s))
        << "the show never passed the still's window after its loop";
    const int first = static_cast<int>(kFirst * kFps), last = static_cast<int>(kStop * kFps);
    int inWindow = 0, missing = 0, firstMissing = -1;
    for (const Wall& w : seen) {
        if (w.frame < first + kSlack || w.frame > last - kEndSlack) continue;
        ++inWindow;
        if (w.still) continue;
        ++missing;
        if (firstMissing < 0) firstMissing = w.frame;
    }
    EXPECT_GE(inWindow, 5) << "too few readings in the still's window to tell";
    EXPECT_EQ(missing, 0) << missing << " of " << inWindow << " readings in the still's window lack it, the first "
                          << "at frame " << firstMissing << " (its window starts at frame " << first << ")";
    EXPECT_EQ(Count("picture decode queued: " + (Media() / "still.png").string()), 1u)
        << "the still was decoded again at the loop";
    if (HasFailure()) {
        const std::string log = Log();
        ADD_FAILURE() << "the server's log ends:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
}

// A wall-sized still's texture is made beside the render loop: while the
// making is held back (a test seam), the clip on the same wall keeps moving
// frame after frame and the still is not on the wall, not even in part;
// let go, the still comes.
TEST_F(MediaBoundsTest, TheClipBesideAStillKeepsMovingWhileTheStillsTextureIsMade) {
    MakeNumberedClip("numbered.mp4", 60);
    MakeWallSizedStill("stage.png");
    const fs::path gate = dir / "texture-gate";
    ASSERT_TRUE(StartServer({"SV_TEXTURE_GATE=" + gate.string()}));
    ASSERT_TRUE(StandAt(0.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kVideo, "numbered.mp4", kClipPlace, &answer, 0.0, 600.0), 0u) << TextOf(answer);
    ASSERT_NE(Add(kPicture, "stage.png", kStillPlace, &answer, 0.0, 600.0), 0u) << TextOf(answer);
    ASSERT_TRUE(Play());
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return Log().find("picture texture held until") != std::string::npos; }, 120s))
        << "the still's texture was never asked for";
    std::set<int> frames;
    bool stillSeen = false;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            const Wall w = ReadWall();
            if (w.frame >= 0) frames.insert(w.frame);
            stillSeen = stillSeen || w.still;
            return frames.size() >= 25;
        },
        60s))
        << "the clip stood still while the still's texture was made: " << frames.size() << " frames seen";
    EXPECT_FALSE(stillSeen) << "the still showed before its texture was made";
    std::ofstream(gate.string()).put('x');
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadWall().still; }, 60s)) << "the still never came";
}

// A cue (a time command) into the window of a still held closed shows it:
// first decoded ahead of everything else, and once its picture is kept,
// at once and without a decode (decodes are held back here, so one would
// never end).
TEST_F(MediaBoundsTest, ACueIntoAClosedStillShowsIt) {
    MakeWallSizedStill("stage.png");
    const fs::path gate = dir / "decode-gate";
    std::ofstream(gate.string()).put('x');
    ASSERT_TRUE(StartServer({"SV_PICTURE_GATE=" + gate.string(), "SV_LOG_DEBUG=1"}));
    ASSERT_TRUE(StandAt(30.0));
    tagNETHEAD answer{};
    ASSERT_NE(Add(kPicture, "stage.png", kStillPlace, &answer, 10.0, 20.0), 0u) << TextOf(answer);
    EXPECT_FALSE(ReadWall().still);

    ASSERT_TRUE(StandAt(12.0));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadWall().still; }, 120s)) << "the first cue never showed it";
    ASSERT_TRUE(StandAt(30.0));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !ReadWall().still && OpenStills() == 0; }, 30s))
        << "the still stayed open past its window";

    // Decodes held from here on: the still comes from its kept picture.
    fs::remove(gate);
    ASSERT_TRUE(StandAt(15.0));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ReadWall().still; }, 30s)) << "the second cue never showed it";
    std::ofstream(gate.string()).put('x');
    EXPECT_EQ(Count("picture decode queued: " + (Media() / "stage.png").string()), 1u);
}

}  // namespace
