#include "kestrane/picturecache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRunnable>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kestrane/mediafile.h"
#include "kestrane/pictureprobe.h"

namespace kestrane {

namespace {

// The whole pictures kept beside the stage's copies: a few 8K stills.
constexpr qint64 kDefaultBudget = qint64(1) << 30;
// Reads and scales run side by side on at most this many threads: two 8K
// stills decode at once, and the GUI thread keeps a core of a small PC.
constexpr int kWorkers = 2;
// A file being written changes many times; it is read again once it has
// been quiet this long.
constexpr int kSettleMs = 150;
// A whole decode serves the next sizes of a zoom; once no new size has
// been asked of it for this long it is given back (the copies drawn stay),
// and so is everything of a file no item shows any more after as long. The stage's
// memory follows what it shows now, not every picture it ever drew.
constexpr qint64 kKeepIdleMs = 10000;
constexpr int kIdleCheckMs = 2000;

PictureCache* g_cache = nullptr;

qint64 nanoseconds(const timespec& t) { return qint64(t.tv_sec) * 1000000000 + t.tv_nsec; }

PictureCache::Identity identityOfStat(const struct stat& st) {
    PictureCache::Identity id;
    id.exists = true;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    id.modifiedNs = nanoseconds(st.st_mtim);
    id.changedNs = nanoseconds(st.st_ctim);
    return id;
}

}  // namespace

QSize pictureCoverBox(QSize own, QSize size) {
    if (own.isEmpty() || size.isEmpty()) return QSize();
    const double cover = std::min(1.0, std::max(double(size.width()) / own.width(),
                                                double(size.height()) / own.height()));
    return QSize(std::clamp(int(std::ceil(own.width() * cover)), 1, own.width()),
                 std::clamp(int(std::ceil(own.height() * cover)), 1, own.height()));
}

PictureCache::Identity PictureCache::identityOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return Identity();
    return identityOfStat(st);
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

PictureCache* PictureCache::existing() { return g_cache; }

PictureCache::PictureCache(QObject* parent) : QObject(parent), m_budget(kDefaultBudget) {
    m_pool.setMaxThreadCount(kWorkers);
    // A worker idle this long ends; the next picture starts one again.
    m_pool.setExpiryTimeout(5000);
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &PictureCache::settleChanges);
    m_idle = new QTimer(this);
    m_idle->setInterval(kIdleCheckMs);
    connect(m_idle, &QTimer::timeout, this, [this] { dropIdle(kKeepIdleMs); });
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &PictureCache::fileTouched);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &PictureCache::folderTouched);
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
    m_idle->stop();
}

int PictureCache::dropIdle(qint64 idleMs) {
    int dropped = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        Entry& e = *it;
        const bool idle = !e.used.isValid() || e.used.elapsed() >= idleMs;
        // A job still running keeps its own reference to what it reads.
        if (idle && !m_watched.contains(it.key()) && !e.queuedFor.isValid()) {
            m_recent.remove(it.key());
            it = m_entries.erase(it);
            ++dropped;
            continue;
        }
        if (idle && !e.decoded.isNull()) {
            e.decoded = QImage();
            m_recent.remove(it.key());
            ++dropped;
        }
        ++it;
    }
    if (!holdsIdle()) m_idle->stop();
    return dropped;
}

bool PictureCache::holdsIdle() const {
    if (!m_recent.empty()) return true;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        if (!m_watched.contains(it.key())) return true;
    return false;
}

bool PictureCache::busy() const { return m_running > 0; }

bool PictureCache::renewIfChanged(const QString& path, Entry& e, const Identity& now) {
    // Nothing read yet: nothing to be out of date.
    if (!e.failed && e.decoded.isNull() && e.copy.isNull()) return false;
    if (e.read == now) return false;
    // A job still running for the old file is dropped when it ends.
    const QSize running = e.queuedFor;
    const quint64 runningFor = e.generation;
    e = Entry();
    e.generation = m_nextGeneration++;
    e.queuedFor = running;
    if (running.isValid()) e.runningFor = runningFor;
    m_recent.remove(path);
    return true;
}

PictureCache::Entry& PictureCache::entryFor(const QString& path) {
    auto it = m_entries.find(path);
    if (it == m_entries.end()) {
        it = m_entries.insert(path, Entry());
        it->generation = m_nextGeneration++;
        return *it;
    }
    renewIfChanged(path, *it, identityOf(path));
    return *it;
}

PictureCache::Answer PictureCache::picture(const QString& path, QSize size) {
    Answer out;
    if (path.isEmpty() || size.isEmpty()) {
        out.state = State::Failed;
        return out;
    }
    Entry& e = entryFor(path);
    e.used.start();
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
    queue(path, e, size);
    return out;
}

void PictureCache::queue(const QString& path, Entry& e, QSize size) {
    if (e.queuedFor.isValid()) {
        // One job a file at a time: the latest size asked for follows it,
        // and so does any size asked of a file that changed under the job.
        if (e.queuedFor != size || e.runningFor != e.generation) e.nextFor = size;
        return;
    }
    e.queuedFor = size;
    e.runningFor = e.generation;
    e.nextFor = QSize();
    const quint64 generation = e.generation;
    const QImage decoded = e.decoded;  // shared, read only on the worker
    const Identity known = e.read;
    if (!decoded.isNull()) {
        m_recent.remove(path);
        m_recent.push_back(path);
    }
    ++m_running;
    PictureCache* self = this;
    m_pool.start(QRunnable::create([self, path, generation, size, decoded, known] {
        QImage whole = decoded;
        Identity read = known;
        const bool fresh = whole.isNull();
        if (fresh) {
            // One descriptor: what is decoded is the file whose identity is
            // kept, whatever the path names by then.
            read = Identity();
            const MediaFile file(path);
            struct stat st {};
            if (file.isOpen() && ::fstat(file.descriptor(), &st) == 0) {
                read = identityOfStat(st);
                whole = decodePictureHere(file.descriptor());
            }
        }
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
            self,
            [self, path, generation, read, size, keep, copy, failed] {
                self->finished(path, generation, read, size, keep, copy, failed);
            },
            Qt::QueuedConnection);
    }));
}

void PictureCache::finished(const QString& path, quint64 generation, const Identity& read, QSize size,
                            QImage decoded, QImage copy, bool failed) {
    --m_running;
    auto it = m_entries.find(path);
    if (it == m_entries.end()) return;
    Entry& e = *it;
    e.queuedFor = QSize();
    if (generation != e.generation) {
        // Made of a file since written again: the new one is read now.
        const QSize next = e.nextFor;
        e.nextFor = QSize();
        if (next.isValid()) queue(path, e, next);
        emit ready(path);
        return;
    }
    e.read = read;
    if (failed) {
        e.failed = true;
        e.decoded = QImage();
        e.copy = QImage();
        m_recent.remove(path);
        emit ready(path);
        return;
    }
    if (!decoded.isNull()) {
        e.own = decoded.size();
        // A file's first picture keeps only the copy the stage draws (a show
        // opened at a small zoom holds its stills at that size). Once the
        // stage asks for another size, a zoom has begun: the whole decode
        // is kept for the sizes that follow.
        if (!e.copy.isNull() || (e.nextFor.isValid() && e.nextFor != size)) {
            e.decoded = decoded;
            m_recent.remove(path);
            m_recent.push_back(path);
            e.used.start();
            if (!m_idle->isActive()) m_idle->start();
        }
    }
    e.copy = copy;
    e.copyFor = size;
    const QSize next = e.nextFor;
    e.nextFor = QSize();
    if (next.isValid() && next != size && pictureCoverBox(e.own, next) != copy.size()) queue(path, e, next);
    trim();
    emit ready(path);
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

// ---------------------------------------------------------------- watching

void PictureCache::watch(const QString& path) {
    if (path.isEmpty()) return;
    if (m_watched[path]++ > 0) return;
    m_seen.insert(path, identityOf(path));
    watchFile(path);
}

void PictureCache::unwatch(const QString& path) {
    auto it = m_watched.find(path);
    if (it == m_watched.end()) return;
    if (--*it > 0) return;
    m_watched.erase(it);
    // What was made of it goes once it has been idle a while: an item made
    // again of the same file meanwhile (a show opened again) finds it.
    if (m_entries.contains(path) && !m_idle->isActive()) m_idle->start();
    m_seen.remove(path);
    m_touched.remove(path);
    if (m_watcher.files().contains(path)) m_watcher.removePath(path);
    if (m_missing.remove(path)) {
        const QString folder = QFileInfo(path).absolutePath();
        bool others = false;
        for (const QString& p : std::as_const(m_missing))
            if (QFileInfo(p).absolutePath() == folder) others = true;
        if (!others && m_watcher.directories().contains(folder)) m_watcher.removePath(folder);
    }
}

void PictureCache::watchFile(const QString& path) {
    if (QFileInfo::exists(path)) {
        // A file replaced by a rename is no longer the one watched.
        if (!m_watcher.files().contains(path)) m_watcher.addPath(path);
        m_missing.remove(path);
        return;
    }
    // Not there (yet): its folder tells when it comes.
    m_missing.insert(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir() && !m_watcher.directories().contains(folder)) m_watcher.addPath(folder);
}

void PictureCache::fileTouched(const QString& path) {
    if (!m_watched.contains(path)) return;
    m_touched.insert(path);
    m_settle->start();
}

void PictureCache::folderTouched(const QString& folder) {
    bool any = false;
    for (const QString& path : std::as_const(m_missing))
        if (QFileInfo(path).absolutePath() == QDir(folder).absolutePath() && QFileInfo::exists(path)) {
            m_touched.insert(path);
            any = true;
        }
    if (any) m_settle->start();
}

void PictureCache::settleChanges() {
    const QSet<QString> touched = std::exchange(m_touched, {});
    for (const QString& path : touched) {
        if (!m_watched.contains(path)) continue;
        watchFile(path);
        const Identity now = identityOf(path);
        if (m_seen.value(path) == now) continue;
        m_seen.insert(path, now);
        auto it = m_entries.find(path);
        if (it != m_entries.end()) renewIfChanged(path, *it, now);
        emit changed(path);
    }
}

}  // namespace kestrane
