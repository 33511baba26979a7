/*
 * Reports the current process (pid, program path, arguments) and starts programs fully detached.
 * The start is a double fork into a new session whose only extra descriptor is fd 3, the read end
 * of a pipe. This process keeps the write end, so the started program sees end-of-file on fd 3
 * once every copy of the write end is closed, as when this process exits.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>

namespace platform {

ProcessInfo CurrentProcessInfo() {
    ProcessInfo p;
    p.pid = static_cast<int32_t>(getpid());
    char buf[PATH_MAX];
    // readlink adds no terminator, so only n bytes are taken.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) p.executable.assign(buf, static_cast<size_t>(n));
    // A program replaced while it runs (an update) reads as "PATH (deleted)";
    // the path names the new program, which is what a restart should start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (p.executable.size() > kDeleted.size() &&
        p.executable.compare(p.executable.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        access(p.executable.c_str(), X_OK) != 0)
        p.executable.resize(p.executable.size() - kDeleted.size());
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // argv[0] is skipped: "prog\0-a\0b\0" gives {"-a", "b"}, and the trailing NUL ends the loop.
    size_t pos = all.find('\0');
    while (pos != std::string::npos && pos + 1 < all.size()) {
        const size_t end = all.find('\0', pos + 1);
        p.args.push_back(all.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
        pos = end;
    }
    return p;
}

bool SpawnDetachedWithLifeline(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        // The middle process exits 0 whatever fork returns and is reaped by the waitpid below, so
        // true means only that it exited 0, not that execv succeeded.
        if (fork() != 0) _exit(0);
        // When the pipe's read end is already 3, dup2 would do nothing and leave close-on-exec
        // set, so the flag is cleared instead.
        if (fds[0] == 3) {
            fcntl(3, F_SETFD, 0);
        } else {
            dup2(fds[0], 3);
        }
        if (syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
            for (int fd = 4; fd < 1024; ++fd) close(fd);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // fds[1] stays open (close-on-exec) for the rest of the process's life.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
