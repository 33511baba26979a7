// Placed media held open by place and time: a clip or still placed on the
// timeline is open only from shortly before its window (a still as long
// before as its decode and texture take) until the window ends, and only
// when it meets one of this server's outputs; otherwise it is closed and
// holds no decoder, thread, frame or texture (a still may keep its decoded
// picture while the memory budget has room). A pass decides
// under the media lock (quickly) and opens, cues and closes without it, on
// the media life thread, a few opens at a time.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "CommandUtil.h"
#include "core/FrameDue.h"
#include "core/MediaManager.h"
#include "core/MediaMemory.h"
#include "core/PlacedPath.h"
#include "platform/tick.h"
#include "util/Util.h"

namespace {

// Opens of one pass that run at once: a cut where several clips begin
// together has them all ready in about the time of one.
constexpr size_t kOpenersAtOnce = 4;
// A pass runs this often when nothing asks for one sooner.
constexpr uint32_t kLifePeriodMs = 50;
// A media whose file did not open is tried again after this long.
constexpr uint32_t kRetryMs = 5000;
// A clip before its window is taken back to its first frame when it stands
// further than this from it.
constexpr double kCueSlack = 0.02;

bool Managed(const MediaCommon& c) {
    return c.placementMode == 3 && (c.type == kMediaFileVideo || c.type == kMediaPicture);
}

bool IsOpen(IMedia* m) {
    return m->Common().type == kMediaFileVideo ? m->GraphState() != 0 : m->Common().state != kMediaNotLoaded;
}

bool SameRects(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const RECT& x, const RECT& y) {
               return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
           });
}

}  // namespace

bool CMediaManager::WantedOpen(const MediaCommon& c, double t) {
    if (!Managed(c)) return true;
    return c.onOutput != 0 && c.startTime - OpenAhead(c) <= t && t <= c.endTime;
}

void CMediaManager::WakeMediaLife() {
    if (m_lifeThread.Running())
        m_lifeWake.Set();
    else
        MediaLifePass();
}

void CMediaManager::StartMediaLifeThread() {
    if (m_lifeThread.Running()) return;
    m_lifeThread.Start(
        [this](platform::StoppableThread& self) {
            for (;;) {
                if (platform::Event::WaitAny({&self.StopEvent(), &m_lifeWake}, kLifePeriodMs) == 0) return;
                MediaLifePass();
            }
        },
        "media life");
}

void CMediaManager::StopMediaLifeThread() { m_lifeThread.Stop(); }

bool CMediaManager::LeaveLife(IMedia* media) {
    std::lock_guard life(m_csLife);
    m_lifeBusy.erase(media);
    auto it = std::find(m_lifeDoomed.begin(), m_lifeDoomed.end(), media);
    if (it == m_lifeDoomed.end()) return false;
    m_lifeDoomed.erase(it);
    return true;
}

void CMediaManager::OpenPlaced(IMedia* m, const std::string& name, int32_t layer, int32_t reserved, int32_t stereo,
                               double start, double end) {
    const uint32_t handle = m->Common().handle;
    const bool video = m->Common().type == kMediaFileVideo;
    // Logged when a clip first stays closed for a bound (or for another
    // reason than before), not at every pass that finds it so.
    auto refused = [&](const std::string& why) {
        {
            std::lock_guard life(m_csLife);
            std::string& last = m_lifeRefused[handle];
            if (last == why) return;
            last = why;
        }
        LOGTEXT::LogError("open video bound reached: %s; %s stays closed", why.c_str(), name.c_str());
    };
    std::string why;
    if (video && !OpenVideoFits(m, &why)) return refused(why);
    LOGTEXT::LogInfo("will reload media %s.", name.c_str());
    // Wanted on the wall now (a jump into its window): its decode goes
    // before those of media opened ahead of theirs.
    if (m_dTimelineTime.load() >= start) m->LoadAtOnce();
    bool ok = m->LoadResource(name, layer, reserved, stereo);
    if (ok && video) {
        // Opened meanwhile by others too: the first to find the budget
        // passed gives its room back.
        std::lock_guard bound(m_csLifeBound);
        if (!OpenVideoFits(m, &why)) {
            m->Close();
            LOGTEXT::LogInfo("reload media %s. ret=%d", name.c_str(), 0);
            return refused(why);
        }
    }
    LOGTEXT::LogInfo("reload media %s. ret=%d", name.c_str(), ok ? 1 : 0);
    {
        std::lock_guard life(m_csLife);
        m_lifeRefused.erase(handle);
        if (!ok) m_lifeRetryAt[handle] = platform::GetTickCount();
    }
    if (!ok || !video) return;
    // Opened at its first frame, which shows at its cut; within its window
    // (the timeline came to it by a jump, or stands in it) at the timeline's
    // place in it. At the window's very end that is its last frame, as a
    // time command gives it, not the first frame of a run that never comes.
    const double now = m_dTimelineTime.load();
    if (now > start) {
        const double target = cmdutil::WindowPosition(now, start, end, m->GetDuration());
        if (target > 0.001) m->SetPosition(target);
    }
}

void CMediaManager::MediaLifePass() {
    std::lock_guard pass(m_csLifePass);
    // Several passes a second mostly find nothing to do: its holds of the
    // media lock note nothing, and what it changes is noted below.
    const core::QuietHolds quiet;
    bool changed = false;

    // The on-output flags, when the outputs changed since they were worked
    // out (at start too): each path is looked at off the media lock.
    const std::vector<RECT> outputs = OutputStageRects();
    // Taken before the outputs are looked at: a reload asked for meanwhile
    // makes the next pass work them out again.
    const bool known = m_lifeOutputsKnown.exchange(true);
    if (!known || !SameRects(outputs, m_lifeOutputs)) {
        struct Path {
            IMedia* media;
            uint32_t handle;
            uint32_t version;
            MediaRectI base;
            double start, end;
            std::shared_ptr<const SpecialActionTable> actions;
        };
        std::vector<Path> paths;
        {
            std::lock_guard lock(m_csMedia);
            for (IMedia* m : m_mediaList) {
                MediaCommon& c = m->Common();
                if (c.placementMode != 3) continue;
                if (!c.pathActions && !c.actions.empty())
                    c.pathActions = std::make_shared<const SpecialActionTable>(c.actions);
                paths.push_back({m, c.handle, c.pathVersion, c.baseStageRect, c.startTime, c.endTime, c.pathActions});
            }
        }
        static const SpecialActionTable kNone;
        std::vector<int32_t> flags(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            const Path& p = paths[i];
            flags[i] = PathMeetsOutputs(p.base, p.start, p.end, p.actions ? *p.actions : kNone, outputs) ? 1 : 0;
        }
        {
            std::lock_guard lock(m_csMedia);
            std::unordered_map<IMedia*, uint32_t> listed;
            for (IMedia* m : m_mediaList) listed.emplace(m, m->Common().handle);
            for (size_t i = 0; i < paths.size(); ++i) {
                auto it = listed.find(paths[i].media);
                // A path changed meanwhile was worked out by its command.
                if (it == listed.end() || it->second != paths[i].handle) continue;
                MediaCommon& c = paths[i].media->Common();
                if (c.pathVersion == paths[i].version && c.onOutput != flags[i]) {
                    c.onOutput = flags[i];
                    changed = true;
                }
            }
        }
        m_lifeOutputs = outputs;
    }

    // A clip that grew past what was left: pictures kept only for later
    // give their room back first.
    if (mediamemory::Held() > mediamemory::Limit() && mediamemory::Kept() > 0) DropKeptPictures(0);

    struct Job {
        IMedia* media;
        std::string name;
        int32_t layer, reserved, stereo;
        double start, end;
    };
    std::vector<Job> closes, opens, cues;
    const double t = m_dTimelineTime.load();
    const uint32_t tick = platform::GetTickCount();
    {
        std::lock_guard lock(m_csMedia);
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            if (!Managed(c) || m_lifeBusy.count(m)) continue;
            // A still opens as long before its window as its decode and
            // texture take, as it knows them now.
            if (c.type == kMediaPicture) m->Common().readyAhead = m->ReadyAheadSeconds();
            const bool open = IsOpen(m);
            const bool want = WantedOpen(c, t);
            auto job = [&] { return Job{m, c.name, c.layer, m->LoadReserved(), c.stereoFormat, c.startTime, c.endTime}; };
            if (open && (!want || m->PastMemoryBound())) {
                closes.push_back(job());
            } else if (!open && want) {
                auto failed = m_lifeRetryAt.find(c.handle);
                if (failed != m_lifeRetryAt.end()) {
                    if (platform::TickDiff(tick, failed->second) < kRetryMs) continue;
                    m_lifeRetryAt.erase(failed);
                }
                opens.push_back(job());
            } else if (open && want && c.type == kMediaFileVideo && m->GraphState() == 2 && t < c.startTime &&
                       (c.state == kMediaPlaying || std::fabs(m->GetPosition()) > kCueSlack)) {
                // Before its window again (the timeline was taken back): at
                // its first frame, so that no frame of an earlier pass shows
                // at its cut.
                cues.push_back(job());
            } else if (!open && !want) {
                m_lifeRefused.erase(c.handle);
            }
        }
        for (const auto* list : {&closes, &opens, &cues})
            for (const Job& j : *list) m_lifeBusy.insert(j.media);
    }

    // Those that should not be open are closed first: what they free may
    // let the others open.
    for (const Job& j : closes) {
        j.media->Close();
        LOGTEXT::LogInfo("close media. %s", j.name.c_str());
    }
    for (const Job& j : cues) {
        j.media->Pause();
        j.media->SetPosition(0.0);
    }
    // The soonest window first.
    std::stable_sort(opens.begin(), opens.end(), [](const Job& a, const Job& b) { return a.start < b.start; });
    std::atomic<size_t> next{0};
    auto opener = [&] {
        for (size_t i = next++; i < opens.size(); i = next++) {
            const Job& j = opens[i];
            OpenPlaced(j.media, j.name, j.layer, j.reserved, j.stereo, j.start, j.end);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < std::min(opens.size(), kOpenersAtOnce); ++i) {
        try {
            helpers.emplace_back(opener);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one opens the rest
        }
    }
    opener();
    for (std::thread& h : helpers) h.join();

    std::vector<IMedia*> doomed;
    for (const auto* list : {&closes, &opens, &cues})
        for (const Job& j : *list)
            if (LeaveLife(j.media)) doomed.push_back(j.media);
    {
        std::lock_guard lock(m_csMedia);
        changed = changed || m_render.dynamicReloadDone != 1;
        m_render.dynamicReloadDone = 1;
    }
    // Removed while they were worked on; their handles went with the removal.
    for (IMedia* m : doomed) delete m;
    if (changed || !closes.empty() || !opens.empty() || !cues.empty()) core::NotePictureChange();
}
