/*
 * Implements the helpers declared in support.h with POSIX and standard-library calls: temporary
 * folders, polling, whole-file reads and writes, shell commands, loopback sockets, and listings of
 * this process's descriptors from /proc/self/fd. The functions share no state of their own;
 * FindCommaDecimalLocale changes the process-wide LC_NUMERIC locale and puts it back before it
 * returns.
 */
#include "support/support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable string rather
    // than a temporary path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "svtest.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; a folder that cannot be removed
    // is left behind without a report.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    // Asked every 2 ms whatever it costs: a condition that samples a moving
    // wall (a screen grab) must see it often enough to catch a frame.
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!pred()) {
        // Past the deadline pred is asked once more, so a condition that became true during the
        // last sleep still counts.
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string ReadProcFile(const std::filesystem::path& p) {
    std::string out;
    // A file that cannot be opened, or a process already gone, gives an empty string; a read error
    // ends the loop but keeps what was read before it.
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RunShell(const std::string& cmd, int* status) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = pclose(f);
    // A command ended by a signal reports -1 rather than an exit code.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

int BindLoopback(int type, uint16_t& port) {
    const int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port stays 0 from a{}, so bind lets the kernel choose one and getsockname reads it back.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(s);
        return -1;
    }
    port = ntohs(a.sin_port);
    return s;
}

int OpenFdCount() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count - 1;  // the descriptor of the listing itself
}

std::map<int, std::string> OpenFds() {
    std::map<int, std::string> fds;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return fds;
    const int own = dirfd(d);
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = atoi(e->d_name);
        // The listing's own descriptor is skipped so that a baseline and a later listing do not
        // differ by it.
        if (fd == own) continue;
        char target[512];
        // The link text is not null-terminated; n gives its length, targets over 511 bytes are
        // cut, and a failed read shows as "?".
        const ssize_t n = readlinkat(own, e->d_name, target, sizeof target - 1);
        fds[fd] = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string("?");
    }
    closedir(d);
    return fds;
}

std::string NewFds(const std::map<int, std::string>& before, const std::map<int, std::string>& now) {
    std::string out;
    for (const auto& [fd, target] : now) {
        const auto it = before.find(fd);
        // A reused number counts as new: fd 7 was "socket:[10]" and is now "socket:[12]", so "7 ->
        // socket:[12]" is reported.
        if (it == before.end() || it->second != target) out += std::to_string(fd) + " -> " + target + "\n";
    }
    return out;
}

std::string FindCommaDecimalLocale() {
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "de_DE"};
    const char* saved = setlocale(LC_NUMERIC, nullptr);
    // The query's result may be overwritten by the next setlocale, so it is copied before any
    // candidate is tried.
    std::string keep = saved ? saved : "C";
    for (const char* name : candidates) {
        if (setlocale(LC_NUMERIC, name)) {
            bool comma = std::strcmp(localeconv()->decimal_point, ",") == 0;
            // The caller's locale is restored before the result is used, so it is unchanged
            // whichever way the search ends.
            setlocale(LC_NUMERIC, keep.c_str());
            if (comma) return name;
        }
    }
    setlocale(LC_NUMERIC, keep.c_str());
    return {};
}

}  // namespace testsupport
