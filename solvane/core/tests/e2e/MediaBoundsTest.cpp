// What a display server holds of a show, against the whole program: clips
// placed beside this server's outputs are held closed and cost nothing, so
// a show of many clips loads whole; the clips that are open are bound by
// what they take of the PC, on every path that opens one; a refused media
// is answered with its reason; and a list of a thousand media clears well
// within the command watchdog.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "support/ProgramHarness.h"

namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

constexpr int32_t kVideo = 0;
constexpr int32_t kPicture = 2;

// What the server counts one open clip of 640 x 360 at: 32 bytes a pixel
// and 8 MiB besides.
constexpr int64_t kOpenClipBytes = int64_t{640} * 360 * 32 + (int64_t{8} << 20);

// One connection kept for many commands, as the console keeps its own.
class Link {
public:
    ~Link() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Exchange(tagNETHEAD head, const std::string& body, tagNETHEAD& reply, std::string* replyBody = nullptr) {
        if (m_fd < 0) {
            m_fd = Connect(30100);
            if (m_fd < 0) return false;
            timeval tv{60, 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        head.bodyLength = static_cast<uint32_t>(body.size());
        bool ok = send(m_fd, &head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head) &&
                  (body.empty() || send(m_fd, body.data(), body.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(body.size())) &&
                  ReadExactly(m_fd, &reply, sizeof reply);
        if (ok && reply.bodyLength > 0) {
            std::string b(reply.bodyLength, '\0');
            ok = ReadExactly(m_fd, b.data(), b.size());
            if (replyBody) *replyBody = b;
        }
        if (!ok) {
            close(m_fd);
            m_fd = -1;
        }
        return ok;
    }

private:
    int m_fd = -1;
};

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

// The add command (528) of a media on the timeline, from 0 to 600 s.
tagNETHEAD AddHead(int32_t type, const std::string& name, Rect r) {
    tagNETHEAD h = Head(528);
    h.intParam[0] = type;
    h.intParam[1] = 1;
    h.intParam[4] = r.left;
    h.intParam[5] = r.top;
    h.intParam[6] = r.right;
    h.intParam[7] = r.bottom;
    h.realParam[0] = 0.0;
    h.realParam[1] = 600.0;
    std::memcpy(h.textParam, name.data(), std::min(name.size(), sizeof h.textParam - 1));
    return h;
}

tagNETHEAD UpdateHead(uint32_t handle, Rect r) {
    tagNETHEAD h = AddHead(0, {}, r);
    h.command = 530;
    h.intParam[0] = static_cast<int32_t>(handle);
    std::memset(h.textParam, 0, sizeof h.textParam);
    return h;
}

class MediaBoundsTest : public SolvaneProgramFixture {
protected:
    fs::path Media() {
        const fs::path folder = base / "media";
        fs::create_directories(folder);
        return folder;
    }
    void MakeClip(const std::string& name) {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 -t 2 -pix_fmt yuv420p '" +
                (Media() / name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
    void MakePicture(const std::string& name) {
        int status = -1;
        const std::string text = testsupport::RunShell(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:size=320x180 -frames:v 1 '" +
                (Media() / name).string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << text;
    }
    pid_t ServerPid() {
        const std::vector<pid_t> pids = ServersOf(base.string());
        return pids.size() == 1 ? pids.front() : -1;
    }
    // The handle of an added media; 0 refused (with the answer in `reply`).
    uint32_t Add(int32_t type, const std::string& name, Rect r, tagNETHEAD* answer = nullptr) {
        tagNETHEAD reply{};
        if (!link.Exchange(AddHead(type, name, r), {}, reply)) {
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

    std::vector<uint32_t> beside;
    for (int i = 0; i < 80; ++i) {
        beside.push_back(Add(kVideo, "clip.mp4", kBeside));
        ASSERT_NE(beside.back(), 0u) << "clip " << i << " beside the output refused";
    }
    EXPECT_EQ(OpenClips(), 0u);
    EXPECT_GE(Count("close media. "), 80u);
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

    // A closed clip moved onto the output while four are open stays closed.
    tagNETHEAD reply{};
    ASSERT_TRUE(link.Exchange(UpdateHead(beside[0], kOnOutput), {}, reply));
    EXPECT_EQ(StateOf(beside[0]), 0);
    EXPECT_NE(Log().find("stays closed"), std::string::npos);
    // One of the four moved off the output makes room: the next reload
    // opens the one waiting.
    ASSERT_TRUE(link.Exchange(UpdateHead(shown[0], kBeside), {}, reply));
    EXPECT_EQ(StateOf(shown[0]), 0);
    ASSERT_TRUE(link.Exchange(UpdateHead(beside[0], kOnOutput), {}, reply));
    EXPECT_NE(StateOf(beside[0]), 0);
    EXPECT_EQ(OpenClips(), 4u);

    EXPECT_EQ(Listed().size(), 85u);
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid});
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

}  // namespace
