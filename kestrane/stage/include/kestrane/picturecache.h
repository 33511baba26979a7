// The stage's still pictures, read and decoded away from the GUI thread.
// An 8K picture takes seconds to decode; the stage asks for the size it
// draws and paints what it has meanwhile, so no zoom, scroll or redraw
// waits for a file. Each file is decoded once (items of the same file
// share it); the copies the stage draws are scaled from it, once per size
// asked for. A file's first decode is not kept, only its copy; once the
// stage asks for another size (a zoom) the whole decode is kept while new
// sizes are asked and memory allows, and given back once none has been
// asked for a while; the copies drawn stay.
//
// A file is known by what was read of it: the decode opens the file once,
// takes its identity (device, inode, size, modification and change times
// to the nanosecond) from that descriptor and reads the bytes from it. A
// look at the path that finds another identity (a file written again in
// place, even with its old size and time put back) makes it a new picture.
// The files asked for are watched, so a picture written again, or one that
// could not be read and is now a picture, is read again without waiting
// for the stage to ask.
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <list>

class QTimer;

namespace kestrane {

class PictureCache : public QObject {
    Q_OBJECT
public:
    // The console's one cache; lives with the application object.
    static PictureCache& instance();
    // The cache when there is one (null once the application went).
    static PictureCache* existing();
    ~PictureCache() override;

    enum class State { Pending, Ready, Failed };
    struct Answer {
        State state = State::Pending;
        QImage picture;  // the copy asked for when Ready, else null
    };
    // The picture of `path` at its own shape, just large enough to cover
    // `size` and never above its own size. Ready at once when such a copy
    // was made of the file as it is now; otherwise Pending, and
    // `ready(path)` is signalled on the GUI thread when it is (or when the
    // file failed to decode).
    Answer picture(const QString& path, QSize size);

    // Watches the file for changes while anyone asks (each watch is undone
    // by one unwatch); `changed(path)` follows a change, a little after the
    // last write, also for a file that was missing.
    void watch(const QString& path);
    void unwatch(const QString& path);

    // Decodes kept, largest first dropped beyond this many bytes (the
    // copies the stage draws are the items' own and not counted).
    void setDecodeBudget(qint64 bytes);
    // Forgets every decode and copy (a test starting afresh).
    void clear();
    // Gives back the whole decodes no size was asked of for idleMs, and
    // everything of the files no item watches that were not asked for
    // that long; how many were given back. A timer runs it while there is
    // anything to give back.
    int dropIdle(qint64 idleMs);
    // Whether a read or scale is queued or running.
    bool busy() const;

    // A file as it is now, as the cache tells files apart.
    struct Identity {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0, changedNs = 0;
        bool operator==(const Identity& o) const {
            return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
                   modifiedNs == o.modifiedNs && changedNs == o.changedNs;
        }
        bool operator!=(const Identity& o) const { return !(*this == o); }
    };
    static Identity identityOf(const QString& path);

signals:
    void ready(const QString& path);
    // The file is another than the one last read: what was made of it is
    // gone, and it is read again when asked for.
    void changed(const QString& path);

private:
    explicit PictureCache(QObject* parent);

    struct Entry {
        quint64 generation = 0;  // moves on whenever the file turns out to have changed
        Identity read;           // of the file the last decode read (exists false: none yet)
        QSize own;               // the picture's own size, once decoded
        QImage decoded;          // the whole picture (null when dropped to save memory)
        QImage copy;             // the last copy made for the stage
        QSize copyFor;           // the size that copy was asked for
        QSize queuedFor;         // the size a queued job makes (invalid: none)
        quint64 runningFor = 0;  // the generation that job reads for
        QSize nextFor;           // asked for while that job ran
        QElapsedTimer used;      // since a size was last asked for or a decode kept
        bool failed = false;
    };
    // The entry of path; a file found changed since it was read starts
    // afresh (a job still running for the old file is dropped when it ends).
    Entry& entryFor(const QString& path);
    // Whether the file is not the one the entry was made of; the entry is
    // then made afresh.
    bool renewIfChanged(const QString& path, Entry& e, const Identity& now);
    void queue(const QString& path, Entry& e, QSize size);
    void finished(const QString& path, quint64 generation, const Identity& read, QSize size, QImage decoded,
                  QImage copy, bool failed);
    void trim();
    void fileTouched(const QString& path);
    void folderTouched(const QString& folder);
    void settleChanges();
    void watchFile(const QString& path);
    // Whether a decode or an unwatched file's entry is kept.
    bool holdsIdle() const;

    QHash<QString, Entry> m_entries;  // by path
    std::list<QString> m_recent;      // decodes kept, latest used last
    qint64 m_budget;
    int m_running = 0;
    quint64 m_nextGeneration = 1;
    QThreadPool m_pool;

    QFileSystemWatcher m_watcher;
    QHash<QString, int> m_watched;       // path, times asked to watch
    QHash<QString, Identity> m_seen;     // each watched file as last looked at
    QSet<QString> m_missing;             // watched paths whose file is not there (their folder is watched)
    QSet<QString> m_touched;             // changed since the last settle
    QTimer* m_settle = nullptr;          // a change is acted on once the writes stop
    QTimer* m_idle = nullptr;            // gives back what has not been asked for a while
};

// The box a picture of `own` size is scaled to so that it covers `size`
// at its own shape, never above `own` and never below a pixel.
QSize pictureCoverBox(QSize own, QSize size);

}  // namespace kestrane
