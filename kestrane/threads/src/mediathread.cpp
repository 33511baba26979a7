#include "kestrane/mediathread.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <set>

#include "kestrane/gconfig.h"
#include "lintra/KestraneStageServer.h"

namespace {

constexpr int kPauseBetweenFilesMs = 50;

// A UTF-8 text cut to at most `limit` bytes without splitting a character.
QByteArray cutUtf8(QByteArray text, int limit) {
    if (text.size() <= limit) return text;
    int end = limit;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (quint8(text[end]) & 0xC0) == 0x80) --end;
    return text.left(end);
}

// The server looks files up by their last component; a path too long for
// the field goes as that component alone.
void fillName(MEDIA_LEVEL_INFO& info, const QString& path) {
    constexpr int kRoom = int(sizeof info.name) - 1;
    QByteArray name = path.toUtf8();
    if (name.size() > kRoom) name = cutUtf8(QFileInfo(path).fileName().toUtf8(), kRoom);
    std::memcpy(info.name, name.constData(), size_t(name.size()));
    info.name[name.size()] = '\0';
}

MEDIA_LEVEL_INFO levelInfo(const MediaThread::MediaCopy& m) {
    MEDIA_LEVEL_INFO info;
    info.type = m.kind == 1 ? 2 : 0;
    fillName(info, m.path);
    info.startTime = m.level.start;
    info.stopTime = m.level.stop;
    info.rect.left = m.level.left;
    info.rect.top = m.level.top;
    info.rect.right = m.level.right;
    info.rect.bottom = m.level.bottom;
    info.specialAction = m.actions.toStdString();
    return info;
}

// The show's time as it goes out: a playing server runs on from the time
// it is given, so a time read when the round began would put its wall back
// by all the round took (uploads, loads) for the rest of the show.
double showSeconds() { return GConfig::instance().showTimeNow() / 1000.0; }

// Read and written on the GUI thread only.
quint64 g_handlesStored = 0;

}  // namespace

quint64 MediaThread::handlesStored() { return g_handlesStored; }

MediaThread::MediaThread(const QString& serverIp, int mode, QObject* parent)
    : QThread(parent), m_serverIp(serverIp), m_mode(mode) {
    // The signals cross to the GUI thread queued.
    qRegisterMetaType<QList<int>>("QList<int>");
    qRegisterMetaType<MediaLevel>("MediaLevel");
    GConfig& config = GConfig::instance();
    for (auto it = config.devices().constBegin(); it != config.devices().constEnd(); ++it)
        if (it->serverIp == serverIp) m_deviceIds.append(it.key());
    for (auto it = config.media().constBegin(); it != config.media().constEnd(); ++it) {
        MediaCopy m;
        m.id = it.key();
        m.kind = it->kind;
        m.path = it->path;
        m.sourceKey = it->sourceKey;
        m.startMs = it->start;
        m.durationMs = it->duration;
        m.x = it->x;
        m.y = it->y;
        m.width = it->width;
        m.height = it->height;
        m.layer = it->layer;
        m.actions = GConfig::specialActionText(it->actions);
        m.hidden = it->hidden;
        m.handle = it->serverHandles.value(serverIp, 0);
        m.level = MediaLevel::of(*it);
        if (const MediaLevel* sent = config.sentLevel(serverIp, it.key())) m.sent = *sent;
        m_media.append(m);
        m_mediaIds.append(it.key());
    }
    // The numbers this server draws by: those it holds stay while they keep
    // the layers' order, so a layer added moves none of its media.
    QVector<LayerSlot> places;
    for (const MediaCopy& m : m_media)
        places << LayerSlot{m.layer, m.handle != 0 && m.sent ? std::optional<int>(m.sent->layer) : std::nullopt, m.id};
    const QVector<int> numbers = layerNumbers(places);
    for (int i = 0; i < m_media.size(); ++i) m_media[i].level.layer = numbers[i];
    m_muted = config.isMuted();

    // Runs on the GUI thread (this object lives there).
    connect(this, &MediaThread::mediaAdded, this, [](const QString& ip, int mediaId, quint32 handle) {
        GConfig& c = GConfig::instance();
        if (MediaSource* record = c.mediaSource(mediaId)) {
            record->serverHandles.insert(ip, handle);
            ++g_handlesStored;
            return;
        }
        // Removed while the thread ran: the server must not keep it.
        c.postToServers({ip}, [handle](const QString&, CKestraneStageServer& session) { session.RemoveMedia(handle); });
    });
    connect(this, &MediaThread::mediaLevelSent, this, [](const QString& ip, int mediaId, const MediaLevel& level) {
        GConfig::instance().noteSentLevel(ip, mediaId, level);
    });
}

qint64 MediaThread::bytesSent() const {
    qint64 sum = 0;
    for (qint64 v : m_bytesSent) sum += v;
    return sum;
}

void MediaThread::fail(qint64 value, const char* why) {
    qWarning().noquote() << "media round on" << m_serverIp << "failed:" << why;
    emit mediaSyncStatus(m_serverIp, m_deviceIds, m_mediaIds, -1, value, m_mode);
}

int MediaThread::uploadProgress(int state, int64_t total, int64_t done, void* user) {
    auto* self = static_cast<MediaThread*>(user);
    qInfo().noquote() << "upload" << self->m_currentMedia << "state" << state << done << "/" << total;
    self->m_bytesSent.insert(self->m_currentMedia, done);
    if (state == 1) self->m_sentData = true;
    emit self->mediaSyncStatus(self->m_serverIp, self->m_deviceIds, self->m_mediaIds, 1, self->bytesSent(), state);
    return 1;
}

void MediaThread::run() {
    // A server busy decoding large pictures may answer late: the round waits
    // for it and goes on, rather than leave it half sent.
    CClientSession::LatePatience patience;
    GConfig& config = GConfig::instance();
    auto session = [&] { return config.clientSession(m_serverIp, 0); };
    CKestraneStageServer* s = session();
    if (!s || !s->IsConnected()) return fail(0, "not connected");

    if (m_mode == 1 || m_mode == 2) {
        // A key of 0 names no library entry, so such media never share.
        std::set<qint64> uploaded;
        for (const MediaCopy& m : m_media) {
            // An update checks the files of the media it is to add only: the
            // others' files reached the server when they were added.
            if (m_mode == 2 && m.handle != 0) continue;
            if (m.sourceKey != 0 && uploaded.count(m.sourceKey)) continue;
            m_currentMedia = m.id;
            m_sentData = false;
            if (!(s = session())) return fail(0, "session closed before an upload");
            if (s->UploadFile(QFile::encodeName(m.path).constData(), &MediaThread::uploadProgress, this) != 0)
                return fail(bytesSent(), "upload failed");
            if (!(s = session())) return fail(0, "session closed during an upload");
            uploaded.insert(m.sourceKey);
            // The pause gives a server room after a file's data; a file it
            // held already cost it one query, and a round after a restart
            // over a show of hundreds of files would wait for nothing.
            if (m_sentData) msleep(kPauseBetweenFilesMs);
        }
    }

    // An update (live, or a media added) leaves alone what the server holds
    // already, and gives the time once, where a window moved or a media
    // came, not per media.
    const bool changesOnly = m_mode != 1;
    bool refused = false;
    bool timeDue = false;
    for (const MediaCopy& m : m_media) {
        if (changesOnly && m.handle != 0 && m.sent && *m.sent == m.level) continue;
        const MEDIA_LEVEL_INFO info = levelInfo(m);
        const int layer = m.level.layer;
        if (!(s = session())) return fail(0, "session closed");
        if (m.handle != 0) {
            std::string refusal;
            const int r = s->UpdateMedia(m.handle, layer, info.startTime, info.stopTime, &info.rect,
                                         m.actions.constData(), &refusal);
            qInfo().noquote() << "update media" << m.id << m.actions;
            if (!changesOnly)
                s->SetCurrentTimeLine(showSeconds());
            else if (!m.sent || m.sent->start != m.level.start || m.sent->stop != m.level.stop)
                timeDue = true;
            if (r != 0) return fail(bytesSent(), "update of a media failed");
            if (!refusal.empty()) {
                // Updated, but kept off the wall (a bound): named to the
                // operator as a refused add is.
                const QString why = QString::fromStdString(refusal);
                qWarning().noquote() << "server" << m_serverIp << "keeps media" << m.id << m.path
                                     << "off the wall:" << why;
                emit mediaRefused(m_serverIp, m.id, why);
                refused = true;
            }
            MediaLevel held = m.level;
            // An update leaves the hidden state as it was.
            if (!changesOnly || !m.sent || m.sent->hidden != m.hidden) {
                if (s->HideMedia(m.hidden ? 1 : 0, m.handle) != 0) held.hidden = !m.hidden;
            }
            emit mediaLevelSent(m_serverIp, m.id, held);
            if (!session()) return fail(0, "session closed after an update");
        } else {
            std::string refusal;
            const MEDIA_HANDLE handle = s->AddMedia(layer, &info, &refusal);
            if (!changesOnly)
                s->SetCurrentTimeLine(showSeconds());
            else
                timeDue = true;
            if (!(s = session())) return fail(0, "session closed after an add");
            if (handle == 0 && (refusal.empty() || !s->IsConnected()))
                return fail(bytesSent(), "add of a media got no answer");
            if (handle == 0) {
                // The server answered and would not take it (a bound, a file
                // it cannot play): the others still go, and the operator is
                // told which one stayed off this server and why. The round
                // ends as failed, so it is tried again like any other.
                const QString why = QString::fromStdString(refusal);
                qWarning().noquote() << "server" << m_serverIp << "refused media" << m.id << m.path << ":" << why;
                emit mediaRefused(m_serverIp, m.id, why);
                refused = true;
                continue;
            }
            emit mediaAdded(m_serverIp, m.id, handle);
            MediaLevel held = m.level;
            // A media comes visible; an update tells the new one alone its
            // sound, where a full round tells every media at its end.
            if (!changesOnly || m.hidden) {
                if (s->HideMedia(m.hidden ? 1 : 0, handle) != 0) held.hidden = !m.hidden;
            }
            if (changesOnly) s->MuteMedia(m_muted ? 1 : 0, handle);
            emit mediaLevelSent(m_serverIp, m.id, held);
            qInfo().noquote() << "media" << m.id << "handle" << handle;
        }
    }
    if (timeDue) {
        if (!(s = session())) return fail(0, "session closed at the end");
        s->SetCurrentTimeLine(showSeconds());
    }

    if (!(s = session())) return fail(0, "session closed at the end");
    if (!changesOnly) s->MuteMedia(m_muted ? 1 : 0, 0);
    if (refused) return fail(bytesSent(), "a media was refused");
    emit mediaSyncStatus(m_serverIp, m_deviceIds, m_mediaIds, 2, bytesSent(), m_mode);
}
