// The console's longest GUI stall, in the whole main window:
//  - while the stage zooms step by step over three 7680 x 4320 stills that
//    cover it (PNG, then JPEG), each step a Ctrl+wheel notch as the
//    operator turns it, from 12.5 % to 100 % and back;
//  - while a show starts whose videos (one a layer, their bars starting
//    around the play head) open their previews: from ▶ for 8 s;
//  - in a show of 121 media over two walls (two display servers, each in a
//    network namespace of its own; the show of bench_big_show: 18 full-wall
//    1080p clips back to back, 50 small clips, 50 small stills, three
//    8192 x 4352 stills), while it opens (from its file), connects (the
//    connect round with its media round), plays (from ▶ for 8 s), zooms (86
//    notches over the 8K stills while playing) and takes cues while playing
//    (F keys and network commands on the console's command port
//    alternately), with the time from each cue to each server reporting the
//    cue's place (its frame query on the clip there), the time the open
//    takes, and the console's resident memory 2 s after opening, after 8 s
//    of play, after the cues and 12 s later (each also once the allocator
//    has handed its free memory back); "--five": a show of five full-wall
//    clips alone, the baseline; "--only open": the big show's opening alone.
// A 5 ms timer on the GUI thread measures it: the longest gap between two
// of its ticks, less 5 ms. Each part prints the load average it started at
// (/proc/loadavg) and its figures over several turns.
//
//   QT_QPA_PLATFORM=offscreen bench_console_stalls [--turns N] [--videos N] [--cues N] [--five]
//                                                  [--only zoom|play|bigshow|open]
//
// The big show's part runs itself under tools/netns-run: nothing reaches a
// real interface.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "big_show.h"
#include "console_wall.h"
#include "stall_meter.h"
#include "turns.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/gconfig.h"
#include "kestrane/mainwidget.h"
#include "kestrane/pictures.h"
#include "kestrane/stylesheet.h"
#include "kestrane/scene.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stageitems.h"
#include "kestrane/stagewidget.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "support/WallWindow.h"
#if __has_include("kestrane/picturecache.h")
#include "kestrane/picturecache.h"
#define HAVE_PICTURE_CACHE 1
#endif

namespace {

using bench::StallMeter;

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

// One Ctrl+wheel notch over the stage's view, as the operator turns it,
// at a point of the view (its middle by default).
void wheel(QGraphicsView* view, bool in, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = view->viewport()->rect().center();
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
        // One a layer, each shown for the whole show (a layer's row is
        // followed by its effect rows: the layers' rows are looked up).
        for (int i = 0; i < 3; ++i) window.timeAxisWidget()->addLayer(false);
        const QList<int> rows = window.timeAxisWidget()->table()->layerRows();
        for (int i = 0; i < 3; ++i)
            addMedia(window, 1, files[i], QRectF(i * 2560, 0, 2560, 1440), 0, 600000, rows.at(i), QSize(7680, 4320));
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
        for (int i = 0; i < videos; ++i) window.timeAxisWidget()->addLayer(false);
        const QList<int> rows = window.timeAxisWidget()->table()->layerRows();
        for (int i = 0; i < videos; ++i) {
            // Bars from 10 s on, a quarter second apart: the first under the
            // play head when it starts, the others within the next seconds
            // (a bar dropped on an empty layer starts at the play head).
            window.timeAxisWidget()->setCurrentTime(10000 + i * 250);
            addMedia(window, 0, clip, QRectF((i % 4) * 480, (i / 4) * 270, 480, 270), 10000 + i * 250, 15000,
                     rows.at(i), QSize(1920, 1080));
        }
        window.timeAxisWidget()->setCurrentTime(10000);
        spin(1500);
        int bars = 0;
        for (int row : window.timeAxisWidget()->table()->layerRows()) bars += g.mediaIdsOnLayer(row).size();
        std::fprintf(stderr, "%d layers, %d bars\n", int(rows.size()), bars);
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

// The first time each server reports the clip at `place` (s into the clip)
// or past it by no more than the time since the cue: a session for each
// server, asked from a thread of its own so that the asking costs the GUI
// thread nothing.
class CueWatch {
public:
    CueWatch(CClientSession* sessions[2], const quint32 handles[2], double place) {
        for (int k = 0; k < 2; ++k) {
            sessions_[k] = sessions[k];
            handles_[k] = handles[k];
        }
        place_ = place;
        t0_ = std::chrono::steady_clock::now();
        thread_ = std::thread([this] { run(); });
    }
    ~CueWatch() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    // ms from the cue, -1 when the server never got there.
    double reached(int k) const { return reached_[k]; }
    // The last place the server reported, s.
    double last(int k) const { return last_[k]; }

private:
    double since() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
    }
    void run() {
        while (since() < 10000 && (reached_[0] < 0 || reached_[1] < 0)) {
            for (int k = 0; k < 2; ++k) {
                if (reached_[k] >= 0 || !sessions_[k] || !handles_[k]) continue;
                tagNETHEAD head;
                lintra::InitHead(head, 516);
                head.intParam[0] = static_cast<int32_t>(handles_[k]);
                const double asked = since();
                if (sessions_[k]->SendSimpleCommand(head) != 1 || head.intParam[0] != 1) continue;
                const double p = head.realParam[0];
                last_[k] = p;
                if (p >= place_ - 0.06 && p <= place_ + since() / 1000.0 + 0.12) reached_[k] = asked;
            }
            ::usleep(3000);
        }
        done_ = true;
    }
    CClientSession* sessions_[2] = {nullptr, nullptr};
    quint32 handles_[2] = {0, 0};
    double place_ = 0;
    std::chrono::steady_clock::time_point t0_;
    std::atomic<double> reached_[2] = {-1.0, -1.0};
    std::atomic<bool> done_{false};
    std::atomic<double> last_[2] = {-1.0, -1.0};
    std::thread thread_;
};

// Figures over cues rather than turns.
void printCues(const char* label, const bench::Turns& t, int missed) {
    if (t.empty()) {
        std::printf("  %s: none (%d not reached in 10 s)\n", label, missed);
        return;
    }
    std::printf("  %s: median %.0f (min %.0f, max %.0f, %zu cues) ms%s\n", label, t.median(), t.min(), t.max(),
                t.values.size(), missed ? (", " + std::to_string(missed) + " not reached in 10 s").c_str() : "");
}

double residentMiB(const char* key) {
    double kib = -1;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const std::string pattern = std::string(key) + ": %lf kB";
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, pattern.c_str(), &kib) == 1) break;
        std::fclose(f);
    }
    return kib < 0 ? -1 : kib / 1024.0;
}

// Resident memory once the allocator has handed back what it holds free:
// what the console's objects take, without the heap's free lists.
double heldMiB() {
    malloc_trim(0);
    return residentMiB("VmRSS");
}

void bigShowPart(e2e::TwoWalls& walls, bench::Show& show, const QString& dir, int turns, int cues, bool openOnly) {
    std::printf("a show of %zu media over two walls: load average %.2f at start\n", show.items.size(),
                bench::loadAverage());
    bench::AnsweringPrompts prompts;
    TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    e2e::WallWindow wallWindow(walls);
    if (!wallWindow.Open(&prompts)) {
        std::printf("  the console did not connect: left out\n");
        return;
    }
    MainWidget* window = wallWindow.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();
    const QString ips[2] = {QString::fromStdString(walls.Address(0)), QString::fromStdString(walls.Address(1))};
    const auto disconnect = [&] {
        if (!axis->isPaused()) g.pausePlayback();
        window->disconnectDevices();
        spinUntil([&] { return !g.isConnected() && window->connectButton()->isEnabled() && !window->isBusy(); },
                  60000);
    };
    disconnect();
    // The two walls alone, and the show with its cues.
    const QString small = dir + QStringLiteral("/walls.vadra");
    const QString whole = dir + QStringLiteral("/show.vadra");
    if (!g.saveProjectFile(small)) {
        std::printf("  could not save %s\n", qPrintable(small));
        return;
    }
    bench::AddShow(window, show);
    // Cues that play from a time inside a full-wall clip, F1..F12 and
    // CUE0..CUE11: each at another clip, away from its ends.
    const QList<int> rows = axis->table()->layerRows();
    std::vector<int> controls, targets;
    for (int j = 0; j < 12; ++j) {
        PlayControlRecord r;
        r.id = g.nextPlayControlId();
        r.name = QStringLiteral("cue%1").arg(j);
        r.command = QStringLiteral("CUE%1").arg(j);
        r.keyCode = Qt::Key_F1 + j;
        r.type = 1;
        const int clip = (3 + 7 * j) % show.wallClips;
        r.time = show.starts[size_t(clip)] + 1000 + (j % 3) * 700;
        r.layerRow = rows.at(0);
        g.addPlayControl(r);
        controls.push_back(r.id);
        targets.push_back(r.time);
    }
    if (!g.saveProjectFile(whole)) {
        std::printf("  could not save %s\n", qPrintable(whole));
        return;
    }
    bench::Turns open, openStall, connect, connectStall, playStall, zoomStall, zoomSettle, cueStall, memory, peak;
    bench::Turns openMemory, playMemory, openHeld, playHeld, restMemory, restHeld;
    bench::Turns toServer[2][2];  // [network][server]
    int missed[2][2] = {{0, 0}, {0, 0}};
    int cue = 0;
    for (int turn = 0; turn < turns; ++turn) {
        g.setSaved(true);
        bool loaded = false;
        window->openProjectPath(small, &loaded);
        spin(500);
        g.setSaved(true);

        // Opening the show from its file.
        StallMeter meter;
        meter.start();
        spin(100);
        QElapsedTimer t;
        t.start();
        window->openProjectPath(whole, &loaded);
        open.add(double(t.elapsed()));
        spin(2000);
        openStall.add(meter.stop());
        if (!loaded || g.media().size() != int(show.items.size())) {
            std::printf("  the show did not open whole (%d media)\n", int(g.media().size()));
            return;
        }
        openMemory.add(residentMiB("VmRSS"));
        openHeld.add(heldMiB());
        if (openOnly) continue;

        // Connecting: the connect round and its media round to both servers.
        meter.start();
        spin(100);
        t.restart();
        window->connectButton()->click();
        if (!spinUntil(
                [&] {
                    return g.isConnected() && !window->isBusy() && window->mediaUpdateRequest(1) == 0 &&
                           bench::OnServer(show, ips[0]) && bench::OnServer(show, ips[1]);
                },
                600000)) {
            std::printf("  the show did not reach both servers\n");
            return;
        }
        connect.add(double(t.elapsed()));
        spin(500);
        connectStall.add(meter.stop());

        // Playing from the start.
        axis->setCurrentTime(0);
        spin(1000);
        meter.start();
        spin(100);
        window->startPlayback();
        spin(8000);
        playStall.add(meter.stop());
        playMemory.add(residentMiB("VmRSS"));
        playHeld.add(heldMiB());

        // Zooming over the 8K stills while the show plays.
        QGraphicsView* view = window->stageWidget()->findChild<QGraphicsView*>();
        g.setStageZoom(0.125, 0, 0);
        spin(300);
        // Over the 8K stills, where the operator turns the wheel.
        QRectF largeOnes;
        for (const bench::ShowItem& it : show.items)
            if (it.nativeWidth == 8192)
                if (QGraphicsItem* item = window->stageWidget()->scene()->stageItem(it.id, stage::kMediaType))
                    largeOnes |= item->sceneBoundingRect();
        QPoint at(-1, -1);
        if (!largeOnes.isEmpty()) {
            view->centerOn(largeOnes.center());
            at = view->mapFromScene(largeOnes.center());
            if (!view->viewport()->rect().contains(at)) at = QPoint(-1, -1);
            std::fprintf(stderr, "zooming at %d,%d of the stage's view\n", at.x(), at.y());
        }
        meter.start();
        t.restart();
        for (int step = 0; step < 86; ++step) {
            wheel(view, step < 43, at);
            spin(50);
        }
#ifdef HAVE_PICTURE_CACHE
        while (kestrane::PictureCache::instance().busy() && t.elapsed() < 60000) spin(20);
#endif
        spin(100);
        zoomSettle.add(double(t.elapsed()));
        zoomStall.add(meter.stop());

        // Cues while playing: F keys and network commands alternately.
        const int client = bench::ConnectToConsole();
        std::unique_ptr<CClientSession> sessions[2] = {walls.Server(0).ConnectSession(),
                                                       walls.Server(1).ConnectSession()};
        CClientSession* raw[2] = {sessions[0].get(), sessions[1].get()};
        meter.start();
        spin(100);
        for (int i = 0; i < cues; ++i, ++cue) {
            const bool network = i % 2 == 1;
            const int j = cue % 12;
            int clip = 0;
            double frame = 0;
            bench::DueAt(show, targets[size_t(j)], clip, frame);
            quint32 handles[2] = {0, 0};
            for (const bench::ShowItem& it : show.items)
                if (it.wallClip == clip)
                    if (const MediaSource* m = g.mediaSource(it.id))
                        for (int k = 0; k < 2; ++k) handles[k] = m->serverHandles.value(ips[k], 0);
            CueWatch watch(raw, handles, (targets[size_t(j)] - show.starts[size_t(clip)]) / 1000.0);
            if (network) {
                const std::string text = "CUE" + std::to_string(j);
                if (client < 0 || ::send(client, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
                    std::printf("  the network cue was not sent\n");
            } else {
                QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_F1 + j, Qt::NoModifier));
                QCoreApplication::postEvent(window,
                                            new QKeyEvent(QEvent::KeyRelease, Qt::Key_F1 + j, Qt::NoModifier));
            }
            while (!watch.done()) spin(5);
            watch.join();
            for (int k = 0; k < 2; ++k) {
                if (watch.reached(k) >= 0)
                    toServer[network][k].add(watch.reached(k));
                else
                    ++missed[network][k];
            }
            std::fprintf(stderr, "cue %d (%s) to %d ms: servers after %.0f and %.0f ms (last reports %.3f, %.3f s)\n",
                         cue, network ? "network" : "F key", targets[size_t(j)], watch.reached(0), watch.reached(1),
                         watch.last(0), watch.last(1));
            spin(1500);
        }
        cueStall.add(meter.stop());
        if (client >= 0) ::close(client);
        memory.add(residentMiB("VmRSS"));
        peak.add(residentMiB("VmHWM"));
        // Playing on without zoom or cue for as long again as the stage keeps
        // what a zoom asked for: what the show shows now is held.
        spin(12000);
        restMemory.add(residentMiB("VmRSS"));
        restHeld.add(heldMiB());
        disconnect();
    }
    open.print("open the show from its file", "ms", "%.0f");
    openStall.print("longest GUI stall while opening (and 2 s after)", "ms", "%.0f");
    openMemory.print("the console's memory 2 s after opening (resident)", "MiB", "%.0f");
    openHeld.print("  of it in use (resident, the allocator's free memory handed back)", "MiB", "%.0f");
    if (openOnly) {
        std::printf("  load average %.2f at the end\n", bench::loadAverage());
        g.setSaved(true);
        return;
    }
    connect.print("connect, until every media is on both servers", "ms", "%.0f");
    connectStall.print("longest GUI stall while connecting", "ms", "%.0f");
    playStall.print("longest GUI stall from play for 8 s", "ms", "%.0f");
    zoomStall.print("longest GUI stall while zooming over the 8K stills, playing", "ms", "%.0f");
    zoomSettle.print("86 notches and the pictures settled", "ms", "%.0f");
    cueStall.print("longest GUI stall while taking the cues, playing", "ms", "%.0f");
    playMemory.print("the console's memory after 8 s of play (resident)", "MiB", "%.0f");
    playHeld.print("  of it in use (resident, the allocator's free memory handed back)", "MiB", "%.0f");
    std::printf("  from each cue to each server reporting the cue's place:\n");
    printCues("  F key, first server", toServer[0][0], missed[0][0]);
    printCues("  F key, second server", toServer[0][1], missed[0][1]);
    printCues("  network command, first server", toServer[1][0], missed[1][0]);
    printCues("  network command, second server", toServer[1][1], missed[1][1]);
    memory.print("the console's memory after the cues (resident)", "MiB", "%.0f");
    restMemory.print("the console's memory after 12 s more of play (resident)", "MiB", "%.0f");
    restHeld.print("  of it in use (resident, the allocator's free memory handed back)", "MiB", "%.0f");
    peak.print("the console's peak memory", "MiB", "%.0f");
    std::printf("  load average %.2f at the end\n", bench::loadAverage());
    g.setSaved(true);
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 3;
    int videos = 24;
    int cues = 8;
    bool big = true;
    QString only;  // "zoom", "play", "bigshow" or "open" (the big show's opening alone)
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--five")) big = false;
        else if (value && !std::strcmp(argv[i], "--only")) only = QString::fromLatin1(argv[++i]);
        else if (value && !std::strcmp(argv[i], "--turns")) turns = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--videos")) videos = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--cues")) cues = std::max(2, std::atoi(argv[++i]));
    }
    const bool openOnly = only == QLatin1String("open");
    const bool bigShow = only.isEmpty() || only == QLatin1String("bigshow") || openOnly;
    // The servers bind their fixed ports: the whole bench runs in a
    // namespace of its own then.
    if (bigShow && !bench::InNamespaceWithX(argc, argv)) return 1;
    bench::reportLoad("bench_console_stalls");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("HOME", dir.path().toLocal8Bit());
    qputenv("SV_SOURCE_DIR", QByteArray::fromStdString(bench::SourceDir()));

    // The big show's media and servers before the application object.
    bench::Show show;
    std::unique_ptr<e2e::TwoWalls> walls;
    if (bigShow) {
        const std::filesystem::path media = dir.path().toStdString() + "/media";
        std::filesystem::create_directories(media);
        walls = std::make_unique<e2e::TwoWalls>();
        if (!bench::MakeShow(media, big, show)) return 1;
        if (!walls->Start(dir.path().toStdString() + "/walls")) {
            std::fprintf(stderr, "%s\n", walls->ErrorText().c_str());
            return 1;
        }
    }
    // The bench's own arguments are no file for the console to open.
    int appArgc = 1;
    QApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane"));
    kestrane::initPictures();
    // The window as the operator sees it: every widget polished by the
    // console's own style sheet.
    if (!kestrane::applyStyleSheet(app)) std::fprintf(stderr, "the console's style sheet could not be read\n");
    MainWidget::setStartPanelRunner([](QWidget*, QString*) { return false; });
    if (only.isEmpty() || only == QLatin1String("zoom") || only == QLatin1String("play")) {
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
        GConfig::instance().clearProject();
        GConfig::instance().mainWidget = nullptr;
    }
    if (bigShow) bigShowPart(*walls, show, dir.path(), turns, cues, openOnly);
    std::fflush(stdout);
    return 0;
}
