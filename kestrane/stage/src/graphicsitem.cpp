/*
 * Implements the stage item for one media entry. On each scene advance it reads its geometry,
 * layer, selection and time window from the media record in GConfig, and it writes drags, handle
 * resizes and arrow-key moves back into that record. Advance phase 0 refreshes the edit flags.
 * Phase 1 skips work when the item already matches the record, and otherwise places it again,
 * applying the position, opacity, rotation and scale effects at the play time. Press, move and
 * release share m_pressScene, m_rightDrag, m_fitRect and m_moved, and a right drag over a device
 * fits the media to it on release. Eight child ResizeItem handles show only for a single focused
 * selection without effects.
 */
#include "kestrane/graphicsitem.h"

#include <QApplication>
#include <QBitmap>
#include <QCursor>
#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSimpleTextItem>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "kestrane/gconfig.h"
#include "kestrane/resizeitem.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagemenu.h"

using namespace stage;

namespace {

// Shift+Alt, with or without Ctrl, on a press switches to media editing. The comparison is exact,
// so any other added modifier does not count.
constexpr Qt::KeyboardModifiers kSwitchMods = Qt::ShiftModifier | Qt::AltModifier;
constexpr Qt::KeyboardModifiers kSwitchModsCtrl = Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier;
// Magnet: edges closer than this (scene units) snap.
constexpr double kSnap = 10.0;

// The stage items of the scene that are selected media items.
QList<GraphicsItem*> selectedMedia(QGraphicsScene* scene) {
    // The type tag is checked before the dynamic_cast, so an item tagged as media that is not a
    // GraphicsItem is skipped. A null scene gives an empty list.
    QList<GraphicsItem*> out;
    if (!scene) return out;
    for (QGraphicsItem* item : scene->selectedItems())
        if (itemType(item) == kMediaType)
            if (auto* media = dynamic_cast<GraphicsItem*>(item)) out.append(media);
    return out;
}

// Scale-effect increments (0: unchanged) of a media now.
QPair<double, double> scaleEffect(int id) {
    // QList::value returns 0 past the end, so a media without scale keys gives {0, 0}.
    const QList<double> s = GConfig::instance().effectScaleAt(id);
    return {s.value(0), s.value(1)};
}

// Removes the selected media items: ids first, each looked up again,
// because removing one runs events that may change the selection.
void removeSelectedMedia(QGraphicsScene* scene) {
    GConfig& g = GConfig::instance();
    QList<int> ids;
    for (GraphicsItem* item : selectedMedia(scene)) ids.append(item->mediaId());
    // Playback is paused and the waiting indicator shown for the whole loop.
    g.pausePlayback();
    g.showWaiting(true);
    for (int id : ids) {
        // An id that an earlier removal, or the events it ran, already took away is skipped.
        if (!g.media().contains(id)) continue;
        g.removeMedia(id);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    g.showWaiting(false);
    // Afterwards the info is cleared, the side panel shows no media, and the time axis is
    // refreshed on the next turn of the event loop.
    g.clearStageInfo();
    g.showMediaLater(0, false);
    QTimer::singleShot(0, [] { GConfig::instance().timeAxisHooks().refreshTimeAxis(); });
}

}  // namespace

// A lower layer number gives a higher z. For example, layer 0 gets 999999 and layer 3 gets 999996,
// so layer 0 draws on top. The id and type data are what findItem, itemId and itemType look up.
GraphicsItem::GraphicsItem(int mediaId, QGraphicsItem* parent) : QGraphicsItem(parent), m_mediaId(mediaId) {
    GConfig& g = GConfig::instance();
    const MediaSource rec = g.mediaRecord(mediaId);
    setFlags(ItemIsMovable | ItemIsSelectable | ItemIsFocusable);
    setScale(rec.scale * zoom());
    setPos(toScene(rec.x), toScene(rec.y));
    setZValue(999999 - rec.layer);
    setData(kIdKey, mediaId);
    setData(kTypeKey, kMediaType);
    g.showStageInfo(mediaId, false);
    setCursor(Qt::ArrowCursor);
}

GraphicsItem::~GraphicsItem() {
    // The handles delete their cursor doubles.
    qDeleteAll(m_handles);
    m_handles.clear();
}

// The record's unzoomed size, with zoom applied through the item's scale. A missing record gives
// an empty rect.
QRectF GraphicsItem::boundingRect() const {
    const MediaSource* rec = GConfig::instance().mediaSource(m_mediaId);
    return rec ? QRectF(0, 0, rec->width, rec->height) : QRectF();
}

// While outside its time window the item has an empty shape, so it is never hit by the mouse or by
// shape-based item queries, even when it is shown because it is selected.
QPainterPath GraphicsItem::shape() const {
    QPainterPath path;
    if (!m_outOfWindow) path.addRect(boundingRect());
    return path;
}

// A missing record counts as unlocked.
bool GraphicsItem::layerLocked() const {
    GConfig& g = GConfig::instance();
    const MediaSource* rec = g.mediaSource(m_mediaId);
    return rec && g.isLayerLocked(rec->layer);
}

// ---------------------------------------------------------------------------
// Tick

void GraphicsItem::applyEditFlags() {
    // Only edit mode 1 makes the item movable, selectable and focusable. The flags are compared
    // first, so an unchanged tick does not call setFlags.
    const GraphicsItemFlags wanted = GConfig::instance().editMode() == 1
                                         ? GraphicsItemFlags(ItemIsMovable | ItemIsSelectable | ItemIsFocusable)
                                         : GraphicsItemFlags();
    if (flags() != wanted) setFlags(wanted);
}

// QGraphicsScene::advance calls every item with phase 0 and then phase 1, so the flags are settled
// before any item is placed.
void GraphicsItem::advance(int phase) {
    if (phase == 0) {
        applyEditFlags();
        return;
    }
    GConfig& g = GConfig::instance();
    const qint64 t = g.currentTime();
    // The fast check reads the record in place. A match means nothing to do, and noteApplied is
    // not called.
    if (const MediaSource* live = liveRecord(m_mediaId); live && placedAsRecord(*live, t)) return;
    // A copy: placing runs code (selection changes) that may edit the records.
    const MediaSource rec = g.mediaRecord(m_mediaId);
    showByWindow(!rec.hidden && rec.start <= t && t <= qint64(rec.start) + rec.duration, rec);
    applyRecordPlacement(rec);
    noteApplied();
}

// The pointer is valid only until the media map is next changed.
const MediaSource* GraphicsItem::liveRecord(int mediaId) {
    // Read only: no copy of the record, nor of the map if it is shared.
    const QMap<int, MediaSource>& media = GConfig::instance().media();
    const auto it = media.constFind(mediaId);
    return it == media.constEnd() ? nullptr : &it.value();
}

void GraphicsItem::noteApplied() {
    if (auto* s = dynamic_cast<Scene*>(scene())) s->notePlacementApplied();
}

// Each test compares one thing that showByWindow or applyRecordPlacement would set. The first
// mismatch sends the item through full placement.
bool GraphicsItem::placedAsRecord(const MediaSource& rec, qint64 t) const {
    // A focus request is carried out on every advance; effects move with
    // the play head.
    if (rec.focusRequest) return false;
    for (const QList<EffectKey>& keys : rec.effectsByKind)
        if (!keys.isEmpty()) return false;
    // The sum is widened to 64 bits. For example, with start 1000 and duration 500, t = 1500 is
    // inside and t = 1501 is outside.
    const bool inWindow = !rec.hidden && rec.start <= t && t <= qint64(rec.start) + rec.duration;
    // m_outOfWindow must be the opposite of inWindow.
    if (m_outOfWindow == inWindow) return false;
    if (!inWindow && m_shownWhileSelected != rec.selected) return false;
    if (isVisible() != (inWindow || rec.selected)) return false;
    if (isSelected() != rec.selected) return false;
    if (m_placedSize != QSizeF(rec.width, rec.height)) return false;
    const double z = zoom();
    if (scale() != rec.scale * z) return false;
    // The record position is valid here because the effects loop above already returned false for
    // any position keys.
    if (pos() != QPointF(rec.x * z + kMargin, rec.y * z + kMargin)) return false;
    if (zValue() != 999999 - rec.layer) return false;
    if (m_handCursor != GConfig::instance().handTool()) return false;
    // Without effects the item is opaque and untransformed.
    return opacity() == 1.0 && transform().isIdentity();
}

// Inside the window the item shows, and a pending focus request gives it focus and selection.
// Outside, it stays visible only while selected, and paintKeptFrame then draws just its outline.
void GraphicsItem::showByWindow(bool inWindow, const MediaSource& rec) {
    if (inWindow) {
        m_outOfWindow = false;
        m_shownWhileSelected = false;
        show();
        if (rec.focusRequest) {
            setFocus();
            setSelected(true);
        }
        return;
    }
    m_outOfWindow = true;
    m_shownWhileSelected = rec.selected;
    setVisible(rec.selected);
}

void GraphicsItem::applyRecordPlacement(const MediaSource& rec) {
    GConfig& g = GConfig::instance();
    // The record is the master of the selection.
    if (rec.selected != isSelected()) setSelected(rec.selected);
    const double z = zoom();
    setScale(rec.scale * z);
    double px = rec.x, py = rec.y;
    // With position keys, the position comes from the effect at the play time instead of the
    // record. Missing values give 0.
    if (!rec.effectsByKind.value(kestrane::EffectPosition).isEmpty()) {
        const QList<double> p = g.effectPosAt(m_mediaId);
        px = p.value(0);
        py = p.value(1);
    }
    setPos(px * z + kMargin, py * z + kMargin);
    setZValue(999999 - rec.layer);
    if (hasFocus()) setFocus();
    // The opacity effect is subtracted from full opacity. For example, 0.25 gives 0.75. Without
    // keys, opacity is 1.
    setOpacity(1.0 - g.effectOpacityAt(m_mediaId).value(0));
    const double r = g.effectRotationAt(m_mediaId).value(0);
    const auto [sx, sy] = scaleEffect(m_mediaId);
    // Scale and rotation act about the middle of the media: the matrix
    // works on the zoomed picture (Qt applies it after the item's scale).
    const QRectF b = boundingRect();
    // For example, width 200 at zoom 0.5 with the origin at 0 puts c.x at 50: the matrix moves
    // there, scales by 1 + sx, rotates by r, and moves back.
    const QPointF c(b.width() * z * 0.5 - transformOriginPoint().x(), b.height() * z * 0.5 - transformOriginPoint().y());
    QTransform m;
    m.translate(c.x(), c.y());
    m.scale(1 + sx, 1 + sy);
    m.rotate(r);
    m.translate(-c.x(), -c.y());
    // combine = false replaces the previous tick's matrix instead of stacking onto it.
    setTransform(m, false);
    const QSizeF size(rec.width, rec.height);
    if (size != m_placedSize) {
        // The bounding rect already follows the record: the scene indexes
        // and draws the item anew, and the handles go to the new edges.
        prepareGeometryChange();
        update();
        m_placedSize = size;
        layoutHandles();
    }
    const bool hand = g.handTool();
    if (hand != m_handCursor) {
        setCursor(hand ? handCursor() : QCursor(Qt::ArrowCursor));
        m_handCursor = hand;
    }
}

// ---------------------------------------------------------------------------
// Handles

void GraphicsItem::createHandles() {
    // The kind numbers follow resizeByHandle: 0 top, 1 top-right, 2 right, 3 bottom-right, 4
    // bottom, 5 bottom-left, 6 left, 7 top-left. m_handleOrder keeps the creation order, with the
    // four edges before the four corners.
    for (int kind : {0, 4, 6, 2, 7, 3, 1, 5}) {
        auto* h = new ResizeItem(kind, m_mediaId, this);
        // Shown by the item's own painting once it is selected with focus;
        // visible from the start, a new item would flash its handles.
        h->setVisible(false);
        m_handles.insert(kind, h);
        m_handleOrder.append(kind);
        h->place();
    }
}

void GraphicsItem::layoutHandles() {
    for (ResizeItem* h : m_handles) h->place();
}

void GraphicsItem::showHandles(bool show) {
    // A media with effects never shows handles. Only handles whose visibility differs are touched.
    if (show && GConfig::instance().hasEffects(m_mediaId)) show = false;
    for (ResizeItem* h : m_handles)
        if (h->isVisible() != show) h->setVisible(show);
}

bool GraphicsItem::handleHasFocus() const {
    for (ResizeItem* h : m_handles)
        if (h->hasFocus()) return true;
    return false;
}

// start is the record rect at the press, in stage units. The scene delta is divided by zoom, so at
// zoom 0.5 a 40-pixel drag is 80 units.
void GraphicsItem::resizeByHandle(const QRectF& start, const QPointF& pressScene, const QPointF& currentScene,
                                  int kind) {
    GConfig& g = GConfig::instance();
    MediaSource* rec = g.mediaSource(m_mediaId);
    if (!rec) return;
    const double z = zoom();
    const double dx = (currentScene.x() - pressScene.x()) / z;
    const double dy = (currentScene.y() - pressScene.y()) / z;
    const double x0 = start.x(), y0 = start.y(), w0 = start.width(), h0 = start.height();
    double x = x0, y = y0, w = w0, h = h0;
    const bool left = kind == 5 || kind == 6 || kind == 7;
    const bool right = kind == 1 || kind == 2 || kind == 3;
    const bool top = kind == 0 || kind == 1 || kind == 7;
    const bool bottom = kind == 3 || kind == 4 || kind == 5;
    // A size never falls below one stage unit: a drag past the opposite
    // edge stops there, with that edge where it was.
    if (left) {
        w = std::max(1.0, w0 - dx);
        x = x0 + w0 - w;
    } else if (right) {
        w = std::max(1.0, w0 + dx);
    }
    if (top) {
        h = std::max(1.0, h0 - dy);
        y = y0 + h0 - h;
    } else if (bottom) {
        h = std::max(1.0, h0 + dy);
    }
    // boundingRect reads the record, so the scene must be told before the record's size changes.
    prepareGeometryChange();
    const bool moved = x != rec->x || y != rec->y;
    rec->x = x;
    rec->y = y;
    rec->width = w;
    rec->height = h;
    if (moved) setPos(x * z + kMargin, y * z + kMargin);
    update();
    layoutHandles();
    if (isSelected()) showOwnInfo();
    // The side panel is refreshed later with the new size.
    g.showMediaLater(m_mediaId, false);
}

// ---------------------------------------------------------------------------
// Tip and highlights

void GraphicsItem::highlightDevices(const QList<int>& ids) {
    // Sets the highlight flag only on devices whose state changes, and repaints just their tiles.
    // An empty list clears every highlight.
    GConfig& g = GConfig::instance();
    for (auto it = g.devices().begin(); it != g.devices().end(); ++it) {
        const bool want = ids.contains(it.key());
        if (it->highlight == want) continue;
        it->highlight = want;
        if (QGraphicsItem* item = findItem(g.scene, it.key(), kDeviceType)) item->update();
    }
}

void GraphicsItem::showTip(const QString& text, const QPointF& scenePoint) {
    Scene* scene = GConfig::instance().scene;
    QGraphicsSimpleTextItem* tip = scene ? scene->tipItem() : nullptr;
    if (!tip) return;
    tip->setText(text);
    tip->setBrush(QColor(QStringLiteral("#b7b8b7")));
    // The shadow is created once and kept by the tip item across calls.
    if (!tip->graphicsEffect()) {
        auto* shadow = new QGraphicsDropShadowEffect;
        shadow->setOffset(-2, 2);
        shadow->setColor(QColor(QStringLiteral("#333")));
        tip->setGraphicsEffect(shadow);
    }
    QFont font = tip->font();
    font.setWeight(75);
    tip->setFont(font);
    // The tip sits 12 units to the right of the point.
    tip->setPos(scenePoint.x() + 12, scenePoint.y());
    tip->show();
}

void GraphicsItem::hideTip() {
    Scene* scene = GConfig::instance().scene;
    if (scene && scene->tipItem()) scene->tipItem()->hide();
}

void GraphicsItem::showOwnInfo() { GConfig::instance().showStageInfo(m_mediaId, false); }

// ---------------------------------------------------------------------------
// Mouse

void GraphicsItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    // A locked layer swallows the press, so the base class neither selects nor starts a move.
    if (layerLocked()) return;
    GConfig& g = GConfig::instance();
    // The press positions let moves lock an axis and place a right drag relative to where it
    // began.
    m_pressScene = event->scenePos();
    m_pressItem = scenePos();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // The switch happens only in edit mode 0. The scene is told that the press caused it.
    if ((mods == kSwitchMods || mods == kSwitchModsCtrl) && dynamic_cast<Scene*>(scene())) {
        if (g.editMode() == 0) {
            g.setMediaEditMode(1);
            static_cast<Scene*>(scene())->setSwitchedByPress(true);
        }
    }
    QGraphicsItem::mousePressEvent(event);
    m_fitRect = QRectF();
    // Every press starts a gesture of its own. A right press the item does
    // not take (device editing: it goes on to the tile under the item and
    // its menu) gets no release here, so nothing of it may outlive it.
    m_rightDrag = event->button() == Qt::RightButton && event->isAccepted();
    // A right press does not select through the base class, so it is selected and focused here.
    if (m_rightDrag) {
        setSelected(true);
        setFocus();
    }
}

// Scale effects grow a media about its middle, so half the growth sticks out past x and y. For
// example, width 100, zoom 1, sx 0.2 and x kMargin + 5 put the left edge at kMargin − 5, so the
// whole selection moves right by 5.
void GraphicsItem::clampSelectionToStage() {
    const double z = zoom();
    double minX = kMargin, minY = kMargin;
    const QList<GraphicsItem*> items = selectedMedia(scene());
    for (GraphicsItem* item : items) {
        const auto [sx, sy] = scaleEffect(item->mediaId());
        const QRectF b = item->boundingRect();
        minX = std::min(minX, item->x() - sx * z * b.width() * 0.5);
        minY = std::min(minY, item->y() - sy * z * b.height() * 0.5);
    }
    // minX starts at kMargin and only falls, so these are kMargin − min. When every edge is
    // inside, the shifts are 0 and nothing moves.
    const double shiftX = std::abs(minX - kMargin), shiftY = std::abs(minY - kMargin);
    if (shiftX == 0 && shiftY == 0) return;
    for (GraphicsItem* item : items) item->moveBy(shiftX, shiftY);
}

void GraphicsItem::fitToDeviceUnder(const QPointF& scenePos) {
    GConfig& g = GConfig::instance();
    int device = 0;
    // Takes the topmost device tile under the point with a positive id.
    for (QGraphicsItem* item : scene()->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder))
        if (itemType(item) == kDeviceType && itemId(item) > 0) {
            device = itemId(item);
            break;
        }
    const DeviceRecord* d = device ? g.device(device) : nullptr;
    if (!d) {
        highlightDevices({});
        m_fitRect = QRectF();
        hideTip();
        return;
    }
    // The device and the devices of its combination (same group stamp).
    QList<int> ids{device};
    if (d->groupStamp != 0)
        for (auto it = g.devices().constBegin(); it != g.devices().constEnd(); ++it)
            if (it.key() != device && it->groupStamp == d->groupStamp) ids.append(it.key());
    highlightDevices(ids);
    // With effects the devices stay highlighted and the tip explains the fit is refused, but no
    // fit rect is kept.
    if (g.hasEffects(m_mediaId)) {
        m_fitRect = QRectF();
        showTip(QStringLiteral("当前媒体有特效，无法自适应设备大小"), scenePos);
        return;
    }
    // The union of the devices' stage rects. For example, (0, 0, 100, 50) and (100, 0, 100, 50)
    // give (0, 0, 200, 50).
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int id : ids) {
        const DeviceRecord* r = g.device(id);
        x0 = std::min(x0, r->stageX);
        y0 = std::min(y0, r->stageY);
        x1 = std::max(x1, r->stageX + r->width);
        y1 = std::max(y1, r->stageY + r->height);
    }
    m_fitRect = QRectF(x0, y0, x1 - x0, y1 - y0);
}

void GraphicsItem::snapToNeighbours() {
    const QPointF before = pos();
    // Per axis the closest pair of edges under the threshold wins. An axis
    // without a match is tried again once the other axis has moved the item:
    // the move can bring neighbours into reach that were out of it.
    bool matched[2] = {false, false};
    for (bool again = true; again;) {
        again = false;
        for (int axis = 0; axis < 2; ++axis) {
            if (matched[axis]) continue;
            const QRectF mine = sceneBoundingRect();
            const QRectF area = mine.adjusted(-kSnap, -kSnap, kSnap, kSnap);
            const QList<QGraphicsItem*> near =
                scene()->items(area, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder);
            // best starts above the threshold, so any distance under kSnap qualifies.
            double best = 110.0, shift = 0.0;
            for (QGraphicsItem* other : near) {
                // Skips itself, other selected items (which move with it), items without a stage
                // type, and hidden items.
                if (other == this || other->isSelected() || itemType(other) < 0 || !other->isVisible()) continue;
                const QRectF r = other->sceneBoundingRect();
                // Both of this item's edges are compared with both of the other's. For example, my
                // left at 103 against its right at 100 gives d 3 and shift −3.
                const double a[2] = {axis == 0 ? mine.left() : mine.top(), axis == 0 ? mine.right() : mine.bottom()};
                const double b[2] = {axis == 0 ? r.left() : r.top(), axis == 0 ? r.right() : r.bottom()};
                for (double ea : a)
                    for (double eb : b) {
                        const double d = std::abs(ea - eb);
                        if (d < kSnap && d < best) {
                            best = d;
                            shift = eb - ea;
                        }
                    }
            }
            if (best >= kSnap) continue;
            matched[axis] = true;
            // Edges already flush count as matched but move nothing, so they do not trigger a
            // retry.
            if (std::abs(shift) <= 1e-12) continue;
            if (axis == 0)
                setX(x() + shift);
            else
                setY(y() + shift);
            // The loop ends because each axis moves at most once, and a retry is requested only
            // after a move.
            if (!matched[1 - axis]) again = true;
        }
    }
    // A multiple selection snaps as one block.
    const QPointF delta = pos() - before;
    if (delta.isNull()) return;
    for (GraphicsItem* item : selectedMedia(scene()))
        if (item != this) item->moveBy(delta.x(), delta.y());
}

void GraphicsItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (layerLocked()) return;
    GConfig& g = GConfig::instance();
    g.pausePlayback();
    QPointF p = event->scenePos();
    // Constraint 1 keeps the pointer on the press row, so moves are horizontal only. Constraint 2
    // keeps the press column.
    if (g.moveConstraint() == 1) p.setY(m_pressScene.y());
    if (g.moveConstraint() == 2) p.setX(m_pressScene.x());
    // The event is rewritten so the base class moves the selection along the constrained point.
    event->setScenePos(p);
    event->setPos(mapFromScene(p));
    // A right drag always carries this media alone.
    if (m_rightDrag) {
        scene()->clearSelection();
        setSelected(true);
    }
    QGraphicsItem::mouseMoveEvent(event);
    const double z = zoom();
    if (!m_rightDrag) {
        clampSelectionToStage();
    } else {
        const auto [sx, sy] = scaleEffect(m_mediaId);
        const QRectF b = boundingRect();
        // Offset from the press, kept at kMargin or more. Adding half the scale growth keeps the
        // grown picture's visible edge from passing the margin.
        const double x = std::max(kMargin, m_pressItem.x() + (p.x() - m_pressScene.x()));
        const double y = std::max(kMargin, m_pressItem.y() + (p.y() - m_pressScene.y()));
        setX(x + sx * z * b.width() * 0.5);
        setY(y + sy * z * b.height() * 0.5);
    }
    // Fitting is offered only when a single media is selected.
    if (m_rightDrag && scene()->selectedItems().size() == 1) fitToDeviceUnder(p);
    if (g.magnet()) {
        const MediaSource* rec = g.mediaSource(m_mediaId);
        // Snapping uses unrotated bounding rects, so media with rotation keys do not snap.
        if (rec && rec->effectsByKind.value(kestrane::EffectRotation).isEmpty()) snapToNeighbours();
    }
    writeBackPositions();
    if (isSelected()) showOwnInfo();
    g.showMediaLater(m_mediaId, false);
    // Only the first move of a gesture syncs the selection.
    if (!m_moved) {
        syncRecordSelection(true);
        g.syncTimelineSelection();
        m_moved = true;
    }
}

// Writes this item first, then the other selected items, converting scene positions to stage
// units.
void GraphicsItem::writeBackPositions() {
    GConfig& g = GConfig::instance();
    QList<GraphicsItem*> items{this};
    for (GraphicsItem* item : selectedMedia(scene()))
        if (item != this) items.append(item);
    for (GraphicsItem* item : items) {
        const int id = item->mediaId();
        MediaSource* rec = g.mediaSource(id);
        if (!rec) continue;
        const double x = toStage(item->x()), y = toStage(item->y());
        if (rec->effectsByKind.value(kestrane::EffectPosition).isEmpty()) {
            rec->x = x;
            rec->y = y;
            continue;
        }
        // Under position keys the move edits the key at the play position,
        // or adds one there.
        const int at = g.currentTime() - rec->start;
        bool found = false;
        for (EffectKey& key : rec->effects)
            if (key.kind == kestrane::EffectPosition && key.time == at) {
                key.value1 = x;
                key.value2 = y;
                found = true;
            }
        if (!found) g.addAnchorAtCurrentTime(kestrane::EffectPosition, rec->layer, {x, y});
        // The record is looked up again after the add, which goes through GConfig, before the
        // position index is rebuilt.
        if ((rec = g.mediaSource(id))) rec->rebuildEffectIndex(kestrane::EffectPosition);
    }
}

// Clears the selected flag in other media records. With keepStageSelection, records whose stage
// item is still selected are spared.
void GraphicsItem::syncRecordSelection(bool keepStageSelection) {
    GConfig& g = GConfig::instance();
    for (auto it = g.media().begin(); it != g.media().end(); ++it) {
        if (it.key() == m_mediaId || !it->selected) continue;
        if (keepStageSelection) {
            QGraphicsItem* item = findItem(scene(), it.key(), kMediaType);
            if (item && item->isSelected()) continue;
        }
        it->selected = false;
    }
}

void GraphicsItem::applyFitRect() {
    // Only a fit rect with positive size applies, so a null rect from a press, a refusal or a
    // missed device does nothing.
    if (!(m_fitRect.width() > 0 && m_fitRect.height() > 0)) return;
    MediaSource* rec = GConfig::instance().mediaSource(m_mediaId);
    if (!rec) return;
    prepareGeometryChange();
    rec->x = m_fitRect.x();
    rec->y = m_fitRect.y();
    rec->width = m_fitRect.width();
    rec->height = m_fitRect.height();
    setPos(toScene(rec->x), toScene(rec->y));
    layoutHandles();
}

void GraphicsItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    GConfig& g = GConfig::instance();
    // The right-drag flag is cleared before any early return, so it never outlives the release.
    const bool wasRightDrag = m_rightDrag;
    m_rightDrag = false;
    hideTip();
    if (g.editMode() == 0) {
        // Ignored in edit mode 0, so the release goes on to whatever lies under the item.
        event->ignore();
        return;
    }
    if (layerLocked()) return;
    highlightDevices({});
    // A right release without a fit opens the menu, but only on a selected item. m_moved is reset
    // because no drag finishes here.
    if (event->button() == Qt::RightButton && m_fitRect.isNull()) {
        if (isSelected()) {
            g.pausePlayback();
            m_moved = false;
            openContextMenu(event->screenPos());
        }
        return;
    }
    QGraphicsItem::mouseReleaseEvent(event);
    // A fit applies only after a right drag, and m_fitRect is cleared either way.
    if (wasRightDrag) applyFitRect();
    m_fitRect = QRectF();
    // The side panel shows the size the fit (or the drag) left.
    if (m_moved) g.showMediaLater(m_mediaId, false);
    if (m_moved) {
        g.requestRealtimeUpdate(false);
        g.setSaved(false);
    }
    g.syncSelectionLater();
    if (!m_moved) {
        syncRecordSelection(true);
        g.syncTimelineSelection();
    }
    m_moved = false;
    // A plain click leaves only this media selected; Ctrl keeps the others.
    if (event->modifiers() != Qt::ControlModifier) syncRecordSelection(false);
}

void GraphicsItem::openContextMenu(const QPoint& screenPos) {
    GConfig& g = GConfig::instance();
    // The record is copied for the enable check. The action branches below look the record up
    // again by id.
    const MediaSource rec = g.mediaRecord(m_mediaId);
    QMenu menu;
    QAction* del = menu.addAction(QStringLiteral("删除"));
    QAction* restore = menu.addAction(QStringLiteral("恢复原始尺寸"));
    QAction* props = menu.addAction(QStringLiteral("属性"));
    // For example, a width of 1920.4 rounds to 1920, so against a native width of 1920 the action
    // is disabled.
    restore->setEnabled(!(qRound(rec.width) == rec.nativeWidth && qRound(rec.height) == rec.nativeHeight));
    QAction* chosen = runMenu(&menu, screenPos);
    if (!chosen) return;
    const int id = m_mediaId;
    if (chosen == del) {
        QGraphicsScene* sc = scene();
        QTimer::singleShot(0, [sc, id] {
            // The scene may have lost the item (or be gone) meanwhile.
            if (GConfig::instance().scene == sc && findItem(sc, id, kMediaType)) removeSelectedMedia(sc);
        });
        g.clearStageInfo();
        g.showMediaLater(0, false);
    } else if (chosen == restore) {
        // Fetched again after the menu closes, since the record may be gone by then.
        MediaSource* r = g.mediaSource(id);
        if (!r) return;
        prepareGeometryChange();
        r->width = r->nativeWidth;
        r->height = r->nativeHeight;
        update();
        layoutHandles();
        g.showMediaLater(id, false);
        g.requestRealtimeUpdate(false);
        g.setSaved(false);
    } else if (chosen == props) {
        g.showMediaLater(id, true);
    }
}

void GraphicsItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    if (GConfig::instance().editMode() == 0) {
        event->ignore();
        return;
    }
    if (layerLocked()) return;
    QGraphicsItem::mouseDoubleClickEvent(event);
    // The same call as the menu's third action.
    GConfig::instance().showMediaLater(m_mediaId, true);
}

// ---------------------------------------------------------------------------
// Keys

void GraphicsItem::keyPressEvent(QKeyEvent* event) {
    if (layerLocked()) return;
    GConfig& g = GConfig::instance();
    g.pausePlayback();
    const int lock = g.moveConstraint();
    int dx = 0, dy = 0;
    bool arrow = true;
    switch (event->key()) {
    // Lock 2 disables horizontal key moves and lock 1 vertical ones, the same meaning as for mouse
    // moves.
    case Qt::Key_Left: dx = lock == 2 ? 0 : -1; break;
    case Qt::Key_Right: dx = lock == 2 ? 0 : 1; break;
    case Qt::Key_Up: dy = lock == 1 ? 0 : -1; break;
    case Qt::Key_Down: dy = lock == 1 ? 0 : 1; break;
    default: arrow = false;
    }
    if (dx || dy)
        for (GraphicsItem* item : selectedMedia(scene())) {
            // Each arrow key moves the whole selection by one scene unit on one axis.
            if (dy)
                item->setY(item->y() + dy);
            else
                item->setX(item->x() + dx);
        }
    // The write-back and panel refresh run for every key. Only an actual move marks the project
    // unsaved.
    writeBackPositions();
    if (isSelected()) showOwnInfo();
    g.showMediaLater(m_mediaId, false);
    g.requestRealtimeUpdate(false);
    if (dx || dy) g.setSaved(false);
    // Keys other than arrows go to the base class.
    if (!arrow) QGraphicsItem::keyPressEvent(event);
}

void GraphicsItem::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // After the event: the removal deletes this item.
        if (layerLocked()) return;
        // The scene is captured by pointer and compared later, so a scene replaced in the meantime
        // is left alone.
        QGraphicsScene* sc = scene();
        QTimer::singleShot(0, [sc] {
            if (GConfig::instance().scene == sc) removeSelectedMedia(sc);
        });
        return;
    }
    QGraphicsItem::keyReleaseEvent(event);
}

void GraphicsItem::deleteSelected() {
    if (layerLocked()) return;
    // Unlike the key and menu paths, this removes at once, without waiting for the event loop.
    removeSelectedMedia(scene());
}

QVariant GraphicsItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemSelectedHasChanged) {
        GConfig& g = GConfig::instance();
        update();
        MediaSource* rec = g.mediaSource(m_mediaId);
        // Gaining selection marks the record and points the info, timeline and side panel at this
        // media.
        if (value.toBool()) {
            if (rec) rec->selected = true;
            g.showStageInfo(m_mediaId, false);
            g.selectTimelineMedia(m_mediaId);
            g.showMediaLater(m_mediaId, false);
        } else {
            // The record's flag is kept when the item is hidden, when a focus request is pending,
            // or when its flags are off, since Qt also deselects items that are hidden or lose
            // ItemIsSelectable.
            if (rec && isVisible() && !rec->focusRequest && flags() != GraphicsItemFlags()) rec->selected = false;
            g.clearStageInfo();
            g.selectTimelineMedia(0);
            g.showMediaLater(0, false);
        }
    }
    return QGraphicsItem::itemChange(change, value);
}

// ---------------------------------------------------------------------------
// Painting shared by the picture and video items

bool GraphicsItem::paintKeptFrame(QPainter* painter) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::Antialiasing);
    // Returns true when it drew only the outline.
    if (!(m_outOfWindow && m_shownWhileSelected)) return false;
    // Outside its time window and kept visible by its selection: only the
    // dashed outline, one pixel on screen.
    QPen pen(QColor(QStringLiteral("#aeaeae")), int(1.0 / scale()), Qt::DashLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(boundingRect());
    showHandles(false);
    return true;
}

void GraphicsItem::paintSelection(QPainter* painter) {
    if (!isSelected()) {
        showHandles(false);
        return;
    }
    double base = 1.0;
    // Focus on the item or on one of its handles thickens the frame to 2, and shows the handles
    // only for a single selection.
    if (!hasFocus() && !handleHasFocus()) {
        showHandles(false);
    } else {
        showHandles(scene() && scene()->selectedItems().size() == 1);
        base = 2.0;
    }
    const auto [sx, sy] = scaleEffect(m_mediaId);
    // The widths are divided by the item's scale and by the scale effect, so the frame keeps its
    // screen width. For example, base 2 at scale 0.5 is 4 item units.
    const double wv = base / scale() / (1 + sx);
    const double wh = base / scale() / (1 + sy);
    const QRectF b = boundingRect();
    const QColor yellow(QStringLiteral("#feff01"));
    painter->setPen(QPen(yellow, wv, Qt::SolidLine, Qt::FlatCap));
    // Each line is inset by half its width, so the stroke stays inside the bounding rect.
    painter->drawLine(QPointF(wv / 2, 0), QPointF(wv / 2, b.height()));
    painter->drawLine(QPointF(b.width() - wv / 2, 0), QPointF(b.width() - wv / 2, b.height()));
    painter->setPen(QPen(yellow, wh, Qt::SolidLine, Qt::FlatCap));
    painter->drawLine(QPointF(0, wh / 2), QPointF(b.width(), wh / 2));
    painter->drawLine(QPointF(0, b.height() - wh / 2), QPointF(b.width(), b.height() - wh / 2));
}
