// The console's longest GUI stall, in the whole main window:
//  - while the stage zooms step by step over three 7680 x 4320 stills that
//    cover it (PNG, then JPEG), each step a Ctrl+wheel notch as the
//    operator turns it, from 12.5 % to 100 % and back;
//  - while a show starts whose videos (one a layer, their bars starting
//    around the play head) open their previews: from ▶ for 8 s.
// A 5 ms timer on the GUI thread measures it: the longest gap between two
// of its ticks, less 5 ms. Each part prints the load average it started at
// (/proc/loadavg) and its figures over several turns.
//
//   QT_QPA_PLATFORM=offscreen bench_console_stalls [--turns N] [--videos N] [--only zoom|play]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "turns.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#if __has_include("kestrane/picturecache.h")
#include "kestrane/picturecache.h"
#define HAVE_PICTURE_CACHE 1
#endif

namespace {

// The longest gap between two ticks of a 5 ms timer, less the 5 ms.
class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0) m_longest = std::max(m_longest, now - m_last - kTickMs);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop() {
        m_timer.stop();
        return double(std::max<qint64>(0, m_longest));
    }

private:
    static constexpr int kTickMs = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A still of noise over gradients: as heavy to decode as a photo.
bool makeStill(const QString& path, const char* format, int seed) {
    QImage image(7680, 4320, QImage::Format_RGB32);
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 n = random.generate();
            line[x] = qRgb((x / 30 + int(n & 31)) & 255, (y / 17 + int((n >> 5) & 31)) & 255, int((n >> 10) & 255));
        }
    }
    return image.save(path, format, format[0] == 'J' ? 90 : -1);
}

int addMedia(MainWidget& window, int kind, const QString& path, QRectF place, int start, int duration, int row,
             QSize native) {
    GConfig& g = GConfig::instance();
    MediaSource m;
    m.id = g.nextMediaId();
    m.kind = kind;
    m.path = path;
    m.fileName = QFileInfo(path).fileName();
    m.x = place.x();
    m.y = place.y();
    m.width = place.width();
    m.height = place.height();
    m.nativeWidth = native.width();
    m.nativeHeight = native.height();
    m.layer = row;
    m.start = start;
    m.duration = duration;
    m.naturalLength = duration;
    m.sourceKey = m.id;
    g.mediaLibrary().append(m);
    g.setMediaRecord(m, m.id);
    g.stageHooks().addMediaItem(m.id);
    window.timeAxisWidget()->addItemToLayer(m.id, row, row);
    return m.id;
}

void clearShow(MainWidget& window) {
    GConfig& g = GConfig::instance();
    if (!window.timeAxisWidget()->isPaused()) g.pausePlayback();
    spin(200);
    g.setSaved(true);
    g.clearProject();
    window.timeAxisWidget()->setCurrentTime(0);
#ifdef HAVE_PICTURE_CACHE
    kestrane::PictureCache::instance().clear();
#endif
    spin(200);
}

// One Ctrl+wheel notch over the stage's view, as the operator turns it.
void wheel(QGraphicsView* view, bool in) {
    const QPoint at = view->viewport()->rect().center();
    QWheelEvent event(QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), QPoint(), QPoint(0, in ? 120 : -120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

void zoomPart(MainWidget& window, const QString& dir, const char* format, int turns) {
    std::printf("zoom over three 7680 x 4320 %s stills: load average %.2f at start\n", format, bench::loadAverage());
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString path = dir + QStringLiteral("/still%1.%2").arg(i).arg(QString::fromLatin1(format).toLower());
        if (!QFile::exists(path) && !makeStill(path, format, i + 1)) {
            std::printf("  could not write %s\n", qPrintable(path));
            return;
        }
        files << path;
    }
    GConfig& g = GConfig::instance();
    QGraphicsView* view = window.stageWidget()->findChild<QGraphicsView*>();
    bench::Turns stalls, settle;
    for (int turn = 0; turn < turns; ++turn) {
        clearShow(window);
        g.setTimelineLength(600000, 0);
        // One a layer, each shown for the whole show.
        for (int i = 0; i < 3; ++i) {
            window.timeAxisWidget()->addLayer(false);
            addMedia(window, 1, files[i], QRectF(i * 2560, 0, 2560, 1440), 0, 600000, i, QSize(7680, 4320));
        }
        g.setStageZoom(0.125, 0, 0);
        spin(300);
        StallMeter meter;
        meter.start();
        QElapsedTimer t;
        t.start();
        // 12.5 % to 100 % (43 notches) and back, a notch every 50 ms.
        for (int step = 0; step < 86; ++step) {
            wheel(view, step < 43);
            spin(50);
        }
        // Then until the pictures are there at the last size.
#ifdef HAVE_PICTURE_CACHE
        while (kestrane::PictureCache::instance().busy() && t.elapsed() < 60000) spin(20);
#endif
        spin(100);
        settle.add(double(t.elapsed()));
        stalls.add(meter.stop());
    }
    stalls.print("longest GUI stall while zooming", "ms", "%.0f");
    settle.print("86 notches and the pictures settled", "ms", "%.0f");
    clearShow(window);
}

void playPart(MainWidget& window, const QString& dir, int videos, int turns) {
    std::printf("a show of %d videos starting around the play head: load average %.2f at start\n", videos,
                bench::loadAverage());
    const QString clip = dir + QStringLiteral("/clip.mp4");
    if (!QFile::exists(clip)) {
        const QString make =
            QStringLiteral("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 20 -pix_fmt yuv420p '%1'")
                .arg(clip);
        if (std::system(make.toLocal8Bit().constData()) != 0 || !QFile::exists(clip)) {
            std::printf("  no ffmpeg tool: left out\n");
            return;
        }
    }
    GConfig& g = GConfig::instance();
    bench::Turns stalls;
    for (int turn = 0; turn < turns; ++turn) {
        clearShow(window);
        g.setTimelineLength(120000, 0);
        for (int i = 0; i < videos; ++i) {
            window.timeAxisWidget()->addLayer(false);
            // Bars from 10 s on, a quarter second apart: the first under the
            // play head when it starts, the others within the next seconds.
            addMedia(window, 0, clip, QRectF((i % 4) * 480, (i / 4) * 270, 480, 270), 10000 + i * 250, 15000, i,
                     QSize(1920, 1080));
        }
        window.timeAxisWidget()->setCurrentTime(10000);
        spin(1500);
        StallMeter meter;
        meter.start();
        g.startPlayback();
        spin(8000);
        stalls.add(meter.stop());
        g.pausePlayback();
        spin(300);
    }
    stalls.print("longest GUI stall from play for 8 s", "ms", "%.0f");
    clearShow(window);
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 3;
    int videos = 24;
    QString only;  // "zoom" or "play": that part alone
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--only")) only = QString::fromLatin1(argv[++i]);
        else if (!std::strcmp(argv[i], "--turns")) turns = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--videos")) videos = std::max(1, std::atoi(argv[++i]));
    }
    bench::reportLoad("bench_console_stalls");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
    kestrane::initPictures();
    MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
    MainWidget window;
    window.resize(1600, 1000);
    window.show();
    GConfig::instance().mainWidget = &window;
    spin(300);

    if (only.isEmpty() || only == QLatin1String("zoom")) {
        zoomPart(window, dir.path(), "PNG", turns);
        zoomPart(window, dir.path(), "JPG", turns);
    }
    if (only.isEmpty() || only == QLatin1String("play")) playPart(window, dir.path(), videos, turns);
    std::fflush(stdout);
    GConfig::instance().setSaved(true);
    GConfig::instance().mainWidget = nullptr;
    return 0;
}
