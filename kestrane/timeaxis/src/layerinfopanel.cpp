/*
 * Builds the head of one row in the layer table: an eye and colour toggle, a title strip with a
 * rename editor, an effect-rows button for non-folders and an expand arrow for folders. The table
 * and the time axis are reached through GConfig, and every use tolerates either being null. Eye,
 * lock and expand changes are carried to the effect rows or child rows that the table lists for
 * m_rowIndex. Dragging a head starts a QDrag whose data is tagged "layerPanel". The head under the
 * drop chooses a place from the pointer height and hands the resulting row plan to the time axis.
 */
#include "kestrane/layerinfopanel.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

#include <algorithm>

#include "kestrane/axismath.h"
#include "kestrane/clicklabel.h"
#include "kestrane/colorwidget.h"
#include "kestrane/gconfig.h"
#include "kestrane/layertable.h"
#include "kestrane/renamelineedit.h"
#include "kestrane/rowmodel.h"
#include "kestrane/specialeffectinfopanel.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/utils.h"

using namespace kestrane;

namespace {

// The two frame styles differ only in background; setSelected swaps between them.
const char* const kFrameStyle =
    "ClickLabel{border-top:1px solid #454545;border-bottom:1px solid #141414;background-color:#343434;}";
const char* const kCheckedFrameStyle =
    "ClickLabel{border-top:1px solid #454545;border-bottom:1px solid #141414;background-color:#4b5367;}";

// May be null, for instance before the table exists; each caller checks it.
LayerTable* table() { return GConfig::instance().layerTable; }

}  // namespace

LayerInfoPanel::LayerInfoPanel(int rowIndex, int kind, QWidget* parent)
    : QWidget(parent), m_rowIndex(rowIndex), m_kind(kind) {
    setObjectName(QStringLiteral("layerWidget"));
    setAcceptDrops(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);

    m_eye = new ColorWidget(this);
    m_eye->setFixedSize(41, 42);
    m_eye->setEyeHidden(false);
    connect(m_eye, &ColorWidget::rightClicked, this, &LayerInfoPanel::eyeMenuClicked);
    connect(m_eye, &ColorWidget::clicked, this, &LayerInfoPanel::eyeClicked);
    layout->addWidget(m_eye);

    m_titleFrame = new ClickLabel(this);
    m_titleFrame->setStyleSheet(QString::fromLatin1(kFrameStyle));
    connect(m_titleFrame, &ClickLabel::doubleClickedForPos, this, &LayerInfoPanel::reNameTitle);
    layout->addWidget(m_titleFrame, 1);

    // Folders get no effect button, so code that touches m_effectButton checks it first.
    if (kind != Folder) {
        m_effectButton = new QPushButton(this);
        m_effectButton->setObjectName(QStringLiteral("effectExtendBt"));
        m_effectButton->setCheckable(true);
        m_effectButton->setFixedSize(16, 42);
        m_effectButton->setCursor(Qt::PointingHandCursor);
        connect(m_effectButton, &QPushButton::clicked, this, &LayerInfoPanel::toggleEffectRows);
        layout->addWidget(m_effectButton);
    }

    // The title strip gets its own layout; titleLayout() reads it back to insert the editor and
    // the lock mark.
    auto* inner = new QHBoxLayout(m_titleFrame);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    m_indent = new QWidget(m_titleFrame);
    inner->addWidget(m_indent);
    if (kind == Folder) {
        m_expandArrow = new QPushButton(m_titleFrame);
        m_expandArrow->setObjectName(QStringLiteral("mediaTableArrow"));
        m_expandArrow->setCheckable(true);
        m_expandArrow->setFixedSize(8, 8);
        // A checked arrow hides the folder's rows and an unchecked one shows them, since hide is
        // passed as the checked state.
        connect(m_expandArrow, &QPushButton::clicked, this,
                [this](bool checked) { updateChildRows(m_rowIndex, checked); });
        inner->addWidget(m_expandArrow);
        inner->addSpacing(5);
        auto* icon = new QPushButton(m_titleFrame);
        icon->setObjectName(QStringLiteral("mediaTableIcon"));
        icon->setFixedSize(11, 11);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        inner->addWidget(icon);
        inner->addSpacing(5);
    }
    m_title = new QLabel(m_titleFrame);
    m_title->setStyleSheet(QStringLiteral("QLabel {color:#aeaeae;}"));
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    inner->addWidget(m_title);
    // The rename editor, the lock mark and the drop line are made when first
    // needed: every child of a head is styled when the head is shown, and a
    // show opens with all its heads at once.
    inner->addStretch(1);

    updateIndent();
    if (kind == Folder) {
        const TimeAxisWidget* axis = GConfig::instance().timeAxis;
        // With no axis, the folder name is worked out against an empty list of existing names.
        setTitle(axis ? axis->nextFolderName() : axis::nextFolderName({}));
    } else {
        setTitle(newLayerTitle());
    }
}

QHBoxLayout* LayerInfoPanel::titleLayout() const { return static_cast<QHBoxLayout*>(m_titleFrame->layout()); }

// Made on the first rename and inserted just after m_title, so it takes the title's place while
// the label is hidden.
QLineEdit* LayerInfoPanel::titleEditor() {
    if (m_titleEditor)
        return m_titleEditor;
    m_titleEditor = new RenameLineEdit(m_titleFrame);
    m_titleEditor->setFixedSize(90, 16);
    m_titleEditor->setFocusPolicy(Qt::ClickFocus);
    m_titleEditor->setStyleSheet(QStringLiteral(".QlineEdit {border:1px solid #c8c8c8;}"));
    m_titleEditor->hide();
    connect(m_titleEditor, &QLineEdit::editingFinished, this, &LayerInfoPanel::finishRename);
    // Cancelling brings the label back without setting any title here.
    connect(m_titleEditor, &RenameLineEdit::cancelled, this, [this] {
        m_titleEditor->dismiss();
        m_title->show();
    });
    QHBoxLayout* inner = titleLayout();
    inner->insertWidget(inner->indexOf(m_title) + 1, m_titleEditor);
    return m_titleEditor;
}

// Parented to the whole head rather than the title strip, so showDropLine can span the head's full
// width.
QWidget* LayerInfoPanel::dropLine() {
    if (m_dropLine)
        return m_dropLine;
    m_dropLine = new QWidget(this);
    m_dropLine->setStyleSheet(QStringLiteral("border:1px solid #787878;"));
    m_dropLine->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_dropLine->hide();
    return m_dropLine;
}

void LayerInfoPanel::hideDropLine() {
    if (m_dropLine)
        m_dropLine->hide();
}

void LayerInfoPanel::setKind(int kind) {
    m_kind = kind;
    updateIndent();
}

// A child layer is indented 37 px to sit under its folder; every other kind is indented 8 px.
void LayerInfoPanel::updateIndent() { m_indent->setFixedWidth(m_kind == ChildLayer ? 37 : 8); }

QString LayerInfoPanel::title() const { return m_title->text(); }
void LayerInfoPanel::setTitle(const QString& title) { m_title->setText(title); }

// The old m_checked is compared first, so the style sheet is reset only on a real change.
// Selecting also copies this row's lock state into the axis's lock toggle.
void LayerInfoPanel::setSelected(bool selected) {
    // A new style sheet polishes the frame and its children again.
    if (m_checked != selected)
        m_titleFrame->setStyleSheet(QString::fromLatin1(selected ? kCheckedFrameStyle : kFrameStyle));
    m_checked = selected;
    if (selected)
        if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
            axis->setLockChecked(m_locked);
}

// The lock mark is made only on the first lock; after that it is just shown or hidden.
void LayerInfoPanel::setLocked(bool locked) {
    m_locked = locked;
    if (locked && !m_lockMark) {
        // At the end of the title strip, after its stretch.
        m_lockMark = new QPushButton(m_titleFrame);
        m_lockMark->setObjectName(QStringLiteral("layerinfopanel_lock"));
        m_lockMark->setFixedSize(17, 16);
        m_lockMark->setAttribute(Qt::WA_TransparentForMouseEvents);
        titleLayout()->addWidget(m_lockMark);
    }
    if (m_lockMark)
        m_lockMark->setVisible(locked);
    // The effect rows go with their layer both ways: a layer unlocked with
    // its keys still locked could not be edited at all.
    if (LayerTable* t = table())
        for (int row : t->effectRows(m_rowIndex))
            if (SpecialEffectInfoPanel* e = locked ? t->effectHeader(row) : t->madeEffectHeader(row))
                e->setLocked(locked);
}

bool LayerInfoPanel::eyeIsHidden() const { return m_eye->eyeHidden() != 0; }

// A folder's eye never reaches effect rows; applyEye carries it to the folder's children instead.
void LayerInfoPanel::setEyeHidden(bool hidden) {
    if (LayerTable* t = table(); t && m_kind != Folder)
        for (int row : t->effectRows(m_rowIndex))
            if (SpecialEffectInfoPanel* e = hidden ? t->effectHeader(row) : t->madeEffectHeader(row))
                e->setEyeHidden(hidden);
    m_eye->setEyeHidden(hidden);
}

QString LayerInfoPanel::color() const { return m_eye->colorName(); }
void LayerInfoPanel::setColor(const QString& name) { m_eye->setColorName(name); }

// Only folders have the arrow, so this is always false for other kinds.
bool LayerInfoPanel::isExpanded() const { return m_expandArrow && m_expandArrow->isChecked(); }
void LayerInfoPanel::setExpanded(bool checked) {
    if (m_expandArrow)
        m_expandArrow->setChecked(checked);
}

// Walks the rows after folderRow up to the filler row. Effect rows are hidden when hiding and left
// as they are when showing, and each layer's effect button is unchecked. The walk stops at a row
// with no head or at the first head that is not a child layer. Example: folder at row 3, children
// at rows 4 and 6, an effect row at 5 and another folder at 7; hide=true hides rows 4 to 6 and
// stops at 7.
void LayerInfoPanel::updateChildRows(int folderRow, bool hide) {
    LayerTable* t = table();
    if (!t)
        return;
    for (int row = folderRow + 1; row < t->fillerRow(); ++row) {
        if (t->isEffectRow(row)) {
            if (hide)
                t->setRowHidden(row, true);
            continue;
        }
        LayerInfoPanel* h = t->header(row);
        if (!h)
            break;
        if (h->m_effectButton)
            h->m_effectButton->setChecked(false);
        if (h->kind() != ChildLayer)
            break;
        t->setRowHidden(row, hide);
    }
}

void LayerInfoPanel::toggleEffectRows(bool checked) {
    if (LayerTable* t = table())
        for (int row : t->effectRows(m_rowIndex)) {
            // The effect head and strip are requested before the rows are shown, so they have
            // widgets when they appear; hiding only hides.
            if (checked) {
                t->effectHeader(row);
                t->effectStrip(row);
            }
            t->setRowHidden(row, !checked);
        }
}

// skipRow leaves this row's own title out of the comparison, so renaming a layer to its current
// name does not alter it.
QString LayerInfoPanel::uniqueTitle(const QString& text, int skipRow) {
    const LayerTable* t = table();
    return axis::uniqueTitle(text, t ? t->allTitles(skipRow) : QStringList());
}

QString LayerInfoPanel::newLayerTitle() {
    const LayerTable* t = table();
    return axis::newLayerTitle(t ? t->titles(false) : QStringList());
}

// True when any folder head is selected. showDropLine uses it to refuse lines where a dragged
// folder could not go.
bool LayerInfoPanel::isFolderChecked() {
    const LayerTable* t = table();
    if (!t)
        return false;
    for (int row : t->groupRows())
        if (const LayerInfoPanel* h = t->header(row); h && h->isSelected())
            return true;
    return false;
}

// For a layer, its own eye and effect rows change and eyeChanged is emitted once. For a folder,
// only the folder's eye widget flips, and each child head is set and emits eyeChanged with its own
// row.
void LayerInfoPanel::applyEye(bool hide) {
    if (m_kind != Folder) {
        setEyeHidden(hide);
        emit eyeChanged(m_rowIndex, hide);
        return;
    }
    m_eye->setEyeHidden(hide);
    if (LayerTable* t = table())
        for (int row : t->childRows(m_rowIndex))
            if (LayerInfoPanel* h = t->header(row)) {
                h->setEyeHidden(hide);
                emit h->eyeChanged(row, hide);
            }
}

// Flips the current state; playback is paused before the eye changes.
void LayerInfoPanel::eyeClicked() {
    GConfig::instance().pausePlayback();
    applyEye(!eyeIsHidden());
}

// Each action carries its id in a property. Colour actions use the colour name as both text and
// id, so any id other than the three fixed ones is taken as a colour. Only a colour change marks
// the document unsaved here.
void LayerInfoPanel::eyeMenuClicked() {
    QMenu menu;
    auto add = [&menu](const QString& text, const QString& id) {
        QAction* a = menu.addAction(text);
        a->setProperty("id", id);
        return a;
    };
    add(QStringLiteral("显示本图层"), QStringLiteral("showLayer"));
    add(QStringLiteral("隐藏本图层"), QStringLiteral("hideLayer"));
    add(QStringLiteral("显示/隐藏所有其它图层"), QStringLiteral("show_hide_all_layer"));
    menu.addSeparator();
    for (const QString& name : ColorWidget::colorTable().keys()) {
        QAction* a = add(name, name);
        a->setCheckable(true);
        a->setChecked(name == m_eye->colorName());
    }
    QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen)
        return;
    GConfig::instance().pausePlayback();
    const QString id = chosen->property("id").toString();
    if (id == QLatin1String("showLayer") || id == QLatin1String("hideLayer")) {
        applyEye(id == QLatin1String("hideLayer"));
    } else if (id == QLatin1String("show_hide_all_layer")) {
        emit allEyesChanged(m_rowIndex);
    } else {
        m_eye->setColorName(id);
        GConfig::instance().setSaved(false);
    }
}

// The document is marked unsaved even when the editor was already open.
void LayerInfoPanel::reNameTitle(QPoint /*pos*/) {
    // Anywhere on the title strip: a short name leaves most of it blank.
    if (m_title->isVisible()) {
        m_title->hide();
        titleEditor()->setText(m_title->text().trimmed());
        m_titleEditor->show();
        m_titleEditor->setFocus(Qt::OtherFocusReason);
        m_titleEditor->selectAll();
    }
    GConfig::instance().setSaved(false);
}

// QLineEdit emits editingFinished on Return and on focus loss, so one edit can arrive twice; the
// hidden check makes the second call do nothing. Empty text keeps the old title.
void LayerInfoPanel::finishRename() {
    if (!m_titleEditor || m_titleEditor->isHidden())
        return;
    const QString text = m_titleEditor->text().trimmed();
    if (!text.isEmpty())
        setTitle(uniqueTitle(text, m_rowIndex));
    m_titleEditor->hide();
    m_title->show();
}

void LayerInfoPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressPos = event->pos();
    QWidget::mousePressEvent(event);
}

// The drag starts once the pointer has gone the platform's drag distance from the press, measured
// as a Manhattan length.
void LayerInfoPanel::mouseMoveEvent(QMouseEvent* event) {
    if ((event->buttons() & Qt::LeftButton) &&
        (event->pos() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        startDrag();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

// If the pressed head is not among the checked layers, only this row is dragged and it is marked
// as the current layer. The rows are sorted, so first and last bound the drag picture and the hot
// spot. Nothing in this file reads the dropRow property back; dropEvent asks the axis for the
// checked layers again.
QMimeData* LayerInfoPanel::dragData(QList<int>* rows) {
    QList<int> dragged = GConfig::instance().timeAxis ? GConfig::instance().timeAxis->checkedLayers() : QList<int>();
    if (!dragged.contains(m_rowIndex)) {
        dragged = {m_rowIndex};
        if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
            axis->markCurrentLayer(m_rowIndex, false);
    }
    std::sort(dragged.begin(), dragged.end());
    if (rows)
        *rows = dragged;
    auto* data = new QMimeData;
    data->setProperty("type", QStringLiteral("layerPanel"));
    data->setProperty("dropRow", m_rowIndex);
    return data;
}

// The picture spans every visible row from the first dragged row to the last. Rows in that range
// that are not dragged add their height but stay transparent. Width is column 0 plus the widest
// strip. Example: rows {2, 5} with rows 3 and 4 visible, each 42 px high, give a 168 px picture
// with rows 3 and 4 blank.
QPixmap LayerInfoPanel::dragPicture(const QList<int>& rows) const {
    const LayerTable* t = table();
    if (!t || rows.isEmpty())
        return QPixmap();
    int height = 0;
    int width = 0;
    for (int row = rows.first(); row <= rows.last(); ++row) {
        if (t->isRowHidden(row))
            continue;
        height += t->rowHeight(row);
        if (const QWidget* c = t->cellWidget(row, 1))
            width = std::max(width, t->columnWidth(0) + c->width());
    }
    // Clamped to 1 px so the pixmap still exists when every row in the range is hidden.
    QPixmap picture(std::max(width, 1), std::max(height, 1));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    int y = 0;
    for (int row = rows.first(); row <= rows.last(); ++row) {
        if (t->isRowHidden(row))
            continue;
        if (rows.contains(row)) {
            if (QWidget* h = t->cellWidget(row, 0))
                painter.drawPixmap(0, y, h->grab());
            if (QWidget* c = t->cellWidget(row, 1))
                painter.drawPixmap(t->columnWidth(0), y, c->grab());
        }
        y += t->rowHeight(row);
    }
    painter.end();
    setPixmapOpacity(picture, 90);
    return picture;
}

void LayerInfoPanel::startDrag() {
    QList<int> rows;
    QMimeData* data = dragData(&rows);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QPixmap picture = dragPicture(rows);
    if (!picture.isNull()) {
        drag->setPixmap(picture);
        // The hot spot adds the visible rows above this head within the range, so the picture
        // stays where it was grabbed. Example: rows 2 to 5 dragged from the head at row 4, rows 2
        // and 3 visible at 42 px, press at y 10: above is 84 and the hot spot y is 94.
        int above = 0;
        if (const LayerTable* t = table())
            for (int row = rows.first(); row < m_rowIndex; ++row)
                if (!t->isRowHidden(row))
                    above += t->rowHeight(row);
        drag->setHotSpot(QPoint(m_pressPos.x(), above + m_pressPos.y()));
    }
    // exec blocks until the drop or cancel is over.
    drag->exec(Qt::MoveAction);
}

// Folder heads split at one third: above the line means above, below it means into. Layer heads
// split at half. Example: with height 42, a folder gives above for y < 14; a layer gives below for
// y > 21.
int LayerInfoPanel::dropPlaceAt(const QPoint& pos) const {
    if (m_kind == Folder)
        return pos.y() < height() / 3 ? axis::DropAbove : axis::DropInto;
    return pos.y() > height() / 2 ? axis::DropBelow : axis::DropAbove;
}

// dropLine() is called first so the line exists and starts hidden. Above draws a 1 px line at the
// top of a folder. Into draws a bordered box over the folder unless a folder is being dragged,
// since a folder cannot go into a folder. A selected folder also gets no line on a child layer.
void LayerInfoPanel::showDropLine(int place) {
    dropLine()->hide();
    const bool folderDragged = isFolderChecked();
    if (m_kind == Folder) {
        if (place == axis::DropAbove)
            m_dropLine->setGeometry(0, 0, width(), 1);
        else if (!folderDragged)
            m_dropLine->setGeometry(0, 0, width(), height() - 1);
        else
            return;
    } else {
        if (folderDragged && m_kind == ChildLayer)
            return;
        m_dropLine->setGeometry(0, place == axis::DropBelow ? height() - 2 : 0, width(), 1);
    }
    m_dropLine->raise();
    m_dropLine->show();
}

void LayerInfoPanel::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->property("type").toString() == QLatin1String("layerPanel"))
        event->acceptProposedAction();
    else
        event->ignore();
}

void LayerInfoPanel::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint pos = event->pos();
    // At the exact middle of a layer head, such as y 21 of 42, no line is shown, but the move is
    // still accepted.
    if (m_kind != Folder && pos.y() * 2 == height())
        hideDropLine();
    else
        showDropLine(dropPlaceAt(pos));
    event->acceptProposedAction();
}

void LayerInfoPanel::dragLeaveEvent(QDragLeaveEvent*) { hideDropLine(); }

// The line is hidden before any check, so a refused drop leaves no mark. With no plan from
// dropRows the event is left unaccepted and nothing changes.
void LayerInfoPanel::dropEvent(QDropEvent* event) {
    hideDropLine();
    TimeAxisWidget* axis = GConfig::instance().timeAxis;
    LayerTable* t = table();
    if (!axis || !t || event->mimeData()->property("type").toString() != QLatin1String("layerPanel"))
        return;
    const int place = dropPlaceAt(event->pos());
    const std::optional<axis::RowPlan> plan = axis::dropRows(t->rowKinds(), axis->checkedLayers(), m_rowIndex, place);
    if (!plan)
        return;
    event->acceptProposedAction();
    axis->applyRowPlan(*plan);
    GConfig::instance().refreshStage();
    GConfig::instance().requestRealtimeUpdate(false);
    // After a drop into a folder, its children are shown and the arrow is unchecked, so the arrow
    // matches the shown rows.
    if (place == axis::DropInto) {
        updateChildRows(m_rowIndex, false);
        setExpanded(false);
    }
    axis->updateLayerItems();
    GConfig::instance().setSaved(false);
}

// A plain QWidget subclass paints its style sheet background only through this PE_Widget call.
void LayerInfoPanel::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
