// Peers of the show network hold none of the console's commands up, while
// every command is still handled one at a time: peers loading pictures over
// the whole wall (503), as a load is answered once its picture's header
// passes the bounds and the decode goes on outside the command lock; and
// peers saving files in a loop on a busy disk (the server's own: the
// playlist, the channel files; and what peers send it to keep: the project
// file, background pictures, the task plans, and the task plans' text made
// for a peer), as those files are written behind the commands.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/MediaInfoRecord.h"
#include "core/MediaListRecord.h"
#include "support/ProgramHarness.h"
#include "support/XScreen.h"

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

// Peers on connections of their own, each running a loop until told to
// stop; stopped and joined when the object goes.
class PeerThreads {
public:
    ~PeerThreads() { Stop(); }
    // Runs loop(i) on the i-th of `count` threads.
    template <class Loop>
    void Start(int count, Loop loop) {
        for (int i = 0; i < count; ++i) m_threads.emplace_back([loop, i] { loop(i); });
    }
    bool Stopped() const { return m_stop; }
    void Stop() {
        m_stop = true;
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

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
    // The console's round a few times over, on a connection of its own: it
    // adds a picture (made here), moves it and sets the time, each command
    // answered within `boundMs`. How long each took.
    std::vector<double> ConsoleRounds(double boundMs) {
        CommandLink console(60s);
        std::vector<double> ms;
        bool late = false;
        auto timed = [&](const char* what, const tagNETHEAD& head, tagNETHEAD& reply) {
            const auto begun = Clock::now();
            const bool answered = console.Exchange(head, {}, reply);
            const double took = std::chrono::duration<double, std::milli>(Clock::now() - begun).count();
            ms.push_back(took);
            EXPECT_TRUE(answered) << what << ": no answer within 60 s";
            EXPECT_LT(took, boundMs) << what << " waited " << took << " ms";
            late = late || !answered || took >= boundMs;
            return answered;
        };
        for (int round = 0; round < 4 && !late; ++round) {
            tagNETHEAD reply{};
            if (!timed("the add (528)", AddHead("small.png"), reply)) break;
            const auto handle = static_cast<uint32_t>(reply.intParam[0]);
            EXPECT_NE(handle, 0u);
            timed("the update (530)", UpdateHead(handle, 320 + 10 * round), reply);
            timed("the time command (532)", TimeHead(1.0 + round), reply);
        }
        std::sort(ms.begin(), ms.end());
        return ms;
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

    std::atomic<int> loads{0}, refused{0}, broken{0};
    PeerThreads peers;
    peers.Start(kPeers, [&](int i) {
        CommandLink peer(60s);
        while (!peers.Stopped()) {
            tagNETHEAD reply{};
            std::string record;
            if (!peer.Exchange(CommandHead(503, {kPicture}, costly[i]), {}, reply, &record)) {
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
    // Every peer has loaded at least once before the console begins.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return loads >= kPeers || broken + refused > 0; }, 120s))
        << loads << " loads answered";
    ASSERT_EQ(broken + refused, 0);

    const int loadsBefore = loads;
    const std::vector<double> ms = ConsoleRounds(kBoundMs);
    const int loadsDuring = loads - loadsBefore;
    std::printf("the console's %zu commands while %d peers loaded pictures (%d loads meanwhile): "
                "median %.0f ms, worst %.0f ms\n",
                ms.size(), kPeers, loadsDuring, ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back());
    EXPECT_GT(loadsDuring, 0) << "the peers were not loading meanwhile";
    EXPECT_EQ(broken + refused, 0);
    EXPECT_EQ(ServersOf(base.string()), pids) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos) << "the watchdog fired";
}

class PeerSavesTest : public PeerPictureLoadsTest {
protected:
    // The playlist command (1106) with `records` records of pictures.
    static std::pair<tagNETHEAD, std::string> Playlist(int records) {
        std::string body;
        for (int i = 0; i < records; ++i) {
            MediaListRecord r = EmptyMediaListRecord();
            r.type = kPicture;
            std::snprintf(r.path, sizeof r.path, "/show/still%04d.jpg", i);
            body.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        return {CommandHead(1106, {records}), body};
    }
    // A layout of rows x columns channels of width x height (command 5), at
    // most what the test's 1920 x 1080 display holds.
    static tagNETHEAD World(int32_t rows, int32_t columns, int32_t width, int32_t height) {
        return CommandHead(5, {rows, columns, width, height, 0, 0, 0});
    }
    // A project file (13) of that name and content.
    static std::pair<tagNETHEAD, std::string> Project(const std::string& name, const std::string& content) {
        return {CommandHead(13, {static_cast<int32_t>(content.size()), 0}, name), content};
    }
    // A background picture (204) of that name, kept in the settings or shown
    // only for now (as the geometry editor's grids are).
    static std::pair<tagNETHEAD, std::string> Background(const std::string& name, const std::string& picture,
                                                         bool keep) {
        return {CommandHead(204, {static_cast<int32_t>(picture.size()), keep ? 1 : 0}, name), picture};
    }
    // The task plans command (1102) with one plan per id, each with a media
    // entry of two steps.
    static std::pair<tagNETHEAD, std::string> TaskPlans(const std::vector<std::string>& ids) {
        std::string text = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<VeskDorodeTaskPlan>\r\n";
        for (const std::string& id : ids)
            text += "<Task Name=\"plan " + id + "\" TaskId=\"" + id + "\" TaskType=\"1\">\r\n"
                    "<MediaInfo Name=\"/show/" + id + ".mp4\" Type=\"0\" MediaId=\"m" + id + "\" TaskId=\"" + id +
                    "\" RepeatCount=\"1\">\r\n"
                    "<Profile Name=\"in\" DelayTime=\"0\" PlayStatus=\"1\" PosRight=\"1\" PosBottom=\"1\"/>\r\n"
                    "<Profile Name=\"out\" DelayTime=\"10\" PlayStatus=\"2\" PosRight=\"1\" PosBottom=\"1\"/>\r\n"
                    "</MediaInfo>\r\n</Task>\r\n";
        text += "</VeskDorodeTaskPlan>\r\n";
        return {CommandHead(1102, {static_cast<int32_t>(ids.size())}), text};
    }
    static std::vector<std::string> Ids(const std::string& prefix, int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) ids.push_back(prefix + std::to_string(i));
        return ids;
    }
    // A PNG of one colour, as its file's bytes.
    std::string PictureBytes(const std::string& name, const std::string& colour) {
        const fs::path file = dir / name;
        int status = -1;
        const std::string text = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=" +
                                                           colour + ":size=160x90 -frames:v 1 '" + file.string() +
                                                           "' 2>&1",
                                                       &status);
        EXPECT_EQ(status, 0) << text;
        return testsupport::ReadFile(file);
    }
};

// Forty-eight peers save the server's own files over and over on a disk
// kept busy beside the server: the playlist (1106, 250 records), then the
// channel files of eight channels (6). Meanwhile the console adds a
// picture, moves it and sets the time, a few times over; each of its
// commands is answered within a second. Each of those saves synced its file
// to the disk inside the command lock, and the console's commands waited
// behind them: up to 1 s for the playlist, up to 2 s for the channel files.
TEST_F(PeerSavesTest, TheConsolesCommandsAreAnsweredWhilePeersSaveTheServersFilesOnABusyDisk) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers multiply the cost of every command, the peers' and the
    // console's: a third of the peers keep the disk as busy and the lock as
    // full, and the console's commands, each queued behind one save of
    // every peer at worst, are given twice the time. A save synced inside
    // the lock still holds them seconds (the channel files took 2 s in the
    // plain build).
    constexpr int kPeers = 16;
    constexpr double kBoundMs = 2000.0;
#else
    constexpr int kPeers = 48;
    constexpr double kBoundMs = 1000.0;
#endif
    MakePicture("small.png", 64, 36);
    ASSERT_TRUE(StartServer());
    {
        CommandLink setup(60s);
        tagNETHEAD reply{};
        ASSERT_TRUE(setup.Exchange(World(2, 4, 480, 540), {}, reply));
        ASSERT_EQ(reply.intParam[0], 1);
    }
    const std::vector<pid_t> pids = ServersOf(base.string());
    ASSERT_EQ(pids.size(), 1u);
    const BusyDisk disk(base);
    ASSERT_TRUE(disk.Running());

    // The task plans a peer reads as text (1101): eight of them.
    {
        CommandLink setup(60s);
        tagNETHEAD reply{};
        const auto [head, body] = TaskPlans(Ids("p", 8));
        ASSERT_TRUE(setup.Exchange(head, body, reply));
        ASSERT_EQ(reply.intParam[0], 1);
    }
    const std::string project(256 * 1024, 'v');
    const std::string grid = PictureBytes("grid.png", "0x808080");

    // Each peer's save, by its number.
    struct Case {
        const char* what;
        std::function<std::pair<tagNETHEAD, std::string>(int)> save;
    };
    const Case cases[] = {
        {"the playlist (1106)", [](int) { return Playlist(250); }},
        {"the channel files (6)", [](int) { return std::pair<tagNETHEAD, std::string>{CommandHead(6), {}}; }},
        {"the project file (13)", [&](int i) { return Project("show" + std::to_string(i) + ".vadra", project); }},
        {"a background picture (204)", [&](int) { return Background("grid.png", grid, false); }},
        {"the task plans (1102)", [](int i) { return TaskPlans(Ids("peer" + std::to_string(i) + "-", 8)); }},
        {"the task plans as text (1101)", [](int) { return std::pair<tagNETHEAD, std::string>{CommandHead(1101), {}}; }},
    };
    for (const Case& c : cases) {
        const char* what = c.what;
        SCOPED_TRACE(what);
        std::atomic<int> saves{0}, broken{0};
        PeerThreads peers;
        peers.Start(kPeers, [&, save = c.save](int i) {
            const auto [head, body] = save(i);
            CommandLink peer(60s);
            while (!peers.Stopped()) {
                tagNETHEAD answer{};
                if (!peer.Exchange(head, body, answer)) {
                    ++broken;
                    return;
                }
                ++saves;
            }
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return saves >= kPeers || broken > 0; }, 60s))
            << saves << " saves answered";
        const int savesBefore = saves;
        const std::vector<double> ms = ConsoleRounds(kBoundMs);
        // The console's round may end before any save does (a background
        // picture is read back with each): the saves in flight meanwhile,
        // one a peer, end after it.
        testsupport::WaitUntil([&] { return saves > savesBefore || broken > 0; }, 30s);
        const int savesDuring = saves - savesBefore;
        std::printf("the console's %zu commands while %d peers saved %s on a busy disk (%d saves meanwhile): "
                    "median %.0f ms, worst %.0f ms\n",
                    ms.size(), kPeers, what, savesDuring, ms.empty() ? 0.0 : ms[ms.size() / 2],
                    ms.empty() ? 0.0 : ms.back());
        EXPECT_GT(savesDuring, 0) << "the peers were not saving meanwhile";
        EXPECT_EQ(broken, 0);
    }
    EXPECT_EQ(ServersOf(base.string()), pids) << "the server was restarted";
    EXPECT_EQ(Log().find("命令处理超时"), std::string::npos) << "the watchdog fired";
}

// What a peer saves is what is read back, though it is written behind the
// commands on a busy disk: the texture rectangles (119) and the channel
// layout file (1006) just saved by command 6, and the playlist and the
// layout at the next start, after an end (a quit, a restart) that came while
// they were still being written.
TEST_F(PeerSavesTest, WhatAPeerSavedIsReadBackAndOutlastsTheServersEnd) {
    ASSERT_TRUE(StartServer());
    const BusyDisk disk(base);
    ASSERT_TRUE(disk.Running());
    tagNETHEAD reply{};
    {
        CommandLink peer(60s);
        ASSERT_TRUE(peer.Exchange(World(2, 2, 960, 540), {}, reply));
        ASSERT_EQ(reply.intParam[0], 1);
        ASSERT_TRUE(peer.Exchange(CommandHead(6), {}, reply));
        // The texture rectangles of data/default.cod, which only command 6 writes.
        ASSERT_TRUE(peer.Exchange(CommandHead(119, {0}), {}, reply));
        EXPECT_EQ(reply.intParam[0], 1) << "data/default.cod was not there to read";
        ASSERT_TRUE(peer.Exchange(CommandHead(1006, {}, "default.cfg"), {}, reply));
        EXPECT_EQ(reply.intParam[0], 1) << "default.cfg was not there to load";
    }
    auto layout = [&] {
        tagNETHEAD got{};
        EXPECT_TRUE(Exchange(7, got));
        return std::vector<int32_t>{got.intParam[0], got.intParam[1], got.intParam[2], got.intParam[3]};
    };
    const std::vector<int32_t> saved = {2, 2, 960, 540};
    EXPECT_EQ(layout(), saved);

    struct End {
        const char* what;
        int records;  // of the playlist saved before it
        bool restart;
    };
    for (const End& end : {End{"a quit", 3, false}, End{"a restart", 5, true}}) {
        SCOPED_TRACE(end.what);
        const int records = end.records;
        const auto [head, body] = Playlist(records);
        {
            CommandLink peer(60s);
            ASSERT_TRUE(peer.Exchange(head, body, reply));
            ASSERT_TRUE(peer.Exchange(CommandHead(6), {}, reply));
        }
        if (!end.restart) {
            EXPECT_EQ(server.Stop(), 0);
            ASSERT_TRUE(StartServer());
        } else {
            const std::vector<pid_t> before = ServersOf(base.string());
            ASSERT_EQ(TextCommand("RestartServer"), "ok");
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    const std::vector<pid_t> now = ServersOf(base.string());
                    return now.size() == 1 && now != before;
                },
                60s));
            ASSERT_TRUE(WaitForPort(30100, 60s));
            // Its port opens before it is through its start.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return Exchange(901, reply); }, 60s));
        }
        std::string listed;
        ASSERT_TRUE(Exchange(1105, reply, &listed));
        EXPECT_EQ(reply.intParam[0], records);
        EXPECT_EQ(listed, body);
        EXPECT_EQ(layout(), saved);
    }
}

// What a peer sends the server to keep is what is read back, though it is
// written behind the commands on a busy disk: the wall shows the background
// picture sent last, the task plans read back (1101) are the list sent
// last; and after an end (a quit, a restart) that came while they were
// still being written, the project files hold what was sent last, and the
// task plans and the kept background picture are those sent last.
TEST_F(PeerSavesTest, WhatAPeerSentToKeepIsReadBackAndOutlastsTheServersEnd) {
    ASSERT_TRUE(StartServer());
    const BusyDisk disk(base);
    ASSERT_TRUE(disk.Running());
    const std::string blue = PictureBytes("blue.png", "0x0000FF");
    const std::string red = PictureBytes("red.png", "0xFF0000");
    const std::string green = PictureBytes("green.png", "0x00FF00");

    // Whether the middle of the wall shows this colour within the deadline.
    // The background picture is what the wall shows in the geometry mode
    // (1009, 1), the mode the geometry editor's pictures are sent in.
    auto wallShows = [&](const char* what, int r, int g, int b) {
        {
            CommandLink link(60s);
            tagNETHEAD reply{};
            EXPECT_TRUE(link.Exchange(CommandHead(1009, {1, 0}), {}, reply));
        }
        Screenshot shot;
        auto near = [](int a, int b) { return a > b - 40 && a < b + 40; };
        const bool shown = testsupport::WaitUntil(
            [&] {
                if (!GrabScreen(shot) || shot.width == 0) return false;
                const int x = shot.width / 2, y = shot.height / 2;
                return near(shot.R(x, y), r) && near(shot.G(x, y), g) && near(shot.B(x, y), b);
            },
            60s);
        if (!shown) {
            const char* bin = std::getenv("SV_BINARY_DIR");
            const fs::path folder = fs::path(bin ? bin : ".") / "artefacts";
            std::error_code ec;
            fs::create_directories(folder, ec);
            shot.Save((folder / (std::string("e2e_peer_saves_") + what + ".ppm")).string());
        }
        return shown;
    };
    // The task plans' ids the server holds, as it gives them to a peer.
    auto plans = [&] {
        tagNETHEAD reply{};
        std::string text;
        EXPECT_TRUE(Exchange(1101, reply, &text));
        std::vector<std::string> ids;
        for (size_t at = text.find("TaskId=\""); at != std::string::npos; at = text.find("TaskId=\"", at + 1)) {
            const size_t from = at + 8, to = text.find('"', from);
            const std::string id = text.substr(from, to - from);
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
        return ids;
    };

    struct End {
        const char* what;
        bool restart;
        const std::string* picture;  // sent last
        int r, g, b;
    };
    for (const End& end : {End{"quit", false, &red, 255, 0, 0}, End{"restart", true, &green, 0, 255, 0}}) {
        SCOPED_TRACE(end.what);
        const std::string tag = end.what;
        const std::vector<std::string> lastPlans = Ids(tag + "-b", 3);
        {
            CommandLink peer(60s);
            tagNETHEAD reply{};
            // Two of each, the second in place of the first.
            for (const std::string* picture : {&blue, end.picture}) {
                const auto [head, body] = Background("kept.png", *picture, true);
                ASSERT_TRUE(peer.Exchange(head, body, reply));
            }
            for (const std::string& content : {"first " + tag, "second " + tag}) {
                const auto [head, body] = Project("show.vadra", content);
                ASSERT_TRUE(peer.Exchange(head, body, reply));
                EXPECT_EQ(reply.intParam[0], 1);
            }
            const auto [head, body] = Project("other.vadra", tag);
            ASSERT_TRUE(peer.Exchange(head, body, reply));
            EXPECT_EQ(reply.intParam[0], 1);
            for (const auto& ids : {Ids(tag + "-a", 2), lastPlans}) {
                const auto [plansHead, plansBody] = TaskPlans(ids);
                ASSERT_TRUE(peer.Exchange(plansHead, plansBody, reply));
                EXPECT_EQ(reply.intParam[0], 1);
            }
        }
        EXPECT_EQ(plans(), lastPlans);
        EXPECT_TRUE(wallShows((tag + "-before").c_str(), end.r, end.g, end.b))
            << "the background picture sent last is not shown";

        if (!end.restart) {
            EXPECT_EQ(server.Stop(), 0);
            ASSERT_TRUE(StartServer());
        } else {
            const std::vector<pid_t> before = ServersOf(base.string());
            ASSERT_EQ(TextCommand("RestartServer"), "ok");
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    const std::vector<pid_t> now = ServersOf(base.string());
                    return now.size() == 1 && now != before;
                },
                60s));
            ASSERT_TRUE(WaitForPort(30100, 60s));
            tagNETHEAD reply{};
            ASSERT_TRUE(testsupport::WaitUntil([&] { return Exchange(901, reply); }, 60s));
        }
        EXPECT_EQ(testsupport::ReadFile(base / "project" / "show.vadra"), "second " + tag);
        EXPECT_EQ(testsupport::ReadFile(base / "project" / "other.vadra"), tag);
        EXPECT_EQ(testsupport::ReadFile(base / "image" / "kept.png"), *end.picture);
        EXPECT_EQ(plans(), lastPlans);
        EXPECT_TRUE(wallShows((tag + "-after").c_str(), end.r, end.g, end.b))
            << "the kept background picture is not shown after the " << end.what;
    }
}

}  // namespace peer_picture_loads
