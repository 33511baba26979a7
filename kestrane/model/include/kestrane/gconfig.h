// The console's one configuration and project object.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "kestrane/common.h"
#include "kestrane/consolehooks.h"
#include "kestrane/previewlink.h"

class CKestraneStageServer;
class ServerLink;
class Scene;
class StageView;
class StageWidget;
class TimeAxisWidget;
class TimeLine;
class MainWidget;
class RightSidebar;
class DeviceTree;
class DeviceList;
class DeviceAttribute;
class LayerTable;
class MediaList;
class MediaTable;
class LayerPanel;
class GeometryCorrection;
class QObject;
class QPushButton;
class QWidget;
class QSettings;
class QPushButton;
class RulerWidget;

// What a display server holds of one media item's place in its show, as the
// add and update commands give it: the layer number, the time window (s),
// the stage rectangle, the special actions, and whether it is hidden.
struct MediaLevel {
    int layer = 0;
    double start = 0, stop = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    QByteArray actions;
    bool hidden = false;
    bool operator==(const MediaLevel&) const = default;
    // As the commands carry it: the number a full round gives the layer row
    // (upper rows get higher numbers; a round may keep a server's own numbers
    // in the same order, see layerNumbers), the corners rounded from the
    // stage position and the size added and cut.
    static MediaLevel of(const MediaSource& m);
};
Q_DECLARE_METATYPE(MediaLevel)

// One media of a server's show as its drawing order goes: its layer row on
// the time axis (upper rows draw over lower ones) and the layer number the
// server holds it under (none: it does not hold it).
struct LayerSlot {
    int row = 0;
    std::optional<int> held;
    // The media's id: a media added later has a higher one.
    int id = 0;
};
// The layer numbers to give a server, one per place. A server draws by the
// numbers it was given (32 bits, lower first), so the numbers it holds stay
// wherever they still draw in the rows' order: a layer added above or between
// others, or a media added, changes none of them. With nothing held, each row
// gets a number of its own, 262,144 apart from the next row's (1,310,720
// between layers), from 1,500,000,000 at the top row down. A media the server
// does not hold, or one out of that order (moved to another layer), gets a
// number between its neighbours': a small step from the media added last
// where that is a neighbour put between two others itself, so that hundreds
// of layers added one after another at one place fit, else halfway.
// When no number fits between them, the fewest neighbours around it take new
// numbers, spread evenly; every other media keeps its own.
QVector<int> layerNumbers(const QVector<LayerSlot>& places);

class GConfig {
public:
    // The one object, made on the first call (in main() before any thread
    // starts) and never destroyed.
    static GConfig& instance();

    GConfig(const GConfig&) = delete;
    GConfig& operator=(const GConfig&) = delete;

    // ---- The windows reach each other through these hooks, one part per
    // answering window, each installed by that window; a part that is not
    // installed (null) does nothing, so the model works without widgets.
    void setStageHooks(StageHooks* hooks);
    void setMainWindowHooks(MainWindowHooks* hooks);
    void setTimeAxisHooks(TimeAxisHooks* hooks);
    void setSidePanelHooks(SidePanelHooks* hooks);
    void setCalibrationHooks(CalibrationHooks* hooks);
    // Installs every part of one object (null: none of them).
    void setHooks(ConsoleHooks* hooks);
    StageHooks& stageHooks() const { return *m_stageHooks; }
    MainWindowHooks& mainWindowHooks() const { return *m_mainWindowHooks; }
    TimeAxisHooks& timeAxisHooks() const { return *m_timeAxisHooks; }
    SidePanelHooks& sidePanelHooks() const { return *m_sidePanelHooks; }
    CalibrationHooks& calibrationHooks() const { return *m_calibrationHooks; }

    // ---- Local preview (null: the media rendering library's)
    void setPreview(PreviewLink* preview);
    PreviewLink& preview() const { return *m_preview; }
    // Playing flag := set; rate of every media; play. The result of play.
    int playPreview(double rate);
    // Only while playing: flag := clear; pause.
    void pausePreview();
    // The rate of every media and of the preview's clock, without a play.
    void setPreviewRate(double rate);
    // The preview's time line to ms / 1000 s; true when accepted.
    bool setPreviewTime(int ms);
    // The same, unless the preview was told ms last and has not played since.
    bool holdPreviewAt(int ms);
    // The media's window from start to start + duration (ms) on that layer;
    // true when accepted.
    bool setPreviewMediaLayer(void* handle, int layer, int startMs, int durationMs);

    // ---- Menu model (filled by the constructor; each builder starts afresh)
    void buildTopMenus();
    void buildMenuModel();

    // ---- Fixed texts
    QList<QStringList> topMenus() const { return m_topMenus; }
    QList<QStringList> menuItems(const QString& key) const { return m_menus.value(key); }
    QStringList toolIcons(const QString& key) const { return m_toolIcons.value(key); }
    QStringList disabledActions() const { return m_disabledActions; }
    QStringList addMediaTexts() const { return m_addMediaTexts; }
    QStringList resolutionPresets() const { return m_resolutionPresets; }

    // ---- Devices and media
    QList<int> deviceIds() const { return m_devices.keys(); }
    QList<int> mediaIds() const { return m_media.keys(); }
    QMap<int, DeviceRecord>& devices() { return m_devices; }
    QMap<int, MediaSource>& media() { return m_media; }
    // Null when absent; the caller edits the record in place.
    DeviceRecord* device(int id);
    MediaSource* mediaSource(int id);
    // A copy; a default record when absent.
    MediaSource mediaRecord(int id) const { return m_media.value(id); }
    void setMediaRecord(const MediaSource& record, int id);
    QList<MediaSource>& mediaLibrary() { return m_mediaLibrary; }
    QList<int> mediaIdsOnLayer(int layer) const;

    // ---- Id allocation: the largest id + 1 (a freed largest id comes back),
    // at INT_MAX the smallest free id.
    int nextDeviceId() const;
    int nextMediaId() const;
    int nextOutControlId() const;
    int nextLayerIOId() const;
    int nextPlayControlId() const;

    // ---- Show-control records; the lists own them.
    QList<OutControlRecord*> outControls() const;
    QList<LayerIORecord*> layerIOs() const;
    QList<PlayControlRecord*> playControls() const;
    OutControlRecord* addOutControl(const OutControlRecord& record);
    LayerIORecord* addLayerIO(const LayerIORecord& record);
    PlayControlRecord* addPlayControl(const PlayControlRecord& record);
    OutControlRecord* findOutControl(int id) const;
    LayerIORecord* findLayerIO(int id) const;
    PlayControlRecord* findPlayControl(int id) const;
    bool isOutControlNameFree(int id, const QString& name) const;
    bool isLayerIONameFree(int id, const QString& name) const;
    bool isPlayControlNameFree(int id, const QString& name) const;
    bool isPlayControlCommandFree(int id, const QString& command) const;
    // Takes the block off its layer row; with `flag` the record leaves its
    // list too, later on the GUI thread (at once without an event loop).
    void removeLayerIO(int id, bool flag);
    void removePlayControl(int id, bool flag);
    // The record removal itself; an id not in the list changes nothing.
    bool eraseLayerIO(int id);
    bool erasePlayControl(int id);
    bool eraseOutControl(int id);
    QList<QVariantMap>& inputControls() { return m_inputControls; }

    // ---- Open show-control ports, by output-control id
    QMap<int, void*>& ioPorts() { return m_ioPorts; }
    // Closes every stored port; the map keeps its entries.
    void closeIoPorts();

    // ---- Effects
    static QList<double> effectDefaults(int kind);
    // time -1: the current play position.
    QList<double> effectPosAt(int mediaId, int timeMs = -1) const;
    QList<double> effectScaleAt(int mediaId, int timeMs = -1) const;
    QList<double> effectRotationAt(int mediaId, int timeMs = -1) const;
    QList<double> effectOpacityAt(int mediaId, int timeMs = -1) const;
    QList<double> effectAt(int kind, int mediaId, int timeMs = -1) const;
    bool hasEffects(int mediaId) const;
    // Drawn position of a media item under its scale effect, and back.
    std::pair<double, double> mediaStagePos(int mediaId) const;
    std::pair<double, double> effectAdjustedPos(int mediaId, double x, double y) const;
    // Special-action text of an action map.
    static QByteArray specialActionText(const QMap<int, QVector<ACTION_LEVEL_INFO>>& actions);

    // ---- Time axis
    int currentTime() const { return m_timeAxisHooks->playPosition(); }
    void setCurrentTime(int ms) {
        notePlayPosition(ms);
        m_timeAxisHooks->setPlayPosition(ms);
    }
    int timelineLength() const { return m_timelineLength; }
    void setTimelineLengthValue(int ms) { m_timelineLength = ms; }
    int clearedTimelineLength() const { return m_clearedTimelineLength; }
    void setClearedTimelineLength(int ms) { m_clearedTimelineLength = ms; }
    int timelineStart() const { return m_timelineStart; }
    void setTimelineStartValue(int ms) { m_timelineStart = ms; }
    int minimumSpan() const { return m_minimumSpan; }
    void setMinimumSpan(int ms) { m_minimumSpan = ms; }
    int timeAxisLength() const { return m_timeAxisLength; }
    void setTimeAxisLengthValue(int ms) { m_timeAxisLength = ms; }
    // The display length that clearing the project applies again.
    int clearedTimeAxisLength() const { return m_clearedTimeAxisLength; }
    void setClearedTimeAxisLength(int ms) { m_clearedTimeAxisLength = ms; }
    int defaultPicDurationMs() const { return m_defaultPicDuration; }

    // ---- Flags
    bool isSaved() const { return m_saved; }
    void setSaved(bool saved);
    // Read on the network library's thread too.
    bool isConnected() const { return m_connected.load(); }
    void setConnected(bool on) {
        m_connected.store(on);
        m_serversHeldAt = -1;
    }
    bool isRealtimeUpdate() const { return m_realtimeUpdate; }
    void setRealtimeUpdate(bool on) { m_realtimeUpdate = on; }
    // While real-time update is on, asks for a media update: 2 (with upload)
    // when a media item was newly placed, else 3.
    void requestRealtimeUpdate(bool newlyPlaced);
    int editMode() const { return m_editMode; }
    void setEditModeValue(int mode) { m_editMode = mode; }
    bool magnet() const { return m_magnet; }
    void setMagnet(bool on) { m_magnet = on; }
    bool handTool() const { return m_handTool; }
    void setHandToolValue(bool on) { m_handTool = on; }
    bool previewPlaying() const { return m_previewPlaying; }
    // The rate last given to the whole preview (1 until one is given).
    double previewRate() const { return m_previewRate; }
    void setPreviewPlaying(bool on) {
        m_previewPlaying = on;
        if (on) m_previewTimeTold = -1;
    }
    double stageZoom() const { return m_stageZoom; }
    void setStageZoomValue(double zoom) { m_stageZoom = zoom; }
    QString projectPath() const { return m_projectPath; }
    void setProjectPath(const QString& path) { m_projectPath = path; }

    // ---- Servers (also called from worker and library threads)
    // op 0 find, 1 create, 2 drop. Null when absent or dropped.
    CKestraneStageServer* clientSession(const QString& ip, int op);
    // op 0 read, 1 append `socket`, 2 clear; returns a copy of the list.
    QList<int> droppedServers(int op, int socket = 0);
    // The same list by server IP (op 3 takes it: returns it and clears it):
    // a socket number names its server only while the library still holds
    // it, so it is resolved at once.
    QStringList droppedServerIps(int op, const QString& ip = QString());
    // The IP of the session whose socket this is; empty when none.
    QString sessionIpOfSocket(int socket) const;
    // 0 free, 1 output index taken, -1 the server has 8 outputs, -2 another
    // resolution than the server's other outputs.
    int checkServerOutput(const QString& ip, int outputIndex, int width, int height) const;
    std::map<QString, std::unique_ptr<WORLD_BASE_INFO>>& worlds() { return m_worlds; }
    WORLD_BASE_INFO& worldBlock() { return *m_worldBlock; }

    // ---- Settings (kestrane/settings.h reads and writes the files)
    // setting.ini in the program's configuration folder (made when missing),
    // or with `help` help.ini beside the program (else in its data folders).
    static QString settingsFilePath(bool help = false);
    // Reads "defaultPicDuration" (s, default 10), keeps and returns it in ms.
    int defaultPicDuration();
    // Sends the general configuration of setting.ini once to every server of
    // the devices that has a session, through the servers' links; false when
    // not connected (nothing goes). `done` runs on the GUI thread once every
    // server has answered: true unless one failed (all are tried).
    bool applyGeneralSettings(std::function<void(bool ok)> done = {});
    // Recent-project list ("projects/projectData") of an open setting.ini:
    // drops the entries of `path`, then unless `removeOnly` puts (name, path)
    // first and keeps the newest six. Nothing happens for an empty path.
    static void updateRecentProjects(QSettings& settings, const QString& name, const QString& path, bool removeOnly);

    // ---- Project
    void clearProject();
    // Folders of the device tree, in creation order.
    QList<DeviceFolderRecord> deviceFolders;
    // Writes the whole project to the file (replaced only once written
    // whole). On success: project path, saved flag, title and recent list.
    bool saveProjectFile(const QString& path);
    // The project file's bytes as saveProjectFile writes them.
    QByteArray projectFileBytes() const;
    // Vets a project file: true when it is whole and every media file of
    // the library is readable; false with the missing paths listed; false
    // with an empty list when the bytes are no project file.
    bool checkProjectFile(const QByteArray& bytes, QStringList& missing) const;
    // Parses the whole file first and applies it only when it is a project
    // file (false changes nothing). The caller has cleared the project.
    bool loadProjectData(const QByteArray& bytes, const QString& path = QString());
    // Why the last checked or loaded file was refused, in the operator's
    // words, when it asked for more than the console takes or held
    // positions that are no numbers of the stage; empty otherwise.
    QString projectFileRefusal() const { return m_projectFileRefusal; }
    // Devices that find no output channel on their server (eight at most,
    // given out in device-id order): the world configuration leaves them out.
    QList<int> devicesWithoutChannel() const;
    // The console was started by the autostart entry: loading stops before
    // the video items and the automatic connect.
    void setAutostartRun(bool on) { m_autostartRun = on; }
    // The show's clock, kept for the worker threads, which must not ask the
    // time axis: the position the time axis last took and, while the show
    // runs, the rate it runs on at from that moment. The time axis notes
    // every change of position, run and rate; GUI-thread setters note the
    // position alone.
    void noteShowClock(int ms, bool running, double rate, int limitMs);
    void notePlayPosition(int ms);
    // Where the show is at this moment (ms), on any thread: a time sent to a
    // playing server must be the show's when it goes, not when it was read.
    int showTimeNow() const;

    // ---- Title and timeline
    QString titleText() const { return m_titleText; }
    void setTitleText(const QString& text);
    // Stores the length, refreshes the time-axis rows (flag passed on),
    // marks the project modified.
    void setTimelineLength(int ms, int flag = 0);
    void setTimelineStart(int ms);
    // Fits the timeline length to the latest media end: grow only, or
    // shrink only (not below start + minimum span; a display length beyond
    // 1.2 x the new length comes down to it).
    void fitTimelineLength(bool grow);
    // The display length from the latest media end (grow: let the axis
    // extend rather than set it).
    void fitTimeAxisToMedia(bool grow = false);
    // The display length, at least the timeline length; -1: the latest media
    // end. The flag goes to the time axis.
    void setTimeAxisLength(int ms, bool flag = false);
    // The largest start + duration of the media items; 0 without media.
    int latestMediaEnd() const;

    // ---- Stage coordination
    // Stores the zoom and keeps the stage point under the anchor (viewport
    // coordinates) in place.
    void setStageZoom(double zoom, int anchorX, int anchorY);
    void setHandTool(bool on);
    // mode 1 media editing, 0 device editing; nothing when already set. The
    // flag goes to the main window's select buttons.
    void setMediaEditMode(int mode, bool flag = false);
    // Advances the scene now and repaints it later.
    void refreshStage();
    // Stage items follow their records' selected flags.
    void syncStageSelection();
    // Media on locked layers are deselected; every block shows its record.
    void syncTimelineSelection();
    // Only for an effect row: selects it, checks its layer (the nearest row
    // above that is not an effect row), clears the other rows.
    void selectEffectRow(int row);
    // Position of a device or (scale-corrected) media item in the stage's
    // information bar; an absent id clears it.
    void showStageInfo(int id, bool device);
    void clearStageInfo();
    // Where a w x h stage rectangle sits centred in the visible stage.
    QPoint centeredStagePos(int w, int h) const;
    // Sets a device's stage position; a grouped device moves every device
    // of its group (same group stamp) by the same offset.
    void moveDevice(int id, double x, double y);
    // Only while the device tree exists: pauses playback, takes the device
    // off the stage and the tree, dissolves a group left with one device,
    // erases the record.
    void removeDevice(int id);
    void addStageDevice(int deviceId);
    void findStageItem(int deviceId) { addStageDevice(deviceId); }
    void selectStageDevice(int deviceId);
    void alignStageItems(int mode);
    void clearStageSelection();
    int moveConstraint() const { return m_moveConstraint; }  // 0 none, 1 horizontal, 2 vertical
    void setMoveConstraint(int constraint) { m_moveConstraint = constraint; }

    // ---- Side panels, later on the GUI thread (at once without one)
    void refreshDeviceListLater();
    // The media keys of the stage's selected media items, once each, to the
    // media table's selection.
    void syncSelectionLater();
    void showDeviceLater(int deviceId, bool switchTab);
    void showMediaLater(int mediaId, bool switchTab);
    void enableDeviceAttribute(bool enabled);
    void selectDeviceInTree(int deviceId);

    // ---- Main window
    void showWaiting(bool show);
    bool isWaitingHidden() const;
    void showDialogAt(bool show);
    void showMediaSyncDialog(int current, int total, const QString& name);

    // ---- Time axis forwards
    void startPlayback();
    void pausePlayback();
    void scrollToPlayHead();
    void timeLineX() { scrollToPlayHead(); }
    bool autoScrollTimeAxis(int x);
    int currentLayer() const;
    QList<int> checkedLayers() const;
    bool isCurrentLayerLocked() const;
    bool isLayerLocked(int row) const;
    bool isLayerEyeHidden(int row) const;
    void scrollToLayer(int row);
    int rowOfLayerPanel(const LayerPanel* panel) const;
    void hideLayerDropMarks();
    void removeMediaFromLayer(int mediaId, int row);
    // Hands every media of the layer its effect keys, by kind, to the effect
    // rows under it: position row + 1, scale + 2, rotation + 3, opacity + 4.
    void refreshLayerEffectRows(int row);
    void selectTimelineMedia(int mediaId);
    void addAnchorAtCurrentTime(int kind, int row, const QList<double>& values);
    // One output thread for that timeline output command; the playback
    // tick calls it as the play head passes the command. The starter, when
    // set, takes the place of the time axis's own (tests record with it).
    // Copies the command's text and its output control's port settings
    // here, on the GUI thread, and hands the copy to a new output thread;
    // false (logged) when the command or its control is gone.
    bool startOutputData(int layerIoId);
    // Tests take the firings instead of a thread being started.
    using OutputStarter = std::function<bool(int layerIoId)>;
    void setOutputStarter(OutputStarter starter) { m_outputStarter = std::move(starter); }
    // At shutdown: waits up to `ms` for the output threads still sending;
    // the number still running afterwards.
    static int waitForOutputThreads(int ms = 3000);

    // ---- Calibration dialogs
    void openMatrixLayout(const QList<int>& deviceIds, QWidget* parent);
    void openGeometryCorrection(int deviceId, QWidget* parent);
    void openColorCorrection(int deviceId, QWidget* parent);
    // Only while a geometry-correction dialog is registered.
    void handleGeometryKey(int key);

    // ---- World configurations of the display servers
    // Merges the channel of one device into its server's world: a channel of
    // the same output index is replaced, else the channel is appended (a
    // ninth channel of a server is refused and logged). The first device of
    // a server sets the world's size and offsets. To rebuild every world,
    // empty worlds() and call this per device id in ascending order.
    void updateWorldConfigs(int deviceId);
    // The server's world anew from its devices' records as they are now:
    // warp and colour edits go to the server straight, not into the map,
    // so whatever sends a world builds it here first.
    void rebuildWorld(const QString& serverIp);

    // ---- Commands to the display servers (GUI thread). None waits for a
    // server: each goes to the link of every server it is for (one thread
    // per server, which sends what it is given in the order given), and
    // what the console must learn of the answers comes back to the GUI
    // thread queued. Results are logged and otherwise ignored.
    // The distinct server IPs of the devices, in ascending device-id order.
    QStringList serverIps() const;
    // The link of the server (made on first use; GUI thread only).
    ServerLink& serverLink(const QString& ip);
    // Until every link has sent what it was given, at most `ms`; whether
    // they all have.
    bool waitForServerLinks(int ms);
    // Ends the links: what is queued is dropped, a link still in an
    // exchange after `ms` is let go of to end by itself.
    void stopServerLinks(int ms);
    // Runs f on the GUI thread, queued; from any thread. Without an
    // application object nothing runs.
    void toGui(std::function<void()> f);
    // Posts f to the link of each of `ips` that has a session now; f runs on
    // that server's link, and sends nothing when the session is gone by then.
    // `supersedes` names the kind and object of a send that a newer one of
    // the same name replaces while it waits (ServerLink::post).
    void postToServers(const QStringList& ips,
                       std::function<void(const QString& ip, CKestraneStageServer& session)> f,
                       const QString& supersedes = QString());
    // How long the oldest change for the server's link has waited (0: none,
    // or no link).
    qint64 serverLinkLagMs(const QString& ip) const;
    // Connected only: time, rate with a null handle, play. Every server gets
    // its time and rate first; the plays go together once every server has
    // answered those (the seeks a time starts are done), or once the
    // slowest is well behind the quickest, so that one late server holds
    // nobody. atPlay (when given) runs on the GUI thread just before the
    // plays go, at once when nobody is connected, so that the console's own
    // clock can start with the servers'. `started` (when given) runs on the
    // GUI thread as answers come, with how long after atPlay (ms, on
    // `clock`, a steady clock by default; called on the links' threads)
    // the servers started, as near as the console can tell: halfway through
    // the quickest play exchange. A server whose play is answered well after
    // the quickest took it that much later: it is given the show's time
    // (showTimeNow), from which a playing server runs on.
    void playServers(double rate, const std::function<void()>& atPlay = {},
                     const std::function<qint64()>& clock = {},
                     const std::function<void(qint64 startedMs)>& started = {});
    // How much later than the quickest an answer must come for its server
    // to be given the show's time (ms).
    static void setLatePlayMs(int ms);
    // Connected only: time, pause.
    void pauseServers();
    // Connected only: the rate with a null handle; a playing server keeps
    // its time and runs on at the new rate. `started` as for playServers:
    // halfway through the quickest exchange (ms on `clock`) from the send;
    // a server answered late is given the show's time.
    void setServersRate(double rate, const std::function<qint64()>& clock = {},
                        const std::function<void(qint64 startedMs)>& started = {});
    // Connected only: time, stop.
    void stopServers();
    // Connected only: the play position, at once and once.
    void sendTimeToServers();
    // Tells one server that came back while the show runs what the others
    // were last told: the play position, then rate and play, or pause.
    // Returns what it tells: 0 stopped (time only), 1 playing, 2 paused; -1
    // when not connected or the server has no session. `showTime` gives the
    // show's position in ms to the millisecond (showTimeNow by default); it
    // is read on the server's link, when the commands go.
    int resumeServer(const QString& ip, const std::function<int()>& showTime = {});
    // The server's held commands go out, on its link, once its owed reply
    // has come. `done` runs on the GUI thread: whether the server is still
    // catching up, and whether its stream was given up meanwhile (it is
    // then dropped, not caught up). At most one such call waits per server;
    // a call while one waits changes nothing and gets no answer.
    void catchUpServer(const QString& ip, const std::function<void(bool stillLate, bool gone)>& done);
    // Takes the media off the views, the servers holding it (when connected)
    // and the local preview, then erases its record.
    void removeMedia(int mediaId);
    // Mutes the media in the local preview and on every server with a
    // session that holds it; mediaId 0: every media, and the console-wide
    // mute flag. A media without a local-preview handle is left alone.
    void muteMedia(bool mute, int mediaId);
    bool isMuted() const { return m_muted; }
    // Connected only: hides or shows the media on every server holding it.
    void hideMedia(bool hide, int mediaId);

    // ---- What each server holds of each media item, as last confirmed by
    // its answer to an add or update: a live edit sends the media whose
    // state differs, and nothing else. Null when unknown.
    const MediaLevel* sentLevel(const QString& ip, int mediaId) const;
    void noteSentLevel(const QString& ip, int mediaId, const MediaLevel& level);
    // Of one server (its media are gone with it), or of every server (empty ip).
    void forgetSentLevels(const QString& ip = QString());

    // ---- Device layout: a device moved on the stage changes the window its
    // server shows. The servers of these devices take their world again:
    // at once while real-time update is on and connected, else with the
    // next full media round (更新) or connect.
    void deviceLayoutChanged(const QList<int>& deviceIds);
    // Sends the world (and after it the curves and edge values it resets)
    // to every connected server whose devices moved since it last took one.
    void sendChangedWorlds();
    // The server's world rebuilt from the records as they are now, and
    // while connected sent as above; false when nothing went (not
    // connected, no session, or the session not connected).
    bool sendWorld(const QString& ip);
    // Connected only: the blend widths of the device's channel.
    void sendBlendData(int deviceId, int left, int top, int right, int bottom);
    // A server that took its world (connect, reconnect) or every server.
    void worldTaken(const QString& ip = QString());
    QStringList serversWithChangedWorlds() const { return m_changedWorlds; }
    // Connected only: sends the picture file to the device's server.
    void setBackgroundImage(int deviceId, const QString& path);
    // Connected only: kind 1 colour ratios, 2 edge elimination, 3 colour
    // curves of the device's channel; other kinds send nothing.
    void sendColorCorrection(int deviceId, int kind);
    // A world rebuilds the server's channels without their curves, edge
    // values and step-correction switch: after each world sent, these go
    // again. The static form is for
    // worker threads, which hold their own copy of the record.
    static void sendCurvesAndEdges(CKestraneStageServer& session, const DeviceRecord& device);
    // Connected only: curves and edge values of every device of the server.
    void resendCurvesAndEdges(const QString& serverIp);
    // Connected only: the device's warp grid.
    void sendVertexData(int deviceId);
    void sendCommonDataToAll(int code, int value);
    // Connected only: the code with the device's channel.
    void sendCommonData(int deviceId, int code);
    // Reading a channel's grid or blend values back: the server finds these
    // channels by their place in the world it was sent, not by output
    // number. The place of an output number in a server's world, or -1.
    int worldChannelIndex(const QString& ip, int outputNumber) const;
    // Connected only: the device's grid (into grid) and blend values (into
    // a, b, c) as its server holds them, read on its link after whatever was
    // sent to it before; these wait for the answer (no window of the console
    // reads back). The encoder's result; -1 when not connected, 1 when the
    // device or its channel is unknown.
    int readVertexData(int deviceId, DOUBLE_POINT grid[41][41]);
    int readEdgeEliminateParam(int deviceId, float a[3], float b[3], float c[3]);

    // ---- Widgets that register themselves (not owned)
    Scene* scene = nullptr;
    StageView* stageView = nullptr;
    TimeAxisWidget* timeAxis = nullptr;
    StageWidget* stageWidget = nullptr;
    MainWidget* mainWidget = nullptr;
    RightSidebar* rightSidebar = nullptr;
    DeviceTree* deviceTree = nullptr;
    DeviceList* deviceList = nullptr;
    DeviceAttribute* deviceAttribute = nullptr;
    QWidget* controlTable = nullptr;
    LayerTable* layerTable = nullptr;
    MediaList* mediaList = nullptr;
    MediaTable* mediaTable = nullptr;             // the media library's table
    TimeLine* timeLine = nullptr;
    RulerWidget* ruler = nullptr;
    QWidget* controlSidebar = nullptr;
    // The output-control list; the project loader and clearProject call its
    // slots addItemUsingData(int) and clearItems().
    QObject* outControlList = nullptr;
    QPushButton* playButton = nullptr;            // the time axis's play/pause button
    GeometryCorrection* geometryDialog = nullptr;  // the open geometry-correction dialog

private:
    GConfig();
    ~GConfig();

    // Runs f later on the GUI thread through the private queue object, or
    // at once without an event loop.
    void runLater(std::function<void()> f, int delayMs = 0);
    // The private queue object, made on the GUI thread (null without an
    // application object).
    QObject* guiContext();
    // Every server to `ms`, unless they all hold there already; `holding`:
    // they stay there (paused or stopped).
    void sendServersTime(int ms, bool holding);
    // The timed exchange of a play or a rate change: the answers in.
    void timedAnswer(int round, const QString& ip, int result, qint64 sentMs, qint64 answeredMs);
    // A server's time and rate before a play: answered (ok) or not.
    void playReady(int round, const QString& ip, bool ok);
    // The plays of the round go out.
    void playGo(int round);
    // The preview's remove and mute, logged like the other wrappers.
    void removePreviewMedia(void* handle);
    // The output-control list's rows: through the registered list, else
    // through the time-axis hooks.
    void addOutControlRow(int id);
    void clearOutControlRows();
    void mutePreviewMedia(bool mute, void* handle);

    ConsoleHooks m_noHooks;
    StageHooks* m_stageHooks = &m_noHooks;
    MainWindowHooks* m_mainWindowHooks = &m_noHooks;
    TimeAxisHooks* m_timeAxisHooks = &m_noHooks;
    SidePanelHooks* m_sidePanelHooks = &m_noHooks;
    CalibrationHooks* m_calibrationHooks = &m_noHooks;
    PreviewLink* m_preview = nullptr;
    // Context of the queued calls; made on first use on the GUI thread.
    std::unique_ptr<QObject> m_queue;
    QString m_titleText;
    int m_moveConstraint = 0;

    QList<QStringList> m_topMenus;
    QMap<QString, QList<QStringList>> m_menus;
    QStringList m_disabledActions;
    QStringList m_addMediaTexts;
    QStringList m_resolutionPresets;
    QMap<int, MediaSource> m_media;
    QMap<int, DeviceRecord> m_devices;
    int m_defaultPicDuration = 30000;
    double m_stageZoom = 0.125;
    bool m_previewPlaying = false;
    int m_previewTimeTold = -1;  // the preview's time as last told, -1: unknown
    double m_previewRate = 1.0;
    int m_timelineLength = 0;
    int m_clearedTimelineLength = 0;
    int m_timelineStart = 0;
    int m_minimumSpan = 0;
    int m_timeAxisLength = 0;
    int m_clearedTimeAxisLength = 0;
    int m_editMode = 1;
    std::map<QString, std::unique_ptr<CKestraneStageServer>> m_sessions;
    std::map<QString, std::unique_ptr<WORLD_BASE_INFO>> m_worlds;
    QString m_projectPath;
    mutable QString m_projectFileRefusal;
    bool m_saved = true;
    QList<MediaSource> m_mediaLibrary;
    std::atomic<bool> m_connected{false};
    // What the servers were last told: 0 stop, 1 play at m_serverRate, 2 pause.
    int m_serverPlayState = 0;
    double m_serverRate = 1.0;
    // The position (ms) every server holds at, stopped or paused, as last
    // told; -1 when unknown or playing. A time command that would repeat it
    // is not sent again.
    int m_serversHeldAt = -1;
    // The time sent last (a held time a failed answer takes back).
    int m_timeSerial = 0;
    // The play or rate change whose answers are timed (null: none).
    std::shared_ptr<struct TimedRound> m_timedRound;
    int m_timedSerial = 0;
    // The servers' links, by IP (GUI thread only), and those let go of while
    // still in an exchange: kept, as their threads still use them.
    std::map<QString, std::unique_ptr<ServerLink>> m_links;
    std::vector<std::unique_ptr<ServerLink>> m_strayLinks;
    // Servers with a catch-up posted and not answered yet.
    QStringList m_catchUpPosted;
    std::atomic<QObject*> m_guiContext{nullptr};
    // By server IP, by media id.
    QMap<QString, QMap<int, MediaLevel>> m_sentLevels;
    // Servers whose devices moved since they last took their world.
    QStringList m_changedWorlds;
    bool m_magnet = false;
    bool m_handTool = false;
    QList<QVariantMap> m_inputControls;
    std::vector<std::unique_ptr<LayerIORecord>> m_layerIOs;
    std::vector<std::unique_ptr<OutControlRecord>> m_outControls;
    std::vector<std::unique_ptr<PlayControlRecord>> m_playControls;
    QMap<int, void*> m_ioPorts;
    QList<int> m_droppedSockets;
    QStringList m_droppedIps;
    bool m_realtimeUpdate = false;
    std::unique_ptr<WORLD_BASE_INFO> m_worldBlock;
    // Dropped sessions stay allocated (disconnected) until the project is
    // cleared: another thread may still hold the pointer it fetched.
    std::vector<std::unique_ptr<CKestraneStageServer>> m_retiredSessions;
    std::atomic<bool> m_muted{false};
    QMap<QString, QStringList> m_toolIcons;
    bool m_autostartRun = false;
    struct ShowClock {
        int position = 0;
        bool running = false;
        double rate = 1.0;
        int limit = 0;
        qint64 atNs = 0;  // steady clock
    };
    mutable std::mutex m_showClockMutex;
    ShowClock m_showClock;
    OutputStarter m_outputStarter;
};
