// A stage panel offscreen with the console's model behind it: fakes for the
// time axis, the main window, the side panels and the calibration dialogs,
// a recording preview, scripted prompts and chosen menu entries.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGraphicsSceneDragDropEvent>
#include <QGraphicsView>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <functional>
#include <map>

#include "kestrane/deviceitem.h"
#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/picturecache.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagemenu.h"
#include "kestrane/stagepanelhooks.h"
#include "kestrane/stagewidget.h"
#include "support/QtSpin.h"
#include "support/QtWidgetTestApp.h"
#include "support/RecordingPreview.h"
#include "support/ScriptedPrompts.h"
#include "support/support.h"

// The time axis: a number of layer rows, the current one, locks, the play position.
struct FakeAxis : TimeAxisHooks {
    int rows = 1;
    int current = 0;
    int nearRow = 0;      // what layerRowNear answers
    int currentRow = 0;   // what currentLayerRow answers
    QList<int> locked;
    int position = 0;
    QStringList calls;
    // Optional hook that removeMediaViews runs after logging, so a test can react to a removal,
    // for example by changing records; when it is empty only the log entry is made.
    std::function<void(int)> onRemoveViews;

    int playPosition() const override { return position; }
    int layerRowCount() const override { return rows; }
    int currentLayer() const override { return current; }
    int currentLayerRow() const override { return currentRow; }
    // The argument is ignored, so every position gets the same nearRow answer.
    int layerRowNear(int) const override { return nearRow; }
    // A row counts as locked when it appears anywhere in locked; duplicates make no difference.
    bool isLayerLocked(int row) const override { return locked.contains(row); }
    void pause() override { calls << "pause"; }
    void addItemToLayer(int id, int row, int layer) override {
        // Each call adds one line to calls, in call order; for example id 5, row 2, layer 0 logs
        // "addItemToLayer 5 2 0".
        calls << QStringLiteral("addItemToLayer %1 %2 %3").arg(id).arg(row).arg(layer);
    }
    void removeMediaViews(int id) override {
        calls << QStringLiteral("removeViews %1").arg(id);
        if (onRemoveViews) onRemoveViews(id);
    }
    void addAnchorAtCurrentTime(int kind, int row, const QList<double>& v) override {
        // QList::value gives 0 for a missing index, so a shorter list still logs four numbers; for
        // example kind 3, row 1 and {0.5} log "anchor 3 1 0.5 0".
        calls << QStringLiteral("anchor %1 %2 %3 %4").arg(kind).arg(row).arg(v.value(0)).arg(v.value(1));
    }
};

struct FakeWindow : MainWindowHooks {
    QList<bool> waiting;
    QList<int> updates;
    // Each call's argument is kept in order, so a test can check that waiting was shown and then
    // hidden.
    void showWaiting(bool show) override { waiting << show; }
    void mediaUpdateRequest(int kind) override { updates << kind; }
};

struct FakePanels : SidePanelHooks {
    bool hasDeviceTree() const override { return true; }
};

struct FakeCalibration : CalibrationHooks {
    QList<QList<int>> layouts;
    // Keeps every id list in call order; the parent widget is not used.
    void openMatrixLayout(const QList<int>& ids, QWidget*) override { layouts << ids; }
};

// One entry of a context menu as it was offered.
struct MenuEntry {
    QString text;
    bool enabled;
    bool visible;
};

// The fakes, preview and temp dir are members, so their addresses stay valid for as long as
// GConfig holds them during a test.
class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp();
        // GConfig is a singleton shared by all tests, so its records and settings are reset here
        // before each test.
        GConfig& g = GConfig::instance();
        g.media().clear();
        g.devices().clear();
        g.setStageZoomValue(0.125);
        g.setEditModeValue(1);
        g.setConnected(false);
        g.setMagnet(false);
        g.setHandToolValue(false);
        g.setMoveConstraint(0);
        g.setRealtimeUpdate(false);
        g.setPreviewPlaying(false);
        // The fakes are registered before the StageWidget is built, so anything the widget reads
        // from GConfig while it is being built finds them.
        g.setPreview(&preview);
        g.setTimeAxisHooks(&axis);
        g.setMainWindowHooks(&window);
        g.setSidePanelHooks(&panels);
        g.setCalibrationHooks(&calibration);
        widget = new StageWidget;
        // The panel hooks wrap the new widget and are then handed to GConfig as its stage hooks.
        hooks = new StagePanelHooks(widget);
        g.setStageHooks(hooks);
        widget->resize(1000, 700);
        widget->show();
        QApplication::setActiveWindow(widget);
        widget->view()->setFocus();
        // Menus are not shown. The runner clears menuEntries and records every non-separator
        // action. It then returns the first action whose text equals menuChoice, or nullptr when
        // none matches.
        stage::setMenuRunner([this](QMenu* menu, const QPoint&) -> QAction* {
            menuEntries.clear();
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) menuEntries.push_back({a->text(), a->isEnabled(), a->isVisible()});
            for (QAction* a : menu->actions())
                if (a->text() == menuChoice) return a;
            return nullptr;
        });
    }
    void TearDown() override {
        // The menu runner and GConfig's stage hooks are cleared before the widget and hooks are
        // deleted, so neither keeps a pointer to freed objects. processEvents then delivers events
        // that are still queued.
        stage::setMenuRunner({});
        GConfig& g = GConfig::instance();
        g.setStageHooks(nullptr);
        delete widget;
        delete hooks;
        g.media().clear();
        g.devices().clear();
        g.setTimeAxisHooks(nullptr);
        g.setMainWindowHooks(nullptr);
        g.setSidePanelHooks(nullptr);
        g.setCalibrationHooks(nullptr);
        g.setPreview(nullptr);
        QCoreApplication::processEvents();
    }

    Scene* scene() const { return widget->scene(); }
    StageView* view() const { return widget->view(); }

    // A device record of that size at a stage place, with its item.
    int addDevice(int w, int h, double x, double y, qint64 group = 0, const QString& name = "dev") {
        GConfig& g = GConfig::instance();
        const int id = g.nextDeviceId();
        DeviceRecord d;
        d.name = name;
        d.serverIp = "127.0.0.1";
        d.width = w;
        d.height = h;
        d.stageX = x;
        d.stageY = y;
        d.groupStamp = group;
        g.devices().insert(id, d);
        auto* item = new DeviceItem(id, true);
        item->setData(stage::kIdKey, id);
        item->setData(stage::kTypeKey, stage::kDeviceType);
        scene()->addItem(item);
        g.device(id)->stageItem = item;
        return id;
    }

    // A picture file of one colour.
    QString picture(int w, int h, const QColor& c, const QString& name = "pic.png") {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(c);
        // Files go to the test's temp dir; the format follows the name's suffix, and a second call
        // with the same name overwrites the file.
        const QString path = QString::fromStdString((dir / name.toStdString()).string());
        image.save(path);
        return path;
    }

    // A picture record placed on the stage with its item (kind 1).
    GraphicsItem* addPicture(double x, double y, double w, double h, int start = 0, int duration = 10000,
                             const QColor& c = Qt::red) {
        GConfig& g = GConfig::instance();
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = 1;
        // The file's pixel size is truncated, so w = 120.7 gives a 120-pixel-wide file while the
        // record keeps 120.7.
        m.path = picture(int(w), int(h), c, QStringLiteral("pic%1.png").arg(id));
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.nativeWidth = int(w);
        m.nativeHeight = int(h);
        m.start = start;
        m.duration = duration;
        m.layer = 0;
        m.id = id;
        // The record must be stored before addMediaItem, which builds the item for this id; the
        // lookup and cast below assume that item exists.
        g.setMediaRecord(m, id);
        hooks->addMediaItem(id);
        auto* item = dynamic_cast<GraphicsItem*>(scene()->stageItem(id, stage::kMediaType));
        item->show();
        return item;
    }

    // The mime of a drag from the media library.
    static QMimeData* mediaMime(const MediaSource& m, int selectedNum = 1, const QString& mediaType = "item") {
        // The caller owns the returned object; the drop data is carried as dynamic QObject
        // properties beside the text.
        auto* mime = new QMimeData;
        mime->setText(m.fileName);
        mime->setProperty("sourceType", QStringLiteral("media"));
        mime->setProperty("mediaType", mediaType);
        mime->setProperty("mediaSource", QVariant::fromValue(m));
        mime->setProperty("selectedNum", selectedNum);
        return mime;
    }

    // Delivers a drop of `mime` at a scene point; true when accepted by the drag test.
    bool dragOver(QMimeData* mime, const QPointF& at) {
        QGraphicsSceneDragDropEvent move(QEvent::GraphicsSceneDragMove);
        move.setScenePos(at);
        move.setMimeData(mime);
        // Acceptance is cleared first, so the result shows only whether the scene's handlers
        // accepted the move.
        move.setAccepted(false);
        QCoreApplication::sendEvent(scene(), &move);
        return move.isAccepted();
    }
    void drop(QMimeData* mime, const QPointF& at) {
        QGraphicsSceneDragDropEvent ev(QEvent::GraphicsSceneDrop);
        ev.setScenePos(at);
        ev.setMimeData(mime);
        // Unlike dragOver, this reports nothing back; tests check the effects instead.
        QCoreApplication::sendEvent(scene(), &ev);
    }

    // Mouse events on the view at scene points.
    void mouse(QEvent::Type type, const QPointF& scenePt, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The point is mapped through the view's current zoom and scroll, and events go to the
        // viewport, where QGraphicsView takes mouse input.
        const QPoint local = view()->mapFromScene(scenePt);
        QMouseEvent ev(type, QPointF(local), QPointF(view()->viewport()->mapToGlobal(local)), button, buttons, mods);
        QCoreApplication::sendEvent(view()->viewport(), &ev);
    }
    void drag(const QPointF& from, const QPointF& to, Qt::MouseButton button = Qt::LeftButton,
              Qt::KeyboardModifiers mods = Qt::NoModifier, int steps = 4) {
        mouse(QEvent::MouseButtonPress, from, button, button, mods);
        // Moves are evenly spaced and report the button as held; for example (0,0) to (100,0) in 4
        // steps moves through x = 25, 50, 75 and 100.
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::NoButton, button, mods);
        mouse(QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
    }
    void key(QEvent::Type type, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent ev(type, k, mods);
        // Key events go straight to the scene, not through the view.
        QCoreApplication::sendEvent(scene(), &ev);
    }

    // The scene drawn 1:1 in scene units from its corner, once the still
    // pictures it asks for have come (they are read off the GUI thread and
    // drawn when they arrive).
    QImage render(int w = 600, int h = 400) {
        QImage image = draw(w, h);
        kestrane::PictureCache& pictures = kestrane::PictureCache::instance();
        // The image is redrawn at most four more times, each after waiting for the cache to go
        // idle (30000 per wait, as spinUntil counts it), so there are at most five draws.
        for (int i = 0; i < 4 && pictures.busy(); ++i) {
            spinUntil([&] { return !pictures.busy(); }, 30000);
            image = draw(w, h);
        }
        return image;
    }
    // The scene drawn as it is now.
    QImage draw(int w = 600, int h = 400) {
        QImage image(w, h, QImage::Format_ARGB32);
        // Areas no item covers keep this fill colour. Source and target rectangles are equal, so
        // one scene unit becomes one pixel from the origin.
        image.fill(QColor("#191919"));
        QPainter p(&image);
        scene()->render(&p, QRectF(0, 0, w, h), QRectF(0, 0, w, h));
        return image;
    }
    static void save(const QImage& image, const QString& name) {
        // Images go under the build directory's artefacts folder, which is created when missing; a
        // name that is used again overwrites the file.
        const QString dirPath = QStringLiteral(SV_BINARY_DIR) + "/artefacts";
        QDir().mkpath(dirPath);
        image.save(dirPath + "/" + name + ".png");
    }

    // Holds the picture files that picture() and addPicture() write.
    testsupport::TempDir dir;
    RecordingPreview preview;
    FakeAxis axis;
    FakeWindow window;
    FakePanels panels;
    FakeCalibration calibration;
    StageWidget* widget = nullptr;
    StagePanelHooks* hooks = nullptr;
    // Text of the action the menu runner returns as if the user chose it.
    QString menuChoice;
    std::vector<MenuEntry> menuEntries;
};

inline bool near(QRgb c, const QColor& want, int tol = 40) {
    // Alpha is ignored and each channel may differ by up to tol; for example (230,20,20) against
    // red differs by 25, 20 and 20, which is within 40, so the result is true.
    return std::abs(qRed(c) - want.red()) <= tol && std::abs(qGreen(c) - want.green()) <= tol &&
           std::abs(qBlue(c) - want.blue()) <= tol;
}
