/*
 * A three-column table of output-control records: the name with an icon and the record id stored
 * under m_role, a text description, and an empty third cell. Editing reads the record from the
 * shared GConfig by id, runs the string-output dialog, writes the results back into the record and
 * redraws the row with setRow. A left-button drag that moves far enough starts a move drag that
 * carries the current row's id. A right-button release on the current row opens an edit/remove
 * menu, and a double-click edits the row directly.
 */
#include "kestrane/outcontroltable.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QDrag>
#include <QIcon>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include "kestrane/gconfig.h"
#include "kestrane/stringoutdialogs.h"
#include "kestrane/logging.h"

namespace {
GConfig& cfg() { return GConfig::instance(); }
}  // namespace

OutControlTable::OutControlTable(QWidget* parent) : QTableWidget(parent), m_pressPoint(0, 0) {}

QString OutControlTable::description(const OutControlRecord& record) {
    if (record.type != 0)
        return QStringLiteral("%1 %2:%3")
            .arg(record.isTcp ? QStringLiteral("TCP") : QStringLiteral("UDP"), record.ip)
            .arg(record.port);
    // A deviceId of 0 skips the lookup, so it and an unknown id both give "None Selected".
    const DeviceRecord* device = record.deviceId ? cfg().device(record.deviceId) : nullptr;
    return device ? device->name : QStringLiteral("None Selected");
}

// Replaces all three cells, so editRow can call it again on an existing row. The id stored in
// column 0 under m_role is what rowId reads back.
void OutControlTable::setRow(int row, const OutControlRecord& record) {
    auto* first = new QTableWidgetItem(QIcon(QStringLiteral(":/images/out_string.png")), record.name);
    first->setToolTip(record.name);
    first->setData(m_role, record.id);
    setItem(row, 0, first);
    const QString text = description(record);
    auto* second = new QTableWidgetItem(text);
    second->setToolTip(text);
    setItem(row, 1, second);
    setItem(row, 2, new QTableWidgetItem);
}

// A negative row, a missing cell or missing data all give 0, which editRow treats as no record.
int OutControlTable::rowId(int row) const {
    const QTableWidgetItem* first = row >= 0 ? item(row, 0) : nullptr;
    return first ? first->data(m_role).toInt() : 0;
}

void OutControlTable::editRow(int row) {
    const int id = rowId(row);
    if (id == 0) return;
    OutControlRecord* record = cfg().findOutControl(id);
    // Records of any kind other than 2 are left alone here.
    if (!record || record->kind != 2) return;
    QVariantMap values;
    DStringOut dialog(&values, id, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The record may have gone while the dialog was open (a project load).
    record = cfg().findOutControl(id);
    if (!record) return;
    // Name and type are always overwritten, and the new type decides which group of fields is
    // taken from the dialog.
    record->name = values.value(QStringLiteral("name")).toString();
    record->type = values.value(QStringLiteral("type")).toInt();
    // The fields of the other kind stay as they were.
    if (record->type != 0) {
        record->ip = values.value(QStringLiteral("ip")).toString();
        record->port = values.value(QStringLiteral("port")).toInt();
        record->isTcp = values.value(QStringLiteral("isTcp")).toBool();
    } else {
        record->deviceId = values.value(QStringLiteral("id")).toInt();
        KESTRANE_DEBUG_HERE << "output device" << record->deviceId;
        record->com = values.value(QStringLiteral("com")).toInt();
        record->baud = values.value(QStringLiteral("baud")).toInt();
        record->parity = values.value(QStringLiteral("parity")).toInt();
    }
    setRow(row, *record);
}

// The result carries no format payload, only the dynamic properties "type" and "groupId", so a
// drop target must read those. Returns null when there is no current row.
QMimeData* OutControlTable::dragData() const {
    const int row = currentRow();
    if (row < 0 || !item(row, 0)) return nullptr;
    auto* data = new QMimeData;
    data->setProperty("type", QStringLiteral("outControl"));
    data->setProperty("groupId", rowId(row));
    return data;
}

void OutControlTable::startDrag() {
    QMimeData* data = dragData();
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::MoveAction);
}

// Adds the vertical scroll bar value to y, so press and move positions are compared the same way
// if the table scrolls in between. For example, (10,20) with value 3 gives (10,23). The horizontal
// scroll is not added.
QPoint OutControlTable::contentPos(const QPoint& viewportPos) const {
    return viewportPos + QPoint(0, verticalScrollBar()->value());
}

void OutControlTable::mousePressEvent(QMouseEvent* event) {
    // Only a left press records the starting point for the drag test.
    if (event->button() == Qt::LeftButton) m_pressPoint = contentPos(event->pos());
    QTableWidget::mousePressEvent(event);
}

void OutControlTable::mouseMoveEvent(QMouseEvent* event) {
    // Press (10,20) and move (14,23) give 4+3=7. At or beyond the start distance the drag begins
    // and the base handler is skipped, so the selection does not extend.
    if ((event->buttons() & Qt::LeftButton) &&
        (contentPos(event->pos()) - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
        startDrag();
        return;
    }
    QTableWidget::mouseMoveEvent(event);
}

void OutControlTable::mouseReleaseEvent(QMouseEvent* event) {
    // The menu appears only for a right release over an item in the current row. Playback is
    // paused before it opens.
    QTableWidgetItem* hit = event->button() == Qt::RightButton ? itemAt(event->pos()) : nullptr;
    if (hit && hit->row() == currentRow()) {
        cfg().pausePlayback();
        QMenu menu(this);
        QAction* edit = menu.addAction(QString::fromUtf8("修改"));
        QAction* remove = menu.addAction(QString::fromUtf8("删除"));
        const QAction* chosen = menu.exec(QCursor::pos());
        if (chosen == edit)
            editRow(currentRow());
        else if (chosen == remove)
            emit delCurrentItem();
    }
    // The base handler still runs, even after the menu has closed.
    QTableWidget::mouseReleaseEvent(event);
}

void OutControlTable::mouseDoubleClickEvent(QMouseEvent* event) {
    // Playback is paused even when there is no current row to edit, and the base double-click
    // handler is never called.
    cfg().pausePlayback();
    const int row = currentRow();
    if (row >= 0) editRow(row);
    Q_UNUSED(event);
}
