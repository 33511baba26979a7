#include "platform/paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "support/support.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// Sets an environment variable for the scope of a test.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Paths, NamesFromOutside) {
    struct Case {
        const char* path;
        const char* last;
        const char* safe;  // nullptr: refused
    };
    const Case cases[] = {
        {"..\\..\\x", "x", "x"},
        {"/etc/x", "x", "x"},
        {"a/b\\c", "c", "c"},
        {"", "", nullptr},
        {".", ".", nullptr},
        {"..", "..", nullptr},
        {"a\\..", "..", nullptr},
        {"dir/", "", nullptr},
        {"d:\\media\\显示.mp4", "显示.mp4", "显示.mp4"},
        {"...", "...", "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LastComponent(c.path), c.last) << c.path;
        auto safe = SafeFileName(c.path);
        if (c.safe)
            EXPECT_EQ(safe, std::optional<std::string>(c.safe)) << c.path;
        else
            EXPECT_FALSE(safe) << c.path;
    }
    EXPECT_FALSE(IsSafeName("a/b"));
    EXPECT_FALSE(IsSafeName("a\\b"));
    EXPECT_FALSE(IsSafeName(std::string_view("a\0b", 3)));
    EXPECT_TRUE(IsSafeName("a b.ini"));
}

TEST(Paths, Joining) {
    EXPECT_EQ(JoinSafe("/base", "x.ini"), std::optional<std::string>("/base/x.ini"));
    EXPECT_EQ(JoinSafe("/base/", "x.ini"), std::optional<std::string>("/base/x.ini"));
    EXPECT_FALSE(JoinSafe("/base", ".."));
    EXPECT_FALSE(JoinSafe("/base", "a/b"));
    EXPECT_FALSE(JoinSafe("/base", ""));
    EXPECT_EQ(JoinPath("/base", "image/background.jpg"), "/base/image/background.jpg");
    EXPECT_EQ(JoinPath("/base/", "/x"), "/base/x");
    EXPECT_EQ(JoinPath("/", "x"), "/x");
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(JoinPath("/base", ""), "/base");
}

TEST(Paths, ProgramFolderHoldsTheProgram) {
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(ProgramFolder(), std::filesystem::path(exe).parent_path().string());
    EXPECT_TRUE(FileExists(JoinPath(ProgramFolder(), std::string(LastComponent(exe)))));
}

TEST(Paths, BaseFolderRule) {
    TempDir dir;
    // A writable program folder is the base folder.
    EXPECT_EQ(detail::ResolveBaseFolderFrom(dir.str(), "app", ""), dir.str());
    // An override wins and is created.
    const std::string over = (dir / "over/base").string();
    EXPECT_EQ(detail::ResolveBaseFolderFrom(dir.str(), "app", over), over);
    EXPECT_TRUE(std::filesystem::is_directory(over));
    // Without a usable program folder: the data folder of the user.
    const std::string gone = (dir / "missing").string();
    {
        EnvVar xdg("XDG_DATA_HOME", (dir / "xdg").c_str());
        EXPECT_EQ(detail::ResolveBaseFolderFrom(gone, "app", ""), (dir / "xdg/app").string());
        EXPECT_TRUE(std::filesystem::is_directory(dir / "xdg/app"));
    }
    {
        EnvVar xdg("XDG_DATA_HOME", "relative/ignored");
        EnvVar home("HOME", dir.str().c_str());
        EXPECT_EQ(detail::ResolveBaseFolderFrom(gone, "app", ""), (dir / ".local/share/app").string());
        EXPECT_TRUE(std::filesystem::is_directory(dir / ".local/share/app"));
    }
}

TEST(Paths, SetBaseFolder) {
    EXPECT_EQ(BaseFolder(), ProgramFolder());
    SetBaseFolder("/srv/wall");
    EXPECT_EQ(BaseFolder(), "/srv/wall");
    SetBaseFolder(ProgramFolder());
}

TEST(Paths, PrivateTempFolder) {
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&s] { s = PrivateTempFolder(); });
    for (auto& t : threads) t.join();
    const std::string folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    for (const auto& s : seen) EXPECT_EQ(s, folder);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST(Paths, TempFilesAreUnique) {
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string f = CreateTempFile(".dmp");
        ASSERT_FALSE(f.empty());
        EXPECT_TRUE(names.insert(f).second) << f;
        EXPECT_EQ(std::filesystem::path(f).parent_path().string(), PrivateTempFolder());
        EXPECT_EQ(std::filesystem::path(f).extension(), ".dmp");
        EXPECT_EQ(std::filesystem::file_size(f), 0u);
    }
    for (const auto& f : names) std::filesystem::remove(f);
}

TEST(Paths, TempFolderIsMadeAgainWhenRemoved) {
    std::string first = PrivateTempFolder();
    ASSERT_EQ(rmdir(first.c_str()), 0);
    std::string again = CreateTempFile();
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(FileExists(again));
    std::filesystem::remove(again);
}

// The private folder is held locked while the process lives: another
// process's start, which looks for folders left by ended ones, sees it in use.
TEST(Paths, PrivateTempFolderIsLockedWhileTheProcessLives) {
    const std::string folder = PrivateTempFolder();
    ASSERT_FALSE(folder.empty());
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    close(fd);
}

// Folders that ended processes of this program left (a crash, a kill) go;
// a live process's folder, another user's, a link, and names of other
// programs or of another form stay.
TEST(Paths, StaleTempFoldersOfEndedProcessesAreRemoved) {
    TempDir root;
    const std::string prefix = "prog.";
    auto folder = [&](const std::string& name) {
        const std::filesystem::path p = root / name;
        std::filesystem::create_directories(p / "sub");
        testsupport::WriteFile(p / "sub" / "file.cg", "x");
        testsupport::WriteFile(p / "file.chd", "y");
        return p;
    };
    const auto crashed = folder("prog.Ab12Cd");
    const auto live = folder("prog.Li7eEe");
    const auto own = folder("prog.0wn000");
    const auto otherProgram = folder("other.Ab12Cd");
    const auto otherForm = folder("prog.Ab12C");
    const auto unfinished = folder("prog.new.Ab12Cd");
    const auto target = folder("target");
    std::filesystem::create_directory_symlink(target, root / "prog.L1nk00");
    std::optional<std::filesystem::path> otherUser;
    if (geteuid() == 0) {
        otherUser = folder("prog.0ther0");
        ASSERT_EQ(chown(otherUser->c_str(), 4242, 4242), 0);
    }

    // A live process holds its folder locked until it ends.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(live.c_str(), O_RDONLY | O_DIRECTORY);
        const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    EXPECT_EQ(detail::RemoveStaleTempFoldersIn(root.str(), prefix, own.string()), 1);
    EXPECT_FALSE(std::filesystem::exists(crashed));
    for (const auto& kept : {live, own, otherProgram, otherForm, unfinished, target})
        EXPECT_TRUE(std::filesystem::exists(kept / "sub" / "file.cg")) << kept;
    EXPECT_TRUE(std::filesystem::is_symlink(root / "prog.L1nk00"));
    if (otherUser) {
        EXPECT_TRUE(std::filesystem::exists(*otherUser / "file.chd"));
    }

    // Once that process has ended, its folder goes too.
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_EQ(detail::RemoveStaleTempFoldersIn(root.str(), prefix, own.string()), 1);
    EXPECT_FALSE(std::filesystem::exists(live));
    EXPECT_TRUE(std::filesystem::exists(own));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

// In a child process: takes the runtime folder, checks it, leaves a file in
// it, notes its path in `note` and ends through exit(), as the programs do.
[[noreturn]] void MakeRuntimeFolderAndExit(const std::string& note) {
    const std::string dir = EnsureRuntimeFolder();
    int bad = 0;
    const char* now = getenv("XDG_RUNTIME_DIR");
    if (dir.empty() || !now || dir != now) bad |= 1;
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 0777) != 0700 || st.st_uid != geteuid())
        bad |= 2;
    if (EnsureRuntimeFolder() != dir) bad |= 4;
    // What Qt or a library puts there goes with the folder.
    if (FILE* f = fopen((dir + "/left-behind").c_str(), "w")) fclose(f);
    if (FILE* n = fopen(note.c_str(), "w")) {
        fputs(dir.c_str(), n);
        fclose(n);
    } else {
        bad |= 8;
    }
    exit(bad);
}

// A program started without a login session makes its own runtime folder,
// private to its user, and leaves nothing behind at exit; one it is given
// stays as it is; one its parent made for itself is not taken over. Each
// case runs in a child process, which ends through exit() as the programs do.
TEST(Paths, ARuntimeFolderIsMadeWhereNoneIsGivenAndGoesAtExit) {
    TempDir tmp;
    const std::string given = (tmp.path() / "given").string();
    const std::string parents = (tmp.path() / "parents").string();
    // As a login session's runtime folder is: its user's alone.
    ASSERT_EQ(mkdir(given.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(parents.c_str(), 0700), 0);
    EnvVar tmpdir("TMPDIR", tmp.path().c_str());
    struct Case {
        const char* what;
        const char* xdg;     // XDG_RUNTIME_DIR, or null for unset
        const char* marker;  // the folder a parent made for itself, or null
        bool makesOwn;
    } const cases[] = {
        {"unset", nullptr, nullptr, true},
        {"empty", "", nullptr, true},
        {"relative", "run", nullptr, true},
        {"given", given.c_str(), nullptr, false},
        {"given, a parent's own elsewhere", given.c_str(), parents.c_str(), false},
        {"the parent's own", parents.c_str(), parents.c_str(), true},
    };
    const std::string note = (tmp.path() / "made").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(note);
        EnvVar xdg("XDG_RUNTIME_DIR", c.xdg);
        EnvVar marker("SV_PRIVATE_RUNTIME_DIR", c.marker);
        EXPECT_EXIT(MakeRuntimeFolderAndExit(note), ::testing::ExitedWithCode(0), "");
        const std::string dir = testsupport::ReadFile(note);
        ASSERT_FALSE(dir.empty());
        if (c.makesOwn) {
            EXPECT_EQ(std::filesystem::path(dir).parent_path(), tmp.path()) << dir;
            EXPECT_NE(dir, parents);
            EXPECT_FALSE(std::filesystem::exists(dir)) << dir << " outlived its program";
        } else {
            EXPECT_EQ(dir, c.xdg);
            EXPECT_TRUE(std::filesystem::exists(dir));
            std::filesystem::remove(dir + "/left-behind");
        }
        EXPECT_TRUE(std::filesystem::is_directory(parents)) << "a parent's folder was removed";
        std::filesystem::remove(parents + "/left-behind");
    }
    // Nothing else was made in the temp folder.
    std::set<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"given", "parents", "made"}));
}

// Runs `body` in a child process and returns its exit code; the child ends
// without the exit handlers (as a kill or a restart ends a server) unless
// the body calls exit itself.
int InChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The runtime folders of this program in the temp folder.
std::set<std::string> RuntimeFoldersIn(const TempDir& tmp) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (e.path().filename().string().find("-runtime.") != std::string::npos) found.insert(e.path().string());
    return found;
}

// A runtime folder of its own goes with an end that skips the exit
// handlers when the program removes it itself; one left by a process that
// ended without (a kill) goes at the next start, while a live process's
// folder stays. A process given a runtime folder removes none.
TEST(Paths, AnOwnRuntimeFolderGoesAtEveryEndAndAStaleOneAtTheNextStart) {
    TempDir tmp;
    EnvVar tmpdir("TMPDIR", tmp.path().c_str());
    EnvVar xdg("XDG_RUNTIME_DIR", nullptr);
    EnvVar marker("SV_PRIVATE_RUNTIME_DIR", nullptr);

    // Ended on the spot with its folder left behind.
    EXPECT_EQ(InChild([] { return EnsureRuntimeFolder().empty() ? 1 : 0; }), 0);
    const std::set<std::string> killed = RuntimeFoldersIn(tmp);
    ASSERT_EQ(killed.size(), 1u);
    // Ended on the spot after removing its own: nothing more is left.
    EXPECT_EQ(InChild([] {
                  const std::string own = EnsureRuntimeFolder();
                  RemoveOwnRuntimeFolder();
                  return own.empty() || std::filesystem::exists(own) ? 1 : 0;
              }),
              0);
    EXPECT_EQ(RuntimeFoldersIn(tmp), killed);

    // A live one holds its folder.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t live = fork();
    ASSERT_GE(live, 0);
    if (live == 0) {
        const char made = EnsureRuntimeFolder().empty() ? 'n' : 'y';
        (void)!write(ready[1], &made, 1);
        char c;
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char made = 0;
    ASSERT_EQ(read(ready[0], &made, 1), 1);
    ASSERT_EQ(made, 'y');
    const std::set<std::string> withLive = RuntimeFoldersIn(tmp);
    ASSERT_EQ(withLive.size(), 2u);

    // The next start removes the killed one's folder only (and its own at
    // its end).
    EXPECT_EQ(InChild([] {
                  EnsureRuntimeFolder();
                  const int removed = RemoveStaleRuntimeFolders();
                  RemoveOwnRuntimeFolder();
                  return removed;
              }),
              1);
    std::set<std::string> left = RuntimeFoldersIn(tmp);
    for (const std::string& k : killed) EXPECT_EQ(left.count(k), 0u) << k << " left behind";
    EXPECT_EQ(left.size(), 1u) << "the live one's alone";
    // Given a runtime folder, a process removes none.
    {
        EnvVar given("XDG_RUNTIME_DIR", tmp.path().c_str());
        EXPECT_EQ(InChild([] {
                      EnsureRuntimeFolder();
                      return RemoveStaleRuntimeFolders();
                  }),
                  0);
    }
    EXPECT_EQ(RuntimeFoldersIn(tmp), left);

    (void)!write(release[1], "x", 1);
    ASSERT_EQ(waitpid(live, nullptr, 0), live);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST(Paths, MakeDirsAndFileExists) {
    TempDir dir;
    EXPECT_TRUE(MakeDirs((dir / "a/b/c").string()));
    EXPECT_TRUE(MakeDirs((dir / "a/b/c").string()));
    EXPECT_TRUE(FileExists((dir / "a/b/c").string()));
    EXPECT_FALSE(FileExists((dir / "none").string()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(MakeDirs(""));
    testsupport::WriteFile(dir / "file", "x");
    EXPECT_FALSE(MakeDirs((dir / "file/sub").string()));
}

}  // namespace
