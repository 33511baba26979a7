/*
 * Builds and drives a frameless dialog that adjusts a device's picture geometry. setupUi lays out
 * the widgets by hand, and the constructor wires each control either to the NativeWidget view or,
 * for device data, to the GConfig singleton. The dialog tracks one current device in m_deviceId;
 * choosing another list row switches to it and reloads the controls from that device's record. On
 * first show, or on the first added image, it sends the default background and opening code 1
 * once; the destructor sends closing code 2. Escape, the fullscreen button and the view's
 * quitFullScreen signal all toggle between full screen and the normal layout.
 */
#include "kestrane/geometrycorrection.h"

#include "whendrawn.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleValidator>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "kestrane/gconfig.h"
#include "kestrane/nativewidget.h"
#include "kestrane/pictureprobe.h"
#include "kestrane/prompt.h"
#include "kestrane/radiusbackgroundwidget.h"
#include "kestrane/utils.h"
#include "kestrane/wheellineedit.h"

namespace {

// Style sheet for the whole dialog, set in setupUi. Its rules match widgets by the object names
// setupUi assigns, so renaming a widget there drops its style. enableBackgroundImage changes its
// picture with its checked state, which works because the constructor makes that button checkable.
const char* const kSheet =
    "QWidget#widget_2 { border-left:1px solid #c8c8c8;border-right:1px solid #c8c8c8;"
    "border-bottom:1px solid #c8c8c8;background-color:#343434;}"
    "QWidget#rightWidget { border-left:1px solid #c9c9c9; }"
    "QLabel { color:#e4e4e4; }"
    "QLabel#label_2 { color:#000000; font-weight:bold; }"
    "QListWidget, QLineEdit, QSpinBox { background-color:#191919; color:#e4e4e4; border:1px solid #666666; }"
    "QGroupBox { border:1px solid #666666; margin-top:8px; color:#e4e4e4; }"
    "QGroupBox::title { subcontrol-origin:margin; left:8px; color:#e4e4e4; }"
    "QPushButton { background-color:#666666; color:#e4e4e4; border:none; }"
    "QPushButton:hover { background-color:#888888; }"
    "QRadioButton, QCheckBox { color:#e4e4e4; }"
    "QSpinBox::up-button { image:url(:/images/arrow_up.png); }"
    "QSpinBox::up-button:hover { image:url(:/images/arrow_up_hover.png); }"
    "QSpinBox::down-button { image:url(:/images/arrow_down.png); }"
    "QSpinBox::down-button:hover { image:url(:/images/arrow_down_hover.png); }"
    "QPushButton#close { background:transparent; border-image:url(:/images/close2.png); }"
    "QPushButton#close:hover { border-image:url(:/images/close2_hover.png); }"
    "QPushButton#enableBackgroundImage { background:transparent; border-image:url(:/images/enable.png); }"
    "QPushButton#enableBackgroundImage:checked { border-image:url(:/images/disable.png); }";

// Body rule put back when leaving full screen. It repeats the widget_2 rule of kSheet, because
// widget_2's own sheet overrides it while full screen is on.
const char* const kBodyNormal =
    "QWidget#widget_2 { border-left:1px solid #c8c8c8;border-right:1px solid #c8c8c8;"
    "border-bottom:1px solid #c8c8c8;background-color:#343434;}";
// Full-screen body rule: the border colours match the dark surroundings and the background, so the
// light edge lines disappear around the view.
const char* const kBodyFullScreen =
    "QWidget#widget_2 { border-left:1px solid #191919;border-right:1px solid #191919;"
    "border-bottom:1px solid #343434;background-color:#343434;}";

// Builds the style for one rotation preset button from one letter. For example, 'b' gives
// angle_b_01.png and, on hover, angle_b_02.png.
QString presetSheet(char letter) {
    return QStringLiteral("QPushButton { background:transparent; border-image:url(:/images/angle_%1_01.png); }"
                          "QPushButton:hover { border-image:url(:/images/angle_%1_02.png); }")
        .arg(QLatin1Char(letter));
}

QString angleText(double value) { return QString::number(value, 'g', 6); }

}  // namespace

GeometryCorrection::GeometryCorrection(int deviceId, QWidget* parent) : QDialog(parent) {
    // Named before any native window exists: the console's key filter knows
    // the dialog's window by the name Qt derives from this one.
    setObjectName(QStringLiteral("GeometryCorrection"));
    // ui must exist before setupUi, which fills every pointer in it.
    ui = new Ui;
    m_deviceId = deviceId;
    // Item data role for the device id on each list row. fillDeviceList writes it and the
    // row-change handler reads it back.
    m_deviceIdRole = Qt::UserRole + 1;
    // There is no system title bar, so topPanel stands in for it: it drags the dialog and toggles
    // maximising on a double click.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setupUi();

    // A flat, square-cornered light strip with no drag offset.
    ui->topPanel->brush = QBrush(QColor(QStringLiteral("#c9c9c9")));
    ui->topPanel->radius = 0;
    ui->topPanel->topLeftRound = ui->topPanel->topRightRound = false;
    ui->topPanel->bottomLeftRound = ui->topPanel->bottomRightRound = false;
    ui->topPanel->dragWindow = this;
    ui->topPanel->dragOffsetX = 0;
    ui->topPanel->dragOffsetY = 0;
    connect(ui->topPanel, &RadiusBackgroundWidget::doubleCliked, this, [this] {
        if (isMaximized()) showNormal();
        else showMaximized();
    });

    // clicked(bool) hands the toggle's checked state straight to addImage's setEnabled, so adding
    // a picture is possible only while the toggle is checked. It starts unchecked, and addImage is
    // disabled further down to match.
    ui->enableBackgroundImage->setCheckable(true);
    ui->enableBackgroundImage->setChecked(false);
    ui->enableBackgroundImage->setCursor(Qt::PointingHandCursor);
    ui->enableBackgroundImage->setFocusPolicy(Qt::NoFocus);
    connect(ui->enableBackgroundImage, &QPushButton::clicked, ui->addImage, &QWidget::setEnabled);
    ui->addImage->setFocusPolicy(Qt::NoFocus);
    ui->picPath->setFocusPolicy(Qt::NoFocus);
    // The path can only change through addImage, never by typing.
    ui->picPath->setReadOnly(true);
    ui->close->setFocusPolicy(Qt::NoFocus);

    // The default picture is shown in the view and in picPath, and kept in m_defaultPicture for
    // notifyServersOfOpening.
    const QString defaultPicture = kestrane::dataFilePath(QStringLiteral("defaultpic.jpg"));
    ui->nativeWidget->setPicturePath(defaultPicture);
    ui->nativeWidget->setDeviceId(m_deviceId);
    ui->nativeWidget->setFocusPolicy(Qt::NoFocus);
    ui->picPath->setText(defaultPicture);
    ui->picPath->setToolTip(defaultPicture);

    ui->angle->setAlignment(Qt::AlignCenter);
    ui->angle->setFocusPolicy(Qt::ClickFocus);
    // Takes the starting angle from the current device's record. Without a record the edit stays
    // empty.
    if (const DeviceRecord* d = GConfig::instance().device(m_deviceId)) ui->angle->setText(angleText(d->angle));
    // Limits typed input to -360 through 360 with at most two decimals.
    ui->angle->setValidator(new QDoubleValidator(-360, 360, 2, ui->angle));
    // Every text change rotates the view, including those made by code: presets, the wheel, resets
    // and the view's own changeAngleValue.
    connect(ui->angle, &QLineEdit::textChanged, this, &GeometryCorrection::angleChanged);
    // Each preset writes a fixed angle into the edit, and that text change does the rotating. The
    // value is captured by copy, one per button.
    const std::pair<QPushButton*, const char*> presets[] = {
        {ui->angleA, "0"}, {ui->angleB, "90"}, {ui->angleC, "180"}, {ui->angleD, "270"}};
    for (const auto& [button, text] : presets) {
        const QString value = QString::fromLatin1(text);
        connect(button, &QPushButton::clicked, this, [this, value] { ui->angle->setText(value); });
    }
    connect(ui->angle, &WheelLineEdit::wheelRolled, this, &GeometryCorrection::angleWheelRolled);
    // The four radio buttons share one handler, which reads back the state of all of them.
    for (QRadioButton* r : {ui->fourPoint, ui->ninePoint, ui->randomPoint, ui->wholePoint})
        connect(r, &QRadioButton::clicked, this, &GeometryCorrection::changeRadioPoint);
    for (QCheckBox* c : {ui->leftRightImage, ui->upDownImage})
        connect(c, &QCheckBox::clicked, this, &GeometryCorrection::changeCheckBoxPoint);
    connect(ui->reset, &QPushButton::clicked, this, &GeometryCorrection::resetCorrection);

    m_defaultPicture = defaultPicture;

    ui->addImage->setEnabled(false);
    ui->leftRightImage->setFocusPolicy(Qt::NoFocus);
    ui->upDownImage->setFocusPolicy(Qt::NoFocus);
    connect(ui->close, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->addImage, &QPushButton::clicked, this, &GeometryCorrection::addImage);
    connect(ui->cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Order matters here. fillDeviceList selects the current row before it connects the change
    // handler, so opening does not call setDevice. loadDeviceControls uses setChecked, which does
    // not emit clicked, so loading the record sends no mode change to the view.
    fillDeviceList();
    GConfig::instance().geometryDialog = this;
    loadDeviceControls();

    // Angle changes made in the view are echoed into the edit as text.
    connect(ui->nativeWidget, &NativeWidget::changeAngleValue, this,
            [this](double value) { ui->angle->setText(angleText(value)); });
    connect(ui->setFullscreen, &QPushButton::clicked, this, &GeometryCorrection::slotFullscreen);
    // The view's quit request goes to the same toggle. slotFullscreen picks the direction from
    // whether topPanel is hidden.
    connect(ui->nativeWidget, &NativeWidget::quitFullScreen, this, &GeometryCorrection::slotFullscreen);
}

// Hands the opening notice to notifyServersOnceDrawn. The check it passes stays true only until
// notifyServersOfOpening has run, so later shows add nothing.
void GeometryCorrection::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    notifyServersOnceDrawn(this, [this] { return !m_serversNotified; }, [this] { notifyServersOfOpening(); });
}

// Runs at most once per dialog. The flag is set before anything is sent, so the call from addImage
// after a show, or a show after addImage, returns at once. The order is: the current device's
// default background, then code 1 for it, then code 1 for every device id.
void GeometryCorrection::notifyServersOfOpening() {
    if (m_serversNotified) return;
    m_serversNotified = true;
    GConfig& config = GConfig::instance();
    config.setBackgroundImage(m_deviceId, m_defaultPicture);
    config.sendCommonData(m_deviceId, 1);
    notifyAllDevices(true);
}

// Sends code 2 to every device before the current one. The dialog unregisters itself only while it
// is still the registered dialog, which leaves a newer dialog's registration in place.
GeometryCorrection::~GeometryCorrection() {
    notifyAllDevices(false);
    GConfig& config = GConfig::instance();
    if (config.geometryDialog == this) config.geometryDialog = nullptr;
    config.sendCommonData(m_deviceId, 2);
    delete ui;
    ui = nullptr;
}

// Builds the widget tree without a form file. The object names given here are the selectors kSheet
// and the constructor's styling depend on.
void GeometryCorrection::setupUi() {
    resize(990, 690);
    setMinimumSize(0, 0);
    setMaximumSize(10000, 6900);
    setStyleSheet(QString::fromLatin1(kSheet));
    // The outer layout has no margins, so the 28-pixel strip sits flush on top and the body fills
    // the rest.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    ui->topPanel = new RadiusBackgroundWidget(this);
    ui->topPanel->setObjectName(QStringLiteral("topPanel"));
    ui->topPanel->setFixedHeight(28);
    auto* top = new QHBoxLayout(ui->topPanel);
    top->setContentsMargins(10, 0, 0, 0);
    top->setSpacing(0);
    ui->label_2 = new QLabel(ui->topPanel);
    ui->label_2->setObjectName(QStringLiteral("label_2"));
    top->addWidget(ui->label_2);
    top->addStretch(1);
    ui->close = new QPushButton(ui->topPanel);
    ui->close->setObjectName(QStringLiteral("close"));
    ui->close->setFixedSize(28, 28);
    top->addWidget(ui->close);
    outer->addWidget(ui->topPanel);

    ui->widget_2 = new QWidget(this);
    ui->widget_2->setObjectName(QStringLiteral("widget_2"));
    // A plain QWidget paints a style-sheet background only with this attribute. Without it,
    // widget_2's colour and borders would not show.
    ui->widget_2->setAttribute(Qt::WA_StyledBackground, true);
    auto* body = new QHBoxLayout(ui->widget_2);
    body->setContentsMargins(1, 0, 1, 1);
    body->setSpacing(0);
    // Stretch 1 gives the body all the height left below the strip.
    outer->addWidget(ui->widget_2, 1);

    auto* viewColumn = new QVBoxLayout;
    viewColumn->setContentsMargins(0, 0, 0, 0);
    viewColumn->setSpacing(0);
    ui->nativeWidget = new NativeWidget(ui->widget_2);
    ui->nativeWidget->setObjectName(QStringLiteral("nativeWidget"));
    // The view takes all the column's height apart from the 32-pixel bar underneath it.
    viewColumn->addWidget(ui->nativeWidget, 1);
    ui->widget_5 = new QWidget(ui->widget_2);
    ui->widget_5->setObjectName(QStringLiteral("widget_5"));
    ui->widget_5->setFixedHeight(32);
    auto* bar = new QHBoxLayout(ui->widget_5);
    bar->setContentsMargins(0, 0, 10, 0);
    bar->addStretch(1);
    ui->setFullscreen = new QPushButton(ui->widget_5);
    ui->setFullscreen->setObjectName(QStringLiteral("setFullscreen"));
    ui->setFullscreen->setFixedSize(60, 25);
    bar->addWidget(ui->setFullscreen);
    viewColumn->addWidget(ui->widget_5);
    body->addLayout(viewColumn, 1);

    ui->rightWidget = new QWidget(ui->widget_2);
    ui->rightWidget->setObjectName(QStringLiteral("rightWidget"));
    ui->rightWidget->setAttribute(Qt::WA_StyledBackground, true);
    // The fixed width keeps the side panel the same size when the dialog is resized or maximised.
    // Only the view grows.
    ui->rightWidget->setFixedWidth(284);
    auto* right = new QVBoxLayout(ui->rightWidget);
    right->setContentsMargins(12, 10, 12, 10);
    right->setSpacing(8);
    body->addWidget(ui->rightWidget);

    ui->label_3 = new QLabel(ui->rightWidget);
    ui->label_3->setObjectName(QStringLiteral("label_3"));
    right->addWidget(ui->label_3);
    ui->listWidget = new QListWidget(ui->rightWidget);
    ui->listWidget->setObjectName(QStringLiteral("listWidget"));
    ui->listWidget->setFixedHeight(102);
    right->addWidget(ui->listWidget);

    ui->groupBox = new QGroupBox(ui->rightWidget);
    ui->groupBox->setObjectName(QStringLiteral("groupBox"));
    ui->groupBox->setFixedHeight(88);
    auto* picture = new QGridLayout(ui->groupBox);
    ui->label = new QLabel(ui->groupBox);
    ui->label->setObjectName(QStringLiteral("label"));
    picture->addWidget(ui->label, 0, 0);
    ui->enableBackgroundImage = new QPushButton(ui->groupBox);
    ui->enableBackgroundImage->setObjectName(QStringLiteral("enableBackgroundImage"));
    ui->enableBackgroundImage->setFixedSize(44, 16);
    picture->addWidget(ui->enableBackgroundImage, 0, 1, Qt::AlignLeft);
    ui->picPath = new QLineEdit(ui->groupBox);
    ui->picPath->setObjectName(QStringLiteral("picPath"));
    ui->picPath->setFixedHeight(25);
    picture->addWidget(ui->picPath, 1, 0, 1, 2);
    ui->addImage = new QPushButton(ui->groupBox);
    ui->addImage->setObjectName(QStringLiteral("addImage"));
    ui->addImage->setFixedSize(45, 25);
    picture->addWidget(ui->addImage, 1, 2);
    right->addWidget(ui->groupBox);

    ui->groupBox_2 = new QGroupBox(ui->rightWidget);
    ui->groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    ui->groupBox_2->setFixedHeight(130);
    auto* modes = new QGridLayout(ui->groupBox_2);
    // Creates one mode radio button in the grid. The button cannot take focus, so clicking it
    // leaves keyboard focus where it was.
    auto radio = [&](QRadioButton*& r, const char* name, int row, int column) {
        r = new QRadioButton(ui->groupBox_2);
        r->setObjectName(QString::fromLatin1(name));
        r->setFocusPolicy(Qt::NoFocus);
        modes->addWidget(r, row, column);
    };
    radio(ui->fourPoint, "fourPoint", 0, 0);
    radio(ui->ninePoint, "ninePoint", 0, 1);
    radio(ui->randomPoint, "randomPoint", 1, 0);
    radio(ui->wholePoint, "wholePoint", 1, 1);
    ui->line = new QFrame(ui->groupBox_2);
    ui->line->setObjectName(QStringLiteral("line"));
    ui->line->setFrameShape(QFrame::HLine);
    ui->line->setFixedHeight(1);
    modes->addWidget(ui->line, 2, 0, 1, 2);
    ui->leftRightImage = new QCheckBox(ui->groupBox_2);
    ui->leftRightImage->setObjectName(QStringLiteral("leftRightImage"));
    modes->addWidget(ui->leftRightImage, 3, 0);
    ui->upDownImage = new QCheckBox(ui->groupBox_2);
    ui->upDownImage->setObjectName(QStringLiteral("upDownImage"));
    modes->addWidget(ui->upDownImage, 3, 1);
    right->addWidget(ui->groupBox_2);

    ui->groupBox_3 = new QGroupBox(ui->rightWidget);
    ui->groupBox_3->setObjectName(QStringLiteral("groupBox_3"));
    ui->groupBox_3->setFixedHeight(60);
    auto* density = new QHBoxLayout(ui->groupBox_3);
    // Both density spin boxes are read-only, cannot take focus and start at 40. Nothing in this
    // file changes them afterwards.
    auto spin = [&](QLabel*& label, const char* labelName, QSpinBox*& box, const char* boxName) {
        label = new QLabel(ui->groupBox_3);
        label->setObjectName(QString::fromLatin1(labelName));
        density->addWidget(label);
        box = new QSpinBox(ui->groupBox_3);
        box->setObjectName(QString::fromLatin1(boxName));
        box->setReadOnly(true);
        box->setMaximumWidth(78);
        box->setValue(40);
        box->setFocusPolicy(Qt::NoFocus);
        density->addWidget(box);
    };
    spin(ui->label_4, "label_4", ui->colNum, "colNum");
    spin(ui->label_5, "label_5", ui->colNum_2, "colNum_2");
    right->addWidget(ui->groupBox_3);

    ui->groupBox_4 = new QGroupBox(ui->rightWidget);
    ui->groupBox_4->setObjectName(QStringLiteral("groupBox_4"));
    ui->groupBox_4->setFixedHeight(60);
    auto* rotation = new QHBoxLayout(ui->groupBox_4);
    ui->label_6 = new QLabel(ui->groupBox_4);
    ui->label_6->setObjectName(QStringLiteral("label_6"));
    rotation->addWidget(ui->label_6);
    // The angle edit is a WheelLineEdit, so its wheelRolled signal can drive angleWheelRolled.
    ui->angle = new WheelLineEdit(ui->groupBox_4);
    ui->angle->setObjectName(QStringLiteral("angle"));
    ui->angle->setFixedSize(28, 25);
    rotation->addWidget(ui->angle);
    auto preset = [&](QPushButton*& b, const char* name, char letter) {
        b = new QPushButton(ui->groupBox_4);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(25, 25);
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet(presetSheet(letter));
        rotation->addWidget(b);
    };
    preset(ui->angleA, "angleA", 'a');
    preset(ui->angleB, "angleB", 'b');
    preset(ui->angleC, "angleC", 'c');
    preset(ui->angleD, "angleD", 'd');
    right->addWidget(ui->groupBox_4);

    // The stretch pushes the reset and cancel row to the bottom of the side panel.
    right->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ui->reset = new QPushButton(ui->rightWidget);
    ui->reset->setObjectName(QStringLiteral("reset"));
    ui->reset->setFixedSize(60, 25);
    buttons->addWidget(ui->reset);
    ui->cancel = new QPushButton(ui->rightWidget);
    ui->cancel->setObjectName(QStringLiteral("cancel"));
    ui->cancel->setFixedSize(60, 25);
    buttons->addWidget(ui->cancel);
    right->addLayout(buttons);

    for (QPushButton* b : {ui->close, ui->setFullscreen, ui->enableBackgroundImage, ui->addImage, ui->reset,
                           ui->cancel})
        b->setFocusPolicy(Qt::NoFocus);
    // Texts are set last, once every widget they name exists.
    retranslateUi();
}

// Sets fixed strings without any translation lookup. Calling it again just writes the same texts.
void GeometryCorrection::retranslateUi() {
    // The X window carries the name its title strip shows.
    setWindowTitle(QStringLiteral("几何校正"));
    ui->label_2->setText(QStringLiteral("几何校正"));
    ui->setFullscreen->setText(QStringLiteral("全屏"));
    ui->label_3->setText(QStringLiteral("设备列表："));
    ui->groupBox->setTitle(QStringLiteral("背景图设备"));
    ui->label->setText(QStringLiteral("启用/禁用："));
    ui->addImage->setText(QStringLiteral("添加"));
    ui->groupBox_2->setTitle(QStringLiteral("校正点模式"));
    ui->fourPoint->setText(QStringLiteral("4点调整"));
    ui->ninePoint->setText(QStringLiteral("9点调整"));
    ui->randomPoint->setText(QStringLiteral("任意点"));
    ui->wholePoint->setText(QStringLiteral("整体"));
    ui->leftRightImage->setText(QStringLiteral("左右镜像"));
    ui->upDownImage->setText(QStringLiteral("上下镜像"));
    ui->groupBox_3->setTitle(QStringLiteral("几何密度"));
    ui->label_4->setText(QStringLiteral("横向："));
    ui->label_5->setText(QStringLiteral("纵向："));
    ui->groupBox_4->setTitle(QStringLiteral("旋转"));
    ui->label_6->setText(QStringLiteral("角度："));
    ui->reset->setText(QStringLiteral("重置"));
    ui->cancel->setText(QStringLiteral("关闭"));
}

// Adds one row per id, in the order deviceIds returns them. An id without a record still gets a
// row, with an empty name, that carries the id.
void GeometryCorrection::fillDeviceList() {
    ui->listWidget->setFocusPolicy(Qt::NoFocus);
    GConfig& config = GConfig::instance();
    for (int id : config.deviceIds()) {
        const DeviceRecord* d = config.device(id);
        auto* item = new QListWidgetItem(d ? d->name : QString(), ui->listWidget);
        item->setData(m_deviceIdRole, id);
        if (id == m_deviceId) ui->listWidget->setCurrentItem(item);
    }
    // A null current row (the list being cleared) or id 0 is ignored. Otherwise the handler
    // switches the dialog's device and the view, then reloads the controls from the new record.
    connect(ui->listWidget, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (!current) return;
        const int id = current->data(m_deviceIdRole).toInt();
        if (id == 0) return;
        m_deviceId = id;
        ui->nativeWidget->setDevice(id);
        loadDeviceControls();
    });
}

// Without a record the controls keep what they show. The mode mapping is 1 four-point, 2
// nine-point, 0 free points, 3 whole grid. Any other value leaves the previous radio button
// checked.
void GeometryCorrection::loadDeviceControls() {
    const DeviceRecord* d = GConfig::instance().device(m_deviceId);
    if (!d) return;
    switch (d->adjustMode) {
        case 1: ui->fourPoint->setChecked(true); break;
        case 2: ui->ninePoint->setChecked(true); break;
        case 0: ui->randomPoint->setChecked(true); break;
        case 3: ui->wholePoint->setChecked(true); break;
        default: break;
    }
    // Bit 0x100 is the left-right mirror and 0x200 the up-down mirror. For example, adjustValue
    // 0x300 checks both boxes.
    ui->leftRightImage->setChecked((d->adjustValue & 0x100) != 0);
    ui->upDownImage->setChecked((d->adjustValue & 0x200) != 0);
    // Without the text-change handler: passing the shown text back through
    // rotate would turn the grid by the text's rounding of the stored angle.
    const QSignalBlocker block(ui->angle);
    ui->angle->setText(angleText(d->angle));
}

// Code 1 on opening and 2 on closing, sent to every device id in turn.
void GeometryCorrection::notifyAllDevices(bool open) {
    GConfig& config = GConfig::instance();
    for (int id : config.deviceIds()) config.sendCommonData(id, open ? 1 : 2);
}

// The inverse of loadDeviceControls' mapping. It returns -1 only when no radio button is checked,
// for example when the record's mode was unknown and none has been clicked yet.
int GeometryCorrection::checkedMode() const {
    if (ui->fourPoint->isChecked()) return 1;
    if (ui->ninePoint->isChecked()) return 2;
    if (ui->randomPoint->isChecked()) return 0;
    if (ui->wholePoint->isChecked()) return 3;
    return -1;
}

// Packs the boxes into the same bits loadDeviceControls reads. For example, only up-down checked
// gives 0x200.
int GeometryCorrection::mirrorFlagsFromBoxes() const {
    return (ui->leftRightImage->isChecked() ? 0x100 : 0) | (ui->upDownImage->isChecked() ? 0x200 : 0);
}

// Passes a key code on to the view unchanged.
void GeometryCorrection::handleKey(int key) { ui->nativeWidget->handleKey(key); }

// QDialog's default handling rejects, and so closes, on Escape. Here Escape toggles full screen in
// both directions instead, and every other key still goes to QDialog.
void GeometryCorrection::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        slotFullscreen();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Slots

void GeometryCorrection::addImage() {
    const QString path = kestrane::prompt::openFileName(this, QStringLiteral("添加图片"), QString(),
                                                        QStringLiteral("image(*.png *.jpg *.jpeg *.gif)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty()) return;
    // The header's size is checked before the picture is decoded.
    if (kestrane::readPicture(path).isNull()) {
        // An unreadable picture leaves the previous path, view and device background unchanged.
        kestrane::prompt::warning(this, QStringLiteral("媒体错误"), QStringLiteral("您选择的图片无法解析"),
                                  QMessageBox::Ok);
        return;
    }
    // The default picture must not arrive after the chosen one.
    notifyServersOfOpening();
    // The background is first shown and loaded into the view, and only then sent to the device.
    ui->picPath->setText(path);
    ui->picPath->setToolTip(path);
    ui->nativeWidget->loadImage(path);
    GConfig::instance().setBackgroundImage(m_deviceId, path);
}

// Rotates first, from the text as it stands. Text that does not parse, such as "" or "-", rotates
// to 0.
void GeometryCorrection::angleChanged() {
    const QString text = ui->angle->text();
    ui->nativeWidget->rotate(text.toDouble());
    // Empty text is replaced by "0". That setText calls this slot again, which rotates to 0 once
    // more and returns.
    if (text.trimmed().isEmpty()) {
        ui->angle->setText(QStringLiteral("0"));
        return;
    }
    // Strips one leading zero per call, and each setText calls the slot again. For example, "007"
    // becomes "07" and then "7". "0.5" is left alone because '.' is not a digit.
    static const QRegularExpression leadingZero(QStringLiteral("^0[0-9]+"));
    if (text.length() > 1 && leadingZero.match(text).hasMatch()) ui->angle->setText(text.mid(1));
}

// A disabled left-right box is how this slot tells that whole-grid mode was active. The boxes'
// earlier states are kept in their "isChecked" property.
void GeometryCorrection::changeRadioPoint() {
    if (!ui->wholePoint->isChecked() && !ui->leftRightImage->isEnabled()) {
        // Leaving whole-grid mode: the mirror boxes come back as they were.
        for (QCheckBox* box : {ui->leftRightImage, ui->upDownImage}) {
            box->setEnabled(true);
            box->setChecked(box->property("isChecked").toBool());
        }
    }
    // Whole-grid mode sends no mirror flags, because its boxes are cleared.
    const int flags = ui->wholePoint->isChecked() ? 0 : mirrorFlagsFromBoxes();
    const int mode = checkedMode();
    // When no mode is checked, nothing is sent to the view.
    if (mode < 0) return;
    ui->nativeWidget->setAdjustMode(mode, flags, false);
    // Only on entering whole-grid mode are the boxes' states put aside: a
    // second click on the radio must not overwrite them with the cleared ones.
    if (ui->wholePoint->isChecked() && ui->leftRightImage->isEnabled()) {
        for (QCheckBox* box : {ui->leftRightImage, ui->upDownImage}) {
            box->setProperty("isChecked", box->isChecked());
            box->setChecked(false);
            box->setEnabled(false);
        }
    }
}

// Mirror changes go to the view with the currently checked mode. The third argument is true here
// and false in changeRadioPoint.
void GeometryCorrection::changeCheckBoxPoint() {
    const int mode = checkedMode();
    if (mode < 0) return;
    ui->nativeWidget->setAdjustMode(mode, mirrorFlagsFromBoxes(), true);
}

// Resets the grid and the angle in the record, reloads the view from it, sends the vertex data and
// marks the project unsaved. Without a record the view is still reloaded and the data still sent.
void GeometryCorrection::resetCorrection() {
    GConfig& config = GConfig::instance();
    if (DeviceRecord* d = config.device(m_deviceId)) {
        d->resetGrid();
        d->angle = 0.0;
    }
    ui->nativeWidget->setDevice(m_deviceId);
    config.sendVertexData(m_deviceId);
    config.setSaved(false);
    // Setting "0" calls angleChanged, which rotates the view to 0 to match the record.
    ui->angle->setText(QStringLiteral("0"));
}

// Rolling down adds 0.1 and rolling up subtracts it, within ±360. For example, 359.95 becomes 360
// and stays there. Unparsable text counts as 0. Each step rotates the view through angleChanged.
void GeometryCorrection::angleWheelRolled(bool down) {
    double value = ui->angle->text().trimmed().toDouble();
    value += down ? 0.1 : -0.1;
    value = std::clamp(value, -360.0, 360.0);
    ui->angle->setText(angleText(value));
}

void GeometryCorrection::slotFullscreen() {
    // A visible topPanel means the normal layout, so the toggle goes to full screen.
    if (!ui->topPanel->isHidden()) {
        ui->rightWidget->hide();
        ui->topPanel->hide();
        ui->widget_2->setStyleSheet(QString::fromLatin1(kBodyFullScreen));
        showFullScreen();
        // The view recomputes its drawing area later, once the window has taken its new size.
        ui->nativeWidget->updateViewRectLater();
        ui->setFullscreen->setText(QStringLiteral("恢复"));
    } else {
        ui->widget_2->setStyleSheet(QString::fromLatin1(kBodyNormal));
        // The panels come back before showNormal, so the restored window is laid out with them.
        ui->topPanel->show();
        ui->rightWidget->show();
        ui->setFullscreen->setText(QStringLiteral("全屏"));
        ui->nativeWidget->updateViewRectLater();
        showNormal();
    }
}
