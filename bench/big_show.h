// The show of the big-show benches, as an operator builds it in the console
// over two walls of 1920 x 1080 side by side: full-wall 1080p clips back to
// back on one layer (each with its own bar), small clips and small stills
// over them on layers of their own, and three 8192 x 4352 stills in windows
// of their own: a PNG of noise (the dearest to decode), a JPEG and a plain
// PNG. Media are made at run time (with the ffmpeg tool, the noise here), as
// short and as small in bytes as they can be while each clip still costs a
// real decode.
//
// The crowd jumps have places of their own past the show's end (see
// Show::crowd), made and added only for them, and so have the pairs of
// jumps on slowed seeks (Show::pairsClip).
//
// Every full-wall clip carries its number and frame as twelve bars across
// the top of each half (clip * 128 + frame), so that a grab of either wall
// tells which clip and which frame it shows. Each large still carries
// sixteen stripes across its bottom eighth, light and dark in turn, so that
// a grab tells whether it shows.
#pragma once

#include <QFileInfo>
#include <QImage>
#include <QRectF>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kestrane/gconfig.h"
#include "kestrane/layertable.h"
#include "kestrane/mainwidget.h"
#include "kestrane/stagehooks.h"
#include "kestrane/timeaxiswidget.h"
#include "noise.h"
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
// Rows through the bars of the full-wall clips (80 px tall at the top);
// through the full-wall clips alone (between the rows of small media), where
// a black grab means the wall shows no clip; and through the stripes of the
// large stills (below every small media).
constexpr int kMarkRow = 40;
constexpr int kPictureRow = 430;
constexpr int kLargeStillRow = 1015;
// The large stills' stripes: sixteen across, light and dark in turn, over
// the bottom eighth of the picture.
constexpr int kStripes = 16;
constexpr int kStripeLight = 255;
constexpr int kStripeDark = 64;

// The crowd jumps' places: a lone full-wall clip this far past the show's
// end and the crowded place as far past the lone clip's end, so that none is
// opened ahead (3 s at most for these media) from the show or from the
// other. The crowded place's stills stay on well past its clip, so that the
// end of the servers' last window, which they take for where a looping show
// comes back from, lies past every place the jumps play at.
constexpr int kAsideGapMs = 10000;
constexpr int kCrowdClips = 6;
constexpr int kCrowdStills = 6;
constexpr int kCrowdStillMs = 10000;

// The pairs' clip: one long full-wall clip, whose frames carry
// kPairsFirst + frame (past every full-wall clip's numbers), so that a grab
// tells which place of it a wall shows.
constexpr int kPairsSeconds = 40;
constexpr int kPairsFirst = 3000;

// The place (ms into the pairs' clip) a mark names; -1 for none of its frames.
inline double PairsPlaceOf(int mark) {
    return mark >= kPairsFirst && mark < kPairsFirst + kPairsSeconds * kFps ? (mark - kPairsFirst) * kFrameMs : -1;
}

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
    int firstAt = 0;    // the play head when the first media of its layer is added (crowd: past the show's end)
    int duration = 0;   // ms
    int wallClip = -1;  // the full-wall clip's number, -1 for the others
    int large = -1;     // the large still's number, -1 for the others
    std::string label;  // what a large still is
    int id = 0;         // the console's media id, once added
    int start = 0;      // its window's start, once added
};

// The large stills' windows (ms on the timeline), away from the bar starts,
// and their places: the noise over both walls, the JPEG on the first and the
// plain PNG on the second.
struct LargeStill {
    const char* label;
    const char* file;
    double x;
    int from;
    int duration;
};
inline const LargeStill kLargeStills[3] = {
    {"noise PNG", "large0.png", 1500, 22000, 10000},
    {"JPEG", "large1.jpg", 300, 42000, 10000},
    {"PNG", "large2.png", 2700, 58000, 10000},
};

struct Show {
    std::vector<ShowItem> items;
    int wallClips = 0;
    int layers = 0;
    // The crowd jumps' places, on layers of their own below the show's: a
    // lone full-wall clip (numbered wallClips) and the crowded place, a
    // full-wall clip (wallClips + 1) under small clips and stills. Added to
    // the console only while those jumps run (AddCrowd): media past the
    // loop's jump move where the servers take the looping show's end to be.
    std::vector<ShowItem> crowd;
    static constexpr int kCrowdLayers = 2 + show::kCrowdClips + show::kCrowdStills;
    // The pairs' clip, on a layer of its own below the show's (and the
    // crowd's), past the show's end: added only while the pairs run
    // (AddAside).
    std::vector<ShowItem> pairsClip;
    int loneClip() const { return wallClips; }
    int crowdedClip() const { return wallClips + 1; }
    // The bar starts of the full-wall clips (the crowd's too while added),
    // and the show's end (where a jump takes it back to the start), once
    // added.
    std::vector<int> starts;
    int end = 0;
    int loopControl = 0;
    int count(int kind) const {
        return int(std::count_if(items.begin(), items.end(), [&](const ShowItem& i) { return i.kind == kind; }));
    }
    std::vector<const ShowItem*> largeStills() const {
        std::vector<const ShowItem*> out;
        for (const ShowItem& i : items)
            if (i.large >= 0) out.push_back(&i);
        return out;
    }
};

// Light and dark stripes across the bottom eighth of a picture.
inline void DrawStripes(QImage& image) {
    const int top = image.height() - image.height() / 8;
    for (int y = top; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const uint32_t v = (x * show::kStripes / image.width()) % 2 ? show::kStripeDark : show::kStripeLight;
            row[x] = 0xFF000000u | v << 16 | v << 8 | v;
        }
    }
}

// Where a large still's stripes cross wall `wall` (of `wallWidth` pixels,
// the walls side by side from the stage's left), in the wall's pixels, with
// the level each shows: the middle of each stripe on the wall.
inline std::vector<std::pair<int, int>> StripeSamples(const ShowItem& still, int wall, int wallWidth) {
    std::vector<std::pair<int, int>> out;
    const double width = still.place.width() / show::kStripes;
    for (int i = 0; i < show::kStripes; ++i) {
        const int x = int(still.place.x() + (i + 0.5) * width) - wall * wallWidth;
        if (x >= 0 && x < wallWidth) out.push_back({x, i % 2 ? show::kStripeDark : show::kStripeLight});
    }
    return out;
}

// Writes the media into `dir` and lays out the show: `big` for 18 full-wall
// clips, 50 small clips, 50 small stills and three 8192 x 4352 stills (121
// media); otherwise five full-wall clips, the baseline; `crowd`: the crowd
// jumps' places too (Show::crowd); `pairs`: the pairs' clip too
// (Show::pairsClip). False (with the reason on the error stream) when a
// medium could not be made.
inline bool MakeShow(const std::filesystem::path& dir, bool big, Show& out, bool crowd = false, bool pairs = false) {
    using namespace show;
    Show s;
    s.wallClips = big ? 18 : 5;
    // Each medium's path and its making (false with the reason).
    struct Job {
        std::string path;
        std::function<bool(std::string&)> make;
    };
    // Pictures drawn with Qt are made on the calling thread (Qt takes the
    // first thread that uses it for its main one).
    std::vector<Job> jobs, ownJobs;
    const auto shell = [](std::string command) {
        return [command](std::string& why) {
            int status = 0;
            why = testsupport::RunShell(command + " 2>&1", &status);
            return status == 0;
        };
    };
    // Full-wall clip number i, over both walls.
    const auto wallClip = [&](int i, int layer, int firstAt) {
        ShowItem m;
        m.kind = 0;
        m.path = (dir / ("wall" + std::to_string(i) + ".mp4")).string();
        m.nativeWidth = kWallWidth;
        m.nativeHeight = kWallHeight;
        m.place = QRectF(0, 0, 2 * kWallWidth, kWallHeight);
        m.layer = layer;
        m.firstAt = firstAt;
        m.duration = kClipSeconds * 1000;
        m.wallClip = i;
        jobs.push_back({m.path, [path = m.path, i](std::string& why) {
                            e2e::MarkedClip c;
                            c.width = kWallWidth;
                            c.height = kWallHeight;
                            c.fps = kFps;
                            c.seconds = kClipSeconds;
                            c.first = i * 128;
                            c.codec = "-c:v libx264 -preset veryfast -crf 32";
                            return e2e::MakeMarkedClip(path, c, &why);
                        }});
        return m;
    };
    // Small clip or still number n (its colour), `seconds` long, in slot
    // `slot` of 33 below the bars.
    const auto small = [&](const std::string& name, int n, bool still, int slot, int seconds) {
        ShowItem m;
        m.kind = still ? 1 : 0;
        m.nativeWidth = 320;
        m.nativeHeight = 180;
        m.place = QRectF(60 + (slot % 11) * 340, 200 + (slot / 11) * 280, 320, 180);
        m.duration = seconds * 1000;
        char colour[8];
        std::snprintf(colour, sizeof colour, "%06x", (n * 2654435761u) & 0xffffff);
        if (still) {
            m.path = (dir / (name + std::to_string(n) + ".png")).string();
            jobs.push_back({m.path, shell("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x" + std::string(colour) +
                                          ":s=320x180 -vf drawbox=x=40:y=40:w=240:h=100:c=white -frames:v 1 '" +
                                          m.path + "'")});
        } else {
            m.path = (dir / (name + std::to_string(n) + ".mp4")).string();
            jobs.push_back({m.path, shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=320x180:r=25 "
                                          "-vf hue=h=" +
                                          std::to_string(n * 7) + " -t " + std::to_string(seconds) +
                                          " -c:v libx264 -preset ultrafast -crf 32 -pix_fmt yuv420p '" + m.path +
                                          "'")});
        }
        return m;
    };
    const int layerOfWall = big ? 23 : 0;  // the full-wall clips lie under everything else
    for (int i = 0; i < s.wallClips; ++i) s.items.push_back(wallClip(i, layerOfWall, 0));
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
                ShowItem m = small(stills ? "still" : "small", n, stills, n % 33, stills ? 4 : 3);
                m.layer = layer;
                m.firstAt = firstAt;
                s.items.push_back(m);
            }
        }
        // Three 8192 x 4352 stills in their windows, small on the walls.
        for (int j = 0; j < 3; ++j) {
            const LargeStill& l = kLargeStills[j];
            ShowItem m;
            m.kind = 1;
            m.path = (dir / l.file).string();
            m.nativeWidth = 8192;
            m.nativeHeight = 4352;
            m.place = QRectF(l.x, 760, 512, 272);
            m.layer = 20 + j;
            m.firstAt = l.from;
            m.duration = l.duration;
            m.large = j;
            m.label = l.label;
            s.items.push_back(m);
            if (j == 0) {
                ownJobs.push_back({m.path, [path = m.path](std::string& why) {
                                       QImage image = NoiseImage(8192, 4352, 1);
                                       DrawStripes(image);
                                       why = "the picture was not written";
                                       return image.save(QString::fromStdString(path), "PNG", 90);
                                   }});
                continue;
            }
            // The stripes drawn at an eighth of the size, then scaled up
            // without blending.
            char dark[8];
            std::snprintf(dark, sizeof dark, "%02x%02x%02x", kStripeDark, kStripeDark, kStripeDark);
            std::string stripes;
            for (int i = 1; i < kStripes; i += 2)
                stripes += ",drawbox=x=" + std::to_string(i * 1024 / kStripes) + ":y=476:w=" +
                           std::to_string(1024 / kStripes) + ":h=68:t=fill:c=0x" + dark;
            jobs.push_back({m.path, shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1024x544:r=1 -vf "
                                          "hue=h=" +
                                          std::to_string(j * 90) + ",drawbox=x=0:y=476:w=1024:h=68:t=fill:c=white" +
                                          stripes + ",scale=8192:4352:flags=neighbor -q:v 2 -frames:v 1 '" + m.path +
                                          "'")});
        }
    }
    s.layers = big ? 24 : 1;
    if (crowd) {
        // Each on a layer of its own below the show's (a layer's media lie
        // back to back): the small media over the crowded place's clip,
        // then it, then the lone clip. The small media cover the whole
        // clip, spread over the wall, each file the crowd's own (a still's
        // decode is shared by every load of its file).
        const int gap = kAsideGapMs, crowded = kAsideGapMs + kClipSeconds * 1000 + kAsideGapMs;
        for (int j = 0; j < kCrowdClips + kCrowdStills; ++j) {
            const bool still = j >= kCrowdClips;
            ShowItem m = small(still ? "crowdstill" : "crowdclip", j, still, j * 33 / 12,
                               still ? kCrowdStillMs / 1000 : kClipSeconds);
            m.layer = s.layers + j;
            m.firstAt = crowded;
            s.crowd.push_back(m);
        }
        s.crowd.push_back(wallClip(s.wallClips + 1, s.layers + kCrowdClips + kCrowdStills, crowded));
        s.crowd.push_back(wallClip(s.wallClips, s.layers + kCrowdClips + kCrowdStills + 1, gap));
    }
    if (pairs) {
        ShowItem m;
        m.kind = 0;
        m.path = (dir / "pairs.mp4").string();
        m.nativeWidth = kWallWidth;
        m.nativeHeight = kWallHeight;
        m.place = QRectF(0, 0, 2 * kWallWidth, kWallHeight);
        m.layer = s.layers + (crowd ? Show::kCrowdLayers : 0);
        m.firstAt = kAsideGapMs;
        m.duration = kPairsSeconds * 1000;
        s.pairsClip.push_back(m);
        jobs.push_back({m.path, [path = m.path](std::string& why) {
                            e2e::MarkedClip c;
                            c.width = kWallWidth;
                            c.height = kWallHeight;
                            c.fps = kFps;
                            c.seconds = kPairsSeconds;
                            c.first = kPairsFirst;
                            c.codec = "-c:v libx264 -preset veryfast -crf 32";
                            return e2e::MakeMarkedClip(path, c, &why);
                        }});
    }

    // Four at a time, and the calling thread's own beside them.
    std::mutex lock;
    size_t next = 0;
    bool failed = false;
    const auto make = [&](const Job& job) {
        std::string why;
        if (job.make(why)) return;
        std::lock_guard<std::mutex> l(lock);
        std::fprintf(stderr, "%s was not made: %s\n", job.path.c_str(), why.c_str());
        failed = true;
    };
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> l(lock);
                if (next >= jobs.size() || failed) return;
                i = next++;
            }
            make(jobs[i]);
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) workers.emplace_back(work);
    for (const Job& job : ownJobs) make(job);
    for (auto& w : workers) w.join();
    if (failed) return false;
    out = std::move(s);
    return true;
}

// Drops each media on its layer of the console's project as the operator
// does (the first of a layer where the play head stands, `offset` past its
// firstAt, the others after it), then lets the bars be placed and reads
// each media's start.
inline void AddItems(MainWidget* window, std::vector<ShowItem>& items, int offset = 0) {
    GConfig& g = GConfig::instance();
    TimeAxisWidget* axis = window->timeAxisWidget();
    const QList<int> rows = axis->table()->layerRows();
    // The walls where the stage holds them (it may have moved its devices
    // from where they were added).
    QRectF walls;
    for (const DeviceRecord& d : g.devices()) walls |= QRectF(d.stageX, d.stageY, d.width, d.height);
    std::vector<bool> begun(size_t(rows.size()), false);
    for (ShowItem& it : items) {
        if (!begun[size_t(it.layer)]) {
            axis->setCurrentTime(offset + it.firstAt);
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
    for (ShowItem& it : items)
        if (const MediaSource* m = g.mediaSource(it.id)) it.start = m->start;
}

// Adds the show to the console's project as the operator builds it: its
// layers (`asideLayers` more below them for the places of the crowd and the
// pairs, empty until added), then its media, then a jump at the end back to
// the start so that it loops.
inline void AddShow(MainWidget* window, Show& s, int asideLayers = 0) {
    GConfig& g = GConfig::instance();
    TimeAxisWidget* axis = window->timeAxisWidget();
    const int layers = s.layers + asideLayers;
    while (axis->layerRowCount() == 0 || axis->table()->layerRows().size() < layers) axis->addLayer(false);
    AddItems(window, s.items);
    const QList<int> rows = axis->table()->layerRows();
    s.starts.assign(size_t(s.wallClips), 0);
    s.end = 0;
    for (const ShowItem& it : s.items) {
        if (it.wallClip >= 0) s.starts[size_t(it.wallClip)] = it.start;
        if (it.wallClip == s.wallClips - 1) s.end = it.start + it.duration;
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

// The crowd's places added to the show (with the show paused; the media
// round that takes them to the servers is the caller's), past its end, on
// the layers AddShow left for them; the timeline runs a minute past them,
// so that a show that plays on past a place still plays when the next jump
// comes. RemoveCrowd takes them out again.
inline void AddCrowd(MainWidget* window, Show& s) {
    AddItems(window, s.crowd, s.end);
    s.starts.resize(size_t(s.wallClips + 2));
    int last = 0;
    for (const ShowItem& it : s.crowd) {
        if (it.wallClip >= 0) s.starts[size_t(it.wallClip)] = it.start;
        last = std::max(last, it.start + it.duration);
    }
    GConfig::instance().setTimelineLength(last + 60000, 0);
    window->timeAxisWidget()->setCurrentTime(0);
}

inline void RemoveCrowd(Show& s) {
    GConfig& g = GConfig::instance();
    for (ShowItem& it : s.crowd) {
        g.removeMedia(it.id);
        it.id = 0;
    }
    s.starts.resize(size_t(s.wallClips));
    g.setTimelineLength(s.end + 1000, 0);
}

// The pairs' clip added to the show (with the show paused; the media round
// that takes it to the servers is the caller's) past its end, on the layer
// AddShow left for it; the timeline runs a minute past it. RemovePairsClip
// takes it out again.
inline void AddPairsClip(MainWidget* window, Show& s) {
    AddItems(window, s.pairsClip, s.end);
    int last = 0;
    for (const ShowItem& it : s.pairsClip) last = std::max(last, it.start + it.duration);
    GConfig::instance().setTimelineLength(last + 60000, 0);
    window->timeAxisWidget()->setCurrentTime(0);
}

inline void RemovePairsClip(Show& s) {
    GConfig& g = GConfig::instance();
    for (ShowItem& it : s.pairsClip) {
        g.removeMedia(it.id);
        it.id = 0;
    }
    g.setTimelineLength(s.end + 1000, 0);
}

// Every media of the list has a handle on this server.
inline bool OnServer(const std::vector<ShowItem>& items, const QString& ip) {
    GConfig& g = GConfig::instance();
    for (const ShowItem& it : items) {
        const MediaSource* m = g.mediaSource(it.id);
        if (!m || m->serverHandles.value(ip, 0) == 0) return false;
    }
    return true;
}
inline bool OnServer(const Show& s, const QString& ip) { return OnServer(s.items, ip); }

// The full-wall clip (the crowd's too while added) and its frame due at the
// console's time t (ms); false between bars.
inline bool DueAt(const Show& s, double t, int& clip, double& frame) {
    for (int i = int(s.starts.size()) - 1; i >= 0; --i)
        if (t >= s.starts[size_t(i)]) {
            clip = i;
            frame = (t - s.starts[size_t(i)]) / show::kFrameMs;
            return frame < show::kClipFrames;
        }
    return false;
}

}  // namespace bench
