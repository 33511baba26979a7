/*
 * Works out where a program keeps its files and temporary data: the base folder and a private
 * temporary folder made once per process. The base folder comes from an override, the program's
 * own folder if writable, or the XDG data folder. The temporary folder is held under an flock
 * while the process lives and is removed at exit. Sweeps use that lock to tell abandoned folders
 * from live ones. Name helpers keep names to a single path component.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Guards g_baseFolder, g_tempFolder and the temp-folder bookkeeping in the functions that change
// them.
std::mutex g_pathsMutex;
std::string g_baseFolder;
std::string g_tempFolder;

// HOME if set and non-empty, else the password entry's home, else /tmp.
std::string HomeFolder() {
    if (const char* home = getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

bool IsDir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The private temp folder is held locked (flock on the folder's own
// descriptor) while its process lives, so a later start can tell a folder
// its owner left behind (a crash, a kill) from one still in use.
int g_tempLockFd = -1;
pid_t g_tempOwner = 0;
bool g_tempEnded = false;

// Built from the short program name, e.g. "editor" gives "editor."; a name IsSafeName rejects
// becomes "program".
std::string TempFolderPrefix() {
    std::string name = program_invocation_short_name;
    if (!IsSafeName(name)) name = "program";
    return name + ".";
}

std::vector<std::string> TempRoots() {
    std::vector<std::string> roots;
    // TMPDIR counts only when absolute; /tmp follows unless already first, so TMPDIR=/var/tmp
    // gives {/var/tmp, /tmp}.
    if (const char* tmp = getenv("TMPDIR"); tmp && tmp[0] == '/') roots.emplace_back(tmp);
    if (roots.empty() || roots.front() != "/tmp") roots.emplace_back("/tmp");
    return roots;
}

// Whether name is prefix and six letters or digits: a folder PrivateTempFolder makes.
bool IsTempFolderName(const std::string& name, const std::string& prefix) {
    // A folder still under its prefix + "new.XXXXXX" name is ten characters past the prefix, so
    // sweeps never match one mid-creation.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

void RemoveTempFolderAtExit() {
    // A forked child that exits leaves its parent's folder alone.
    if (getpid() == g_tempOwner) RemovePrivateTempFolder();
}

}  // namespace

namespace detail {
// The folder is made under a temporary name, locked, and only then renamed to its final name with
// RENAME_NOREPLACE, so no sweep finds it at that name unlocked. A clash on the final name (EEXIST)
// retries, up to 8 times; any other failure returns empty. On success the new lock replaces
// lockFd, and closing the old descriptor releases the previous folder's lock.
std::string MakeLockedFolder(const std::string& root, const std::string& prefix, int& lockFd) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string made = JoinPath(root, prefix + "new.XXXXXX");
        if (!::mkdtemp(made.data())) return {};  // mode 0700
        const int fd = ::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (fd >= 0) ::close(fd);
            ::rmdir(made.c_str());
            return {};
        }
        // The final name reuses the six characters mkdtemp chose.
        const std::string named = JoinPath(root, prefix + made.substr(made.size() - 6));
        if (::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, named.c_str(), RENAME_NOREPLACE) == 0) {
            if (lockFd >= 0) ::close(lockFd);
            lockFd = fd;
            return named;
        }
        const int e = errno;
        ::close(fd);
        ::rmdir(made.c_str());
        if (e != EEXIST) return {};
    }
    return {};
}
}  // namespace detail

std::string_view LastComponent(std::string_view path) {
    // Both separators count: "a/b\c" gives "c", and "dir/" gives an empty name.
    size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The explicit length 3 puts the NUL into the set; a plain literal would stop at it.
    return name.find_first_of(std::string_view("\\/\0", 3)) == std::string_view::npos;
}

std::optional<std::string> SafeFileName(std::string_view path) {
    std::string_view name = LastComponent(path);
    if (!IsSafeName(name)) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> JoinSafe(const std::string& base, std::string_view name) {
    if (!IsSafeName(name)) return std::nullopt;
    return JoinPath(base, std::string(name));
}

// One slash between parts: ("/tmp", "/x") and ("/tmp/", "x") both give "/tmp/x"; a rest of only
// slashes gives base plus a slash.
std::string JoinPath(const std::string& base, const std::string& rest) {
    if (base.empty()) return rest;
    if (rest.empty()) return base;
    std::string out = base;
    if (out.back() != '/') out += '/';
    size_t skip = rest.find_first_not_of('/');
    if (skip == std::string::npos) return out;
    out.append(rest, skip);
    return out;
}

std::string ProgramFolder() {
    // Computed once; if /proc/self/exe cannot be read, the working folder at that moment is used.
    static const std::string folder = [] {
        std::error_code ec;
        std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || exe.empty()) return std::filesystem::current_path(ec).string();
        return exe.parent_path().string();
    }();
    return folder;
}

namespace detail {
// Order: an override, made absolute and created; else the program folder if writable; else
// XDG_DATA_HOME or ~/.local/share, joined with appName and created. A trailing slash is dropped
// from the override except when it is "/".
std::string ResolveBaseFolderFrom(const std::string& programFolder, const std::string& appName,
                                  const std::string& overrideDir) {
    std::error_code ec;
    if (!overrideDir.empty()) {
        // Absolute, so that a later change of the working folder cannot move it.
        std::string dir = std::filesystem::absolute(overrideDir, ec).lexically_normal().string();
        if (ec) dir = overrideDir;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        MakeDirs(dir);
        return dir;
    }
    if (!programFolder.empty() && ::access(programFolder.c_str(), W_OK) == 0) return programFolder;
    // A relative XDG_DATA_HOME is to be ignored.
    const char* xdg = getenv("XDG_DATA_HOME");
    std::string data = (xdg && xdg[0] == '/') ? std::string(xdg) : JoinPath(HomeFolder(), ".local/share");
    std::string dir = JoinPath(data, appName);
    MakeDirs(dir);
    return dir;
}
}  // namespace detail

std::string ResolveBaseFolder(const std::string& appName, const std::string& overrideDir) {
    return detail::ResolveBaseFolderFrom(ProgramFolder(), appName, overrideDir);
}

void SetBaseFolder(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    g_baseFolder = dir;
}

const std::string& BaseFolder() {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    // Beside the program until start-up decides otherwise.
    if (g_baseFolder.empty()) g_baseFolder = ProgramFolder();
    return g_baseFolder;
}

// Only the first success records the owner pid and registers the exit hook. A folder made again
// after outside removal keeps both, and its new lock replaces the old one through g_tempLockFd.
std::string PrivateTempFolder() {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    // None once the process has removed it on its way out.
    if (g_tempEnded) return {};
    // Made again if a cleaner removed it while we ran.
    if (!g_tempFolder.empty() && IsDir(g_tempFolder)) return g_tempFolder;
    const bool first = g_tempFolder.empty();
    const std::string prefix = TempFolderPrefix();
    for (const std::string& root : TempRoots()) {
        std::string made = detail::MakeLockedFolder(root, prefix, g_tempLockFd);
        if (made.empty()) continue;
        g_tempFolder = std::move(made);
        if (first) {
            g_tempOwner = getpid();
            atexit(RemoveTempFolderAtExit);
        }
        return g_tempFolder;
    }
    return {};
}

void RemovePrivateTempFolder() {
    std::lock_guard<std::mutex> lock(g_pathsMutex);
    // Set first so PrivateTempFolder makes nothing more, even if no folder exists yet.
    g_tempEnded = true;
    if (g_tempFolder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(g_tempFolder, ec);
}

// Calls PrivateTempFolder, making this process's folder if none exists, then sweeps its parent for
// the same prefix.
int RemoveStaleTempFolders() {
    // Looked for where this process makes its own: its end leaves nothing
    // elsewhere, and other roots may hold other programs' files.
    const std::string own = PrivateTempFolder();
    if (own.empty()) return 0;
    const std::string root = std::filesystem::path(own).parent_path().string();
    return detail::RemoveStaleTempFoldersIn(root, TempFolderPrefix(), own);
}

namespace detail {
int RemoveStaleTempFoldersIn(const std::string& root, const std::string& prefix, const std::string& own) {
    int removed = 0;
    DIR* dir = ::opendir(root.c_str());
    if (!dir) return 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!IsTempFolderName(name, prefix)) continue;
        const std::string path = JoinPath(root, name);
        struct stat st {};
        // Only this user's own folders, never through a link.
        if (path == own || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Locked: its process lives. Free: its process is gone.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ec;
            // The lock this sweep takes is dropped by the close below; only a removal without
            // error counts.
            std::filesystem::remove_all(path, ec);
            if (!ec) ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}
}  // namespace detail

// mkostemps keeps the suffix after the random part, so ".png" gives a name like tmpXXXXXX.png with
// the X's filled; the file exists, empty and closed, when its path is returned.
std::string CreateTempFile(const std::string& suffix) {
    std::string folder = PrivateTempFolder();
    if (folder.empty()) return {};
    std::string path = JoinPath(folder, "tmpXXXXXX" + suffix);
    int fd = ::mkostemps(path.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

// True whenever dir is a folder afterwards, whether just made or already there.
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return IsDir(dir);
}

// stat follows links, so a broken link counts as absent.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform
