// The console program on the demo project, as tools/demo.sh sets it up (two
// whole display servers, each in a namespace of its own), driven through the
// X server as an operator drives it, round after round: play and pause,
// select all and none, a dialog opened and closed. At its default level it
// prints nothing to its terminal while nothing is wrong.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lintra/ClientSession.h"
#include "support/RemoteServer.h"
#include "support/XScreen.h"
#include "support/XTestInput.h"
#include "support/support.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Top {
    Window id;
    int x, y, w, h;
};

// A window may go between listing and asking about it: the question then
// fails, which is no fault of the test.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

// The mapped top-level windows (no window manager: the root's children are
// the program's own windows).
std::vector<Top> mappedTops(Display* dpy) {
    XSetErrorHandler(ignoreXErrors);
    std::vector<Top> tops;
    Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(dpy, root, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.width > 50 &&
                a.height > 50)
                tops.push_back({children[i], a.x, a.y, a.width, a.height});
        }
        if (children) XFree(children);
    }
    return tops;
}

std::optional<Top> mainWindow(Display* dpy) {
    for (const Top& t : mappedTops(dpy))
        if (t.w >= 1000 && t.h >= 600) return t;
    return std::nullopt;
}

// A top-level window other than the main window: a dialog or a box.
std::optional<Top> otherWindow(Display* dpy, Window main) {
    for (const Top& t : mappedTops(dpy))
        if (t.id != main) return t;
    return std::nullopt;
}

// The position in seconds of the server's video (the first one of its media
// list) by the frame query of its handle; none before it has one.
std::optional<double> videoPosition(CClientSession& probe) {
    tagNETHEAD list;
    lintra::InitHead(list, 501);
    void* body = nullptr;
    if (probe.SendAdvancedCommand(list, nullptr, &body) != 1 || !body) return std::nullopt;
    const int count = list.intParam[0];
    const auto* bytes = static_cast<const uint8_t*>(body);
    uint32_t handle = 0;
    for (int i = 0; i < count && handle == 0; ++i) {
        int32_t type = -1;
        std::memcpy(&type, bytes + i * 328 + 288, 4);
        if (type == 0) std::memcpy(&handle, bytes + i * 328 + 308, 4);
    }
    delete[] static_cast<char*>(body);
    if (handle == 0) return std::nullopt;
    tagNETHEAD frame;
    lintra::InitHead(frame, 516);
    frame.intParam[0] = static_cast<int32_t>(handle);
    if (probe.SendSimpleCommand(frame) != 1 || frame.intParam[0] != 1) return std::nullopt;
    double position = 0;
    std::memcpy(&position, reinterpret_cast<const uint8_t*>(&frame) + 44, sizeof position);
    return position;
}

// Two answers a moment apart agree: the server's video stands still.
bool standsStill(CClientSession& probe) {
    const auto a = videoPosition(probe);
    std::this_thread::sleep_for(300ms);
    const auto b = videoPosition(probe);
    return a && b && *a == *b;
}

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    return pid;
}

class QuietConsole : public ::testing::Test {
protected:
    void TearDown() override {
        if (console > 0) {
            kill(console, SIGTERM);
            if (!testsupport::WaitUntil([&] { return waitpid(console, nullptr, WNOHANG) == console; }, 20s)) {
                kill(console, SIGKILL);
                waitpid(console, nullptr, 0);
            }
        }
        if (dpy) XCloseDisplay(dpy);
    }

    std::string printed() const { return testsupport::ReadFile(dir / "console.txt"); }

    testsupport::TempDir dir;
    e2e::RemoteServer a, b;
    testsupport::XTestInput x;
    Display* dpy = XOpenDisplay(nullptr);
    pid_t console = -1;
};

TEST_F(QuietConsole, DrivenRoundAfterRoundOnTheDemoProjectItPrintsNothing) {
    ASSERT_TRUE(dpy && x.ok()) << "no X server with XTest";
    // The demo's media, made as tools/demo.sh makes them.
    const fs::path media = dir / "media";
    fs::create_directories(media);
    int status = -1;
    const std::string made = testsupport::RunShell(
        "cd '" + media.string() +
            "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 10 -pix_fmt yuv420p "
            "clip.mp4 && ffmpeg -nostdin -v error -y -f lavfi -i smptebars=size=640x360 -frames:v 1 picture.png "
            "&& ffmpeg -nostdin -v error -y -i clip.mp4 -frames:v 1 clip.mp4.png 2>&1",
        &status);
    ASSERT_EQ(status, 0) << made;

    ASSERT_TRUE(a.Begin(1, dir / "server1")) << a.ErrorText();
    ASSERT_TRUE(b.Begin(2, dir / "server2")) << b.ErrorText();
    ASSERT_TRUE(a.WaitReady()) << a.ErrorText();
    ASSERT_TRUE(b.WaitReady()) << b.ErrorText();

    // A login session's folders, all inside the test's folder; the level is
    // the default one whatever the test's environment says.
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    fs::create_directories(dir / "tmp");
    unsetenv("QT_LOGGING_RULES");
    const std::vector<std::string> env = {
        "HOME=" + dir.str(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_CACHE_HOME=" + (dir / "cache").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "TMPDIR=" + (dir / "tmp").string(),
        "QT_QPA_PLATFORM=xcb",
        // The GL driver's memory at exit is not the console's to free.
        "ASAN_OPTIONS=detect_leaks=0:detect_stack_use_after_return=0",
    };
    const std::string bin = SV_BINARY_DIR "/bin/";
    const pid_t writer = runProgram({bin + "kestrane_demo_project", (dir / "demo.vadra").string(),
                                     (media / "picture.png").string(), (media / "clip.mp4").string(), a.Address(),
                                     b.Address()},
                                    env, dir / "demo_project.txt");
    int writerStatus = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return waitpid(writer, &writerStatus, WNOHANG) == writer; }, 120s));
    ASSERT_TRUE(WIFEXITED(writerStatus) && WEXITSTATUS(writerStatus) == 0)
        << testsupport::ReadFile(dir / "demo_project.txt");

    // "start": the console opens the project of its settings, connects and
    // plays. The clip plays on the second server.
    console = runProgram({bin + "kestrane", "start"}, env, dir / "console.txt");
    ASSERT_GT(console, 0);
    const auto probe = b.ConnectSession();
    ASSERT_TRUE(probe);
    CClientSession& clipServer = *probe;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return videoPosition(clipServer).value_or(0) > 0; }, 120s))
        << "the show does not play; the console printed:\n" << printed();
    std::optional<Top> main;
    ASSERT_TRUE(testsupport::WaitUntil([&] { return (main = mainWindow(dpy)).has_value(); }, 60s));

    // The keyboard's focus to the main window: a click on its top bar, away
    // from the buttons at its ends. (Without a window manager nothing gives
    // the focus back when a dialog closes: the operator's click does.)
    auto focusMain = [&] {
        x.click(main->x + main->w / 2, main->y + 10);
        return testsupport::WaitUntil([&] { return x.hasFocus(main->id); }, 30s);
    };
    ASSERT_TRUE(focusMain()) << "the main window has no focus";

    // Space pauses and plays; the clip is 10 s long, so each play is short
    // and none starts late in the clip.
    auto space = [&] {
        x.tap(XK_space);
        XSync(dpy, False);
    };
    space();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return standsStill(clipServer); }, 30s)) << "Space did not pause";
    // Rounds until each has been done a few times, and for no less than
    // ten seconds: five turns of the console's slowest timer (its stage's
    // two-second idle check) run meanwhile. More rounds only repeat them.
    int played = 0, dialogs = 0;
    // (A round that cannot play, the clip past 7 s, still opens a dialog:
    // a generous end keeps that from going on for ever.)
    const auto least = std::chrono::steady_clock::now() + 10s;
    const auto most = least + 110s;
    while ((played < 3 || dialogs < 3 || std::chrono::steady_clock::now() < least) &&
           std::chrono::steady_clock::now() < most) {
        const double at = videoPosition(clipServer).value_or(0);
        if (at < 7.0) {
            space();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return videoPosition(clipServer).value_or(0) > at + 0.1; }, 30s))
                << "Space did not play";
            space();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return standsStill(clipServer); }, 30s)) << "Space did not pause";
            ++played;
        }
        // Every tile selected, then none.
        x.hold({XK_Control_L});
        x.tap(XK_a);
        x.release({XK_Control_L});
        x.hold({XK_Control_L, XK_Shift_L});
        x.tap(XK_a);
        x.release({XK_Control_L, XK_Shift_L});
        // Open: a window over the main one (the file chooser, or first the
        // question whether to save), closed with Escape.
        x.hold({XK_Control_L});
        x.tap(XK_o);
        x.release({XK_Control_L});
        std::optional<Top> dialog;
        ASSERT_TRUE(testsupport::WaitUntil([&] { return (dialog = otherWindow(dpy, main->id)).has_value(); }, 30s))
            << "Ctrl+O opened no window";
        while (dialog) {
            // Keys go where the X server puts the focus, or under the pointer.
            x.moveTo(dialog->x + dialog->w / 2, dialog->y + dialog->h / 2);
            testsupport::WaitUntil([&] { return x.hasFocus(dialog->id); }, 10s);
            x.tap(XK_Escape);
            const Window closing = dialog->id;
            ASSERT_TRUE(testsupport::WaitUntil(
                [&] {
                    dialog = otherWindow(dpy, main->id);
                    return !dialog || dialog->id != closing;
                },
                30s))
                << "Escape did not close the window over the console";
        }
        ++dialogs;
        ASSERT_TRUE(focusMain()) << "the main window takes no focus";
    }
    EXPECT_GE(played, 3);
    EXPECT_GE(dialogs, 3);
    EXPECT_EQ(waitpid(console, nullptr, WNOHANG), 0) << "the console ended";
    const std::string lines = printed();
    EXPECT_TRUE(lines.empty()) << "the console printed at its default level:\n" << lines;
}

}  // namespace
