// Starting and stopping the whole display server program in a test, and
// talking to it on its fixed ports. The tests that use this run in a private
// network namespace under their own X server.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lintra/netdef.h"
#include "support/support.h"

extern char** environ;

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The program lies beside the test program (build/bin).
inline std::string ProgramPath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "solvane").string(); }

// A display server's first frame waits for the GL driver's shaders: the
// servers a test starts build them once for the whole build folder, not at
// every start (no leak check runs in servers, so the cache's writer thread
// is no trouble there). Nothing where the build folder is not known.
inline std::vector<std::string> ServerShaderCacheEnv() {
#ifdef SV_BINARY_DIR
    return {"MESA_SHADER_CACHE_DISABLE=false", "MESA_SHADER_CACHE_DIR=" SV_BINARY_DIR "/mesa-shader-cache"};
#else
    return {};
#endif
}

// A connected TCP socket to host:port, or -1.
inline int Connect(uint16_t port, const std::string& host = "127.0.0.1") {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

inline bool ReadExactly(int fd, void* buf, size_t n) {
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Sends a head on the command port and reads the reply head and its body.
inline bool Exchange(uint32_t code, tagNETHEAD& reply, std::string* body = nullptr,
                     const std::string& host = "127.0.0.1") {
    const int fd = Connect(30100, host);
    if (fd < 0) return false;
    tagNETHEAD head{};
    head.command = code;
    bool ok = send(fd, &head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head) &&
              ReadExactly(fd, &reply, sizeof reply);
    if (ok && reply.bodyLength > 0) {
        std::string b(reply.bodyLength, '\0');
        ok = ReadExactly(fd, b.data(), b.size());
        if (body) *body = b;
    }
    close(fd);
    return ok;
}

// A head of the command with its integer parameters from +4 on and its text.
inline tagNETHEAD CommandHead(uint32_t code, std::initializer_list<int32_t> ints = {}, const std::string& text = {}) {
    tagNETHEAD h{};
    h.command = code;
    size_t k = 0;
    for (int32_t v : ints)
        if (k < 10) h.intParam[k++] = v;
    std::memcpy(h.textParam, text.data(), std::min(text.size(), sizeof h.textParam - 1));
    return h;
}

// One connection to the command port kept for many commands, as the console
// and a peer keep theirs; each reply is waited for at most `deadline`. A
// failed exchange drops the connection and the next one connects anew.
class CommandLink {
public:
    explicit CommandLink(std::chrono::seconds deadline = 60s) : m_deadline(deadline) {}
    ~CommandLink() { Drop(); }
    CommandLink(const CommandLink&) = delete;
    CommandLink& operator=(const CommandLink&) = delete;
    bool Exchange(tagNETHEAD head, const std::string& body, tagNETHEAD& reply, std::string* replyBody = nullptr) {
        if (m_fd < 0) {
            m_fd = Connect(30100);
            if (m_fd < 0) return false;
            timeval tv{static_cast<time_t>(m_deadline.count()), 0};
            setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        head.bodyLength = static_cast<uint32_t>(body.size());
        bool ok = send(m_fd, &head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head) &&
                  (body.empty() || send(m_fd, body.data(), body.size(), MSG_NOSIGNAL) ==
                                       static_cast<ssize_t>(body.size())) &&
                  ReadExactly(m_fd, &reply, sizeof reply);
        std::string b;
        if (ok && reply.bodyLength > 0) {
            b.assign(reply.bodyLength, '\0');
            ok = ReadExactly(m_fd, b.data(), b.size());
        }
        if (replyBody) *replyBody = b;
        if (!ok) Drop();
        return ok;
    }

private:
    void Drop() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    std::chrono::seconds m_deadline;
    int m_fd = -1;
};

// Reads an answer of the text port: "ok", "fail" or "invalid" (answers carry
// no terminator), or whatever came before the deadline.
inline std::string ReadAnswer(int fd, std::chrono::milliseconds deadline = 5s) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got != "ok" && got != "fail" && got != "invalid" && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

inline std::string TextCommand(const std::string& line, const std::string& host = "127.0.0.1",
                               std::chrono::milliseconds deadline = 5s) {
    const int fd = Connect(30101, host);
    if (fd < 0) return "<no connection>";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string answer = ReadAnswer(fd, deadline);
    close(fd);
    return answer;
}

using testsupport::ReadProcFile;

// A value of /proc/<pid>/status ("Threads"; "VmRSS", "VmHWM" in kB); -1 when
// absent.
inline long ProcStatus(pid_t pid, const std::string& key) {
    std::istringstream in(ReadProcFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Pids of display servers started with this base folder (a restarted server
// is no child of the test).
inline std::vector<pid_t> ServersOf(const std::string& baseDir) {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string cmd = ReadProcFile(e.path() / "cmdline");
        if (cmd.find("solvane") != std::string::npos && cmd.find(baseDir) != std::string::npos &&
            cmd.find("/bin/sh") == std::string::npos)
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

inline bool IsZombieOrGone(pid_t pid) {
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

class Server {
public:
    // Runs the program in the network namespace open at fd (for servers
    // beside each other on the same ports); -1: the test's own namespace.
    void SetNetworkNamespace(int fd) { netnsFd_ = fd; }
    // Runs the program with its own host name, looked up through hostsFile
    // in place of /etc/hosts (private UTS and mount namespaces); empty: the
    // machine's.
    void SetHostName(const std::string& name, const std::string& hostsFile) {
        hostName_ = name;
        hostsFile_ = hostsFile;
    }

    // Holds the program to this many open descriptors (its soft and hard
    // limit, so that it cannot raise it); 0: the test's own limit.
    void SetDescriptorLimit(rlim_t n) { fileLimit_ = n; }
    // Runs the program at this nice value, on these processors only (every
    // thread it starts inherits both); empty: the test's own.
    void SetScheduling(int nice, const std::vector<int>& cpus) {
        nice_ = nice;
        cpus_ = cpus;
    }

    // Starts the program with extra environment entries ("NAME=value").
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errFile) {
        std::vector<std::string> argv = {ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // An override replaces the inherited variable of the same name.
        auto overridden = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            for (const auto& o : env)
                if (o.compare(0, name.size(), name) == 0) return true;
            return false;
        };
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e)
            if (!overridden(*e)) envs.push_back(*e);
        envs.insert(envs.end(), env.begin(), env.end());
        std::vector<char*> a, en;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) en.push_back(s.data());
        en.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
            if (netnsFd_ >= 0 && setns(netnsFd_, CLONE_NEWNET) != 0) _exit(126);
            if (fileLimit_ > 0) {
                const rlimit files{fileLimit_, fileLimit_};
                if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(124);
            }
            if (nice_ != 0 && setpriority(PRIO_PROCESS, 0, nice_) != 0) _exit(123);
            if (!cpus_.empty()) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : cpus_) CPU_SET(cpu, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(122);
            }
            if (!hostName_.empty() &&
                (unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0 ||
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 sethostname(hostName_.data(), hostName_.size()) != 0 ||
                 mount(hostsFile_.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0))
                _exit(125);
            execve(a[0], a.data(), en.data());
            _exit(127);
        }
        return true;
    }
    // Waits for the end with a deadline; the exit code, or -1 on time-out.
    int Wait(std::chrono::milliseconds deadline) {
        if (pid_ <= 0) return status_;
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            const pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    // SIGTERM, then SIGKILL after the deadline; the exit code.
    int Stop(std::chrono::milliseconds deadline = 30s) {
        if (pid_ <= 0) return status_;
        kill(pid_, SIGTERM);
        const int rc = Wait(deadline);
        if (rc >= 0) return rc;
        kill(pid_, SIGKILL);
        return Wait(5s);
    }
    pid_t Pid() const { return pid_; }
    ~Server() { Stop(); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int netnsFd_ = -1;
    rlim_t fileLimit_ = 0;
    int nice_ = 0;
    std::vector<int> cpus_;
    std::string hostName_;
    std::string hostsFile_;
};

// The first `count` processors this test may run on.
inline std::vector<int> TestProcessors(size_t count) {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < count; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// A process spinning on each of the given processors, at the test's own
// nice value, for as long as the object lives. Each ends by itself after
// `limit` and with the test, whatever happens to the test.
class BusyProcessors {
public:
    explicit BusyProcessors(const std::vector<int>& cpus, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const pid_t parent = getpid();
        for (int cpu : cpus) {
            const pid_t pid = fork();
            if (pid < 0) continue;
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                alarm(static_cast<unsigned>(limit.count()));
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                sched_setaffinity(0, sizeof set, &set);
                for (;;) asm volatile("");
            }
            pids_.push_back(pid);
        }
    }
    ~BusyProcessors() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    BusyProcessors(const BusyProcessors&) = delete;
    BusyProcessors& operator=(const BusyProcessors&) = delete;
    size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// A disk kept busy for as long as the object lives: two shells each
// writing a large file in `folder` over and over, each time synced to the
// disk. They stop by themselves after `limit`, and once the test is gone,
// whatever happens to the test.
class BusyDisk {
public:
    explicit BusyDisk(const fs::path& folder, std::chrono::seconds limit = std::chrono::seconds(120))
        : folder_(folder) {
        const pid_t parent = getpid();
        const std::string writer = "end=$(($(date +%s) + " + std::to_string(limit.count()) +
                                   ")); while [ \"$(date +%s)\" -lt \"$end\" ] && kill -0 " +
                                   std::to_string(parent) + " 2>/dev/null; do dd if=/dev/zero of='" +
                                   (folder / "busy-disk").string() +
                                   "$k' bs=1M count=256 conv=fdatasync 2>/dev/null; done";
        const std::string loop = "for k in 1 2; do (" + writer + ") & done; wait";
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            execl("/bin/sh", "sh", "-c", loop.c_str(), nullptr);
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~BusyDisk() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        for (const char* k : {"1", "2"}) fs::remove(folder_ / (std::string("busy-disk") + k), ec);
    }
    BusyDisk(const BusyDisk&) = delete;
    BusyDisk& operator=(const BusyDisk&) = delete;
    bool Running() const { return pid_ > 0; }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

inline bool WaitForPort(uint16_t port, std::chrono::milliseconds deadline = 10s,
                        const std::string& host = "127.0.0.1") {
    return testsupport::WaitUntil(
        [&] {
            const int fd = Connect(port, host);
            if (fd < 0) return false;
            close(fd);
            return true;
        },
        deadline);
}

class SolvaneProgramFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(base);
        fs::create_directories(tmp);
    }
    void TearDown() override {
        server.Stop();
        // A restarted server is no child: end it by its id.
        for (pid_t pid : ServersOf(base.string())) {
            kill(pid, SIGTERM);
            testsupport::WaitUntil([&] { return IsZombieOrGone(pid); }, 10s);
            if (!IsZombieOrGone(pid)) kill(pid, SIGKILL);
        }
    }
    // Starts the server and waits until both command ports answer; with
    // `untilPortsAnswer` false, only until the process runs (its first frame,
    // seconds of shader building on a software driver, comes before the
    // ports).
    bool StartServer(const std::vector<std::string>& env = {}, bool untilPortsAnswer = true) {
        // A login session has its own runtime folder; without one Qt would
        // make one in the temp folder, which the last test checks is left empty.
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        // The GL driver is unloaded before the leak check at exit, so its
        // leaks cannot be told from ours: the whole program is checked for
        // memory errors only (the libraries' own tests check leaks).
        std::vector<std::string> all = {"TMPDIR=" + tmp.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                                        "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0"};
        const std::vector<std::string> cache = ServerShaderCacheEnv();
        all.insert(all.end(), cache.begin(), cache.end());
        // A variable the test gives replaces the default of that name.
        std::erase_if(all, [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        });
        all.insert(all.end(), env.begin(), env.end());
        if (!server.Start({"--base-dir", base.string()}, all, (dir / "stderr.txt").string())) return false;
        return !untilPortsAnswer || (WaitForPort(30100, 90s) && WaitForPort(30101, 90s));
    }
    std::string Log() {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(base / "log", ec)) all += testsupport::ReadFile(e.path());
        return all;
    }

    testsupport::TempDir dir;
    fs::path base = dir / "wall";
    fs::path tmp = dir / "tmp";
    fs::path runtime = dir / "run";
    Server server;
};

}  // namespace e2e
