/*
 * Lays out a time axis as table rows. Header rows (layers and groups) carry an info panel in
 * column 0 and a container with a strip in column 1. Effect rows sit directly under their layer.
 * Each row's kind is read from KindRole on its column-0 item, and rows at or past fillerRow()
 * count as having no kind. Group children and effect rows are found by walking down from a header
 * until the run ends. Effect-row panels and strips are made lazily on first request, taking the
 * owning layer's length and scroll. Mouse release and Alt-wheel events are forwarded to the time
 * axis held in GConfig.
 */
#include "kestrane/layertable.h"

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

#include "kestrane/container.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerinfopanel.h"
#include "kestrane/layerpanel.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/timeaxiswidget.h"

LayerTable::LayerTable(QWidget* parent) : QTableWidget(parent) {}

int LayerTable::rowRole(int row) const {
    // Negative rows and rows at or past fillerRow() give 0, as does a row with no item, so a scan
    // never sees a kind beyond the real rows.
    if (row < 0 || row >= fillerRow())
        return 0;
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->data(KindRole).toInt() : 0;
}

QList<int> LayerTable::rowsWithRole(std::initializer_list<int> roles) const {
    QList<int> rows;
    for (int row = 0; row < fillerRow(); ++row)
        if (std::find(roles.begin(), roles.end(), rowRole(row)) != roles.end())
            rows << row;
    return rows;
}

QList<int> LayerTable::headerRows() const { return rowsWithRole({LayerRow, GroupRow}); }
QList<int> LayerTable::layerRows() const { return rowsWithRole({LayerRow}); }
QList<int> LayerTable::groupRows() const { return rowsWithRole({GroupRow}); }

QList<int> LayerTable::childRows(int groupRow) const {
    QList<int> rows;
    if (!isGroupRow(groupRow))
        return rows;
    // Effect rows between children are skipped, and the first row that is not a child layer ends
    // the group. Example: group 3, child 4, effect 5, child 6, plain layer 7 gives {4, 6}.
    for (int row = groupRow + 1; row < fillerRow(); ++row) {
        if (isEffectRow(row))
            continue;
        const LayerInfoPanel* h = header(row);
        if (!isLayerRow(row) || !h || h->kind() != LayerInfoPanel::ChildLayer)
            break;
        rows << row;
    }
    return rows;
}

QList<int> LayerTable::effectRows(int layerRow) const {
    QList<int> rows;
    if (!isLayerRow(layerRow))
        return rows;
    // Only effect rows directly below the layer count, and the first other row ends the list.
    for (int row = layerRow + 1; row < fillerRow() && isEffectRow(row); ++row)
        rows << row;
    return rows;
}

int LayerTable::ownerRow(int row) const {
    // A row past the real rows is clamped to the last one, so the walk still finds the nearest
    // header at or above it. It returns -1 when no header exists above.
    for (int r = std::min(row, fillerRow() - 1); r >= 0; --r)
        if (isHeaderRow(r))
            return r;
    return -1;
}

LayerInfoPanel* LayerTable::header(int row) const {
    // qobject_cast gives null if column 0 holds no widget or a widget of another type.
    return isHeaderRow(row) ? qobject_cast<LayerInfoPanel*>(cellWidget(row, 0)) : nullptr;
}

// Returns only an existing panel and never creates one, unlike effectHeader.
SpecialEffectInfoPanel* LayerTable::madeEffectHeader(int row) const {
    return isEffectRow(row) ? qobject_cast<SpecialEffectInfoPanel*>(cellWidget(row, 0)) : nullptr;
}

SpecialEffectInfoPanel* LayerTable::effectHeader(int row) {
    if (!isEffectRow(row))
        return nullptr;
    if (SpecialEffectInfoPanel* made = madeEffectHeader(row))
        return made;
    // The panel is created on first request with the kind stored under EffectKindRole, and
    // setCellWidget hands it to the table.
    auto* head = new SpecialEffectInfoPanel(row, item(row, 0)->data(EffectKindRole).toInt());
    setCellWidget(row, 0, head);
    return head;
}

Container* LayerTable::container(int row) const {
    return isHeaderRow(row) ? qobject_cast<Container*>(cellWidget(row, 1)) : nullptr;
}

LayerPanel* LayerTable::strip(int row) const {
    const Container* c = container(row);
    return c ? c->panel() : nullptr;
}

EffectLayerPanel* LayerTable::madeEffectStrip(int row) const {
    const auto* c = isEffectRow(row) ? qobject_cast<EffectContainer*>(cellWidget(row, 1)) : nullptr;
    return c ? c->panel() : nullptr;
}

EffectLayerPanel* LayerTable::effectStrip(int row) {
    if (!isEffectRow(row))
        return nullptr;
    if (EffectLayerPanel* made = madeEffectStrip(row))
        return made;
    // Every strip of the axis has one length and scroll; the layer's
    // strip has them now.
    const Container* layer = container(ownerRow(row));
    const int length = layer ? layer->length() : 0;
    const int offset = layer ? layer->scrollOffset() : 0;
    auto* c = new EffectContainer(length);
    auto* strip = new EffectLayerPanel;
    c->setPanel(strip);
    c->setScroll(offset);
    setCellWidget(row, 1, c);
    c->setLength(length, offset);
    // A folded row's strip stays out of sight until the row is laid out.
    if (isRowHidden(row))
        c->hide();
    return strip;
}

// This is a linear scan that returns -1 for a null strip or when no row holds the strip.
int LayerTable::rowOfStrip(const LayerPanel* s) const {
    if (!s)
        return -1;
    for (int row = 0; row < fillerRow(); ++row)
        if (!isEffectRow(row) && strip(row) == s)
            return row;
    return -1;
}

QList<int> LayerTable::rowKinds() const {
    QList<int> kinds;
    for (int row = 0; row < fillerRow(); ++row) {
        // The codes are 3 for effect rows, 0 for groups, the panel's own kind for layers, and 1
        // for rows without a header panel.
        if (isEffectRow(row))
            kinds << 3;
        else if (const LayerInfoPanel* h = header(row))
            kinds << (isGroupRow(row) ? 0 : h->kind());
        else
            kinds << 1;
    }
    return kinds;
}

// The groups flag picks group rows or layer rows. skipRow and rows without a panel are left out.
QStringList LayerTable::titles(bool groups, int skipRow) const {
    QStringList list;
    for (int row : groups ? groupRows() : layerRows())
        if (row != skipRow)
            if (const LayerInfoPanel* h = header(row))
                list << h->title();
    return list;
}

QStringList LayerTable::allTitles(int skipRow) const {
    QStringList list;
    for (int row : headerRows())
        if (row != skipRow)
            if (const LayerInfoPanel* h = header(row))
                list << h->title();
    return list;
}

// Only headers outside keepRows lose their selection; those inside are left as they are.
void LayerTable::uncheckOthers(const QList<int>& keepRows) {
    for (int row : headerRows()) {
        LayerInfoPanel* h = header(row);
        if (h && h->isSelected() && !keepRows.contains(row))
            h->setSelected(false);
    }
}

// Selection is driven on release. A click below the real rows returns early and never reaches the
// base class handler.
void LayerTable::mouseReleaseEvent(QMouseEvent* event) {
    const int row = rowAt(event->pos().y());
    if (row < 0 || row >= fillerRow())
        return;
    TimeAxisWidget* axis = GConfig::instance().timeAxis;
    if (isEffectRow(row)) {
        if (axis)
            axis->selectEffectRow(row);
    } else if (axis) {
        const Qt::KeyboardModifiers mods = event->modifiers();
        // Modifiers must match exactly, so Ctrl+Shift falls through to the plain-click branch.
        if (mods == Qt::ControlModifier) {
            axis->markCurrentLayer(row, true);
            m_anchorRow = row;
        } else if (mods == Qt::ShiftModifier) {
            const QList<int> checked = axis->checkedLayers();
            // When exactly one layer is checked, it becomes the anchor.
            if (checked.size() == 1)
                m_anchorRow = checked.first();
            // No earlier click, or an anchor that no longer exists: the range
            // starts at the first row.
            const QList<int> headers = headerRows();
            int anchor = m_anchorRow;
            if (anchor < 0 || !headers.contains(anchor))
                anchor = headers.isEmpty() ? row : (anchor < 0 ? headers.first() : std::clamp(anchor, 0, headers.last()));
            QList<int> collected;
            const int step = anchor <= row ? 1 : -1;
            // The walk goes from the anchor to the clicked row inclusive, in either direction. For
            // example, anchor 5 and row 2 visits 5, 4, 3, 2.
            for (int r = anchor;; r += step) {
                if (isHeaderRow(r)) {
                    axis->markCurrentLayer(r, true);
                    collected << r;
                }
                if (r == row)
                    break;
            }
            uncheckOthers(collected);
        } else {
            axis->markCurrentLayer(row, false);
            m_anchorRow = row;
        }
        // Any click on a layer or group clears selection on every effect header already made.
        for (int r = 0; r < fillerRow(); ++r)
            if (SpecialEffectInfoPanel* e = madeEffectHeader(r); e && e->isSelected())
                e->setSelected(false);
    }
    QTableWidget::mouseReleaseEvent(event);
}

void LayerTable::wheelEvent(QWheelEvent* event) {
    // Only a bare Alt triggers this. The vertical delta is preferred, the horizontal one is used
    // when it is zero, and the base table still gets the event.
    if (event->modifiers() == Qt::AltModifier) {
        if (TimeAxisWidget* axis = GConfig::instance().timeAxis) {
            const QPoint d = event->angleDelta();
            axis->wheelScroll(d.y() != 0 ? d.y() : d.x());
        }
    }
    QTableWidget::wheelEvent(event);
}
