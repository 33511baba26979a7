// What the server core knows of a media source. The sources themselves
// (video files, capture, pictures, screen capture) live with the renderer and
// implement this interface; the core only creates them through the media
// factory, drives them through these operations and keeps their placement.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/tick.h"

// A place on a clock that runs on: `seconds` at tick `atTick`, moving at
// `rate` seconds a second (0: the clock stands), wrapping at `loop` seconds
// when that is above 0.
struct RunningPlace {
    double seconds = 0.0;
    uint32_t atTick = 0;
    double rate = 0.0;
    double loop = 0.0;
    double At(uint32_t tick) const {
        const double s = seconds + platform::TickDiff(tick, atTick) / 1000.0 * rate;
        return loop > 0.0 && s >= loop ? std::fmod(s, loop) : s;
    }
};

enum MediaType : int32_t {
    kMediaFileVideo = 0,
    kMediaCapture = 1,
    kMediaPicture = 2,
    kMediaScreenCapture = 3,
};

// Asks the media factory for the core's matting picture (a still picture with
// alpha). Never stored: the object's type field stays kMediaPicture.
constexpr int32_t kMediaMattingPicture = 0x102;

// Media states: 0 not loaded, 1 loaded and producing frames (playing), video
// sources also 2 paused and 3 stopped.
enum MediaState : int32_t {
    kMediaNotLoaded = 0,
    kMediaPlaying = 1,
    kMediaPaused = 2,
    kMediaStopped = 3,
};

struct MediaRectF {
    float left = 0.0f;
    float top = 1.0f;
    float right = 1.0f;
    float bottom = 0.0f;
};

struct MediaRectI {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One key point of a special action: five doubles, as on the wire.
struct ActionKeyPoint {
    double v[5] = {};
};

// Fields of a media object that the core reads and writes (commands, lists,
// status records). Guarded by the core's media lock, not by the object's own.
struct MediaCommon {
    uint32_t handle = 0;            // 32-bit id from the core's registry; 0 = none yet
    std::string name;               // file path, display device name, or a fixed name
    std::string secondName;         // kept for the media manager
    int32_t type = kMediaPicture;
    int32_t state = kMediaNotLoaded;
    int32_t stereoFormat = -1;      // -1 none, 2 side by side, 3 top and bottom
    int32_t placementMode = 0;      // 3: placed by stage rectangle and time window
    int32_t layer = 0;              // the index given to LoadResource
    int32_t playlistIndex = -1;     // playlist entry of a media the playlist advance loaded (placement 2)
    double startTime = 0.0;         // seconds on the server timeline
    double endTime = 0.0;
    MediaRectF texRect;             // {0, 1, 1, 0}
    float viewRect[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    MediaRectI stageRect;
    MediaRectI baseStageRect;
    double angle = 0.0;
    double alpha = 1.0;
    // Whether the media meets one of this server's outputs at some time of
    // its window, worked out once per change of its path or of the outputs
    // (placed media only).
    int32_t onOutput = 1;
    // How long before its window the media must begin to open to be whole
    // on the wall at its start (a still's decode and texture), as the media
    // last told it; 0: the usual opening ahead suffices (placed media only).
    double readyAhead = 0.0;
    int32_t visible = 1;
    // The connection whose command added it (CommandOrigin); 0 for the
    // server's own (its lists, task plans, layers).
    uint32_t origin = 0;
    uint8_t stateBytes[4] = {};     // the four state bytes kept in media.bak
    uint8_t deviceRef = 0;          // capture device reference byte
    std::map<int32_t, std::vector<ActionKeyPoint>> actions;  // special actions by kind
    // The same table, shared with whoever works the path out off the media
    // lock; and a count of the path's changes (rectangle, window, actions).
    std::shared_ptr<const std::map<int32_t, std::vector<ActionKeyPoint>>> pathActions;
    uint32_t pathVersion = 0;
    // Node synchronisation: two values a video keeps from the last
    // synchronisation record with action bit 0x200; the master sends them
    // back when it replays its media to the slaves.
    int32_t syncValue3 = 0;
    int32_t syncValue5 = 0;
    // Task plans: 1 for a media a task loaded; the finished event the source
    // sets when its playback reaches the end (manual reset). Shared, so that
    // a thread waiting on it is safe when the media is destroyed meanwhile.
    int32_t taskFlag = 0;
    std::shared_ptr<platform::Event> finished = std::make_shared<platform::Event>(true, false);
};

class IOutputWindow;

class IMedia {
public:
    virtual ~IMedia() = default;

    MediaCommon& Common() { return common_; }
    const MediaCommon& Common() const { return common_; }

    virtual bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) = 0;
    virtual bool Close() = 0;
    // Checks that `path` loads as this media and leaves it closed, named by
    // the path, to be opened later with LoadResource: by default it is
    // loaded and closed again (a video so tells its frame size). False, with
    // `why` when there is one, when it does not load.
    virtual bool LoadClosed(const std::string& path, int32_t index, int32_t reserved, int32_t stereo,
                            std::string* why) {
        (void)why;
        if (!LoadResource(path, index, reserved, stereo)) return false;
        Close();
        return true;
    }
    virtual bool SetTexRect(float left, float right, float bottom, float top) = 0;
    virtual bool GetTexRect(float& left, float& right, float& bottom, float& top) = 0;
    virtual bool FitAspect(float left, float right, float bottom, float top) = 0;
    virtual void Play() = 0;
    virtual void Stop() = 0;
    virtual void Pause() = 0;
    virtual bool SetViewRect(float a, float b, float c, float d) = 0;
    virtual bool GetViewRect(float& a, float& b, float& c, float& d) = 0;

    // The media's sync-clock time in ms (base + tick - start, read under the
    // clock's lock); false when the media has no clock.
    virtual bool ClockTimeMs(uint32_t& ms) = 0;
    // Video files report their player events to this window.
    virtual void SetNotifyWindow(IOutputWindow* window) = 0;
    // Still pictures: replaces the picture by bands of the given colours
    // (red in the low byte) across it, or down it when vertical. False for a
    // source that holds no such picture, or without colours.
    virtual bool FillColorBars(const std::vector<uint32_t>& colours, bool vertical) {
        (void)colours;
        (void)vertical;
        return false;
    }

    // Still pictures: decodes a picture held in memory (the program's own
    // pictures) and takes it as it is. False when the bytes do not decode or
    // the source holds no such picture; the previous frame is then gone.
    virtual bool LoadFromPictureData(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
        return false;
    }

    // ---- playback control of the media commands and the timeline ----
    // Sources that do not play (pictures, screen capture) keep these
    // defaults; video files override them with the same signatures as their
    // own control interface.
    // Absolute position in 100 ns units; true when the player took it.
    virtual bool SeekTo(int64_t /*position*/) { return true; }
    // Position in seconds.
    virtual void SetPosition(double /*seconds*/) {}
    virtual double GetPosition() { return 0.0; }
    virtual double GetDuration() { return 0.0; }
    // The time one frame shows, in seconds; 0 when unknown.
    virtual double FrameTime() { return 0.0; }
    // Position in 100 ns units; false while there is none.
    virtual bool GetSeekPosition(int64_t& /*position*/) { return false; }
    virtual bool SetPlayRate(double /*rate*/) { return false; }
    // Plays from `seconds`, as though playing had begun a moment ago: for a
    // start that comes a little after the timeline's own. Wherever the media
    // stands (a little behind, elsewhere, or at its end after an earlier
    // run), what it shows from then on is what lies at `seconds` and after.
    // Sources that keep no time just play.
    virtual void PlayAt(double /*seconds*/) { Play(); }
    // As PlayAt, from a place on a running clock that is read as the media
    // starts: a start that waits (for the media while it is being cued, or
    // behind others started first) still starts where the clock is then. A
    // playing media is never moved afterwards, so one started from where
    // the clock was when the start was asked for would stay behind it, and
    // behind the console and the other walls, for as long as it waited.
    virtual void PlayFrom(const RunningPlace& place) { PlayAt(place.At(platform::GetTickCount())); }
    // A playing media that keeps time a frame or two from where it should
    // be: its clock is taken to `place` without a seek, so that it drops or
    // holds a frame to get there rather than holding its picture while it
    // decodes its way to a new place. Media that do not play, or keep no
    // time, are left as they are.
    virtual void Retime(const RunningPlace& /*place*/) {}
    // Video files: where the next LoadResource cues the video, from its
    // length once the file is open (seconds); without it, its first frame.
    // Taken by that open alone.
    virtual void CueNextOpenAt(std::function<double(double duration)> /*place*/) {}
    // Volume 0 (silence) to 100 (full level).
    virtual void SetVolume(int32_t /*volume*/) {}
    virtual int32_t GetVolume() { return 0; }
    // Time of the sync clock in ms; 0 without one.
    virtual uint32_t GetSyncTime() { return 0; }
    // Re-bases the sync clock; nothing without one.
    virtual void SetSyncTime(uint32_t /*ms*/) {}
    // Pictures: LoadResource answers from now on without waiting for the
    // decode, which goes on in the background (the picture shows when it
    // ends); for loads whose answer needs no frame size, such as the
    // timeline's add. Other sources load as before.
    virtual void LoadWithoutWaiting() {}
    // Video files: 0 no player, 1 being built, 2 built (open and ready).
    virtual int32_t GraphState() const { return 0; }
    // The third argument of LoadResource, as stored.
    virtual int32_t LoadReserved() const { return 0; }
    // Frame width, height and aspect (width / height); zeros without a frame.
    virtual void FrameShape(int32_t& width, int32_t& height, float& aspect) {
        width = 0;
        height = 0;
        aspect = 0.0f;
    }
    // Video files: the largest frame the media has given since it was made
    // (kept while it is closed), which its count against the media memory
    // budget follows; other media: the frame they hold.
    virtual void LargestFrame(int32_t& width, int32_t& height) {
        float aspect = 0.0f;
        FrameShape(width, height, aspect);
    }
    // Video files: set when a frame grew past what the media memory budget
    // leaves, which then is not shown; the media manager closes the media.
    virtual bool PastMemoryBound() const { return false; }

    // ---- pictures placed on the timeline ----
    // How long opening takes until the media is whole on the wall (a
    // still's decode and texture, from its size or its last decode); 0 when
    // at once. Read under the core's media lock.
    virtual double ReadyAheadSeconds() { return 0.0; }
    // How long the media takes from the start of its open until a frame of
    // its place is ready to draw, with room for a busier PC: what a jump
    // waits for it at most. By default that of a still (ReadyAheadSeconds).
    virtual double ReadySeconds() { return ReadyAheadSeconds(); }
    // Open, yet it will give no picture until it is opened again: its
    // decode or its texture failed, or its stream ended (or broke) without
    // a frame since it was opened or last sought.
    virtual bool GivesNoPicture() { return false; }
    // Video files: a seek it was given has not landed yet (nothing of its
    // place decoded and shown, nor its end found).
    virtual bool Seeking() { return false; }
    // Its last open was refused for want of memory (the media memory budget,
    // or the driver's for its texture): a moment's state of this server, not
    // of its file, which the media life opens again once room is made.
    // Cleared by the next open.
    virtual bool RefusedForRoom() { return false; }
    // Whether it holds a frame of its place ready to draw now (its texture
    // whole, and of the place it was last sent to); media lock held.
    virtual bool ShowsItsPlace() { return false; }
    // A time command took the timeline to where this media stands at
    // `seconds` (a clip's place in its file): its frame counts as of its
    // place only once one there comes, whatever moves it there (a seek, its
    // own running) or finds it there already.
    virtual void AwaitPlace(double /*seconds*/) {}
    // The next LoadResource is for the wall now (the timeline is in the
    // media's window): its work goes before work for later windows.
    virtual void LoadAtOnce() {}
    // Whether the media, closed, still holds its decoded picture so that
    // opening it again decodes nothing; and letting that picture go, for
    // the room it takes in the media memory budget.
    virtual bool HoldsKeptPicture() { return false; }
    virtual bool DropKeptPicture() { return false; }

protected:
    MediaCommon common_;
};

