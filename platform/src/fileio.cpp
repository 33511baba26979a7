/*
 * Saves files so readers see either the old contents or the new: data goes to a fresh temporary
 * file beside the target, is flushed, takes the old file's mode, and is renamed over the target
 * before the folder is flushed. SaveLooksPossible checks the folder, the target's type and free
 * space beforehand. RemoveStaleSaveTemps deletes leftover temporary files. The *At functions do
 * the same work relative to an open folder descriptor.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>

#include "platform/paths.h"

namespace platform {
namespace {

// Loops because write may take fewer bytes than asked, e.g. 10 bytes as 4 then 6; a failed or
// zero-byte write returns false so the loop cannot spin.
bool WriteFully(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "a/b.txt" gives "a", "/b.txt" gives "/", and "b.txt" gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t CurrentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return static_cast<mode_t>(mask);
    }
    return 022;
}

}  // namespace

bool SaveFileAtomically(const std::string& path, std::string_view data) {
    struct stat st {};
    const bool existing = ::stat(path.c_str(), &st) == 0;
    // A short name of our own pattern: a long target name plus a suffix
    // could pass the name limit, and the target is never touched before
    // the rename.
    const std::string dir = FolderOf(path);
    std::string tmp = (dir == "/" ? std::string() : dir) + "/" + kSaveTempPrefix + "XXXXXX";
    // mkostemp fills in the six X's and creates the file with mode 0600, which the fchmod below
    // widens.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteFully(fd, data);
    if (ok && existing) {
        ::fchmod(fd, st.st_mode & 07777);
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Only a privileged process may hand the file back; keep ours otherwise.
        }
    } else if (ok) {
        ::fchmod(fd, 0666 & ~CurrentUmask());
    }
    // Data reaches disk before the rename exposes it. close comes first in the expression so the
    // descriptor is closed even after a failure, and errno is kept across the unlink below for the
    // caller.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    }
    // Flushing the folder makes the rename durable; the file is already in place, so a failure
    // here is ignored.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// On false, errno tells which check failed: the folder, its write and search access, a target that
// is not a regular file, or room.
bool SaveLooksPossible(const std::string& path, uint64_t bytes) {
    const std::string dir = FolderOf(path);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
    // The rename replaces a file, never a folder or a link's target.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0) return false;
    // With 4096-byte blocks, 10000 bytes need 10000 / 4096 + 1 = 3 blocks; a zero block size skips
    // the space test.
    const uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // The temp file is written whole beside the old file before the rename
    // frees the old one's blocks.
    const uint64_t blocksNeeded = block ? bytes / block + 1 : 0;
    if (fs.f_bavail < blocksNeeded || (fs.f_files != 0 && fs.f_favail == 0)) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

}  // namespace platform

namespace platform {

// Deletes regular files named with the save prefix plus exactly six characters, the shape both
// save functions create, and returns the count; lstat keeps links out.
size_t RemoveStaleSaveTemps(const std::string& folder) {
    size_t removed = 0;
    DIR* d = ::opendir(folder.c_str());
    if (!d) return 0;
    const size_t prefix = std::strlen(kSaveTempPrefix);
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix + 6 || name.compare(0, prefix, kSaveTempPrefix) != 0) continue;
        const std::string full = (folder == "/" ? std::string() : folder) + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

}  // namespace platform

namespace platform {

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::string DescriptorPath(int fd) {
    if (fd < 0) return {};
    char buf[4096];
    const ssize_t n = ::readlink(DescriptorAlias(fd).c_str(), buf, sizeof buf);
    // Empty when the link cannot be read, fills the 4096-byte buffer, or is not absolute, as for a
    // pipe or socket.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf || buf[0] != '/') return {};
    std::string path(buf, static_cast<size_t>(n));
    // A removed folder reads back as "<path> (deleted)".
    constexpr std::string_view kGone = " (deleted)";
    // A link ending in " (deleted)" is kept only while fstat shows a link count above zero, so a
    // folder whose own name ends that way still resolves.
    if (path.size() > kGone.size() && path.compare(path.size() - kGone.size(), kGone.size(), kGone) == 0) {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return {};
    }
    return path;
}

std::string DescriptorAlias(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

int OpenInFolder(int folder, const std::string& name, int flags, unsigned mode) {
    if (folder < 0 || !IsSafeName(name)) {
        errno = EINVAL;
        return -1;
    }
    // O_NOFOLLOW makes a link in the last place fail rather than be followed; mode matters only
    // with O_CREAT.
    return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool SaveFileAtomicallyAt(int folder, const std::string& name, std::string_view data) {
    if (folder < 0 || !IsSafeName(name)) {
        errno = EINVAL;
        return false;
    }
    struct stat st {};
    // Only a regular file counts; a link at name is replaced by the rename, not followed, and the
    // new file gets the umask mode.
    const bool existing = ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    std::string tmp;
    int fd = -1;
    // Up to 100 random names; O_EXCL turns a clash into EEXIST and another try, while any other
    // error ends the save.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[8];
        thread_local std::mt19937 random{std::random_device{}()};
        // Masking to 24 bits and %06x give exactly six hex digits, e.g. 0xa3f1 becomes "00a3f1",
        // which with its terminator fits suffix[8].
        std::snprintf(suffix, sizeof suffix, "%06x", static_cast<unsigned>(random()) & 0xFFFFFFu);
        tmp = std::string(kSaveTempPrefix) + suffix;
        fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = WriteFully(fd, data);
    ::fchmod(fd, existing ? (st.st_mode & 07777) : (0666 & ~CurrentUmask()));
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::renameat(folder, tmp.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        const int err = errno;
        ::unlinkat(folder, tmp.c_str(), 0);
        errno = err;
        return false;
    }
    ::fsync(folder);
    return true;
}

}  // namespace platform
