/*
 * Holds the project model in one process-wide GConfig: devices and media in maps keyed by id,
 * three lists of show-control records owned through unique_ptr, per-IP stage-server sessions, and
 * a show clock that any thread can read. The user interface is reached only through five hook
 * pointers, which fall back to m_noHooks when set to null, and through runLater, which queues work
 * on the GUI context. A media item's effect keys are interpolated over time to give its position,
 * scale, rotation and opacity. Mutexes guard the show clock, the session map and the
 * dropped-server lists. clearProject tears things down in order: interface first, then preview
 * media, records, server links and sessions.
 */
#include "kestrane/gconfig.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <mutex>

#include "lintra/KestraneStageServer.h"
#include "lintra/ioctrl.h"
#include "kestrane/serverlink.h"
#include "kestrane/settings.h"
#include "platform/cnum.h"

namespace {

// How long clearing the project waits for a link still in an exchange (its
// session is closed, so the exchange fails at once).
constexpr int kLinkEndMs = 5000;

// Function-local statics are built on first use, so the mutex exists whenever any thread first
// locks it. This one guards m_sessions and m_retiredSessions.
std::mutex& sessionMutex() {
    static std::mutex m;
    return m;
}
// One mutex guards both dropped lists, the sockets and the IPs.
std::mutex& droppedMutex() {
    static std::mutex m;
    return m;
}

// Gathers the record ids and hands them to kestrane::nextFreeId, which the map-based nextDeviceId
// and nextMediaId also use.
template <class T>
int nextListId(const std::vector<std::unique_ptr<T>>& list) {
    QList<int> ids;
    ids.reserve(int(list.size()));
    for (const auto& r : list) ids.append(r->id);
    return kestrane::nextFreeId(ids);
}

// Linear search. The returned pointer stays owned by the list and dangles once that record is
// erased or the list is cleared.
template <class T>
T* findById(const std::vector<std::unique_ptr<T>>& list, int id) {
    for (const auto& r : list)
        if (r->id == id) return r.get();
    return nullptr;
}

// A record with the same id is skipped, so a record may keep its own text, and empty texts never
// collide. Example: records {1:"A", 2:""}; isFree(id 2, "A") is false, isFree(id 1, "A") is true,
// and an empty text is always free.
template <class T, class F>
bool isFree(const std::vector<std::unique_ptr<T>>& list, int id, const QString& text, F field) {
    for (const auto& r : list) {
        const QString& other = field(*r);
        if (r->id != id && !other.isEmpty() && other == text) return false;
    }
    return true;
}

// Removes only the first record with that id and destroys it, which invalidates any pointer handed
// out for it.
template <class T>
bool eraseById(std::vector<std::unique_ptr<T>>& list, int id) {
    auto it = std::find_if(list.begin(), list.end(), [id](const auto& r) { return r->id == id; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

// Returns borrowed pointers; the vector keeps ownership.
template <class T>
QList<T*> view(const std::vector<std::unique_ptr<T>>& list) {
    QList<T*> out;
    for (const auto& r : list) out.append(r.get());
    return out;
}

}  // namespace

namespace {

// Uses the steady clock, so changes to the wall clock do not move the extrapolated show time.
qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The clock counts as running only with a positive rate. The limit is raised to at least ms, so
// showTimeNow never caps below the noted position. Example: ms=5000 with limitMs=3000 stores a
// limit of 5000.
void GConfig::noteShowClock(int ms, bool running, double rate, int limitMs) {
    const std::lock_guard lock(m_showClockMutex);
    m_showClock.position = ms;
    m_showClock.running = running && rate > 0.0;
    m_showClock.rate = rate;
    m_showClock.limit = std::max(limitMs, ms);
    m_showClock.atNs = steadyNs();
}

// Keeps the running state and the rate, and restarts the elapsed-time base from this position.
void GConfig::notePlayPosition(int ms) {
    const std::lock_guard lock(m_showClockMutex);
    m_showClock.position = ms;
    m_showClock.limit = std::max(m_showClock.limit, ms);
    m_showClock.atNs = steadyNs();
}

// Stopped, this returns the last noted position. Running, it adds the floored elapsed time times
// the rate. Example: position 1000, rate 2.0, 250.7 ms elapsed gives floor(501.4)=501, so 1501,
// capped at the limit. The cap is applied in double before the int cast, so a long run cannot
// overflow the cast.
int GConfig::showTimeNow() const {
    const std::lock_guard lock(m_showClockMutex);
    const ShowClock& c = m_showClock;
    if (!c.running)
        return c.position;
    // As the time axis counts: whole milliseconds of the run at its rate.
    const double elapsedMs = double(std::max<qint64>(0, steadyNs() - c.atNs)) / 1e6;
    const double position = double(c.position) + std::floor(elapsedMs * c.rate);
    return int(std::min<double>(position, c.limit));
}

GConfig& GConfig::instance() {
    // Lives until the process ends; widgets and threads may still reach it
    // while static objects are torn down.
    static GConfig* config = new GConfig;
    return *config;
}

// m_preview starts at the same default that setPreview falls back to on null. The title starts
// without the unsaved marker, which setSaved adds or removes.
GConfig::GConfig() : m_preview(&kestrane::velmarPreview()), m_worldBlock(std::make_unique<WORLD_BASE_INFO>()) {
    m_titleText = QStringLiteral("无标题.vadra");
    m_addMediaTexts = QStringList{
        QStringLiteral("添加视频、图片"), QStringLiteral("添加图片"),       QStringLiteral("添加文件夹"),
        QStringLiteral("添加文字"),       QStringLiteral("添加现场视频"),   QStringLiteral("添加虚拟桌面"),
        QStringLiteral("添加MDX512记录"), QStringLiteral("添加媒体代表"),   QStringLiteral("添加辅助时间轴"),
        QStringLiteral("添加媒体分组"),   QStringLiteral("添加媒体特效"),
    };
    m_resolutionPresets = QStringList{
        QStringLiteral("添加设备"),
        QStringLiteral("VGA  (640x480)"),
        QStringLiteral("SVGA (800x600)"),
        QStringLiteral("XGA  (1024x768)"),
        QStringLiteral("720P (1280x720)"),
        QStringLiteral("WXGA (1280x800)"),
        QStringLiteral("QVGA (1280x960)"),
        QStringLiteral("SXGA (1280x1024)"),
        QStringLiteral("UXGA (1600x1200)"),
        QStringLiteral("HD   (1920x1080)"),
        QStringLiteral("UHD  (1920x1200)"),
        QStringLiteral("自定义"),
    };
    // The device sub-menu shows the presets' texts.
    buildTopMenus();
    buildMenuModel();
    kestrane::registerRecordTypes();
}

GConfig::~GConfig() = default;

// ---------------------------------------------------------------------------
// Hooks and the queue of later calls

void GConfig::setStageHooks(StageHooks* hooks) { m_stageHooks = hooks ? hooks : &m_noHooks; }
void GConfig::setMainWindowHooks(MainWindowHooks* hooks) { m_mainWindowHooks = hooks ? hooks : &m_noHooks; }
void GConfig::setTimeAxisHooks(TimeAxisHooks* hooks) { m_timeAxisHooks = hooks ? hooks : &m_noHooks; }
void GConfig::setSidePanelHooks(SidePanelHooks* hooks) { m_sidePanelHooks = hooks ? hooks : &m_noHooks; }
void GConfig::setCalibrationHooks(CalibrationHooks* hooks) { m_calibrationHooks = hooks ? hooks : &m_noHooks; }

// Installs one ConsoleHooks object for all five roles; null resets every role to m_noHooks, so
// callers never test the hook pointers.
void GConfig::setHooks(ConsoleHooks* hooks) {
    setStageHooks(hooks);
    setMainWindowHooks(hooks);
    setTimeAxisHooks(hooks);
    setSidePanelHooks(hooks);
    setCalibrationHooks(hooks);
}

// Without a GUI context, f runs at once on the calling thread and delayMs is ignored. Otherwise Qt
// runs it on the context's thread after the delay, and drops it if the context is destroyed first.
void GConfig::runLater(std::function<void()> f, int delayMs) {
    QObject* context = guiContext();
    if (!context) {
        f();
        return;
    }
    QTimer::singleShot(delayMs, context, std::move(f));
}

// ---------------------------------------------------------------------------
// Devices and media

DeviceRecord* GConfig::device(int id) {
    // The pointer refers into m_devices and must not be kept across changes to that map.
    auto it = m_devices.find(id);
    return it == m_devices.end() ? nullptr : &it.value();
}

MediaSource* GConfig::mediaSource(int id) {
    auto it = m_media.find(id);
    return it == m_media.end() ? nullptr : &it.value();
}

// Marks the project unsaved first; insert replaces any record already stored under that id.
void GConfig::setMediaRecord(const MediaSource& record, int id) {
    setSaved(false);
    m_media.insert(id, record);
}

// Ids come back in ascending order because QMap iterates by key.
QList<int> GConfig::mediaIdsOnLayer(int layer) const {
    QList<int> ids;
    for (auto it = m_media.constBegin(); it != m_media.constEnd(); ++it)
        if (it.value().layer == layer) ids.append(it.key());
    return ids;
}

int GConfig::nextDeviceId() const { return kestrane::nextFreeId(m_devices.keys()); }
int GConfig::nextMediaId() const { return kestrane::nextFreeId(m_media.keys()); }
int GConfig::nextOutControlId() const { return nextListId(m_outControls); }
int GConfig::nextLayerIOId() const { return nextListId(m_layerIOs); }
int GConfig::nextPlayControlId() const { return nextListId(m_playControls); }

// ---------------------------------------------------------------------------
// Show-control records

QList<OutControlRecord*> GConfig::outControls() const { return view(m_outControls); }
QList<LayerIORecord*> GConfig::layerIOs() const { return view(m_layerIOs); }
QList<PlayControlRecord*> GConfig::playControls() const { return view(m_playControls); }

// Stores a copy and assigns no id; the caller sets record.id, for example from nextOutControlId.
// The returned pointer is owned by the list.
OutControlRecord* GConfig::addOutControl(const OutControlRecord& record) {
    m_outControls.push_back(std::make_unique<OutControlRecord>(record));
    return m_outControls.back().get();
}
LayerIORecord* GConfig::addLayerIO(const LayerIORecord& record) {
    m_layerIOs.push_back(std::make_unique<LayerIORecord>(record));
    return m_layerIOs.back().get();
}
PlayControlRecord* GConfig::addPlayControl(const PlayControlRecord& record) {
    m_playControls.push_back(std::make_unique<PlayControlRecord>(record));
    return m_playControls.back().get();
}

OutControlRecord* GConfig::findOutControl(int id) const { return findById(m_outControls, id); }
LayerIORecord* GConfig::findLayerIO(int id) const { return findById(m_layerIOs, id); }
PlayControlRecord* GConfig::findPlayControl(int id) const { return findById(m_playControls, id); }

bool GConfig::isOutControlNameFree(int id, const QString& name) const {
    return isFree(m_outControls, id, name, [](const OutControlRecord& r) -> const QString& { return r.name; });
}
bool GConfig::isLayerIONameFree(int id, const QString& name) const {
    return isFree(m_layerIOs, id, name, [](const LayerIORecord& r) -> const QString& { return r.name; });
}
bool GConfig::isPlayControlNameFree(int id, const QString& name) const {
    return isFree(m_playControls, id, name, [](const PlayControlRecord& r) -> const QString& { return r.name; });
}
bool GConfig::isPlayControlCommandFree(int id, const QString& command) const {
    return isFree(m_playControls, id, command,
                  [](const PlayControlRecord& r) -> const QString& { return r.command; });
}

// The time-axis block goes at once. The record itself is erased through runLater only when flag is
// set, so it still exists for the rest of the current call chain, unless no GUI context exists and
// it is erased straight away.
void GConfig::removeLayerIO(int id, bool flag) {
    m_timeAxisHooks->removeLayerIOBlock(id);
    if (flag) runLater([this, id] { eraseLayerIO(id); });
}

void GConfig::removePlayControl(int id, bool flag) {
    m_timeAxisHooks->removePlayControlBlock(id);
    if (flag) runLater([this, id] { erasePlayControl(id); });
}

bool GConfig::eraseLayerIO(int id) { return eraseById(m_layerIOs, id); }
bool GConfig::erasePlayControl(int id) { return eraseById(m_playControls, id); }
bool GConfig::eraseOutControl(int id) { return eraseById(m_outControls, id); }

// When the outControlList widget is set, its slot is called by name, synchronously on this thread
// (DirectConnection). Otherwise the time-axis hook adds the row.
void GConfig::addOutControlRow(int id) {
    if (outControlList)
        QMetaObject::invokeMethod(outControlList, "addItemUsingData", Qt::DirectConnection, Q_ARG(int, id));
    else
        m_timeAxisHooks->addOutControlItem(id);
}

void GConfig::clearOutControlRows() {
    if (outControlList)
        QMetaObject::invokeMethod(outControlList, "clearItems", Qt::DirectConnection);
    else
        m_timeAxisHooks->clearControlTable();
}

// The handle kind follows the record's type: nonzero closes a network port, zero a serial port.
// Entries stay in m_ioPorts with their value set to nullptr.
void GConfig::closeIoPorts() {
    for (auto it = m_ioPorts.begin(); it != m_ioPorts.end(); ++it) {
        void* handle = it.value();
        const OutControlRecord* record = findOutControl(it.key());
        if (!record) {
            // The record is gone: the library refuses a handle of the
            // other kind, so trying both frees it whatever it was.
            if (!tolva_io_ctrl::CloseNetworkPort(handle)) tolva_io_ctrl::CloseSerialPort(handle);
        } else if (record->type != 0) {
            tolva_io_ctrl::CloseNetworkPort(handle);
        } else {
            tolva_io_ctrl::CloseSerialPort(handle);
        }
        // A closed handle is never handed out again.
        it.value() = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Effects

QList<double> GConfig::effectDefaults(int kind) {
    // The position default {-1,-1} matches what mediaStagePos returns for an unknown media id.
    switch (kind) {
    case kestrane::EffectPosition: return {-1.0, -1.0};
    case kestrane::EffectRotation: return {0.0};
    case kestrane::EffectScale: return {0.0, 0.0};
    case kestrane::EffectOpacity: return {0.0};
    default: return {};
    }
}

QList<double> GConfig::effectPosAt(int mediaId, int timeMs) const {
    return effectAt(kestrane::EffectPosition, mediaId, timeMs);
}
QList<double> GConfig::effectScaleAt(int mediaId, int timeMs) const {
    return effectAt(kestrane::EffectScale, mediaId, timeMs);
}
QList<double> GConfig::effectRotationAt(int mediaId, int timeMs) const {
    return effectAt(kestrane::EffectRotation, mediaId, timeMs);
}
QList<double> GConfig::effectOpacityAt(int mediaId, int timeMs) const {
    return effectAt(kestrane::EffectOpacity, mediaId, timeMs);
}

namespace {

// A rotation key keeps whole turns in value2 and degrees in value1. Example: value2=1, value1=30
// gives 390. Opacity has one component; position and scale have two.
QList<double> keyValues(int kind, const EffectKey& key) {
    switch (kind) {
    case kestrane::EffectRotation: return {key.value2 * 360.0 + key.value1};
    case kestrane::EffectOpacity: return {key.value1};
    default: return {key.value1, key.value2};
    }
}

}  // namespace

// An unknown media id gives the kind's defaults. A timeMs of -1 means currentTime(). Example: keys
// at 0 and 1000 on an item starting at 2000, queried at t=2500, lie at 2000 and 3000, so f=0.5 and
// the result is halfway between the two keys.
QList<double> GConfig::effectAt(int kind, int mediaId, int timeMs) const {
    auto rec = m_media.constFind(mediaId);
    if (rec == m_media.constEnd()) return effectDefaults(kind);
    const QList<EffectKey> keys = rec->effectsByKind.value(kind);
    if (keys.isEmpty()) {
        // Without a position key the item stays where it was placed: a first
        // key taken from here must not throw it into the stage's corner.
        if (kind == kestrane::EffectPosition) return {rec->x, rec->y};
        return effectDefaults(kind);
    }
    const double t = timeMs == -1 ? currentTime() : timeMs;
    // Key times count from the item's start on the timeline.
    auto at = [&](int i) { return double(keys[i].time) + rec->start; };

    // Before the first key there is no extrapolation; the first key's values hold.
    if (t <= at(0)) return keyValues(kind, keys[0]);
    for (int i = 0; i + 1 < keys.size(); ++i) {
        const double t0 = at(i), t1 = at(i + 1);
        // An exact hit on a key returns that key's values unchanged, with no interpolation.
        if (t == t0) return keyValues(kind, keys[i]);
        if (t > t0 && t < t1) {
            const double f = (t - t0) / (t1 - t0);
            if (kind == kestrane::EffectRotation) {
                const EffectKey& a = keys[i];
                const EffectKey& b = keys[i + 1];
                // From the whole rotation of the key (its turns included), so
                // that the angle does not jump just after a key with turns,
                // straight to the next one: the display servers turn between
                // exactly these two values, and the preview must show what
                // the wall shows.
                const double from = a.value2 * 360.0 + a.value1;
                const double to = b.value2 * 360.0 + b.value1;
                return {from + (to - from) * f};
            }
            const QList<double> v0 = keyValues(kind, keys[i]);
            const QList<double> v1 = keyValues(kind, keys[i + 1]);
            QList<double> out;
            // Each component is interpolated linearly on its own; both keys of one kind give lists
            // of the same length.
            for (int k = 0; k < v0.size(); ++k) out.append(v0[k] + (v1[k] - v0[k]) * f);
            return out;
        }
    }
    // At or after the last key: its values (turns included, as at the key).
    return keyValues(kind, keys.last());
}

// Looks at rec->effects, not effectsByKind, and counts only keys that are not disabled.
bool GConfig::hasEffects(int mediaId) const {
    auto rec = m_media.constFind(mediaId);
    if (rec == m_media.constEnd()) return false;
    for (const EffectKey& e : rec->effects)
        if (!e.disabled) return true;
    return false;
}

// With effects, the stored x,y are shifted back by half the scaled size. Example: x=500,
// width=200, scale 1.0 gives 400. Without effects, x,y are returned as stored. A missing scale
// component reads as 0 through value().
std::pair<double, double> GConfig::mediaStagePos(int mediaId) const {
    auto rec = m_media.constFind(mediaId);
    if (rec == m_media.constEnd()) return {-1.0, -1.0};
    if (rec->effects.isEmpty()) return {rec->x, rec->y};
    const QList<double> s = effectScaleAt(mediaId, -1);
    return {rec->x - rec->width * s.value(0) / 2.0, rec->y - rec->height * s.value(1) / 2.0};
}

// The inverse of mediaStagePos: adds back half the scaled size when the item has effects, and
// passes x,y through otherwise.
std::pair<double, double> GConfig::effectAdjustedPos(int mediaId, double x, double y) const {
    auto rec = m_media.constFind(mediaId);
    if (rec == m_media.constEnd() || rec->effects.isEmpty()) return {x, y};
    const QList<double> s = effectScaleAt(mediaId, -1);
    return {x + rec->width * s.value(0) / 2.0, y + rec->height * s.value(1) / 2.0};
}

// Builds "kind:{time,v1/v2/v3/v4}..." per kind in ascending kind order, with ';' between kinds.
// Example: {1:[p], 2:[]} gives "1:{...};". %f writes six decimals.
QByteArray GConfig::specialActionText(const QMap<int, QVector<ACTION_LEVEL_INFO>>& actions) {
    // A kind without key points leaves only its separator behind.
    std::string text;
    bool first = true;
    for (auto it = actions.constBegin(); it != actions.constEnd(); ++it) {
        if (!first) text += ';';
        first = false;
        if (it.value().isEmpty()) continue;
        text += platform::FormatC("%d:", it.key());
        for (const ACTION_LEVEL_INFO& p : it.value())
            text += platform::FormatC("{%f,%f/%f/%f/%f}", p.time, p.value1, p.value2, p.value3, p.value4);
    }
    return QByteArray::fromStdString(text);
}

// ---------------------------------------------------------------------------
// Flags

void GConfig::setSaved(bool saved) {
    // Adds or strips one trailing '*' on the title, so repeated calls do not stack markers. Both
    // hooks are told on every call, even when nothing changed.
    m_saved = saved;
    const bool marked = m_titleText.endsWith(QLatin1Char('*'));
    if (saved && marked)
        m_titleText.chop(1);
    else if (!saved && !marked)
        m_titleText.append(QLatin1Char('*'));
    m_stageHooks->setTitleText(m_titleText);
    m_mainWindowHooks->savedChanged(saved);
}

void GConfig::requestRealtimeUpdate(bool newlyPlaced) {
    // Sends 2 for a newly placed item and 3 otherwise, and only while realtime updating is on.
    if (m_realtimeUpdate) m_mainWindowHooks->mediaUpdateRequest(newlyPlaced ? 2 : 3);
}

// ---------------------------------------------------------------------------
// Servers

CKestraneStageServer* GConfig::clientSession(const QString& ip, int op) {
    // op 0 looks the session up, op 1 returns the live session or creates one, op 2 retires it;
    // any other op returns null. An entry that exists with a null pointer is replaced on op 1.
    std::lock_guard<std::mutex> lock(sessionMutex());
    auto it = m_sessions.find(ip);
    switch (op) {
    case 0:
        return it == m_sessions.end() ? nullptr : it->second.get();
    case 1:
        // Another thread may hold the live session: keep it rather than
        // destroy it under that thread's feet.
        if (it != m_sessions.end() && it->second) return it->second.get();
        m_sessions[ip] = std::make_unique<CKestraneStageServer>();
        return m_sessions[ip].get();
    case 2:
        // After the move, the map entry stays with a null pointer, so op 0 then returns null.
        // Retired sessions live until clearProject frees them.
        if (it != m_sessions.end() && it->second) {
            it->second->Disconnect();
            // Another thread may be about to send through the pointer it
            // fetched; a disconnected session answers it "not connected".
            m_retiredSessions.push_back(std::move(it->second));
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// op 1 appends and allows duplicates, op 2 clears, and any other op only reads. The copy is taken
// under the lock.
QList<int> GConfig::droppedServers(int op, int socket) {
    std::lock_guard<std::mutex> lock(droppedMutex());
    if (op == 1)
        m_droppedSockets.append(socket);
    else if (op == 2)
        m_droppedSockets.clear();
    return m_droppedSockets;
}

// op 1 adds a non-empty IP at most once, op 2 clears, and op 3 returns the list and leaves it
// empty in one locked step.
QStringList GConfig::droppedServerIps(int op, const QString& ip) {
    std::lock_guard<std::mutex> lock(droppedMutex());
    if (op == 1 && !ip.isEmpty() && !m_droppedIps.contains(ip))
        m_droppedIps.append(ip);
    else if (op == 2)
        m_droppedIps.clear();
    else if (op == 3)
        return std::exchange(m_droppedIps, {});
    return m_droppedIps;
}

// A negative socket returns an empty string without taking the lock. Retired or null sessions are
// skipped.
QString GConfig::sessionIpOfSocket(int socket) const {
    if (socket < 0) return QString();
    std::lock_guard<std::mutex> lock(sessionMutex());
    for (const auto& [ip, session] : m_sessions)
        if (session && session->GetSocket() == socket) return ip;
    return QString();
}

// Returns 1 if the output index is already used on that server, -2 if another device there has a
// different size, -1 if the server already has kMaxChannels devices, and 0 otherwise. Devices are
// checked in id order, so the first matching device decides between 1 and -2.
int GConfig::checkServerOutput(const QString& ip, int outputIndex, int width, int height) const {
    int count = 0;
    for (const DeviceRecord& d : m_devices) {
        if (d.serverIp != ip) continue;
        if (d.outputIndex == outputIndex) return 1;
        if (d.width != width || d.height != height) return -2;
        ++count;
    }
    return count < lintra::kMaxChannels ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Settings

int GConfig::defaultPicDuration() {
    // Reads the setting on every call and caches the value in milliseconds. Example: 2147484
    // seconds exceeds INT_MAX/1000 (2147483), so 10 seconds is used.
    constexpr int kDefaultSeconds = 10;
    auto settings = kestrane::openSettings();
    bool ok = false;
    int seconds = settings->value(QStringLiteral("GeneralSettings/defaultPicDuration"), kDefaultSeconds).toInt(&ok);
    // A value that is no count of seconds, or whose milliseconds do not fit,
    // counts as missing.
    if (!ok || seconds <= 0 || seconds > INT_MAX / 1000) seconds = kDefaultSeconds;
    m_defaultPicDuration = seconds * 1000;
    return m_defaultPicDuration;
}

// ---------------------------------------------------------------------------
// Project

void GConfig::clearProject() {
    // Lets pending events run after the stage is cleared and before the model below is emptied.
    m_stageHooks->clearStage();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();

    m_timeAxisHooks->clearLayers();
    clearOutControlRows();
    m_sidePanelHooks->clearDeviceTree();
    m_stageHooks->resetScaleCombo();
    m_sidePanelHooks->resetTabs();

    // The timeline comes back before the display length, which must not
    // keep the closed project's length as its lower bound.
    m_timelineStart = 0;
    m_timeAxisHooks->refreshRows(0);
    setSaved(false);
    m_timelineLength = m_clearedTimelineLength;
    m_timeAxisHooks->refreshRows(0);
    setSaved(false);
    setTimeAxisLength(m_clearedTimeAxisLength, false);

    // Preview handles live in the media records, so they are released before m_media is cleared.
    for (const MediaSource& m : m_media)
        if (m.previewHandle) removePreviewMedia(m.previewHandle);

    // The table's rows and the library list stay one to one.
    m_sidePanelHooks->clearMediaTable();
    m_mediaLibrary.clear();
    m_media.clear();
    m_devices.clear();
    deviceFolders.clear();
    // Project commands are refused while connected, so these sessions are
    // closed already and what their links still hold fails at once; the
    // links let go of them before they are freed.
    stopServerLinks(kLinkEndMs);
    {
        // Live and retired sessions are both destroyed here, under the same lock that
        // clientSession takes.
        std::lock_guard<std::mutex> lock(sessionMutex());
        m_sessions.clear();
        m_retiredSessions.clear();
    }
    m_worlds.clear();
    m_sentLevels.clear();
    m_changedWorlds.clear();
    m_projectPath.clear();

    m_mainWindowHooks->resetToolBox();
    // Destroying the records invalidates every pointer handed out by view or find. The rows are
    // then cleared once more, now that the lists are empty.
    m_playControls.clear();
    m_outControls.clear();
    m_layerIOs.clear();
    clearOutControlRows();

    m_mainWindowHooks->resetSplitters();
}
