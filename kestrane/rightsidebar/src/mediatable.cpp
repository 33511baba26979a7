/*
 * Shows the media library as a four-column table and keeps the global library list in GConfig in
 * row order. Media rows store their record, folder key and thumbnail as roles on the column 2
 * item. Folder rows have no column 2 item; instead, a spanning widget in column 0 carries their
 * record as the "mediaSource" property. Inserts, renames and drops change the table first and then
 * call updateMediaOrder, which rebuilds the library from the rows so that other code can index the
 * library by row. Dragging runs through makeMediaDrag, dragMoveEvent, dropEvent, planMove and
 * dropRows, all in content coordinates (viewport y plus scroll value).
 */
#include "kestrane/mediatable.h"

#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "kestrane/clicklabel.h"
#include "kestrane/gconfig.h"
#include "kestrane/medialist.h"
#include "kestrane/renamelineedit.h"
#include "kestrane/utils.h"

// Lets button pointers ride in QVariant properties; the folder row widget stores its arrow this
// way and dropRows reads it back.
Q_DECLARE_METATYPE(QPushButton*)

namespace {

const char* const kPlayLengthFormat = "%1:%2";

// "m:ss" with the seconds' fraction as it stands: 65,000 -> 1:05, 5,500 -> 0:05.5.
QString playLengthText(int ms) {
    // Integer division splits off whole minutes: 125,250 ms gives 2 minutes and 5.25 seconds,
    // shown as 2:05.25.
    const int minutes = ms / 60000;
    const double seconds = (ms - minutes * 60000) / 1000.0;
    QString s = QString::number(seconds, 'g', 6);
    if (seconds < 10) s.prepend(QLatin1Char('0'));
    return QString::fromLatin1(kPlayLengthFormat).arg(minutes).arg(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Delegate

DelegateForTransparentItem::DelegateForTransparentItem(QObject* parent) : QStyledItemDelegate(parent) {}

// Column 0 gets transparent text and highlight brushes, so the selection band never paints over
// the thumbnail cell. Other columns use #c8c8c8 for both highlight brushes. The focus state is
// cleared so no focus frame is drawn.
void DelegateForTransparentItem::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    o.state &= ~QStyle::State_HasFocus;
    QPalette palette = o.palette;
    if (index.column() == 0) {
        const QBrush clear(QColor(0, 0, 0, 0));
        palette.setBrush(QPalette::All, QPalette::Text, clear);
        palette.setBrush(QPalette::All, QPalette::HighlightedText, clear);
        palette.setBrush(QPalette::All, QPalette::Highlight, clear);
    } else {
        const QBrush text(QColor(QStringLiteral("#c8c8c8")));
        palette.setBrush(QPalette::All, QPalette::HighlightedText, text);
        palette.setBrush(QPalette::All, QPalette::Highlight, text);
    }
    o.palette = palette;
    QStyledItemDelegate::paint(painter, o, index);
    if (index.column() != 0) return;
    // A media row's thumbnail, as a label in the cell drew it: in the middle,
    // a folder member's smaller one on the right; greyed when disabled.
    const QModelIndex record = index.sibling(index.row(), 2);
    // The picture comes from the column 2 item of the same row; folder rows have no item there, so
    // only media rows get one.
    QPixmap thumbnail = record.data(MediaTable::kThumbnailRole).value<QPixmap>();
    if (thumbnail.isNull()) return;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    if (!(option.state & QStyle::State_Enabled)) {
        QStyleOption disabled;
        if (option.widget) disabled.initFrom(option.widget);
        thumbnail = style->generatedIconPixmap(QIcon::Disabled, thumbnail, &disabled);
    }
    // Members carry a folder key above zero; top-level media leave the role unset, which reads as
    // 0.
    const bool member = record.data(MediaTable::kFolderKeyRole).toLongLong() > 0;
    style->drawItemPixmap(painter, option.rect, member ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter,
                          thumbnail);
}

// ---------------------------------------------------------------------------
// Table

MediaTable::MediaTable(QWidget* parent) : QTableWidget(parent) {
    // Registers the button pointer type at runtime, alongside the record types, before any row
    // stores such values in properties or roles.
    qRegisterMetaType<QPushButton*>("QPushButton*");
    kestrane::registerRecordTypes();
    initTable();
    setObjectName(QStringLiteral("mediaTable"));
}

MediaTable::~MediaTable() {
    GConfig& config = GConfig::instance();
    // Clears the global pointer only while it still points here, so another table registered in
    // its place is left alone.
    if (config.mediaTable == this) config.mediaTable = nullptr;
}

void MediaTable::initTable() {
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Column 0 holds the thumbnail or a folder widget, 1 the stretched name, 2 the path item
    // carrying the record, 3 the play length.
    setColumnCount(4);
    setRowCount(0);
    setColumnWidth(0, 58);
    setColumnWidth(2, 45);
    setColumnWidth(3, 45);
    horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Rows keep their own heights (40 media, 22 folder, 0 hidden).
    verticalHeader()->setMinimumSectionSize(0);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Drag positions are content pixels (viewport y + scroll value).
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAcceptDrops(true);
    setItemDelegate(new DelegateForTransparentItem(this));

    // A child outline widget that dragMoveEvent moves and sizes; mouse events pass through it to
    // the table beneath.
    m_dropIndicator = new QWidget(this);
    m_dropIndicator->setGeometry(QRect(QPoint(0, 0), QPoint(width() - kScrollBarWidth - 1, 0)));
    m_dropIndicator->setStyleSheet(QStringLiteral("border:1px solid #787878;"));
    m_dropIndicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropIndicator->hide();
}

void MediaTable::setSuffixes(const QStringList& pictureSuffixes, const QStringList& mediaSuffixes) {
    m_pictureSuffixes = pictureSuffixes;
    m_mediaSuffixes = mediaSuffixes;
}

// -1 asks for a row taken from the selection: the topmost selected row, or 0 when nothing is
// selected. For ranges 5–6 and 2–3 the result is 2.
int MediaTable::defaultRow(int row) const {
    if (row != -1) return row;
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    if (ranges.isEmpty()) return 0;
    int top = ranges.first().topRow();
    for (const QTableWidgetSelectionRange& r : ranges) top = std::min(top, r.topRow());
    return top;
}

int MediaTable::scrollOffset() const { return verticalScrollBar()->value(); }

// Returns the row actually used. An explicit row is only clamped to 0..rowCount; -1 also triggers
// the upward walk below.
int MediaTable::insertFolderRow(const MediaSource& folder, int row) {
    const bool chosen = row == -1;
    // Example: a folder at row 2 has members at rows 3 and 4, and row 4 is selected. The walk goes
    // 4, 3, 2 and stops at the folder row, whose column 2 is empty, so the new folder lands above
    // it.
    row = std::clamp(defaultRow(row), 0, rowCount());
    // Folders hold media one level deep: a new folder placed by the
    // selection goes above the folder of a selected member, never between
    // that folder and its members.
    if (chosen)
        while (row > 0 && row < rowCount() && item(row, 2) && item(row, 2)->data(kFolderKeyRole).toLongLong() > 0)
            --row;
    // The span over all four columns lets the widget in column 0 fill the whole row.
    insertRow(row);
    setRowHeight(row, kFolderRowHeight);
    setSpan(row, 0, 1, 4);

    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(4, 0, 0, 0);
    layout->setSpacing(5);

    auto* arrow = new QPushButton(w);
    arrow->setObjectName(QStringLiteral("mediaTableArrow"));
    arrow->setFixedSize(8, 8);
    arrow->setCheckable(true);
    // A checked arrow means collapsed. Toggling runs hideFolder, which finds the folder through
    // the folderId property of the sender.
    arrow->setChecked(folder.collapsed);
    arrow->setProperty("folderId", QVariant::fromValue<qlonglong>(folder.folderKey));
    connect(arrow, &QPushButton::toggled, this, &MediaTable::hideFolder);

    auto* icon = new QPushButton(w);
    icon->setObjectName(QStringLiteral("mediaTableIcon"));
    icon->setFixedSize(11, 11);

    auto* label = new ClickLabel(w);
    label->setObjectName(QStringLiteral("folderName"));
    label->setText(folder.path);
    label->setStyleSheet(QStringLiteral("color:#c8c8c8"));

    auto* editor = new RenameLineEdit(w);
    editor->setObjectName(QStringLiteral("folderNameEditor"));
    editor->setFixedSize(90, 16);
    editor->setStyleSheet(QStringLiteral(".QlineEdit {border:1px solid #c8c8c8;}"));
    editor->hide();

    auto* spacer = new QWidget(w);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    layout->addWidget(arrow);
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addWidget(editor);
    layout->addWidget(spacer);

    // mediaSource is read back by updateMediaOrder, rowRecord, hideFolder and finishRename; title
    // is read by makeMediaDrag, and arrow by dropRows.
    w->setProperty("mediaSource", QVariant::fromValue(folder));
    w->setProperty("title", folder.path);
    w->setProperty("bt", QVariant::fromValue(arrow));
    w->setProperty("arrow", QVariant::fromValue(arrow));
    setCellWidget(row, 0, w);

    // Double-clicking the name opens the inline editor. Finishing the edit commits the rename;
    // cancelling closes the editor and shows the label again.
    connect(label, &ClickLabel::doubleClicked, this, [this, w] { startRename(w); });
    connect(editor, &QLineEdit::editingFinished, this, [this, w] { finishRename(w); });
    connect(editor, &RenameLineEdit::cancelled, this, [editor, label] {
        editor->dismiss();
        label->show();
    });
    // Setting the current cell waits for the event loop. The check skips it when rows have been
    // removed in the meantime and the index is past the end.
    QTimer::singleShot(0, this, [this, row] {
        if (row < rowCount()) setCurrentCell(row, 0);
    });
    return row;
}

// An explicit row is clamped; -1 places the row by the selection through defaultRow.
void MediaTable::insertMediaRow(const MediaSource& media, int row, qint64 folderKey) {
    row = std::clamp(defaultRow(row), 0, rowCount());
    // With no folder given, a row inserted just above a folder member joins that folder, so
    // members stay contiguous below their folder row. Inserting at row 3 when row 3 belongs to
    // folder 7 gives the new row key 7.
    if (row < rowCount() && folderKey == 0) {
        const QTableWidgetItem* next = item(row, 2);
        if (next && next->data(kFolderKeyRole).toLongLong() > 0) folderKey = next->data(kFolderKeyRole).toLongLong();
    }
    MediaSource rec = media;
    rec.folderKey = folderKey;

    insertRow(row);
    setRowHeight(row, kMediaRowHeight);

    const QPixmap pixmap = QPixmap::fromImage(rec.thumbnail);

    auto* name = new QTableWidgetItem(rec.fileName);
    name->setToolTip(rec.fileName);
    setItem(row, 1, name);

    auto* path = new QTableWidgetItem(rec.path);
    path->setToolTip(rec.path);
    path->setData(kRecordRole, QVariant::fromValue(rec));
    // The key role is set only for members, so top-level rows read 0 from it.
    if (folderKey > 0) path->setData(kFolderKeyRole, QVariant::fromValue<qlonglong>(folderKey));
    // Members sit indented, with a smaller picture.
    path->setData(kThumbnailRole, folderKey > 0 && !pixmap.isNull()
                                      ? pixmap.scaled(38, 28, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                      : pixmap);
    setItem(row, 2, path);

    // A duration of -1 leaves column 3 without an item.
    if (rec.duration != -1) setItem(row, 3, new QTableWidgetItem(playLengthText(rec.duration)));
}

// on is the arrow's new checked state. The collapsed flag is written to each matching folder
// record, both in the library and in the row widget. Member rows are then hidden or shown to
// match.
void MediaTable::hideFolder(bool on) {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    const qint64 key = button->property("folderId").toLongLong();
    for (MediaSource& rec : GConfig::instance().mediaLibrary())
        if (rec.kind == kFolderKind && rec.folderKey == key) rec.collapsed = button->isChecked();
    // The row widget is what the next rebuild of the list reads.
    for (int r = 0; r < rowCount(); ++r) {
        QWidget* w = cellWidget(r, 0);
        // Folder rows are the ones with a column 0 widget and no column 2 item.
        if (!w || item(r, 2)) continue;
        MediaSource rec = w->property("mediaSource").value<MediaSource>();
        if (rec.kind == kFolderKind && rec.folderKey == key) {
            rec.collapsed = button->isChecked();
            w->setProperty("mediaSource", QVariant::fromValue(rec));
        }
    }
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 2) && item(r, 2)->data(kFolderKeyRole).toLongLong() == key) setRowHidden(r, on);
}

void MediaTable::hideFolderRows(qint64 folderKey) {
    // Only hides rows. Keys of zero or below belong to top-level media, which have no folder.
    if (folderKey <= 0) return;
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 2) && item(r, 2)->data(kFolderKeyRole).toLongLong() == folderKey) setRowHidden(r, true);
}

// Returns name unchanged when no library entry other than exceptIndex has that path. Otherwise it
// bumps a trailing counter until the name is free: "Clips" becomes "Clips(2)", then "Clips(3)",
// and "Clips(9)" becomes "Clips(10)". Entries of every kind are compared, media included.
QString MediaTable::uniqueFolderName(QString name, int exceptIndex) const {
    const QList<MediaSource>& library = GConfig::instance().mediaLibrary();
    static const QRegularExpression trailingNumber(QStringLiteral("\\((\\d+)\\)$"));
    for (;;) {
        bool taken = false;
        for (int i = 0; i < library.size() && !taken; ++i)
            taken = i != exceptIndex && library.at(i).path == name;
        if (!taken) return name;
        // Only a number at the very end is a counter; "(1)" inside a name is part of it.
        const QRegularExpressionMatch m = trailingNumber.match(name);
        if (m.hasMatch()) {
            bool ok = false;
            const qlonglong n = m.captured(1).toLongLong(&ok);
            // A counter too long for qlonglong fails to parse and is replaced with (2).
            name = name.left(m.capturedStart(0)) + QStringLiteral("(%1)").arg(ok ? n + 1 : 2);
        } else {
            name += QStringLiteral("(2)");
        }
    }
}

// Clears the library and refills it from the rows, top to bottom, so library positions follow row
// positions; planMove, dropRows and the deferred reselection rely on this. Collapsed folders also
// re-hide their members.
void MediaTable::updateMediaOrder() {
    QList<MediaSource>& library = GConfig::instance().mediaLibrary();
    library.clear();
    for (int r = 0; r < rowCount(); ++r) {
        if (const QTableWidgetItem* it = item(r, 2)) {
            MediaSource rec = it->data(kRecordRole).value<MediaSource>();
            const qint64 key = it->data(kFolderKeyRole).toLongLong();
            // The folder key of a member comes from the key role rather than from the stored
            // record.
            if (key > 0) rec.folderKey = key;
            library.append(rec);
        } else if (const QWidget* w = cellWidget(r, 0)) {
            const MediaSource rec = w->property("mediaSource").value<MediaSource>();
            if (rec.collapsed) hideFolderRows(rec.folderKey);
            library.append(rec);
        }
    }
}

// Reads one row the same way updateMediaOrder does. A row with neither item nor widget, or one out
// of range, yields a default record.
MediaSource MediaTable::rowRecord(int row) const {
    if (const QTableWidgetItem* it = item(row, 2)) {
        MediaSource rec = it->data(kRecordRole).value<MediaSource>();
        const qint64 key = it->data(kFolderKeyRole).toLongLong();
        if (key > 0) rec.folderKey = key;
        return rec;
    }
    if (const QWidget* w = cellWidget(row, 0)) return w->property("mediaSource").value<MediaSource>();
    return MediaSource();
}

bool MediaTable::isFolderRow(int row) const {
    return row >= 0 && row < rowCount() && !item(row, 2) && cellWidget(row, 0);
}

// Rows of all selected ranges, each listed once, in ascending order.
QList<int> MediaTable::selectedRowList() const {
    QList<int> rows;
    for (const QTableWidgetSelectionRange& r : selectedRanges())
        for (int i = r.topRow(); i <= r.bottomRow(); ++i)
            if (!rows.contains(i)) rows << i;
    std::sort(rows.begin(), rows.end());
    return rows;
}

// ---------------------------------------------------------------------------
// Folder rename

void MediaTable::startRename(QWidget* rowWidget) {
    // Hides the label and shows the editor in its place, prefilled and fully selected.
    auto* label = rowWidget->findChild<ClickLabel*>(QStringLiteral("folderName"));
    auto* editor = rowWidget->findChild<QLineEdit*>(QStringLiteral("folderNameEditor"));
    if (!label || !editor) return;
    label->hide();
    editor->setText(label->text());
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->selectAll();
}

void MediaTable::finishRename(QWidget* rowWidget) {
    auto* label = rowWidget->findChild<ClickLabel*>(QStringLiteral("folderName"));
    auto* editor = rowWidget->findChild<QLineEdit*>(QStringLiteral("folderNameEditor"));
    // Return and the loss of focus both finish; the second finds the editor closed.
    if (!label || !editor || editor->isHidden()) return;
    MediaSource rec = rowWidget->property("mediaSource").value<MediaSource>();
    const QList<MediaSource>& library = GConfig::instance().mediaLibrary();
    // The index of the first folder with the old name is passed as the exception, so keeping the
    // same name does not count as a clash.
    int index = -1;
    for (int i = 0; i < library.size() && index < 0; ++i)
        if (library.at(i).kind == kFolderKind && library.at(i).path == rec.path) index = i;
    QString name = editor->text().trimmed();
    // An empty or all-space name closes the editor and keeps the old name.
    if (name.isEmpty()) {
        editor->hide();
        label->show();
        return;
    }
    name = uniqueFolderName(name, index);
    label->setText(name);
    editor->hide();
    label->show();
    rec.path = name;
    rowWidget->setProperty("mediaSource", QVariant::fromValue(rec));
    // A later drag of the folder carries its new name.
    rowWidget->setProperty("title", name);
    // Rebuilding the library from the row widgets is what stores the new name there.
    updateMediaOrder();
}

// ---------------------------------------------------------------------------
// Mouse and keys

void MediaTable::mousePressEvent(QMouseEvent* event) {
    // The press is stored in content coordinates, so scrolling between press and move does not
    // count as movement.
    if (event->button() == Qt::LeftButton) m_pressPoint = QPoint(event->pos().x(), event->pos().y() + scrollOffset());
    QTableWidget::mousePressEvent(event);
}

void MediaTable::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const QPoint now(event->pos().x(), event->pos().y() + scrollOffset());
        // Beyond the platform drag distance (Manhattan length), the custom drag starts and the
        // base handler is skipped, so no rubber-band selection begins.
        if ((now - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            startMediaDrag(m_pressPoint);
            return;
        }
    }
    QTableWidget::mouseMoveEvent(event);
}

void MediaTable::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTableWidget::mouseReleaseEvent(event);
        return;
    }
    // While busy, the right-click menu does not open. Its single action removes sources through
    // the global media list.
    if (m_busy) return;
    QMenu menu(this);
    QAction* remove = menu.addAction(QStringLiteral("删除"));
    if (menu.exec(QCursor::pos()) == remove) {
        if (MediaList* list = GConfig::instance().mediaList) list->delSource();
    }
}

void MediaTable::keyPressEvent(QKeyEvent* event) {
    // Auto-repeat is ignored, so holding Delete removes only once.
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) m_deletePressed = true;
    QTableWidget::keyPressEvent(event);
}

void MediaTable::keyReleaseEvent(QKeyEvent* event) {
    // A folder's name editor takes the press of Delete but leaves its
    // release to travel up to the table: that release must not delete rows.
    const bool ours = event->key() == Qt::Key_Delete && !event->isAutoRepeat() && m_deletePressed;
    if (event->key() == Qt::Key_Delete && !event->isAutoRepeat()) m_deletePressed = false;
    // Only a bare Delete removes anything; presses with modifiers, or while busy, do nothing.
    if (ours && event->modifiers() == Qt::NoModifier && !m_busy) {
        if (MediaList* list = GConfig::instance().mediaList) list->delSource();
    }
    QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// Drag and drop

int MediaTable::rowAtY(const QPoint& point) const {
    // Walks row heights from the top to find the row under a content y; past the last row it
    // returns rowCount.
    int bottom = 0;
    for (int r = 0; r < rowCount(); ++r) {
        bottom += rowHeight(r);
        if (bottom > point.y()) return r;
    }
    return rowCount();
}

// Maps a content y to an insertion row. A media row of height 40 splits in halves: the upper half
// drops before it, the lower half moves on. Other rows, such as folders of height 22, split in
// quarters: the top quarter drops before the row, the middle half drops into the folder, the
// bottom quarter moves on. For a folder at top 100, y 105 drops before it, y 115 into it, y 119 on
// to the next row. Past all rows the result is rowCount, with inFolder left as passed.
int MediaTable::dropTarget(const QPoint& point, bool* inFolder) const {
    int top = 0;
    for (int r = 0; r < rowCount(); ++r) {
        const int h = rowHeight(r);
        const int d = point.y() - top;
        if (h == kMediaRowHeight) {
            *inFolder = false;
            if (d <= h / 2) return r;
        } else if (d <= h / 4) {
            *inFolder = false;
            return r;
        } else if (d <= 3 * h / 4) {
            *inFolder = true;
            return r;
        }
        top += h;
    }
    return rowCount();
}

qint64 MediaTable::folderKeyOfRow(int row) const {
    const QList<MediaSource>& library = GConfig::instance().mediaLibrary();
    // Indexes the library by row, relying on the row order set by updateMediaOrder; rows out of
    // range give 0.
    return row >= 0 && row < library.size() ? library.at(row).folderKey : 0;
}

// Decides whether the rows may move to target and which rows move. The target folder is the
// folder's key when dropping into a folder row, 0 when dropping above a folder row, and a media
// row's own key otherwise.
bool MediaTable::planMove(int target, bool inFolder, const QList<int>& selected, QList<int>* moving,
                          qint64* targetFolder, bool* hideIndicator) const {
    const QList<MediaSource>& library = GConfig::instance().mediaLibrary();
    QList<qint64> selectedFolders;
    for (int r : selected)
        if (r < library.size() && library.at(r).kind == kFolderKind) selectedFolders << library.at(r).folderKey;
    *targetFolder = 0;
    if (target < rowCount() && target < library.size()) {
        const MediaSource& t = library.at(target);
        if (t.kind == kFolderKind)
            *targetFolder = inFolder ? t.folderKey : 0;
        else
            *targetFolder = t.folderKey;
    }
    // Folders dropped into a folder are refused, and the indicator is hidden.
    if (inFolder && !selectedFolders.isEmpty()) {
        *hideIndicator = true;
        return false;
    }
    // Folders do not nest.
    if (!selectedFolders.isEmpty() && *targetFolder != 0) return false;
    // Selected folders take all their members along, wherever those rows lie. With folder 7 at row
    // 2 and members at rows 3 and 4, selecting row 2 moves rows 2, 3 and 4. Target 3 is then
    // refused because it lies inside the moving block.
    QList<int> rows = selected;
    for (int r = 0; r < library.size(); ++r)
        if (library.at(r).kind != kFolderKind && selectedFolders.contains(library.at(r).folderKey) &&
            !rows.contains(r))
            rows << r;
    std::sort(rows.begin(), rows.end());
    if (rows.contains(target)) return false;
    *moving = rows;
    return true;
}

// Keeps local files whose suffix is in the media list, expanding directories through collectFiles;
// other URLs are skipped. Suffix matching is case-sensitive.
QStringList MediaTable::droppedFiles(const QMimeData* data) const {
    QStringList files;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir()) {
            for (const QString& f : kestrane::collectFiles(path))
                if (m_mediaSuffixes.contains(QFileInfo(f).suffix())) files << f;
        } else if (m_mediaSuffixes.contains(info.suffix())) {
            files << path;
        }
    }
    return files;
}

void MediaTable::dragEnterEvent(QDragEnterEvent* event) {
    // Drags whose mime type property is layerPanel are not accepted, so they never reach
    // dragMoveEvent or dropEvent.
    if (event->mimeData()->property("type").toString() == QLatin1String("layerPanel")) return;
    event->acceptProposedAction();
}

void MediaTable::dragMoveEvent(QDragMoveEvent* event) {
    // Playback is paused on every move over the table.
    GConfig::instance().pausePlayback();
    const QMimeData* data = event->mimeData();
    const bool files = data->hasFormat(QStringLiteral("text/uri-list"));
    bool inFolder = false;
    const int target = dropTarget(QPoint(event->pos().x(), event->pos().y() + scrollOffset()), &inFolder);
    if (target > rowCount() || target < -1) {
        m_dropIndicator->hide();
        return;
    }
    bool ok = false;
    const int source = data->property("mediaItem").toInt(&ok);
    // A row dropped at its own index, or at the index just after it, stays in place, so no move is
    // shown; the index just after still counts when dropping into a folder. Source 4 with target 5
    // is such a case.
    const bool move = ok && source != target && (source - target != -1 || inFolder);
    if (!move && !files) return;

    QList<int> moving;
    qint64 targetFolder = 0;
    bool hide = false;
    if (!planMove(target, inFolder, selectedRowList(), &moving, &targetFolder, &hide)) {
        if (hide) m_dropIndicator->hide();
        return;
    }

    // y sums the heights of the rows above target, shifted by the scroll offset; at the end of the
    // table the line is lifted 4 pixels.
    int y = -scrollOffset();
    for (int r = 0; r < target; ++r) y += rowHeight(r);
    if (target == rowCount()) y -= 4;
    const int w = width() - verticalScrollBar()->width();
    // Dropping a media row or files into a folder outlines the whole folder row; every other case
    // draws a one-pixel line.
    if (inFolder && (data->property("mediaType").toString() == QLatin1String("item") || files))
        m_dropIndicator->setGeometry(0, y, w, rowHeight(target));
    else
        m_dropIndicator->setGeometry(0, y, w, 1);
    m_dropIndicator->show();
    m_dropIndicator->raise();
    event->acceptProposedAction();
}

void MediaTable::dragLeaveEvent(QDragLeaveEvent* /*event*/) { m_dropIndicator->hide(); }

// A busy table hides the indicator and takes no drop.
void MediaTable::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    if (m_busy) {
        m_dropIndicator->hide();
        return;
    }
    QStringList files;
    const bool isFileDrop = data->hasFormat(QStringLiteral("text/uri-list"));
    if (isFileDrop) {
        files = droppedFiles(data);
        // When no dropped file has a media suffix there is nothing to add, and the drop ends here.
        if (files.isEmpty()) {
            m_dropIndicator->hide();
            return;
        }
        event->setDropAction(Qt::MoveAction);
    } else {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    }
    bool inFolder = false;
    const int target = dropTarget(QPoint(event->pos().x(), event->pos().y() + scrollOffset()), &inFolder);
    if (target > rowCount()) {
        m_dropIndicator->hide();
        return;
    }
    if (isFileDrop) {
        // External files are inserted by the receiver of addOutFiles, which gets the target row
        // and whether the drop is inside a folder.
        emit addOutFiles(files, target, inFolder);
        m_dropIndicator->hide();
        return;
    }
    bool ok = false;
    const int source = data->property("mediaItem").toInt(&ok);
    // Applies the same no-op rules as dragMoveEvent; after that the whole current selection moves,
    // not just the dragged row.
    if (!ok || source == target || (source - target == -1 && !inFolder)) return;
    dropRows(target, selectedRowList(), inFolder);
    m_dropIndicator->hide();
}

// Inserts copies of the moving rows at the target, then removes the originals. The originals are
// found by marks rather than by index, because the inserts shift them. Returns false when planMove
// refuses.
bool MediaTable::dropRows(int target, QList<int> rows, bool inFolder) {
    QList<int> moving;
    qint64 targetFolder = 0;
    bool hide = false;
    if (!planMove(target, inFolder, rows, &moving, &targetFolder, &hide)) return false;
    // A snapshot of the library, read through the row numbers in moving, which refer to the order
    // before the move.
    const QList<MediaSource> library = GConfig::instance().mediaLibrary();

    for (int r : moving) {
        if (QTableWidgetItem* it = item(r, 2))
            it->setData(kRemovalRole, 1);
        else if (QWidget* w = cellWidget(r, 0))
            w->setProperty("delStatus", 1);
    }

    // Dropping into a folder means inserting just below its row.
    int insertAt = inFolder && target < rowCount() ? target + 1 : target;
    QList<qint64> movedFolders;
    QList<qint64> keys;
    for (int r : moving) {
        if (r >= library.size()) continue;
        const MediaSource& rec = library.at(r);
        if (rec.kind == kFolderKind) {
            insertFolderRow(rec, insertAt);
            movedFolders << rec.folderKey;
            keys << rec.folderKey;
        } else {
            // Members of a folder that moves with them stay in it. Other media take the target's
            // folder; when that is 0, insertMediaRow may still put them in the folder of the row
            // below.
            const qint64 folder = movedFolders.contains(rec.folderKey) ? rec.folderKey : targetFolder;
            insertMediaRow(rec, insertAt, folder);
            keys << rec.sourceKey;
        }
        // Each copy goes below the previous one, which keeps the selection's order.
        ++insertAt;
    }

    // Media moved into a collapsed folder are hidden at once.
    if (inFolder && target < rowCount()) {
        if (const QWidget* w = cellWidget(target, 0)) {
            auto* arrow = w->property("arrow").value<QPushButton*>();
            if (arrow && arrow->isChecked()) hideFolderRows(arrow->property("folderId").toLongLong());
        }
    }

    // r advances only past kept rows, since removing a row pulls the next one up to index r.
    for (int r = 0; r < rowCount();) {
        const QTableWidgetItem* it = item(r, 2);
        const QWidget* w = cellWidget(r, 0);
        const bool marked = it ? it->data(kRemovalRole).toInt() == 1 : (w && w->property("delStatus").toInt() == 1);
        if (marked)
            removeRow(r);
        else
            ++r;
    }

    // The library is rebuilt from the new rows and then marked as not saved.
    updateMediaOrder();
    GConfig::instance().setSaved(false);

    // Once the event loop runs, the selection is reset to one range, from the first to the last
    // library entry that moved. Folders match by key; media match by source key or by the key of a
    // moved folder. Unmoved rows between them end up selected too.
    QTimer::singleShot(0, this, [this, keys] {
        setCurrentItem(nullptr);
        clearSelection();
        const QList<MediaSource>& lib = GConfig::instance().mediaLibrary();
        int first = -1, last = -1;
        for (int i = 0; i < lib.size(); ++i) {
            const MediaSource& rec = lib.at(i);
            const bool moved =
                rec.kind == kFolderKind ? keys.contains(rec.folderKey) : (keys.contains(rec.sourceKey) || keys.contains(rec.folderKey));
            if (!moved) continue;
            if (first < 0) first = i;
            last = i;
        }
        if (first >= 0) setRangeSelected(QTableWidgetSelectionRange(first, 0, last, 3), true);
    });
    return true;
}

// Does nothing while busy or when makeMediaDrag returns no mime data. QDrag takes the mime data,
// and exec blocks until the drag ends; the indicator is then hidden wherever the drag finished.
void MediaTable::startMediaDrag(const QPoint& pressPoint) {
    if (m_busy) return;
    kestrane::MediaDrag d = kestrane::makeMediaDrag(this, pressPoint);
    if (!d.mime) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(d.mime.release());
    drag->setPixmap(d.picture);
    drag->setHotSpot(d.hotSpot);
    drag->exec(Qt::MoveAction);
    m_dropIndicator->hide();
}

namespace kestrane {

// Starts a drag only from the current row, and only when the press point, in content coordinates,
// lies on that row; otherwise the result carries no mime data.
MediaDrag makeMediaDrag(const MediaTable* table, const QPoint& pressPoint) {
    MediaDrag out;
    const int r = table->currentRow();
    if (r < 0) return out;
    const QTableWidgetItem* third = table->item(r, 2);
    QWidget* first = table->cellWidget(r, 0);
    if (!third && !first) return out;
    if (table->rowAtY(pressPoint) != r) return out;

    auto mime = std::make_unique<QMimeData>();
    if (third) {
        mime->setText(third->text());
        mime->setProperty("mediaType", QStringLiteral("item"));
    } else {
        mime->setText(first->property("title").toString());
        mime->setProperty("mediaType", QStringLiteral("folder"));
    }
    // mediaItem is the source row that dragMoveEvent and dropEvent compare with the target;
    // mediaType decides whether a drop into a folder outlines the row.
    mime->setProperty("mediaItem", r);
    mime->setProperty("sourceType", QStringLiteral("media"));
    // A folder widget's record is used when present; otherwise the record on the column 2 item is
    // used.
    if (!first || !first->property("mediaSource").isValid())
        mime->setProperty("mediaSource", third ? third->data(MediaTable::kRecordRole) : QVariant());
    else
        mime->setProperty("mediaSource", first->property("mediaSource"));

    // The picture: the selected rows from the first to the last, the rows
    // between them left as transparent gaps.
    const int w = table->width() - MediaTable::kScrollBarWidth;
    const QList<int> selected = table->selectedRowList();
    int selectedNum = 0;
    int total = 0;
    int referenceTop = 0;
    int hotY = 0;
    QMap<int, QPixmap> pieces;
    if (!selected.isEmpty()) {
        // Example: rows 2 and 4 are selected, row 3 is not, and each is 40 high. The picture is
        // 120 high, with row 2 at 0, a 40-pixel gap, and row 4 at 80. With row 4 current, the hot
        // spot y is 100.
        for (int row = selected.first(); row <= selected.last(); ++row) {
            QRect rect;
            if (const QTableWidgetItem* it = table->item(row, 2)) {
                const QRect v = table->visualItemRect(it);
                rect = QRect(0, v.top(), w, v.height());
            } else {
                const QWidget* cw = table->cellWidget(row, 0);
                rect = QRect(0, table->rowViewportPosition(row), w, cw ? cw->height() : table->rowHeight(row));
            }
            // Hidden rows add no height.
            if (table->isRowHidden(row)) rect.setHeight(0);
            if (row == selected.first()) referenceTop = rect.top();
            if (selected.contains(row)) {
                if (rect.height() > 0) pieces.insert(rect.top(), table->viewport()->grab(rect));
                // selectedNum counts media rows only.
                if (table->item(row, 2)) ++selectedNum;
            }
            total += rect.height();
            if (row == r) hotY = rect.top() - referenceTop + rect.height() / 2;
        }
    }
    // The picture is at least 1 by 1, even when nothing is grabbed.
    QPixmap picture(std::max(w, 1), std::max(total, 1));
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        for (auto it = pieces.cbegin(); it != pieces.cend(); ++it)
            painter.drawPixmap(0, it.key() - referenceTop, it.value());
    }
    setPixmapOpacity(picture, 50);

    mime->setProperty("selectedNum", selectedNum);
    out.mime = std::move(mime);
    out.picture = picture;
    out.hotSpot = QPoint(pressPoint.x(), hotY);
    return out;
}

}  // namespace kestrane
