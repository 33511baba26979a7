// What one display server that is stopped or answers late costs the rest of
// the show. The console's main window is connected to two display servers,
// each in a network namespace of its own with its own X server; the second
// is reached through a relay in the bench's own namespace that can hold its
// replies back.
//  - Live edits with real-time update on while the second server is stopped
//    (SIGSTOP): a picture on each wall moved edit by edit; each edit's time
//    to the first wall showing it (read from its screen), and, once the
//    stopped server runs again (SIGCONT), its time to show the last edit.
//  - Cues while playing (F1, a pause cue, and a jump on the console's command
//    port, alternately), with both servers answering and with the second
//    server's replies 7 s late: each cue's time to the console's play
//    position at the cue's place (seen from its event loop) and to the first
//    server at the cue's place (its own report of its clip, read on a
//    session of the bench's).
//  - A warp drag on the second server while it answers every command at
//    once and a second late (inside the session's 5 s budget): 20 steps of
//    a corner in the geometry editor, 50 ms apart; the longest GUI stall
//    from the drag's start until the server holds its last step, the time
//    from the last step to the server holding that grid (read on a session
//    of the bench's own, straight to the server), against the one second a
//    reply takes, and the grids sent for the steps.
//  - The matrix layout of the two devices with the second server stopped:
//    the longest GUI stall from the dialog's opening, through overlaps set
//    (each a blend to both servers), to its cancel (a world to each).
// Each part prints the load average it started at, and leaves the show as
// it found it (the dragged grid goes back, the pictures and the clip go
// again), so that a later part's check reads what it expects; a part whose
// check cannot match says so and measures nothing.
//
//   bench_late_server [--turns N] [--edits N] [--cues N] [--only drag]
//       3 turns, 5 edits and 6 cues a case and turn by default; --only drag
//       runs the warp drag alone.
//
// Runs itself under tools/netns-run with a private X server: nothing reaches
// a real interface.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console_wall.h"
#include "spin.h"
#include "stall_meter.h"
#include "turns.h"
#include "kestrane/commandmonitor.h"
#include "kestrane/gconfig.h"
#include "kestrane/geometrycorrection.h"
#include "kestrane/mainwidget.h"
#include "kestrane/nativewidget.h"
#include "kestrane/matrixdeviceitem.h"
#include "kestrane/matrixlayout.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/warpeditmodel.h"
#include "lintra/ClientSession.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "support/ReplyProxy.h"
#include "support/WallReport.h"
#include "support/WallWindow.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::msSince;
using bench::spin;
using bench::spinFor;
using namespace std::chrono_literals;

// The relay's address in the bench's namespace: device 2 names it.
constexpr const char* kRelay = "127.0.0.2";
// The late server's replies come this much after their requests.
constexpr auto kLateBy = 7000ms;
// A wait longer than this counts as not reached.
constexpr double kGiveUpMs = 40000;

int addMedia(TimeAxisWidget* axis, int kind, const QString& path, QRectF place, int duration, int row,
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
    m.start = 0;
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

// Every media item holds a handle on both servers.
bool sentEverywhere(const QString ips[2]) {
    for (const MediaSource& m : GConfig::instance().media())
        if (!m.serverHandles.value(ips[0], 0) || !m.serverHandles.value(ips[1], 0)) return false;
    return true;
}

bool reddish(const std::vector<uint8_t>& rgb, int x) {
    if (x < 0 || size_t(x) * 3 + 2 >= rgb.size()) return false;
    return rgb[size_t(x) * 3] > 100 && rgb[size_t(x) * 3 + 1] < 70 && rgb[size_t(x) * 3 + 2] < 70;
}

// The red picture spans [left, left + width) of the row.
bool redAt(e2e::TwoWalls& walls, int k, int y, int left, int width) {
    std::vector<uint8_t> rgb;
    if (!walls.GrabRow(k, y, rgb)) return false;
    return reddish(rgb, left + 5) && reddish(rgb, left + width - 5) && !reddish(rgb, left - 5) &&
           !reddish(rgb, left + width + 5);
}

// Watches, on a thread of its own, for the first server to report its clip
// paused at `place` (s), and notes when.
class PlaceWatch {
public:
    PlaceWatch(e2e::RemoteServer& server, double place) : place_(place) {
        thread_ = std::thread([this, &server] {
            const std::unique_ptr<CClientSession> s = server.ConnectSession();
            while (s && msSince(start_) < kGiveUpMs) {
                const e2e::VideoReport r = e2e::QueryVideo(*s);
                if (r.ok && r.state == 2 && std::abs(r.position - place_) <= 0.08) {
                    reached_ = msSince(start_);
                    break;
                }
                std::this_thread::sleep_for(10ms);
            }
            done_ = true;
        });
    }
    ~PlaceWatch() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    double reached() const { return reached_; }

private:
    const double place_;
    const Clock::time_point start_ = Clock::now();
    std::atomic<double> reached_{-1};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// `unmeasured` turns could not be measured: what the figure's check reads
// was not there before the turn (`why`).
void printFigure(const char* label, const bench::Turns& t, int missed, int unmeasured = 0, const char* why = "") {
    if (unmeasured > 0)
        std::printf("  %s: %d not measured: %s\n", label, unmeasured, why);
    if (t.empty() && unmeasured > 0 && missed == 0) return;
    if (t.empty()) {
        std::printf("  %s: none (%d not reached in %.0f s)\n", label, missed, kGiveUpMs / 1000);
        return;
    }
    std::printf("  %s: median %.0f (min %.0f, max %.0f, %zu)%s ms\n", label, t.median(), t.min(), t.max(),
                t.values.size(),
                missed ? (", " + std::to_string(missed) + " not reached in 40 s").c_str() : "");
}

// The matrix layout of devices 1 and 2 (one row, both placed) opened, four
// overlaps set and cancelled, `turns` times, with the second server
// stopped (SIGSTOP) each time: the longest GUI stall of each turn. The
// records stay as they were; the servers take their worlds back.
void matrixWithServerStopped(e2e::TwoWalls& walls, MainWidget* window, int turns,
                             const std::function<bool()>& settled) {
    std::printf("matrix layout with server 2 stopped (SIGSTOP): load average %.2f at start\n", bench::loadAverage());
    std::fflush(stdout);
    GConfig& g = GConfig::instance();
    for (int id : {1, 2}) {
        DeviceRecord& d = *g.device(id);
        d.groupStamp = 4242;
        d.setMatrix(1, 2, 0, 0);
        d.matrixCell = id - 1;
    }
    bench::Turns stalls;
    for (int turn = 0; turn < turns; ++turn) {
        walls.Server(1).Signal(SIGSTOP);
        bench::StallMeter meter;
        meter.start();
        {
            MatrixLayout dialog({1, 2}, window);
            dialog.show();
            spinFor([&] { return dialog.cells().size() == 2 && dialog.cells()[1]->deviceId() == 2; }, 30s);
            for (int overlap : {4, 8, 12, 6}) {
                dialog.form().hNum->setText(QString::number(overlap));
                spin(200);
            }
            dialog.reject();
            spin(200);
        }
        const double stall = meter.stop();
        stalls.add(stall);
        std::fprintf(stderr, "matrix turn %d: longest GUI stall %.0f ms\n", turn, stall);
        walls.Server(1).Signal(SIGCONT);
        if (!spinFor(settled, 60s)) std::fprintf(stderr, "server 2 did not catch up\n");
        spin(500);
    }
    for (int id : {1, 2}) {
        DeviceRecord& d = *g.device(id);
        d.groupStamp = 0;
        d.setMatrix(0, 0, 0, 0);
        d.matrixCell = -1;
    }
    printFigure("longest GUI stall, matrix layout opened, 4 overlaps, cancelled", stalls, 0);
    std::fflush(stdout);
}

int connectToConsole() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kestrane::monitor::kCommandPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Server 2 answers every command this much late in the warp drag (and, as
// the baseline, at once).
constexpr std::chrono::milliseconds kSlowBy = 1000ms;
constexpr int kDragSteps = 20;

// Whether the server holds `want` as its channel's grid, read on `probe`.
bool holdsGrid(CKestraneStageServer& probe, const std::vector<DOUBLE_POINT>& want) {
    DOUBLE_POINT grid[41][41];
    if (probe.GetVertexData(1, grid) != 0) return false;
    for (int i = 0; i < 41; ++i)
        for (int j = 0; j < 41; ++j) {
            const DOUBLE_POINT& w = want[size_t(i * 41 + j)];
            if (std::abs(grid[i][j].x - w.x) > 1e-9 || std::abs(grid[i][j].y - w.y) > 1e-9) return false;
        }
    return true;
}

// A corner of device 2's warp grid dragged in the geometry editor, with
// server 2 answering at once and every command a second late: the longest
// GUI stall from the drag's start until server 2 holds the last step, the
// time from the last step to that, and how many grids went to server 2.
bool slowServerUnderAWarpDrag(e2e::TwoWalls& walls, lintratest::ReplyProxy& relay, MainWidget& window, int turns) {
    GConfig& g = GConfig::instance();
    // Device 2's warp as the show has it: each turn drags from there, and
    // the part leaves it so, on the record and on the server.
    struct Warp {
        VERTEX_GRID grid;
        double angle;
        DOUBLE_POINT controlPoints[9];
    } kept;
    {
        const DeviceRecord& d = *g.device(2);
        std::copy(&d.grid[0][0], &d.grid[0][0] + 41 * 41, &kept.grid[0][0]);
        kept.angle = d.angle;
        std::copy(std::begin(d.controlPoints), std::end(d.controlPoints), kept.controlPoints);
    }
    const std::vector<DOUBLE_POINT> keptGrid(&kept.grid[0][0], &kept.grid[0][0] + 41 * 41);
    for (const std::chrono::milliseconds late : {0ms, kSlowBy}) {
        std::printf("a warp drag of %d steps on device 2, server 2's replies %lld ms late: load average %.2f at start\n",
                    kDragSteps, static_cast<long long>(late.count()), bench::loadAverage());
        std::fflush(stdout);
        bench::Turns stalls, toWall, grids;
        int missed = 0;
        for (int turn = 0; turn < turns; ++turn) {
            GeometryCorrection editor(2, &window);
            editor.show();
            NativeWidget& view = *editor.widgets().nativeWidget;
            if (!spinFor([&] { return view.isInitialised() && editor.serversNotified(); }, 60s) ||
                !g.waitForServerLinks(60000)) {
                std::fprintf(stderr, "the geometry editor did not open\n");
                return false;
            }
            const WarpEditModel& model = view.model();
            const int connection = relay.Connections() - 1;
            relay.SetRule([connection, late](const tagNETHEAD&, const tagNETHEAD&, int index) {
                lintratest::ReplyProxy::Action action;
                if (index == connection) action.delay = late;
                return action;
            });
            const size_t relayedFrom = relay.Requests().size();
            const QPoint from = model.toScreen(model.vertex(0, 0));
            const auto mouse = [&view](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
                QMouseEvent e(type, QPointF(at), QPointF(view.mapToGlobal(at)), Qt::LeftButton, buttons,
                              Qt::NoModifier);
                QCoreApplication::sendEvent(&view, &e);
            };
            bench::StallMeter meter;
            meter.start();
            mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
            QPoint at = from;
            for (int k = 1; k <= kDragSteps; ++k) {
                spin(50);
                at = from + QPoint(3 * k, -3 * k);
                mouse(QEvent::MouseMove, at, Qt::LeftButton);
            }
            mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
            const auto last = Clock::now();
            const DeviceRecord& d = *g.device(2);
            const std::vector<DOUBLE_POINT> want(&d.grid[0][0], &d.grid[0][0] + 41 * 41);
            std::atomic<double> reached{-1};
            std::atomic<bool> watched{false};
            std::thread watch([&] {
                CKestraneStageServer probe;
                if (probe.ConnectServer(walls.Address(1).c_str(), 30100, 5)) {
                    while (msSince(last) < kGiveUpMs && !holdsGrid(probe, want)) std::this_thread::sleep_for(2ms);
                    if (msSince(last) < kGiveUpMs) reached = msSince(last);
                }
                watched = true;
            });
            spinFor([&] { return watched.load(); }, std::chrono::seconds(int(kGiveUpMs / 1000) + 10));
            watch.join();
            stalls.add(meter.stop());
            if (reached >= 0)
                toWall.add(reached);
            else
                ++missed;
            const std::vector<lintratest::ReplyProxy::Request> all = relay.Requests();
            grids.add(double(std::count_if(all.begin() + ptrdiff_t(relayedFrom), all.end(),
                                           [](const lintratest::ReplyProxy::Request& r) {
                                               return r.head.command == NETCMD::SetVertexData;
                                           })));
            std::fprintf(stderr, "drag %d: server 2 at the last step after %.0f ms\n", turn, reached.load());
            relay.SetRule(nullptr);
            editor.reject();
            spinFor([&] { return g.waitForServerLinks(0) && window.catchingUpServers().isEmpty(); }, 60s);
            // The grid as it was, on the record and on server 2.
            DeviceRecord& warped = *g.device(2);
            std::copy(&kept.grid[0][0], &kept.grid[0][0] + 41 * 41, &warped.grid[0][0]);
            warped.angle = kept.angle;
            std::copy(std::begin(kept.controlPoints), std::end(kept.controlPoints), warped.controlPoints);
            g.sendVertexData(2);
            std::atomic<bool> restored{false}, checked{false};
            std::thread check([&] {
                CKestraneStageServer probe;
                const auto since = Clock::now();
                if (probe.ConnectServer(walls.Address(1).c_str(), 30100, 5))
                    while (msSince(since) < kGiveUpMs && !(restored = holdsGrid(probe, keptGrid)))
                        std::this_thread::sleep_for(5ms);
                checked = true;
            });
            spinFor([&] { return checked.load(); }, std::chrono::seconds(int(kGiveUpMs / 1000) + 10));
            check.join();
            if (!restored) {
                std::fprintf(stderr, "server 2 did not take its grid back after drag %d\n", turn);
                return false;
            }
        }
        std::printf("  longest GUI stall from the drag's start to server 2 at its last step: median %.0f (min %.0f, "
                    "max %.0f, %zu) ms\n",
                    stalls.median(), stalls.min(), stalls.max(), stalls.values.size());
        printFigure("server 2 at the drag's last step, from that step", toWall, missed);
        std::printf("  grids sent to server 2 for the drag's %d steps: median %.0f (min %.0f, max %.0f)\n",
                    kDragSteps, grids.median(), grids.min(), grids.max());
        std::fflush(stdout);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 3, edits = 5, cues = 6;
    bool dragOnly = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (value && !std::strcmp(argv[i], "--turns")) turns = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--edits")) edits = std::max(1, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--cues")) cues = std::max(2, std::atoi(argv[++i]));
        else if (value && !std::strcmp(argv[i], "--only")) dragOnly = !std::strcmp(argv[++i], "drag");
    }
    if (!bench::InNamespaceWithX(argc, argv)) return 1;
    std::printf("bench_late_server: load average %.2f at start\n", bench::loadAverage());
    std::fflush(stdout);

    testsupport::TempDir dir;
    // The console's settings, and the project it saves on its own, stay in
    // the bench's folder.
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.str().c_str(), 1);
    e2e::TwoWalls walls;
    if (!walls.Start(dir.path(), bench::RasterThreads(bench::kDefaultRasterThreads))) {
        std::fprintf(stderr, "%s\n", walls.ErrorText().c_str());
        return 1;
    }
    lintratest::ReplyProxy relay(kRelay, 30100, walls.Address(1), 30100);
    if (!relay.Listening()) {
        std::fprintf(stderr, "the relay does not listen\n");
        return 1;
    }
    int appArgc = 1;
    QApplication app(appArgc, argv);
    TimeAxisWidget::setCommandMonitorPort(kestrane::monitor::kCommandPort);
    bench::AnsweringPrompts prompts;
    e2e::WallWindow wallWindow(walls);
    struct Resume {
        e2e::TwoWalls& walls;
        e2e::WallWindow& window;
        ~Resume() {
            walls.Server(1).Signal(SIGCONT);
            window.Close();
        }
    } resume{walls, wallWindow};
    if (!wallWindow.Open(&prompts, [] { GConfig::instance().device(2)->serverIp = QString::fromLatin1(kRelay); }))
        return 1;
    MainWidget* window = wallWindow.window();
    TimeAxisWidget* axis = window->timeAxisWidget();
    GConfig& g = GConfig::instance();
    const QString ips[2] = {QString::fromStdString(walls.Address(0)), QString::fromLatin1(kRelay)};
    // Where the stage placed each wall's tile.
    QPointF tile[2];
    QRectF tiles;
    for (int k = 0; k < 2; ++k) {
        const DeviceRecord* d = g.device(k + 1);
        tile[k] = QPointF(d->stageX, d->stageY);
        tiles |= QRectF(tile[k], QSizeF(d->width, d->height));
    }
    g.setTimelineLength(60000, 0);

    // ---- A warp drag while the second server answers slowly.
    if (!slowServerUnderAWarpDrag(walls, relay, *window, turns)) return 1;
    if (dragOnly) return 0;

    const auto settled = [&] {
        return !window->isBusy() && window->mediaUpdateRequest(1) == 0 && window->catchingUpServers().isEmpty() &&
               window->reconnectingServers().isEmpty();
    };

    // ---- Live edits with the second server stopped.
    std::printf("live edits with real-time update on, server 2 stopped (SIGSTOP): load average %.2f at start\n",
                bench::loadAverage());
    std::fflush(stdout);
    const QString red = QString::fromStdString((dir.path() / "red.png").string());
    {
        QImage image(480, 270, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(red);
    }
    bench::Turns toFirst, toStopped;
    int missedFirst = 0, missedStopped = 0, unmeasuredFirst = 0, unmeasuredStopped = 0;
    const char* const unseen =
        "the wall did not show the picture where the check reads it before the edits (its warp or layout is not "
        "the one the bench set)";
    for (int turn = 0; turn < turns; ++turn) {
        int pictures[2];
        for (int k = 0; k < 2; ++k)
            pictures[k] = addMedia(axis, 1, red, QRectF(tile[k] + QPointF(500, 300), QSizeF(480, 270)), 60000, k,
                                   QSize(480, 270));
        window->mediaUpdateRequest(2, 1);
        if (!spinFor([&] { return settled() && sentEverywhere(ips); }, 120s)) {
            std::fprintf(stderr, "the pictures did not reach both servers\n");
            return 1;
        }
        if (!window->realTimeCheckBox()->isChecked()) window->realTimeCheckBox()->click();
        int left = 500;
        // Each wall's check reads the picture where the bench put it: one
        // that does not find it there now could not find the edits either.
        bool seen[2];
        for (int k = 0; k < 2; ++k) seen[k] = spinFor([&] { return redAt(walls, k, 435, left, 480); }, 20s);
        walls.Server(1).Signal(SIGSTOP);
        for (int n = 0; n < edits; ++n) {
            left += 60;
            for (int k = 0; k < 2; ++k) g.mediaSource(pictures[k])->x = tile[k].x() + left;
            const auto edited = Clock::now();
            g.requestRealtimeUpdate(false);
            if (!seen[0])
                ++unmeasuredFirst;
            else if (spinFor([&] { return redAt(walls, 0, 435, left, 480); }, 40s))
                toFirst.add(msSince(edited));
            else
                ++missedFirst;
            std::fprintf(stderr, "edit %d: server 1 after %.0f ms\n", n, msSince(edited));
            spin(300);
        }
        walls.Server(1).Signal(SIGCONT);
        const auto continued = Clock::now();
        if (!seen[1])
            ++unmeasuredStopped;
        else if (spinFor([&] { return redAt(walls, 1, 435, left, 480); }, 40s))
            toStopped.add(msSince(continued));
        else
            ++missedStopped;
        spinFor(settled, 60s);
        window->realTimeCheckBox()->click();
        for (int id : pictures) g.removeMedia(id);
        spinFor(settled, 60s);
        spin(500);
    }
    printFigure("an edit to server 1's wall", toFirst, missedFirst, unmeasuredFirst, unseen);
    printFigure("server 2, from its SIGCONT to showing the last edit", toStopped, missedStopped, unmeasuredStopped,
                unseen);
    std::fflush(stdout);

    matrixWithServerStopped(walls, window, turns, settled);

    // ---- Cues while playing, both answering and one late.
    const std::string clip = (dir.path() / "count.mp4").string();
    int status = 0;
    testsupport::RunShell("ffmpeg -v error -y -f lavfi -i testsrc=size=160x90:rate=25 -t 62 -pix_fmt yuv420p -g 25 '" +
                              clip + "' 2>&1",
                          &status);
    if (status != 0) {
        std::fprintf(stderr, "no clip\n");
        return 1;
    }
    const int clipId = addMedia(axis, 0, QString::fromStdString(clip), tiles, 60000, 0, QSize(160, 90));
    PlayControlRecord hold;
    hold.id = g.nextPlayControlId();
    hold.name = QStringLiteral("F1 hold");
    hold.keyCode = Qt::Key_F1;
    hold.type = 0;
    hold.time = 30000;
    g.addPlayControl(hold);
    PlayControlRecord away;
    away.id = g.nextPlayControlId();
    away.name = QStringLiteral("away");
    away.command = QStringLiteral("AWAY");
    away.type = 2;
    away.time = 59000;
    away.jumpTime = 12000;
    away.stayPaused = 1;
    g.addPlayControl(away);
    window->mediaUpdateRequest(2, 1);
    if (!spinFor([&] { return settled() && sentEverywhere(ips); }, 120s)) {
        std::fprintf(stderr, "the clip did not reach both servers\n");
        return 1;
    }
    const int client = connectToConsole();
    for (bool late : {false, true}) {
        std::printf("cues while playing, %s: load average %.2f at start\n",
                    late ? "server 2's replies 7 s late" : "both servers answering", bench::loadAverage());
        std::fflush(stdout);
        bench::Turns toConsole[2], toWall[2];
        int missedConsole[2] = {0, 0}, missedWall[2] = {0, 0};
        for (int turn = 0; turn < turns; ++turn) {
            for (int i = 0; i < cues; ++i) {
                const bool network = i % 2 == 1;
                const int from = axis->position();
                g.startPlayback();
                if (!spinFor([&] { return !axis->isPaused() && axis->playPosition() >= from + 1500; }, 60s)) {
                    std::fprintf(stderr, "the show did not play\n");
                    break;
                }
                if (late) {
                    const int connection = relay.Connections() - 1;
                    relay.SetRule([connection](const tagNETHEAD&, const tagNETHEAD&, int index) {
                        lintratest::ReplyProxy::Action action;
                        if (index == connection) action.delay = kLateBy;
                        return action;
                    });
                }
                const int target = network ? 12000 : 30000;
                PlaceWatch watch(walls.Server(0), target / 1000.0);
                const auto cued = Clock::now();
                if (network) {
                    const std::string text = "AWAY";
                    if (client < 0 || ::send(client, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
                        std::fprintf(stderr, "the network cue was not sent\n");
                } else {
                    QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
                    QCoreApplication::postEvent(window,
                                                new QKeyEvent(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier));
                }
                double consoleMs = -1;
                while (msSince(cued) < kGiveUpMs && (consoleMs < 0 || !watch.done())) {
                    if (consoleMs < 0 && axis->isPaused() && axis->position() == target) consoleMs = msSince(cued);
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
                }
                if (consoleMs >= 0)
                    toConsole[network].add(consoleMs);
                else
                    ++missedConsole[network];
                if (watch.reached() >= 0)
                    toWall[network].add(watch.reached());
                else
                    ++missedWall[network];
                std::fprintf(stderr, "%s cue to %d ms: console %.0f ms, server 1 %.0f ms\n",
                             network ? "network" : "F1", target, consoleMs, watch.reached());
                relay.SetRule(nullptr);
                // The late server back in step before the next cue.
                spinFor(settled, 60s);
                spin(1000);
            }
        }
        printFigure("F1 to the console's play position at its place", toConsole[0], missedConsole[0]);
        printFigure("F1 to server 1 at its place", toWall[0], missedWall[0]);
        printFigure("network cue to the console's play position at its place", toConsole[1], missedConsole[1]);
        printFigure("network cue to server 1 at its place", toWall[1], missedWall[1]);
        std::fflush(stdout);
    }
    if (client >= 0) ::close(client);
    g.pausePlayback();
    g.removePlayControl(hold.id, true);
    g.removePlayControl(away.id, true);
    g.removeMedia(clipId);
    spinFor(settled, 60s);
    return 0;
}
