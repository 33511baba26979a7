// The main window on a private X server, driven the way an operator drives
// it: pointer and keys go through the X server (XTest) to the real windows,
// dialogs and menus the console opens.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindow>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

#include <QComboBox>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>

#include "kestrane/adddevicedialog.h"
#include "kestrane/colorcorrection.h"
#include "kestrane/deviceattribute.h"
#include "kestrane/devicetree.h"
#include "kestrane/dstartpanel.h"
#include "kestrane/mediatable.h"
#include "kestrane/settings.h"
#include "kestrane/deviceitem.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layermedia.h"
#include "kestrane/medialist.h"
#include "kestrane/layerplaycontrol.h"
#include "kestrane/mediaattribute.h"
#include "kestrane/mediascrollarea.h"
#include "kestrane/mediasidebar.h"
#include "kestrane/rightsidebar.h"
#include "kestrane/mainwidget.h"
#include "kestrane/playcontroldialogs.h"
#include "kestrane/matrixlayout.h"
#include "kestrane/prompt.h"
#include "kestrane/scene.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/wheellineedit.h"
#include "support/QtSpin.h"
#include "support/QtWidgetTestApp.h"
#include "support/XTestInput.h"

namespace {

using testsupport::XTestInput;

QApplication* xApp() {
    setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 1);
    QApplication* app = testApp();
    // The console's own look, as the program loads it.
    static bool styled = false;
    if (!styled) {
        QFile sheet(QStringLiteral(SV_SOURCE_DIR "/kestrane/app/qss.css"));
        if (sheet.open(QIODevice::ReadOnly)) app->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        styled = true;
    }
    return app;
}

// Runs `step` from the event loop once `ready` holds: the way to act inside
// a modal loop (a menu, a dialog) that the test's own call is blocked in.
void whenReady(std::function<bool()> ready, std::function<void()> step, int deadlineMs = 10000) {
    auto* timer = new QTimer;
    auto* left = new int(deadlineMs / 20);
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (!ready() && --*left > 0) return;
        timer->stop();
        timer->deleteLater();
        delete left;
        step();
    });
    timer->start(20);
}

QString artefact(const QString& name) {
    QDir().mkpath(QStringLiteral(SV_BINARY_DIR "/artefacts"));
    return QStringLiteral(SV_BINARY_DIR "/artefacts/") + name;
}

// The brightest grey of a strip of a grabbed image: the text colour of a
// row of light text on a dark ground.
int brightest(const QImage& image, const QRect& r) {
    int best = 0;
    for (int y = std::max(0, r.top()); y <= std::min(image.height() - 1, r.bottom()); ++y)
        for (int x = std::max(0, r.left()); x <= std::min(image.width() - 1, r.right()); ++x)
            best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}

class OperatorGl : public ::testing::Test, public kestrane::PromptProvider {
protected:
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override {
        prompts << request.title + QLatin1Char('|') + request.text;
        kestrane::PromptAnswer a;
        a.button = QMessageBox::Ok;
        return a;
    }

    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_config.path().toUtf8().constData(), 1);
        xApp();
        ASSERT_TRUE(x.ok());
        kestrane::setPromptProvider(this);
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        GConfig& g = GConfig::instance();
        g.setConnected(false);
        g.setMagnet(false);
        window = std::make_unique<MainWidget>();
        qApp->installEventFilter(window.get());
        g.mainWidget = window.get();
        window->setGeometry(0, 0, 1400, 900);
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        window->activateWindow();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        GConfig& g = GConfig::instance();
        g.setSaved(true);
        g.setMagnet(false);
        g.mainWidget = nullptr;
        qApp->removeEventFilter(window.get());
        window.reset();
        g.clearProject();
        g.setProjectPath(QString());
        kestrane::setPromptProvider(nullptr);
        MainWidget::setStartPanelRunner(nullptr);
        QCoreApplication::processEvents();
    }

    // A device record of w × h at stage (sx, sy) with its stage tile.
    int addDevice(const QString& name, int w, int h, double sx, double sy) {
        GConfig& g = GConfig::instance();
        const int id = g.nextDeviceId();
        DeviceRecord d;
        d.name = name;
        d.serverIp = QStringLiteral("127.0.0.1");
        d.outputIndex = id;
        d.width = w;
        d.height = h;
        d.stageX = sx;
        d.stageY = sy;
        g.devices().insert(id, d);
        g.sidePanelHooks().insertDeviceItem(id, 0, false);
        g.stageHooks().addDeviceItem(id);
        if (DeviceRecord* r = g.device(id))
            if (r->stageItem) {
                r->stageX = sx;
                r->stageY = sy;
            }
        g.stageHooks().advanceScene();
        return id;
    }

    QGraphicsView* view() const { return window->stageWidget()->view(); }
    // Screen point of a stage point (stage units).
    QPoint screenOfStage(double sx, double sy) const {
        const double zoom = GConfig::instance().stageZoom();
        const QPointF scene(sx * zoom + 8, sy * zoom + 8);
        return view()->viewport()->mapToGlobal(view()->mapFromScene(scene));
    }
    QList<int> selectedDevices() const {
        QList<int> ids;
        for (QGraphicsItem* item : view()->scene()->selectedItems())
            if (auto* d = dynamic_cast<DeviceItem*>(item)) ids << d->deviceId();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Presses, moves in steps the event loop sees, releases.
    void drag(QPoint from, QPoint to, int steps = 12) {
        x.moveTo(from.x(), from.y());
        spinFor(30);
        x.button(1, true);
        spinFor(30);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            x.moveTo(p.x(), p.y());
            spinFor(15);
        }
        spinFor(30);
        x.button(1, false);
        spinFor(50);
    }
    static void spinFor(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Clicks a menu entry of the open pop-up by its text, through the X
    // server; false when no pop-up offers it.
    static bool clickMenuEntry(XTestInput& op, const QString& text) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return false;
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                const QPoint p = menu->mapToGlobal(menu->actionGeometry(a).center());
                op.click(p.x(), p.y());
                return true;
            }
        return false;
    }

    QTemporaryDir m_config;
    XTestInput x;
    std::unique_ptr<MainWidget> window;
    QStringList prompts;
};

}  // namespace

// Two tiles chosen with the mouse, once by Ctrl+click and once by a band
// drawn from the empty stage, open the matrix layout from the tile menu.
// The same choosing works while the tiles' server is connected.
class OperatorSelectGl : public OperatorGl, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Online, OperatorSelectGl, ::testing::Values(false, true));

TEST_P(OperatorSelectGl, CtrlClickAndRubberBandSelectTwoTilesAndOpenMatrixLayout) {
    GConfig& g = GConfig::instance();
    const bool online = GetParam();
    g.setMediaEditMode(0);
    const int a = addDevice(QStringLiteral("左屏"), 1920, 1080, 0, 0);
    const int b = addDevice(QStringLiteral("右屏"), 1920, 1080, 2400, 0);
    const int c = addDevice(QStringLiteral("下屏"), 1920, 1080, 0, 1600);
    for (int id : {a, b, c}) g.device(id)->online = online;
    g.stageHooks().advanceScene();
    QCoreApplication::processEvents();

    // Ctrl+click: each click adds its tile, a second one takes it away again.
    x.click(screenOfStage(960, 540).x(), screenOfStage(960, 540).y());
    ASSERT_TRUE(spinUntil([&] { return selectedDevices() == QList<int>{a}; })) << selectedDevices().size();
    x.hold({XK_Control_L});
    const QPoint onB = screenOfStage(2400 + 960, 540);
    x.click(onB.x(), onB.y());
    EXPECT_TRUE(spinUntil([&] { return selectedDevices() == (QList<int>{a, b}); })) << selectedDevices().size();
    const QPoint onC = screenOfStage(960, 1600 + 540);
    x.click(onC.x(), onC.y());
    EXPECT_TRUE(spinUntil([&] { return selectedDevices() == (QList<int>{a, b, c}); })) << selectedDevices().size();
    x.click(onC.x(), onC.y());
    EXPECT_TRUE(spinUntil([&] { return selectedDevices() == (QList<int>{a, b}); })) << selectedDevices().size();
    x.release({XK_Control_L});

    // A click on the empty stage clears; a band from there over the two
    // upper tiles (not the lower one) chooses both.
    const QPoint empty = screenOfStage(6000, 300);
    x.click(empty.x(), empty.y());
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().isEmpty(); }));
    drag(screenOfStage(5500, 1400), screenOfStage(1000, 500));
    ASSERT_TRUE(spinUntil([&] { return selectedDevices() == (QList<int>{a, b}); })) << selectedDevices().size();
    // A right click on one of them keeps both chosen while the tile menu is open.
    QList<int> atMenu;
    bool menuSeen = false;
    whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [&] {
        menuSeen = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
        atMenu = selectedDevices();
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
    });
    x.click(onB.x(), onB.y(), 3);
    ASSERT_TRUE(spinUntil([&] { return menuSeen; }, 15000)) << "no tile menu";
    EXPECT_EQ(atMenu, (QList<int>{a, b}));
    EXPECT_TRUE(spinUntil([&] { return !QApplication::activePopupWidget(); }));
    EXPECT_EQ(selectedDevices(), (QList<int>{a, b}));
    // A connected server's layout dialog talks to that server: not here.
    if (online) return;

    // The tile menu offers the matrix layout for them and opens it.
    MatrixLayout* opened = nullptr;
    whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
              [&] {
                  whenReady([] { return qobject_cast<MatrixLayout*>(QApplication::activeModalWidget()) != nullptr; },
                            [&] {
                                opened = qobject_cast<MatrixLayout*>(QApplication::activeModalWidget());
                                if (opened) opened->reject();
                            });
                  EXPECT_TRUE(clickMenuEntry(x, QStringLiteral("矩阵布局")));
              });
    x.click(onB.x(), onB.y(), 3);
    EXPECT_TRUE(spinUntil([&] { return opened != nullptr; }, 15000));
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join(QLatin1Char(';')).toStdString();
}

// The start panel at its fixed size shows every control it has: the
// operator reaches "不再显示" and "关闭" with the mouse.
TEST_F(OperatorGl, StartPanelShowsAllItsControlsAndTheyTakeClicks) {
    QString chosen;
    DStartPanel panel(&chosen, window.get());
    panel.move(100, 100);
    bool closed = false;
    int rowsOutside = -1;
    whenReady([&] { return panel.isVisible() && panel.windowHandle() && panel.windowHandle()->isExposed(); },
              [&] {
                  spinFor(100);
                  QPixmap shot = panel.grab();
                  shot.save(artefact(QStringLiteral("start_panel.png")));
                  // Every control lies inside the panel and inside its own parent.
                  rowsOutside = 0;
                  for (QWidget* w : panel.findChildren<QWidget*>()) {
                      const QString n = w->objectName();
                      if (!(n.startsWith(QLatin1String("project")) || n.startsWith(QLatin1String("book")) ||
                            n == QLatin1String("closeMe2") || n == QLatin1String("notShowList")))
                          continue;
                      const QRect inPanel(w->mapTo(&panel, QPoint(0, 0)), w->size());
                      const bool seen = panel.rect().contains(inPanel) &&
                                        w->parentWidget()->rect().contains(w->geometry());
                      if (!seen) {
                          ++rowsOutside;
                          ADD_FAILURE() << n.toStdString() << " lies outside the panel";
                      }
                  }
                  auto* never = panel.findChild<QCheckBox*>(QStringLiteral("notShowList"));
                  // Its whole text, in the font the style sheet gives it.
                  EXPECT_LE(never->sizeHint().width(), never->width());
                  const QPoint n = never->mapToGlobal(QPoint(8, never->height() / 2));
                  x.click(n.x(), n.y());
                  whenReady([never] { return never->isChecked(); },
                            [&] {
                                auto* close = panel.findChild<QPushButton*>(QStringLiteral("closeMe2"));
                                const QPoint c = close->mapToGlobal(close->rect().center());
                                x.click(c.x(), c.y());
                            });
              });
    // A close button out of reach must fail the test, not hang it.
    bool timedOut = false;
    QTimer::singleShot(20000, &panel, [&] {
        timedOut = true;
        panel.done(-1);
    });
    const int result = panel.exec();
    EXPECT_FALSE(timedOut) << "the panel did not close on a click on 关闭";
    closed = true;
    EXPECT_TRUE(closed);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(panel.size(), QSize(512, 521));
    EXPECT_EQ(rowsOutside, 0);
    EXPECT_TRUE(panel.findChild<QCheckBox*>(QStringLiteral("notShowList"))->isChecked());
    EXPECT_EQ(kestrane::openSettings()->value(QStringLiteral("base/showList")).toInt(), 1);
}

// The resolution in the device panel belongs to the display server: typing
// into it changes nothing. A device renamed in the tree to a name with a
// bracketed number inside keeps that name whole, with a counter at its end.
TEST_F(OperatorGl, DevicePanelResolutionIsReadOnlyAndTreeRenameKeepsInnerNumbers) {
    GConfig& g = GConfig::instance();
    g.setMediaEditMode(0);
    const int a = addDevice(QStringLiteral("Proj(1)left"), 1920, 1080, 0, 0);
    const int b = addDevice(QStringLiteral("B"), 1920, 1080, 0, 3000);
    QCoreApplication::processEvents();
    // A double click on the tile brings the device page with its fields.
    const QPoint onB = screenOfStage(960, 3000 + 540);
    x.click(onB.x(), onB.y());
    spinFor(60);
    x.click(onB.x(), onB.y());
    auto* panel = window->findChild<DeviceAttribute*>();
    ASSERT_NE(panel, nullptr);
    QLineEdit* width = panel->findChild<QLineEdit*>(QStringLiteral("deviceWidth"));
    QLineEdit* stageHeight = panel->findChild<QLineEdit*>(QStringLiteral("stageHeight"));
    ASSERT_TRUE(spinUntil([&] { return width->isVisible() && width->text() == QLatin1String("1920"); }))
        << width->text().toStdString();
    const struct {
        QLineEdit* field;
        const char* typed;
    } tries[] = {{width, "1280"}, {stageHeight, "720"}};
    for (const auto& t : tries) {
        const QPoint p = t.field->mapToGlobal(t.field->rect().center());
        x.click(p.x(), p.y());
        spinFor(60);
        x.hold({XK_Control_L});
        x.tap(XK_a);
        x.release({XK_Control_L});
        x.type(t.typed);
        x.tap(XK_Return);
        x.tap(XK_Tab);
        spinFor(150);
        EXPECT_EQ(g.device(b)->width, 1920) << t.typed;
        EXPECT_EQ(g.device(b)->height, 1080) << t.typed;
        EXPECT_EQ(g.device(a)->width, 1920) << t.typed;
        EXPECT_EQ(width->text(), QStringLiteral("1920")) << t.typed;
    }

    // Rename B in the tree to A's name, on the device page's list.
    QWidget* strip = window->findChild<QWidget*>(QStringLiteral("deviceTopPanel"));
    ASSERT_NE(strip, nullptr);
    QList<QPushButton*> pages = strip->findChildren<QPushButton*>();
    std::sort(pages.begin(), pages.end(), [](QPushButton* l, QPushButton* r) { return l->x() < r->x(); });
    ASSERT_FALSE(pages.isEmpty());
    const QPoint listPage = pages.first()->mapToGlobal(pages.first()->rect().center());
    x.click(listPage.x(), listPage.y());
    DeviceTree* tree = window->findChild<DeviceTree*>();
    ASSERT_NE(tree, nullptr);
    QTreeWidgetItem* rowB = nullptr;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == QLatin1String("B")) rowB = *it;
    ASSERT_NE(rowB, nullptr);
    tree->scrollToItem(rowB);
    ASSERT_TRUE(spinUntil([&] { return tree->isVisible(); }));
    const QPoint r = tree->viewport()->mapToGlobal(tree->visualItemRect(rowB).center());
    x.click(r.x(), r.y());
    spinFor(60);
    x.click(r.x(), r.y());
    ASSERT_TRUE(spinUntil([&] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
    x.hold({XK_Control_L});
    x.tap(XK_a);
    x.release({XK_Control_L});
    x.type("Proj(1)left");
    x.tap(XK_Return);
    EXPECT_TRUE(spinUntil([&] { return g.device(b)->name == QLatin1String("Proj(1)left(2)"); }))
        << g.device(b)->name.toStdString();
    EXPECT_EQ(g.device(a)->name, QStringLiteral("Proj(1)left"));
}

// A new folder made while a clip of a folder is selected goes above that
// folder, never between the folder and its clips.
TEST_F(OperatorGl, NewMediaFolderGoesAboveTheFolderOfTheSelectedClip) {
    GConfig& g = GConfig::instance();
    MediaTable* table = window->findChild<MediaTable*>();
    ASSERT_NE(table, nullptr);
    MediaSource folder;
    folder.kind = MediaTable::kFolderKind;
    folder.path = QStringLiteral("K");
    folder.folderKey = 4242;
    MediaSource clip;
    clip.kind = 1;
    clip.path = QStringLiteral("/media/k1.png");
    clip.fileName = QStringLiteral("k1.png");
    clip.duration = -1;
    clip.sourceKey = 77;
    MediaSource loose = clip;
    loose.path = QStringLiteral("/media/top.png");
    loose.fileName = QStringLiteral("top.png");
    loose.sourceKey = 78;
    table->insertMediaRow(loose, 0, 0);
    table->insertFolderRow(folder, 0);
    table->insertMediaRow(clip, 1, folder.folderKey);
    table->updateMediaOrder();
    ASSERT_EQ(g.mediaLibrary().size(), 3);
    ASSERT_TRUE(spinUntil([&] { return table->isVisible(); }));

    // The clip's row, then the new-folder button, with the mouse.
    const QPoint onClip = table->viewport()->mapToGlobal(table->visualItemRect(table->item(1, 2)).center());
    x.click(onClip.x(), onClip.y());
    ASSERT_TRUE(spinUntil([&] { return table->currentRow() == 1; }));
    auto* add = window->findChild<QPushButton*>(QStringLiteral("medialistAddfolder"));
    ASSERT_NE(add, nullptr);
    const QPoint onAdd = add->mapToGlobal(add->rect().center());
    x.click(onAdd.x(), onAdd.y());
    ASSERT_TRUE(spinUntil([&] { return g.mediaLibrary().size() == 4; }));
    const QList<MediaSource>& lib = g.mediaLibrary();
    int k = -1;
    for (int i = 0; i < lib.size(); ++i)
        if (lib.at(i).kind == MediaTable::kFolderKind && lib.at(i).folderKey == folder.folderKey) k = i;
    ASSERT_GE(k, 0);
    ASSERT_LT(k + 1, lib.size());
    EXPECT_EQ(lib.at(k + 1).sourceKey, 77) << "the clip no longer follows its folder";
    EXPECT_EQ(lib.at(k + 1).folderKey, folder.folderKey);
    ASSERT_GT(k, 0) << "the new folder is not above K";
    EXPECT_EQ(lib.at(k - 1).kind, MediaTable::kFolderKind) << "the new folder is not right above K";
}

// With the magnet switched on by Ctrl+M, a picture dragged to within a few
// pixels of a tile's edge lands flush on it; without it, it stays where
// the pointer left it.
TEST_F(OperatorGl, MagnetLandsADraggedPictureFlushOnATileEdge) {
    GConfig& g = GConfig::instance();
    addDevice(QStringLiteral("左屏"), 1920, 1080, 0, 0);
    QImage image(960, 540, QImage::Format_RGB32);
    image.fill(Qt::red);
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(image.save(file));
    const int id = g.nextMediaId();
    MediaSource m;
    m.kind = 1;
    m.path = file;
    m.x = 2000;
    m.y = 400;
    m.width = m.nativeWidth = 960;
    m.height = m.nativeHeight = 540;
    m.start = 0;
    m.duration = 10000;
    m.layer = 0;
    m.id = id;
    g.mediaLibrary().append(m);
    g.setMediaRecord(m, id);
    g.stageHooks().addMediaItem(id);
    window->timeAxisWidget()->addItemToLayer(id, 0, 0);
    g.setMediaEditMode(1);
    g.stageHooks().advanceScene();
    QCoreApplication::processEvents();

    // Rows, each from where the last left the picture: magnet off or on,
    // pointer travel in screen pixels (8 stage units each at this zoom),
    // where the picture's left edge ends. The tile's right edge is at 1920.
    const struct {
        bool magnet;
        int travel;
        double left;
    } rows[] = {
        {false, -5, 1960},       // 5 px right of the edge: stays there
        {true, -1, 1920},        // magnet on, 4 px: the gap closes
        {true, 60, 1920 + 480},  // far from every edge: moves freely
        {true, -66, 1920},       // 6 px over the tile: flush again
    };
    for (const auto& r : rows) {
        if (g.magnet() != r.magnet) {
            // The key goes to the main window, as the operator types it.
            const QPoint title = window->mapToGlobal(QPoint(700, 10));
            x.moveTo(title.x(), title.y());
            spinFor(50);
            x.hold({XK_Control_L});
            x.tap(XK_m);
            x.release({XK_Control_L});
            ASSERT_TRUE(spinUntil([&] { return g.magnet() == r.magnet; })) << "Ctrl+M did not switch the magnet";
        }
        const MediaSource* rec = g.mediaSource(id);
        ASSERT_NE(rec, nullptr);
        const QPoint from = screenOfStage(rec->x + 480, rec->y + 270);
        drag(from, from + QPoint(r.travel, 0), 10);
        ASSERT_TRUE(spinUntil([&] { return g.mediaSource(id) != nullptr; }));
        EXPECT_NEAR(g.mediaSource(id)->x, r.left, 0.5) << "magnet " << r.magnet << " travel " << r.travel;
        EXPECT_NEAR(g.mediaSource(id)->y, 400, 0.5);
    }
}

namespace {

// The darkest grey inside a widget as the screen shows it.
int darkest(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
    int best = 255;
    for (int y = 2; y < shot.height() - 2; ++y)
        for (int x = 2; x < shot.width() - 2; ++x) best = std::min(best, qGray(shot.pixel(x, y)));
    return best;
}

QImage grabOnScreen(QWidget* w) {
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

}  // namespace

// The tile menu draws an entry that cannot act dim, also under the
// pointer, and a click on it does nothing; the device menu of the menu bar
// refuses a matrix layout of outputs of different resolutions as the tile
// menu does, and opens it for equal ones.
TEST_F(OperatorGl, DisabledMenuEntriesLookDisabledAndTheDeviceMenuChecksResolutions) {
    GConfig& g = GConfig::instance();
    g.setMediaEditMode(0);
    addDevice(QStringLiteral("左屏"), 1920, 1080, 0, 0);
    addDevice(QStringLiteral("右屏"), 1920, 1080, 2400, 0);
    addDevice(QStringLiteral("小屏"), 1280, 720, 0, 1600);
    QCoreApplication::processEvents();
    const QPoint onA = screenOfStage(960, 540);
    x.click(onA.x(), onA.y());
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().size() == 1; }));

    // One tile selected: "矩阵布局" is disabled.
    int enabledText = -1, disabledText = -1, disabledHovered = -1;
    bool stayedOpen = false;
    whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        spinFor(100);
        QAction* on = nullptr;
        QAction* off = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("几何校正")) on = a;
            if (a->text() == QStringLiteral("矩阵布局")) off = a;
        }
        if (!on || !off || off->isEnabled()) {
            QStringList texts;
            for (QAction* a : menu->actions()) texts << a->text() + (a->isEnabled() ? "+" : "-");
            ADD_FAILURE() << "the tile menu lacks its entries, or offers a matrix layout of one tile: "
                          << texts.join(QLatin1Char(' ')).toStdString() << " selected " << selectedDevices().size();
            menu->close();
            return;
        }
        QImage shot = grabOnScreen(menu);
        shot.save(artefact(QStringLiteral("tile_menu.png")));
        enabledText = brightest(shot, menu->actionGeometry(on).adjusted(4, 2, -4, -2));
        disabledText = brightest(shot, menu->actionGeometry(off).adjusted(4, 2, -4, -2));
        // The pointer on the disabled entry, then a click on it.
        const QPoint p = menu->mapToGlobal(menu->actionGeometry(off).center());
        x.moveTo(p.x(), p.y());
        spinFor(150);
        disabledHovered = brightest(grabOnScreen(menu), menu->actionGeometry(off).adjusted(4, 2, -4, -2));
        x.click(p.x(), p.y());
        spinFor(200);
        stayedOpen = QApplication::activePopupWidget() == menu && menu->isVisible();
        x.tap(XK_Escape);
    });
    x.click(onA.x(), onA.y(), 3);
    ASSERT_TRUE(spinUntil([&] { return enabledText >= 0 && !QApplication::activePopupWidget(); }, 15000));
    EXPECT_GE(enabledText, 150);
    EXPECT_LE(disabledText, 110) << "a disabled entry is drawn like an enabled one (" << enabledText << ")";
    EXPECT_LE(disabledHovered, 110);
    EXPECT_TRUE(stayedOpen);

    // The menu bar's "设备" → "矩阵布局" over tiles of two resolutions, then of one.
    auto openFromMenuBar = [&](bool expectDialog) {
        bool opened = false;
        QMenuBar* bar = window->menuBar();
        QAction* deviceMenu = nullptr;
        for (QAction* a : bar->actions())
            if (a->text() == QStringLiteral("设备(&D)")) deviceMenu = a;
        if (!deviceMenu) {
            ADD_FAILURE() << "no device menu";
            return false;
        }
        whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                  [&] { EXPECT_TRUE(clickMenuEntry(x, QStringLiteral("矩阵布局"))); });
        whenReady([] { return qobject_cast<MatrixLayout*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
            if (auto* d = qobject_cast<MatrixLayout*>(QApplication::activeModalWidget())) {
                opened = true;
                d->reject();
            }
        }, expectDialog ? 15000 : 1500);
        const QPoint m = bar->mapToGlobal(bar->actionGeometry(deviceMenu).center());
        x.click(m.x(), m.y());
        spinUntil([&] { return opened; }, expectDialog ? 15000 : 2000);
        return opened;
    };
    x.hold({XK_Control_L});
    const QPoint onSmall = screenOfStage(640, 1600 + 360);
    x.click(onSmall.x(), onSmall.y());
    x.release({XK_Control_L});
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().size() == 2; }));
    EXPECT_FALSE(openFromMenuBar(false)) << "matrix layout opened over two resolutions";

    x.click(onA.x(), onA.y());
    x.hold({XK_Control_L});
    const QPoint onB = screenOfStage(2400 + 960, 540);
    x.click(onB.x(), onB.y());
    x.release({XK_Control_L});
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().size() == 2; }));
    EXPECT_TRUE(openFromMenuBar(true));
}

// The colour dialog's percentage fields show their whole value with the
// console's style sheet on a real X server; the add-device dialog shows
// its texts dark on its light ground and only disabled fields grey.
TEST_F(OperatorGl, ColourFieldsShowWholeValuesAndAddDeviceTextsAreReadable) {
    GConfig& g = GConfig::instance();
    g.setMediaEditMode(0);
    addDevice(QStringLiteral("左屏"), 1920, 1080, 0, 0);
    const QPoint onA = screenOfStage(960, 540);
    x.click(onA.x(), onA.y());
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().size() == 1; }));

    int fields = 0, clipped = 0;
    whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [&] {
        whenReady([] { return qobject_cast<ColorCorrection*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
            auto* dialog = qobject_cast<ColorCorrection*>(QApplication::activeModalWidget());
            spinFor(300);
            grabOnScreen(dialog).save(artefact(QStringLiteral("colour_dialog.png")));
            for (WheelLineEdit* e : dialog->findChildren<WheelLineEdit*>()) {
                if (!e->isVisible() || e->text() != QLatin1String("100.0")) continue;
                ++fields;
                // Shown whole, "100.0" differs from "00.0": a clipped "1" does not.
                const QImage whole = grabOnScreen(e);
                e->setText(QStringLiteral("00.0"));
                spinFor(50);
                const QImage cut = grabOnScreen(e);
                e->setText(QStringLiteral("100.0"));
                if (whole == cut) ++clipped;
            }
            dialog->reject();
        });
        EXPECT_TRUE(clickMenuEntry(x, QStringLiteral("色彩校正")));
    });
    x.click(onA.x(), onA.y(), 3);
    ASSERT_TRUE(spinUntil([&] { return fields > 0 && !QApplication::activeModalWidget(); }, 20000)) << fields;
    EXPECT_EQ(clipped, 0) << "of " << fields << " fields showing 100.0";

    // The add-device dialog from the tool box button.
    QPushButton* add = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* b = qobject_cast<QPushButton*>(w); b && b->toolTip() == QStringLiteral("添加设备") && b->isVisible())
            add = b;
    ASSERT_NE(add, nullptr);
    int nameText = 256, widthText = 256, labelText = 256;
    whenReady([] { return qobject_cast<AddDeviceDialog*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
        auto* dialog = qobject_cast<AddDeviceDialog*>(QApplication::activeModalWidget());
        spinFor(300);
        grabOnScreen(dialog).save(artefact(QStringLiteral("add_device_dialog.png")));
        nameText = darkest(dialog->findChild<QLineEdit*>(QStringLiteral("deviceName")));
        QLineEdit* width = dialog->findChild<QLineEdit*>(QStringLiteral("width"));
        widthText = width->isEnabled() ? -1 : darkest(width);
        labelText = darkest(dialog->findChild<QLabel*>(QStringLiteral("label99")));
        dialog->reject();
    });
    const QPoint a = add->mapToGlobal(add->rect().center());
    x.click(a.x(), a.y());
    ASSERT_TRUE(spinUntil([&] { return nameText < 256 && !QApplication::activeModalWidget(); }, 15000));
    EXPECT_LE(nameText, 80) << "the name field's text is light";
    EXPECT_LE(labelText, 80) << "the labels are light";
    if (widthText >= 0) {
        EXPECT_GT(widthText, nameText + 40) << "a disabled field looks like an enabled one";
    }
}

// A play control at the very start of a row opens its dialog on a double
// click, also with a picture starting there on the same row.
TEST_F(OperatorGl, DoubleClickOnAPlayControlAtTimeZeroOpensItsDialog) {
    GConfig& g = GConfig::instance();
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(Qt::red);
    QTemporaryDir files;
    const QString file = files.filePath(QStringLiteral("red.png"));
    ASSERT_TRUE(image.save(file));
    const int id = g.nextMediaId();
    MediaSource m;
    m.kind = 1;
    m.path = file;
    m.width = m.nativeWidth = 320;
    m.height = m.nativeHeight = 240;
    m.start = 0;
    m.duration = 10000;
    m.layer = 0;
    m.id = id;
    g.mediaLibrary().append(m);
    g.setMediaRecord(m, id);
    g.stageHooks().addMediaItem(id);
    window->timeAxisWidget()->addItemToLayer(id, 0, 0);
    window->addPlayControl(1);
    LayerPlayControl* block = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        block = window->findChild<LayerPlayControl*>();
        return block && block->isVisible();
    }));
    ASSERT_EQ(g.findPlayControl(block->controlId())->time, 0);

    bool opened = false;
    // Anywhere on the block: its left edge is where a bar starting at 0 begins.
    for (const QPoint at : {QPoint(1, 5), block->rect().center(), QPoint(9, 5)}) {
        opened = false;
        whenReady([] { return qobject_cast<PlayControlDialog*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
            if (auto* d = qobject_cast<PlayControlDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                grabOnScreen(d).save(artefact(QStringLiteral("play_control_dialog.png")));
                d->reject();
            }
        });
        const QPoint p = block->mapToGlobal(at);
        x.click(p.x(), p.y());
        x.click(p.x(), p.y());
        EXPECT_TRUE(spinUntil([&] { return opened; }, 12000))
            << "the double click at " << at.x() << " did not reach the play control";
        spinFor(600);  // past the double-click interval before the next pair
    }
}

namespace {

// Closes every modal dialog that opens from now on and remembers its class,
// so that a dialog the test did not want neither blocks it nor goes unseen.
class DialogCatcher : public QObject {
public:
    DialogCatcher() {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                opened << QString::fromLatin1(w->metaObject()->className());
                if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
                else w->close();
            }
        });
        m_timer.start();
    }
    QStringList opened;

private:
    QTimer m_timer;
};

}  // namespace

// The add boxes under the media list, the device list and the two control
// lists are menus: the wheel over them, a notch or several either way, or
// the stepping keys, open no dialog and leave each on its caption.
TEST_F(OperatorGl, TheWheelOverTheAddBoxesOpensNothing) {
    GConfig& g = GConfig::instance();
    RightSidebar* bar = window->rightSidebar();
    ASSERT_NE(bar, nullptr);
    const struct {
        const char* name;
        std::function<void()> show;
    } boxes[] = {
        {"media", [bar] { bar->showMediaTab(); }},
        {"device", [bar] { bar->showDeviceTab(); }},
        {"control inputs", [bar] { bar->showControlTab(0); }},
        {"control outputs", [bar] { bar->showControlTab(1); }},
    };
    DialogCatcher dialogs;
    const int devices = g.devices().size();
    const int libraryBefore = g.mediaLibrary().size();
    for (const auto& b : boxes) {
        b.show();
        QComboBox* box = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QComboBox* c : bar->findChildren<QComboBox*>())
                if (c->isVisible() && (c->objectName() == QLatin1String("medialistCombobox") ||
                                       c->objectName() == QLatin1String("devicelistCombobox")))
                    box = c;
            return box != nullptr;
        })) << b.name;
        const QPoint at = box->mapToGlobal(box->rect().center());
        x.moveTo(at.x(), at.y());
        spinFor(50);
        // Buttons 4 and 5 are the wheel's notches up and down.
        for (unsigned notch : {5u, 5u, 4u, 5u, 4u, 4u, 4u}) {
            x.button(notch, true);
            x.button(notch, false);
            spinFor(30);
        }
        // The keys that step a closed box, with the box focused as after
        // its list was closed.
        box->setFocus(Qt::OtherFocusReason);
        spinUntil([&] { return box->hasFocus(); });
        for (KeySym key : {XK_Down, XK_Up, XK_Page_Down, XK_End, XK_Home})
            x.tap(key);
        spinFor(200);
        EXPECT_EQ(box->currentIndex(), 0) << b.name;
        EXPECT_FALSE(box->view()->isVisible()) << b.name;
        box->clearFocus();
    }
    EXPECT_TRUE(dialogs.opened.isEmpty()) << dialogs.opened.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(g.devices().size(), devices);
    EXPECT_EQ(g.mediaLibrary().size(), libraryBefore);
}

// Letting the mouse go on a media bar of the time line, after a plain click
// or after moving the bar along its row, brings that media's properties
// forward in the side panel, wherever the panel was.
TEST_F(OperatorGl, ReleasingTheMouseOnAMediaBarShowsItsProperties) {
    GConfig& g = GConfig::instance();
    QTemporaryDir files;
    QList<int> ids;
    for (int i = 0; i < 2; ++i) {
        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(i ? Qt::blue : Qt::red);
        const QString file = files.filePath(QStringLiteral("pic%1.png").arg(i));
        ASSERT_TRUE(image.save(file));
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = 1;
        m.path = file;
        m.width = m.nativeWidth = 320;
        m.height = m.nativeHeight = 240;
        m.start = i * 20000;
        m.duration = 10000;
        m.layer = 0;
        m.id = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        window->timeAxisWidget()->addItemToLayer(id, 0, 0);
        ids << id;
    }
    const auto barOf = [&](int id) -> LayerMedia* {
        for (LayerMedia* bar : window->findChildren<LayerMedia*>())
            if (bar->mediaId() == id && bar->isVisible()) return bar;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return barOf(ids[0]) && barOf(ids[1]); }));
    RightSidebar* side = window->rightSidebar();
    auto* media = qobject_cast<MediaSidebar*>(side->mediaPage());
    ASSERT_NE(media, nullptr);
    const auto showing = [&](int id) {
        return side->stack()->currentWidget() == side->mediaPage() && media->pages()->currentIndex() == 2 &&
               media->propertyPanel()->panel()->mediaId() == id;
    };
    const struct {
        const char* what;
        int bar;
        int travel;  // pixels along the row while pressed
    } rows[] = {
        {"a click on the first bar", 0, 0},
        {"a click on the second bar", 1, 0},
        {"the first bar moved along its row", 0, 25},
    };
    for (const auto& r : rows) {
        // The panel elsewhere first: the device tab.
        side->showDeviceTab();
        spinFor(50);
        ASSERT_FALSE(showing(ids[r.bar])) << r.what;
        LayerMedia* bar = barOf(ids[r.bar]);
        ASSERT_NE(bar, nullptr) << r.what;
        const QPoint from = bar->mapToGlobal(bar->rect().center());
        drag(from, from + QPoint(r.travel, 0), r.travel ? 5 : 1);
        EXPECT_TRUE(spinUntil([&] { return showing(ids[r.bar]); }, 10000)) << r.what;
    }
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join(QLatin1Char(' ')).toStdString();
}

// A name is edited in place by a double click anywhere on the layer's title
// strip (not only on its letters) or on a media folder's name; Escape gives
// the edit up and the old name stays, Return keeps the new one.
TEST_F(OperatorGl, EscapeGivesUpARenameAndTheWholeTitleStripOpensIt) {
    GConfig& g = GConfig::instance();
    // Tall enough that the first layer row is on the screen.
    window->setGeometry(0, 0, 1400, 1060);
    RightSidebar* side = window->rightSidebar();
    auto* media = qobject_cast<MediaSidebar*>(side->mediaPage());
    ASSERT_NE(media, nullptr);
    side->showMediaTab();
    qint64 folderKey = 0;
    media->mediaList()->createFolder(QStringLiteral("分组9"), &folderKey);
    g.setSaved(true);
    const auto layerPanel = [&]() -> LayerInfoPanel* {
        for (LayerInfoPanel* p : window->findChildren<LayerInfoPanel*>())
            if (p->isVisible() && !p->visibleRegion().isEmpty()) return p;
        return nullptr;
    };
    const auto folderLabel = [&]() -> QLabel* {
        for (QLabel* l : window->findChildren<QLabel*>(QStringLiteral("folderName")))
            if (l->isVisible() && l->text() == QStringLiteral("分组9")) return l;
        return nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return layerPanel() && folderLabel(); }));
    const QString layerName = layerPanel()->title();
    const QPointer<QLabel> folder = folderLabel();

    const struct {
        const char* what;
        std::function<QPoint()> where;       // screen point of the double click
        std::function<QLineEdit*()> editor;  // the open editor, or null
        std::function<QString()> name;
        QString before;
    } rows[] = {
        {"layer title, blank part",
         [&] {
             LayerInfoPanel* p = layerPanel();
             return p->mapToGlobal(QPoint(p->width() - 30, p->height() / 2));
         },
         [&]() -> QLineEdit* {
             QLineEdit* e = layerPanel()->titleEditor();
             return e->isVisible() ? e : nullptr;
         },
         [&] { return layerPanel()->title().trimmed(); }, layerName.trimmed()},
        {"media folder name",
         [&] { return folder->mapToGlobal(folder->rect().center()); },
         [&]() -> QLineEdit* {
             for (QLineEdit* e : window->findChildren<QLineEdit*>(QStringLiteral("folderNameEditor")))
                 if (e->isVisible()) return e;
             return nullptr;
         },
         [&] { return folder ? folder->text() : QString(); },
         QStringLiteral("分组9")},
    };
    for (const auto& r : rows) {
        const auto open = [&] {
            const QPoint at = r.where();
            x.click(at.x(), at.y());
            x.click(at.x(), at.y());
            return spinUntil([&] { return r.editor() != nullptr && r.editor()->hasFocus(); }, 10000);
        };
        ASSERT_TRUE(open()) << r.what << ": no editor";
        x.type("zz");
        x.tap(XK_Escape);
        EXPECT_TRUE(spinUntil([&] { return r.editor() == nullptr; })) << r.what << ": Escape left it open";
        EXPECT_EQ(r.name(), r.before) << r.what;
        spinFor(600);  // past the double-click interval

        ASSERT_TRUE(open()) << r.what << ": no editor the second time";
        x.type("new");
        x.tap(XK_Return);
        EXPECT_TRUE(spinUntil([&] { return r.name() == QStringLiteral("new"); })) << r.what << " " << r.name().toStdString();
        spinFor(600);
    }
}

namespace {

// The mean grey of a widget as the screen shows it.
int meanGrey(QWidget* w) {
    const QImage shot = grabOnScreen(w);
    qint64 sum = 0, n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x, ++n) sum += qGray(shot.pixel(x, y));
    return n ? int(sum / n) : 255;
}

}  // namespace

// What the operator reads in the dark window: the command chooser and the
// play-command dialog with dark text on their light ground, the control
// lists and the scroll bars dark like the panels around them, the whole
// "12.5%" in the stage's zoom box, and dialogs whose X windows carry their
// own names.
TEST_F(OperatorGl, DialogsListsAndBarsAreReadableInTheDarkWindow) {
    // The command chooser and a play-command dialog, as the time axis opens them.
    int chooserText = 256, formText = 256;
    whenReady([] { return qobject_cast<DAddCommand*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
        auto* d = qobject_cast<DAddCommand*>(QApplication::activeModalWidget());
        spinFor(200);
        grabOnScreen(d).save(artefact(QStringLiteral("command_chooser.png")));
        for (QPushButton* b : d->findChildren<QPushButton*>()) chooserText = std::min(chooserText, darkest(b));
        d->reject();
    });
    int type = -1;
    DAddCommand chooser(&type, window.get());
    chooser.exec();
    PlayControlDialog* form = nullptr;
    whenReady([] { return qobject_cast<PlayControlDialog*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
        form = qobject_cast<PlayControlDialog*>(QApplication::activeModalWidget());
        spinFor(200);
        for (QLabel* l : form->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty()) formText = std::min(formText, darkest(l));
        form->reject();
    });
    GConfig& g = GConfig::instance();
    window->timeAxisWidget()->addLayer(false);
    window->addPlayControl(1);
    LayerPlayControl* block = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        block = window->findChild<LayerPlayControl*>();
        return block && block->isVisible();
    }));
    const QPoint p = block->mapToGlobal(block->rect().center());
    x.click(p.x(), p.y());
    x.click(p.x(), p.y());
    ASSERT_TRUE(spinUntil([&] { return formText < 256 && !QApplication::activeModalWidget(); }, 15000));
    EXPECT_LE(chooserText, 80) << "the chooser's buttons are grey on grey";
    EXPECT_LE(formText, 80) << "the play command's labels are grey on grey";
    (void)g;

    // The control lists and their scroll bars.
    RightSidebar* side = window->rightSidebar();
    for (int page : {0, 1}) {
        side->showControlTab(page);
        QTableWidget* table = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QTableWidget* t : side->findChildren<QTableWidget*>())
                if (t->isVisible() && t->objectName() == QLatin1String("inputControlTable")) table = t;
            return table != nullptr;
        }));
        spinFor(100);
        grabOnScreen(side).save(artefact(QStringLiteral("control_tab_%1.png").arg(page)));
        EXPECT_LT(meanGrey(table->viewport()), 100) << "page " << page << ": the list is light";
        QScrollBar* bar = table->verticalScrollBar();
        ASSERT_TRUE(bar->isVisible()) << page;
        EXPECT_LT(meanGrey(bar), 110) << "page " << page << ": the scroll bar is light";
    }

    // The zoom box: room for its widest entry beside the arrow.
    QComboBox* zoom = window->findChild<QComboBox*>(QStringLiteral("stageComboBox"));
    ASSERT_NE(zoom, nullptr);
    QStyleOptionComboBox option;
    option.initFrom(zoom);
    option.editable = false;
    option.currentText = QStringLiteral("12.5%");
    const QRect field = zoom->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, zoom);
    EXPECT_GE(field.width(), zoom->fontMetrics().horizontalAdvance(QStringLiteral("12.5%")))
        << "the zoom box cuts its text off";

    // The X window of a calibration dialog is named as its title strip.
    addDevice(QStringLiteral("左屏"), 1920, 1080, 0, 0);
    g.setMediaEditMode(0);
    const QPoint onA = screenOfStage(960, 540);
    x.click(onA.x(), onA.y());
    ASSERT_TRUE(spinUntil([&] { return selectedDevices().size() == 1; }));
    for (const QString& entry : {QStringLiteral("色彩校正"), QStringLiteral("几何校正")}) {
        std::string xName;
        whenReady([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, [&] {
            whenReady([] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()) != nullptr; }, [&] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                spinFor(200);
                // The name a window list shows: _NET_WM_NAME, in UTF-8.
                Display* dpy = x.display();
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, left = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(dpy, dialog->winId(), XInternAtom(dpy, "_NET_WM_NAME", False), 0, 256, False,
                                       XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &left,
                                       &data) == Success &&
                    data) {
                    xName.assign(reinterpret_cast<const char*>(data), count);
                    XFree(data);
                }
                if (xName.empty()) xName = "-";
                dialog->reject();
            });
            EXPECT_TRUE(clickMenuEntry(x, entry));
        });
        x.click(onA.x(), onA.y(), 3);
        ASSERT_TRUE(spinUntil([&] { return !xName.empty() && !QApplication::activeModalWidget(); }, 20000)) << entry.toStdString();
        EXPECT_EQ(QString::fromStdString(xName), entry);
        spinFor(300);
    }
}
