/*
 * Forwards the model's and loader's calls to the time axis widget `m_axis` and its row table,
 * mostly one call each. The less direct methods find a row's strip or head before acting, and skip
 * rows of the wrong role. They make an effect row's head only when it must show a non-default
 * state, and otherwise read or change only heads already made. Saving a show goes through
 * layerRowStates; opening one runs beginRestore, then restoreLayerRow for each header, then
 * endLayerRows, restoreEffectRow, and finally endRestore. `m_tableHiddenForRestore` carries from
 * beginRestore to endRestore whether the table was hidden for the load.
 */
#include "kestrane/axishooks.h"

#include <QPushButton>

#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layermedia.h"
#include "kestrane/layerpanel.h"
#include "kestrane/layertable.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/timeline.h"

// This is the stored position, not the axis's playPosition(), so while playing it can lag the
// clock by up to a tick.
int AxisHooks::playPosition() const { return m_axis->position(); }
void AxisHooks::setPlayPosition(int ms) { m_axis->setCurrentTime(ms); }
void AxisHooks::play() { m_axis->play(); }
void AxisHooks::pause() { m_axis->pause(); }
void AxisHooks::playStop() { m_axis->playStop(); }
void AxisHooks::followPlayHead(int ms) { m_axis->followPlayHead(ms); }
void AxisHooks::forwardFiveSecond() { m_axis->forwardFiveSecond(); }
void AxisHooks::backFiveSecond() { m_axis->backFiveSecond(); }
void AxisHooks::setSpeedIndex(int index) { m_axis->setSpeedIndex(index); }
// Only the button's pressed look changes; setDown emits no click, so playback does not start or
// stop here.
void AxisHooks::setPlayButtonDown(bool down) { m_axis->playButton()->setDown(down); }
bool AxisHooks::isPlayButtonDown() const { return m_axis->playButton()->isDown(); }
bool AxisHooks::autoScrollTo(int x) { return m_axis->autoScrollTo(x); }

void AxisHooks::scrollToPlayHead() {
    if (TimeLine* line = m_axis->timeLine())
        line->scrollIntoView();
}

void AxisHooks::addScale() { m_axis->addScale(); }
void AxisHooks::reduceScale() { m_axis->reduceScale(); }
void AxisHooks::setAxisLength(int ms, bool extend) { m_axis->setAxisLength(ms, extend); }
// Any nonzero flag means the handles are moved as well; refreshTimeAxis below always moves them.
void AxisHooks::refreshRows(int flag) { m_axis->refreshRows(flag != 0); }
void AxisHooks::refreshTimeAxis() { m_axis->refreshRows(true); }

void AxisHooks::addLayer(bool isInit) { m_axis->addLayer(isInit); }
void AxisHooks::addFolder(bool isInit) { m_axis->addFolder(isInit); }
void AxisHooks::removeLayer() { m_axis->removeLayer(); }
void AxisHooks::changeLayerSequence(int code) { m_axis->changeLayerSequence(code); }
void AxisHooks::clearLayers() { m_axis->clearLayers(); }
int AxisHooks::layerRowCount() const { return m_axis->layerRowCount(); }
int AxisHooks::layerRowRole(int row) const { return m_axis->table()->rowRole(row); }
QList<int> AxisHooks::checkedLayers() const { return m_axis->checkedLayers(); }
int AxisHooks::currentLayer() const { return m_axis->currentLayer(); }
int AxisHooks::currentLayerRow() const { return m_axis->currentLayerRow(); }
int AxisHooks::layerRowNear(int row) const { return m_axis->layerRowNear(row); }
bool AxisHooks::isCurrentLayerLocked() const { return m_axis->isCurrentLayerLocked(); }
bool AxisHooks::isLayerLocked(int row) const { return m_axis->isLayerLocked(row); }
bool AxisHooks::isLayerEyeHidden(int row) const { return m_axis->isLayerEyeHidden(row); }
void AxisHooks::scrollToRow(int row) { m_axis->scrollToRow(row); }
int AxisHooks::rowOfLayerPanel(const LayerPanel* panel) const { return m_axis->rowOfLayerPanel(panel); }
void AxisHooks::hideLayerDropMarks() { m_axis->hideLayerDropMarks(); }

// A row without a header (an effect row or the filler) gives a null head and nothing happens; an
// unchanged state is not set again.
void AxisHooks::setLayerRowChecked(int row, bool checked) {
    if (LayerInfoPanel* h = m_axis->table()->header(row); h && h->isSelected() != checked)
        h->setSelected(checked);
}

// Selecting makes the head if it is missing. Deselecting only touches a head already made, so it
// never creates one just to clear it.
void AxisHooks::setEffectRowSelected(int row, bool selected) {
    LayerTable* table = m_axis->table();
    if (SpecialEffectInfoPanel* e = selected ? table->effectHeader(row) : table->madeEffectHeader(row);
        e && e->isSelected() != selected)
        e->setSelected(selected);
}

void AxisHooks::addItemToLayer(int id, int rowIndex, int layerIndex) { m_axis->addItemToLayer(id, rowIndex, layerIndex); }
void AxisHooks::removeMediaFromLayer(int mediaId, int row) { m_axis->removeMediaFromLayer(mediaId, row); }
void AxisHooks::removeMediaViews(int mediaId) { m_axis->removeMediaFromLayers(mediaId); }

// Only layer rows are walked, so a group's placeholder bar is never set. Every bar with this id,
// on any layer's strip, gets the same state.
void AxisHooks::setMediaBlockSelected(int mediaId, bool selected) {
    const LayerTable* table = m_axis->table();
    for (int row : table->layerRows())
        if (const LayerPanel* strip = table->strip(row))
            for (LayerMedia* bar : strip->mediaItems())
                if (bar->mediaId() == mediaId)
                    bar->setSelected(selected);
}

void AxisHooks::selectTimelineMedia(int mediaId) { m_axis->selectMediaLater(mediaId); }

// A missing record gives no strip. A record whose row is not a layer row (for example a group's)
// adds nothing.
void AxisHooks::addPlayControlBlock(int id) {
    const PlayControlRecord* rec = GConfig::instance().findPlayControl(id);
    if (LayerPanel* strip = rec ? m_axis->table()->strip(rec->layerRow) : nullptr;
        strip && m_axis->table()->isLayerRow(rec->layerRow))
        strip->addPlayControl(id);
}

void AxisHooks::addLayerIOBlock(int id) {
    const LayerIORecord* rec = GConfig::instance().findLayerIO(id);
    if (LayerPanel* strip = rec ? m_axis->table()->strip(rec->layerRow) : nullptr;
        strip && m_axis->table()->isLayerRow(rec->layerRow))
        strip->addLayerIO(id);
}

void AxisHooks::removeLayerIOBlock(int id) { m_axis->removeLayerIOBlock(id); }
void AxisHooks::removePlayControlBlock(int id) { m_axis->removePlayControlBlock(id); }
void AxisHooks::relayoutBlocks() { m_axis->updateLayerItems(); }

// effectStrip makes the strip on first use, so adding an effect to a folded row creates its strip
// here.
void AxisHooks::addEffect(int row, int kind, int mediaId, const QList<int>& keyIds) {
    if (EffectLayerPanel* strip = m_axis->table()->effectStrip(row))
        strip->addEffect(kind, mediaId, &keyIds);
}

// Kind 2 lands three rows below the layer and kind 3 two rows below. For example, layer row 10
// with kind 2 goes to row 13, and with kind 3 to row 12. A row that is not a layer row, or a kind
// outside 1..4, is used unchanged. Empty values are passed as null.
void AxisHooks::addAnchorAtCurrentTime(int kind, int row, const QList<double>& values) {
    // The stage names the media's layer row; the key goes to that layer's
    // row of the kind.
    static constexpr int kOffset[5] = {0, 1, 3, 2, 4};
    if (m_axis->table()->isLayerRow(row) && kind >= 1 && kind <= 4)
        row += kOffset[kind];
    if (EffectLayerPanel* strip = m_axis->table()->effectStrip(row))
        strip->addAnchorAtCurrentTime(kind, row, values.isEmpty() ? nullptr : &values);
}

int AxisHooks::findPlayControlByName(const QString& name, int excludeId, int* time) const {
    return m_axis->findPlayControlByName(name, excludeId, time);
}

// One map per row, filler left out. Groups add "folderStatus". An effect row whose head was never
// made reports unlocked with its eye open, as a new head would be. Any other row holds only its
// role.
QList<QVariantMap> AxisHooks::layerRowStates() const {
    const LayerTable* table = m_axis->table();
    QList<QVariantMap> rows;
    for (int row = 0; row < table->fillerRow(); ++row) {
        QVariantMap state;
        state.insert(QStringLiteral("role"), table->rowRole(row));
        if (const LayerInfoPanel* h = table->header(row)) {
            state.insert(QStringLiteral("eyeIsHidden"), h->eyeIsHidden());
            state.insert(QStringLiteral("isLock"), h->isLocked());
            state.insert(QStringLiteral("name"), h->title());
            state.insert(QStringLiteral("color"), h->color());
            state.insert(QStringLiteral("type"), h->kind());
            if (h->isFolder())
                state.insert(QStringLiteral("folderStatus"), h->isExpanded());
        } else if (table->isEffectRow(row)) {
            const SpecialEffectInfoPanel* e = table->madeEffectHeader(row);
            state.insert(QStringLiteral("eyeIsHidden"), e && e->eyeIsHidden());
            state.insert(QStringLiteral("isLock"), e && e->isLocked());
        }
        rows << state;
    }
    return rows;
}

// One colour per layer or group row, in table order.
QStringList AxisHooks::layerRowColors() const {
    QStringList colors;
    for (int row : m_axis->table()->headerRows())
        colors << m_axis->table()->header(row)->color();
    return colors;
}

void AxisHooks::beginRestore() {
    // A shown table lays out every row widget again after each inserted
    // row, which made opening a show of hundreds of layers quadratic; out
    // of sight it lays them out once, when shown again.
    LayerTable* table = m_axis->table();
    // This notes whether the table was hidden here, so endRestore shows only a table that this
    // method hid; a table already hidden stays hidden.
    m_tableHiddenForRestore = !table->isHidden();
    if (m_tableHiddenForRestore)
        table->hide();
    m_axis->beginLayerBatch();
}

// Ending the batch marks the last appended layer as current.
void AxisHooks::endLayerRows() { m_axis->endLayerBatch(); }

void AxisHooks::endRestore() {
    // A loader that never said its rows were done still leaves a current layer.
    m_axis->endLayerBatch();
    if (m_tableHiddenForRestore)
        m_axis->table()->show();
    m_tableHiddenForRestore = false;
}

// Rows of any other role are skipped.
void AxisHooks::restoreLayerRow(const QVariantMap& row) {
    const int role = row.value(QStringLiteral("role")).toInt();
    if (role != LayerTable::LayerRow && role != LayerTable::GroupRow)
        return;
    // When "name" is absent, the title that addFolder or addLayer gave stays.
    LayerInfoPanel* h = role == LayerTable::GroupRow ? m_axis->addFolder(true) : m_axis->addLayer(true);
    h->setLocked(row.value(QStringLiteral("isLock")).toBool());
    h->setColor(row.value(QStringLiteral("color")).toString());
    h->setEyeHidden(row.value(QStringLiteral("eyeIsHidden")).toBool());
    if (row.contains(QStringLiteral("name")))
        h->setTitle(row.value(QStringLiteral("name")).toString());
    // A layer's saved type becomes ChildLayer only when it was ChildLayer; any other value, Folder
    // included, gives TopLayer.
    if (role == LayerTable::LayerRow && row.contains(QStringLiteral("type")))
        h->setKind(row.value(QStringLiteral("type")).toInt() == LayerInfoPanel::ChildLayer ? LayerInfoPanel::ChildLayer
                                                                                           : LayerInfoPanel::TopLayer);
    // The value is the arrow's checked state that layerRowStates saved through isExpanded, where
    // checked means collapsed, so it restores as saved.
    if (role == LayerTable::GroupRow)
        h->setExpanded(row.value(QStringLiteral("folderStatus")).toBool());
}

void AxisHooks::restoreEffectRow(int row, const QVariantMap& state) {
    // Only what differs: the eye repaints the stage each time, and a head
    // not yet made is already unlocked and shown.
    const bool locked = state.value(QStringLiteral("isLock")).toBool();
    const bool hidden = state.value(QStringLiteral("eyeIsHidden")).toBool();
    LayerTable* table = m_axis->table();
    // Only a locked or hidden state makes a head that was not yet made.
    if (SpecialEffectInfoPanel* e = locked || hidden ? table->effectHeader(row) : table->madeEffectHeader(row)) {
        if (e->isLocked() != locked)
            e->setLocked(locked);
        if (e->eyeIsHidden() != hidden)
            e->setEyeHidden(hidden);
    }
}

// Media go only onto layer rows; a group's strip shows just its placeholder.
void AxisHooks::addMediaBlock(int mediaId, int row) {
    if (LayerPanel* strip = m_axis->table()->strip(row); strip && m_axis->table()->isLayerRow(row))
        strip->addMedia(mediaId);
}

// Each group's arrow state is passed as `hide`, since checked means collapsed. A collapsed group
// therefore hides its layers and folds their effect rows.
void AxisHooks::applyFolderStates() {
    const LayerTable* table = m_axis->table();
    for (int row : table->groupRows())
        LayerInfoPanel::updateChildRows(row, table->header(row)->isExpanded());
}

TimeAxisViewState AxisHooks::viewState() const {
    TimeAxisViewState state;
    state.scale = m_axis->scale();
    state.speedIndex = m_axis->speedIndex();
    state.checked = m_axis->isLockChecked();
    // As in playPosition, this saves the stored position rather than the clock's.
    state.playHead = m_axis->position();
    return state;
}

void AxisHooks::setViewState(const TimeAxisViewState& state) {
    // The scale is set before the blocks are laid out again at the end, so their widths follow the
    // restored zoom.
    m_axis->setScale(state.scale);
    m_axis->setSpeedIndex(state.speedIndex);
    m_axis->setLockChecked(state.checked);
    // A negative saved play head starts at 0.
    m_axis->setCurrentTime(std::max(0, state.playHead));
    m_axis->updateLayerItems();
}
