// The video playback engine: one source (a file, a capture device, a test
// source) decoded on its own thread and handed frame by frame to a sink, in
// the platform bitmap layout (bottom-up rows of blue-green-red bytes, rows
// padded to 4 bytes), or as the decoder's own planes to a sink that takes
// them, each at its time on a reference clock. Rows are converted with the
// stream's own matrix and range (see MatrixOf, FullRangeOf).
//
// States: stopped (nothing is decoded), paused (the frame at the current
// position is delivered once, flagged as preroll, then nothing more; paused
// from running, that is the frame due when it paused: the last frame shown,
// handed over again, or a later one a loaded machine had not shown yet), running
// (frames are delivered when the clock reaches them, less the sink's
// PresentLead; late frames are dropped to catch up). A seek decodes from the
// keyframe before its place: the frames on the way are neither converted nor
// handed over, and those no other frame refers to are not decoded at all.
// Running, the first frame after a seek or a start is the one due on the
// clock when the decoder gets there: everything before it is passed over
// (for at most a second of the clock), so players on one clock that
// take the same place land on the same frame. The end of the stream is reported once as an event after the
// last frame's time has passed while running; a seek or a stop re-arms it.
//
// Sound: when the options name an audio device, a file's best audio stream
// is decoded on a thread of its own and written to that ALSA PCM in step with
// the reference clock (the pictures keep that clock; the sound follows it,
// dropping or waiting where it drifts). Pause and stop silence it at once.
// At a rate within 0.5 to 100 it is time-stretched, at other rates silent.
// A device that cannot be opened or that fails is reported once through the
// options' log and the video plays on without sound.
//
// Commands return at once; the decode thread carries them out. The sink and
// the event callback are called on the decode thread with no engine lock
// held, so they may take the caller's own locks while the caller issues
// commands under them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "av/Clock.h"

namespace av {

enum class PlayerState : int32_t { Stopped = 0, Paused = 1, Running = 2 };

// Event codes of the event queue.
inline constexpr int32_t kEventComplete = 1;     // end of stream
inline constexpr int32_t kEventErrorAbort = 3;   // the source failed while playing

// A delivered frame's shape: width and height in pixels (height positive,
// rows bottom-up), stride in bytes (a multiple of 4), bits per pixel (24).
struct FrameFormat {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t bitsPerPixel = 24;
};

// A decoded picture as the decoder laid it out, for a sink that converts it
// to RGB itself (on the GPU): 8-bit luma and chroma planes, top row first.
enum class PlaneLayout : int32_t {
    None = 0,
    I420 = 1,   // Y, then U and V at half width and half height
    I422 = 2,   // U and V at half width, full height
    I444 = 3,   // U and V at full size
    NV12 = 4,   // Y, then U and V interleaved at half width and half height
};
// The Y'CbCr matrix of a picture.
enum class ColourMatrix : int32_t { BT601 = 0, BT709 = 1, BT2020 = 2 };

struct PlanePicture {
    PlaneLayout layout = PlaneLayout::None;
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* data[3] = {};
    int32_t linesize[3] = {};
    ColourMatrix matrix = ColourMatrix::BT601;
    bool fullRange = false;   // levels 0-255, else 16-235 (chroma 16-240)
};

// The plane layout of a decoder's pixel format (FFmpeg's number); None for
// formats a sink of planes does not take (those are converted to BGR rows).
PlaneLayout PlaneLayoutOf(int pixelFormat);
// A stream's colour properties (FFmpeg's colour space and range numbers) as
// a matrix and range. Unspecified: BT.601 below 720 rows, BT.709 from 720;
// limited range, except for the full-range ("J") pixel formats.
ColourMatrix MatrixOf(int colourSpace, int height);
bool FullRangeOf(int colourRange, int pixelFormat);

// Row stride of a bitmap row: bits x width rounded up to 32 bits.
inline int32_t BitmapStride(int32_t width, int32_t bitsPerPixel) {
    return static_cast<int32_t>(((int64_t{bitsPerPixel} * width + 31) / 32) * 4);
}

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The shape of the frames that follow (before the first frame and when
    // the decoded size changes). False refuses the shape: frames of it are
    // then not delivered.
    virtual bool OnFormat(const FrameFormat& format) = 0;
    // One frame of size stride x height bytes at position (100 ns from the
    // start of the media). preroll: the frame that shows a paused or
    // just-opened player's position.
    virtual void OnFrame(const uint8_t* bits, size_t size, int64_t position, bool preroll) = 0;

    // A sink that keeps its frames as 32-bit pixels (each 24-bit pixel
    // widened, the fourth byte 255) may take them so: asked after each
    // OnFormat that took the shape. The player then converts every frame of
    // that shape straight into that layout and calls OnWideFrame in place of
    // OnFrame, so the widening costs no second pass over the frame.
    virtual bool TakesWideFrames() { return false; }
    // One frame as height bottom-up rows of width x 4 bytes. The sink may
    // swap the buffer for one of its own of the same size: the player fills
    // whatever it gets back with a later frame.
    virtual void OnWideFrame(std::vector<uint8_t>& pixels, int64_t position, bool preroll) {
        (void)pixels;
        (void)position;
        (void)preroll;
    }

    // A sink that converts pictures itself may take the decoder's planes:
    // asked after each OnFormat that took the shape. Pictures of a layout
    // it takes then come through OnPlanes in place of OnFrame or
    // OnWideFrame; other pixel formats still come as rows.
    virtual bool TakesPlanes() { return false; }
    // The planes are valid during the call only.
    virtual void OnPlanes(const PlanePicture& picture, int64_t position, bool preroll) {
        (void)picture;
        (void)position;
        (void)preroll;
    }

    // How long (100 ns) a running frame takes from its hand-over to the
    // screen, where the sink draws it: each running frame of a file is
    // handed over that long before its time, so that it is seen at its time.
    // Asked as each frame comes due, with the player's lock held (it must
    // not call the player). Bounded by the player to half a second.
    virtual int64_t PresentLead() { return 0; }
};

struct OpenOptions {
    // Demuxer or device by name ("avi", "mp4", "v4l2", "lavfi"); empty:
    // probe the file.
    std::string inputFormat;
    // A media file already open for reading: the player reads a copy of
    // this descriptor and never opens url, which then only names the file
    // (messages, the format's guess by extension). It must be a regular
    // file. -1: url is opened (a file is refused unless it is regular).
    int fileDescriptor = -1;
    // Threads that decode the video: 0 lets the player choose (one a
    // processor, at most 4). A caller that opens many small videos at once
    // asks for fewer: each decode thread costs its own copy of the decoder.
    int decodeThreads = 0;
    // The decode thread (and the threads it starts) runs below the
    // program's other threads: for a preview, whose frames may come late,
    // in a program whose window and network links must answer at once.
    bool background = false;
    // Demuxer or device options (video_size, framerate, ...).
    std::vector<std::pair<std::string, std::string>> demuxerOptions;
    // A live source (capture): no seeking, no duration, no preroll, and
    // after a pause it continues with the newest frames.
    bool live = false;
    // ALSA PCM for the sound ("default"); empty: the sound is not played.
    std::string audioDevice;
    // Told why there is no sound (device missing or failing), once per open.
    std::function<void(const std::string&)> audioLog;
};

// Where an open failed.
enum class OpenStage : int32_t { None = 0, Source, VideoStream, Decoder };

struct OpenFailure {
    OpenStage stage = OpenStage::None;
    int32_t code = 0;        // negative library error code
    std::string text;        // readable form of it
};

class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens a source for the sink (not owned; it must outlive Close) and
    // starts the decode thread in the stopped state. Closes what was open.
    bool Open(const std::string& url, const OpenOptions& options, FrameSink* sink, OpenFailure* failure = nullptr);
    // Stops the decode thread and frees the source. Safe to call twice; not
    // from the sink or the event callback.
    void Close();
    bool IsOpen() const;
    bool IsLive() const;

    // Each returns false when nothing is open.
    bool Run();
    // Runs with the clock standing at `position` (100 ns) now rather than
    // at the frame the player holds, as though it had started a moment ago
    // where it stands: for a start that came late. The frames in between are
    // late and dropped as on a slow machine, so `position` should lie a few
    // frames at most from where the player stands. A live source just runs.
    bool RunFrom(int64_t position);
    bool Pause();
    // Running: the clock stands at `position` (100 ns) now, without a seek:
    // the frames up to it come late and are passed over (taken forward), or
    // the frame shown stays until the clock reaches the next (taken back).
    // For a player a frame or two from where it should be; a sound follows.
    // False when nothing is open, the source is live or it does not run.
    bool Retime(int64_t position);
    bool Stop();
    PlayerState State() const;

    // Absolute position in 100 ns units, clamped to the media. While paused
    // (or stopped and then run) the frame at that position is shown first.
    // False for a live source or when nothing is open.
    bool Seek(int64_t position);
    // A seek has not landed yet: running or paused, nothing of its place has
    // been shown (nor the stream found to end before it). Stopped, false.
    bool Seeking() const;
    // Current position: while running from the clock, otherwise where the
    // player stands.
    int64_t Position() const;
    // The stream ended, or its decoder failed, without a frame since the
    // last seek (or the open): that place gives no picture.
    bool EndedWithoutFrame() const;
    // 0 when unknown (live sources).
    int64_t Duration() const;
    // Average frame time in seconds (0.04 until known).
    double FrameTime() const;
    // Source size in pixels (0 before open).
    int32_t Width() const;
    int32_t Height() const;

    // Rate above 0 (1 normal speed); false for anything else.
    bool SetRate(double rate);
    double Rate() const;

    // Volume in hundredths of a decibel, -10000 (silence) to 0 (full);
    // clamped. The samples are scaled by 10^(volume / 2000).
    bool SetVolume(int32_t volume);
    int32_t Volume() const;

    // Positions stay in 100 ns units: a frame-numbered time format is not
    // offered; the result is a negative error code.
    int32_t SetFrameTimeFormat();

    // The reference clock; null restores the system clock. The position is
    // kept across the change.
    bool SetClock(std::shared_ptr<ReferenceClock> clock);

    // Events: the next queued code without waiting; false when none.
    bool NextEvent(int32_t& code);
    // Called on the decode thread after an event is queued.
    void SetEventCallback(std::function<void()> callback);

    // Test hook: frames decoded so far (delivered or dropped).
    uint64_t DecodedFrames() const;
    // True while sound is written to a device.
    bool AudioActive() const;
    // Media time (100 ns) up to which sound has been written; -1 before any.
    int64_t AudioWritten() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};

// A video capture device: its friendly name and how the engine opens it.
struct CaptureDevice {
    std::string name;
    std::string inputFormat;   // "v4l2"
    std::string url;           // "/dev/video0"
    std::vector<std::pair<std::string, std::string>> options;
};

// The video capture devices of this machine in device-number order.
std::vector<CaptureDevice> ListVideoCaptureDevices();

}  // namespace av
