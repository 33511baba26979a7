// The console driven as an operator drives it: keys and clicks go through
// the X server (XTest) to the real main window and to the real dialogs over
// it, while two display servers, each in a namespace of its own, show what
// reached them. The console's event filter is installed on the application
// as the program does.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QImage>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QLoggingCategory>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "consolefixture.h"
#include "kestrane/adddevicedialog.h"
#include "kestrane/clicklabel.h"
#include "kestrane/colorcorrection.h"
#include "kestrane/colorwidget.h"
#include "kestrane/deviceitem.h"
#include "kestrane/dgeneralsettings.h"
#include "kestrane/devicetree.h"
#include "kestrane/gconfig.h"
#include "kestrane/geometrycorrection.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/resizeitem.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/rulerwidget.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/matrixdeviceitem.h"
#include "kestrane/matrixlayout.h"
#include "kestrane/medialist.h"
#include "kestrane/mediatable.h"
#include "kestrane/nativewidget.h"
#include "kestrane/playcontroldialogs.h"
#include "kestrane/rightsidebar.h"
#include "kestrane/scene.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stagewidget.h"
#include "kestrane/stringoutdialogs.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/videoitem.h"
#include "kestrane/warpeditmodel.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/ReplyProxy.h"
#include "support/TwoWalls.h"
#include "support/XScreen.h"
#include "support/WallReport.h"
#include "support/XTestInput.h"
#include "util/Util.h"
#include "velmar/MediaLibrary.h"
#include "velmar/kestrane.h"
#include "lintra/ioctrl.h"
#include "kestrane/commandmonitor.h"

namespace fs = std::filesystem;

namespace {

using consoletest::app;
using consoletest::kDeadlineMs;

QPoint centreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// The commands a server took from `from` (a length of its log) on: code
// and first parameter (the handle, for the media commands).
std::vector<std::pair<int, int>> commandsIn(const std::string& log, size_t from) {
    std::vector<std::pair<int, int>> out;
    const std::string key = "cmdType=";
    for (size_t at = log.find(key, from); at != std::string::npos; at = log.find(key, at + 1)) {
        int code = 0, first = 0;
        if (std::sscanf(log.c_str() + at, "cmdType=%d.param = %d", &code, &first) == 2) out.emplace_back(code, first);
    }
    return out;
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The console's main window on the test's X server, its filter on the
// application, a project of two devices, one per display server.
class OperatorInput : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        setenv("HOME", m_dir.str().c_str(), 1);
        app(true);
        ASSERT_TRUE(x.ok()) << "no XTest on the test's X server";
        MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
        window = std::make_unique<MainWidget>();
        qApp->installEventFilter(window.get());
        GConfig::instance().mainWidget = window.get();
        window->setGeometry(0, 0, 1600, 1000);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }, kDeadlineMs));
        ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()); }, kDeadlineMs));
    }
    void TearDown() override {
        GConfig& g = GConfig::instance();
        if (window && g.isConnected()) {
            window->disconnectDevices();
            spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); }, kDeadlineMs);
        }
        g.setSaved(true);
        if (window) qApp->removeEventFilter(window.get());
        g.mainWidget = nullptr;
        window.reset();
        g.clearProject();
        g.setProjectPath(QString());
        MainWidget::setStartPanelRunner(nullptr);
    }

    // Two devices on the given servers (none: made-up addresses), saved and
    // opened as a project; or, without `reopen`, left as added.
    void openProject(const QStringList& ips, bool reopen = true) {
        GConfig& g = GConfig::instance();
        for (int i = 0; i < 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i + 1);
            d.serverIp = ips.value(i, QStringLiteral("198.18.%1.2").arg(100 + i));
            d.width = 1920;
            d.height = 1080;
            d.outputIndex = 1;
            d.stageX = i * 1920;
            const int id = g.nextDeviceId();
            g.devices().insert(id, d);
            g.sidePanelHooks().insertDeviceItem(id, 0, false);
            g.stageHooks().addDeviceItem(id);
        }
        window->timeAxisWidget()->addLayer(false);
        if (!reopen) return;
        const QString project = QString::fromStdString((m_dir / "wall.vadra").string());
        ASSERT_TRUE(g.saveProjectFile(project));
        bool opened = false;
        window->openProjectPath(project, &opened);
        ASSERT_TRUE(opened);
        ASSERT_EQ(g.devices().size(), 2);
    }

    // Runs `script` inside the next modal dialog's own event loop once it is
    // shown and active, then closes it if the script left it open. Returns
    // at once; the dialog is started after.
    void whileOpen(const std::function<void(QDialog*)>& script) {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [this, poll, script] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll->stop();
            poll->deleteLater();
            dialog->activateWindow();
            if (spinUntil([&] { return QApplication::activeWindow() == dialog && x.hasFocus(dialog->winId()); },
                          kDeadlineMs))
                script(dialog);
            else ADD_FAILURE() << "the dialog never became the active window";
            if (QApplication::activeModalWidget() == dialog) dialog->reject();
        });
        poll->start();
    }

    // A click through the X server on a widget, then the events it caused.
    void clickOn(const QWidget* w, const QPoint& local = QPoint(-1, -1)) {
        const QPoint at = local.x() < 0 ? centreOf(w) : w->mapToGlobal(local);
        x.click(at.x(), at.y());
        settle();
    }
    // The device menu's geometry entry, clicked as the operator does; the
    // editor opens for the device chosen in the device list.
    void openGeometryFromMenu() {
        QMenu* deviceMenu = nullptr;
        for (QAction* top : window->menuBar()->actions())
            if (top->menu() && top->text() == QStringLiteral("设备(&D)")) deviceMenu = top->menu();
        ASSERT_NE(deviceMenu, nullptr);
        clickOn(window->menuBar(), window->menuBar()->actionGeometry(deviceMenu->menuAction()).center());
        ASSERT_TRUE(spinUntil([&] { return deviceMenu->isVisible(); }));
        QAction* entry = window->actions().value(QStringLiteral("device_correction"));
        ASSERT_NE(entry, nullptr);
        clickOn(deviceMenu, deviceMenu->actionGeometry(entry).center());
    }
    // The keyboard's focus in the stage of the active main window, by a click
    // at its corner.
    void focusStage() {
        QGraphicsView* stage = window->stageWidget()->findChild<QGraphicsView*>();
        ASSERT_NE(stage, nullptr);
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }, kDeadlineMs));
        clickOn(stage->viewport(), QPoint(stage->viewport()->width() - 5, stage->viewport()->height() - 5));
        ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()) && QApplication::focusWidget(); }));
    }
    void settle() {
        // The X server has the events once XSync returned; a round trip of
        // Qt's own connection brings them in.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // A video over the first tile's size on the first layer, placed there as
    // a drop places it: after the layer's last media, or at the play head.
    MediaSource placeVideo(const fs::path& path, int width, int height, int durationMs, int naturalMs, double x = 0,
                           int row = 0) {
        GConfig& g = GConfig::instance();
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 0;
        m.path = QString::fromStdString(path.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.x = x;
        m.y = 0;
        m.width = 1920;
        m.height = 1080;
        m.nativeWidth = width;
        m.nativeHeight = height;
        m.layer = row;
        m.duration = durationMs;
        m.naturalLength = naturalMs;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        window->timeAxisWidget()->addItemToLayer(m.id, row);
        return m;
    }
    // A project of two devices and a red picture of 320 x 180, drawn at
    // 1280 x 720 from (200, 100) on the first layer for ten seconds, chosen
    // with a click on the stage in media editing; `m` is its record. Its
    // position shows in the stage's X and Y fields.
    void selectPicture(MediaSource& m) {
        GConfig& g = GConfig::instance();
        openProject({});
        const fs::path picture = m_dir / "red.png";
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i color=c=red:size=320x180 -frames:v 1 '" + picture.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        m.id = g.nextMediaId();
        m.kind = 1;
        m.path = QString::fromStdString(picture.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.x = 200;
        m.y = 100;
        m.width = 1280;
        m.height = 720;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.layer = 0;
        m.start = 0;
        m.duration = 10000;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        window->timeAxisWidget()->addItemToLayer(m.id, 0, 0);
        g.setMediaEditMode(1);

        QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
        GraphicsItem* item = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QGraphicsItem* i : g.scene->items())
                if (auto* media = dynamic_cast<GraphicsItem*>(i); media && media->mediaId() == m.id) item = media;
            return item != nullptr;
        }, kDeadlineMs));
        clickOn(view->viewport(), view->mapFromScene(item->sceneBoundingRect().center()));
        ClickLabel* label = window->stageWidget()->valueLabel(0);
        ASSERT_TRUE(spinUntil([&] { return label->property("id").toInt() == m.id &&
                                           label->text() == QStringLiteral("200"); },
                              kDeadlineMs))
            << label->text().toStdString();
    }
    // The files imported as the operator does: the media list's add box,
    // its first entry "添加视频、图片" chosen with the mouse, the file dialog
    // answering `files`. Returns the media table once it lists them.
    MediaTable* importFiles(const QStringList& files) {
        GConfig& g = GConfig::instance();
        prompts.chosenFiles = files;
        window->rightSidebar()->showMediaTab();
        MediaList* list = g.mediaList;
        EXPECT_NE(list, nullptr);
        if (!list) return nullptr;
        MediaTable* table = list->getTable();
        QComboBox* addBox = list->findChild<QComboBox*>(QStringLiteral("medialistCombobox"));
        EXPECT_NE(addBox, nullptr);
        if (!addBox) return nullptr;
        EXPECT_TRUE(spinUntil([&] { return addBox->isVisible() && table->isVisible(); }, kDeadlineMs));
        const int rows = table->rowCount();
        clickOn(addBox);
        EXPECT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }, kDeadlineMs));
        QAbstractItemView* popup = addBox->view();
        EXPECT_TRUE(spinUntil([&] { return popup->isVisible(); }, kDeadlineMs));
        clickOn(popup->viewport(), popup->visualRect(popup->model()->index(1, 0)).center());
        EXPECT_TRUE(spinUntil([&] { return table->rowCount() == rows + files.size(); }, kDeadlineMs))
            << table->rowCount() << " " << prompts.texts.join(QLatin1Char('|')).toStdString();
        settle();
        return table;
    }
    // A row of the media table dragged to the middle of the stage by a hand
    // of its own: a press, a move in steps and a release.
    void dragToStage(MediaTable* table, int row) {
        const QTableWidgetItem* entry = table->item(row, 2);
        ASSERT_NE(entry, nullptr);
        const QPoint from = table->viewport()->mapToGlobal(table->visualItemRect(entry).center());
        QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
        const QPoint to = centreOf(view->viewport());
        std::atomic<bool> done{false};
        std::thread hand([&] {
            x.moveTo(from.x(), from.y());
            x.buttonDown(1);
            for (int step = 1; step <= 10; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                const QPoint p = from + (to - from) * step / 10;
                x.moveTo(p.x(), p.y());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            x.buttonUp(1);
            done = true;
        });
        spinUntil([&] { return done.load(); }, kDeadlineMs);
        hand.join();
    }

    testsupport::TempDir m_dir;
    testsupport::XTestInput x;
    std::unique_ptr<MainWidget> window;
    // Boxes are answered OK (questions Yes) and remembered; file dialogs are
    // the real ones.
    consoletest::RecordingPrompts prompts{QMessageBox::Yes};
};

class OperatorInputWithServers : public OperatorInput {
protected:
    void SetUp() override {
        ASSERT_TRUE(a.Begin(1, m_dir / "a")) << a.ErrorText();
        ASSERT_TRUE(b.Begin(2, m_dir / "b")) << b.ErrorText();
        ASSERT_TRUE(a.WaitReady()) << a.ErrorText();
        ASSERT_TRUE(b.WaitReady()) << b.ErrorText();
        OperatorInput::SetUp();
        openProject({deviceAddress(0), deviceAddress(1)}, reopen());
        prepareShow();
        if (HasFatalFailure()) return;
        GConfig& g = GConfig::instance();
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
        window->connectButton()->click();
        ASSERT_TRUE(spinUntil([&] { return g.isConnected() && !window->isBusy(); }, kDeadlineMs))
            << prompts.texts.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
    }
    void TearDown() override {
        if (relay) relay->SetRule(nullptr);
        OperatorInput::TearDown();
        relay.reset();
    }
    // Whether the project goes through its file before the test.
    virtual bool reopen() const { return true; }
    // Whether device 2 reaches its server through `relay`, in the test's
    // own namespace, which can hold its answers back or cut them.
    virtual bool throughRelay() const { return false; }
    static constexpr const char* kRelay = "127.0.0.2";
    // The address device k + 1 names for its server (once both answer).
    QString deviceAddress(int k) {
        if (k == 1 && throughRelay()) {
            relay = std::make_unique<lintratest::ReplyProxy>(kRelay, 30100, b.Address(), 30100);
            EXPECT_TRUE(relay->Listening());
            return QString::fromLatin1(kRelay);
        }
        return QString::fromStdString((k == 0 ? a : b).Address());
    }
    // What the show holds besides the devices, before it is connected.
    virtual void prepareShow() {}
    // How often each server was told to play.
    int plays(const e2e::RemoteServer& s) const { return countOf(s.Log(), "Kestrane_Play is in"); }
    bool bothPlayed(int times) { return plays(a) == times && plays(b) == times; }

    e2e::RemoteServer a;
    e2e::RemoteServer b;
    std::unique_ptr<lintratest::ReplyProxy> relay;
};

// A video over both walls for the whole timeline, and cues on F1 and F2: a
// pause cue at 30 s, and a jump to 3 s that plays again a second later. The
// servers' own report of their video is read on sessions of the test.
class OperatorInputWithCues : public OperatorInputWithServers {
protected:
    static constexpr double kFrame = 0.040;  // one frame of the video (s)

    void prepareShow() override {
        GConfig& g = GConfig::instance();
        const fs::path video = m_dir / "count.mp4";
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 62 -pix_fmt yuv420p -g 25 '" +
                video.string() + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 0;
        m.path = QString::fromStdString(video.string());
        m.fileName = QFileInfo(m.path).fileName();
        // Over both tiles, wherever the stage put them.
        QRectF tiles;
        for (const DeviceRecord& d : g.devices()) tiles |= QRectF(d.stageX, d.stageY, d.width, d.height);
        m.x = tiles.x();
        m.y = tiles.y();
        m.layer = 0;
        m.width = tiles.width();
        m.height = tiles.height();
        m.nativeWidth = 160;
        m.nativeHeight = 90;
        m.start = 0;
        m.duration = 60000;
        m.naturalLength = 62000;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        if (window->timeAxisWidget()->layerRowCount() == 0) window->timeAxisWidget()->addLayer(false);
        window->timeAxisWidget()->addItemToLayer(m.id, 0, 0);
        g.setTimelineLength(60000, 0);

        PlayControlRecord hold;
        hold.id = g.nextPlayControlId();
        hold.name = QStringLiteral("F1 hold");
        hold.keyCode = Qt::Key_F1;
        hold.type = 0;
        hold.time = 30000;
        g.addPlayControl(hold);
        PlayControlRecord jump;
        jump.id = g.nextPlayControlId();
        jump.name = QStringLiteral("F2 back");
        jump.keyCode = Qt::Key_F2;
        jump.type = 2;
        jump.time = 50000;
        jump.jumpTime = 3000;
        jump.delay = 1;
        g.addPlayControl(jump);
    }

    TimeAxisWidget* axis() const { return window->timeAxisWidget(); }

    // Both servers agree with the console now: playing or not as it is, and
    // within one frame of its position.
    ::testing::AssertionResult wallsInStep(const char* when) {
        for (int k = 0; k < 2; ++k) {
            if (!probes[k]) probes[k] = (k == 0 ? a : b).ConnectSession();
            if (!probes[k]) return ::testing::AssertionFailure() << when << ": no session to server " << k + 1;
            const double before = axis()->playPosition() / 1000.0;
            const e2e::VideoReport r = e2e::QueryVideo(*probes[k]);
            const double after = axis()->playPosition() / 1000.0;
            const auto agrees = e2e::AgreesWithConsole(r, !axis()->isPaused(), before, after, kFrame);
            if (!agrees)
                return ::testing::AssertionFailure() << when << ": server " << k + 1 << " " << agrees.message();
        }
        return ::testing::AssertionSuccess();
    }
    // In step once the commands and the seeks they start have settled, and
    // for 5 s more.
    void holdsInStep(const char* when) {
        ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep(when)); }, kDeadlineMs)) << wallsInStep(when).message();
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 5000) {
            spinUntil([] { return false; }, 500);
            ASSERT_TRUE(wallsInStep(when));
        }
    }

    std::unique_ptr<CClientSession> probes[2];
};

// The devices as added, with their tiles on the stage.
class OperatorInputOnStage : public OperatorInputWithServers {
protected:
    bool reopen() const override { return false; }
};

// The devices as added, device 2's server reached through the relay.
class OperatorInputWithASlowServer : public OperatorInputOnStage {
protected:
    bool throughRelay() const override { return true; }
};

}  // namespace

TEST_F(OperatorInputWithServers, SpacePlaysFromTheMainWindowOnlyAndNeverFromADialogOrItsControls) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(bothPlayed(0));

    // In the main window, whichever panel has the focus, Space toggles the
    // show on both walls.
    QGraphicsView* stage = window->stageWidget()->findChild<QGraphicsView*>();
    ASSERT_NE(stage, nullptr);
    QWidget* deviceTree = g.deviceTree;
    ASSERT_NE(deviceTree, nullptr);
    window->rightSidebar()->showDeviceTab();
    int played = 0;
    // First as the project opened, before any click; then with the focus
    // put in the panels.
    for (QWidget* panel : {static_cast<QWidget*>(nullptr), static_cast<QWidget*>(stage->viewport()), deviceTree}) {
        SCOPED_TRACE(panel ? panel->metaObject()->className() : "as opened");
        if (panel) clickOn(panel, QPoint(panel->width() - 5, panel->height() - 5));
        if (!panel) {
            // Only the pointer over the window, as an operator's hand would be.
            const QPoint over = centreOf(stage->viewport());
            x.moveTo(over.x(), over.y());
            settle();
            ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()) && QApplication::focusWidget(); }));
        }
        x.tap(XK_space);
        ++played;
        ASSERT_TRUE(spinUntil([&] { return g.previewPlaying() && bothPlayed(played); }, kDeadlineMs))
            << plays(a) << " " << plays(b);
        x.tap(XK_space);
        ASSERT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
    }

    // Space typed into each dialog, into the control the operator clicked:
    // the control takes it, the show does not move.
    PlayControlRecord jump;
    jump.id = g.nextPlayControlId();
    jump.type = 2;
    jump.time = 1000;
    jump.layerRow = 0;
    g.addPlayControl(jump);
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    DeviceRecord newDevice;
    QVariantMap stringOut;
    const std::vector<Case> dialogs = {
        {"jump control", [&] { DJumpControl(jump.id, window.get()).exec(); }},
        {"string output", [&] { DStringOut(&stringOut, 0, window.get()).exec(); }},
        {"add device", [&] { AddDeviceDialog(&newDevice, -1, window.get()).exec(); }},
    };
    for (const Case& k : dialogs) {
        SCOPED_TRACE(k.name);
        bool typed = false;
        whileOpen([&](QDialog* dialog) {
            // A radio button where the dialog has one, else a combo box.
            QWidget* control = nullptr;
            for (QRadioButton* r : dialog->findChildren<QRadioButton*>())
                if (r->isVisible() && r->isEnabled() && !r->isChecked() && !control) control = r;
            if (!control)
                for (QComboBox* c : dialog->findChildren<QComboBox*>())
                    if (c->isVisible() && c->isEnabled() && !control) control = c;
            ASSERT_NE(control, nullptr);
            if (auto* radio = qobject_cast<QRadioButton*>(control)) {
                // Pointed at and given the focus as a click would, but left
                // unchecked, so that Space shows it reached the button.
                radio->setFocus(Qt::MouseFocusReason);
                ASSERT_TRUE(spinUntil([&] { return radio->hasFocus(); }));
                x.moveTo(centreOf(radio).x(), centreOf(radio).y());
                x.tap(XK_space);
                typed = spinUntil([&] { return radio->isChecked(); });
            } else {
                auto* combo = static_cast<QComboBox*>(control);
                clickOn(combo);
                ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }));
                x.tap(XK_Escape);
                ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == nullptr && combo->hasFocus(); }));
                x.tap(XK_space);
                typed = spinUntil([&] { return QApplication::activePopupWidget() != nullptr; });
                x.tap(XK_Escape);
                spinUntil([&] { return QApplication::activePopupWidget() == nullptr; });
            }
            settle();
        });
        k.run();
        EXPECT_TRUE(typed);
        EXPECT_FALSE(g.previewPlaying());
        EXPECT_FALSE(g.timeAxisHooks().isPlayButtonDown());
    }

    // A file name with a blank typed into the import file dialog.
    {
        kestrane::setPromptProvider(nullptr);
        QString typedName;
        whileOpen([&](QDialog* dialog) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            clickOn(name);
            ASSERT_TRUE(spinUntil([&] { return name->hasFocus(); }));
            x.type("a b");
            spinUntil([&] { return name->text() == QStringLiteral("a b"); });
            typedName = name->text();
        });
        window->rightSidebar()->showMediaTab();
        g.mediaList->addSource(1);
        kestrane::setPromptProvider(&prompts);
        EXPECT_EQ(typedName, QStringLiteral("a b"));
        EXPECT_FALSE(g.previewPlaying());
    }

    // Still nothing reached the walls; back in the main window Space works.
    settle();
    EXPECT_TRUE(bothPlayed(played)) << plays(a) << " " << plays(b);
    window->activateWindow();
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == window.get(); }, kDeadlineMs));
    ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()); }, kDeadlineMs));
    clickOn(stage->viewport(), QPoint(stage->viewport()->width() - 5, stage->viewport()->height() - 5));
    x.tap(XK_space);
    ++played;
    EXPECT_TRUE(spinUntil([&] { return g.previewPlaying() && bothPlayed(played); }, kDeadlineMs))
        << plays(a) << " " << plays(b);
    x.tap(XK_space);
    EXPECT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
}

// A click on a control of the main window other than a push button leaves
// Space with the show: the tools after connecting (the focus used to stay on
// 选中媒体), the stage zoom, an add box, and 实时更新, which stays ticked.
TEST_F(OperatorInputWithServers, SpacePlaysAfterAClickOnTheMainWindowsToolsBoxesAndChecks) {
    GConfig& g = GConfig::instance();
    window->rightSidebar()->showMediaTab();
    QComboBox* zoom = window->stageWidget()->findChild<QComboBox*>(QStringLiteral("stageComboBox"));
    ASSERT_NE(zoom, nullptr);
    ASSERT_NE(g.mediaList, nullptr);
    QComboBox* addBox = g.mediaList->findChild<QComboBox*>(QStringLiteral("medialistCombobox"));
    ASSERT_NE(addBox, nullptr);
    QCheckBox* live = window->realTimeCheckBox();
    QPushButton* connectButton = window->connectButton();
    ASSERT_TRUE(spinUntil([&] { return addBox->isVisible() && live->isEnabled(); }, kDeadlineMs));

    // Opens a combo box's list with a click, then chooses with the keys or
    // leaves it.
    const auto choose = [&](QComboBox* box, KeySym how) {
        clickOn(box);
        ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() != nullptr; }, kDeadlineMs));
        if (how == XK_Return) x.tap(XK_Down);
        x.tap(how);
        ASSERT_TRUE(spinUntil([&] { return QApplication::activePopupWidget() == nullptr; }, kDeadlineMs));
    };
    struct Case {
        const char* what;
        std::function<void()> click;
    };
    const std::vector<Case> cases = {
        {"connect again",
         [&] {
             clickOn(connectButton);
             ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && connectButton->isEnabled(); }, kDeadlineMs));
             clickOn(connectButton);
             ASSERT_TRUE(spinUntil([&] { return g.isConnected() && !window->isBusy() && connectButton->isEnabled(); },
                                   kDeadlineMs));
             ASSERT_TRUE(spinUntil([&] { return live->isEnabled(); }, kDeadlineMs));
         }},
        {"stage zoom chosen", [&] { choose(zoom, XK_Return); }},
        {"add box opened and left", [&] { choose(addBox, XK_Escape); }},
        {"live update ticked",
         [&] {
             clickOn(live);
             ASSERT_TRUE(spinUntil([&] { return live->isChecked() && g.isRealtimeUpdate(); }, kDeadlineMs));
         }},
    };
    int played = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.click();
        if (HasFatalFailure()) break;
        settle();
        x.tap(XK_space);
        const bool playing = spinUntil([&] { return g.previewPlaying() && bothPlayed(played + 1); }, kDeadlineMs);
        EXPECT_TRUE(playing) << plays(a) << " " << plays(b) << " focus "
                             << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                             : "none");
        if (playing) {
            ++played;
            x.tap(XK_space);
            ASSERT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
        }
        if (QApplication::activePopupWidget()) {
            ADD_FAILURE() << "Space opened a list";
            x.tap(XK_Escape);
            spinUntil([&] { return QApplication::activePopupWidget() == nullptr; });
        }
    }
    settle();
    EXPECT_TRUE(live->isChecked());
    EXPECT_TRUE(g.isRealtimeUpdate());
    g.setRealtimeUpdate(false);
}

// A picture on the stage, selected by a click, its X typed into the stage's
// position field: the field shows the whole number, and a position that
// would take the picture off the stage is kept to the stage.
TEST_F(OperatorInput, TheStagesXFieldShowsAndBoundsAFiveDigitPosition) {
    GConfig& g = GConfig::instance();
    MediaSource m;
    ASSERT_NO_FATAL_FAILURE(selectPicture(m));
    StageWidget* stage = window->stageWidget();
    ClickLabel* label = stage->valueLabel(0);
    QLineEdit* edit = stage->valueEdit(0);

    const struct {
        const char* typed;
        int x;  // where the picture's left edge goes
    } cases[] = {
        {"55841", 55841},          // five digits, on the stage
        {"99999", 100000 - 1280},  // would hang over the stage's right edge
        {"-50", 0},                // would hang over its left edge
        {"98720", 100000 - 1280},  // the largest that fits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        clickOn(label);
        ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
        x.type(c.typed);
        ASSERT_TRUE(spinUntil([&] { return edit->text() == QString::fromLatin1(c.typed); }, kDeadlineMs))
            << edit->text().toStdString();
        // Shown whole while typed.
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(edit->text()), edit->contentsRect().width());
        x.tap(XK_Return);
        ASSERT_TRUE(spinUntil([&] { return !edit->isVisible() && label->isVisible(); }, kDeadlineMs));
        settle();
        EXPECT_EQ(g.mediaRecord(m.id).x, c.x);
        EXPECT_EQ(label->text(), QString::number(c.x));
        // The label shows every digit.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
            << label->text().toStdString() << " in " << label->contentsRect().width() << " px";
    }
}

// A stage position field (X, Y) opened with a click and closed with Escape,
// or with Return, hands the keys back to the stage: Space then plays and
// pauses the show rather than type into the field. Escape leaves the picture
// where it was; Return moves it.
TEST_F(OperatorInput, AStageFieldClosedWithEscapeOrReturnGivesSpaceBackToTheShow) {
    GConfig& g = GConfig::instance();
    MediaSource m;
    ASSERT_NO_FATAL_FAILURE(selectPicture(m));
    StageWidget* stage = window->stageWidget();
    const struct {
        const char* name;
        int axis;
        KeySym close;
        int x, y;  // where the picture is afterwards
    } cases[] = {
        {"X, Escape", 0, XK_Escape, 200, 100},
        {"Y, Escape", 1, XK_Escape, 200, 100},
        {"X, Return", 0, XK_Return, 321, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClickLabel* label = stage->valueLabel(c.axis);
        QLineEdit* edit = stage->valueEdit(c.axis);
        const QString shown = label->text();
        clickOn(label);
        ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
        x.type("321");
        ASSERT_TRUE(spinUntil([&] { return edit->text() == QStringLiteral("321"); }, kDeadlineMs));
        x.tap(c.close);
        ASSERT_TRUE(spinUntil([&] { return !edit->isVisible() && label->isVisible(); }, kDeadlineMs))
            << "the field stayed open";
        settle();
        EXPECT_EQ(g.mediaRecord(m.id).x, c.x);
        EXPECT_EQ(g.mediaRecord(m.id).y, c.y);
        if (c.close == XK_Escape) {
            EXPECT_EQ(label->text(), shown);
        }

        x.tap(XK_space);
        const bool played = spinUntil([&] { return g.previewPlaying(); }, kDeadlineMs);
        EXPECT_TRUE(played) << "Space went to "
                            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                            : "nothing");
        EXPECT_FALSE(edit->isVisible());
        if (!played) continue;
        x.tap(XK_space);
        ASSERT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
        // Back to the show's start, where the picture shows.
        window->timeAxisWidget()->moveToTime(0);
        settle();
    }
}

// Two pictures imported through the media list's add box, then the second
// dragged to the stage: it is placed, not refused as a drag of several.
TEST_F(OperatorInput, AfterAnImportADragOfOneNewMediaPlacesIt) {
    GConfig& g = GConfig::instance();
    openProject({});
    QStringList files;
    for (const char* colour : {"red", "blue"}) {
        const fs::path picture = m_dir / (std::string(colour) + ".png");
        int status = 0;
        const std::string out = testsupport::RunShell("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) +
                                                          ":size=320x180 -frames:v 1 '" + picture.string() + "' 2>&1",
                                                      &status);
        ASSERT_EQ(status, 0) << out;
        files << QString::fromStdString(picture.string());
    }
    MediaTable* table = importFiles(files);
    ASSERT_TRUE(table && table->rowCount() == 2);
    const int mediaBefore = g.media().size();
    ASSERT_NO_FATAL_FAILURE(dragToStage(table, 1));
    EXPECT_TRUE(spinUntil([&] { return g.media().size() == mediaBefore + 1; }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(prompts.texts.contains(QStringLiteral("不支持同时拖动多个媒体到舞台")));
    settle();
}

// The notice that names a server the console could not reach, shown over
// the main window while the show goes on: Return typed in the main window
// closes it, and Escape after a click on it; its text is dark on its light
// ground.
TEST_F(OperatorInput, TheConnectFailureNoticeClosesOnReturnAndEscapeAndIsReadable) {
    GConfig& g = GConfig::instance();
    e2e::RemoteServer a;
    ASSERT_TRUE(a.Start(1, m_dir / "a")) << a.ErrorText();
    // Device 2 on an address nothing answers.
    openProject({QString::fromStdString(a.Address())});
    kestrane::setPromptProvider(nullptr);
    struct Restore {
        consoletest::RecordingPrompts* prompts;
        ~Restore() { kestrane::setPromptProvider(prompts); }
    } restore{&prompts};
    const auto notice = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->text().startsWith(QStringLiteral("无法与以下IP的设备建立连接")))
                return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    for (KeySym key : {XK_Return, XK_Escape}) {
        SCOPED_TRACE(key == XK_Return ? "Return" : "Escape");
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
        clickOn(window->connectButton());
        QPointer<QMessageBox> box;
        ASSERT_TRUE(spinUntil([&] { return (box = notice()) != nullptr; }, kDeadlineMs));
        ASSERT_TRUE(spinUntil([&] { return g.isConnected() && !window->isBusy(); }, kDeadlineMs));

        // Readable: the text's colour far from the ground's.
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(label, nullptr);
        const QImage shot = label->grab().toImage();
        int darkest = 255, lightest = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x0 = 0; x0 < shot.width(); ++x0) {
                const int v = qGray(shot.pixel(x0, y));
                darkest = std::min(darkest, v);
                lightest = std::max(lightest, v);
            }
        EXPECT_GT(lightest - darkest, 150) << "text " << darkest << " on " << lightest;

        if (key == XK_Return) {
            // The keys stayed with the main window.
            ASSERT_TRUE(x.hasFocus(window->winId()));
        } else {
            clickOn(label);
            ASSERT_TRUE(spinUntil([&] { return x.hasFocus(box->winId()); }, kDeadlineMs));
        }
        x.tap(key);
        EXPECT_TRUE(spinUntil([&] { return box.isNull() || !box->isVisible(); }, kDeadlineMs));
        if (box) box->close();
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()); }, kDeadlineMs));
        window->disconnectDevices();
        ASSERT_TRUE(spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled(); }, kDeadlineMs));
    }
}

// The text of a widget as drawn: its darkest grey and the lightest, its ground.
static std::pair<int, int> darkestAndLightest(QWidget* w) {
    const QImage shot = w->grab().toImage();
    int darkest = 255, lightest = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x0 = 0; x0 < shot.width(); ++x0) {
            const int v = qGray(shot.pixel(x0, y));
            darkest = std::min(darkest, v);
            lightest = std::max(lightest, v);
        }
    return {darkest, lightest};
}

// The general settings, opened from the file menu, read as a form to edit:
// the labels and fields dark on their light ground, and only the controls
// that are disabled look dim.
TEST_F(OperatorInput, TheGeneralSettingsReadAsEnabled) {
    QAction* settings = window->actions().value(QStringLiteral("settings"));
    ASSERT_NE(settings, nullptr);
    QMenu* fileMenu = nullptr;
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->menu()->actions().contains(settings)) fileMenu = top->menu();
    ASSERT_NE(fileMenu, nullptr);
    bool checked = false;
    whileOpen([&](QDialog* dialog) {
        ASSERT_NE(qobject_cast<DGeneralSettings*>(dialog), nullptr);
        QLabel* enabledLabel = nullptr;
        QLabel* disabledLabel = nullptr;
        for (QLabel* l : dialog->findChildren<QLabel*>()) {
            if (l->text() == QStringLiteral("显示电脑集群：")) enabledLabel = l;
            if (l->text() == QStringLiteral("预备进入率：")) disabledLabel = l;
        }
        ASSERT_TRUE(enabledLabel && disabledLabel);
        ASSERT_TRUE(enabledLabel->isEnabled());
        ASSERT_FALSE(disabledLabel->isEnabled());
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("defaultPicDuration"));
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isEnabled());
        for (QWidget* w : {static_cast<QWidget*>(enabledLabel), static_cast<QWidget*>(field)}) {
            const auto [darkest, lightest] = darkestAndLightest(w);
            EXPECT_GT(lightest - darkest, 150) << w->objectName().toStdString() << " text " << darkest << " on "
                                               << lightest;
        }
        // A disabled control stays recognisably dimmer than an enabled one.
        EXPECT_GT(darkestAndLightest(disabledLabel).first, darkestAndLightest(enabledLabel).first + 40);
        fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
        dialog->grab().save(QStringLiteral(SV_BINARY_DIR "/artefacts/general_settings.png"));
        checked = true;
    });
    clickOn(window->menuBar(), window->menuBar()->actionGeometry(fileMenu->menuAction()).center());
    ASSERT_TRUE(spinUntil([&] { return fileMenu->isVisible(); }, kDeadlineMs));
    clickOn(fileMenu, fileMenu->actionGeometry(settings).center());
    EXPECT_TRUE(spinUntil([&] { return checked; }, kDeadlineMs));
}

// Space pressed with no video on the stage, then a video placed 2 s after
// the play head while the show plays: when the play head reaches it, its
// preview plays, at the show's place in it.
TEST_F(OperatorInput, AVideoPlacedAfterPlayAwayFromThePlayHeadPreviewsWhileTheShowPlays) {
    GConfig& g = GConfig::instance();
    openProject({});
    const fs::path video = m_dir / "count.mp4";
    int status = 0;
    const std::string out = testsupport::RunShell(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 20 -pix_fmt yuv420p -g 25 '" + video.string() +
            "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    g.setTimelineLength(60000, 0);
    TimeAxisWidget* axis = window->timeAxisWidget();

    QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
    clickOn(view->viewport(), QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5));
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return g.previewPlaying(); }, kDeadlineMs));
    // Longer than the preview waits for a first video.
    spinUntil([] { return false; }, 5500);

    // A first video lands at the play head on the empty layer, a second
    // after it: 2 s from the play head.
    const auto place = [&](int duration) { return placeVideo(video, 160, 90, duration, 20000); };
    place(2000);
    const MediaSource m = place(20000);
    VideoItem* item = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QGraphicsItem* i : g.scene->items())
            if (auto* v = dynamic_cast<VideoItem*>(i); v && v->mediaId() == m.id) item = v;
        return item != nullptr;
    }, kDeadlineMs));
    const int start = g.mediaRecord(m.id).start;
    ASSERT_GT(start, axis->playPosition() + 1000) << "placed at the play head";
    // The play head 2 s into the video.
    ASSERT_TRUE(spinUntil([&] { return axis->playPosition() > start + 2000; }, kDeadlineMs));
    ASSERT_TRUE(g.previewPlaying());
    void* handle = item->previewHandle();
    ASSERT_NE(handle, nullptr) << "no preview opened";
    // Playing: its place moves on, and it is where the show's clock puts it.
    const auto standsAt = [&] {
        double position = -1;
        g.preview().getMediaInfo(handle, nullptr, nullptr, nullptr, &position, nullptr);
        return position;
    };
    const double first = standsAt();
    EXPECT_TRUE(spinUntil([&] { return standsAt() > first + 0.5; }, kDeadlineMs)) << "the preview stands at " << first;
    const double before = (axis->playPosition() - start) / 1000.0;
    const double at = standsAt();
    const double after = (axis->playPosition() - start) / 1000.0;
    // Within the frames a loaded machine may not have shown yet.
    EXPECT_GT(at, before - 1.0);
    EXPECT_LT(at, after + 1.0);
    std::printf("preview at %.3f s of the video, show clock %.3f..%.3f s\n", at, before, after);
    x.tap(XK_space);
    EXPECT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
}

// A video whose preview opens mid-show: placed at the play head while the
// show plays (the console busy a moment after, as a drop leaves it), or
// reached by a play cue that moves the playing show into it. The pictures
// the stage is handed (each carries its frame number as bars across its
// top) stand where the show's clock puts the video, not behind it by the
// time the placing or the move took.
TEST_F(OperatorInput, AVideoOpenedMidShowKeepsTheShowsClock) {
    GConfig& g = GConfig::instance();
    const fs::path video = m_dir / "numbered.mp4";
    int status = 0;
    const std::string out = testsupport::RunShell(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i color=c=black:s=192x12:rate=25"
        " -filter_complex \"[1:v]format=yuv420p,geq=lum='if(bitand(N\\,pow(2\\,floor(X/16)))\\,235\\,16)'"
        ":cb=128:cr=128,scale=320:24:flags=neighbor[bars];[0:v][bars]overlay=0:0,format=yuv420p\" -t 20"
        " -c:v libx264 -g 250 '" + video.string() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // The frame number of a stage picture; -1 when it cannot be read.
    const auto frameNumber = [](const QImage& image) {
        if (image.width() != 320 || image.height() != 180) return -1;
        int n = 0;
        for (int b = 0; b < 12; ++b) {
            const int green = qGreen(image.pixel((16 * b + 8) * 320 / 192, 12));
            if (green > 150)
                n |= 1 << b;
            else if (green > 90)
                return -1;
        }
        return n;
    };
    enum How { PlacedAtThePlayHead, CuedIntoIt };
    const struct {
        const char* what;
        How how;
    } cases[] = {
        {"a play cue moves the playing show into it", CuedIntoIt},
        {"placed at the play head while the show plays", PlacedAtThePlayHead},
    };
    openProject({});
    g.setTimelineLength(60000, 0);
    TimeAxisWidget* axis = window->timeAxisWidget();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        axis->moveToTime(0);
        const auto place = [&] { return placeVideo(video, 320, 180, 20000, 20000).id; };
        int id = 0;
        int cue = 0;
        if (c.how == CuedIntoIt) {
            // The video from 30 s, a play cue at 35 s; the show from 0.
            axis->moveToTime(30000);
            id = place();
            PlayControlRecord control;
            control.type = 1;
            control.name = QStringLiteral("into the video");
            control.time = 35000;
            control.layerRow = 0;
            cue = g.addPlayControl(control)->id;
            spinUntil([] { return false; }, 200);
            axis->moveToTime(0);
        }
        QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
        clickOn(view->viewport(), QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5));
        x.tap(XK_space);
        ASSERT_TRUE(spinUntil([&] { return g.previewPlaying(); }, kDeadlineMs));
        spinUntil([] { return false; }, 1500);
        if (c.how == PlacedAtThePlayHead) {
            id = place();
            // The console goes on a moment after the placing before it
            // comes back to its events (a drop draws the stage, reads the
            // file, ...).
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } else {
            axis->runKeyCue(cue);
            ASSERT_TRUE(spinUntil([&] { return g.previewPlaying() && axis->playPosition() >= 35000; }, kDeadlineMs));
        }
        VideoItem* item = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            for (QGraphicsItem* i : g.scene->items())
                if (auto* v = dynamic_cast<VideoItem*>(i); v && v->mediaId() == id) item = v;
            return item != nullptr;
        }, kDeadlineMs));
        const int start = g.mediaRecord(id).start;
        ASSERT_LE(start, axis->playPosition()) << "the play head is not in the video";
        ASSERT_TRUE(spinUntil([&] { return item->previewHandle() != nullptr; }, kDeadlineMs)) << "no preview opened";
        // Two seconds of pictures, each against the show's clock as it comes.
        std::vector<double> offsets;
        QImage last;
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 3000 && g.previewPlaying()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QImage& shown = item->frame();
            if (shown.cacheKey() == last.cacheKey()) continue;
            last = shown;
            const int n = frameNumber(shown);
            if (n < 0 || watched.elapsed() < 1000) continue;
            offsets.push_back(n / 25.0 - (g.showTimeNow() - start) / 1000.0);
        }
        x.tap(XK_space);
        EXPECT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
        ASSERT_GE(offsets.size(), 10u) << "too few pictures read";
        std::sort(offsets.begin(), offsets.end());
        const double median = offsets[offsets.size() / 2];
        std::printf("%s: %zu pictures, offset from the show's clock: median %+.0f ms, %+.0f..%+.0f ms\n", c.what,
                    offsets.size(), median * 1000, offsets.front() * 1000, offsets.back() * 1000);
        // A picture on time lies up to one frame (40 ms) before the clock's
        // place; handing it to the stage adds a little.
        EXPECT_GT(median, -0.060) << "the preview runs behind the show";
        EXPECT_LT(median, 0.020) << "the preview runs ahead of the show";
        g.removeMedia(id);
    }
}

// A show played three times: it ends with its second clip, holds there, and
// a jump cue takes it back into its first clip and plays on. At every cut
// to the second clip the stage's preview stands on that clip's first frame
// just before the cut and shows it at the cut, as the walls do, never a
// frame an earlier pass left (its last, where the show held). Each picture
// carries its number as bars: the first clip's frames count from 0, the
// second's from 2000.
TEST_F(OperatorInput, TheStagePreviewCutsToTheClipsFirstFrameOnEveryPass) {
    GConfig& g = GConfig::instance();
    constexpr int kFirstOfB = 2000;
    const fs::path clipA = m_dir / "a.mp4", clipB = m_dir / "b.mp4";
    for (const auto& [path, first] : {std::pair{clipA, 0}, std::pair{clipB, kFirstOfB}}) {
        e2e::MarkedClip clip;
        clip.width = 320;
        clip.height = 180;
        clip.fps = 25;
        clip.seconds = 3;
        clip.first = first;
        clip.copies = 1;
        clip.barHeight = 24;
        std::string why;
        ASSERT_TRUE(e2e::MakeMarkedClip(path, clip, &why)) << why;
    }
    // The number a stage picture carries; -1 when it cannot be read.
    const auto numberOf = [](const QImage& frame) {
        if (frame.width() != 320 || frame.height() != 180) return -1;
        const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
        e2e::MarkReader reader(1);
        return reader.Read(rgb.constScanLine(12), rgb.width());
    };
    openProject({});
    g.setTimelineLength(60000, 0);
    TimeAxisWidget* axis = window->timeAxisWidget();
    const auto place = [&](const fs::path& path) { return placeVideo(path, 320, 180, 3000, 3000).id; };
    place(clipA);
    const int b = place(clipB);
    ASSERT_TRUE(spinUntil([&] { return g.mediaRecord(b).start > 3000; }, kDeadlineMs)) << "not placed after the first";
    const int cut = g.mediaRecord(b).start;
    const int end = cut + g.mediaRecord(b).duration;
    settle();
    g.setTimelineLength(end, 0);
    PlayControlRecord back;
    back.type = 2;
    back.name = QStringLiteral("round again");
    back.time = 50000;  // run by the test, never passed
    back.jumpTime = 1000;
    back.layerRow = 0;
    const int cue = g.addPlayControl(back)->id;
    VideoItem* item = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QGraphicsItem* i : g.scene->items())
            if (auto* v = dynamic_cast<VideoItem*>(i); v && v->mediaId() == b) item = v;
        return item != nullptr;
    }, kDeadlineMs));
    g.scene->clearSelection();
    // A placed media takes the play head to its start, a moment after.
    settle();
    axis->moveToTime(0);
    settle();

    QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
    clickOn(view->viewport(), QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5));
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return g.previewPlaying(); }, kDeadlineMs));
    ASSERT_LT(axis->playPosition(), cut - 1000);
    constexpr int kPasses = 3;
    for (int pass = 1; pass <= kPasses; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        // The preview's picture of the clip in the last 300 ms before its
        // cut, and the one the stage shows when the clip comes on.
        int before = -1, atCut = -1;
        ASSERT_TRUE(spinUntil([&] {
            const int t = axis->playPosition();
            if (item->outOfWindow()) {
                if (t >= cut - 300) before = numberOf(item->frame());
                return false;
            }
            atCut = numberOf(item->frame());
            return true;
        }, kDeadlineMs)) << "the clip never came on";
        EXPECT_EQ(before, kFirstOfB) << "before its cut the preview stands on frame " << before - kFirstOfB;
        EXPECT_GE(atCut, kFirstOfB) << "at its cut the stage shows " << atCut;
        // Within the frames the show's clock may be past the cut by then.
        EXPECT_LE(atCut, kFirstOfB + 2) << "at its cut the stage shows frame " << atCut - kFirstOfB;
        std::printf("pass %d: before the cut frame %d, at the cut frame %d\n", pass, before - kFirstOfB,
                    atCut - kFirstOfB);
        // Held at the show's end, then cued back.
        ASSERT_TRUE(spinUntil([&] { return axis->isPaused() && axis->playPosition() == end; }, kDeadlineMs));
        axis->runKeyCue(cue);
        ASSERT_TRUE(spinUntil([&] { return g.previewPlaying() && axis->playPosition() < cut - 1000; }, kDeadlineMs));
    }
    x.tap(XK_space);
    EXPECT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
}

// A show of eight seconds that loops, clips one after another on each
// wall's tile: a jump control at its end takes it back to its start and
// plays on. Wall 1 has four clips of two seconds, so that the preview has
// closed the file of its first clip by the time the show loops back into
// it; wall 2 a clip of six seconds and one of two, whose files stay open.
// At every cut, also the loop's, each tile shows the coming clip's first
// frames, never a frame an earlier pass left. Each picture carries its
// number as bars: clip k of wall w counts from 200 * (4 w + k).
TEST_F(OperatorInput, EachTileOfALoopingShowCutsToTheComingClipsFirstFrame) {
    GConfig& g = GConfig::instance();
    const std::vector<std::vector<int>> seconds = {{2, 2, 2, 2}, {6, 2}};
    constexpr int kPasses = 6;
    const auto firstOf = [](int wall, int k) { return 200 * (4 * wall + k); };
    std::vector<std::vector<fs::path>> clips(2);
    for (int wall = 0; wall < 2; ++wall)
        for (size_t k = 0; k < seconds[wall].size(); ++k) {
            clips[wall].push_back(m_dir / ("w" + std::to_string(wall) + "c" + std::to_string(k) + ".mp4"));
            e2e::MarkedClip clip;
            clip.width = 320;
            clip.height = 180;
            clip.fps = 25;
            clip.seconds = seconds[wall][k];
            clip.first = firstOf(wall, int(k));
            clip.copies = 1;
            clip.barHeight = 24;
            std::string why;
            ASSERT_TRUE(e2e::MakeMarkedClip(clips[wall][k], clip, &why)) << why;
        }
    // The number a stage picture carries; -1 when it cannot be read.
    const auto numberOf = [](const QImage& frame) {
        if (frame.width() != 320 || frame.height() != 180) return -1;
        const QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
        e2e::MarkReader reader(1);
        return reader.Read(rgb.constScanLine(12), rgb.width());
    };
    openProject({});
    TimeAxisWidget* axis = window->timeAxisWidget();
    axis->addLayer(false);
    g.setTimelineLength(60000, 0);
    QList<int> rows;
    for (int r = 0; r < axis->table()->fillerRow(); ++r)
        if (axis->table()->isLayerRow(r)) rows << r;
    ASSERT_GE(rows.size(), 2);
    // Each wall's clips on a layer of its own, one after another from 0 s.
    std::vector<std::vector<int>> ids(2);
    for (int wall = 0; wall < 2; ++wall)
        for (size_t k = 0; k < clips[wall].size(); ++k) {
            axis->moveToTime(0);
            settle();
            const int ms = seconds[wall][k] * 1000;
            ids[wall].push_back(placeVideo(clips[wall][k], 320, 180, ms, ms, wall * 1920, rows.at(wall)).id);
            settle();
        }
    // Placed a millisecond after the one before: the show ends with them.
    const auto endOf = [&](int wall) {
        const MediaSource last = g.mediaRecord(ids[wall].back());
        return last.start + last.duration;
    };
    ASSERT_TRUE(spinUntil([&] { return endOf(0) >= 8000 && endOf(1) >= 8000; }, kDeadlineMs));
    const int kEnd = std::max(endOf(0), endOf(1));
    ASSERT_LT(kEnd, 8100);
    g.setTimelineLength(kEnd + 1000, 0);
    PlayControlRecord loop;
    loop.type = 2;
    loop.name = QStringLiteral("again");
    loop.time = kEnd;
    loop.jumpTime = 0;
    loop.layerRow = rows.at(0);
    g.timeAxisHooks().addPlayControlBlock(g.addPlayControl(loop)->id);
    std::vector<std::vector<VideoItem*>> items(2);
    ASSERT_TRUE(spinUntil([&] {
        for (int wall = 0; wall < 2; ++wall) {
            items[wall].assign(ids[wall].size(), nullptr);
            for (QGraphicsItem* i : g.scene->items())
                if (auto* v = dynamic_cast<VideoItem*>(i))
                    for (size_t k = 0; k < ids[wall].size(); ++k)
                        if (v->mediaId() == ids[wall][k]) items[wall][k] = v;
            if (std::count(items[wall].begin(), items[wall].end(), nullptr)) return false;
        }
        return true;
    }, kDeadlineMs));
    g.scene->clearSelection();
    settle();
    axis->moveToTime(0);
    settle();

    // What each clip showed as it came on, cut by cut.
    const auto on = [](const VideoItem* v) { return v->isVisible() && !v->outOfWindow(); };
    std::vector<std::vector<std::vector<int>>> atCut(2);
    std::vector<std::vector<bool>> wasOn(2);
    for (int wall = 0; wall < 2; ++wall) {
        atCut[wall].resize(items[wall].size());
        for (VideoItem* v : items[wall]) wasOn[wall].push_back(on(v));
    }
    QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
    clickOn(view->viewport(), QPoint(view->viewport()->width() - 5, view->viewport()->height() - 5));
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return g.previewPlaying(); }, kDeadlineMs));
    int loops = 0, last = axis->playPosition();
    const bool ran = spinUntil([&] {
        const int t = axis->playPosition();
        if (t + 1000 < last) ++loops;
        last = t;
        for (int wall = 0; wall < 2; ++wall)
            for (size_t k = 0; k < items[wall].size(); ++k) {
                const bool now = on(items[wall][k]);
                if (now && !wasOn[wall][k]) atCut[wall][k].push_back(numberOf(items[wall][k]->frame()));
                wasOn[wall][k] = now;
            }
        return loops >= kPasses && t >= 7000;
    }, 4 * kPasses * kEnd);
    x.tap(XK_space);
    EXPECT_TRUE(spinUntil([&] { return !g.previewPlaying(); }, kDeadlineMs));
    EXPECT_TRUE(ran) << loops << " loops";
    for (int wall = 0; wall < 2; ++wall)
        for (size_t k = 0; k < items[wall].size(); ++k) {
            SCOPED_TRACE("wall " + std::to_string(wall + 1) + ", clip " + std::to_string(k + 1));
            const int first = firstOf(wall, int(k));
            std::string seen;
            int wrong = 0;
            for (int n : atCut[wall][k]) {
                seen += " " + std::to_string(n - first);
                // Within the frames the show's clock may be past the cut by then.
                if (n < first || n > first + 3) ++wrong;
            }
            std::printf("wall %d, clip %zu, the frame at each cut:%s\n", wall + 1, k + 1, seen.c_str());
            EXPECT_GE(atCut[wall][k].size(), k == 0 ? size_t(kPasses) : size_t(kPasses + 1));
            EXPECT_EQ(wrong, 0) << "frames at the cuts:" << seen;
        }
}

TEST_F(OperatorInput, DeleteTypedWhileRenamingKeepsEveryRecord) {
    GConfig& g = GConfig::instance();
    openProject({});

    // A device renamed in the device tree: Delete erases the typed name only.
    window->rightSidebar()->showDeviceTab();
    DeviceTree* tree = g.deviceTree;
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(spinUntil([&] { return tree->isVisible(); }));
    QTreeWidgetItem* first = tree->findItemById(1);
    ASSERT_NE(first, nullptr);
    const QPoint row = tree->visualItemRect(first).center();
    auto doubleClick = [&](QWidget* w, const QPoint& at) {
        const QPoint global = w->mapToGlobal(at);
        x.click(global.x(), global.y());
        x.click(global.x(), global.y());
        settle();
    };
    doubleClick(tree->viewport(), row);
    QPointer<QLineEdit> editor;
    ASSERT_TRUE(spinUntil([&] {
        editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        return editor && tree->isAncestorOf(editor) && !editor->text().isEmpty();
    }));
    x.tap(XK_Delete);
    ASSERT_TRUE(spinUntil([&] { return editor->text().isEmpty(); }));
    settle();
    EXPECT_EQ(g.devices().size(), 2);
    EXPECT_NE(g.device(1), nullptr);
    EXPECT_NE(tree->findItemById(1), nullptr);
    x.tap(XK_Escape);
    ASSERT_TRUE(spinUntil([&] { return !editor || !editor->isVisible(); }));
    EXPECT_EQ(g.device(1)->name, QStringLiteral("屏1"));

    // Delete on the tree itself still deletes the selected device.
    clickOn(tree->viewport(), tree->visualItemRect(tree->findItemById(2)).center());
    ASSERT_TRUE(spinUntil([&] { return tree->hasFocus(); }));
    x.tap(XK_Delete);
    EXPECT_TRUE(spinUntil([&] { return g.devices().size() == 1 && g.device(2) == nullptr; }))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(g.device(1), nullptr);

    // A media folder renamed in the media table, with the folder's row
    // selected: Delete erases the typed name only.
    window->rightSidebar()->showMediaTab();
    MediaList* list = g.mediaList;
    ASSERT_NE(list, nullptr);
    MediaTable* table = list->getTable();
    ASSERT_TRUE(spinUntil([&] { return table->isVisible(); }));
    list->addFolder();
    ASSERT_TRUE(spinUntil([&] { return table->rowCount() == 1; }));
    const int entries = g.mediaLibrary().size();
    QWidget* folderRow = table->cellWidget(0, 0);
    ASSERT_NE(folderRow, nullptr);
    QWidget* label = folderRow->findChild<QWidget*>(QStringLiteral("folderName"));
    ASSERT_NE(label, nullptr);
    clickOn(label);
    ASSERT_TRUE(spinUntil([&] { return !table->selectedItems().isEmpty() || table->currentRow() == 0; }));
    doubleClick(label, label->rect().center());
    auto* folderEditor = folderRow->findChild<QLineEdit*>(QStringLiteral("folderNameEditor"));
    ASSERT_NE(folderEditor, nullptr);
    ASSERT_TRUE(spinUntil([&] { return folderEditor->isVisible() && folderEditor->hasFocus(); }));
    const QString typed = folderEditor->text();
    x.tap(XK_Home);
    x.tap(XK_Delete);
    ASSERT_TRUE(spinUntil([&] { return folderEditor->text() == typed.mid(1); }));
    settle();
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_EQ(g.mediaLibrary().size(), entries);
}

// A show opens with its layers' effect rows folded away. A click on a
// layer's effect button unfolds them: each of the four rows shows its strip,
// and the row of a kind the file holds keys of shows the media's key bar;
// a second click folds them again.
TEST_F(OperatorInput, UnfoldedEffectRowsOfAnOpenedShowShowTheirStripsAndKeyBars) {
    GConfig& g = GConfig::instance();
    openProject({}, false);
    TimeAxisWidget* axis = window->timeAxisWidget();
    const LayerTable* table = axis->table();
    auto layerRows = [&] { return table->layerRows(); };
    while (layerRows().size() < 2) axis->addLayer(false);
    const fs::path picture = m_dir / "blue.png";
    int status = 0;
    const std::string made = testsupport::RunShell(
        "ffmpeg -v error -y -f lavfi -i color=c=blue:s=64x36 -frames:v 1 '" + picture.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << made;
    // One picture a layer, 0 to 5 s; the first holds a position key at 1 s.
    for (int i = 0; i < 2; ++i) {
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 1;
        m.path = QString::fromStdString(picture.string());
        m.fileName = QFileInfo(m.path).fileName();
        m.width = 640;
        m.height = 360;
        m.nativeWidth = 64;
        m.nativeHeight = 36;
        m.layer = layerRows().at(i);
        m.start = 0;
        m.duration = 5000;
        m.sourceKey = m.id;
        if (i == 0) {
            EffectKey key;
            key.id = 1;
            key.kind = kestrane::EffectPosition;
            key.time = 1000;
            key.value1 = 10;
            key.value2 = 20;
            m.effects.insert(key.id, key);
        }
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        axis->addItemToLayer(m.id, m.layer, 0);
    }
    g.setTimelineLength(30000, 0);
    const int layers = layerRows().size();
    const QString project = QString::fromStdString((m_dir / "keys.vadra").string());
    ASSERT_TRUE(g.saveProjectFile(project));
    bool opened = false;
    window->openProjectPath(project, &opened);
    ASSERT_TRUE(opened);
    ASSERT_EQ(layerRows().size(), layers);
    ASSERT_EQ(g.media().size(), 2);
    for (int row = 0; row < table->fillerRow(); ++row) {
        if (table->isEffectRow(row)) {
            EXPECT_TRUE(table->isRowHidden(row)) << row;
        }
    }

    const QColor stripColour(QStringLiteral("#343434"));
    const QColor barColour(QStringLiteral("#5d4782"));
    const struct {
        int layer;
        bool keyBar;  // the position row shows the media's key bar
    } cases[] = {{0, true}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layer);
        const int layer = layerRows().at(c.layer);
        const QList<int> effects = table->effectRows(layer);
        ASSERT_EQ(effects.size(), 4);
        const QPushButton* button = table->header(layer)->effectButton();
        // The table keeps the last layer, the current one, in sight. Its row
        // widgets move to their rows when it lays them out, after a fold:
        // the click waits until the head stands on its row.
        axis->scrollToRow(layer);
        ASSERT_TRUE(spinUntil([&] {
            const QRect cell = table->visualRect(table->model()->index(layer, 0));
            return table->header(layer)->geometry().contains(cell.center()) &&
                   QApplication::widgetAt(centreOf(button)) == button;
        })) << "the effect button is out of sight";
        clickOn(button);
        ASSERT_TRUE(spinUntil([&] {
            for (int row : effects) {
                const EffectLayerPanel* strip = table->madeEffectStrip(row);
                if (table->isRowHidden(row) || !strip || !strip->isVisible()) return false;
            }
            return true;
        })) << [&] {
            std::string state;
            for (int row : effects) {
                const EffectLayerPanel* strip = table->madeEffectStrip(row);
                state += std::to_string(row) + (table->isRowHidden(row) ? " hidden" : " shown") +
                         (!strip ? " no strip; " : strip->isVisible() ? " strip shown; " : " strip hidden; ");
            }
            return state + (button->isChecked() ? "button down" : "button up");
        }();
        axis->scrollToRow(effects.last());
        settle();
        // Where each strip shows on the screen: at 7 s, inside the
        // timeline and past every bar; on the key bar at 3 s, off its key.
        const QRect visible(table->viewport()->mapToGlobal(QPoint(0, 0)), table->viewport()->size());
        auto onScreen = [&](int row, int ms) {
            const EffectLayerPanel* strip = table->madeEffectStrip(row);
            return strip->mapToGlobal(QPoint(RulerWidget::toPixel(ms) + 7, strip->height() / 2));
        };
        for (int row : effects) ASSERT_TRUE(visible.contains(onScreen(row, 7000))) << row;
        const int positionRow = effects.first();
        const EffectLayerPanel* position = table->madeEffectStrip(positionRow);
        EXPECT_EQ(position->effects().size(), c.keyBar ? 1 : 0);
        QImage seen;
        const bool shown = spinUntil([&] {
            QCoreApplication::processEvents();
            e2e::Screenshot shot;
            if (!e2e::GrabScreen(shot)) return false;
            seen = QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888).copy();
            for (int row : effects)
                if (seen.pixelColor(onScreen(row, 7000)) != stripColour) return false;
            return seen.pixelColor(onScreen(positionRow, 3000)) == (c.keyBar ? barColour : stripColour);
        });
        fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
        seen.copy(visible).save(QStringLiteral(SV_BINARY_DIR "/artefacts/effect_rows_unfolded_%1.png").arg(c.layer));
        EXPECT_TRUE(shown) << "strip " << seen.pixelColor(onScreen(effects.last(), 7000)).name().toStdString()
                           << ", position row at 3 s "
                           << seen.pixelColor(onScreen(positionRow, 3000)).name().toStdString();

        clickOn(table->header(layer)->effectButton());
        EXPECT_TRUE(spinUntil([&] {
            for (int row : effects)
                if (!table->isRowHidden(row)) return false;
            return true;
        }));
    }
}

// A show opened from its file, as the screen shows it: the locked layer's
// head shows its lock mark and the other heads none; the media list draws
// each media's thumbnail in its row, a folder member's smaller one on the
// right.
TEST_F(OperatorInput, AnOpenedShowsLockMarksAndMediaThumbnailsShowOnTheScreen) {
    GConfig& g = GConfig::instance();
    openProject({}, false);
    TimeAxisWidget* axis = window->timeAxisWidget();
    const LayerTable* table = axis->table();
    while (table->layerRows().size() < 3) axis->addLayer(false);
    const struct {
        const char* name;
        QColor colour;
        qint64 folder;  // the folder it sits in, 0 none
    } pictures[] = {{"red", QColor(200, 30, 30), 0}, {"green", QColor(30, 170, 60), 0}, {"blue", QColor(40, 60, 220), 7}};
    MediaSource folder;
    folder.kind = MediaTable::kFolderKind;
    folder.path = QStringLiteral("pictures");
    folder.fileName = folder.path;
    folder.folderKey = 7;
    for (const auto& p : pictures) {
        if (p.folder) g.mediaLibrary().append(folder);
        QImage still(64, 36, QImage::Format_RGB32);
        still.fill(p.colour);
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 1;
        m.path = QString::fromStdString((m_dir / (std::string(p.name) + ".png")).string());
        ASSERT_TRUE(still.save(m.path));
        m.fileName = QFileInfo(m.path).fileName();
        m.nativeWidth = 64;
        m.nativeHeight = 36;
        m.sourceKey = m.id;
        m.folderKey = p.folder;
        m.thumbnail = still.scaled(43, 32);
        g.mediaLibrary().append(m);
    }
    const int layers = table->layerRows().size();
    const int locked = table->layerRows().at(1);
    table->header(locked)->setLocked(true);
    const QString project = QString::fromStdString((m_dir / "locks.vadra").string());
    ASSERT_TRUE(g.saveProjectFile(project));
    bool opened = false;
    window->openProjectPath(project, &opened);
    ASSERT_TRUE(opened);
    ASSERT_EQ(table->layerRows().size(), layers);
    // The first three heads, the second locked.
    const QList<int> heads = table->layerRows().mid(0, 3);
    window->rightSidebar()->showMediaTab();
    MediaTable* list = g.mediaList->getTable();
    ASSERT_TRUE(spinUntil([&] { return list->isVisible() && list->rowCount() == 4; })) << list->rowCount();

    QImage seen;
    auto grab = [&] {
        QCoreApplication::processEvents();
        e2e::Screenshot shot;
        if (!e2e::GrabScreen(shot)) return false;
        seen = QImage(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888).copy();
        return true;
    };
    // Where the lock mark stands on a head: at the right end of its title
    // strip, before the effect button.
    auto markPlace = [&](const LayerInfoPanel* h) {
        const QRect local(h->width() - 1 - 16 - 17, (h->height() - 16) / 2, 17, 16);
        return QRect(h->mapToGlobal(local.topLeft()), local.size());
    };
    // Pixels of the place that differ from the strip's own ground beside it.
    auto marked = [&](const LayerInfoPanel* h) {
        const QRect place = markPlace(h);
        const QColor ground = seen.pixelColor(place.left() - 12, place.center().y());
        int n = 0;
        for (int y = place.top(); y <= place.bottom(); ++y)
            for (int x = place.left(); x <= place.right(); ++x) n += seen.pixelColor(x, y) != ground;
        return n;
    };
    axis->scrollToRow(heads.last());
    axis->scrollToRow(heads.first());
    const QRect axisView(table->viewport()->mapToGlobal(QPoint(0, 0)), table->viewport()->size());
    for (int row : heads)
        ASSERT_TRUE(spinUntil([&] { return axisView.contains(markPlace(table->header(row))); })) << row;
    const auto* mark = table->header(locked)->findChild<QPushButton*>(QStringLiteral("layerinfopanel_lock"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(QRect(mark->mapToGlobal(QPoint(0, 0)), mark->size()), markPlace(table->header(locked)));

    // Each media row's thumbnail cell: its middle and, for the member, a
    // point near its right end show the picture; its left end the list's
    // ground.
    auto cellOf = [&](const QString& name) {
        for (int r = 0; r < list->rowCount(); ++r)
            if (QFileInfo(list->rowRecord(r).path).baseName() == name) {
                const QRect cell = list->visualRect(list->model()->index(r, 0));
                return QRect(list->viewport()->mapToGlobal(cell.topLeft()), cell.size());
            }
        return QRect();
    };
    // The list's ground, or a selected row's.
    const QColor listGround(QStringLiteral("#343434")), selectedGround(QStringLiteral("#141414"));
    auto thumbnailsShown = [&] {
        for (const auto& p : pictures) {
            const QRect cell = cellOf(QString::fromLatin1(p.name));
            const QPoint inside = p.folder ? QPoint(cell.right() - 4, cell.center().y()) : cell.center();
            const QColor left = seen.pixelColor(cell.left() + 2, cell.center().y());
            if (cell.isEmpty() || seen.pixelColor(inside) != p.colour || (left != listGround && left != selectedGround))
                return false;
        }
        return true;
    };
    const bool shown = spinUntil([&] {
        if (!grab()) return false;
        for (int row : heads)
            if ((marked(table->header(row)) >= 20) != (row == locked)) return false;
        return thumbnailsShown();
    });
    fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
    seen.copy(axisView).save(QStringLiteral(SV_BINARY_DIR "/artefacts/opened_show_lock_marks.png"));
    seen.copy(QRect(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size()))
        .save(QStringLiteral(SV_BINARY_DIR "/artefacts/opened_show_thumbnails.png"));
    EXPECT_TRUE(shown) << [&] {
        std::string state;
        for (int row : heads)
            state += "layer row " + std::to_string(row) + ": " + std::to_string(marked(table->header(row))) +
                     " marked pixels; ";
        for (const auto& p : pictures) {
            const QRect cell = cellOf(QString::fromLatin1(p.name));
            state += std::string(p.name) + " middle " + seen.pixelColor(cell.center()).name().toStdString() +
                     " right " + seen.pixelColor(cell.right() - 4, cell.center().y()).name().toStdString() +
                     " left " + seen.pixelColor(cell.left() + 2, cell.center().y()).name().toStdString() + "; ";
        }
        return state;
    }();
}

TEST_F(OperatorInputOnStage, TheDeviceMenuOpensTheGeometryEditorForTheListedDeviceAndItsKeysAndHandlesWork) {
    GConfig& g = GConfig::instance();
    const QString ipA = QString::fromStdString(a.Address());

    // No tile has the focus: the device chosen in the device list counts.
    window->rightSidebar()->showDeviceTab();
    DeviceTree* tree = g.deviceTree;
    ASSERT_TRUE(spinUntil([&] { return tree->isVisible(); }));
    clickOn(tree->viewport(), tree->visualItemRect(tree->findItemById(1)).center());
    ASSERT_TRUE(spinUntil([&] { return tree->findItemById(1)->isSelected(); }));
    ASSERT_EQ(g.scene->focusItem(), nullptr);

    struct Seen {
        bool ran = false;
        DOUBLE_POINT keyed{};        // the top-left corner after the keys
        DOUBLE_POINT onServer{};     // the same vertex as the server holds it
        DOUBLE_POINT next{};         // the top-right corner after D and Right
        QPoint handleStart, handleEnd, pointer;  // nine-point centre drag
        QPoint cornerStart, cornerEnd;           // corner grabbed at its handle's edge
        bool fullScreenFollowed = false, restoredFollowed = false;
        bool screenshotSaved = false, titleGrey = false, gridGreen = false;
    } seen;
    whileOpen([&](QDialog* dialog) {
        auto* geometry = qobject_cast<GeometryCorrection*>(dialog);
        ASSERT_NE(geometry, nullptr);
        NativeWidget* view = geometry->widgets().nativeWidget;
        ASSERT_TRUE(spinUntil([&] { return view->isInitialised() && geometry->serversNotified(); }, kDeadlineMs));
        EXPECT_EQ(view->deviceId(), 1);
        const WarpEditModel& m = view->model();
        ASSERT_EQ(m.adjustMode(), WarpEditModel::FourPoints);
        // The current point is the top-left corner: three thousandths left
        // and two up.
        for (KeySym k : {XK_Left, XK_Left, XK_Left, XK_Up, XK_Up}) x.tap(k);
        spinUntil([&] { return m.controlPoint(3).y > 1.0015; }, kDeadlineMs);
        seen.keyed = g.device(1)->grid[0][40];
        DOUBLE_POINT server[41][41];
        // Read once the server's link has sent the keys' grids.
        g.waitForServerLinks(kDeadlineMs);
        CKestraneStageServer* session = g.clientSession(ipA, 0);
        if (session && session->GetVertexData(g.device(1)->outputIndex, server) == 0) seen.onServer = server[0][40];
        // The dialog as drawn on the X server with the installed fonts.
        {
            settle();
            e2e::Screenshot shot;
            if (e2e::GrabScreen(shot)) {
                const QRect frame(dialog->mapToGlobal(QPoint(0, 0)), dialog->size());
                QImage image(shot.rgb.data(), shot.width, shot.height, shot.width * 3, QImage::Format_RGB888);
                const QImage cut = image.copy(frame);
                fs::create_directories(fs::path(SV_BINARY_DIR) / "artefacts");
                seen.screenshotSaved = cut.save(QStringLiteral(SV_BINARY_DIR "/artefacts/geometry_dialog_xvfb.png"));
                // The title bar's grey, and the grid's green lines in the view.
                seen.titleGrey = cut.pixelColor(200, 5) == QColor(QStringLiteral("#c9c9c9"));
                const QRect v(view->mapTo(dialog, QPoint(0, 0)), view->size());
                for (int yy = v.top(); yy < v.bottom() && !seen.gridGreen; ++yy)
                    for (int xx = v.left(); xx < v.right(); ++xx) {
                        const QColor c = cut.pixelColor(xx, yy);
                        if (c.green() > 200 && c.red() < 60 && c.blue() < 60) {
                            seen.gridGreen = true;
                            break;
                        }
                    }
            }
        }
        // D picks the top-right corner, Right moves it.
        x.tap(XK_d);
        x.tap(XK_Right);
        spinUntil([&] { return m.controlPoint(2).x > 1.0005; }, kDeadlineMs);
        seen.next = g.device(1)->controlPoints[2];

        // Nine points: the centre handle follows the pointer.
        clickOn(geometry->widgets().ninePoint);
        spinUntil([&] { return m.adjustMode() == WarpEditModel::NinePoints; }, kDeadlineMs);
        seen.handleStart = view->mapToGlobal(m.toScreen(m.vertex(20, 20)));
        seen.pointer = QPoint(48, -36);
        x.moveTo(seen.handleStart.x(), seen.handleStart.y());
        x.buttonDown();
        for (int step = 1; step <= 4; ++step) {
            const QPoint p = seen.handleStart + seen.pointer * step / 4;
            x.moveTo(p.x(), p.y());
            settle();
        }
        x.buttonUp();
        // The editor may take the last moves after the release reached it.
        spinUntil([&] {
            const QPoint now = view->mapToGlobal(m.toScreen(m.vertex(20, 20)));
            return ((now - seen.handleStart) - seen.pointer).manhattanLength() <= 2;
        }, kDeadlineMs);
        seen.handleEnd = view->mapToGlobal(m.toScreen(m.vertex(20, 20)));

        // Four points: the bottom-left handle grabbed a few pixels outside the
        // picture, still on the handle.
        clickOn(geometry->widgets().fourPoint);
        spinUntil([&] { return m.adjustMode() == WarpEditModel::FourPoints; }, kDeadlineMs);
        seen.cornerStart = view->mapToGlobal(m.toScreen(m.vertex(0, 0)));
        const QPoint grab = seen.cornerStart + QPoint(-4, 4);
        x.moveTo(grab.x(), grab.y());
        x.buttonDown();
        for (int step = 1; step <= 3; ++step) {
            x.moveTo(grab.x() + 10 * step, grab.y() - 10 * step);
            settle();
        }
        x.buttonUp();
        spinUntil([&] {
            const QPoint now = view->mapToGlobal(m.toScreen(m.vertex(0, 0)));
            return ((now - seen.cornerStart) - QPoint(30, -30)).manhattanLength() <= 2;
        }, kDeadlineMs);
        seen.cornerEnd = view->mapToGlobal(m.toScreen(m.vertex(0, 0)));

        // Full screen and back: the picture's rectangle follows the view.
        auto follows = [&] {
            const WarpEditModel::ViewRect want = WarpEditModel::viewRectFor(view->width(), view->height());
            const WarpEditModel::ViewRect r = m.viewRect();
            return r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom;
        };
        const QSize normal = view->size();
        // Qt hears of its window's move from the X server after the move: a
        // click placed from Qt's idea of a button whose window has just gone
        // full screen, or back, could miss it on a busy machine.
        const QWidget* toggle = geometry->widgets().setFullscreen;
        auto whereXHasIt = [&] {
            int rx = 0, ry = 0;
            return toggle->isVisible() && x.origin(toggle->window()->winId(), &rx, &ry) &&
                   QPoint(rx, ry) == toggle->window()->mapToGlobal(QPoint(0, 0));
        };
        // The button names what it does next; a click that a busy X server
        // placed before the window settled is clicked again, as an operator
        // would, once it visibly did nothing (how many it took is printed).
        auto clickUntilNamed = [&](const QString& next) {
            for (int click = 1; click <= 3; ++click) {
                spinUntil(whereXHasIt, kDeadlineMs);
                clickOn(toggle);
                if (spinUntil([&] { return geometry->widgets().setFullscreen->text() == next; }, 5000)) {
                    if (click > 1) std::printf("the full-screen button took %d clicks\n", click);
                    return;
                }
            }
        };
        clickUntilNamed(QStringLiteral("恢复"));
        seen.fullScreenFollowed = spinUntil([&] { return view->width() > normal.width() && follows(); }, kDeadlineMs);
        clickUntilNamed(QStringLiteral("全屏"));
        seen.restoredFollowed = spinUntil([&] { return view->width() < normal.width() + 1 && follows(); }, kDeadlineMs);
        if (!seen.restoredFollowed)
            ADD_FAILURE() << "not restored: view " << view->width() << " wide (normal " << normal.width()
                          << "), dialog full screen " << geometry->isFullScreen() << ", button text "
                          << qPrintable(geometry->widgets().setFullscreen->text());
        seen.ran = true;
    });

    // The menu "设备" and its entry, clicked.
    openGeometryFromMenu();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(spinUntil([&] { return seen.ran && QApplication::activeModalWidget() == nullptr; }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(prompts.texts.isEmpty()) << prompts.texts.join(QLatin1Char('|')).toStdString();

    EXPECT_NEAR(seen.keyed.x, -1.003, 1e-9);
    EXPECT_NEAR(seen.keyed.y, 1.002, 1e-9);
    EXPECT_NEAR(seen.onServer.x, -1.003, 1e-9);
    EXPECT_NEAR(seen.onServer.y, 1.002, 1e-9);
    EXPECT_NEAR(seen.next.x, 1.001, 1e-9);
    EXPECT_NEAR(seen.next.y, 1.0, 1e-9);
    const QPoint handleTravel = seen.handleEnd - seen.handleStart;
    EXPECT_LE((handleTravel - seen.pointer).manhattanLength(), 2) << handleTravel.x() << "," << handleTravel.y();
    const QPoint cornerTravel = seen.cornerEnd - seen.cornerStart;
    EXPECT_LE((cornerTravel - QPoint(30, -30)).manhattanLength(), 2) << cornerTravel.x() << "," << cornerTravel.y();
    EXPECT_TRUE(seen.fullScreenFollowed);
    EXPECT_TRUE(seen.restoredFollowed);
    EXPECT_TRUE(seen.screenshotSaved);
    EXPECT_TRUE(seen.titleGrey);
    EXPECT_TRUE(seen.gridGreen);
    // The record holds the last corner drag and it went out.
    EXPECT_NE(g.device(1)->grid[0][0].x, -1.0);
}

// A server that answers every command 3 s after it (inside the 5 s receive
// budget) while the operator drags a corner of its device's warp grid: the
// grids that wait for it take each other's place, so its wall reaches the
// last step an exchange or two after it, where each step once went out in
// turn (a drag of a hundred steps reached the wall minutes later), and the
// server is named as late, as one whose reply is late is, while what waits
// for it is older than that budget. Once all has gone out the name is
// taken down, and the server holds the console's grid.
TEST_F(OperatorInputWithASlowServer, ADragOnASlowServerSendsItsLatestGridAndNamesTheServerLate) {
    GConfig& g = GConfig::instance();
    const QString slow = QString::fromLatin1(kRelay);
    window->rightSidebar()->showDeviceTab();
    DeviceTree* tree = g.deviceTree;
    ASSERT_TRUE(spinUntil([&] { return tree->isVisible(); }));
    clickOn(tree->viewport(), tree->visualItemRect(tree->findItemById(2)).center());
    ASSERT_TRUE(spinUntil([&] { return tree->findItemById(2)->isSelected(); }));

    struct Seen {
        bool ran = false;
        bool named = false;      // the server named late during the drag
        bool tileMarked = false;  // its device's tile marked so
        int sends = 0;            // grids the editor handed to the link
        size_t relayedFrom = 0;
    } seen;
    whileOpen([&](QDialog* dialog) {
        auto* geometry = qobject_cast<GeometryCorrection*>(dialog);
        ASSERT_NE(geometry, nullptr);
        NativeWidget* view = geometry->widgets().nativeWidget;
        ASSERT_TRUE(spinUntil([&] { return view->isInitialised() && geometry->serversNotified(); }, kDeadlineMs));
        ASSERT_EQ(view->deviceId(), 2);
        ASSERT_TRUE(g.waitForServerLinks(kDeadlineMs));
        const WarpEditModel& m = view->model();
        const int connection = relay->Connections() - 1;
        relay->SetRule([connection](const tagNETHEAD&, const tagNETHEAD&, int index) {
            lintratest::ReplyProxy::Action action;
            if (index == connection) action.delay = std::chrono::milliseconds(3000);
            return action;
        });
        seen.relayedFrom = relay->Requests().size();
        const int sendsBefore = m.sendCount();
        // The bottom-left corner, dragged to and fro until the console says
        // the server is late (at least twenty steps).
        const QPoint corner = view->mapToGlobal(m.toScreen(m.vertex(0, 0)));
        x.moveTo(corner.x(), corner.y());
        x.buttonDown();
        QElapsedTimer dragging;
        dragging.start();
        for (int step = 1; dragging.elapsed() < kDeadlineMs; ++step) {
            const int d = 2 * (1 + step % 30);
            x.moveTo(corner.x() + d, corner.y() - d);
            // About as often as a hand moves a mouse.
            spinUntil([] { return false; }, 20);
            seen.named = seen.named || window->catchingUpServers().contains(slow);
            seen.tileMarked = seen.tileMarked || g.device(2)->catchingUp;
            if (step >= 20 && seen.named) break;
        }
        x.buttonUp();
        settle();
        seen.sends = m.sendCount() - sendsBefore;
        seen.ran = true;
    });
    openGeometryFromMenu();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(spinUntil([&] { return seen.ran && QApplication::activeModalWidget() == nullptr; }, kDeadlineMs));
    EXPECT_TRUE(seen.named) << "the slow server was not named as late";
    EXPECT_TRUE(seen.tileMarked);
    const QString notice = QStringLiteral("IP：%1的服务器应答迟缓，正在等待它追上：期间的命令在它应答后依次发出").arg(slow);
    EXPECT_TRUE(prompts.texts.contains(notice)) << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(prompts.waiting.contains(notice)) << "the notice waits for a click";

    // The wall reaches the drag's last grid, read on a session of the test.
    CKestraneStageServer probe;
    ASSERT_EQ(probe.ConnectServer(b.Address().c_str(), 30100, 5), 1);
    const auto holdsTheConsolesGrid = [&] {
        DOUBLE_POINT grid[41][41];
        if (probe.GetVertexData(1, grid) != 0) return false;
        const DeviceRecord& d = *g.device(2);
        for (int i = 0; i < 41; ++i)
            for (int j = 0; j < 41; ++j)
                if (std::abs(grid[i][j].x - d.grid[i][j].x) > 1e-9 || std::abs(grid[i][j].y - d.grid[i][j].y) > 1e-9)
                    return false;
        return true;
    };
    EXPECT_TRUE(spinUntil(holdsTheConsolesGrid, kDeadlineMs)) << "server 2 never held the dragged grid";
    EXPECT_NE(g.device(2)->grid[0][0].x, -1.0);
    ASSERT_TRUE(spinUntil([&] { return window->catchingUpServers().isEmpty() && g.waitForServerLinks(0); },
                          kDeadlineMs));
    EXPECT_TRUE(prompts.withdrawnTexts.contains(notice)) << "the note about the late server stays";
    EXPECT_FALSE(g.device(2)->catchingUp);
    // Far fewer grids went out than the drag made: the steps that waited
    // were merged, not sent in turn.
    const std::vector<lintratest::ReplyProxy::Request> all = relay->Requests();
    const auto grids = std::count_if(all.begin() + ptrdiff_t(seen.relayedFrom), all.end(),
                                     [](const lintratest::ReplyProxy::Request& r) {
                                         return r.head.command == NETCMD::SetVertexData;
                                     });
    std::printf("%d grids made by the drag, %d sent to the slow server\n", seen.sends, int(grids));
    EXPECT_GE(seen.sends, 20);
    EXPECT_GE(grids, 1);
    EXPECT_LT(grids * 2, seen.sends);
    EXPECT_TRUE(window->reconnectingServers().isEmpty()) << "the slow server was dropped";
}

TEST_F(OperatorInput, TheDeviceMenuSaysWhatToSelectWhenNoDeviceIsChosen) {
    GConfig& g = GConfig::instance();
    openProject({});
    g.deviceTree->clearSelection();
    if (g.scene) g.scene->clearSelection();
    QMenu* deviceMenu = nullptr;
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->text() == QStringLiteral("设备(&D)")) deviceMenu = top->menu();
    ASSERT_NE(deviceMenu, nullptr);
    for (const char* id : {"device_color", "device_correction"}) {
        SCOPED_TRACE(id);
        prompts.texts.clear();
        clickOn(window->menuBar(), window->menuBar()->actionGeometry(deviceMenu->menuAction()).center());
        ASSERT_TRUE(spinUntil([&] { return deviceMenu->isVisible(); }));
        clickOn(deviceMenu, deviceMenu->actionGeometry(window->actions().value(QString::fromLatin1(id))).center());
        EXPECT_TRUE(spinUntil([&] { return !prompts.texts.isEmpty(); }));
        EXPECT_EQ(prompts.texts, QStringList{QStringLiteral("请先在舞台或设备列表中选中一个设备")});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// F1 and F2 pressed on the keyboard while the show plays: the pause cue
// leaves both walls paused at its time, the jump cue at its target and then
// playing again from there, each in step with the console and staying so.
TEST_F(OperatorInputWithCues, FunctionKeyCuesLeaveBothWallsWhereTheConsoleIs) {
    GConfig& g = GConfig::instance();
    // The video is ready on both servers.
    ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("connected")); }, kDeadlineMs))
        << wallsInStep("connected").message();
    QGraphicsView* stage = window->stageWidget()->findChild<QGraphicsView*>();
    ASSERT_NE(stage, nullptr);
    const QPoint over = centreOf(stage->viewport());
    x.moveTo(over.x(), over.y());
    settle();
    ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()) && QApplication::focusWidget(); }));

    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 1500; }, kDeadlineMs));
    x.tap(XK_F1);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused(); }, kDeadlineMs));
    EXPECT_EQ(axis()->position(), 30000);
    holdsInStep("F1 pause cue");

    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 31500; }, kDeadlineMs));
    x.tap(XK_F2);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused() && axis()->position() == 3000; }, kDeadlineMs));
    EXPECT_TRUE(axis()->resumePending());
    // Paused at the target while the resume waits, then playing from it.
    ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("F2 jump cue")) || !axis()->isPaused(); }, kDeadlineMs));
    EXPECT_TRUE(axis()->isPaused()) << "the walls were not at the jump's target before the show played on";
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && !axis()->resumePending(); }, kDeadlineMs));
    EXPECT_LT(axis()->playPosition(), 30000);
    holdsInStep("F2 jump cue, playing again");

    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused(); }, kDeadlineMs));
    holdsInStep("paused by Space");
    EXPECT_FALSE(g.previewPlaying());
}

namespace {

// What the console logs, in the order it logs it, from any thread: the
// servers' answers to a time (the console's own lines) and the local
// preview's opening of files (the media library's lines).
struct LoggedEvent {
    QString text;
    bool onGuiThread;
};
std::mutex g_eventsLock;
std::vector<LoggedEvent> g_events;
QtMessageHandler g_previousHandler = nullptr;

void noteEvent(const QString& text) {
    const bool gui = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    std::lock_guard lock(g_eventsLock);
    g_events.push_back({text, gui});
}

void noteQtLine(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("SetCurrentTimeLine"))) noteEvent(text);
    if (g_previousHandler) g_previousHandler(type, context, text);
}

void noteLibraryLine(LOGTEXT::Level, const char* message, void*) {
    if (std::strstr(message, "dyminic")) noteEvent(QString::fromUtf8(message));
}

// Besides the show of the cues, a second clip that lies from 40 s to 60 s
// (its own file), and a jump cue into it on the command port that stays
// paused.
class OperatorInputCueIntoALateClip : public OperatorInputWithCues {
protected:
    void SetUp() override {
        TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
        QLoggingCategory::setFilterRules(QStringLiteral("kestrane.debug=true"));
        OperatorInputWithCues::SetUp();
    }
    void TearDown() override {
        LOGTEXT::SetSink(nullptr, nullptr);
        qInstallMessageHandler(g_previousHandler);
        OperatorInputWithCues::TearDown();
        TimeAxisWidget::setCommandMonitorPort(-1);
    }
    void prepareShow() override {
        OperatorInputWithCues::prepareShow();
        if (HasFatalFailure()) return;
        GConfig& g = GConfig::instance();
        const MediaSource* first = g.mediaSource(g.media().keys().front());
        ASSERT_NE(first, nullptr);
        m_late = QString::fromStdString((m_dir / "late.mp4").string());
        ASSERT_TRUE(QFile::copy(first->path, m_late));
        MediaSource m = *first;
        m.id = g.nextMediaId();
        m.path = m_late;
        m.fileName = QStringLiteral("late.mp4");
        m.width = first->width / 4;
        m.height = first->height / 4;
        m.layer = 1;
        m.start = 40000;
        m.duration = 20000;
        m.naturalLength = 62000;
        m.sourceKey = m.id;
        m.serverHandles.clear();
        m.previewHandle = nullptr;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        while (axis()->layerRowCount() < 2) axis()->addLayer(false);
        axis()->addItemToLayer(m.id, 1, 1);
        m_lateId = m.id;

        PlayControlRecord into;
        into.id = g.nextPlayControlId();
        into.name = QStringLiteral("into the late clip");
        into.command = QStringLiteral("LATE");
        into.type = 2;
        into.time = 59000;
        into.jumpTime = 45000;
        into.stayPaused = 1;
        g.addPlayControl(into);
    }

    QString m_late;
    int m_lateId = 0;
};

bool sendToCommandPort(const std::string& text) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kestrane::monitor::kCommandPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

// A network cue into a clip whose preview the console had closed: both
// servers are told the cue's time on their own links, so that nothing the
// console does for its preview can hold it, and the preview opens the clip
// again off the GUI thread too; it then stands at the cue's place in the clip.
TEST_F(OperatorInputCueIntoALateClip, ANetworkCueTellsTheServersOnTheirLinksAndThePreviewOpensAClipOffTheGuiThread) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("connected")); }, kDeadlineMs))
        << wallsInStep("connected").message();
    ASSERT_TRUE(spinUntil([] { return tolva_io_ctrl::GetMonitorListenPort() == unsigned(kestrane::monitor::kCommandPort); },
                          kDeadlineMs));
    // The stage opens the clip's preview once it shows it: at a time in it.
    axis()->setCurrentTime(50000);
    auto previewHandle = [&] {
        const MediaSource* late = g.mediaSource(m_lateId);
        return late ? late->previewHandle : nullptr;
    };
    ASSERT_TRUE(spinUntil([&] { return previewHandle() != nullptr; }, kDeadlineMs));
    void* preview = previewHandle();
    // At the show's start the late clip's preview is closed (more than 5 s
    // ahead), whatever opened it when it was placed.
    axis()->setCurrentTime(0);
    ASSERT_TRUE(velmar::WaitForTimelineFiles(kDeadlineMs));
    ASSERT_EQ(velmar::MediaEngineRate(preview), 0.0);

    // Playing, then the cue on the command port.
    window->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 1000; }, kDeadlineMs));
    {
        std::lock_guard lock(g_eventsLock);
        g_events.clear();
    }
    g_previousHandler = qInstallMessageHandler(noteQtLine);
    LOGTEXT::SetSink(noteLibraryLine, nullptr);
    ASSERT_TRUE(sendToCommandPort("LATE"));
    const QString ips[2] = {QString::fromStdString(a.Address()), QString::fromStdString(b.Address())};
    const QString lateName = QStringLiteral("late.mp4");
    // Where each server was told, and where the late clip's file was first
    // met in the library's lines (-1: not yet).
    auto firstIndex = [&](const std::function<bool(const LoggedEvent&)>& match) {
        std::lock_guard lock(g_eventsLock);
        for (size_t i = 0; i < g_events.size(); ++i)
            if (match(g_events[i])) return int(i);
        return -1;
    };
    auto toldAt = [&](int k) {
        return firstIndex([&](const LoggedEvent& e) {
            return e.text.contains(ips[k]) && e.text.contains(QLatin1String("SetCurrentTimeLine 45 "));
        });
    };
    auto lateOpenedAt = [&] {
        return firstIndex([&](const LoggedEvent& e) {
            return e.text.contains(QLatin1String("dyminic")) && e.text.contains(lateName);
        });
    };
    ASSERT_TRUE(spinUntil([&] { return toldAt(0) >= 0 && toldAt(1) >= 0 && lateOpenedAt() >= 0; }, kDeadlineMs))
        << "told " << toldAt(0) << " and " << toldAt(1) << ", opened " << lateOpenedAt();
    const int told[2] = {toldAt(0), toldAt(1)};
    {
        std::lock_guard lock(g_eventsLock);
        for (int k = 0; k < 2; ++k)
            EXPECT_FALSE(g_events[size_t(told[k])].onGuiThread) << "the GUI thread told server " << k + 1;
        for (const LoggedEvent& e : g_events) {
            if (e.text.contains(lateName)) {
                EXPECT_FALSE(e.onGuiThread) << qPrintable(e.text);
            }
        }
    }
    EXPECT_EQ(axis()->position(), 45000);
    EXPECT_TRUE(axis()->isPaused());
    // The preview stands at the cue's place in the clip.
    auto previewAt = [&] {
        double position = -1, duration = 0;
        int w = 0, h = 0;
        void* frame = nullptr;
        if (Kestrane_GetMediaInfo(preview, &frame, &w, &h, &position, &duration) != 1) return -1.0;
        return position;
    };
    // (The library says whole seconds; closed or at its start it says 0.)
    EXPECT_TRUE(spinUntil([&] { return previewAt() >= 4.0 && previewAt() <= 6.0; }, kDeadlineMs)) << previewAt();
}

namespace {

// The show of the cues with server 2 reached through a relay in the test's
// own namespace, which can hold its replies back or cut one in half; and a
// jump cue on the command port that stays paused.
class OperatorInputWithALateServer : public OperatorInputWithCues {
protected:
    // A cue's time to the console's play position and to the answering wall:
    // with both answering it takes a fraction of this, while a GUI thread
    // waiting on the late server took at least the session's 5 s receive
    // budget.
    static constexpr qint64 kCueBoundMs = 3000;

    void SetUp() override {
        TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
        OperatorInputWithCues::SetUp();
    }
    void TearDown() override {
        letServer2Answer();
        if (relay) relay->SetRule(nullptr);
        OperatorInputWithCues::TearDown();
        TimeAxisWidget::setCommandMonitorPort(-1);
    }
    bool throughRelay() const override { return true; }
    void prepareShow() override {
        OperatorInputWithCues::prepareShow();
        PlayControlRecord away;
        away.id = GConfig::instance().nextPlayControlId();
        away.name = QStringLiteral("away");
        away.command = QStringLiteral("AWAY");
        away.type = 2;
        away.time = 55000;
        away.jumpTime = 12000;
        away.stayPaused = 1;
        GConfig::instance().addPlayControl(away);
    }
    // Server 2 answers nothing more on the console's connection, as a
    // server that stopped, until it is let go (at the latest after 20 s,
    // past the session's 5 s receive budget and within its 30 s limit).
    void silenceServer2() {
        {
            std::lock_guard lock(silence->mutex);
            silence->on = true;
        }
        const int connection = relay->Connections() - 1;
        relay->SetRule([connection, silence = silence](const tagNETHEAD&, const tagNETHEAD&, int index) {
            if (index == connection) {
                std::unique_lock lock(silence->mutex);
                silence->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !silence->on; });
            }
            return lintratest::ReplyProxy::Action{};
        });
    }
    void letServer2Answer() {
        {
            std::lock_guard lock(silence->mutex);
            silence->on = false;
        }
        silence->changed.notify_all();
    }
    // Commands to server 2 that went out late or whose reply did not come
    // within the session's receive budget.
    uint64_t server2LateCommands() const {
        const CKestraneStageServer* s = GConfig::instance().clientSession(QString::fromLatin1(kRelay), 0);
        return s ? s->LateCommands() : 0;
    }

    // Server k alone is paused at `seconds`, as its own report says.
    ::testing::AssertionResult pausedAt(int k, double seconds) {
        if (!probes[k]) probes[k] = (k == 0 ? a : b).ConnectSession();
        if (!probes[k]) return ::testing::AssertionFailure() << "no session to server " << k + 1;
        const e2e::VideoReport r = e2e::QueryVideo(*probes[k]);
        return e2e::AgreesWithConsole(r, false, seconds, seconds, kFrame);
    }

    struct Silence {
        std::mutex mutex;
        std::condition_variable changed;
        bool on = false;
    };
    std::shared_ptr<Silence> silence = std::make_shared<Silence>();
};

}  // namespace

// While server 2 answers every request 7 s late, or sends half a reply head
// and nothing more, a cue (F1 on the keyboard, or a command on the console's
// port) moves the console's play position and server 1's wall as soon as
// with both answering. Once server 2 answers again it is back in step: told
// the show's time and play state, or connected again and sent the show.
TEST_F(OperatorInputWithALateServer, ACueMovesTheConsoleAndTheOtherWallWhileOneServerAnswersLateOrHalf) {
    ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("connected")); }, kDeadlineMs))
        << wallsInStep("connected").message();
    focusStage();
    if (HasFatalFailure()) return;
    using Kind = lintratest::ReplyProxy::Action::Kind;
    struct Case {
        const char* name;
        bool network;  // the cue on the command port, else F1
        Kind kind;
    } cases[] = {
        {"both answering, F1", false, Kind::Pass},
        {"replies 7 s late, F1", false, Kind::Pass},
        {"replies 7 s late, network cue", true, Kind::Pass},
        {"half a reply head, F1", false, Kind::HalfHead},
        {"half a reply head, network cue", true, Kind::HalfHead},
    };
    bool baseline = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Playing, away from the cue's place.
        x.tap(XK_space);
        ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 1000; }, kDeadlineMs));
        ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("playing")); }, kDeadlineMs))
            << wallsInStep("playing").message();
        if (!baseline) {
            const int connection = relay->Connections() - 1;
            const Kind kind = c.kind;
            relay->SetRule([connection, kind](const tagNETHEAD&, const tagNETHEAD&, int index) {
                lintratest::ReplyProxy::Action action;
                if (index != connection) return action;
                action.kind = kind;
                if (kind == Kind::Pass) action.delay = std::chrono::milliseconds(7000);
                return action;
            });
        }
        const int target = c.network ? 12000 : 30000;
        QElapsedTimer clock;
        clock.start();
        if (c.network)
            ASSERT_TRUE(sendToCommandPort("AWAY"));
        else
            x.tap(XK_F1);
        const bool console = spinUntil([&] { return axis()->isPaused() && axis()->position() == target; },
                                       kDeadlineMs);
        const qint64 consoleMs = clock.elapsed();
        const bool wall = spinUntil([&] { return bool(pausedAt(0, target / 1000.0)); }, kDeadlineMs);
        const qint64 wallMs = clock.elapsed();
        std::printf("%s: the console at the cue's place after %lld ms, server 1's wall after %lld ms\n", c.name,
                    static_cast<long long>(consoleMs), static_cast<long long>(wallMs));
        EXPECT_TRUE(console) << "at " << axis()->position() << " ms";
        EXPECT_TRUE(wall) << pausedAt(0, target / 1000.0).message();
        EXPECT_LE(consoleMs, kCueBoundMs) << "the console's play position waited for the late server";
        EXPECT_LE(wallMs, kCueBoundMs) << "server 1's wall waited for the late server";
        relay->SetRule(nullptr);
        // Server 2 comes back to the show's time and state by itself.
        ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("server 2 answers again")); }, kDeadlineMs))
            << wallsInStep("server 2 answers again").message();
        ASSERT_TRUE(spinUntil([&] { return window->catchingUpServers().isEmpty() &&
                                           window->reconnectingServers().isEmpty() && !window->isBusy(); },
                              kDeadlineMs));
        baseline = false;
    }
}

// The two tiles, a matrix of one row, opened from the device menu while
// server 2 answers nothing: the overlap typed into the dialog, and then its
// cancel, are taken at once, and each server gets its blend and then its
// world again in their order once it answers. Server 2 stays silent until
// the console has taken the operator's next step, so a console that waited
// for it would wait out the session's receive budget first, and the blend or
// the world would go to server 2 late.
TEST_F(OperatorInputWithALateServer, AMatrixBlendAndCancelWithOneServerSilentLeaveTheConsoleAnswering) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return bool(wallsInStep("connected")); }, kDeadlineMs))
        << wallsInStep("connected").message();
    ASSERT_TRUE(spinUntil([&] { return window->catchingUpServers().isEmpty() && !window->isBusy(); }, kDeadlineMs));
    for (int id : {1, 2}) {
        DeviceRecord& d = *g.device(id);
        d.groupStamp = 4242;
        d.setMatrix(1, 2, 0, 0);
        d.matrixCell = id - 1;
    }
    g.setMediaEditMode(0);
    QList<DeviceItem*> tiles;
    for (int id : {1, 2})
        for (QGraphicsItem* i : g.scene->items())
            if (auto* d = dynamic_cast<DeviceItem*>(i); d && d->deviceId() == id) tiles << d;
    ASSERT_EQ(tiles.size(), 2);
    QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
    const auto onTile = [&](DeviceItem* tile) {
        return view->viewport()->mapToGlobal(view->mapFromScene(tile->sceneBoundingRect().center()));
    };
    // A click on one tile of the matrix chooses both.
    x.click(onTile(tiles[0]).x(), onTile(tiles[0]).y());
    ASSERT_TRUE(spinUntil([&] { return tiles[0]->isSelected() && tiles[1]->isSelected(); }, kDeadlineMs));

    const uint64_t lateBefore = server2LateCommands();
    const size_t logFrom = a.Log().size();
    const size_t relayedFrom = relay->Requests().size();
    bool ran = false, overlapTaken = false, cancelTaken = false;
    whileOpen([&](QDialog* dialog) {
        auto* matrix = qobject_cast<MatrixLayout*>(dialog);
        ASSERT_NE(matrix, nullptr);
        ASSERT_TRUE(spinUntil([&] { return matrix->cells().size() == 2 && matrix->cells()[1]->deviceId() == 2; },
                              kDeadlineMs));
        QLineEdit* overlap = matrix->form().hNum;
        clickOn(overlap);
        ASSERT_TRUE(spinUntil([&] { return overlap->hasFocus(); }, kDeadlineMs));
        x.tap(XK_End);
        x.tap(XK_BackSpace);
        ASSERT_TRUE(spinUntil([&] { return overlap->text().isEmpty(); }, kDeadlineMs));

        // Server 2 silent from here: each blend goes to it.
        silenceServer2();
        x.type("8");
        x.tap(XK_BackSpace);
        x.type("6");
        overlapTaken = spinUntil([&] { return overlap->text() == QStringLiteral("6") &&
                                              matrix->form().hSlider->value() == 6; },
                                 kDeadlineMs);
        letServer2Answer();
        ASSERT_TRUE(overlapTaken);

        // Silent again while the dialog is cancelled.
        ASSERT_TRUE(spinUntil([&] { return g.waitForServerLinks(0); }, kDeadlineMs));
        silenceServer2();
        clickOn(matrix->form().cancel);
        cancelTaken = spinUntil([&] { return QApplication::activeModalWidget() == nullptr; }, kDeadlineMs);
        letServer2Answer();
        ran = true;
    });
    QMenu* deviceMenu = nullptr;
    for (QAction* top : window->menuBar()->actions())
        if (top->menu() && top->text() == QStringLiteral("设备(&D)")) deviceMenu = top->menu();
    ASSERT_NE(deviceMenu, nullptr);
    clickOn(window->menuBar(), window->menuBar()->actionGeometry(deviceMenu->menuAction()).center());
    ASSERT_TRUE(spinUntil([&] { return deviceMenu->isVisible(); }));
    QAction* entry = window->actions().value(QStringLiteral("device_layout"));
    ASSERT_NE(entry, nullptr);
    clickOn(deviceMenu, deviceMenu->actionGeometry(entry).center());
    ASSERT_TRUE(spinUntil([&] { return ran && QApplication::activeModalWidget() == nullptr; }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(overlapTaken);
    EXPECT_TRUE(cancelTaken);
    ASSERT_TRUE(g.waitForServerLinks(kDeadlineMs));

    // Nothing to server 2 waited past the session's budget: the console
    // never held it up.
    EXPECT_EQ(server2LateCommands(), lateBefore);
    EXPECT_TRUE(window->catchingUpServers().isEmpty());
    // Each server took its blends and then its world, in that order.
    std::vector<uint32_t> relayed;
    const std::vector<lintratest::ReplyProxy::Request> all = relay->Requests();
    for (size_t i = relayedFrom; i < all.size(); ++i)
        if (all[i].head.command == NETCMD::SetBlendData || all[i].head.command == NETCMD::ResetWorldConfig)
            relayed.push_back(all[i].head.command);
    const std::vector<uint32_t> blendsThenWorld = {NETCMD::SetBlendData, NETCMD::SetBlendData, NETCMD::SetBlendData,
                                                   NETCMD::ResetWorldConfig};
    EXPECT_EQ(relayed, blendsThenWorld);
    std::vector<uint32_t> onA;
    for (const auto& [code, first] : commandsIn(a.Log(), logFrom))
        if (code == int(NETCMD::SetBlendData) || code == int(NETCMD::ResetWorldConfig)) onA.push_back(uint32_t(code));
    EXPECT_EQ(onA, blendsThenWorld);
    // The records are as they were: the cancel keeps no overlap.
    EXPECT_EQ(g.device(1)->blendRight, 0);
    EXPECT_EQ(g.device(2)->blendLeft, 0);
}

namespace {

// What a wall shows at the middle of its screen.
enum class Seen { Red, Green, Blue, Other };

const char* nameOf(Seen s) {
    switch (s) {
    case Seen::Red: return "red";
    case Seen::Green: return "green";
    case Seen::Blue: return "blue";
    default: return "something else";
    }
}

// One pixel of a display server's screen, read on a connection of its own
// (a whole screen would take longer than the thing measured).
class WallPixel {
public:
    explicit WallPixel(const std::string& display) : m_dpy(XOpenDisplay(display.c_str())) {}
    ~WallPixel() {
        if (m_dpy) XCloseDisplay(m_dpy);
    }
    WallPixel(const WallPixel&) = delete;
    WallPixel& operator=(const WallPixel&) = delete;

    Seen read() {
        if (!m_dpy) return Seen::Other;
        const int screen = DefaultScreen(m_dpy);
        const int cx = DisplayWidth(m_dpy, screen) / 2, cy = DisplayHeight(m_dpy, screen) / 2;
        XImage* image = XGetImage(m_dpy, DefaultRootWindow(m_dpy), cx, cy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return Seen::Other;
        const unsigned long p = XGetPixel(image, 0, 0);
        const int r = int((p & image->red_mask) >> e2e::MaskShift(image->red_mask));
        const int g = int((p & image->green_mask) >> e2e::MaskShift(image->green_mask));
        const int b = int((p & image->blue_mask) >> e2e::MaskShift(image->blue_mask));
        XDestroyImage(image);
        if (r > 150 && g < 90 && b < 90) return Seen::Red;
        if (g > 150 && r < 90 && b < 90) return Seen::Green;
        if (b > 150 && r < 90 && g < 90) return Seen::Blue;
        return Seen::Other;
    }

private:
    Display* m_dpy;
};

// A clip over both walls, two seconds each of red, green and blue, on a
// timeline three seconds longer.
class OperatorInputColourShow : public OperatorInputWithServers {
protected:
    static constexpr int kLengthMs = 6000;

    void prepareShow() override {
        GConfig& g = GConfig::instance();
        const fs::path video = m_dir / "colours.mp4";
        int status = 0;
        const std::string part = ":s=160x90:r=25:d=2";
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i color=c=red" + part + " -f lavfi -i color=c=lime" + part +
                " -f lavfi -i color=c=blue" + part +
                " -filter_complex '[0:v][1:v][2:v]concat=n=3:v=1:a=0' -pix_fmt yuv420p -g 25 '" + video.string() +
                "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 0;
        m.path = QString::fromStdString(video.string());
        m.fileName = QFileInfo(m.path).fileName();
        QRectF tiles;
        for (const DeviceRecord& d : g.devices()) tiles |= QRectF(d.stageX, d.stageY, d.width, d.height);
        m.x = tiles.x();
        m.y = tiles.y();
        m.layer = 0;
        m.width = tiles.width();
        m.height = tiles.height();
        m.nativeWidth = 160;
        m.nativeHeight = 90;
        m.start = 0;
        m.duration = kLengthMs;
        m.naturalLength = kLengthMs;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        if (window->timeAxisWidget()->layerRowCount() == 0) window->timeAxisWidget()->addLayer(false);
        window->timeAxisWidget()->addItemToLayer(m.id, 0, 0);
        // The show goes on after the clip has run out.
        g.setTimelineLength(kLengthMs + 3000, 0);
    }

    // Cues on F5 (pause at 3 s, green), F6 (to 1 s, red) and F7 (to 5 s,
    // blue), the jumps staying paused; none lies in the timeline's way.
    static void addCues() {
        GConfig& g = GConfig::instance();
        struct Cue {
            const char* name;
            int key, type, jumpTime;
        };
        for (const Cue& c : {Cue{"F5 hold", Qt::Key_F5, 0, 0}, Cue{"F6 red", Qt::Key_F6, 2, 1000},
                             Cue{"F7 blue", Qt::Key_F7, 2, 5000}}) {
            PlayControlRecord r;
            r.id = g.nextPlayControlId();
            r.name = QString::fromLatin1(c.name);
            r.keyCode = c.key;
            r.type = c.type;
            r.time = c.type == 0 ? 3000 : kLengthMs + 1000;
            r.jumpTime = c.jumpTime;
            r.stayPaused = 1;
            g.addPlayControl(r);
        }
    }

    TimeAxisWidget* axis() const { return window->timeAxisWidget(); }

    // Both walls show `colour`, each as its server says and as its screen
    // shows; a failure says what was seen.
    ::testing::AssertionResult bothShow(Seen colour) {
        for (int k = 0; k < 2; ++k) {
            const Seen s = walls[k]->read();
            if (s != colour)
                return ::testing::AssertionFailure() << "wall " << k + 1 << " shows " << nameOf(s) << ", not "
                                                     << nameOf(colour);
        }
        return ::testing::AssertionSuccess();
    }
    // The walls' video is paused at `seconds` (within a frame).
    ::testing::AssertionResult bothPausedAt(double seconds) {
        for (int k = 0; k < 2; ++k) {
            if (!probes[k]) probes[k] = (k == 0 ? a : b).ConnectSession();
            if (!probes[k]) return ::testing::AssertionFailure() << "no session to server " << k + 1;
            const e2e::VideoReport r = e2e::QueryVideo(*probes[k]);
            const auto agrees = e2e::AgreesWithConsole(r, false, seconds, seconds, 0.040);
            if (!agrees) return ::testing::AssertionFailure() << "server " << k + 1 << " " << agrees.message();
        }
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<WallPixel> walls[2];
    std::unique_ptr<CClientSession> probes[2];

    void SetUp() override {
        OperatorInputWithServers::SetUp();
        if (HasFatalFailure()) return;
        walls[0] = std::make_unique<WallPixel>(a.Display());
        walls[1] = std::make_unique<WallPixel>(b.Display());
    }
};

}  // namespace

// Stop returns both walls to the clip's first frame, as the console shows
// it: after the clip ran out, and while it plays.
TEST_F(OperatorInputColourShow, StopShowsTheFirstFrameOnBothWallsAfterTheClipRanOutAndWhilePlaying) {
    ASSERT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Red)); }, kDeadlineMs)) << bothShow(Seen::Red).message();
    focusStage();
    auto* stop = axis()->findChild<QWidget*>(QStringLiteral("timeaxisStop"));
    ASSERT_NE(stop, nullptr);

    // The clip runs out while the show goes on.
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= kLengthMs + 500; },
                          kDeadlineMs));
    clickOn(stop);
    ASSERT_TRUE(spinUntil([&] { return axis()->position() == 0; }, kDeadlineMs));
    EXPECT_TRUE(spinUntil([&] { return bothShow(Seen::Red) && bothPausedAt(0.0); }, kDeadlineMs))
        << "after the clip ran out: " << bothShow(Seen::Red).message() << "; " << bothPausedAt(0.0).message();

    // Stopped while the clip plays, in its green part.
    focusStage();
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return !axis()->isPaused() && axis()->playPosition() >= 2500; }, kDeadlineMs));
    ASSERT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Green)); }, kDeadlineMs))
        << bothShow(Seen::Green).message();
    clickOn(stop);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused() && axis()->position() == 0; }, kDeadlineMs));
    EXPECT_TRUE(spinUntil([&] { return bothShow(Seen::Red) && bothPausedAt(0.0); }, kDeadlineMs))
        << "stopped while playing: " << bothShow(Seen::Red).message() << "; " << bothPausedAt(0.0).message();
    // And Play after it plays both walls from the start.
    x.tap(XK_space);
    EXPECT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Green)); }, kDeadlineMs)) << bothShow(Seen::Green).message();
    x.tap(XK_space);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused(); }, kDeadlineMs));
}

// At the end of a show whose clip ends with it, the console's stage holds
// the clip's last frame (blue), as both walls do: moved there from the red
// start with the forward button, the stage turns blue.
TEST_F(OperatorInputColourShow, AtTheShowsEndTheStageHoldsTheClipsLastFrameAsTheWallsDo) {
    GConfig& g = GConfig::instance();
    g.setTimelineLength(kLengthMs, 0);
    const int id = g.media().firstKey();
    VideoItem* item = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QGraphicsItem* i : g.scene->items())
            if (auto* v = dynamic_cast<VideoItem*>(i); v && v->mediaId() == id) item = v;
        return item != nullptr;
    }, kDeadlineMs));
    const auto stageShows = [&](Seen colour) {
        const QImage& f = item->frame();
        if (f.isNull()) return false;
        const QColor c = f.pixelColor(f.width() / 2, f.height() / 2);
        const Seen s = c.red() > 150 && c.green() < 90 && c.blue() < 90    ? Seen::Red
                       : c.blue() > 150 && c.red() < 90 && c.green() < 90 ? Seen::Blue
                                                                           : Seen::Other;
        return s == colour;
    };
    focusStage();
    axis()->setCurrentTime(1000);
    ASSERT_TRUE(spinUntil([&] { return bothShow(Seen::Red) && stageShows(Seen::Red); }, kDeadlineMs))
        << bothShow(Seen::Red).message();
    auto* forward = axis()->findChild<QWidget*>(QStringLiteral("timeaxisForward"));
    ASSERT_NE(forward, nullptr);
    clickOn(forward);
    ASSERT_TRUE(spinUntil([&] { return axis()->isPaused() && axis()->position() == kLengthMs; }, kDeadlineMs));
    EXPECT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Blue)); }, kDeadlineMs)) << bothShow(Seen::Blue).message();
    EXPECT_TRUE(spinUntil([&] { return stageShows(Seen::Blue); }, kDeadlineMs))
        << "the stage shows " << (stageShows(Seen::Red) ? "red, the clip's first frame" : "neither red nor blue");
}

// A function key works while a dialog is open (the colour dialog during a
// show), and a cue reaches both walls at once: the time from the key to
// both walls is printed (median, minimum, maximum of ten).
TEST_F(OperatorInputColourShow, AFunctionKeyRunsItsCueUnderTheColourDialogAndReachesBothWallsAtOnce) {
    GConfig& g = GConfig::instance();
    addCues();
    ASSERT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Red)); }, kDeadlineMs)) << bothShow(Seen::Red).message();

    bool cued = false;
    whileOpen([&](QDialog* dialog) {
        ASSERT_NE(qobject_cast<ColorCorrection*>(dialog), nullptr);
        x.tap(XK_F5);
        // (The dialog shows its own pictures on the walls: the servers say
        // where their video stands.)
        cued = spinUntil([&] { return axis()->position() == 3000 && bool(bothPausedAt(3.0)); }, kDeadlineMs);
        // Space still belongs to the dialog.
        x.tap(XK_space);
        settle();
        EXPECT_FALSE(g.previewPlaying());
    });
    {
        ColorCorrection colours(1, window.get());
        colours.exec();
    }
    EXPECT_TRUE(cued) << "F5 under the colour dialog: at " << axis()->position() << " ms; "
                      << bothPausedAt(3.0).message();
    EXPECT_TRUE(spinUntil([&] { return bool(bothShow(Seen::Green)); }, kDeadlineMs)) << bothShow(Seen::Green).message();

    // From the main window: F6 and F7 in turn, each timed from the key to the
    // moment both walls show its colour.
    focusStage();
    std::vector<double> ms;
    for (int i = 0; i < 10; ++i) {
        const bool red = i % 2 == 0;
        QElapsedTimer clock;
        clock.start();
        x.tap(red ? XK_F6 : XK_F7);
        const Seen want = red ? Seen::Red : Seen::Blue;
        // The console's event loop must run for the key to be taken.
        ASSERT_TRUE(spinUntil([&] { return bool(bothShow(want)); }, kDeadlineMs)) << bothShow(want).message();
        ms.push_back(clock.nsecsElapsed() / 1e6);
        ASSERT_TRUE(spinUntil([&] { return bool(bothPausedAt(red ? 1.0 : 5.0)); }, kDeadlineMs))
            << bothPausedAt(red ? 1.0 : 5.0).message();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("cue from the key to both walls (ms, 10 cues): median %.0f, min %.0f, max %.0f, load %s\n",
                (ms[4] + ms[5]) / 2, ms.front(), ms.back(),
                testsupport::ReadFile("/proc/loadavg").substr(0, 14).c_str());
    RecordProperty("cue_median_ms", int((ms[4] + ms[5]) / 2));
}

namespace {

// A red picture over the middle of device 1's tile for the first ten
// seconds, on the first of three layers.
class OperatorInputPictureShow : public OperatorInputWithServers {
protected:
    void prepareShow() override {
        GConfig& g = GConfig::instance();
        const fs::path picture = m_dir / "red.png";
        int status = 0;
        const std::string out = testsupport::RunShell("ffmpeg -v error -y -f lavfi -i color=c=red:s=320x180 "
                                                      "-frames:v 1 '" + picture.string() + "' 2>&1",
                                                      &status);
        ASSERT_EQ(status, 0) << out;
        TimeAxisWidget* axis = window->timeAxisWidget();
        while (layerRows().size() < 3) axis->addLayer(false);
        const DeviceRecord& d = *g.device(1);
        MediaSource m;
        m.id = g.nextMediaId();
        m.kind = 1;
        m.path = QString::fromStdString(picture.string());
        m.fileName = QFileInfo(m.path).fileName();
        // Most of the tile, so that a fit to the tile would show.
        m.x = d.stageX + d.width / 8;
        m.y = d.stageY + d.height / 8;
        m.width = d.width * 3 / 4;
        m.height = d.height * 3 / 4;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.layer = layerRows().first();
        m.start = 0;
        m.duration = 10000;
        m.sourceKey = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        axis->addItemToLayer(m.id, m.layer, 0);
        g.setTimelineLength(30000, 0);
        mediaId = m.id;
    }

    // The table rows of the layers, top first.
    QList<int> layerRows() const {
        const LayerTable* table = window->timeAxisWidget()->table();
        QList<int> rows;
        for (int row = 0; row < table->fillerRow(); ++row)
            if (!table->isEffectRow(row) && table->header(row) && table->strip(row)) rows << row;
        return rows;
    }
    const LayerTable* table() const { return window->timeAxisWidget()->table(); }

    // The picture's item on the stage and its middle on the screen.
    GraphicsItem* stageItem() const {
        for (QGraphicsItem* item : GConfig::instance().scene->items())
            if (auto* media = dynamic_cast<GraphicsItem*>(item); media && media->mediaId() == mediaId) return media;
        return nullptr;
    }
    // A stage coordinate (pixels of the wall) as a scene coordinate.
    static double onStage(double stage) { return stage * GConfig::instance().stageZoom() + 8; }
    QPoint onScreen(const QPointF& scenePoint) const {
        QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
        return view->viewport()->mapToGlobal(view->mapFromScene(scenePoint));
    }

    // A press, a move in steps and a release, by a hand of its own: a drag
    // between widgets runs its own event loop until the release, which this
    // thread keeps turning meanwhile.
    // `jump`: the first move goes straight to the target's row, as a quick
    // hand's does, and the rest of the way in steps.
    void dragBy(const QPoint& from, const QPoint& by, unsigned button = 1, bool jump = false) {
        std::atomic<bool> done{false};
        std::thread hand([&] {
            x.moveTo(from.x(), from.y());
            x.buttonDown(button);
            if (jump) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                x.moveTo(from.x(), from.y() + by.y());
            }
            for (int step = 1; step <= 8; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                const QPoint p = from + by * step / 8;
                x.moveTo(p.x(), jump ? from.y() + by.y() : p.y());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
            x.buttonUp(button);
            done = true;
        });
        spinUntil([&] { return done.load(); }, kDeadlineMs);
        hand.join();
        settle();
    }

    // Whether the middle of wall 1 shows the red picture.
    bool wallRed() {
        e2e::Screenshot shot;
        if (!e2e::GrabScreen(shot, a.Display())) return false;
        const int cx = shot.width / 2, cy = shot.height / 2;
        return shot.R(cx, cy) > 150 && shot.G(cx, cy) < 90 && shot.B(cx, cy) < 90;
    }

    void TearDown() override {
        // The next test of this program starts without live update.
        GConfig::instance().setRealtimeUpdate(false);
        OperatorInputWithServers::TearDown();
    }

    // No media round running or asked for.
    bool roundDone() { return !window->isBusy() && window->mediaUpdateRequest(1) == 0; }

    int mediaId = 0;
};

}  // namespace

// Right clicks in device editing, on the part of the picture that hangs
// below the tiles (nothing takes it) and on the tile (its menu), then a
// plain drag of the picture in media editing: the picture moves and keeps
// its size, rather than fitting itself to the tile under the pointer.
TEST_F(OperatorInputPictureShow, RightClicksInDeviceEditingLeaveALaterDragOfAMediaItemItsSize) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));
    GraphicsItem* item = stageItem();
    ASSERT_NE(item, nullptr);
    // Half of the picture below device 1's tile.
    const DeviceRecord& d = *g.device(1);
    g.mediaSource(mediaId)->y = d.stageY + d.height * 5 / 8;
    g.refreshStage();
    ASSERT_TRUE(spinUntil([&] { return item->sceneBoundingRect().bottom() > onStage(d.stageY + d.height) + 20; },
                          kDeadlineMs));
    const MediaSource before = g.mediaRecord(mediaId);
    const QRectF picture = item->sceneBoundingRect();
    const QPoint below = onScreen(QPointF(picture.center().x(), picture.bottom() - 8));
    const QPoint onTile = onScreen(QPointF(picture.center().x(), picture.top() + 8));

    g.setMediaEditMode(0);
    settle();
    x.click(below.x(), below.y(), 3);
    settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    // The tile's menu runs its own event loop: it is closed from inside it.
    bool menuSeen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!QApplication::activePopupWidget()) return;
        menuSeen = true;
        poll.stop();
        x.tap(XK_Escape);
    });
    poll.start();
    x.click(onTile.x(), onTile.y(), 3);
    ASSERT_TRUE(spinUntil([&] { return menuSeen && QApplication::activePopupWidget() == nullptr; }, kDeadlineMs))
        << "no tile menu";

    g.setMediaEditMode(1);
    ASSERT_TRUE(spinUntil([&] { return bool(item->flags() & QGraphicsItem::ItemIsMovable); }, kDeadlineMs));
    dragBy(onTile, QPoint(40, -20));
    ASSERT_TRUE(spinUntil([&] { return g.mediaRecord(mediaId).x != before.x; }, kDeadlineMs)) << "the drag moved nothing";
    const MediaSource after = g.mediaRecord(mediaId);
    EXPECT_EQ(after.width, before.width);
    EXPECT_EQ(after.height, before.height);
    EXPECT_GT(after.x, before.x);
    EXPECT_LT(after.y, before.y);
}

// A picture shows no handles until a click selects it; then a drag of its
// lower right handle makes it larger, its upper left corner staying.
TEST_F(OperatorInputPictureShow, AClickShowsAPicturesHandlesAndACornerDragResizesIt) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));
    GraphicsItem* item = stageItem();
    ASSERT_NE(item, nullptr);
    g.setMediaEditMode(1);
    ASSERT_TRUE(spinUntil([&] { return bool(item->flags() & QGraphicsItem::ItemIsMovable); }, kDeadlineMs));
    settle();
    ResizeItem* corner = item->handle(3);
    ASSERT_NE(corner, nullptr);
    EXPECT_FALSE(corner->isVisible()) << "a handle before the picture is selected";
    const MediaSource before = g.mediaRecord(mediaId);

    const QPoint middle = onScreen(item->sceneBoundingRect().center());
    x.click(middle.x(), middle.y());
    ASSERT_TRUE(spinUntil([&] { return item->isSelected() && corner->isVisible(); }, kDeadlineMs))
        << "no handles after the click";
    dragBy(onScreen(corner->sceneBoundingRect().center()), QPoint(30, 20));
    ASSERT_TRUE(spinUntil([&] { return g.mediaRecord(mediaId).width > before.width; }, kDeadlineMs))
        << "the handle's drag resized nothing";
    const MediaSource after = g.mediaRecord(mediaId);
    EXPECT_GT(after.height, before.height);
    EXPECT_DOUBLE_EQ(after.x, before.x);
    EXPECT_DOUBLE_EQ(after.y, before.y);
}

// A bar dragged to another layer: onto a hidden layer the picture leaves the
// wall, onto a shown one it comes back, and dropped later in time on its
// first layer it leaves the wall at the play position.
TEST_F(OperatorInputPictureShow, ABarDraggedToAnotherLayerChangesTheWall) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone() && wallRed(); }, kDeadlineMs));
    const QList<int> rows = layerRows();
    ASSERT_GE(rows.size(), 3);
    const int first = g.mediaRecord(mediaId).layer;
    QList<int> others;
    for (int row : rows)
        if (row != first) others << row;
    const int hiddenRow = others.at(0), shownRow = others.at(1);
    // The eye of one layer closed, as the operator closes it.
    // Live update on, as the operator turns it on once connected.
    auto* live = window->findChild<QCheckBox*>(QStringLiteral("realTimeCheckBox"));
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(spinUntil([&] { return live->isEnabled(); }, kDeadlineMs));
    clickOn(live);
    ASSERT_TRUE(spinUntil([&] { return g.isRealtimeUpdate(); }, kDeadlineMs));
    clickOn(table()->header(hiddenRow)->eye());
    ASSERT_TRUE(spinUntil([&] { return window->timeAxisWidget()->isLayerEyeHidden(hiddenRow); }, kDeadlineMs));

    auto barOf = [&]() -> LayerMedia* {
        for (int row : rows)
            for (LayerMedia* bar : table()->strip(row)->mediaItems())
                if (bar->mediaId() == mediaId) return bar;
        return nullptr;
    };
    auto moveBar = [&](int row, int dx) {
        LayerMedia* bar = barOf();
        ASSERT_NE(bar, nullptr);
        const QPoint from = bar->mapToGlobal(QPoint(10, bar->height() / 2));
        const LayerPanel* strip = table()->strip(row);
        const QPoint to(from.x() + dx, strip->mapToGlobal(QPoint(0, strip->height() / 2)).y());
        dragBy(from, to - from, 1, true);
        ASSERT_TRUE(spinUntil([&] { return g.mediaRecord(mediaId).layer == row; }, kDeadlineMs))
            << "the bar did not land on row " << row;
    };

    moveBar(hiddenRow, 0);
    EXPECT_TRUE(g.mediaRecord(mediaId).hidden);
    EXPECT_TRUE(spinUntil([&] { return roundDone() && !wallRed(); }, kDeadlineMs)) << "onto a hidden layer";

    moveBar(shownRow, 0);
    EXPECT_FALSE(g.mediaRecord(mediaId).hidden);
    EXPECT_TRUE(spinUntil([&] { return roundDone() && wallRed(); }, kDeadlineMs)) << "onto a shown layer";

    moveBar(first, 120);
    EXPECT_GT(g.mediaRecord(mediaId).start, 0);
    EXPECT_TRUE(spinUntil([&] { return roundDone() && !wallRed(); }, kDeadlineMs)) << "later in time";
}

// The edges of a picture on wall 1, found along the middle row and column
// of where the console has it: red pixels against the black wall.
static QPoint redEdgesOnWall(const e2e::Screenshot& shot, const QRect& console) {
    const auto red = [&](int x, int y) { return shot.R(x, y) > 150 && shot.G(x, y) < 90 && shot.B(x, y) < 90; };
    const int row = std::clamp(console.center().y(), 0, shot.height - 1);
    const int column = std::clamp(console.center().x(), 0, shot.width - 1);
    int left = -1, top = -1;
    for (int x = 0; x < shot.width && left < 0; ++x)
        if (red(x, row)) left = x;
    for (int y = 0; y < shot.height && top < 0; ++y)
        if (red(column, y)) top = y;
    return QPoint(left, top);
}

// With live update on, what the operator does to the picture reaches the
// wall by itself: X and Y typed into the stage's fields, then four quick
// arrow steps. Once no media round runs or waits, wall 1 shows the picture
// where the console has it.
TEST_F(OperatorInputPictureShow, WithLiveUpdateTypedPositionsAndArrowStepsReachTheWall) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone() && wallRed(); }, kDeadlineMs));
    auto* live = window->findChild<QCheckBox*>(QStringLiteral("realTimeCheckBox"));
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(spinUntil([&] { return live->isEnabled(); }, kDeadlineMs));
    clickOn(live);
    ASSERT_TRUE(spinUntil([&] { return g.isRealtimeUpdate(); }, kDeadlineMs));
    g.setMediaEditMode(1);
    GraphicsItem* item = stageItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(spinUntil([&] { return bool(item->flags() & QGraphicsItem::ItemIsMovable); }, kDeadlineMs));
    const DeviceRecord& d = *g.device(1);

    // Where the console has the picture, on wall 1's pixels.
    const auto onWall = [&] {
        const MediaSource m = g.mediaRecord(mediaId);
        return QRect(int(std::lround(m.x - d.stageX)), int(std::lround(m.y - d.stageY)), int(m.width),
                     int(m.height));
    };
    QPoint seen;
    const auto wallFollows = [&](const char* what) {
        // Nothing left to send: the last change went out with the last round.
        ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs)) << what;
        e2e::Screenshot shot;
        const bool same = spinUntil(
            [&] {
                if (!e2e::GrabScreen(shot, a.Display())) return false;
                seen = redEdgesOnWall(shot, onWall());
                return seen == onWall().topLeft();
            },
            10000);
        EXPECT_TRUE(same) << what << ": the wall shows the picture at " << seen.x() << "," << seen.y()
                          << ", the console at " << onWall().x() << "," << onWall().y();
    };
    const auto clickPicture = [&] {
        const QPoint at = onScreen(stageItem()->sceneBoundingRect().center());
        x.click(at.x(), at.y());
        settle();
        ASSERT_TRUE(spinUntil([&] { return window->stageWidget()->valueLabel(0)->property("id").toInt() == mediaId; },
                              kDeadlineMs));
    };
    ASSERT_NO_FATAL_FAILURE(clickPicture());

    const struct {
        int axis;
        int value;  // stage units, from the device's corner
    } typed[] = {{0, 300}, {1, 200}};
    for (const auto& t : typed) {
        SCOPED_TRACE(t.axis == 0 ? "X" : "Y");
        ClickLabel* label = window->stageWidget()->valueLabel(t.axis);
        QLineEdit* edit = window->stageWidget()->valueEdit(t.axis);
        clickOn(label);
        ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
        const int value = t.value + int(t.axis == 0 ? d.stageX : d.stageY);
        x.type(std::to_string(value));
        ASSERT_TRUE(spinUntil([&] { return edit->text() == QString::number(value); }, kDeadlineMs));
        x.tap(XK_Return);
        ASSERT_TRUE(spinUntil([&] { return !edit->isVisible(); }, kDeadlineMs));
        settle();
        const MediaSource m = g.mediaRecord(mediaId);
        ASSERT_EQ(t.axis == 0 ? m.x : m.y, value);
        wallFollows(t.axis == 0 ? "typed X" : "typed Y");
    }

    // Four steps, as quick as the keyboard gives them.
    ASSERT_NO_FATAL_FAILURE(clickPicture());
    ASSERT_TRUE(spinUntil([&] { return stageItem()->hasFocus(); }, kDeadlineMs));
    const MediaSource before = g.mediaRecord(mediaId);
    // The first starts a round; the other three come while it runs, when
    // it is seen running.
    x.tap(XK_Right);
    spinUntil([&] { return window->isBusy(); }, 5000);
    for (KeySym key : {XK_Down, XK_Right, XK_Down}) x.tap(key);
    // Each step is one unit of the stage's scene, at its zoom.
    const double step = 1.0 / g.stageZoom();
    ASSERT_TRUE(spinUntil(
        [&] {
            const MediaSource m = g.mediaRecord(mediaId);
            return std::abs(m.x - (before.x + 2 * step)) < 0.5 && std::abs(m.y - (before.y + 2 * step)) < 0.5;
        },
        kDeadlineMs))
        << "moved to " << g.mediaRecord(mediaId).x << "," << g.mediaRecord(mediaId).y << " from " << before.x << ","
        << before.y << "; keys went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    wallFollows("four arrow steps");
}

// A tile moved on the stage moves its wall: with live update off the move
// goes out with 更新, with it on at once. The picture stays where it is on
// the stage, so that on the tile's wall its left edge moves left by what
// the tile moved right.
TEST_F(OperatorInputPictureShow, AMovedTileMovesItsWallWithUpdateAndAtOnceWithLiveUpdate) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone() && wallRed(); }, kDeadlineMs));
    const MediaSource picture = g.mediaRecord(mediaId);

    // The tile the operator clicks (the tiles of a project made with the
    // add-device dialog lie over each other; the upper one is taken).
    clickOn(window->selectDeviceButton());
    ASSERT_TRUE(spinUntil([&] { return g.editMode() == 0; }, kDeadlineMs));
    const QPoint at = onScreen(g.device(1)->stageItem->sceneBoundingRect().center());
    ClickLabel* label = window->stageWidget()->valueLabel(0);
    QLineEdit* edit = window->stageWidget()->valueEdit(0);
    const auto clickTile = [&] {
        x.click(at.x(), at.y());
        settle();
        ASSERT_TRUE(spinUntil([&] { return label->property("id").toInt() > 0 && label->property("type").toBool(); },
                              kDeadlineMs))
            << "the stage fields show no tile";
    };
    ASSERT_NO_FATAL_FAILURE(clickTile());
    const int id = label->property("id").toInt();
    const e2e::RemoteServer& server = g.device(id)->serverIp == QString::fromStdString(a.Address()) ? a : b;
    const double tileX = g.device(id)->stageX;

    const auto redLeftOnWall = [&] {
        e2e::Screenshot shot;
        if (!e2e::GrabScreen(shot, server.Display())) return -1;
        return redEdgesOnWall(shot, QRect(0, 0, shot.width, shot.height)).x();
    };
    const auto wallShowsTileAt = [&](double tile, const char* what) {
        const int want = int(std::lround(picture.x)) - int(std::lround(tile));
        int seen = -1;
        EXPECT_TRUE(spinUntil([&] { return (seen = redLeftOnWall()) == want; }, 20000))
            << what << ": the picture's left edge is at " << seen << " on the tile's wall, " << want << " wanted";
    };
    ASSERT_NO_FATAL_FAILURE(wallShowsTileAt(tileX, "before"));
    const auto typeTileX = [&](int value) {
        ASSERT_NO_FATAL_FAILURE(clickTile());
        ASSERT_EQ(label->property("id").toInt(), id);
        clickOn(label);
        ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
        x.type(std::to_string(value));
        ASSERT_TRUE(spinUntil([&] { return edit->text() == QString::number(value); }, kDeadlineMs));
        x.tap(XK_Return);
        ASSERT_TRUE(spinUntil([&] { return !edit->isVisible(); }, kDeadlineMs));
        settle();
        ASSERT_EQ(g.device(id)->stageX, value);
    };

    // Live update off: 更新 takes the moved tile to its wall.
    const int first = int(tileX) + 100;
    ASSERT_NO_FATAL_FAILURE(typeTileX(first));
    ASSERT_TRUE(window->updateButton()->isEnabled());
    clickOn(window->updateButton());
    ASSERT_NO_FATAL_FAILURE(wallShowsTileAt(first, "after 更新"));
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));

    // Live update on: the next move reaches the wall by itself.
    auto* live = window->findChild<QCheckBox*>(QStringLiteral("realTimeCheckBox"));
    ASSERT_NE(live, nullptr);
    clickOn(live);
    ASSERT_TRUE(spinUntil([&] { return g.isRealtimeUpdate(); }, kDeadlineMs));
    const int second = int(tileX) + 200;
    ASSERT_NO_FATAL_FAILURE(typeTileX(second));
    wallShowsTileAt(second, "with live update");
}

// A picture that is not shown now (its time is later) but still selected
// stands over the shown one as a dashed outline: a click on the shown
// picture selects that one, and a typed X moves it, not the other.
TEST_F(OperatorInputPictureShow, AClickSelectsTheShownPictureNotOneOutOfItsTimeOverIt) {
    GConfig& g = GConfig::instance();
    g.setMediaEditMode(1);
    const MediaSource red = g.mediaRecord(mediaId);
    MediaSource later = red;
    later.id = g.nextMediaId();
    g.setMediaRecord(later, later.id);
    g.stageHooks().addMediaItem(later.id);
    // Placed after the red one on its layer; the play head goes to it.
    window->timeAxisWidget()->addItemToLayer(later.id, red.layer, 0);
    TimeAxisWidget* axis = window->timeAxisWidget();
    ASSERT_TRUE(spinUntil([&] { return axis->playPosition() == g.mediaRecord(later.id).start; }, kDeadlineMs));
    ASSERT_GT(g.mediaRecord(later.id).start, red.start + red.duration);
    GraphicsItem* shown = stageItem();
    GraphicsItem* hidden = nullptr;
    for (QGraphicsItem* i : g.scene->items())
        if (auto* media = dynamic_cast<GraphicsItem*>(i); media && media->mediaId() == later.id) hidden = media;
    ASSERT_TRUE(shown && hidden);
    ASSERT_TRUE(spinUntil([&] { return bool(hidden->flags() & QGraphicsItem::ItemIsSelectable) && !hidden->outOfWindow(); },
                          kDeadlineMs));
    // The operator selects it where it shows, then goes back to the start.
    const QPoint at = onScreen(shown->sceneBoundingRect().center());
    ASSERT_TRUE(hidden->sceneBoundingRect().contains(shown->sceneBoundingRect().center()));
    x.click(at.x(), at.y());
    settle();
    ASSERT_TRUE(spinUntil([&] { return hidden->isSelected(); }, kDeadlineMs));
    g.setCurrentTime(0);
    ASSERT_TRUE(spinUntil([&] { return hidden->isVisible() && hidden->outOfWindow() && hidden->isSelected() &&
                                       !shown->outOfWindow() && shown->isVisible(); },
                          kDeadlineMs));

    x.click(at.x(), at.y());
    settle();
    ClickLabel* label = window->stageWidget()->valueLabel(0);
    EXPECT_TRUE(spinUntil([&] { return label->property("id").toInt() == mediaId; }, kDeadlineMs))
        << "the stage's fields show media " << label->property("id").toInt();
    EXPECT_TRUE(spinUntil([&] { return shown->isSelected() && !hidden->isSelected(); }, kDeadlineMs));
    EXPECT_EQ(axis->playPosition(), 0);

    QLineEdit* edit = window->stageWidget()->valueEdit(0);
    clickOn(label);
    ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
    const int value = int(red.x) + 150;
    x.type(std::to_string(value));
    x.tap(XK_Return);
    ASSERT_TRUE(spinUntil([&] { return !edit->isVisible(); }, kDeadlineMs));
    settle();
    EXPECT_EQ(g.mediaRecord(mediaId).x, value);
    EXPECT_EQ(g.mediaRecord(later.id).x, later.x);
}

// The line end an operator types at the end of a string output's command
// (Enter a line feed, Shift+Enter a carriage return) goes out with it when
// the show passes the command: here to a TCP listener.
TEST_F(OperatorInput, AStringOutputSendsTheLineEndTypedIntoItsCommand) {
    GConfig& g = GConfig::instance();
    openProject({});
    g.setTimelineLength(60000, 0);
    g.setTimeAxisLengthValue(60000);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    OutControlRecord projector;
    projector.id = g.nextOutControlId();
    projector.name = QStringLiteral("projector");
    projector.type = 1;
    projector.ip = QStringLiteral("127.0.0.1");
    projector.port = ntohs(addr.sin_port);
    projector.isTcp = true;
    g.addOutControl(projector);
    LayerIORecord command;
    command.id = g.nextLayerIOId();
    command.outControlId = projector.id;
    command.layerRow = 0;
    command.time = 200;
    command.kind = 2;
    g.addLayerIO(command);

    struct Case {
        const char* name;
        std::vector<std::vector<KeySym>> ends;  // each a chord, held in order
        QByteArray sent;
    };
    const std::vector<Case> cases = {
        {"CR", {{XK_Shift_L, XK_Return}}, "PWR ON\r"},
        {"LF", {{XK_Return}}, "PWR ON\n"},
        {"CR LF", {{XK_Shift_L, XK_Return}, {XK_Return}}, "PWR ON\r\n"},
    };
    auto* stop = window->timeAxisWidget()->findChild<QWidget*>(QStringLiteral("timeaxisStop"));
    ASSERT_NE(stop, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        whileOpen([&](QDialog* dialog) {
            auto* data = dialog->findChild<QTextEdit*>(QStringLiteral("data"));
            ASSERT_NE(data, nullptr);
            data->clear();
            clickOn(data);
            ASSERT_TRUE(spinUntil([&] { return data->hasFocus(); }));
            x.type(" PWR ON");
            for (const std::vector<KeySym>& chord : k.ends) {
                for (KeySym key : chord) x.keyDown(key);
                for (auto key = chord.rbegin(); key != chord.rend(); ++key) x.keyUp(*key);
            }
            x.type(" ");
            ASSERT_TRUE(spinUntil([&] { return data->document()->blockCount() >= 1 && data->toPlainText().endsWith(' '); }));
            QPushButton* ok = nullptr;
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->isVisible() && b->text().contains(QStringLiteral("OK"), Qt::CaseInsensitive)) ok = b;
            ASSERT_NE(ok, nullptr);
            clickOn(ok);
            ASSERT_TRUE(spinUntil([&] { return !dialog->isVisible(); }));
        });
        {
            DTimeAxisStringOut dialog(command.id, window.get());
            dialog.exec();
        }
        EXPECT_EQ(g.findLayerIO(command.id)->data.toUtf8(), k.sent);

        // The show passes the command.
        window->activateWindow();
        ASSERT_TRUE(spinUntil([&] { return x.hasFocus(window->winId()); }, kDeadlineMs));
        QGraphicsView* stage = window->stageWidget()->findChild<QGraphicsView*>();
        clickOn(stage->viewport(), QPoint(stage->viewport()->width() - 5, stage->viewport()->height() - 5));
        x.tap(XK_space);
        QByteArray got;
        int peer = -1;
        ASSERT_TRUE(spinUntil([&] {
            if (peer < 0) {
                pollfd p{listener, POLLIN, 0};
                if (::poll(&p, 1, 0) == 1) peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                return false;
            }
            char buffer[64];
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n > 0) got.append(buffer, int(n));
            return n == 0;  // the output closes its connection after sending
        }, kDeadlineMs)) << got.toStdString();
        ::close(peer);
        EXPECT_EQ(got, k.sent);
        clickOn(stop);
        ASSERT_TRUE(spinUntil([&] { return window->timeAxisWidget()->isPaused() && window->timeAxisWidget()->position() == 0; },
                              kDeadlineMs));
    }
    ::close(listener);
}

namespace {

// The red picture's show with 99 small pictures more (of eleven files) on
// device 2's tile, on the second layer, from 0 s: a hundred media on each
// server.
class OperatorInputHundredMediaShow : public OperatorInputPictureShow {
protected:
    static constexpr int kSmall = 99;
    static constexpr int kFiles = 11;

    // Every media has a handle on both servers.
    bool handlesOnBoth() {
        for (const MediaSource& m : GConfig::instance().media())
            if (m.serverHandles.value(QString::fromStdString(a.Address()), 0) == 0 ||
                m.serverHandles.value(QString::fromStdString(b.Address()), 0) == 0)
                return false;
        return true;
    }

    // Live update switched on with its box, once the show is on both servers.
    void liveUpdateOn() {
        GConfig& g = GConfig::instance();
        ASSERT_TRUE(spinUntil([&] { return roundDone() && handlesOnBoth(); }, kDeadlineMs))
            << "busy " << window->isBusy() << ", request " << window->mediaUpdateRequest(1) << "\n"
            << a.LogTail(40);
        auto* live = window->findChild<QCheckBox*>(QStringLiteral("realTimeCheckBox"));
        ASSERT_NE(live, nullptr);
        ASSERT_TRUE(spinUntil([&] { return live->isEnabled(); }, kDeadlineMs));
        clickOn(live);
        ASSERT_TRUE(spinUntil([&] { return g.isRealtimeUpdate() && roundDone(); }, kDeadlineMs));
    }
    // A four-second clip of that name imported through the media list: the
    // media table and the clip's row in it.
    void importClip(const std::string& name, MediaTable*& table, int& row) {
        const fs::path clip = m_dir / (name + ".mp4");
        int status = 0;
        const std::string out = testsupport::RunShell(
            "ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 4 -pix_fmt yuv420p '" + clip.string() +
                "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << out;
        table = importFiles({QString::fromStdString(clip.string())});
        ASSERT_NE(table, nullptr);
        row = -1;
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (const QTableWidgetItem* item = table->item(r, c);
                    item && item->text().contains(QString::fromStdString(name)))
                    row = r;
        ASSERT_GE(row, 0) << "the imported clip is not listed";
    }
    // The row dragged to the middle of the stage: the new media, once both
    // servers hold it, no round runs or waits and the busy cover, which
    // takes every click meanwhile, is gone.
    void dropOnStage(MediaTable* table, int row, int& dropped) {
        GConfig& g = GConfig::instance();
        const QList<int> before = g.media().keys();
        ASSERT_NO_FATAL_FAILURE(dragToStage(table, row));
        ASSERT_TRUE(spinUntil([&] { return g.media().size() == before.size() + 1; }, kDeadlineMs))
            << prompts.texts.join(QLatin1Char('|')).toStdString();
        for (int id : g.media().keys())
            if (!before.contains(id)) dropped = id;
        ASSERT_TRUE(spinUntil([&] { return roundDone() && handlesOnBoth() && !window->isWaitingShown(); },
                              kDeadlineMs))
            << "busy " << window->isBusy() << ", request " << window->mediaUpdateRequest(1) << ", covered "
            << window->isWaitingShown();
    }
    // What each server took from `from` (lengths of their logs) on is the
    // dropped media's file checks, adds and what places them, and nothing
    // for any other media: no update, no clear, no other media's removal,
    // actions, sound or hiding.
    void expectTheirAddsAlone(const QList<int>& dropped, const size_t from[2]) {
        const e2e::RemoteServer* servers[2] = {&a, &b};
        const int n = int(dropped.size());
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "server a" : "server b");
            QSet<quint32> handles;
            for (int id : dropped)
                handles << GConfig::instance().mediaRecord(id).serverHandles.value(
                    QString::fromStdString(servers[k]->Address()));
            std::map<int, int> taken;
            int others = 0;  // commands about one media that is not a dropped one
            for (const auto& [code, first] : commandsIn(servers[k]->Log(), from[k])) {
                ++taken[code];
                if ((code == 529 || code == 530 || code == 533 || code == 537 || code == 538) &&
                    !handles.contains(quint32(first)))
                    ++others;
            }
            std::string seen;
            for (const auto& [code, count] : taken) seen += " " + std::to_string(code) + "x" + std::to_string(count);
            SCOPED_TRACE("taken:" + seen);
            EXPECT_EQ(others, 0) << "commands for media the drops did not add";
            EXPECT_EQ(taken[528], n);
            EXPECT_EQ(taken[1201], n) << "file checks";
            EXPECT_EQ(taken[530], 0) << "updates";
            EXPECT_EQ(taken[531], 0);
            EXPECT_LE(taken[532], n) << "times";
            EXPECT_LE(taken[538], n) << "hides";
        }
    }
    void expectItsAddAlone(int dropped, const size_t from[2]) { expectTheirAddsAlone({dropped}, from); }
    // Each server's list, which it draws in its order (lower layers first),
    // holds every media of the show in the time axis's order of layers.
    void expectDrawnInLayerOrder() {
        GConfig& g = GConfig::instance();
        const e2e::RemoteServer* servers[2] = {&a, &b};
        for (int k = 0; k < 2; ++k) {
            SCOPED_TRACE(k == 0 ? "server a" : "server b");
            const QString ip = QString::fromStdString(servers[k]->Address());
            CKestraneStageServer probe;
            ASSERT_EQ(probe.ConnectServer(servers[k]->Address().c_str(), 30100, 5), 1);
            std::vector<MEDIA_HANDLE> listed;
            ASSERT_EQ(probe.GetMediaHandles(listed), 0);
            QMap<quint32, int> rowOf;
            for (const MediaSource& m : g.media()) rowOf.insert(m.serverHandles.value(ip), m.layer);
            int previous = INT_MAX, seen = 0;
            for (MEDIA_HANDLE h : listed) {
                if (!rowOf.contains(h)) continue;
                ++seen;
                EXPECT_LE(rowOf.value(h), previous)
                    << "media of row " << rowOf.value(h) << " drawn after row " << previous;
                previous = rowOf.value(h);
            }
            EXPECT_EQ(seen, g.media().size());
        }
    }
    // The layer of the small pictures made the current one with a click.
    void smallPicturesLayerCurrent() {
        TimeAxisWidget* axis = window->timeAxisWidget();
        const QList<int> rows = layerRows();
        ASSERT_GE(rows.size(), 2);
        LayerInfoPanel* small = table()->header(rows.at(1));
        ASSERT_NE(small, nullptr);
        clickOn(small, QPoint(small->width() / 2, 4));
        ASSERT_TRUE(spinUntil([&] { return axis->currentLayer() == rows.at(1); }, kDeadlineMs))
            << axis->currentLayer();
    }
    // The time axis's add button: a layer above the current one, which it
    // makes current. Its row.
    void addLayerWithTheButton(int& newRow) {
        TimeAxisWidget* axis = window->timeAxisWidget();
        const int current = axis->currentLayer();
        const QList<int> rows = layerRows();
        auto* add = axis->findChild<QPushButton*>(QStringLiteral("addLayer"));
        ASSERT_NE(add, nullptr);
        clickOn(add);
        ASSERT_TRUE(spinUntil([&] { return layerRows().size() == rows.size() + 1; }, kDeadlineMs));
        newRow = current;
        ASSERT_TRUE(layerRows().contains(newRow));
        ASSERT_TRUE(spinUntil([&] { return axis->currentLayer() == newRow; }, kDeadlineMs)) << axis->currentLayer();
    }

    void prepareShow() override {
        OperatorInputPictureShow::prepareShow();
        if (HasFatalFailure()) return;
        GConfig& g = GConfig::instance();
        const DeviceRecord& tile = *g.device(2);
        QStringList files;
        for (int f = 0; f < kFiles; ++f) {
            QImage image(64, 36, QImage::Format_RGB32);
            // Greens to blues: nothing another picture could take for the red one.
            image.fill(QColor::fromHsv(90 + f * 15, 200, 160));
            const QString path = QString::fromStdString((m_dir / ("small" + std::to_string(f) + ".png")).string());
            ASSERT_TRUE(image.save(path));
            files << path;
        }
        const int row = layerRows().at(1);
        for (int k = 0; k < kSmall; ++k) {
            MediaSource m;
            m.id = g.nextMediaId();
            m.kind = 1;
            m.path = files.at(k % kFiles);
            m.fileName = QFileInfo(m.path).fileName();
            m.x = tile.stageX + 40 + (k % kFiles) * 160;
            m.y = tile.stageY + 40 + (k / kFiles) * 100;
            m.width = 64;
            m.height = 36;
            m.nativeWidth = 64;
            m.nativeHeight = 36;
            m.layer = row;
            m.start = 0;
            m.duration = 10000;
            m.sourceKey = 100000 + k % kFiles;
            // On the stage and on their layer from 0 s, as a loaded show has
            // them (a media added on the time axis would go after the last).
            g.setMediaRecord(m, m.id);
            g.stageHooks().addMediaItem(m.id);
            g.timeAxisHooks().addMediaBlock(m.id, row);
        }
    }
};

}  // namespace

// With live update on in a show of a hundred media, a typed X and four
// arrow steps each reach wall 1, and what the servers take for them is the
// edited media's update alone: no other media is sent again, none added,
// removed or cleared. How long each took to reach the wall is printed.
TEST_F(OperatorInputHundredMediaShow, LiveEditsSendTheEditedMediaAloneAndReachTheWall) {
    GConfig& g = GConfig::instance();
    ASSERT_TRUE(spinUntil([&] { return roundDone() && wallRed(); }, kDeadlineMs))
        << "busy " << window->isBusy() << ", request " << window->mediaUpdateRequest(1) << ", wall red " << wallRed()
        << ", prompts " << prompts.texts.join(QLatin1Char('|')).toStdString() << "\n"
        << a.LogTail(40);
    ASSERT_EQ(g.media().size(), kSmall + 1);
    for (const MediaSource& m : g.media())
        ASSERT_TRUE(m.serverHandles.value(QString::fromStdString(a.Address()), 0) != 0 &&
                    m.serverHandles.value(QString::fromStdString(b.Address()), 0) != 0)
            << "media " << m.id << " is not on both servers";
    auto* live = window->findChild<QCheckBox*>(QStringLiteral("realTimeCheckBox"));
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(spinUntil([&] { return live->isEnabled(); }, kDeadlineMs));
    clickOn(live);
    ASSERT_TRUE(spinUntil([&] { return g.isRealtimeUpdate() && roundDone(); }, kDeadlineMs));
    g.setMediaEditMode(1);
    ASSERT_TRUE(spinUntil([&] { return bool(stageItem()->flags() & QGraphicsItem::ItemIsMovable); }, kDeadlineMs));
    const DeviceRecord& d = *g.device(1);
    const auto onWall = [&] {
        const MediaSource m = g.mediaRecord(mediaId);
        return QRect(int(std::lround(m.x - d.stageX)), int(std::lround(m.y - d.stageY)), int(m.width),
                     int(m.height));
    };
    // From the key (`clock` started before it) to wall 1 showing where the
    // console then has the picture, in ms, once the console took the key.
    const auto reachesWall = [&](const QElapsedTimer& clock, const MediaSource& before, const char* what) {
        EXPECT_TRUE(spinUntil(
            [&] {
                const MediaSource m = g.mediaRecord(mediaId);
                return m.x != before.x || m.y != before.y;
            },
            kDeadlineMs))
            << what << ": the picture did not move on the console";
        QPoint seen;
        const bool same = spinUntil(
            [&] {
                e2e::Screenshot shot;
                if (!e2e::GrabScreen(shot, a.Display())) return false;
                seen = redEdgesOnWall(shot, onWall());
                return seen == onWall().topLeft();
            },
            kDeadlineMs);
        EXPECT_TRUE(same) << what << ": the wall shows the picture at " << seen.x() << "," << seen.y()
                          << ", the console at " << onWall().x() << "," << onWall().y();
        return clock.elapsed();
    };
    const QPoint at = onScreen(stageItem()->sceneBoundingRect().center());
    x.click(at.x(), at.y());
    settle();
    ASSERT_TRUE(spinUntil([&] { return window->stageWidget()->valueLabel(0)->property("id").toInt() == mediaId; },
                          kDeadlineMs));
    const size_t logFrom[2] = {a.Log().size(), b.Log().size()};

    std::vector<qint64> ms;
    ClickLabel* label = window->stageWidget()->valueLabel(0);
    QLineEdit* edit = window->stageWidget()->valueEdit(0);
    clickOn(label);
    ASSERT_TRUE(spinUntil([&] { return edit->isVisible() && edit->hasFocus(); }, kDeadlineMs));
    const int value = int(d.stageX) + 300;
    x.type(std::to_string(value));
    ASSERT_TRUE(spinUntil([&] { return edit->text() == QString::number(value); }, kDeadlineMs));
    QElapsedTimer clock;
    clock.start();
    const MediaSource beforeX = g.mediaRecord(mediaId);
    x.tap(XK_Return);
    ms.push_back(reachesWall(clock, beforeX, "typed X"));
    ASSERT_EQ(g.mediaRecord(mediaId).x, value);

    const QPoint moved = onScreen(stageItem()->sceneBoundingRect().center());
    x.click(moved.x(), moved.y());
    settle();
    ASSERT_TRUE(spinUntil([&] { return stageItem()->hasFocus(); }, kDeadlineMs));
    for (KeySym key : {XK_Right, XK_Down, XK_Right, XK_Down}) {
        const MediaSource before = g.mediaRecord(mediaId);
        clock.restart();
        x.tap(key);
        ms.push_back(reachesWall(clock, before, "an arrow step"));
    }
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));
    std::printf("live edit to wall 1 in a show of %d media (ms): typed X %lld, steps %lld %lld %lld %lld; load %s\n",
                kSmall + 1, static_cast<long long>(ms[0]), static_cast<long long>(ms[1]),
                static_cast<long long>(ms[2]), static_cast<long long>(ms[3]), static_cast<long long>(ms[4]),
                testsupport::ReadFile("/proc/loadavg").substr(0, 14).c_str());

    // What each server took for the five edits.
    const e2e::RemoteServer* servers[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "server a" : "server b");
        const quint32 handle = g.mediaRecord(mediaId).serverHandles.value(QString::fromStdString(servers[k]->Address()));
        int updates = 0;
        for (const auto& [code, first] : commandsIn(servers[k]->Log(), logFrom[k])) {
            // Media commands: add, remove, update, clear, special actions, mute, hide.
            if (code < 528 || code > 538 || code == 532 || (code >= 534 && code <= 536)) continue;
            EXPECT_EQ(code, 530) << "a media command that no edit asked for";
            if (code != 530) continue;
            EXPECT_EQ(quint32(first), handle) << "an update of a media no edit touched";
            ++updates;
        }
        EXPECT_GE(updates, 1);
        EXPECT_LE(updates, 5);
    }
}

// With live update on in a show of a hundred media, a clip imported and
// dragged from the media list to the stage reaches both servers as its own
// upload and add and what places it: no other media is checked, updated,
// hidden or sent again, none removed or cleared. The import alone sends
// nothing.
TEST_F(OperatorInputHundredMediaShow, AClipDroppedOnTheStageWithLiveUpdateSendsItsAddAlone) {
    ASSERT_NO_FATAL_FAILURE(liveUpdateOn());
    const e2e::RemoteServer* servers[2] = {&a, &b};
    const size_t importFrom[2] = {a.Log().size(), b.Log().size()};
    MediaTable* table = nullptr;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(importClip("dropped", table, row));
    const size_t dropFrom[2] = {a.Log().size(), b.Log().size()};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "server a" : "server b");
        for (const auto& [code, first] : commandsIn(servers[k]->Log().substr(0, dropFrom[k]), importFrom[k]))
            EXPECT_EQ(code, 501) << "the import sent a command";
    }
    int dropped = 0;
    ASSERT_NO_FATAL_FAILURE(dropOnStage(table, row, dropped));
    expectItsAddAlone(dropped, dropFrom);
}

// With live update on in a show of a hundred media, a layer added on the
// time axis between the two that hold the media, and a clip dropped on the
// stage onto it: both servers take the clip's upload and add and nothing
// for any other media, though every media under the new layer has a row
// further down now; and each server's list, which it draws in its order,
// holds every media in the time axis's order of layers, the clip between
// the red picture above it and the small pictures below.
TEST_F(OperatorInputHundredMediaShow, ALayerAddedAndAClipDroppedOnItSendTheAddAloneAndDrawInLayerOrder) {
    GConfig& g = GConfig::instance();
    ASSERT_NO_FATAL_FAILURE(liveUpdateOn());
    MediaTable* media = nullptr;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(importClip("onnewlayer", media, row));
    const size_t from[2] = {a.Log().size(), b.Log().size()};

    // The small pictures' layer made the current one with a click; the
    // time axis's add button puts a layer above it.
    const QList<int> rows = layerRows();
    ASSERT_NO_FATAL_FAILURE(smallPicturesLayerCurrent());
    int newRow = -1;
    ASSERT_NO_FATAL_FAILURE(addLayerWithTheButton(newRow));
    ASSERT_EQ(newRow, layerRows().at(1));
    ASSERT_GT(g.mediaRecord(mediaId + 1).layer, rows.at(1)) << "the small pictures moved down";

    int dropped = 0;
    ASSERT_NO_FATAL_FAILURE(dropOnStage(media, row, dropped));
    ASSERT_EQ(g.mediaRecord(dropped).layer, newRow);
    expectItsAddAlone(dropped, from);
    expectDrawnInLayerOrder();
}

// With live update on in a show of a hundred media, twenty layers added one
// after another at one place with the time axis's add button (each above
// the last, between the red picture's layer and the small pictures'), and
// a clip dropped on the stage onto each: both servers take the twenty
// uploads and adds and nothing for any other media, though the room between
// two layers' numbers once ran out at the fourth and every media was sent
// again; and each server draws every media in the layers' order.
TEST_F(OperatorInputHundredMediaShow, TwentyLayersAddedAtOnePlaceEachWithAClipSendTheirAddsAlone) {
    GConfig& g = GConfig::instance();
    ASSERT_NO_FATAL_FAILURE(liveUpdateOn());
    MediaTable* media = nullptr;
    int row = -1;
    ASSERT_NO_FATAL_FAILURE(importClip("stacked", media, row));
    const size_t from[2] = {a.Log().size(), b.Log().size()};

    ASSERT_NO_FATAL_FAILURE(smallPicturesLayerCurrent());
    const int layers = int(layerRows().size());
    QList<int> dropped;
    for (int n = 0; n < 20; ++n) {
        SCOPED_TRACE("layer " + std::to_string(n + 1));
        int newRow = -1;
        ASSERT_NO_FATAL_FAILURE(addLayerWithTheButton(newRow));
        ASSERT_EQ(newRow, layerRows().at(1)) << "under the red picture's layer";
        int id = 0;
        ASSERT_NO_FATAL_FAILURE(dropOnStage(media, row, id));
        ASSERT_EQ(g.mediaRecord(id).layer, newRow);
        dropped << id;
    }
    ASSERT_EQ(layerRows().size(), layers + 20);
    expectTheirAddsAlone(dropped, from);
    expectDrawnInLayerOrder();
}
