/*
 * A square handle on one of eight edge points of a media item, whose kind picks the point going
 * clockwise from the top middle (0) to the top left (7). It keeps the same size on screen: its
 * side in scene units is m_size divided by zoom(). place() runs on the scene's second advance
 * phase and moves it to its point. follow() keeps a separate TransparentItem at the same scene
 * position and visibility, showing the same cursor. A press records the media's geometry, and each
 * move hands the drag to the parent GraphicsItem's resizeByHandle.
 */
#include "kestrane/resizeitem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QTimer>

#include <cmath>

#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"

using namespace stage;

// It takes no item flags and sits at a z value above most items, showing the cursor of its handle
// kind.
TransparentItem::TransparentItem(int kind, QGraphicsItem* parent) : QGraphicsItem(parent) {
    setFlags(GraphicsItemFlags());
    setCursor(ResizeItem::cursorFor(kind));
    setZValue(1000009.0);
    setData(kHandleKey, QStringLiteral("transparentItem"));
}

QRectF TransparentItem::boundingRect() const { return QRectF(0, 0, m_size, m_size); }

ResizeItem::ResizeItem(int kind, int mediaId, QGraphicsItem* parent)
    : QGraphicsItem(parent), m_kind(kind), m_mediaId(mediaId) {
    setFlags(ItemIsMovable | ItemIsFocusable);
    setCursor(cursorFor(kind));
    setData(kHandleKey, QStringLiteral("resizeItem"));
    setAcceptHoverEvents(true);
}

// The double has no parent item, so the scene will not delete it: it is taken out of its scene and
// deleted here.
ResizeItem::~ResizeItem() {
    if (m_double) {
        if (m_double->scene()) m_double->scene()->removeItem(m_double);
        delete m_double;
    }
}

// Kinds 0 and 4 get the vertical cursor, 2 and 6 the horizontal one, 3 and 7 one diagonal, and 1,
// 5 and any other number the other diagonal.
Qt::CursorShape ResizeItem::cursorFor(int kind) {
    switch (kind) {
    case 0:
    case 4: return Qt::SizeVerCursor;
    case 2:
    case 6: return Qt::SizeHorCursor;
    case 3:
    case 7: return Qt::SizeFDiagCursor;
    default: return Qt::SizeBDiagCursor;
    }
}

// Example: with m_size 8 at zoom 2, s is 4; for kind 0 on a 100×50 source, p is (48, -4), which
// centres the handle just above the top edge.
void ResizeItem::place() {
    const MediaSource* rec = GConfig::instance().mediaSource(m_mediaId);
    if (!rec) return;
    const double s = m_size / zoom();
    const double W = rec->width, H = rec->height;
    QPointF p;
    switch (m_kind) {
    case 0: p = {(W - s) / 2, -s}; break;
    case 1: p = {W, -s}; break;
    case 2: p = {W, (H - s) / 2}; break;
    case 3: p = {W, H}; break;
    case 4: p = {(W - s) / 2, H}; break;
    case 5: p = {-s, H}; break;
    case 6: p = {-s, (H - s) / 2}; break;
    default: p = {-s, -s}; break;
    }
    // Placed again on every advance: only a change moves it (each move
    // takes the item out of the scene's index and draws it again).
    if (s == m_placedSize && p == pos()) return;
    // boundingRect() depends on the zoom, so the scene is told before the geometry moves.
    prepareGeometryChange();
    m_placedSize = s;
    setPos(p);
}

void ResizeItem::follow() {
    if (!scene()) return;
    // The double is made lazily and added straight to the scene, so it has no parent item.
    if (!m_double) {
        m_double = new TransparentItem(m_kind);
        scene()->addItem(m_double);
    }
    const QPointF target = scenePos();
    const QPointF now = m_double->scenePos();
    // It is moved only on a real change, and its visibility follows this handle's.
    if (std::abs(now.x() - target.x()) > 1e-12 || std::abs(now.y() - target.y()) > 1e-12) m_double->setPos(target);
    const bool visible = isVisible();
    if (m_double->isVisible() != visible) m_double->setVisible(visible);
}

void ResizeItem::advance(int phase) {
    if (phase == 1) place();
}

QRectF ResizeItem::boundingRect() const {
    const double s = m_size / zoom();
    return QRectF(0, 0, s, s);
}

void ResizeItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    painter->fillRect(boundingRect(), QColor(QStringLiteral("#f0f0f0")));
}

void ResizeItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event) { QGraphicsItem::hoverEnterEvent(event); }
void ResizeItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) { QGraphicsItem::hoverLeaveEvent(event); }

// Moves are measured from this press state, so a drag does not add up its steps. Selecting the
// media waits one event-loop turn and is skipped if the configured scene has changed by then.
void ResizeItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    m_pressScene = event->scenePos();
    const MediaSource rec = GConfig::instance().mediaRecord(m_mediaId);
    m_pressGeometry = QRectF(rec.x, rec.y, rec.width, rec.height);
    QGraphicsScene* sc = scene();
    const int id = m_mediaId;
    QTimer::singleShot(0, [sc, id] {
        if (GConfig::instance().scene != sc) return;
        if (QGraphicsItem* media = findItem(sc, id, kMediaType)) {
            media->setSelected(true);
            media->update();
        }
    });
    QGraphicsItem::mousePressEvent(event);
}

void ResizeItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    GConfig& g = GConfig::instance();
    // A media with effects is not resized: a tip is shown and the move does nothing.
    if (g.hasEffects(m_mediaId)) {
        GraphicsItem::showTip(QStringLiteral("当前媒体有特效，无法缩放"), event->scenePos());
        return;
    }
    if (auto* media = dynamic_cast<GraphicsItem*>(parentItem()))
        media->resizeByHandle(m_pressGeometry, m_pressScene, event->scenePos(), m_kind);
    g.requestRealtimeUpdate(false);
    g.setSaved(false);
}

void ResizeItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    // Hides any tip shown during the drag.
    GraphicsItem::hideTip();
    QGraphicsItem::mouseReleaseEvent(event);
}
