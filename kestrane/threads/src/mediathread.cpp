#include "kestrane/mediathread.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <utility>
#include <vector>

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

// The handles the server lists; none when it gave no whole list.
std::optional<std::set<MEDIA_HANDLE>> listMedia(CKestraneStageServer& s) {
    std::vector<MEDIA_HANDLE> handles;
    if (s.GetMediaHandles(handles) != 0) return std::nullopt;
    return std::set<MEDIA_HANDLE>(handles.begin(), handles.end());
}

// Why a media stays off a server whose answers to its add were untrue twice.
QString untrueAddReason() {
    return QStringLiteral("服务器两次给出不实的添加应答（其他媒体的句柄，或其媒体列表中没有的句柄）；请检查该服务器");
}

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
    connect(this, &MediaThread::mediaUnbound, this, [](const QString& ip, int mediaId, quint32 handle) {
        MediaSource* record = GConfig::instance().mediaSource(mediaId);
        if (!record || record->serverHandles.value(ip, 0) != handle) return;
        record->serverHandles.remove(ip);
        ++g_handlesStored;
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

    // What an add answers is checked, for a server whose answer is untrue
    // binds a media to another's handle (its hide and edits then go to that
    // one) or leaves the copy it made bound to nothing. A handle another
    // media of this server holds, or one it listed before the adds, names
    // no new copy. The server's list before and after the adds (two light
    // exchanges a round that adds, none for one that does not) shows each
    // copy the adds made: a handle taken that it does not list is untrue,
    // and a new copy no media is bound to is removed.
    std::set<MEDIA_HANDLE> held;
    bool adds = false;
    for (const MediaCopy& m : m_media) {
        if (m.handle != 0) held.insert(m.handle);
        adds = adds || m.handle == 0;
    }
    std::optional<std::set<MEDIA_HANDLE>> listed;
    if (adds) {
        if (!(s = session())) return fail(0, "session closed before the adds");
        listed = listMedia(*s);
    }
    struct Taken {
        int index;
        MEDIA_HANDLE handle;
    };
    QList<Taken> taken;   // bound by this pass's adds
    QList<int> untrue;    // indexes of media whose add was answered untruly
    int answered = 0;     // this pass's adds answered with a handle

    enum class Added { Bound, Refused, Untrue, Failed };
    // One add, and what comes with it; Failed ends the round.
    const auto add = [&](int index) {
        const MediaCopy& m = m_media.at(index);
        const MEDIA_LEVEL_INFO info = levelInfo(m);
        std::string refusal;
        const MEDIA_HANDLE handle = s->AddMedia(m.level.layer, &info, &refusal);
        if (!changesOnly)
            s->SetCurrentTimeLine(showSeconds());
        else
            timeDue = true;
        if (!(s = session())) return Added::Failed;
        if (handle == 0 && (refusal.empty() || !s->IsConnected())) return Added::Failed;
        if (handle == 0) {
            // The server answered and would not take it (a bound, a file
            // it cannot play): the others still go, and the operator is
            // told which one stayed off this server and why. The round
            // ends as failed, so it is tried again like any other.
            const QString why = QString::fromStdString(refusal);
            qWarning().noquote() << "server" << m_serverIp << "refused media" << m.id << m.path << ":" << why;
            emit mediaRefused(m_serverIp, m.id, why);
            return Added::Refused;
        }
        ++answered;
        if (held.count(handle) || (listed && listed->count(handle))) {
            qWarning().noquote() << "server" << m_serverIp << "answered the add of media" << m.id << "with handle"
                                 << handle << "that names no new copy: not taken";
            untrue.append(index);
            return Added::Untrue;
        }
        held.insert(handle);
        taken.append({index, handle});
        emit mediaAdded(m_serverIp, m.id, handle);
        MediaLevel sentLevel = m.level;
        // A media comes visible; an update tells the new one alone its
        // sound, where a full round tells every media at its end.
        if (!changesOnly || m.hidden) {
            if (s->HideMedia(m.hidden ? 1 : 0, handle) != 0) sentLevel.hidden = !m.hidden;
        }
        if (changesOnly) s->MuteMedia(m_muted ? 1 : 0, handle);
        emit mediaLevelSent(m_serverIp, m.id, sentLevel);
        qInfo().noquote() << "media" << m.id << "handle" << handle;
        return Added::Bound;
    };

    for (int index = 0; index < m_media.size(); ++index) {
        const MediaCopy& m = m_media.at(index);
        if (changesOnly && m.handle != 0 && m.sent && *m.sent == m.level) continue;
        if (!(s = session())) return fail(0, "session closed");
        if (m.handle != 0) {
            const MEDIA_LEVEL_INFO info = levelInfo(m);
            const int layer = m.level.layer;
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
            MediaLevel sentLevel = m.level;
            // An update leaves the hidden state as it was.
            if (!changesOnly || !m.sent || m.sent->hidden != m.hidden) {
                if (s->HideMedia(m.hidden ? 1 : 0, m.handle) != 0) sentLevel.hidden = !m.hidden;
            }
            emit mediaLevelSent(m_serverIp, m.id, sentLevel);
            if (!session()) return fail(0, "session closed after an update");
        } else {
            switch (add(index)) {
            case Added::Failed:
                return s ? fail(bytesSent(), "add of a media got no answer") : fail(0, "session closed after an add");
            case Added::Refused:
                refused = true;
                break;
            default:
                break;
            }
        }
    }

    // Each media whose add was answered untruly is added once more; a
    // server that answers so again is named, and the media stays off it
    // (the round fails, and is tried again later).
    for (int pass = 0; adds && pass < 2; ++pass) {
        if (listed) {
            if (!(s = session())) return fail(0, "session closed before the list");
            const std::optional<std::set<MEDIA_HANDLE>> now = listMedia(*s);
            if (now) {
                std::set<MEDIA_HANDLE> fresh;
                std::set_difference(now->begin(), now->end(), listed->begin(), listed->end(),
                                    std::inserter(fresh, fresh.end()));
                // Only a list that shows one new copy for each add answered
                // is judged by: one that leaves media out is not the
                // server's whole word, and where a peer added media
                // meanwhile, which copies are the round's is not known.
                if (answered > 0 && int(fresh.size()) == answered) {
                    for (const Taken& t : std::as_const(taken)) {
                        if (now->count(t.handle)) continue;
                        qWarning().noquote() << "server" << m_serverIp << "answered the add of media"
                                             << m_media.at(t.index).id << "with handle" << t.handle
                                             << "that it does not list: not taken";
                        held.erase(t.handle);
                        emit mediaUnbound(m_serverIp, m_media.at(t.index).id, t.handle);
                        untrue.append(t.index);
                    }
                    for (MEDIA_HANDLE orphan : fresh) {
                        if (held.count(orphan)) continue;
                        qWarning().noquote() << "server" << m_serverIp << "holds a copy" << orphan
                                             << "that no media is bound to: removed";
                        s->RemoveMedia(orphan);
                        if (!(s = session())) return fail(0, "session closed after a removal");
                    }
                } else {
                    qInfo().noquote() << "server" << m_serverIp << "lists" << fresh.size() << "new media for"
                                      << answered << "adds: the adds are not checked against its list";
                }
            }
            listed = now;
        }
        if (untrue.isEmpty()) break;
        if (pass == 1) {
            for (int index : std::as_const(untrue)) {
                const MediaCopy& m = m_media.at(index);
                qWarning().noquote() << "server" << m_serverIp << "answered the add of media" << m.id << m.path
                                     << "untruly twice: it stays off this server";
                emit mediaRefused(m_serverIp, m.id, untrueAddReason());
            }
            refused = true;
            break;
        }
        const QList<int> again = std::exchange(untrue, {});
        taken.clear();
        answered = 0;
        for (int index : again) {
            if (!(s = session())) return fail(0, "session closed");
            switch (add(index)) {
            case Added::Failed:
                return s ? fail(bytesSent(), "add of a media got no answer") : fail(0, "session closed after an add");
            case Added::Refused:
                refused = true;
                break;
            default:
                break;
            }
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
