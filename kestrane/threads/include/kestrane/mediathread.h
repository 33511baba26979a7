// Brings one display server up to date with the project's media. A full
// synchronisation (mode 1) uploads every file, adds or updates every media
// item, sends the time and the mute state. An update (modes 2 and 3) sends
// only what changed: the media the server does not hold (their files
// uploaded first in mode 2, and their sound), and those whose place, time
// window, actions or hidden state differ from what it last confirmed, or
// whose layer number no longer draws them in the layers' order, then
// the time once when a window moved or a media was added. It works on a
// copy of the records made on the GUI thread; handles of newly added media,
// and what the server confirmed, go back to the GUI thread, which stores
// them, or takes the media off the server when its record has gone. A server that
// answers late is waited for (the client session's late-reply limit), so
// that a busy server's round goes on where it was.
//
// An add's answer binds a media to a handle only when it names a new copy:
// not a handle another media of the server holds, nor one the server listed
// before the round's adds, and (read from its list once the adds are done)
// one it lists. A media whose add was answered otherwise is added once
// more; after a second such answer it stays off that server and is named as
// refused. A new copy on the server that no media is bound to is removed.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>

#include <cstdint>
#include <optional>

#include "kestrane/gconfig.h"

class MediaThread : public QThread {
    Q_OBJECT
public:
    // 1 full synchronisation with upload; 2 and 3 updates of what changed
    // only, 2 with the upload of the media to be added.
    MediaThread(const QString& serverIp, int mode, QObject* parent = nullptr);

    QList<int> deviceIds() const { return m_deviceIds; }

    // How many server handles of media the GUI thread has stored so far: a
    // server's media list read before the last of them may lack a media
    // that was being added, and tells nothing of what the server lost.
    static quint64 handlesStored();

    // What the thread knows of one media item.
    struct MediaCopy {
        int id = 0;
        int kind = 0;
        QString path;
        qint64 sourceKey = 0;
        int startMs = 0;
        int durationMs = 0;
        double x = 0, y = 0, width = 0, height = 0;
        int layer = 0;
        QByteArray actions;
        bool hidden = false;
        quint32 handle = 0;  // on this server; 0: none
        MediaLevel level;                  // what the commands carry
        std::optional<MediaLevel> sent;    // what the server last confirmed
    };

signals:
    // status 1 after every upload report (value: bytes sent over all files,
    // last: the upload state); 2 done (last: the mode); -1 a step failed, or
    // the server refused a media (the others were sent).
    void mediaSyncStatus(QString serverIp, QList<int> deviceIds, QList<int> mediaIds, int status, qint64 value,
                         int last);
    // A media item was added to the server under this handle.
    void mediaAdded(QString serverIp, int mediaId, quint32 handle);
    // The handle given with mediaAdded names no copy on the server (it does
    // not list it): the media is no longer bound to it.
    void mediaUnbound(QString serverIp, int mediaId, quint32 handle);
    // The server confirmed that it holds the media item so.
    void mediaLevelSent(QString serverIp, int mediaId, MediaLevel level);
    // The server answered that it would not take this media item, for this
    // reason; the round goes on with the others.
    void mediaRefused(QString serverIp, int mediaId, QString reason);

protected:
    void run() override;

private:
    static int uploadProgress(int state, int64_t total, int64_t done, void* user);
    qint64 bytesSent() const;
    // Logs which step failed (the operator's log is all that says why a
    // round was retried) and reports the round failed.
    void fail(qint64 value, const char* why);

    QString m_serverIp;
    int m_mode;
    QList<int> m_deviceIds;
    QList<int> m_mediaIds;
    QList<MediaCopy> m_media;
    bool m_muted = false;
    int m_currentMedia = 0;
    bool m_sentData = false;  // the current upload sent data, not only its query
    QMap<int, qint64> m_bytesSent;
};
