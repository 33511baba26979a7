// The show of the big-show benches, as an operator builds it in the console
// over two walls of 1920 x 1080 side by side: full-wall 1080p clips back to
// back on one layer (each with its own bar), small clips and small stills
// over them on layers of their own, and three 8192 x 4352 stills. Media are
// made with the ffmpeg tool at run time, as short and as small in bytes as
// they can be while each clip still costs a real decode.
//
// Every full-wall clip carries its number and frame as twelve bars across
// the top of each half (clip * 128 + frame), so that a grab of either wall
// tells which clip and which frame it shows.
#pragma once

#include <QFileInfo>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/stagehooks.h"
#include "kestrane/timeaxiswidget.h"
#include "support/TwoWalls.h"
#include "support/support.h"

namespace bench {

namespace show {

constexpr int kFps = 25;
constexpr double kFrameMs = 1000.0 / kFps;
constexpr int kClipSeconds = 4;
constexpr int kClipFrames = kClipSeconds * kFps;
constexpr int kWallWidth = 1920;
constexpr int kWallHeight = 1080;
// Rows through the bars of the full-wall clips (80 px tall at the top).
constexpr int kMarkRow = 40;

// A mark's clip and frame; false for a number no full-wall clip carries.
inline bool SplitMark(int mark, int clips, int& clip, int& frame) {
    if (mark < 0) return false;
    clip = mark >> 7;
    frame = mark & 127;
    return clip < clips && frame < kClipFrames;
}

}  // namespace show

struct ShowItem {
    int kind = 0;  // 0 clip, 1 still
    std::string path;
    int nativeWidth = 0;
    int nativeHeight = 0;
    QRectF place;
    int layer = 0;      // the layer's place among the show's layers, from the top
    int firstAt = 0;    // the play head when the first media of its layer is added
    int duration = 0;   // ms
    int wallClip = -1;  // the full-wall clip's number, -1 for the others
    int id = 0;         // the console's media id, once added
};

struct Show {
    std::vector<ShowItem> items;
    int wallClips = 0;
    int layers = 0;
    // The bar starts of the full-wall clips, and the show's end (where a
    // jump takes it back to the start), once added.
    std::vector<int> starts;
    int end = 0;
    int loopControl = 0;
    int count(int kind) const {
        return int(std::count_if(items.begin(), items.end(), [&](const ShowItem& i) { return i.kind == kind; }));
    }
};

// Writes the media into `dir` and lays out the show: `big` for 18 full-wall
// clips, 50 small clips, 50 small stills and three 8192 x 4352 stills (121
// media); otherwise five full-wall clips, the baseline. False (with the
// reason on the error stream) when the ffmpeg tool fails.
inline bool MakeShow(const std::filesystem::path& dir, bool big, Show& out) {
    using namespace show;
    Show s;
    s.wallClips = big ? 18 : 5;
    std::vector<std::pair<std::string, std::string>> jobs;  // path, command (empty: a marked clip)
    const int layerOfWall = big ? 23 : 0;  // the full-wall clips lie under everything else
    for (int i = 0; i < s.wallClips; ++i) {
        ShowItem m;
        m.kind = 0;
        m.path = (dir / ("wall" + std::to_string(i) + ".mp4")).string();
        m.nativeWidth = kWallWidth;
        m.nativeHeight = kWallHeight;
        m.place = QRectF(0, 0, 2 * kWallWidth, kWallHeight);
        m.layer = layerOfWall;
        m.duration = kClipSeconds * 1000;
        m.wallClip = i;
        s.items.push_back(m);
        jobs.push_back({m.path, std::string()});
    }
    if (big) {
        // The show's length, roughly: the full-wall clips end to end.
        const int length = s.wallClips * (kClipSeconds * 1000 + 1);
        // Ten layers of five small clips back to back (3 s each), and ten of
        // five small stills (4 s each), each layer starting somewhere else,
        // all of them below the bars.
        for (int layer = 0; layer < 20; ++layer) {
            const bool stills = layer >= 10;
            const int span = 5 * (stills ? 4000 : 3000);
            const int firstAt = (layer * 6700) % std::max(1000, length - span);
            for (int j = 0; j < 5; ++j) {
                const int n = layer * 5 + j;
                ShowItem m;
                m.kind = stills ? 1 : 0;
                m.nativeWidth = 320;
                m.nativeHeight = 180;
                const int slot = n % 33;
                m.place = QRectF(60 + (slot % 11) * 340, 200 + (slot / 11) * 280, 320, 180);
                m.layer = layer;
                m.firstAt = firstAt;
                m.duration = stills ? 4000 : 3000;
                char colour[8];
                std::snprintf(colour, sizeof colour, "%06x", (n * 2654435761u) & 0xffffff);
                if (stills) {
                    m.path = (dir / ("still" + std::to_string(n) + ".png")).string();
                    jobs.push_back({m.path, "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x" + std::string(colour) +
                                                ":s=320x180 -vf drawbox=x=40:y=40:w=240:h=100:c=white -frames:v 1 '" +
                                                m.path + "'"});
                } else {
                    m.path = (dir / ("small" + std::to_string(n) + ".mp4")).string();
                    jobs.push_back({m.path, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x180:r=25 -vf hue=h=" +
                                                std::to_string(n * 7) +
                                                " -t 3 -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p '" +
                                                m.path + "'"});
                }
                s.items.push_back(m);
            }
        }
        // Three 8192 x 4352 stills over the whole show, small on the walls.
        for (int j = 0; j < 3; ++j) {
            ShowItem m;
            m.kind = 1;
            m.path = (dir / ("large" + std::to_string(j) + ".png")).string();
            m.nativeWidth = 8192;
            m.nativeHeight = 4352;
            m.place = QRectF(300 + j * 1200, 760, 512, 272);
            m.layer = 20 + j;
            m.duration = length;
            s.items.push_back(m);
            jobs.push_back({m.path, "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1024x544:r=1 -vf "
                                    "scale=8192:4352:flags=neighbor,hue=h=" +
                                        std::to_string(j * 90) + " -frames:v 1 '" + m.path + "'"});
        }
    }
    s.layers = big ? 24 : 1;

    // Four at a time.
    std::mutex lock;
    size_t next = 0;
    bool failed = false;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> l(lock);
                if (next >= jobs.size() || failed) return;
                i = next++;
            }
            bool ok = true;
            std::string why;
            if (jobs[i].second.empty()) {
                const int clip = int(i);
                e2e::MarkedClip c;
                c.width = kWallWidth;
                c.height = kWallHeight;
                c.fps = kFps;
                c.seconds = kClipSeconds;
                c.first = clip * 128;
                c.codec = "-c:v libx264 -preset veryfast -crf 32";
                ok = e2e::MakeMarkedClip(jobs[i].first, c, &why);
            } else {
                int status = 0;
                why = testsupport::RunShell(jobs[i].second + " 2>&1", &status);
                ok = status == 0;
            }
            if (!ok) {
                std::lock_guard<std::mutex> l(lock);
                std::fprintf(stderr, "ffmpeg failed for %s: %s\n", jobs[i].first.c_str(), why.c_str());
                failed = true;
            }
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back(work);
    for (auto& w : workers) w.join();
    if (failed) return false;
    out = std::move(s);
    return true;
}

// Adds the show to the console's project as the operator builds it: its
// layers, then each media dropped on its layer (the first of a layer where
// the play head stands, the others after it), then a jump at the end back
// to the start so that it loops.
inline void AddShow(MainWidget* window, Show& s) {
    GConfig& g = GConfig::instance();
    TimeAxisWidget* axis = window->timeAxisWidget();
    while (axis->layerRowCount() == 0 || axis->table()->layerRows().size() < s.layers) axis->addLayer(false);
    const QList<int> rows = axis->table()->layerRows();
    // The walls where the stage holds them (it may have moved its devices
    // from where they were added).
    QRectF walls;
    for (const DeviceRecord& d : g.devices()) walls |= QRectF(d.stageX, d.stageY, d.width, d.height);
    std::vector<bool> begun(size_t(s.layers), false);
    for (ShowItem& it : s.items) {
        if (!begun[size_t(it.layer)]) {
            axis->setCurrentTime(it.firstAt);
            begun[size_t(it.layer)] = true;
        }
        MediaSource m;
        m.kind = it.kind;
        m.path = QString::fromStdString(it.path);
        m.fileName = QFileInfo(m.path).fileName();
        m.x = walls.x() + it.place.x();
        m.y = walls.y() + it.place.y();
        m.width = it.place.width();
        m.height = it.place.height();
        m.nativeWidth = it.nativeWidth;
        m.nativeHeight = it.nativeHeight;
        m.duration = it.duration;
        if (it.kind == 0) m.naturalLength = it.duration;
        m.fileSize = QFileInfo(m.path).size();
        m.id = g.nextMediaId();
        m.sourceKey = m.id;
        it.id = m.id;
        g.mediaLibrary().append(m);
        g.setMediaRecord(m, m.id);
        g.stageHooks().addMediaItem(m.id);
        const int row = rows.at(it.layer);
        axis->addItemToLayer(m.id, row, row);
    }
    // The bars are placed by the event loop.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    s.starts.assign(size_t(s.wallClips), 0);
    s.end = 0;
    for (const ShowItem& it : s.items) {
        const MediaSource* m = g.mediaSource(it.id);
        if (!m) continue;
        if (it.wallClip >= 0) s.starts[size_t(it.wallClip)] = m->start;
        if (it.wallClip == s.wallClips - 1) s.end = m->start + m->duration;
    }
    PlayControlRecord loop;
    loop.id = g.nextPlayControlId();
    loop.name = QStringLiteral("loop");
    loop.type = 2;
    loop.time = s.end;
    loop.jumpTime = 0;
    loop.layerRow = rows.at(0);
    g.addPlayControl(loop);
    s.loopControl = loop.id;
    g.setTimelineLength(s.end + 1000, 0);
    axis->setCurrentTime(0);
}

// Every media of the show has a handle on this server.
inline bool OnServer(const Show& s, const QString& ip) {
    GConfig& g = GConfig::instance();
    for (const ShowItem& it : s.items) {
        const MediaSource* m = g.mediaSource(it.id);
        if (!m || m->serverHandles.value(ip, 0) == 0) return false;
    }
    return true;
}

// The full-wall clip and its frame due at the console's time t (ms); false
// between bars.
inline bool DueAt(const Show& s, double t, int& clip, double& frame) {
    for (int i = s.wallClips - 1; i >= 0; --i)
        if (t >= s.starts[size_t(i)]) {
            clip = i;
            frame = (t - s.starts[size_t(i)]) / show::kFrameMs;
            return frame < show::kClipFrames;
        }
    return false;
}

}  // namespace bench
