// The console's main window connected to two display servers, each in a
// network namespace of its own with its own X server, for the benches that
// time what the operator waits for in the console.
#pragma once

#include <QApplication>
#include <QMessageBox>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kestrane/commandmonitor.h"
#include "kestrane/mainwidget.h"
#include "kestrane/prompt.h"
#include "own_namespace.h"
#include "support/TwoWalls.h"
#include "support/WallWindow.h"
#include "support/support.h"

namespace bench {

// Outside, starts the program again in its own namespace under a private X
// server started inside it (its socket must be reachable from there); inside,
// returns true.
inline bool InNamespaceWithX(int argc, char** argv) {
    if (std::getenv("SV_BENCH_NETNS")) return true;
    const std::string run = SourceDir() + "/tools/netns-run";
    const std::string xvfb = SourceDir() + "/tools/xvfb-test";
    ::setenv("SV_BENCH_NETNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>(run.c_str()), const_cast<char*>(xvfb.c_str())};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(run.c_str(), args.data());
    std::perror("netns-run");
    return false;
}

// A connection to the console's command port, where a show controller
// sends its commands (on this namespace's loopback); -1 when there is none.
inline int ConnectToConsole() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kestrane::monitor::kCommandPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Boxes are answered at once (and shown on the error stream): a real box
// would wait for a person.
class AnsweringPrompts : public kestrane::PromptProvider {
public:
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override {
        std::fprintf(stderr, "box: %s\n", qPrintable(request.text));
        kestrane::PromptAnswer a;
        a.button = request.kind == kestrane::PromptRequest::Question ? QMessageBox::No : QMessageBox::Ok;
        return a;
    }
};

// The servers' environment for a software rasteriser with `threads` threads
// of its own. The tests give it none, which paces a 1080p wall at about a
// dozen pictures a second; a render PC's graphics card draws one in a few
// milliseconds, and three threads draw one in about 40 ms.
inline std::vector<std::string> RasterThreads(int threads) {
    return {"LP_NUM_THREADS=" + std::to_string(threads)};
}
constexpr int kDefaultRasterThreads = 3;

// Two display servers and the console's main window with one 1920 x 1080
// device on each, connected: the shared two walls of the tests.
class ConsoleWall {
public:
    explicit ConsoleWall(const testsupport::TempDir& dir) : dir_(dir) {}

    // Before the QApplication: false (with the reason on the error stream)
    // when a server did not start.
    // `env`: environment entries for both servers.
    bool StartServers(const std::vector<std::string>& env = {}) {
        if (walls_.Start(dir_.path(), env)) return true;
        std::fprintf(stderr, "%s\n", walls_.ErrorText().c_str());
        return false;
    }

    // After the QApplication: false when the console did not connect.
    bool OpenConsole() {
        if (!window_.Open(&prompts_)) return false;
        std::fprintf(stderr, "connected\n");
        return true;
    }

    MainWidget* window() const { return window_.window(); }
    e2e::TwoWalls& walls() { return walls_; }
    e2e::RemoteServer& server(int k) { return walls_.Server(k); }
    // The folder a server runs in.
    std::filesystem::path serverDir(int k) const { return walls_.Folder(k); }

    // Stops (or lets go on) the second display server's process: a server
    // that does not answer, as a hung or very busy one.
    bool Stall(bool on) { return walls_.Server(1).Signal(on ? SIGSTOP : SIGCONT); }

    ~ConsoleWall() { Close(); }

    // Disconnects and closes the console; before the QApplication goes.
    void Close() {
        Stall(false);
        window_.Close();
    }

private:
    const testsupport::TempDir& dir_;
    e2e::TwoWalls walls_;
    AnsweringPrompts prompts_;
    e2e::WallWindow window_{walls_};
};

}  // namespace bench
