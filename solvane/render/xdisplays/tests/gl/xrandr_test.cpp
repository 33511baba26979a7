// Runs under a private Xvfb (one output, 1920 x 1080).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <string>

#include "channel/ChannelLayout.h"
#include "channel/Displays.h"
#include "xdisplays/XRandrDisplayBackend.h"

TEST(XRandrDisplays, XvfbHasOnePrimaryDisplayOfTheScreenSize) {
    // The backend opens the display named by DISPLAY, so the test cannot run without it.
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    XRandrDisplayBackend backend;
    ASSERT_TRUE(backend.IsOpen());
    // The display functions below are checked against this backend while scoped lives.
    ScopedDisplayBackend scoped(&backend);

    std::vector<MY_MONITORINFO> list;
    EnumDisplays(list);
    ASSERT_EQ(list.size(), 1u);
    const MY_MONITORINFO& m = list[0];
    EXPECT_EQ(m.number, 1);
    EXPECT_EQ(m.deviceName, "\\\\.\\DISPLAY1");
    EXPECT_EQ(m.primary, 1);
    EXPECT_EQ(m.monitor.left, 0);
    EXPECT_EQ(m.monitor.top, 0);
    EXPECT_EQ(m.monitor.right, 1920);
    EXPECT_EQ(m.monitor.bottom, 1080);
    EXPECT_EQ(m.orientation, 0);
    EXPECT_GT(m.bitsPerPixel, 0);
    bool hasCurrent = false;
    // The current 1920 x 1080 mode must be among the listed modes.
    for (const SIZE& s : m.modes) hasCurrent = hasCurrent || (s.cx == 1920 && s.cy == 1080);
    EXPECT_TRUE(hasCurrent);

    RECT r{};
    int32_t primary = 0;
    ASSERT_TRUE(GetDisplayRectByNumber(1, r, primary));
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(primary, 1);
    // There is only one display, so number 2 is not found.
    EXPECT_FALSE(GetDisplayRectByNumber(2, r, primary));
    // The virtual screen covers all displays; with only one, its bottom is 1080.
    EXPECT_EQ(VirtualScreenRect().bottom, 1080);
}

TEST(XRandrDisplays, UnsupportedChangesFailWithoutHarm) {
    XRandrDisplayBackend backend;
    ASSERT_TRUE(backend.IsOpen());
    ScopedDisplayBackend scoped(&backend);
    // No mode of this size exists on the output.
    EXPECT_FALSE(SetDisplayResolution(1234, 567, "\\\\.\\DISPLAY1"));
    // An unknown display name also fails.
    EXPECT_FALSE(SetDisplayResolution(800, 600, "\\\\.\\DISPLAY5"));
    std::vector<MY_MONITORINFO> list;
    // Enumerated again to show that the failed calls left the output at 1920 wide.
    EnumDisplays(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].monitor.right, 1920);
}

TEST(XRandrDisplays, FreshChannelsFromTheRealDisplay) {
    XRandrDisplayBackend backend;
    ASSERT_TRUE(backend.IsOpen());
    ScopedDisplayBackend scoped(&backend);
    CHANNEL_BASE_INFO rec{};
    rec.channelId = 1;
    CChannelLayout layout;
    // One channel of 1920 x 1080 built from the real display list; its rectangle and the total
    // width must both match the screen.
    ASSERT_TRUE(layout.CreateChannels(1, &rec, 1920, 1080, true));
    ASSERT_EQ(layout.m_channels.size(), 1u);
    EXPECT_EQ(layout.m_channels[0]->m_rect.right, 1920);
    EXPECT_EQ(layout.m_nTotalWidth, 1920);
}

TEST(XRandrDisplays, NoServerMeansNoDisplays) {
    // Nothing listens at this display, so opening fails and every query returns empty or false.
    XRandrDisplayBackend backend(":4242");  // nothing listens there
    EXPECT_FALSE(backend.IsOpen());
    EXPECT_TRUE(backend.Outputs().empty());
    EXPECT_FALSE(backend.SetMode(0, 800, 600, 0));
}

// Splits the screen's one output into a left and a right monitor, as a user
// does for one projector fed by two halves of a wide picture.
void SplitIntoTwoMonitors() {
    // A connection of its own, closed at the end, so the change is made and flushed apart from any
    // backend.
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    const Window root = DefaultRootWindow(dpy);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    const int half = DisplayWidth(dpy, DefaultScreen(dpy)) / 2;
    for (int i = 0; i < 2; ++i) {
        // The left monitor gets room for one output and the right none.
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, i == 0 ? 1 : 0);
        m->name = XInternAtom(dpy, i == 0 ? "LEFT" : "RIGHT", False);
        m->primary = i == 0;
        // With a width of 1920, half is 960: the left monitor covers 0..960 and the right
        // 960..1920.
        m->x = i * half;
        m->width = half;
        m->height = DisplayHeight(dpy, DefaultScreen(dpy));
        m->mwidth = 250;
        m->mheight = 280;
        // Only the left monitor carries the real output.
        if (i == 0) m->outputs[0] = res->outputs[0];
        XRRSetMonitor(dpy, root, m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    // XSync before closing, so the server has both monitors before a backend opens.
    XSync(dpy, False);
    XCloseDisplay(dpy);
}

// Takes the two monitors away again: they live in the X server, which the
// later tests of this program share.
struct RemoveMonitorsAtEnd {
    ~RemoveMonitorsAtEnd() {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) return;
        const Window root = DefaultRootWindow(dpy);
        const Atom left = XInternAtom(dpy, "LEFT", False);
        const Atom right = XInternAtom(dpy, "RIGHT", False);
        // Only monitors that exist: deleting an unknown one is an X error.
        int count = 0;
        // False asks for every monitor, not only active ones, so none named LEFT or RIGHT is
        // missed.
        XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, False, &count);
        for (int i = 0; i < count; ++i)
            if (monitors[i].name == left || monitors[i].name == right) XRRDeleteMonitor(dpy, root, monitors[i].name);
        if (monitors) XRRFreeMonitors(monitors);
        XSync(dpy, False);
        XCloseDisplay(dpy);
    }
};

TEST(XRandrDisplays, MonitorsSplitTheOutputIntoTwoDisplays) {
    // Declared first so its destructor runs after the test body, even when an ASSERT returns
    // early.
    const RemoveMonitorsAtEnd removeMonitors;
    SplitIntoTwoMonitors();
    XRandrDisplayBackend backend;
    ASSERT_TRUE(backend.IsOpen());
    ScopedDisplayBackend scoped(&backend);
    std::vector<MY_MONITORINFO> list;
    EnumDisplays(list);
    // The two monitors now enumerate as two displays, with the left one first and primary.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].primary, 1);
    EXPECT_EQ(list[0].monitor.right, 960);
    EXPECT_EQ(list[1].number, 2);
    EXPECT_EQ(list[1].monitor.left, 960);
    EXPECT_EQ(list[1].monitor.right, 1920);
    EXPECT_EQ(list[1].monitor.bottom, 1080);
    EXPECT_EQ(VirtualScreenRect().right, 1920);
    // Half an output has no mode of its own to change.
    EXPECT_FALSE(SetDisplayResolution(1920, 1080, "\\\\.\\DISPLAY2"));
    // Neither half accepts a mode change.
    EXPECT_FALSE(SetDisplayResolution(1920, 1080, "\\\\.\\DISPLAY1"));
    list.clear();
    // Enumerated again to show the failed changes left the split in place.
    EnumDisplays(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].monitor.right, 960);
}
