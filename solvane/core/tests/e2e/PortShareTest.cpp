// The display server's ports shared out under a flood from its show network:
// a show controller that connects while silent connections pour into the
// text port is answered, and a command port held full leaves the server the
// descriptors that uploads, pictures and the text port need. Each test runs
// the program in a private network namespace.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lintra/KestraneStageServer.h"
#include "lintra/netdef.h"
#include "platform/packed.h"
#include "support/ProgramHarness.h"

namespace {

using namespace e2e;

// A connection to a port of the server from a chosen loopback address (a
// peer of its own); -1 on failure.
int ConnectFrom(const std::string& source, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

// The server closed the connection (within a deadline).
bool ClosedByServer(int fd) {
    return testsupport::WaitUntil(
        [fd] {
            char c;
            pollfd p{fd, POLLIN, 0};
            return poll(&p, 1, 0) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
        },
        10s);
}

// Connections to the port that their peer has closed and the server still
// holds (CLOSE_WAIT): until it lets them go they take places.
int ClosedButHeld(uint16_t port) {
    std::istringstream table(testsupport::ReadProcFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);  // the heading
    int n = 0;
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if ((fields >> slot >> local >> remote >> state) && local.size() > 5 &&
            local.compare(local.size() - 5, 5, wanted) == 0 && state == "08")
            ++n;
    }
    return n;
}

// The server has let go of the connections its start was awaited with.
bool StartProbesGone() {
    return testsupport::WaitUntil([] { return ClosedButHeld(30100) == 0 && ClosedButHeld(30101) == 0; }, 30s);
}

struct Held {
    std::vector<int> fds;
    ~Held() { CloseAll(); }
    void CloseAll() {
        for (int fd : fds) close(fd);
        fds.clear();
    }
};

bool Answered(const std::string& answer) { return answer == "ok" || answer == "fail"; }

using PortShareTest = SolvaneProgramFixture;

// 63 silent connections, then a show controller and more silent ones, one
// every 100 ms: from as many addresses, or all from the controller's. The
// newcomers are refused while the others are within their grace for a first
// command, and the controller's command a second later is answered.
class TextPortFloodTest : public SolvaneProgramFixture {
protected:
    void ControllerDuringAFlood(std::string (*flood)(int), const std::string& controllerSource) {
        ASSERT_TRUE(StartServer());
        ASSERT_TRUE(StartProbesGone());
        for (int i = 0; i < 63; ++i) {
            const int fd = ConnectFrom(flood(i), 30101);
            ASSERT_GE(fd, 0) << i;
            held.fds.push_back(fd);
        }
        std::this_thread::sleep_for(100ms);  // pacing, as the flood comes
        const int controller = ConnectFrom(controllerSource, 30101);
        ASSERT_GE(controller, 0);
        held.fds.push_back(controller);
        for (int i = 63; i < 73; ++i) {
            std::this_thread::sleep_for(100ms);
            const int fd = ConnectFrom(flood(i), 30101);
            ASSERT_GE(fd, 0) << i;
            held.fds.push_back(fd);
        }
        EXPECT_TRUE(ClosedByServer(held.fds.back()));

        const std::string pause = "pause";
        ASSERT_EQ(send(controller, pause.data(), pause.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pause.size()));
        const std::string answer = ReadAnswer(controller, 20s);
        EXPECT_TRUE(Answered(answer)) << "'" << answer << "'";
    }
    Held held;
};

TEST_F(TextPortFloodTest, AControllerConnectingDuringAFloodFromManyAddressesIsAnswered) {
    ControllerDuringAFlood([](int i) { return "127.20.0." + std::to_string(i + 1); }, "127.20.1.1");
}

TEST_F(TextPortFloodTest, AControllerConnectingDuringAFloodFromItsOwnAddressIsAnswered) {
    ControllerDuringAFlood([](int) { return std::string("127.21.0.1"); }, "127.21.0.1");
}

// One device fills the text port from a single address with silent
// connections, faster than their grace for a first command runs out: show
// controllers of another address, two of them, still get in and are
// answered, while the device's next connection is refused.
TEST_F(TextPortFloodTest, ControllersOfAnotherAddressAreAnsweredThroughAFloodFromOneAddress) {
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(StartProbesGone());
    for (int i = 0; i < 64; ++i) {
        const int fd = ConnectFrom("127.22.0.1", 30101);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
    }
    const int refused = ConnectFrom("127.22.0.1", 30101);
    ASSERT_GE(refused, 0);
    held.fds.push_back(refused);
    EXPECT_TRUE(ClosedByServer(refused));
    const std::string pause = "pause";
    std::vector<int> controllers;
    for (int k = 0; k < 2; ++k) {
        const int controller = ConnectFrom("127.22.1.1", 30101);
        ASSERT_GE(controller, 0);
        held.fds.push_back(controller);
        controllers.push_back(controller);
        ASSERT_EQ(send(controller, pause.data(), pause.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pause.size()));
        const std::string answer = ReadAnswer(controller, 20s);
        EXPECT_TRUE(Answered(answer)) << k << ": '" << answer << "'";
    }
    const int newcomer = ConnectFrom("127.22.0.1", 30101);
    ASSERT_GE(newcomer, 0);
    held.fds.push_back(newcomer);
    EXPECT_TRUE(ClosedByServer(newcomer));
    ASSERT_EQ(send(controllers[0], pause.data(), pause.size(), MSG_NOSIGNAL), static_cast<ssize_t>(pause.size()));
    const std::string again = ReadAnswer(controllers[0], 20s);
    EXPECT_TRUE(Answered(again)) << "'" << again << "'";
}

// Clients of their own addresses, each having completed a command, hold the
// text port and then the command port full (the server held to 512
// descriptors, so that it fills soon): newcomers are refused, while the
// console's session, connected before, still uploads a file and loads a
// picture, and a text client is answered. The full command port used to
// take every descriptor the process had left.
TEST_F(PortShareTest, AFullCommandPortLeavesUploadsPicturesAndTheTextPortWorking) {
    rlimit mine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
    mine.rlim_cur = std::min<rlim_t>(mine.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
    ASSERT_GE(mine.rlim_cur, 1024u);

    server.SetDescriptorLimit(512);
    ASSERT_TRUE(StartServer());
    ASSERT_TRUE(StartProbesGone());
    const fs::path media = fs::canonical(base / "media");
    const fs::path picture = media / "card.png";
    int status = -1;
    testsupport::RunShell("ffmpeg -v error -f lavfi -i testsrc=size=320x240 -frames:v 1 -y '" + picture.string() + "'",
                          &status);
    ASSERT_EQ(status, 0);
    const fs::path source = dir / "upload.bin";
    std::string bytes(3u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    testsupport::WriteFile(source, bytes);

    CKestraneStageServer console;
    ASSERT_EQ(console.ConnectServer("127.0.0.1", 30100, 10), 1);
    tagNETHEAD ping{};
    lintra::InitHead(ping, 901);
    ASSERT_EQ(console.SendSimpleCommand(ping), 1);

    Held held;
    int controller = -1;
    for (int i = 0; i < 64; ++i) {
        const int fd = ConnectFrom("127.23.0." + std::to_string(i + 1), 30101);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        ASSERT_EQ(send(fd, "pause", 5, MSG_NOSIGNAL), 5);
        ASSERT_TRUE(Answered(ReadAnswer(fd, 20s))) << i;
        controller = fd;
    }
    int answered = 0;
    for (int i = 0; i < 600; ++i) {
        const int fd = ConnectFrom("127.22." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1), 30100);
        ASSERT_GE(fd, 0) << i;
        held.fds.push_back(fd);
        tagNETHEAD head{};
        lintra::InitHead(head, 901);
        tagNETHEAD reply{};
        if (send(fd, &head, sizeof head, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof head) &&
            ReadExactly(fd, &reply, sizeof reply)) {
            if (reply.bodyLength > 0) {
                std::string body(reply.bodyLength, '\0');
                ASSERT_TRUE(ReadExactly(fd, body.data(), body.size()));
            }
            ++answered;
        }
    }
    // The port filled up and turned the rest away.
    ASSERT_GT(answered, 100);
    ASSERT_LT(answered, 600);

    EXPECT_EQ(console.UploadFile(source.string().c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(testsupport::ReadFile(media / "upload.bin") == bytes);

    tagNETHEAD load{};
    lintra::InitHead(load, 503);
    load.intParam[0] = 2;  // a picture
    platform::CopyTextField(load.textParam, sizeof load.textParam, picture.string().c_str());
    ASSERT_EQ(console.SendSimpleCommand(load), 1);
    EXPECT_EQ(load.intParam[0], 1) << "the picture was not loaded";

    ASSERT_EQ(send(controller, "pause", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(Answered(ReadAnswer(controller, 20s)));
}

}  // namespace
