// The stage's still pictures, read and decoded away from the GUI thread.
// An 8K picture takes seconds to decode; the stage asks for the size it
// draws and paints what it has meanwhile, so no zoom, scroll or redraw
// waits for a file. Each file is decoded once (items of the same file
// share it) and kept while memory allows; the copies the stage draws are
// scaled from it, once per size asked for.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <list>

namespace kestrane {

class PictureCache : public QObject {
    Q_OBJECT
public:
    // The console's one cache; lives with the application object.
    static PictureCache& instance();
    ~PictureCache() override;

    enum class State { Pending, Ready, Failed };
    struct Answer {
        State state = State::Pending;
        QImage picture;  // the copy asked for when Ready, else null
    };
    // The picture of `path` at its own shape, just large enough to cover
    // `size` and never above its own size. Ready at once when such a copy
    // was made before; otherwise Pending, and `ready(path)` is signalled on
    // the GUI thread when it is (or when the file failed to decode).
    Answer picture(const QString& path, QSize size);

    // Decodes kept, largest first dropped beyond this many bytes (the
    // copies the stage draws are the items' own and not counted).
    void setDecodeBudget(qint64 bytes);
    // Forgets every decode and copy (a test starting afresh).
    void clear();
    // Whether a read or scale is queued or running.
    bool busy() const;

signals:
    void ready(const QString& path);

private:
    explicit PictureCache(QObject* parent);

    // A file as it stands: a file written again is a new picture.
    struct Key {
        QString path;
        qint64 size = -1;
        qint64 modified = 0;
        bool operator==(const Key& o) const { return path == o.path && size == o.size && modified == o.modified; }
    };
    struct Entry {
        Key key;
        QSize own;          // the picture's own size, once decoded
        QImage decoded;     // the whole picture (null when dropped to save memory)
        QImage copy;        // the last copy made for the stage
        QSize copyFor;      // the size that copy was asked for
        QSize queuedFor;    // the size a queued job makes (invalid: none)
        QSize nextFor;      // asked for while that job ran
        bool failed = false;
    };
    Entry& entryFor(const QString& path);
    void queue(Entry& e, QSize size);
    void finished(const Key& key, QSize size, QImage decoded, QImage copy, bool failed);
    void trim();

    QHash<QString, Entry> m_entries;  // by path; each holds its file's key
    std::list<QString> m_recent;      // decodes kept, latest used last
    qint64 m_budget;
    int m_running = 0;
    QThreadPool m_pool;
};

// The box a picture of `own` size is scaled to so that it covers `size`
// at its own shape, never above `own` and never below a pixel.
QSize pictureCoverBox(QSize own, QSize size);

}  // namespace kestrane
