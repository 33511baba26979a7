/*
 * Passes the stage panel's calls through to the stage widget `m_widget` and its `Scene`, covering
 * the title, the X/Y/Z info fields, zoom, scrolling, selection, and adding or removing media and
 * device items. Items are found by the id and type stored under `kIdKey` and `kTypeKey`, through
 * `Scene::stageItem`. Media items added here start hidden, while the scene's own drop path shows
 * and selects its item. Each device command goes to the `DeviceItem` with that id and does nothing
 * when the stage has no such item.
 */
#include "kestrane/stagepanelhooks.h"

#include <QCursor>
#include <QLabel>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>

#include "kestrane/deviceitem.h"
#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/picitem.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagewidget.h"
#include "kestrane/videoitem.h"

using namespace stage;

namespace {

// Null when no item has the id or when the item found is not a `DeviceItem`.
DeviceItem* deviceItem(Scene* scene, int id) { return dynamic_cast<DeviceItem*>(scene->stageItem(id, kDeviceType)); }

// Kind 1 makes a picture item and kind 0 a video item; any other kind returns null and adds
// nothing to the scene. The id and type data are what `stageItem`, `itemId` and `itemType` later
// find it by.
GraphicsItem* makeMediaItem(Scene* scene, int id) {
    const MediaSource rec = GConfig::instance().mediaRecord(id);
    GraphicsItem* item = nullptr;
    if (rec.kind == 1)
        item = new PicItem(id);
    else if (rec.kind == 0)
        item = new VideoItem(id);
    if (!item) return nullptr;
    item->setData(kIdKey, id);
    item->setData(kTypeKey, kMediaType);
    scene->addItem(item);
    return item;
}

// Ids of the media that have an item on the stage.
QSet<int> mediaOnStage(Scene* scene) {
    // A set, so a media id held by more than one item is counted once.
    QSet<int> ids;
    for (QGraphicsItem* item : scene->items(Qt::SortOrder(-1)))
        if (itemType(item) == kMediaType) ids.insert(itemId(item));
    return ids;
}

}  // namespace

void StagePanelHooks::setTitleText(const QString& text) { m_widget->titleLabel()->setText(text); }

void StagePanelHooks::setItemInfo(int id, bool isDevice, double x, double y, double z) {
    m_widget->setItemInfo(id, isDevice, x, y, z);
}

void StagePanelHooks::clearItemInfo() { m_widget->clearItemInfo(); }
void StagePanelHooks::resetScaleCombo() { m_widget->resetScaleCombo(); }
void StagePanelHooks::setScaleIndex(int index) { m_widget->setScaleIndex(index); }

// The horizontal value comes from the panel's own scroll bar, which the widget keeps in step with
// the view's hidden one; the vertical value comes from the view.
StageViewport StagePanelHooks::viewport() const {
    StageViewport v;
    v.hScroll = m_widget->horizontalBar()->value();
    v.vScroll = m_widget->view()->verticalScrollBar()->value();
    v.width = m_widget->view()->viewport()->width();
    v.height = m_widget->view()->viewport()->height();
    return v;
}

// The zoom itself is read back from `GConfig` by `updateSceneRect`; this only rebuilds the scene
// rect and then the scroll range that depends on it.
void StagePanelHooks::applyZoom(double) {
    m_widget->view()->updateSceneRect();
    m_widget->updateScrollRange();
}

void StagePanelHooks::setScrollValues(int h, int v) {
    m_widget->view()->verticalScrollBar()->setValue(v);
    m_widget->setHorizontalScrollValue(h);
}

void StagePanelHooks::showCustomScale(double zoom) { m_widget->showCustomScale(zoom); }

void StagePanelHooks::setHandCursor(bool on) {
    QWidget* viewport = m_widget->view()->viewport();
    if (on)
        viewport->setCursor(handCursor());
    else
        viewport->unsetCursor();
}

void StagePanelHooks::advanceScene() { m_widget->scene()->advance(); }
// `drawChanges` redraws only when the zoom, the edit mode or the hand tool differ from the last
// draw.
void StagePanelHooks::updateScene() { m_widget->scene()->drawChanges(); }
void StagePanelHooks::clearStage() { m_widget->scene()->clearStage(); }
void StagePanelHooks::clearStageSelection() { m_widget->scene()->clearSelection(); }

QList<int> StagePanelHooks::selectedMediaIds() const {
    QList<int> ids;
    for (QGraphicsItem* item : m_widget->scene()->selectedItems())
        if (itemType(item) == kMediaType) ids.append(itemId(item));
    return ids;
}

// Walks up from the focused item to the first ancestor with a type of 0 or more, so a focused
// handle reports its media; with no such item the reference is empty.
StageItemRef StagePanelHooks::focusItem() const {
    QGraphicsItem* item = m_widget->scene()->focusItem();
    while (item && itemType(item) < 0) item = item->parentItem();
    return item ? StageItemRef{itemId(item), itemType(item)} : StageItemRef{};
}

QList<StageItemRef> StagePanelHooks::selectedItems() const {
    QList<StageItemRef> out;
    // Items with a negative type, such as handles, are left out.
    for (QGraphicsItem* item : m_widget->scene()->selectedItems())
        if (itemType(item) >= 0) out.append({itemId(item), itemType(item)});
    return out;
}

// Only the first selected media item is told to delete, and the loop stops there; what that item
// removes is up to its `deleteSelected`.
void StagePanelHooks::deleteSelectedMedia() {
    for (QGraphicsItem* item : m_widget->scene()->selectedItems())
        if (auto* media = dynamic_cast<GraphicsItem*>(item)) {
            media->deleteSelected();
            return;
        }
}

void StagePanelHooks::deleteSelectedDevices() {
    for (QGraphicsItem* item : m_widget->scene()->selectedItems())
        if (auto* device = dynamic_cast<DeviceItem*>(item)) {
            device->deleteSelected();
            return;
        }
}

void StagePanelHooks::setMediaItemSelected(int mediaId, bool selected) {
    if (QGraphicsItem* item = m_widget->scene()->stageItem(mediaId, kMediaType)) item->setSelected(selected);
}

void StagePanelHooks::alignStageItems(int mode) { m_widget->scene()->alignSelectedItems(mode); }

void StagePanelHooks::removeMediaItem(int mediaId) {
    Scene* scene = m_widget->scene();
    // Loops until `stageItem` finds none, so every item carrying this id goes, not only the first.
    while (QGraphicsItem* item = scene->stageItem(mediaId, kMediaType)) {
        scene->removeItem(item);
        delete item;
    }
}

void StagePanelHooks::addMediaItem(int mediaId) {
    Scene* scene = m_widget->scene();
    // Already on the stage: nothing is added twice.
    if (scene->stageItem(mediaId, kMediaType)) return;
    if (GraphicsItem* item = makeMediaItem(scene, mediaId)) item->hide();
}

void StagePanelHooks::addMediaItems(const QList<int>& mediaIds) {
    // One look at the scene for all of them: a lookup per media made
    // opening a large show quadratic in its media.
    Scene* scene = m_widget->scene();
    QSet<int> present = mediaOnStage(scene);
    for (int id : mediaIds)
        if (!present.contains(id)) {
            // Adding each new id to the set also skips an id listed twice in `mediaIds`.
            present.insert(id);
            if (GraphicsItem* item = makeMediaItem(scene, id)) item->hide();
        }
}

void StagePanelHooks::createVideoItems() {
    QList<int> videos;
    for (int id : GConfig::instance().mediaIds())
        if (const MediaSource* rec = GConfig::instance().mediaSource(id); rec && rec->kind == 0) videos.append(id);
    addMediaItems(videos);
}

void StagePanelHooks::addDeviceItem(int deviceId) { m_widget->scene()->addDeviceItem(deviceId); }

void StagePanelHooks::addLoadedDeviceItem(int deviceId) {
    // The file's position stands; the selection and the edit mode stay as
    // the loader left them.
    Scene* scene = m_widget->scene();
    DeviceRecord* rec = GConfig::instance().device(deviceId);
    if (!rec || scene->stageItem(deviceId, kDeviceType)) return;
    auto* item = new DeviceItem(deviceId, true);
    item->setData(kIdKey, deviceId);
    item->setData(kTypeKey, kDeviceType);
    scene->addItem(item);
    // The record points back at its item; `removeDeviceItem` clears that pointer again.
    if ((rec = GConfig::instance().device(deviceId))) rec->stageItem = item;
}
void StagePanelHooks::selectStageDevice(int deviceId) { m_widget->scene()->selectDeviceItem(deviceId); }

void StagePanelHooks::removeDeviceItem(int deviceId) {
    Scene* scene = m_widget->scene();
    while (QGraphicsItem* item = scene->stageItem(deviceId, kDeviceType)) {
        scene->removeItem(item);
        delete item;
    }
    // After every item of the id is gone, the record no longer points at a deleted item.
    if (DeviceRecord* d = GConfig::instance().device(deviceId)) d->stageItem = nullptr;
}

// Each device command below is a no-op when the device has no item on the stage.
void StagePanelHooks::runDeviceMatrixLayout(int deviceId) {
    if (DeviceItem* d = deviceItem(m_widget->scene(), deviceId)) d->openMatrixLayout();
}
void StagePanelHooks::runDeviceColorCorrection(int deviceId) {
    if (DeviceItem* d = deviceItem(m_widget->scene(), deviceId)) d->openColorCorrection();
}
void StagePanelHooks::runDeviceGeometryCorrection(int deviceId) {
    if (DeviceItem* d = deviceItem(m_widget->scene(), deviceId)) d->openGeometryCorrection();
}
void StagePanelHooks::combineDevice(int deviceId) {
    if (DeviceItem* d = deviceItem(m_widget->scene(), deviceId)) d->combine();
}
void StagePanelHooks::uncombineDevice(int deviceId) {
    if (DeviceItem* d = deviceItem(m_widget->scene(), deviceId)) d->uncombine();
}
