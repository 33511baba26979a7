/*
 * Builds the stage panel: a title row, a `StageView` showing the `Scene`, and a toolbar holding a
 * zoom combo, the panel's own horizontal scroll bar and X/Y/Z position fields. `StageView` handles
 * hand-tool panning, Ctrl+wheel zoom and Alt+wheel horizontal scrolling, and registers itself and
 * its scene in `GConfig`. The toolbar bar and the view's hidden horizontal bar drive each other
 * through two connections. Every zoom change sets the zoom in `GConfig`, rebuilds the scene rect,
 * then the scroll range. Clicking a position label swaps in a line edit, and finishing it clamps
 * the value and writes it to the device or media record.
 */
#include "kestrane/stagewidget.h"

#include <QCursor>
#include <QDebug>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "kestrane/clicklabel.h"
#include "kestrane/delegates.h"
#include "kestrane/gconfig.h"
#include "kestrane/renamelineedit.h"
#include "kestrane/scene.h"
#include "kestrane/stageitems.h"

#include "kestrane/logging.h"
#define KLOG KESTRANE_DEBUG_HERE

// ---------------------------------------------------------------------------
// MComboBox

MComboBox::MComboBox(QWidget* parent) : QComboBox(parent) {}

// `clicked` is emitted after the combo's own press handling and only for the left button.
void MComboBox::mousePressEvent(QMouseEvent* event) {
    QComboBox::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) emit clicked();
}

// ---------------------------------------------------------------------------
// StageView

StageView::StageView(QWidget* parent) : QGraphicsView(parent) {
    // The scene is owned by the view, and its constructor makes it the target for posted preview
    // frames.
    m_scene = new Scene(this);
    setAcceptDrops(true);
    setScene(m_scene);
    const double z = GConfig::instance().stageZoom();
    // The scene rect is the stage size times the zoom; for example, a 4000-wide stage at zoom 0.25
    // gives a rect 1000 wide.
    setSceneRect(0, 0, m_stageWidth * z, m_stageHeight * z);
    // The panel's toolbar bar takes its place; the view's bar still holds the value and follows
    // it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Each destructor clears its own pointer here, but only while it still points at that object.
    GConfig::instance().scene = m_scene;
    GConfig::instance().stageView = this;
    // Only what changed is drawn again: a playing video's new frame or a
    // moved item, not the whole stage of a show of hundreds of media.
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
}

StageView::~StageView() {
    if (GConfig::instance().stageView == this) GConfig::instance().stageView = nullptr;
}

void StageView::updateSceneRect() {
    const double z = GConfig::instance().stageZoom();
    setSceneRect(0, 0, m_stageWidth * z, m_stageHeight * z);
    m_scene->advance();
}

void StageView::mousePressEvent(QMouseEvent* event) {
    // With the hand tool on, a left press records the press point and both scroll values and
    // returns without calling the base handler, so no item takes the press and no rubber band
    // starts.
    if (GConfig::instance().handTool() && event->button() == Qt::LeftButton) {
        m_pressX = event->pos().x();
        m_pressY = event->pos().y();
        m_panning = true;
        // The view sits in the "stage" widget inside `StageWidget`, so the grandparent is the
        // panel; without it, the view's own bar is used.
        auto* stage = qobject_cast<StageWidget*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
        m_pressH = stage ? stage->horizontalBar()->value() : horizontalScrollBar()->value();
        m_pressV = verticalScrollBar()->value();
        return;
    }
    m_panning = false;
    QGraphicsView::mousePressEvent(event);
}

void StageView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_panning) {
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    auto* stage = qobject_cast<StageWidget*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    QScrollBar* h = stage ? stage->horizontalBar() : horizontalScrollBar();
    // The bars move against the pointer from their values at the press, so the content follows the
    // hand: dragging 30 px right lowers the horizontal value by 30.
    h->setValue(m_pressH - (event->pos().x() - m_pressX));
    verticalScrollBar()->setValue(m_pressV - (event->pos().y() - m_pressY));
}

void StageView::mouseReleaseEvent(QMouseEvent* event) {
    m_panning = false;
    QGraphicsView::mouseReleaseEvent(event);
}

void StageView::wheelEvent(QWheelEvent* event) {
    // Zooms only for a purely vertical wheel with exactly Ctrl held, stepping by 5% of the current
    // zoom within 0.125 to 1.0; for example, 0.5 goes up to 0.525, and 0.13 going down gives
    // 0.1235, which is raised to 0.125.
    const bool vertical = event->angleDelta().y() != 0 && event->angleDelta().x() == 0;
    if (vertical && event->modifiers() == Qt::ControlModifier) {
        GConfig& g = GConfig::instance();
        const double z = g.stageZoom();
        double next;
        if (event->angleDelta().y() > 0) {
            next = z + 0.05 * z;
            if (next > 1.0) next = 1.0;
        } else {
            next = z - 0.05 * z;
            if (next < 0.125) next = 0.125;
        }
        const QPoint at = event->position().toPoint();
        // The pointer position is given in viewport coordinates.
        g.setStageZoom(next, at.x(), at.y());
        event->accept();
        return;
    }
    if (event->modifiers() == Qt::AltModifier) {
        // Qt turns an Alt wheel into a horizontal one; either axis counts.
        const QPoint d = event->angleDelta();
        // The event still reaches the base handler below.
        emit horizontalWheelChanged(d.y() != 0 ? d.y() : d.x());
    }
    QGraphicsView::wheelEvent(event);
}

// ---------------------------------------------------------------------------
// StageWidget

namespace {
const char* kPopupStyle =
    "QListView {background:#313131;color:#aeaeae;border:0px;padding:2px;}"
    "QListView::item {background:#313131;border:0px;outline:0px;padding-top:1px;padding-bottom:1px;}"
    "QListView::item:selected {background:#141414;border:0px;outline:0px;color:#aeaeae;}";
}  // namespace

StageWidget::StageWidget(QWidget* parent) : QWidget(parent) {
    // The last entry is the custom slot that `showCustomScale` overwrites; its popup row is
    // hidden, so it can be shown but not picked.
    m_scales = {{0.125, QStringLiteral("12.5%")}, {0.25, QStringLiteral("25%")}, {0.5, QStringLiteral("50%")},
                {0.75, QStringLiteral("75%")},   {1.0, QStringLiteral("100%")},  {0.99, QStringLiteral("99%")}};
    setObjectName(QStringLiteral("StageWidget"));
    setStyleSheet(QStringLiteral("StageWidget {border-bottom:1px solid #141414;}"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 5, 0, 0);

    auto* titleRow = new QWidget(this);
    titleRow->setFixedHeight(25);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setSpacing(0);
    titleLayout->setContentsMargins(4, 0, 0, 0);
    // The project's file name, marked as not yet saved.
    QString title = GConfig::instance().titleText();
    // Appends '*' unless the title already ends with one.
    if (!title.endsWith(QLatin1Char('*'))) title += QLatin1Char('*');
    m_title = new QLabel(title, titleRow);
    m_title->setStyleSheet(QStringLiteral("QLabel {color:#aeaeae;}"));
    auto* spacer = new QWidget(titleRow);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    titleLayout->addWidget(m_title);
    titleLayout->addWidget(spacer);
    layout->addWidget(titleRow);

    auto* stage = new QWidget(this);
    stage->setObjectName(QStringLiteral("stage"));
    stage->setStyleSheet(QStringLiteral(
        "QWidget#stage {background:#191919;border-top:1px solid #141414;border-right:1px solid #141414;"
        "border-left:1px solid #141414;}"));
    auto* stageLayout = new QVBoxLayout(stage);
    stageLayout->setSpacing(0);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    m_view = new StageView(stage);
    m_view->setStyleSheet(QStringLiteral(
        "StageView {background:#191919;border:0px;border-right:1px solid #141414;border-top:1px solid #141414;"
        "border-left:1px solid #141414;}"));
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stageLayout->addWidget(m_view);
    layout->addWidget(stage);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    toolbar->setStyleSheet(QStringLiteral("QWidget#toolbar {background:#343434;border-bottom:1px solid #141414;}"));
    toolbar->setFixedHeight(17);
    auto* barLayout = new QHBoxLayout(toolbar);
    barLayout->setSpacing(0);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_combo = new MComboBox(toolbar);
    m_combo->setObjectName(QStringLiteral("stageComboBox"));
    m_combo->setFixedWidth(56);
    // The combo rows follow `m_scales` in order, so a combo index is an index into `m_scales`.
    for (const auto& s : m_scales) m_combo->addItem(s.second);
    m_combo->view()->setItemDelegate(new DelegateForMediaListComBox(m_combo));
    m_combo->view()->setStyleSheet(QString::fromLatin1(kPopupStyle));
    hideLastPopupRow();
    m_hbar = new QScrollBar(Qt::Horizontal, toolbar);
    m_hbar->setObjectName(QStringLiteral("stageHorizontalScrollbar"));
    auto* info = new QWidget(toolbar);
    auto* infoLayout = new QHBoxLayout(info);
    infoLayout->setSpacing(0);
    infoLayout->setContentsMargins(0, 0, 0, 1);
    const char* names[3] = {"X:", "Y:", "Z:"};
    // Starts at 2 and grows by the 16 px name label plus the field width for each axis.
    int infoWidth = 2;
    for (int axis = 0; axis < 3; ++axis) {
        auto* name = new QLabel(QString::fromLatin1(names[axis]), info);
        name->setFixedWidth(16);
        name->setAlignment(Qt::AlignCenter);
        name->setStyleSheet(axis == 0 ? QStringLiteral("color:#aeaeae;border-left:1px solid #141414;")
                                      : QStringLiteral("color:#aeaeae;background:#343434;padding-left:1px;"));
        m_values[axis] = new ClickLabel(info);
        m_values[axis]->setStyleSheet(QStringLiteral("color:#aeaeae;border:0px;padding:0px;margin:0px;"));
        auto* edit = new RenameLineEdit(info);
        m_edits[axis] = edit;
        m_edits[axis]->setStyleSheet(
            QStringLiteral(".QLineEdit {color:#aeaeae;border:0px;padding:0px;margin:0px;background:#343434;}"));
        // X and Y show every position the stage holds (six digits) whole:
        // a clipped "5584" hid a typed 55841.
        int width = 33;
        if (axis < 2) {
            m_values[axis]->ensurePolished();
            m_edits[axis]->ensurePolished();
            // The digits of `kStageExtent` as a whole number set the width the X and Y fields must
            // hold; the label gets 4 px of slack and the edit 6 px, and neither goes below 33.
            const QString widest = QString::number(int(stage::kStageExtent));
            width = std::max({width, m_values[axis]->fontMetrics().horizontalAdvance(widest) + 4,
                              m_edits[axis]->fontMetrics().horizontalAdvance(widest) + 6});
        }
        m_values[axis]->setFixedWidth(width);
        m_edits[axis]->setFixedWidth(width);
        infoWidth += 16 + width;
        m_edits[axis]->hide();
        infoLayout->addWidget(name);
        infoLayout->addWidget(m_values[axis]);
        infoLayout->addWidget(m_edits[axis]);
        // A click on a value opens its edit, finishing the edit commits it, and a cancel just
        // closes it.
        connect(m_values[axis], &ClickLabel::clicked, this, [this, axis] { beginValueEdit(axis); });
        connect(m_edits[axis], &QLineEdit::editingFinished, this, [this, axis] { commitValueEdit(axis); });
        connect(edit, &RenameLineEdit::cancelled, this, [this, axis] { closeValueEdit(axis); });
    }
    info->setFixedWidth(infoWidth);
    // X and Y only accept whole numbers from -9999 to the stage extent; Z has no validator, and a
    // commit to Z never reaches a record.
    m_edits[0]->setValidator(new QIntValidator(-9999, int(stage::kStageExtent), m_edits[0]));
    m_edits[1]->setValidator(new QIntValidator(-9999, int(stage::kStageExtent), m_edits[1]));
    // An id of 0 means no item is shown, and `commitValueEdit` then stops before changing
    // anything.
    m_values[0]->setProperty("id", 0);
    m_values[0]->setProperty("type", false);
    auto* corner = new QWidget(toolbar);
    corner->setFixedWidth(17);
    corner->setStyleSheet(
        QStringLiteral("QWidget {background:#434343;border-right:1px solid #141414;border-bottom:1px solid #141414;}"));
    barLayout->addWidget(m_combo);
    barLayout->addWidget(m_hbar);
    barLayout->addWidget(info);
    barLayout->addWidget(corner);
    layout->addWidget(toolbar);

    connectCombo();
    // The two bars drive each other; a slider emits `valueChanged` only when its value actually
    // changes, so the echo ends after one round.
    connect(m_hbar, &QScrollBar::valueChanged, m_view->horizontalScrollBar(), &QScrollBar::setValue);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, m_hbar, &QScrollBar::setValue);
    connect(m_view, &StageView::horizontalWheelChanged, this, &StageWidget::changeHorizontalScroll);
}

StageWidget::~StageWidget() {
    // An edit that loses the focus while the panel goes would finish its
    // edit on a half-destroyed panel.
    for (QLineEdit* edit : m_edits) edit->disconnect(this);
}

Scene* StageWidget::scene() const { return m_view->stageScene(); }

void StageWidget::connectCombo() {
    // `UniqueConnection` keeps the reconnection after `showCustomScale` from adding a second
    // connection.
    connect(m_combo, SIGNAL(currentIndexChanged(int)), this, SLOT(changeStageScale(int)), Qt::UniqueConnection);
}

void StageWidget::hideLastPopupRow() {
    // The hidden row is lost when the combo is cleared, so this runs again after every rebuild.
    if (auto* list = qobject_cast<QListView*>(m_combo->view())) list->setRowHidden(m_combo->count() - 1, true);
}

// Choosing a scale also scrolls back to the top-left corner.
void StageWidget::changeStageScale(int index) {
    if (index < 0 || index >= m_scales.size()) return;
    GConfig::instance().setStageZoomValue(m_scales[index].first);
    m_view->updateSceneRect();
    updateScrollRange();
    m_hbar->setValue(0);
    m_view->verticalScrollBar()->setValue(0);
}

void StageWidget::changeHorizontalScroll(int delta) {
    // Each wheel event moves the bar by one single step in the wheel's direction, whatever the
    // size of the delta.
    m_hbar->setValue(m_hbar->value() + (delta < 0 ? -m_hbar->singleStep() : m_hbar->singleStep()));
}

void StageWidget::setStageScale(double zoom) {
    GConfig::instance().setStageZoomValue(zoom);
    m_view->updateSceneRect();
    updateScrollRange();
    m_hbar->setValue(0);
    m_view->verticalScrollBar()->setValue(0);
    // A loaded zoom shows in the combo's custom entry.
    showCustomScale(zoom);
}

void StageWidget::updateScrollRange() {
    const int viewWidth = m_view->width();
    // The range runs from 0 to the scene width less the view width and never goes below 0; for
    // example, a 1500-wide scene in a 1000-wide view gives 0 to 500, with a page step of 1000.
    m_hbar->setRange(0, std::max(0, int(m_view->sceneRect().width() - viewWidth)));
    m_hbar->setPageStep(viewWidth);
}

void StageWidget::setHorizontalScrollValue(int value) { m_hbar->setValue(value); }
void StageWidget::setScaleIndex(int index) { m_combo->setCurrentIndex(index); }
void StageWidget::resetScaleCombo() { m_combo->setCurrentIndex(0); }

void StageWidget::showCustomScale(double zoom) {
    // Three significant digits: a zoom of 0.333 shows as "33.3%", and 1.2345 shows as "123%".
    const QString text = QString::number(zoom * 100, 'g', 3) + QLatin1Char('%');
    m_scales.last() = {zoom, text};
    // The rebuilt entries must not zoom: the connection is cut and made
    // again once these index changes are through.
    disconnect(m_combo, SIGNAL(currentIndexChanged(int)), this, SLOT(changeStageScale(int)));
    m_combo->clear();
    for (const auto& s : m_scales) m_combo->addItem(s.second);
    // Selects the first row with this text, so a zoom matching a preset, such as 0.5, selects that
    // preset's row rather than the custom one.
    m_combo->setCurrentText(text);
    hideLastPopupRow();
    // The reconnection waits for the event loop, after the index changes from `clear` and
    // `setCurrentText` have been delivered.
    QTimer::singleShot(0, this, [this] { connectCombo(); });
}

void StageWidget::setItemInfo(int id, bool isDevice, double x, double y, double z) {
    // A negative value shows as empty, which `beginValueEdit` refuses to open; other values are
    // rounded to whole numbers, with 12.5 becoming 13.
    auto text = [](double v) { return v < 0 ? QString() : QString::number(qint64(std::round(v))); };
    m_values[0]->setText(text(x));
    m_values[1]->setText(text(y));
    m_values[2]->setText(text(z));
    // The shown item's id and kind ride on the X label, where `commitValueEdit` reads them.
    m_values[0]->setProperty("id", id);
    m_values[0]->setProperty("type", isDevice);
}

void StageWidget::clearItemInfo() {
    for (int axis = 0; axis < 3; ++axis) {
        m_values[axis]->setText(QString());
        m_edits[axis]->hide();
        m_values[axis]->show();
    }
    // Only the id is reset; the stale kind is harmless because an id of 0 stops any commit.
    m_values[0]->setProperty("id", 0);
}

void StageWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateScrollRange();
}

void StageWidget::beginValueEdit(int axis) {
    // An empty field has no item behind it, so it does not open.
    if (m_values[axis]->text().isEmpty()) return;
    m_values[axis]->hide();
    m_edits[axis]->setText(m_values[axis]->text());
    m_edits[axis]->setFocus(Qt::OtherFocusReason);
    m_edits[axis]->selectAll();
    m_edits[axis]->show();
}

void StageWidget::closeValueEdit(int axis) {
    // The blocker keeps the edit from emitting `editingFinished` again when hiding it takes its
    // focus.
    const QSignalBlocker quiet(m_edits[axis]);
    // Closed from the keyboard, the field gives the keys back to the stage,
    // where Space plays and pauses, not to whichever control follows it; a
    // click elsewhere has put them where it wanted already.
    if (m_edits[axis]->hasFocus()) m_view->setFocus(Qt::OtherFocusReason);
    m_edits[axis]->hide();
    m_values[axis]->show();
}

void StageWidget::commitValueEdit(int axis) {
    // A hidden edit losing focus finishes again; only a shown one commits.
    if (m_edits[axis]->isHidden()) return;
    m_values[axis]->setText(m_edits[axis]->text());
    closeValueEdit(axis);
    // Z is shown and can be typed, but it is never written to a record.
    if (axis == 2) return;
    GConfig& g = GConfig::instance();
    const int id = m_values[0]->property("id").toInt();
    if (id <= 0) return;
    double value = m_edits[axis]->text().toDouble();
    // A typed position keeps the item on the stage, as a drag does: its
    // left or top edge from 0 to the stage's extent less the item's size.
    const auto keepOnStage = [&](double size) {
        // For example, a device 1920 wide typed at the extent is moved back to the extent less
        // 1920, a negative value becomes 0, and an item wider than the stage stays at 0.
        value = std::clamp(value, 0.0, std::max(0.0, stage::kStageExtent - size));
        m_values[axis]->setText(QString::number(qint64(std::round(value))));
    };
    // True marks a device and false a media, as set by `setItemInfo`.
    if (m_values[0]->property("type").toBool()) {
        const DeviceRecord* d = g.device(id);
        if (!d) return;
        keepOnStage(axis == 0 ? d->width : d->height);
        // The other axis keeps its current value from the record.
        g.moveDevice(id, axis == 0 ? value : d->stageX, axis == 1 ? value : d->stageY);
    } else {
        MediaSource* m = g.mediaSource(id);
        if (!m) return;
        // Media with effects are sized at their effect scale, so the clamp uses the size the
        // operator sees.
        const QList<double> scale = m->effects.isEmpty() ? QList<double>{1.0, 1.0} : g.effectScaleAt(id, -1);
        keepOnStage(axis == 0 ? m->width * scale.value(0) : m->height * scale.value(1));
        // Only this axis's result is stored; the 0 passed for the other axis is not used.
        const auto [x, y] = g.effectAdjustedPos(id, axis == 0 ? value : 0, axis == 1 ? value : 0);
        if (axis == 0)
            m->x = x;
        else
            m->y = y;
    }
    KLOG << "typed position" << id << axis << value;
    // Redraws the stage, sends media changes on as realtime updates, marks the project unsaved,
    // then has the panel show the item again.
    g.refreshStage();
    // A typed position reaches the walls as a drag or an arrow step does.
    if (!m_values[0]->property("type").toBool()) g.requestRealtimeUpdate(false);
    g.setSaved(false);
    if (m_values[0]->property("type").toBool())
        g.showDeviceLater(id, false);
    else
        g.showMediaLater(id, false);
}
