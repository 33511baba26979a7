/*
 * A frameless dialog that edits the colour correction of one device record in GConfig: the output
 * ratio per channel, a 17-step level curve, and the edge-eliminate value of the blend band, each
 * shown as a slider with an edit. Typed or slid values pass through setRatio, setCurveLevel and
 * setEdgeEliminate, which clamp the text, write the record, send the matching correction and mark
 * the project unsaved. Test-colour buttons and step clicks send a colour to every device, and the
 * page switches and the dialog's own life tell every device which page is open. A zoomable scene
 * of DeviceItemForCorrection tiles, with its own scroll bar, lets the operator pick another
 * device, which reloads the rows. Many steps are queued on zero-delay timers so that slider ranges
 * exist before their values and connections, and clamp corrections land after the current signal.
 */
#include "kestrane/colorcorrection.h"

#include "whendrawn.h"

#include <QFont>
#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleValidator>
#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "kestrane/clicklabel.h"
#include "kestrane/curvewidget.h"
#include "kestrane/delegates.h"
#include "kestrane/deviceitemforcorrection.h"
#include "kestrane/gconfig.h"
#include "kestrane/radiusbackgroundwidget.h"
#include "titlestrip.h"
#include "kestrane/wheellineedit.h"

namespace {

// Indexed like the four test buttons. Entry i names the ramp that stepColor builds step colours
// for once test button i is chosen, and kRampPictures[i] is the image the step bar shows for that
// ramp.
const char* const kRamps[4] = {"white", "red", "green", "blue"};
const char* const kRampPictures[4] = {":/images/bai.png", ":/images/hong.png", ":/images/lv.png", ":/images/lan.png"};
// The value sent to every device with code 5 when test button i is chosen. The dialog's own
// starting test colour equals entry 0.
const uint32_t kTestColors[4] = {0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000};

// Page buttons are checkable, and only the checked one gets the wider border, which is how the
// open page shows.
QString pageButtonStyle() {
    return QStringLiteral("QPushButton{background:black;color:#f2f2f2;border:1px solid #666666;}"
                          "QPushButton:checked{border:2px solid #0099ff;}");
}

}  // namespace

ColorCorrection::ColorCorrection(int deviceId, QWidget* parent) : QDialog(parent), m_deviceId(deviceId) {
    m_zoomList = {{0.0625, QStringLiteral("6.25%")},
                  {0.125, QStringLiteral("12.5%")},
                  {0.25, QStringLiteral("25%")},
                  {0.5, QStringLiteral("50%")}};
    m_scene = new QGraphicsScene(this);
    // setupUi builds the frame and an empty content group, and the two page builders fill it. Only
    // after that can initValues wire their edits, sliders and reset buttons.
    setupUi();
    m_form.outputColor->setCheckable(true);
    m_form.edgeEliminate->setCheckable(true);
    m_form.outputColor->setChecked(true);
    buildOutputColorPage();
    buildBlendColorPage();
    for (int i = 0; i < 4; ++i) {
        connect(m_form.outputTest[i], &QPushButton::clicked, this, [this, i] { chooseOutputTestColor(i); });
        connect(m_form.blendTest[i], &QPushButton::clicked, this, [this, i] { chooseBlendTestColor(i); });
    }
    initValues();
    connect(m_form.ratioLink, &QCheckBox::clicked, this, &ColorCorrection::linkRatios);
    connect(m_form.levelLink, &QCheckBox::clicked, this, &ColorCorrection::linkLevels);
    connect(m_form.edgeLink, &QCheckBox::clicked, this, &ColorCorrection::linkEdges);
    // Both pages live in the same content group. The output page starts shown with its button
    // checked, and the blend page starts hidden.
    m_form.blendPage->hide();
    connect(m_form.outputColor, &QPushButton::clicked, this, &ColorCorrection::showColorPage);
    connect(m_form.edgeEliminate, &QPushButton::clicked, this, &ColorCorrection::showBlendColorPage);
    connect(m_form.close, &QPushButton::clicked, this, &QWidget::close);
    connect(m_form.cancel, &QPushButton::clicked, this, &ColorCorrection::reject);
    initView();
    initScrollPanel();
    // The tiles are added only once the event loop runs after construction, so centerOnDevice
    // reads the view's size at that point and not during the constructor.
    QTimer::singleShot(0, this, [this] { populateDevices(); });
    // Both pages start with the first test colour, the same value notifyServersOfOpening sends.
    m_outputTestColor = 0xFFFFFF;
    m_blendTestColor = 0xFFFFFF;
}

void ColorCorrection::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The condition turns false once the servers have been notified or the dialog is hidden.
    // notifyServersOfOpening also checks the flag itself, so a second call does nothing.
    notifyServersOnceDrawn(
        this, [this] { return !m_serversNotified && isVisible(); }, [this] { notifyServersOfOpening(); });
}

void ColorCorrection::notifyServersOfOpening() {
    if (m_serversNotified) return;
    m_serversNotified = true;
    notifyColorPage(true);
    GConfig::instance().sendCommonDataToAll(5, 0xFFFFFF);
    // The 98.0 matches the reference-white text initValues showed. The channel-3 calls return
    // before touching the record, so only the three colour channels are written and sent.
    // setCurveLevel sends only when a value differs from the record, so the level calls normally
    // send nothing here.
    const RowTexts rows = rowTexts(98.0);
    for (int c = 0; c < 4; ++c) {
        setRatio(c, rows.ratio[c]);
        setEdgeEliminate(c, rows.edge[c]);
        setCurveLevel(c, rows.level[c]);
    }
}

ColorCorrection::~ColorCorrection() {
    // Turns both pages off on every device, whichever page was open.
    notifyColorPage(false);
    notifyBlendColorPage(false);
    // The tiles point at this dialog: they go first.
    m_scene->clear();
}

// ---------------------------------------------------------------------------
// Pure helpers

QString ColorCorrection::formatPercent(double x) {
    // The 'g' format with six significant digits drops a trailing ".0", so it is added back: 100
    // gives "100" and then "100.0", while 12.5 stays "12.5".
    QString text = QString::number(x, 'g', 6);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// The step bar holds 17 cells, each 14 pixels wide, starting at x 8. For example, x 50 gives
// (50-8)/14 = 3. Clicks left of 8 or past the last cell clamp to step 0 or 16.
int ColorCorrection::levelIndexAt(int x) { return std::clamp((x - 8) / 14, 0, 16); }

int ColorCorrection::nominalLevel(int k) {
    k = std::clamp(k, 0, 16);
    // Step k maps to 16k-1, except that step 0 stays 0. Step 1 gives 15, step 3 gives 47 and step
    // 16 gives 255.
    return k == 0 ? 0 : 16 * k - 1;
}

uint32_t ColorCorrection::stepColor(const QString& ramp, int k) {
    // The ramp name decides which byte or bytes the level fills. For white at step 16 the result
    // is 255 * 0x010101 = 0xFFFFFF. Red keeps the low byte, green the next one, and any other name
    // falls through to the third byte.
    const uint32_t level = static_cast<uint32_t>(nominalLevel(k));
    if (ramp == QLatin1String("white")) return level * 0x010101u;
    if (ramp == QLatin1String("red")) return level;
    if (ramp == QLatin1String("green")) return level * 0x100u;
    return level * 0x10000u;
}

// Finds the middle of three values without sorting. For 3, 9, 5: min(3,9) = 3, min(max(3,9),5) =
// 5, and the larger of those is 5.
int ColorCorrection::median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

int ColorCorrection::centerOffset(double pos, int size, double zoom, int viewSize, double stageSize) {
    // The offset that centres the device's scaled rectangle in the view. For example, pos 4000,
    // size 1920, zoom 0.125 and view 600 give 500 - (600-240)/2 = 320. The result is then capped
    // at the scaled stage size minus the view.
    const int s = static_cast<int>(std::trunc(pos * zoom)) - (viewSize - static_cast<int>(std::trunc(size * zoom))) / 2;
    const int hi = static_cast<int>(std::trunc(stageSize * zoom)) - viewSize;
    // A view wider than the stage has nothing to scroll.
    return std::max(0, std::min(s, hi));
}

// ---------------------------------------------------------------------------
// Form

void ColorCorrection::setupUi() {
    setObjectName(QStringLiteral("ColorCorrection"));
    resize(990, 690);
    setMaximumSize(10000, 6900);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // The X window carries the name its title strip shows.
    setWindowTitle(QStringLiteral("色彩校正"));
    setStyleSheet(QStringLiteral(
        "QDialog{background:#2b2b2b;} QLabel{color:#aeaeae;} QGroupBox{color:#aeaeae;} QCheckBox{color:#aeaeae;}"
        "QPushButton{background:#666666;color:#f2f2f2;border:0px;} QPushButton:hover{background:#888888;}"
        "QLineEdit{background:#191919;color:#f2f2f2;border:1px solid #141414;}"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The title strip supplies the panel, the title label and the close button the form keeps.
    // That close button calls QWidget::close, while the bottom button calls reject.
    const calibration::TitleStrip strip = calibration::addTitleStrip(this, outer, QStringLiteral("色彩校正"));
    m_form.topPanel = strip.panel;
    m_form.label_2 = strip.title;
    m_form.close = strip.close;

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* widget3 = new QWidget(this);
    widget3->setObjectName(QStringLiteral("widget_3"));
    auto* left = new QVBoxLayout(widget3);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    m_form.graphicsView = new QGraphicsView(widget3);
    m_form.graphicsView->setObjectName(QStringLiteral("graphicsView"));
    m_form.horizontalScrollPanel = new QWidget(widget3);
    m_form.horizontalScrollPanel->setObjectName(QStringLiteral("horizontalScrollPanel"));
    // This 16-pixel row under the view later holds the zoom combo and the view's own scroll bar,
    // both built by initScrollPanel.
    m_form.horizontalScrollPanel->setFixedHeight(16);
    left->addWidget(m_form.graphicsView, 1);
    left->addWidget(m_form.horizontalScrollPanel);
    body->addWidget(widget3, 1);

    auto* widget4 = new QWidget(this);
    widget4->setObjectName(QStringLiteral("widget_4"));
    widget4->setFixedWidth(284);
    auto* right = new QVBoxLayout(widget4);
    right->setContentsMargins(12, 8, 12, 8);
    auto line = [&](const char* name) {
        auto* l = new QFrame(widget4);
        l->setObjectName(QString::fromLatin1(name));
        l->setFrameShape(QFrame::HLine);
        l->setFixedHeight(1);
        l->setStyleSheet(QStringLiteral("background:#141414;"));
        right->addWidget(l);
    };
    line("line_4");
    auto* pages = new QHBoxLayout;
    auto pageButton = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text, widget4);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(60, 25);
        pages->addWidget(b);
        return b;
    };
    m_form.outputColor = pageButton(QStringLiteral("输出色彩"), "outputColor");
    m_form.edgeEliminate = pageButton(QStringLiteral("边缘消隐"), "edgeEliminate");
    m_form.pushButton_3 = pageButton(QStringLiteral("曝光补偿"), "pushButton_3");
    m_form.outputColor->setStyleSheet(pageButtonStyle());
    m_form.edgeEliminate->setStyleSheet(pageButtonStyle());
    m_form.pushButton_3->setStyleSheet(QStringLiteral("QPushButton{background:black;color:#333;border:1px solid #333;}"));
    pages->addStretch();
    right->addLayout(pages);
    line("line_5");
    // Fixed at 385 here. Showing either page later sets the height to 410.
    m_form.contentGroup = new QGroupBox(QStringLiteral("设置输出色彩"), widget4);
    m_form.contentGroup->setObjectName(QStringLiteral("contentGroup"));
    m_form.contentGroup->setFixedHeight(385);
    new QVBoxLayout(m_form.contentGroup);
    right->addWidget(m_form.contentGroup);
    right->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_form.cancel = new QPushButton(QStringLiteral("关闭"), widget4);
    m_form.cancel->setObjectName(QStringLiteral("cancel"));
    m_form.cancel->setFixedSize(60, 25);
    bottom->addWidget(m_form.cancel);
    right->addLayout(bottom);
    body->addWidget(widget4);
    outer->addLayout(body, 1);
}

namespace {

// A 43 x 25 edit, with "%" inside its right edge when asked.
WheelLineEdit* makeEdit(QWidget* parent, bool percent) {
    auto* e = new WheelLineEdit(parent);
    e->setFixedSize(43, 25);
    e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // "100.0" and its "%" must fit the 43 pixels whatever the desktop font.
    QFont small = e->font();
    small.setPixelSize(10);
    e->setFont(small);
    // The size goes into the style sheet too: the console's sheet sets a
    // font size for every widget, which outranks setFont.
    e->setStyleSheet(QStringLiteral("padding:0px;font-size:10px;"));
    if (percent) {
        // The right text margin of 9 keeps typed digits clear of the "%" label placed at x 34 to
        // 42.
        e->setTextMargins(0, 0, 9, 0);
        auto* unit = new QLabel(QStringLiteral("%"), e);
        unit->setFont(small);
        unit->setStyleSheet(QStringLiteral("font-size:10px;"));
        unit->setGeometry(34, 0, 8, 25);
    }
    return e;
}

QPushButton* makeReset(QWidget* parent) {
    auto* b = new QPushButton(QStringLiteral("重置"), parent);
    b->setFixedSize(38, 25);
    return b;
}

QSlider* makeSlider(QWidget* parent) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setFixedWidth(120);
    s->setPageStep(1);
    return s;
}

// Four checkable colour buttons, with the first one starting checked. No button group links them:
// chooseOutputTestColor and chooseBlendTestColor uncheck the others.
QHBoxLayout* testButtonRow(QWidget* page, QPushButton* buttons[4]) {
    const char* colours[4] = {"#fff", "#ff0000", "#008000", "#00f"};
    auto* row = new QHBoxLayout;
    for (int i = 0; i < 4; ++i) {
        buttons[i] = new QPushButton(page);
        buttons[i]->setCheckable(true);
        buttons[i]->setFixedSize(15, 15);
        buttons[i]->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:0px;}"
                                                 "QPushButton:checked{border:2px solid #ccc;}")
                                      .arg(QLatin1String(colours[i])));
        row->addWidget(buttons[i]);
    }
    buttons[0]->setChecked(true);
    row->addWidget(new QLabel(QStringLiteral("RGB"), page));
    row->addStretch();
    return row;
}

// Three channel rows (swatch, slider, edit, reset) and the reference-white row.
void channelRows(QWidget* page, QVBoxLayout* box, QSlider* sliders[3], WheelLineEdit* edits[4], QPushButton* resets[4],
                 bool percent, bool levels) {
    // Rows 0 to 2 get a swatch and a slider. Row 3 has none, so sliders hold three entries while
    // edits and resets hold four. Row 3 is always a percent edit. The "gradual" name marks level
    // edits so editWheelRolled steps them by 1 within 0 to 255.
    const char* swatches[3] = {"#ff0000", "#008000", "#0000ff"};
    for (int c = 0; c < 4; ++c) {
        auto* row = new QHBoxLayout;
        if (c < 3) {
            auto* swatch = new QLabel(page);
            swatch->setFixedSize(15, 15);
            swatch->setStyleSheet(QStringLiteral("background:%1;").arg(QLatin1String(swatches[c])));
            sliders[c] = makeSlider(page);
            row->addWidget(swatch);
            row->addWidget(sliders[c]);
            edits[c] = makeEdit(page, percent);
            if (levels) edits[c]->setObjectName(QStringLiteral("gradual"));
        } else {
            row->addWidget(new QLabel(QStringLiteral("基准白差值："), page));
            row->addStretch();
            edits[c] = makeEdit(page, true);
        }
        resets[c] = makeReset(page);
        row->addWidget(edits[c]);
        row->addWidget(resets[c]);
        box->addLayout(row);
    }
}

}  // namespace

void ColorCorrection::buildOutputColorPage() {
    // Both pages sit in the group's one layout, and hiding or showing them decides which one is
    // open.
    auto* page = new QWidget(m_form.contentGroup);
    page->setObjectName(QStringLiteral("outputColorPage"));
    m_form.outputPage = page;
    m_form.contentGroup->layout()->addWidget(page);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(3);
    box->addLayout(testButtonRow(page, m_form.outputTest));
    channelRows(page, box, m_form.ratioSlider, m_form.ratioEdit, m_form.ratioReset, true, false);
    m_form.ratioLink = new QCheckBox(QStringLiteral("RGB同步调整"), page);
    m_form.ratioLink->setObjectName(QStringLiteral("colorCorrection"));
    box->addWidget(m_form.ratioLink);
    auto* separator = new QFrame(page);
    separator->setFrameShape(QFrame::HLine);
    box->addWidget(separator);
    auto* stepRow = new QHBoxLayout;
    stepRow->addWidget(new QLabel(QStringLiteral("逐级校正："), page));
    m_form.stepSwitch = new QPushButton(page);
    m_form.stepSwitch->setCheckable(true);
    m_form.stepSwitch->setFixedSize(44, 16);
    m_form.stepSwitch->setStyleSheet(
        QStringLiteral("QPushButton{border-image:url(:/images/enable.png);}"
                       "QPushButton:checked,QPushButton:disabled{border-image:url(:/images/disable.png);}"));
    stepRow->addWidget(m_form.stepSwitch);
    stepRow->addStretch();
    box->addLayout(stepRow);
    connect(m_form.stepSwitch, &QPushButton::clicked, this, &ColorCorrection::setStepCorrection);
    // The label's "color" property carries the ramp name that stepClicks pass to stepColor, and
    // posClicked gives the pixel from which levelIndexAt takes the step.
    m_form.stepBar = new ClickLabel(page);
    m_form.stepBar->setFixedSize(246, 14);
    m_form.stepBar->setProperty("color", QStringLiteral("white"));
    m_form.stepBar->setStyleSheet(QStringLiteral("QLabel{border-image:url(:/images/bai.png);}"));
    box->addWidget(m_form.stepBar);
    connect(m_form.stepBar, &ClickLabel::posClicked, this, &ColorCorrection::slotGradualBtClicked);
    channelRows(page, box, m_form.levelSlider, m_form.levelEdit, m_form.levelReset, false, true);
    m_form.levelLink = new QCheckBox(QStringLiteral("RGB同步调整"), page);
    m_form.levelLink->setObjectName(QStringLiteral("colorCorrection"));
    box->addWidget(m_form.levelLink);
    box->addStretch();
    // Marks step 0 so that markedStep, and with it rowTexts and the level resets, have a step
    // before any click.
    selectLevel(0);
    // The level editors work before the step switch is turned on.
    QTimer::singleShot(0, this, [this] {
        for (int c = 0; c < 4; ++c) {
            if (c < 3) m_form.levelSlider[c]->setEnabled(true);
            m_form.levelEdit[c]->setEnabled(true);
            m_form.levelReset[c]->setEnabled(true);
        }
    });
}

void ColorCorrection::buildBlendColorPage() {
    auto* page = new QWidget(m_form.contentGroup);
    page->setObjectName(QStringLiteral("blendColorPage"));
    m_form.blendPage = page;
    m_form.contentGroup->layout()->addWidget(page);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(3);
    m_form.curve = new CurveWidget(page);
    m_form.curve->setFixedSize(248, 205);
    m_form.curve->setStyleSheet(QStringLiteral("CurveWidget{border-image:url(:/images/chat.png);}"));
    box->addWidget(m_form.curve);
    box->addLayout(testButtonRow(page, m_form.blendTest));
    channelRows(page, box, m_form.edgeSlider, m_form.edgeEdit, m_form.edgeReset, true, false);
    m_form.edgeLink = new QCheckBox(QStringLiteral("RGB同步调整"), page);
    m_form.edgeLink->setObjectName(QStringLiteral("colorCorrection"));
    box->addWidget(m_form.edgeLink);
    box->addStretch();
}

void ColorCorrection::deferText(WheelLineEdit* edit, const QString& text) {
    // The text is queued on the edit itself, so it lands after the current textChanged emission
    // returns and is dropped if the edit is gone first. The new text then re-enters the same
    // setter with a value inside the range.
    QTimer::singleShot(0, edit, [edit, text] { edit->setText(text); });
}

void ColorCorrection::initValues() {
    // The links start off, so filling one channel's text cannot copy it into the others.
    for (QCheckBox* link : {m_form.ratioLink, m_form.levelLink, m_form.edgeLink}) link->setChecked(false);
    // Percent edits accept 0 to 100 with one decimal in plain notation, and level edits accept
    // integers 0 to 255. One validator of each kind is shared by all rows.
    auto* percent = new QDoubleValidator(0.0, 100.0, 1, this);
    percent->setNotation(QDoubleValidator::StandardNotation);
    auto* level = new QIntValidator(0, 255, this);
    for (int c = 0; c < 4; ++c) {
        m_form.ratioEdit[c]->setValidator(percent);
        m_form.edgeEdit[c]->setValidator(percent);
        m_form.levelEdit[c]->setValidator(level);
        connect(m_form.ratioEdit[c], &QLineEdit::textChanged, this, [this, c](const QString& t) { setRatio(c, t); });
        connect(m_form.levelEdit[c], &QLineEdit::textChanged, this,
                [this, c](const QString& t) { setCurveLevel(c, t); });
        connect(m_form.edgeEdit[c], &QLineEdit::textChanged, this,
                [this, c](const QString& t) { setEdgeEliminate(c, t); });
        for (WheelLineEdit* e : {m_form.ratioEdit[c], m_form.levelEdit[c], m_form.edgeEdit[c]})
            connect(e, &WheelLineEdit::wheelRolled, this, &ColorCorrection::editWheelRolled);
        connect(m_form.ratioReset[c], &QPushButton::clicked, this,
                [this, c] { m_form.ratioEdit[c]->setText(QStringLiteral("100.0")); });
        connect(m_form.edgeReset[c], &QPushButton::clicked, this,
                [this, c] { m_form.edgeEdit[c]->setText(QStringLiteral("100.0")); });
        // Level reset restores the nominal value of the marked step, for example "47" at step 3,
        // rather than a fixed text.
        connect(m_form.levelReset[c], &QPushButton::clicked, this,
                [this, c] { m_form.levelEdit[c]->setText(QString::number(nominalLevel(markedStep()))); });
    }
    for (int c = 0; c < 3; ++c) {
        // Range, then value, then connection, all inside one lambda, so the initial setValue calls
        // reach no handler. Ratio and edge sliders count tenths of a percent, so 1000 means 100.0.
        QTimer::singleShot(0, this, [this, c] {
            m_form.ratioSlider[c]->setRange(0, 1000);
            m_form.ratioSlider[c]->setValue(1000);
            m_form.levelSlider[c]->setRange(0, 255);
            m_form.levelSlider[c]->setValue(255);
            m_form.edgeSlider[c]->setRange(0, 1000);
            m_form.edgeSlider[c]->setValue(1000);
            connect(m_form.ratioSlider[c], &QSlider::valueChanged, this, [this, c](int v) { ratioSliderMoved(c, v); });
            connect(m_form.levelSlider[c], &QSlider::valueChanged, this, [this, c](int v) { levelSliderMoved(c, v); });
            connect(m_form.edgeSlider[c], &QSlider::valueChanged, this, [this, c](int v) { edgeSliderMoved(c, v); });
        });
    }
    // showRows blocks the edits' signals, so nothing is written or sent while the dialog is built.
    // notifyServersOfOpening sends later.
    showRows(98.0);
    showStepSwitch();
}

void ColorCorrection::showStepSwitch() {
    const DeviceRecord* r = GConfig::instance().device(m_deviceId);
    // Blocked so that setting the check does not run setStepCorrection and send. A missing record
    // shows unchecked.
    const QSignalBlocker quiet(m_form.stepSwitch);
    m_form.stepSwitch->setChecked(r && r->stepCorrection);
}

ColorCorrection::RowTexts ColorCorrection::rowTexts(double white) const {
    const DeviceRecord* r = GConfig::instance().device(m_deviceId);
    // The level column reads the curve at the marked step. Without a record the defaults are 100
    // percent and nominalLevel(k). Row 3 takes the given white value for ratio and fixed "100"
    // texts for level and edge.
    const int k = markedStep();
    RowTexts t;
    for (int c = 0; c < 3; ++c) {
        t.ratio << formatPercent(r ? r->colorRatio[c] * 100.0 : 100.0);
        t.level << QString::number(r ? r->colorCurve[c][k] : nominalLevel(k));
        t.edge << formatPercent(r ? r->edgeParam[c][2] * 100.0 : 100.0);
    }
    t.ratio << formatPercent(white);
    t.level << QString::number(100.0);
    t.edge << formatPercent(100.0);
    return t;
}

void ColorCorrection::showRows(double white) {
    const RowTexts t = rowTexts(white);
    for (int c = 0; c < 4; ++c) {
        for (auto [edit, text] : {std::pair{m_form.ratioEdit[c], t.ratio[c]}, std::pair{m_form.edgeEdit[c], t.edge[c]},
                                  std::pair{m_form.levelEdit[c], t.level[c]}}) {
            // The texts are only shown, never written to the record or sent.
            const QSignalBlocker quiet(edit);
            edit->setText(text);
        }
    }
    // The curve gets the three stored edge values. Without a record it keeps what it already
    // shows.
    if (const DeviceRecord* r = GConfig::instance().device(m_deviceId))
        m_form.curve->setValues({r->edgeParam[0][2], r->edgeParam[1][2], r->edgeParam[2][2]});
    // After the sliders have their ranges (queued before this).
    QTimer::singleShot(0, this, [this, t] {
        for (int c = 0; c < 3; ++c) {
            // Rounds to tenths, so the text "12.34" gives trunc(123.4 + 0.5) = 123 on the slider.
            for (auto [slider, value] :
                 {std::pair{m_form.ratioSlider[c], static_cast<int>(std::trunc(t.ratio[c].toDouble() * 10 + 0.5))},
                  std::pair{m_form.edgeSlider[c], static_cast<int>(std::trunc(t.edge[c].toDouble() * 10 + 0.5))},
                  std::pair{m_form.levelSlider[c], t.level[c].toInt()}}) {
                const QSignalBlocker quiet(slider);
                slider->setValue(value);
            }
        }
    });
}

void ColorCorrection::fillRows(double white) {
    const RowTexts t = rowTexts(white);
    const QStringList ratio = t.ratio, level = t.level, edge = t.edge;
    for (int c = 0; c < 4; ++c) {
        // Unlike showRows, signals are not blocked, so each setText runs its setter and writes and
        // sends the values for the newly chosen device. The texts are taken from the record now
        // but applied on the next turn of the event loop.
        QTimer::singleShot(0, this, [this, c, ratio, level, edge] {
            m_form.ratioEdit[c]->setText(ratio[c]);
            m_form.edgeEdit[c]->setText(edge[c]);
            m_form.levelEdit[c]->setText(level[c]);
        });
    }
}

void ColorCorrection::loadDevice() {
    // The links are cleared first, so filling one channel cannot copy over the others.
    for (QCheckBox* link : {m_form.ratioLink, m_form.levelLink, m_form.edgeLink}) link->setChecked(false);
    fillRows(100.0);
    showStepSwitch();
}

// ---------------------------------------------------------------------------
// Edits and sliders

void ColorCorrection::setRatio(int channel, const QString& text) {
    // Values above 100 are checked first, then empty or negative text. Empty text converts to 0,
    // which is why the trimmed check is needed to tell it apart from a typed "0".
    const double x = text.toDouble();
    if (x > 100) {
        deferText(m_form.ratioEdit[channel], QStringLiteral("100.0"));
        return;
    }
    if (text.trimmed().isEmpty() || x < 0) {
        deferText(m_form.ratioEdit[channel], QStringLiteral("0.0"));
        return;
    }
    // The reference-white row is validated and shown but never stored.
    if (channel == 3) return;
    GConfig& g = GConfig::instance();
    DeviceRecord* r = g.device(m_deviceId);
    if (!r) return;
    // Stored as a fraction, so 50 becomes 0.5, and then sent with code 1.
    r->colorRatio[channel] = static_cast<float>(x / 100.0);
    g.sendColorCorrection(m_deviceId, 1);
    // Each setText on a linked edit runs setRatio for that channel. The text comparison stops the
    // copies from bouncing back and forth.
    if (m_form.ratioLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.ratioEdit[c]->text() != text) m_form.ratioEdit[c]->setText(text);
    {
        // The slider follows the typed text without writing it back: a
        // reformatted "5" would turn the "50" being typed into "5.0".
        const QSignalBlocker quiet(m_form.ratioSlider[channel]);
        m_form.ratioSlider[channel]->setValue(static_cast<int>(std::trunc(x * 10 + 0.5)));
    }
    g.setSaved(false);
}

void ColorCorrection::setEdgeEliminate(int channel, const QString& text) {
    const double x = text.toDouble();
    if (x > 100) {
        deferText(m_form.edgeEdit[channel], QStringLiteral("100"));
        return;
    }
    if (text.trimmed().isEmpty() || x < 0) {
        deferText(m_form.edgeEdit[channel], QStringLiteral("0"));
        return;
    }
    if (channel == 3) return;
    GConfig& g = GConfig::instance();
    DeviceRecord* r = g.device(m_deviceId);
    if (!r) return;
    // The edge value is element 2 of the channel's edgeParam and is sent with code 2. Clamped
    // texts here are "100" and "0", not "100.0".
    r->edgeParam[channel][2] = static_cast<float>(x / 100.0);
    g.sendColorCorrection(m_deviceId, 2);
    g.setSaved(false);
    if (m_form.edgeLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.edgeEdit[c]->text() != text) m_form.edgeEdit[c]->setText(text);
    {
        const QSignalBlocker quiet(m_form.edgeSlider[channel]);
        m_form.edgeSlider[channel]->setValue(static_cast<int>(std::trunc(x * 10 + 0.5)));
    }
    // The curve is redrawn from all three stored values, not just the channel that changed.
    m_form.curve->setValues({r->edgeParam[0][2], r->edgeParam[1][2], r->edgeParam[2][2]});
}

void ColorCorrection::setCurveLevel(int channel, const QString& text) {
    // toInt gives 0 for empty or non-integer text.
    const int n = text.toInt();
    if (n >= 256) {
        deferText(m_form.levelEdit[channel], QStringLiteral("255"));
        return;
    }
    if (text.trimmed().isEmpty() || n < 0) {
        deferText(m_form.levelEdit[channel], QStringLiteral("0"));
        return;
    }
    if (channel == 3) return;
    GConfig& g = GConfig::instance();
    DeviceRecord* r = g.device(m_deviceId);
    if (!r) return;
    const int k = markedStep();
    // Only changed values are written and sent, so showing stored values again, as a step click
    // does, sends nothing.
    if (r->colorCurve[channel][k] != n) {
        r->colorCurve[channel][k] = static_cast<quint8>(n);
        g.sendColorCorrection(m_deviceId, 3);
        // A curve is part of the project like every other edit.
        g.setSaved(false);
    }
    if (m_form.levelLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.levelEdit[c]->text() != text) m_form.levelEdit[c]->setText(text);
    // The slider is not blocked here. When its value changes, levelSliderMoved writes the number
    // back to the edit and moves any linked sliders.
    m_form.levelSlider[channel]->setValue(n);
}

void ColorCorrection::ratioSliderMoved(int channel, int v) {
    // The slider counts tenths, so 755 becomes "75.5" and setRatio stores 0.755. Each linked
    // slider that moves runs its own handler and store.
    m_form.ratioEdit[channel]->setText(formatPercent(v / 10.0));
    if (m_form.ratioLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.ratioSlider[c]->value() != v) m_form.ratioSlider[c]->setValue(v);
}

void ColorCorrection::edgeSliderMoved(int channel, int v) {
    m_form.edgeEdit[channel]->setText(formatPercent(v / 10.0));
    if (m_form.edgeLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.edgeSlider[c]->value() != v) m_form.edgeSlider[c]->setValue(v);
}

void ColorCorrection::levelSliderMoved(int channel, int v) {
    m_form.levelEdit[channel]->setText(QString::number(v));
    if (m_form.levelLink->isChecked())
        for (int c = 0; c < 3; ++c)
            if (c != channel && m_form.levelSlider[c]->value() != v) m_form.levelSlider[c]->setValue(v);
}

void ColorCorrection::editWheelRolled(bool down) {
    // The sender tells which of the nine edits was rolled.
    auto* edit = qobject_cast<WheelLineEdit*>(sender());
    if (!edit) return;
    const double v = edit->text().trimmed().toDouble();
    // Level edits step by 1 within 0 to 255, and the others by 0.1 within 0 to 100, shown with one
    // decimal. Rolling down increases the value: "99.95" becomes 100.05, clamped to "100.0".
    if (edit->objectName() == QLatin1String("gradual"))
        edit->setText(QString::number(std::clamp(v + (down ? 1.0 : -1.0), 0.0, 255.0), 'g', 6));
    else
        edit->setText(QString::number(std::clamp(v + (down ? 0.1 : -0.1), 0.0, 100.0), 'f', 1));
}

// ---------------------------------------------------------------------------
// Links, test colours, steps, pages

void ColorCorrection::setRowEnabled(QSlider* const sliders[3], WheelLineEdit* const edits[4], int only) {
    for (int c = 0; c < 3; ++c) {
        // A negative only enables all three channels. Row 3 is left as it is.
        const bool on = only < 0 || c == only;
        sliders[c]->setEnabled(on);
        edits[c]->setEnabled(on);
    }
}

void ColorCorrection::linkRatios(bool checked) {
    if (!checked) return;
    // The test buttons reset to the first one without calling chooseOutputTestColor, so the colour
    // already sent and the step ramp stay unchanged.
    for (int i = 0; i < 4; ++i) m_form.outputTest[i]->setChecked(i == 0);
    setRowEnabled(m_form.ratioSlider, m_form.ratioEdit, -1);
    // All three channels take the median, so 1000, 500, 800 become 800. Each setValue runs
    // ratioSliderMoved and then setRatio, which stores and sends. Unchecking leaves the channels
    // as they are.
    const int m = median(m_form.ratioSlider[0]->value(), m_form.ratioSlider[1]->value(), m_form.ratioSlider[2]->value());
    for (QSlider* s : m_form.ratioSlider) s->setValue(m);
}

void ColorCorrection::linkEdges(bool checked) {
    if (!checked) return;
    for (int i = 0; i < 4; ++i) m_form.blendTest[i]->setChecked(i == 0);
    setRowEnabled(m_form.edgeSlider, m_form.edgeEdit, -1);
    const int m = median(m_form.edgeSlider[0]->value(), m_form.edgeSlider[1]->value(), m_form.edgeSlider[2]->value());
    for (QSlider* s : m_form.edgeSlider) s->setValue(m);
}

void ColorCorrection::linkLevels(bool checked) {
    if (!checked) return;
    setRowEnabled(m_form.levelSlider, m_form.levelEdit, -1);
    // Levels take the green channel's value rather than the median.
    const int green = m_form.levelSlider[1]->value();
    for (QSlider* s : m_form.levelSlider) s->setValue(green);
}

void ColorCorrection::chooseOutputTestColor(int i) {
    // Indices outside 0 to 3 are ignored.
    if (i < 0 || i > 3) return;
    for (int b = 0; b < 4; ++b) m_form.outputTest[b]->setChecked(b == i);
    m_outputTestColor = kTestColors[i];
    GConfig::instance().sendCommonDataToAll(5, static_cast<int>(m_outputTestColor));
    // The ramp picture and name follow the test colour, so later step clicks send steps of that
    // colour's ramp.
    m_form.stepBar->setStyleSheet(QStringLiteral("QLabel{border-image:url(%1);}").arg(QLatin1String(kRampPictures[i])));
    m_form.stepBar->setProperty("color", QLatin1String(kRamps[i]));
    // Test 0 enables all three channels, and test i enables only channel i-1, so i = 2 leaves
    // channel 1.
    setRowEnabled(m_form.ratioSlider, m_form.ratioEdit, i == 0 ? -1 : i - 1);
}

void ColorCorrection::chooseBlendTestColor(int i) {
    if (i < 0 || i > 3) return;
    for (int b = 0; b < 4; ++b) m_form.blendTest[b]->setChecked(b == i);
    m_blendTestColor = kTestColors[i];
    GConfig::instance().sendCommonDataToAll(5, static_cast<int>(m_blendTestColor));
    // The blend page has no step bar, so only its rows change.
    setRowEnabled(m_form.edgeSlider, m_form.edgeEdit, i == 0 ? -1 : i - 1);
}

void ColorCorrection::selectLevel(int k) {
    k = std::clamp(k, 0, 16);
    // Marks a 12-pixel square at 8 + 14k. markedStep reads the step back as (8 + 14k - 6)/14 = k.
    m_form.stepBar->setMarkRect(QRect(QPoint(8 + 14 * k, 0), QPoint(20 + 14 * k, 12)));
}

int ColorCorrection::markedStep() const { return std::clamp((m_form.stepBar->markRect().left() - 6) / 14, 0, 16); }

void ColorCorrection::showLevelValues(int k) {
    const DeviceRecord* r = GConfig::instance().device(m_deviceId);
    if (!r) return;
    // Each setText runs setCurveLevel. The values equal the record, so nothing is sent.
    for (int c = 0; c < 3; ++c) m_form.levelEdit[c]->setText(QString::number(r->colorCurve[c][k]));
}

void ColorCorrection::slotGradualBtClicked(QPoint p) {
    {
        // Blocked so that linkLevels does not run. With the link off, showing the three channels
        // does not copy one into the others.
        const QSignalBlocker block(m_form.levelLink);
        m_form.levelLink->setChecked(false);
    }
    const int k = levelIndexAt(p.x());
    // The mark moves before the values are shown because setCurveLevel reads the step from the
    // mark. In the other order it would compare the new values against the old step.
    selectLevel(k);
    showLevelValues(k);
    // At step 3 on the white ramp this sends 47 * 0x010101.
    const uint32_t colour = stepColor(m_form.stepBar->property("color").toString(), k);
    GConfig::instance().sendCommonDataToAll(5, static_cast<int>(colour));
}

void ColorCorrection::setStepCorrection(bool checked) {
    GConfig& g = GConfig::instance();
    // Kept in the record: every world and curve sent later sends it again.
    if (DeviceRecord* r = g.device(m_deviceId); r && r->stepCorrection != checked) {
        r->stepCorrection = checked;
        g.setSaved(false);
    }
    g.sendCommonData(m_deviceId, checked ? 9 : 10);
    for (int c = 0; c < 4; ++c) {
        if (c < 3) m_form.levelSlider[c]->setEnabled(checked);
        m_form.levelEdit[c]->setEnabled(checked);
        m_form.levelReset[c]->setEnabled(checked);
    }
    m_form.stepBar->setEnabled(checked);
    m_form.levelLink->setEnabled(checked);
}

void ColorCorrection::notifyColorPage(bool on) {
    GConfig& g = GConfig::instance();
    // Sent to every device, not only the one being edited.
    for (int id : g.deviceIds()) g.sendCommonData(id, on ? 3 : 4);
}

void ColorCorrection::notifyBlendColorPage(bool on) {
    GConfig& g = GConfig::instance();
    for (int id : g.deviceIds()) g.sendCommonData(id, on ? 7 : 8);
}

void ColorCorrection::showColorPage() {
    // An already open page sends nothing again.
    if (!m_form.outputPage->isHidden()) return;
    m_form.blendPage->hide();
    m_form.outputPage->show();
    m_form.contentGroup->setTitle(QStringLiteral("设置输出色彩"));
    m_form.outputColor->setChecked(true);
    m_form.edgeEliminate->setChecked(false);
    // 410, where the group starts at 385.
    m_form.contentGroup->setFixedHeight(410);
    notifyColorPage(true);
    // Sends the test colour this page last chose again.
    GConfig::instance().sendCommonDataToAll(5, static_cast<int>(m_outputTestColor));
}

void ColorCorrection::showBlendColorPage() {
    if (!m_form.blendPage->isHidden()) return;
    m_form.outputPage->hide();
    m_form.blendPage->show();
    m_form.contentGroup->setTitle(QStringLiteral("融合带色彩"));
    m_form.edgeEliminate->setChecked(true);
    m_form.outputColor->setChecked(false);
    m_form.contentGroup->setFixedHeight(410);
    notifyBlendColorPage(true);
    GConfig::instance().sendCommonDataToAll(5, static_cast<int>(m_blendTestColor));
}

// ---------------------------------------------------------------------------
// Device view

void ColorCorrection::initView() {
    m_form.graphicsView->setScene(m_scene);
    m_form.graphicsView->setStyleSheet(QStringLiteral(".QGraphicsView {border:0px;background:#191919;}"));
    // The view's horizontal bar is hidden. The panel's own scroll bar drives it instead.
    m_form.graphicsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scene's size is the stage size times the zoom, so tiles are placed at scaled
    // coordinates.
    m_scene->setSceneRect(0, 0, m_stageWidth * m_zoom, m_stageHeight * m_zoom);
}

void ColorCorrection::initScrollPanel() {
    auto* row = new QHBoxLayout(m_form.horizontalScrollPanel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_form.stageComboBox = new QComboBox(m_form.horizontalScrollPanel);
    m_form.stageComboBox->setObjectName(QStringLiteral("stageComboBox"));
    m_form.stageComboBox->setFixedWidth(53);
    for (const auto& entry : m_zoomList) m_form.stageComboBox->addItem(entry.second);
    m_form.stageComboBox->setItemDelegate(new DelegateForMediaListComBox(m_form.stageComboBox));
    m_form.stageComboBox->view()->setStyleSheet(QStringLiteral(
        "QListView {background:#313131;color:#aeaeae;border:0px;padding:2px;}QListView::item "
        "{background:#313131;border:0px;outline:0px;padding-top:1px;padding-bottom:1px;}QListView::item:selected "
        "{background:#141414;border:0px;outline:0px;color:#aeaeae;}"));
    // Set before the connection, so changeStageScale does not run for it.
    m_form.stageComboBox->setCurrentIndex(1);
    connect(m_form.stageComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ColorCorrection::changeStageScale);
    m_form.stageHorizontalScrollbar = new QScrollBar(Qt::Horizontal, m_form.horizontalScrollPanel);
    m_form.stageHorizontalScrollbar->setObjectName(QStringLiteral("stageHorizontalScrollbar"));
    // The forwarding runs one way only: from the panel's bar to the view's hidden bar.
    connect(m_form.stageHorizontalScrollbar, &QScrollBar::valueChanged, m_form.graphicsView->horizontalScrollBar(),
            &QScrollBar::setValue);
    auto* corner = new QWidget(m_form.horizontalScrollPanel);
    corner->setFixedWidth(16);
    corner->setStyleSheet(QStringLiteral(
        "QWidget {background:#434343;border-right:1px solid #141414;border-bottom:1px solid #141414;}"));
    row->addWidget(m_form.stageComboBox);
    row->addWidget(m_form.stageHorizontalScrollbar, 1);
    row->addWidget(corner);
    // Deferred until the event loop runs, so the view width it uses is the one at that point.
    QTimer::singleShot(0, this, [this] { updateScrollRange(); });
}

void ColorCorrection::updateScrollRange() {
    const int vw = m_form.graphicsView->width();
    // A 12500-wide scene in a 600-wide view gives a range of 0 to 11900. A scene narrower than the
    // view gives 0 to 0.
    const int hi = static_cast<int>(std::trunc(m_scene->sceneRect().width() - vw));
    m_form.stageHorizontalScrollbar->setRange(0, std::max(0, hi));
    m_form.stageHorizontalScrollbar->setPageStep(vw);
}

void ColorCorrection::populateDevices() {
    GConfig& g = GConfig::instance();
    for (int id : g.deviceIds()) {
        // One tile per device record. The tiles point at this dialog, which is why the destructor
        // clears the scene first.
        auto* tile = new DeviceItemForCorrection(id, this);
        m_scene->addItem(tile);
        if (id == m_deviceId) tile->setCurrent(true);
        tile->show();
    }
    centerOnDevice(m_deviceId);
}

void ColorCorrection::changeStageScale(int index) {
    // The guard skips -1, which the combo reports when it is empty.
    if (index < 0 || index >= m_zoomList.size()) return;
    m_zoom = m_zoomList[index].first;
    m_scene->setSceneRect(0, 0, m_stageWidth * m_zoom, m_stageHeight * m_zoom);
    updateScrollRange();
    // advance lets every tile place itself again at the new zoom.
    m_scene->advance();
    // Centring waits for the event loop so that it runs after the new scene rect and scroll range
    // apply.
    QTimer::singleShot(0, this, [this] { centerOnDevice(m_deviceId); });
}

void ColorCorrection::centerOnDevice(int deviceId) {
    const DeviceRecord* r = GConfig::instance().device(deviceId);
    if (!r) return;
    const int sx = centerOffset(r->stageX, r->width, m_zoom, m_form.graphicsView->width(), m_stageWidth);
    const int sy = centerOffset(r->stageY, r->height, m_zoom, m_form.graphicsView->height(), m_stageHeight);
    // The vertical offset goes to the view's own bar, and the horizontal one to the panel's bar,
    // which forwards it.
    m_form.graphicsView->verticalScrollBar()->setValue(sy);
    m_form.stageHorizontalScrollbar->setValue(sx);
}

void ColorCorrection::selectDevice(DeviceItemForCorrection* tile) {
    // Clears the mark on every other tile, so only one stays current. The given tile's own state
    // is not changed here.
    for (QGraphicsItem* item : m_scene->items()) {
        auto* other = dynamic_cast<DeviceItemForCorrection*>(item);
        if (other && other != tile && other->isCurrent()) other->setCurrent(false);
    }
    m_deviceId = tile->deviceId();
    // Reloads the rows for the new id: the links are cleared and the queued fills write and send
    // that device's values.
    loadDevice();
}
