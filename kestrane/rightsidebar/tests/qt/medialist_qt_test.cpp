// The media library: imports and their reports, folders, re-imports,
// cancelling and deletion.
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <fstream>

#include <sys/stat.h>

#include "panelfixture.h"

namespace {

// Fixture for the media list tests, built on PanelTest; it adds helpers that make real files under
// dir and put a copy of a library entry on the stage, so imports run against files that exist on
// disk.
class MediaListTest : public PanelTest {
protected:
    // Writes bytes to dir/rel after creating any missing parent folders, then returns the full
    // path. An existing file is truncated and rewritten. The default single byte gives a non-empty
    // regular file.
    QString touch(const std::string& rel, const std::string& bytes = "x") {
        const std::filesystem::path p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before the path is returned.
        std::ofstream(p) << bytes;
        return QString::fromStdString(p.string());
    }
    // Goes through touch so the folders exist, then overwrites the file with a real 64 x 48 PNG in
    // one green. Picture imports therefore read true dimensions and pixels. A failed save is
    // reported, but the path is still returned.
    QString png(const std::string& rel) {
        const QString path = touch(rel);
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(QColor(10, 200, 90));
        EXPECT_TRUE(img.save(path, "PNG"));
        return path;
    }
    // Places a copy of library entry `row` on the stage, on a layer.
    int place(int row, int layer = 1) {
        // The record is copied by value, so the new id, layer and start change only the placed
        // copy. The id from nextMediaId is both the record's id and its key in the media map.
        GConfig& c = GConfig::instance();
        MediaSource m = library().at(row);
        const int id = c.nextMediaId();
        m.id = id;
        m.layer = layer;
        m.start = 0;
        c.media().insert(id, m);
        return id;
    }
};

// Locks the layer rows listed.
class LockedLayers : public TimeAxisHooks {
public:
    // Only the rows listed are reported as locked, and an empty list locks none. The tests hand a
    // stack instance to setTimeAxisHooks and set the hooks back to nullptr before it leaves scope.
    explicit LockedLayers(QList<int> rows) : m_rows(std::move(rows)) {}
    bool isLayerLocked(int row) const override { return m_rows.contains(row); }

private:
    QList<int> m_rows;
};

// Each case starts from a cleared project that holds one imported video and picks the listed names
// in the dialog. It then checks the report box, the rows added and their order, the selection, the
// saved flag and the window's wait calls.
TEST_F(MediaListTest, ImportReportsByOutcome) {
    const QString existing = touch("have.mp4");
    const struct {
        const char* what;
        QStringList chosen;  // relative names
        const char* report;  // null: no box
        QStringList rows;    // file names added, in table order
    } cases[] = {
        {"new files", {"one.mp4", "pic.png"}, nullptr, {"pic.png", "one.mp4"}},  // each at the top
        {"duplicate", {"have.mp4", "two.mp4"}, "成功导入1个媒体，1个媒体与已导入媒体重复", {"two.mp4"}},
        // A failure names its file, one a line.
        {"bad picture", {"bad.png"}, "未导入新的媒体，1个媒体无法导入\nbad.png：不是显示服务器可显示的图片（BMP、JPEG、PNG、GIF），或图片头未给出尺寸", {}},
        {"no handle", {"nohandle.mp4"}, "未导入新的媒体，1个媒体无法导入\nnohandle.mp4：无法作为视频打开（不是可播放的视频，或画面超过显示服务器可播放的 8192 × 4352 像素）", {}},
        {"no information", {"noinfo.avi"}, "未导入新的媒体，1个媒体无法导入\nnoinfo.avi：读不出视频的尺寸和时长", {}},
        {"all three", {"have.mp4", "nohandle.mp4", "three.mkv"}, "成功导入1个媒体，1个媒体与已导入媒体重复，1个媒体无法导入\nnohandle.mp4：无法作为视频打开（不是可播放的视频，或画面超过显示服务器可播放的 8192 × 4352 像素）", {"three.mkv"}},
    };
    for (const auto& c : cases) {
        // Clearing between cases empties the library. Marking the project saved after the direct
        // import means the saved flag afterwards reflects only this case's dialog import.
        GConfig::instance().clearProject();
        list()->importMediaFiles(existing, 0, 0, 0);
        table()->updateMediaOrder();
        GConfig::instance().setSaved(true);
        QStringList paths;
        for (const QString& n : c.chosen)
            paths << (n == "pic.png" ? png(n.toStdString()) : touch(n.toStdString(), n == "bad.png" ? "not a picture" : "x"));
        // Answers are queued before addSource runs: first the chosen paths, then Ok only when a
        // report box is expected. Clearing first makes index 0 this case's file dialog.
        prompts.clear();
        prompts.answerPaths(paths);
        if (c.report) prompts.answer(QMessageBox::Ok);
        window.calls.clear();
        list()->addSource(1);

        // ASSERT rather than EXPECT, so calls()[0] is never read when the dialog was not shown.
        ASSERT_GE(prompts.calls().size(), 1) << c.what;
        EXPECT_EQ(prompts.calls()[0].title, "添加视频、图片(可多选)");
        EXPECT_EQ(prompts.calls()[0].filter, "media(*.wmv *.avi *.mp4 *.mkv *.rmvb *.png *.jpg *.jpeg *.gif)");
        if (c.report) {
            ASSERT_EQ(prompts.calls().size(), 2) << c.what;
            EXPECT_EQ(prompts.calls()[1].title, "导入完毕");
            EXPECT_EQ(prompts.calls()[1].text, QString::fromUtf8(c.report)) << c.what;
        } else {
            EXPECT_EQ(prompts.calls().size(), 1) << c.what;
        }
        QStringList added;
        // Rows are filtered by path rather than by position, so the check does not depend on where
        // the pre-imported row ended up.
        for (int r = 0; r < table()->rowCount(); ++r)
            if (table()->rowRecord(r).path != existing) added << table()->rowRecord(r).fileName;
        EXPECT_EQ(added, c.rows) << c.what;
        // Saved stays true only when nothing was added: a duplicate or a refusal alone leaves the
        // project unchanged, as in the bad picture, no handle and no information cases.
        EXPECT_EQ(GConfig::instance().isSaved(), c.rows.isEmpty()) << c.what;
        // The first new row comes back selected, alone: a drag of one new
        // media to the stage then carries that one.
        int firstNew = -1;
        // The loop stops at the first new row. When nothing was added, firstNew stays -1 and no
        // row may be selected.
        for (int r = 0; r < table()->rowCount() && firstNew < 0; ++r)
            if (table()->rowRecord(r).path != existing) firstNew = r;
        for (int r = 0; r < table()->rowCount(); ++r)
            EXPECT_EQ(table()->selectionModel()->isRowSelected(r, QModelIndex()), r == firstNew)
                << c.what << " row " << r;
        // Even when every file is refused, the import begins with wait+ and ends with wait-.
        EXPECT_EQ(window.calls.first(), "wait+") << c.what;
        EXPECT_EQ(window.calls.last(), "wait-") << c.what;
        expectListMatchesRows();
    }
    // Every opened video was closed again.
    EXPECT_EQ(probe.closed.size(), probe.opened.size() - probe.opened.filter("nohandle").size());
}

// Three direct imports read back from the library. Each goes to the top, so the library order is
// picture, noframe, video: the reverse of the import order, hence p, n and v at 0, 1 and 2.
TEST_F(MediaListTest, ImportedRecordsCarryTheirFacts) {
    // Exactly 1536 bytes, so fileSize can be compared exactly.
    const QString video = touch("clip.mp4", std::string(1536, 'v'));
    const QString noframe = touch("noframe.mp4");
    const QString pic = png("still.png");
    ASSERT_TRUE(list()->importMediaFiles(video, 0, 0, 0));
    ASSERT_TRUE(list()->importMediaFiles(noframe, 0, 0, 0));
    // The picture passes folder key 77 and source key 4242, and both come back as folderKey and
    // sourceKey. The video passes 0 and gets a key from the clock instead.
    ASSERT_TRUE(list()->importMediaFiles(pic, 77, 4242, 0));
    table()->updateMediaOrder();
    const MediaSource p = library().at(0), n = library().at(1), v = library().at(2);

    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(v.kindText, "添加视频、图片");
    EXPECT_EQ(v.fileName, "clip.mp4");
    EXPECT_EQ(v.fileSize, 1536);
    EXPECT_EQ(v.folderPath, QString::fromStdString(dir.str()));
    EXPECT_EQ(v.duration, 3000);
    EXPECT_EQ(v.naturalLength, 3000);
    EXPECT_EQ(QSize(v.nativeWidth, v.nativeHeight), QSize(16, 8));
    EXPECT_EQ(v.width, 16.0);
    // The key is compared in milliseconds since the epoch, so any key made within the last 60000
    // ms passes.
    EXPECT_GT(v.sourceKey, QDateTime::currentMSecsSinceEpoch() - 60000);
    EXPECT_EQ(v.folderKey, 0);
    EXPECT_FALSE(v.thumbnail.isNull());

    // No picture from the decoder: the video picture stands in, size 0 x 0.
    QImage stand(QStringLiteral(":/images/video.png"));
    ASSERT_FALSE(stand.isNull());
    EXPECT_EQ(n.thumbnail.size(), v.thumbnail.size());
    EXPECT_EQ(n.thumbnail.pixel(22, 17),
              stand.scaled(n.thumbnail.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(22, 17));
    EXPECT_EQ(QSize(n.nativeWidth, n.nativeHeight), QSize(0, 0));

    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.kindText, "添加图片");
    // Pictures carry no length, so both fields hold -1.
    EXPECT_EQ(p.duration, -1);
    EXPECT_EQ(p.naturalLength, -1);
    EXPECT_EQ(QSize(p.nativeWidth, p.nativeHeight), QSize(64, 48));
    EXPECT_EQ(p.sourceKey, 4242);
    EXPECT_EQ(p.folderKey, 77);
    // Green picture on the thumbnail canvas.
    const QColor centre = p.thumbnail.pixelColor(p.thumbnail.width() / 2, p.thumbnail.height() / 2);
    // png() fills with red 10, green 200. The wide margins leave room for any blending from
    // scaling onto the canvas.
    EXPECT_GT(centre.green(), 150);
    EXPECT_LT(centre.red(), 50);
}

// A still of a whole 8K stage (a 4 x 4 wall of 1080p outputs) imports
// with its size and thumbnail, as a server loads it.
TEST_F(MediaListTest, AStillOfAWholeEightKStageImports) {
    const QString path = touch("stage-8k.jpg");
    // 7680 x 4320 is 33,177,600 pixels, exactly half the 66,355,200-pixel bound named in the other
    // tests' reports, and within 16384 on each side, so it must import.
    QImage img(7680, 4320, QImage::Format_RGB32);
    img.fill(QColor(10, 200, 90));
    ASSERT_TRUE(img.save(path, "JPG"));
    ASSERT_TRUE(list()->importMediaFiles(path, 0, 0, 0));
    table()->updateMediaOrder();
    ASSERT_EQ(library().size(), 1);
    const MediaSource p = library().at(0);
    EXPECT_EQ(QSize(p.nativeWidth, p.nativeHeight), QSize(7680, 4320));
    EXPECT_GT(p.thumbnail.pixelColor(p.thumbnail.width() / 2, p.thumbnail.height() / 2).green(), 150);
}

// A FIFO named like a media file (dropped from the desktop or typed in the
// file dialog) blocked the console for ever in open(), and a JPEG whose
// header claims 65,500 x 65,500 grew it by gigabytes on the GUI thread:
// both are refused, the video probe never sees the FIFO, and the rest of
// the import goes on.
TEST_F(MediaListTest, ImportTakesRegularFilesAndBoundedPicturesOnly) {
    const std::string base = dir.str();
    // Both FIFOs carry media suffixes, and one has a non-ASCII name. Each must be refused by name.
    // mkfifo returns 0 on success.
    for (const char* name : {"pipe.mp4", "管道.png"})
        ASSERT_EQ(::mkfifo((base + "/" + name).c_str(), 0600), 0);
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(QColor(90, 90, 90));
    const QString bomb = QString::fromStdString(base + "/bomb.jpg");
    // A real 16 x 16 JPEG is saved first so that every other byte of the file stays valid.
    ASSERT_TRUE(small.save(bomb, "JPG"));
    {
        QFile f(bomb);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // In a baseline JPEG frame header, the FF C0 marker is followed by a 2-byte length and a
        // 1-byte precision. Height is therefore at +5..+6 and width at +7..+8, big-endian, and
        // 0xFFDC is 65500. The marker cannot be at offset 0, where the start-of-image marker sits.
        const int sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
        ASSERT_GT(sof, 0);
        bytes[sof + 5] = bytes[sof + 7] = char(0xFF);  // 65,500 each way
        bytes[sof + 6] = bytes[sof + 8] = char(0xDC);
        // The rewritten bytes have the same length as before, so writing from offset 0 replaces
        // the file contents without truncating.
        f.seek(0);
        f.write(bytes);
    }
    const QString good = png("fine.png");
    // The good picture is chosen last, so the test shows that earlier refusals do not stop it from
    // importing.
    QStringList paths{QString::fromStdString(base + "/pipe.mp4"), QString::fromStdString(base + "/管道.png"), bomb,
                      good};
    prompts.answerPaths(paths);
    prompts.answer(QMessageBox::Ok);
    list()->addSource(1);
    ASSERT_EQ(prompts.calls().size(), 2);
    // Refusals are listed one per line in the order the paths were chosen, after a count of one
    // import and three refusals.
    EXPECT_EQ(prompts.calls()[1].text, QStringLiteral("成功导入1个媒体，3个媒体无法导入\npipe.mp4：不是普通文件\n管道.png：不是普通文件\n"
                                                       "bomb.jpg：65500 × 65500 大于显示服务器可显示的 16384 × 16384"));
    ASSERT_EQ(table()->rowCount(), 1);
    EXPECT_EQ(table()->rowRecord(0).fileName, QStringLiteral("fine.png"));
    // Neither FIFO reached the video probe, not even pipe.mp4, whose suffix marks it as a video.
    EXPECT_TRUE(probe.opened.isEmpty());
}

// Venues keep media as links to a shared disk: a link to a regular file is
// followed and imported; a FIFO, under its own name or behind a link, is
// refused without waiting for a writer.
TEST_F(MediaListTest, ImportFollowsLinksToRegularFilesOnly) {
    const std::string base = dir.str();
    const QString still = png("shared/still.png");
    const QString clip = touch("shared/clip.mp4", std::string(2048, 'v'));
    ASSERT_EQ(::mkfifo((base + "/shared/pipe.mp4").c_str(), 0600), 0);
    std::filesystem::create_directories(dir / "show");
    // The three links in show point at still.png through an absolute target, at clip.mp4 through a
    // relative target resolved from show, and at the FIFO.
    std::filesystem::create_symlink(still.toStdString(), dir / "show" / "still.png");
    std::filesystem::create_symlink("../shared/clip.mp4", dir / "show" / "clip.mp4");
    std::filesystem::create_symlink(base + "/shared/pipe.mp4", dir / "show" / "pipe.mp4");
    const QString show = QString::fromStdString(base + "/show/");
    prompts.answerPaths({show + "still.png", show + "clip.mp4", show + "pipe.mp4",
                         QString::fromStdString(base + "/shared/pipe.mp4")});
    prompts.answer(QMessageBox::Ok);
    list()->addSource(1);
    ASSERT_EQ(prompts.calls().size(), 2);
    // Only the last path component is printed, so the link and the FIFO itself both appear as
    // pipe.mp4.
    EXPECT_EQ(prompts.calls()[1].text, QStringLiteral("成功导入2个媒体，2个媒体无法导入\npipe.mp4：不是普通文件\npipe.mp4：不是普通文件"));
    ASSERT_EQ(table()->rowCount(), 2);
    QMap<QString, MediaSource> byName;
    for (int r = 0; r < table()->rowCount(); ++r) byName.insert(table()->rowRecord(r).fileName, table()->rowRecord(r));
    ASSERT_TRUE(byName.contains("still.png"));
    ASSERT_TRUE(byName.contains("clip.mp4"));
    // Read through the link: the picture's pixels and the clip's size.
    EXPECT_EQ(byName.value("still.png").kind, 1);
    EXPECT_EQ(QSize(byName.value("still.png").nativeWidth, byName.value("still.png").nativeHeight), QSize(64, 48));
    EXPECT_EQ(byName.value("clip.mp4").fileSize, 2048);
    // The record keeps the link's own path, not its target, while the size read is the target's
    // 2048 bytes.
    EXPECT_EQ(byName.value("clip.mp4").path, show + "clip.mp4");
    // Only the clip reached the video probe. The picture and both FIFOs did not.
    EXPECT_EQ(probe.opened.size(), 1);
    expectListMatchesRows();
}

TEST_F(MediaListTest, KeysAreNeverReused) {
    QSet<qint64> keys;
    for (int i = 0; i < 300; ++i) {
        // Each key is stored in the new library entry and in the record data of the row's column 2
        // item before the next draw. Over 300 draws, none may repeat a key already stored.
        const qint64 k = list()->newKey(3);  // only two draws per millisecond
        EXPECT_FALSE(keys.contains(k));
        keys << k;
        appendMedia(QStringLiteral("m%1").arg(i));
        library().last().sourceKey = k;
        // The row's record is replaced with the updated library entry, so the table holds the same
        // key as the library.
        table()->item(table()->rowCount() - 1, 2)->setData(MediaTable::kRecordRole, QVariant::fromValue(library().last()));
    }
}

// Traced from the cases: 分组1 and 分组3 give 分组4, one past the highest rather than the gap at 2. A
// number after the prefix inside a longer name counts, so 12 gives 13. A leading zero, 0 itself,
// or a value past an int contributes nothing, so the result is 分组1.
TEST_F(MediaListTest, FolderNamesCountUp) {
    const struct {
        QStringList existing;
        const char* next;
    } cases[] = {
        {{}, "分组1"},
        {{"分组1", "分组3"}, "分组4"},
        {{"我的分组12"}, "分组13"},
        {{"分组01"}, "分组1"},
        {{"分组0", "other"}, "分组1"},
        {{"分组99999999999"}, "分组1"},  // beyond an int: counts as 0
    };
    for (const auto& c : cases) {
        GConfig::instance().clearProject();
        qint64 key = 500;
        // Keys from 501 upward give each folder its own key.
        for (const QString& n : c.existing) appendFolder(n, ++key);
        EXPECT_EQ(list()->nextFolderName(), QString::fromUtf8(c.next));
        // The add-folder button must use the same name that nextFolderName gives and put the new
        // folder at row 0.
        sidebar->findChild<QPushButton*>("medialistAddfolder")->click();
        EXPECT_EQ(table()->rowRecord(0).path, QString::fromUtf8(c.next));
        EXPECT_EQ(table()->rowRecord(0).kind, MediaTable::kFolderKind);
        expectListMatchesRows();
    }
}

// a.mp4 is already in the library and placed on the stage. The folder import must move that entry
// into the folder rather than add a second one, and notes.txt and B.JPG stay out.
TEST_F(MediaListTest, FolderImportMovesKnownFilesAndSkipsOthers) {
    const QString a = touch("show/a.mp4");
    touch("show/B.JPG");  // the folder import compares suffixes as written
    touch("show/notes.txt");
    const QString c = png("show/c.png");
    appendMedia(a);
    const qint64 oldKey = library().at(0).sourceKey;
    const int placed = place(0);

    prompts.answerPath(QString::fromStdString((dir / "show").string()));
    list()->addSource(3);
    EXPECT_EQ(layout(), QStringList({"[show]", "  " + a, "  " + c}));
    // The folder takes row 0, so the moved entry is at row 1 with the key it had before.
    EXPECT_EQ(library().at(1).sourceKey, oldKey);  // placed copies keep pointing at it
    EXPECT_EQ(GConfig::instance().mediaRecord(placed).sourceKey, oldKey);
    expectListMatchesRows();

    // The same folder again; an empty folder.
    prompts.answerPath(QString::fromStdString((dir / "show").string())).answer(QMessageBox::Ok);
    list()->addSource(3);
    touch("empty/readme.txt");
    prompts.answerPath(QString::fromStdString((dir / "empty").string())).answer(QMessageBox::Ok);
    list()->addSource(3);
    // mid(1) skips the first dialog call. The expected titles show that the first import raised no
    // other box.
    EXPECT_EQ(prompts.titles().mid(1), QStringList({"选择媒体文件夹", "文件夹已存在", "选择媒体文件夹", "媒体文件为空"}));
    EXPECT_EQ(prompts.texts().at(2), "您要添加的文件夹show已经存在");
    EXPECT_EQ(prompts.texts().at(4), "当前文件夹内没有媒体文件");
    // Neither later import added rows: still the folder and its two members.
    EXPECT_EQ(table()->rowCount(), 3);
}

TEST_F(MediaListTest, AFolderImportNamesTheFilesThatFailed) {
    touch("mixed/noinfo.mp4");
    png("mixed/fine.png");
    prompts.answerPath(QString::fromStdString((dir / "mixed").string())).answer(QMessageBox::Ok);
    list()->addSource(3);
    ASSERT_EQ(prompts.calls().size(), 2);
    EXPECT_EQ(prompts.calls()[1].title, QStringLiteral("导入完毕"));
    EXPECT_EQ(prompts.calls()[1].text, QStringLiteral("成功导入1个媒体，1个媒体无法导入\nnoinfo.mp4：读不出视频的尺寸和时长"));
}

TEST_F(MediaListTest, CancelledReimportKeepsRowsItNeverReached) {
    QStringList files;
    // All three files are top-level rows before the folder import tries to move them, so a cancel
    // part-way must leave the unreached row in place.
    for (const char* n : {"x1.mp4", "x2.mp4", "x3.mp4"}) files << touch(std::string("set/") + n);
    for (const QString& f : files) appendMedia(f);
    window.cancelAfter = 2;
    prompts.answerPath(QString::fromStdString((dir / "set").string()));
    list()->addSource(3);
    // Two re-imported into the folder; the third keeps its old row.
    EXPECT_EQ(layout(), QStringList({"[set]", "  " + files[0], "  " + files[1], files[2]}));
    expectListMatchesRows();
}

TEST_F(MediaListTest, FailedReimportSurvivesTheNextDrop) {
    const QString broken = touch("noinfo.mp4");
    const QString other = touch("other.mp4");
    const QString later = touch("later.mp4");
    // Both files are already in the library, so the drop below re-imports them over their own
    // rows.
    appendMedia(broken);
    appendMedia(other);
    // Dropped again: the file fails, its row stays, and the box names it.
    prompts.answer(QMessageBox::Ok);
    list()->addOutFiles({broken, other}, 2, false);
    EXPECT_EQ(layout(), QStringList({broken, other}));
    ASSERT_EQ(prompts.calls().size(), 1);
    EXPECT_EQ(prompts.calls()[0].title, QStringLiteral("导入完毕"));
    EXPECT_EQ(prompts.calls()[0].text, QStringLiteral("成功导入1个媒体，1个媒体无法导入\nnoinfo.mp4：读不出视频的尺寸和时长"));
    // The next drop does not take it away.
    list()->addOutFiles({later}, 0, false);
    // The new file goes to the top, while the row whose re-import failed keeps its place.
    EXPECT_EQ(layout(), QStringList({later, broken, other}));
    expectListMatchesRows();
}

TEST_F(MediaListTest, NothingElseStartsWhileAnImportRuns) {
    appendMedia("keep");
    const QString first = touch("first.mp4");
    const QString second = touch("second.mp4");
    const QString sneaked = touch("sneaked.mp4");
    selectRows({0});
    int tries = 0;
    window.onProgress = [&] {
        // The tries counter lets the actions below run only on the first progress step. Each must
        // be ignored while the drop runs: deleting the selected row, adding a folder, a second
        // drop, a dialog import and a Delete key release.
        if (tries++) return;
        // The operator (or a drop) acts while the import's loop turns.
        list()->delSource();
        list()->addFolder();
        list()->addOutFiles({sneaked}, 0, false);
        list()->addSource(1);
        QKeyEvent del(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(table(), &del);
    };
    list()->addOutFiles({first, second}, 1, false);
    // keep survives although it was selected for deletion, and the sneaked file never arrives.
    EXPECT_EQ(layout(), QStringList({"keep", first, second}));
    EXPECT_TRUE(prompts.calls().isEmpty());
    expectListMatchesRows();
}

TEST_F(MediaListTest, DropIntoAFolderGoesAfterItsMembers) {
    appendFolder("F", 9);
    appendMedia("f1", 9);
    appendMedia("top");
    const QString dropped = touch("new.mp4");
    // The drop lands on folder row 0 with the last argument true, and the file goes after the
    // folder's member f1.
    list()->addOutFiles({dropped}, 0, true);
    EXPECT_EQ(layout(), QStringList({"[F]", "  f1", "  " + dropped, "top"}));
    // One file is reported as 1/1 exactly once.
    EXPECT_EQ(window.calls.filter("1/1").size(), 1);
    expectListMatchesRows();
}

TEST_F(MediaListTest, AFileNamedTwiceInOneDropIsOneRow) {
    // New to the library, and already held by it: one row either way, with
    // a key of its own.
    const QString fresh = png("fresh.png");
    const QString held = png("held.png");
    list()->addOutFiles({held}, 0, false);
    ASSERT_EQ(layout(), QStringList({held}));
    const qint64 heldKey = table()->rowRecord(0).sourceKey;
    // Four names but two files. The key set has size 2 only when held kept heldKey and fresh got a
    // different key.
    list()->addOutFiles({fresh, held, fresh, held}, 1, false);
    EXPECT_EQ(layout(), QStringList({fresh, held}));
    QSet<qint64> keys;
    for (int r = 0; r < table()->rowCount(); ++r) keys << table()->rowRecord(r).sourceKey;
    EXPECT_EQ(keys.size(), 2);
    EXPECT_TRUE(keys.contains(heldKey));
    expectListMatchesRows();
}

TEST_F(MediaListTest, DeletionChecksPlacedMedia) {
    struct Case {
        const char* what;
        bool placed;
        bool locked;
        QMessageBox::StandardButton answer;  // NoButton: no question expected
        QStringList after;
        const char* title;
    };
    // Each case deletes row a and keeps b. Placed puts a copy on layer 3, and locked locks that
    // layer. Unused deletes without asking, No keeps a, Yes deletes, and locked refuses with an
    // error box.
    const Case cases[] = {
        {"unused", false, false, QMessageBox::NoButton, {"b"}, nullptr},
        {"used, no", true, false, QMessageBox::No, {"a", "b"}, "删除确认"},
        {"used, yes", true, false, QMessageBox::Yes, {"b"}, "删除确认"},
        {"locked", true, true, QMessageBox::Ok, {"a", "b"}, "删除错误"},
    };
    for (const Case& c : cases) {
        GConfig& config = GConfig::instance();
        config.clearProject();
        appendMedia("a");
        appendMedia("b");
        int id = 0;
        if (c.placed) {
            id = place(0, 3);
            // The placed copy's file name is set to a, the name the question lists.
            config.media()[id].fileName = "a";
        }
        LockedLayers locks(c.locked ? QList<int>{3} : QList<int>{});
        config.setTimeAxisHooks(&locks);
        prompts.clear();
        if (c.answer != QMessageBox::NoButton) prompts.answer(c.answer);
        selectRows({0});
        list()->delSource();
        // The hooks are reset before locks leaves scope at the end of the iteration.
        config.setTimeAxisHooks(nullptr);

        EXPECT_EQ(layout(), c.after) << c.what;
        if (c.title) {
            ASSERT_EQ(prompts.calls().size(), 1) << c.what;
            EXPECT_EQ(prompts.calls()[0].title, QString::fromUtf8(c.title));
        } else {
            EXPECT_TRUE(prompts.calls().isEmpty()) << c.what;
        }
        // QString::fromUtf8(nullptr) gives a null string, so the unused case skips this block.
        if (QString::fromUtf8(c.title) == "删除确认") {
            EXPECT_EQ(prompts.calls()[0].text, "以下媒体文件已被应用：\na\n是否确定删除？");
            EXPECT_EQ(prompts.calls()[0].defaultButton, QMessageBox::No);
        }
        if (c.locked) {
            EXPECT_EQ(prompts.calls()[0].text, "以下媒体文件已被应用且在图层被锁定：\na\n");
        }
        // The placed copy goes with its library entry, only then.
        EXPECT_EQ(config.mediaSource(id) != nullptr, c.placed && c.after.contains("a")) << c.what;
        expectListMatchesRows();
    }
}

TEST_F(MediaListTest, DeletingAFolderTakesOnlyItsMembers) {
    appendFolder("F", 21);
    appendMedia("f1", 21);
    appendMedia("f2", 21);
    appendFolder("G", 22);
    appendMedia("g1", 22);
    appendMedia("top");
    selectRows({0});
    // Selecting the folder row and deleting it must take the folder with its members f1 and f2,
    // while G, its member and top stay.
    QTest::keyClick(table(), Qt::Key_Delete, Qt::ShiftModifier);  // with a modifier: nothing
    EXPECT_EQ(table()->rowCount(), 6);
    // A release without its press on the table (one typed in an editor)
    // deletes nothing; a whole key stroke on the table does.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(table(), &release);
    EXPECT_EQ(table()->rowCount(), 6);
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_EQ(layout(), QStringList({"[G]", "  g1", "top"}));
    // A deletion marks the project unsaved.
    EXPECT_FALSE(GConfig::instance().isSaved());
    expectListMatchesRows();
}

TEST_F(MediaListTest, GreyEntriesOnlyResetTheBox) {
    auto* box = sidebar->findChild<QComboBox*>("medialistCombobox");
    ASSERT_NE(box, nullptr);
    // The box has 12 entries, indices 0 to 11. Entry 4 is a grey one, and choosing it only sets
    // the box back to 0.
    EXPECT_EQ(box->count(), 12);
    EXPECT_EQ(box->itemText(4), "添加文字");
    box->setCurrentIndex(4);
    list()->addSource(4);
    EXPECT_EQ(box->currentIndex(), 0);
    // Index 12 is one past the last entry, and it opens nothing and adds no row.
    list()->addSource(12);
    EXPECT_TRUE(prompts.calls().isEmpty());
    EXPECT_EQ(table()->rowCount(), 0);
}

}  // namespace
