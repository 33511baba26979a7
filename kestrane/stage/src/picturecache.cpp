#include "kestrane/picturecache.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QRunnable>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrane/pictureprobe.h"

namespace kestrane {

namespace {

// The whole pictures kept beside the stage's copies: a few 8K stills.
constexpr qint64 kDefaultBudget = qint64(1) << 30;
// Reads and scales run side by side on at most this many threads: two 8K
// stills decode at once, and the GUI thread keeps a core of a small PC.
constexpr int kWorkers = 2;

PictureCache* g_cache = nullptr;

}  // namespace

QSize pictureCoverBox(QSize own, QSize size) {
    if (own.isEmpty() || size.isEmpty()) return QSize();
    const double cover = std::min(1.0, std::max(double(size.width()) / own.width(),
                                                double(size.height()) / own.height()));
    return QSize(std::clamp(int(std::ceil(own.width() * cover)), 1, own.width()),
                 std::clamp(int(std::ceil(own.height() * cover)), 1, own.height()));
}

PictureCache& PictureCache::instance() {
    if (!g_cache) {
        g_cache = new PictureCache(QCoreApplication::instance());
        QObject::connect(g_cache, &QObject::destroyed, [] { g_cache = nullptr; });
        // A process that ends without destroying its application object
        // (exit() from anywhere) must not leave a decode running into the
        // libraries' own teardown, which crashes it.
        std::atexit([] {
            if (g_cache) g_cache->m_pool.waitForDone();
        });
    }
    return *g_cache;
}

PictureCache::PictureCache(QObject* parent) : QObject(parent), m_budget(kDefaultBudget) {
    m_pool.setMaxThreadCount(kWorkers);
    // A worker idle this long ends; the next picture starts one again.
    m_pool.setExpiryTimeout(5000);
}

PictureCache::~PictureCache() {
    // Jobs still running post to this object; they end before it does.
    m_pool.waitForDone();
}

void PictureCache::setDecodeBudget(qint64 bytes) {
    m_budget = std::max<qint64>(0, bytes);
    trim();
}

void PictureCache::clear() {
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
    m_entries.clear();
    m_recent.clear();
}

bool PictureCache::busy() const { return m_running > 0; }

PictureCache::Entry& PictureCache::entryFor(const QString& path) {
    const QFileInfo info(path);
    Key key;
    key.path = path;
    if (info.exists()) {
        key.size = info.size();
        key.modified = info.lastModified().toMSecsSinceEpoch();
    }
    Entry& e = m_entries[path];
    if (!(e.key == key)) {
        // The file changed (or is new): what was made of it is of no use.
        // A job still running for the old file is dropped when it ends.
        const QSize running = e.queuedFor;
        e = Entry();
        e.key = key;
        e.queuedFor = running;
        m_recent.remove(path);
    }
    return e;
}

PictureCache::Answer PictureCache::picture(const QString& path, QSize size) {
    Answer out;
    if (path.isEmpty() || size.isEmpty()) {
        out.state = State::Failed;
        return out;
    }
    Entry& e = entryFor(path);
    if (e.failed) {
        out.state = State::Failed;
        return out;
    }
    if (!e.copy.isNull() && e.copyFor == size) {
        out.state = State::Ready;
        out.picture = e.copy;
        return out;
    }
    // The picture's shape is known once decoded: a size that asks for the
    // same box is the copy already made.
    if (!e.copy.isNull() && !e.own.isEmpty() && pictureCoverBox(e.own, size) == e.copy.size()) {
        e.copyFor = size;
        out.state = State::Ready;
        out.picture = e.copy;
        return out;
    }
    out.picture = e.copy;  // the nearest there is, to draw meanwhile
    queue(e, size);
    return out;
}

void PictureCache::queue(Entry& e, QSize size) {
    if (e.queuedFor.isValid()) {
        // One job a file at a time: the latest size asked for follows it.
        if (e.queuedFor != size) e.nextFor = size;
        return;
    }
    e.queuedFor = size;
    e.nextFor = QSize();
    const Key key = e.key;
    const QImage decoded = e.decoded;  // shared, read only on the worker
    if (!decoded.isNull()) {
        m_recent.remove(key.path);
        m_recent.push_back(key.path);
    }
    ++m_running;
    PictureCache* self = this;
    m_pool.start(QRunnable::create([self, key, size, decoded] {
        QImage whole = decoded;
        const bool fresh = whole.isNull();
        if (fresh) whole = decodePictureHere(key.path);
        QImage copy;
        if (!whole.isNull()) {
            const QSize box = pictureCoverBox(whole.size(), size);
            copy = box == whole.size() ? whole
                                       : whole.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        const bool failed = whole.isNull() || copy.isNull();
        QImage keep = fresh ? whole : QImage();
        // The cache outlives its jobs (its destructor waits for them).
        QMetaObject::invokeMethod(
            self, [self, key, size, keep, copy, failed] { self->finished(key, size, keep, copy, failed); },
            Qt::QueuedConnection);
    }));
}

void PictureCache::finished(const Key& key, QSize size, QImage decoded, QImage copy, bool failed) {
    --m_running;
    auto it = m_entries.find(key.path);
    if (it == m_entries.end()) return;
    Entry& e = *it;
    e.queuedFor = QSize();
    if (!(e.key == key)) {
        // Made of a file since written again: the new one is read now.
        if (e.nextFor.isValid()) queue(e, e.nextFor);
        emit ready(key.path);
        return;
    }
    if (failed) {
        e.failed = true;
        e.decoded = QImage();
        e.copy = QImage();
        m_recent.remove(key.path);
        emit ready(key.path);
        return;
    }
    if (!decoded.isNull()) {
        e.decoded = decoded;
        e.own = decoded.size();
        m_recent.remove(key.path);
        m_recent.push_back(key.path);
    }
    e.copy = copy;
    e.copyFor = size;
    const QSize next = e.nextFor;
    e.nextFor = QSize();
    if (next.isValid() && next != size && pictureCoverBox(e.own, next) != copy.size()) queue(e, next);
    trim();
    emit ready(key.path);
}

void PictureCache::trim() {
    qint64 total = 0;
    for (const QString& path : m_recent) {
        const auto it = m_entries.constFind(path);
        if (it != m_entries.constEnd()) total += it->decoded.sizeInBytes();
    }
    while (total > m_budget && !m_recent.empty()) {
        const QString oldest = m_recent.front();
        m_recent.pop_front();
        auto it = m_entries.find(oldest);
        if (it == m_entries.end()) continue;
        total -= it->decoded.sizeInBytes();
        // Read from the file again if the stage asks for another size.
        it->decoded = QImage();
    }
}

}  // namespace kestrane
