/*
 * Draws one media record from GConfig as a bar on a layer strip. Its start and duration in ms are
 * turned into pixels by RulerWidget and shifted by m_margin. A media id below 1 makes a folder
 * placeholder that spans the bars of the group's child layers. A press updates the selection flags
 * in GConfig. Moves then either shift or trim the bar within its neighbours and write the new
 * times back, or, once the pointer leaves vertically, start a drag that carries the media id. A
 * dotted guide on the time axis follows the bar's left edge while it is pressed, and deletions are
 * kept from nesting by g_deleting.
 */
#include "kestrane/layermedia.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

#include "kestrane/axismath.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layertable.h"
#include "kestrane/rulerwidget.h"
#include "kestrane/timeaxiswidget.h"

using namespace kestrane;

namespace {

const char* const kMediaStyle = ".LayerMedia{border: 1px solid #c8c8c8;border-radius: 2px;background:#527098;}";
const char* const kSelectedStyle = ".LayerMedia{border: 2px solid #ffff00;border-radius: 2px;background:#527098;}";
const char* const kFolderStyle = ".LayerMedia{border: 1px solid #c8c8c8;border-radius: 2px;background:#787878;}";

// A delete runs event loops, in which another delete could start.
bool g_deleting = false;

// Removes every selected media. Nothing here touches a bar afterwards: the
// bars of removed media go away during the removal.
bool removeSelectedMedia() {
    GConfig& config = GConfig::instance();
    // Ids are gathered first, so no removal runs while the media list is being walked.
    QList<int> ids;
    for (int id : config.mediaIds())
        if (const MediaSource* rec = config.mediaSource(id); rec && rec->selected)
            ids << id;
    for (int id : ids) {
        config.removeMedia(id);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    if (!ids.isEmpty()) {
        GConfig::instance().showStageInfo(0, false);
        GConfig::instance().showMediaLater(0, false);
    }
    // Queued on qApp, so the fit runs after this call stack and does not depend on any bar still
    // existing.
    QTimer::singleShot(0, qApp, [] { GConfig::instance().fitTimelineLength(0); });
    // True when at least one media was selected and removed.
    return !ids.isEmpty();
}

}  // namespace

LayerMedia::LayerMedia(int mediaId, LayerPanel* strip) : QWidget(strip), m_mediaId(mediaId), m_strip(strip) {
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    // A placeholder stays hidden until updateGeometry finds child bars to span.
    if (mediaId < 1) {
        setStyleSheet(QString::fromLatin1(kFolderStyle));
        hide();
    } else {
        updateGeometry();
    }
    // Keeps the bar beneath its sibling widgets on the strip.
    lower();
}

// The guide is parented to the time axis rather than this bar, so it is deleted here. It is held
// as a QPointer, which is null if the axis went first.
LayerMedia::~LayerMedia() { delete m_guide.data(); }

QString LayerMedia::stripRule() { return QString::fromLatin1(kMediaStyle); }

// A placeholder reports start 0 and duration 0.
int LayerMedia::start() const { return m_mediaId > 0 ? GConfig::instance().mediaRecord(m_mediaId).start : 0; }
int LayerMedia::duration() const { return m_mediaId > 0 ? GConfig::instance().mediaRecord(m_mediaId).duration : 0; }

void LayerMedia::updateGeometry() {
    if (m_mediaId > 0) {
        const MediaSource rec = GConfig::instance().mediaRecord(m_mediaId);
        setGeometry(RulerWidget::toPixel(rec.start) + m_margin, 0, RulerWidget::toPixel(rec.duration),
                    m_strip->height());
        return;
    }
    // A group's placeholder spans the bars of the group's layers.
    const LayerTable* table = GConfig::instance().layerTable;
    const int row = table ? table->rowOfStrip(m_strip) : -1;
    if (row < 0) {
        hide();
        return;
    }
    // The placeholder takes the smallest left and largest right edge over all real bars of the
    // child layers. Example: child bars at pixels [100, 160) and [140, 300) give x 100 and width
    // 200. With none found, it hides.
    bool found = false;
    int left = 0;
    int right = 0;
    for (int child : table->childRows(row)) {
        const LayerPanel* strip = table->strip(child);
        if (!strip)
            continue;
        for (const LayerMedia* bar : strip->mediaItems()) {
            if (bar->mediaId() <= 0)
                continue;
            const MediaSource rec = GConfig::instance().mediaRecord(bar->mediaId());
            const int a = RulerWidget::toPixel(rec.start) + m_margin;
            const int b = a + RulerWidget::toPixel(rec.duration);
            left = found ? std::min(left, a) : a;
            right = found ? std::max(right, b) : b;
            found = true;
        }
    }
    if (!found) {
        hide();
        return;
    }
    setGeometry(left, 0, right - left, m_strip->height());
    show();
}

void LayerMedia::setSelected(bool selected) {
    // Placeholders never show selection, and the sheet is set only on a change. Deselecting clears
    // the bar's own sheet.
    if (m_mediaId <= 0 || selected == m_selectedLook)
        return;
    m_selectedLook = selected;
    setStyleSheet(selected ? QString::fromLatin1(kSelectedStyle) : QString());
    if (selected)
        emit m_strip->currentLayerChecked();
}

// Collects the other real bars on the same strip and gets the free range around this bar's start
// in ms. high is -1 when the code finds no bar on the right.
void LayerMedia::neighbourLimits(int* low, int* high) const {
    QList<axis::MediaSpan> others;
    for (const LayerMedia* bar : m_strip->mediaItems())
        if (bar != this && bar->mediaId() > 0)
            others << axis::MediaSpan{bar->start(), bar->duration()};
    const axis::Limits limits = axis::neighbourLimits(start(), others);
    *low = limits.low;
    *high = limits.high ? *limits.high : -1;
}

// Only clears the flag on other media; callers set the flag on mediaId themselves.
void LayerMedia::selectOnly(int mediaId) {
    GConfig& config = GConfig::instance();
    for (auto it = config.media().begin(); it != config.media().end(); ++it)
        if (it.key() != mediaId)
            it->selected = false;
}

// A placeholder is never locked; a real bar follows the lock of the layer stored in its record.
bool LayerMedia::rowLocked() const {
    const TimeAxisWidget* axis = GConfig::instance().timeAxis;
    return axis && m_mediaId > 0 && axis->isLayerLocked(GConfig::instance().mediaRecord(m_mediaId).layer);
}

// gx is the bar's left edge in axis coordinates. Example: origin 200, scroll 50 and x 120 give
// 270. The guide is placed only when it lies right of the origin and within the axis width. This
// hides it otherwise but never shows it; callers do that.
bool LayerMedia::placeGuide() {
    TimeAxisWidget* axis = GConfig::instance().timeAxis;
    if (!axis || !m_guide)
        return false;
    const int gx = m_axisOrigin - m_strip->scrollOffset() + x();
    if (gx > m_axisOrigin && gx <= axis->width()) {
        m_guide->setGeometry(gx, m_guideTop, m_guideWidth, axis->height() - 34);
        return true;
    }
    m_guide->hide();
    return false;
}

// Only effect strips already made for the media's layer are laid out again.
void LayerMedia::relayoutEffects() {
    const LayerTable* table = GConfig::instance().layerTable;
    if (!table || m_mediaId <= 0)
        return;
    for (int row : table->effectRows(GConfig::instance().mediaRecord(m_mediaId).layer))
        if (EffectLayerPanel* strip = table->madeEffectStrip(row))
            strip->relayout();
}

void LayerMedia::mousePressEvent(QMouseEvent* event) {
    // Focus is taken before the lock check, so a Delete key release still reaches this bar on a
    // locked row, where keyReleaseEvent then ignores it.
    setFocus(Qt::MouseFocusReason);
    if (rowLocked())
        return;
    GConfig& config = GConfig::instance();
    MediaSource* rec = config.mediaSource(m_mediaId);
    // Ctrl+left adds to the selection. Right on an unselected bar makes it the only one, and right
    // on a selected bar keeps the group. Any other press makes this bar the only one.
    if (event->modifiers() == Qt::ControlModifier && event->button() == Qt::LeftButton) {
        if (rec)
            rec->selected = true;
    } else if (event->button() == Qt::RightButton) {
        if (rec && !rec->selected) {
            rec->selected = true;
            selectOnly(m_mediaId);
        }
    } else {
        if (rec)
            rec->selected = true;
        selectOnly(m_mediaId);
    }
    if (m_mediaId != 0) {
        m_pressX = event->pos().x();
        m_pressWidth = width();
        m_pressRight = x() + width();
        m_pressPos = event->pos();
        // A right press is not counted as pressed, so moving with it neither moves nor trims the
        // bar.
        m_pressed = event->button() != Qt::RightButton;
        // In mouseMoveEvent, mode 3 moves, 0 trims the left edge and 1 trims the right. Release
        // resets it to 2, which does neither.
        m_dragMode = axis::dragModeAt(m_pressX, width());
        TimeAxisWidget* axis = GConfig::instance().timeAxis;
        if (!m_guide && axis) {
            m_guide = new QWidget(axis);
            m_guide->setStyleSheet(QStringLiteral("border:1px dotted #ff0000;"));
        }
        const bool inView = placeGuide();
        m_moved = false;
        if (event->button() == Qt::LeftButton && rec)
            rec->pressed = true;
        if (m_guide) {
            m_guide->setVisible(m_pressed && inView);
            m_guide->raise();
        }
    }
    GConfig::instance().refreshStage();
    if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
        axis->syncTimelineSelection();
    GConfig::instance().syncStageSelection();
}

void LayerMedia::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->pos();
    if (!m_pressed) {
        // With no press, moving only sets the cursor: within m_edgeWidth of either edge it shows
        // the resize shape.
        if (!rowLocked())
            setCursor(pos.x() < m_edgeWidth || width() - pos.x() < m_edgeWidth ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    if (m_mediaId <= 0 || rowLocked())
        return;
    GConfig& config = GConfig::instance();
    // Leaving vertically by m_dragOutDistance turns the press into a media drag. The state is
    // reset first, so moves after the drag only set the cursor again.
    if (std::abs(pos.y() - m_pressPos.y()) >= m_dragOutDistance) {
        if (m_guide)
            m_guide->hide();
        const bool moved = m_moved;
        m_moved = false;
        m_pressed = false;
        m_dragMode = 2;
        // Held where it was pressed: a quick hand's first move seen here may
        // already be far along (the window system merges moves on a busy
        // machine), and the bar would drop that much short of the hand.
        startDrag(m_mediaId, m_pressPos);
        // A bar that had already been moved before the drag began still gets its realtime update.
        if (moved)
            config.requestRealtimeUpdate(false);
        return;
    }
    int low = 0;
    int high = -1;
    neighbourLimits(&low, &high);
    const int lowPx = RulerWidget::toPixel(low) + m_margin;
    // With no bar on the right, the strip's width is the limit.
    const int highPx = high >= 0 ? RulerWidget::toPixel(high) + m_margin : m_strip->width();
    GConfig::instance().pausePlayback();

    int dx = pos.x() - m_pressX;
    MediaSource rec = config.mediaRecord(m_mediaId);
    // Moving a bar already at 0 never autoscrolls. While the axis scrolls, each move step is cut
    // to 3 px either way, and nudgeCursor is set for 150 ms later.
    if (!(m_dragMode == 3 && rec.start == 0)) {
        TimeAxisWidget* axis = GConfig::instance().timeAxis;
        if (axis && axis->autoScrollTo(pos.x() + x())) {
            QTimer::singleShot(150, this, &LayerMedia::nudgeCursor);
            if (m_dragMode == 3)
                dx = dx > 0 ? 3 : (dx < 0 ? -3 : 0);
        }
    }
    m_dragged = true;
    const int h = m_strip->height();
    // When moving or trimming the left edge, the bar shifts under the pointer, so dx is the step
    // since the last event.
    if (m_dragMode == 3) {
        const axis::BarGeometry g = axis::moveBar(x(), width(), dx, lowPx, highPx);
        move(g.x, 0);
        rec.start = RulerWidget::toMs(g.x - m_margin);
    } else if (m_dragMode == 0) {
        const std::optional<axis::BarGeometry> g = axis::trimLeft(x(), width(), dx, lowPx);
        if (!g)
            return;
        setGeometry(g->x, 0, g->width, h);
        rec.start = RulerWidget::toMs(g->x - m_margin);
        rec.duration = RulerWidget::toMs(g->width);
    } else if (m_dragMode == 1) {
        // The right trim keeps the left edge still, so dx counts from the press and is added to
        // the width at press time. Example: press at x 50 on a 100 px bar, pointer at 80: width
        // 130.
        const std::optional<axis::BarGeometry> g = axis::trimRight(x(), m_pressWidth, dx, highPx);
        if (!g)
            return;
        setGeometry(x(), 0, g->width, h);
        rec.duration = RulerWidget::toMs(g->width);
    } else {
        return;
    }
    // The record is written back only after one of the three modes has changed it.
    config.setMediaRecord(rec, m_mediaId);
    GConfig::instance().refreshStage();
    GConfig::instance().showMediaLater(m_mediaId, false);
    m_moved = true;
    if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
        axis->updateLayerItems();
    relayoutEffects();
    if (placeGuide())
        m_guide->show();
}

void LayerMedia::mouseReleaseEvent(QMouseEvent* event) {
    if (m_guide)
        m_guide->hide();
    m_dragged = false;
    if (m_mediaId <= 0)
        return;
    GConfig& config = GConfig::instance();
    if (MediaSource* rec = config.mediaSource(m_mediaId))
        rec->pressed = false;
    if (m_moved)
        config.requestRealtimeUpdate(false);
    m_moved = false;
    m_pressed = false;
    m_dragMode = 2;
    // A right release opens the menu and skips the refit.
    if (event->button() == Qt::RightButton) {
        GConfig::instance().pausePlayback();
        showContextMenu();
        return;
    }
    // grew is true when the right edge ended past where it was at the press. The refit runs later
    // on qApp.
    const bool grew = x() + width() > m_pressRight;
    QTimer::singleShot(0, qApp, [grew] { GConfig::instance().fitTimeAxisToMedia(grew); });
    GConfig::instance().refreshStage();
    relayoutEffects();
    // A locked row took no press, so it shows nothing either.
    if (!rowLocked())
        GConfig::instance().showMediaLater(m_mediaId, true);
}

// Both actions are disabled on a locked row. The id is copied before exec because the menu runs
// its own event loop.
void LayerMedia::showContextMenu() {
    const bool locked = rowLocked();
    QMenu menu;
    QAction* remove = menu.addAction(QStringLiteral("删除"));
    QAction* attributes = menu.addAction(QStringLiteral("属性"));
    remove->setEnabled(!locked);
    attributes->setEnabled(!locked);
    const int id = m_mediaId;
    QAction* chosen = menu.exec(QCursor::pos());
    // Deletion is queued on qApp, so it runs after the menu handler returns even if this bar is
    // gone by then.
    if (chosen == remove)
        QTimer::singleShot(0, qApp, [] { LayerMedia::deleteSelected(); });
    else if (chosen == attributes)
        GConfig::instance().showMediaLater(id, true);
}

// Callable without a bar. g_deleting makes a second call during the event processing below return
// at once.
void LayerMedia::deleteSelected() {
    if (g_deleting)
        return;
    g_deleting = true;
    GConfig::instance().pausePlayback();
    QCoreApplication::processEvents();
    GConfig::instance().showWaiting(true);
    removeSelectedMedia();
    GConfig::instance().showWaiting(false);
    g_deleting = false;
}

void LayerMedia::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && m_mediaId > 0 && !rowLocked() &&
        !g_deleting) {
        g_deleting = true;
        GConfig::instance().pausePlayback();
        GConfig::instance().showWaiting(true);
        // The removal may delete this bar, so the base handler runs only if self is still alive.
        // The waiting mark is cleared on both paths.
        const QPointer<LayerMedia> self(this);
        removeSelectedMedia();
        g_deleting = false;
        if (self)
            QWidget::keyReleaseEvent(event);
        GConfig::instance().showWaiting(false);
        return;
    }
    QWidget::keyReleaseEvent(event);
    GConfig::instance().showWaiting(false);
}

// The data carries the media id and the x of the press. exec blocks. Afterwards the drop marks are
// hidden and the pressed flag cleared whatever the drop did.
void LayerMedia::startDrag(int mediaId, const QPoint& point) {
    if (mediaId <= 0)
        return;
    GConfig::instance().pausePlayback();
    auto* data = new QMimeData;
    data->setProperty("mediaId", mediaId);
    data->setProperty("posX", point.x());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
    if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
        axis->hideLayerDropMarks();
    if (MediaSource* rec = GConfig::instance().mediaSource(mediaId))
        rec->pressed = false;
    GConfig::instance().refreshStage();
}

void LayerMedia::nudgeCursor() {
    // Only a real window system moves the pointer.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QCursor::setPos(QCursor::pos() - QPoint(m_nudge, 0));
    // The direction flips on each call, so the pointer moves back and forth by m_nudge instead of
    // drifting.
    m_nudge = -m_nudge;
}

void LayerMedia::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (m_mediaId <= 0)
        return;
    const MediaSource rec = GConfig::instance().mediaRecord(m_mediaId);
    const QString name = rec.fileName;
    const int textWidth = painter.fontMetrics().horizontalAdvance(name);
    // Each tile is a thumbnail up to 43 px wide with the name 50 px in, and tiles repeat every
    // textWidth + 263 px. The first tile is always drawn. Example: a 100 px name gives a 163 px
    // tile and a 363 px period; an 800 px bar gets tiles at x 3 and 366.
    const int tile = textWidth + 63;
    const int period = tile + 200;
    painter.setPen(QColor(QStringLiteral("#c8c8c8")));
    for (int x = 3; x == 3 || x - 3 < width() - tile; x += period) {
        // The thumbnail is clipped to leave 2 px at the bar's right edge. Example: at x 3 on a 30
        // px bar, tw is 25.
        const int tw = x + 43 > width() - 2 ? width() - x - 2 : 43;
        if (tw > 0 && !rec.thumbnail.isNull())
            painter.drawImage(QRect(x, 3, tw, 34), rec.thumbnail, QRect(0, 0, tw, 34));
        painter.drawText(x + 50, 23, name);
    }
}
