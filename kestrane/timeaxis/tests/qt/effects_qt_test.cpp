// Key frames on the effect rows: adding at the play position, selecting,
// dragging, deleting, zooming, moving a media to another layer; and the
// effect row header's key button and editors.
#include <QCheckBox>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include <cmath>

#include "kestrane/clicklabel.h"
#include "kestrane/effectcontainer.h"
#include "kestrane/layerspecialeffect.h"
#include "kestrane/rulerwidget.h"
#include "playfixture.h"

namespace {

// Media 1 starts here on the axis, and key times are counted from the media's start: a play
// position of kStart + 5000 gives a new key the time 5000.
constexpr int kStart = 10000;

// Each case begins with media 1 (20000 ms long) on row L1. The field layer holds that row and is
// where rowOfKind counts from, so a case that moves the media must reassign it.
class EffectTest : public PlayTest {
protected:
    void SetUp() override {
        PlayTest::SetUp();
        layer = rowOf(QStringLiteral("L1"));
        addMediaAt(1, layer, kStart);
    }

    // The record goes into the configuration before the strip is given its id. The place 320,180
    // is what the first position key copies when it has nothing earlier to follow.
    void addMediaAt(int id, int row, int start) {
        MediaSource m;
        m.id = id;
        m.start = start;
        m.duration = 20000;
        m.layer = row;
        m.x = 320;
        m.y = 180;
        m.width = 400;
        m.height = 300;
        GConfig::instance().media().insert(id, m);
        table()->strip(row)->addMedia(id);
    }
    // The effect row of a kind under the layer.
    int rowOfKind(int kind) const {
        // Effect rows below the layer row, indexed by kind. Kind 0 gives the layer row itself,
        // position (1) is one below, scale (3) two below, rotation (2) three below and opacity (4)
        // four below. With layer 5, kind 2 gives row 8. A kind above 4 reads past the table.
        static const int offset[] = {0, 1, 3, 2, 4};
        return layer + offset[kind];
    }
    EffectLayerPanel* effectStrip(int kind) const { return table()->effectStrip(rowOfKind(kind)); }
    SpecialEffectInfoPanel* effectHeader(int kind) const { return table()->effectHeader(rowOfKind(kind)); }
    MediaSource& media(int id = 1) { return GConfig::instance().media()[id]; }

    // Keys of a kind stored straight into the record, then shown.
    LayerSpecialEffect* keysAt(int kind, const std::vector<std::pair<int, std::pair<double, double>>>& keys,
                               int mediaId = 1) {
        // Each key takes the media's next free id as it is inserted, so the ids follow the order
        // of keys. The bar is then made for exactly these ids.
        QList<int> ids;
        for (const auto& k : keys) {
            EffectKey key;
            key.id = media(mediaId).nextEffectKeyId();
            key.kind = kind;
            key.time = k.first;
            key.value1 = k.second.first;
            key.value2 = k.second.second;
            media(mediaId).effects.insert(key.id, key);
            ids << key.id;
        }
        // The per-kind index is rebuilt once, after every key of the kind is in effects, and
        // before the bar is made from them.
        media(mediaId).refreshEffectIndex(kind);
        LayerSpecialEffect* bar = effectStrip(kind)->addEffect(kind, mediaId, &ids);
        // Lets the new bar and its anchors lay themselves out before a caller reads their x or
        // selection.
        QCoreApplication::processEvents();
        return bar;
    }
    // Sends a key release synchronously to the widget. The cases below use it to press Delete on
    // an anchor.
    static void key(QWidget* w, int code) {
        QKeyEvent event(QEvent::KeyRelease, code, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
    // One flag per anchor, in the bar's anchor order, compared against expected lists such as
    // {false, true, false}.
    QList<bool> selection(const LayerSpecialEffect* bar) const {
        QList<bool> out;
        for (const EffectAnchor* a : bar->anchors())
            out << a->isSelected();
        return out;
    }

    int layer = -1;
};

}  // namespace

TEST_F(EffectTest, NewKeysKeepThePicture) {
    struct Case {
        const char* what;
        int kind;
        // Keys stored before the new one is added, each as {time, {value1, value2}}. want carries
        // only the two values expected in the new key.
        std::vector<std::pair<int, std::pair<double, double>>> keys;  // earlier keys
        EffectKey want;
    };
    auto values = [](double a, double b) {
        EffectKey k;
        k.value1 = a;
        k.value2 = b;
        return k;
    };
    const std::vector<Case> cases = {
        {"rotation of -725.4 degrees", 2, {{0, {-5.4, -2}}}, values(-5, -2)},
        {"the first position key keeps the item's place", 1, {}, values(320, 180)},
        {"opacity", 4, {{0, {0.25, 0}}}, values(0.25, 0)},
        {"scale", 3, {{0, {0.5, -0.25}}}, values(0.5, -0.25)},
    };
    // The play head is 5000 ms into the media, so each case's new key gets time 5000. The cases
    // run in turn on the same media, and each adds to the keys left by the ones before.
    axis->setCurrentTime(kStart + 5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.keys.empty())
            keysAt(c.kind, c.keys);
        const int before = media().effects.size();
        // The id is read before the add, because it is the id the new key will take. The size
        // check then proves exactly one key was added.
        const int id = media().nextEffectKeyId();
        GConfig::instance().addAnchorAtCurrentTime(c.kind, rowOfKind(c.kind), {});
        ASSERT_EQ(media().effects.size(), before + 1);
        const EffectKey k = media().effects.value(id);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.time, 5000);
        EXPECT_DOUBLE_EQ(k.value1, c.want.value1);
        EXPECT_DOUBLE_EQ(k.value2, c.want.value2);
    }
    // A position key from the stage item takes the item's new place.
    const int id = media().nextEffectKeyId();
    // A non-empty value list gives the position outright, so the key holds 12,34 rather than the
    // place the earlier cases left.
    GConfig::instance().addAnchorAtCurrentTime(1, rowOfKind(1), {12.0, 34.0});
    EXPECT_EQ(media().effects.value(id).value1, 12.0);
    EXPECT_EQ(media().effects.value(id).value2, 34.0);
}

TEST_F(EffectTest, NoKeyOutsideEveryMedia) {
    // 1 ms before the start and 1 ms past the end (kStart + 20001) both fall outside media 1, so
    // neither adds a key or shows a bar.
    for (int t : {kStart - 1, kStart + 20001}) {
        axis->setCurrentTime(t);
        GConfig::instance().addAnchorAtCurrentTime(4, rowOfKind(4), {});
    }
    EXPECT_TRUE(media().effects.isEmpty());
    EXPECT_TRUE(effectStrip(4)->effects().isEmpty());
    // On the media's very ends it may.
    axis->setCurrentTime(kStart + 20000);
    GConfig::instance().addAnchorAtCurrentTime(4, rowOfKind(4), {});
    EXPECT_EQ(media().effects.size(), 1);
}

TEST_F(EffectTest, ARotationKeyAddedMidSegmentChangesNothingJustAfterIt) {
    // Two rotation keys at 0 and 10000 inside the media. The play head at kStart + 5000 lands
    // halfway between them.
    keysAt(2, {{0, {10, 1}}, {10000, {20, 1}}});
    const int now = kStart + 5000;
    axis->setCurrentTime(now);
    // The rotation 1 ms after the new key is read before the add, so the comparison below shows
    // the new key left the curve unchanged past it.
    const double before = GConfig::instance().effectRotationAt(1, now + 1).value(0);
    GConfig::instance().addAnchorAtCurrentTime(2, rowOfKind(2), {});
    EXPECT_EQ(media().effects.size(), 3);
    EXPECT_NEAR(GConfig::instance().effectRotationAt(1, now + 1).value(0), before, 0.01);
    EXPECT_NEAR(GConfig::instance().effectRotationAt(1, now).value(0), 375, 0.5);
}

TEST_F(EffectTest, AnchorPressPausesAndMovesThePlayHeadToItsKey) {
    LayerSpecialEffect* bar = keysAt(4, {{4000, {0.5, 0}}});
    playFrom(kStart);
    ASSERT_FALSE(axis->isPaused());
    // Pressing an anchor during playback pauses the axis and puts the play head at the key's
    // absolute time, kStart + 4000.
    send(bar->anchors().first(), QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(axis->isPaused());
    EXPECT_EQ(axis->position(), kStart + 4000);
    send(bar->anchors().first(), QEvent::MouseButtonRelease, {5, 5});
}

TEST_F(EffectTest, SelectedAnchorsDragTogetherAndStopAtTheMediaStart) {
    LayerSpecialEffect* bar = keysAt(1, {{4000, {0, 0}}, {8000, {1, 1}}, {12000, {2, 2}}});
    // A press and release on the bar's empty part, at 2,2, selects every anchor on it.
    send(bar, QEvent::MouseButtonPress, {2, 2});
    send(bar, QEvent::MouseButtonRelease, {2, 2});
    EXPECT_EQ(selection(bar), (QList<bool>{true, true, true}));
    QList<int> xs;
    for (const EffectAnchor* a : bar->anchors())
        xs << a->x();
    EffectAnchor* middle = bar->anchors().at(1);
    send(middle, QEvent::MouseButtonPress, {5, 5});
    // A move of -100000 px pulls the whole selection left until the first anchor is stopped at
    // time 0. The others keep their spacing, so one shift, taken from the first anchor, must fit
    // all three.
    send(middle, QEvent::MouseMove, {5 - 100000, 5});
    const int shift = bar->anchors().first()->x() - xs.first();
    // -5 because an anchor's x is its key's pixel less 5, the same rule the zoom case checks. Time
    // 0 sits at pixel 0 of the bar.
    EXPECT_EQ(bar->anchors().first()->x(), -5);
    EXPECT_EQ(bar->anchors().first()->time(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bar->anchors().at(i)->x(), xs.at(i) + shift) << i;
    send(middle, QEvent::MouseButtonRelease, {5 - 100000, 5});
    // The keys took the new times; the play head follows the dragged key.
    EXPECT_EQ(media().effects.value(bar->anchors().at(1)->keyId()).time, bar->anchors().at(1)->time());
    // After the release the play head follows the dragged key, and its absolute time is kStart
    // plus the key's time.
    EXPECT_EQ(axis->position(), kStart + middle->time());
    // Released without Ctrl it is the only one selected; alone to the right
    // it stops at the media's end.
    EXPECT_EQ(selection(bar), (QList<bool>{false, true, false}));
    // Alone now, the middle anchor is dragged far right and stops at the bar's end. That is x =
    // width - 5, at the time that width stands for.
    send(middle, QEvent::MouseButtonPress, {5, 5});
    send(middle, QEvent::MouseMove, {5 + 100000, 5});
    EXPECT_EQ(middle->x(), bar->width() - 5);
    EXPECT_EQ(middle->time(), RulerWidget::toMs(bar->width()));
}

TEST_F(EffectTest, SelectionStaysInOneBar) {
    // A second media on the same layer, starting 5000 ms after media 1 ends (kStart + 20000), so
    // it gets a bar of its own.
    addMediaAt(2, layer, kStart + 25000);
    LayerSpecialEffect* a = keysAt(1, {{2000, {0, 0}}, {6000, {1, 1}}});
    LayerSpecialEffect* b = keysAt(1, {{1000, {0, 0}}}, 2);
    ASSERT_NE(a, b);
    auto click = [&](EffectAnchor* anchor, Qt::KeyboardModifiers mods) {
        send(anchor, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, mods);
        send(anchor, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, mods);
    };
    click(a->anchors().at(0), Qt::NoModifier);
    EXPECT_EQ(selection(a), (QList<bool>{true, false}));
    click(a->anchors().at(1), Qt::ControlModifier);
    EXPECT_EQ(selection(a), (QList<bool>{true, true}));
    // A Ctrl-click in the other bar does not add to the selection. It clears every anchor in bar a
    // and selects only the clicked one in b.
    click(b->anchors().at(0), Qt::ControlModifier);
    EXPECT_EQ(selection(a), (QList<bool>{false, false}));
    EXPECT_EQ(selection(b), (QList<bool>{true}));
}

TEST_F(EffectTest, DeletingTheLastAnchorRemovesTheBar) {
    LayerSpecialEffect* bar = keysAt(3, {{2000, {0, 0}}, {6000, {1, 1}}});
    send(bar, QEvent::MouseButtonPress, {2, 2});
    send(bar, QEvent::MouseButtonRelease, {2, 2});
    // A locked row keeps them.
    effectHeader(3)->setLocked(true);
    // Delete on a locked row removes neither key. Once unlocked, the same key removes both
    // selected keys, the kind's index entry and the bar.
    key(bar->anchors().first(), Qt::Key_Delete);
    EXPECT_EQ(media().effects.size(), 2);
    effectHeader(3)->setLocked(false);
    key(bar->anchors().first(), Qt::Key_Delete);
    EXPECT_TRUE(media().effects.isEmpty());
    EXPECT_TRUE(media().effectsByKind.isEmpty());
    EXPECT_TRUE(effectStrip(3)->effects().isEmpty());
}

TEST_F(EffectTest, ZoomKeepsKeyTimes) {
    LayerSpecialEffect* bar = keysAt(4, {{1500, {0, 0}}, {9000, {1, 0}}});
    // Three zoom levels in a jumbled order. At each one, the bar starts 7 px right of the media
    // start's pixel and each anchor sits 5 px left of its key's pixel, while the key times stay
    // the same.
    for (int level : {2, 9, 5}) {
        axis->setScale(level);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->x(), RulerWidget::toPixel(kStart) + 7) << level;
        for (const EffectAnchor* a : bar->anchors())
            EXPECT_EQ(a->x(), RulerWidget::toPixel(a->time()) - 5) << level;
        EXPECT_EQ(bar->anchors().at(0)->time(), 1500);
        EXPECT_EQ(bar->anchors().at(1)->time(), 9000);
    }
}

TEST_F(EffectTest, AMediaMovedToAnotherLayerTakesItsKeysAlong) {
    keysAt(1, {{1000, {5, 6}}, {3000, {7, 8}}});
    keysAt(4, {{2000, {0.5, 0}}});
    const QMap<int, EffectKey> before = media().effects;
    const int target = rowOf(QStringLiteral("L3"));
    // A drag-and-drop is played out by hand. The enter event must be accepted first, or the strip
    // would take no drop.
    auto data = std::make_unique<QMimeData>();
    data->setProperty("mediaId", 1);
    data->setProperty("posX", 0);
    LayerPanel* to = table()->strip(target);
    QDragEnterEvent enter(QPoint(50, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &enter);
    ASSERT_TRUE(enter.isAccepted());
    // The drop's x is the pixel for 30000 ms plus the same 7 px offset the bars use.
    QDropEvent drop(QPoint(RulerWidget::toPixel(30000) + 7, 10), Qt::MoveAction, data.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(to, &drop);
    QCoreApplication::processEvents();
    ASSERT_EQ(media().layer, target);
    // Read while layer still names the old row, so this shows the bars left the old effect rows.
    EXPECT_TRUE(effectStrip(1)->effects().isEmpty());
    EXPECT_TRUE(effectStrip(4)->effects().isEmpty());
    // From here on rowOfKind counts from L3, so the same calls look at the new layer's effect
    // rows.
    layer = target;
    ASSERT_EQ(effectStrip(1)->effects().size(), 1);
    ASSERT_EQ(effectStrip(4)->effects().size(), 1);
    const QMap<int, EffectKey> after = media().effects;
    // The move keeps the key ids as well as each key's time and values. Only the bars are made
    // again on the new rows.
    ASSERT_EQ(after.keys(), before.keys());
    for (int id : before.keys()) {
        EXPECT_EQ(after[id].time, before[id].time);
        EXPECT_EQ(after[id].value1, before[id].value1);
        EXPECT_EQ(after[id].value2, before[id].value2);
    }
    QList<int> shown;
    for (const EffectAnchor* a : effectStrip(1)->effects().first()->anchors())
        shown << a->time();
    EXPECT_EQ(shown, (QList<int>{1000, 3000}));
}

// ---------------------------------------------------------------- header

TEST_F(EffectTest, KeyButtonAddsOnceAndShowsTheKey) {
    // Play head 3000 ms into the media. The first click adds a key there and leaves the button
    // unchecked.
    axis->setCurrentTime(kStart + 3000);
    SpecialEffectInfoPanel* header = effectHeader(4);
    header->keyButton()->click();
    EXPECT_EQ(media().effects.size(), 1);
    EXPECT_FALSE(header->keyButton()->isChecked());
    // On an existing key the button adds nothing and comes back checked.
    header->keyButton()->click();
    EXPECT_EQ(media().effects.size(), 1);
    // The checked state comes back later rather than inside the click, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return header->keyButton()->isChecked(); }));
    EXPECT_FALSE(header->firstLabel()->isHidden());
    // Unchecking deletes the selected key under the play head.
    header->keyButton()->click();
    EXPECT_TRUE(media().effects.isEmpty());
    // Outside every media nothing is added.
    axis->setCurrentTime(kStart + 40000);
    header->keyButton()->click();
    EXPECT_TRUE(media().effects.isEmpty());
}

TEST_F(EffectTest, EditorsStoreAndShowValues) {
    struct Case {
        const char* what;
        int kind;
        std::pair<double, double> stored;
        // first picks the first or second label and editor. ccwOrInterlock sets the
        // counter-clockwise box for rotation (2) or the interlock button for scale (3), and is
        // unused for other kinds.
        bool first;
        bool ccwOrInterlock;
        QString typed;
        std::pair<double, double> want;
        QString firstText;
        QString secondText;
    };
    // Scale is stored as typed percent / 100 - 1. 150 interlocked stores 0.5 in both values, and
    // 80 on y alone stores -0.2 while x (0) still shows 100%. Opacity stores typed / 100, so 45
    // becomes 0.45.
    const std::vector<Case> cases = {
        {"90 counter-clockwise", 2, {30, 1}, true, true, QStringLiteral("90"), {-270, -1}, QStringLiteral("90°"),
         QStringLiteral("1×")},
        {"turns clockwise bring the angle round", 2, {-270, -1}, false, false, QStringLiteral("2"), {90, 2},
         QStringLiteral("90°"), QStringLiteral("2×")},
        {"150 % interlocked", 3, {0, 0}, true, true, QStringLiteral("150"), {0.5, 0.5}, QStringLiteral("150%"),
         QStringLiteral("150%")},
        {"y alone", 3, {0, 0.5}, false, false, QStringLiteral("80"), {0, -0.2}, QStringLiteral("100%"),
         QStringLiteral("80%")},
        {"opacity 45", 4, {0.456, 0}, true, false, QStringLiteral("45"), {0.45, 0}, QStringLiteral("45%"), {}},
        {"position y", 1, {10.4, 20.6}, false, false, QStringLiteral("-12"), {10.4, -12}, QStringLiteral("10"),
         QStringLiteral("-12")},
    };
    axis->setCurrentTime(kStart + 2000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerSpecialEffect* bar = keysAt(c.kind, {{2000, c.stored}});
        SpecialEffectInfoPanel* header = effectHeader(c.kind);
        // The header shows its editors only when its own row is selected, and monitorAnchors is
        // the tick that reads the key under the play head.
        GConfig::instance().selectEffectRow(rowOfKind(c.kind));
        header->monitorAnchors();
        ASSERT_TRUE(header->keyButton()->isChecked());
        const int keyId = bar->anchors().first()->keyId();
        if (c.kind == 4) {
            // Only the opacity case reaches here. The stored 0.456 is shown rounded, as 46%,
            // before anything is typed.
            EXPECT_EQ(header->firstLabel()->text(), QStringLiteral("46%"));
        }
        // Clicked only when the box differs, because a click toggles it.
        if (c.kind == 2 && c.ccwOrInterlock != header->counterClockwiseBox()->isChecked())
            header->counterClockwiseBox()->click();
        if (c.kind == 3)
            header->interlockButton()->setChecked(c.ccwOrInterlock);
        ClickLabel* label = c.first ? header->firstLabel() : header->secondLabel();
        QLineEdit* editor = c.first ? header->firstEditor() : header->secondEditor();
        // The label's double-click signal is what opens the editor, and editingFinished is what
        // commits and hides it.
        emit label->doubleClicked();
        ASSERT_FALSE(editor->isHidden());
        editor->setText(c.typed);
        emit editor->editingFinished();
        EXPECT_TRUE(editor->isHidden());
        const EffectKey k = media().effects.value(keyId);
        EXPECT_DOUBLE_EQ(k.value1, c.want.first);
        EXPECT_DOUBLE_EQ(k.value2, c.want.second);
        EXPECT_EQ(header->firstLabel()->text(), c.firstText);
        if (header->secondLabel()) {
            EXPECT_EQ(header->secondLabel()->text(), c.secondText);
        }
        // Shown afresh from the record it reads the same.
        header->showKey(true, 1, keyId);
        EXPECT_EQ(header->firstLabel()->text(), c.firstText);
        if (c.kind == 2) {
            EXPECT_EQ(header->counterClockwiseBox()->isChecked(), c.want.first < 0);
        }
        // The bar, keys, button and shown key are all cleared, so the next case starts from an
        // empty row.
        effectStrip(c.kind)->removeEffect(bar);
        media().effects.clear();
        header->keyButton()->setChecked(false);
        header->showKey(false);
    }
}

TEST_F(EffectTest, ACommitAfterTheKeysDeletionStoresNothing) {
    axis->setCurrentTime(kStart + 2000);
    LayerSpecialEffect* bar = keysAt(4, {{2000, {0.3, 0}}});
    SpecialEffectInfoPanel* header = effectHeader(4);
    GConfig::instance().selectEffectRow(rowOfKind(4));
    header->monitorAnchors();
    emit header->firstLabel()->doubleClicked();
    // The key is deleted while its editor is open, so the commit below finds no key to write.
    bar->anchors().first()->setSelected(true);
    bar->removeSelectedAnchors();
    ASSERT_TRUE(media().effects.isEmpty());
    header->firstEditor()->setText(QStringLiteral("80"));
    emit header->firstEditor()->editingFinished();
    EXPECT_TRUE(media().effects.isEmpty());
    // Nor after the media itself is gone.
    GConfig::instance().media().remove(1);
    emit header->firstEditor()->editingFinished();
    // The check uses contains, not the media() helper, because QMap's operator[] would insert a
    // default record for id 1.
    EXPECT_FALSE(GConfig::instance().media().contains(1));
}

TEST_F(EffectTest, DeselectedOrLockedRows) {
    axis->setCurrentTime(kStart + 2000);
    keysAt(3, {{2000, {0.2, 0.2}}});
    SpecialEffectInfoPanel* header = effectHeader(3);
    GConfig::instance().selectEffectRow(rowOfKind(3));
    header->monitorAnchors();
    ASSERT_TRUE(header->keyButton()->isChecked());
    ASSERT_FALSE(header->firstLabel()->isHidden());
    ASSERT_FALSE(header->interlockButton()->isHidden());
    // Another row selected: at the next tick the editors go.
    GConfig::instance().selectEffectRow(rowOfKind(4));
    header->monitorAnchors();
    EXPECT_FALSE(header->keyButton()->isChecked());
    EXPECT_TRUE(header->firstLabel()->isHidden());
    EXPECT_TRUE(header->interlockButton()->isHidden());
    // Locking disables the key button and both labels. Unlocking enables them again.
    header->setLocked(true);
    EXPECT_FALSE(header->keyButton()->isEnabled());
    EXPECT_FALSE(header->firstLabel()->isEnabled());
    EXPECT_FALSE(header->secondLabel()->isEnabled());
    header->setLocked(false);
    EXPECT_TRUE(header->keyButton()->isEnabled());
}

TEST_F(EffectTest, TheEyeDisablesTheRowsKeys) {
    keysAt(4, {{2000, {0.3, 0}}, {4000, {0.6, 0}}});
    SpecialEffectInfoPanel* header = effectHeader(4);
    // The number of indexed opacity keys is kept, so the second eye click can be shown to restore
    // exactly that many.
    const int indexed = media().effectsByKind.value(4).size();
    // Hiding the row marks each key disabled and drops the kind from the index. The keys
    // themselves stay in effects.
    header->eyeClicked();
    EXPECT_TRUE(header->eyeIsHidden());
    for (const EffectKey& k : media().effects)
        EXPECT_TRUE(k.disabled);
    EXPECT_FALSE(media().effectsByKind.contains(4));
    header->eyeClicked();
    EXPECT_EQ(media().effectsByKind.value(4).size(), indexed);
}

TEST_F(EffectTest, ScreenshotShowsBarsAnchorsAndThePlayHead) {
    keysAt(1, {{1000, {0, 0}}, {6000, {1, 1}}, {15000, {2, 2}}});
    keysAt(4, {{3000, {0.5, 0}}});
    addControl(9, 0, kStart + 22000);
    strip(QStringLiteral("L1"))->addPlayControl(9);
    // The effect rows are made visible so the grab shows the bars and anchors.
    for (int r : table()->effectRows(layer))
        table()->setRowHidden(r, false);
    axis->setCurrentTime(kStart + 8000);
    QCoreApplication::processEvents();
    const QImage shot = axis->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir().mkpath(QStringLiteral(SV_BINARY_DIR "/artefacts"));
    EXPECT_TRUE(shot.save(QStringLiteral(SV_BINARY_DIR "/artefacts/timeaxis_playhead_effects.png")));

    // The play head's red column, below the ruler and over the rows.
    const QRect line = axis->timeLine()->geometry();
    // The red column is taken 3 px into the play-head widget. Over half the widget's height must
    // be red.
    const int redX = line.x() + 3;
    int red = 0;
    for (int y = line.y(); y < line.bottom() && y < shot.height(); ++y)
        red += shot.pixel(redX, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, line.height() / 2);
    // The grip above it.
    EXPECT_EQ(shot.pixel(axis->timeLine()->grip()->geometry().center()), qRgb(255, 0, 0));
    // The position bar in its purple, with an anchor on it.
    const LayerSpecialEffect* bar = effectStrip(1)->effects().first();
    // Between the first two anchors, above them.
    const int between = (bar->anchors().at(0)->x() + bar->anchors().at(1)->x()) / 2 + 5;
    const QPoint barAt = bar->mapTo(axis.get(), QPoint(between, 3));
    EXPECT_EQ(shot.pixel(barAt), qRgb(0x5d, 0x47, 0x82));
    const EffectAnchor* anchor = bar->anchors().at(1);
    // The anchor's centre, 5,5 inside it, must differ from the bar's colour, which proves the
    // anchor is drawn over the bar.
    const QPoint centre = anchor->mapTo(axis.get(), QPoint(5, 5));
    EXPECT_NE(shot.pixel(centre), qRgb(0x5d, 0x47, 0x82));
}

TEST_F(EffectTest, AStageMoveUnderPositionKeysKeysItsLayersPositionRow) {
    // The stage names the media's layer row, not the effect row.
    keysAt(1, {{0, {320, 180}}, {10000, {500, 180}}});
    axis->setCurrentTime(kStart + 5000);
    const int id = media().nextEffectKeyId();
    // Here the row given is the layer row, not the position row. The key still goes in as kind 1,
    // with the given values at time 5000.
    GConfig::instance().addAnchorAtCurrentTime(1, layer, {56.0, 78.0});
    ASSERT_TRUE(media().effects.contains(id));
    EXPECT_EQ(media().effects.value(id).kind, 1);
    EXPECT_EQ(media().effects.value(id).time, 5000);
    EXPECT_EQ(media().effects.value(id).value1, 56.0);
    EXPECT_EQ(media().effects.value(id).value2, 78.0);
    // At the key's own moment the position read back is exactly the given 56,78, with no blend
    // from the keys at 0 and 10000.
    EXPECT_EQ(GConfig::instance().effectPosAt(1, kStart + 5000), (QList<double>{56.0, 78.0}));
    // No key of another kind came with it.
    for (int kind : {2, 3, 4}) EXPECT_TRUE(media().effectsByKind.value(kind).isEmpty()) << kind;
}
