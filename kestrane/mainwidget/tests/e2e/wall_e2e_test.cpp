// The wall follows the console: the main window against two whole display
// servers, each in a namespace of its own. A long run of quick edits with
// real-time update on ends with every server drawing and reporting what the
// console holds; colour edits change the wall's pixels and outlive a matrix
// layout and a reconnect; a server killed and started again comes back with
// the console's calibration while a nudge made meanwhile reaches both.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QRectF>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cmath>
#include <functional>
#include <map>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "consolefixture.h"
#include "kestrane/clicklabel.h"
#include "kestrane/colorcorrection.h"
#include "kestrane/deviceattribute.h"
#include "kestrane/gconfig.h"
#include "kestrane/graphicsitem.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/scene.h"
#include "kestrane/sidepanelhooks.h"
#include "kestrane/stagehooks.h"
#include "kestrane/stageitems.h"
#include "kestrane/timeaxiswidget.h"
#include "kestrane/wheellineedit.h"
#include "lintra/KestraneStageServer.h"
#include "lintra/netcodes.h"
#include "support/QtSpin.h"
#include "support/RemoteServer.h"
#include "support/ReplyProxy.h"
#include "support/XScreen.h"

// Xlib names an event type so; Qt's is meant here.
#undef KeyPress

namespace fs = std::filesystem;

namespace {

using consoletest::kDeadlineMs;
using consoletest::logTail;
using consoletest::savePng;
using consoletest::settle;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// A server's media list: one record of 328 bytes per media, its handle at 308.
constexpr uint32_t kListMedia = 501;
constexpr int kMediaRecordBytes = 328;
constexpr int kMediaHandleAt = 308;
// The levels of the 17 curve steps as the console sends them.
constexpr int kSteps[17] = {0, 15, 31, 47, 63, 79, 95, 111, 127, 143, 159, 175, 191, 207, 223, 239, 255};

class WallE2E : public consoletest::ConsoleOnTwoServers {
protected:
    void TearDown() override {
        colour.clear();
        ConsoleOnTwoServers::TearDown();
    }

    e2e::RemoteServer& server(int device) { return device == 1 ? a : b; }

    // Two 1920 x 1080 devices side by side, one per server.
    void addDevices() {
        GConfig& g = GConfig::instance();
        for (int i = 1; i <= 2; ++i) {
            DeviceRecord d;
            d.name = QStringLiteral("屏%1").arg(i);
            d.serverIp = ip(i);
            d.width = kWidth;
            d.height = kHeight;
            d.outputIndex = 1;
            d.stageX = (i - 1) * kWidth;
            d.stageY = 0;
            g.devices().insert(i, d);
            g.sidePanelHooks().insertDeviceItem(i, 0, false);
            // Where the record says, as a loaded show places it.
            g.stageHooks().addLoadedDeviceItem(i);
        }
    }
    // One red picture on each server's part of the stage, each on a layer
    // of its own.
    std::array<int, 2> addRedPictures() {
        return {addPicture(Qt::red, 500, 300, 480, 270, QStringLiteral("a.png"), 0),
                addPicture(Qt::red, kWidth + 700, 400, 480, 270, QStringLiteral("b.png"), 1)};
    }
    // A picture on the stage and on the time axis from 0 s, on the given
    // layer of its own, so that pictures added together show together.
    int addPicture(const QColor& c, double x, double y, int w, int h, const QString& name, int layer = 0) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(c);
        return addImage(image, x, y, name, layer);
    }
    int addImage(const QImage& image, double x, double y, const QString& name, int layer = 0) {
        GConfig& g = GConfig::instance();
        const int w = image.width(), h = image.height();
        const fs::path folder = m_dir / "media";
        fs::create_directories(folder);
        const QString path = QString::fromStdString((folder / name.toStdString()).string());
        EXPECT_TRUE(image.save(path));
        const int id = g.nextMediaId();
        MediaSource m;
        m.kind = 1;
        m.path = path;
        m.x = x;
        m.y = y;
        m.width = w;
        m.height = h;
        m.nativeWidth = w;
        m.nativeHeight = h;
        m.start = 0;
        m.duration = 600000;
        m.layer = 0;
        m.id = id;
        m.sourceKey = id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, id);
        g.stageHooks().addMediaItem(id);
        TimeAxisWidget* axis = window->timeAxisWidget();
        const auto layerRows = [axis] {
            QList<int> rows;
            for (int row : axis->table()->headerRows())
                if (axis->table()->isLayerRow(row)) rows << row;
            return rows;
        };
        while (layerRows().size() <= layer) axis->addLayer(false);
        axis->addItemToLayer(id, layerRows().at(layer), 0);
        return id;
    }

    // The one colour dialog per device, open as long as the test needs it.
    ColorCorrection& colourDialog(int device) {
        std::unique_ptr<ColorCorrection>& d = colour[device];
        if (!d) {
            d = std::make_unique<ColorCorrection>(device);
            d->show();
            EXPECT_TRUE(spinUntil([&] { return d->serversNotified(); }, kDeadlineMs));
            settle();
        }
        return *d;
    }
    static void clickStep(ColorCorrection& dialog, int step) {
        QWidget* bar = dialog.form().stepBar;
        const QPoint at(8 + 14 * step + 5, 6);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &release);
        settle();
    }
    static void setStepSwitch(ColorCorrection& dialog, bool on) {
        if (dialog.form().stepSwitch->isChecked() != on) dialog.form().stepSwitch->click();
    }

    std::map<int, std::unique_ptr<ColorCorrection>> colour;
};

// What each server holds of its device's channel equals the console's record.
void expectChannelMatches(int device, const QString& serverIp) {
    GConfig& g = GConfig::instance();
    // What the console gave the server's link has gone out.
    ASSERT_TRUE(g.waitForServerLinks(kDeadlineMs));
    const DeviceRecord& d = *g.device(device);
    CKestraneStageServer* s = g.clientSession(serverIp, 0);
    ASSERT_NE(s, nullptr);
    float r = 0, gr = 0, bl = 0;
    ASSERT_EQ(s->GetGlobalColorRatio(d.outputIndex, r, gr, bl), 0);
    EXPECT_EQ(r, d.colorRatio[0]) << "device " << device;
    EXPECT_EQ(gr, d.colorRatio[1]) << "device " << device;
    EXPECT_EQ(bl, d.colorRatio[2]) << "device " << device;

    float e[3][3];
    ASSERT_EQ(g.readEdgeEliminateParam(device, e[0], e[1], e[2]), 0);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e[c][k], d.edgeParam[c][k]) << "device " << device << " " << c << k;

    DOUBLE_POINT grid[41][41];
    ASSERT_EQ(g.readVertexData(device, grid), 0) << "device " << device;
    int gridOff = 0;
    for (int i = 0; i < 41; ++i)
        for (int j = 0; j < 41; ++j)
            if (std::abs(grid[i][j].x - d.grid[i][j].x) > 1e-9 || std::abs(grid[i][j].y - d.grid[i][j].y) > 1e-9)
                ++gridOff;
    EXPECT_EQ(gridOff, 0) << "device " << device << " grid points differ from the console's";

    uint8_t planes[3][256];
    ASSERT_EQ(s->GetAdvancedGlobalColor(d.outputIndex, planes[0], planes[1], planes[2]), 0);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 17; ++k)
            EXPECT_NEAR(planes[c][kSteps[k]], d.colorCurve[c][k], 1) << "device " << device << " " << c << " step " << k;

}

bool reddish(const e2e::Screenshot& s, int x, int y) { return s.R(x, y) > 100 && s.G(x, y) < 70 && s.B(x, y) < 70; }

// The console's log while it lives: its worker threads write to it too.
class ConsoleLog {
public:
    ConsoleLog() : m_previous(qInstallMessageHandler(&ConsoleLog::take)) {
        const std::lock_guard lock(s_lock);
        s_lines.clear();
    }
    ~ConsoleLog() { qInstallMessageHandler(m_previous); }
    ConsoleLog(const ConsoleLog&) = delete;
    ConsoleLog& operator=(const ConsoleLog&) = delete;
    // Whether a line holds every one of `parts`.
    bool has(const QStringList& parts) const {
        const std::lock_guard lock(s_lock);
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString& line) {
            return std::all_of(parts.cbegin(), parts.cend(), [&](const QString& p) { return line.contains(p); });
        });
    }
    std::string text() const {
        const std::lock_guard lock(s_lock);
        return s_lines.join(QLatin1Char('\n')).toStdString();
    }

private:
    static void take(QtMsgType, const QMessageLogContext&, const QString& line) {
        const std::lock_guard lock(s_lock);
        s_lines << line;
    }
    static inline std::mutex s_lock;
    static inline QStringList s_lines;
    const QtMessageHandler m_previous;
};

// The handles of the media a server lists, asked on `session`.
std::set<uint32_t> listedOn(CClientSession& session) {
    tagNETHEAD list;
    lintra::InitHead(list, kListMedia);
    void* body = nullptr;
    std::set<uint32_t> listed;
    if (session.SendAdvancedCommand(list, nullptr, &body) != 1) return listed;
    for (int i = 0; i < list.intParam[0] && body; ++i) {
        uint32_t handle = 0;
        std::memcpy(&handle, static_cast<const char*>(body) + i * kMediaRecordBytes + kMediaHandleAt, 4);
        listed.insert(handle);
    }
    delete[] static_cast<char*>(body);
    return listed;
}

// A fixed-seed run of quick edits of every kind, with real-time update on:
// afterwards both servers hold, report and draw what the console holds.
TEST_F(WallE2E, QuickLiveEditsAllReachBothServers) {
    GConfig& g = GConfig::instance();
    addDevices();
    const std::array<int, 2> media = addRedPictures();
    connectBoth();
    if (HasFatalFailure()) return;
    for (int i : {1, 2}) ASSERT_EQ(g.device(i)->stageX, (i - 1) * kWidth);
    // Both play from the start, where the play head stands.
    for (int id : media) ASSERT_EQ(g.mediaSource(id)->start, 0);
    ASSERT_EQ(window->timeAxisWidget()->playPosition(), 0);
    window->realTimeCheckBox()->click();
    ASSERT_TRUE(g.isRealtimeUpdate());

    // The picture of server k stays within the centre of its output, away
    // from the blend bands and from the border rows and columns of the grid
    // that the warp edits move.
    const auto clampMedia = [&](MediaSource& m, int k) {
        const double origin = g.device(k + 1)->stageX;
        const double left = origin + 400, right = origin + kWidth - 400;
        m.width = std::clamp(m.width, 200.0, 700.0);
        m.height = std::clamp(m.height, 150.0, 500.0);
        m.x = std::clamp(m.x, left, right - m.width);
        m.y = std::clamp(m.y, 200.0, kHeight - 200.0 - m.height);
    };

    std::mt19937 random(20261211u);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    Scene* scene = g.scene;
    ASSERT_NE(scene, nullptr);
    for (int n = 0; n < 200; ++n) {
        const int k = pick(0, 1);
        const int device = k + 1;
        const int id = media[k];
        switch (pick(0, 11)) {
        case 0: {  // a move, as the attribute panel or a drag stores it
            MediaSource& m = *g.mediaSource(id);
            m.x = g.device(device)->stageX + pick(0, kWidth);
            m.y = pick(0, kHeight);
            clampMedia(m, k);
            g.requestRealtimeUpdate(false);
            break;
        }
        case 1: {  // arrow nudges on the stage item
            auto* item = dynamic_cast<GraphicsItem*>(scene->stageItem(id, stage::kMediaType));
            ASSERT_NE(item, nullptr);
            scene->clearSelection();
            item->setSelected(true);
            const int keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
            QKeyEvent press(QEvent::KeyPress, keys[pick(0, 3)], Qt::NoModifier);
            scene->sendEvent(item, &press);
            MediaSource& m = *g.mediaSource(id);
            const QRectF nudged(m.x, m.y, m.width, m.height);
            clampMedia(m, k);
            if (QRectF(m.x, m.y, m.width, m.height) != nudged) g.requestRealtimeUpdate(false);
            break;
        }
        case 2: {  // a resize
            MediaSource& m = *g.mediaSource(id);
            m.width = pick(200, 700);
            m.height = pick(150, 500);
            clampMedia(m, k);
            g.requestRealtimeUpdate(false);
            break;
        }
        case 3:  // a colour ratio
            colourDialog(device).form().ratioEdit[pick(0, 2)]->setText(QString::number(pick(600, 1000) / 10.0));
            break;
        case 4:  // an edge value
            colourDialog(device).form().edgeEdit[pick(0, 2)]->setText(QString::number(pick(300, 1000) / 10.0));
            break;
        case 5: {  // a step level
            ColorCorrection& dialog = colourDialog(device);
            setStepSwitch(dialog, true);
            const int step = pick(0, 1) ? 16 : pick(0, 2);
            clickStep(dialog, step);
            const int level = std::clamp(kSteps[step] + pick(-20, 20), 0, 255);
            dialog.form().levelEdit[pick(0, 2)]->setText(QString::number(level));
            break;
        }
        case 8: {  // alignment of the two pictures, top, bottom or middle
            auto* item = dynamic_cast<GraphicsItem*>(scene->stageItem(id, stage::kMediaType));
            auto* other = dynamic_cast<GraphicsItem*>(scene->stageItem(media[1 - k], stage::kMediaType));
            ASSERT_TRUE(item && other);
            scene->clearSelection();
            item->setSelected(true);
            other->setSelected(true);
            item->setFocus();
            scene->alignSelectedItems(pick(4, 6));
            for (int j = 0; j < 2; ++j) clampMedia(*g.mediaSource(media[j]), j);
            g.requestRealtimeUpdate(false);
            break;
        }
        case 9: {  // blend widths: the two outputs laid out with an overlap
            const int overlap = pick(0, 6);
            ASSERT_NO_FATAL_FAILURE(layOutMatrix(overlap));
            ASSERT_EQ(g.device(1)->blendRight, overlap);
            for (int j = 0; j < 2; ++j) clampMedia(*g.mediaSource(media[j]), j);
            g.requestRealtimeUpdate(false);
            break;
        }
        default: {  // a warp point near the border of the output
            DeviceRecord& d = *g.device(device);
            const int border[] = {1, 2, 38, 39};
            const bool column = pick(0, 1);
            const int i = column ? border[pick(0, 3)] : pick(1, 39);
            const int j = column ? pick(1, 39) : border[pick(0, 3)];
            d.grid[i][j].x += pick(-20, 20) / 1000.0;
            d.grid[i][j].y += pick(-20, 20) / 1000.0;
            g.sendVertexData(device);
            // Read back at once, while media rounds use the same session.
            DOUBLE_POINT back[41][41];
            ASSERT_EQ(g.readVertexData(device, back), 0) << "edit " << n;
            EXPECT_NEAR(back[i][j].x, d.grid[i][j].x, 1e-9) << "edit " << n;
            EXPECT_NEAR(back[i][j].y, d.grid[i][j].y, 1e-9) << "edit " << n;
            break;
        }
        }
        const int pause = pick(0, 300);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause);
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        } while (std::chrono::steady_clock::now() < until);
    }
    // The test screens end with the dialogs.
    colour.clear();
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));

    for (int device : {1, 2}) expectChannelMatches(device, ip(device));

    // Each server lists exactly the media the console placed on it.
    for (int device : {1, 2}) {
        CKestraneStageServer* s = g.clientSession(ip(device), 0);
        ASSERT_NE(s, nullptr);
        const std::set<uint32_t> listed = listedOn(*s);
        std::set<uint32_t> placed;
        for (int id : media) placed.insert(g.mediaSource(id)->serverHandles.value(ip(device), 0));
        EXPECT_EQ(listed, placed) << "device " << device;
    }

    // Each picture stands where the console has it: red a few pixels inside
    // its edges, not red a few pixels outside.
    for (int k = 0; k < 2; ++k) {
        const MediaSource& m = *g.mediaSource(media[k]);
        const DeviceRecord& d = *g.device(k + 1);
        const int l = int(m.x + 0.5) - int(d.stageX + 0.5), t = int(m.y + 0.5) - int(d.stageY + 0.5);
        const int r = l + int(m.width), bt = t + int(m.height);
        e2e::Screenshot shot;
        const bool placed = testsupport::WaitUntil(
            [&] {
                if (!e2e::GrabScreen(shot, server(k + 1).Display())) return false;
                for (auto [x, y] : {std::pair{l + 5, t + 5}, {r - 5, t + 5}, {l + 5, bt - 5}, {r - 5, bt - 5}})
                    if (!reddish(shot, x, y)) return false;
                for (auto [x, y] : {std::pair{l - 5, (t + bt) / 2}, {r + 5, (t + bt) / 2}, {(l + r) / 2, t - 5},
                                    {(l + r) / 2, bt + 5}})
                    if (reddish(shot, x, y)) return false;
                return true;
            },
            std::chrono::seconds(30));
        savePng(shot, "wall_live_edits_server" + std::to_string(k + 1));
        EXPECT_TRUE(placed) << "server " << k + 1 << " does not show its picture at " << l << "," << t << " " << r
                            << "," << bt << " (see artefacts/wall_live_edits_server" << k + 1 << ".png)\n"
                            << server(k + 1).Log().substr(server(k + 1).Log().size() > 12000
                                                              ? server(k + 1).Log().size() - 12000
                                                              : 0);
    }
}

// The blend band of server 1 at the seam, the middle of its picture, and the
// same band on server 2, read from their screens.
struct WallSample {
    int band[3];
    int middle[3];
    int otherBand[3];
};

TEST_F(WallE2E, AnEdgeValueChangesTheBlendBandAndOutlivesMatrixAndReconnect) {
    GConfig& g = GConfig::instance();
    addDevices();
    // White over both outputs: the colour dialog's test screen and the
    // picture after a world has ended that screen show the same.
    const int white = addPicture(Qt::white, 0, 0, 2 * kWidth, kHeight, QStringLiteral("white.png"));
    connectBoth();
    if (HasFatalFailure()) return;
    constexpr int kOverlap = 8;
    ASSERT_NO_FATAL_FAILURE(layOutMatrix(kOverlap));
    ASSERT_EQ(g.device(1)->blendRight, kOverlap);
    ASSERT_NO_FATAL_FAILURE(coverWall(white));

    ColorCorrection& dialog = colourDialog(1);
    const int bandX = kWidth - kWidth * kOverlap / 40 / 3;  // a third of the band from the seam
    const int y = kHeight / 2;
    const auto sample = [&](const std::string& name, const std::function<bool(const WallSample&)>& want,
                            WallSample* out) {
        e2e::Screenshot one, two;
        WallSample s{};
        const bool ok = testsupport::WaitUntil(
            [&] {
                QCoreApplication::processEvents();
                if (!e2e::GrabScreen(one, a.Display()) || !e2e::GrabScreen(two, b.Display())) return false;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](const e2e::Screenshot& shot, int x) {
                        return c == 0 ? shot.R(x, y) : c == 1 ? shot.G(x, y) : shot.B(x, y);
                    };
                    s.band[c] = at(one, bandX);
                    s.middle[c] = at(one, kWidth / 2);
                    s.otherBand[c] = at(two, kWidth - bandX);
                }
                return want(s);
            },
            std::chrono::seconds(30));
        savePng(one, name + "_server1");
        savePng(two, name + "_server2");
        if (out) *out = s;
        return ok;
    };

    // Before any edit: white in the middle, a grey ramp value in the band,
    // once the servers hold the edge values the console sends after the
    // world (until then a server draws its own default curve), two screens
    // running agree and both servers show the same ramp.
    ASSERT_TRUE(spinUntil(
        [&] {
            for (int device : {1, 2}) {
                float e[3][3];
                if (g.readEdgeEliminateParam(device, e[0], e[1], e[2]) != 0) return false;
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 3; ++k)
                        if (e[c][k] != g.device(device)->edgeParam[c][k]) return false;
            }
            return true;
        },
        kDeadlineMs));
    WallSample before{};
    int lastBand = -1;
    ASSERT_TRUE(sample(
        "wall_colour_before",
        [&lastBand](const WallSample& s) {
            const bool steady = s.band[0] == lastBand;
            lastBand = s.band[0];
            return steady && s.middle[0] == 255 && s.middle[1] == 255 && s.band[0] > 40 && s.band[0] < 230 &&
                   s.band[0] == s.band[1] && std::abs(s.band[0] - s.otherBand[0]) <= 1;
        },
        &before));

    // Red's edge value to 40 %: the band's red follows the curve's gamma.
    dialog.form().edgeEdit[0]->setText(QStringLiteral("40"));
    settle();
    EXPECT_FLOAT_EQ(g.device(1)->edgeParam[0][2], 0.4f);
    const double base = before.band[1] / 255.0;
    const int redBand = int(std::lround(255.0 * std::pow(base, 0.4)));
    const int stepped = redBand;

    const auto edited = [&](const WallSample& s) {
        return s.middle[0] == 255 && s.middle[1] == 255 && std::abs(s.band[0] - stepped) <= 3 &&
               std::abs(s.band[1] - before.band[1]) <= 1 && std::abs(s.otherBand[0] - before.band[0]) <= 3 &&
               std::abs(s.otherBand[0] - s.otherBand[1]) <= 1;
    };
    WallSample got{};
    EXPECT_TRUE(sample("wall_colour_edited", edited, &got))
        << "band " << got.band[0] << "," << got.band[1] << " want " << stepped << " (gamma alone " << redBand
        << "), middle " << got.middle[0] << "," << got.middle[1] << ", other band " << got.otherBand[0] << ","
        << got.otherBand[1];

    // A matrix layout sends both worlds again.
    ASSERT_NO_FATAL_FAILURE(layOutMatrix(kOverlap));
    ASSERT_NO_FATAL_FAILURE(coverWall(white));
    EXPECT_TRUE(sample("wall_colour_after_matrix", edited, &got))
        << "band " << got.band[0] << " middle " << got.middle[0];

    // So does connecting again. The device panel follows the connection as
    // the stage does.
    ASSERT_NE(g.deviceAttribute, nullptr);
    g.deviceAttribute->showDevice(1);
    EXPECT_EQ(g.deviceAttribute->stateText(), QStringLiteral("在线 "));
    ASSERT_NO_FATAL_FAILURE(disconnectBoth());
    EXPECT_EQ(g.deviceAttribute->stateText(), QStringLiteral("离线 "));
    ASSERT_NO_FATAL_FAILURE(connectBoth());
    EXPECT_EQ(g.deviceAttribute->stateText(), QStringLiteral("在线 "));
    EXPECT_TRUE(sample("wall_colour_after_reconnect", edited, &got))
        << "band " << got.band[0] << " middle " << got.middle[0] << "\n"
        << prompts.texts.join(QLatin1Char('|')).toStdString() << "\nconnected " << g.isConnected() << "\n"
        << b.LogTail(80);
    for (int device : {1, 2}) expectChannelMatches(device, ip(device));
}

// Pixels of two screens that differ by more than `tolerance` in a colour.
int differingPixels(const e2e::Screenshot& x, const e2e::Screenshot& y, int tolerance = 2) {
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < x.rgb.size(); i += 3)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(x.rgb[i + c]) - int(y.rgb[i + c])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

// Where two screens differ, for a failure message: the box of the differing
// pixels and both colours at its middle and at its left and right ends.
std::string describeDifference(const e2e::Screenshot& x, const e2e::Screenshot& y, int tolerance = 2) {
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size()) return "screens of other sizes";
    int left = x.width, top = x.height, right = -1, bottom = -1;
    for (int py = 0; py < x.height; ++py)
        for (int px = 0; px < x.width; ++px)
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(x.At(px, py)[c]) - int(y.At(px, py)[c])) > tolerance) {
                    left = std::min(left, px);
                    right = std::max(right, px);
                    top = std::min(top, py);
                    bottom = std::max(bottom, py);
                    break;
                }
    if (right < 0) return "no difference";
    std::ostringstream out;
    out << "differing box " << left << "," << top << " to " << right << "," << bottom;
    const int my = (top + bottom) / 2;
    for (int px : {left, (left + right) / 2, right})
        out << "; at (" << px << ", " << my << ") " << x.R(px, my) << "," << x.G(px, my) << "," << x.B(px, my)
            << " then " << y.R(px, my) << "," << y.G(px, my) << "," << y.B(px, my);
    return out.str();
}

// Server 1 is killed after its device was calibrated (a warp point, a
// colour ratio, an edge value, a step level, and the step switch turned off
// again) and started again; meanwhile the operator nudges the picture on
// server 2 with real-time update on. Without anyone answering anything,
// server 1 comes back holding what the console holds and drawing what it
// drew before the kill, server 2 shows the nudge, and the note about the
// drop waited for nobody and is gone once the server is back.
TEST_F(WallE2E, AServerStartedAgainHoldsTheConsolesCalibrationAndANudgeMadeMeanwhileReachesBothWalls) {
    GConfig& g = GConfig::instance();
    addDevices();
    constexpr int kOverlap = 8;
    ASSERT_NO_FATAL_FAILURE(layOutMatrix(kOverlap));
    ASSERT_EQ(g.device(1)->blendRight, kOverlap);
    // Grey over server 1 with a red block in its middle, for the warp point
    // to move; a red picture on server 2, to be nudged.
    QImage grey(kWidth, kHeight, QImage::Format_RGB32);
    grey.fill(QColor(127, 127, 127));
    for (int y = 390; y < 690; ++y)
        for (int x = 760; x < 1160; ++x) grey.setPixelColor(x, y, Qt::red);
    addImage(grey, g.device(1)->stageX, g.device(1)->stageY, QStringLiteral("grey.png"), 0);
    const int nudged = addPicture(Qt::red, g.device(2)->stageX + 700, 400, 480, 270, QStringLiteral("b.png"), 1);
    connectBoth();
    if (HasFatalFailure()) return;
    window->realTimeCheckBox()->click();
    ASSERT_TRUE(g.isRealtimeUpdate());

    // The operator's calibration of device 1, each edit sent at once.
    DeviceRecord& d = *g.device(1);
    d.grid[20][20].x += 0.05;
    d.grid[20][20].y -= 0.03;
    g.sendVertexData(1);
    {
        ColorCorrection& dialog = colourDialog(1);
        dialog.form().ratioEdit[1]->setText(QStringLiteral("50"));
        dialog.form().edgeEdit[0]->setText(QStringLiteral("40"));
        setStepSwitch(dialog, true);
        clickStep(dialog, 8);
        dialog.form().levelEdit[0]->setText(QStringLiteral("60"));
        settle();
        setStepSwitch(dialog, false);
        settle();
    }
    colour.clear();  // the test screens end with the dialog
    ASSERT_EQ(d.colorRatio[1], 0.5f);
    ASSERT_FLOAT_EQ(d.edgeParam[0][2], 0.4f);
    ASSERT_EQ(d.colorCurve[0][8], 60);
    ASSERT_FALSE(d.stepCorrection);
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs));
    expectChannelMatches(1, ip(1));

    // What server 1 draws: grey through the green ratio, the red level of
    // step 8 not applied with the switch off, the red edge value brightening
    // red in the blend band; the same on two grabs. A server starved of
    // processor time keeps an older frame on screen for seconds: the step's
    // test screen (grey 127 all over, no block) or the picture from before
    // the edge edit (red no brighter than blue in the band). Each edit is
    // waited for by what it shows.
    const int bandX = kWidth - kWidth * kOverlap / 40 / 2, bandY = kHeight / 2;
    e2e::Screenshot before, last, previous;
    int changed = -1;  // pixels that changed between the last two grabs
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            if (!e2e::GrabScreen(before, a.Display())) return false;
            const bool grey = before.R(100, 100) == 127 && std::abs(before.G(100, 100) - 64) <= 1 &&
                              before.B(100, 100) == 127;
            const bool block = before.R(960, 540) == 255 && before.G(960, 540) == 0 && before.B(960, 540) == 0;
            const bool edge = before.R(bandX, bandY) > before.B(bandX, bandY) + 10;
            changed = differingPixels(before, last, 0);
            previous = std::move(last);
            last = before;
            return grey && block && edge && changed == 0;
        },
        std::chrono::milliseconds(kDeadlineMs)))
        << "server 1 at (100, 100): " << before.R(100, 100) << "," << before.G(100, 100) << "," << before.B(100, 100)
        << ", at the block's middle " << before.R(960, 540) << "," << before.G(960, 540) << "," << before.B(960, 540)
        << ", in the band " << before.R(bandX, bandY) << "," << before.G(bandX, bandY) << ","
        << before.B(bandX, bandY) << ", " << changed << " pixels changed since the grab before; "
        << describeDifference(previous, before, 0) << "\n"
        << logTail(a.Log());
    savePng(before, "wall_restart_before_server1");

    a.Kill();
    const QString dropText = QStringLiteral("IP：%1下的所有设备连接中断！").arg(ip(1));
    ASSERT_TRUE(spinUntil([&] { return !online(1) && prompts.texts.contains(dropText); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(prompts.waiting.contains(dropText)) << "the drop waits for a click";

    // Started again; the nudge comes as the console takes it back, before
    // its own media round has begun.
    ASSERT_TRUE(a.Restart()) << a.ErrorText();
    ASSERT_TRUE(spinUntil([&] { return online(1); }, kDeadlineMs)) << a.LogTail();
    MediaSource& m = *g.mediaSource(nudged);
    m.x += 120;
    m.y += 60;
    g.requestRealtimeUpdate(false);
    ASSERT_TRUE(spinUntil([&] { return online(1) && roundDone() && handlesEverywhere(); }, kDeadlineMs))
        << "online " << online(1) << ", busy " << window->isBusy() << ", media request "
        << window->mediaUpdateRequest(1) << "\nserver 1:\n"
        << logTail(a.Log()) << "\nserver 2:\n"
        << logTail(b.Log());
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
    EXPECT_TRUE(prompts.withdrawnTexts.contains(dropText)) << "the note about the drop stays";

    // Server 1 holds the console's records and draws what it drew before.
    for (int device : {1, 2}) expectChannelMatches(device, ip(device));
    e2e::Screenshot after;
    int differing = -1;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            if (!e2e::GrabScreen(after, a.Display())) return false;
            differing = differingPixels(before, after);
            return differing == 0;
        },
        std::chrono::milliseconds(kDeadlineMs)))
        << differing << " pixels of server 1 differ from before the kill (see artefacts/wall_restart_*); at (100, 100) "
        << after.R(100, 100) << "," << after.G(100, 100) << "," << after.B(100, 100) << ", at the block's middle "
        << after.R(960, 540) << "," << after.G(960, 540) << "," << after.B(960, 540) << "; "
        << describeDifference(before, after) << "\n"
        << logTail(a.Log());
    savePng(after, "wall_restart_after_server1");

    // Server 2 shows the nudged picture where the console has it.
    const DeviceRecord& d2 = *g.device(2);
    const int l = int(m.x + 0.5) - int(d2.stageX + 0.5), t = int(m.y + 0.5) - int(d2.stageY + 0.5);
    const int r = l + int(m.width), bt = t + int(m.height);
    e2e::Screenshot shot;
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            QCoreApplication::processEvents();
            if (!e2e::GrabScreen(shot, b.Display())) return false;
            for (auto [x, y] : {std::pair{l + 5, t + 5}, {r - 5, t + 5}, {l + 5, bt - 5}, {r - 5, bt - 5}})
                if (!reddish(shot, x, y)) return false;
            for (auto [x, y] : {std::pair{l - 5, (t + bt) / 2}, {(l + r) / 2, t - 5}})
                if (reddish(shot, x, y)) return false;
            return true;
        },
        std::chrono::milliseconds(kDeadlineMs)))
        << "server 2 does not show the nudged picture at " << l << "," << t << " (see "
        << "artefacts/wall_restart_nudge_server2.png)";
    savePng(shot, "wall_restart_nudge_server2");
    EXPECT_TRUE(prompts.waiting.isEmpty()) << prompts.waiting.join(QLatin1Char('|')).toStdString();
}

// A server made slow (stopped, and let go once it owes the console a reply
// for longer than the session's receive budget) in the middle of 更新, with
// twenty media it does not hold yet: the console waits for it, names it as
// catching up, and the round goes on where it was once it answers. It ends
// with every media on that server, and the server was neither dropped nor
// cleared.
TEST_F(WallE2E, ARoundASlowServerAnswersLateGoesOnAndClearsNothing) {
    GConfig& g = GConfig::instance();
    addDevices();
    std::vector<int> media;
    for (int k = 0; k < 20; ++k)
        media.push_back(addPicture(QColor::fromHsv(k * 17, 200, 200), 100 + (k % 5) * 300, 100 + (k / 5) * 200, 160,
                                   90, QStringLiteral("first%1.png").arg(k), 0));
    connectBoth();
    if (HasFatalFailure()) return;
    for (int k = 0; k < 20; ++k)
        media.push_back(addPicture(QColor::fromHsv(k * 17, 120, 250), kWidth + 100 + (k % 5) * 300,
                                   100 + (k / 5) * 200, 160, 90, QStringLiteral("more%1.png").arg(k), 0));
    const size_t logFrom = a.Log().size();
    const QString late = ip(1);

    ASSERT_TRUE(a.Signal(SIGSTOP));
    struct Resume {
        e2e::RemoteServer& s;
        ~Resume() { s.Signal(SIGCONT); }
    } resume{a};
    ASSERT_TRUE(window->updateButton()->isEnabled());
    window->updateButton()->click();
    // Past the receive budget the console names the server it waits for.
    ASSERT_TRUE(spinUntil([&] { return window->catchingUpServers().contains(late); }, kDeadlineMs)) << roundState();
    EXPECT_TRUE(g.device(1)->catchingUp);
    EXPECT_FALSE(g.device(2)->catchingUp);
    QString notice;
    for (const QString& text : std::as_const(prompts.texts))
        if (text.contains(late) && text.contains(QStringLiteral("应答迟缓"))) notice = text;
    EXPECT_FALSE(notice.isEmpty()) << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(prompts.waiting.contains(notice)) << "the note waits for a click";
    ASSERT_TRUE(a.Signal(SIGCONT));

    ASSERT_TRUE(spinUntil([&] { return roundDone() && handlesEverywhere() && window->catchingUpServers().isEmpty(); },
                          kDeadlineMs))
        << roundState();
    EXPECT_TRUE(online(1));
    EXPECT_FALSE(g.device(1)->catchingUp);
    EXPECT_TRUE(prompts.withdrawnTexts.contains(notice)) << "the note about the slow server stays";
    for (const QString& text : std::as_const(prompts.texts))
        EXPECT_FALSE(text.contains(QStringLiteral("连接中断"))) << text.toStdString();
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
    int clears = 0, adds = 0;
    const std::string log = a.Log();
    for (size_t at = log.find("cmdType=", logFrom); at != std::string::npos; at = log.find("cmdType=", at + 1)) {
        clears += log.compare(at, 12, "cmdType=531.") == 0;
        adds += log.compare(at, 12, "cmdType=528.") == 0;
    }
    EXPECT_EQ(clears, 0) << "the slow server was cleared";
    EXPECT_EQ(adds, 20) << "each new media is added once";

    // The server lists exactly the media the console placed on it.
    CKestraneStageServer* s = g.clientSession(late, 0);
    ASSERT_NE(s, nullptr);
    const std::set<uint32_t> listed = listedOn(*s);
    std::set<uint32_t> placed;
    for (int id : media) placed.insert(g.mediaSource(id)->serverHandles.value(late, 0));
    EXPECT_EQ(listed, placed);
}

// The media a server lists (501), by handle, read on a session of the test.
std::set<uint32_t> listedHandles(const e2e::RemoteServer& server) {
    const std::unique_ptr<CClientSession> s = server.ConnectSession();
    return s ? listedOn(*s) : std::set<uint32_t>{};
}

// Whether a red picture spans [l, r) of row y of the server's screen: red a
// few pixels inside its edges, not red a few pixels outside them.
bool showsRedAt(const e2e::RemoteServer& server, int y, int l, int r) {
    std::vector<uint8_t> row;
    if (!e2e::GrabScreenRow(row, server.Display(), y)) return false;
    const auto red = [&row](int x) {
        const size_t at = size_t(x) * 3;
        return x >= 0 && at + 2 < row.size() && row[at] > 100 && row[at + 1] < 70 && row[at + 2] < 70;
    };
    return red(l + 5) && red(r - 5) && !red(l - 5) && !red(r + 5);
}

// Server 2 reached through a relay in the test's own namespace, which sees
// every request and can answer a reply twice.
class WallE2EWithARelay : public WallE2E {
protected:
    static constexpr const char* kRelay = "127.0.0.2";

    void SetUp() override {
        WallE2E::SetUp();
        if (HasFatalFailure()) return;
        relay = std::make_unique<lintratest::ReplyProxy>(kRelay, 30100, b.Address(), 30100);
        ASSERT_TRUE(relay->Listening());
    }
    void TearDown() override {
        WallE2E::TearDown();
        relay.reset();
    }
    // Device 2 names the relay.
    void addDevicesThroughRelay() {
        addDevices();
        GConfig::instance().device(2)->serverIp = QString::fromLatin1(kRelay);
    }
    // Connected as the operator does, every media item on both servers.
    void connectThroughRelay() {
        GConfig& g = GConfig::instance();
        ASSERT_TRUE(spinUntil([&] { return window->connectButton()->isEnabled(); }, kDeadlineMs));
        window->connectButton()->click();
        ASSERT_TRUE(spinUntil([&] { return g.isConnected() && online(1) && online(2); }, kDeadlineMs))
            << prompts.texts.join(QLatin1Char('|')).toStdString();
        ASSERT_TRUE(spinUntil([&] { return roundDone() && sentEverywhere(); }, kDeadlineMs)) << roundState();
    }
    bool sentEverywhere() {
        for (const MediaSource& m : GConfig::instance().media())
            if (m.serverHandles.value(ip(1), 0) == 0 || m.serverHandles.value(QString::fromLatin1(kRelay), 0) == 0)
                return false;
        return true;
    }

    std::unique_ptr<lintratest::ReplyProxy> relay;
};

// With server 2 stopped (SIGSTOP) and real-time update on, each of a run of
// edits reaches server 1's wall within a moment, where the stopped server
// once held every edit after the first for up to 30 s. Server 2's share
// waits; once it runs again it gets them in their order and shows the last.
TEST_F(WallE2EWithARelay, LiveEditsReachTheOtherWallWhileOneServerIsStoppedAndItGetsThemInOrderAfter) {
    GConfig& g = GConfig::instance();
    addDevicesThroughRelay();
    const int media[2] = {addPicture(Qt::red, 500, 300, 480, 270, QStringLiteral("a.png"), 0),
                          addPicture(Qt::red, kWidth + 500, 300, 480, 270, QStringLiteral("b.png"), 1)};
    connectThroughRelay();
    if (HasFatalFailure()) return;
    window->realTimeCheckBox()->click();
    ASSERT_TRUE(g.isRealtimeUpdate());
    // Generous against the fraction of a second an edit takes to a wall on
    // a quiet machine (a busy one under the sanitizers takes seconds); a
    // stopped server held the edits after the first for up to the session's
    // 30 s late-reply limit.
    constexpr qint64 kEditBoundMs = 10000;

    ASSERT_TRUE(b.Signal(SIGSTOP));
    struct Resume {
        e2e::RemoteServer& s;
        ~Resume() { s.Signal(SIGCONT); }
    } resume{b};
    const size_t relayed = relay->Requests().size();
    constexpr int kEdits = 5;
    for (int n = 1; n <= kEdits; ++n) {
        SCOPED_TRACE(n);
        for (int k = 0; k < 2; ++k) g.mediaSource(media[k])->x = k * kWidth + 500 + 60 * n;
        QElapsedTimer clock;
        clock.start();
        g.requestRealtimeUpdate(false);
        const int l = 500 + 60 * n;
        const bool shown = spinUntil([&] { return showsRedAt(a, 435, l, l + 480); }, kDeadlineMs);
        const qint64 ms = clock.elapsed();
        std::printf("edit %d on server 1's wall after %lld ms\n", n, static_cast<long long>(ms));
        if (!shown) {
            e2e::Screenshot shot;
            if (e2e::GrabScreen(shot, a.Display())) savePng(shot, "wall_stopped_server_edit" + std::to_string(n));
        }
        EXPECT_TRUE(shown) << "server 1 does not show edit " << n;
        EXPECT_LE(ms, kEditBoundMs) << "edit " << n << " waited for the stopped server";
    }

    ASSERT_TRUE(b.Signal(SIGCONT));
    const int last = 500 + 60 * kEdits;
    const bool shown = spinUntil([&] { return showsRedAt(b, 435, last, last + 480); }, kDeadlineMs);
    if (!shown) {
        e2e::Screenshot shot;
        if (e2e::GrabScreen(shot, b.Display())) savePng(shot, "wall_stopped_server_after");
    }
    EXPECT_TRUE(shown) << "server 2 does not show the last edit\n" << logTail(b.Log());
    ASSERT_TRUE(spinUntil([&] { return roundDone(); }, kDeadlineMs)) << roundState();
    // What server 2 was sent of its picture, in order: each place no earlier
    // edit's than the one before, the last edit's last.
    const quint32 handle = g.mediaSource(media[1])->serverHandles.value(QString::fromLatin1(kRelay), 0);
    std::vector<int> lefts;
    const std::vector<lintratest::ReplyProxy::Request> all = relay->Requests();
    for (size_t i = relayed; i < all.size(); ++i)
        if (all[i].head.command == NETCMD::UpdateMedia && uint32_t(all[i].head.intParam[0]) == handle)
            lefts.push_back(all[i].head.intParam[4] - kWidth);
    ASSERT_FALSE(lefts.empty());
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end())) << "server 2 got the edits out of order";
    EXPECT_EQ(lefts.back(), last);
    EXPECT_TRUE(window->reconnectingServers().isEmpty()) << "server 2 was dropped";
}

// A server that answers one request twice (here the upload check of the
// connect's round): the console does not read the second answer as the
// next request's, it drops the connection as for a server that left, comes
// back and sends the show; the server holds exactly the show's media, and
// no media it was not sent.
TEST_F(WallE2EWithARelay, AServerThatAnswersARequestTwiceGetsTheShowAgainAndNothingElse) {
    GConfig& g = GConfig::instance();
    addDevicesThroughRelay();
    const int media[2] = {addPicture(Qt::red, 500, 300, 480, 270, QStringLiteral("a.png"), 0),
                          addPicture(Qt::red, kWidth + 500, 300, 480, 270, QStringLiteral("b.png"), 1)};
    std::atomic<bool> doubled{false};
    relay->SetRule([&doubled](const tagNETHEAD& request, const tagNETHEAD&, int) {
        lintratest::ReplyProxy::Action action;
        if (request.command == NETCMD::UploadQuery && !doubled.exchange(true))
            action.kind = lintratest::ReplyProxy::Action::Kind::Twice;
        return action;
    });
    connectThroughRelay();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(doubled);
    EXPECT_GE(relay->Connections(), 2) << "the console went on on the stream that was out of step";
    // The next round leaves the list as the show has it.
    window->updateButton()->click();
    ASSERT_TRUE(spinUntil([&] { return roundDone() && sentEverywhere(); }, kDeadlineMs)) << roundState();
    std::set<uint32_t> placed;
    for (int id : media) placed.insert(g.mediaSource(id)->serverHandles.value(QString::fromLatin1(kRelay), 0));
    EXPECT_EQ(listedHandles(b), placed);
    EXPECT_EQ(listedHandles(a).size(), 2u);
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
}

// A server whose media list (501) leaves out what it holds: the console
// sends the media it takes for lost once, the copies the server may hold
// after all removed first, and when the list still leaves them out names
// the server as one that does not keep what it is sent, and sends them no
// more. It once added the show again at every look, every 3 s, and the
// copies stayed. The server holds each media once, also after its list
// tells the truth again, and then the notices are taken down.
TEST_F(WallE2EWithARelay, AServerWhoseListLeavesOutItsMediaHoldsEachOnceAndIsNamed) {
    const ConsoleLog logged;
    GConfig& g = GConfig::instance();
    addDevicesThroughRelay();
    const std::array<int, 2> media = addRedPictures();
    connectThroughRelay();
    if (HasFatalFailure()) return;
    const QString server = QString::fromLatin1(kRelay);
    const size_t from = relay->Requests().size();
    const auto sent = [&](uint32_t command) {
        const std::vector<lintratest::ReplyProxy::Request> all = relay->Requests();
        return std::count_if(all.begin() + ptrdiff_t(from), all.end(),
                             [command](const lintratest::ReplyProxy::Request& r) { return r.head.command == command; });
    };
    const auto placed = [&] {
        std::set<uint32_t> handles;
        for (int id : media) handles.insert(g.mediaSource(id)->serverHandles.value(server, 0));
        return handles;
    };
    relay->SetRule([](const tagNETHEAD& request, const tagNETHEAD&, int) {
        lintratest::ReplyProxy::Action action;
        if (request.command == kListMedia)
            action.rewrite = [](const std::vector<uint8_t>& whole) {
                tagNETHEAD head;
                std::memcpy(&head, whole.data(), sizeof head);
                head.intParam[0] = 0;
                head.bodyLength = 0;
                std::vector<uint8_t> empty(sizeof head);
                std::memcpy(empty.data(), &head, sizeof head);
                return empty;
            };
        return action;
    });

    const QString lost = QStringLiteral("IP：%1的服务器已丢失2个媒体，正在重新发送").arg(server);
    const QString notKept = QStringLiteral("IP：%1的服务器未保留重新发送给它的2个媒体，不再自动重新发送；"
                                           "请检查该服务器，之后点击“更新”将再次发送这些媒体")
                                .arg(server);
    ASSERT_TRUE(spinUntil([&] { return prompts.texts.contains(notKept) && roundDone(); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString() << "\n" << roundState();
    EXPECT_TRUE(prompts.texts.contains(lost));
    EXPECT_FALSE(prompts.waiting.contains(notKept)) << "the notice waits for a click";
    EXPECT_TRUE(logged.has({server, QStringLiteral("does not keep 2 media")})) << logged.text();
    // Two more looks at the list that still leaves them out send nothing.
    const auto looks = sent(kListMedia);
    ASSERT_TRUE(spinUntil([&] { return sent(kListMedia) >= looks + 2 && roundDone(); }, kDeadlineMs)) << roundState();
    EXPECT_EQ(sent(NETCMD::AddMedia), 2) << "each media is sent again once";
    EXPECT_EQ(sent(NETCMD::RemoveMedia), 2) << "the copies the server may hold were not removed first";
    EXPECT_EQ(listedHandles(b), placed());
    EXPECT_EQ(listedHandles(b).size(), 2u);

    // The list tells the truth again: the notices go, nothing more is sent.
    relay->SetRule(nullptr);
    EXPECT_TRUE(spinUntil(
        [&] { return prompts.withdrawnTexts.contains(notKept) && prompts.withdrawnTexts.contains(lost); }, kDeadlineMs))
        << prompts.withdrawnTexts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sent(NETCMD::AddMedia), 2);
    EXPECT_EQ(listedHandles(b), placed());
    EXPECT_EQ(listedHandles(b).size(), 2u);
    EXPECT_EQ(listedHandles(a).size(), 2u);
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
}

// Once the console has named a server as one that does not keep the media
// it was sent again, nothing sent them again short of a reconnect: 更新
// updated handles the server does not list, and that counted as done. The
// notice now says that 更新 sends them again, and 更新 does: each once more,
// the copy the server may hold after all removed first, so that the server
// holds each media once; a list that still leaves them out names the server
// again.
TEST_F(WallE2EWithARelay, UpdateSendsAgainTheMediaAServerWasNamedForNotKeeping) {
    GConfig& g = GConfig::instance();
    addDevicesThroughRelay();
    const std::array<int, 2> media = addRedPictures();
    connectThroughRelay();
    if (HasFatalFailure()) return;
    const QString server = QString::fromLatin1(kRelay);
    const auto sentSince = [&](size_t from, uint32_t command) {
        const std::vector<lintratest::ReplyProxy::Request> all = relay->Requests();
        return std::count_if(all.begin() + ptrdiff_t(std::min(from, all.size())), all.end(),
                             [command](const lintratest::ReplyProxy::Request& r) { return r.head.command == command; });
    };
    const auto placed = [&] {
        std::set<uint32_t> handles;
        for (int id : media) handles.insert(g.mediaSource(id)->serverHandles.value(server, 0));
        return handles;
    };
    // The list leaves every media out.
    relay->SetRule([](const tagNETHEAD& request, const tagNETHEAD&, int) {
        lintratest::ReplyProxy::Action action;
        if (request.command == kListMedia)
            action.rewrite = [](const std::vector<uint8_t>& whole) {
                tagNETHEAD head;
                std::memcpy(&head, whole.data(), sizeof head);
                head.intParam[0] = 0;
                head.bodyLength = 0;
                std::vector<uint8_t> empty(sizeof head);
                std::memcpy(empty.data(), &head, sizeof head);
                return empty;
            };
        return action;
    });
    const QString notKept = QStringLiteral("IP：%1的服务器未保留重新发送给它的2个媒体，不再自动重新发送；"
                                           "请检查该服务器，之后点击“更新”将再次发送这些媒体")
                                .arg(server);
    ASSERT_TRUE(spinUntil([&] { return prompts.texts.contains(notKept) && roundDone(); }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString() << "\n" << roundState();
    // Looks at the list that still leaves them out send nothing.
    const size_t named = relay->Requests().size();
    ASSERT_TRUE(spinUntil([&] { return sentSince(named, kListMedia) >= 2 && roundDone(); }, kDeadlineMs))
        << roundState();
    ASSERT_EQ(sentSince(named, NETCMD::AddMedia), 0);
    const std::set<uint32_t> before = placed();

    const size_t from = relay->Requests().size();
    const auto shown = prompts.texts.count(notKept);
    ASSERT_TRUE(spinUntil([&] { return window->updateButton()->isEnabled(); }, kDeadlineMs));
    window->updateButton()->click();
    ASSERT_TRUE(spinUntil(
        [&] {
            return roundDone() && sentSince(from, NETCMD::AddMedia) >= 2 && sentSince(from, NETCMD::RemoveMedia) >= 2;
        },
        kDeadlineMs))
        << "更新 did not send the media the server did not keep\n" << roundState();
    EXPECT_EQ(sentSince(from, NETCMD::AddMedia), 2) << "each media is sent again once";
    EXPECT_EQ(sentSince(from, NETCMD::RemoveMedia), 2);
    const std::set<uint32_t> after = placed();
    EXPECT_EQ(after.size(), 2u);
    for (uint32_t h : after) EXPECT_FALSE(before.count(h)) << "a media kept the handle it had";
    EXPECT_EQ(listedHandles(b), after) << "the server holds a media twice, or one no media is bound to";
    EXPECT_EQ(listedHandles(a).size(), 2u);
    // Still left out of the list: named again, and sent no more.
    EXPECT_TRUE(spinUntil([&] { return prompts.texts.count(notKept) > shown; }, kDeadlineMs))
        << prompts.texts.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sentSince(from, NETCMD::AddMedia), 2);
    EXPECT_TRUE(window->reconnectingServers().isEmpty());
}

// A peer clears one server's media (531) while the show plays: at its next
// look at that server's list the console sends it the show's media again
// and names the server to the operator, in a notice and its log; the other
// server is sent nothing, and the cleared wall shows its picture again.
TEST_F(WallE2E, MediaAPeerClearedFromAServerAreSentAgainAndTheServerIsNamed) {
    const ConsoleLog logged;
    GConfig& g = GConfig::instance();
    addDevices();
    const std::array<int, 2> media = addRedPictures();
    connectBoth();
    if (HasFatalFailure()) return;
    window->startPlayback();
    ASSERT_TRUE(spinUntil([&] { return !window->timeAxisWidget()->isPaused(); }, kDeadlineMs));
    const MediaSource& onB = *g.mediaSource(media[1]);
    const int cx = int(onB.x + onB.width / 2) - kWidth, cy = int(onB.y + onB.height / 2);
    e2e::Screenshot shot;
    const auto wallShowsIt = [&] {
        QCoreApplication::processEvents();
        return e2e::GrabScreen(shot, b.Display()) && reddish(shot, cx, cy);
    };
    ASSERT_TRUE(testsupport::WaitUntil(wallShowsIt, std::chrono::milliseconds(kDeadlineMs)));
    const size_t logFrom[2] = {a.Log().size(), b.Log().size()};

    std::unique_ptr<CClientSession> peer = b.ConnectSession();
    ASSERT_TRUE(peer);
    tagNETHEAD clear;
    lintra::InitHead(clear, NETCMD::ClearAllMedia);
    ASSERT_EQ(peer->SendSimpleCommand(clear), 1);
    ASSERT_TRUE(listedOn(*peer).empty());

    const QString named = QStringLiteral("IP：%1的服务器已丢失2个媒体，正在重新发送").arg(ip(2));
    std::set<uint32_t> placed, listed;
    ASSERT_TRUE(spinUntil(
        [&] {
            if (!prompts.texts.contains(named) || !roundDone() || !handlesEverywhere()) return false;
            placed.clear();
            for (int id : media) placed.insert(g.mediaSource(id)->serverHandles.value(ip(2), 0));
            listed = listedOn(*peer);
            return listed == placed;
        },
        kDeadlineMs))
        << roundState();
    EXPECT_FALSE(prompts.waiting.contains(named)) << "the notice waits for a click";
    EXPECT_TRUE(logged.has({ip(2), QStringLiteral("no longer holds 2 media")})) << logged.text();
    // Taken down once the server lists its media again.
    EXPECT_TRUE(spinUntil([&] { return prompts.withdrawnTexts.contains(named); }, kDeadlineMs));
    EXPECT_TRUE(testsupport::WaitUntil(wallShowsIt, std::chrono::milliseconds(kDeadlineMs)))
        << "server 2 does not show its picture again (artefacts/wall_media_sent_again_server2.png)";
    savePng(shot, "wall_media_sent_again_server2");
    EXPECT_FALSE(window->timeAxisWidget()->isPaused());
    // Each media went to the cleared server once more, none to the other.
    int adds[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const std::string log = (k == 0 ? a : b).Log();
        for (size_t at = log.find("cmdType=528.", logFrom[k]); at != std::string::npos;
             at = log.find("cmdType=528.", at + 1))
            ++adds[k];
    }
    EXPECT_EQ(adds[0], 0) << "server 1 was sent media it holds";
    EXPECT_EQ(adds[1], 2);
}

}  // namespace
