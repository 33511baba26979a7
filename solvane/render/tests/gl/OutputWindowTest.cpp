/*
 * Drives the output window under a real X server. It checks the window's title and class as
 * another client sees them, a cleared frame read back from the screen, global hot keys typed
 * through XTest, Escape and close handling, the private message queue fed from four threads, an
 * early quit request, and start-up with a broken shader. XClient is a second X connection that
 * acts as the window manager and the keyboard. PumpUntil runs Qt's event loop while polling a
 * condition, so queued events reach the window. SetUp calls TestApp before each test, and each
 * test builds its core from a temporary directory.
 */
#include "gl/GlTestSupport.h"

#include <QKeyEvent>
#include <QWindow>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/MediaManager.h"
#include "render/OutputRenderer.h"
#include "render/OutputWindow.h"
#include "support/support.h"
#include "util/LogCapture.h"

namespace {
void SendKeyPress(QWindow* window, int key) {
    // sendEvent delivers the event to the window synchronously, so its state can be checked right
    // after each press.
    QKeyEvent keyEvent(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &keyEvent);
}
}  // namespace

// Xlib's macros last: they clash with ordinary names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using testsupport::WaitUntil;

// A second client on the test's X server, to look at the window as the
// window manager would and to type on the keyboard.
class XClient {
public:
    // Opens the display named by DISPLAY; dpy_ may be null, which SetUp asserts against.
    XClient() : dpy_(XOpenDisplay(nullptr)) {}
    ~XClient() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    Display* get() const { return dpy_; }

    // Presses the modifier, presses and releases the key, then releases the modifier. XSync
    // returns only after the server has processed all four events.
    void PressCombo(KeySym modifier, KeySym key) {
        const KeyCode mod = XKeysymToKeycode(dpy_, modifier);
        const KeyCode k = XKeysymToKeycode(dpy_, key);
        XTestFakeKeyEvent(dpy_, mod, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, k, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, k, False, CurrentTime);
        XTestFakeKeyEvent(dpy_, mod, False, CurrentTime);
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
};

// The condition also pumps Qt events, because the window's state changes only when Qt handles the
// X events.
bool PumpUntil(const std::function<bool()>& pred) {
    return WaitUntil([&] {
        QCoreApplication::processEvents();
        return pred();
    });
}

class OutputWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_NE(x_.get(), nullptr);
    }
    testsupport::TempDir dir_;
    CMediaManager core_{dir_.str()};
    XClient x_;
};

TEST_F(OutputWindowTest, HiddenWindowHasItsTitleAndClass) {
    COutputWindow output(core_);
    ASSERT_TRUE(output.CreateOutputWindow());
    const Window id = output.Window()->winId();

    // Qt's requests reach the server in their own time; our connection may
    // look before they have.
    char* name = nullptr;
    // XFetchName returns nonzero once the name property is set; Xlib allocates name, and XFree
    // releases it.
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return XFetchName(x_.get(), id, &name) != 0;
    }));
    EXPECT_STREQ(name, "Solvane");
    XFree(name);

    XClassHint hint{};
    // Both class hint strings are Xlib allocations, each freed after the check.
    ASSERT_TRUE(XGetClassHint(x_.get(), id, &hint));
    EXPECT_STREQ(hint.res_class, "DidoriDav");
    XFree(hint.res_name);
    XFree(hint.res_class);

    XWindowAttributes attributes{};
    ASSERT_TRUE(XGetWindowAttributes(x_.get(), id, &attributes));
    // The window was only created, never shown, so it must still be unmapped.
    EXPECT_EQ(attributes.map_state, IsUnmapped);
}

// Clears every frame to one colour.
class ClearRenderer : public COutputRenderer {
public:
    bool RenderOutput(int32_t) override {
        glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
        // 0.2, 0.4 and 0.6 become the bytes 51, 102 and 153, which are checked at the window's
        // centre below.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        return true;
    }
};

TEST_F(OutputWindowTest, PresentedFrameReadsBackItsClearColour) {
    ClearRenderer renderer;
    // The local renderer is plugged into core_ only for the scope below and removed after it,
    // before renderer goes away.
    core_.m_pRenderer = &renderer;
    {
        // The capture spans window creation and pixel-format choice, whose log lines are checked.
        util::LogCapture log;
        COutputWindow output(core_);
        ASSERT_TRUE(output.CreateOutputWindow());
        ASSERT_TRUE(output.ChooseOutputPixelFormat());
        // Mesa's rasteriser is software: a generic format without acceleration.
        EXPECT_TRUE(log.Contains("加速支持:0,像素格式支持:1"));
        EXPECT_TRUE(log.Contains("不支持主动立体") || log.Contains("支持主动立体"));

        QWindow* window = output.Window();
        window->setGeometry(0, 0, 64, 48);
        window->show();
        ASSERT_TRUE(PumpUntil([&] { return window->isExposed(); }));
        ASSERT_TRUE(output.RenderFrame());
        ASSERT_TRUE(output.RenderFrame());

        XImage* image = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            XSync(x_.get(), False);
            // Reads one pixel at (32, 24), the middle of the 64 x 48 window, retrying until the
            // server returns an image.
            image = XGetImage(x_.get(), window->winId(), 32, 24, 1, 1, AllPlanes, ZPixmap);
            return image != nullptr;
        }));
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        // The pixel is read as 0xRRGGBB, allowing ±1 per channel for rounding: 0.2 * 255 = 51.
        EXPECT_NEAR((pixel >> 16) & 0xFF, 51, 1);
        EXPECT_NEAR((pixel >> 8) & 0xFF, 102, 1);
        EXPECT_NEAR(pixel & 0xFF, 153, 1);
        // Released inside the scope, before the window and the log capture are destroyed.
        output.ReleaseOutputContext();
    }
    core_.m_pRenderer = nullptr;
}

TEST_F(OutputWindowTest, HotKeysMinimiseAndRestoreFromAnywhere) {
    COutputWindow output(core_);
    ASSERT_TRUE(output.CreateOutputWindow());
    QWindow* window = output.Window();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->isExposed(); }));
    // Hot keys are registered only after the window is exposed.
    ASSERT_TRUE(output.RegisterHotKeys());

    // Ctrl+F2 typed by the other client minimises the window; Ctrl+F3 then restores it.
    x_.PressCombo(XK_Control_L, XK_F2);
    EXPECT_TRUE(PumpUntil([&] { return window->windowState() == Qt::WindowMinimized; }));
    x_.PressCombo(XK_Control_L, XK_F3);
    EXPECT_TRUE(PumpUntil([&] { return window->windowState() == Qt::WindowNoState; }));

    // With Num Lock on the same keys still work.
    const KeyCode numLock = XKeysymToKeycode(x_.get(), XK_Num_Lock);
    // Turns Num Lock on, so the combos below must also work with that modifier set.
    XTestFakeKeyEvent(x_.get(), numLock, True, CurrentTime);
    XTestFakeKeyEvent(x_.get(), numLock, False, CurrentTime);
    x_.PressCombo(XK_Control_L, XK_F2);
    EXPECT_TRUE(PumpUntil([&] { return window->windowState() == Qt::WindowMinimized; }));
    // Turns Num Lock off again, leaving the shared server as it was.
    XTestFakeKeyEvent(x_.get(), numLock, True, CurrentTime);
    XTestFakeKeyEvent(x_.get(), numLock, False, CurrentTime);
    XSync(x_.get(), False);

    // Released: another client may grab the same keys now.
    output.UnregisterHotKeys();
    const Window root = DefaultRootWindow(x_.get());
    // Static, so the captureless lambda can convert to the plain function pointer that
    // XSetErrorHandler takes.
    static bool failed;
    failed = false;
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        failed = true;
        return 0;
    });
    // Grabbing Ctrl+F2 on the root raises an X error while another client holds it. XSync makes
    // any such error arrive before the previous handler is restored.
    XGrabKey(x_.get(), XKeysymToKeycode(x_.get(), XK_F2), ControlMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x_.get(), False);
    XSetErrorHandler(previous);
    EXPECT_FALSE(failed);
}

TEST_F(OutputWindowTest, FourthQuickEscMinimisesAndCloseIsIgnored) {
    COutputWindow output(core_);
    ASSERT_TRUE(output.CreateOutputWindow());
    QWindow* window = output.Window();
    window->show();
    ASSERT_TRUE(PumpUntil([&] { return window->isExposed(); }));

    // close() returning false means the window refused to close.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());

    auto press = [&](int key) { SendKeyPress(window, key); };
    // The Return breaks the run of Escapes, so only the Escapes after it count: three in a row do
    // not minimise, and the fourth does.
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    press(Qt::Key_Return);
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    EXPECT_NE(window->windowState(), Qt::WindowMinimized);
    press(Qt::Key_Escape);
    EXPECT_EQ(window->windowState(), Qt::WindowMinimized);
}

// Records the private messages it handles, with the handling thread.
class RecordingWindow : public COutputWindow {
public:
    using COutputWindow::COutputWindow;
    // One handled message: its id, its first parameter and the thread it ran on.
    struct Seen {
        uint32_t message;
        intptr_t wParam;
        std::thread::id thread;
    };
    std::vector<Seen> seen;

protected:
    // Records before passing the message to the base handler, so a quit message that ends the loop
    // is recorded too.
    void OnOutputMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override {
        seen.push_back({message, wParam, std::this_thread::get_id()});
        COutputWindow::OnOutputMessage(message, wParam, lParam);
    }
};

TEST_F(OutputWindowTest, MessagesFromFourThreadsRunOnTheMainThreadInOrder) {
    // wParam packs thread t and index k as t * 1000 + k, which requires kPerThread to stay below
    // 1000.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> posters;
    std::thread quitter;
    std::atomic<bool> started{false};
    platform::Event finished(true, false);

    // The idle-cursor thread posts the same message once the posters have
    // hidden the cursor; a busy machine gives it time to.
    testsupport::WriteFile(dir_.path() / "mediacfg.ini", "[Setting]\nAutoHideCursor=0\n");
    OutputWindowHooks hooks;
    // The network thread starts once the GL output is built; the posters
    // stand in for it and for the other threads of the server.
    hooks.startNetworkThread = [&] {
        // Set so the test can see that the hook ran at all.
        started = true;
        for (int t = 0; t < kThreads; ++t)
            posters.emplace_back([t] {
                // Each poster sends in order. An ASSERT inside the thread lambda returns only from
                // that lambda.
                for (int k = 0; k < kPerThread; ++k)
                    ASSERT_TRUE(PostOutputMessage(kMsgShowCursor, t * 1000 + k));
            });
        // The quit is requested only after every poster has joined, so all 800 messages are queued
        // before it.
        quitter = std::thread([&] {
            for (auto& p : posters) p.join();
            core_.Output().RequestQuit();
            // A deadline for a loop that would not end on its quit request.
            if (!finished.Wait(20000)) PostOutputMessage(kMsgQuit);
        });
    };
    int code = -1;
    std::vector<RecordingWindow::Seen> seen;
    {
        RecordingWindow output(core_, hooks);
        ASSERT_TRUE(output.CreateOutputWindow());
        code = output.RunRenderLoop();
        // Signalled as soon as the loop returns and before the quitter is joined, so the quitter's
        // wait ends without posting the fallback quit.
        finished.Set();
        quitter.join();
        // Copied out before output is destroyed.
        seen = output.seen;
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(code, kExitOk);
    // With the window gone, posting fails.
    EXPECT_FALSE(PostOutputMessage(kMsgShowCursor, 0)) << "no window after the loop";

    // next[t] is the index expected next from thread t. Other message ids are skipped for ordering
    // but still checked for their thread.
    int next[kThreads] = {};
    for (const auto& s : seen) {
        EXPECT_EQ(s.thread, std::this_thread::get_id());
        if (s.message != kMsgShowCursor) continue;
        // For example, wParam 2157 decodes to thread 2, index 157.
        const int t = static_cast<int>(s.wParam / 1000);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(s.wParam % 1000, next[t]) << "thread " << t;
        next[t] = static_cast<int>(s.wParam % 1000) + 1;
    }
    // Each thread's last index must be 199, so next ends at 200 and no message was lost.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kPerThread) << "thread " << t;
    // The last message handled is the quit.
    EXPECT_EQ(seen.back().message, static_cast<uint32_t>(kMsgQuit));
}

// A termination signal that comes while the server starts, before its
// window is there, still ends the server once the window runs.
TEST_F(OutputWindowTest, AQuitAskedForBeforeTheWindowIsMadeEndsItsLoop) {
    // The quit is asked for on the port before any window exists.
    OutputWindowPort().RequestQuit();
    std::atomic<bool> endedByWatchdog{false};
    platform::Event finished(true, false);
    std::thread watchdog;
    OutputWindowHooks hooks;
    // The watchdog starts from the hook, so only once the window's loop is being built.
    hooks.startNetworkThread = [&] {
        watchdog = std::thread([&] {
            // A deadline for a loop that would not end on the early request.
            if (!finished.Wait(20000)) {
                endedByWatchdog = true;
                PostOutputMessage(kMsgQuit);
            }
        });
    };
    int code = -1;
    {
        RecordingWindow output(core_, hooks);
        ASSERT_TRUE(output.CreateOutputWindow());
        code = output.RunRenderLoop();
    }
    // Set after the window is destroyed; if the loop ended on its own, the watchdog wakes and does
    // nothing.
    finished.Set();
    if (watchdog.joinable()) watchdog.join();
    EXPECT_EQ(code, kExitOk);
    EXPECT_FALSE(endedByWatchdog) << "the quit asked for before the window was lost";
}

TEST_F(OutputWindowTest, BrokenOutputProgramFailsStartUpWithNonZeroCode) {
    util::LogCapture log;
    bool networkStarted = false;
    OutputWindowHooks hooks;
    // Shader source that cannot compile.
    hooks.shaderText = "void main() { broken";
    hooks.startNetworkThread = [&] { networkStarted = true; };
    // Runs the whole start-up. The network hook must not be called when the program fails to
    // build.
    const int code = RunOutputWindow(core_, hooks);
    EXPECT_NE(code, 0);
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "create shader program failed"));
    EXPECT_FALSE(networkStarted);
}

}  // namespace
