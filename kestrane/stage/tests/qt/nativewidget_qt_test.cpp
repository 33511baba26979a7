// The warp view on its own, offscreen (where it draws nothing): what its
// gestures and keys send to the device's display server.
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWindow>

#include <cstring>

#include "geometryfixture.h"
#include "kestrane/nativewidget.h"

using namespace geometrytest;

namespace {

// Fixture: each test starts from a shown 400 x 300 view on a 64 x 48 white picture for device 1,
// already initialised.
class WarpView : public GeometryTest {
protected:
    void SetUp() override {
        GeometryTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        picture = dir.filePath(QStringLiteral("white.png"));
        QImage white(64, 48, QImage::Format_RGB32);
        white.fill(Qt::white);
        ASSERT_TRUE(white.save(picture));
        view = new NativeWidget;
        view->setPicturePath(picture);
        view->setDeviceId(1);
        view->resize(400, 300);
        view->show();
        // Fails the test if the view does not initialise within the spin's time, so no test runs
        // against an unready model.
        ASSERT_TRUE(spinUntil([&] { return view->isInitialised(); }));
        // The square fills (25, 25) to (375, 275).
        ASSERT_EQ(view->model().viewRect().right, 375);
    }
    // The view is deleted before the base fixture's own teardown runs.
    void TearDown() override {
        delete view;
        GeometryTest::TearDown();
    }
    // Screen position of grid vertex (i, j): the model's vertex mapped through its toScreen.
    QPoint at(int i, int j) const { return view->model().toScreen(view->model().vertex(i, j)); }
    // The button that changed is always reported as the left one; buttons is what is held after
    // the event.
    void mouse(QEvent::Type type, const QPoint& p, Qt::MouseButtons buttons) {
        sendMouseAt(view, type, p, Qt::LeftButton, buttons);
    }
    // Press, then moves in equal steps, then release at from + by; with by (12, -9) and 3 moves
    // the moves land at from + (4, -3), (8, -6), (12, -9).
    void drag(const QPoint& from, const QPoint& by, int moves) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int n = 1; n <= moves; ++n) mouse(QEvent::MouseMove, from + by * n / moves, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }
    // Press and release at one point with no move between.
    void click(const QPoint& p) {
        mouse(QEvent::MouseButtonPress, p, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, p, Qt::NoButton);
    }

    // Holds the generated picture for the fixture's lifetime.
    QTemporaryDir dir;
    QString picture;
    // Owned by the fixture and deleted in TearDown.
    NativeWidget* view = nullptr;
};

}  // namespace

// Each mode, with a vertex first selected by a click in mode 0, must send one grid per move and
// one more on release.
TEST_F(WarpView, EveryMoveOfADragSendsTheGridAndTheReleaseOnceMore) {
    struct Case {
        int mode;
        int i, j;  // where the drag starts
    };
    size_t before = 0;
    // Each start lies inside the picture after the drags before it.
    for (const Case& k : {Case{1, 0, 40}, Case{2, 40, 20}, Case{0, 7, 9}, Case{3, 20, 20}}) {
        SCOPED_TRACE(k.mode);
        view->setAdjustMode(k.mode, 0, false);
        if (k.mode == 0) click(at(k.i, k.j));  // selects the vertex
        // Nothing may have gone out since the last drag, so the sum must still equal the running
        // total.
        EXPECT_EQ(a.RequestCount() + c.serverLink(ipA).merged(), before) << "the switch or the click sent something";
        drag(at(k.i, k.j), QPoint(12, -9), 3);
        // Three moves plus the release.
        before += 4;
        EXPECT_EQ(gridsHanded(a, ipA), before);
        EXPECT_TRUE(c.device(1)->adjustMode == k.mode);
    }
    EXPECT_EQ(b.RequestCount(), 0u);
    // What went last is the record's grid, on the device's output.
    const Request last = a.Requests().back();
    EXPECT_EQ(intAt(last, 4), 1);
    ASSERT_EQ(last.body.size(), sizeof(VERTEX_GRID));
    EXPECT_EQ(std::memcmp(last.body.data(), c.device(1)->grid, sizeof(VERTEX_GRID)), 0);
    EXPECT_FALSE(c.isSaved());
}

// Clicks without a move and a drag starting in the margin send nothing, while an arrow key acts
// even with no vertex selected.
TEST_F(WarpView, StillClicksSendNothingButAnArrowWithoutSelectionDoes) {
    for (int mode : {1, 2, 3}) {
        view->setAdjustMode(mode, 0, false);
        click(at(0, 40));
        click(at(20, 20));
        click(QPoint(5, 5));  // beside the picture
    }
    view->setAdjustMode(0, 0, false);
    drag(QPoint(5, 5), QPoint(40, 40), 2);  // a drag from the margin
    EXPECT_EQ(a.RequestCount(), 0u);
    EXPECT_TRUE(c.isSaved());

    // Precondition for the arrow: the margin drag selected nothing.
    ASSERT_EQ(view->model().selectedCount(), 0);
    view->handleKey(Qt::Key_Left);
    ASSERT_TRUE(a.WaitForRequests(1));
    EXPECT_EQ(sent(a), (Sent{{NETCMD::SetVertexData, 1}}));
    view->handleKey(Qt::Key_W);  // selection keys send nothing
    view->handleKey(Qt::Key_F1);
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_FALSE(c.isSaved());
}

// Events sent to the OpenGL preview window must reach the view as if sent to it directly.
TEST_F(WarpView, ThePreviewWindowHandsItsMouseEventsToTheView) {
    QWindow* window = view->previewWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->surfaceType(), QSurface::OpenGLSurface);
    view->setAdjustMode(3, 0, false);
    const QPoint from = at(20, 20), to = from + QPoint(10, 0);
    // The global position is offset by the view's origin so the event's three positions agree.
    const QPoint global = view->mapToGlobal(QPoint(0, 0));
    auto send = [&](QEvent::Type type, const QPoint& p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), QPointF(p), QPointF(p + global), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    // One move plus the release.
    EXPECT_EQ(gridsHanded(a, ipA), 2u);
    EXPECT_GT(c.device(1)->grid[20][20].x, 0.0);
}

// A failed load keeps the previous picture path, while the view rectangle still follows the widget
// size.
TEST_F(WarpView, APictureThatCannotBeReadKeepsTheViewAsItWas) {
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a picture");
    f.close();
    view->resize(600, 500);
    view->loadImage(broken);
    EXPECT_EQ(view->picturePath(), picture);
    // The rectangle follows the view's size, picture or not.
    EXPECT_EQ(view->model().viewRect().right, 575);
    EXPECT_EQ(view->model().viewRect().bottom, 475);
    // Reloading the current picture leaves the rectangle where the resize put it.
    view->loadImage(picture);
    EXPECT_EQ(view->picturePath(), picture);
    EXPECT_EQ(view->model().viewRect().right, 575);
    EXPECT_EQ(view->model().viewRect().bottom, 475);
}
