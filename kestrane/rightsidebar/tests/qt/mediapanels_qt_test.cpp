// The media property panel, its scroll area, the media sidebar, and the
// library with the real media rendering library on files made by ffmpeg.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "kestrane/mediaattribute.h"
#include "kestrane/mediascrollarea.h"
#include "panelfixture.h"
#include "support/HostilePictures.h"

namespace {

class MediaPanelsTest : public PanelTest {
protected:
    MediaAttribute* panel() const { return sidebar->propertyPanel()->panel(); }
    QString text(const char* name) const {
        if (auto* l = panel()->findChild<QLabel*>(name)) return l->text();
        if (auto* e = panel()->findChild<QLineEdit*>(name)) return e->text();
        ADD_FAILURE() << "no field " << name;
        return {};
    }
    int addPlaced(int kind, int start, int duration, qint64 size, double x, double y) {
        MediaSource m;
        m.kind = kind;
        m.path = "/shows/clip.mp4";
        m.fileName = "clip.mp4";
        m.folderPath = "/shows";
        m.start = start;
        m.duration = duration;
        m.fileSize = size;
        m.nativeWidth = 1920;
        m.nativeHeight = 1080;
        m.width = 1920.5;
        m.height = 1080;
        m.x = x;
        m.y = y;
        GConfig& c = GConfig::instance();
        const int id = c.nextMediaId();
        m.id = id;
        c.media().insert(id, m);
        return id;
    }
};

TEST_F(MediaPanelsTest, FreshPanelIsEmpty) {
    EXPECT_EQ(text("attributeName"), "媒体信息");
    for (const char* f : {"fileName", "fileSize", "fileDir", "fileWidth", "fileHeight", "fileDuration", "startTime",
                          "endTime", "duration", "width", "height", "x", "y", "z"})
        EXPECT_EQ(text(f), "") << f;
    EXPECT_EQ(text("startTime_2"), "100");
    EXPECT_TRUE(panel()->findChild<QCheckBox*>("loopPlay")->isChecked());
    EXPECT_TRUE(panel()->findChild<QCheckBox*>("loopPlay_3")->isChecked());
    EXPECT_FALSE(panel()->findChild<QCheckBox*>("loopPlay_2")->isChecked());
    EXPECT_FALSE(panel()->findChild<QLineEdit*>("startTime")->isEnabled());
    EXPECT_TRUE(panel()->findChild<QLineEdit*>("z")->isEnabled());
    EXPECT_TRUE(panel()->findChild<QPushButton*>("openFolder")->isEnabled());
}

TEST_F(MediaPanelsTest, ShowsAPlacedItem) {
    const struct {
        int kind;
        int start, duration;
        int natural;
        qint64 size;
        double x, y;
        const char* title;
        QStringList values;  // fileSize fileDuration startTime endTime duration width x y x_2 y_2 z
    } cases[] = {
        {0, 65000, 10000, -1, 1023, -2.5, 2.5, "视频信息",
         {"1023B", "00:00", "01:05", "01:15", "00:10", "1920.5", "-2", "3", "-2", "3", "0"}},
        {1, 0, 30000, 7000, 1536, 10.4, -0.5, "图片信息",
         {"1.50K", "-", "00:00", "00:30", "00:30", "1920.5", "10", "0", "10", "0", "0"}},
    };
    for (const auto& c : cases) {
        const int id = addPlaced(c.kind, c.start, c.duration, c.size, c.x, c.y);
        GConfig::instance().mediaSource(id)->naturalLength = c.natural;
        sidebar->showMediaAttribute(id, false);
        EXPECT_EQ(text("attributeName"), QString::fromUtf8(c.title));
        EXPECT_EQ(text("fileName"), "clip.mp4");
        EXPECT_EQ(text("fileDir"), "/shows");
        EXPECT_EQ(text("fileWidth"), "1920");
        const char* fields[] = {"fileSize", "fileDuration", "startTime", "endTime", "duration", "width",
                                "x",        "y",            "x_2",       "y_2",     "z"};
        for (int i = 0; i < 11; ++i) EXPECT_EQ(text(fields[i]), c.values.at(i)) << fields[i];
    }
    // An unknown id leaves the fields; 0 clears them.
    panel()->showMedia(999);
    EXPECT_EQ(text("fileName"), "clip.mp4");
    panel()->showMedia(0);
    EXPECT_EQ(text("attributeName"), "媒体信息");
    EXPECT_EQ(text("fileName"), "");
    EXPECT_EQ(text("x_2"), "");
}

TEST_F(MediaPanelsTest, OpenFolderShowsTheFile) {
    QStringList shown;
    const auto old = MediaAttribute::setFileShower([&](const QString& p) { shown << p; });
    panel()->openFolder();  // nothing remembered yet
    const int id = addPlaced(0, 0, 1000, 1, 0, 0);
    panel()->showMedia(id);
    panel()->findChild<QPushButton*>("openFolder")->click();
    panel()->showMedia(0);  // still the last item
    panel()->openFolder();
    GConfig::instance().media().remove(id);
    panel()->openFolder();  // gone: nothing
    MediaAttribute::setFileShower(old);
    EXPECT_EQ(shown, QStringList({"/shows/clip.mp4", "/shows/clip.mp4"}));
}

TEST_F(MediaPanelsTest, ScrollAreaKeepsThePanelAsWideAsItself) {
    MediaScrollArea area;
    area.show();
    area.setStyleSheet("QScrollArea {background:red;}");
    EXPECT_NE(area.widget(), area.panel());  // taken in once the loop turns
    QCoreApplication::processEvents();
    EXPECT_EQ(area.widget(), area.panel());
    EXPECT_TRUE(area.styleSheet().startsWith(".MediaScrollArea"));
    const int h = area.panel()->height();
    area.resize(410, 300);
    EXPECT_EQ(area.panel()->width(), 410);
    EXPECT_EQ(area.panel()->height(), h);
    area.resize(250, 300);
    EXPECT_EQ(area.panel()->width(), 250);
}

TEST_F(MediaPanelsTest, SidebarPages) {
    auto* pages = sidebar->pages();
    const QList<QPushButton*> b = sidebar->buttons();
    ASSERT_EQ(b.size(), 3);
    EXPECT_TRUE(b[1]->isHidden());
    // The checked button clicked again stays checked.
    b[0]->click();
    EXPECT_TRUE(b[0]->isChecked());
    EXPECT_EQ(pages->currentIndex(), 0);
    // Refreshing the properties without switching keeps the library.
    const int id = addPlaced(1, 0, 1000, 5, 0, 0);
    GConfig::instance().showMediaLater(id, false);
    ASSERT_TRUE(spinUntil([this] { return text("fileName") == "clip.mp4"; }));
    EXPECT_EQ(pages->currentIndex(), 0);
    GConfig::instance().showMediaLater(id, true);
    ASSERT_TRUE(spinUntil([&] { return pages->currentIndex() == 2; }));
    EXPECT_EQ(QList<bool>({b[0]->isChecked(), b[1]->isChecked(), b[2]->isChecked()}), QList<bool>({false, false, true}));
    // A cleared project goes back to the library.
    GConfig::instance().clearProject();
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_TRUE(b[0]->isChecked());
    EXPECT_FALSE(b[2]->isChecked());
}

// The real media rendering library on files made by ffmpeg.
class RealProbeTest : public MediaPanelsTest {
protected:
    void SetUp() override {
        MediaPanelsTest::SetUp();
        list()->setVideoProbe(nullptr);
    }
};

TEST_F(RealProbeTest, ImportsVideosAndPictures) {
    const QString clip = makeMedia("clip.mp4", "-f lavfi -i testsrc=size=322x240:rate=25 -t 2.4 -pix_fmt yuv420p");
    const QString shortClip = makeMedia("short.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.5 -pix_fmt yuv420p");
    const QString pic = makeMedia("still.png", "-f lavfi -i color=c=0x3366CC:s=64x48,format=rgb24 -frames:v 1");
    const QString upper = makeMedia("X.JPG", "-f lavfi -i color=c=0xCC3333:s=32x24 -frames:v 1");
    const QString fake = QString::fromStdString((dir / "fake.mp4").string());
    std::ofstream(fake.toStdString()) << "this is text, not a video";

    prompts.answerPaths({clip, shortClip, pic, upper, fake}).answer(QMessageBox::Ok);
    list()->addSource(1);
    ASSERT_EQ(prompts.calls().size(), 2);
    EXPECT_EQ(prompts.calls()[1].text,
              "成功导入4个媒体，1个媒体无法导入\nfake.mp4：无法作为视频打开（不是可播放的视频，或画面超过显示服务器可播放"
              "的 8192 × 4352 像素）");

    QMap<QString, MediaSource> byName;
    for (const MediaSource& m : library()) byName.insert(m.fileName, m);
    ASSERT_EQ(byName.size(), 4);
    const MediaSource v = byName.value("clip.mp4");
    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(QSize(v.nativeWidth, v.nativeHeight), QSize(322, 240));
    EXPECT_EQ(v.duration, 2000);
    // The thumbnail shows the test picture, not one flat colour.
    QSet<QRgb> colours;
    for (int y = 4; y < v.thumbnail.height() - 4; y += 3)
        for (int x = 4; x < v.thumbnail.width() - 4; x += 3) colours << v.thumbnail.pixel(x, y);
    EXPECT_GT(colours.size(), 8);
    EXPECT_EQ(byName.value("short.mp4").duration, 1000);
    EXPECT_EQ(byName.value("still.png").kind, 1);
    EXPECT_EQ(QSize(byName.value("still.png").nativeWidth, byName.value("still.png").nativeHeight), QSize(64, 48));
    EXPECT_EQ(byName.value("X.JPG").kind, 1);  // chosen in the dialog: the suffix case does not matter
    expectListMatchesRows();
}

// A still as large as the largest video (8192 x 4352) of noise, which no
// encoder makes small and whose decode takes seconds, imports as a display
// server shows it.
TEST_F(RealProbeTest, AWallSizedNoiseStillImports) {
    const QString noise = QString::fromStdString((dir / "noise.png").string());
    int status = -1;
    const std::string made = testsupport::RunShell(
        "head -c " + std::to_string(8192 * 4352 * 3) +
            " /dev/urandom | ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 8192x4352 -i - "
            "-compression_level 0 -pred none -frames:v 1 '" + noise.toStdString() + "' 2>&1",
        &status);
    ASSERT_EQ(status, 0) << made;
    ASSERT_GT(QFileInfo(noise).size(), 95 * 1000 * 1000);
    prompts.answerPaths({noise});
    list()->addSource(1);
    // No box: nothing was refused.
    EXPECT_EQ(prompts.calls().size(), 1);
    ASSERT_EQ(library().size(), 1);
    const MediaSource n = library().at(0);
    EXPECT_EQ(n.fileName, QStringLiteral("noise.png"));
    EXPECT_EQ(n.kind, 1);
    EXPECT_EQ(QSize(n.nativeWidth, n.nativeHeight), QSize(8192, 4352));
    // The thumbnail shows the noise (grey on average), not the empty canvas.
    const int middle = qGray(n.thumbnail.pixel(n.thumbnail.width() / 2, n.thumbnail.height() / 2));
    EXPECT_GT(middle, 80);
    EXPECT_LT(middle, 180);
    expectListMatchesRows();
}

// Each picture past a display server's bounds is refused with its name and
// the bound it passes; the rest of the import goes on.
TEST_F(RealProbeTest, EachRefusedPictureNamesTheBoundItPasses) {
    const auto write = [&](const char* name, const std::string& bytes) {
        const QString path = QString::fromStdString((dir / name).string());
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    };
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } refused[] = {
        {"huge.png", testsupport::PngOfZeros(20000, 20000), "20000 × 20000 大于显示服务器可显示的 16384 × 16384"},
        {"wide.png", testsupport::PngOfZeros(16384, 5000), "16384 × 5000 超过显示服务器可显示的 66,355,200 像素"},
        {"text.png", "this is text", "不是显示服务器可显示的图片（BMP、JPEG、PNG、GIF），或图片头未给出尺寸"},
    };
    QStringList paths;
    QString report = QStringLiteral("成功导入1个媒体，4个媒体无法导入");
    for (const auto& r : refused) {
        paths << write(r.name, r.bytes);
        report += QStringLiteral("\n%1：%2").arg(QString::fromUtf8(r.name), QString::fromUtf8(r.why));
    }
    // A file larger than any picture a server reads, its start an honest PNG.
    const QString big = write("big.png", testsupport::PngOfZeros(64, 64));
    ASSERT_EQ(::truncate(big.toStdString().c_str(), off_t(300) << 20), 0);
    paths << big;
    report += QStringLiteral("\nbig.png：文件大于显示服务器可读取的 254 MiB");
    paths << makeMedia("small.png", "-f lavfi -i color=c=0x3366CC:s=64x48,format=rgb24 -frames:v 1");

    prompts.answerPaths(paths).answer(QMessageBox::Ok);
    list()->addSource(1);
    ASSERT_EQ(prompts.calls().size(), 2);
    EXPECT_EQ(prompts.calls()[1].text.toStdString(), report.toStdString());
    ASSERT_EQ(library().size(), 1);
    EXPECT_EQ(library().at(0).fileName, QStringLiteral("small.png"));
    expectListMatchesRows();
}

// Another program swaps a media file's name between the file and a FIFO
// while the operator imports it, over and over: each import reads what it
// opened or refuses it, and none waits for a writer. A watchdog releases
// an import that waits (by opening the FIFO for writing), so that the test
// ends and counts it.
TEST_F(RealProbeTest, ANameSwappedWithAFifoNeverHoldsTheImport) {
    using namespace std::chrono;
    const std::string base = dir.str();
    const std::string fifo = base + "/only.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Swapped {
        std::string master;  // the regular file the name points to half the time
        std::string name;
    };
    const Swapped swapped[] = {
        {makeMedia("master.mp4", "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.4 -pix_fmt yuv420p").toStdString(),
         base + "/swap.mp4"},
        {makeMedia("master.png", "-f lavfi -i color=c=0x3366CC:s=64x48,format=rgb24 -frames:v 1").toStdString(),
         base + "/swap.png"},
    };
    std::atomic<bool> stop{false};
    std::atomic<unsigned> swaps{0};
    std::thread swapper([&] {
        for (unsigned n = 0; !stop.load(); swaps = ++n) {
            for (const Swapped& s : swapped) {
                const std::string tmp = s.name + ".tmp";
                ::unlink(tmp.c_str());
                // Hard links: one FIFO throughout, which the watchdog can open.
                if (::link(n % 2 ? fifo.c_str() : s.master.c_str(), tmp.c_str()) == 0)
                    ::rename(tmp.c_str(), s.name.c_str());
            }
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(QString::fromStdString(swapped[1].name)); }, 10000));
    std::atomic<int> round{0};
    std::atomic<int> held{0};
    std::thread watchdog([&] {
        int seen = -1;
        auto since = steady_clock::now();
        while (!stop.load()) {
            const int r = round.load();
            if (r != seen) {
                seen = r;
                since = steady_clock::now();
            } else if (steady_clock::now() - since > seconds(20)) {
                ++held;
                since = steady_clock::now();
            }
            if (held.load() > 0)
                if (const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
            std::this_thread::sleep_for(milliseconds(10));
        }
    });
    const QStringList names{QString::fromStdString(swapped[0].name), QString::fromStdString(swapped[1].name)};
    int longest = 0;
    int imported = 0;
    for (int r = 0; r < 150; ++r) {
        // The names have changed since the last round, however busy the machine.
        const unsigned seen = swaps.load();
        ASSERT_TRUE(spinUntil([&] { return swaps.load() > seen + 1; }, 10000));
        // A box follows an import with a refusal only.
        prompts.clear();
        prompts.answerPaths(names).answer(QMessageBox::Ok);
        const auto began = steady_clock::now();
        list()->addSource(1);
        longest = std::max(longest, int(duration_cast<milliseconds>(steady_clock::now() - began).count()));
        ++round;
        // Whatever was imported was read from a regular file.
        for (const MediaSource& m : library()) EXPECT_GT(m.nativeWidth, 0) << m.path.toStdString();
        imported += table()->rowCount();
        // Gone again, so that the next round imports the same names anew.
        table()->setRowCount(0);
        table()->updateMediaOrder();
    }
    prompts.clear();
    stop = true;
    swapper.join();
    watchdog.join();
    EXPECT_EQ(held.load(), 0) << "imports that waited for a writer";
    std::printf("150 imports of two swapped names: %d files imported, the longest import took %d ms\n", imported,
                longest);
}

TEST_F(RealProbeTest, SidebarWithMediaScreenshot) {
    QFile qss(QStringLiteral(SV_SOURCE_DIR "/kestrane/app/qss.css"));
    ASSERT_TRUE(qss.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(qss.readAll()));

    const QString clip = makeMedia("opening.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -pix_fmt yuv420p");
    const QString pic = makeMedia("backdrop.png", "-f lavfi -i color=c=0x3366CC:s=64x48,format=rgb24 -frames:v 1");
    const QString dropped = makeMedia("dropped.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25 -t 1 -pix_fmt yuv420p");
    prompts.answerPaths({clip, pic});
    // Through the add box, as the operator picks its entry.
    auto* box = sidebar->findChild<QComboBox*>("medialistCombobox");
    ASSERT_NE(box, nullptr);
    emit box->activated(1);
    ASSERT_EQ(table()->rowCount(), 2);

    sidebar->findChild<QPushButton*>("medialistAddfolder")->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(table()->rowRecord(0).kind, MediaTable::kFolderKind);
    // A file dropped from the desktop onto the middle of the folder row goes in.
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(dropped)});
    dropAt(&urls, QPoint(20, 11), Qt::CopyAction);
    // The two imports each went to the top; the folder above the selected new rows.
    EXPECT_EQ(layout(), QStringList({"[分组1]", "  " + dropped, pic, clip}));
    EXPECT_EQ(table()->rowRecord(1).folderKey, table()->rowRecord(0).folderKey);
    expectListMatchesRows();

    sidebar->resize(320, 360);
    table()->clearSelection();
    QCoreApplication::processEvents();
    const QImage shot = sidebar->grab().toImage();
    const QString out = QStringLiteral(SV_BINARY_DIR "/artefacts/media_panels.png");
    QDir().mkpath(QFileInfo(out).absolutePath());
    ASSERT_TRUE(shot.save(out));

    // Read back: the panel background and the thumbnails' own pixels.
    const QImage back(out);
    ASSERT_FALSE(back.isNull());
    const QPoint tableOrigin = table()->mapTo(sidebar.get(), QPoint(0, 0));
    const QColor panelColour = back.pixelColor(tableOrigin + QPoint(150, table()->height() - 5));
    EXPECT_EQ(panelColour, QColor("#343434"));
    // Row 3's thumbnail (a top-level video): many colours in its cell.
    const int rowTop = table()->rowViewportPosition(3) + table()->viewport()->mapTo(sidebar.get(), QPoint(0, 0)).y();
    QSet<QRgb> colours;
    for (int y = rowTop + 6; y < rowTop + 34; y += 2)
        for (int x = tableOrigin.x() + 8; x < tableOrigin.x() + 50; x += 2) colours << back.pixel(x, y);
    EXPECT_GT(colours.size(), 8);
}

}  // namespace
