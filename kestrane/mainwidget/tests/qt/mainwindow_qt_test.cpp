/*
 * These tests drive the real main window offscreen through its actions, hooks and synthetic mouse
 * and key events, and check the shared GConfig model and the pixels drawn. The fixture is also the
 * prompt provider, so every message box and file dialog is recorded by title and answered from the
 * fields answer, savePath and openPath, set before each trigger. GConfig is a singleton shared by
 * all tests, so SetUp forces it disconnected and TearDown marks it saved and clears the project
 * before the next test. Helpers add devices and pictures through the same hooks the window uses,
 * so the stage, time axis and sidebar all see them.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSplitter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

#include "kestrane/common.h"
#include "kestrane/controlsidebar.h"
#include "kestrane/deviceitem.h"
#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/mainwidget.h"
#include "kestrane/outcontrollist.h"
#include "kestrane/prompt.h"
#include "kestrane/rightsidebar.h"
#include "kestrane/resizeitem.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagemenu.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#include "support/QtWidgetTestApp.h"
#include "support/support.h"

namespace {

// The whole main window offscreen, its own configuration folder, and the
// operator's answers scripted: questions get `answer`, save dialogs
// `savePath`, open dialogs `openPath`.
class MainWindowQt : public ::testing::Test, public kestrane::PromptProvider {
protected:
    // Message titles go to prompts and dialog titles to dialogs. Questions get the scripted answer
    // and every other kind gets Ok. A save or open request gets a path only when one is scripted,
    // so an empty savePath acts like a cancelled dialog.
    kestrane::PromptAnswer ask(const kestrane::PromptRequest& request) override {
        (request.isMessage() ? prompts : dialogs) << request.title;
        kestrane::PromptAnswer a;
        a.button = request.kind == kestrane::PromptRequest::Question ? answer : QMessageBox::Ok;
        if (request.kind == kestrane::PromptRequest::SaveFile && !savePath.isEmpty()) a.paths << savePath;
        if (request.kind == kestrane::PromptRequest::OpenFile && !openPath.isEmpty()) a.paths << openPath;
        return a;
    }

    void SetUp() override {
        // Set before testApp and the window, so any settings read or written go to this test's
        // temporary folder.
        setenv("XDG_CONFIG_HOME", m_config.path().toUtf8().constData(), 1);
        testApp();
        kestrane::setPromptProvider(this);
        // Replaced with a runner that returns false without showing anything, so building the
        // window never waits on a start panel.
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        GConfig& g = GConfig::instance();
        // A connected model refuses project commands (see
        // ProjectCommandsAreRefusedWhileConnected), so each test starts disconnected whatever an
        // earlier one left.
        g.setConnected(false);
        window = std::make_unique<MainWidget>();
        window->resize(1280, 800);
        window->show();
        QCoreApplication::processEvents();
    }
    // Marks the project saved, destroys the window, then empties the singleton and its path, so
    // the next test starts from an empty untitled project.
    void TearDown() override {
        GConfig& g = GConfig::instance();
        g.setSaved(true);
        window.reset();
        g.clearProject();
        g.setProjectPath(QString());
        kestrane::setPromptProvider(nullptr);
        MainWidget::setStartPanelRunner(nullptr);
        QCoreApplication::processEvents();
    }

    QString path(const QString& name) const { return m_files.filePath(name); }

    // A device record with its stage item and tree row.
    int addDevice(const QString& name, int w, int h) {
        GConfig& g = GConfig::instance();
        // The id comes from the model, and the record must be in devices() before the side panel
        // and stage hooks are told, since they look it up by id.
        const int id = g.nextDeviceId();
        DeviceRecord d;
        d.name = name;
        d.serverIp = QStringLiteral("127.0.0.1");
        d.width = w;
        d.height = h;
        g.devices().insert(id, d);
        g.sidePanelHooks().insertDeviceItem(id, 0, false);
        g.stageHooks().addDeviceItem(id);
        return id;
    }

    // A red picture file in the media library, placed on the stage and on
    // the first layer.
    int addPicture(int w, int h) {
        // The picture is written to disk because the record names a real file. Every call writes
        // red.png again, so all pictures share one file. Start 0 and duration 10000 ms give the 10
        // s bar that the stage-edit test depends on.
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString file = path(QStringLiteral("red.png"));
        EXPECT_TRUE(image.save(file));
        GConfig& g = GConfig::instance();
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = 1;
        m.path = file;
        m.x = 0;
        m.y = 0;
        m.width = w;
        m.height = h;
        m.nativeWidth = w;
        m.nativeHeight = h;
        m.start = 0;
        m.duration = 10000;
        m.layer = 0;
        m.id = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        window->timeAxisWidget()->addItemToLayer(id, 0, 0);
        return id;
    }

    QAction* action(const QString& id) const { return window->actions().value(id); }

    QTemporaryDir m_config;
    QTemporaryDir m_filesDir;
    // Declared after m_filesDir so that, in member order, the temporary folder exists before this
    // QDir takes its path.
    QDir m_files{m_filesDir.path()};
    std::unique_ptr<MainWidget> window;
    QStringList prompts;  // message boxes
    QStringList dialogs;  // file dialogs
    // Questions are answered No unless a test sets otherwise.
    QMessageBox::StandardButton answer = QMessageBox::No;
    QString savePath;
    QString openPath;
};

TEST_F(MainWindowQt, TheWindowHoldsStageTimeAxisAndSidebarAndShowsADeviceWithAPicture) {
    MainWidget& w = *window;
    GConfig& g = GConfig::instance();
    // Panes in place, registered with the model.
    QSplitter* vertical = w.findChild<QSplitter*>(QStringLiteral("vertical"));
    QSplitter* horizontal = w.findChild<QSplitter*>(QStringLiteral("horizontal"));
    ASSERT_TRUE(vertical && horizontal);
    EXPECT_EQ(vertical->orientation(), Qt::Vertical);
    EXPECT_EQ(vertical->widget(0), horizontal);
    EXPECT_EQ(vertical->widget(1), w.timeAxisWidget());
    EXPECT_EQ(horizontal->widget(0), w.stageWidget());
    EXPECT_EQ(horizontal->widget(1), w.rightSidebar());
    EXPECT_EQ(w.rightSidebar()->objectName(), QStringLiteral("rightSidebar"));
    EXPECT_EQ(g.stageWidget, w.stageWidget());
    EXPECT_EQ(g.timeAxis, w.timeAxisWidget());
    EXPECT_EQ(g.rightSidebar, w.rightSidebar());
    for (const char* name : {"topBar", "toolboxBar", "menubar", "minimize", "maximize", "closewindow"})
        EXPECT_NE(w.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // Fixed sizes: the top bar 29 pixels high and the menu bar 490 wide at the 1280×800 window
    // from SetUp.
    EXPECT_EQ(w.findChild<QWidget*>(QStringLiteral("topBar"))->height(), 29);
    EXPECT_EQ(w.menuBar()->width(), 490);
    // The sidebar keeps its width whatever the window's.
    for (int width : {1280, 1000})
    {
        w.resize(width, 800);
        QCoreApplication::processEvents();
        // The sidebar stays 240 wide at both 1280 and 1000, so only the stage side of the splitter
        // takes the change.
        EXPECT_EQ(w.rightSidebar()->width(), 240) << width;
    }
    w.resize(1280, 800);
    // The menu bar follows the model: its top menus in order, every
    // entry carries its id.
    const QList<QAction*> tops = w.menuBar()->actions();
    ASSERT_EQ(tops.size(), g.topMenus().size());
    // Element 1 of each top-menu entry in the model is the text the menu bar shows.
    for (int i = 0; i < tops.size(); ++i) EXPECT_EQ(tops.at(i)->text(), g.topMenus().at(i).at(1));
    for (const char* name : {"new", "open", "save", "save_as", "settings", "add_device_hd", "del"}) {
        const QString id = QString::fromLatin1(name);
        ASSERT_NE(action(id), nullptr) << id.toStdString();
        EXPECT_EQ(action(id)->property("action").toString(), id);
    }
    for (const QString& id : g.disabledActions())
        if (action(id)) {
            EXPECT_FALSE(action(id)->isEnabled()) << id.toStdString();
        }
    EXPECT_EQ(action("save")->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));

    // A device and a picture over it, through the model.
    const int device = addDevice(QStringLiteral("显示1"), 1920, 1080);
    addPicture(1920, 1080);
    ASSERT_NE(g.device(device), nullptr);
    EXPECT_NE(g.device(device)->stageItem, nullptr);

    // The stage shows what plays at the current time once it advances.
    auto redIn = [&w](const QImage& image, QWidget* part) {
        const QRect r(part->mapTo(&w, QPoint(0, 0)), part->size());
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); y += 2)
            for (int x = r.left(); x <= r.right(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++n;
            }
        return n;
    };
    QImage shot;
    // The stage draws media only after the scene advances, so each try advances, runs events and
    // grabs again until more than 1000 red samples appear.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        g.stageHooks().advanceScene();
        QCoreApplication::processEvents();
        shot = w.grab().toImage();
        return redIn(shot, w.stageWidget()) > 1000;
    }));
    QDir().mkpath(QStringLiteral(SV_BINARY_DIR "/artefacts"));
    ASSERT_TRUE(shot.save(QStringLiteral(SV_BINARY_DIR "/artefacts/main_window.png")));
    // The picture is read back from disk, so the checks below run on the saved file and not on the
    // grab in memory.
    const QImage back(QStringLiteral(SV_BINARY_DIR "/artefacts/main_window.png"));
    ASSERT_EQ(back.size(), shot.size());
    // The title bar's own grey, in the empty stretch right of the menus.
    EXPECT_EQ(back.pixelColor(600, 14).name(), QStringLiteral("#343434"));
    // The picture shows red in the stage's part of the saved picture, and
    // nothing of it spills into the sidebar.
    EXPECT_GT(redIn(back, w.stageWidget()), 1000);
    EXPECT_EQ(redIn(back, w.rightSidebar()), 0);
}

TEST_F(MainWindowQt, ControlMenuOpensTheControlTabOnItsPage) {
    RightSidebar* bar = window->rightSidebar();
    auto* control = qobject_cast<ControlSidebar*>(bar->controlPage());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GConfig::instance().outControlList, control->outList());
    action("control_submenu_out")->trigger();
    // Page 2 of the sidebar stack is the control page; within it, page 1 with button 1 checked is
    // the out list, and page 0 is the in list.
    EXPECT_EQ(bar->stack()->currentIndex(), 2);
    EXPECT_EQ(control->stack()->currentIndex(), 1);
    EXPECT_TRUE(control->buttons()[1]->isChecked());
    action("control_submenu_in")->trigger();
    EXPECT_EQ(control->stack()->currentIndex(), 0);
    EXPECT_FALSE(control->buttons()[1]->isChecked());
}

TEST_F(MainWindowQt, SaveThroughTheMenuAndLoadBack) {
    GConfig& g = GConfig::instance();
    const int device = addDevice(QStringLiteral("左屏"), 1280, 720);
    const int media = addPicture(640, 360);
    g.setSaved(false);

    // Untitled and modified: Save asks for a name.
    savePath = path(QStringLiteral("wall.vadra"));
    // The project has no path yet, so Save shows exactly one save dialog and no message box, and
    // takes savePath as the new project path.
    action("save")->trigger();
    EXPECT_TRUE(QFileInfo::exists(savePath));
    EXPECT_TRUE(g.isSaved());
    EXPECT_EQ(g.projectPath(), savePath);
    EXPECT_EQ(dialogs, QStringList{QStringLiteral("保存为")});
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join('|').toStdString();

    // A new project forgets it (the add-device dialog that follows "new" is
    // not part of this).
    window->newProject();
    EXPECT_TRUE(g.devices().isEmpty());
    EXPECT_TRUE(g.media().isEmpty());
    EXPECT_TRUE(g.projectPath().isEmpty());

    // Open through the menu brings both back, unmodified.
    prompts.clear();
    // Opening must bring back device and media under their saved ids, with the project marked
    // saved.
    openPath = savePath;
    action("open")->trigger();
    ASSERT_NE(g.device(device), nullptr);
    EXPECT_EQ(g.device(device)->name, QStringLiteral("左屏"));
    EXPECT_EQ(g.device(device)->width, 1280);
    ASSERT_TRUE(g.media().contains(media));
    EXPECT_EQ(g.mediaRecord(media).path, path(QStringLiteral("red.png")));
    EXPECT_EQ(g.projectPath(), savePath);
    EXPECT_TRUE(g.isSaved());
    EXPECT_TRUE(prompts.isEmpty()) << prompts.join('|').toStdString();

    // Not a project file: refused, the open project stays.
    const QString junk = path(QStringLiteral("junk.vadra"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a project");
    f.close();
    openPath = junk;
    action("open")->trigger();
    // The bad file is refused with a single message, and the project opened before keeps its path
    // and devices.
    EXPECT_EQ(prompts, QStringList{QStringLiteral("无法识别项目文件")});
    EXPECT_EQ(g.projectPath(), savePath);
    EXPECT_NE(g.device(device), nullptr);

    // Its picture gone: opening asks, and Yes opens it as modified.
    window->newProject();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("red.png"))));
    prompts.clear();
    answer = QMessageBox::Yes;
    openPath = savePath;
    action("open")->trigger();
    EXPECT_EQ(prompts, QStringList{QStringLiteral("媒体文件缺失")});
    EXPECT_NE(g.device(device), nullptr);
    EXPECT_FALSE(g.isSaved());
}

TEST_F(MainWindowQt, AnOpenWithMissingMediaStaysModifiedAndNamesANinthOutput) {
    GConfig& g = GConfig::instance();
    // Nine devices on one server, outputs 1 to 9: the ninth has no channel.
    for (int k = 1; k <= 9; ++k) {
        const int id = addDevice(QStringLiteral("屏%1").arg(k), 640, 480);
        g.device(id)->outputIndex = k;
        g.device(id)->stageX = 640 * (k - 1);
        g.device(id)->stageY = 0;
    }
    addPicture(64, 36);
    // A library entry whose file goes, and a folder row on the time axis.
    MediaSource gone;
    gone.kind = 1;
    gone.path = path(QStringLiteral("gone.png"));
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(gone.path));
    gone.fileName = QStringLiteral("gone.png");
    // A library entry that is not placed on any layer; its file is deleted after the save, so only
    // the library refers to the missing file.
    gone.sourceKey = 99;
    g.mediaLibrary().append(gone);
    window->timeAxisWidget()->addFolder(false);
    QCoreApplication::processEvents();
    const QString file = path(QStringLiteral("nine.vadra"));
    ASSERT_TRUE(g.saveProjectFile(file));
    ASSERT_TRUE(QFile::remove(gone.path));

    g.setProjectPath(QString());
    g.setSaved(true);
    prompts.clear();
    answer = QMessageBox::Yes;  // open it without the missing file
    openPath = file;
    action(QStringLiteral("open"))->trigger();
    // Several rounds of events let any queued work from the open finish before the counts are
    // read.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(g.deviceIds().size(), 9);
    // The file lost a media file on the way: the project is not the file.
    EXPECT_FALSE(g.isSaved());
    EXPECT_TRUE(prompts.contains(QStringLiteral("媒体文件缺失"))) << prompts.join('|').toStdString();
    EXPECT_TRUE(prompts.contains(QStringLiteral("输出通道已用完"))) << prompts.join('|').toStdString();
    // Exactly one device has no channel, and it is the one with output 9.
    EXPECT_EQ(g.devicesWithoutChannel().size(), 1);
    EXPECT_EQ(g.device(g.devicesWithoutChannel().first())->outputIndex, 9);
}

TEST_F(MainWindowQt, ProjectCommandsAreRefusedWhileConnected) {
    GConfig& g = GConfig::instance();
    addDevice(QStringLiteral("显示1"), 800, 600);
    // While connected, all four commands are refused, each with its own prompt, in the order they
    // are tried: new, open, save as, add device.
    g.setConnected(true);
    savePath = path(QStringLiteral("x.vadra"));
    openPath = savePath;
    window->newProject();
    action("open")->trigger();
    action("save_as")->trigger();
    window->addDevice(3);
    g.setConnected(false);
    EXPECT_EQ(prompts, (QStringList{QStringLiteral("操作出错"), QStringLiteral("操作出错"), QStringLiteral("操作出错"),
                                    QStringLiteral("无法添加新设备")}));
    // The refused save as wrote no file, and the device added before connecting is still the only
    // one.
    EXPECT_FALSE(QFileInfo::exists(savePath));
    EXPECT_EQ(g.devices().size(), 1);
}

TEST_F(MainWindowQt, DeleteBelongsToTheEditMenuOnlyWhileItIsOpen) {
    QAction* del = action("del");
    ASSERT_NE(del, nullptr);
    QMenu* edit = nullptr;
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(del)) edit = top->menu();
    ASSERT_NE(edit, nullptr);
    // After the startup options, Delete has no shortcut until the edit menu signals aboutToShow,
    // and loses it again on aboutToHide.
    window->applyStartupOptions({"kestrane", "start"});
    EXPECT_TRUE(del->shortcut().isEmpty());
    emit edit->aboutToShow();
    EXPECT_EQ(del->shortcut(), QKeySequence(Qt::Key_Delete));
    emit edit->aboutToHide();
    EXPECT_TRUE(del->shortcut().isEmpty());
}

TEST_F(MainWindowQt, TheSpeedEntriesFollowTheIndex) {
    const QStringList ids{"play_control_speed_1", "play_control_speed_1.5", "play_control_speed_2"};
    for (const QString& id : ids) ASSERT_NE(action(id), nullptr) << id.toStdString();
    auto checked = [&] {
        QList<bool> on;
        for (const QString& id : ids) on << action(id)->isChecked();
        return on;
    };
    const struct {
        int index;
        QList<bool> expected;
    } cases[] = {
        {2, {false, false, true}}, {1, {false, true, false}}, {3, {false, true, false}},
        {-1, {false, true, false}}, {0, {true, false, false}},
    };
    for (const auto& c : cases) {
        GConfig::instance().mainWindowHooks().setMenuSpeed(c.index);
        EXPECT_EQ(checked(), c.expected) << c.index;
    }
}

TEST_F(MainWindowQt, TheTimeAxisSpeedBoxAndTheMenuFollowEachOther) {
    const QStringList ids{"play_control_speed_1", "play_control_speed_1.5", "play_control_speed_2"};
    QComboBox* box = window->timeAxisWidget()->speedBox();
    // Both directions are checked: the combo box drives the speed actions, and triggering an
    // action moves the box, with one entry checked at a time.
    for (int index : {2, 1, 0}) {
        box->setCurrentIndex(index);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(action(ids[i])->isChecked(), i == index) << index;
    }
    for (int index : {1, 2, 0}) {
        action(ids[index])->trigger();
        EXPECT_EQ(box->currentIndex(), index);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(action(ids[i])->isChecked(), i == index) << index;
    }
}

TEST_F(MainWindowQt, TheFirstRestoreCentresTheWindowOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->showMaximized();
    QCoreApplication::processEvents();
    window->resizeMaxOrNormalWindow();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
    // The first restore from maximised gives a 10% margin and 80% size; on a 1920×1080 screen that
    // is (192, 108, 1536, 864).
    EXPECT_EQ(window->geometry(), QRect(int(screen.width() * 0.1), int(screen.height() * 0.1),
                                        int(screen.width() * 0.8), int(screen.height() * 0.8)));
    // Later restores keep the window's own geometry.
    window->setGeometry(20, 30, 700, 500);
    window->showMaximized();
    QCoreApplication::processEvents();
    window->resizeMaxOrNormalWindow();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->geometry(), QRect(20, 30, 700, 500));
}

// Every edit made on the stage is unsaved work: quitting right after it asks
// first, and Cancel keeps the window.
TEST_F(MainWindowQt, QuitAfterEachStageEditAsksToSave) {
    GConfig& g = GConfig::instance();
    Scene* scene = window->stageWidget()->scene();
    StageView* view = window->stageWidget()->view();
    ASSERT_TRUE(scene && view);
    QString menuChoice;
    // Context menus are not shown. The runner returns the entry whose text equals menuChoice, or
    // null when none matches.
    stage::setMenuRunner([&](QMenu* menu, const QPoint&) -> QAction* {
        for (QAction* a : menu->actions())
            if (a->text() == menuChoice) return a;
        return nullptr;
    });
    // Maps a scene point to viewport pixels and sends the event straight to the viewport, where
    // the view takes mouse input.
    const auto mouse = [&](QEvent::Type type, const QPointF& at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint local = view->mapFromScene(at);
        QMouseEvent ev(type, QPointF(local), QPointF(view->viewport()->mapToGlobal(local)), button, buttons,
                       Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &ev);
    };
    // dynamic_cast yields null when the stage item under that id is not of the expected class.
    const auto mediaItem = [&](int id) { return dynamic_cast<GraphicsItem*>(scene->stageItem(id, stage::kMediaType)); };
    const auto deviceItem = [&](int id) { return dynamic_cast<DeviceItem*>(scene->stageItem(id, stage::kDeviceType)); };

    // Media mode, free moves, whatever an earlier test left.
    g.setEditModeValue(1);
    g.setHandToolValue(false);
    g.setMagnet(false);
    g.setMoveConstraint(0);
    const int first = addPicture(400, 300);
    const int second = addPicture(400, 300);
    // Clear of the first one however the edits below grow it.
    g.mediaSource(second)->x = 4000;
    g.mediaSource(second)->y = 3000;
    g.stageHooks().advanceScene();
    GraphicsItem* pic = mediaItem(first);
    GraphicsItem* other = mediaItem(second);
    ASSERT_TRUE(pic && other);
    int devA = 0, devB = 0;
    const struct {
        const char* what;
        std::function<void()> edit;
    } edits[] = {
        {"handle resize",
         [&] {
             scene->clearSelection();
             pic->setSelected(true);
             pic->setFocus();
             scene->advance();
             // Handle 3 is made visible and dragged by (200, 200) in four steps, each move
             // carrying the held left button.
             ResizeItem* handle = pic->handle(3);
             ASSERT_NE(handle, nullptr);
             handle->setVisible(true);
             const QPointF from = handle->sceneBoundingRect().center();
             const QPointF to = from + QPointF(200, 200);
             mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
             for (int i = 1; i <= 4; ++i)
                 mouse(QEvent::MouseMove, from + (to - from) * (i / 4.0), Qt::NoButton, Qt::LeftButton);
             mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
         }},
        {"arrow nudges",
         [&] {
             scene->clearSelection();
             pic->setSelected(true);
             pic->setFocus();
             // Key presses go to the scene, which passes them to the focused, selected picture.
             for (int k : {Qt::Key_Right, Qt::Key_Down}) {
                 QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
                 QCoreApplication::sendEvent(scene, &press);
             }
         }},
        {"恢复原始尺寸",
         [&] {
             menuChoice = QStringLiteral("恢复原始尺寸");
             // A picture out of its time takes no clicks: the menu is
             // opened where the stage shows it (its bar ends at 10 s, the
             // second's starts after it).
             g.setCurrentTime(0);
             g.stageHooks().advanceScene();
             const QPointF at = pic->sceneBoundingRect().center();
             mouse(QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
             mouse(QEvent::MouseButtonRelease, at, Qt::RightButton, Qt::NoButton);
         }},
        {"alignment",
         [&] {
             // The first is selected in its time and stays selected as the
             // play head moves on to the second's.
             scene->clearSelection();
             g.setCurrentTime(0);
             g.stageHooks().advanceScene();
             pic->setSelected(true);
             // 10001 ms is past the first bar's end, so the second picture is current while the
             // first stays selected.
             g.setCurrentTime(10001);
             g.stageHooks().advanceScene();
             other->setSelected(true);
             pic->setFocus();
             scene->alignSelectedItems(1);
         }},
        {"combine",
         [&] {
             scene->clearSelection();
             g.setEditModeValue(0);
             devA = addDevice(QStringLiteral("甲"), 1920, 1080);
             devB = addDevice(QStringLiteral("乙"), 1920, 1080);
             // Adding devices counts as a change, so the flag is reset here and the prompt is then
             // caused only by combine.
             g.setSaved(true);
             ASSERT_TRUE(deviceItem(devA) && deviceItem(devB));
             deviceItem(devA)->setSelected(true);
             deviceItem(devB)->setSelected(true);
             deviceItem(devA)->combine();
             EXPECT_NE(g.device(devA)->groupStamp, 0);
         }},
        {"uncombine",
         [&] {
             // Uses devA from the combine case, so the two device edits must stay in this order.
             deviceItem(devA)->uncombine();
             EXPECT_EQ(g.device(devA)->groupStamp, 0);
         }},
    };
    // What the edits change: the first picture's place and size, the
    // second's place, the grouping of the devices.
    const auto state = [&] {
        return QStringLiteral("%1 %2 %3x%4 %5 %6")
            .arg(g.mediaSource(first)->x)
            .arg(g.mediaSource(first)->y)
            .arg(g.mediaSource(first)->width)
            .arg(g.mediaSource(first)->height)
            .arg(g.mediaSource(second)->x)
            .arg(devA ? g.device(devA)->groupStamp : -1)
            .toStdString();
    };
    // Cancel makes quitProc return false, so the window stays for the next edit.
    answer = QMessageBox::Cancel;
    for (const auto& e : edits) {
        // Each edit starts from a saved project, so the one save question comes from that edit
        // alone.
        g.setSaved(true);
        prompts.clear();
        const std::string before = state();
        e.edit();
        QCoreApplication::processEvents();
        const std::string after = state();
        EXPECT_NE(after, before) << e.what << " changed nothing";
        EXPECT_FALSE(window->quitProc()) << e.what;
        EXPECT_EQ(prompts, QStringList{QStringLiteral("保存确认")}) << e.what;
    }
    // The runner is global, so it is reset to keep later tests from reaching this test's captured
    // locals.
    stage::setMenuRunner({});
}

TEST_F(MainWindowQt, QuitAsksAboutUnsavedWorkAndSavesOnYes) {
    GConfig& g = GConfig::instance();
    const struct {
        QMessageBox::StandardButton answer;
        QString savePath;  // what the save dialog answers
        bool quits;
        bool written;
    } cases[] = {
        {QMessageBox::Cancel, "q1.vadra", false, false},
        {QMessageBox::No, "q2.vadra", true, false},
        {QMessageBox::Yes, "q3.vadra", true, true},
        {QMessageBox::Yes, "", false, false},  // the save dialog cancelled
    };
    for (const auto& c : cases) {
        g.setProjectPath(QString());
        g.setSaved(false);
        prompts.clear();
        answer = c.answer;
        // Only a named case gets a path in the temporary folder, and only named cases have their
        // file checked below.
        savePath = c.savePath.isEmpty() ? QString() : path(c.savePath);
        EXPECT_EQ(window->quitProc(), c.quits) << c.savePath.toStdString();
        EXPECT_EQ(prompts.value(0), QStringLiteral("保存确认"));
        if (!c.savePath.isEmpty()) {
            EXPECT_EQ(QFileInfo::exists(savePath), c.written) << c.savePath.toStdString();
        }
    }
    // Nothing to save: no question.
    g.setSaved(true);
    prompts.clear();
    EXPECT_TRUE(window->quitProc());
    EXPECT_TRUE(prompts.isEmpty());
}

}  // namespace
