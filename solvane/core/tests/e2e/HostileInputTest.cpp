// The whole display server under hostile input from its show network: worlds
// that used to hang every start, a media folder in a system tree, idle text
// clients by the thousand and huge announced bodies. Each test runs the
// program in a private network namespace.
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "channel/ChannelLayout.h"
#include "core/SettingsRecord.h"
#include "lintra/netdef.h"
#include "support/ProgramHarness.h"

namespace {

using namespace e2e;

// Sends a head with its body and reads the reply head (and drops its body);
// false when no reply came within the deadline.
bool ExchangeHead(const tagNETHEAD& head, const std::string& body, tagNETHEAD& reply) {
    const int fd = Connect(30100);
    if (fd < 0) return false;
    // Generous: a loaded machine may be slow, but a hung command never answers.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tagNETHEAD h = head;
    h.bodyLength = static_cast<uint32_t>(body.size());
    bool ok = send(fd, &h, sizeof h, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h) &&
              (body.empty() || send(fd, body.data(), body.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(body.size())) &&
              ReadExactly(fd, &reply, sizeof reply);
    if (ok && reply.bodyLength > 0) {
        std::string b(reply.bodyLength, '\0');
        ok = ReadExactly(fd, b.data(), b.size());
    }
    close(fd);
    return ok;
}

tagNETHEAD Head(uint32_t code, std::initializer_list<int32_t> ints = {}, const std::string& text = {}) {
    tagNETHEAD h{};
    h.command = code;
    int k = 0;
    for (int32_t v : ints) h.intParam[k++] = v;
    std::memcpy(h.textParam, text.data(), std::min(text.size(), sizeof h.textParam - 1));
    return h;
}


class HostileInputTest : public SolvaneProgramFixture {
protected:
    pid_t ServerPid() {
        const std::vector<pid_t> pids = ServersOf(base.string());
        return pids.empty() ? -1 : pids.front();
    }
};

// Reset world to a 1 x 1-pixel channel at a far-out origin, save, reload: the
// reload used to loop over hundreds of millions of rows until the watchdog
// restarted the server, which then hung on the saved file at every start.
TEST_F(HostileInputTest, FarOutWorldIsRefusedAtOnceAndTheServerKeepsAnswering) {
    ASSERT_TRUE(StartServer());
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(5, {1, 1, 1, 1, 0x30000000, 0x30000000, 0}), {}, reply));
    EXPECT_EQ(reply.intParam[0], 0);
    ASSERT_TRUE(ExchangeHead(Head(6), {}, reply));
    ASSERT_TRUE(ExchangeHead(Head(1006, {}, "default.cfg"), {}, reply));
    ASSERT_TRUE(ExchangeHead(Head(901), {}, reply));
    EXPECT_FALSE(fs::exists(base / "default.cfg.bad"));
}

// A layout file that fails the bounds at start-up is kept aside and the
// server starts with the default world.
TEST_F(HostileInputTest, BadLayoutFileAtStartUpIsKeptAsideAndTheServerAnswers) {
    CChannelLayout far;
    far.m_nOriginX = 0x30000000;
    far.m_nOriginY = 0x30000000;
    far.m_nChannelWidth = 1;
    far.m_nChannelHeight = 1;
    ASSERT_TRUE(far.SaveCodFile((base / "default.cfg").string()));
    ASSERT_TRUE(StartServer());
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(901), {}, reply));
    EXPECT_TRUE(fs::exists(base / "default.cfg.bad"));
    EXPECT_NE(Log().find("kept aside as"), std::string::npos);
}

// Uploads write into the media folder with the server's rights: a system
// tree is refused and mediacfg.ini is left as it was.
TEST_F(HostileInputTest, MediaFolderInASystemTreeIsRefusedAndNothingIsSaved) {
    ASSERT_TRUE(StartServer());
    auto record = [](const std::string& folder) {
        SERVER_SETTINGS_RECORD rec;
        std::memset(static_cast<void*>(&rec), 0, sizeof rec);
        std::memcpy(rec.mediaFolder, folder.data(), std::min(folder.size(), sizeof rec.mediaFolder - 1));
        return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
    };
    const std::string before = testsupport::ReadFile(base / "mediacfg.ini");
    // A home folder outside the server's media root is refused as well:
    // an upload into its autostart folder would run at that user's log-in.
    fs::create_directories(dir / "home" / ".config" / "autostart");
    for (const std::string& folder : {std::string("/etc"), std::string("/"), (dir / "home").string(),
                                      (dir / "home" / ".config" / "autostart").string()}) {
        SCOPED_TRACE(folder);
        tagNETHEAD reply{};
        ASSERT_TRUE(ExchangeHead(Head(1003), record(folder), reply));
        EXPECT_EQ(reply.intParam[0], 0);
        EXPECT_EQ(testsupport::ReadFile(base / "mediacfg.ini"), before);
    }
    // The same record with a folder below the server's media folder (the
    // default media root) is taken.
    const fs::path own = base / "media" / "shows";
    fs::create_directories(own);
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(1003), record(own.string()), reply));
    EXPECT_EQ(reply.intParam[0], 1);
    EXPECT_NE(testsupport::ReadFile(base / "mediacfg.ini").find(own.string()), std::string::npos);
}

// The reply head of a media-folder or upload command, and the folder the
// server reports in its settings record afterwards.
struct FolderReply {
    int32_t result = -1;
    std::string folder;
};

std::string SettingsRecordWith(const std::string& folder) {
    SERVER_SETTINGS_RECORD rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    std::memcpy(rec.mediaFolder, folder.data(), std::min(folder.size(), sizeof rec.mediaFolder - 1));
    return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

std::string ReportedMediaFolder() {
    const int fd = Connect(30100);
    if (fd < 0) return "<no connection>";
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tagNETHEAD h = Head(1002);
    tagNETHEAD reply{};
    SERVER_SETTINGS_RECORD rec{};
    const bool ok = send(fd, &h, sizeof h, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof h) &&
                    ReadExactly(fd, &reply, sizeof reply) && reply.bodyLength == sizeof rec &&
                    ReadExactly(fd, &rec, sizeof rec);
    close(fd);
    return ok ? std::string(rec.mediaFolder, strnlen(rec.mediaFolder, sizeof rec.mediaFolder)) : "<no reply>";
}

// Prepare (1202) of a 3-byte upload of that name; its reply's result.
int32_t PrepareUpload(const std::string& name) {
    tagNETHEAD h = Head(1202, {}, name);
    std::memset(h.textParam, 0, sizeof h.textParam);
    std::memcpy(h.textParam, name.data(), std::min(name.size(), sizeof h.textParam - 1));
    std::memcpy(reinterpret_cast<uint8_t*>(&h) + 4, "0123456789abcdef0123456789abcdef", 32);
    lintra::SetInt64Param(h, 0, 3);
    tagNETHEAD reply{};
    return ExchangeHead(h, {}, reply) ? reply.intParam[0] : -1;
}

// Every way from the show network to the media folder (the settings record
// 1003, the media-list command 524, uploads by name) stays inside the
// media folders below the root: the base folder with the server's own
// files, a home and its autostart folder, and a folder swapped for a link
// after it was taken receive nothing; a stored folder outside the root is
// not followed at the next start.
TEST_F(HostileInputTest, NothingFromTheWireWritesOutsideTheMediaFolders) {
    const fs::path home = dir / "home";
    const fs::path autostart = home / ".config" / "autostart";
    fs::create_directories(autostart);
    ASSERT_TRUE(StartServer({"HOME=" + home.string()}));
    const fs::path media = fs::canonical(base / "media");
    ASSERT_EQ(ReportedMediaFolder(), media.string());
    const std::string iniBefore = testsupport::ReadFile(base / "mediacfg.ini");

    for (const fs::path& folder : {base, home, autostart, base / "log", media / ".."}) {
        SCOPED_TRACE(folder);
        tagNETHEAD reply{};
        ASSERT_TRUE(ExchangeHead(Head(1003), SettingsRecordWith(folder.string()), reply));
        EXPECT_EQ(reply.intParam[0], 0);
        ASSERT_TRUE(ExchangeHead(Head(524, {}, folder.string()), {}, reply));
        EXPECT_EQ(ReportedMediaFolder(), media.string());
    }
    // Names of files the server reads itself are refused even inside the
    // media folder.
    for (const char* name : {"mediacfg.ini", "MEDIACFG.INI", "playlist.dat", "taskp.dat", "media.bak", "tp(0)",
                             "default.cod", "a.cg", "solvane_20261212.log"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PrepareUpload(name), 0);
        EXPECT_FALSE(fs::exists(media / name));
    }
    EXPECT_EQ(testsupport::ReadFile(base / "mediacfg.ini"), iniBefore);

    // A folder taken, then swapped for a link to the autostart folder.
    fs::create_directories(media / "shows");
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(1003), SettingsRecordWith((media / "shows").string()), reply));
    ASSERT_EQ(reply.intParam[0], 1);
    EXPECT_EQ(PrepareUpload("clip.mp4"), 1);
    EXPECT_TRUE(fs::exists(media / "shows" / "clip.mp4"));
    fs::rename(media / "shows", media / "shows.old");
    fs::create_directory_symlink(autostart, media / "shows");
    EXPECT_EQ(PrepareUpload("run.desktop"), 0);
    ASSERT_TRUE(ExchangeHead(Head(524, {}, (media / "shows").string()), {}, reply));
    EXPECT_EQ(PrepareUpload("run.desktop"), 0);
    EXPECT_TRUE(fs::is_empty(autostart));
    EXPECT_FALSE(fs::exists(media / "shows.old" / "run.desktop"));

    // Stored outside the root (by hand or by an older version): not
    // followed at the next start.
    server.Stop();
    fs::remove(base / "mediacfg.ini");
    testsupport::WriteFile(base / "mediacfg.ini",
                           "[Setting]\nMediaRoot=/\nMediaFolder=" + autostart.string() + "\n");
    ASSERT_TRUE(StartServer({"HOME=" + home.string()}));
    EXPECT_EQ(ReportedMediaFolder(), media.string());
    EXPECT_EQ(PrepareUpload("run.desktop"), 1);
    EXPECT_TRUE(fs::exists(media / "run.desktop"));
    EXPECT_TRUE(fs::is_empty(autostart));
    const std::string log = Log();
    EXPECT_NE(log.find("media root / refused"), std::string::npos);
    EXPECT_NE(log.find("media folder " + autostart.string() + " refused"), std::string::npos);

    // A root set by hand in a hidden folder of the home: refused as the
    // home is, and the settings record cannot reach the autostart folder.
    server.Stop();
    fs::remove(base / "mediacfg.ini");
    testsupport::WriteFile(base / "mediacfg.ini", "[Setting]\nMediaRoot=" + (home / ".config").string() +
                                                      "\nMediaFolder=" + autostart.string() + "\n");
    ASSERT_TRUE(StartServer({"HOME=" + home.string()}));
    EXPECT_EQ(ReportedMediaFolder(), media.string());
    tagNETHEAD again{};
    ASSERT_TRUE(ExchangeHead(Head(1003), SettingsRecordWith(autostart.string()), again));
    EXPECT_EQ(again.intParam[0], 0);
    EXPECT_EQ(PrepareUpload("run2.desktop"), 1);
    EXPECT_TRUE(fs::is_empty(autostart));
    EXPECT_NE(Log().find("media root " + (home / ".config").string() + " refused"), std::string::npos);

    // The largest honest root in the home: a show folder among the user's videos.
    const fs::path show = home / "Videos" / "show";
    fs::create_directories(show / "day1");
    server.Stop();
    fs::remove(base / "mediacfg.ini");
    testsupport::WriteFile(base / "mediacfg.ini",
                           "[Setting]\nMediaRoot=" + show.string() + "\nMediaFolder=" + show.string() + "\n");
    ASSERT_TRUE(StartServer({"HOME=" + home.string()}));
    EXPECT_EQ(ReportedMediaFolder(), fs::canonical(show).string());
    ASSERT_TRUE(ExchangeHead(Head(1003), SettingsRecordWith((show / "day1").string()), again));
    EXPECT_EQ(again.intParam[0], 1);
    EXPECT_EQ(PrepareUpload("clip2.mp4"), 1);
    EXPECT_TRUE(fs::exists(show / "day1" / "clip2.mp4"));
}

// A picture of a few hundred bytes whose header claims 65,500 x 65,500
// pixels used to be decoded at that size under the command lock, until the
// watchdog ended the server.
TEST_F(HostileInputTest, APictureHeaderClaimingGigabytesIsRefusedAndTheServerKeepsAnswering) {
    const fs::path bomb = dir / "bomb.jpg";
    int status = -1;
    const std::string out = testsupport::RunShell("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=16x8 "
                                                  "-frames:v 1 '" + bomb.string() + "' 2>&1",
                                                  &status);
    ASSERT_EQ(status, 0) << out;
    std::string bytes = testsupport::ReadFile(bomb);
    const size_t sof = bytes.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    ASSERT_LT(sof + 8, bytes.size());
    for (size_t k = 5; k <= 8; ++k) bytes[sof + k] = static_cast<char>(k % 2 ? 0xFF : 0xDC);  // 65,500 each way
    testsupport::WriteFile(bomb, bytes);

    ASSERT_TRUE(StartServer());
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(901), {}, reply));
    const long rssBefore = ProcStatus(pid, "VmRSS");
    ASSERT_GT(rssBefore, 0);
    for (int i = 0; i < 3; ++i) {
        // Refused, or taken with the picture left out: either way at once.
        ASSERT_TRUE(ExchangeHead(Head(503, {2}, bomb.string()), {}, reply)) << i;
    }
    ASSERT_TRUE(ExchangeHead(Head(901), {}, reply));
    const long growthKb = ProcStatus(pid, "VmRSS") - rssBefore;
    EXPECT_LT(growthKb, 200L * 1024) << growthKb << " kB";
    EXPECT_EQ(ServersOf(base.string()), std::vector<pid_t>{pid}) << "the server was restarted";
}

// Idle clients of the text port used to get a thread each, without limit.
TEST_F(HostileInputTest, ThousandsOfIdleTextClientsLeaveFewThreadsAndTheServerAnswering) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    const int clients = files.rlim_cur >= 2100 ? 2000 : static_cast<int>(files.rlim_cur) - 100;
    ASSERT_GT(clients, 200);

    ASSERT_TRUE(StartServer());
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = Connect(30101);
        if (fd >= 0) fds.push_back(fd);
    }
    EXPECT_GT(fds.size(), 64u);
    tagNETHEAD reply{};
    EXPECT_TRUE(ExchangeHead(Head(901), {}, reply));
    EXPECT_LT(ProcStatus(pid, "Threads"), 100);
    for (int fd : fds) close(fd);
    EXPECT_TRUE(ExchangeHead(Head(901), {}, reply));
}

// Bodies announced at 200 MiB each used to be reserved whole when their head
// arrived; they now grow as their bytes do.
TEST_F(HostileInputTest, SlowHugeBodiesDoNotReserveTheirAnnouncedSize) {
    ASSERT_TRUE(StartServer());
    const pid_t pid = ServerPid();
    ASSERT_GT(pid, 0);
    tagNETHEAD reply{};
    ASSERT_TRUE(ExchangeHead(Head(901), {}, reply));
    const long rssBefore = ProcStatus(pid, "VmRSS");
    ASSERT_GT(rssBefore, 0);

    const std::string chunk(1 << 20, 'x');
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
        const int fd = Connect(30100);
        ASSERT_GE(fd, 0);
        tagNETHEAD h = Head(1203);
        h.bodyLength = 200u << 20;
        send(fd, &h, sizeof h, MSG_NOSIGNAL);
        send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    // The server has read on: another client is answered.
    EXPECT_TRUE(ExchangeHead(Head(901), {}, reply));
    const long growthKb = ProcStatus(pid, "VmRSS") - rssBefore;
    EXPECT_LT(growthKb, 300L * 1024) << growthKb << " kB";
    for (int fd : fds) close(fd);
    EXPECT_TRUE(ExchangeHead(Head(901), {}, reply));
}

}  // namespace
