/*
 * Builds the header widget for one effect row: an eye toggle, a key button, the kind's label, and
 * up to two value labels, each with a hidden integer editor, plus a counter-clockwise box for
 * rotation and an interlock for scale. A 200 ms timer polls the row's effect strip. While the
 * panel is selected and a selected anchor lies at the current time, the poll checks the key button
 * and shows that key's values. Double-clicking a value swaps in its editor, and finishing the edit
 * writes the number back into the media record's effect key, rebuilds that kind's index and
 * refreshes the stage. The panel reaches its strip through the layer table by its stored row.
 */
#include "kestrane/specialeffectinfopanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QTimer>

#include <cmath>
#include <cstdlib>

#include "kestrane/clicklabel.h"
#include "kestrane/colorwidget.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/gconfig.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/layertable.h"
#include "kestrane/timeaxiswidget.h"

namespace {
// The two header styles differ only in background colour; the second marks a selected panel.
const char* const kHeaderStyle =
    "ClickLabel{border-top:1px solid #454545;border-bottom:1px solid #141414;background-color:#343434;}";
const char* const kSelectedStyle =
    "ClickLabel{border-top:1px solid #454545;border-bottom:1px solid #141414;background-color:#4b5367;}";

// Gives a value field's pixel width and the range its integer validator accepts.
struct FieldSpec {
    int width;
    int minimum;
    int maximum;
};

// The first and second field of each kind; width 0: no such field.
FieldSpec fieldOf(int kind, bool first) {
    // Position uses one spec for both fields. Rotation has 0–360 and 0–9999, scale 0–500, and
    // opacity a single 0–100 field. Any other kind gets no fields.
    switch (kind) {
    case kestrane::EffectPosition: return {35, -9999, 9999};
    case kestrane::EffectRotation: return first ? FieldSpec{30, 0, 360} : FieldSpec{30, 0, 9999};
    case kestrane::EffectScale: return {35, 0, 500};
    case kestrane::EffectOpacity: return first ? FieldSpec{30, 0, 100} : FieldSpec{0, 0, 0};
    default: return {0, 0, 0};
    }
}

// std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
int roundToInt(double v) { return int(std::lround(v)); }

}  // namespace

SpecialEffectInfoPanel::SpecialEffectInfoPanel(int row, int kind, QWidget* parent)
    : QWidget(parent), m_row(row), m_kind(kind) {
    buildUi();
    // The timer is a child of the panel and starts polling at construction, every 200 ms.
    m_timer = new QTimer(this);
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, &SpecialEffectInfoPanel::monitorAnchors);
    m_timer->start();
}

void SpecialEffectInfoPanel::buildUi() {
    setStyleSheet(QStringLiteral("SpecialEffectInfoPanel {border-right:1px solid #141414;}"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 1, 0);
    outer->setSpacing(0);
    m_eye = new ColorWidget(this);
    m_eye->setFixedSize(41, 24);
    m_eye->setEyeHidden(false);
    connect(m_eye, &ColorWidget::clicked, this, &SpecialEffectInfoPanel::eyeClicked);
    outer->addWidget(m_eye);
    m_header = new ClickLabel(this);
    m_header->setStyleSheet(QString::fromLatin1(kHeaderStyle));
    outer->addWidget(m_header);

    // The key button, labels and editors are children of the header label and laid out inside it,
    // so its background style lies behind them.
    auto* layout = new QHBoxLayout(m_header);
    layout->setContentsMargins(0, 0, 16, 0);
    layout->setSpacing(0);
    layout->addSpacing(11);
    m_keyButton = new QPushButton(m_header);
    m_keyButton->setObjectName(QStringLiteral("effectKey"));
    m_keyButton->setCheckable(true);
    m_keyButton->setFixedSize(11, 11);
    m_keyButton->setCursor(Qt::PointingHandCursor);
    m_keyButton->setStyleSheet(QStringLiteral(
        "QPushButton {background:url(:/images/special_effect.png); border:0px;} "
        "QPushButton:checked {background:url(:/images/special_effect2.png); border:0px;}"));
    connect(m_keyButton, &QPushButton::clicked, this, &SpecialEffectInfoPanel::keyClicked);
    layout->addWidget(m_keyButton);
    m_kindLabel = new QLabel(kindText(m_kind), m_header);
    m_kindLabel->setFixedWidth(48);
    m_kindLabel->setStyleSheet(QStringLiteral("color:#aeaeae;padding-left:8px;"));
    layout->addWidget(m_kindLabel);

    // Two passes build the first and second label/editor pair. A width of 0 skips a pass, so
    // opacity gets no second pair.
    for (bool first : {true, false}) {
        const FieldSpec f = fieldOf(m_kind, first);
        if (f.width == 0)
            continue;
        auto* label = new ClickLabel(m_header);
        label->setStyleSheet(QStringLiteral(".ClickLabel {border:0px;color:#aeaeae;}"));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFocusPolicy(Qt::ClickFocus);
        label->setFixedWidth(f.width);
        label->hide();
        auto* editor = new QLineEdit(m_header);
        editor->setStyleSheet(QStringLiteral(".QLineEdit {border:0px;}"));
        editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        editor->setValidator(new QIntValidator(f.minimum, f.maximum, editor));
        editor->setFixedWidth(f.width);
        editor->hide();
        layout->addWidget(label);
        layout->addWidget(editor);
        // A double-click opens that label's editor, and finishing the edit commits the matching
        // field.
        connect(label, &ClickLabel::doubleClicked, this, [this, label, editor] { openEditor(label, editor); });
        connect(editor, &QLineEdit::editingFinished, this, [this, first] { commit(first); });
        (first ? m_firstLabel : m_secondLabel) = label;
        (first ? m_firstEditor : m_secondEditor) = editor;
    }
    // The ccw box exists only for rotation and the interlock only for scale; both start hidden
    // until showKey shows them.
    if (m_kind == kestrane::EffectRotation) {
        layout->addSpacing(12);
        m_ccwBox = new QCheckBox(QStringLiteral("逆时针"), m_header);
        m_ccwBox->setStyleSheet(QStringLiteral(
            "QCheckBox {color:#aeaeae;} QCheckBox::indicator {width:14px;height:14px;} "
            "QCheckBox::indicator:checked {background:url(:/images/checked.png);} "
            "QCheckBox::indicator:unchecked {background:url(:/images/unchecked.png);}"));
        m_ccwBox->hide();
        connect(m_ccwBox, &QCheckBox::clicked, this, &SpecialEffectInfoPanel::counterClockwiseClicked);
        layout->addWidget(m_ccwBox);
    }
    if (m_kind == kestrane::EffectScale) {
        layout->addSpacing(20);
        m_interlock = new QPushButton(m_header);
        m_interlock->setCheckable(true);
        // The interlock starts checked; showKey later checks it only when the key's two values are
        // equal.
        m_interlock->setChecked(true);
        m_interlock->setFixedSize(12, 7);
        m_interlock->setCursor(Qt::PointingHandCursor);
        m_interlock->setStyleSheet(QStringLiteral(
            "QPushButton {border:0px;background:url(:/images/resize_interlock2.png);} "
            "QPushButton:checked {background:url(:/images/resize_interlock.png); border:0px;}"));
        m_interlock->hide();
        layout->addWidget(m_interlock);
    }
    layout->addStretch(1);
    m_lockIcon = new QPushButton(m_header);
    m_lockIcon->setObjectName(QStringLiteral("layerinfopanel_lock"));
    m_lockIcon->setFixedSize(17, 16);
    // The lock icon lets mouse events through to the header beneath it.
    m_lockIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lockIcon->hide();
    layout->addWidget(m_lockIcon);
}

// Kinds 1 to 4 get a label, and any other kind gets an empty string.
QString SpecialEffectInfoPanel::kindText(int kind) {
    switch (kind) {
    case 1: return QStringLiteral("位置");
    case 2: return QStringLiteral("旋转");
    case 3: return QStringLiteral("缩放");
    case 4: return QStringLiteral("透明度");
    default: return QString();
    }
}

// This unit is appended by commit. Every non-empty unit is one character, which openEditor chops
// off again.
QString SpecialEffectInfoPanel::unitOf(bool first) const {
    switch (m_kind) {
    case kestrane::EffectRotation: return first ? QStringLiteral("°") : QStringLiteral("×");
    case kestrane::EffectScale:
    case kestrane::EffectOpacity: return QStringLiteral("%");
    default: return QString();
    }
}

void SpecialEffectInfoPanel::setSelected(bool selected) {
    m_selected = selected;
    m_header->setStyleSheet(QString::fromLatin1(selected ? kSelectedStyle : kHeaderStyle));
    if (selected) {
        // The lock state reaches the axis on a zero-delay timer, after the current event is
        // handled. Deselecting sends nothing.
        QTimer::singleShot(0, this, [this] {
            if (TimeAxisWidget* axis = GConfig::instance().timeAxis)
                axis->setLockChecked(m_locked);
        });
    }
}

// Locking disables the key button and value labels but not the eye.
void SpecialEffectInfoPanel::setLocked(bool locked) {
    m_locked = locked;
    m_lockIcon->setVisible(locked);
    m_keyButton->setEnabled(!locked);
    for (ClickLabel* label : {m_firstLabel, m_secondLabel})
        if (label)
            label->setEnabled(!locked);
}

bool SpecialEffectInfoPanel::eyeIsHidden() const { return m_eye->eyeHidden() != 0; }

// Hiding disables every anchor key in every bar of an already-made strip. Then the stage and
// realtime view are refreshed, and the eye's state is set last.
void SpecialEffectInfoPanel::setEyeHidden(bool hidden) {
    if (EffectLayerPanel* s = strip())
        for (LayerSpecialEffect* bar : s->effects())
            for (EffectAnchor* a : bar->anchors())
                a->setKeyDisabled(hidden);
    GConfig& config = GConfig::instance();
    config.refreshStage();
    config.requestRealtimeUpdate(false);
    m_eye->setEyeHidden(hidden);
}

void SpecialEffectInfoPanel::eyeClicked() {
    GConfig::instance().pausePlayback();
    setEyeHidden(!eyeIsHidden());
}

// Uses madeEffectStrip, so asking never creates a strip. The result is null when no table or no
// strip exists.
EffectLayerPanel* SpecialEffectInfoPanel::strip() const {
    const LayerTable* table = GConfig::instance().layerTable;
    return table ? table->madeEffectStrip(m_row) : nullptr;
}

// The flag is guarded by m_mutex; monitorAnchors reads it before each poll.
void SpecialEffectInfoPanel::setMonitoring(bool on) {
    QMutexLocker lock(&m_mutex);
    m_monitoring = on;
}

bool SpecialEffectInfoPanel::isMonitoring() {
    QMutexLocker lock(&m_mutex);
    return m_monitoring;
}

void SpecialEffectInfoPanel::keyClicked(bool checked) {
    GConfig& config = GConfig::instance();
    config.pausePlayback();
    setMonitoring(false);
    // Polling stays off until the event loop's next turn, so a poll queued meanwhile skips this
    // click's changes.
    QTimer::singleShot(0, this, [this] { setMonitoring(true); });
    config.selectEffectRow(m_row);
    // A key goes into the row's strip, made for it if need be.
    LayerTable* table = GConfig::instance().layerTable;
    // Adding a key creates the strip if needed; removing one only looks at an existing strip.
    EffectLayerPanel* s = checked && table ? table->effectStrip(m_row) : strip();
    const int now = config.currentTime();
    if (checked) {
        // An anchor's absolute time is its media's start plus its own time; for example, start
        // 2000 and anchor 500 sit at 2500. A key is added only if no anchor in any bar sits at the
        // current time.
        bool taken = false;
        if (s)
            for (const LayerSpecialEffect* bar : s->effects())
                for (const EffectAnchor* a : bar->anchors())
                    taken = taken || config.mediaRecord(bar->mediaId()).start + a->time() == now;
        if (!taken && s)
            s->addAnchorAtCurrentTime(m_kind, m_row, nullptr);
        // The button is unchecked again; the poll checks it once a selected anchor lies at the
        // current time.
        m_keyButton->setChecked(false);
        config.refreshStage();
        return;
    }
    if (!s)
        return;
    // The first bar with a selected anchor at the current time has its selected anchors removed,
    // and the stage refresh follows 50 ms later.
    for (LayerSpecialEffect* bar : s->effects())
        for (const EffectAnchor* a : bar->anchors())
            if (a->isSelected() && config.mediaRecord(bar->mediaId()).start + a->time() == now) {
                bar->removeSelectedAnchors();
                showKey(false);
                QTimer::singleShot(50, this, [] { GConfig::instance().refreshStage(); });
                return;
            }
}

void SpecialEffectInfoPanel::monitorAnchors() {
    if (!isMonitoring())
        return;
    // An unselected panel always drops any shown key.
    if (!m_selected) {
        if (m_keyButton->isChecked()) {
            m_keyButton->setChecked(false);
            showKey(false);
        }
        return;
    }
    const GConfig& config = GConfig::instance();
    const int now = config.currentTime();
    int mediaId = 0;
    int keyId = 0;
    if (const EffectLayerPanel* s = strip()) {
        // A bar holding selected anchors ends the walk, with or without a key.
        for (const LayerSpecialEffect* bar : s->effects()) {
            bool anySelected = false;
            for (const EffectAnchor* a : bar->anchors()) {
                if (!a->isSelected())
                    continue;
                anySelected = true;
                if (config.mediaRecord(bar->mediaId()).start + a->time() == now) {
                    mediaId = bar->mediaId();
                    keyId = a->keyId();
                    break;
                }
            }
            if (anySelected)
                break;
        }
    }
    if (keyId == 0) {
        if (m_keyButton->isChecked()) {
            m_keyButton->setChecked(false);
            showKey(false);
        }
        return;
    }
    if (!m_keyButton->isChecked()) {
        m_keyButton->setChecked(true);
        showKey(true, mediaId, keyId, false);
        return;
    }
    // Once shown, a key is redrawn only when the key stored on the first label changes. Position
    // instead refreshes its numbers on every poll without closing an open editor.
    if (m_firstLabel->property("mediaId").toInt() != mediaId || m_firstLabel->property("seId").toInt() != keyId)
        showKey(true, mediaId, keyId, false);
    else if (m_kind == kestrane::EffectPosition)
        showKey(true, mediaId, keyId, true);
}

void SpecialEffectInfoPanel::showKey(bool show, int mediaId, int keyId, bool refreshOnly) {
    QList<ClickLabel*> labels{m_firstLabel};
    if (m_secondLabel)
        labels << m_secondLabel;
    if (!show) {
        for (ClickLabel* l : labels)
            l->hide();
        m_firstEditor->hide();
        if (m_secondEditor)
            m_secondEditor->hide();
        if (m_ccwBox)
            m_ccwBox->hide();
        if (m_interlock)
            m_interlock->hide();
        return;
    }
    // QMap::value gives a default-constructed key when keyId is absent.
    const EffectKey key = GConfig::instance().mediaRecord(mediaId).effects.value(keyId);
    QString first;
    QString second;
    switch (m_kind) {
    // Opacity is stored as a fraction, so 0.35 shows as 35%.
    case kestrane::EffectOpacity: first = QString::number(roundToInt(key.value1 * 100)) + QStringLiteral("%"); break;
    case kestrane::EffectPosition:
        first = QString::number(roundToInt(key.value1));
        second = QString::number(roundToInt(key.value2));
        if (refreshOnly) {
            // An open editor stays open; only changed numbers are written.
            if (m_firstLabel->text() != first)
                m_firstLabel->setText(first);
            if (m_secondLabel->text() != second)
                m_secondLabel->setText(second);
            return;
        }
        break;
    case kestrane::EffectRotation: {
        int a = roundToInt(key.value1);
        // A negative angle means counter-clockwise: -90 shows as 270°. Turns show without sign, so
        // -2 gives 2×. The box is checked if either value is negative.
        if (a < 0)
            a += 360;
        first = QString::number(a) + QStringLiteral("°");
        second = QString::number(std::abs(roundToInt(key.value2))) + QStringLiteral("×");
        m_ccwBox->setChecked(key.value1 < 0 || key.value2 < 0);
        m_ccwBox->show();
        break;
    }
    case kestrane::EffectScale:
        // Scale is stored as an offset from 1, so 0.5 shows as 150% and -0.25 as 75%.
        first = QString::number(roundToInt((key.value1 + 1) * 100)) + QStringLiteral("%");
        second = QString::number(roundToInt((key.value2 + 1) * 100)) + QStringLiteral("%");
        m_interlock->setChecked(key.value1 == key.value2);
        m_interlock->show();
        break;
    default: break;
    }
    m_firstLabel->setText(first);
    if (m_secondLabel)
        m_secondLabel->setText(second);
    // Each label carries its key's media and key id so commit and the poll can find the key again.
    for (ClickLabel* l : labels) {
        l->setProperty("mediaId", mediaId);
        l->setProperty("seId", keyId);
        l->show();
    }
    m_firstEditor->hide();
    if (m_secondEditor)
        m_secondEditor->hide();
}

void SpecialEffectInfoPanel::openEditor(ClickLabel* label, QLineEdit* editor) {
    QString text = label->text();
    // Non-position text ends in a one-character unit that is removed first, so 150% becomes 150.
    if (m_kind != kestrane::EffectPosition)
        text.chop(1);
    label->hide();
    editor->setText(text);
    editor->show();
    editor->setFocus();
    editor->selectAll();
}

void SpecialEffectInfoPanel::commit(bool first) {
    ClickLabel* label = first ? m_firstLabel : m_secondLabel;
    QLineEdit* editor = first ? m_firstEditor : m_secondEditor;
    // Hiding the editor takes its focus, which finishes the edit once more.
    if (editor->isHidden())
        return;
    const QString text = editor->text().trimmed();
    // The validator bounds the typed digits; empty or invalid text gives 0 from toInt.
    const int value = text.toInt();
    label->setText(text + unitOf(first));
    editor->hide();
    label->show();

    GConfig& config = GConfig::instance();
    // The key is looked up through the ids stored on the label.
    const int mediaId = label->property("mediaId").toInt();
    const int keyId = label->property("seId").toInt();
    MediaSource* rec = config.mediaSource(mediaId);
    // A key deleted while its editor was open stays deleted.
    auto key = rec ? rec->effects.find(keyId) : QMap<int, EffectKey>::iterator();
    if (!rec || key == rec->effects.end())
        return;
    const bool ccw = m_ccwBox && m_ccwBox->isChecked();
    switch (m_kind) {
    case kestrane::EffectPosition: (first ? key->value1 : key->value2) = value; break;
    case kestrane::EffectRotation:
        if (first) {
            // With ccw checked, a first field of 270 stores -90 and makes the turns negative. A
            // second field of 3 stores -3 and moves a positive angle down by 360.
            key->value1 = ccw ? value - 360 : value;
            key->value2 = (ccw ? -1 : 1) * std::abs(key->value2);
        } else {
            key->value2 = ccw ? -value : value;
            if (ccw && key->value1 > 0)
                key->value1 -= 360;
            else if (!ccw && key->value1 < 0)
                key->value1 += 360;
        }
        break;
    case kestrane::EffectScale: {
        // This is the inverse of the display: 150 gives 0.5. With the interlock checked, the other
        // value and its label text get the same factor and text.
        const double factor = value / 100.0 - 1.0;
        (first ? key->value1 : key->value2) = factor;
        if (m_interlock->isChecked()) {
            (first ? key->value2 : key->value1) = factor;
            (first ? m_secondLabel : m_firstLabel)->setText(label->text());
        }
        break;
    }
    // An opacity of 35 stores 0.35.
    case kestrane::EffectOpacity: key->value1 = value / 100.0; break;
    default: break;
    }
    // The kind's index is rebuilt after every write. Scale edits also reposition the media on
    // stage.
    rec->rebuildEffectIndex(m_kind);
    if (m_kind == kestrane::EffectScale)
        keepScaledMediaOnStage(mediaId);
    config.refreshStage();
}

void SpecialEffectInfoPanel::counterClockwiseClicked(bool checked) {
    GConfig& config = GConfig::instance();
    // The ids come from the second label, which rotation always has. For example, with the box
    // checked, 90 becomes -270 and the turns become negative.
    MediaSource* rec = config.mediaSource(m_secondLabel->property("mediaId").toInt());
    auto key = rec ? rec->effects.find(m_secondLabel->property("seId").toInt()) : QMap<int, EffectKey>::iterator();
    if (!rec || key == rec->effects.end())
        return;
    if (checked && key->value1 > 0)
        key->value1 -= 360;
    else if (!checked && key->value1 < 0)
        key->value1 += 360;
    key->value2 = (checked ? -1 : 1) * std::abs(key->value2);
    rec->rebuildEffectIndex(m_kind);
    config.refreshStage();
}

void SpecialEffectInfoPanel::keepScaledMediaOnStage(int mediaId) {
    GConfig& config = GConfig::instance();
    config.showStageInfo(mediaId, false);
    auto [x, y] = config.mediaStagePos(mediaId);
    config.showMediaLater(mediaId, false);
    // Nothing more is done when both stage coordinates are non-negative. Otherwise negatives are
    // raised to 0, so (-20, 40) becomes (0, 40), then passed through effectAdjustedPos into the
    // record.
    if (x >= 0 && y >= 0)
        return;
    x = x > 0 ? x : 0;
    y = y > 0 ? y : 0;
    if (MediaSource* rec = config.mediaSource(mediaId)) {
        const auto [sx, sy] = config.effectAdjustedPos(mediaId, x, y);
        rec->x = sx;
        rec->y = sy;
    }
}

void SpecialEffectInfoPanel::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // Drawing PE_Widget makes the style sheet's border show on this plain QWidget subclass.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
