// A video file played by the playback engine into the object's frame: the
// engine decodes on its own thread, the texture renderer puts each frame in
// place (32-bit rows, or the decoder's planes written into the GPU-visible
// slots of the frame's plane ring), the render thread uploads or takes it. The end of the stream
// reaches the output window as a media event.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>

#include "av/Player.h"
#include "media/MediaBase.h"
#include "media/PlayerEvents.h"
#include "media/TextureRenderer.h"

class FileVideo : public MediaBaseClass, public IMediaPlayerEvents {
public:
    // syncMedia: run on a sync clock that starts at the server clock
    // ([SyncMedia] Enable when the video is made). audioDevice: the ALSA PCM
    // for the sound ([VideoOption] AudioDevice); empty: no sound.
    explicit FileVideo(bool syncMedia = false, std::string audioDevice = {});
    ~FileVideo() override;

    // Opening and closing take a while (the file, the decoder and its
    // threads) and may run on a thread of their own while other threads
    // drive the video: those operations pass over a video that is being
    // opened or closed (the volume and rate are kept and taken up when it
    // opens). A closed video holds no frame, no copy of one and no texture.
    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override;
    bool Close() override;
    // Opens the file for its frame size and length and closes it again at
    // once (no sound, nothing decoded for the screen): a clip held closed.
    bool LoadClosed(const std::string& path, int32_t index, int32_t reserved, int32_t stereo,
                    std::string* why) override;
    void Play() override;
    void PlayAt(double seconds) override;
    void PlayFrom(const RunningPlace& place) override;
    void Retime(const RunningPlace& place) override;
    void CueNextOpenAt(std::function<double(double duration)> place) override;
    void Stop() override;
    void Pause() override;
    void SetNotifyWindow(IOutputWindow* window) override;
    bool ClockTimeMs(uint32_t& ms) override;

    // Playback of IMedia (SeekTo also serves IMediaPlayerEvents)
    bool SeekTo(int64_t position) override;
    void SetPosition(double seconds) override;
    double GetPosition() override;
    double GetDuration() override;
    double FrameTime() override { return m_dFrameTime; }
    bool GetSeekPosition(int64_t& position) override;
    bool SetPlayRate(double rate) override;
    void SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    uint32_t GetSyncTime() override;
    void SetSyncTime(uint32_t ms) override;
    void LargestFrame(int32_t& width, int32_t& height) override;
    bool PastMemoryBound() const override { return m_bPastBound.load(); }
    // From its own last open (to its first frame), else from its frame size.
    double ReadySeconds() override;
    bool GivesNoPicture() override;
    bool Seeking() override;
    void AwaitPlace(double seconds) override;
    bool OnFrameShape(int32_t width, int32_t height) override;
    // What this video is counted at in the media memory budget now (0
    // while closed).
    int64_t ChargedBytes();
    // Average frame time in seconds.
    double GetFrameTime() const { return m_dFrameTime; }

    // IMediaPlayerEvents
    bool NextPlayerEvent(int32_t& code) override;
    void SignalStop() override;

    // With the media lock held, for the texture renderer: the position of
    // the frame just copied.
    void NoteRenderedPositionLocked(int64_t position);
    // With the media lock held: the player was sent to `position` (100 ns);
    // the frames handed over are at that place again once one lies there.
    // `fresh`: the place was read from the timeline as the seek was made (a
    // play, a stop, an open), so no newer command can have superseded it.
    void NoteCueLocked(int64_t position, bool fresh = false);
    // With the media lock held: whether a frame at `position` is of the
    // place last sought.
    bool OfCueLocked(int64_t position) const;

    // Graph states: none, being built, built.
    static constexpr int32_t kGraphNone = 0;
    static constexpr int32_t kGraphCreated = 1;
    static constexpr int32_t kGraphBuilt = 2;

    double m_dCachedPosition = 0.0;   // seconds, refreshed with every frame
    double m_dDuration = 0.0;         // seconds
    int64_t m_llDuration = 0;         // 100 ns
    int64_t m_llSeekPosition = 0;     // 100 ns, refreshed with every frame
    bool m_bLoaded = false;
    bool m_bSplitter = false;         // the demuxer was named by the file's extension
    std::unique_ptr<platform::Event> m_seekEvent;
    double m_dFrameTime = 0.04;
    double m_dCurrentRate = -1.0;
    double m_dInitialRate = -1.0;
    std::shared_ptr<CMySyncSourceClock> m_pSyncClock;   // under the media lock

    // For tests: the engine behind this video.
    av::Player& Player() { return m_player; }
    Velmarer* Renderer() { return m_renderer.get(); }

private:
    // The player's events, each with the run it was made in. A run ends at
    // every Stop, seek and Play: an end notice handled after a new cue must
    // not rewind what the cue started. With m_eventLock held.
    struct RunEvent {
        int32_t code;
        uint64_t run;
    };
    void TakePlayerEventsLocked();
    // Runs the player operation that starts a new run: the events made
    // before it keep the old run's tag. With the media lock held.
    template <class Op>
    void NewRunLocked(bool starts, Op&& op);

    void OnPlayerEvent();
    // Opens the player on the file (with its sound when asked); logs why not.
    bool OpenPlayer(const std::string& path, bool sound);
    std::shared_ptr<CMySyncSourceClock> SyncClock();
    bool GraphBuilt() const { return m_nGraphState.load() == kGraphBuilt; }
    // With m_opLock held and the graph built.
    void StopLocked();
    void PauseLocked();
    // The charge in the media memory budget follows the largest frame.
    void ChargeLargest();
    void ReleaseCharge();

    const bool m_bSyncMedia;
    const std::string m_strAudioDevice;
    // Held by every operation that drives the player, and by opening and
    // closing while they change the graph state (not while they wait for
    // the file or the decoder).
    std::mutex m_opLock;
    std::atomic<int32_t> m_nVolume{100};  // as last set, 0..100
    double m_dWantedRate = -1.0;          // as last set (m_opLock); -1 none
    std::function<double(double)> m_openCue;  // where the next open cues it (m_opLock)
    int64_t m_llCue = 0;                  // the place last sought, 100 ns (media lock)
    uint32_t m_nCueTick = 0;              // when it was sought (media lock)
    // The place the newest time command took it to (AwaitPlace) and when,
    // until a play, stop or open reads its place anew, or for as long as a
    // superseded seek can take: a seek made for a place a newer command
    // superseded (its move had begun before the command came) is made, but
    // what it decodes is not of the place awaited (media lock).
    struct Awaited {
        int64_t place = 0;
        uint32_t tick = 0;
    };
    std::optional<Awaited> m_awaited;
    // Whether a seek to `position` may be for the place awaited (media lock).
    bool TowardAwaitedLocked(int64_t position) const;
    // Whether `position` lies at the place sought at `cue` at `tick`, the
    // clip having run on since (media lock).
    bool NearPlaceLocked(int64_t position, int64_t cue, uint32_t tick) const;
    // The open being timed to its first frame of its place (tick; media
    // lock), and what its last one took on an idle PC (seconds; 0 unknown).
    std::optional<uint32_t> m_openTick;
    std::atomic<double> m_dReadyIdle{0.0};
    // The largest frame given, and what is charged for it (m_chargeLock).
    std::mutex m_chargeLock;
    int32_t m_nLargestWidth = 0;
    int32_t m_nLargestHeight = 0;
    int64_t m_nCharged = 0;
    std::atomic<bool> m_bPastBound{false};
    std::unique_ptr<Velmarer> m_renderer;
    av::Player m_player;   // declared after the renderer: closed before it goes
    std::mutex m_eventLock;              // taken after the media lock
    std::deque<RunEvent> m_events;
    uint64_t m_nRun = 0;
    std::mutex m_notifyLock;
    IOutputWindow* m_pNotifyWindow = nullptr;
};
