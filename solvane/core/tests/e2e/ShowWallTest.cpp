// What a show wall shows and answers, read from outside: the picture of a
// paused video stays still unless the settings ask for the moving badge, the
// idle screen names the server's address, and a slave that joined a playing
// wall answers the frame query in step with the main server.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "lintra/netdef.h"
#include "lintra/specialaction.h"
#include "support/RemoteServer.h"
#include "support/XScreen.h"

namespace {

using namespace e2e;

std::string ArtefactFolder() {
    const char* bin = std::getenv("SV_BINARY_DIR");
    const fs::path folder = fs::path(bin ? bin : ".") / "artefacts";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder.string();
}

// When the test has failed by its end, each server's logs and standard error
// are kept under artefacts/<folder>/<name> (no name: the folder itself).
struct KeepLogsOnFailure {
    std::string folder;
    std::vector<std::pair<std::string, fs::path>> servers;  // name, base folder
    ~KeepLogsOnFailure() {
        if (!::testing::Test::HasFailure()) return;
        const fs::path keep = fs::path(ArtefactFolder()) / folder;
        std::error_code ec;
        fs::remove_all(keep, ec);
        for (const auto& [name, base] : servers) {
            fs::create_directories(keep / name, ec);
            fs::copy(base / "log", keep / name, fs::copy_options::recursive, ec);
            fs::copy_file(base / "stderr.txt", keep / name / "stderr.txt", ec);
        }
    }
};

// One text command on the server's text port; the answer as it came
// (empty when none came).
std::string TextCommand(const std::string& host, const std::string& line, size_t answerSize) {
    const int fd = Connect(30101, host);
    if (fd < 0) return {};
    // A loaded machine may take long over a command (loading a video): the
    // answer is waited for longer than a connection's usual five seconds.
    const timeval patience{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string answer;
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buf[64];
        while (answer.size() < answerSize && answer != "fail" && answer != "ok" && answer != "invalid") {
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

// For as long as it lives, a session waits up to 30 s for a reply (a busy
// machine may take longer than the usual five seconds over a command).
struct PatientReplies {
    uint32_t saved = CClientSession::ReceiveBudgetMs();
    PatientReplies() { CClientSession::SetReceiveBudgetMs(30000); }
    ~PatientReplies() { CClientSession::SetReceiveBudgetMs(saved); }
    PatientReplies(const PatientReplies&) = delete;
    PatientReplies& operator=(const PatientReplies&) = delete;
};

// The current video's position in seconds, by "getframe"; none on "fail".
std::optional<double> FramePosition(const std::string& host) {
    const std::string answer = TextCommand(host, "getframe", 16);
    if (answer.size() != 16) return std::nullopt;
    double position = 0;
    std::memcpy(&position, answer.data(), sizeof position);
    return position;
}

std::string MakeClip(const fs::path& folder, int seconds) {
    const std::string clip = (folder / "clip.mp4").string();
    if (fs::exists(clip)) return clip;
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 -t " + std::to_string(seconds) +
            " -pix_fmt yuv420p '" + clip + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    return clip;
}

// A clip whose frames tell their number: each a flat grey, a step lighter
// for each frame of a second (25 a second).
constexpr int kFramesPerSecond = 25;

std::string MakeNumberedClip(const fs::path& folder, int seconds) {
    const std::string clip = (folder / "numbered.mp4").string();
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"nullsrc=size=320x180:rate=25,geq=lum='40+7*mod(N\\,25)'"
        ":cb=128:cr=128\" -t " +
            std::to_string(seconds) + " -pix_fmt yuv420p '" + clip + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    return clip;
}

// A numbered clip that costs its decoder: 960 x 540, noise in its top left
// corner (away from the spots the frame is read at), one keyframe at its
// start. A seek into it decodes every frame up to the place, seconds on a
// busy machine, as a show's 1080p clip far from a keyframe does.
std::string MakeHeavyNumberedClip(const fs::path& folder, int seconds) {
    const std::string clip = (folder / "heavy.mp4").string();
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -filter_complex \"nullsrc=size=96x54:rate=25,geq=lum='40+7*mod(N\\,25)'"
        ":cb=128:cr=128,scale=960:540:flags=neighbor,format=yuv420p[bg];color=c=gray:s=400x220:r=25,"
        "format=yuv420p,noise=alls=100:allf=t+u[n];[bg][n]overlay=0:0\" -t " +
            std::to_string(seconds) + " -c:v libx264 -preset ultrafast -g 100000 -pix_fmt yuv420p '" + clip + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    return clip;
}

// The grey of each of the clip's first 25 frames as decoded (the mean of red,
// green and blue; of the lower right quarter, clear of a heavy clip's noise).
std::vector<double> FrameGreys(const std::string& clip) {
    int status = -1;
    const std::string rgb =
        testsupport::RunShell("ffmpeg -nostdin -loglevel error -i '" + clip +
                                  "' -frames:v 25 -vf crop=iw/2:ih/2:iw/2:ih/2,scale=1:1 -f rawvideo -pix_fmt rgb24 -",
                              &status);
    EXPECT_EQ(status, 0);
    std::vector<double> greys;
    for (size_t i = 0; i + 3 <= rgb.size(); i += 3)
        greys.push_back((static_cast<uint8_t>(rgb[i]) + static_cast<uint8_t>(rgb[i + 1]) +
                         static_cast<uint8_t>(rgb[i + 2])) / 3.0);
    EXPECT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    return greys;
}

// Which frame of the second a spot of the screen shows; -1 when it shows
// none of the numbered clip's greys.
int FrameAt(const Screenshot& s, int cx, int cy, const std::vector<double>& greys) {
    double sum = 0;
    int lo = 255, hi = 0, n = 0;
    for (int y = cy - 4; y <= cy + 4; ++y)
        for (int x = cx - 4; x <= cx + 4; ++x) {
            for (int v : {s.R(x, y), s.G(x, y), s.B(x, y)}) {
                sum += v;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            ++n;
        }
    if (hi - lo > 8) return -1;
    const double grey = sum / (3.0 * n);
    int best = -1;
    for (size_t i = 0; i < greys.size(); ++i)
        if (std::abs(greys[i] - grey) <= 3.0 && (best < 0 || std::abs(greys[i] - grey) < std::abs(greys[best] - grey)))
            best = static_cast<int>(i);
    return best;
}

// The frame the whole screen shows: the middle and a spot near the lower
// right corner agree (a window drawn before it was laid out over the screen
// shows the picture in its top left part only).
int FrameOnScreen(const Screenshot& s, const std::vector<double>& greys) {
    const int middle = FrameAt(s, s.width / 2, s.height / 2, greys);
    return middle == FrameAt(s, s.width * 7 / 8, s.height * 7 / 8, greys) ? middle : -1;
}

size_t DifferingPixels(const Screenshot& a, const Screenshot& b) {
    if (a.rgb.size() != b.rgb.size()) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0) ++n;
    return n;
}

TEST(ShowWallTest, APausedVideoLeavesTheScreenStillUnlessTheBadgeIsAskedFor) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 10);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    struct Case {
        const char* name;
        const char* settings;  // mediacfg.ini
        bool still;
    } cases[] = {
        {"default", "", true},
        {"badge", "[Setting]\nShowMatting=1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteServer server;
        const fs::path base = dir / c.name;
        fs::create_directories(base);
        testsupport::WriteFile(base / "mediacfg.ini", c.settings);
        ASSERT_TRUE(server.Start(1, base)) << server.ErrorText();
        const std::string host = server.Address();
        ASSERT_EQ(TextCommand(host, "update " + clip, 2), "ok");
        // Playing, then paused: the position stops moving.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return FramePosition(host).value_or(0) > 0.5; }, 60s));
        ASSERT_EQ(TextCommand(host, "pause", 2), "ok");
        // Paused once the screen shows the frame due at the position the
        // server holds, and goes on showing it: on a loaded machine too,
        // where the frames shown lag behind the clock, the paused screen
        // and the reported position agree. (A frame that was on its way to
        // the screen at the pause may still arrive before the held one.)
        Screenshot before, after;
        std::string seen = "nothing";
        const bool settled = testsupport::WaitUntil(
            [&] {
                const auto held = FramePosition(host);
                if (!held || !GrabScreen(before, server.Display())) return false;
                const auto still = FramePosition(host);
                if (!still || *still != *held) return false;
                const int due = static_cast<int>(std::floor(*held * kFramesPerSecond + 1e-6)) % kFramesPerSecond;
                const int shown = FrameOnScreen(before, greys);
                seen = "frame " + std::to_string(shown) + " of the second on the screen, " + std::to_string(due) +
                       " due at the position held";
                return shown == due;
            },
            60s);
        // What the screen showed last, to look at when it never settled.
        if (!settled && !before.rgb.empty())
            before.Save(ArtefactFolder() + "/e2e_paused_" + c.name + "_unsettled.ppm");
        ASSERT_TRUE(settled) << seen;
        // What is watched: the still screen over two seconds; the badge
        // until it has moved (half a pixel a drawn frame, and a loaded
        // machine draws few).
        size_t moved = 0;
        if (c.still) {
            std::this_thread::sleep_for(2s);
            ASSERT_TRUE(GrabScreen(after, server.Display()));
            moved = DifferingPixels(before, after);
        } else {
            testsupport::WaitUntil(
                [&] {
                    if (!GrabScreen(after, server.Display())) return false;
                    moved = DifferingPixels(before, after);
                    return moved > 100u;
                },
                30s);
        }
        before.Save(ArtefactFolder() + "/e2e_paused_" + c.name + "_before.ppm");
        after.Save(ArtefactFolder() + "/e2e_paused_" + c.name + ".ppm");
        if (c.still)
            EXPECT_EQ(moved, 0u);
        else
            EXPECT_GT(moved, 100u) << "the badge does not move over the paused picture";
        EXPECT_EQ(server.Stop(), 0);
    }
}

// The glyphs of a line of text in a band of rows, left to right, when the
// glyphs stand apart: each the lit pixels of its columns, as text.
std::vector<std::string> Glyphs(const Screenshot& s, int top, int bottom) {
    std::vector<std::string> glyphs;
    top = std::max(top, 0);
    bottom = std::min(bottom, s.height);
    std::string column, glyph;
    for (int x = 0; x <= s.width; ++x) {
        column.clear();
        bool lit = false;
        for (int y = top; y < bottom && x < s.width; ++y) {
            column += s.R(x, y) > 128 ? '#' : '.';
            lit = lit || s.R(x, y) > 128;
        }
        if (lit) {
            glyph += column + '|';
        } else if (!glyph.empty()) {
            glyphs.push_back(glyph);
            glyph.clear();
        }
    }
    return glyphs;
}

// Whether the glyphs spell a text of the expected shape: one per character,
// alike exactly where the characters are ("198.18.3.2": the 1s alike, the
// 8s alike, the dots alike, the 9, 3 and 2 each unlike any other).
bool SpellsLike(const std::vector<std::string>& glyphs, const std::string& text, std::string* why) {
    if (glyphs.size() != text.size()) {
        *why = std::to_string(glyphs.size()) + " glyphs for " + std::to_string(text.size()) + " characters";
        return false;
    }
    for (size_t i = 0; i < text.size(); ++i)
        for (size_t j = i + 1; j < text.size(); ++j)
            if ((glyphs[i] == glyphs[j]) != (text[i] == text[j])) {
                *why = "glyphs " + std::to_string(i) + " and " + std::to_string(j) + " are " +
                       (glyphs[i] == glyphs[j] ? "alike" : "unlike") + " in \"" + text + "\"";
                return false;
            }
    return true;
}

// A head with a time (s) in the real slots 44 and 52.
tagNETHEAD TimedHead(uint32_t code, std::initializer_list<int32_t> ints, double first, double second = 0.0) {
    tagNETHEAD head;
    lintra::InitHead(head, code);
    int k = 0;
    for (int32_t v : ints) head.intParam[k++] = v;
    std::memcpy(reinterpret_cast<uint8_t*>(&head) + 44, &first, sizeof first);
    std::memcpy(reinterpret_cast<uint8_t*>(&head) + 52, &second, sizeof second);
    return head;
}

// A clip on the timeline up to the timeline's end: at the end (where the
// console sets the time before it pauses, and where the clip runs out) the
// wall shows its last frame, as the console does, not its first.
TEST(ShowWallTest, AClipEndingAtTheTimelinesEndLeavesItsLastFrame) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 2);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    constexpr int kLast = kFramesPerSecond - 1;  // frame 49 of the two seconds
    constexpr double kEnd = 2.0;
    RemoteServer server;
    server.screen = "640x360x24";
    // The media life's opens and closes are debug lines: counted here.
    ASSERT_TRUE(server.Start(7, dir / "wall", {}, {"SV_LOG_DEBUG=1"})) << server.ErrorText();
    fs::copy_file(clip, dir / "wall" / "media" / "numbered.mp4");
    auto session = server.ConnectSession();
    ASSERT_TRUE(session);
    tagNETHEAD add = TimedHead(528, {0, 0, 0, 0, 0, 0, 640, 360}, 0.0, kEnd);
    std::strcpy(add.textParam, "numbered.mp4");
    ASSERT_EQ(session->SendSimpleCommand(add), 1);
    ASSERT_GT(add.intParam[0], 0) << "the clip was not taken";

    Screenshot shot;
    int shown = -2;
    auto showsLast = [&] {
        if (!GrabScreen(shot, server.Display())) return false;
        shown = FrameOnScreen(shot, greys);
        return shown == kLast;
    };
    // The play head set to the end, as the console does there: the clip
    // (which may still be loading) is cued at its last frame.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            tagNETHEAD at = TimedHead(532, {}, kEnd);
            return session->SendSimpleCommand(at) == 1 && showsLast();
        },
        60s))
        << "frame " << shown << " on the wall";
    shot.Save(ArtefactFolder() + "/e2e_end_cued.ppm");

    // Taken far past the end, the clip is closed; a time at its end opens it
    // again there at its last frame.
    const auto closes = [&] {
        const std::string log = server.Log();
        size_t n = 0;
        for (size_t at = log.find("close media."); at != std::string::npos; at = log.find("close media.", at + 1)) ++n;
        return n;
    };
    const size_t closedBefore = closes();
    tagNETHEAD away = TimedHead(532, {}, 100.0);
    ASSERT_EQ(session->SendSimpleCommand(away), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return closes() > closedBefore; }, 30s))
        << "the clip was not closed far from its window";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !showsLast() && shown < 0; }, 30s))
        << "frame " << shown << " still on the wall with the clip closed";
    tagNETHEAD back = TimedHead(532, {}, kEnd);
    ASSERT_EQ(session->SendSimpleCommand(back), 1);
    EXPECT_TRUE(testsupport::WaitUntil(showsLast, 30s)) << "frame " << shown << " on the wall after a reopen";

    // Played into the end: the clip runs out there and keeps its last frame.
    tagNETHEAD at = TimedHead(532, {}, 1.2);
    ASSERT_EQ(session->SendSimpleCommand(at), 1);
    tagNETHEAD play = TimedHead(534, {}, 1.0);
    ASSERT_EQ(session->SendSimpleCommand(play), 1);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::string log = server.Log();
            return log.find("播放完成通知处理完毕") != std::string::npos ||
                   log.find("out of play time. media") != std::string::npos;
        },
        60s))
        << "the clip did not run out";
    // The console at the end: the pause, then the time.
    tagNETHEAD pause = TimedHead(536, {}, 0.0);
    ASSERT_EQ(session->SendSimpleCommand(pause), 1);
    at = TimedHead(532, {}, kEnd);
    ASSERT_EQ(session->SendSimpleCommand(at), 1);
    // The cue at the end decodes again from a keyframe, which a slow
    // machine takes a while over: the wall comes to the last frame.
    EXPECT_TRUE(testsupport::WaitUntil(showsLast, 30s)) << "frame " << shown << " on the wall";
    shot.Save(ArtefactFolder() + "/e2e_end_ran_out.ppm");
    server.Stop();
}

// A play told at a clip's loop point, as a cue that plays from its time
// does it (pause, time, play): the wall shows what the console shows there.
// A clip whose window repeats it plays its next pass, whenever the time
// check first finds the timeline past the loop point; a clip whose window
// ends with it shows its last frame at the end and nothing of it past, and
// never a still frame while the show moves on.
TEST(ShowWallTest, APlayAtAClipsLoopPointShowsWhatTheConsoleShows) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 4);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    constexpr double kClip = 4.0;
    constexpr double kFrame = 1.0 / kFramesPerSecond;
    RemoteServer server;
    server.screen = "640x360x24";
    ASSERT_TRUE(server.Start(8, dir / "wall")) << server.ErrorText();
    fs::copy_file(clip, dir / "wall" / "media" / "numbered.mp4");
    // A machine busy enough takes longer than a session's usual five
    // seconds over loading the clip, or over a time and the seek it starts.
    const PatientReplies patient;
    auto session = server.ConnectSession();
    ASSERT_TRUE(session);
    auto send = [&](tagNETHEAD head) { return session->SendSimpleCommand(head) == 1; };

    // The frame of the second the wall shows for the clip at timeline time
    // t, or -1 where the clip is not on the wall.
    struct Window {
        const char* name;
        double end;
    };
    auto expectedAt = [&](const Window& w, double t) {
        if (t > w.end + 1e-9) return -1;
        // At the window's end a clip that ends there shows its last frame.
        double place = std::fmod(t, kClip);
        if (t >= w.end - 1e-9 && place < 0.001) place = kClip - 0.001;
        return static_cast<int>(std::floor(place * kFramesPerSecond + 1e-6)) % kFramesPerSecond;
    };
    // Frames apart, either way round the second.
    auto apart = [](int a, int b) {
        const int d = std::abs(a - b) % kFramesPerSecond;
        return std::min(d, kFramesPerSecond - d);
    };

    // Around the loop point: the frame before the last, the last frame, a
    // millisecond and 20 ms past it, a millisecond before the clip's end,
    // the end itself, a millisecond and 20 ms past it.
    const double cues[] = {kClip - 2 * kFrame, kClip - kFrame, kClip - kFrame + 0.001, kClip - kFrame + 0.020,
                           kClip - 0.001,     kClip,          kClip + 0.001,          kClip + 0.020};
    for (const Window& w : {Window{"a window that repeats the clip", 3 * kClip}, Window{"a window that ends with it", kClip}}) {
        SCOPED_TRACE(w.name);
        tagNETHEAD add = TimedHead(528, {0, 0, 0, 0, 0, 0, 640, 360}, 0.0, w.end);
        std::strcpy(add.textParam, "numbered.mp4");
        ASSERT_EQ(session->SendSimpleCommand(add), 1);
        const int32_t handle = add.intParam[0];
        ASSERT_GT(handle, 0) << "the clip was not taken";
        for (const double cue : cues) {
            SCOPED_TRACE("cue at " + std::to_string(cue) + " s");
            ASSERT_TRUE(send(TimedHead(536, {}, 0.0)));
            Screenshot shot;
            int shown = -2;
            auto look = [&] {
                if (!GrabScreen(shot, server.Display())) return false;
                shown = FrameOnScreen(shot, greys);
                return true;
            };
            // Paused at the cue's time (the clip may still be loading).
            const int paused = expectedAt(w, cue);
            EXPECT_TRUE(testsupport::WaitUntil(
                [&] { return send(TimedHead(532, {}, cue)) && look() && shown == paused; }, 30s))
                << "paused: frame " << shown << " on the wall, " << paused << " due";
            // Played: a window that repeats the clip watched for three
            // seconds (a machine busy enough may hold a frame for a while,
            // but not for the whole clip), one that ends with it for two
            // and a half. The start settles in 0.4 s; a clip whose window
            // ended is taken off within a frame or two, which on a machine
            // whose every core is busy (sanitizer servers at the start of
            // the suite) took up to 0.7 s: it is looked for from 1 s on.
            // The fault this guards against left the clip's last frame on
            // the wall until the next cue.
            const double watch = w.end > kClip ? 3.0 : 2.5;
            const double settle = w.end > kClip ? 0.4 : 1.0;
            ASSERT_TRUE(send(TimedHead(534, {}, 0.0)));
            const auto played = std::chrono::steady_clock::now();
            struct Seen {
                double at;
                int frame;
            };
            std::vector<Seen> seen;
            for (;;) {
                const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
                if (at > watch) break;
                if (look()) seen.push_back({at, shown});
                std::this_thread::sleep_for(20ms);
            }
            // What the wall showed once the start had settled (the
            // commands and a seek take a moment).
            std::string course;
            int counted = 0, matching = 0, clipFrames = 0;
            std::vector<int> distinct;
            for (const Seen& s : seen) {
                course += " " + std::to_string(s.at).substr(0, 4) + ":" + std::to_string(s.frame);
                if (s.at < settle) continue;
                ++counted;
                const int due = expectedAt(w, cue + s.at);
                if (s.frame >= 0) ++clipFrames;
                if (s.frame >= 0 && std::find(distinct.begin(), distinct.end(), s.frame) == distinct.end())
                    distinct.push_back(s.frame);
                // A wall on a machine whose every core is busy shows its
                // frames up to a third of a second late.
                if (due < 0 ? s.frame < 0 : s.frame >= 0 && apart(s.frame, due) <= 8) ++matching;
            }
            ASSERT_GE(counted, 3) << "too few screens read:" << course;
            if (w.end > kClip) {
                // The next pass plays: the wall moves through the clip and
                // comes to the timeline's place.
                EXPECT_GE(distinct.size(), 4u) << "a still on the wall while the show moves:" << course;
                EXPECT_GE(matching, 2) << "never at the timeline's place:" << course;
            } else {
                // Past its window: nothing of the clip, still or moving.
                EXPECT_EQ(clipFrames, 0) << "the clip stays on the wall past its window:" << course;
            }
            if (HasFailure()) shot.Save(ArtefactFolder() + "/e2e_loop_point_failed.ppm");
        }
        tagNETHEAD remove = TimedHead(529, {handle}, 0.0);
        ASSERT_TRUE(send(remove));
    }
    server.Stop();
}

TEST(ShowWallTest, TheIdleScreenNamesTheServersAddress) {
    testsupport::TempDir dir;
    RemoteServer server;
    ASSERT_TRUE(server.Start(3, dir / "wall")) << server.ErrorText();
    const std::string expected = "Ip:" + server.Address();  // 198.18.3.2
    Screenshot shot;
    // The first of the overlay's four lines sits a fifth of the height below
    // the middle; the lines are 2.5 % of the height apart.
    std::string why = "no screen";
    const bool shown = testsupport::WaitUntil(
        [&] {
            if (!GrabScreen(shot, server.Display())) return false;
            const int baseline = static_cast<int>(shot.height * 0.6);
            const int top = baseline - static_cast<int>(shot.height * 0.025) + 2;
            return SpellsLike(Glyphs(shot, top, baseline + 2), expected, &why);
        },
        60s);
    shot.Save(ArtefactFolder() + "/e2e_idle_address.ppm");
    EXPECT_TRUE(shown) << why << " on the address line (see artefacts/e2e_idle_address.ppm)";
    EXPECT_EQ(server.Stop(), 0);
}

// Whether the screen shows the idle screen's address line.
bool AddressShown(const Screenshot& shot, const std::string& expected) {
    const int baseline = static_cast<int>(shot.height * 0.6);
    const int top = baseline - static_cast<int>(shot.height * 0.025) + 2;
    std::string why;
    return SpellsLike(Glyphs(shot, top, baseline + 2), expected, &why);
}

size_t LitPixels(const Screenshot& shot) {
    size_t lit = 0;
    for (int y = 0; y < shot.height; y += 4)
        for (int x = 0; x < shot.width; x += 4)
            if (shot.R(x, y) > 40 || shot.G(x, y) > 40 || shot.B(x, y) > 40) ++lit;
    return lit;
}

// The address is for a server started by hand with no show; one that
// restarts itself (the restart command, as the hourly restart and the
// watchdog do) stays black until its show arrives, for the audience sees it.
TEST(ShowWallTest, AServerThatRestartsItselfNeverShowsItsAddress) {
    testsupport::TempDir dir;
    const std::string clip = MakeClip(dir.path(), 120);
    RemoteServer server;
    ASSERT_TRUE(server.Start(6, dir / "wall")) << server.ErrorText();
    const std::string address = server.Address();
    const std::string expected = "Ip:" + address;
    Screenshot shot;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return GrabScreen(shot, server.Display()) && AddressShown(shot, expected); }, 60s))
        << "a server started by hand shows no address";
    // A failing run keeps both processes' logs and standard error.
    const KeepLogsOnFailure keepLogs{"e2e_restart_logs", {{"", dir / "wall"}}};
    ASSERT_EQ(TextCommand(address, "update " + clip, 2), "ok");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FramePosition(address).value_or(0) > 0.5; }, 60s));
    // The restart comes to a wall that shows its show, as the hourly one
    // does: a loaded machine draws the clip well after its clock has run,
    // and until then the hand-started server rightly shows its idle screen.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return GrabScreen(shot, server.Display()) && LitPixels(shot) > 1000 && !AddressShown(shot, expected); },
        60s))
        << "the clip never reached the wall";

    const std::vector<pid_t> before = ServersOf((dir / "wall").string());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(TextCommand(address, "RestartServer", 2), "ok");
    const auto restartAt = std::chrono::steady_clock::now();
    int grabs = 0, addressed = 0;
    std::string phase = "while the old server ended", addressedWhen, sightings;
    auto look = [&] {
        if (!GrabScreen(shot, server.Display())) return false;
        ++grabs;
        if (AddressShown(shot, expected)) {
            // Every such screen, with the servers alive right after it, so
            // that a failing run tells which process drew it.
            std::string alive;
            for (pid_t pid : ServersOf((dir / "wall").string())) alive += " " + std::to_string(pid);
            const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - restartAt)
                                                  .count());
            sightings += "  grab " + std::to_string(grabs) + " at " + std::to_string(ms) + " ms " + phase +
                         ", servers alive:" + alive + "\n";
            shot.Save(ArtefactFolder() + "/e2e_restart_address_" + std::to_string(addressed) + ".ppm");
            if (addressed++ == 0) shot.Save(ArtefactFolder() + "/e2e_restart_address.ppm");
            if (addressedWhen.find(phase) == std::string::npos) addressedWhen += " " + phase;
        }
        return true;
    };
    // Until the new process answers on its text port.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            look();
            const std::vector<pid_t> now = ServersOf((dir / "wall").string());
            return now.size() == 1 && now[0] != before[0] && !TextCommand(address, "getframe", 16).empty();
        },
        90s))
        << "no new server";
    phase = "before the show came";
    // Then as an idle screen would stand: until anything shows, or for a
    // while of black screens.
    for (int i = 0; i < 40; ++i)
        if (look() && LitPixels(shot) > 100) break;
    // The console sends the show again: until it is on the wall.
    ASSERT_EQ(TextCommand(address, "update " + clip, 2), "ok");
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return look() && FramePosition(address).value_or(0) > 0.5 && LitPixels(shot) > 1000; }, 60s))
        << "the show did not come back";
    shot.Save(ArtefactFolder() + "/e2e_restart_show.ppm");
    EXPECT_EQ(addressed, 0) << "the address was on the wall in " << addressed << " of " << grabs << " screens,"
                            << addressedWhen << " (old server " << before[0] << ")\n"
                            << sightings << "(see artefacts/e2e_restart_address_*.ppm and e2e_restart_logs/)";
    server.Stop();
}

TEST(ShowWallTest, ASlaveThatJoinedAPlayingWallAnswersTheFrameQueryInStep) {
    testsupport::TempDir dir;
    const std::string clip = MakeClip(dir.path(), 120);
    RemoteServer main, slave;
    ASSERT_TRUE(main.Start(4, dir / "main")) << main.ErrorText();
    auto toMain = main.ConnectSession();
    ASSERT_TRUE(toMain);
    tagNETHEAD role = SyncRoleCommand(1, 1);
    ASSERT_EQ(toMain->SendSimpleCommand(role), 1);
    ASSERT_EQ(TextCommand(main.Address(), "update " + clip, 2), "ok");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FramePosition(main.Address()).value_or(0) > 1.0; }, 60s));

    // The slave comes later and catches up through the node synchronisation.
    ASSERT_TRUE(slave.Start(5, dir / "slave")) << slave.ErrorText();
    // A failing run keeps both servers' logs and standard error.
    const KeepLogsOnFailure keepLogs{"e2e_slave_logs", {{"main", dir / "main"}, {"slave", dir / "slave"}}};
    auto toSlave = slave.ConnectSession();
    ASSERT_TRUE(toSlave);
    // A slave, told where the main server is, as the console tells it.
    role = SyncRoleCommand(1, 0);
    const std::string mainAddress = main.Address();
    std::memcpy(reinterpret_cast<uint8_t*>(&role) + 124, mainAddress.c_str(), mainAddress.size() + 1);
    ASSERT_EQ(toSlave->SendSimpleCommand(role), 1);

    // Main, slave, main: the slave's frame lies between the two main ones,
    // give or take a frame (25 per second).
    constexpr double kFrame = 1.0 / 25;
    double slaveAt = 0;
    auto inStep = [&](std::string* why, double tolerance) {
        const auto before = FramePosition(main.Address());
        const auto mid = FramePosition(slave.Address());
        const auto after = FramePosition(main.Address());
        if (!before || !after) {
            *why = "the main server answers fail";
            return false;
        }
        if (!mid) {
            *why = "the slave answers fail";
            return false;
        }
        slaveAt = *mid;
        *why = "slave at " + std::to_string(*mid) + " s, main between " + std::to_string(*before) + " and " +
               std::to_string(*after) + " s";
        return *mid >= *before - tolerance && *mid <= *after + tolerance;
    };
    // In step twice in a row with the slave moved on in between: while the
    // main server catches the slave up it holds its answers until it plays
    // again, and a slave not yet started, still at the place both paused
    // at, would answer in step with it.
    std::string why;
    double inStepAt = -1;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const bool now = inStep(&why, kFrame);
            const bool playing = now && inStepAt >= 0 && slaveAt > inStepAt;
            inStepAt = now ? slaveAt : -1;
            return playing;
        },
        90s))
        << why;
    // And it stays so while both play: the wall moves a slave back only when
    // it is more than the resynchronisation distance away (80 ms by default),
    // and a render loop that a busy machine starves may answer with a frame
    // shown a little late in between.
    constexpr double kResync = 0.080;
    const auto started = FramePosition(slave.Address());
    ASSERT_TRUE(started);
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(inStep(&why, kResync + kFrame)) << why;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return FramePosition(slave.Address()).value_or(0) > *started + 0.5; }, 30s))
        << "the slave does not play";
    EXPECT_EQ(slave.Stop(), 0);
    EXPECT_EQ(main.Stop(), 0);
}

// How a playing wall moves while something else goes on: phases of two
// seconds, quiet ones and ones in which `disturb` runs (again and again, on
// a thread of its own), alternately three times each, so that the machine's
// load weighs on both alike. In each phase the screen is grabbed as often
// as it can be; a move is a grab whose frame differs from the grab before.
struct WallMoves {
    int quietGrabs = 0, quietMoves = 0, busyGrabs = 0, busyMoves = 0;
    // The longest the wall showed one picture, as the grabs saw it (ms).
    int quietHeldMs = 0, busyHeldMs = 0;
    std::string Text() const {
        return std::to_string(busyMoves) + " moves in " + std::to_string(busyGrabs) + " grabs against " +
               std::to_string(quietMoves) + " in " + std::to_string(quietGrabs) + " undisturbed; held at most " +
               std::to_string(busyHeldMs) + " ms against " + std::to_string(quietHeldMs) + " ms undisturbed";
    }
    // The wall moves on while disturbed: a picture moves as often per grab
    // as undisturbed (the disturber shares the test's processors, so there
    // are fewer grabs, not fewer moves per grab) and none is held much
    // longer than undisturbed.
    ::testing::AssertionResult KeepsMoving() const {
        if (quietGrabs <= 0 || busyGrabs <= 0) return ::testing::AssertionFailure() << "no grabs: " << Text();
        if (busyMoves * 10 * quietGrabs < quietMoves * 6 * busyGrabs)
            return ::testing::AssertionFailure() << "fewer moves per grab: " << Text();
        if (busyHeldMs > std::max(1000, 2 * quietHeldMs))
            return ::testing::AssertionFailure() << "a picture held: " << Text();
        return ::testing::AssertionSuccess();
    }
};

WallMoves MovesWhile(const RemoteServer& server, const std::vector<double>& greys,
                     const std::function<void()>& disturb) {
    WallMoves moves;
    std::atomic<bool> busy{false}, done{false};
    std::thread disturber([&] {
        while (!done) {
            if (busy)
                disturb();
            else
                std::this_thread::sleep_for(10ms);
        }
    });
    for (int phase = 0; phase < 6; ++phase) {
        busy = phase % 2 == 1;
        int last = -2;
        auto since = std::chrono::steady_clock::now();
        int& held = busy ? moves.busyHeldMs : moves.quietHeldMs;
        const auto noteHeld = [&](std::chrono::steady_clock::time_point now) {
            held = std::max(held, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count()));
        };
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < end) {
            Screenshot shot;
            if (!GrabScreen(shot, server.Display())) continue;
            const auto now = std::chrono::steady_clock::now();
            const int frame = FrameOnScreen(shot, greys);
            if (last != -2) {
                (busy ? moves.busyGrabs : moves.quietGrabs)++;
                if (frame != last) {
                    (busy ? moves.busyMoves : moves.quietMoves)++;
                    noteHeld(now);
                    since = now;
                }
            } else {
                since = now;
            }
            last = frame;
        }
        noteHeld(std::chrono::steady_clock::now());
    }
    done = true;
    disturber.join();
    return moves;
}

// A numbered clip over the whole 640 x 360 screen from 0 s to 100 s, with
// `actions` as its special actions, played by the server's timeline from
// 0 s; the handle, or 0. `played` is when the play went out.
int32_t PlayNumberedClip(CClientSession& session, const std::string& actions,
                         std::chrono::steady_clock::time_point& played) {
    tagNETHEAD add = TimedHead(528, {0, 0, 0, 0, 0, 0, 640, 360}, 0.0, 100.0);
    std::strcpy(add.textParam, "numbered.mp4");
    if (actions.empty()) {
        if (session.SendSimpleCommand(add) != 1) return 0;
    } else {
        add.bodyLength = static_cast<uint32_t>(actions.size() + 1);
        if (session.SendAdvancedCommand(add, actions.c_str(), nullptr) != 1) return 0;
    }
    const int32_t handle = add.intParam[0];
    tagNETHEAD at = TimedHead(532, {}, 0.0);
    tagNETHEAD play = TimedHead(534, {}, 0.0);
    if (handle <= 0 || session.SendSimpleCommand(at) != 1) return 0;
    played = std::chrono::steady_clock::now();
    if (session.SendSimpleCommand(play) != 1) return 0;
    return handle;
}

// While the show plays the console sends its own time now and then (a
// round sends one after every media it sends): a clip playing where that
// time puts it is left to play. With a time every 0.3 s the wall moves as
// it does without; each time used to stop and seek the clip, and a wall so
// told showed 16 pictures in 60 grabs.
TEST(ShowWallTest, TimesAtAPlayingClipsPlaceLeaveTheWallMoving) {
    testsupport::TempDir dir;
    const std::string clip = MakeHeavyNumberedClip(dir.path(), 40);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    RemoteServer server;
    server.screen = "640x360x24";
    ASSERT_TRUE(server.Start(9, dir / "wall")) << server.ErrorText();
    const KeepLogsOnFailure keepLogs{"e2e_times_in_place_logs", {{"", dir / "wall"}}};
    fs::copy_file(clip, dir / "wall" / "media" / "numbered.mp4");
    // A time used to seek the clip from its start, which a machine busy
    // enough takes longer than a session's usual five seconds over.
    const PatientReplies patient;
    auto session = server.ConnectSession();
    auto timer = server.ConnectSession();
    ASSERT_TRUE(session && timer);
    std::chrono::steady_clock::time_point played;
    ASSERT_GT(PlayNumberedClip(*session, {}, played), 0);
    Screenshot shot;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return GrabScreen(shot, server.Display()) && FrameOnScreen(shot, greys) >= 0; },
                                       60s))
        << "the clip never reached the wall";

    int sent = 0;
    const WallMoves moves = MovesWhile(server, greys, [&] {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - played).count();
        tagNETHEAD at = TimedHead(532, {}, now);
        if (timer->SendSimpleCommand(at) == 1) ++sent;
        std::this_thread::sleep_for(300ms);
    });
    std::printf("times sent: %d; %s\n", sent, moves.Text().c_str());
    ASSERT_GE(sent, 10);
    ASSERT_GE(moves.quietMoves, 15) << "the wall hardly moves undisturbed: " << moves.Text();
    EXPECT_TRUE(moves.KeepsMoving());
    EXPECT_EQ(server.Stop(), 0);
}

// A small clip that costs its decoder next to nothing and whose every
// frame is a keyframe (a seek into it decodes one frame), in the folder.
std::string MakeSmallClip(const fs::path& folder) {
    const std::string clip = (folder / "small.mp4").string();
    int status = -1;
    const std::string text = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x36:rate=25 -t 10 -g 1 -pix_fmt yuv420p '" +
            clip + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    return clip;
}

// How many listed media are open (state not 0), by 501.
size_t OpenMedia(CClientSession& session) {
    tagNETHEAD list = TimedHead(501, {}, 0.0);
    void* body = nullptr;
    if (session.SendAdvancedCommand(list, nullptr, &body) != 1) return 0;
    size_t open = 0;
    for (uint32_t at = 0; body && at + sizeof(MediaInfoRecord) <= list.bodyLength; at += sizeof(MediaInfoRecord)) {
        MediaInfoRecord r;
        std::memcpy(&r, static_cast<const char*>(body) + at, sizeof r);
        if (r.state != 0) ++open;
    }
    delete[] static_cast<char*>(body);
    return open;
}

// A standing show of 200 small clips, all in their window, and a peer that
// sends a time every few milliseconds: a time at the place the clips stand
// leaves them alone, one elsewhere moves them all, without any lock the
// wall is drawn with. A clip playing over the whole wall meanwhile moves as
// it does without the times; each time used to hold the wall while it
// moved all 200 clips, whether they stood at its place or not (0.6 to
// 2.3 s a time).
TEST(ShowWallTest, TimesMovingTwoHundredClipsLeaveTheWallMoving) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 60);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    RemoteServer server;
    server.screen = "640x360x24";
    ASSERT_TRUE(server.Start(11, dir / "wall")) << server.ErrorText();
    const KeepLogsOnFailure keepLogs{"e2e_times_two_hundred_logs", {{"", dir / "wall"}}};
    const fs::path media = dir / "wall" / "media";
    fs::copy_file(clip, media / "numbered.mp4");
    MakeSmallClip(media);
    const PatientReplies patient;
    auto session = server.ConnectSession();
    auto peer = server.ConnectSession();
    ASSERT_TRUE(session && peer);

    // The show stands at 5 s, its 200 clips in their windows in a corner.
    tagNETHEAD at = TimedHead(532, {}, 5.0);
    ASSERT_EQ(session->SendSimpleCommand(at), 1);
    for (int i = 0; i < 200; ++i) {
        const int32_t x = (i % 20) * 4, y = (i / 20) * 4;
        tagNETHEAD add = TimedHead(528, {0, 0, 0, 0, x, y, x + 4, y + 4}, 0.0, 100.0);
        std::strcpy(add.textParam, "small.mp4");
        ASSERT_EQ(session->SendSimpleCommand(add), 1);
        ASSERT_GT(add.intParam[0], 0) << "clip " << i << " refused";
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return OpenMedia(*session) == 200; }, 120s)) << "the clips did not open";
    // Hidden, they cost the wall nothing to draw (what is looked at is what
    // the times cost it), and they stay open and are moved all the same.
    tagNETHEAD hide = TimedHead(538, {0, 1}, 0.0);
    ASSERT_EQ(session->SendSimpleCommand(hide), 1);
    // Over them all, a clip that plays whatever the timeline does.
    tagNETHEAD load = TimedHead(503, {0}, 0.0);
    const std::string path = (media / "numbered.mp4").string();
    std::strncpy(load.textParam, path.c_str(), sizeof load.textParam - 1);
    void* record = nullptr;
    ASSERT_EQ(session->SendAdvancedCommand(load, nullptr, &record), 1);
    ASSERT_EQ(load.intParam[0], 1);
    ASSERT_GE(load.bodyLength, sizeof(MediaInfoRecord));
    MediaInfoRecord loaded;
    std::memcpy(&loaded, record, sizeof loaded);
    delete[] static_cast<char*>(record);
    tagNETHEAD play = TimedHead(506, {static_cast<int32_t>(loaded.handle)}, 0.0);
    ASSERT_EQ(session->SendSimpleCommand(play), 1);
    Screenshot shot;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return GrabScreen(shot, server.Display()) && FrameOnScreen(shot, greys) >= 0; },
                                       60s))
        << "the clip never reached the wall";

    // The peer's times: the place the show stands at, again and again, and
    // every 40th two frames on, which moves all 200 clips there (and the
    // next one back).
    int sent = 0, moving = 0;
    const WallMoves moves = MovesWhile(server, greys, [&] {
        const bool away = (sent / 40) % 2 == 1;
        tagNETHEAD time = TimedHead(532, {}, away ? 5.08 : 5.0);
        if (peer->SendSimpleCommand(time) == 1) {
            if (sent % 40 == 0) ++moving;
            ++sent;
        }
        std::this_thread::sleep_for(5ms);
    });
    std::printf("times sent: %d, %d of them moving the clips; %s\n", sent, moving, moves.Text().c_str());
    ASSERT_GE(moves.quietMoves, 15) << "the wall hardly moves undisturbed: " << moves.Text();
    EXPECT_TRUE(moves.KeepsMoving());
    // Each time is answered at once too (a time used to be answered once
    // all 200 clips were moved).
    EXPECT_GE(sent, 80);
    EXPECT_GE(moving, 2);
    // Taking 201 open clips down takes a busy machine longer than a lone clip.
    EXPECT_EQ(server.Stop(60s), 0);
}

// The position of the media of `handle` (516), with the steady clock before
// and after the exchange; false without an answer.
bool ClipPosition(CClientSession& session, int32_t handle, double& position, std::chrono::steady_clock::time_point& before,
                  std::chrono::steady_clock::time_point& after) {
    tagNETHEAD get = TimedHead(516, {handle}, 0.0);
    before = std::chrono::steady_clock::now();
    const bool answered = session.SendSimpleCommand(get) == 1 && get.intParam[0] == 1;
    after = std::chrono::steady_clock::now();
    position = get.realParam[0];
    return answered;
}

// A playing clip a frame or two from the place the console's time names (a
// server that came back, a console whose clock runs a little off ours) is
// taken there: read back after the time, the clip is within a frame of the
// place the time names as it runs on, whether it was behind or ahead. It
// used to be left where it was, up to two frames off the console and the
// other walls for the rest of the clip.
TEST(ShowWallTest, AClipAFrameOrTwoOffATimeIsTakenWithinAFrameOfIt) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 60);
    RemoteServer server;
    server.screen = "640x360x24";
    ASSERT_TRUE(server.Start(12, dir / "wall")) << server.ErrorText();
    const KeepLogsOnFailure keepLogs{"e2e_retime_logs", {{"", dir / "wall"}}};
    fs::copy_file(clip, dir / "wall" / "media" / "numbered.mp4");
    auto session = server.ConnectSession();
    ASSERT_TRUE(session);
    std::chrono::steady_clock::time_point played;
    const int32_t handle = PlayNumberedClip(*session, {}, played);
    ASSERT_GT(handle, 0);
    double position = 0;
    std::chrono::steady_clock::time_point before, after;
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return ClipPosition(*session, handle, position, before, after) && position > 1.0; }, 60s))
        << "the clip does not play";

    constexpr double kFrame = 1.0 / kFramesPerSecond;
    const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (int round = 0; round < 6; ++round) {
        // The clip's place now, and a time a frame and a half ahead of it
        // or behind.
        const double off = (round % 2 == 0 ? 1.5 : -1.5) * kFrame;
        ASSERT_TRUE(ClipPosition(*session, handle, position, before, after));
        const auto sent = std::chrono::steady_clock::now();
        const double time = position + seconds(sent - before) - seconds(after - before) / 2 + off;
        tagNETHEAD at = TimedHead(532, {}, time);
        ASSERT_EQ(session->SendSimpleCommand(at), 1);
        const auto answered = std::chrono::steady_clock::now();
        // The timeline took the time somewhere between its sending and the
        // answer, and the clip is read somewhere within its exchange: where
        // the time puts the clip then lies within these bounds.
        double now = 0;
        ASSERT_TRUE(ClipPosition(*session, handle, now, before, after));
        const double earliest = time + seconds(before - answered), latest = time + seconds(after - sent);
        EXPECT_GE(now, earliest - kFrame) << "round " << round << ": the clip is " << (earliest - now) / kFrame
                                          << " frames behind the time's place";
        EXPECT_LE(now, latest + kFrame) << "round " << round << ": the clip is " << (now - latest) / kFrame
                                        << " frames ahead of the time's place";
    }
    EXPECT_EQ(server.Stop(), 0);
}

// Special actions from a peer: a media's key points are bound beside a
// show's effects at their most (a thousand key points on one clip, taken by
// the add, the update and the special-action command), and a text of a
// million key points is refused with the reason in the answer, by the
// update and the special-action command alike. Meanwhile the wall moves as
// it does undisturbed and the server keeps none of it: each such text used
// to hold the render loop for seconds and stay in memory (48 MB a media).
TEST(ShowWallTest, SpecialActionsPastTheirBoundAreRefusedWhileTheWallMoves) {
    testsupport::TempDir dir;
    const std::string clip = MakeNumberedClip(dir.path(), 60);
    const std::vector<double> greys = FrameGreys(clip);
    ASSERT_EQ(greys.size(), static_cast<size_t>(kFramesPerSecond));
    RemoteServer server;
    server.screen = "640x360x24";
    // The memory bound is about what the server keeps. A sanitizer build
    // holds freed memory back for a while (by default up to 256 MB), which
    // here is the texts' buffers, freed as each text is refused.
    ASSERT_TRUE(server.Start(10, dir / "wall", {},
                             {"ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0:quarantine_size_mb=0"}))
        << server.ErrorText();
    const KeepLogsOnFailure keepLogs{"e2e_action_bound_logs", {{"", dir / "wall"}}};
    fs::copy_file(clip, dir / "wall" / "media" / "numbered.mp4");
    // A machine busy enough takes longer than a session's usual five seconds
    // to take in a text of 46 MB.
    const PatientReplies patient;
    auto session = server.ConnectSession();
    auto peer = server.ConnectSession();
    ASSERT_TRUE(session && peer);

    // A show's effects at their most, on one clip: every kind, a key point
    // every second for four minutes, none of them moving the clip.
    auto actionText = [](size_t points) {
        SPECIAL_ACTION_MAP map;
        const double neutral[5][2] = {{}, {0, 0}, {0, 0}, {1, 1}, {0, 0}};  // position, turn, scale, transparency
        for (size_t i = 0; i < points; ++i) {
            const int kind = static_cast<int>(1 + i % 4);
            map[kind].push_back(
                ACTION_LEVEL_INFO{static_cast<double>(i / 4), neutral[kind][0], neutral[kind][1], 0.0, 0.0});
        }
        return EncodeSepcialActionInfo(map);
    };
    const std::string honest = actionText(1000);
    std::chrono::steady_clock::time_point played;
    const int32_t handle = PlayNumberedClip(*session, honest, played);
    ASSERT_GT(handle, 0) << "a show's effects at their most were refused";
    Screenshot shot;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return GrabScreen(shot, server.Display()) && FrameOnScreen(shot, greys) >= 0; },
                                       60s))
        << "the clip never reached the wall";
    // Ten more media beside the screen, each of which a peer may address.
    std::vector<int32_t> others;
    for (int i = 0; i < 10; ++i) {
        tagNETHEAD add = TimedHead(528, {0, 0, 0, 0, 1000, 0, 1320, 360}, 0.0, 100.0);
        std::strcpy(add.textParam, "numbered.mp4");
        ASSERT_EQ(session->SendSimpleCommand(add), 1);
        ASSERT_GT(add.intParam[0], 0);
        others.push_back(add.intParam[0]);
    }
    // The clip's own effects again, by the special-action command and the update.
    auto send = [&](CClientSession& s, tagNETHEAD head, const std::string& text) {
        head.bodyLength = static_cast<uint32_t>(text.size() + 1);
        EXPECT_EQ(s.SendAdvancedCommand(head, text.c_str(), nullptr), 1) << head.command;
        return head;
    };
    EXPECT_EQ(send(*session, TimedHead(533, {handle}, 0.0), honest).intParam[1], 0) << "533 refused a show's effects";
    EXPECT_EQ(send(*session, TimedHead(530, {handle, 0, 0, 0, 0, 0, 640, 360}, 0.0, 100.0), honest).intParam[1], 0)
        << "530 refused a show's effects";

    const long rssBefore = ProcStatus(server.Pid(), "VmRSS");
    ASSERT_GT(rssBefore, 0);
    // A million key points as the console writes them, 46 MB.
    std::string million = "1:";
    million.reserve(47u << 20);
    for (int i = 0; i < 1000000; ++i) million += "{0.000000,0.000000/0.000000/0.000000/0.000000}";
    size_t next = 0;
    int refused = 0, asked = 0;
    std::string reason;
    const WallMoves moves = MovesWhile(server, greys, [&] {
        const int32_t target = next % 3 == 2 ? handle : others[next % others.size()];
        const tagNETHEAD reply = next % 3 == 2
                                     ? send(*peer, TimedHead(530, {target, 0, 0, 0, 0, 0, 640, 360}, 0.0, 100.0), million)
                                     : send(*peer, TimedHead(533, {target}, 0.0), million);
        ++next;
        ++asked;
        if (reply.intParam[1] == 6) ++refused;
        reason.assign(reply.textParam, strnlen(reply.textParam, sizeof reply.textParam));
    });
    const long rssAfter = ProcStatus(server.Pid(), "VmRSS");
    std::printf("texts sent: %d; %s; grew by %ld kB\n", asked, moves.Text().c_str(), rssAfter - rssBefore);
    ASSERT_GE(asked, 6);
    EXPECT_EQ(refused, asked) << "last reason: " << reason;
    EXPECT_NE(reason.find("special actions"), std::string::npos) << reason;
    EXPECT_TRUE(moves.KeepsMoving());
    // The texts on their way in take the network layer's buffers (46 MB
    // each, some of it kept for the next); the key points of eleven media
    // would keep more than 500 MB.
    EXPECT_LT(rssAfter - rssBefore, 160L * 1024) << "grew by " << (rssAfter - rssBefore) << " kB";
    // The clip kept its own effects and plays on, placed as before.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return GrabScreen(shot, server.Display()) && FrameOnScreen(shot, greys) >= 0; },
                                       30s));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
