/*
 * Provides the dialogs that create and edit play-control records kept in GConfig. DAddCommand lets
 * the user pick a command type. execPlayControlDialog then opens the matching dialog for an
 * existing record by that type. PlayControlDialog supplies the shared name, time-axis, command and
 * time rows, loads them in load and validates and writes them in accept. Subclasses add rows under
 * nextRow and take part through the loadExtra and storeExtra hooks.
 */
#include "kestrane/playcontroldialogs.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "kestrane/delegates.h"
#include "kestrane/gconfig.h"
#include "kestrane/prompt.h"
#include "kestrane/utils.h"

namespace kestrane {

// Turns a name starting with f and digits, in either case, into a Qt function key. "F5 intro" and
// "f05" both give Key_F5, while "f0", "f13" and "x5" give Key_No. The sum relies on Qt's F1–F12
// codes being consecutive.
int functionKeyFromName(const QString& name) {
    static const QRegularExpression kKey(QStringLiteral("^f([0-9]+)"));
    const QRegularExpressionMatch m = kKey.match(name.toLower());
    if (!m.hasMatch())
        return Qt::Key_No;
    bool ok = false;
    const qlonglong n = m.captured(1).toLongLong(&ok);
    // A run of digits too long for a number names no key either.
    if (!ok || n < 1 || n > 12)
        return Qt::Key_No;
    return Qt::Key_F1 + int(n - 1);
}

}  // namespace kestrane

namespace {

// Right-aligned labels keep the grid's first column flush against its fields.
QLabel* formLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* formEdit(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

// The console's light grey text is meant for its dark panels; these
// dialogs keep the light ground, so their text is dark.
const char* const kLightDialogStyle = "QWidget{color:#141414;}QWidget:disabled{color:#8c8c8c;}";

}  // namespace

// ---------------------------------------------------------------- chooser

DAddCommand::DAddCommand(int* type, QWidget* parent) : QDialog(parent), m_type(type) {
    // The type codes written through m_type match the cases in execPlayControlDialog: 1 for play,
    // 0 for pause and 2 for jump.
    setFixedSize(152, 104);
    setWindowTitle(QStringLiteral("添加命令"));
    setStyleSheet(QString::fromLatin1(kLightDialogStyle));
    auto* layout = new QVBoxLayout(this);
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"play", "播放命令"}, {"pause", "暂停命令"}, {"jump", "跳转命令"}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), this);
        button->setObjectName(QString::fromLatin1(b.name));
        connect(button, &QPushButton::clicked, this, &DAddCommand::execCommand);
        layout->addWidget(button);
    }
}

// The clicked button is told apart by its object name. An unknown sender leaves *m_type as it was,
// but the dialog still accepts.
void DAddCommand::execCommand() {
    const QString name = sender() ? sender()->objectName() : QString();
    if (name == QLatin1String("play"))
        *m_type = 1;
    else if (name == QLatin1String("pause"))
        *m_type = 0;
    else if (name == QLatin1String("jump"))
        *m_type = 2;
    QDialog::accept();
}

// ---------------------------------------------------------------- shared form

PlayControlDialog::PlayControlDialog(int id, const QString& title, QSize size, QWidget* parent)
    : QDialog(parent), m_id(id) {
    setWindowTitle(title);
    setFixedSize(size);
    setStyleSheet(QString::fromLatin1(kLightDialogStyle));
    auto* outer = new QVBoxLayout(this);
    m_grid = new QGridLayout;
    outer->addLayout(m_grid);

    m_name = formEdit(QStringLiteral("name"), this);
    m_name->setPlaceholderText(QStringLiteral("名称"));
    m_grid->addWidget(formLabel(QStringLiteral("  名称："), this), 0, 0);
    m_grid->addWidget(m_name, 0, 1, 1, 2);

    m_timelineType = new QComboBox(this);
    m_timelineType->setObjectName(QStringLiteral("timelineType"));
    m_timelineType->setMinimumWidth(80);
    m_timelineType->addItems({QStringLiteral("主时间轴"), QStringLiteral("辅助时间轴")});
    // Rows 0–3 of the grid belong to this base form; subclasses place their rows below through
    // nextRow.
    m_timelineType->view()->setItemDelegateForRow(1, new DelegateForComboBox(m_timelineType));
    connect(m_timelineType, QOverload<int>::of(&QComboBox::activated), this,
            &PlayControlDialog::slotTimeLineTypeChanged);
    m_timelineName = formEdit(QStringLiteral("lineEdit_2"), this);
    m_timelineName->setPlaceholderText(QStringLiteral("辅助时间轴名称"));
    m_timelineName->setEnabled(false);
    m_grid->addWidget(formLabel(QStringLiteral("应用于："), this), 1, 0);
    m_grid->addWidget(m_timelineType, 1, 1);
    m_grid->addWidget(m_timelineName, 1, 2);

    m_command = formEdit(QStringLiteral("commandFromNet"), this);
    m_command->setPlaceholderText(QStringLiteral("通过网络接受的命令"));
    m_grid->addWidget(formLabel(QStringLiteral("  命令："), this), 2, 0);
    m_grid->addWidget(m_command, 2, 1, 1, 2);

    m_time = formEdit(QStringLiteral("time"), this);
    m_time->setInputMask(QStringLiteral("00:00:00.000;_"));
    m_grid->addWidget(formLabel(QStringLiteral("  时间："), this), 3, 0);
    m_grid->addWidget(m_time, 3, 1, 1, 2);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &PlayControlDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &PlayControlDialog::reject);
    outer->addStretch(1);
    outer->addWidget(m_buttons);
}

// The grid's row count is the first free row, so each added row lands under the last one.
int PlayControlDialog::nextRow() const { return m_grid->rowCount(); }

// Subclasses call this at the end of their own constructors, after their extra widgets exist.
// Called from the base constructor, loadExtra would not reach the subclass. A missing record
// leaves every field at its default, and an empty name or command keeps its placeholder.
void PlayControlDialog::load() {
    const PlayControlRecord* rec = GConfig::instance().findPlayControl(m_id);
    if (!rec)
        return;
    m_time->setText(kestrane::msToTimeTextMs(rec->time));
    if (!rec->name.isEmpty())
        m_name->setText(rec->name);
    if (!rec->command.isEmpty())
        m_command->setText(rec->command);
    loadExtra(*rec);
}

// Choosing the auxiliary axis snaps back at once, and its name field stays disabled.
void PlayControlDialog::slotTimeLineTypeChanged(int) {
    // Only the main time axis is in force.
    m_timelineType->setCurrentIndex(0);
}

void PlayControlDialog::refuse(QLineEdit* field, const QString& text) {
    kestrane::prompt::warning(this, QStringLiteral("输入错误"), text);
    field->setFocus();
    field->selectAll();
}

// Checks the name, then the command, then the time, refocusing the first bad field. Only then does
// it look the record up again, and it rejects if the record has gone. A time equal to the axis
// length is allowed.
void PlayControlDialog::accept() {
    GConfig& config = GConfig::instance();
    const QString name = m_name->text().trimmed();
    const QString command = m_command->text().trimmed();
    if (!config.isPlayControlNameFree(m_id, name)) {
        refuse(m_name, QStringLiteral("您填写的名称与已有的名称重复，请重填"));
        return;
    }
    if (!config.isPlayControlCommandFree(m_id, command)) {
        refuse(m_command, QStringLiteral("您填写的命令与已有的控制命令重复，请重填"));
        return;
    }
    const int t = kestrane::timeTextToMs(m_time->text().trimmed());
    if (t > config.timeAxisLength()) {
        refuse(m_time, QStringLiteral("您设置的时间超出了当前时间线的最大值，请重填"));
        return;
    }
    PlayControlRecord* rec = config.findPlayControl(m_id);
    if (!rec) {
        QDialog::reject();
        return;
    }
    rec->name = name;
    // The key code always follows the name, so renaming "F3" to "intro" drops the key binding.
    rec->keyCode = kestrane::functionKeyFromName(name);
    rec->command = command;
    rec->time = t;
    storeExtra(*rec);
    // An edited control is a change of the project.
    config.setSaved(false);
    QDialog::accept();
}

// ---------------------------------------------------------------- the three dialogs

DPlayControl::DPlayControl(int id, QWidget* parent)
    : PlayControlDialog(id, QStringLiteral("播放命令"), QSize(253, 160), parent) {
    load();
}

DPauseControl::DPauseControl(int id, QWidget* parent)
    : PlayControlDialog(id, QStringLiteral("暂停命令"), QSize(260, 188), parent) {
    // The fixed-width empty label stands in the label column so the radio row lines up with the
    // fields above.
    auto* spacer = new QLabel(this);
    spacer->setFixedWidth(48);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("widget"));
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pause = new QRadioButton(QStringLiteral("暂停"), box);
    pause->setObjectName(QStringLiteral("pause"));
    pause->setChecked(true);
    auto* stop = new QRadioButton(QStringLiteral("停止（只用于辅助时间轴）"), box);
    stop->setObjectName(QStringLiteral("stop"));
    // Only pause can be chosen; the stop option stays disabled.
    stop->setEnabled(false);
    layout->addWidget(pause);
    layout->addWidget(stop);
    const int row = nextRow();
    grid()->addWidget(spacer, row, 0);
    grid()->addWidget(box, row, 1, 1, 2);
    load();
}

DJumpControl::DJumpControl(int id, QWidget* parent)
    : PlayControlDialog(id, QStringLiteral("跳转命令"), QSize(290, 230), parent) {
    int row = nextRow();
    // All four radios share this dialog as parent. Without the two button groups, auto-exclusivity
    // would make them a single set, and choosing a target would clear the play or pause choice.
    auto* targets = new QButtonGroup(this);
    m_timePos = new QRadioButton(QStringLiteral("时间位置    "), this);
    m_timePos->setObjectName(QStringLiteral("radio_timepos"));
    m_timePos->setChecked(true);
    m_timePosValue = formEdit(QStringLiteral("timeposValue"), this);
    m_timePosValue->setInputMask(QStringLiteral("00:00:00.000;_"));
    m_timePosValue->setPlaceholderText(QStringLiteral("00:00:00.000"));
    grid()->addWidget(formLabel(QStringLiteral("跳转至："), this), row, 0);
    grid()->addWidget(m_timePos, row, 1);
    grid()->addWidget(m_timePosValue, row, 2);
    ++row;
    m_controlName = new QRadioButton(QStringLiteral("控制命令名称"), this);
    m_controlName->setObjectName(QStringLiteral("radio_controlName"));
    m_controlNameValue = formEdit(QStringLiteral("controlnameValue"), this);
    m_controlNameValue->setPlaceholderText(QStringLiteral("名称"));
    auto* empty = new QLabel(this);
    empty->setFixedWidth(48);
    grid()->addWidget(empty, row, 0);
    grid()->addWidget(m_controlName, row, 1);
    grid()->addWidget(m_controlNameValue, row, 2);
    targets->addButton(m_timePos);
    targets->addButton(m_controlName);
    ++row;

    auto* after = new QButtonGroup(this);
    m_play = new QRadioButton(QStringLiteral("播放 "), this);
    m_play->setObjectName(QStringLiteral("radio_play"));
    m_play->setChecked(true);
    m_pause = new QRadioButton(QStringLiteral("暂停  "), this);
    m_pause->setObjectName(QStringLiteral("radio_pause"));
    after->addButton(m_play);
    after->addButton(m_pause);
    auto* afterRow = new QHBoxLayout;
    afterRow->addWidget(m_play);
    afterRow->addWidget(m_pause);
    afterRow->addWidget(new QLabel(QStringLiteral("延迟： "), this));
    m_delay = new QLineEdit(this);
    m_delay->setObjectName(QStringLiteral("delay"));
    m_delay->setFixedWidth(50);
    // The delay is whole seconds, as the S label says, from 0 to 99999.
    m_delay->setValidator(new QIntValidator(0, 99999, m_delay));
    afterRow->addWidget(m_delay);
    afterRow->addWidget(new QLabel(QStringLiteral("S"), this));
    grid()->addWidget(formLabel(QStringLiteral("跳转后： "), this), row, 0);
    grid()->addLayout(afterRow, row, 1, 1, 2);
    // Connected before load, so loadExtra checking pause flips play off and delayRule clears and
    // disables the delay.
    connect(m_play, &QRadioButton::toggled, this, &DJumpControl::delayRule);
    load();
}

// Leaving play clears the delay. Returning to play restores the record's stored delay, or 0 when
// the record is gone.
void DJumpControl::delayRule(bool play) {
    m_delay->setEnabled(play);
    if (!play) {
        m_delay->clear();
        return;
    }
    // The stored delay, not whatever was typed before.
    const PlayControlRecord* rec = GConfig::instance().findPlayControl(controlId());
    m_delay->setText(QString::number(rec ? rec->delay : 0));
}

// A nonzero jumpMode selects the control-name target and a nonzero stayPaused selects pause; zero
// in either selects the time target or play.
void DJumpControl::loadExtra(const PlayControlRecord& rec) {
    if (rec.jumpMode != 0) {
        m_controlName->setChecked(true);
        m_controlNameValue->setText(rec.targetName);
    } else {
        m_timePos->setChecked(true);
        m_timePosValue->setText(kestrane::msToTimeTextMs(rec.jumpTime));
    }
    if (rec.stayPaused != 0) {
        m_pause->setChecked(true);
        m_delay->setEnabled(false);
    } else {
        m_play->setChecked(true);
        m_delay->setEnabled(true);
        m_delay->setText(QString::number(rec.delay));
    }
}

// The unchosen target is reset, an empty time text or a cleared name, so the record holds only
// one. An empty delay with play chosen is stored as 0. A paused jump stores no delay.
void DJumpControl::storeExtra(PlayControlRecord& rec) {
    if (m_timePos->isChecked()) {
        rec.jumpMode = 0;
        rec.jumpTime = kestrane::timeTextToMs(m_timePosValue->text().trimmed());
        rec.targetName.clear();
    } else {
        rec.jumpMode = 1;
        rec.targetName = m_controlNameValue->text().trimmed();
        rec.jumpTime = 0;
    }
    if (m_play->isChecked()) {
        rec.stayPaused = 0;
        rec.delay = m_delay->text().trimmed().toInt();
    } else {
        rec.stayPaused = 1;
        rec.delay = 0;
    }
}

// Opens the dialog that matches the stored type. A missing record or an unknown type returns
// Rejected without showing anything.
int execPlayControlDialog(int id, QWidget* parent) {
    const PlayControlRecord* rec = GConfig::instance().findPlayControl(id);
    if (!rec)
        return QDialog::Rejected;
    switch (rec->type) {
    case 1: return DPlayControl(id, parent).exec();
    case 0: return DPauseControl(id, parent).exec();
    case 2: return DJumpControl(id, parent).exec();
    default: return QDialog::Rejected;
    }
}
