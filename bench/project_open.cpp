// Opening a large, honest project in the console's main window: up to 200
// layers with 10 pictures or 10 videos each, written from the file layout.
// Prints the time the open takes over several turns; run offscreen
// (QT_QPA_PLATFORM=offscreen) or on a test X server.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

#include "timeaxisrows.h"
#include "turns.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/stylesheet.h"
#include "kestrane/timeaxiswidget.h"
#include "velmar/MediaLibrary.h"

namespace {

// Builds a project file in memory, placing each media by its id: layer = (id-1)/perLayer and slot
// = (id-1)%perLayer. For example, with perLayer 10, id 23 gets layer 2 and slot 2, so it starts at
// 10000 ms with x 200, y 20 and a layer field of 10.
QByteArray bigProject(const QString& file, int kind, int layers, int perLayer) {
    Bytes media;
    const int count = layers * perLayer;
    media.u32(uint32_t(count));
    // Ids run from the highest down to 1, and each media blob is written after its id.
    for (int id = count; id >= 1; --id) {
        const int layer = (id - 1) / perLayer;
        const int slot = (id - 1) % perLayer;
        MediaSource m;
        m.kind = kind;
        m.path = file;
        m.fileName = QFileInfo(file).fileName();
        // Slots are 5000 ms apart and each media lasts 4000 ms, so the media on one layer never
        // overlap.
        m.start = slot * 5000;
        m.duration = 4000;
        m.x = 100 * slot;
        m.y = 10 * layer;
        m.width = 320;
        m.height = 180;
        m.nativeWidth = 32;
        m.nativeHeight = 18;
        // Each layer takes five row indices, which matches the layers*5 written later and the row
        // count checked in main.
        m.layer = layer * 5;
        m.id = id;
        m.sourceKey = 1;
        EffectKey key;
        key.id = 1;
        key.kind = kestrane::EffectOpacity;
        key.time = 1000;
        key.value1 = 0.5;
        m.effects.insert(1, key);
        media.i32(id).bytes(m.toBlob());
    }
    Bytes b;
    // The media table goes in first as raw bytes, carrying its own count.
    b.raw(media.data());
    DeviceRecord d;
    d.name = QStringLiteral("屏");
    d.serverIp = QStringLiteral("198.18.1.2");
    d.width = 1920;
    d.height = 1080;
    d.outputIndex = 1;
    d.stageX = 0;
    d.stageY = 0;
    b.u32(1).i32(1).bytes(d.toBlob());
    b.i32(layers * 5);
    MediaSource entry;
    entry.kind = kind;
    entry.path = file;
    entry.fileName = QFileInfo(file).fileName();
    entry.sourceKey = 1;
    b.u32(1).bytes(entry.toBlob());
    // With perLayer 10 this writes 60000, 0 and 50000; 50000 is just past the end of the last
    // media, which finishes at 49000 ms.
    b.i32(perLayer * 5000 + 10000).i32(0).i32(perLayer * 5000);
    b.u32(uint32_t(layers));
    // One colour string per layer.
    for (int l = 0; l < layers; ++l) b.str(QStringLiteral("#3a6ea5"));
    b.u32(0).u32(0).u32(0);
    b.u32(uint32_t(layers * 5));
    for (int l = 0; l < layers; ++l) {
        // Layer names count from 1.
        timeAxisLayerRows(b, QStringLiteral("图层%1").arg(l + 1));
    }
    b.u32(0).u32(0).u32(0);
    b.f64(0.25).i32(0).i32(0);
    b.i32(3).i32(0).boolean(false).i32(0);
    b.u32(0).u32(0);
    b.u32(0).i8(1);
    b.u32(0xCC0D8983u);
    return b.data();
}

// The process's resident memory in MiB, after handing freed heap back to
// the system so that what a closed project left in the allocator's free
// lists does not count; -1 when /proc cannot be read.
double residentMiB() {
    // Passing 0 asks glibc to keep no padding when it releases free heap.
    malloc_trim(0);
    double kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // Reads line by line until VmRSS parses; if it never does, kib stays -1.
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
        std::fclose(f);
    }
    // Converts kB to MiB, so 2048 kB gives 2.
    return kib < 0 ? -1 : kib / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quiet = bench::reportLoad("bench_project_open");
    (void)quiet;
    QTemporaryDir dir;
    // Set before QApplication exists, so the console's configuration lands under the temporary
    // folder and not the user's.
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
    kestrane::initPictures();
    // The window as the operator sees it: every widget polished by the
    // console's own style sheet.
    if (!kestrane::applyStyleSheet(app)) std::fprintf(stderr, "the console's style sheet could not be read\n");
    MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });

    const QString picture = dir.path() + QStringLiteral("/p.png");
    // Its 32 x 18 size matches the nativeWidth and nativeHeight written by bigProject.
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(picture);
    // A short clip for the rows of videos; without the ffmpeg tool they are left out.
    const QString clip = dir.path() + QStringLiteral("/c.mp4");
    const QString make = QStringLiteral("ffmpeg -v error -y -f lavfi -i testsrc=size=64x36:rate=25 -t 1 -pix_fmt yuv420p '%1'")
                             .arg(clip);
    // Counts as made only when the shell command returns 0 and the file really exists.
    const bool haveClip = std::system(make.toLocal8Bit().constData()) == 0 && QFile::exists(clip);

    MainWidget window;
    window.resize(1280, 800);
    window.show();
    // A few event passes let the shown window lay out before anything is timed.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    // Writes the bytes into the temporary folder and returns the full path.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    };
    // Each turn opens its project after a small one, so that each clears the same.
    const QString small = write(QStringLiteral("small.vadra"), bigProject(picture, 1, 1, 1));

    struct Size {
        int kind;  // 1 pictures, 0 videos
        int layers;
        int perLayer;
    };
    QList<Size> sizes = {{1, 20, 10}, {1, 100, 10}, {1, 200, 10}};
    // Video sizes are added only when the clip was made.
    if (haveClip) sizes.append({{0, 20, 10}, {0, 200, 10}});
    constexpr int kTurns = 3;
    for (const Size& size : sizes) {
        const QString path =
            write(QStringLiteral("big%1_%2.vadra").arg(size.layers).arg(size.kind),
                  bigProject(size.kind == 1 ? picture : clip, size.kind, size.layers, size.perLayer));
        bench::Turns open, settled, memory, previews;
        bool allLoaded = true;
        for (int turn = 0; turn < kTurns; ++turn) {
            GConfig::instance().setSaved(true);
            // Opening the small project first means each big open replaces the same small show.
            window.openProjectPath(small, nullptr);
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            GConfig::instance().setSaved(true);
            // Taken once the small project has settled, so the memory figure is the big project's
            // growth over it.
            const double before = residentMiB();
            QElapsedTimer t;
            t.start();
            bool loaded = false;
            window.openProjectPath(path, &loaded);
            // Covers only the open call; the settled figure also includes the event passes that
            // follow.
            open.add(double(t.elapsed()));
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            settled.add(double(t.elapsed()));
            memory.add(residentMiB() - before);
            // Read after settling, so it counts the preview media still open at that point.
            previews.add(double(velmar::LiveMediaCount()));
            // A turn counts as whole only if the open reported loaded, every media arrived and
            // every row exists; for 200 x 10 that means 2000 media and 1000 rows.
            allLoaded = allLoaded && loaded && GConfig::instance().media().size() == size.layers * size.perLayer &&
                        window.timeAxisWidget()->layerRowCount() == size.layers * 5;
        }
        std::printf("%d layers x %d %s: %s\n", size.layers, size.perLayer, size.kind == 1 ? "pictures" : "videos",
                    allLoaded ? "loaded whole every turn" : "NOT LOADED WHOLE");
        open.print("open", "ms", "%.0f");
        settled.print("open and settled", "ms", "%.0f");
        memory.print("memory the show holds (resident, after settling, over the small project's)", "MiB", "%.0f");
        previews.print("preview media open after settling", "", "%.0f");
        std::fflush(stdout);
    }
    GConfig::instance().setSaved(true);
    return 0;
}
