/*
 * Acts as the media core: it reads and writes the settings file, keeps a few process-wide address
 * texts behind one mutex, owns the single CMediaManager, and gives each media object a handle.
 * Media come in through LoadMedia, which checks the type, the media count and the open-video
 * budget. It then creates the object through the factory and registers it. Media leave through
 * DestroyMediaObject(s), which release the handle first and defer any object the life pass is
 * still opening or closing. Initialize fixes the start-up order: paths and layout, then settings,
 * start-up media or the saved list, worker threads, tasks and playlist.
 */
#include "core/MediaManager.h"
#include "core/MediaFiles.h"
#include "core/TaskPlanFile.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <unordered_map>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "channel/ChannelLayout.h"
#include "core/MediaMemory.h"
#include "hesper/Hesper.h"
#include "platform/cnum.h"
#include "platform/fdlimit.h"
#include "platform/fileio.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "util/Util.h"

namespace {

// Size of the stack buffer Ini::Text reads each value into; it is also passed as that buffer's
// length.
constexpr uint32_t kTextBuffer = 260;

// Four dotted decimal numbers to the address as it lies in memory (network
// byte order); 0 when the text is not an address.
uint32_t DottedToU32(const std::string& text) {
    // Each part goes into an unsigned int first so that values above 255 can be caught before they
    // are narrowed to a byte.
    unsigned a = 0, b = 0, c = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return 0;
    if (a > 255 || b > 255 || c > 255 || d > 255) return 0;
    const uint8_t bytes[4] = {uint8_t(a), uint8_t(b), uint8_t(c), uint8_t(d)};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

}  // namespace

// Read from SyncMedia/SyncTimePort by LoadConfig and written back by SaveSyncConfig; 0 when the
// key is absent.
int g_nSyncTimePort = 0;
// Read from Setting/CaptureDesktopCursor, default 1.
int g_bCaptureDesktopCursor = 1;

namespace {
// Guards the three strings below. Each getter returns a copy taken under the lock, so no caller
// keeps a reference into a string another thread may be replacing.
std::mutex g_globalTextLock;
std::string g_strSyncTimeIp;
std::string g_strHostName;
std::string g_strServerIp;
// Atomic so that GetMediaManager, DestroyMediaManager and SetServerIpText can read and swap it
// without a lock.
std::atomic<CMediaManager*> g_core{nullptr};
}  // namespace

std::string GetSyncTimeIp() {
    std::lock_guard lock(g_globalTextLock);
    return g_strSyncTimeIp;
}
void SetSyncTimeIp(const std::string& ip) {
    std::lock_guard lock(g_globalTextLock);
    g_strSyncTimeIp = ip;
}
std::string GetServerHostName() {
    std::lock_guard lock(g_globalTextLock);
    return g_strHostName;
}
void SetServerHostName(const std::string& name) {
    std::lock_guard lock(g_globalTextLock);
    g_strHostName = name;
}
std::string GetServerIpText() {
    std::lock_guard lock(g_globalTextLock);
    return g_strServerIp;
}
void SetServerIpText(const std::string& ip) {
    {
        // The lock is confined to this block because RefreshInfoText reaches GetServerIpText
        // through OwnAddressText, and that takes the same non-recursive mutex; calling it while
        // the lock is held would deadlock.
        std::lock_guard lock(g_globalTextLock);
        g_strServerIp = ip;
    }
    // The idle screen shows the address the others reach this server on.
    if (CMediaManager* core = g_core.load()) core->RefreshInfoText();
}

// ---- construction ----

CMediaManager::CMediaManager() : CMediaManager(platform::BaseFolder()) {}

// The core always owns a fresh channel layout, and m_pChannelLayout starts out pointing at it.
CMediaManager::CMediaManager(const std::string& programFolder) : m_ownedLayout(std::make_unique<CChannelLayout>()) {
    m_pChannelLayout = m_ownedLayout.get();
    // An empty set makes SetServices install every fallback, so later calls through m_services
    // never meet a null pointer.
    SetServices({});
    SetCentralControl(nullptr);
    // Must come before the next line: LoadChannelSetting reads m_strConfigPath, which InitPaths
    // sets.
    InitPaths(programFolder);
    m_strChannelLayoutFile = platform::JoinPath(m_strProgramFolder, LoadChannelSetting());
    // From here the memory module may call back into DropKeptPictures; the destructor removes this
    // callback before anything else.
    mediamemory::SetReclaimer(this, [this](int64_t bytes) { DropKeptPictures(bytes); });
}

void CMediaManager::InitPaths(const std::string& programFolder) {
    // Every list, settings and task file lives directly in the program folder; the test patterns
    // live in its Image subfolder.
    m_strProgramFolder = programFolder;
    m_strMediaListPath = platform::JoinPath(programFolder, "media.bak");
    m_strPlaylistPath = platform::JoinPath(programFolder, "playlist.dat");
    m_strConfigPath = platform::JoinPath(programFolder, "mediacfg.ini");
    m_strTaskListPath = platform::JoinPath(programFolder, "taskp.dat");
    static const char* const kPatterns[] = {"red_green_blue_h.jpg", "red_green_blue_v.jpg", "black_white_h.jpg",
                                            "black_white_v.jpg",    "black.jpg",            "white.jpg"};
    // Cleared so that calling InitPaths again replaces the six patterns rather than appending six
    // more.
    m_testPatterns.clear();
    for (const char* name : kPatterns)
        m_testPatterns.push_back(platform::JoinPath(platform::JoinPath(programFolder, "Image"), name));
}

CMediaManager::~CMediaManager() {
    // Removed first, so a memory reclaim on another thread cannot call DropKeptPictures on a core
    // that is being torn down.
    mediamemory::ClearReclaimer(this);
    // Setting the quit event is what lets the watchdog, time-sync and idle-cursor threads end, so
    // it comes before their joins below.
    m_quitEvent.Set();
    StopTimelinePlayThread();
    StopMediaLifeThread();
    stopalltask();
    // What is still queued is written now, while the workers a written
    // save starts can still be joined.
    FlushSaves();
    JoinSyncWorkers();
    // These threads end on the quit event and use the core until then, so
    // they are joined, never left running behind a deleted core.
    m_watchdogThread.Join();
    m_timeSyncThread.Join();
    m_idleCursorThread.Join();
    {
        std::lock_guard lock(m_csMedia);
        for (IMedia* m : m_mediaList) DestroyMediaObject(m);
        m_mediaList.clear();
        // The embedded media are not in m_mediaList and are destroyed separately. Each pointer is
        // cleared afterwards, and a null one is passed harmlessly because DestroyMediaObject
        // returns on null.
        for (IMedia** embedded : {&m_pBackground, &m_pDefaultBackground, &m_pDesktopCapture, &m_pMatting}) {
            DestroyMediaObject(*embedded);
            *embedded = nullptr;
        }
    }
    // In the code shown, m_pCurrentVideo is only ever set to a media that was also pushed onto
    // m_mediaList. It was therefore destroyed above and is only cleared here, never deleted twice.
    std::lock_guard lock(m_csCurrentVideo);
    m_pCurrentVideo = nullptr;
}

void CMediaManager::SetServices(const CoreServices& services) {
    // Each missing service is replaced by its fallback. Passing {} gives the null output window,
    // the null media factory, the backend display list and the Linux system services.
    m_services.output = services.output ? services.output : &NullOutputWindow();
    m_services.media = services.media ? services.media : &NullMediaFactory();
    m_services.displays = services.displays ? services.displays : &BackendDisplayList();
    m_services.system = services.system ? services.system : &LinuxSystemServices();
}

void CMediaManager::SetCentralControl(ICentralControl* central) {
    // A null central control becomes the null object, so callers never test m_pCentral.
    m_pCentral = central ? central : &NullCentralControl();
}

// ---- singleton ----


CMediaManager* GetMediaManager() {
    CMediaManager* core = g_core.load();
    if (core) return core;
    // The first call comes from the main thread before other threads exist;
    // the exchange only keeps a late racer from leaking a second core.
    auto* fresh = new CMediaManager();
    CMediaManager* expected = nullptr;
    // On failure, compare_exchange_strong writes the pointer already stored into expected. The
    // loser deletes its own core and returns the winner.
    if (g_core.compare_exchange_strong(expected, fresh)) return fresh;
    delete fresh;
    return expected;
}

// The exchange clears the slot and takes the old pointer in one step, so a second call deletes
// null and does nothing.
void DestroyMediaManager() { delete g_core.exchange(nullptr); }

// ---- mediacfg.ini ----

namespace {

// Binds the settings file path for the reads and writes below. It holds a reference, so the string
// must outlive it; every use here builds it from m_strConfigPath for a single statement or
// function.
struct Ini {
    const std::string& file;
    int Int(const char* section, const char* key, int def) const {
        // def is returned when the section or key is absent.
        return platform::GetPrivateProfileInt(section, key, def, file.c_str());
    }
    std::string Text(const char* section, const char* key, const char* def) const {
        char buf[kTextBuffer];
        platform::GetPrivateProfileString(section, key, def, buf, sizeof buf, file.c_str());
        // The buffer is read back as a C string; a value longer than the buffer comes back cut to
        // its length.
        return buf;
    }
    // Any text may stand in the file: values far out of range (1e10 seconds)
    // would convert to int or float undefined, and NaN compares false.
    double Real(const char* section, const char* key, const char* def) const {
        const double v = platform::AtofC(Text(section, key, def).c_str());
        // A NaN text falls back to the default text parsed the same way. Infinite or huge values
        // are clamped instead, so "1e10" gives 1e6 and "-inf" gives -1e6.
        if (std::isnan(v)) return platform::AtofC(def);
        return std::clamp(v, -kRealLimit, kRealLimit);
    }
    // With SyncTime in seconds, 1e6 * 1000 = 1e9 ms, which still fits in an int32 (at most about
    // 2.147e9).
    static constexpr double kRealLimit = 1e6;
    void PutInt(const char* section, const char* key, int v) const {
        platform::WritePrivateProfileString(section, key, platform::FormatC("%d", v).c_str(), file.c_str());
    }
    void PutReal(const char* section, const char* key, double v) const {
        // "%f" writes six decimals, so 0.8 is stored as "0.800000" and Real reads it back as 0.8.
        platform::WritePrivateProfileString(section, key, platform::FormatC("%f", v).c_str(), file.c_str());
    }
    void PutText(const char* section, const char* key, const std::string& v) const {
        platform::WritePrivateProfileString(section, key, v.c_str(), file.c_str());
    }
};

}  // namespace

// Every setting falls back to the default given here when its key is missing. Only
// LimitMainDisplay is written back during the load.
void CMediaManager::LoadConfig() {
    const Ini ini{m_strConfigPath};
    m_nSyncMediaEnable = ini.Int("SyncMedia", "Enable", 0);
    m_strMulticastIp = ini.Text("SyncMedia", "MulticastIp", "226.10.60.10");
    m_nMulticastPort = ini.Int("SyncMedia", "MulticastPort", 30400);
    {
        // m_strLocalIp is read by OwnIpText and OwnAddressText under m_textLock, so it is written
        // under that lock too.
        std::lock_guard lock(m_textLock);
        m_strLocalIp = ini.Text("SyncMedia", "LocalIp", "");
    }
    m_dCompensation = ini.Real("SyncMedia", "Compensation", "0.8");
    // Seconds in the file, whole milliseconds in memory (truncated).
    m_nSyncTime = static_cast<int>(ini.Real("SyncMedia", "SyncTime", "5.0") * 1000.0);
    m_nDisTime = ini.Int("SyncMedia", "DisTime", 80);
    m_nEnableFrameSync = ini.Int("SyncMedia", "EnableFrameSync", 0);
    // Checked as if it came from the wire: the file may have been written
    // by an older version or by hand.
    ApplyStoredMediaFolder(ini.Text("Setting", "MediaFolder", platform::JoinPath(m_strProgramFolder, "media").c_str()),
                           ini.Text("Setting", "MediaRoot", ""));
    m_nAutoPlay = ini.Int("Setting", "AutoPlay", 0);
    m_nLoopMedia = ini.Int("Setting", "LoopMedia", 0);
    m_nUseBackgroundBmp = ini.Int("Setting", "UseBackgroundBmp", 1);
    m_strBmpFilePath = ini.Text("Setting", "BmpFilePath",
                                platform::JoinPath(m_strProgramFolder, "image/background.jpg").c_str());
    m_nDisplayBackgroundIfNoVideo = ini.Int("Setting", "DisplayBackgroundIfNoVideo", 1);
    m_nShowMatting = ini.Int("Setting", "ShowMatting", 0);
    m_strMediaVideoExtension = ini.Text("Setting", "MediaVideoExtension",
                                        "*.avi|*.rmvb|*.mpg|*.mp4|*.mov|*.wmv|*.rm|*.ts|*.mpeg|*.mkv");
    m_nRotationAngle = ini.Int("MediaOption", "RotationAngle", 0);
    m_strRotationCondition = ini.Text("MediaOption", "RotationCondition", "*.mp4|*.mov");
    m_nEnableRotation = ini.Int("MediaOption", "EnableRotation", 0);
    m_nTopmostWindow = ini.Int("Setting", "TopmostWindow", 1);
    m_nAutoHideCursor = ini.Int("Setting", "AutoHideCursor", 1);
    m_nSyncTimeEnable = ini.Int("SyncTime", "Enable", 1);
    m_nSyncTimeInterval = ini.Int("SyncTime", "Interval", 360);
    g_nSyncTimePort = ini.Int("SyncMedia", "SyncTimePort", 0);
    SetSyncTimeIp(ini.Text("SyncMedia", "SyncTimeIp", ""));
    g_bCaptureDesktopCursor = ini.Int("Setting", "CaptureDesktopCursor", 1);
    m_nEnableStereo = ini.Int("VideoOption", "EnableStereo", 0);
    m_nVideoType = ini.Int("VideoOption", "VideoType", 0);
    m_nVideo3DFormat = ini.Int("VideoOption", "Video3DFormat", 0);
    m_nVerticalSync = ini.Int("VideoOption", "VerticalSync", 0);
    m_nDefaultVolume = ini.Int("VideoOption", "DefaultVolume", 90);
    m_strAudioDevice = ini.Text("VideoOption", "AudioDevice", "default");
    m_nCaptureEnabled = ini.Int("VideoOption", "EnableCapture", 1);
    m_nStartupMediaType = ini.Int("StartupLoadMedia", "MediaType", 0);
    m_nStartupLoadEnable = ini.Int("StartupLoadMedia", "Enable", 0);
    m_strStartupVideoPath = ini.Text("StartupLoadMedia", "VideoPath", "");
    m_strStartupDesktopName = ini.Text("StartupLoadMedia", "DesktopName", "");
    m_nLimitMainDisplay = ini.Int("MouseRange", "LimitMainDisplay", 0);
    // Writes the value just read, or 0 when the key was missing, so the key always exists in the
    // file after a load.
    ini.PutInt("MouseRange", "LimitMainDisplay", m_nLimitMainDisplay);
    m_nDisplayFrame = ini.Int("Debug", "DisplayFrame", 0);
    m_nWaitFreezeTime = ini.Int("Debug", "WaitFreezeTime", 15000);
    // The per-media lines of a show (each add, hide, mute and rate of every
    // media of a round, each seek) are debug lines, kept out of the log
    // unless asked for here or by SV_LOG_DEBUG.
    if (ini.Int("Debug", "DebugLog", 0) != 0) LOGTEXT::SetDebugLines(true);
    // The trims share the file with the settings above and are loaded last.
    LoadGlobalTrim();
}

void CMediaManager::LoadGlobalTrim() {
    const Ini ini{m_strConfigPath};
    // Each trim defaults to 1.0. The double is already clamped to ±1e6 by Real, so the narrowing
    // to float stays finite.
    m_fGlobalTrimLeft = static_cast<float>(ini.Real("GlobalTrim", "Left", "1.0"));
    m_fGlobalTrimRight = static_cast<float>(ini.Real("GlobalTrim", "Right", "1.0"));
    m_fGlobalTrimTop = static_cast<float>(ini.Real("GlobalTrim", "Top", "1.0"));
    m_fGlobalTrimBottom = static_cast<float>(ini.Real("GlobalTrim", "Bottom", "1.0"));
}

void CMediaManager::SaveGlobalTrim() {
    const Ini ini{m_strConfigPath};
    ini.PutReal("GlobalTrim", "Left", m_fGlobalTrimLeft);
    ini.PutReal("GlobalTrim", "Right", m_fGlobalTrimRight);
    ini.PutReal("GlobalTrim", "Top", m_fGlobalTrimTop);
    ini.PutReal("GlobalTrim", "Bottom", m_fGlobalTrimBottom);
}

// Writes only the SyncMedia keys; SaveSettings calls this first.
void CMediaManager::SaveSyncConfig() {
    const Ini ini{m_strConfigPath};
    ini.PutInt("SyncMedia", "Enable", m_nSyncMediaEnable);
    ini.PutInt("SyncMedia", "MainServer", m_nMainServer);
    ini.PutText("SyncMedia", "MulticastIp", m_strMulticastIp);
    ini.PutInt("SyncMedia", "MulticastPort", m_nMulticastPort);
    ini.PutInt("SyncMedia", "SyncTimePort", g_nSyncTimePort);
    ini.PutText("SyncMedia", "SyncTimeIp", GetSyncTimeIp());
}

// Keys that LoadConfig reads but this function does not write, such as the Debug section, DisTime
// or LocalIp, keep whatever text the file already holds.
void CMediaManager::SaveSettings() {
    SaveSyncConfig();
    SaveGlobalTrim();
    const Ini ini{m_strConfigPath};
    ini.PutText("Setting", "MediaFolder", MediaFolder());
    ini.PutInt("Setting", "AutoPlay", m_nAutoPlay);
    ini.PutInt("Setting", "LoopMedia", m_nLoopMedia);
    ini.PutInt("Setting", "UseBackgroundBmp", m_nUseBackgroundBmp);
    ini.PutText("Setting", "BmpFilePath", m_strBmpFilePath);
    ini.PutInt("Setting", "DisplayBackgroundIfNoVideo", m_nDisplayBackgroundIfNoVideo);
    ini.PutText("Setting", "MediaVideoExtension", m_strMediaVideoExtension);
    ini.PutInt("MediaOption", "RotationAngle", m_nRotationAngle);
    ini.PutText("MediaOption", "RotationCondition", m_strRotationCondition);
    ini.PutInt("MediaOption", "EnableRotation", m_nEnableRotation);
    ini.PutInt("Setting", "TopmostWindow", m_nTopmostWindow);
    ini.PutInt("Setting", "AutoHideCursor", m_nAutoHideCursor);
    ini.PutInt("VideoOption", "VideoType", m_nVideoType);
    ini.PutInt("VideoOption", "Video3DFormat", m_nVideo3DFormat);
    ini.PutInt("VideoOption", "EnableStereo", m_nEnableStereo);
    ini.PutInt("VideoOption", "VerticalSync", m_nVerticalSync);
    ini.PutText("VideoOption", "AudioDevice", m_strAudioDevice);
    ini.PutInt("VideoOption", "EnableCapture", m_nCaptureEnabled);
    ini.PutInt("StartupLoadMedia", "MediaType", m_nStartupMediaType);
    ini.PutInt("StartupLoadMedia", "Enable", m_nStartupLoadEnable);
    ini.PutText("StartupLoadMedia", "VideoPath", m_strStartupVideoPath);
    ini.PutText("StartupLoadMedia", "DesktopName", m_strStartupDesktopName);
}

std::string CMediaManager::LoadChannelSetting() {
    // Returns a bare file name (default "default.cfg"); the constructor joins it to the program
    // folder.
    return Ini{m_strConfigPath}.Text("ChannelSetting", "DefaultConfigFile", "default.cfg");
}

void CMediaManager::SaveChannelSetting(const std::string& name) {
    Ini{m_strConfigPath}.PutText("ChannelSetting", "DefaultConfigFile", name);
}

// A nonzero load reads the width and height (default 1024 x 768); zero writes the current pair.
void CMediaManager::MediaSize(int load) {
    const Ini ini{m_strConfigPath};
    if (load) {
        m_nMediaWidth = ini.Int("MediaSize", "WidthPort", 1024);
        m_nMediaHeight = ini.Int("MediaSize", "HeightPort", 768);
    } else {
        ini.PutInt("MediaSize", "WidthPort", m_nMediaWidth);
        ini.PutInt("MediaSize", "HeightPort", m_nMediaHeight);
    }
}

// Read fresh from the file on each call, default 3.
int CMediaManager::ScreenPowerOption() { return Ini{m_strConfigPath}.Int("ScreenPowerOption", "Option", 3); }

// ---- media ----

uint32_t CMediaManager::RegisterMedia(IMedia* media) {
    if (!media) return 0;
    std::lock_guard lock(m_handleLock);
    // A media that already holds a live handle gets the same one back, which makes registering
    // twice harmless. A nonzero handle that was released in the meantime is not revived: the media
    // receives a fresh one.
    if (media->Common().handle != 0 && m_handles.count(media->Common().handle)) return media->Common().handle;
    // Handles only grow: a handle that named a destroyed object never names
    // another one. Running out (after 2^32 - 1 loads) gives 0, no handle.
    if (m_nextHandle == 0) return 0;
    // When m_nextHandle is 0xFFFFFFFF, that handle is given out and the counter wraps to 0. From
    // then on the check above refuses every later registration.
    const uint32_t handle = m_nextHandle++;
    m_handles[handle] = media;
    media->Common().handle = handle;
    return handle;
}

IMedia* CMediaManager::FindMediaByHandle(uint32_t handle) {
    std::lock_guard lock(m_handleLock);
    auto it = m_handles.find(handle);
    // The pointer is returned after the lock is dropped, so it stays valid only as long as nothing
    // destroys that media.
    return it == m_handles.end() ? nullptr : it->second;
}

void CMediaManager::ReleaseMediaHandle(uint32_t handle) {
    std::lock_guard lock(m_handleLock);
    // Erasing 0 or a handle already released does nothing.
    m_handles.erase(handle);
}

// Takes no lock of its own; both callers hold m_csLife when they call it.
void CMediaManager::ForgetLifeNotes(uint32_t handle) {
    m_lifeRefused.erase(handle);
    m_lifeMissed.erase(handle);
    m_lifeNoRoom.erase(handle);
    m_lifeOpened.erase(handle);
}

void CMediaManager::DestroyMediaObject(IMedia* media) {
    if (!media) return;
    // The handle goes first, so FindMediaByHandle and OpenVideosNow stop seeing the object before
    // it can be deleted.
    ReleaseMediaHandle(media->Common().handle);
    {
        // Being opened or closed without the media lock: the pass that works
        // on it destroys it when it is done.
        std::lock_guard life(m_csLife);
        ForgetLifeNotes(media->Common().handle);
        if (m_lifeBusy.count(media)) {
            m_lifeDoomed.push_back(media);
            return;
        }
    }
    delete media;
}

CMediaManager::OpenVideoBudget CMediaManager::OpenVideoLimit() {
    OpenVideoBudget budget;
    budget.bytes = mediamemory::Limit();
    // Worked out once per process. Take threads-max at 62000 and an RLIMIT_NPROC of 4096: the
    // smaller limit, 4096, gives 1024 threads for open clips after the division below.
    static const int64_t threads = [] {
        int64_t limit = 32768;
        // The "e" mode opens the file close-on-exec (a glibc extension). If the file cannot be
        // read or holds no positive number, 32768 stands.
        if (FILE* f = std::fopen("/proc/sys/kernel/threads-max", "re")) {
            long long v = 0;
            if (std::fscanf(f, "%lld", &v) == 1 && v > 0) limit = v;
            std::fclose(f);
        }
        rlimit r{};
        if (getrlimit(RLIMIT_NPROC, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limit = std::min<int64_t>(limit, static_cast<int64_t>(r.rlim_cur));
        return limit;
    }();
    budget.threads = threads / 4;
    // Half the process's descriptor limit goes to open clips.
    budget.descriptors = static_cast<int64_t>(platform::DescriptorLimit()) / 2;
    return budget;
}

namespace {

// Names the first bound exceeded, checked in the order memory, threads, descriptors. An empty
// string means all three hold. together is placed after the clip count.
std::string BoundText(int64_t clips, int64_t bytes, int64_t threads, int64_t descriptors,
                      const CMediaManager::OpenVideoBudget& limit, const char* together) {
    char text[240];
    // Bytes are shown in whole MiB by shifting right by 20, so 3,221,225,472 bytes prints as 3072.
    if (bytes > limit.bytes)
        std::snprintf(text, sizeof text, "%lld open clips%s would take %lld MiB of frames with the pictures, at most %lld MiB",
                      static_cast<long long>(clips), together, static_cast<long long>(bytes >> 20),
                      static_cast<long long>(limit.bytes >> 20));
    else if (threads > limit.threads)
        std::snprintf(text, sizeof text, "%lld open clips%s would take %lld threads, at most %lld",
                      static_cast<long long>(clips), together, static_cast<long long>(threads),
                      static_cast<long long>(limit.threads));
    else if (descriptors > limit.descriptors)
        std::snprintf(text, sizeof text, "%lld open clips%s would take %lld descriptors, at most %lld",
                      static_cast<long long>(clips), together, static_cast<long long>(descriptors),
                      static_cast<long long>(limit.descriptors));
    else
        return {};
    return text;
}

}  // namespace

int64_t CMediaManager::CountedClipBytes(IMedia* m) {
    int32_t width = 0, height = 0;
    m->LargestFrame(width, height);
    // A negative frame size reported by the media is counted as 0 before it is charged.
    return mediamemory::ClipBytes(std::max(width, 0), std::max(height, 0));
}

CMediaManager::OpenVideoUse CMediaManager::OpenVideosNow(const IMedia* skip) {
    OpenVideoUse use;
    // Every object the core made is registered; an object stays alive while
    // the registry lock is held (it is released before it is destroyed).
    std::lock_guard lock(m_handleLock);
    for (const auto& [handle, m] : m_handles) {
        // Counts only video objects with a nonzero GraphState, leaving out skip, so the caller can
        // add that object once by itself.
        if (!m || m == skip || m->Common().type != kMediaFileVideo || m->GraphState() == 0) continue;
        ++use.clips;
        use.threads += kOpenClipThreads;
        use.descriptors += kOpenClipDescriptors;
    }
    // Open clips charge the budget by their largest frame as they open and
    // grow; pictures as they are held.
    use.bytes = mediamemory::Held();
    return use;
}

bool CMediaManager::OpenVideoFits(IMedia* media, std::string* why) {
    // A null media and any media that is not a video always fit; only open clips draw on this
    // budget.
    if (!media || media->Common().type != kMediaFileVideo) return true;
    OpenVideoUse use = OpenVideosNow(media);
    ++use.clips;
    use.threads += kOpenClipThreads;
    use.descriptors += kOpenClipDescriptors;
    // An open clip is charged already; a closed one is counted as it would be.
    const int64_t more = media->GraphState() == 0 ? CountedClipBytes(media) : 0;
    use.bytes += more;
    // Pictures kept only for a later open make room for it.
    if (use.bytes > OpenVideoLimit().bytes && mediamemory::MakeRoom(more)) use.bytes = mediamemory::Held() + more;
    const std::string text = BoundText(use.clips, use.bytes, use.threads, use.descriptors, OpenVideoLimit(), "");
    if (text.empty()) return true;
    if (why) *why = text;
    return false;
}

int64_t CMediaManager::CountedPictureBytes(IMedia* m) {
    int32_t width = 0, height = 0;
    m->LargestFrame(width, height);
    // Eight bytes per pixel. A 1920 x 1080 still counts 2,073,600 * 8 = 16,588,800 bytes, about
    // 15.8 MiB; a size of zero or less counts nothing.
    return width > 0 && height > 0 ? int64_t{width} * height * 8 : 0;
}

// The memory module asks for bytes of room. Kept pictures are dropped, farthest from the timeline
// first, until what is held plus bytes fits the limit. Locks are taken as m_csMedia, then
// m_csLife.
void CMediaManager::DropKeptPictures(int64_t bytes) {
    struct Holder {
        double distance;
        IMedia* media;
    };
    // Pictures this core's list does not place have no time: they go first.
    std::lock_guard lock(m_csMedia);
    const double t = m_dTimelineTime.load();
    std::vector<Holder> holders;
    {
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            if (m_lifeBusy.count(m) || !m->HoldsKeptPicture()) continue;
            const MediaCommon& c = m->Common();
            // Example: at t = 100, a picture placed over 120 to 130 is 20 away and one over 50 to
            // 60 is 40 away, so the second goes first. A picture inside its span is at 0 and goes
            // last.
            const double distance = c.placementMode != 3 ? HUGE_VAL
                                    : t < c.startTime  ? c.startTime - t
                                    : t > c.endTime    ? t - c.endTime
                                                       : 0.0;
            holders.push_back({distance, m});
        }
    }
    // stable_sort keeps list order among equal distances, such as all the unplaced pictures at
    // HUGE_VAL.
    std::stable_sort(holders.begin(), holders.end(),
                     [](const Holder& a, const Holder& b) { return a.distance > b.distance; });
    for (const Holder& h : holders) {
        if (mediamemory::Held() + bytes <= mediamemory::Limit()) break;
        if (h.media->DropKeptPicture())
            LOGTEXT::LogDebug("kept picture let go for room: %s", h.media->Common().name.c_str());
    }
}

// Checks whether media, with own bytes placed over start to end, keeps every bound at each moment
// inside its span where the set of open media can grow. A null media is judged as a clip. The sum
// has three parts: a standing load, the placed spans that overlap, and the media itself.
bool CMediaManager::PlaysTogetherFits(const IMedia* media, int64_t own, double start, double end, std::string* why) {
    // Clips count each by their frames; stills once for each file however
    // often it is placed at once, since they share its decode.
    struct Span {
        double from, to;
        int64_t bytes;
        bool clip;
        size_t file;  // a still's file, by the hash of its name
    };
    std::vector<Span> spans;
    // The standing load starts as picture memory that is not merely kept.
    int64_t always = mediamemory::Pictures() - mediamemory::Kept();
    int64_t alwaysClips = 0;
    const bool ownClip = !media || media->Common().type == kMediaFileVideo;
    const std::hash<std::string> hash;
    size_t ownFile = 0;
    // Without a media, the default open-ahead is used; with one, its own open-ahead replaces it
    // below.
    double from = start - kOpenAheadSeconds;
    {
        std::lock_guard lock(m_csMedia);
        if (media) {
            ownFile = hash(media->Common().name);
            from = start - OpenAhead(media->Common());
        }
        std::set<size_t> openStills;
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            if (m == media || (c.type != kMediaFileVideo && c.type != kMediaPicture)) continue;
            const bool clip = c.type == kMediaFileVideo;
            // Media with placementMode other than 3 have no span. They weigh on every moment, and
            // only while they are open clips.
            if (c.placementMode != 3) {
                if (clip && m->GraphState() != 0) {
                    always += CountedClipBytes(m);
                    ++alwaysClips;
                }
                continue;
            }
            // A placed still open now is counted by its span, not as held.
            if (!clip && c.state != kMediaNotLoaded && openStills.insert(hash(c.name)).second)
                always -= CountedPictureBytes(m);
            const double opens = c.startTime - OpenAhead(c);
            // A span is kept only if it is on the output and its closed interval from opening to
            // endTime meets from to end.
            if (!c.onOutput || !(opens <= end && from <= c.endTime)) continue;
            spans.push_back({opens, c.endTime, clip ? CountedClipBytes(m) : CountedPictureBytes(m), clip,
                             clip ? 0 : hash(c.name)});
        }
    }
    // Subtracting the placed stills can push the standing load below zero, so it is floored at 0.
    always = std::max<int64_t>(always, 0);
    // The most open at once within its own span: a sweep over the spans'
    // ends, looked at where one of them (or its own) begins.
    struct Event {
        double at;
        int order;  // spans begin, then the count is looked at, then spans end (closed spans)
        size_t span;
    };
    std::vector<Event> events;
    events.reserve(spans.size() * 3 + 1);
    // One check at the media's own opening time. A further check is added at every other span's
    // start that falls after from and no later than end, since only there can the count rise.
    events.push_back({from, 1, 0});
    for (size_t i = 0; i < spans.size(); ++i) {
        const Span& s = spans[i];
        events.push_back({s.from, 0, i});
        events.push_back({s.to, 2, i});
        if (s.from > from && s.from <= end) events.push_back({s.from, 1, 0});
    }
    // At equal times, begins (0) sort before checks (1) and checks before ends (2). A span ending
    // at 20 therefore still counts at a check at 20.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
    const OpenVideoBudget limit = OpenVideoLimit();
    int64_t clips = 0, stills = 0, bytes = 0;
    std::unordered_map<size_t, int> files;  // placed stills open at once, by file
    // The media's own still file starts at 1. A placed span of the same file then takes n from 1
    // to 2 on begin and back to 1 on end, and adds no bytes.
    if (!ownClip) files[ownFile] = 1;
    for (const Event& e : events) {
        if (e.order != 1) {
            const Span& s = spans[e.span];
            const int64_t sign = e.order == 0 ? 1 : -1;
            if (s.clip) {
                clips += sign;
                bytes += sign * s.bytes;
            } else {
                int& n = files[s.file];
                // A file's bytes are added when its first span opens and removed when its last one
                // closes.
                if ((e.order == 0 && n++ == 0) || (e.order == 2 && --n == 0)) {
                    stills += sign;
                    bytes += sign * s.bytes;
                }
            }
            continue;
        }
        const int64_t n = clips + alwaysClips + (ownClip ? 1 : 0);
        const int64_t total = bytes + always + (ownClip || files[ownFile] == 1 ? own : 0);
        char together[80];
        // The first check sits at from, which can be earlier than start, so the time printed is
        // never before start.
        std::snprintf(together, sizeof together, " placed to play together at %.3f s", std::max(e.at, start));
        std::string text;
        if (ownClip) {
            text = BoundText(n, total, n * kOpenClipThreads, n * kOpenClipDescriptors, limit, together);
        } else if (total > limit.bytes) {
            // A still takes memory alone, and is named as a picture past it is.
            char still[240];
            // stills + 1 counts the media being placed alongside the stills already open.
            std::snprintf(still, sizeof still,
                          "media memory bound reached: %lld stills and %lld open clips%s would take %lld MiB with "
                          "the pictures, at most %lld MiB",
                          static_cast<long long>(stills + 1), static_cast<long long>(n), together,
                          static_cast<long long>(total >> 20), static_cast<long long>(limit.bytes >> 20));
            text = still;
        }
        if (!text.empty()) {
            if (why) *why = text;
            return false;
        }
    }
    return true;
}

void CMediaManager::DestroyMediaObjects(std::vector<IMedia*> media) {
    // The vector is taken by value and nulls are dropped, so the steps below only ever see live
    // objects.
    media.erase(std::remove(media.begin(), media.end(), nullptr), media.end());
    for (IMedia* m : media) ReleaseMediaHandle(m->Common().handle);
    {
        std::lock_guard life(m_csLife);
        for (IMedia* m : media) ForgetLifeNotes(m->Common().handle);
        // Objects the life pass is working on are moved, in order, to the doomed list for that
        // pass to delete. Only the rest are deleted here.
        auto busy = std::stable_partition(media.begin(), media.end(), [&](IMedia* m) { return !m_lifeBusy.count(m); });
        m_lifeDoomed.insert(m_lifeDoomed.end(), busy, media.end());
        media.erase(busy, media.end());
    }
    if (media.empty()) return;
    // Closed clips and pictures go at once; open clips each wait for their
    // decoder thread, which is what the threads are for.
    const size_t workers =
        std::min<size_t>(media.size() / 8 + 1, std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 16));
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The atomic counter hands each index to exactly one worker.
        for (size_t i = next++; i < media.size(); i = next++) delete media[i];
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one does the rest
        }
    }
    // The calling thread always works too, so if no extra thread could be started it deletes
    // everything itself.
    work();
    for (std::thread& t : threads) t.join();
}

IMedia* CMediaManager::LoadMedia(int type, const std::string& name, const std::string* deviceName, int32_t* refusal,
                                 std::string* why, bool placed, bool closed) {
    LOGTEXT::LogInfo("loadmedia. media=%s,type=%d", name.c_str(), type);
    // The reason and its text start as a plain failure and are narrowed at each step. Both are
    // reported through refusal and why, whatever the outcome.
    int32_t reason = kLoadFailed;
    std::string reasonText = "does not load";
    int typeBit = 0;
    bool mayLoad = false;
    switch (type) {
    case kMediaFileVideo:
        typeBit = 1;
        // A device or FIFO would block the decoder under the command lock.
        mayLoad = platform::RegularFileExists(name);
        // The comma expression sets both the reason and its text when the file is missing.
        if (!mayLoad) reason = kLoadNoFile, reasonText = "no such file";
        break;
    case kMediaPicture:
        typeBit = 2;
        mayLoad = platform::RegularFileExists(name);
        if (!mayLoad) reason = kLoadNoFile, reasonText = "no such file";
        break;
    case kMediaScreenCapture:
        typeBit = 4;
        mayLoad = true;
        break;
    case kMediaCapture:
        typeBit = 8;
        // A capture needs capture turned on and a device name. LoadMediaList passes one, but the
        // start-up load in Initialize does not.
        mayLoad = m_nCaptureEnabled != 0 && deviceName != nullptr;
        if (!mayLoad) reasonText = "capture is off";
        break;
    default:
        reason = kLoadBadRequest;
        reasonText = "no such media type";
        break;
    }
    // Example: with stereo on and m_nVideoType 3, videos (bit 1) and pictures (bit 2) get
    // m_nVideo3DFormat. Screen capture (4) and capture (8) get -1.
    const int stereo = (m_nEnableStereo != 0 && (m_nVideoType & typeBit) != 0) ? m_nVideo3DFormat : -1;

    if (mayLoad) {
        size_t held = 0, wholeWall = 0;
        {
            std::lock_guard lock(m_handleLock);
            // The count covers every registered object, not only m_mediaList.
            held = m_handles.size();
            for (const auto& [handle, m] : m_handles)
                if (m && m->Common().placementMode != 3) ++wholeWall;
        }
        char text[160] = {};
        // A placed load skips the whole-wall bound; only media with placementMode other than 3 are
        // counted against it.
        if (held >= kMaxMedia)
            std::snprintf(text, sizeof text, "media bound reached: %zu media held, at most %zu", held, kMaxMedia);
        else if (!placed && wholeWall >= kMaxWholeWallMedia)
            std::snprintf(text, sizeof text, "media bound reached: %zu media shown over the whole wall, at most %zu",
                          wholeWall, kMaxWholeWallMedia);
        if (text[0]) {
            LOGTEXT::LogError("%s; %s refused", text, name.c_str());
            reason = kLoadMediaBound;
            reasonText = text;
            mayLoad = false;
        }
    }
    IMedia* result = nullptr;
    if (mayLoad) {
        int32_t layer;
        {
            std::lock_guard lock(m_csMedia);
            // The layer passed is the list's length at this moment.
            layer = static_cast<int32_t>(m_mediaList.size());
        }
        std::unique_ptr<IMedia> media = MediaFactory().CreateMedia(type);
        // No load waits for a picture's decode (a wall-sized still takes
        // seconds, and every command waits behind the one loading): it is
        // taken once its header passes the bounds, and shows when its decode
        // ends. One that then does not decode is logged and stays off the
        // wall.
        if (media) media->LoadWithoutWaiting();
        std::string notLoaded;
        // Only LoadClosed can return a reason text; after LoadResource the text stays "does not
        // load".
        const bool loaded = media && (closed ? media->LoadClosed(name, layer, 0, stereo, &notLoaded)
                                             : media->LoadResource(name, layer, 0, stereo));
        if (!notLoaded.empty()) reasonText = notLoaded;
        if (loaded) {
            // A clip that stays open is counted with the others now that its
            // frame size is known; one the caller closes at once is not.
            std::string over;
            // A load refused here leaves the object in the unique_ptr, so it is destroyed without
            // ever being registered.
            if (!placed && !OpenVideoFits(media.get(), &over)) {
                LOGTEXT::LogError("open video bound reached: %s; %s refused", over.c_str(), name.c_str());
                reason = kLoadOpenVideoBound;
                reasonText = "open video bound reached: " + over;
            } else {
                if (type == kMediaFileVideo) {
                    media->SetNotifyWindow(&Output());
                    media->SetVolume(m_nDefaultVolume);
                }
                if (type == kMediaCapture) {
                    media->Common().name = *deviceName;
                    // The number the list files store for the device.
                    media->Common().deviceRef = static_cast<uint8_t>(std::atoi(deviceName->c_str()));
                    media->Play();
                }
                result = media.release();
                RegisterMedia(result);
            }
        }
        // A media whose load failed is destroyed with the unique_ptr.
    }
    // Success clears the text, so why comes back empty and refusal holds kLoadOk.
    if (result) reason = kLoadOk, reasonText.clear();
    if (refusal) *refusal = reason;
    if (why) *why = reasonText;
    LOGTEXT::LogDebug("loadmedia. result = %d", result ? static_cast<int>(result->Common().handle) : 0);
    return result;
}

void CMediaManager::FillMediaStatusRecord(uint32_t command, IMedia* media, tagNETHEAD& head) {
    // The whole header is zeroed first, so fields not set below go out as 0.
    head = tagNETHEAD{};
    head.command = command;
    // The own address in memory byte order, or 0 when the text is not a dotted IPv4 address.
    head.intParam[0] = static_cast<int32_t>(DottedToU32(OwnIpText()));
    head.intParam[2] = 2;
    // The show-cluster name lies from byte 92 on: at most 30 bytes and a NUL.
    char cluster[31];
    platform::StoreGbkField(cluster, sizeof cluster, ShowClusterName());
    // The cluster name is copied in by raw offset rather than through a field.
    std::memcpy(reinterpret_cast<uint8_t*>(&head) + 92, cluster, sizeof cluster);
    if (!media) {
        head.intParam[3] = 0;
        return;
    }
    head.intParam[3] = 1;
    uint32_t clockMs = 0;
    // A clock that cannot be read reports 0 ms.
    if (!media->ClockTimeMs(clockMs)) clockMs = 0;
    head.intParam[4] = static_cast<int32_t>(clockMs);
    head.realParam[0] = media->Common().startTime;
    head.realParam[1] = media->Common().endTime;
    // Only the last path component is sent, stored in GBK in textParam.
    const std::string fileName(platform::LastComponent(media->Common().name));
    platform::StoreGbkField(head.textParam, sizeof head.textParam, fileName);
}

std::string CMediaManager::OwnAddressText() {
    {
        std::lock_guard lock(m_textLock);
        // A configured LocalIp wins. m_textLock is released before GetServerIpText takes the
        // global text lock, so the two locks are never held together.
        if (!m_strLocalIp.empty()) return m_strLocalIp;
    }
    return GetServerIpText();
}

std::string CMediaManager::OwnIpText() {
    std::lock_guard lock(m_textLock);
    // Falls back to the host's first IPv4 address, which Initialize stores through SetOwnIpText.
    return m_strLocalIp.empty() ? m_strOwnIp : m_strLocalIp;
}

void CMediaManager::RefreshInfoText() { m_render.SetInfoText(OwnAddressText()); }

void CMediaManager::SetOwnIpText(const std::string& ip) {
    std::lock_guard lock(m_textLock);
    m_strOwnIp = ip;
}

std::string CMediaManager::ShowClusterName() {
    std::lock_guard lock(m_textLock);
    return m_strShowCluster;
}

void CMediaManager::SetShowClusterName(const std::string& name) {
    std::lock_guard lock(m_textLock);
    m_strShowCluster = name;
}

// ---- initialisation ----

void CMediaManager::StartWorker(platform::StoppableThread& thread, uint32_t (*routine)(CMediaManager*),
                                const char* name) {
    // The routine's return value and the thread argument are not used.
    thread.Start([this, routine](platform::StoppableThread&) { routine(this); }, name);
}

void CMediaManager::Initialize() {
    // Saves killed half-way leave their temp files beside the target.
    for (const char* sub : {"", "data", kTaskFolder})
        platform::RemoveStaleSaveTemps(*sub ? platform::JoinPath(m_strProgramFolder, sub) : m_strProgramFolder);
    // Set before LoadConfig and RefreshInfoText, so OwnIpText has a host address even when LocalIp
    // is empty.
    SetOwnIpText(System().HostFirstIPv4());
    Displays().VirtualScreenSize(m_nVirtualScreenWidth, m_nVirtualScreenHeight);
    InitChannelLayout();
    Output().Invalidate();
    LoadConfig();
    // Comes after LoadConfig because OwnAddressText prefers the LocalIp read there.
    RefreshInfoText();

    // A swap interval of 1 when vertical sync is on, otherwise 0. The line is logged only when the
    // call succeeds.
    if (Output().SetSwapInterval(m_nVerticalSync != 0 ? 1 : 0))
        LOGTEXT::LogInfo("垂直同步：%d", m_nVerticalSync);

    // Start-up media take precedence; the saved media list is read only when they are off and
    // AutoPlay is on.
    if (m_nStartupLoadEnable != 0) {
        int type = -1;
        std::string name;
        // MediaType 0 loads the video path and 1 the desktop name. Any other value, or an empty
        // name, loads nothing.
        if (m_nStartupMediaType == 0) {
            type = kMediaFileVideo;
            name = m_strStartupVideoPath;
        } else if (m_nStartupMediaType == 1) {
            type = kMediaScreenCapture;
            name = m_strStartupDesktopName;
        }
        if (type >= 0 && !name.empty()) {
            if (IMedia* media = LoadMedia(type, name, nullptr)) {
                {
                    std::lock_guard lock(m_csMedia);
                    m_mediaList.push_back(media);
                }
                if (type == kMediaFileVideo) {
                    std::lock_guard lock(m_csCurrentVideo);
                    m_pCurrentVideo = media;
                }
                media->Play();
            }
        }
    } else if (m_nAutoPlay != 0) {
        LoadMediaList(m_strMediaListPath);
    }

    CreateEmbeddedPictures();
    ReloadBackgroundImage();
    PreparePictureMedia();

    // Cleared before the threads that end on this event start, so they do not stop at once.
    m_quitEvent.Reset();
    StartWorker(m_timeSyncThread, &TimeSyncThread, "time sync");
    StartWorker(m_idleCursorThread, &IdleCursorThread, "idle cursor");

    // The folder was checked as it was read; the settings file keeps its text.
    RefreshMediaFileLists(MediaFolder());

    if (m_nLimitMainDisplay != 0) LimitHesper();

    // Task plans and the playlist are read before the task plan thread starts. LoadPlaylist
    // appends to m_playlist, which this path does not clear first.
    LoadTaskPlans();
    LoadPlaylist();
    StartTaskPlanThread();

    StartCommandWatchdog();

    StopTimelinePlayThread();
    StartTimelinePlayThread();
}
