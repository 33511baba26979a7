// From a network cue to the display servers holding its place, in a small
// show and in a large one. The console's main window, connected to two
// display servers (each in a network namespace of its own with its own X
// server), runs a show of a few media and then one of many 1080p clips and
// stills placed small over both walls; in each, jump cues that stay paused
// are sent to its command port (30101), and the time from each send until
// both servers report the cue's place is taken, with the longest GUI stall
// meanwhile (a 5 ms timer's longest gap, less 5 ms).
//
//   bench_cue_reach [--turns N] [--clips N] [--stills N] [--cpus FIRST-LAST]
//       6 cues a show, 60 clips and 60 stills in the large show by default.
//
// Runs itself under tools/netns-run: nothing reaches a real interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRectF>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console_wall.h"
#include "cpus.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/gconfig.h"
#include "kestrane/timeaxiswidget.h"
#include "lintra/ClientSession.h"
#include "lintra/netdef.h"
#include "spin.h"
#include "stall_meter.h"
#include "turns.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When each server last answered a time command, as the console logs it.
std::mutex g_toldLock;
std::map<std::string, Clock::time_point> g_told;

void noteConsoleLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    const int at = text.indexOf(QLatin1String(" SetCurrentTimeLine "));
    if (at < 0) return;
    const QStringList words = text.left(at).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    std::lock_guard lock(g_toldLock);
    g_told[words.last().toStdString()] = Clock::now();
}

using bench::msSince;
using bench::spin;
using bench::spinFor;
using bench::StallMeter;

int addMedia(TimeAxisWidget* axis, int kind, const QString& path, QRectF place, int start, int duration, int row,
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
    while (axis->layerRowCount() <= row) axis->addLayer(false);
    axis->addItemToLayer(m.id, row, row);
    return m.id;
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    int clips = 60, stills = 60, cues = 6;
    int turns = 0;
    bench::Cpus cpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--clips") == 0 && i + 1 < argc) {
            clips = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        if (std::strcmp(argv[i], "--stills") == 0 && i + 1 < argc) {
            stills = std::max(0, std::atoi(argv[++i]));
            continue;
        }
        const int taken = bench::TakeCommonOption(argc, argv, i, turns, cpus);
        if (taken < 0) return 2;
        if (taken == 0) cues = std::max(3, std::atoi(argv[i]));
    }
    if (turns > 0) cues = std::max(3, turns);
    bench::reportLoad("bench_cue_reach");
    if (!bench::PinAll(cpus)) return 1;
    testsupport::TempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    ::setenv("SV_SOURCE_DIR", bench::SourceDir().c_str(), 0);

    constexpr int kShowMs = 180000;
    // Four 1080p clips (the clips of the show take them in turn) and one
    // small still for each kind.
    std::vector<std::string> files;
    for (int k = 0; k < 4; ++k) {
        const std::string clip = (dir / ("clip" + std::to_string(k) + ".mp4")).string();
        int status = 0;
        testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 60 -c:v libx264 -preset "
                              "ultrafast -pix_fmt yuv420p -g 50 '" + clip + "' 2>&1",
                              &status);
        if (status != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        files.push_back(clip);
    }
    const QString still = QString::fromStdString((dir / "still.png").string());
    {
        QImage image(1280, 720, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(still);
    }

    bench::ConsoleWall wall(dir);
    if (!wall.StartServers()) return 1;
    int appArgc = 1;
    QApplication app(appArgc, argv);
    struct CloseFirst {
        bench::ConsoleWall& wall;
        ~CloseFirst() { wall.Close(); }
    } closeFirst{wall};
    TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    QLoggingCategory::setFilterRules(QStringLiteral("kestrane.debug=true"));
    qInstallMessageHandler(noteConsoleLine);
    if (!wall.OpenConsole()) return 1;
    MainWidget* window = wall.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();
    const QString ips[2] = {QString::fromStdString(wall.server(0).Address()),
                            QString::fromStdString(wall.server(1).Address())};
    const int client = bench::ConnectToConsole();
    if (client < 0) {
        std::fprintf(stderr, "no connection to the console's command port\n");
        return 1;
    }

    auto runShow = [&](const char* name, int nClips, int nStills) {
        std::printf("%s: %d 1080p clips and %d stills, load average %.2f at start\n", name, nClips, nStills,
                    bench::loadAverage());
        // The devices stay connected: only the show's media and cues go.
        g.pausePlayback();
        for (int id : g.media().keys()) g.removeMedia(id);
        for (PlayControlRecord* r : g.playControls()) g.removePlayControl(r->id, true);
        g.mediaLibrary().clear();
        axis->setCurrentTime(0);
        spin(300);
        g.setTimelineLength(kShowMs, 0);
        // The first clip over both walls (its place is read); the others
        // small, over both walls, for the whole show.
        std::vector<int> ids;
        int row = 0;
        for (int i = 0; i < nClips; ++i) {
            const QRectF place = i == 0 ? QRectF(0, 0, 3840, 1080)
                                        : QRectF((i % 16) * 240, ((i / 16) % 8) * 135, 240, 135);
            ids.push_back(addMedia(axis, 0, QString::fromStdString(files[i % files.size()]), place, 0, kShowMs, row++,
                                   QSize(1920, 1080)));
        }
        for (int i = 0; i < nStills; ++i)
            addMedia(axis, 1, still, QRectF((i % 16) * 240, 540 + ((i / 16) % 4) * 135, 240, 135), 0, kShowMs,
                     row++, QSize(1280, 720));
        const int first = ids.front();
        const auto handle = [&](int k) {
            const MediaSource* m = g.mediaSource(first);
            return m ? m->serverHandles.value(ips[k], 0) : 0u;
        };
        // Each media goes to the servers whose walls it lies on.
        const auto allSent = [&] {
            for (const MediaSource& m : g.media())
                if (m.serverHandles.isEmpty()) return false;
            return handle(0) && handle(1);
        };
        QElapsedTimer sent;
        sent.start();
        window->mediaUpdateRequest(2, 1);
        if (!spinFor([&] { return !window->isBusy() && window->mediaUpdateRequest(1) == 0 && allSent(); }, 120s)) {
            std::fprintf(stderr, "the show did not reach both servers (busy %d, request %d):", int(window->isBusy()),
                         window->mediaUpdateRequest(1));
            for (const MediaSource& m : g.media()) std::fprintf(stderr, " %d:%d", m.id, int(m.serverHandles.size()));
            std::fprintf(stderr, "\n");
            return;
        }
        std::printf("  sent to the servers in %.1f s\n", sent.elapsed() / 1000.0);
        std::vector<int> controls, targets;
        for (int i = 0; i < cues; ++i) {
            PlayControlRecord r;
            r.id = g.nextPlayControlId();
            r.name = QStringLiteral("cue%1").arg(i);
            r.command = QStringLiteral("%1CUE%2").arg(QLatin1String(name)).arg(i);
            r.type = 2;
            r.time = kShowMs - 1000;
            // Far apart: a new place in every clip.
            r.jumpTime = 5000 + ((i * 7) % 10) * 5000 + 320;
            r.stayPaused = true;
            g.addPlayControl(r);
            controls.push_back(r.id);
            targets.push_back(r.jumpTime);
        }
        // Play a while first, as a show does, then the cues.
        window->startPlayback();
        spin(4000);
        bench::Turns reach, stall, label;
        for (int i = 0; i < cues; ++i) {
            spin(1500);
            const std::string text = "" + g.findPlayControl(controls[i])->command.toStdString();
            StallMeter meter;
            meter.start();
            const auto cued = Clock::now();
            if (::send(client, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size())) {
                std::fprintf(stderr, "the network cue was not sent\n");
                return;
            }
            double at[2] = {NAN, NAN};
            double labelAt = NAN;
            {
                std::lock_guard lock(g_toldLock);
                g_told.clear();
            }
            while (msSince(cued) < 20000 && (std::isnan(at[0]) || std::isnan(at[1]) || std::isnan(labelAt))) {
                if (std::isnan(labelAt) && axis->position() == targets[i]) labelAt = msSince(cued);
                {
                    std::lock_guard lock(g_toldLock);
                    for (int k = 0; k < 2; ++k) {
                        const auto it = g_told.find(ips[k].toStdString());
                        if (std::isnan(at[k]) && it != g_told.end())
                            at[k] = std::chrono::duration<double, std::milli>(it->second - cued).count();
                    }
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            }
            spin(300);
            stall.add(meter.stop());
            reach.add(std::max(at[0], at[1]));
            label.add(labelAt);
            std::fprintf(stderr, "  cue %d to %d ms: console %.0f ms, servers told after %.0f and %.0f ms\n", i,
                         targets[i], labelAt, at[0], at[1]);
            // On again, as the show goes on after a cue.
            window->startPlayback();
            spin(2000);
        }
        g.pausePlayback();
        label.print("  from the cue to the console at its place", "ms", "%.0f");
        reach.print("  from the cue to both servers told its place", "ms", "%.0f");
        stall.print("  longest GUI stall from the cue", "ms", "%.0f");
        std::fflush(stdout);
    };
    if (!std::getenv("CUE_ONLY_LARGE")) runShow("small", 5, 0);
    if (!std::getenv("CUE_ONLY_SMALL")) runShow("large", clips, stills);
    ::close(client);
    return 0;
}
