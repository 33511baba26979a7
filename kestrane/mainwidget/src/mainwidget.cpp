/*
 * Builds and runs the console's main window. The constructor registers the window and its hooks
 * with the GConfig singleton, then builds the layout, the menu bar and the tool box. It starts a
 * 100 ms timer for media checks and a 1 s timer for auto-save, and schedules the start-up options.
 * Every menu action carries an "action" id property; actionSlots reads it and runAction dispatches
 * on it. The project commands (new, open, save, quit) check for running rounds, connections and
 * unsaved work through the prompt functions before touching GConfig's project. The destructor
 * stops the worker threads, deletes the panels, and unhooks from GConfig only what is still this
 * window's own.
 */
#include "kestrane/mainwidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QCheckBox>
#include <QDesktopWidget>
#include <QGraphicsItem>
#include <QPushButton>
#include <QDir>
#include <QStandardPaths>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QMetaType>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "kestrane/adddevicedialog.h"
#include "kestrane/axishooks.h"
#include "kestrane/calibrationdialogs.h"
#include "kestrane/clicklabel.h"
#include "kestrane/dgeneralsettings.h"
#include "kestrane/deviceitem.h"
#include "kestrane/devicetree.h"
#include "kestrane/dstartpanel.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwindowhooks.h"
#include "kestrane/mediasidebar.h"
#include "kestrane/prompt.h"
#include "kestrane/radiusbackgroundwidget.h"
#include "kestrane/controlsidebar.h"
#include "kestrane/rightsidebar.h"
#include "kestrane/scene.h"
#include "kestrane/settings.h"
#include "kestrane/stagepanelhooks.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"

namespace prompt = kestrane::prompt;

using kestrane::StartupPlan;
using kestrane::StartupSettings;

namespace {

// The file filter that every open, save and save-as prompt passes, so the dialogs offer only
// .vadra files.
const char kProjectFilter[] = "Vadra(*.vadra)";
// The warning refuseWhileRoundRuns shows when a connect, disconnect or media round still runs and
// a project is to be replaced or opened.
const char kRoundRunningText[] = "正在连接或断开设备，请等待完成后再新建或打开项目！";
// Pixel width the right sidebar gets in the horizontal splitter at start, on reset and on every
// resize; the stage takes the rest of the width.
const int kSidebarWidth = 240;

// What the configuration object asks of the main window itself.
class WindowHooks : public MainWindowHooks {
public:
    explicit WindowHooks(MainWidget* window) : m_window(window) {}

    // A request from the configuration goes in as op 2, so it is merged with what already waits
    // for the 100 ms tick instead of replacing it.
    void mediaUpdateRequest(int kind) override { m_window->mediaUpdateRequest(2, kind); }
    void showWaiting(bool show) override { m_window->showWaiting(show); }
    bool isWaitingHidden() const override { return m_window->isProgressHidden(); }
    void showProgress(bool show) override { m_window->showProgress(show); }
    void updateProgress(int current, int total, const QString& name) override {
        m_window->updateProgress(current, total, name);
    }
    void setSelectMode(bool mediaMode, bool lockOther) override { m_window->setSelectMode(mediaMode, lockOther); }
    void resetToolBox() override { m_window->resetToolBox(); }
    QList<int> verticalSplitterSizes() const override { return m_window->verticalSplitterSizes(); }
    QList<int> horizontalSplitterSizes() const override { return m_window->horizontalSplitterSizes(); }
    void setSplitterSizes(const QList<int>& vertical, const QList<int>& horizontal) override {
        m_window->setVerticalSplitterSizes(vertical);
        m_window->setHorizontalSplitterSizes(horizontal);
    }
    // Worked example: with the window 1000 px wide the horizontal splitter gets {760, 240}. The
    // vertical pair {1200, 500} is handed to QSplitter, which fits it to the height it actually
    // has.
    void resetSplitters() override {
        m_window->setVerticalSplitterSizes({1200, 500});
        m_window->setHorizontalSplitterSizes({m_window->width() - kSidebarWidth, kSidebarWidth});
    }
    void connectDevices() override { m_window->connectDevices(); }
    void setMenuSpeed(int index) override { m_window->setMenuSpeed(index); }
    void setAutoSaveInterval(int seconds) override { m_window->setAutoSaveInterval(seconds); }

private:
    // Not owned: the window owns these hooks, so the pointer stays valid while GConfig can call
    // them.
    MainWidget* m_window;
};

}  // namespace

MainWidget::MainWidget(QWidget* parent) : MainWindow(parent) {
    // Worker threads queue lists of device ids to this window.
    qRegisterMetaType<QList<int>>("QList<int>");

    // The main widget and the window and calibration hooks are registered before the panels are
    // built; initLayout installs the stage and time-axis hooks itself as it creates those panels.
    GConfig::instance().mainWidget = this;
    m_windowHooks = std::make_unique<WindowHooks>(this);
    GConfig::instance().setMainWindowHooks(m_windowHooks.get());
    m_calibrationHooks = std::make_unique<CalibrationDialogs>();
    GConfig::instance().setCalibrationHooks(m_calibrationHooks.get());

    // Order matters. initLayout creates m_topBar and both splitters. initMenuBar then puts its row
    // into m_topBar. initConnections needs m_stageWidget and m_timeAxisWidget to exist.
    initLayout();
    initMenuBar();
    initToolBox();
    resize(800, 600);
    initConnections();

    // The 100 ms tick drives checkMediaUpdate, where requests merged through mediaUpdateRequest
    // are taken up. The 1 s tick drives autoSaveMonitor.
    m_mediaUpdateTimer = new QTimer(this);
    connect(m_mediaUpdateTimer, &QTimer::timeout, this, &MainWidget::checkMediaUpdate);
    m_mediaUpdateTimer->start(100);
    m_autoSaveTimer = new QTimer(this);
    connect(m_autoSaveTimer, &QTimer::timeout, this, &MainWidget::autoSaveMonitor);
    m_autoSaveTimer->start(1000);

    // Marks the project saved once the event loop runs, after anything flagged as changed while
    // the window was being built.
    QTimer::singleShot(0, this, [] { GConfig::instance().setSaved(true); });

    // Object names of native dialog windows. isExcluded compares them with a widget's top-level
    // window handle, so Space typed in those dialogs is left to them.
    m_windowNameList = QStringList{QStringLiteral("DPlayControlWindow"),     QStringLiteral("DPauseControlWindow"),
                        QStringLiteral("DJumpControlWindow"),     QStringLiteral("AddDeviceDialogWindow"),
                        QStringLiteral("DStringOutWindow"),       QStringLiteral("QMessageBoxClassWindow"),
                        QStringLiteral("DTimeAxisStringOutWindow")};
    // Class names of controls that keep Space. isExcluded also walks up the parent chain, so a
    // control inside one of these classes counts as excluded too.
    m_classNameList = QStringList{QStringLiteral("QLineEdit"),    QStringLiteral("QTextEdit"),
                       QStringLiteral("QPushButton"),  QStringLiteral("DJumpControl"),
                       QStringLiteral("DStringOut"),   QStringLiteral("DTimeAxisStringOut"),
                       QStringLiteral("DPauseControl"), QStringLiteral("DPlayControl"),
                       QStringLiteral("QMessageBox"),  QStringLiteral("AddDeviceDialog")};

    // Registered with a null user pointer.
    CClientSession::SetCallback(&clientSessionCallback, nullptr);

    // Deferred by 100 ms so that start-up runs from the event loop, with the window fully
    // constructed, rather than inside the constructor. The qOverload picks the argument-less
    // overload, which reads QCoreApplication::arguments.
    QTimer::singleShot(100, this, qOverload<>(&MainWidget::applyStartupOptions));
}

MainWidget::~MainWidget() {
    // Worker threads are children of the window: none may be running when
    // it goes.
    stopWorkers();
    // Each hook below is cleared only while GConfig still holds this window's own object, so a
    // hook installed by someone else stays in place.
    GConfig& config = GConfig::instance();
    // The panels go first, while the hooks they call still live.
    delete m_vertical;
    // Deleting the vertical splitter also deletes its children: the horizontal splitter, the
    // stage, the sidebar and the time axis. After this, verticalSplitterSizes answers with an
    // empty list.
    m_vertical = nullptr;
    if (&config.stageHooks() == static_cast<StageHooks*>(m_stageHooks.get()))
        config.setStageHooks(nullptr);
    if (&config.timeAxisHooks() == static_cast<TimeAxisHooks*>(m_axisHooks.get()))
        config.setTimeAxisHooks(nullptr);
    if (&config.mainWindowHooks() == m_windowHooks.get())
        config.setMainWindowHooks(nullptr);
    if (&config.calibrationHooks() == static_cast<CalibrationHooks*>(m_calibrationHooks.get()))
        config.setCalibrationHooks(nullptr);
    if (config.stageWidget == m_stageWidget)
        config.stageWidget = nullptr;
    if (config.mainWidget == this)
        config.mainWidget = nullptr;
}

// The layout stacks three rows in a zero-margin vertical box: the 29 px top bar, the tool row
// (tool box plus a 5 px filler), and the splitter row (vertical splitter plus a 5 px filler). The
// vertical splitter holds the horizontal splitter (stage | right sidebar) above the time axis.
void MainWidget::initLayout() {
    GConfig& config = GConfig::instance();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window takes the sizes it is given (the first restore's 80 % of a
    // small screen too); the panels' minimums do not widen it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    m_topBar = new RadiusBackgroundWidget(this);
    m_topBar->radius = 2;
    m_topBar->topLeftRound = true;
    m_topBar->topRightRound = true;
    m_topBar->brush = QBrush(QColor(QStringLiteral("#343434")));
    m_topBar->bottomBorder = true;
    m_topBar->borderColor = QColor(QStringLiteral("#000"));
    // The top bar drags the window, so the frameless window can be moved by its title row.
    m_topBar->dragWindow = this;
    m_topBar->dragOffsetX = 5;
    m_topBar->dragOffsetY = 5;
    m_topBar->setCursor(Qt::ArrowCursor);
    m_topBar->setObjectName(QStringLiteral("topBar"));
    m_topBar->setFixedHeight(29);
    layout->addWidget(m_topBar);

    auto* toolRow = new QHBoxLayout;
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(0);
    m_toolBox = new QWidget(this);
    m_toolBox->setObjectName(QStringLiteral("toolboxBar"));
    m_toolBox->setFixedHeight(29);
    toolRow->addWidget(m_toolBox);
    auto* toolFiller = new QWidget(this);
    toolFiller->setFixedWidth(5);
    toolFiller->setStyleSheet(QStringLiteral("border-top:1px solid #454545;"));
    toolRow->addWidget(toolFiller);
    layout->addLayout(toolRow);

    auto* splitterRow = new QHBoxLayout;
    splitterRow->setContentsMargins(0, 0, 0, 0);
    splitterRow->setSpacing(0);
    m_vertical = new QSplitter(Qt::Vertical, this);
    m_vertical->setObjectName(QStringLiteral("vertical"));
    m_vertical->setContentsMargins(5, 0, 0, 5);
    splitterRow->addWidget(m_vertical);
    auto* splitterFiller = new QWidget(this);
    splitterFiller->setFixedWidth(5);
    splitterRow->addWidget(splitterFiller);
    layout->addLayout(splitterRow);

    m_horizontal = new QSplitter(Qt::Horizontal, m_vertical);
    m_horizontal->setObjectName(QStringLiteral("horizontal"));
    m_horizontal->setContentsMargins(0, 0, 0, 0);

    m_stageWidget = new StageWidget(m_horizontal);
    // The stage is published in GConfig before its hooks are created; the destructor clears both
    // only if they are still this window's.
    config.stageWidget = m_stageWidget;
    m_stageHooks = std::make_unique<StagePanelHooks>(m_stageWidget);
    config.setStageHooks(m_stageHooks.get());

    // Sidebar pages are handed over as static factories before any RightSidebar exists. Each
    // callback checks the page type with qobject_cast and does nothing for a page of another kind.
    RightSidebarPages pages;
    pages.makeMediaPage = [](QWidget* parent) -> QWidget* { return new MediaSidebar(parent); };
    pages.mediaFirstPage = [](QWidget* page) {
        if (auto* media = qobject_cast<MediaSidebar*>(page))
            media->showFirstPage();
    };
    pages.showMediaAttribute = [](QWidget* page, int mediaId, bool switchTab) {
        if (auto* media = qobject_cast<MediaSidebar*>(page))
            media->showMediaAttribute(mediaId, switchTab);
    };
    pages.makeControlPage = [](QWidget* parent) -> QWidget* { return new ControlSidebar(parent); };
    pages.setControlTab = [](QWidget* page, int tab) {
        if (auto* control = qobject_cast<ControlSidebar*>(page))
            control->setCurrentTab(tab);
    };
    RightSidebar::setPages(pages);
    m_rightSidebar = new RightSidebar(m_horizontal);
    m_rightSidebar->setObjectName(QStringLiteral("rightSidebar"));
    // Width the splitter gains or loses goes to the stage alone.
    m_horizontal->setStretchFactor(0, 1);
    m_horizontal->setStretchFactor(1, 0);

    m_timeAxisWidget = new TimeAxisWidget(m_vertical);
    m_axisHooks = std::make_unique<AxisHooks>(m_timeAxisWidget);
    config.setTimeAxisHooks(m_axisHooks.get());

    // At this point width() is the window's size before resize(800, 600). resizeEvent applies the
    // real horizontal split once the window is sized.
    m_vertical->setSizes({1200, 500});
    m_horizontal->setSizes({width() - kSidebarWidth, kSidebarWidth});
}

// The top bar row holds, left to right: the logo, a 490 px menu bar, an expanding spacer that
// toggles maximise on double-click, and the minimise, maximise and close labels.
void MainWidget::initMenuBar() {
    auto* bar = new QHBoxLayout(m_topBar);
    bar->setContentsMargins(8, 0, 0, 3);
    bar->setSpacing(0);
    // NoFocus on the bar and the menu bar means a click on them leaves keyboard focus where it
    // was, which matters because keyDrivesShow decides Space by the focused widget.
    m_topBar->setFocusPolicy(Qt::NoFocus);

    auto* logo = new QLabel(m_topBar);
    logo->setFixedSize(13, 21);
    logo->setStyleSheet(QStringLiteral("QLabel {background-image:url(:/images/logo_13x21.png)}"));
    bar->addWidget(logo);

    m_menuBar = new QMenuBar(m_topBar);
    m_menuBar->setFocusPolicy(Qt::NoFocus);
    m_menuBar->setFixedWidth(490);
    m_menuBar->setObjectName(QStringLiteral("menubar"));
    m_menuBar->setCursor(Qt::ArrowCursor);
    connect(m_menuBar, &QMenuBar::triggered, this, &MainWidget::menuClicked);
    // Each top-level entry is [id, title]. Entries shorter than two are skipped, and the id picks
    // the items that createMenu adds.
    for (const QStringList& top : GConfig::instance().topMenus()) {
        if (top.size() < 2)
            continue;
        auto* menu = new QMenu(top.at(1), m_menuBar);
        menu->setFocusPolicy(Qt::NoFocus);
        menu->setCursor(Qt::ArrowCursor);
        createMenu(menu, top.at(0));
        m_menuBar->addMenu(menu);
        if (top.at(0) == QLatin1String("edit")) {
            // Delete deletes through the menu only while it is open; at all
            // other times the key belongs to the focused widget.
            connect(menu, &QMenu::aboutToShow, this, [this] {
                if (QAction* del = m_actions.value(QStringLiteral("del")))
                    del->setShortcut(QKeySequence(Qt::Key_Delete));
            });
            connect(menu, &QMenu::aboutToHide, this, [this] {
                if (QAction* del = m_actions.value(QStringLiteral("del")))
                    del->setShortcut(QKeySequence());
            });
        }
    }
    bar->addWidget(m_menuBar);

    // The spacer is also the double-click target that toggles between maximised and normal.
    auto* spacer = new ClickLabel(m_topBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(spacer, &ClickLabel::doubleClicked, this, &MainWidget::resizeMaxOrNormalWindow);
    bar->addWidget(spacer);
    auto* minimize = new ClickLabel(m_topBar);
    minimize->setObjectName(QStringLiteral("minimize"));
    minimize->setFixedSize(26, 26);
    connect(minimize, &ClickLabel::clicked, this, &QWidget::showMinimized);
    bar->addWidget(minimize);
    m_maximize = new ClickLabel(m_topBar);
    m_maximize->setObjectName(QStringLiteral("maximize"));
    m_maximize->setFixedSize(26, 26);
    connect(m_maximize, &ClickLabel::clicked, this, &MainWidget::resizeMaxOrNormalWindow);
    bar->addWidget(m_maximize);
    auto* close = new ClickLabel(m_topBar);
    close->setObjectName(QStringLiteral("closewindow"));
    close->setFixedSize(26, 26);
    // quitProc's bool result is dropped here. The window closes only through
    // QCoreApplication::quit when quitProc accepts.
    connect(close, &ClickLabel::clicked, this, &MainWidget::quitProc);
    bar->addWidget(close);
}

// The recent-projects menu ("last_items") is built from the settings list projects/projectData,
// whose entries are [name, path] pairs. Every other menu comes from GConfig::menuItems as [kind,
// id, text, extra]. For example, ["checkable", "realtime_update", text, "on"] adds a checked
// entry, while an "action" row's fourth field is its shortcut.
void MainWidget::createMenu(QMenu* menu, const QString& menuId) {
    GConfig& config = GConfig::instance();
    if (menuId == QLatin1String("last_items")) {
        std::unique_ptr<QSettings> settings = kestrane::openSettings();
        if (!settings)
            return;
        const QVariantList entries = settings->value(QStringLiteral("projects/projectData")).toList();
        for (const QVariant& entry : entries) {
            const QVariantList pair = entry.toList();
            if (pair.size() < 2)
                continue;
            QAction* action = menu->addAction(QIcon(QStringLiteral(":/images/logo2.png")), pair.at(0).toString());
            // All recent entries share the id "last_items"; runAction tells them apart by the
            // "path" property.
            action->setProperty("action", QStringLiteral("last_items"));
            action->setProperty("path", pair.at(1).toString());
            connect(action, &QAction::triggered, this, &MainWidget::actionSlots);
        }
        return;
    }
    const QStringList disabled = config.disabledActions();
    for (const QStringList& item : config.menuItems(menuId)) {
        const QString kind = item.value(0);
        if (kind == QLatin1String("action") || kind == QLatin1String("checkable")) {
            const QString id = item.value(1);
            QAction* action = menu->addAction(item.value(2));
            // m_actions is keyed by id, so a repeated id leaves only the later action in the map,
            // though both stay in their menus.
            m_actions.insert(id, action);
            action->setProperty("action", id);
            if (kind == QLatin1String("checkable")) {
                action->setCheckable(true);
                action->setChecked(item.value(3) == QLatin1String("on"));
            } else {
                if (item.size() > 3)
                    action->setShortcut(QKeySequence(item.at(3)));
                const QStringList icons = config.toolIcons(id);
                // Only ids with at least two tool icons get an icon (the first one) and a hover
                // connection.
                if (icons.size() >= 2) {
                    action->setIcon(QIcon(icons.at(0)));
                    connect(action, &QAction::hovered, this, &MainWidget::hoverMenu);
                }
            }
            connect(action, &QAction::triggered, this, &MainWidget::actionSlots);
            if (disabled.contains(id))
                action->setEnabled(false);
        } else if (kind == QLatin1String("separator")) {
            menu->addSeparator();
        } else if (kind == QLatin1String("menu")) {
            const QString id = item.value(1);
            auto* sub = new QMenu(item.value(2), menu);
            if (id.contains(QLatin1String("add_device_")) || id == QLatin1String("add_device"))
                sub->setObjectName(QStringLiteral("menudeviceList"));
            // The submenu is filled from the menu items listed under its own id before it is
            // added.
            createMenu(sub, id);
            menu->addMenu(sub);
        }
    }
}

// A drop on the stage's scene is forwarded to the time axis with the item id, row and layer. The
// axis is the connection's context, so the forwarding ends when the axis is destroyed.
void MainWidget::initConnections() {
    connect(m_stageWidget->scene(), &Scene::itemDropped, m_timeAxisWidget,
            [axis = m_timeAxisWidget](int id, int row, int layer) { axis->addItemToLayer(id, row, layer); });
}

// Both getters answer with an empty list once a splitter is gone, as after the destructor deletes
// m_vertical.
QList<int> MainWidget::verticalSplitterSizes() const { return m_vertical ? m_vertical->sizes() : QList<int>{}; }
QList<int> MainWidget::horizontalSplitterSizes() const {
    return m_horizontal ? m_horizontal->sizes() : QList<int>{};
}
namespace {

// Sizes a file may hold for a splitter: one per pane, none negative, not
// all zero. Qt folds every pane without a size away, so a file with no sizes
// (hand-made, or cut short by another writer) left the window without its
// stage and time axis; such a list keeps the layout as it is.
bool fitsSplitter(const QSplitter* splitter, const QList<int>& sizes) {
    // Worked example for a two-pane splitter: {1200, 500} fits; {0, 0} and {-1, 500} are refused;
    // {760} is refused for the wrong count. The sum is kept in qint64 so that large sizes cannot
    // overflow it.
    if (!splitter || sizes.size() != splitter->count())
        return false;
    qint64 sum = 0;
    for (int size : sizes) {
        if (size < 0)
            return false;
        sum += size;
    }
    return sum > 0;
}

}  // namespace

// A list that does not fit is ignored silently and the splitter keeps its sizes.
void MainWidget::setVerticalSplitterSizes(const QList<int>& sizes) {
    if (fitsSplitter(m_vertical, sizes))
        m_vertical->setSizes(sizes);
}
void MainWidget::setHorizontalSplitterSizes(const QList<int>& sizes) {
    if (fitsSplitter(m_horizontal, sizes))
        m_horizontal->setSizes(sizes);
}

// Example: index 1 checks "play_control_speed_1.5" and unchecks the other two. Out-of-range
// indices change nothing, and ids missing from m_actions are skipped.
void MainWidget::setMenuSpeed(int index) {
    static const char* const kSpeeds[] = {"play_control_speed_1", "play_control_speed_1.5", "play_control_speed_2"};
    if (index < 0 || index > 2)
        return;
    for (int i = 0; i < 3; ++i)
        if (QAction* a = m_actions.value(QString::fromLatin1(kSpeeds[i])))
            a->setChecked(i == index);
}

void MainWidget::menuClicked() { setCursor(Qt::ArrowCursor); }
void MainWidget::hoverMenu() {}

// Toggles between maximised and normal. In the normal state the layout keeps a 5 px margin all
// round, maximised none. The maximise label's image shows the state the next click leads to.
void MainWidget::resizeMaxOrNormalWindow() {
    if (!m_maximize)
        return;
    if (isMaximized()) {
        layout()->setContentsMargins(5, 5, 5, 5);
        m_maximize->setStyleSheet(QStringLiteral(
            "QLabel {background:url(:/images/normal_transparent.png);}QLabel:hover "
            "{background:url(:/images/normal_halftransparent.png);}"));
        showNormal();
        // Only on the first restore is the window placed at 80 % of the primary screen, centred.
        // Example: on 1920x1080 it goes to x 192, y 108 with size 1536x864. Later restores keep
        // Qt's normal geometry.
        if (m_firstRestore) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            setGeometry(int(screen.width() * 0.2 * 0.5), int(screen.height() * 0.2 * 0.5), int(screen.width() * 0.8),
                        int(screen.height() * 0.8));
            m_firstRestore = false;
        }
    } else {
        layout()->setContentsMargins(0, 0, 0, 0);
        m_maximize->setStyleSheet(QStringLiteral(
            "QLabel {background:url(:/images/maximize_transparent.png);}QLabel:hover "
            "{background:url(:/images/maximize_halftransparent.png);}"));
        showMaximized();
    }
}

// Every resize re-applies the 240 px sidebar, so a sidebar dragged to another width returns to 240
// px on the next resize. The busy overlay is re-placed to match the new size.
void MainWidget::resizeEvent(QResizeEvent* event) {
    MainWindow::resizeEvent(event);
    setHorizontalSplitterSizes({width() - kSidebarWidth, kSidebarWidth});
    placeOverlay();
}

namespace {

// Stage items are looked up by id when a queued operation runs: the item
// may have gone meanwhile.
DeviceItem* findDeviceItem(int id) {
    // A linear scan of the scene's items; it gives null when there is no scene or no tile carries
    // the id.
    Scene* scene = GConfig::instance().scene;
    if (!scene)
        return nullptr;
    for (QGraphicsItem* item : scene->items())
        if (auto* device = dynamic_cast<DeviceItem*>(item); device && device->deviceId() == id)
            return device;
    return nullptr;
}

void queueDeviceOperation(QObject* context, int deviceId, void (DeviceItem::*operation)()) {
    // The operation runs once control returns to the event loop, after the action's handler has
    // finished. Only the id is captured, so the item is looked up again when the operation runs.
    QTimer::singleShot(0, context, [deviceId, operation] {
        if (DeviceItem* item = findDeviceItem(deviceId))
            (item->*operation)();
    });
}

QList<QGraphicsItem*> selectedStageItems() {
    Scene* scene = GConfig::instance().scene;
    // Both helpers give an empty result (no items, null focus) while GConfig has no scene.
    return scene ? scene->selectedItems() : QList<QGraphicsItem*>{};
}

QGraphicsItem* stageFocusItem() {
    Scene* scene = GConfig::instance().scene;
    return scene ? scene->focusItem() : nullptr;
}

// The focus item's id when it is of the kind, else the first selected
// item's when that is, else 0.
template <class Item, int (Item::*idOf)() const>
int focusOrFirstSelectedId() {
    // The focus item counts only when it is of the kind and its id is non-zero. The first selected
    // item counts whenever it is of the kind, even with id 0. Example: a device has focus and a
    // media item is selected first; asking for a media id gives that media item's id.
    if (auto* item = dynamic_cast<Item*>(stageFocusItem()); item && (item->*idOf)() != 0)
        return (item->*idOf)();
    const QList<QGraphicsItem*> selected = selectedStageItems();
    if (!selected.isEmpty())
        if (auto* item = dynamic_cast<Item*>(selected.first()))
            return (item->*idOf)();
    return 0;
}

// The device a correction from the menu is for: the stage's focus tile,
// else the one selected tile, else the first device selected in the device
// list; 0 when the operator has chosen none.
int deviceToCorrect() {
    // A focused tile wins even when other tiles are selected. With two or more tiles selected and
    // none focused, the search falls through to the device list. A list entry counts only if its
    // device also has a tile on the stage.
    if (auto* item = dynamic_cast<DeviceItem*>(stageFocusItem()))
        return item->deviceId();
    QList<DeviceItem*> tiles;
    for (QGraphicsItem* item : selectedStageItems())
        if (auto* device = dynamic_cast<DeviceItem*>(item))
            tiles << device;
    if (tiles.size() == 1)
        return tiles.first()->deviceId();
    if (DeviceTree* tree = GConfig::instance().deviceTree)
        for (QTreeWidgetItem* item : tree->selectedInTreeOrder())
            if (DeviceTree::isDevice(item) && findDeviceItem(DeviceTree::itemId(item)))
                return DeviceTree::itemId(item);
    return 0;
}

}  // namespace

// Called with no sender (a direct call), it does nothing; otherwise the id comes from the action's
// "action" property.
void MainWidget::actionSlots(bool /*checked*/) {
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    runAction(action->property("action").toString(), action);
}

// Dispatches on the action id; the first matching branch runs and unknown ids do nothing. `action`
// may be null; only "last_items" and "realtime_update" read it, and both cope with null.
void MainWidget::runAction(const QString& id, QAction* action) {
    GConfig& config = GConfig::instance();
    TimeAxisWidget* axis = m_timeAxisWidget;
    // The index in this list is the preset passed to addDevice: "add_device_720p" gives 3,
    // "add_device_diy" gives 10.
    static const QStringList kPresets{
        QStringLiteral("add_device_vga"),  QStringLiteral("add_device_svga"), QStringLiteral("add_device_xga"),
        QStringLiteral("add_device_720p"), QStringLiteral("add_device_wxga"), QStringLiteral("add_device_qvga"),
        QStringLiteral("add_device_sxga"), QStringLiteral("add_device_uxga"), QStringLiteral("add_device_hd"),
        QStringLiteral("add_device_uhd"),  QStringLiteral("add_device_diy")};
    // The index goes to setScaleIndex: "stage_resize12_5" gives 0, "stage_resize50" gives 2.
    static const QStringList kScales{QStringLiteral("stage_resize12_5"), QStringLiteral("stage_resize25"),
                                     QStringLiteral("stage_resize50"), QStringLiteral("stage_resize75"),
                                     QStringLiteral("stage_resize100")};
    static const QStringList kSpeeds{QStringLiteral("play_control_speed_1"), QStringLiteral("play_control_speed_1.5"),
                                     QStringLiteral("play_control_speed_2")};
    // The index goes to changeLayerSequence: top 0, up 1, down 2, bottom 3.
    static const QStringList kSequences{QStringLiteral("layer_sequence_top"), QStringLiteral("layer_sequence_up"),
                                        QStringLiteral("layer_sequence_down"),
                                        QStringLiteral("layer_sequence_bottom")};

    if (id == QLatin1String("save")) {
        saveProject();
    } else if (id == QLatin1String("open")) {
        openProject();
    } else if (id == QLatin1String("new")) {
        newProject();
        addDevice(-1);
    } else if (id == QLatin1String("close") || id == QLatin1String("quit")) {
        quitProc();
    } else if (id == QLatin1String("magnet")) {
        // The new snap state is derived from the tool button, not from the menu action, and
        // written back to it, so menu and button stay in step.
        const bool on = !m_snap->isChecked();
        config.setMagnet(on);
        m_snap->setChecked(on);
    } else if (id == QLatin1String("add_play_control")) {
        addPlayControl(1);
    } else if (id == QLatin1String("add_pause_control")) {
        addPlayControl(0);
    } else if (id == QLatin1String("add_jump_control")) {
        addPlayControl(2);
    } else if (id == QLatin1String("play_control_play")) {
        if (config.previewPlaying())
            config.pausePlayback();
        else
            config.startPlayback();
    } else if (id == QLatin1String("settings")) {
        DGeneralSettings dialog(this);
        dialog.exec();
    } else if (id == QLatin1String("last_items")) {
        const QString path = action ? action->property("path").toString() : QString();
        // Choosing the project that is already open does nothing.
        if (path != config.projectPath())
            openProject(path);
    } else if (id == QLatin1String("save_as")) {
        saveProjectAs();
    } else if (id == QLatin1String("add_time_axis_layer")) {
        axis->addLayer(false);
    } else if (id == QLatin1String("del_time_axis_layer")) {
        axis->removeLayer();
    } else if (id == QLatin1String("time_axis_resize_add")) {
        axis->addScale();
    } else if (id == QLatin1String("time_axis_resize_reduce")) {
        axis->reduceScale();
    } else if (id == QLatin1String("play_control_back")) {
        axis->playStop();
    } else if (id == QLatin1String("play_control_plus")) {
        axis->forwardFiveSecond();
    } else if (id == QLatin1String("play_control_reduce")) {
        axis->backFiveSecond();
    } else if (kSpeeds.contains(id)) {
        // Only the other speed entries are unchecked here; the chosen entry holds the check its
        // own trigger gave it. Example: "play_control_speed_2" unchecks the 1x and 1.5x entries
        // and sets speed index 2.
        const int index = kSpeeds.indexOf(id);
        for (int i = 0; i < kSpeeds.size(); ++i)
            if (QAction* other = m_actions.value(kSpeeds.at(i)); other && i != index)
                other->setChecked(false);
        axis->setSpeedIndex(index);
    } else if (kSequences.contains(id)) {
        axis->changeLayerSequence(kSequences.indexOf(id));
    } else if (kScales.contains(id)) {
        m_stageWidget->setScaleIndex(kScales.indexOf(id));
    } else if (id == QLatin1String("add_media")) {
        runAddMedia();
    } else if (kPresets.contains(id)) {
        addDevice(kPresets.indexOf(id));
    } else if (id == QLatin1String("device_layout") || id == QLatin1String("combination") ||
               id == QLatin1String("discombination")) {
        const QList<QGraphicsItem*> selected = selectedStageItems();
        // Nothing happens unless at least two items are selected and the first of them is a device
        // tile.
        auto* first = selected.size() > 1 ? dynamic_cast<DeviceItem*>(selected.first()) : nullptr;
        // Laying out or grouping outputs of different resolutions is refused
        // here as the tile menu refuses it; ungrouping needs no such check.
        const bool sameSize = id == QLatin1String("discombination") || DeviceItem::sameResolution(selected);
        if (first && sameSize) {
            // The operation is picked as a member pointer and queued by the first tile's id, so it
            // runs after the menu has closed.
            void (DeviceItem::*operation)() = id == QLatin1String("device_layout") ? &DeviceItem::openMatrixLayout
                                              : id == QLatin1String("combination") ? &DeviceItem::combine
                                                                                    : &DeviceItem::uncombine;
            queueDeviceOperation(this, first->deviceId(), operation);
        }
    } else if (id == QLatin1String("device_color") || id == QLatin1String("device_correction")) {
        // When no device can be found, a warning asks the operator to select one on the stage or
        // in the device list.
        const int deviceId = deviceToCorrect();
        if (deviceId != 0)
            queueDeviceOperation(this, deviceId,
                                 id == QLatin1String("device_color") ? &DeviceItem::openColorCorrection
                                                                     : &DeviceItem::openGeometryCorrection);
        else
            prompt::warning(this, QStringLiteral("操作出错"), QStringLiteral("请先在舞台或设备列表中选中一个设备"));
    } else if (id == QLatin1String("attribute")) {
        // Uses the focus item, or else a lone selected item. Only a device tile opens its
        // attributes, and that too is deferred to the event loop.
        QGraphicsItem* item = stageFocusItem();
        if (!item) {
            const QList<QGraphicsItem*> selected = selectedStageItems();
            if (selected.size() == 1)
                item = selected.first();
        }
        if (auto* device = dynamic_cast<DeviceItem*>(item)) {
            const int deviceId = device->deviceId();
            QTimer::singleShot(0, this, [deviceId] { GConfig::instance().showDeviceLater(deviceId, true); });
        }
    } else if (id == QLatin1String("del")) {
        const QList<QGraphicsItem*> selected = selectedStageItems();
        if (!selected.isEmpty()) {
            // In edit mode 1 the first selected item must be a media item, in any other mode a
            // device tile; deleteSelected is called on that first item, and a first item of the
            // other kind does nothing.
            if (config.editMode() == 1) {
                if (auto* media = dynamic_cast<GraphicsItem*>(selected.first()))
                    media->deleteSelected();
            } else if (auto* device = dynamic_cast<DeviceItem*>(selected.first())) {
                device->deleteSelected();
            }
        }
    } else if (id == QLatin1String("material_submenu_list")) {
        config.sidePanelHooks().showMediaTab();
    } else if (id == QLatin1String("material_submenu_attr")) {
        config.showMediaLater(focusOrFirstSelectedId<GraphicsItem, &GraphicsItem::mediaId>(), true);
    } else if (id == QLatin1String("device_submenu_list")) {
        config.sidePanelHooks().showDeviceTab();
    } else if (id == QLatin1String("device_submenu_attr")) {
        config.showDeviceLater(focusOrFirstSelectedId<DeviceItem, &DeviceItem::deviceId>(), true);
    } else if (id == QLatin1String("control_submenu_in")) {
        config.sidePanelHooks().showControlTab(0);
    } else if (id == QLatin1String("control_submenu_out")) {
        config.sidePanelHooks().showControlTab(1);
    } else if (id == QLatin1String("connect")) {
        // Connect and disconnect from the menu act only while the tool box's connect button is
        // enabled and the connection is in the opposite state.
        if (m_connectButton->isEnabled() && !config.isConnected())
            connectDevices();
    } else if (id == QLatin1String("disconnect")) {
        if (m_connectButton->isEnabled() && config.isConnected())
            disconnectDevices();
    } else if (id == QLatin1String("realtime_update")) {
        // Takes the action's own toggled state (false for a null action), mirrors it into the tool
        // box check box and runs the same handler the check box uses.
        const bool on = action && action->isChecked();
        if (action)
            action->setChecked(on);
        m_realTime->setChecked(on);
        onRealTimeClicked(on);
    } else if (id == QLatin1String("update")) {
        // Asks for mode 1, a full synchronisation, by merging it into the pending request; the 100
        // ms tick starts it.
        if (m_updateButton->isEnabled())
            mediaUpdateRequest(2, 1);
    } else if (id == QLatin1String("open_welcome")) {
        QString path;
        // Accepted with no path: a new project's add-device dialog. A different path: that project
        // opens. The current project's path, or a rejection without a path: nothing happens.
        const bool accepted = runStartPanel(&path);
        if (accepted && path.isEmpty())
            addDevice(-1);
        else if (!path.isEmpty() && path != config.projectPath())
            openProject(path);
    }
}

// The no-argument slot opens the dialog with no preset.
void MainWidget::addDevice() { addDevice(-1); }

void MainWidget::addDevice(int index) {
    GConfig& config = GConfig::instance();
    // Adding a device is refused while connected. Otherwise playback pauses before the dialog
    // opens, and a rejected dialog leaves the project unchanged.
    if (config.isConnected()) {
        prompt::warning(this, QStringLiteral("无法添加新设备"), QStringLiteral("仅当所有设备处于离线状态才能添加新的设备"));
        return;
    }
    config.pausePlayback();
    DeviceRecord record;
    AddDeviceDialog dialog(&record, index, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    record.presetIndex = 2;
    record.presetText = config.resolutionPresets().value(2);
    // On acceptance the device gets the next free id, is stored in GConfig, marks the project
    // changed, and is added at the top of the side panel's list and to the stage; then the device
    // tab is shown.
    const int id = config.nextDeviceId();
    config.devices().insert(id, record);
    config.setSaved(false);
    config.sidePanelHooks().insertDeviceItem(id, 0, false);
    config.stageHooks().addDeviceItem(id);
    config.sidePanelHooks().showDeviceTab();
}

// When the settings cannot be opened, the StartupSettings defaults come back unchanged. The
// autoSaveInterval value is a setting that autoSaveIntervalSeconds converts to seconds later; it
// defaults to 1.
StartupSettings MainWidget::readStartupSettings() {
    StartupSettings s;
    std::unique_ptr<QSettings> settings = kestrane::openSettings();
    if (!settings)
        return s;
    s.showList = settings->value(QStringLiteral("base/showList"), 0).toInt();
    settings->beginGroup(QStringLiteral("GeneralSettings"));
    s.clientAutoLoadFile = settings->value(QStringLiteral("clientAutoLoadFile"), false).toBool();
    s.clientAutoLoadFilePath = settings->value(QStringLiteral("clientAutoLoadFilePath"), QString()).toString();
    s.clientAutoMinimize = settings->value(QStringLiteral("clientAutoMinimize"), false).toBool();
    s.clientAutoConnect = settings->value(QStringLiteral("clientAutoConnect"), false).toBool();
    s.clientAutoConnectAndPlay = settings->value(QStringLiteral("clientAutoConnectAndPlay"), false).toBool();
    s.autoSaveInterval = settings->value(QStringLiteral("autoSaveInterval"), 1).toInt();
    settings->endGroup();
    return s;
}

void MainWidget::applyStartupOptions() { applyStartupOptions(QCoreApplication::arguments()); }

void MainWidget::applyStartupOptions(const QStringList& args) {
    // The edit menu gives "del" its Delete key only while it is open.
    if (QAction* del = m_actions.value(QStringLiteral("del")))
        del->setShortcut(QKeySequence());
    // Lets the pending events run before the plan may open a project or a modal start panel.
    QCoreApplication::processEvents();

    const StartupSettings settings = readStartupSettings();
    m_autoSaveInterval = kestrane::autoSaveIntervalSeconds(settings.autoSaveInterval);
    // The auto-save interval is counted from start-up.
    m_lastSaveTime = static_cast<uint>(now());

    const StartupPlan plan = kestrane::planStartup(args, settings);
    if (plan.minimize)
        showMinimized();

    // `loaded` starts true and is overwritten by each open. An argument-given project never
    // connects; a configured one connects only once it has actually loaded.
    bool loaded = true;
    switch (plan.action) {
    case StartupPlan::OpenArgument:
        openProjectPath(plan.path, &loaded);
        return;
    case StartupPlan::OpenConfigured:
        openProjectPath(plan.path, &loaded);
        if (loaded && plan.connectWhenLoaded)
            autoConnectAndPlay(plan.playWhenConnected);
        return;
    case StartupPlan::ShowStartPanel: {
        QString path;
        // An accepted panel with no path means a new project and opens the add-device dialog. A
        // path, whether the panel was accepted or not, is opened. A rejection without a path
        // leaves things as they are.
        if (runStartPanel(&path) && path.isEmpty()) {
            addDevice(-1);
            return;
        }
        if (!path.isEmpty())
            openProjectPath(path, &loaded);
        return;
    }
    case StartupPlan::Nothing:
        return;
    }
}

// Blocks its caller in a nested event loop while the connect round runs. The loop ends when
// GConfig reports a connection, which starts playback, or when no connect thread is left, which
// gives up without playing. Example: every server unreachable means each thread reports, the count
// drops to 0, and the next 500 ms tick quits the loop.
void MainWidget::autoConnectAndPlay(bool andPlay) {
    connectDevices();
    if (!andPlay)
        return;
    // Checks every 500 ms until a connection completes or no connection
    // thread is left, so that the loop cannot hang while servers are slow.
    QEventLoop loop;
    QTimer check;
    check.setInterval(500);
    connect(&check, &QTimer::timeout, &loop, [this, &loop] {
        if (GConfig::instance().isConnected()) {
            QCoreApplication::processEvents();
            startPlayback();
            loop.quit();
        } else if (m_pendingConnectThreads <= 0) {
            loop.quit();
        }
    });
    check.start();
    loop.exec();
}

bool MainWidget::serverRoundRunning() {
    // Threads already destroyed (null QPointers) are pruned first, which is why this method is not
    // const.
    m_threads.removeAll(QPointer<QThread>());
    if (m_pendingConnectThreads > 0 || !m_serverRounds.isEmpty())
        return true;
    // A thread that has reported may still be on its last steps with the
    // sessions clearing the project frees.
    for (const QPointer<QThread>& thread : m_threads)
        if (thread && thread->isRunning())
            return true;
    return false;
}

bool MainWidget::refuseWhileRoundRuns() {
    // Answers true after warning the operator; callers then abort what they were about to do.
    if (!serverRoundRunning())
        return false;
    prompt::warning(this, QStringLiteral("操作出错"), QString::fromUtf8(kRoundRunningText));
    return true;
}

// Checks in order: a running round, a live connection, then unsaved work. Playback pauses before
// the question is asked. Unsaved work leads to a question whose default is No: No goes ahead and
// drops the changes, Yes goes ahead only if saveProject succeeds.
bool MainWidget::mayReplaceProject() {
    GConfig& config = GConfig::instance();
    if (refuseWhileRoundRuns())
        return false;
    if (config.isConnected()) {
        prompt::warning(this, QStringLiteral("操作出错"), QStringLiteral("连接状态下无法打开新项目！"));
        return false;
    }
    config.pausePlayback();
    return config.isSaved() ||
           prompt::question(this, QStringLiteral("保存确认"), QStringLiteral("是否先保存当前项目？"),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes ||
           saveProject();
}

void MainWidget::newProject() {
    if (!mayReplaceProject())
        return;
    GConfig& config = GConfig::instance();
    // Five empty layers, no path and the untitled title make up the new project. It is marked
    // saved, so closing it at once asks nothing.
    config.clearProject();
    // Clearing leaves no playable length; a new project gets the one the
    // time axis started with (the default play duration), or the transport
    // would stop at once until media are dropped.
    config.setTimelineStart(0);
    // A negative minimum span is clamped to 0.
    config.setTimelineLength(std::max(config.minimumSpan(), 0), 0);
    for (int i = 0; i < 5; ++i)
        m_timeAxisWidget->addLayer(false);
    config.setProjectPath(QString());
    config.setTitleText(QStringLiteral("无标题.vadra"));
    config.setSaved(true);
}

// Nothing of the current project is cleared until the file has been read and either passed the
// check or the operator agreed to open it without its missing media. A failed open, an unreadable
// format or a "No" leaves the open project intact. The refusal text comes from GConfig when it has
// one, else a generic one.
bool MainWidget::loadProjectFromFile(const QString& path, bool interactive) {
    GConfig& config = GConfig::instance();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        prompt::warning(this, QStringLiteral("无法打开文件"),
                        QStringLiteral("没有找到文件：%1，请先确认该文件是否存在并再次尝试").arg(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    QStringList missing;
    const bool clean = config.checkProjectFile(bytes, missing);
    if (!clean) {
        if (missing.isEmpty()) {
            const QString refusal = config.projectFileRefusal();
            prompt::warning(this, QStringLiteral("无法识别项目文件"),
                            refusal.isEmpty() ? QStringLiteral("项目文件格式不正确，无法识别") : refusal);
            return false;
        }
        const QString text = interactive
                                 ? QStringLiteral("项目媒体文件缺失，缺失的媒体文件将不再显示，是否继续打开文档？\n缺失的媒体文件是：\n%1")
                                 : QStringLiteral("项目媒体文件缺失，缺失的媒体文件将不再显示，是否继续打开文档？\n缺失文件如下：\n%1");
        if (prompt::question(this, QStringLiteral("媒体文件缺失"), text.arg(missing.join(QLatin1Char('\n'))),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return false;
    }
    config.showWaiting(true);
    config.clearProject();
    config.loadProjectData(bytes, path);
    // Without dialogs (start-up), two rounds of pending events run while the waiting overlay is
    // still up.
    if (!interactive) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    config.showWaiting(false);
    // A complete file loads as saved. One with missing media loads as changed, and the deferred
    // reset below keeps it so after the folder rows mark it saved.
    config.setSaved(clean);
    // Folder rows mark the project saved once the event loop comes round:
    // a project that lost media on the way must stay marked as changed.
    if (!clean)
        QTimer::singleShot(0, this, [] { GConfig::instance().setSaved(false); });
    warnDevicesWithoutChannel();
    return true;
}

void MainWidget::warnDevicesWithoutChannel() {
    // The add-device dialog refuses a ninth output; a file may still hold
    // one, and the walls would silently miss it.
    GConfig& config = GConfig::instance();
    QStringList lines;
    // Each listed device becomes one line with its name, its server address and its output number.
    for (int id : config.devicesWithoutChannel())
        if (const DeviceRecord* d = config.device(id))
            lines << QStringLiteral("%1（%2，输出%3）").arg(d->name, d->serverIp).arg(d->outputIndex);
    if (!lines.isEmpty())
        prompt::warning(this, QStringLiteral("输出通道已用完"),
                        QStringLiteral("当前服务端的输出通道已用完，以下设备不会输出到服务端：\n%1")
                            .arg(lines.join(QLatin1Char('\n'))));
}

// With an empty path a file dialog asks; cancelling it, or picking the project already open, does
// nothing. A path given by the caller is opened even when it is the current one.
void MainWidget::openProject(const QString& givenPath) {
    if (!mayReplaceProject())
        return;
    GConfig& config = GConfig::instance();
    QString path = givenPath;
    if (path.isEmpty()) {
        path = prompt::openFileName(this, QStringLiteral("打开项目"), QString(), QString::fromLatin1(kProjectFilter));
        if (path.isEmpty() || path == config.projectPath())
            return;
    }
    loadProjectFromFile(path, true);
}

bool MainWidget::openProjectPath(const QString& path, bool* loaded) {
    GConfig& config = GConfig::instance();
    // Unlike openProject, this path asks nothing and does not check for a connection or unsaved
    // work; only a running round stops it, and then `loaded` is false.
    if (refuseWhileRoundRuns()) {
        if (loaded)
            *loaded = false;
        return false;
    }
    config.showWaiting(true);
    const bool ok = loadProjectFromFile(path, false);
    config.showWaiting(false);
    if (loaded)
        *loaded = ok;
    return ok;
}

bool MainWidget::saveProject() {
    GConfig& config = GConfig::instance();
    // m_saving stays set while the file dialog may be open, so autoSaveMonitor starts no auto-save
    // in the middle of it.
    m_saving = true;
    QString path = config.projectPath();
    // An unsaved project without a path asks for a name; cancelling returns false without a
    // warning. A project with a path is written there again without asking.
    if (!config.isSaved() && path.isEmpty()) {
        path = prompt::saveFileName(this, QStringLiteral("保存为"), QString(), QString::fromLatin1(kProjectFilter));
        if (path.isEmpty()) {
            m_saving = false;
            return false;
        }
    }
    bool ok = !path.isEmpty() && config.saveProjectFile(path);
    if (!ok)
        prompt::warning(this, QStringLiteral("保存失败"), QStringLiteral("保存失败，请检查保存位置是否可以写入数据"));
    m_saving = false;
    return ok;
}

void MainWidget::saveProjectAs() {
    GConfig& config = GConfig::instance();
    // Refused while connected. Playback pauses before the dialog, and a cancelled dialog changes
    // nothing.
    if (config.isConnected()) {
        prompt::warning(this, QStringLiteral("操作出错"), QStringLiteral("连接状态下无法另存项目"));
        return;
    }
    config.pausePlayback();
    const QString path =
        prompt::saveFileName(this, QStringLiteral("另存为"), QString(), QString::fromLatin1(kProjectFilter));
    if (path.isEmpty())
        return;
    if (!config.saveProjectFile(path))
        prompt::warning(this, QStringLiteral("保存失败"), QStringLiteral("保存失败，请检查保存位置是否可以写入数据"));
}

MainWidget::StartPanelRunner& MainWidget::startPanelRunner() {
    // A single function-local runner shared by all windows; it stays empty until
    // setStartPanelRunner installs one.
    static StartPanelRunner runner;
    return runner;
}

void MainWidget::setStartPanelRunner(StartPanelRunner runner) { startPanelRunner() = std::move(runner); }

bool MainWidget::runStartPanel(QString* path) {
    // An installed runner fully replaces the DStartPanel dialog.
    if (const StartPanelRunner& runner = startPanelRunner())
        return runner(this, path);
    DStartPanel panel(path, this);
    return panel.exec() == QDialog::Accepted;
}

void MainWidget::startPlayback() { GConfig::instance().startPlayback(); }

namespace {

bool saveWhenClosing() {
    // Without readable settings, saving on close counts as off.
    if (std::unique_ptr<QSettings> settings = kestrane::openSettings())
        return settings->value(QStringLiteral("GeneralSettings/saveWhenClose"), false).toBool();
    return false;
}

}  // namespace

void MainWidget::quitOnSignal() {
    GConfig& config = GConfig::instance();
    const QString path = config.projectPath();
    // Only a titled, changed project is written, and only with "save when closing" on; untitled
    // work is not saved here. A failed save is only logged, and the application quits either way.
    if (saveWhenClosing() && !path.isEmpty() && !config.isSaved()) {
        m_saving = true;
        if (config.saveProjectFile(path))
            qInfo().noquote() << "saved" << path << "on quitting";
        else
            qWarning().noquote() << "saving" << path << "on quitting failed";
        m_saving = false;
    }
    QCoreApplication::quit();
}

bool MainWidget::quitProc() {
    GConfig& config = GConfig::instance();
    // With "save when closing" on, a titled, changed project is saved first; if that fails the
    // window stays open with a warning. Otherwise, work still unsaved (the setting off, or an
    // untitled project) leads to the question.
    const bool saveWhenClose = saveWhenClosing();
    if (saveWhenClose && !config.projectPath().isEmpty() && !config.isSaved() && !saveProject()) {
        prompt::warning(this, QStringLiteral("文件保存出错"), QStringLiteral("文件保存出错，请手动保存后再关闭"));
        return false;
    }
    if (!config.isSaved()) {
        const QMessageBox::StandardButton answer =
            prompt::question(this, QStringLiteral("保存确认"), QStringLiteral("关闭前是否先保存当前项目？"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
        // Answers: Cancel keeps the window open; Yes saves and keeps it open when the save fails;
        // No quits without saving.
        if (answer == QMessageBox::Cancel || (answer == QMessageBox::Yes && !saveProject()))
            return false;
        if (answer != QMessageBox::Yes && answer != QMessageBox::No)
            return false;
    }
    QCoreApplication::quit();
    return true;
}

// Seconds since 1970, from the injected clock when one is set, else the system clock.
qint64 MainWidget::now() const { return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch(); }

void MainWidget::autoSaveMonitor() {
    const uint nowSeconds = static_cast<uint>(now());
    // Runs every second. A last save time of 0 turns auto-save off, and m_saving keeps it from
    // starting during another save. Example: last save at 1000 with a 300 s interval triggers at
    // 1301, not at 1300. autoSave clears m_saving on every path.
    if (m_lastSaveTime != 0 && !m_saving && nowSeconds > m_lastSaveTime + static_cast<uint>(m_autoSaveInterval)) {
        m_saving = true;
        autoSave();
    }
}

void MainWidget::autoSave() {
    GConfig& config = GConfig::instance();
    // While the busy overlay is shown, nothing is saved and the last save time stays as it was, so
    // the next second tries again.
    if (isWaitingShown()) {
        m_saving = false;
        return;
    }
    bool namedNow = false;
    // An untitled project gets a free untitled name in the configured save folder, or in Documents
    // when none is configured.
    if (config.projectPath().isEmpty()) {
        QString folder;
        if (std::unique_ptr<QSettings> settings = kestrane::openSettings())
            folder = settings->value(QStringLiteral("GeneralSettings/savePath"), QString()).toString();
        // Without a chosen folder untitled work goes to Documents. Either
        // folder is made when it does not exist yet (a chosen one may have
        // been removed since, or be on a fresh account).
        if (folder.isEmpty())
            folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (!folder.isEmpty())
            QDir().mkpath(folder);
        const QString name = nextUntitledPath(folder);
        // An empty name (no usable folder) leaves the project untitled and skips this round.
        if (name.isEmpty()) {
            m_saving = false;
            return;
        }
        config.setProjectPath(folder + QLatin1Char('/') + name);
        namedNow = true;
    }
    if (!config.isSaved()) {
        const QString path = config.projectPath();
        const bool ok = config.saveProjectFile(path);
        // The time is updated even when the save fails, so a failing save is retried only after
        // another full interval, not every second.
        m_lastSaveTime = static_cast<uint>(now());
        if (ok) {
            qInfo().noquote() << "auto-saved" << path;
        } else {
            qWarning().noquote() << "auto-save to" << path << "failed";
            // An untitled project must not point at a file that was never written.
            if (namedNow)
                config.setProjectPath(QString());
        }
    } else {
        // A project with nothing to save also restarts the interval.
        m_lastSaveTime = static_cast<uint>(now());
    }
    m_saving = false;
}

// Hidden and system files count as taken; symbolic links are not listed. Example: with "无标题.vadra"
// and "无标题(2).vadra" present, the answer is "无标题(3).vadra". Only the name is returned, not the
// folder.
QString MainWidget::nextUntitledPath(const QString& folder) {
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return QString();
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System);
    const QString first = QStringLiteral("无标题.vadra");
    if (!names.contains(first))
        return first;
    for (int n = 2;; ++n) {
        const QString name = QStringLiteral("无标题(%1).vadra").arg(n);
        if (!names.contains(name))
            return name;
    }
}

void MainWidget::closeEvent(QCloseEvent* event) {
    // Every close of the window, including from the system, goes through quitProc; a refusal
    // ignores the event and the window stays open.
    if (quitProc())
        event->accept();
    else
        event->ignore();
}
