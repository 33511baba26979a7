/*
 * Keyframe editing on the effect rows under a layer: each effect strip holds at most one bar per
 * media, spanning that media's time, and each bar holds anchors. Every anchor mirrors one
 * EffectKey in the media's record in GConfig by key id, with its time relative to the media's
 * start; moving, disabling, adding or removing an anchor writes the record and then rebuilds that
 * record's effect index for the bar's kind. New anchors made in one event-loop turn are batched so
 * that afterwards only the last one stays selected.
 */
#include "kestrane/layerspecialeffect.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layertable.h"
#include "kestrane/rulerwidget.h"
#include "kestrane/specialeffectinfopanel.h"
#include "stripshade.h"

namespace {

constexpr int kMargin = 7;
constexpr int kAnchorY = 6;
constexpr int kHalf = 5;  // an anchor's centre from its left edge

const char* const kBarStyle = ".LayerSpecialEffect {border:1px solid #c8c8c8;border-radius:2px;background:#5d4782;}";
const char* const kBarPressedStyle =
    ".LayerSpecialEffect {border:2px solid #ffff00;border-radius:2px;background:#5d4782;}";
const char* const kAnchorStyle = ".EffectAnchor {background:url(:/images/se1.png);}";
const char* const kAnchorSelectedStyle = ".EffectAnchor {background:url(:/images/se2.png);}";

// Effect rows follow their layer row in this order of kinds.
int rowOffsetOf(int kind) {
    switch (kind) {
    case kestrane::EffectPosition: return 1;
    case kestrane::EffectScale: return 2;
    case kestrane::EffectRotation: return 3;
    case kestrane::EffectOpacity: return 4;
    default: return -1;
    }
}

// Anchors made since the event loop last came round.
QList<QPointer<EffectAnchor>>& newAnchors() {
    // Shared by all anchors; QPointer makes an anchor deleted before the loop comes round a null
    // entry.
    static QList<QPointer<EffectAnchor>> anchors;
    return anchors;
}

}  // namespace

// ---------------------------------------------------------------- strip

void EffectLayerPanel::removeEffect(LayerSpecialEffect* effect) {
    if (!m_effects.removeOne(effect))
        return;
    effect->hide();
    effect->deleteLater();
}

// Reuses the media's bar if one exists (the last match), else makes and shows one; each given key
// id gets an anchor read from the record.
LayerSpecialEffect* EffectLayerPanel::addEffect(int kind, int mediaId, const QList<int>* keyIds) {
    LayerSpecialEffect* bar = nullptr;
    for (LayerSpecialEffect* e : m_effects)
        if (e->mediaId() == mediaId)
            bar = e;
    if (!bar) {
        bar = new LayerSpecialEffect(mediaId, kind, this);
        m_effects << bar;
        bar->show();
    }
    if (keyIds)
        for (int id : *keyIds)
            bar->addAnchorForKey(id);
    return bar;
}

// Walks up from the effect row past the other effect rows to the layer row, e.g. from row 5 past 4
// and 3 to layer row 2. The first media on that layer whose span holds the current time, both ends
// included, gets the anchor; with none, nothing is added.
void EffectLayerPanel::addAnchorAtCurrentTime(int kind, int effectRow, const QList<double>* values) {
    GConfig& config = GConfig::instance();
    const LayerTable* table = config.layerTable;
    if (!table)
        return;
    const int now = config.currentTime();
    int row = effectRow - 1;
    while (row >= 0 && table->isEffectRow(row))
        --row;
    if (!table->isLayerRow(row))
        return;
    const LayerPanel* strip = table->strip(row);
    if (!strip)
        return;
    for (const LayerMedia* block : strip->mediaItems()) {
        const MediaSource* rec = config.mediaSource(block->mediaId());
        if (!rec || rec->start > now || now > rec->start + rec->duration)
            continue;
        addEffect(kind, block->mediaId(), nullptr)->addAnchor(values);
        return;
    }
}

void EffectLayerPanel::relayout() {
    for (LayerSpecialEffect* e : m_effects)
        e->relayout();
}

// ---------------------------------------------------------------- bar

LayerSpecialEffect::LayerSpecialEffect(int mediaId, int kind, EffectLayerPanel* parent)
    : QWidget(parent), m_mediaId(mediaId), m_panel(parent), m_kind(kind) {
    setStyleSheet(QString::fromLatin1(kBarStyle));
    setFocusPolicy(Qt::ClickFocus);
    relayout();
}

// Bar spans the media's time in pixels, width never below 0, and the strip's full height; anchors
// are re-placed since the scale may have changed.
void LayerSpecialEffect::relayout() {
    const MediaSource rec = GConfig::instance().mediaRecord(m_mediaId);
    setGeometry(RulerWidget::toPixel(rec.start) + kMargin, 0, std::max(0, RulerWidget::toPixel(rec.duration)),
                m_panel->height());
    for (EffectAnchor* a : m_anchors)
        a->placeOnAxis();
}

EffectAnchor* LayerSpecialEffect::addAnchor(const QList<double>* values) {
    GConfig& config = GConfig::instance();
    const MediaSource* rec = config.mediaSource(m_mediaId);
    if (!rec)
        return nullptr;
    // Time is relative to the media: play position 12000 with the media starting at 10000 gives
    // 2000.
    const QList<double> position = values ? *values : config.effectPosAt(m_mediaId, -1);
    auto* anchor = new EffectAnchor(rec->nextEffectKeyId(), this, &position, config.currentTime() - rec->start);
    m_anchors << anchor;
    anchor->show();
    return anchor;
}

EffectAnchor* LayerSpecialEffect::addAnchorForKey(int keyId) {
    // No values and time -1 tell the constructor to read the time from the existing key instead of
    // writing a new one.
    auto* anchor = new EffectAnchor(keyId, this, nullptr, -1);
    m_anchors << anchor;
    anchor->show();
    return anchor;
}

void LayerSpecialEffect::removeSelectedAnchors() {
    GConfig& config = GConfig::instance();
    MediaSource* rec = config.mediaSource(m_mediaId);
    bool erased = false;
    // Iterates over a copy because m_anchors shrinks inside the loop.
    const QList<EffectAnchor*> all = m_anchors;
    for (EffectAnchor* a : all) {
        if (!a->isSelected())
            continue;
        m_anchors.removeOne(a);
        if (rec)
            erased = rec->effects.remove(a->keyId()) > 0 || erased;
        a->hide();
        a->deleteLater();
    }
    // Index and stage are refreshed only if a key was actually erased.
    if (erased) {
        rec->rebuildEffectIndex(m_kind);
        config.refreshStage();
    }
    // A bar left with no anchors removes itself from its strip and is deleted later.
    if (m_anchors.isEmpty())
        m_panel->removeEffect(this);
}

int LayerSpecialEffect::effectRow() const {
    const MediaSource* rec = GConfig::instance().mediaSource(m_mediaId);
    const int offset = rowOffsetOf(m_kind);
    // The layer's row plus the kind's offset, or -1 with no record or an unknown kind.
    return rec && offset > 0 ? rec->layer + offset : -1;
}

bool LayerSpecialEffect::isRowLocked() const {
    const LayerTable* table = GConfig::instance().layerTable;
    // Only a header already made for the row can lock it; with none the row counts as unlocked.
    const SpecialEffectInfoPanel* header = table ? table->madeEffectHeader(effectRow()) : nullptr;
    return header && header->isLocked();
}

void LayerSpecialEffect::paintEvent(QPaintEvent*) { kestrane::paintStyleSheet(this); }

// Selects every anchor of the bar and focuses the first, then shows the pressed border until
// release.
void LayerSpecialEffect::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    for (EffectAnchor* a : m_anchors)
        a->setSelected(true);
    if (!m_anchors.isEmpty())
        m_anchors.first()->setFocus();
    setStyleSheet(QString::fromLatin1(kBarPressedStyle));
}

void LayerSpecialEffect::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    setStyleSheet(QString::fromLatin1(kBarStyle));
}

void LayerSpecialEffect::keyReleaseEvent(QKeyEvent* event) {
    // Delete with no modifier, and only on an unlocked row.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && !isRowLocked())
        removeSelectedAnchors();
    QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- anchor

EffectAnchor::EffectAnchor(int keyId, LayerSpecialEffect* bar, const QList<double>* values, int timeMs)
    : QWidget(bar), m_bar(bar), m_keyId(keyId) {
    setStyleSheet(QString::fromLatin1(kAnchorSelectedStyle));
    m_selected = true;
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
    setFixedSize(11, 11);
    GConfig& config = GConfig::instance();
    const int mediaId = bar->mediaId();
    const int kind = bar->kind();
    MediaSource* rec = config.mediaSource(mediaId);
    if (values || timeMs != -1) {
        m_time = timeMs;
        // A new key takes the effect's state at the play position, so adding
        // it never changes the picture. Read before the key exists.
        double v1 = 0, v2 = 0;
        switch (kind) {
        case kestrane::EffectOpacity: v1 = config.effectOpacityAt(mediaId, -1).value(0); break;
        case kestrane::EffectPosition: {
            const QList<double> p = values && values->size() >= 2 ? *values : config.effectPosAt(mediaId, -1);
            v1 = p.value(0);
            v2 = p.value(1);
            break;
        }
        case kestrane::EffectRotation: {
            // Rounded degrees split into remainder and whole turns with C++ truncation: 725 gives
            // 5 and 2, -370 gives -10 and -1.
            const int r = int(std::lround(config.effectRotationAt(mediaId, -1).value(0)));
            v1 = r % 360;
            v2 = r / 360;
            break;
        }
        case kestrane::EffectScale: {
            const QList<double> s = config.effectScaleAt(mediaId, -1);
            v1 = s.value(0);
            v2 = s.value(1);
            break;
        }
        default: break;
        }
        if (rec) {
            EffectKey& key = rec->effects[keyId];
            key.id = keyId;
            key.kind = kind;
            key.value1 = v1;
            key.value2 = v2;
            key.time = m_time;
        }
    } else if (rec && rec->effects.contains(keyId)) {
        m_time = rec->effects.value(keyId).time;
    }
    // An anchor whose key is not found keeps its initial time and is not placed.
    if (m_time > -1)
        placeOnAxis();
    // After a batch of new anchors only the last one stays selected: one
    // pass over the rows once the event loop comes round, not one per
    // anchor (a loaded show makes thousands at once).
    QList<QPointer<EffectAnchor>>& fresh = newAnchors();
    fresh.append(this);
    if (fresh.size() == 1)
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            QList<QPointer<EffectAnchor>> batch;
            batch.swap(newAnchors());
            for (auto it = batch.crbegin(); it != batch.crend(); ++it)
                if (!it->isNull()) {
                    (*it)->selectOnly(false);
                    break;
                }
        });
    if (rec)
        rec->rebuildEffectIndex(kind);
}

// The anchor is centred on its time: x is the time's pixel minus kHalf; setX adds kHalf back.
void EffectAnchor::placeOnAxis() { move(RulerWidget::toPixel(m_time) - kHalf, kAnchorY); }

void EffectAnchor::setSelected(bool selected) {
    m_selected = selected;
    setStyleSheet(QString::fromLatin1(selected ? kAnchorSelectedStyle : kAnchorStyle));
}

// Scans every made effect strip above the filler row; with additive (Ctrl held) the anchors of
// this bar keep their selection and only other bars' anchors are cleared.
void EffectAnchor::selectOnly(bool additive) {
    const LayerTable* table = GConfig::instance().layerTable;
    if (!table)
        return;
    for (int row = 0; row < table->fillerRow(); ++row) {
        const EffectLayerPanel* strip = table->madeEffectStrip(row);
        if (!strip)
            continue;
        for (LayerSpecialEffect* bar : strip->effects()) {
            if (bar == m_bar && additive)
                continue;
            for (EffectAnchor* a : bar->anchors())
                if (a != this && a->isSelected())
                    a->setSelected(false);
        }
    }
}

// Sorts so the selected anchor furthest in the direction of travel leads: ascending time for dx
// below 1, descending otherwise. Its centre is kept within 0 to the bar's width. Example: width
// 200, lead at x 180, dx 30 gives dx 15. Every selected anchor moves by the same amount, so
// spacing is kept; the amount applied is returned.
int EffectAnchor::moveSelectedBy(int dx) {
    QList<EffectAnchor*> order = m_bar->anchors();
    // The anchor leading in the direction of the move decides the limit.
    std::stable_sort(order.begin(), order.end(), [dx](const EffectAnchor* a, const EffectAnchor* b) {
        return dx < 1 ? a->time() < b->time() : a->time() > b->time();
    });
    const auto lead = std::find_if(order.cbegin(), order.cend(), [](const EffectAnchor* a) { return a->isSelected(); });
    if (lead == order.cend())
        return 0;
    const int x = (*lead)->x();
    const int w = m_bar->width();
    if (x + dx + kHalf < 0)
        dx = -kHalf - x;
    if (x + dx > w - kHalf)
        dx = w - kHalf - x;
    for (EffectAnchor* a : order)
        if (a->isSelected())
            a->setX(a->x() + dx);
    return dx;
}

void EffectAnchor::setX(int x) {
    move(x, kAnchorY);
    // Time is read from the centre, the inverse of placeOnAxis.
    m_time = RulerWidget::toMs(x + kHalf);
    if (MediaSource* rec = GConfig::instance().mediaSource(m_bar->mediaId())) {
        auto key = rec->effects.find(m_keyId);
        if (key != rec->effects.end())
            key->time = m_time;
        rec->rebuildEffectIndex(m_bar->kind());
    }
}

// A missing key leaves the record as it is but the index is still rebuilt.
void EffectAnchor::setKeyDisabled(bool disabled) {
    if (MediaSource* rec = GConfig::instance().mediaSource(m_bar->mediaId())) {
        auto key = rec->effects.find(m_keyId);
        if (key != rec->effects.end())
            key->disabled = disabled;
        rec->rebuildEffectIndex(m_bar->kind());
    }
}

void EffectAnchor::paintEvent(QPaintEvent*) { kestrane::paintStyleSheet(this); }

void EffectAnchor::mousePressEvent(QMouseEvent* event) {
    // Only the left button starts a drag; any press pauses playback and moves the play position to
    // the anchor's absolute time, media start plus key time.
    m_dragging = event->button() == Qt::LeftButton;
    m_pressX = event->pos().x();
    GConfig& config = GConfig::instance();
    config.pausePlayback();
    config.setCurrentTime(config.mediaRecord(m_bar->mediaId()).start + m_time);
    config.sendTimeToServers();
}

void EffectAnchor::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || isRowLocked()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (!m_selected) {
        setSelected(true);
        setFocus();
        selectOnly(false);
    }
    // The event position is in the anchor's own coordinates, which shift as it moves, so each move
    // applies only the distance still left since the press point.
    moveSelectedBy(event->pos().x() - m_pressX);
    GConfig& config = GConfig::instance();
    config.setCurrentTime(config.mediaRecord(m_bar->mediaId()).start + m_time);
}

void EffectAnchor::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    setSelected(true);
    setFocus();
    // Right button: a menu with one remove action, disabled on a locked row; it returns without
    // changing the other anchors' selection.
    if (event->button() == Qt::RightButton) {
        QMenu menu(this);
        QAction* remove = menu.addAction(QStringLiteral("删除"));
        remove->setEnabled(!isRowLocked());
        if (menu.exec(QCursor::pos()) == remove)
            m_bar->removeSelectedAnchors();
        return;
    }
    // Ctrl alone keeps other anchors of this bar selected; any other modifiers clear them.
    selectOnly(event->modifiers() == Qt::ControlModifier);
    QWidget::mouseReleaseEvent(event);
}

void EffectAnchor::keyReleaseEvent(QKeyEvent* event) {
    // Returns without the base handler once the anchors are removed.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier && !isRowLocked()) {
        m_bar->removeSelectedAnchors();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
