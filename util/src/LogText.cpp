#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/paths.h"
#include "platform/thread.h"
#include "util/Util.h"
#include "UtilInternal.h"
#include "util/LogBounds.h"
#include "util/LogPrune.h"

namespace util_detail {

std::string ProgramName() {
    static const std::string name = [] {
        char buf[4096];
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0) return std::string("program");
        buf[n] = '\0';
        const char* slash = strrchr(buf, '/');
        return std::string(slash ? slash + 1 : buf);
    }();
    return name;
}

std::string WritableFolder(const std::string& sub) {
    std::string base = platform::BaseFolder();
    if (base.empty()) base = platform::ProgramFolder();
    std::string dir = base + "/" + sub;
    if (platform::MakeDirs(dir) && access(dir.c_str(), W_OK | X_OK) == 0) return dir;
    const std::string temp = platform::PrivateTempFolder();
    // None at the very end of the process: the lines are dropped.
    if (temp.empty()) return dir;
    dir = temp + "/" + sub;
    platform::MakeDirs(dir);
    return dir;
}

}  // namespace util_detail

namespace LOGTEXT {

namespace {

struct FileState {
    std::mutex mu;
    std::string path;
    bool explicitPath = false;
    int day = 0;  // yyyymmdd of a default-path file
    int fd = -1;
    bool tried = false;
    timespec lastTry{};
    int64_t dropped = 0;  // bytes of the file's oldest lines this process dropped
};

struct SinkState {
    std::mutex mu;
    Sink sink = nullptr;
    void* user = nullptr;
};

// Never destroyed: detached threads may log while the process exits.
FileState& Files() {
    static FileState* s = new FileState;
    return *s;
}
SinkState& Sinks() {
    static SinkState* s = new SinkState;
    return *s;
}

thread_local bool t_inSink = false;

int DayOf(const tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

std::string DefaultPath(int day) {
    char name[32];
    snprintf(name, sizeof name, "_%08d.log", day);
    return util_detail::WritableFolder("log") + "/" + util_detail::ProgramName() + name;
}

int Today() {
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    return DayOf(t);
}

// The length of the first `limit` bytes of text, less the bytes of a
// character the limit would split.
size_t CharacterCut(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    size_t cut = limit;
    // A UTF-8 character is at most four bytes: at most three continuation
    // bytes to step back over; bytes that are no UTF-8 are cut where they lie.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? limit : cut;
}

std::string CutMark(size_t whole) { return "...[cut, " + std::to_string(whole) + " bytes in all]"; }

std::string Stamp(const timespec& ts, Level level) {
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char head[96];
    const int n = snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%s] [%ld] ", t.tm_year + 1900,
                           t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                           static_cast<int>(ts.tv_nsec / 1000000), LevelName(level),
                           static_cast<long>(syscall(SYS_gettid)));
    return std::string(head, n > 0 ? std::min(static_cast<size_t>(n), sizeof head - 1) : 0);
}

void CloseLocked(FileState& f) {
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    f.tried = false;
}

void OpenLocked(FileState& f) {
    f.tried = true;
    clock_gettime(CLOCK_MONOTONIC, &f.lastTry);
    if (f.explicitPath) {
        std::string::size_type slash = f.path.rfind('/');
        if (slash != std::string::npos && slash > 0) platform::MakeDirs(f.path.substr(0, slash));
    }
    // Read as well when the file is cut to its bound.
    f.fd = open(f.path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f.fd < 0 && errno == EACCES) f.fd = open(f.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

bool CopyRange(int from, int to, int64_t at, int64_t end) {
    char buf[64 * 1024];
    while (at < end) {
        const ssize_t n = pread(from, buf, static_cast<size_t>(std::min<int64_t>(sizeof buf, end - at)), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
        at += n;
    }
    return true;
}

// Keeps the open file within kMaxLogFileBytes with `incoming` bytes more:
// when they would pass it, the newest half of the file (from a line start)
// goes to a new file under the same name, after a line that says how much
// went. Other processes may append to the same file (a restart's old and new
// server): the file is locked while it is cut, and a writer whose file was
// replaced meanwhile opens the new one.
void KeepWithinBoundLocked(FileState& f, size_t incoming) {
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0) return;
    if (st.st_nlink == 0) {
        CloseLocked(f);
        OpenLocked(f);
        if (f.fd < 0 || fstat(f.fd, &st) != 0) return;
    }
    if (st.st_size + static_cast<int64_t>(incoming) <= kMaxLogFileBytes) return;
    if (flock(f.fd, LOCK_EX) != 0) return;
    // Cut by another process while this one waited: write to its new file.
    if (fstat(f.fd, &st) != 0 || st.st_nlink == 0) {
        CloseLocked(f);  // lets the lock go
        OpenLocked(f);
        return;
    }
    if (st.st_size + static_cast<int64_t>(incoming) <= kMaxLogFileBytes) {
        flock(f.fd, LOCK_UN);
        return;
    }
    const int64_t size = st.st_size;
    int64_t from = std::max<int64_t>(0, size - kMaxLogFileBytes / 2);
    {
        // From the first line that starts in the newest half (a line is at
        // most kMaxLogLineBytes and its stamp).
        char buf[kMaxLogLineBytes + 256];
        const ssize_t n = pread(f.fd, buf, sizeof buf, from);
        const void* nl = n > 0 ? memchr(buf, '\n', static_cast<size_t>(n)) : nullptr;
        if (nl) from += static_cast<const char*>(nl) - buf + 1;
    }
    std::string tmp = f.path + ".XXXXXX.log";
    const int out = mkostemps(tmp.data(), 4, O_CLOEXEC);
    bool ok = out >= 0;
    if (ok) {
        fchmod(out, 0644);
        f.dropped += from;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        const std::string note = Stamp(ts, Level::Info) + "log: the oldest " + std::to_string(f.dropped) +
                                 " bytes of lines were dropped, to keep this file within " +
                                 std::to_string(kMaxLogFileBytes >> 20) + " MiB\n";
        ok = write(out, note.data(), note.size()) == static_cast<ssize_t>(note.size()) &&
             CopyRange(f.fd, out, from, size) && rename(tmp.c_str(), f.path.c_str()) == 0;
        close(out);
        if (!ok) {
            f.dropped -= from;
            unlink(tmp.c_str());
        }
    }
    CloseLocked(f);  // lets the lock go
    OpenLocked(f);
}

void PruneDefaultFolder() { PruneOldLogs(util_detail::WritableFolder("log"), time(nullptr)); }

// Makes sure the file for a line stamped on `day` is open (a default file
// moves to the new date's name at midnight, when old files are pruned).
void EnsureOpenLocked(FileState& f, int day) {
    if (!f.explicitPath && (f.path.empty() || f.day != day)) {
        CloseLocked(f);
        const bool newDay = f.day != 0 && f.day != day;
        f.day = day;
        f.dropped = 0;
        f.path = DefaultPath(day);
        if (newDay) PruneDefaultFolder();
    }
    if (f.fd >= 0) return;
    if (f.tried) {
        // A file that could not be opened is retried at most once a second.
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - f.lastTry.tv_sec < 1) return;
    }
    OpenLocked(f);
}

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;  // dropped: the caller is not told
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// Whether debug lines reach the file: off unless SV_LOG_DEBUG is set (to
// anything but "0") or the program turns them on. A busy show's per-media
// lines would otherwise fill the log with what only a developer reads.
std::atomic<int>& DebugLinesFlag() {
    static std::atomic<int> flag{[] {
        const char* env = std::getenv("SV_LOG_DEBUG");
        return env && *env && std::strcmp(env, "0") != 0 ? 1 : 0;
    }()};
    return flag;
}

bool SinkInstalled() {
    SinkState& s = Sinks();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.sink != nullptr;
}

void Emit(Level level, const char* fmt, va_list ap) {
    if (!fmt) return;
    const bool toFile = level != Level::Debug || DebugLinesFlag().load() != 0;
    if (!toFile && !SinkInstalled()) return;
    const int savedErrno = errno;
    char small[1024];
    std::string big;
    const char* msg = small;
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) {
        errno = savedErrno;
        return;
    }
    if (static_cast<size_t>(n) >= sizeof small) {
        // Formatted no further than a line may go (plus a character).
        const size_t whole = static_cast<size_t>(n);
        big.resize(std::min(whole, kMaxLogLineBytes + 4) + 1);
        vsnprintf(big.data(), big.size(), fmt, ap);
        big.resize(big.size() - 1);
        if (whole > kMaxLogLineBytes) {
            big.resize(CharacterCut(big, kMaxLogLineBytes));
            big += CutMark(whole);
        }
        msg = big.c_str();
        n = static_cast<int>(big.size());
    }

    // Every call is one line, ended here: a message that brings its own
    // line end (some formats carry one) would otherwise leave an empty line.
    while (n > 0 && (msg[n - 1] == '\n' || msg[n - 1] == '\r')) --n;
    if (msg == small) {
        small[n] = '\0';
    } else {
        big.resize(static_cast<size_t>(n));
        msg = big.c_str();
    }
    // Each call is one line: a line end of the caller's own would leave an
    // empty line after it.
    while (n > 0 && (msg[n - 1] == '\n' || msg[n - 1] == '\r')) --n;

    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    std::string line = Stamp(ts, level);
    line.reserve(line.size() + static_cast<size_t>(n) + 1);
    line.append(msg, static_cast<size_t>(n));
    line.push_back('\n');

    if (toFile) {
        FileState& f = Files();
        std::lock_guard<std::mutex> lock(f.mu);
        EnsureOpenLocked(f, DayOf(t));
        KeepWithinBoundLocked(f, line.size());
        // One write per line: with O_APPEND no other writer can split it.
        if (f.fd >= 0) WriteAll(f.fd, line.data(), line.size());
    }
    {
        SinkState& s = Sinks();
        // Held during the call so that removing a sink waits for calls in
        // flight; a sink that logs itself is not called again.
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.sink && !t_inSink) {
            t_inSink = true;
            s.sink(level, msg, s.user);
            t_inSink = false;
        }
    }
    errno = savedErrno;
}

void ThreadLogText(const char* text) { LogError("%s", text ? text : ""); }

// Routes the thread layer's time-out texts into the log once the library is loaded.
struct InstallThreadSink {
    InstallThreadSink() { platform::SetThreadLogSink(&ThreadLogText); }
} g_installThreadSink;

}  // namespace

int PruneOldLogs(const std::string& folder, time_t now, int days) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    const time_t limit = now - static_cast<time_t>(days) * 86400;
    int removed = 0;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() < 5 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < limit && unlink(path.c_str()) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

std::string Field(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::string out(text.substr(0, CharacterCut(text, limit)));
    out += CutMark(text.size());
    return out;
}

void Setpath(const char* path) {
    FileState& f = Files();
    std::lock_guard<std::mutex> lock(f.mu);
    CloseLocked(f);
    f.dropped = 0;
    if (path && *path) {
        f.explicitPath = true;
        f.path = path;
    } else {
        f.explicitPath = false;
        f.day = Today();
        f.path = DefaultPath(f.day);
        PruneDefaultFolder();
    }
    OpenLocked(f);
}

std::string CurrentPath() {
    FileState& f = Files();
    std::lock_guard<std::mutex> lock(f.mu);
    if (!f.explicitPath) {
        const int day = Today();
        if (f.path.empty() || f.day != day) {
            CloseLocked(f);
            f.day = day;
            f.path = DefaultPath(day);
        }
    }
    return f.path;
}

void SetDebugLines(bool on) { DebugLinesFlag().store(on ? 1 : 0); }
bool DebugLines() { return DebugLinesFlag().load() != 0; }

const char* LevelName(Level level) {
    switch (level) {
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Error: return "ERROR";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

void SetSink(Sink sink, void* user) {
    SinkState& s = Sinks();
    std::lock_guard<std::mutex> lock(s.mu);
    s.sink = sink;
    s.user = user;
}

#define SV_LOG_FN(NAME, LEVEL)           \
    void NAME(const char* fmt, ...) {    \
        va_list ap;                      \
        va_start(ap, fmt);               \
        Emit(LEVEL, fmt, ap);            \
        va_end(ap);                      \
    }

SV_LOG_FN(LogInfo, Level::Info)
SV_LOG_FN(LogDebug, Level::Debug)
SV_LOG_FN(LogError, Level::Error)
SV_LOG_FN(LogTrace, Level::Trace)

#undef SV_LOG_FN

}  // namespace LOGTEXT
