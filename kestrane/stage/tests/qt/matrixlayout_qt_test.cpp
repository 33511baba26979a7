// The matrix layout: the blend rule, the blend sent live while devices are
// placed and overlaps changed, what acceptance and cancel write and send, and
// the drops between the device list and the cells.
#include <QLabel>
#include <QDateTime>
#include <QGraphicsSceneDragDropEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QSpinBox>

#include <cstring>

#include "calibwire.h"
#include "kestrane/matrixdeviceitem.h"
#include "kestrane/matrixlayout.h"
#include "kestrane/matrixlistwidget.h"

namespace {

// Arguments follow MatrixBlend's own order, top, left, right, bottom, which is how the expected
// cases read; the wire order that blendBytes reads is different.
MatrixBlend blend(int top, int left, int right, int bottom) { return MatrixBlend{top, left, right, bottom}; }

// Each occupied cell gets the horizontal overlap on a left or right side whose neighbour in the
// row is occupied, and the vertical overlap on a top or bottom side whose neighbour in the column
// is occupied; grid edges and empty neighbours give 0. In the full 2x2 case cell 0 has neighbours
// only to the right and below, so it gets blend(0, 0, 5, 5).
TEST(MatrixBlendRule, Cases) {
    struct Case {
        const char* name;
        int rows, columns, h, v;
        QList<bool> occupied;
        // Cells left out of the map, such as the empty ones, are not checked.
        QMap<int, MatrixBlend> want;  // by cell index
    };
    // h and v differ so that a horizontal width put where a vertical one belongs fails.
    const int h = 4, v = 5;
    const QList<Case> cases = {
        {"one row: no top or bottom", 1, 3, h, v, {true, true, true},
         {{0, blend(0, 0, h, 0)}, {1, blend(0, h, h, 0)}, {2, blend(0, h, 0, 0)}}},
        {"one column: no left or right", 3, 1, h, v, {true, true, true},
         {{0, blend(0, 0, 0, v)}, {1, blend(v, 0, 0, v)}, {2, blend(v, 0, 0, 0)}}},
        {"2x2 full, overlaps 5", 2, 2, 5, 5, {true, true, true, true},
         {{0, blend(0, 0, 5, 5)}, {1, blend(0, 5, 0, 5)}, {2, blend(5, 0, 5, 0)}, {3, blend(5, 5, 0, 0)}}},
        {"1x3 outer cells only", 1, 3, 4, 0, {true, false, true}, {{0, blend(0, 0, 0, 0)}, {2, blend(0, 0, 0, 0)}}},
        {"3x3 centre empty", 3, 3, h, v, {true, true, true, true, false, true, true, true, true},
         {{1, blend(0, h, h, 0)}, {3, blend(v, 0, 0, v)}, {5, blend(v, 0, 0, v)}, {7, blend(0, h, h, 0)},
          {0, blend(0, 0, h, v)}, {8, blend(v, h, 0, 0)}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Cells are indexed row by row: in the 3x3 case index 3 is the first cell of the middle
        // row, which gets v above and below and nothing at the sides.
        const QList<MatrixBlend> got = MatrixLayout::computeBlend(k.rows, k.columns, k.h, k.v, k.occupied);
        // The result has an entry for every cell, empty or not, so it is indexed like the occupied
        // list.
        ASSERT_EQ(got.size(), k.rows * k.columns);
        for (auto it = k.want.begin(); it != k.want.end(); ++it) EXPECT_EQ(got[it.key()], it.value()) << it.key();
    }
}

class MatrixTest : public CalibWire {
protected:
    // The dialog as exec() would show it, with its deferred grid built.
    std::unique_ptr<MatrixLayout> open(const QList<int>& ids) {
        auto d = std::make_unique<MatrixLayout>(ids);
        d->show();
        // settle() must come after show(), so that whatever the dialog defers until it is shown
        // has run before a test reads cells().
        settle();
        return d;
    }
    // Cells are in row-by-row order; a dialog freshly opened on these devices has four, the 2 x 2
    // the tests below expect.
    static MatrixDeviceItem* cell(MatrixLayout& d, int index) { return d.cells().at(index); }
    static void setText(MatrixLayout& d, QLineEdit* edit, const QString& text) {
        edit->setText(text);
        // Running events after the edit lets the dialog react to the text and hand any blend to
        // the server links before the test counts requests.
        settle();
        (void)d;
    }
    // A drop on a cell with the payload a drag would carry.
    static void dropOnCell(MatrixDeviceItem* target, int deviceId, void* source, bool fromScene) {
        // The payload travels as dynamic properties of the QMimeData, not as formats. Without
        // fromScene it looks like a drag from the device list; with it, it names the source cell
        // by a pointer stored as given, so a test can pass something that is no cell.
        QMimeData mime;
        mime.setProperty("deviceId", deviceId);
        if (fromScene) {
            mime.setProperty("from", QStringLiteral("scene"));
            mime.setProperty("item", QVariant::fromValue(static_cast<MatrixDeviceItem*>(source)));
        }
        QGraphicsSceneDragDropEvent ev(QEvent::GraphicsSceneDrop);
        ev.setMimeData(&mime);
        // The event goes straight to the item's handler with no drag under way and no position, so
        // only the payload decides the outcome.
        target->dropEvent(&ev);
    }
    static void dropOnList(MatrixLayout& d, int deviceId, void* source, bool fromScene) {
        QMimeData mime;
        mime.setProperty("deviceId", deviceId);
        if (fromScene) {
            mime.setProperty("from", QStringLiteral("scene"));
            mime.setProperty("item", QVariant::fromValue(static_cast<MatrixDeviceItem*>(source)));
        }
        // A move-action drop at a fixed point inside the list, handed straight to the list
        // widget's own handler.
        QDropEvent ev(QPointF(5, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        d.form().listWidget->dropEvent(&ev);
    }
    static QList<int> hiddenIds(MatrixLayout& d) {
        // A device placed on a cell has its list entry hidden rather than removed, so the hidden
        // entries are the placed devices, read back through kDeviceIdRole.
        QList<int> out;
        for (int i = 0; i < d.form().listWidget->count(); ++i)
            if (d.form().listWidget->item(i)->isHidden())
                out << d.form().listWidget->item(i)->data(MatrixLayout::kDeviceIdRole).toInt();
        return out;
    }
    static QList<int> placement(MatrixLayout& d) {
        // One entry per cell in row-by-row order: the device id, or 0 for an empty cell.
        QList<int> out;
        for (MatrixDeviceItem* cell : d.cells()) out << cell->deviceId();
        return out;
    }
    static const CHANNEL_BASE_INFO* channelOf(const lintratest::Request& r, int channelId) {
        // intParam[0] carries the channel count and the body holds that many CHANNEL_BASE_INFO
        // records back to back; a body too short for the next record gives nullptr rather than a
        // read past its end.
        const int count = r.head.intParam[0];
        for (int i = 0; i < count; ++i) {
            const size_t at = size_t(i) * sizeof(CHANNEL_BASE_INFO);
            if (r.body.size() < at + sizeof(CHANNEL_BASE_INFO)) return nullptr;
            const auto* ch = reinterpret_cast<const CHANNEL_BASE_INFO*>(r.body.data() + at);
            int32_t id;
            // The id is copied out instead of read through the pointer, since the record sits at
            // whatever offset the byte buffer gives it.
            std::memcpy(&id, &ch->channelId, sizeof id);
            if (id == channelId) return ch;
        }
        return nullptr;
    }
    // The last world a server was sent.
    static lintratest::Request lastWorld(const LinkedServer& s) {
        const std::vector<lintratest::Request> all = s.Requests();
        // Scanning from the back returns the most recent ResetWorldConfig, so a world sent earlier
        // does not count; with none, an empty Request comes back.
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->head.command == NETCMD::ResetWorldConfig) return *it;
        return {};
    }
    // A world, then the edge values and curves of each device of the server,
    // which the world does not carry to the wall.
    // The world, then each device's edge values, curves and step switch.
    static std::vector<uint32_t> worldAndCurves(int devices) {
        // For two devices this gives seven codes: the world, then SetEdgeEliminateParam,
        // SetGlobalColor and SetCommonData for each device in turn.
        std::vector<uint32_t> out{NETCMD::ResetWorldConfig};
        for (int i = 0; i < devices; ++i) {
            out.push_back(NETCMD::SetEdgeEliminateParam);
            out.push_back(NETCMD::SetGlobalColor);
            out.push_back(NETCMD::SetCommonData);
        }
        return out;
    }
    static std::vector<uint32_t> codesOf(const LinkedServer& s, size_t from = 0) {
        // Passing the request count taken before an action keeps only the commands that action
        // sent.
        std::vector<uint32_t> out;
        for (const Sent& x : sent(s, from)) out.push_back(x.code);
        return out;
    }
    static std::vector<int> blendBytes(const lintratest::Request& r) {
        // The four widths are single bytes of textParam, read unsigned, in an order unlike
        // MatrixBlend's; {1, 0, 0, 6, 0} is channel 1 with a right width of 6.
        const auto* t = reinterpret_cast<const uint8_t*>(r.head.textParam);
        return {r.head.intParam[1], t[0], t[1], t[2], t[3]};  // channel, left, top, right, bottom
    }
};

TEST_F(MatrixTest, LiveBlendGoesOnlyToDevicesWhoseWidthsChanged) {
    auto d = open({1, 2, 3});
    // Opening sends nothing, and neither do placements while both overlaps are 0.
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u) << "an empty matrix changes no blend";
    cell(*d, 0)->setDevice(1);
    cell(*d, 1)->setDevice(2);
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 0u) << "no overlap yet";

    // A horizontal overlap of 6 gives the left device a right width of 6 and its neighbour a left
    // width of 6: one SetBlendData to each server, and the slider follows the text.
    setText(*d, d->form().hNum, QStringLiteral("6"));
    ASSERT_EQ(a.RequestCount(), 1u);
    ASSERT_EQ(b.RequestCount(), 1u);
    EXPECT_EQ(a.Requests()[0].head.command, NETCMD::SetBlendData);
    EXPECT_EQ(blendBytes(a.Requests()[0]), (std::vector<int>{1, 0, 0, 6, 0}));
    EXPECT_EQ(blendBytes(b.Requests()[0]), (std::vector<int>{3, 6, 0, 0, 0}));
    EXPECT_EQ(d->form().hSlider->value(), 6);

    // Device 3 below an empty cell and beside nothing: its widths stay 0.
    cell(*d, 3)->setDevice(3);
    // With the vertical overlap still 0, any top or bottom width device 3 could get is 0, the same
    // as it had, so nothing is sent.
    EXPECT_EQ(a.RequestCount(), 1u);
    EXPECT_EQ(b.RequestCount(), 1u);
    // The same overlap again sends nothing.
    d->form().hSlider->setValue(6);
    // Setting the slider to the value it already shows changes no width, so the total stays at the
    // two blends sent above.
    EXPECT_EQ(a.RequestCount() + b.RequestCount(), 2u);

    // A rows change empties the grid: zeros only where widths were not.
    d->form().rowNum->setValue(3);
    settle();
    // Three rows rebuild the grid as 3 x 2 empty cells, reset the overlap text to 0 and show every
    // list entry again. Devices 1 and 2 had a width of 6 and now get zeros, one request each;
    // device 3 was already at 0 and gets none, so each server has exactly two.
    ASSERT_EQ(a.RequestCount(), 2u);
    ASSERT_EQ(b.RequestCount(), 2u);
    EXPECT_EQ(blendBytes(a.Requests()[1]), (std::vector<int>{1, 0, 0, 0, 0}));
    EXPECT_EQ(blendBytes(b.Requests()[1]), (std::vector<int>{3, 0, 0, 0, 0}));
    EXPECT_EQ(d->form().hNum->text(), QStringLiteral("0"));
    EXPECT_EQ(d->cells().size(), 6);
    EXPECT_TRUE(hiddenIds(*d).isEmpty());
    d->reject();
}

// The picture beside the row and column counts names the grid being laid
// out, and changes with it.
TEST_F(MatrixTest, ThePictureBesideTheCountsNamesTheGrid) {
    auto d = open({1, 2, 3});
    const QImage first = d->form().demoPic->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(d->demoText(), QStringLiteral("%1 x %2").arg(d->rows()).arg(d->columns()));
    d->form().rowNum->setValue(1);
    d->form().colNum->setValue(3);
    settle();
    EXPECT_EQ(d->demoText(), QStringLiteral("1 x 3"));
    // Going to 1 x 3 redraws the picture as well as the text, so it no longer matches the first
    // image.
    EXPECT_NE(d->form().demoPic->pixmap(Qt::ReturnByValue).toImage(), first);
    d->reject();
}

TEST_F(MatrixTest, OverlapMovesCellsAndSurvivesOddTexts) {
    auto d = open({1, 2, 3});
    const QList<QRectF> base = *d->cellRects();
    setText(*d, d->form().vNum, QStringLiteral("05"));
    // The slider writes the number back in its own form.
    EXPECT_EQ(d->form().vNum->text(), QStringLiteral("5"));
    // Each unit of vertical overlap lifts the lower row by a fortieth of the 1080 output height,
    // 27, so overlap 5 lifts cell 2 by 135. The top row stays where it was, and with no horizontal
    // overlap every x does too.
    const double cellH = 1080.0 / 40;
    EXPECT_DOUBLE_EQ(d->cellRects()->at(2).y(), base[2].y() - 5 * cellH);
    EXPECT_DOUBLE_EQ(d->cellRects()->at(0).y(), base[0].y());
    EXPECT_DOUBLE_EQ(d->cellRects()->at(3).x(), base[3].x());
    // The cells follow their rectangles.
    EXPECT_DOUBLE_EQ(cell(*d, 2)->pos().y(), d->cellRects()->at(2).y() * d->viewScale());
    EXPECT_GT(d->viewScale(), 0.0);
    d->reject();
}

TEST_F(MatrixTest, AcceptWritesThePlacementAndSendsEachServerOneCurrentWorld) {
    // A grid edit made after the stored world was built.
    c.device(1)->grid[0][0] = DOUBLE_POINT{-0.75, -0.5};
    // The worlds that accept sends must carry these record values, so they are built from the
    // records as they stand when accept runs.
    c.device(2)->colorRatio[1] = 0.5f;
    c.device(1)->stageX = 100;
    c.device(1)->stageY = 50;
    auto d = open({1, 2, 3});
    cell(*d, 0)->setDevice(1);
    cell(*d, 1)->setDevice(3);
    // The layout is 1 | 3 over 2 | empty: device 1 has a right neighbour, device 3 a left one and
    // device 2 none beside it, and with a vertical overlap of 0 nothing above or below counts.
    cell(*d, 2)->setDevice(2);
    setText(*d, d->form().hNum, QStringLiteral("8"));
    // Counts taken before accept, so codesOf below sees only what accept sent.
    const size_t beforeA = a.RequestCount(), beforeB = b.RequestCount();
    const qint64 early = QDateTime::currentMSecsSinceEpoch();
    d->accept();

    // Each server gets one world followed by the per-device commands: two devices' worth for a and
    // one for b.
    EXPECT_EQ(codesOf(a, beforeA), worldAndCurves(2));
    EXPECT_EQ(codesOf(b, beforeB), worldAndCurves(1));
    const lintratest::Request worldA = lastWorld(a);
    ASSERT_EQ(worldA.head.intParam[0], 2);
    const CHANNEL_BASE_INFO* one = channelOf(worldA, 1);
    ASSERT_NE(one, nullptr);
    DOUBLE_POINT p;
    // Fields of the wire record are copied out rather than read in place, as in channelOf.
    std::memcpy(&p, &one->grid[0][0], sizeof p);
    EXPECT_EQ(p.x, -0.75);
    RECT bw;
    std::memcpy(&bw, &one->blendWidth, sizeof bw);
    EXPECT_EQ(bw.right, 8);
    EXPECT_EQ(bw.bottom, 0) << "vertical overlap 0";
    const lintratest::Request worldB = lastWorld(b);
    const CHANNEL_BASE_INFO* two = channelOf(worldB, 3);
    ASSERT_NE(two, nullptr);
    float ratio[3];
    std::memcpy(ratio, two->colorRatio, sizeof ratio);
    EXPECT_EQ(ratio[1], 0.5f);

    const DeviceRecord& r1 = *c.device(1);
    const DeviceRecord& r3 = *c.device(3);
    const DeviceRecord& r2 = *c.device(2);
    // All three share one stamp, taken no earlier than the time read before accept.
    EXPECT_GE(r1.groupStamp, early);
    EXPECT_EQ(r3.groupStamp, r1.groupStamp);
    EXPECT_EQ(r2.groupStamp, r1.groupStamp);
    EXPECT_EQ(r1.matrixRows(), 2);
    EXPECT_EQ(r1.matrixColumns(), 2);
    EXPECT_EQ(r1.matrixHOverlap(), 8);
    EXPECT_EQ(r1.matrixVOverlap(), 0);
    // matrixCell is the row-by-row cell index, 0, 1 and 2 here.
    EXPECT_EQ(r1.matrixCell, 0);
    EXPECT_EQ(r3.matrixCell, 1);
    EXPECT_EQ(r2.matrixCell, 2);
    // Device 1 is nearest the stage origin and anchors the matrix.
    EXPECT_DOUBLE_EQ(r1.stageX, 100);
    EXPECT_DOUBLE_EQ(r1.stageY, 50);
    // Each unit of horizontal overlap pulls the next column left by a fortieth of the 1920 width,
    // 48, so device 3 starts at 100 + 1920 - 384 = 1636. Device 2 is one row down with no vertical
    // overlap, so it sits a full 1080 below.
    EXPECT_DOUBLE_EQ(r3.stageX, 100 + 1920 - 8 * 48);
    EXPECT_DOUBLE_EQ(r2.stageY, 50 + 1080);
    EXPECT_EQ(r1.blendRight, 8);
    EXPECT_EQ(r3.blendLeft, 8);
    EXPECT_EQ(r2.blendRight, 0) << "its right neighbour is empty";
    EXPECT_FALSE(c.isSaved());
}

TEST_F(MatrixTest, CancelRestoresEveryServerOnceFromTheCurrentRecords) {
    // This point is changed before the dialog opens, so the world that cancel sends must carry it.
    c.device(3)->grid[40][40] = DOUBLE_POINT{0.9, 0.8};
    auto d = open({1, 2, 3});
    cell(*d, 0)->setDevice(1);
    cell(*d, 1)->setDevice(2);
    setText(*d, d->form().hNum, QStringLiteral("3"));
    // Counts taken before cancel, so only its sends are compared.
    const size_t beforeA = a.RequestCount(), beforeB = b.RequestCount();
    d->reject();
    EXPECT_EQ(codesOf(a, beforeA), worldAndCurves(2));
    EXPECT_EQ(codesOf(b, beforeB), worldAndCurves(1));
    const lintratest::Request world = lastWorld(a);
    const CHANNEL_BASE_INFO* three = channelOf(world, 2);
    ASSERT_NE(three, nullptr);
    DOUBLE_POINT p;
    std::memcpy(&p, &three->grid[40][40], sizeof p);
    EXPECT_EQ(p.x, 0.9);
    RECT bw;
    std::memcpy(&bw, &channelOf(world, 1)->blendWidth, sizeof bw);
    EXPECT_EQ(bw.right, 0) << "the live blend is taken back";
    // Cancel writes no placement: device 1 has cell -1 and stamp 0, so it is in no matrix.
    EXPECT_EQ(c.device(1)->matrixCell, -1);
    EXPECT_EQ(c.device(1)->groupStamp, 0);
}

TEST_F(MatrixTest, OnePlacedDeviceIsNoMatrix) {
    auto d = open({1, 2, 3});
    cell(*d, 1)->setDevice(2);
    d->accept();
    const DeviceRecord& r = *c.device(2);
    // A lone device is not grouped: accept gives it no stamp, no cell and no matrix size.
    EXPECT_EQ(r.groupStamp, 0);
    EXPECT_EQ(r.matrixCell, -1);
    EXPECT_EQ(r.matrixRows(), 0);
    EXPECT_EQ(r.matrixColumns(), 0);
    // It still takes its place: one output to the right of where it stood.
    EXPECT_DOUBLE_EQ(r.stageX, 1920 + 1920);
    EXPECT_DOUBLE_EQ(r.stageY, 0);
}

TEST_F(MatrixTest, ReopeningRestoresTheMatrixAndKeepsItsStamp) {
    // Records describing a 1 x 3 matrix with a horizontal overlap of 7, all under one stamp.
    const qint64 stamp = 1234567;
    const int cells[3] = {0, 2, 1};
    for (int id : {1, 2, 3}) {
        DeviceRecord& r = *c.device(id);
        r.groupStamp = stamp;
        // setMatrix takes rows, columns, horizontal overlap and vertical overlap, as the checks
        // below read them back.
        r.setMatrix(1, 3, 7, 0);
        // Device 1 goes in cell 0, device 2 in cell 2 and device 3 in cell 1, so the cells show 1,
        // 3, 2.
        r.matrixCell = cells[id - 1];
    }
    auto d = open({1, 2, 3});
    EXPECT_EQ(d->rows(), 1);
    EXPECT_EQ(d->columns(), 3);
    EXPECT_EQ(d->form().colNum->value(), 3);
    EXPECT_EQ(d->form().hNum->text(), QStringLiteral("7"));
    EXPECT_EQ(placement(*d), (QList<int>{1, 3, 2}));
    // All three devices are placed, so every list entry is hidden.
    EXPECT_EQ(hiddenIds(*d), (QList<int>{1, 2, 3}));
    d->accept();
    // Accepting a reopened matrix keeps the stamp it had instead of taking a new one.
    for (int id : {1, 2, 3}) EXPECT_EQ(c.device(id)->groupStamp, stamp);
    EXPECT_EQ(c.device(3)->matrixCell, 1);
    EXPECT_EQ(c.device(1)->matrixHOverlap(), 7);
}

TEST_F(MatrixTest, Drops) {
    auto d = open({1, 2, 3});
    MatrixDeviceItem* c0 = cell(*d, 0);
    MatrixDeviceItem* c1 = cell(*d, 1);
    MatrixDeviceItem* c2 = cell(*d, 2);

    // List to an empty cell.
    dropOnCell(c0, 1, nullptr, false);
    EXPECT_EQ(placement(*d), (QList<int>{1, 0, 0, 0}));
    EXPECT_EQ(hiddenIds(*d), QList<int>{1});
    // A filled cell stops taking drops and is raised to z 1.
    EXPECT_FALSE(c0->acceptDrops());
    EXPECT_EQ(c0->zValue(), 1);

    // List to a full cell: nothing.
    dropOnCell(c0, 2, nullptr, false);
    EXPECT_EQ(placement(*d), (QList<int>{1, 0, 0, 0}));
    EXPECT_EQ(hiddenIds(*d), QList<int>{1});

    // Cell to cell.
    setText(*d, d->form().hNum, QStringLiteral("4"));
    // Device 2 in cell 1 gives device 1 a right width of 4, so moving device 1 away leaves a width
    // to take back.
    dropOnCell(c1, 2, nullptr, false);
    const size_t beforeA = a.RequestCount();
    // Device 1 moves from cell 0 to cell 2, where an empty cell is above it and another beside it;
    // the source cell empties, takes drops again and goes back to z 0.
    dropOnCell(c2, 1, c0, true);
    EXPECT_EQ(placement(*d), (QList<int>{0, 2, 1, 0}));
    EXPECT_TRUE(c0->acceptDrops());
    EXPECT_EQ(c0->zValue(), 0);
    EXPECT_EQ(hiddenIds(*d), (QList<int>{1, 2}));
    // Device 1 left its neighbour: its right width went back to 0.
    ASSERT_GT(a.RequestCount(), beforeA);
    EXPECT_EQ(blendBytes(a.Requests().back()), (std::vector<int>{1, 0, 0, 0, 0}));

    // An empty cell's drag carries 0: nothing on a cell or the list.
    MatrixDeviceItem* c3 = cell(*d, 3);
    dropOnCell(c0, 0, c3, true);
    dropOnList(*d, 0, c3, true);
    EXPECT_EQ(placement(*d), (QList<int>{0, 2, 1, 0}));

    // List to list: not from the scene, nothing.
    dropOnList(*d, 3, nullptr, false);
    EXPECT_EQ(hiddenIds(*d), (QList<int>{1, 2}));

    // A pointer that is no cell of this dialog is never followed.
    int foreign = 0;
    dropOnList(*d, 2, &foreign, true);
    dropOnCell(c0, 2, &foreign, true);
    EXPECT_EQ(placement(*d), (QList<int>{0, 2, 1, 0}));
    EXPECT_EQ(hiddenIds(*d), (QList<int>{1, 2}));

    // Cell to list.
    dropOnList(*d, 2, c1, true);
    // Device 2 leaves cell 1 and its list entry shows again.
    EXPECT_EQ(placement(*d), (QList<int>{0, 0, 1, 0}));
    EXPECT_EQ(hiddenIds(*d), QList<int>{1});
    d->reject();
}

}  // namespace
