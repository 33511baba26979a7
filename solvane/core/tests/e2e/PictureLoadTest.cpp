// Still pictures from the show network against the whole display server:
// pictures of a few bytes that claim huge sizes, loaded by every command
// that loads a picture, while another client keeps asking; and what the
// wall shows and logs while no picture of the show is up.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "core/SettingsRecord.h"
#include "support/HostilePictures.h"
#include "support/ProgramHarness.h"
#include "support/XScreen.h"

namespace {

using namespace e2e;

constexpr int32_t kPicture = 2;

tagNETHEAD Head(uint32_t code, std::initializer_list<int32_t> ints = {}, const std::string& text = {}) {
    tagNETHEAD h{};
    h.command = code;
    int k = 0;
    for (int32_t v : ints) h.intParam[k++] = v;
    std::memcpy(h.textParam, text.data(), std::min(text.size(), sizeof h.textParam - 1));
    return h;
}

// Sends a head with its body and reads the reply head and body; false when
// no whole reply came within the deadline.
bool ExchangeHead(const tagNETHEAD& head, const std::string& body, tagNETHEAD& reply, std::string* replyBody = nullptr,
                  std::chrono::milliseconds deadline = 20s) {
    const int fd = Connect(30100);
    if (fd < 0) return false;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline);
    timeval tv{static_cast<time_t>(secs.count()),
               static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(deadline - secs).count())};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tagNETHEAD h = head;
    h.bodyLength = static_cast<uint32_t>(body.size());
    bool ok = send(fd, &h, sizeof h, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h) &&
              (body.empty() || send(fd, body.data(), body.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body.size())) &&
              ReadExactly(fd, &reply, sizeof reply);
    if (ok && reply.bodyLength > 0) {
        std::string b(reply.bodyLength, '\0');
        ok = ReadExactly(fd, b.data(), b.size());
        if (replyBody) *replyBody = b;
    }
    close(fd);
    return ok;
}


// Another client of the show network asking all the time, each question
// with a deadline of a second; counts the questions left unanswered then.
class Asker {
public:
    Asker() : m_thread([this] { Run(); }) {}
    ~Asker() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int asked() const { return m_asked; }
    int unanswered() const { return m_unanswered; }

private:
    void Run() {
        while (!m_stop) {
            tagNETHEAD reply{};
            // 521 lists the media: handled under the command lock like every
            // command a picture load could hold up. The holds found took
            // minutes; an honest refusal (the video probe of a 1.7 MB file)
            // takes 20 ms here but up to 2 s in the sanitizer build on a
            // machine running two servers to a processor.
            if (!ExchangeHead(Head(521), {}, reply, nullptr, 3s)) ++m_unanswered;
            ++m_asked;
            std::this_thread::sleep_for(50ms);  // pacing, not a wait for anything
        }
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_asked{0};
    std::atomic<int> m_unanswered{0};
    std::thread m_thread;
};

class PictureLoadTest : public SolvaneProgramFixture {
protected:
    pid_t ServerPid() {
        const std::vector<pid_t> pids = ServersOf(base.string());
        return pids.size() == 1 ? pids.front() : -1;
    }
    fs::path Media() {
        const fs::path folder = base / "media";
        fs::create_directories(folder);
        return folder;
    }
    // The settings record as the server gives it, with another background.
    std::string SettingsWithBackground(const std::string& path) {
        tagNETHEAD reply{};
        std::string body;
        if (!ExchangeHead(Head(1002), {}, reply, &body) || body.size() != sizeof(SERVER_SETTINGS_RECORD)) return {};
        SERVER_SETTINGS_RECORD rec;
        std::memcpy(&rec, body.data(), sizeof rec);
        rec.useBackgroundBmp = 1;
        std::memset(rec.bmpFilePath, 0, sizeof rec.bmpFilePath);
        std::memcpy(rec.bmpFilePath, path.data(), std::min(path.size(), sizeof rec.bmpFilePath - 1));
        return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
    }
};

// Each picture was reported to hold the command lock until the watchdog
// restarted the server, at up to 2.9 GB. Every way a picture is loaded
// from outside is tried with each (also as a video, which the video
// decoder would take); every other command keeps its answer within
// seconds, the server grows by less than 200 MB and is never restarted.
TEST_F(PictureLoadTest, TinyPicturesClaimingHugeSizesHoldNoCommandUp) {
    ASSERT_TRUE(StartServer());
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    std::vector<testsupport::NamedPicture> pictures = testsupport::HostilePictures();
    for (const auto& p : pictures) testsupport::WriteFile(Media() / p.name, p.bytes);
    const fs::path honest = Media() / "honest.jpg";
    testsupport::WriteFile(honest, testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 36)));

    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(521), {}, reply));
    // Peak memory from here on ("5" resets the high-water mark).
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
    const long rssBefore = ProcStatus(pid, "VmRSS");
    ASSERT_GT(rssBefore, 0);

    struct Route {
        const char* what;
        std::function<bool(const fs::path&, std::string&)> load;  // false: no answer in time
    };
    const Route routes[] = {
        {"settings (1003)",
         [&](const fs::path& f, std::string& result) {
             const std::string rec = SettingsWithBackground(f.string());
             result = rec.empty() ? "no settings" : "sent";
             return !rec.empty() && ExchangeHead(Head(1003), rec, reply);
         }},
        {"load (503)",
         [&](const fs::path& f, std::string& result) {
             if (!ExchangeHead(Head(503, {kPicture}, f.string()), {}, reply)) return false;
             result = std::to_string(reply.intParam[0]);
             return true;
         }},
        {"load as a video (503)",
         [&](const fs::path& f, std::string& result) {
             if (!ExchangeHead(Head(503, {0}, f.string()), {}, reply)) return false;
             result = std::to_string(reply.intParam[0]);
             return true;
         }},
        {"text port showimage",
         [&](const fs::path& f, std::string& result) {
             result = TextCommand("showimage " + f.string());
             return result == "ok" || result == "fail";
         }},
        {"background (525)",
         [&](const fs::path& f, std::string& result) {
             result = "sent";
             return ExchangeHead(Head(525, {0}, f.string()), {}, reply);
         }},
        {"background upload (204)",
         [&](const fs::path& f, std::string& result) {
             const std::string bytes = testsupport::ReadFile(f);
             result = "sent";
             return ExchangeHead(Head(204, {static_cast<int32_t>(bytes.size()), 0}, f.filename().string()), bytes,
                                 reply);
         }},
    };

    Asker asker;
    for (const Route& route : routes) {
        for (const auto& p : pictures) {
            SCOPED_TRACE(std::string(route.what) + ", " + p.name);
            std::string result;
            ASSERT_TRUE(route.load(Media() / p.name, result)) << "no answer";
            if (std::string(route.what).rfind("load", 0) == 0) {
                EXPECT_EQ(result, "0") << "taken";
            } else if (std::string(route.what) == "text port showimage") {
                EXPECT_EQ(result, "fail");
            }
        }
    }
    // An honest picture is still taken.
    ASSERT_TRUE(ExchangeHead(Head(503, {kPicture}, honest.string()), {}, reply));
    EXPECT_EQ(reply.intParam[0], 1);
    asker.Stop();

    EXPECT_GT(asker.asked(), 0);
    EXPECT_EQ(asker.unanswered(), 0) << "of " << asker.asked() << " questions";
    const long peakGrowthKb = ProcStatus(pid, "VmHWM") - rssBefore;
    EXPECT_LT(peakGrowthKb, 200L * 1024) << peakGrowthKb << " kB";
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid}) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos);
}

// The first draw of a wall-sized still makes its texture, which takes
// seconds on a software driver and held every command that touches the
// media meanwhile. The texture is held back (a test seam) until the test
// lets it go: commands are answered while it waits, and the still then
// reaches the wall.
TEST_F(PictureLoadTest, AWallSizedStillOnItsWayToTheWallHoldsNoCommandUp) {
    const fs::path still = Media() / "stage.jpg";
    testsupport::WriteFile(still, testsupport::pictures::QtEncoded("jpeg", false, QSize(7680, 4320)));
    const fs::path small = Media() / "small.jpg";
    testsupport::WriteFile(small, testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 36)));
    const fs::path gate = base / "texture-gate";
    ASSERT_TRUE(StartServer({"SV_TEXTURE_GATE=" + gate.string()}));

    // The first command of a fresh server waits for the decode's deadline
    // and for the frame being drawn, whose shaders a software driver on a
    // busy machine takes seconds to build: it is given time. What is held
    // to the usual 5 s is every command while the texture waits.
    EXPECT_EQ(TextCommand("showimage " + still.string(), "127.0.0.1", 30s), "ok");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Log().find("picture texture held until") != std::string::npos; },
                                       60s))
        << "the still's texture was never made";
    // Each answered within 5 s, while the texture waits.
    tagNETHEAD reply{};
    EXPECT_TRUE(ExchangeHead(Head(521), {}, reply, nullptr, 5s)) << "the media list waited for the texture";
    EXPECT_EQ(TextCommand("showimage " + small.string()), "ok") << "a text command waited for the texture";

    std::ofstream(gate.string()).put('x');
    EXPECT_TRUE(testsupport::WaitUntil(
        [] {
            Screenshot shot;
            if (!GrabScreen(shot) || shot.width <= 0) return false;
            const int x = shot.width / 2, y = shot.height / 2;
            return std::abs(shot.R(x, y) - 200) < 24 && std::abs(shot.G(x, y) - 40) < 24 &&
                   std::abs(shot.B(x, y) - 10) < 24;
        },
        30s))
        << "nothing on the wall";
}

// A fresh server has no background file yet: it shows its built-in one and
// logs no error for it. A background that was set and has gone missing is
// still reported.
TEST_F(PictureLoadTest, AFreshServerUsesItsBuiltInBackgroundWithoutAnError) {
    ASSERT_TRUE(StartServer());
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(521), {}, reply));
    const std::string log = Log();
    EXPECT_NE(log.find("background"), std::string::npos) << "the background was never considered";
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

    const fs::path gone = Media() / "gone.jpg";
    ASSERT_TRUE(ExchangeHead(Head(525, {0}, gone.string()), {}, reply));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Log().find("load picture failed." + gone.string()) != std::string::npos; },
                                       10s));
}

// Where the info overlay's four lines fall on a one-channel screen: from
// a fifth of the height below the middle, starting a third from the left.
bool InOverlay(const Screenshot& s, int x, int y) {
    return x >= s.width / 3 - 8 && y >= static_cast<int>(s.height * 0.55) && y <= static_cast<int>(s.height * 0.78);
}

// The brightest channel of the brightest pixel inside, or outside, the
// overlay's place.
int Brightest(const Screenshot& s, bool inside) {
    int most = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (InOverlay(s, x, y) == inside) most = std::max({most, s.R(x, y), s.G(x, y), s.B(x, y)});
    return most;
}

std::string ArtefactPath(const std::string& name) {
    const char* bin = std::getenv("SV_BINARY_DIR");
    const fs::path folder = fs::path(bin ? bin : ".") / "artefacts";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return (folder / name).string();
}

// Whenever nothing is scheduled the audience sees the default background:
// plain black, with no name on it. The server's address is on it only while
// no show is up; a show whose one picture is not due yet leaves the whole
// wall black.
TEST_F(PictureLoadTest, TheWallShowsNoNameWhenNothingIsScheduled) {
    ASSERT_TRUE(StartServer());
    Screenshot shot;
    struct State {
        const char* what;
        bool addressShown;
    };
    auto looks = [&](bool addressShown) {
        if (!GrabScreen(shot)) return false;
        const bool restBlack = Brightest(shot, false) <= 8;
        const int overlay = Brightest(shot, true);
        return restBlack && (addressShown ? overlay >= 200 : overlay <= 8);
    };

    const bool idle = testsupport::WaitUntil([&] { return looks(true); }, 60s);
    shot.Save(ArtefactPath("e2e_idle_no_name.ppm"));
    EXPECT_TRUE(idle) << "brightest outside the address: " << Brightest(shot, false)
                      << ", on it: " << Brightest(shot, true) << " (see artefacts/e2e_idle_no_name.ppm)";

    // One bright picture on the timeline from 100 s to 200 s; the show
    // stands at 0 s.
    QImage red(64, 36, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString((Media() / "later.png").string()), "PNG"));
    tagNETHEAD add = Head(528, {kPicture, 0, 0, 0, 0, 0, 1920, 1080}, "later.png");
    const double start = 100.0, stop = 200.0;
    std::memcpy(reinterpret_cast<uint8_t*>(&add) + 44, &start, sizeof start);
    std::memcpy(reinterpret_cast<uint8_t*>(&add) + 52, &stop, sizeof stop);
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(add, {}, reply));
    std::string names;
    ASSERT_TRUE(ExchangeHead(Head(521), {}, reply, &names));
    ASSERT_NE(names.find("later.png"), std::string::npos) << "the show's picture was not taken";

    const bool dark = testsupport::WaitUntil([&] { return looks(false); }, 60s);
    shot.Save(ArtefactPath("e2e_show_nothing_due.ppm"));
    EXPECT_TRUE(dark) << "brightest outside the address: " << Brightest(shot, false)
                      << ", on it: " << Brightest(shot, true) << " (see artefacts/e2e_show_nothing_due.ppm)";
}

}  // namespace

namespace {

// A PNG of noise at the wall's size: the dearest still an honest show
// holds (its rows cost the decoder the most to undo).
std::string NoisePng(int width, int height, uint32_t seed) {
    QImage image(width, height, QImage::Format_RGB32);
    uint32_t x = seed;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int i = 0; i < width; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            row[i] = 0xFF000000u | (x & 0xFFFFFFu);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setCompression(1);
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

}  // namespace

// The timeline's add answers with the media's handle alone: it waits for no
// picture's decode, whatever the decoder holds. With the decoder held on a
// wall-sized still (a test seam; its decode takes seconds), further adds of
// pictures, of the same still and of a clip are each answered within the
// deadlines below, where each picture's add used to wait 0.8 s for its
// decode and the console's round paid that for every picture of a show;
// all show once the timeline stands in their window and the decoder goes on.
TEST_F(PictureLoadTest, AnAddIsAnsweredWithinASecondWhileAWallSizedStillDecodes) {
    testsupport::WriteFile(Media() / "wall.png", NoisePng(8192, 4352, 1));
    for (int i = 0; i < 3; ++i)
        testsupport::WriteFile(Media() / ("small" + std::to_string(i) + ".png"),
                               testsupport::pictures::QtEncoded("png", false, QSize(64 + i, 32)));
    int status = 0;
    const std::string made = testsupport::RunShell(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25 -t 2 -pix_fmt yuv420p '" +
            (Media() / "clip.mp4").string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << made;
    const fs::path gate = dir / "picture-gate";
    ASSERT_TRUE(StartServer({"SV_PICTURE_GATE=" + gate.string()}));
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(521), {}, reply));

    // The add of a media on the timeline from 0 to 100 s over the screen;
    // its handle, or 0 when no answer came within the deadline.
    auto add = [&](const std::string& name, int32_t type, std::chrono::milliseconds deadline) {
        tagNETHEAD h = Head(528, {type, 0, 0, 0, 0, 0, 640, 360}, name);
        const double stop = 100.0;
        std::memcpy(reinterpret_cast<uint8_t*>(&h) + 52, &stop, sizeof stop);
        tagNETHEAD answer{};
        return ExchangeHead(h, {}, answer, nullptr, deadline) ? answer.intParam[0] : 0;
    };
    // The still's own add reads its file (100 MB): a busy machine is given time.
    ASSERT_GT(add("wall.png", kPicture, 30s), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(add("small" + std::to_string(i) + ".png", kPicture, 500ms), 0) << "picture " << i;
    EXPECT_GT(add("wall.png", kPicture, 500ms), 0) << "the same still again";
    EXPECT_GT(add("clip.mp4", 0, 1s), 0) << "a clip";
    // Nothing decoded meanwhile: every picture is listed without a frame.
    std::string records;
    ASSERT_TRUE(ExchangeHead(Head(501), {}, reply, &records));
    EXPECT_EQ(reply.intParam[0], 6);

    // The timeline stands in their window: they are opened and decoded.
    tagNETHEAD at = Head(532);
    const double now = 1.0;
    std::memcpy(reinterpret_cast<uint8_t*>(&at) + 44, &now, sizeof now);
    ASSERT_TRUE(ExchangeHead(at, {}, reply));
    std::ofstream(gate.string()).put('x');
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            std::string body;
            tagNETHEAD r{};
            if (!ExchangeHead(Head(501), {}, r, &body)) return false;
            int shown = 0;
            for (size_t at = 0; at + sizeof(MediaInfoRecord) <= body.size(); at += sizeof(MediaInfoRecord)) {
                MediaInfoRecord rec;
                std::memcpy(&rec, body.data() + at, sizeof rec);
                if (rec.type == kPicture && rec.width > 0) ++shown;
            }
            return shown == 5;
        },
        120s))
        << "the pictures did not show once decoded";
}
