// The colour-correction dialog: its number helpers, the test screens it
// switches on the servers, what each edit stores and sends, and the stage
// map that picks the edited device.
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include "calibwire.h"
#include "kestrane/clicklabel.h"
#include "kestrane/colorcorrection.h"
#include "kestrane/curvewidget.h"
#include "kestrane/deviceitemforcorrection.h"
#include "kestrane/radiusbackgroundwidget.h"
#include "kestrane/serverlink.h"
#include "kestrane/wheellineedit.h"

namespace {

// The dialog's static helpers, checked against tables of inputs and expected results.
TEST(ColorHelpers, Tables) {
    // At least one decimal is shown and up to four are kept: 100 gives "100.0", and 33.333333
    // gives "33.3333".
    const QList<QPair<double, QString>> percents = {
        {100, "100.0"}, {12.5, "12.5"}, {0, "0.0"}, {99.9, "99.9"}, {33.333333, "33.3333"}};
    for (const auto& p : percents) EXPECT_EQ(ColorCorrection::formatPercent(p.first), p.second) << p.first;

    // x -> step; the bar is 246 pixels of 17 steps, a wider bar stops at 16.
    const QList<QPair<int, int>> steps = {{7, 0}, {0, 0}, {21, 0}, {22, 1}, {245, 16}, {260, 16}, {400, 16}};
    // The cases agree with step = (x − 8) / 14, clamped to 0..16: x = 22 gives 1, x = 21 gives 0,
    // and x = 245 gives 16. This matches the marker's left edge of 8 + 14 * step checked below.
    for (const auto& s : steps) EXPECT_EQ(ColorCorrection::levelIndexAt(s.first), s.second) << s.first;

    struct Ramp {
        const char* ramp;
        int step;
        uint32_t colour;
    };
    // Colours are packed with red in the low byte (red gives 0x0000FF, blue gives 0xFF0000). A
    // step's level is step * 16 − 1 for steps from 1 on (1 gives 0x0F, 8 gives 0x7F, 16 gives
    // 0xFF), and 0 at step 0.
    const Ramp ramps[] = {{"red", 16, 0x0000FF},   {"white", 16, 0xFFFFFF}, {"blue", 16, 0xFF0000},
                          {"green", 1, 0x000F00},  {"white", 0, 0x000000},  {"red", 8, 0x00007F}};
    for (const Ramp& r : ramps)
        EXPECT_EQ(ColorCorrection::stepColor(QLatin1String(r.ramp), r.step), r.colour) << r.ramp << r.step;

    EXPECT_EQ(ColorCorrection::median(300, 900, 500), 500);
    EXPECT_EQ(ColorCorrection::median(900, 300, 300), 300);
    EXPECT_EQ(ColorCorrection::median(1, 2, 3), 2);

    // pos, size, zoom, view, stage -> offset
    EXPECT_EQ(ColorCorrection::centerOffset(0, 1920, 0.125, 600, 30000), 0);
    EXPECT_EQ(ColorCorrection::centerOffset(30000 - 1920, 1920, 0.125, 600, 30000), 3750 - 600);
    EXPECT_EQ(ColorCorrection::centerOffset(8000, 1920, 0.125, 600, 30000), 1000 - (600 - 240) / 2);
    // A view wider than the stage scrolls nowhere, whatever the device.
    EXPECT_EQ(ColorCorrection::centerOffset(20000, 1920, 0.0625, 2500, 30000), 0);
}

// The seeded values are not the record defaults, so each test can see that the dialog shows and
// sends the device's own values.
class ColorTest : public CalibWire {
protected:
    void SetUp() override {
        CalibWire::SetUp();
        DeviceRecord& r = *c.device(1);
        // A ratio of 0.5 shows as "50.0" and puts the slider at 500, one slider step per
        // thousandth.
        r.colorRatio[0] = 0.5f;
        r.colorCurve[1][16] = 200;
        // Channel 2's third edge value, which the test below expects as the curve's third
        // exponent.
        r.edgeParam[2][2] = 0.25f;
        c.device(2)->colorRatio[1] = 0.75f;
    }
    // Shown, and the servers' part of opening done.
    std::unique_ptr<ColorCorrection> open(int id) {
        // Shown first, then spun until serversNotified: the servers are notified only after the
        // dialog is up.
        auto d = std::make_unique<ColorCorrection>(id);
        d->resize(990, 690);
        d->show();
        EXPECT_TRUE(spinUntil([&] { return d->serversNotified(); }));
        return d;
    }
    static void setText(WheelLineEdit* e, const QString& text) {
        e->setText(text);
        // Edits act through queued single shots, so the events are pumped before anything is
        // checked.
        settle();
    }
    static void pressStepBar(ColorCorrection& d, int x) {
        ClickLabel* bar = d.form().stepBar;
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(x, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
    }
    static std::vector<Sent> only(const std::vector<Sent>& all, uint32_t code) {
        std::vector<Sent> out;
        for (const Sent& s : all)
            if (s.code == code) out.push_back(s);
        return out;
    }
    static constexpr uint32_t kCommon = NETCMD::SetCommonData;
};

TEST_F(ColorTest, OpeningShowsTheTestScreenThenResendsRatiosAndEdges) {
    c.setSaved(true);
    auto d = open(1);
    const std::vector<Sent> all = sent(a);
    ASSERT_GE(all.size(), 3u);
    // Opening switches on the test screen (code 3) for every output of every device, then sends
    // white (code 5), not just to the edited device's server.
    EXPECT_EQ(std::vector<Sent>(all.begin(), all.begin() + 3),
              (std::vector<Sent>{{kCommon, 3, 1}, {kCommon, 3, 2}, {kCommon, 5, 0xFFFFFF}}));
    EXPECT_EQ(sent(b), (std::vector<Sent>{{kCommon, 3, 3}, {kCommon, 5, 0xFFFFFF}}));

    settle();
    // Then the ratio and edge handlers send again for every channel (three
    // each, of which a newer one may take the place of one still waiting),
    // the unchanged levels send nothing.
    const std::vector<Sent> later = sent(a, 3);
    // Parameter 1 is the output; a second value of 1 is a ratio, while a level is 2 (see the
    // levels test).
    const std::vector<Sent> ratios = only(later, NETCMD::SetGlobalColor);
    EXPECT_FALSE(ratios.empty());
    for (const Sent& s : ratios) EXPECT_EQ(s, (Sent{NETCMD::SetGlobalColor, 1, 1}));
    EXPECT_FALSE(only(later, NETCMD::SetEdgeEliminateParam).empty());
    EXPECT_EQ(ratios.size() + only(later, NETCMD::SetEdgeEliminateParam).size(), later.size());
    // Three ratio and three edge sends; merged() counts the ones replaced while still waiting, so
    // the sum stays 6.
    EXPECT_EQ(later.size() + c.serverLink(ipA).merged(), 6u);
    // Server B gets only its two opening codes, because device 1 is on server A.
    EXPECT_EQ(b.RequestCount(), 2u);
    EXPECT_FALSE(c.isSaved());
    EXPECT_EQ(d->form().ratioEdit[0]->text(), QStringLiteral("50.0"));
    EXPECT_EQ(d->form().ratioEdit[3]->text(), QStringLiteral("98.0"));
    EXPECT_EQ(d->form().edgeEdit[2]->text(), QStringLiteral("25.0"));
    EXPECT_EQ(d->form().ratioSlider[0]->value(), 500);
    EXPECT_EQ(d->form().edgeSlider[2]->value(), 250);
    // The third exponent follows edgeParam[2][2] from SetUp.
    EXPECT_EQ(d->form().curve->exponents, (QList<float>{1.0f, 1.0f, 0.25f}));
    EXPECT_FALSE(d->form().blendPage->isVisible());
}

// The servers' replies can take long (a busy server, a slow link): the
// dialog is drawn, with the device's values, before any server is asked.
TEST_F(ColorTest, TheDialogIsDrawnWithItsValuesBeforeAnyServerIsAsked) {
    struct FirstPaint : QObject {
        // What had reached the servers at the paint, without waiting for
        // the links.
        const lintratest::ScriptedServer* a = nullptr;
        const lintratest::ScriptedServer* b = nullptr;
        ColorCorrection* dialog = nullptr;
        int requestsAtPaint = -1;
        QString ratioAtPaint;
        bool eventFilter(QObject* o, QEvent* e) override {
            // Only the first paint is recorded; later paints are ignored because requestsAtPaint
            // is no longer negative.
            if (o == dialog && e->type() == QEvent::Paint && requestsAtPaint < 0) {
                requestsAtPaint = static_cast<int>(a->RequestCount() + b->RequestCount());
                ratioAtPaint = dialog->form().ratioEdit[0]->text();
            }
            // Returns false, so the paint still reaches the dialog.
            return false;
        }
    } watch;
    watch.a = &a;
    watch.b = &b;
    ColorCorrection d(1);
    watch.dialog = &d;
    d.installEventFilter(&watch);
    d.resize(990, 690);
    d.show();
    ASSERT_TRUE(spinUntil([&] { return d.serversNotified(); }));
    d.removeEventFilter(&watch);
    // Nothing had reached either server at the first paint, yet the field already showed the
    // device's value.
    EXPECT_EQ(watch.requestsAtPaint, 0);
    EXPECT_EQ(watch.ratioAtPaint, QStringLiteral("50.0"));
    EXPECT_EQ(d.form().ratioSlider[0]->value(), 500);
    EXPECT_GT(a.RequestCount(), 0u);
}

TEST_F(ColorTest, OutOfRangeAndEmptyTextsAreCorrected) {
    auto d = open(1);
    settle();
    struct Case {
        WheelLineEdit* edit;
        const char* typed;
        const char* shown;
        std::function<double()> stored;
        double want;
    };
    // Values above the range are clamped to its top, and an empty field becomes zero. Both the
    // field and the record are rewritten.
    const Case cases[] = {
        {d->form().ratioEdit[0], "150", "100.0", [&] { return c.device(1)->colorRatio[0]; }, 1.0},
        {d->form().edgeEdit[1], "150", "100", [&] { return c.device(1)->edgeParam[1][2]; }, 1.0},
        {d->form().levelEdit[2], "300", "255", [&] { return c.device(1)->colorCurve[2][0]; }, 255},
        // Nothing typed: naught comes back, in the field's own form.
        {d->form().ratioEdit[1], "", "0.0", [&] { return c.device(1)->colorRatio[1]; }, 0.0},
        {d->form().levelEdit[0], "", "0", [&] { return c.device(1)->colorCurve[0][0]; }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        setText(k.edit, QString::fromLatin1(k.typed));
        EXPECT_EQ(k.edit->text(), QString::fromLatin1(k.shown));
        EXPECT_DOUBLE_EQ(k.stored(), k.want);
    }
    // The reference-white rows store and send nothing.
    const size_t before = a.RequestCount();
    setText(d->form().ratioEdit[3], QStringLiteral("40"));
    setText(d->form().edgeEdit[3], QStringLiteral("40"));
    EXPECT_EQ(a.RequestCount(), before);
}

TEST_F(ColorTest, LevelsSendOnlyChangesAndMarkTheProjectModified) {
    auto d = open(1);
    settle();
    c.setSaved(true);
    const size_t before = a.RequestCount();
    // "00" parses to 0, the stored level, so nothing is sent and the saved flag stays set.
    setText(d->form().levelEdit[0], QStringLiteral("00"));
    EXPECT_EQ(a.RequestCount(), before) << "the same level";
    EXPECT_TRUE(c.isSaved());

    setText(d->form().levelEdit[0], QStringLiteral("12"));
    const std::vector<Sent> got = sent(a, before);
    // One send: output 1, kind 2 (level).
    EXPECT_EQ(got, (std::vector<Sent>{{NETCMD::SetGlobalColor, 1, 2}}));
    EXPECT_EQ(c.device(1)->colorCurve[0][0], 12);
    EXPECT_FALSE(c.isSaved());
    EXPECT_EQ(d->form().levelSlider[0]->value(), 12);
}

TEST_F(ColorTest, StepBarSendsTheRampColourOfTheStep) {
    auto d = open(1);
    settle();
    size_t before = a.RequestCount();
    // The red ramp sends full red, and only the red channel's slider stays enabled.
    d->form().outputTest[1]->click();  // red
    EXPECT_EQ(sent(a, before), (std::vector<Sent>{{kCommon, 5, 0x0000FF}}));
    EXPECT_EQ(d->form().stepBar->property("color").toString(), QStringLiteral("red"));
    EXPECT_FALSE(d->form().ratioSlider[1]->isEnabled());
    EXPECT_TRUE(d->form().ratioSlider[0]->isEnabled());

    struct Case {
        int x;
        int step;
        uint32_t colour;
    };
    for (const Case& k : {Case{22, 1, 0x0F}, Case{245, 16, 0xFF}, Case{260, 16, 0xFF}}) {
        before = a.RequestCount();
        pressStepBar(*d, k.x);
        settle();
        EXPECT_EQ(d->markedStep(), k.step) << k.x;
        // The marker's left edge is at 8 + 14 * step: 22 for step 1 and 232 for step 16.
        EXPECT_EQ(d->form().stepBar->markRect().left(), 8 + 14 * k.step);
        EXPECT_EQ(sent(a, before), (std::vector<Sent>{{kCommon, 5, static_cast<int32_t>(k.colour)}})) << k.x;
    }
    // The marked step's levels are shown; the page's stored colour is unchanged.
    EXPECT_EQ(d->form().levelEdit[1]->text(), QStringLiteral("200"));
    // Step presses send ramp colours but leave the page's stored colour at full red.
    EXPECT_EQ(d->outputTestColor(), 0x0000FFu);

    d->form().outputTest[3]->click();  // blue
    before = a.RequestCount();
    pressStepBar(*d, 245);
    EXPECT_EQ(sent(a, before), (std::vector<Sent>{{kCommon, 5, 0xFF0000}}));
    d->form().outputTest[0]->click();  // white enables every channel again
    for (QSlider* s : d->form().ratioSlider) EXPECT_TRUE(s->isEnabled());
}

TEST_F(ColorTest, LinksTakeTheMedianOrTheGreenLevel) {
    auto d = open(1);
    settle();
    const int ratios[3] = {300, 900, 500};
    for (int i = 0; i < 3; ++i) d->form().ratioSlider[i]->setValue(ratios[i]);
    // Ratios take the median, 500, stored as 0.5. Levels take the green level, 200, rather than
    // the median, which would be 40.
    d->form().ratioLink->click();
    for (QSlider* s : d->form().ratioSlider) EXPECT_EQ(s->value(), 500);
    for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(c.device(1)->colorRatio[ch], 0.5f);

    const int levels[3] = {10, 200, 40};
    for (int i = 0; i < 3; ++i) d->form().levelSlider[i]->setValue(levels[i]);
    d->form().levelLink->click();
    for (QSlider* s : d->form().levelSlider) EXPECT_EQ(s->value(), 200);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.device(1)->colorCurve[ch][0], 200);
}

TEST_F(ColorTest, PageSwitchesSendTheirCodesAndStoredColours) {
    auto d = open(1);
    settle();
    d->form().outputTest[2]->click();  // green on the output page
    size_t before = a.RequestCount();
    d->form().edgeEliminate->click();
    d->form().outputColor->click();
    // Switching to the edge page sends code 7 per output on server A, then white. Switching back
    // sends code 3 per output and the page's stored green.
    EXPECT_EQ(sent(a, before), (std::vector<Sent>{{kCommon, 7, 1},
                                                  {kCommon, 7, 2},
                                                  {kCommon, 5, 0xFFFFFF},
                                                  {kCommon, 3, 1},
                                                  {kCommon, 3, 2},
                                                  {kCommon, 5, 0x00FF00}}));
    EXPECT_EQ(d->form().contentGroup->title(), QStringLiteral("设置输出色彩"));
    // The shown page's button again: nothing.
    before = a.RequestCount();
    d->form().outputColor->click();
    EXPECT_EQ(a.RequestCount(), before);

    // Closing ends both test pages on every device.
    const size_t beforeA = a.RequestCount(), beforeB = b.RequestCount();
    // Destroying the dialog sends codes 4 and 8 for every output on both servers, yet leaves the
    // records as edited.
    d.reset();
    EXPECT_EQ(sent(a, beforeA), (std::vector<Sent>{{kCommon, 4, 1}, {kCommon, 4, 2}, {kCommon, 8, 1}, {kCommon, 8, 2}}));
    EXPECT_EQ(sent(b, beforeB), (std::vector<Sent>{{kCommon, 4, 3}, {kCommon, 8, 3}}));
    EXPECT_FLOAT_EQ(c.device(1)->colorRatio[0], 0.5f) << "edits stay";
}

TEST_F(ColorTest, StepSwitchGoesToTheEditedDeviceOnly) {
    // Device 3 is output 2 of server A.
    auto d = open(3);
    settle();
    const size_t beforeA = a.RequestCount(), beforeB = b.RequestCount();
    d->form().stepSwitch->click();
    d->form().stepSwitch->click();
    // On sends 9 and off sends 10, both only for output 2; server B gets nothing.
    EXPECT_EQ(sent(a, beforeA), (std::vector<Sent>{{kCommon, 9, 2}, {kCommon, 10, 2}}));
    EXPECT_EQ(b.RequestCount(), beforeB);
    EXPECT_FALSE(d->form().stepBar->isEnabled());
}

// The switch is the device's: kept in its record (the project counts as
// changed), shown as the record has it when the dialog opens and when
// another tile is picked, and showing it sends nothing.
TEST_F(ColorTest, StepSwitchIsKeptPerDeviceAndShownAsTheRecordHasIt) {
    // Device 2 starts with the switch on, so showing its tile has a state that differs from device
    // 1's.
    c.device(2)->stepCorrection = true;
    {
        auto d = open(1);
        settle();
        EXPECT_FALSE(d->form().stepSwitch->isChecked());
        c.setSaved(true);
        const size_t beforeA = a.RequestCount();
        d->form().stepSwitch->click();
        EXPECT_TRUE(c.device(1)->stepCorrection);
        EXPECT_FALSE(c.isSaved());
        EXPECT_EQ(sent(a, beforeA), (std::vector<Sent>{{kCommon, 9, 1}}));

        // Device 2's tile: its own switch, on, and no code for it.
        DeviceItemForCorrection* second = nullptr;
        for (QGraphicsItem* item : d->scene()->items())
            if (auto* t = dynamic_cast<DeviceItemForCorrection*>(item); t && t->deviceId() == 2) second = t;
        ASSERT_NE(second, nullptr);
        const size_t beforeB = b.RequestCount();
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setButton(Qt::LeftButton);
        // The tile's handler is called directly, without a view.
        second->mousePressEvent(&press);
        settle();
        EXPECT_TRUE(d->form().stepSwitch->isChecked());
        // No code 9 to server B: only clicks send the switch.
        for (const Sent& got : only(sent(b, beforeB), kCommon)) EXPECT_NE(got.a, 9) << "showing the switch sends it";
        d->form().stepSwitch->click();
        EXPECT_FALSE(c.device(2)->stepCorrection);
        EXPECT_TRUE(c.device(1)->stepCorrection);
    }
    // Opened again: each device's switch as it was left.
    for (auto [id, on] : {std::pair{1, true}, std::pair{2, false}}) {
        auto d = open(id);
        settle();
        EXPECT_EQ(d->form().stepSwitch->isChecked(), on) << "device " << id;
    }
}

TEST_F(ColorTest, TileClickLoadsTheDeviceAndResendsItsRatiosAndEdges) {
    auto d = open(1);
    settle();
    QList<DeviceItemForCorrection*> tiles;
    for (QGraphicsItem* item : d->scene()->items())
        if (auto* t = dynamic_cast<DeviceItemForCorrection*>(item)) tiles << t;
    ASSERT_EQ(tiles.size(), 3);
    DeviceItemForCorrection* first = nullptr;
    DeviceItemForCorrection* second = nullptr;
    for (DeviceItemForCorrection* t : tiles) {
        if (t->deviceId() == 1) first = t;
        if (t->deviceId() == 2) second = t;
    }
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isCurrent());
    // Tiles sit at the stage position times 0.125, so device 2 at 1920 is at 240.
    EXPECT_EQ(second->pos(), QPointF(1920 * 0.125, 0));

    const size_t beforeA = a.RequestCount(), beforeB = b.RequestCount();
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setButton(Qt::LeftButton);
    second->mousePressEvent(&press);
    settle();
    EXPECT_FALSE(first->isCurrent());
    EXPECT_TRUE(second->isCurrent());
    EXPECT_EQ(d->deviceId(), 2);
    EXPECT_EQ(d->form().ratioEdit[1]->text(), QStringLiteral("75.0"));
    EXPECT_EQ(d->form().ratioEdit[3]->text(), QStringLiteral("100.0"));
    // Every edit whose text changed sends again, for the new device's output
    // (the second ratio may take the place of the first while it waits).
    const std::vector<Sent> got = sent(b, beforeB);
    const std::vector<Sent> ratios = only(got, NETCMD::SetGlobalColor);
    EXPECT_FALSE(ratios.empty());
    for (const Sent& s : ratios) EXPECT_EQ(s, (Sent{NETCMD::SetGlobalColor, 3, 1}));
    // One or two ratio sends, for output 3 with kind 1, plus the ones merged while waiting, make
    // two.
    EXPECT_EQ(ratios.size() + c.serverLink(ipB).merged(), 2u);
    EXPECT_EQ(only(got, NETCMD::SetEdgeEliminateParam), (std::vector<Sent>{{NETCMD::SetEdgeEliminateParam, 3, 0}}));
    EXPECT_FLOAT_EQ(c.device(1)->colorRatio[0], 0.5f) << "the first device keeps its values";
    EXPECT_EQ(only(got, kCommon).size(), 0u) << "no page or step code for the new device";
    EXPECT_EQ(a.RequestCount(), beforeA);
}

TEST_F(ColorTest, ZoomRescalesTheMapAndKeepsTheDeviceInView) {
    // Centred it would scroll past the stage's right edge.
    c.device(2)->stageX = 29000;
    auto d = open(2);
    settle();
    d->form().stageComboBox->setCurrentIndex(3);  // 50%
    settle();
    EXPECT_EQ(d->scene()->sceneRect(), QRectF(0, 0, 15000, 8500));
    const int vw = d->form().graphicsView->width();
    EXPECT_EQ(d->form().stageHorizontalScrollbar->value(), 15000 - vw);
    for (QGraphicsItem* item : d->scene()->items()) EXPECT_DOUBLE_EQ(item->scale(), 0.5);
}

// Typed key by key, a value keeps every digit: the field is not rewritten
// after each one.
TEST_F(ColorTest, PercentFieldsTakeValuesTypedDigitByDigit) {
    auto d = open(1);
    settle();
    struct Case {
        WheelLineEdit* edit;
        const char* typed;
        std::function<double()> stored;
        double want;
    };
    const Case cases[] = {
        {d->form().ratioEdit[0], "50", [&] { return c.device(1)->colorRatio[0]; }, 0.5},
        {d->form().ratioEdit[2], "75.5", [&] { return c.device(1)->colorRatio[2]; }, 0.755},
        {d->form().edgeEdit[0], "50", [&] { return c.device(1)->edgeParam[0][2]; }, 0.5},
        {d->form().edgeEdit[1], "12.5", [&] { return c.device(1)->edgeParam[1][2]; }, 0.125},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.typed);
        // selectAll makes the first key replace the old text.
        k.edit->setFocus();
        k.edit->selectAll();
        for (const char* p = k.typed; *p; ++p) {
            QTest::keyClick(k.edit, *p);
            settle();
        }
        EXPECT_EQ(k.edit->text(), QString::fromLatin1(k.typed));
        EXPECT_NEAR(k.stored(), k.want, 1e-6);
    }
}

TEST_F(ColorTest, WheelStepsLevelsByOneAndPercentsByATenth) {
    auto d = open(1);
    settle();
    auto roll = [](WheelLineEdit* e, bool away) {
        // An angle delta of ±120 is one wheel notch; positive is away from the user.
        QWheelEvent ev(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, away ? 120 : -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(e, &ev);
        settle();
    };
    WheelLineEdit* red = d->form().levelEdit[0];
    roll(red, false);
    // Levels stop at 0 and step by 1; percents step by 0.1, so 50.0 becomes 50.1, stored as 0.501.
    EXPECT_EQ(red->text(), QStringLiteral("0")) << "held at 0";
    roll(red, true);
    EXPECT_EQ(red->text(), QStringLiteral("1"));
    EXPECT_EQ(c.device(1)->colorCurve[0][0], 1);
    WheelLineEdit* ratio = d->form().ratioEdit[0];
    roll(ratio, true);
    EXPECT_EQ(ratio->text(), QStringLiteral("50.1"));
    EXPECT_FLOAT_EQ(c.device(1)->colorRatio[0], 0.501f);
    // The level section's reference white counts in tenths within 0..100.
    WheelLineEdit* white = d->form().levelEdit[3];
    roll(white, true);
    // The reference white stops at 100.0 going up and steps down in tenths.
    EXPECT_EQ(white->text(), QStringLiteral("100.0"));
    roll(white, false);
    EXPECT_EQ(white->text(), QStringLiteral("99.9"));
}

TEST_F(ColorTest, TitleStripDoubleClickTogglesMaximised) {
    auto d = open(1);
    settle();
    // Each emit of the title strip's signal flips the maximised state.
    emit d->form().topPanel->doubleCliked();
    EXPECT_TRUE(d->isMaximized());
    emit d->form().topPanel->doubleCliked();
    EXPECT_FALSE(d->isMaximized());
}

}  // namespace
