// The media table: rows and folders, texts, drop targets, moves, the drag
// record and desktop drops.
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QUrl>

#include <fstream>

#include "kestrane/clicklabel.h"
#include "panelfixture.h"

namespace {

// Builds on the panel fixture, where each media row is 40 px high and each folder row 22 px; the
// pixel positions in the tests below are sums of these heights.
class MediaTableTest : public PanelTest {
protected:
    // a, [F] f1 f2, b, [G] g1, c
    void buildSample() {
        // Gives the layout a, [F] f1 f2, b, [G] g1, c at rows 0 to 7, so F is row 1, G is row 5
        // and c is row 7; folder keys 11 and 12 tie members to their folder.
        appendMedia("a");
        appendFolder("F", 11);
        appendMedia("f1", 11);
        appendMedia("f2", 11);
        appendMedia("b");
        appendFolder("G", 12);
        appendMedia("g1", 12);
        appendMedia("c");
        // Lets the row widgets, with their arrows and labels, settle before a test touches them.
        QCoreApplication::processEvents();
    }
    // The folder's expand button is kept as a property on the first column's cell widget, so this
    // works only for folder rows.
    QPushButton* arrowOf(int row) const {
        return table()->cellWidget(row, 0)->property("arrow").value<QPushButton*>();
    }
};

// Each insertMediaRow call here passes -1 or a row and folder key 0, so any folder membership seen
// afterwards is chosen by the table, not by the caller.
TEST_F(MediaTableTest, InsertPositionsFollowTheSelectionAndFolders) {
    // No selection: the top.
    table()->insertMediaRow(media("first"), -1, 0);
    EXPECT_EQ(layout(), QStringList({"first"}));
    for (const char* n : {"r1", "r2", "r3", "r4", "r5"}) appendMedia(n);
    // Rows 3 to 5 selected: at row 3.
    selectRows({3, 4, 5});
    // With rows 3 to 5 selected, the new row takes row 3 and pushes r3 to r5 down, giving first,
    // r1, r2, new, r3, r4, r5.
    table()->insertMediaRow(media("new"), -1, 0);
    EXPECT_EQ(table()->rowRecord(3).path, "new");

    // Before a member of a folder: joins it, with the smaller picture on the right.
    appendFolder("F", 40);
    appendMedia("m1", 40);
    // Seven rows plus F put F at row 7 and m1 at row 8.
    const int m1 = table()->rowCount() - 1;
    // Inserting at row 8 puts "joiner" at row 8, directly under F, so it must take F's key 40 even
    // though key 0 was passed.
    table()->insertMediaRow(media("joiner"), m1, 0);
    table()->updateMediaOrder();
    // updateMediaOrder has run, so the folder key is read back after the project's list is
    // rebuilt.
    EXPECT_EQ(table()->rowRecord(m1).folderKey, 40);
    // The thumbnails as drawn in their cells: a member's smaller one on the
    // right, a top-level one in the middle.
    const struct {
        int row;
        QSize size;
        bool right;
    } thumbs[] = {{m1, QSize(38, 28), true}, {3, QSize(45, 34), false}};
    // Row 8 is now the member "joiner" and row 3 is the top-level "new"; both carry the 45 x 34
    // thumbnail from the fixture.
    for (const auto& t : thumbs) {
        SCOPED_TRACE(t.row);
        const QModelIndex cell = table()->model()->index(t.row, 0);
        table()->scrollTo(cell);
        QCoreApplication::processEvents();
        const QRect rect = table()->visualRect(cell);
        // The grab covers only this cell, so the coordinates found below are relative to the
        // cell's left and top edges.
        const QImage seen = table()->viewport()->grab(rect).toImage();
        QRect drawn;
        // The bounding box of every pixel in the thumbnail's fill colour is the drawn size and
        // place; a null rect united with each 1 x 1 rect grows to that box.
        for (int y = 0; y < seen.height(); ++y)
            for (int x = 0; x < seen.width(); ++x)
                if (seen.pixelColor(x, y) == QColor(60, 120, 200)) drawn |= QRect(x, y, 1, 1);
        EXPECT_EQ(drawn.size(), t.size);
        // A member's thumbnail touches the cell's right edge, and a top-level one is centred
        // within one pixel; both are centred vertically.
        if (t.right)
            EXPECT_EQ(drawn.right(), rect.width() - 1);
        else
            EXPECT_LE(std::abs(drawn.center().x() - rect.width() / 2), 1);
        EXPECT_LE(std::abs(drawn.center().y() - rect.height() / 2), 1);
    }
    // Before the folder row itself: stays at the top level.
    table()->insertMediaRow(media("outside"), m1 - 1, 0);
    table()->updateMediaOrder();
    EXPECT_EQ(table()->rowRecord(m1 - 1).folderKey, 0);
    expectListMatchesRows();
}

// Each case is inserted at row 0, so item(0, 3) is always the newest row's length cell; 5500 keeps
// its tenth while the whole-second cases show none.
TEST_F(MediaTableTest, PlayLengthTexts) {
    const struct {
        int ms;
        const char* text;  // null: no cell
    } cases[] = {{65000, "1:05"}, {5500, "0:05.5"}, {600000, "10:00"}, {125000, "2:05"}, {-1, nullptr}};
    for (const auto& c : cases) {
        table()->insertMediaRow(media("x", c.ms), 0, 0);
        const QTableWidgetItem* cell = table()->item(0, 3);
        if (c.text) {
            ASSERT_NE(cell, nullptr) << c.ms;
            EXPECT_EQ(cell->text(), QString::fromUtf8(c.text)) << c.ms;
        } else {
            // A negative length gets no item in column 3 at all, not an empty one.
            EXPECT_EQ(cell, nullptr) << c.ms;
        }
    }
}

// Every name already in the table counts, folders and media paths alike, so a folder cannot share
// a media path's name.
TEST_F(MediaTableTest, UniqueFolderNames) {
    const struct {
        QStringList existing;
        const char* name;
        const char* unique;
    } cases[] = {
        {{}, "A", "A"},
        {{"A"}, "A", "A(2)"},
        {{"A", "A(2)"}, "A", "A(3)"},
        {{"A(9)"}, "A(9)", "A(10)"},
        {{"Show (1) intro"}, "Show (1) intro", "Show (1) intro(2)"},
        {{"clip.mp4"}, "clip.mp4", "clip.mp4(2)"},  // media paths count too
    };
    for (const auto& c : cases) {
        // Each case starts from an empty table; folders get keys 101, 102 and so on, and names
        // ending in .mp4 become media rows.
        table()->setRowCount(0);
        qint64 key = 100;
        for (const QString& n : c.existing) {
            if (n.endsWith(QLatin1String(".mp4")))
                appendMedia(n);
            else
                appendFolder(n, ++key);
        }
        // With -1, no row is left out of the check. "A(9)" becomes "A(10)", so a trailing number
        // is counted up, while "Show (1) intro" gets "(2)" because its number is not at the end.
        EXPECT_EQ(table()->uniqueFolderName(QString::fromUtf8(c.name), -1), QString::fromUtf8(c.unique)) << c.name;
    }
    // The entry being renamed does not collide with itself.
    EXPECT_EQ(table()->uniqueFolderName("clip.mp4", 0), "clip.mp4");
}

TEST_F(MediaTableTest, RenameInPlace) {
    appendFolder("One", 1);
    appendFolder("Two", 2);
    appendFolder("Three", 3);
    // Goes through the row widget's own label and line edit: a double click swaps the label for
    // the editor, and the end of editing swaps them back and commits the text.
    const auto rename = [this](int row, const QString& text) {
        QWidget* w = table()->cellWidget(row, 0);
        auto* label = w->findChild<ClickLabel*>();
        auto* editor = w->findChild<QLineEdit*>();
        emit label->doubleClicked();
        EXPECT_TRUE(label->isHidden());
        EXPECT_FALSE(editor->isHidden());
        editor->setText(text);
        emit editor->editingFinished();
        EXPECT_TRUE(editor->isHidden());
        return label->text();
    };
    EXPECT_EQ(rename(1, "One"), "One(2)");
    // The surrounding blanks are trimmed before the check, so " One " collides with both One and
    // One(2) and becomes One(3).
    EXPECT_EQ(rename(2, " One "), "One(3)");
    // A blank entry keeps the folder's old name, which for row 0 is One.
    EXPECT_EQ(rename(0, "   "), "One");
    EXPECT_EQ(layout(), QStringList({"[One]", "[One(2)]", "[One(3)]"}));
    // A drag of the renamed folder carries its new name.
    EXPECT_EQ(table()->cellWidget(1, 0)->property("title").toString(), "One(2)");
    expectListMatchesRows();
}

TEST_F(MediaTableTest, CollapsedFolderStaysCollapsedAfterChangesAndReload) {
    buildSample();
    // Collapsing F hides its members at rows 2 and 3, but b at row 4 stays visible, and the flag
    // is written into the project's list.
    arrowOf(1)->click();  // collapse F
    EXPECT_TRUE(table()->isRowHidden(2));
    EXPECT_TRUE(table()->isRowHidden(3));
    EXPECT_FALSE(table()->isRowHidden(4));
    EXPECT_TRUE(library().at(1).collapsed);

    // Another change rebuilds the list from the rows: the state holds.
    appendMedia("d");
    EXPECT_TRUE(library().at(1).collapsed);

    // A project reload inserts the saved list from the last entry to the first, each at the top.
    const QList<MediaSource> saved = library();
    GConfig& config = GConfig::instance();
    config.clearProject();
    EXPECT_EQ(table()->rowCount(), 0);
    // Inserting from the last entry to the first, each at the top, rebuilds the saved order; media
    // rows take their folder key from the saved entry.
    for (int i = saved.size() - 1; i >= 0; --i) {
        if (saved.at(i).kind == MediaTable::kFolderKind)
            config.sidePanelHooks().insertFolderRow(saved.at(i));
        else
            config.sidePanelHooks().insertMediaRow(saved.at(i), saved.at(i).folderKey);
    }
    config.sidePanelHooks().updateMediaOrder();
    EXPECT_EQ(layout(), QStringList({"a", "[F]", "  f1", "  f2", "b", "[G]", "  g1", "c", "d"}));
    // The arrow's checked state mirrors the restored collapsed flag, and F's members are hidden
    // again straight after the reload.
    EXPECT_TRUE(arrowOf(1)->isChecked());
    EXPECT_TRUE(table()->isRowHidden(2));
    EXPECT_TRUE(table()->isRowHidden(3));
    EXPECT_FALSE(table()->isRowHidden(6));

    // Expanding shows the members again.
    arrowOf(1)->click();
    EXPECT_FALSE(table()->isRowHidden(2));
    EXPECT_FALSE(library().at(1).collapsed);
    expectListMatchesRows();
}

TEST_F(MediaTableTest, DropTargetsAndRowsUnderPoints) {
    // The row spans are in viewport pixels: media rows are 40 px and the folder row is 22 px.
    appendMedia("m");         // 0..39
    appendFolder("F", 5);     // 40..61
    appendMedia("n");         // 62..101
    const struct {
        int y;
        int target;
        // inFolder reports whether the drop goes into the folder rather than before the target
        // row.
        bool inFolder;
    } cases[] = {
        {0, 0, false},  {20, 0, false}, {21, 1, false},  // media row: upper half before it
        {45, 1, false}, {46, 1, true},  {56, 1, true},   // folder row: quarter before, middle into
        {57, 2, false},                                  // lower quarter: next row
        {82, 2, false}, {83, 3, false}, {500, 3, false},
    };
    for (const auto& c : cases) {
        bool in = false;
        // For example, y 46 lies in F's 40 to 61 span past its top quarter (40 to 45), so the
        // target is row 1 and into the folder; y 83 passes the middle of n's 62 to 101 span, so
        // the target is row 3, the end.
        EXPECT_EQ(table()->dropTarget(QPoint(5, c.y), &in), c.target) << c.y;
        EXPECT_EQ(in, c.inFolder) << c.y;
    }
    EXPECT_EQ(table()->rowAtY(QPoint(0, 39)), 0);
    EXPECT_EQ(table()->rowAtY(QPoint(0, 40)), 1);
    EXPECT_EQ(table()->rowAtY(QPoint(0, 101)), 2);
    // A point below the last row gives rowCount, here 3, not -1.
    EXPECT_EQ(table()->rowAtY(QPoint(0, 102)), 3);
}

TEST_F(MediaTableTest, MovesOfRowsAndFolders) {
    const QStringList start = {"a", "[F]", "  f1", "  f2", "b", "[G]", "  g1", "c"};
    const struct {
        const char* what;
        QList<int> selected;
        int target;
        bool inFolder;
        bool moved;
        QStringList after;
    } cases[] = {
        {"top level", {7}, 0, false, true, {"c", "a", "[F]", "  f1", "  f2", "b", "[G]", "  g1"}},
        {"into a folder", {4}, 1, true, true, {"a", "[F]", "  b", "  f1", "  f2", "[G]", "  g1", "c"}},
        {"before a member", {0}, 3, false, true, {"[F]", "  f1", "  a", "  f2", "b", "[G]", "  g1", "c"}},
        {"out of a folder", {2}, 0, false, true, {"f1", "a", "[F]", "  f2", "b", "[G]", "  g1", "c"}},
        {"folder with members", {5}, 0, false, true, {"[G]", "  g1", "a", "[F]", "  f1", "  f2", "b", "c"}},
        {"folder into folder", {5}, 1, true, false, start},
        {"folder onto a member", {5}, 3, false, false, start},
        {"folder onto itself", {5}, 5, false, false, start},
        {"folder onto its member", {5}, 6, false, false, start},
    };
    for (const auto& c : cases) {
        table()->setRowCount(0);
        buildSample();
        // Each case rebuilds the same sample from an empty table, so the cases do not depend on
        // one another.
        ASSERT_EQ(layout(), start);
        selectRows(c.selected);
        EXPECT_EQ(table()->dropRows(c.target, table()->selectedRowList(), c.inFolder), c.moved) << c.what;
        EXPECT_EQ(layout(), c.after) << c.what;
        expectListMatchesRows();
    }
}

TEST_F(MediaTableTest, MoveIntoACollapsedFolderHidesTheRow) {
    buildSample();
    arrowOf(1)->click();
    selectRows({7});
    // With F collapsed, c becomes F's first member at row 2 and is hidden with the other members.
    ASSERT_TRUE(table()->dropRows(1, {7}, true));
    EXPECT_EQ(layout(), QStringList({"a", "[F]", "  c", "  f1", "  f2", "b", "[G]", "  g1"}));
    EXPECT_TRUE(table()->isRowHidden(2));
    // The moved rows come back selected.
    ASSERT_TRUE(spinUntil([this] { return !table()->selectedRanges().isEmpty(); }));
    EXPECT_EQ(table()->selectedRowList(), QList<int>({2}));
}

TEST_F(MediaTableTest, DragRecordOfMediaAndFolders) {
    buildSample();
    // Two media selected, the drag from the current one: refused by the stage (2).
    table()->setCurrentCell(4, 1);
    selectRows({0, 4});
    // 4*40 - 40 + 22 = 142 is the top of row 4 (b), after three media rows and the 22 px folder
    // row, so y 147 presses inside b, the current row.
    kestrane::MediaDrag d = kestrane::makeMediaDrag(table(), QPoint(10, 4 * 40 - 40 + 22 + 5));
    ASSERT_TRUE(d.mime);
    EXPECT_EQ(d.mime->text(), "b");
    EXPECT_EQ(d.mime->property("mediaType").toString(), "item");
    EXPECT_EQ(d.mime->property("mediaItem").toInt(), 4);
    EXPECT_EQ(d.mime->property("sourceType").toString(), "media");
    EXPECT_EQ(d.mime->property("selectedNum").toInt(), 2);
    const MediaSource carried = d.mime->property("mediaSource").value<MediaSource>();
    EXPECT_EQ(carried.path, "b");
    // The mime data carries the dragged row's whole record, and the source key ties it to the
    // library entry.
    EXPECT_EQ(carried.sourceKey, library().at(4).sourceKey);

    // A press outside the current row starts nothing.
    EXPECT_FALSE(kestrane::makeMediaDrag(table(), QPoint(10, 5)).mime);

    // A folder: its name, "folder", no media counted.
    table()->setCurrentCell(5, 0);
    selectRows({5});
    // G starts at 4*40 + 22 = 182, so y 190 presses inside it.
    d = kestrane::makeMediaDrag(table(), QPoint(10, 4 * 40 + 22 + 8));
    ASSERT_TRUE(d.mime);
    EXPECT_EQ(d.mime->text(), "G");
    EXPECT_EQ(d.mime->property("mediaType").toString(), "folder");
    EXPECT_EQ(d.mime->property("selectedNum").toInt(), 0);
    // A folder drag carries the folder's key rather than a media path.
    EXPECT_EQ(d.mime->property("mediaSource").value<MediaSource>().folderKey, 12);
}

TEST_F(MediaTableTest, DragPictureLeavesUnselectedRowsTransparent) {
    for (const char* n : {"r0", "r1", "r2", "r3", "r4", "r5"}) appendMedia(n);
    table()->resize(300, 400);
    QCoreApplication::processEvents();
    table()->setCurrentCell(2, 1);
    selectRows({2, 5});
    const kestrane::MediaDrag d = kestrane::makeMediaDrag(table(), QPoint(30, 2 * 40 + 10));
    ASSERT_TRUE(d.mime);
    const QImage pic = d.picture.toImage();
    // The picture runs from the first selected row to the last (rows 2 to 5), which makes it 160
    // px high and as wide as the table minus its scroll bar.
    EXPECT_EQ(pic.height(), 4 * 40);
    EXPECT_EQ(pic.width(), table()->width() - MediaTable::kScrollBarWidth);
    EXPECT_EQ(d.hotSpot, QPoint(30, 20));
    // Rows 2 and 5 faintly drawn, 3 and 4 clear.
    const auto alphaAt = [&](int y) { return qAlpha(pic.pixel(pic.width() / 2, y)); };
    // Picture rows 0 to 39 show table row 2 and 120 to 159 show row 5; the unselected rows 3 and 4
    // between them (y 60 and 100) are fully transparent.
    EXPECT_GT(alphaAt(20), 0);
    EXPECT_LE(alphaAt(20), 60);
    EXPECT_EQ(alphaAt(60), 0);
    EXPECT_EQ(alphaAt(100), 0);
    EXPECT_GT(alphaAt(140), 0);
}

TEST_F(MediaTableTest, DragEventsOverTheTable) {
    buildSample();
    table()->resize(300, 600);
    QCoreApplication::processEvents();
    QWidget* port = table()->viewport();

    // A layer header's drag is refused on entry.
    QMimeData layer;
    // The drag is recognised by a "type" property on the mime object, not by its formats.
    layer.setProperty("type", "layerPanel");
    QDragEnterEvent refused(QPoint(10, 10), Qt::MoveAction, &layer, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(port, &refused);
    EXPECT_FALSE(refused.isAccepted());

    // A media row dragged over the middle of a folder row: a box around it.
    table()->setCurrentCell(0, 1);
    selectRows({0});
    kestrane::MediaDrag d = kestrane::makeMediaDrag(table(), QPoint(10, 10));
    ASSERT_TRUE(d.mime);
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, d.mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &enter);
    EXPECT_TRUE(enter.isAccepted());
    // y 51 is in the middle of F's 40 to 61 span, so the indicator is a box the height of the
    // folder row.
    QDragMoveEvent overFolder(QPoint(10, 40 + 11), Qt::MoveAction, d.mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(port, &overFolder);
    EXPECT_TRUE(table()->dropIndicator()->isVisible());
    EXPECT_EQ(table()->dropIndicator()->geometry().height(), 22);
    EXPECT_EQ(table()->dropIndicator()->geometry().top(), 40);
    // Between rows: a line.
    QDragMoveEvent between(QPoint(10, 40 + 22 + 40 + 40 + 5), Qt::MoveAction, d.mime.get(), Qt::LeftButton,
                           Qt::NoModifier);
    QCoreApplication::sendEvent(port, &between);
    EXPECT_EQ(table()->dropIndicator()->geometry().height(), 1);
    EXPECT_EQ(table()->dropIndicator()->geometry().top(), 40 + 22 + 40 + 40);
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(port, &leave);
    EXPECT_FALSE(table()->dropIndicator()->isVisible());

    // Dropped just below itself: nothing moves.
    dropAt(d.mime.get(), QPoint(10, 41));
    EXPECT_EQ(layout(), QStringList({"a", "[F]", "  f1", "  f2", "b", "[G]", "  g1", "c"}));
    // Dropped into the folder: moves in.
    dropAt(d.mime.get(), QPoint(10, 40 + 11));
    EXPECT_EQ(layout(), QStringList({"[F]", "  a", "  f1", "  f2", "b", "[G]", "  g1", "c"}));
    // A drop that moves rows marks the project unsaved.
    EXPECT_FALSE(GConfig::instance().isSaved());
    expectListMatchesRows();
}

TEST_F(MediaTableTest, DesktopDropsKeepImportableFiles) {
    // Creates a one-byte file under the test folder, creating its parent folders, and returns its
    // path.
    const auto touch = [this](const std::string& rel) {
        const std::filesystem::path p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return QString::fromStdString(p.string());
    };
    const QString blanks = touch("with blanks.mp4");
    const QString hash = touch("take #2.avi");
    // A name in CJK characters with a blank checks that non-ASCII paths pass through unchanged.
    const QString cjk = touch("片头 视频.mkv");
    const QString upper = touch("LOUD.MP4");
    const QString text = touch("notes.txt");
    const QString nested = touch("shows/inner/deep.png");
    touch("shows/readme.doc");
    const QString shows = QString::fromStdString((dir / "shows").string());

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(blanks), QUrl::fromLocalFile(hash), QUrl::fromLocalFile(cjk),
                  QUrl::fromLocalFile(upper), QUrl::fromLocalFile(text), QUrl::fromLocalFile(shows),
                  QUrl(QStringLiteral("http://example.invalid/remote.mp4"))});
    // Kept files come in URL order, and a dropped folder is expanded to the importable files at
    // any depth inside it; the uppercase .MP4, the text file, the .doc file and the remote URL are
    // left out.
    EXPECT_EQ(table()->droppedFiles(&data), QStringList({blanks, hash, cjk, nested}));

    // Only unimportable files: nothing is handed on.
    QSignalSpy spy(table(), &MediaTable::addOutFiles);
    QMimeData none;
    none.setUrls({QUrl::fromLocalFile(upper), QUrl::fromLocalFile(text)});
    // The drop happens on an empty table, and addOutFiles is not emitted when nothing is left to
    // import.
    dropAt(&none, QPoint(10, 10), Qt::CopyAction);
    EXPECT_EQ(spy.count(), 0);

    // A real drop hands them to the library with the target row.
    appendMedia("existing");
    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(blanks)});
    // y 30 is below the middle of the existing row (0 to 39), so the target row is 1, which is
    // sent as the signal's second argument.
    dropAt(&one, QPoint(10, 30), Qt::CopyAction);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toStringList(), QStringList({blanks}));
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
    EXPECT_EQ(layout(), QStringList({"existing", blanks}));
}

}  // namespace
