/*
 * Two dialogs edit string outputs kept in the GConfig singleton. DStringOut lays out a serial
 * group and a network group of label/field rows and shows one group at a time, picked by the type
 * combo. It fills both groups from an existing out-control record. On accept it checks the name
 * and the chosen kind's fields, then merges them into the caller's QVariantMap. DTimeAxisStringOut
 * edits a time-axis command record in place: its name, its time and the bytes to send. Those bytes
 * pass through editorTextOf on load and dataOf on save. Both dialogs mark the configuration
 * unsaved only when they accept.
 */
#include "kestrane/stringoutdialogs.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRadioButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "kestrane/gconfig.h"
#include "kestrane/prompt.h"
#include "kestrane/scrollbar.h"
#include "kestrane/utils.h"

namespace {

// Every call reaches the same GConfig instance, so the records read in loadRecord and checked in
// accept are the ones the rest of the program shares.
GConfig& cfg() { return GConfig::instance(); }
// All visible texts are UTF-8 literals; fromUtf8 keeps their Chinese characters intact.
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

// The data field holds the bytes to send, line ends included: Enter types a
// line feed (a new paragraph), Shift+Enter a carriage return (a line break
// inside the paragraph), so a device's terminator is typed as it is sent.
QString editorTextOf(const QString& data) { return QString(data).replace(QLatin1Char('\r'), QChar::LineSeparator); }

// Raw text keeps QTextDocument's internal separators, and this loop maps them back to bytes.
// Example: editorTextOf loads "PWR ON\r\n" as "PWR ON", a line separator and a paragraph break,
// and this loop turns that back into "PWR ON\r\n".
QString dataOf(const QTextDocument& document) {
    QString text = document.toRawText();
    QString data;
    data.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator: data += QLatin1Char('\n'); break;
        case QChar::LineSeparator: data += QLatin1Char('\r'); break;
        case QChar::Nbsp: data += QLatin1Char(' '); break;
        case 0xfdd0:  // frame marks of the document, no text
        case 0xfdd1: break;
        default: data += c; break;
        }
    }
    // Blanks around the text are slips of the hand; line ends are meant.
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // Only spaces and tabs are trimmed, and \n and \r stay. Example: "  PWR ON\n " ends with from
    // 2 and to 9, giving "PWR ON\n". An all-blank text ends with from == to and yields an empty
    // string.
    int from = 0, to = data.size();
    while (from < to && blank(data.at(from))) ++from;
    while (to > from && blank(data.at(to - 1))) --to;
    return data.mid(from, to - from);
}

// QDialog::accept is virtual, so connecting to it runs each dialog's own accept(), which can
// refuse to close.
QDialogButtonBox* addButtons(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    box->setObjectName(QStringLiteral("buttonBox"));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

QLabel* makeLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(u(text), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

// Sets the object name and returns the same widget, so a field is created, named and stored in one
// expression; tests find fields by these names with findChild.
template <class W>
W* named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}

// Shows the row at index 0 of a combo box, but not in its drop-down.
void hideFirstRow(QComboBox* box) {
    // Only a QListView drop-down can hide rows; with any other view the row stays listed. The
    // hidden row still exists, so it can stay the current item with its data.
    if (auto* view = qobject_cast<QListView*>(box->view())) view->setRowHidden(0, true);
}

}  // namespace

// ---------------------------------------------------------------------------

DStringOut::DStringOut(QVariantMap* result, int controlId, QWidget* parent)
    : QDialog(parent), m_result(result), m_controlId(controlId) {
    setObjectName(QStringLiteral("DStringOut"));
    setWindowTitle(u("添加字符串输出"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);

    m_name = named(new QLineEdit(this), "name");
    m_name->setPlaceholderText(u("请填写输出名称"));
    grid->addWidget(makeLabel(this, "label", "输出端口名称："), 0, 0);
    grid->addWidget(m_name, 0, 1);

    m_showType = named(new QComboBox(this), "showType");
    // Index 0 is serial and any other index is network; slotChangeType, loadRecord and accept all
    // rely on this order.
    m_showType->addItems({u("显示电脑串口端口"), u("网络端口TCP或UDP")});
    grid->addWidget(makeLabel(this, "label_2", ""), 1, 0);
    grid->addWidget(m_showType, 1, 1);

    m_deviceName = named(new QComboBox(this), "deviceName");
    m_com = named(new QComboBox(this), "com");
    // COM1 to COM11 sit at index i-1, so the stored port number is the index plus one: COM3 is
    // index 2.
    for (int i = 1; i <= 11; ++i) m_com->addItem(QStringLiteral("COM%1").arg(i));
    m_baud = named(new QComboBox(this), "baud");
    m_baud->addItems({"300", "600", "1200", "4800", "9600", "19200", "38400", "115200"});
    // Index 4 is 9600; loadRecord keeps this default when a record's baud is not in the list.
    m_baud->setCurrentIndex(4);
    m_parity = named(new QComboBox(this), "parity");
    // The parity is stored as this index: 0, 1 or 2.
    m_parity->addItems({u("无"), QStringLiteral("Odd"), QStringLiteral("Even")});
    const struct {
        const char* label;
        const char* text;
        QWidget* field;
    } serialRows[] = {{"lDeviceName", "设备名称：", m_deviceName},
                      {"lCom", "端口号：", m_com},
                      {"lBaud", "波特率：", m_baud},
                      {"lEvenOdd", "奇偶校验：", m_parity}};
    // Serial rows take grid rows 2 to 5 and network rows 6 to 8; both groups sit in the grid
    // together, and only their visibility separates them.
    int row = 2;
    for (const auto& r : serialRows) {
        QLabel* label = makeLabel(this, r.label, r.text);
        grid->addWidget(label, row, 0);
        grid->addWidget(r.field, row++, 1);
        // Label and field go in together so slotChangeType toggles the whole row.
        m_serialGroup << label << r.field;
    }

    m_ip = named(new QLineEdit(this), "ip");
    m_port = named(new QLineEdit(this), "port");
    // Both radio buttons share this container as parent, which makes them auto-exclusive; the
    // container itself is the protocol row's field.
    auto* protocol = new QWidget(this);
    auto* h = new QHBoxLayout(protocol);
    h->setObjectName(QStringLiteral("horizontalLayout"));
    h->setContentsMargins(0, 0, 0, 0);
    m_tcp = named(new QRadioButton(QStringLiteral("TCP"), protocol), "tcp");
    m_udp = named(new QRadioButton(QStringLiteral("UDP"), protocol), "udp");
    m_tcp->setChecked(true);
    h->addWidget(m_tcp);
    h->addWidget(m_udp);
    const struct {
        const char* label;
        const char* text;
        QWidget* field;
    } networkRows[] = {{"lIP", "网络地址：", m_ip}, {"lPort", "IP端口号：", m_port}, {"lProtocol", "协议：", protocol}};
    for (const auto& r : networkRows) {
        QLabel* label = makeLabel(this, r.label, r.text);
        grid->addWidget(label, row, 0);
        grid->addWidget(r.field, row++, 1);
        m_networkGroup << label << r.field;
    }
    layout->addWidget(addButtons(this));
    // initWidgets must run before loadRecord, because the device combo is filled only there and
    // loadRecord looks the record's device up by its data. An id below 1 opens a new output on the
    // defaults.
    initWidgets();
    if (m_controlId >= 1) loadRecord();
}

void DStringOut::initWidgets() {
    // The dialog starts in serial mode, matching index 0 of the type combo.
    for (QWidget* w : m_networkGroup) w->hide();
    for (QComboBox* box : {m_deviceName, m_com, m_baud})
        box->view()->setVerticalScrollBar(new ScrollBar(Qt::Vertical, box->view()));
    // A port the system can use; a 0 or anything above 65535 would fail at
    // every firing.
    m_port->setValidator(new QIntValidator(1, 65535, m_port));
    // The placeholder carries data 0, which accept reports as the device id when no device is
    // chosen; each device carries its own id.
    m_deviceName->addItem(QStringLiteral("-None Selected-"), 0);
    for (int id : cfg().deviceIds()) m_deviceName->addItem(cfg().devices().value(id).name, id);
    // The placeholder stays visible as the current item but cannot be picked again once a device
    // is chosen.
    hideFirstRow(m_deviceName);
    // activated fires only on a user's choice, not on setCurrentIndex, so loadRecord calls
    // slotChangeType itself.
    connect(m_showType, QOverload<int>::of(&QComboBox::activated), this, &DStringOut::slotChangeType);
    setFixedSize(280, 220);
}

void DStringOut::loadRecord() {
    const OutControlRecord* r = cfg().findOutControl(m_controlId);
    // A record missing from the config leaves the dialog on its defaults.
    if (!r) return;
    m_name->setText(r->name);
    // Both groups are filled: the fields of the other kind stay in the record.
    const int device = m_deviceName->findData(r->deviceId);
    m_deviceName->setCurrentIndex(device < 0 ? 0 : device);  // a removed device: none
    // Out-of-range values keep the defaults instead of selecting a missing item: com 3 selects
    // index 2, while com 0 or 12 leaves COM1.
    if (r->com >= 1 && r->com <= m_com->count()) m_com->setCurrentIndex(r->com - 1);
    const int baud = m_baud->findText(QString::number(r->baud));
    if (baud >= 0) m_baud->setCurrentIndex(baud);
    if (r->parity >= 0 && r->parity < m_parity->count()) m_parity->setCurrentIndex(r->parity);
    m_ip->setText(r->ip);
    m_port->setText(QString::number(r->port));
    (r->isTcp ? m_tcp : m_udp)->setChecked(true);
    // Any nonzero type opens in network mode.
    if (r->type != 0) {
        m_showType->setCurrentIndex(1);
        slotChangeType(1);
    }
}

void DStringOut::slotChangeType(int index) {
    // The two groups are never shown together.
    for (QWidget* w : m_serialGroup) w->setVisible(index == 0);
    for (QWidget* w : m_networkGroup) w->setVisible(index != 0);
}

// Warns first, then focuses the field; with select set it also highlights the text so that typing
// replaces it.
void DStringOut::refuse(QLineEdit* field, const char* text, bool select) {
    kestrane::prompt::warning(this, u("填写错误"), u(text));
    field->setFocus();
    if (select) field->selectAll();
}

// Every early return goes through refuse and leaves the dialog open, with m_result and the saved
// flag untouched.
void DStringOut::accept() {
    const int typeIndex = m_showType->currentIndex();
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) return refuse(m_name, "请填写输出端口名称", true);
    // The dialog's own id is passed so an edited output may keep its name; a new output passes 0.
    if (!cfg().isOutControlNameFree(m_controlId, name))
        return refuse(m_name, "填写的输出端口名称与已有的重复，请重填", true);
    QVariantMap values;
    values.insert(QStringLiteral("name"), name);
    // Only the chosen kind's keys are handed back, even though loadRecord filled both groups.
    if (typeIndex == 0) {
        values.insert(QStringLiteral("type"), 0);
        values.insert(QStringLiteral("id"), m_deviceName->currentData(Qt::UserRole).toInt());
        values.insert(QStringLiteral("com"), m_com->currentIndex() + 1);
        // The baud text always comes from the numeric list, so toInt gives a value such as 9600.
        values.insert(QStringLiteral("baud"), m_baud->currentText().toInt());
        values.insert(QStringLiteral("parity"), m_parity->currentIndex());
    } else {
        const QString ip = m_ip->text().trimmed();
        if (ip.isEmpty()) return refuse(m_ip, "请填写网络地址", false);
        bool ok = false;
        // toInt fails on empty text, so both "" and "70000" end up refused here.
        const int port = m_port->text().trimmed().toInt(&ok);
        if (!ok || port < 1 || port > 65535) return refuse(m_port, "请填写IP端口号", false);
        values.insert(QStringLiteral("type"), 1);
        values.insert(QStringLiteral("ip"), ip);
        values.insert(QStringLiteral("port"), port);
        values.insert(QStringLiteral("isTcp"), !m_udp->isChecked());
    }
    // Keys are merged one by one, so keys already in the caller's map that this dialog does not
    // set stay as they were. A null m_result still lets the dialog accept.
    if (m_result)
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) m_result->insert(it.key(), it.value());
    cfg().setSaved(false);
    QDialog::accept();
}

// ---------------------------------------------------------------------------

DTimeAxisStringOut::DTimeAxisStringOut(int layerIoId, QWidget* parent) : QDialog(parent), m_id(layerIoId) {
    setObjectName(QStringLiteral("DTimeAxisStringOut"));
    setWindowTitle(u("字符串指令"));
    auto* layout = new QVBoxLayout(this);
    auto* first = new QHBoxLayout;
    first->setObjectName(QStringLiteral("horizontalLayout"));
    m_name = named(new QLineEdit(this), "name");
    m_time = named(new QLineEdit(this), "time");
    first->addWidget(makeLabel(this, "label", "名称："));
    first->addWidget(m_name);
    first->addWidget(makeLabel(this, "label_2", "时间："));
    first->addWidget(m_time);
    layout->addLayout(first);
    auto* second = new QHBoxLayout;
    second->setObjectName(QStringLiteral("horizontalLayout_2"));
    second->addWidget(makeLabel(this, "label_3", "发送数据："));
    layout->addLayout(second);
    m_data = named(new QTextEdit(this), "data");
    // The text goes out as typed: "<PWR ON>" is no markup.
    m_data->setAcceptRichText(false);
    layout->addWidget(m_data);
    layout->addWidget(addButtons(this));
    setFixedSize(277, 160);
    loadRecord();
}

// Shows the time down to the millisecond, e.g. 1500 ms as 00:00:01.500, in the form the input mask
// set below expects.
void DTimeAxisStringOut::loadRecord() {
    if (const LayerIORecord* r = cfg().findLayerIO(m_id)) {
        m_time->setText(kestrane::msToTimeTextMs(r->time));
        if (!r->name.isEmpty()) m_name->setText(r->name);
        // Each \r becomes a line separator, so both kinds of line end survive the round trip
        // through dataOf.
        if (!r->data.isEmpty()) m_data->setPlainText(editorTextOf(r->data));
    }
    m_time->setInputMask(QStringLiteral("00:00:00.000;_"));
}

// Unlike DStringOut::refuse, this one always selects the field's text.
void DTimeAxisStringOut::refuse(QLineEdit* field, const char* text) {
    kestrane::prompt::warning(this, u("输入错误"), u(text));
    field->setFocus();
    field->selectAll();
}

void DTimeAxisStringOut::accept() {
    // The record is looked up again rather than kept from the constructor, since it may have been
    // erased while the dialog was open.
    LayerIORecord* r = cfg().findLayerIO(m_id);
    if (!r) return QDialog::reject();  // the command went while the dialog was open
    const QString name = m_name->text().trimmed();
    const QString data = dataOf(*m_data->document());
    // The name is checked before the time, so when both are wrong only the name warning shows. An
    // empty name is not refused here.
    if (!cfg().isLayerIONameFree(m_id, name)) return refuse(m_name, "您填写的名称与已有的名称重复，请重填");
    const int time = kestrane::timeTextToMs(m_time->text().trimmed());
    // A time equal to the axis length passes: with 60000, 00:01:00.000 is accepted and
    // 00:01:00.001 (60001) is refused.
    if (time > cfg().timeAxisLength()) return refuse(m_time, "您设置的时间超出了当前时间线的最大值，请重填");
    // The shared record changes only after every check has passed.
    r->name = name;
    r->data = data;
    r->time = time;
    QDialog::accept();
    cfg().setSaved(false);
}
