/*
 * One layer's strip on the time axis: it owns the media bars, layer I/O blocks and play-control
 * blocks laid on it as child widgets, each kept in its own list and found again by id. Drops of
 * media or control blocks are placed with the axis helpers, written into the records held by the
 * GConfig singleton, and only then given a widget here. Media moved to another row also carry
 * their effect bars and key ids to the effect rows under the new layer. Strips made in one turn of
 * the event loop share a static list that is drained once, on the next turn.
 */
#include "kestrane/layerpanel.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include "kestrane/axismath.h"
#include "kestrane/container.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerio.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerplaycontrol.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/rulerwidget.h"
#include "kestrane/timeaxiswidget.h"
#include "stripshade.h"

using namespace kestrane;

namespace {

// Strips made since the event loop last came round.
QList<QPointer<LayerPanel>>& newStrips() {
    // Shared by every strip; QPointer turns a strip deleted before the loop comes round into a
    // null entry instead of a dangling one.
    static QList<QPointer<LayerPanel>> strips;
    return strips;
}

}  // namespace

LayerPanel::LayerPanel(QWidget* parent) : QWidget(parent) {
    // Its bars take their look from here: a sheet of each bar's own was
    // parsed and styled once per bar as a show opened.
    setStyleSheet(QStringLiteral("LayerPanel {background:#343434} ") + LayerMedia::stripRule());
    setAcceptDrops(true);
    // Once the row is in place: ask to become the current layer, and make
    // the drop mark at the strip's height. Of a batch of new rows (a loaded
    // show) only the last one asks: each ask scrolls the table, and every
    // row but the last would lose the place at once anyway.
    QList<QPointer<LayerPanel>>& fresh = newStrips();
    fresh.append(this);
    // Only the first strip of a turn schedules the timer; later ones just join the list. For five
    // rows made while loading a show, one timer runs, walks them from the fifth back and lets the
    // first one still alive and still in the table (or any, with no table) emit
    // currentLayerChecked.
    if (fresh.size() == 1)
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            QList<QPointer<LayerPanel>> batch;
            // Emptied before the walk, so a strip made from inside this callback starts a new
            // batch and a new timer.
            batch.swap(newStrips());
            const LayerTable* table = GConfig::instance().layerTable;
            for (auto it = batch.crbegin(); it != batch.crend(); ++it)
                if (LayerPanel* strip = it->data(); strip && (!table || table->rowOfStrip(strip) >= 0)) {
                    emit strip->currentLayerChecked();
                    break;
                }
        });
    // Deferred so the mark takes the height the strip has once laid out; dragMoveEvent may have
    // made it already, and createDropMark then does nothing.
    QTimer::singleShot(0, this, [this] { createDropMark(); });
}

// Makes the mark once; its height is clamped to at least 1 so a strip not yet sized still gets a
// valid label.
void LayerPanel::createDropMark() {
    if (m_dropMark)
        return;
    m_dropMark = new QLabel(this);
    m_dropMark->setStyleSheet(QStringLiteral("border:2px solid #191919;"));
    m_dropMark->setFixedHeight(std::max(1, height()));
    m_dropMark->setGeometry(0, 0, 100, std::max(1, height()));
    m_dropMark->hide();
}

void LayerPanel::hideDropMark() {
    if (m_dropMark)
        m_dropMark->hide();
}

// Id 0 is a group's placeholder bar: it is kept in m_mediaBars but never shown.
LayerMedia* LayerPanel::placeBar(int mediaId) {
    auto* bar = new LayerMedia(mediaId, this);
    m_mediaBars << bar;
    if (mediaId > 0)
        bar->show();
    return bar;
}

// Keeps the start already in the record; stackBlocks afterwards keeps each I/O block under each
// play block.
void LayerPanel::addMedia(int mediaId) {
    GConfig& config = GConfig::instance();
    const MediaSource rec = config.mediaRecord(mediaId);
    if (rec.previewHandle)
        GConfig::instance().setPreviewMediaLayer(rec.previewHandle, 1, rec.start, rec.duration);
    placeBar(mediaId);
    stackBlocks();
    config.setSaved(false);
}

// Puts the media one millisecond after the latest end among the row's media, or at the current
// time on an empty row. Example: A at 0 lasting 5000 and B at 6000 lasting 2000 end at 5000 and
// 8000, so the new media starts at 8001. A duration of -1 takes the default picture duration.
void LayerPanel::appendMedia(int mediaId, int /*layerIndex*/) {
    GConfig& config = GConfig::instance();
    const int now = config.currentTime();
    MediaSource rec = config.mediaRecord(mediaId);
    if (rec.duration == -1)
        rec.duration = config.defaultPicDuration();
    // After the row's last media, those still waiting for their bars too:
    // media dropped together come in one turn of the event loop.
    const TimeAxisWidget* axis = GConfig::instance().timeAxis;
    const int row = axis ? axis->rowOfLayerPanel(this) : -1;
    // Bars already placed plus the ids GConfig lists for the row, so media dropped together, whose
    // bars wait for the deferred call below, still line up one after another.
    QList<int> onRow = mediaIds();
    if (row >= 0)
        for (int id : config.mediaIdsOnLayer(row))
            if (!onRow.contains(id))
                onRow << id;
    // The media itself must not count as its own predecessor.
    onRow.removeAll(mediaId);
    int start = now;
    bool any = false;
    int end = 0;
    for (int id : onRow) {
        const MediaSource* other = config.mediaSource(id);
        if (!other)
            continue;
        end = any ? std::max(end, other->start + other->duration) : other->start + other->duration;
        any = true;
    }
    if (any)
        start = end + 1;
    rec.start = start;
    rec.layer = row;
    config.setMediaRecord(rec, mediaId);
    if (rec.previewHandle)
        GConfig::instance().setPreviewMediaLayer(rec.previewHandle, 1, start, rec.duration);
    GConfig::instance().fitTimeAxisToMedia(false);
    const int duration = rec.duration;
    // Captures the time and span by value: by the time this runs the play position may have moved.
    // If the play position lies inside the new span it stays put; otherwise it jumps to the
    // media's start and the preview follows.
    QTimer::singleShot(0, this, [this, mediaId, now, start, duration] {
        placeBar(mediaId);
        GConfig& c = GConfig::instance();
        if (start <= now && now <= start + duration) {
            // Playing, the preview already runs with the show: set to the
            // time read when the media was placed, it would run behind by
            // all the console did since, for the rest of the show.
            if (!c.previewPlaying())
                GConfig::instance().setPreviewTime(now);
        } else {
            c.setCurrentTime(start);
            GConfig::instance().setPreviewTime(c.currentTime());
        }
    });
    stackBlocks();
}

// A placeholder bar with id 0; placeBar leaves it hidden.
void LayerPanel::addFolderBar() {
    placeBar(0);
    GConfig::instance().setSaved(false);
}

void LayerPanel::addLayerIO(int id) {
    auto* block = new LayerIO(id, this);
    m_ioBlocks << block;
    stackBlocks();
    block->show();
    GConfig::instance().setSaved(false);
}

void LayerPanel::addPlayControl(int id) {
    auto* block = new LayerPlayControl(id, this);
    m_playBlocks << block;
    block->show();
    GConfig::instance().setSaved(false);
}

namespace {
// Removes only the first block whose id matches and returns at once, so the list is never walked
// after it changed; an unknown id does nothing. deleteLater spares a block that is still inside
// one of its own event handlers.
template <typename Block, typename IdOf>
void removeFirst(QList<Block*>& blocks, int id, IdOf idOf) {
    for (Block* block : blocks) {
        if (idOf(block) == id) {
            blocks.removeOne(block);
            block->hide();
            block->deleteLater();
            return;
        }
    }
}
}  // namespace

void LayerPanel::removeMedia(int mediaId) {
    removeFirst(m_mediaBars, mediaId, [](const LayerMedia* b) { return b->mediaId(); });
}

void LayerPanel::removeLayerIO(int id) {
    removeFirst(m_ioBlocks, id, [](const LayerIO* b) { return b->id(); });
}

void LayerPanel::removePlayControl(int id) {
    removeFirst(m_playBlocks, id, [](const LayerPlayControl* b) { return b->controlId(); });
}

void LayerPanel::updateItems() {
    for (LayerMedia* bar : m_mediaBars)
        bar->updateGeometry();
    for (LayerIO* block : m_ioBlocks)
        block->refreshGeometry();
    for (LayerPlayControl* block : m_playBlocks)
        block->updateGeometry();
}

// Puts every I/O block under every play block, so play controls paint on top where they overlap.
void LayerPanel::stackBlocks() {
    for (LayerIO* io : m_ioBlocks)
        for (LayerPlayControl* play : m_playBlocks)
            io->stackUnder(play);
}

// Leaves out the placeholder with id 0.
QList<int> LayerPanel::mediaIds() const {
    QList<int> ids;
    for (const LayerMedia* bar : m_mediaBars)
        if (bar->mediaId() > 0)
            ids << bar->mediaId();
    return ids;
}

// The strip sits in a viewport whose parent is the StripContainer; any other parentage gives 0.
int LayerPanel::scrollOffset() const {
    const QWidget* viewport = parentWidget();
    const auto* container = viewport ? qobject_cast<const StripContainer*>(viewport->parentWidget()) : nullptr;
    return container ? container->scrollOffset() : 0;
}

// Marks the show unsaved once per real media and refreshes the stage once at the end.
void LayerPanel::setMediaHidden(bool hide) {
    GConfig& config = GConfig::instance();
    for (const LayerMedia* bar : m_mediaBars) {
        // A group's placeholder stands for no media: id 0 would address
        // every media of a server.
        MediaSource* rec = bar->mediaId() > 0 ? config.mediaSource(bar->mediaId()) : nullptr;
        if (!rec)
            continue;
        rec->hidden = hide;
        config.setSaved(false);
        config.hideMedia(hide, bar->mediaId());
    }
    GConfig::instance().refreshStage();
}

// Width of the dragged media and the spans of this strip's bars are in pixels, each span shifted
// right by m_margin; axis::mediaDropPosition decides the bar's left x, or that there is no place
// for it.
std::optional<LayerPanel::DropPlace> LayerPanel::mediaDropPosition(const QMimeData* data, int x) const {
    const int id = data->property("mediaId").toInt();
    if (id == 0)
        return std::nullopt;
    const int grab = data->property("posX").toInt();
    GConfig& config = GConfig::instance();
    const int width = RulerWidget::toPixel(config.mediaRecord(id).duration);
    QList<axis::BarSpan> bars;
    for (const LayerMedia* bar : m_mediaBars) {
        const MediaSource* rec = bar->mediaId() > 0 ? config.mediaSource(bar->mediaId()) : nullptr;
        if (!rec)
            continue;
        const int a = RulerWidget::toPixel(rec->start) + m_margin;
        bars << axis::BarSpan{a, a + RulerWidget::toPixel(rec->duration)};
    }
    const std::optional<int> left = axis::mediaDropPosition(x, grab, width, bars);
    if (!left)
        return std::nullopt;
    return DropPlace{*left, width, id};
}

void LayerPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintStrip(this, painter, m_margin);
}

// Any click on the strip's free area asks for this layer to become current.
void LayerPanel::mousePressEvent(QMouseEvent*) { emit currentLayerChecked(); }

void LayerPanel::leaveEvent(QEvent* event) {
    hideDropMark();
    QWidget::leaveEvent(event);
}

void LayerPanel::dragEnterEvent(QDragEnterEvent* event) {
    GConfig& config = GConfig::instance();
    const TimeAxisWidget* axis = GConfig::instance().timeAxis;
    const int row = axis ? axis->rowOfLayerPanel(this) : -1;
    // Blocks go on layers only: a group's strip holds its placeholder.
    if (row < 0 || config.layerTable->isGroupRow(row) || axis->isLayerLocked(row)) {
        event->ignore();
        return;
    }
    const QMimeData* data = event->mimeData();
    const int id = data->property("mediaId").toInt();
    if (id != 0) {
        const MediaSource* rec = config.mediaSource(id);
        // Media already on this row are refused here, and so are ids with no record.
        if (!rec || rec->layer == row) {
            event->ignore();
            return;
        }
        if (TimeAxisWidget* a = GConfig::instance().timeAxis)
            a->hideLayerDropMarks();
        event->acceptProposedAction();
        return;
    }
    // Accepts a new output control from its list, or an existing I/O or play block being moved.
    if (data->property("type").toString() == QLatin1String("outControl") ||
        data->property("mOutControlId").toInt() > 0 || data->property("mPlayControlId").toInt() > 0)
        event->acceptProposedAction();
    else
        event->ignore();
}

void LayerPanel::dragMoveEvent(QDragMoveEvent* event) {
    // Only media drags get a drop mark; the mark is resized to the strip's current height on each
    // move.
    if (event->mimeData()->property("mediaId").toInt() != 0) {
        createDropMark();
        const std::optional<DropPlace> place = mediaDropPosition(event->mimeData(), event->pos().x());
        if (place) {
            m_dropMark->setFixedHeight(height());
            m_dropMark->setGeometry(place->x, 0, place->width, height());
            m_dropMark->show();
        } else {
            m_dropMark->hide();
        }
    }
    event->acceptProposedAction();
}

// Handles a new output control, a moved I/O block, a moved play block, and otherwise a media bar,
// in that order of precedence.
void LayerPanel::dropEvent(QDropEvent* event) {
    GConfig& config = GConfig::instance();
    TimeAxisWidget* axis = GConfig::instance().timeAxis;
    const int row = axis ? axis->rowOfLayerPanel(this) : -1;
    if (row < 0)
        return;
    const QMimeData* data = event->mimeData();
    const int x = event->pos().x();
    const int level = RulerWidget::currentScale();

    if (data->property("type").toString() == QLatin1String("outControl")) {
        LayerIORecord record;
        record.id = config.nextLayerIOId();
        record.outControlId = data->property("groupId").toInt();
        record.layerRow = row;
        record.time = axis::dropTime(level, x);
        record.length = 0;
        record.kind = 2;
        config.addLayerIO(record);
        addLayerIO(record.id);
    } else if (const int id = data->property("mOutControlId").toInt(); id > 0) {
        // The record is looked up again after the block is taken off its old row; if it is gone,
        // no block is placed here.
        config.removeLayerIO(id, false);
        if (LayerIORecord* record = config.findLayerIO(id)) {
            record->time = axis::dropTime(level, x);
            record->layerRow = row;
            addLayerIO(id);
        }
    } else if (const int id = data->property("mPlayControlId").toInt(); id > 0) {
        config.removePlayControl(id, false);
        if (PlayControlRecord* record = config.findPlayControl(id)) {
            record->time = axis::dropTime(level, x);
            record->layerRow = row;
            addPlayControl(id);
        }
    } else {
        const std::optional<DropPlace> place = mediaDropPosition(data, x);
        MediaSource* rec = place ? config.mediaSource(place->mediaId) : nullptr;
        if (!rec)
            return;
        // The old row is read before the record is overwritten, since moveEffectBars needs it to
        // find the old effect rows.
        const int mediaId = place->mediaId;
        const int oldRow = rec->layer;
        const bool wasHidden = rec->hidden;
        const bool hidden = axis->isLayerEyeHidden(row);
        // The mark's left edge minus the margin, turned back into milliseconds.
        rec->start = RulerWidget::toMs(place->x - m_margin);
        rec->layer = row;
        rec->hidden = hidden;
        // Record first, then the old row drops its bar and this strip places a new one that reads
        // the updated record.
        axis->removeMediaFromLayer(mediaId, oldRow);
        placeBar(mediaId);
        stackBlocks();
        moveEffectBars(mediaId, oldRow, row);
        config.setSaved(false);
        // The walls follow the new time and layer, and the eye of the row
        // the bar now lies on, as they do for a bar moved along its row.
        if (hidden != wasHidden)
            config.hideMedia(hidden, mediaId);
        config.requestRealtimeUpdate(false);
        config.refreshStage();
        axis->updateLayerItems();
    }
    event->acceptProposedAction();
}

// Effect rows sit right below their layer, one per kind, so layer row 3 has its effect rows at 4
// to 7. Each kind's bar for the media is taken off the old rows with its key ids and rebuilt on
// the new row's strip of the same kind.
void LayerPanel::moveEffectBars(int mediaId, int oldRow, int newRow) {
    // The effect rows under a layer, in their table order.
    static const int kinds[] = {EffectPosition, EffectScale, EffectRotation, EffectOpacity};
    LayerTable* table = GConfig::instance().layerTable;
    if (!table)
        return;
    bool found[4] = {false, false, false, false};
    QList<int> keyIds[4];
    for (int i = 0; i < 4; ++i) {
        // A strip not yet made holds no bar.
        if (!table->isEffectRow(oldRow + 1 + i))
            break;
        EffectLayerPanel* strip = table->madeEffectStrip(oldRow + 1 + i);
        if (!strip)
            continue;
        for (LayerSpecialEffect* bar : strip->effects()) {
            if (bar->mediaId() != mediaId)
                continue;
            // Taking the bar down leaves the keys in the record; the new
            // row's bar shows the same keys.
            for (const EffectAnchor* a : bar->anchors())
                keyIds[i] << a->keyId();
            found[i] = true;
            strip->removeEffect(bar);
            break;
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (!table->isEffectRow(newRow + 1 + i))
            break;
        // Only kinds that had a bar get one, and only where effectStrip returns a strip.
        if (found[i])
            if (EffectLayerPanel* strip = table->effectStrip(newRow + 1 + i))
                strip->addEffect(kinds[i], mediaId, &keyIds[i]);
    }
}
