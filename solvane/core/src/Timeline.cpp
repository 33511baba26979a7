// The server's timeline clock, the media time check that plays and pauses
// timeline videos by their time windows, and the dynamic reload that closes
// the videos no output of this server shows.
#include <algorithm>
#include <cmath>
#include <thread>

#include "CommandUtil.h"
#include "channel/ChannelLayout.h"
#include "core/MediaManager.h"
#include "core/PlacedPath.h"
#include "core/SpecialActions.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace {

// How often a master repeats the start record of a timeline video that has
// not started yet (the record may be lost; it is not acknowledged).
constexpr uint32_t kSyncStartRepeatMs = 1000;
// A grid point computed a rounding error below itself is still that point.
constexpr double kGridSlackMs = 1e-6;
void Sleep(uint32_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- clock ----

RunningPlace CMediaManager::TimelinePlace() {
    const bool runs = m_nTimelineState.load() == 1 && m_nTimelineHold.load() == 0;
    std::lock_guard lock(m_csTimeline);
    return RunningPlace{m_dTimelineBaseTime, m_nTimelineBaseTick, runs ? m_dTimelineRate : 0.0};
}

double CMediaManager::DrawingTime(int64_t leadUnits) {
    double t = m_dTimelineTime.load();
    if (m_nTimelineState.load() == 1 && m_nTimelineHold.load() == 0) {
        std::lock_guard lock(m_csTimeline);
        const uint32_t elapsed = platform::TickDiff(platform::GetTickCount(), m_nTimelineBaseTick);
        const double lead = static_cast<double>(std::max<int64_t>(leadUnits, 0)) / 1e7;
        t = (elapsed / 1000.0 + lead) * m_dTimelineRate + m_dTimelineBaseTime;
    }
    // The windows lie on the console's millisecond grid, and bars back to
    // back on a layer a millisecond apart: a time between two grid points
    // (a lead's fraction of a millisecond, a time command's) would fall
    // after one bar's end and before the next one's start, and the wall
    // would show neither, a black frame at the cut, or a black wall for as
    // long as a jump's hold kept that time. It is drawn at the grid point
    // before it, where the bar that ends still shows.
    return std::floor(t * 1000.0 + kGridSlackMs) / 1000.0;
}

void CMediaManager::SetTimelineRate(double rate) {
    if (!(rate > 0.0) || !std::isfinite(rate)) return;
    std::lock_guard lock(m_csTimeline);
    // A running clock is re-based first, so the time already played keeps
    // the rate it was played at.
    const uint32_t now = platform::GetTickCount();
    if (m_nTimelineState == 1 && m_nTimelineHold == 0) {
        m_dTimelineBaseTime += platform::TickDiff(now, m_nTimelineBaseTick) / 1000.0 * m_dTimelineRate;
        m_nTimelineBaseTick = now;
    }
    m_dTimelineRate = rate;
}

void CMediaManager::SetTimelineTime(double t) {
    std::lock_guard lock(m_csTimeline);
    // A running timeline runs on from the new time: held, it would wait for
    // a play that the console, playing already, never sends, and the wall
    // would stand still while the show goes on.
    if (!(m_nTimelineState == 1 && m_nTimelineHold == 0)) m_nTimelineHold = 1;
    m_nTimelineBaseTick = platform::GetTickCount();
    // The base always moves with the tick: a time equal to the last one
    // computed must not leave the clock at an older base.
    m_dTimelineBaseTime = t;
    if (std::fabs(t - m_dTimelineTime) > 0.0001) m_dTimelineTime = t;
}

void CMediaManager::SetTimelineState(int32_t state) {
    switch (state) {
    case 2: {
        // The base time moves to the pause instant, so that a play without a
        // new timeline position goes on from where the pause left the
        // timeline instead of jumping back to the old base time.
        {
            std::lock_guard lock(m_csTimeline);
            const uint32_t now = platform::GetTickCount();
            if (m_nTimelineState == 1 && m_nTimelineHold == 0) {
                m_dTimelineBaseTime += platform::TickDiff(now, m_nTimelineBaseTick) / 1000.0 * m_dTimelineRate;
                m_dTimelineTime = m_dTimelineBaseTime;
            }
            m_nTimelineState = 2;
            m_nTimelineHold = 1;
            m_nTimelineBaseTick = now;
        }
        std::lock_guard lock(m_csMedia);
        for (IMedia* m : m_mediaList) m->Pause();
        break;
    }
    case 3: {
        m_nTimelineHold = 1;
        m_nTimelineState = 3;
        std::lock_guard lock(m_csMedia);
        for (IMedia* m : m_mediaList) {
            LOGTEXT::LogDebug("before stop %s", m->Common().name.c_str());
            // Only what plays settles: a closed clip (most of a show's) or a
            // still would cost the settle time for nothing, with the media
            // lock held.
            const int32_t state = m->Common().state;
            const bool plays = m->Common().type == kMediaFileVideo || m->Common().type == kMediaCapture;
            if (state != kMediaStopped && state != kMediaNotLoaded && plays) {
                m->Pause();
                Sleep(m_nStopSettleMs);
                m->Stop();
            }
            LOGTEXT::LogDebug("after stop");
        }
        break;
    }
    case 1: {
        // A held clock starts counting from its base time now: the time it
        // stood still does not count.
        std::lock_guard lock(m_csTimeline);
        if (m_nTimelineHold != 0) m_nTimelineBaseTick = platform::GetTickCount();
        m_nTimelineState = 1;
        m_nTimelineHold = 0;
        break;
    }
    default:
        break;
    }
}

// ---- time check ----

void CMediaManager::MediaTimeCheckStep() {
    // Held or not playing: nothing is computed and nothing started, or a
    // pause would be undone by the next pass.
    if (m_nTimelineHold != 0 || m_nTimelineState != 1) return;
    RunningPlace clock;
    {
        // Written with the clock it comes from: a time command that set the
        // clock meanwhile is never overwritten by the time before it.
        std::lock_guard lock(m_csTimeline);
        clock = RunningPlace{m_dTimelineBaseTime, m_nTimelineBaseTick, m_dTimelineRate};
        m_dTimelineTime = clock.At(platform::GetTickCount());
    }
    CheckTimelineMedia(clock);
}

void CMediaManager::CheckTimelineMedia(const RunningPlace& clock) {
    std::lock_guard lock(m_csMedia);
    // A time command that came since the clock was read starts the clips at
    // its own place: none is started from the place it superseded.
    {
        std::lock_guard timeline(m_csTimeline);
        if (m_nTimelineBaseTick != clock.atTick || m_dTimelineBaseTime != clock.seconds) return;
    }
    const uint32_t tick = platform::GetTickCount();
    const double t = clock.At(tick);
    const std::vector<IMedia*> media = m_mediaList;
    for (IMedia* m : media) {
        const MediaCommon& c = m->Common();
        if (c.type != kMediaFileVideo || m->GraphState() != 2) continue;
        if (c.startTime < t && t < c.endTime) {
            if (c.state == kMediaPlaying) {
                std::lock_guard sent(m_csSyncResend);
                m_syncStartSent.erase(c.handle);
                continue;
            }
            LOGTEXT::LogDebug("media %s will play. current play time=%f", c.name.c_str(), t);
            if (m_nSyncMediaEnable == 0) {
                // The check comes up to 10 ms after the timeline started, or
                // its window opened, and later on a busy machine. Started
                // from the frame it held, the video would run that much
                // behind the timeline (and the console, and the other
                // servers) for the rest of the show: it is taken up at the
                // timeline's own place instead. So is a video that holds any
                // other frame: one held at its end by an earlier pass, one
                // cued at its last frame that the check finds past its loop
                // point, one just reopened at its start.
                m->PlayFrom(cmdutil::LoopedPlace(clock, c.startTime, m->GetDuration(), tick));
                LOGTEXT::LogDebug("after play");
            } else if (m_nMainServer == 0) {
                // A start record that came while the clip was still being
                // opened starts it now that it is.
                if (m_syncStartPending.erase(c.handle) != 0) {
                    LOGTEXT::LogInfo("media %s started by an earlier start record", c.name.c_str());
                    m->PlayFrom(cmdutil::LoopedPlace(clock, c.startTime, m->GetDuration(), tick));
                }
            } else {
                // Every server, this one included, starts the media when the
                // record arrives. Repeated now and then until it plays, since
                // a lost record is never answered.
                const uint32_t now = platform::GetTickCount();
                {
                    std::lock_guard sent(m_csSyncResend);
                    auto it = m_syncStartSent.find(c.handle);
                    if (it != m_syncStartSent.end() && platform::TickDiff(now, it->second) < kSyncStartRepeatMs)
                        continue;
                    m_syncStartSent[c.handle] = now;
                }
                tagNETHEAD head;
                FillMediaStatusRecord(808, m, head);
                SendSyncHead(head, 16, 1);
            }
        } else if (t > c.endTime) {
            m_syncStartPending.erase(c.handle);
            if (c.state != kMediaPaused) {
                LOGTEXT::LogDebug("out of play time. media %s will pause. current pause time=%f", c.name.c_str(), t);
                m->Pause();
            }
        }
    }
}

void CMediaManager::StartTimelinePlayThread() {
    StopTimelinePlayThread();
    StartMediaLifeThread();
    m_nTimelineHold = 1;
    m_timelineManualEvent.Reset();
    const bool started = m_timeCheckThread.Start(
        [this](platform::StoppableThread& self) {
            LOGTEXT::LogInfo("enter media time check thread");
            ReloadDynamicMedia();
            for (;;) {
                if (platform::Event::WaitAny({&self.StopEvent(), &m_timelineManualEvent}, 10) >= 0) {
                    LOGTEXT::LogInfo("check thread wait signal");
                    LOGTEXT::LogInfo("leave media time check thread");
                    return;
                }
                MediaTimeCheckStep();
            }
        },
        "media time check");
    LOGTEXT::LogInfo("start timeline thread. h=%d.e=%d", started ? 1 : 0, 0);
}

void CMediaManager::StopTimelinePlayThread() {
    LOGTEXT::LogInfo("enter StopTimelinePlayThread");
    m_timelineManualEvent.Set();
    // A thread that misses the wait is logged and left to end on its own.
    m_timeCheckThread.Stop(2000, "terminate thread.dw=258");
    StopMediaLifeThread();
    LOGTEXT::LogInfo("leave StopPlayThread");
}

// ---- dynamic reload ----

std::vector<RECT> CMediaManager::OutputStageRects() {
    std::vector<RECT> outputs;
    std::lock_guard layout(m_csChannelLayout);
    if (m_pChannelLayout)
        for (const auto& ch : m_pChannelLayout->m_channels) outputs.push_back(ch->m_stageRect);
    return outputs;
}

bool CMediaManager::MediaOnOutput(const MediaCommon& c, const std::vector<RECT>& outputs) {
    return PathMeetsOutputs(c.baseStageRect, c.startTime, c.endTime, c.actions, outputs);
}

void CMediaManager::SetPlacedPath(MediaCommon& c, SpecialActionTable actions, bool onOutput) {
    auto shared = std::make_shared<const SpecialActionTable>(actions);
    c.actions = std::move(actions);
    c.pathActions = std::move(shared);
    c.onOutput = onOutput ? 1 : 0;
    ++c.pathVersion;
}

void CMediaManager::ReloadDynamicMedia() {
    // The outputs as they are now: every placed media's flag is worked out
    // again by the next pass (without waiting for one that runs).
    m_lifeOutputsKnown = false;
    WakeMediaLife();
}
