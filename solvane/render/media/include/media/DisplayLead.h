#pragma once

#include <cstdint>

// How long a video frame takes from its hand-over to the renderer to the
// screen, as the render thread last measured it (100 ns; 0 until it has):
// file videos hand their running frames over that much before their time.
void SetDisplayLead(int64_t units);
int64_t DisplayLead();

// The render thread's measure of that lead. Each output frame takes the
// newest video frames as it starts, is on the screen once it is swapped, and
// stays there until the next one is: a frame handed over the start-to-screen
// time plus half the time between starts before its time is seen, halfway
// through its showing, at its time. Medians of the last frames, so that a
// stray slow frame does not move every video.
class DisplayLeadEstimate {
public:
    // One output frame: when it started and when it was on the screen
    // (steady clock, 100 ns). A start more than a second after the one
    // before (a stall, a hidden window) begins the count of periods again.
    void Note(int64_t started, int64_t shown);
    int64_t Lead() const;

private:
    static constexpr int kFrames = 15;
    int64_t m_draw[kFrames] = {};
    int64_t m_period[kFrames] = {};
    int m_draws = 0;
    int m_periods = 0;
    int m_nextDraw = 0;
    int m_nextPeriod = 0;
    int64_t m_lastStart = -1;
};
