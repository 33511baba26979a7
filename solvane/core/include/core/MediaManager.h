// The display server's core object: configuration from mediacfg.ini, the
// paths of the server's files, the media list and its locks, the
// synchronisation state, and the events that tie the command watchdog and the
// worker threads together. Every command handler and thread reaches it
// through GetMediaManager.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/BackgroundSave.h"
#include "core/FairMutex.h"
#include "core/FrameDue.h"
#include "core/LayerList.h"
#include "core/MediaListRecord.h"
#include "core/RenderState.h"
#include "core/Seams.h"
#include "core/SpecialActions.h"
#include "core/TaskPlan.h"
#include "lintra/netdef.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "platform/types.h"

class COutputRenderer;   // GL state of the output (renderer)
class CChannelLayout;    // output channels and their layout (channel model)
struct TaskPlanTask;     // one task plan (task-plan file code)

// Description of one media action that is broadcast to the other servers.
struct SyncMediaInfo {
    std::string name;
    int64_t position = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    float rect[4] = {};   // left, top, right, bottom
    int32_t value3 = 0;
    int32_t value5 = 0;
    int32_t value4 = 0;
};

// Process globals of mediacfg.ini (outside the core object).
extern int g_nSyncTimePort;                 // [SyncMedia] SyncTimePort
extern int g_bCaptureDesktopCursor;         // [Setting] CaptureDesktopCursor
std::string GetSyncTimeIp();                // [SyncMedia] SyncTimeIp
void SetSyncTimeIp(const std::string& ip);

// The server's host name and IP address texts, written by the start-up and
// the network thread and read by command handlers on other threads.
std::string GetServerHostName();
void SetServerHostName(const std::string& name);
std::string GetServerIpText();
void SetServerIpText(const std::string& ip);

// Which handler family a command code belongs to.
enum class CommandFamily {
    None,
    World,
    Blend,
    Color,
    BlendSetting,
    Media,
    Sync,
    TimeSync,
    System,
    Layer,
    FileUpload,
};
CommandFamily FamilyOfCommand(uint32_t code);

class CMediaManager {
public:
    // Paths from the process's base folder.
    CMediaManager();
    // Paths from the given folder (tests, tools).
    explicit CMediaManager(const std::string& programFolder);
    virtual ~CMediaManager();
    CMediaManager(const CMediaManager&) = delete;
    CMediaManager& operator=(const CMediaManager&) = delete;

    // Installs the seams; call before Initialize. Null members keep the
    // quiet stand-ins.
    void SetServices(const CoreServices& services);
    IOutputWindow& Output() { return *m_services.output; }
    IMediaFactory& MediaFactory() { return *m_services.media; }
    IDisplayList& Displays() { return *m_services.displays; }
    ISystemServices& System() { return *m_services.system; }
    // The application installs its central control; null restores the
    // stand-in. Kept apart from SetServices so that reinstalling the other
    // seams does not drop it.
    void SetCentralControl(ICentralControl* central);
    ICentralControl& Central() { return *m_pCentral; }

    void Initialize();

    // mediacfg.ini
    void LoadConfig();
    void LoadGlobalTrim();
    void SaveGlobalTrim();
    void SaveSyncConfig();
    void SaveSettings();
    std::string LoadChannelSetting();
    void SaveChannelSetting(const std::string& name);
    void MediaSize(int load);
    int ScreenPowerOption();

    // Media
    // Media objects a server holds at once, loaded by any command: the
    // largest honest show (several thousand media on a timeline, most of
    // them clips placed beside this server's outputs and kept closed) fits;
    // a flood of loads does not grow the list for ever. What an object
    // costs is bound apart: pictures by their memory (PictureStore), open
    // clips by their frames, threads and descriptors (OpenVideoBudget).
    static constexpr size_t kMaxMedia = 4096;
    // Of those, the media not placed on the timeline by stage rectangle and
    // time window (loads of the older commands, text commands, task plans):
    // each is drawn over the whole wall whenever it shows, so they are held
    // as many as a timeline's whole layer list and more, not thousands.
    static constexpr size_t kMaxWholeWallMedia = 1088;
    // What one open clip is counted at: its frames (mediamemory::ClipBytes,
    // by the largest frame it has given), its threads (the player's and the
    // decoder's, 361 for 64 clips) and its descriptors (the file, the
    // player's wake-ups).
    static constexpr int64_t kOpenClipThreads = 8;
    static constexpr int64_t kOpenClipDescriptors = 8;
    // What open clips may take of this PC together: with the pictures, half
    // its memory (the media memory budget); a quarter of the threads it lets
    // this user run and half the descriptors it lets this process hold.
    struct OpenVideoBudget {
        int64_t bytes = 0;
        int64_t threads = 0;
        int64_t descriptors = 0;
    };
    static OpenVideoBudget OpenVideoLimit();
    // What the open clips (file videos whose player is open or opening)
    // take now, and the pictures held (bytes only). `skip` is left out.
    struct OpenVideoUse {
        int64_t clips = 0;
        int64_t bytes = 0;
        int64_t threads = 0;
        int64_t descriptors = 0;
    };
    OpenVideoUse OpenVideosNow(const IMedia* skip = nullptr);
    // Whether `media`, open, fits beside the other open clips and the
    // pictures (a closed one counted by the largest frame it has given);
    // `why` says which bound it passed, for the log and the answer.
    bool OpenVideoFits(IMedia* media, std::string* why);
    // Whether a clip or still placed on the timeline fits beside the media
    // placed to show with it: at each time of its window (from when it is
    // opened ahead of it), the clips and stills on this server's outputs
    // then open, each clip counted by its largest frame and each picture
    // file once by its size, with the other pictures held now (not those
    // only kept for later) and the clips open whatever the time. `window`
    // is the one it is to have. `media` (left out of the others) is counted
    // at `bytes`.
    bool PlaysTogetherFits(const IMedia* media, int64_t bytes, double start, double end, std::string* why);
    // What a clip is counted at: its largest frame.
    static int64_t CountedClipBytes(IMedia* media);
    // What a still is counted at: its decoded picture and its texture.
    static int64_t CountedPictureBytes(IMedia* media);
    // Lets the pictures kept by closed stills go, those farthest in time
    // from the timeline first, until `bytes` more fit in the media memory
    // budget (the budget's reclaimer while this core lives).
    void DropKeptPictures(int64_t bytes);
    // Why a load was refused, as the add command answers it (reply +8,
    // with the reason's text in the reply's text).
    enum LoadRefusal : int32_t {
        kLoadOk = 0,
        kLoadNoFile = 1,        // no such file (in the media folder)
        kLoadBadRequest = 2,    // a name or time window that is not taken
        kLoadFailed = 3,        // the file does not open as that media
        kLoadMediaBound = 4,    // the media objects a server holds
        kLoadOpenVideoBound = 5, // the memory, threads or descriptors of open clips
        kLoadActionBound = 6     // the key points of special actions (text, media, server)
    };
    // Whether `points` more key points fit beside those of the listed media
    // other than `replaced` (whose own are replaced); `why` says otherwise.
    // Takes the media lock.
    bool KeyPointsFit(size_t points, const IMedia* replaced, std::string* why);
    // Null when the media does not load or is past a bound (logged; the
    // reason in `refusal` and `why` when given). placed: a timeline media
    // the caller places by stage rectangle and time window (the add
    // command): it is drawn only where and when it is placed, and the caller
    // closes a clip at once that lies beside every output, checking the
    // open-clip bound itself for one that stays open.
    // closed: the media is checked to load and then held closed (a clip is
    // opened and closed again, which tells its frame size; a picture's header
    // is read), for a placed media that does not show now. A picture is
    // taken once its header passes the bounds: no load waits for its decode.
    IMedia* LoadMedia(int type, const std::string& name, const std::string* deviceName,
                      int32_t* refusal = nullptr, std::string* why = nullptr, bool placed = false,
                      bool closed = false);
    // Destroys a media object the core made and releases its handle.
    void DestroyMediaObject(IMedia* media);
    // Destroys many at once: their handles go first, then the objects on a
    // few threads together (an open clip waits for its decoder to end), so
    // a whole show's list goes in about the time its slowest media takes.
    void DestroyMediaObjects(std::vector<IMedia*> media);
    // 32-bit media handles: never 0, never reused within the process.
    uint32_t RegisterMedia(IMedia* media);
    IMedia* FindMediaByHandle(uint32_t handle);
    void ReleaseMediaHandle(uint32_t handle);

    void FillMediaStatusRecord(uint32_t command, IMedia* media, tagNETHEAD& head);
    std::string OwnAddressText();
    void RefreshInfoText();           // the idle screen's address from OwnAddressText
    std::string OwnIpText();          // the first address of the host name (start-up)
    void SetOwnIpText(const std::string& ip);
    std::string ShowClusterName();
    void SetShowClusterName(const std::string& name);

    // Commands. The reply head arrives zeroed; a handler that returns data
    // beyond the head fills replyBody and sets the reply's body length.
    int32_t DispatchCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                            tagNETHEAD& reply, std::vector<uint8_t>& replyBody, void* context);
    virtual int32_t OnWorldCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                   tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnBlendCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                   tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnColorCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                   tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnBlendSettingCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                          tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnMediaCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                   tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnSyncCommand(const tagNETHEAD& head, tagNETHEAD& reply);
    virtual int32_t OnTimeSyncCommand(const tagNETHEAD& head, tagNETHEAD& reply);
    virtual int32_t OnSystemCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                    tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnLayerCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                   tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    virtual int32_t OnFileUploadCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                        tagNETHEAD& reply, std::vector<uint8_t>& replyBody);

    // Starts the command watchdog (Initialize does it once).
    void StartCommandWatchdog();

    // Operations of the other parts of the core (media lists, playback,
    // timeline, tasks, cursor and file lists).
    // Queues media.bak's write for the list as it stands (taking the media
    // lock); it is written behind the caller, newest list first.
    void SaveMediaList();
    // Every save queued so far is on disk (the server's end, and a reader
    // of the file).
    void FlushSaves();
    void LoadMediaList(const std::string& path);
    // Queues playlist.dat's write for the playlist as it stands.
    void SavePlaylist();
    void LoadPlaylist();
    // Queues the channel layout file's write for the layout as it stands;
    // the caller holds the layout lock, which orders the saves.
    void SaveChannelLayoutFile();
    // A record that slaves acknowledge (load, switch, update) begins a new
    // acknowledgement round of the node synchronisation before it goes out,
    // unless newAckRound is false (the caller began one for several records).
    void BroadcastSyncCommand(const SyncMediaInfo& info, int32_t actionBits, bool newAckRound = true);
    void SetMediaPlayState(IMedia* media, int32_t state, int32_t typeFilter);
    // The same without writing media.bak: true when a media changed, and the
    // caller saves the list. A record that starts the other servers goes out
    // first: the disk write would delay them by as long as it takes.
    bool ApplyMediaPlayState(IMedia* media, int32_t state, int32_t typeFilter);
    void RemoveMedia(IMedia* media);
    // RemoveMedia without saving the list: for a caller that holds the media
    // lock over more than the removal and saves once afterwards.
    void DropMedia(IMedia* media);
    void SetCurrentVideo(IMedia* media, int release);
    bool GetCurrentVideoStatus(SyncMediaInfo& info, int32_t& resultCode);
    int LoadDefaultBackground();
    bool ReloadBackgroundImage();
    void LoadMattingImage();
    // Makes the background, default background and matting picture objects
    // that are still missing (before the background reload).
    void CreateEmbeddedPictures();
    // The program's default background picture for a primary screen size.
    static int DefaultBackgroundResourceId(int32_t width, int32_t height);
    bool RestartDesktopCapture(int reopen);
    // Fills the background picture with bands of the given colours (red in
    // the low byte), across or down the picture.
    void FillBackgroundColorBars(const std::vector<uint32_t>& colours, bool vertical);
    void SetTimelineState(int32_t state);
    // Works the on-output flag of every placed media out again (for the
    // outputs as they are now) and runs a pass of the media life.
    void ReloadDynamicMedia();
    // The stage rectangles of this server's outputs.
    std::vector<RECT> OutputStageRects();
    // Whether a placed media shows on one of `outputs` at some time of its
    // window (its rectangle, or its path when it moves).
    static bool MediaOnOutput(const MediaCommon& c, const std::vector<RECT>& outputs);

    // ---- placed media held open by place and time ----
    // A clip or still placed on the timeline is open only while it can show
    // soon: on one of this server's outputs, and with the timeline (running
    // or standing) from this long before its window until the window ends.
    // Otherwise it is closed and holds nothing. A clip opened ahead of its
    // window is cued at its first frame, so its cut shows that frame.
    // A still is opened earlier when its decode and texture take longer.
    static constexpr double kOpenAheadSeconds = 3.0;
    static double OpenAhead(const MediaCommon& c) {
        return c.readyAhead > kOpenAheadSeconds ? c.readyAhead : kOpenAheadSeconds;
    }
    // Whether a media should be open at timeline time t (media not placed
    // by rectangle and time, and capture, always).
    static bool WantedOpen(const MediaCommon& c, double t);
    // The end of the show's last window (media lock): where a show that
    // goes on comes back to its start; -inf without placed media.
    double ShowEnd() const;
    // The last jump back of a running timeline (a looping show's loop):
    // from where and to where (not a number until one was seen).
    std::atomic<double> m_dLoopFrom{NAN};
    std::atomic<double> m_dLoopTo{NAN};
    // Whether the media life opens and closes a media by place and time: a
    // clip or still placed on the timeline.
    static bool PlacedByLife(const MediaCommon& c);
    // One pass: closes what should not be open, opens and cues what should,
    // within the bounds, a few at a time, choosing each next one from the
    // list as it stands then (see MediaLife.cpp for the order). Opening and
    // closing run without the media lock; the media worked on are passed
    // over by other passes and, removed meanwhile, destroyed when the pass
    // is done with them.
    void MediaLifePass();
    // Closes the clips not placed by time window whose frames grew past the
    // media memory budget (logged); each pass does it first.
    void CloseWholeWallClipsPastBudget();
    // Asks for a pass soon: on the media life thread when it runs, at once
    // on this thread otherwise (tests, tools).
    void WakeMediaLife();
    // A file of the media folder was written anew (an upload ended): the
    // media missed for their files look at theirs at the next pass.
    void NoteMediaFileWritten();
    void StartMediaLifeThread();
    void StopMediaLifeThread();

    // ---- a jump's hold of the wall's picture ----
    // A time command that takes the timeline to placed media not ready to
    // draw (closed, opening, or seeking to their new place) leaves the wall
    // showing what it showed, as a cut does, until the show's media of the
    // new place are: the placed media are drawn as at the time shown before
    // the command, and those shown then stay open meanwhile. The show's
    // media are those the command's sender placed, or (a sender that placed
    // none) those of whoever gave this server its world; a peer's media
    // never hold the wall. Each is waited for as long as its own work can
    // take (ReadySeconds), three times as long while nothing of the new
    // place is ready to show; one whose open fails, or that gives no picture,
    // is let go at once and not waited for again; a refusal for a bound
    // ends the hold. Once the hold has let go, a media of the new place
    // without a frame of it stays off the wall until it has one.
    // The timeline time placed media are drawn at in a frame of timeline
    // time `now`: `now`, or the time held while a jump's media come.
    // `drawable`: whether a media holds a frame to draw (at its place). On
    // the drawing thread, with the media lock held.
    double PlacedDrawingTime(double now, const std::function<bool(IMedia*)>& drawable);
    // Whether a placed media is kept off the wall in this frame: one of the
    // place a time command took the timeline to that has no frame of that
    // place yet (drawing thread, media lock, after PlacedDrawingTime).
    bool JumpHides(const IMedia* media) const;
    // Whether a jump holds the wall's picture now.
    bool JumpHoldActive();
    // The same with the media lock held (the drawing thread).
    bool JumpHolding() const { return m_jumpHold.active; }
    // A cut keeps the picture until what it cuts to has a frame: whether a
    // placed media whose window ended before `t` is still shown (its last
    // frame, and kept open), as the media that begins at its end over it,
    // open or opening, has no frame of its place yet; never longer than
    // that one's own work can take (ReadyBoundMs) from its start, nor for
    // one whose file failed or that was refused. Media lock held.
    bool HeldAtCut(IMedia* media, double t);
    bool HeldAtCutLocked(IMedia* media, double t);  // m_csLife held too
    // Open (a clip's player built or being built; another media loaded).
    static bool IsOpenMedia(IMedia* media);
    // How long a jump waits for a media at most: its own ReadySeconds; this
    // many times as long while nothing of the new place is ready to show.
    static uint32_t ReadyBoundMs(IMedia* media);
    static constexpr uint32_t kJumpAloneBoundTimes = 3;
    // Sets a placed media's action table and on-output flag (the caller
    // worked it out off the media lock), under the media lock.
    static void SetPlacedPath(MediaCommon& c, SpecialActionTable actions, bool onOutput);
    void StartTimelinePlayThread();
    void StopTimelinePlayThread();
    void LoadTaskPlans();
    void SaveTaskPlan();
    void stopalltask();
    void StartTaskPlanThread();     // the task thread of start-up
    void StartSyncMediaLoad(IMedia* media);
    void LoadSyncMedia(int32_t index);
    IMedia* SyncUpdateMedia(const std::string& name, int32_t playState, int32_t flags);
    void ShowMouseCursor(int hide);
    // Sets the media folder (SetMediaFolder) and rebuilds the lists from it;
    // false, with the folder and the lists as they were, when it is refused.
    bool RefreshMediaFileLists(const std::string& folder);

    // ---- the media folder ----
    // Where uploads land and the media lists come from. SetMediaFolder is the
    // one way to change it (start-up, commands 1003 and 524, the settings
    // dialog): the folder must exist and, links resolved, be the media root
    // or lie below it; its resolved path is stored. False, nothing changed,
    // when refused.
    bool SetMediaFolder(const std::string& folder);
    // The folder set last (its resolved path); empty before the first.
    std::string MediaFolder() const;
    struct MediaFolderHandle {
        std::string path;
        int fd = -1;
        ~MediaFolderHandle();
    };
    // The folder opened for writing into it: the descriptor is checked to
    // be the stored folder itself (a folder swapped for a link since does not
    // pass), and files are then opened relative to it. Null (logged) when
    // there is none or it does not pass.
    std::unique_ptr<MediaFolderHandle> OpenMediaFolder() const;
    // Sets the media root (mediacfg.ini, Setting/MediaRoot): an existing
    // folder outside the system's trees that holds none of the server's own
    // files (neither the base folder nor a folder holding it or the user's
    // home; inside the base folder, its "media" folder or a folder below).
    // False, nothing changed, when refused.
    bool SetMediaRoot(const std::string& root);
    // The root (resolved); by default the base folder's "media" folder.
    std::string MediaRoot() const;
    // The start-up step: the stored root and folder when they pass, else
    // (logged) the default root and the root itself as folder; the default
    // root is made when missing.
    void ApplyStoredMediaFolder(const std::string& folder, const std::string& root);
    // Whether an upload may take this name: not a name of the files the
    // server reads itself (its ini files, lists, task plans, channel data,
    // shaders, logs).
    bool IsServerFileName(const std::string& name) const;
    bool EnumMediaFiles(const std::string& folder);
    // The file of the media folder that a name from the console means: its
    // last component (a bare name too) in this server's media folder;
    // nothing for an empty, "." or ".." name.
    std::optional<std::string> MediaFolderFile(const std::string& name) const;
    bool EnumImageFiles(const std::string& folder);
    void SaveMediaSize();
    // World size = channel size x columns and rows of the layout (in memory).
    void RecomputeWorldSize();
    // Tells the renderer that channels changed (it rebuilds its display lists).
    void MarkSceneChanged() {
        m_bSceneChanged.store(true);
        core::NotePictureChange();
    }

    // ---- fields ----
    std::string m_strChannelLayoutFile;   // program folder / DefaultConfigFile
    std::string m_strMediaListPath;       // media.bak
    std::string m_strPlaylistPath;        // playlist.dat
    std::string m_strConfigPath;          // mediacfg.ini
    std::string m_strProgramFolder;
    std::string m_strTaskListPath;        // taskp.dat
    std::vector<std::string> m_testPatterns;

    COutputRenderer* m_pRenderer = nullptr;           // owned by the renderer side
    CChannelLayout* m_pChannelLayout = nullptr;       // the core's own layout unless a test swaps it
    RECT m_rcOutput{};

    // The render loop holds these for most of each frame: handed over in the
    // order asked, so a command waits for the frame being drawn, not for many.
    core::FairRecursiveMutex m_csChannelLayout{core::FairRecursiveMutex::kGuardsPicture};
    core::FairRecursiveMutex m_csMedia{core::FairRecursiveMutex::kGuardsPicture};
    std::recursive_mutex m_csCore;        // held by the dispatcher for each command
    // The writes of the server's own files (media.bak, playlist.dat, the
    // channel files), off every lock a command or the render loop holds.
    core::BackgroundSave m_saves;
    std::vector<IMedia*> m_mediaList;     // owned; destroyed through DestroyMediaObject

    double m_dCompensation = 0.8;
    int m_nSyncTime = 1000;               // ms
    int m_nSyncMediaEnable = 0;
    int m_nMainServer = 0;                // set only by command 804
    // The connection that gave this server its world last (0: none), and
    // that world as it came (the channel layout lock), which the same world
    // sent again by another connection does not take from it.
    std::atomic<uint32_t> m_nShowOrigin{0};
    std::vector<uint8_t> m_worldGiven;
    int m_nEnableFrameSync = 0;
    int m_nAutoPlay = 0;
    // Uploads ended whole, by target path: identity and size (under
    // m_csCore). Consoles sending the same file at once end theirs on the
    // file the first of them finished.
    std::map<std::string, std::pair<std::string, int64_t>> m_finishedUploads;
    std::string m_strMediaVideoExtension;
    std::string m_strPictureFilter = "*.jpg|*.bmp|*.png";
    int m_nLoopMedia = 0;
    int m_nAutoHideCursor = 0;
    int m_nUseBackgroundBmp = 0;
    std::string m_strBmpFilePath;
    // A picture sent to be shown only while the geometry is adjusted: the
    // configured one it stands in for comes back when adjusting ends.
    bool m_bTransientBmp = false;
    std::string m_strConfiguredBmpPath;
    IMedia* m_pBackground = nullptr;          // background pictures (made by the renderer side)
    IMedia* m_pDefaultBackground = nullptr;
    int m_nDisplayBackgroundIfNoVideo = 0;
    IMedia* m_pDesktopCapture = nullptr;
    std::string m_strMulticastIp = "226.10.60.10";
    // [SyncMedia] LocalIp: the address this server gives the others, where
    // the machine has several (empty: found from the host).
    std::string m_strLocalIp;
    int m_nMulticastPort = 30400;
    int m_nEnableRotation = 0;
    std::string m_strRotationCondition;
    int m_nRotationAngle = 0;
    int m_nTopmostWindow = 0;
    int m_nSyncTimeEnable = 0;
    int m_nSyncTimeInterval = 0;
    int m_nEnableStereo = 0;
    int m_nVideoType = 0;
    int m_nVideo3DFormat = 0;
    int m_nVerticalSync = 0;
    IMedia* m_pMatting = nullptr;
    // [Setting] ShowMatting: the moving badge over every channel; off unless
    // the file asks for it, since nothing may sit on a show's picture that the
    // show did not put there.
    int m_nShowMatting = 0;
    int m_nStartupLoadEnable = 0;
    int m_nStartupMediaType = 0;
    std::string m_strStartupDesktopName;
    std::string m_strStartupVideoPath;
    int m_nLimitMainDisplay = 0;
    int m_nMediaWidth = 1024;
    int m_nMediaHeight = 768;
    int m_nDisplayFrame = 0;
    int m_nDisTime = 0;
    int m_nDefaultVolume = 0;
    // ALSA PCM the sound of file videos goes to ([VideoOption] AudioDevice).
    std::string m_strAudioDevice = "default";
    int m_nVirtualScreenWidth = 0;
    int m_nVirtualScreenHeight = 0;
    IMedia* m_pCurrentVideo = nullptr;
    std::recursive_mutex m_csCurrentVideo;
    float m_fGlobalTrimLeft = 1.0f;
    float m_fGlobalTrimRight = 1.0f;
    float m_fGlobalTrimTop = 1.0f;
    float m_fGlobalTrimBottom = 1.0f;
    std::atomic<double> m_dTimelineTime{-10000.0};  // written by the command, time-check and layer threads, read by the render thread
    double m_dTimelineMark1 = -10000.0;
    double m_dTimelineMark2 = -10000.0;
    int m_nTimelineIndex = -1;
    std::vector<MediaListRecord> m_playlist;
    platform::Event m_quitEvent{true, false};
    // The command running under m_csCore, as the watchdog sees it: whether
    // one runs, since when (steady clock, ms) and how many have begun. A
    // state read under its own lock, not a pair of events, so commands close
    // together can never leave the watchdog waiting for an end already seen.
    std::mutex m_csCmdWatch;
    bool m_bCmdRunning = false;
    int64_t m_nCmdStartMs = 0;
    uint64_t m_nCmdCount = 0;
    platform::Event m_timelineManualEvent{true, false};
    platform::Event m_timelineAutoEvent{false, false};
    int m_nWaitFreezeTime = 15000;        // ms
    int m_nWatchdogRunning = 0;
    int m_nNodeSyncEnabled = 0;
    int m_nGeometryAdjustMode = 0;
    int m_nCaptureEnabled = 0;            // capture devices load only when set
    CoreRenderState m_render;             // what the frame renderer reads beside layout and media
    // ---- cursor auto-hide and media file lists ----
    std::atomic<int32_t> m_nCursorHidden{0};  // 1 while this server hides the cursor
    // Copies of the lists of the media folder (paths in UTF-8; the joined
    // texts separate them with "*").
    std::vector<std::string> VideoFiles();
    std::string VideoFileText();
    std::vector<std::string> ImageFiles();
    std::string ImageFileText();
    std::mutex m_csFileLists;                  // guards the four members below
    std::vector<std::string> m_videoFiles;
    std::string m_strVideoFiles;
    std::vector<std::string> m_imageFiles;
    std::string m_strImageFiles;

    // ---- task plans, their threads and the media layers of the layer commands ----
    // Runs the task of the list whose TaskId is taskId, after stopping the
    // running one; 1 when started, 0 when no task has that id.
    int32_t RunTaskPlan(const std::string& taskId);
    // Tells every task thread to stop, waits up to timeoutMs for the task
    // thread (logging timeoutLogText when it misses) and resets the
    // task-stop event. The media stay.
    void StopTaskThread(uint32_t timeoutMs, const char* timeoutLogText);
    void TaskPlanExecThread(platform::StoppableThread& self, const std::shared_ptr<TaskPlanTask>& task);
    void TaskMediaExecThread(platform::StoppableThread& self, TaskMediaEntry entry);
    void LayerEventThread(platform::StoppableThread& self, std::vector<LayerMediaEntry> layers);
    // Waits of the task and layer threads in ms; tests shorten them.
    struct TaskTiming {
        uint32_t secondMs = 1000;          // one second of a task's timetable
        uint32_t endRepeatMs = 100;        // between the two stop signals at the end of a task
        uint32_t endSettleMs = 3000;       // then, before the entry threads are joined
        uint32_t entryJoinMs = 10000;      // each entry thread of an all-at-once task
        uint32_t sequenceStopMs = 500;     // the entry thread of a one-after-another task
        uint32_t taskJoinMs = 15000;       // the task thread (and the layer thread) in stopalltask
        uint32_t mediaStopSettleMs = 100;  // stopalltask: after each media's Stop
        uint32_t mediaDeleteSettleMs = 15; // stopalltask: after each media's destruction
        uint32_t entryEndSettleMs = 10;    // an entry thread after its last repetition
        uint32_t idleRepeatMs = 100;       // after a repetition in which no profile waited
        uint32_t layerSeekSettleMs = 20;   // the layer thread before moving a video
    } m_taskTiming;
    std::function<int64_t()> m_taskWallClock;  // seconds since 1970; empty: the system clock
    std::recursive_mutex m_csTaskRun;          // serialises starting and stopping tasks
    std::mutex m_csTaskList;                   // m_taskList; taken after m_csTaskRun
    std::vector<TaskPlanTask> m_taskList;
    std::shared_ptr<TaskPlanTask> m_pRunningTask;  // shared with its task thread
    platform::Event m_taskStopEvent{true, false};
    platform::StoppableThread m_taskThread;
    std::mutex m_csLayers;                     // m_layerList
    std::vector<LayerMediaEntry> m_layerList;
    std::atomic<double> m_dLayerBaseTime{-10000.0};
    std::atomic<int32_t> m_nLayerState{0};     // 1 playing, 2 paused, 3 stopped
    platform::Event m_layerEvent{false, false};
    platform::StoppableThread m_layerThread;

    // Output state that the world and blend commands set: the display mode,
    // background colour and grid-line colour live in m_render, which the
    // renderer reads.
    std::atomic<bool> m_bSceneChanged{false};  // the render thread clears it after rebuilding
    int m_nGeometryAdjustValue = 0;
    // General configuration from the console; only kept.
    int m_nRefreshRate = 0;
    int m_nServerAutoStart = 0;
    int m_nServerAutoLoadFile = 0;
    char m_generalText[256] = {};

    // ---- playback control, media commands and the timeline clock ----
    // Sends one 384-byte head to the synchronisation group (MulticastIp,
    // MulticastPort) through a temporary sender; false when nothing went out.
    bool SendSyncHead(const tagNETHEAD& head, int ttl, int loop);
    // The listed media of a handle; null for 0, an unknown handle or a media
    // that is no longer in the list. The caller holds the media lock.
    IMedia* ListedMedia(uint32_t handle);
    // One pass of the media time check: computes the timeline time (while
    // playing and not held) and plays or pauses the timeline videos.
    void MediaTimeCheckStep();
    // Plays or pauses the timeline videos for the timeline's time now on
    // its clock; the videos it starts follow the clock from there.
    void CheckTimelineMedia(const RunningPlace& clock);
    // The timeline's clock: its base time and tick, and its rate while it
    // runs (0 while it stands: stopped, paused or held).
    RunningPlace TimelinePlace();
    // The timeline time a frame is drawn at: the clock's own while the
    // timeline runs (the time check's copy may be a pass old, older on a
    // busy machine), else the time computed or set last. leadUnits (100 ns)
    // is how long after it starts a frame is seen on the wall: a running
    // timeline is taken that much further on. Always a whole millisecond,
    // the grid the show's windows lie on.
    double DrawingTime(int64_t leadUnits = 0);
    // The set-current-time of the media commands: holds the clock at t.
    void SetTimelineTime(double t);
    // The play rate of the whole timeline (a rate command for every media):
    // the clock runs that much faster from now on.
    void SetTimelineRate(double rate);
    // Parts of the media command family.
    void OnSwitchMedia(const tagNETHEAD& head, tagNETHEAD& reply, std::vector<uint8_t>& replyBody);
    void OnAddTimelineMedia(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength, tagNETHEAD& reply);
    void OnUpdateTimelineMedia(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength, tagNETHEAD& reply);
    void OnSetCurrentTimeline(double time);
    // The clips a time command moves to the timeline's place, moved behind
    // the command on the mover's thread (at once on this thread without
    // one): a newer command's list replaces what is left of an older one.
    void MoveClipsToTheTimeline(std::vector<uint32_t> clips);
    void RunClipMoves();
    // Moves the clip to the timeline's place, and waits for its seek to
    // land unless `superseded` tells that a newer time command came.
    void MoveClipToTheTimeline(uint32_t handle, const std::function<bool()>& superseded);
    std::mutex m_csMoves;             // the two below; taken alone
    std::vector<uint32_t> m_moves;    // handles of the clips still to move
    uint64_t m_movesAsked = 0;        // lists asked for so far
    platform::Event m_moverWake{false, false};
    platform::StoppableThread m_moverThread;
    // Puts the media list in drawing order by layer (media lock held).
    void SortByLayer();
    std::mutex m_csTimeline;                  // base time and base tick; taken alone
    double m_dTimelineBaseTime = -10000.0;    // timeline time at the base tick
    uint32_t m_nTimelineBaseTick = 0;         // tick at which the base time held
    double m_dTimelineRate = 1.0;             // timeline seconds per clock second
    std::atomic<int32_t> m_nTimelineState{-1};  // 1 playing, 2 paused, 3 stopped
    std::atomic<int32_t> m_nTimelineHold{0};    // non-zero: the time check computes nothing
    std::atomic<uint32_t> m_nLastTransportTick{0};  // tick of the last switch command
    std::atomic<bool> m_bBackgroundChanged{false};  // the background or desktop picture was reloaded
    // Waits of the playback commands in ms (settle times of the players);
    // tests shorten them.
    uint32_t m_nStopSettleMs = 100;           // between Pause and Stop of a timeline stop
    uint32_t m_nSeekSettleMs = 150;           // before the position of a newly added video
    uint32_t m_nUpdateSettleMs = 50;          // between Pause and the position of an update
    // A timeline position is answered without waiting for the decoder: the
    // player takes a seek at once and decodes the frame on its own thread,
    // so these waits are none unless a test asks for them.
    uint32_t m_nRecheckWaitMs = 0;            // before the re-check of a timeline position
    uint32_t m_nWorkerPauseMs = 0;            // position worker: after pausing a playing video
    uint32_t m_nWorkerSettleMs = 0;           // position worker: before the position
    uint32_t m_nWorkerAfterMs = 0;            // position worker: after the position

    // ---- synchronisation commands, playlist advance and media replacement ----
    // Parts of the synchronisation family (801 to 812).
    void OnMediaSyncRecord(const tagNETHEAD& head);          // 801
    void OnScanMachine(const tagNETHEAD& head);              // 803
    void OnSetSyncAddress(const tagNETHEAD& head);           // 804
    void OnSyncTransport(const tagNETHEAD& head);            // 808 to 810, 812
    // Moves the multicast receiver to a new group (on a worker thread, since
    // the command may arrive on the receiver's own thread); tests override it.
    virtual void RestartSyncReceiver(const std::string& group, int port);
    // Starts the task plan of this name on its own thread, for a task record
    // of the main server. Nothing until the task-plan code provides it.
    virtual void StartSyncTask(const std::string& name);
    // Finishes a switch to fresh on a worker thread: after a short settle
    // every other media is closed and dropped and media.bak saved. A later
    // switch supersedes an earlier one that has not run yet.
    void StartSwitchMedia(IMedia* fresh);
    void SwitchMedia(IMedia* fresh, uint32_t generation);
    // Joins the playlist-advance, media-switch and receiver-restart threads.
    void JoinSyncWorkers();
    std::string m_strAnswerGroup = "226.10.70.10";  // answers of the playlist advance and the delete
    int m_nAnswerPort = 30600;
    int m_nControllerPort = 0;                      // command port that 804 gave with the controller
    std::atomic<uint32_t> m_nLastSyncTick{0};       // receipt tick of the last 801 record
    class CServerClock* m_pSyncClock = nullptr;     // clock that 807 sets; null: the process clock
    uint32_t m_nSwitchSettleMs = 100;               // before a switch drops the other media
    int m_nScanTimeoutSeconds = 2;                  // connect time-out of the scan answer
    std::mutex m_csPlaylistAdvance;                 // one playlist advance at a time; taken first
    std::mutex m_csSyncWorkers;                     // guards m_pSyncWorkers; taken alone
    std::shared_ptr<struct SyncWorkerList> m_pSyncWorkers;
    std::atomic<uint32_t> m_nSwitchGeneration{0};

private:
    mutable std::mutex m_csMediaFolder;  // the two below; taken alone
    std::string m_strMediaFolder;         // resolved
    std::string m_strMediaRoot;           // empty: the default

    // The media life: media a pass works on without the media lock, and
    // those removed meanwhile, for the pass to destroy (a leaf lock).
    std::mutex m_csLife;
    std::set<IMedia*> m_lifeBusy;
    std::vector<IMedia*> m_lifeDoomed;
    std::map<uint32_t, std::string> m_lifeRefused;  // clips kept closed by a bound, logged once (m_csLife)
    // Media whose file did not open, or opened and gave no picture (its
    // decode, texture or stream failed): not opened again, nor waited for
    // by a jump, until their file changes, which is looked at now and then
    // (m_csLife).
    struct LifeMiss {
        uint32_t checkedAt = 0;   // tick
        std::string file;         // the file as it was then (size and time)
    };
    std::map<uint32_t, LifeMiss> m_lifeMissed;
    // Media refused for want of room (a still past the media memory budget,
    // a texture the driver had no memory for): opened again once there is
    // room for them in the budget and, for a texture, once something has
    // closed since (m_csLife).
    struct LifeNoRoom {
        bool texture = false;
        uint64_t closes = 0;  // m_lifeCloses when it was refused
    };
    std::map<uint32_t, LifeNoRoom> m_lifeNoRoom;
    std::atomic<uint64_t> m_lifeCloses{0};      // closes of the media life so far
    std::atomic<bool> m_lifeFilesChanged{false};  // a file was uploaded: the missed ones are looked at now
    bool RoomMadeFor(IMedia* media, const LifeNoRoom& refusal) const;
    std::map<uint32_t, std::string> m_lifeOpened;   // each placed media's file as last opened (FileStamp)
    std::mutex m_csLifePass;                    // one pass at a time; taken before the media lock
    std::mutex m_csLifeBound;                   // a clip just opened is checked against the bound alone
    std::vector<RECT> m_lifeOutputs;            // the outputs the flags were worked out for (m_csLifePass)
    std::atomic<bool> m_lifeOutputsKnown{false};  // false: the flags are to be worked out again
    platform::Event m_lifeWake{false, false};
    // A pass that runs waits on this between its jobs' ends; a wake asks it
    // to look again for what is needed now.
    std::condition_variable m_lifeRound;
    std::atomic<bool> m_lifeKicked{false};
    platform::StoppableThread m_lifeThread;
    // What the media life noted of a handle whose media goes (m_csLife held).
    void ForgetLifeNotes(uint32_t handle);
    // Removes the media from the busy set; true when it was removed from the
    // list meanwhile, and the caller destroys it.
    bool LeaveLife(IMedia* media);
    // The jump's hold (under the media lock): the time the wall shows
    // meanwhile, the media (handles) it waits for, each until the tick it
    // is let go at, and the media of the new place without a frame of it.
    struct JumpHold {
        bool drawing = false;  // an output draws frames, which end a hold (none does: no hold)
        bool active = false;
        double shownTime = 0.0;
        // Each awaited media is let go at `due` once something of the new
        // place shows (placeShows), at `last` whatever comes.
        struct Awaited {
            uint32_t due = 0;
            uint32_t last = 0;
        };
        std::map<uint32_t, Awaited> awaited;
        bool placeShows = false;
        std::set<uint32_t> unready;
        uint32_t show = 0;  // whose media it waits for (ShowOriginFor)
    } m_jumpHold;
    // With the media lock held: a time command from connection `sender`
    // took the timeline from `shownTime` (what the wall shows) to `newTime`.
    void BeginJumpHold(double shownTime, double newTime, uint32_t sender);
    // Whose media a jump from `sender` waits for (media lock):
    // kAnyConnection for every placed media.
    uint32_t ShowOriginFor(uint32_t sender);
    // With the media lock held.
    void EndJumpHold();
    // Whether every media the hold waits for is past its longest time (media lock).
    bool JumpHoldOver() const;
    // Whether the hold waits for the media (media lock).
    bool JumpAwaits(uint32_t handle) const;
    // A media that does not open, or opens and gives no picture (its
    // decode, its texture or its stream failed): logged once; not opened
    // again, nor waited for by a jump, until its file changes.
    void NoteMissed(IMedia* media, const std::string& name, const char* why);
    // What tells a file's change: its size, time and node ("none": no file).
    static std::string FileStamp(const std::string& path);
    // Whether a placed media is one the hold keeps on the wall (media lock).
    bool HeldOnWall(const MediaCommon& c) const;
    // An open of a media the hold waits for did not give it: failed (the
    // hold waits for the others) or refused for a bound (the hold ends).
    void AwaitedOpenMissed(uint32_t handle, bool refused);
    // Opens one media of a pass and cues it at its place for the timeline's
    // time. now: wanted on the wall now (its decode goes first).
    // quietRefusal: a refusal for a bound is not logged (the pass tries it
    // again once its closes are done).
    enum class PlacedOpen { Opened, Failed, Refused };
    PlacedOpen OpenPlaced(IMedia* media, const std::string& name, int32_t layer, int32_t reserved, int32_t stereo,
                          double start, double end, bool now, bool quietRefusal = false);
    // Slaves: start records that came for a clip still closed, started by
    // the time check once the clip is open (handles, under the media lock).
    std::set<uint32_t> m_syncStartPending;

    std::mutex m_csSyncResend;                  // m_syncStartSent; taken alone
    std::map<uint32_t, uint32_t> m_syncStartSent;  // handle -> tick of the last start record
    platform::StoppableThread m_timeCheckThread;

    void InitPaths(const std::string& programFolder);
    void StartWorker(platform::StoppableThread& thread, uint32_t (*routine)(CMediaManager*), const char* name);
    void InitChannelLayout();
    void PreparePictureMedia();

    CoreServices m_services;
    ICentralControl* m_pCentral = nullptr;
    std::unique_ptr<CChannelLayout> m_ownedLayout;
    std::mutex m_textLock;                // own IP and show-cluster name
    std::string m_strOwnIp;
    std::string m_strShowCluster;
    std::mutex m_handleLock;
    std::map<uint32_t, IMedia*> m_handles;
    uint32_t m_nextHandle = 1;

    platform::StoppableThread m_watchdogThread;
    platform::StoppableThread m_timeSyncThread;
    platform::StoppableThread m_idleCursorThread;
};

// The one core of the process, made on first use.
CMediaManager* GetMediaManager();
// Deletes the one core (at shutdown, after the render loop and network thread).
void DestroyMediaManager();

// Thread routines with the core as argument.
uint32_t CommandWatchdogThread(CMediaManager* core);
uint32_t TimeSyncThread(CMediaManager* core);
uint32_t IdleCursorThread(CMediaManager* core);
// One check of the idle-cursor thread: asks the output window to hide the
// cursor after 5 s without input, and to show it again on input.
void IdleCursorStep(CMediaManager* core);
// The wait of the time-sync thread after one of currentMs.
uint32_t TimeSyncNextWaitMs(uint32_t currentMs, int intervalSeconds);
// The process's cursor display count (the cursor shows while it is >= 0).
int32_t CursorDisplayCount();

// Ends this server process and starts a new one. Asked for by a command
// whose answer is still to be sent (inside a ReplyScope on this thread), the
// end waits for that answer: the one who asked hears it before the ports
// close.
void RestartSelf(CMediaManager* core);
// Held around a command and the sending of its answer.
class ReplyScope {
public:
    ReplyScope();
    ~ReplyScope();
    ReplyScope(const ReplyScope&) = delete;
    ReplyScope& operator=(const ReplyScope&) = delete;

private:
    bool m_outer;
};
