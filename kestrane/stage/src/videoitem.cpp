#include "kestrane/videoitem.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QCoreApplication>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <cstring>

#include "kestrane/gconfig.h"
#include "kestrane/scene.h"

#include "kestrane/logging.h"
#define KLOG KESTRANE_DEBUG_HERE

namespace {

// The preview knows the item only by its media id.
void* userValue(int mediaId) { return reinterpret_cast<void*>(quintptr(mediaId)); }

// The library has a video file in its list when it hands out the handle;
// a media it has not opened yet is asked again now and then, for a while,
// the console's events running meanwhile.
constexpr int kOpenWaitMs = 100;
constexpr int kOpenPollMs = 10;
// The library loads a video this long before its time window.
constexpr qint64 kPlayLeadMs = 5000;

template <typename Ask>
bool askUntilOpen(Ask ask) {
    if (ask()) return true;
    QElapsedTimer waited;
    waited.start();
    bool known = false;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kOpenPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        known = ask();
        if (known || waited.elapsed() >= kOpenWaitMs) loop.quit();
    });
    poll.start();
    loop.exec();
    return known;
}

// Opens run on a few threads of their own: a show that starts with many
// videos near the play head opens them side by side, and the GUI thread
// never waits for one.
constexpr int kOpenWorkers = 2;

QThreadPool* openers() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        // A child of the application: it waits for running opens as it ends.
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(kOpenWorkers);
        pool->setExpiryTimeout(10000);
    }
    return pool;
}

// The items whose open runs, by ticket; an item that goes forgets its own.
QHash<quint64, VideoItem*>& opening() {
    static QHash<quint64, VideoItem*> items;
    return items;
}
quint64 g_lastTicket = 0;

}  // namespace

VideoItem::VideoItem(int mediaId, QGraphicsItem* parent) : GraphicsItem(mediaId, parent) {}

VideoItem::~VideoItem() {
    // An open still running ends in nothing: its media is removed again.
    if (m_openTicket) opening().remove(m_openTicket);
    // The record keeps the preview media (it is removed with the record or
    // by the scene's idle closing); only the scene's map forgets the item.
    if (auto* s = dynamic_cast<Scene*>(scene())) s->forgetVideoItem(mediaId(), this);
}

QVariant VideoItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    if (change == ItemSceneChange) {
        if (auto* s = dynamic_cast<Scene*>(scene())) s->forgetVideoItem(mediaId(), this);
    } else if (change == ItemSceneHasChanged) {
        if (auto* s = dynamic_cast<Scene*>(scene())) s->noteVideoItem(mediaId(), this);
    }
    return GraphicsItem::itemChange(change, value);
}

bool VideoItem::needsPreview() const {
    GConfig& g = GConfig::instance();
    const MediaSource* r = g.mediaSource(mediaId());
    if (!r || r->hidden) return false;
    const qint64 t = g.currentTime();
    const qint64 end = qint64(r->start) + r->duration;
    // Shown now; or, while the preview plays, soon: the library loads a
    // video this long before its window so that it starts in step.
    if (r->start <= t && t <= end) return true;
    return g.previewPlaying() && qint64(r->start) - kPlayLeadMs <= t && t <= end;
}

bool VideoItem::openPreview() {
    if (m_handle) return true;
    if (m_openFailed) return false;
    GConfig& g = GConfig::instance();
    const MediaSource* known = g.mediaSource(mediaId());
    if (!known) return false;
    // An earlier item of the same media may have left its preview open.
    if (known->previewHandle) {
        m_handle = known->previewHandle;
        if (!m_handlesMade) createHandles();
        m_handlesMade = true;
        return true;
    }
    if (m_openTicket) return false;  // on its way
    const MediaSource rec = *known;
    if (g.preview().opensOffThread()) {
        startOpen(rec);
        return false;
    }
    const QByteArray path = rec.path.toLocal8Bit();
    void* handle = g.preview().addMedia(1, 0, path.constData(), &VideoItem::frameCallback, userValue(mediaId()));
    KLOG << "preview add" << rec.path << handle;
    if (!handle) {
        m_openFailed = true;
        m_loadFailed = true;
        return false;
    }
    int width = 0, height = 0;
    double position = 0, duration = 0;
    void* buffer = nullptr;
    const auto info = [&] { return g.preview().getMediaInfo(handle, &buffer, &width, &height, &position, &duration); };
    if (!askUntilOpen(info)) {
        KLOG << "no media information for" << handle;
        g.preview().removeMedia(handle);
        m_openFailed = true;
        m_loadFailed = true;
        return false;
    }
    m_handle = handle;
    // A media opened while the preview runs joins it at its rate, muted
    // when the show is.
    if (g.previewRate() != 1.0) g.preview().setPlayRate(g.previewRate(), handle);
    if (g.isMuted()) g.preview().muteMedia(true, handle);
    g.setPreviewMediaLayer(handle, 1, rec.start, rec.duration);
    // The record may have gone during the wait.
    if (MediaSource* r = g.mediaSource(mediaId())) r->previewHandle = handle;
    if (!m_handlesMade) createHandles();
    m_handlesMade = true;
    return true;
}

void VideoItem::startOpen(const MediaSource& rec) {
    GConfig& g = GConfig::instance();
    const quint64 ticket = ++g_lastTicket;
    m_openTicket = ticket;
    opening().insert(ticket, this);
    PreviewLink* link = &g.preview();
    const QByteArray path = rec.path.toLocal8Bit();
    const int id = mediaId();
    const double rate = g.previewRate();
    const bool muted = g.isMuted();
    // The window in seconds, as the configuration object gives it.
    const double start = rec.start / 1000.0;
    const double stop = (double(rec.start) + double(rec.duration)) / 1000.0;
    KLOG << "preview opening" << rec.path << ticket;
    const MediaSource launched = rec;
    openers()->start(QRunnable::create([=, rec = launched] {
        void* handle = link->addMedia(1, 0, path.constData(), &VideoItem::frameCallback, userValue(id));
        if (handle) {
            int width = 0, height = 0;
            double position = 0, duration = 0;
            void* buffer = nullptr;
            bool known = false;
            QElapsedTimer waited;
            waited.start();
            for (;;) {
                known = link->getMediaInfo(handle, &buffer, &width, &height, &position, &duration) != 0;
                if (known || waited.elapsed() >= kOpenWaitMs) break;
                QThread::msleep(kOpenPollMs);
            }
            if (!known) {
                link->removeMedia(handle);
                handle = nullptr;
            }
        }
        if (handle) {
            // Rate, sound and window before the preview's clock meets it:
            // a show that plays starts it where it stands now, dropping to
            // that frame, rather than at its first frame.
            if (rate != 1.0) link->setPlayRate(rate, handle);
            if (muted) link->muteMedia(true, handle);
            link->setMediaLayer(handle, 1, start, stop);
        }
        const int sentStart = rec.start, sentDuration = rec.duration;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [=] { VideoItem::opened(ticket, handle, rate, muted, sentStart, sentDuration); }, Qt::QueuedConnection);
    }));
}

void VideoItem::opened(quint64 ticket, void* handle, double rate, bool muted, int start, int duration) {
    GConfig& g = GConfig::instance();
    VideoItem* item = opening().take(ticket);
    KLOG << "preview opened" << ticket << handle << (item != nullptr);
    if (!item) {
        // The item (or the show) went meanwhile.
        if (handle) g.preview().removeMedia(handle);
        return;
    }
    item->m_openTicket = 0;
    if (!handle) {
        item->m_openFailed = true;
        item->m_loadFailed = true;
        item->update();
        return;
    }
    MediaSource* r = g.mediaSource(item->mediaId());
    if (!r) {
        g.preview().removeMedia(handle);
        return;
    }
    if (r->previewHandle && r->previewHandle != handle) {
        // Another item of the media opened one first: that one is kept.
        g.preview().removeMedia(handle);
        item->adoptPreview(r->previewHandle);
        return;
    }
    // Changed while the file opened: the show's rate and sound now.
    if (g.previewRate() != rate) g.preview().setPlayRate(g.previewRate(), handle);
    if (g.isMuted() != muted) g.preview().muteMedia(g.isMuted(), handle);
    r->previewHandle = handle;
    // The worker gave the window the record had then; only a window moved
    // since is sent again (each takes the preview's lock).
    item->m_sentHandle = handle;
    item->m_sentStart = start;
    item->m_sentDuration = duration;
    item->adoptPreview(handle);
    item->sendWindow(r->start, r->duration);
    item->update();
}

void VideoItem::adoptPreview(void* handle) {
    m_handle = handle;
    if (!m_handlesMade) createHandles();
    m_handlesMade = true;
}

void VideoItem::sendWindow(int start, int duration) {
    if (!m_handle) return;
    if (m_sentHandle == m_handle && m_sentStart == start && m_sentDuration == duration) return;
    // The preview takes its lock for each window; the stage's tick gives
    // the same window again and again while the show plays.
    if (GConfig::instance().setPreviewMediaLayer(m_handle, 1, start, duration)) {
        m_sentHandle = m_handle;
        m_sentStart = start;
        m_sentDuration = duration;
    }
}

bool VideoItem::closePreviewIfIdle(qint64 idleMs) {
    if (!m_handle) return false;
    if (needsPreview()) {
        m_lastNeeded.start();
        return false;
    }
    if (m_lastNeeded.isValid() && m_lastNeeded.elapsed() < idleMs) return false;
    GConfig& g = GConfig::instance();
    MediaSource* r = g.mediaSource(mediaId());
    if (r && r->previewHandle == m_handle) r->previewHandle = nullptr;
    KLOG << "preview closed, unused" << m_handle;
    g.preview().removeMedia(m_handle);
    m_handle = nullptr;
    m_sentHandle = nullptr;
    m_frame = QImage();
    m_lastNeeded.invalidate();
    return true;
}

QImage VideoItem::copyFrame(const void* frame, const BITMAPINFOHEADER& format) {
    const int w = format.biWidth;
    const int h = format.biHeight < 0 ? -format.biHeight : format.biHeight;
    if (!frame || w <= 0 || h <= 0) return {};
    QImage::Format qf;
    int bytes;
    if (format.biBitCount == 24) {
        qf = QImage::Format_RGB888;
        bytes = 3;
    } else if (format.biBitCount == 32) {
        qf = QImage::Format_ARGB32;
        bytes = 4;
    } else {
        return {};
    }
    const qint64 stride = (qint64(w) * bytes + 3) / 4 * 4;
    if (format.biSizeImage && qint64(format.biSizeImage) < stride * h) return {};
    QImage out(w, h, qf);
    if (out.isNull()) return {};
    const auto* src = static_cast<const uchar*>(frame);
    const bool bottomUp = format.biHeight > 0;
    for (int y = 0; y < h; ++y) {
        const uchar* row = src + stride * (bottomUp ? h - 1 - y : y);
        std::memcpy(out.scanLine(y), row, size_t(w) * bytes);
    }
    // 24-bit rows hold blue first; 32-bit rows are ARGB32 in memory already.
    return bytes == 3 ? out.rgbSwapped() : out;
}

void VideoItem::frameCallback(void* media, void* frame, const BITMAPINFOHEADER* format, double, double, int, int,
                              void* user) {
    if (!format) return;
    const QImage copy = copyFrame(frame, *format);
    if (copy.isNull()) return;
    Scene::postFrame(int(reinterpret_cast<quintptr>(user)), media, copy);
}

void VideoItem::takeFrame(void* handle, const QImage& frame) {
    if (m_handle && handle != m_handle) return;
    m_frame = frame;
    // While the preview plays the stage's advance draws new frames, at its
    // pace rather than at every frame of every video.
    if (!GConfig::instance().previewPlaying())
        update();
    else
        m_frameFresh = true;
}

bool VideoItem::previewAsRecord(const MediaSource& rec) const {
    if (!rec.previewHandle) return true;
    // Another item's preview media is told on every advance.
    if (rec.previewHandle != m_handle || m_sentHandle != m_handle) return false;
    if (rec.hidden) return !GConfig::instance().previewPlaying() || (m_sentStart == 0 && m_sentDuration == 0);
    return m_sentStart == rec.start && m_sentDuration == rec.duration;
}

void VideoItem::advance(int phase) {
    if (phase == 0) {
        applyEditFlags();
        return;
    }
    if (needsPreview()) {
        m_lastNeeded.start();
        openPreview();
    }
    GConfig& g = GConfig::instance();
    const qint64 t = g.currentTime();
    const MediaSource* live = liveRecord(mediaId());
    if (live && previewAsRecord(*live) && placedAsRecord(*live, t)) {
        // A paused stage shows the frame under the play head (the preview
        // is told a time only when it differs from the one it was told).
        if (live->previewHandle && !live->hidden && !g.previewPlaying()) g.holdPreviewAt(int(t));
        if (m_frameFresh) update();
        m_frameFresh = false;
        return;
    }
    // A copy: placing runs code (selection changes) that may edit the records.
    const MediaSource rec = g.mediaRecord(mediaId());
    if (rec.hidden) {
        if (g.previewPlaying() && rec.previewHandle) {
            if (rec.previewHandle == m_handle)
                sendWindow(0, 0);
            else
                g.setPreviewMediaLayer(rec.previewHandle, 1, 0, 0);
        }
        showByWindow(false, rec);
    } else {
        if (rec.previewHandle) {
            if (rec.previewHandle == m_handle)
                sendWindow(rec.start, rec.duration);
            else
                g.setPreviewMediaLayer(rec.previewHandle, 1, rec.start, rec.duration);
            // A paused stage shows the frame under the play head.
            if (!g.previewPlaying()) g.holdPreviewAt(int(t));
        }
        showByWindow(rec.start <= t && t <= qint64(rec.start) + rec.duration, rec);
    }
    applyRecordPlacement(rec);
    if (m_frameFresh) update();
    m_frameFresh = false;
    noteApplied();
}

void VideoItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (paintKeptFrame(painter)) return;
    const QRectF b = boundingRect();
    const int w = int(b.width()), h = int(b.height());
    if (painter && !m_loadFailed && !m_frame.isNull() && w > 0 && h > 0) {
        // Scaled by the painter straight to the pixels it fills, without
        // smoothing: a frame blown up to the record's size first took a copy
        // as large as the record (a whole wall) at every paint.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawImage(QRectF(0, 0, w, h), m_frame);
        painter->restore();
    }
    paintSelection(painter);
}
