// Command round trips per second against NET_SERVER on loopback, with 1 and
// 50 clients, next to a minimal blocking thread-per-client server of the same
// framing. Prints figures only.
//
// Both servers run on the same processors and the clients on others, as
// clients on other machines would: a client woken on the server's processors
// would take the time the server is measured by. The servers take turns
// (alternating which goes first) and each figure is printed as median,
// minimum and maximum of the turns; the ratio only when the machine was quiet
// at the start. Beside the rates, the server side's CPU time and the whole
// process's context switches per round trip, which tell work apart from
// waiting to be scheduled.
//
//   bench_net_roundtrip [seconds per run] [--turns N] [--server FIRST-LAST] [--clients FIRST-LAST]
//
// By default the first half of the processors serve and the second half run
// the clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lintra/NetServer.h"
#include "lintra/netdef.h"
#include "cpus.h"
#include "turns.h"

namespace {

constexpr uint32_t kBodySize = 64;
auto kRunTime = std::chrono::milliseconds(1500);

bool SendAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool RecvAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void Reply(int socket, const tagNETHEAD& head, const void*, unsigned, const void*) {
    tagNETHEAD answer = head;
    answer.intParam[0] = 1;
    answer.bodyLength = 0;
    SendAll(socket, &answer, sizeof answer);
}

// The reference: one blocking thread per client, nothing else.
class EchoServer {
public:
    EchoServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, SOMAXCONN);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) break;
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients_.emplace_back([c] {
                    tagNETHEAD head;
                    std::vector<char> body;
                    while (RecvAll(c, &head, sizeof head)) {
                        if (head.bodyLength > lintra::kMaxBodyLength) break;
                        body.resize(head.bodyLength);
                        if (head.bodyLength && !RecvAll(c, body.data(), body.size())) break;
                        Reply(c, head, body.data(), head.bodyLength, nullptr);
                    }
                    close(c);
                });
            }
        });
    }
    ~EchoServer() {
        shutdown(fd_, SHUT_RDWR);
        acceptor_.join();
        for (auto& t : clients_) t.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> clients_;
};

struct Figures {
    double perSecond = 0;
    double serverCpuMicros = 0;  // CPU time of everything but the clients, per round trip
    double switches = 0;         // context switches of the process per round trip
};

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double ContextSwitches() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_nvcsw + ru.ru_nivcsw);
}

// Round trips per second of `clients` connections, each sending one command
// with a small body and waiting for its reply head; the client threads run
// on `cpus`.
Figures Measure(int port, int clients, bench::Cpus cpus) {
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        int fd = Connect(port);
        if (fd < 0) return {};
        fds.push_back(fd);
    }
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::atomic<long> total{0};
    std::mutex cpuMu;
    double clientCpu = 0;
    std::vector<std::thread> threads;
    for (int fd : fds) {
        threads.emplace_back([&, fd] {
            bench::pinTo(cpus.first, cpus.count);
            std::string msg(sizeof(tagNETHEAD) + kBodySize, 'x');
            tagNETHEAD head;
            lintra::InitHead(head, 528);
            head.bodyLength = kBodySize;
            std::memcpy(msg.data(), &head, sizeof head);
            ++ready;
            while (!go) std::this_thread::yield();
            const double cpu0 = ThreadCpuSeconds();
            long n = 0;
            tagNETHEAD answer;
            while (!stop) {
                if (!SendAll(fd, msg.data(), msg.size()) || !RecvAll(fd, &answer, sizeof answer)) break;
                ++n;
            }
            total += n;
            std::lock_guard<std::mutex> lk(cpuMu);
            clientCpu += ThreadCpuSeconds() - cpu0;
        });
    }
    while (ready < clients) std::this_thread::yield();
    const double cpu0 = ProcessCpuSeconds();
    const double cs0 = ContextSwitches();
    auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(kRunTime);
    stop = true;
    // Every client is owed one reply at most: its loop ends with it.
    for (auto& t : threads) t.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu0 - clientCpu;
    const double cs = ContextSwitches() - cs0;
    for (int fd : fds) close(fd);
    Figures f;
    if (total == 0) return f;
    f.perSecond = static_cast<double>(total) / secs;
    f.serverCpuMicros = cpu * 1e6 / static_cast<double>(total);
    f.switches = cs / static_cast<double>(total);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const int cpus = bench::processors();
    bench::Cpus serverCpus{0, std::max(1, cpus / 2)};
    bench::Cpus clientCpus{cpus > 1 ? cpus / 2 : 0, cpus > 1 ? cpus - cpus / 2 : 1};
    int turns = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--turns" && i + 1 < argc) {
            turns = std::max(3, std::atoi(argv[++i]));
        } else if ((a == "--server" || a == "--clients") && i + 1 < argc) {
            if (!bench::ParseCpus(argv[++i], a == "--server" ? serverCpus : clientCpus)) {
                std::fprintf(stderr, "%s wants processors as FIRST-LAST\n", a.c_str());
                return 2;
            }
        } else {
            kRunTime = std::chrono::milliseconds(std::max(100, static_cast<int>(std::atof(a.c_str()) * 1000)));
        }
    }
    const bool quiet = bench::reportLoad("bench_net_roundtrip");
    // The servers' threads are started from here and keep these processors.
    if (!bench::pinTo(serverCpus.first, serverCpus.count)) {
        std::fprintf(stderr, "cannot pin the servers to processors %s\n", bench::CpuText(serverCpus).c_str());
        return 2;
    }
    void* server = NET_SERVER::StartServer(0);
    if (!server) {
        std::fprintf(stderr, "NET_SERVER did not start\n");
        return 1;
    }
    NET_SERVER::SetDataRecvCallback(server, &Reply, nullptr);
    const int serverPort = NET_SERVER::GetServerPort(server);
    EchoServer echo;

    std::printf("command round trips per second on loopback (%u-byte body, %.1f s per run, %d turns); servers on "
                "processors %s, clients on %s\n",
                kBodySize, std::chrono::duration<double>(kRunTime).count(), turns, bench::CpuText(serverCpus).c_str(),
                bench::CpuText(clientCpus).c_str());
    for (int clients : {1, 50}) {
        bench::Turns rateA, rateB, cpuA, cpuB, csA, csB;
        for (int turn = 0; turn < turns; ++turn) {
            Figures a, b;
            if (turn % 2 == 0) {
                a = Measure(serverPort, clients, clientCpus);
                b = Measure(echo.port(), clients, clientCpus);
            } else {
                b = Measure(echo.port(), clients, clientCpus);
                a = Measure(serverPort, clients, clientCpus);
            }
            rateA.add(a.perSecond);
            rateB.add(b.perSecond);
            cpuA.add(a.serverCpuMicros);
            cpuB.add(b.serverCpuMicros);
            csA.add(a.switches);
            csB.add(b.switches);
        }
        std::printf("%d client%s\n", clients, clients == 1 ? "" : "s");
        rateA.print("NET_SERVER round trips", "/s", "%.0f");
        rateB.print("blocking   round trips", "/s", "%.0f");
        cpuA.print("NET_SERVER server CPU", "us per round trip", "%.1f");
        cpuB.print("blocking   server CPU", "us per round trip", "%.1f");
        csA.print("NET_SERVER switches", "per round trip", "%.2f");
        csB.print("blocking   switches", "per round trip", "%.2f");
        bench::printRatio("NET_SERVER / blocking", rateA, rateB, quiet);
    }
    NET_SERVER::StopServer(server);
    return 0;
}
