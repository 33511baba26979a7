// When the output's render loop draws a frame: only when the picture can
// differ from the last one drawn. Where nothing paces the swap (a software
// GL driver, vertical sync off) an idle server would otherwise draw the same
// picture hundreds of times a second.
//
// Whatever can change the picture notes it here: every message posted to the
// output window, every command, every release of the core's media and layout
// locks (but by the drawing thread), every media frame handed over,
// every event the output's own thread handles. What moves with time (a
// running timeline, a playing video, an animated pattern) keeps every frame
// due, and a frame is drawn at least every kFrameSafetyMs whatever the rest
// says, so a missed note costs a short delay, never a stale wall.
#pragma once

#include <cstdint>

namespace core {

// Counts what may have changed the picture; any thread, never blocks.
void NotePictureChange();
uint64_t PictureChanges();

// For as long as it lives, the calling thread's holds of the core's media
// and layout locks note nothing: the drawing thread reading what it draws,
// a housekeeping pass that notes what it changes itself.
class QuietHolds {
public:
    QuietHolds();
    ~QuietHolds();
    QuietHolds(const QuietHolds&) = delete;
    QuietHolds& operator=(const QuietHolds&) = delete;

private:
    bool m_was;
};
bool HoldsAreQuiet();

// The longest the output goes without a drawn frame.
inline constexpr int64_t kFrameSafetyMs = 250;

struct FrameSignals {
    bool drawnBefore = false;     // a frame has been drawn since the window came up
    bool changed = false;         // a change was noted since the last drawn frame
    bool moving = false;          // something shown moves with time
    int64_t sinceDrawnMs = 0;     // since the last drawn frame
    int64_t safetyMs = kFrameSafetyMs;  // at most this long between frames; 0 or less: no such bound
};

bool FrameDue(const FrameSignals& s);

}  // namespace core
