// The media command family (codes 501 to 541): loading, adding, updating and
// removing media, transport, volume, visibility, play rate, the console's
// timeline position and the background picture.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "CommandUtil.h"
#include "core/CommandEntry.h"
#include "core/MediaInfoRecord.h"
#include "core/MediaManager.h"
#include "core/PlacedPath.h"
#include "core/SpecialActions.h"
#include "platform/ini.h"
#include "platform/packed.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/tick.h"
#include "util/LogBounds.h"
#include "util/Util.h"

namespace {

void Sleep(uint32_t ms) {
    if (ms) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int32_t IntAt(const tagNETHEAD& head, size_t offset) { return platform::ReadAt<int32_t>(&head, offset); }
double RealAt(const tagNETHEAD& head, size_t offset) { return platform::ReadAt<double>(&head, offset); }
uint32_t HandleOf(const tagNETHEAD& head) { return static_cast<uint32_t>(IntAt(head, 4)); }

bool IsVideo(const IMedia* m) { return m->Common().type == kMediaFileVideo; }
bool IsReadyVideo(const IMedia* m) { return IsVideo(m) && m->GraphState() == 2; }

// The body as text, up to its first NUL; it stays in the request's buffer.
std::string_view BodyText(const uint8_t* body, uint32_t length) {
    if (!body || length == 0) return {};
    const char* p = reinterpret_cast<const char*>(body);
    return std::string_view(p, strnlen(p, length));
}

// A refusal in the answer: +4 0, the reason at +8 and its text, as the add
// answers it, so the console can name the media and why.
void RefuseInReply(tagNETHEAD& reply, int32_t reason, const std::string& why) {
    reply.intParam[0] = 0;
    reply.intParam[1] = reason;
    platform::StoreGbkField(reply.textParam, sizeof reply.textParam, why);
}

std::vector<uint8_t> RecordBytes(IMedia& media) {
    MediaInfoRecord record;
    FillMediaInfoRecord(record, media);
    std::vector<uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

std::vector<uint8_t> TextBytes(const std::string& utf8) {
    const std::string gbk = platform::Utf8ToGbk(utf8);
    return std::vector<uint8_t>(gbk.begin(), gbk.end());
}

using cmdutil::WindowPosition;

// How far a playing clip may be from the place a timeline position names
// and still be left to play on, in frames: within it, its clock is only
// taken to the place.
constexpr double kInPlaceFrames = 2.0;
// Threads that move the clips of a timeline position, at least (one a
// processor beyond that). Each waits for its clip's seek to land before it
// moves the next: a seek decodes from the keyframe before its place, and
// hundreds of clips seeking at once would take every processor from the
// commands and the wall.
constexpr size_t kPositionWorkers = 4;
// How often a mover looks whether its clip's seek has landed.
constexpr uint32_t kLandingPollMs = 5;

double FrameTimeOf(IMedia* m) {
    const double frame = m->FrameTime();
    return frame > 0.0 && std::isfinite(frame) ? frame : 0.04;
}

// Seconds between two places of a clip, the short way round its loop point
// (a clip that loops is as near its start from its last frame as from its
// first).
double PlaceDistance(double a, double b, double duration) {
    const double d = std::fabs(a - b);
    if (!(duration > 0.0) || !std::isfinite(d)) return d;
    const double wrapped = std::fmod(d, duration);
    return std::min(wrapped, duration - wrapped);
}

}  // namespace

void FillMediaInfoRecord(MediaInfoRecord& record, IMedia& media) {
    std::memset(&record, 0, sizeof record);
    const MediaCommon& c = media.Common();
    record.index = c.layer;
    record.reserved = media.LoadReserved();
    platform::StoreGbkField(record.name, sizeof record.name, c.name);
    float left = 0, right = 0, bottom = 0, top = 0;
    media.GetTexRect(left, right, bottom, top);
    record.texTop = top;
    record.texLeft = left;
    record.texRight = right;
    record.texBottom = bottom;
    record.state = c.state;
    record.type = c.type;
    int32_t width = 0, height = 0;
    float aspect = 0.0f;
    media.FrameShape(width, height, aspect);
    record.aspect = aspect;
    record.width = width;
    record.height = height;
    record.handle = c.handle;
    float a = 1.0f, b = 1.0f, cc = 1.0f, d = 1.0f;
    media.GetViewRect(a, b, cc, d);
    record.view4 = d;
    record.view1 = a;
    record.view2 = b;
    record.view3 = cc;
}

IMedia* CMediaManager::ListedMedia(uint32_t handle) {
    if (handle == 0) return nullptr;
    IMedia* media = FindMediaByHandle(handle);
    if (!media) return nullptr;
    std::lock_guard lock(m_csMedia);
    return std::find(m_mediaList.begin(), m_mediaList.end(), media) != m_mediaList.end() ? media : nullptr;
}

bool CMediaManager::KeyPointsFit(size_t points, const IMedia* replaced, std::string* why) {
    size_t others = 0;
    {
        std::lock_guard lock(m_csMedia);
        for (const IMedia* m : m_mediaList)
            if (m != replaced) others += KeyPointCount(m->Common().actions);
    }
    if (others + points <= kMaxServerKeyPoints) return true;
    if (why)
        *why = "special actions of all media would hold " + std::to_string(others + points) + " key points, at most " +
               std::to_string(kMaxServerKeyPoints);
    return false;
}

namespace {

// The media a command addresses: the one of a non-zero handle, or every
// media for 0. Under the media lock. False when a non-zero handle names no
// listed media.
template <class Fn>
bool ForAddressed(CMediaManager& core, uint32_t handle, Fn&& fn) {
    std::lock_guard lock(core.m_csMedia);
    if (handle == 0) {
        for (IMedia* m : std::vector<IMedia*>(core.m_mediaList)) fn(m);
        return true;
    }
    IMedia* m = core.ListedMedia(handle);
    if (!m) return false;
    fn(m);
    return true;
}

// Position worker of the timeline position command: puts a clip in its
// window at the place the command names, without any lock the render loop
// takes (the command marks the clip busy, so that it outlives a removal
// meanwhile). The console sends its own time now and then while the show
// plays (a round sends one after every media), and a peer may send the same
// time again and again: a clip already where that time puts it is left
// alone, standing or playing, since a seek would hold its picture while it
// decodes its way back to where it was. A playing clip a frame or two off (a
// server that came back, a console's time a little off ours) has its clock
// taken to the place, so the walls end within a frame of each other; only a
// clip further off, or stopped, is paused, let settle and sought.
struct PositionJob {
    IMedia* media = nullptr;
    int32_t tag = 0;
    double start = 0.0, end = 0.0;  // its window
    double time = 0.0;              // the timeline's time
    bool running = false;           // the timeline runs on its clock
    RunningPlace clock;
    uint32_t pauseMs = 0, settleMs = 0, afterMs = 0;
};

// A clip's move to the timeline at `time` (the clock, while running).
PositionJob MoveJob(const CMediaManager& core, IMedia* m, double time, bool running, const RunningPlace& clock) {
    PositionJob job;
    job.media = m;
    job.tag = 200;
    job.start = m->Common().startTime;
    job.end = m->Common().endTime;
    job.time = time;
    job.running = running;
    job.clock = clock;
    job.pauseMs = core.m_nWorkerPauseMs;
    job.settleMs = core.m_nWorkerSettleMs;
    job.afterMs = core.m_nWorkerAfterMs;
    return job;
}

// What a clip in its window needs to stand (or run) at `position`.
enum class Move { Leave, Retime, Cue };

Move MoveFor(IMedia* m, double position, double duration, bool running) {
    const double frame = FrameTimeOf(m);
    const double at = m->GetPosition();
    const int32_t state = m->Common().state;
    if (state == kMediaPlaying && running) {
        // A playing clip loops: it is as near its start from its last frame
        // as from its first.
        const double off = PlaceDistance(at, position, duration);
        if (off <= frame / 2) return Move::Leave;
        if (off > kInPlaceFrames * frame) return Move::Cue;
        // Near only across its loop point, the end of its run takes it
        // round, which a clock taken to the place would not.
        return std::fabs(at - position) > kInPlaceFrames * frame ? Move::Leave : Move::Retime;
    }
    // A standing clip shows the frame at its place, its first frame however
    // near its last it is round its loop point.
    return state == kMediaPaused && std::fabs(at - position) <= frame / 2 ? Move::Leave : Move::Cue;
}

// What the job's clip needs to stand (or run) where the timeline puts it now.
struct PlannedMove {
    Move move = Move::Leave;
    double position = 0.0, duration = 0.0;
    uint32_t tick = 0;
};
PlannedMove PlanMove(const PositionJob& job) {
    IMedia* m = job.media;
    PlannedMove plan;
    plan.duration = m->GetDuration();
    // Running, the time has moved on since it was set: where the clip
    // should be is read from the clock as its own place is.
    plan.tick = platform::GetTickCount();
    const double now = job.running ? job.clock.At(plan.tick) : job.time;
    plan.position = WindowPosition(now, job.start, job.end, plan.duration);
    plan.move = MoveFor(m, plan.position, plan.duration, job.running);
    return plan;
}

void CarryOutMove(const PositionJob& job, const PlannedMove& plan) {
    IMedia* m = job.media;
    switch (plan.move) {
    case Move::Leave:
        break;
    case Move::Retime:
        LOGTEXT::LogDebug("%d retimes %s to pos %f", static_cast<int>(m->Common().handle), m->Common().name.c_str(),
                          plan.position);
        m->Retime(cmdutil::LoopedPlace(job.clock, job.start, plan.duration, plan.tick));
        break;
    case Move::Cue:
        if (m->Common().state == kMediaPlaying) {
            m->Pause();
            Sleep(job.pauseMs);
        } else if (m->Common().state == kMediaStopped) {
            // A stopped video shows nothing: cued paused, it shows the
            // frame at the new position, as the console does after a stop.
            m->Pause();
        }
        Sleep(job.settleMs);
        LOGTEXT::LogDebug("%d will set %s to pos %f", static_cast<int>(m->Common().handle), m->Common().name.c_str(),
                          plan.position);
        m->SetPosition(plan.position);
        Sleep(job.afterMs);
        LOGTEXT::LogDebug("%d setpos ok", static_cast<int>(m->Common().handle));
        break;
    }
}

// Whether the move sought the clip.
bool SetMediaPositionWorker(PositionJob& job) {
    if (job.tag != 200 || !IsReadyVideo(job.media)) return false;
    const PlannedMove plan = PlanMove(job);
    CarryOutMove(job, plan);
    return plan.move == Move::Cue;
}

}  // namespace

int32_t CMediaManager::OnMediaCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                      tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    const uint32_t code = head.command;
    const uint32_t handle = HandleOf(head);
    const bool sync = m_nSyncMediaEnable != 0;
    const bool isMain = m_nMainServer != 0;
    auto setResult = [&](int32_t v) { reply.intParam[0] = v; };

    switch (code) {
    case 501: {
        std::lock_guard lock(m_csMedia);
        std::vector<uint8_t> bytes;
        int32_t count = 0;
        for (IMedia* m : m_mediaList) {
            if (m->Common().placementMode == 1) continue;
            const std::vector<uint8_t> rec = RecordBytes(*m);
            bytes.insert(bytes.end(), rec.begin(), rec.end());
            ++count;
        }
        setResult(count);
        if (count > 0) cmdutil::SetReplyBody(reply, replyBody, std::move(bytes));
        break;
    }
    case 503: {
        const int32_t type = IntAt(head, 4);
        const std::string name = cmdutil::HeadText(head);
        IMedia* m = LoadMedia(type, name, type == kMediaCapture ? &name : nullptr);
        if (!m) {
            setResult(0);
            break;
        }
        {
            std::lock_guard lock(m_csMedia);
            m_mediaList.push_back(m);
        }
        SaveMediaList();
        setResult(1);
        cmdutil::SetReplyBody(reply, replyBody, RecordBytes(*m));
        break;
    }
    case 504: {
        const int32_t type = IntAt(head, 4);
        const std::string name = cmdutil::HeadText(head);
        if (sync && type == 0) {
            if (!isMain) break;
            SyncMediaInfo info;
            info.name = name;
            BroadcastSyncCommand(info, 10);
            if (IMedia* m = SyncUpdateMedia(name, 0, 0)) {
                std::lock_guard lock(m_csMedia);
                setResult(1);
                cmdutil::SetReplyBody(reply, replyBody, RecordBytes(*m));
            }
            break;
        }
        LOGTEXT::LogInfo("addmedia.type=%d,name=%s,pos=%0.3f,%0.3f,%0.3f,%0.3f", type, name.c_str(), RealAt(head, 44),
                         RealAt(head, 52), RealAt(head, 60), RealAt(head, 68));
        IMedia* m = LoadMedia(type, name, type == kMediaCapture ? &name : nullptr);
        if (!m) break;
        {
            std::lock_guard lock(m_csMedia);
            m_mediaList.push_back(m);
        }
        SaveMediaList();
        setResult(1);
        cmdutil::SetReplyBody(reply, replyBody, RecordBytes(*m));
        break;
    }
    case 505:
        OnSwitchMedia(head, reply, replyBody);
        break;
    case 506:
    case 507:
    case 508: {
        static const char* const kText[3][5] = {
            {"开始处理播放命令", "播放命令-同步", "播放命令-服务器广播同步命令", "结束处理播放命令", "结束处理播放命令"},
            {"开始处理暂停命令", "暂停命令-同步", "暂停命令-服务器广播同步命令", "结束处理播暂停命令",
             "结束处理暂停命令"},
            {"开始处理停止命令", "停止命令-同步", "停止命令-服务器广播同步命令", "结束处理播停止命令",
             "结束处理停止命令"},
        };
        const int k = static_cast<int>(code - 506);
        const int32_t state = k + 1;  // 1 play, 2 pause, 3 stop
        LOGTEXT::LogInfo("%s", kText[k][0]);
        if (sync) {
            LOGTEXT::LogInfo("%s", kText[k][1]);
            setResult(1);
            if (isMain) {
                LOGTEXT::LogInfo("%s", kText[k][2]);
                IMedia* target = nullptr;
                if (handle != 0) {
                    target = ListedMedia(handle);
                    if (!target) setResult(0);
                }
                if (handle == 0 || target) {
                    // The slaves start, pause or stop when the record
                    // reaches them: it leaves before media.bak is written,
                    // which may take tens of milliseconds on a busy disk
                    // and would put every slave behind by as much.
                    const bool changed = ApplyMediaPlayState(target, state, -1);
                    SyncMediaInfo info;
                    int32_t result = 0;
                    const bool known = GetCurrentVideoStatus(info, result);
                    // The position and clock read are those of the video
                    // the record names: a slave starts it where this one
                    // is when it takes the record up, however late.
                    bool scheduled = false;
                    {
                        std::lock_guard lock(m_csMedia);
                        std::lock_guard current(m_csCurrentVideo);
                        if (IMedia* v = target ? target : m_pCurrentVideo) {
                            info.name = std::string(platform::LastComponent(v->Common().name));
                            v->GetViewRect(info.rect[0], info.rect[1], info.rect[2], info.rect[3]);
                            uint32_t clockMs = 0;
                            scheduled = known && v == m_pCurrentVideo && v->Common().state == kMediaPlaying &&
                                        v->ClockTimeMs(clockMs);
                        }
                    }
                    info.value1 = state;
                    int32_t bits = 0x02;
                    if (state == kMediaPlaying) {
                        info.value4 = 100;
                        bits |= 0x80;
                        if (scheduled) bits |= 0x400;
                    } else if (state == kMediaPaused) {
                        bits |= 0x04;
                    }
                    BroadcastSyncCommand(info, bits);
                    if (changed) SaveMediaList();
                }
            }
            LOGTEXT::LogInfo("%s", kText[k][3]);
            break;
        }
        bool changed = false;
        bool addressed = false;
        {
            std::lock_guard lock(m_csMedia);
            addressed = ForAddressed(*this, handle, [&](IMedia* m) {
                if (m->Common().state == state) return;
                if (state == kMediaPlaying)
                    m->Play();
                else if (state == kMediaPaused)
                    m->Pause();
                else
                    m->Stop();
                changed = true;
            });
            if (handle == 0) addressed = !m_mediaList.empty();
        }
        if (changed) SaveMediaList();
        setResult(addressed ? 1 : 0);
        LOGTEXT::LogInfo("%s", kText[k][4]);
        break;
    }
    case 509: {
        IMedia* target = handle ? ListedMedia(handle) : nullptr;
        if (handle != 0 && !target) break;
        if (sync && isMain) {
            SyncMediaInfo info;
            if (target) info.name = std::string(platform::LastComponent(target->Common().name));
            BroadcastSyncCommand(info, 16);
        }
        RemoveMedia(target);
        setResult(1);
        break;
    }
    case 510:
    case 511:
    case 512:
    case 513: {
        const int32_t value = IntAt(head, 8);
        const bool addressed = ForAddressed(*this, handle, [&](IMedia* m) {
            if (!IsVideo(m)) return;
            int64_t v = 0;
            if (code == 510)
                v = value != 0 ? 0 : 100;
            else if (code == 511)
                v = int64_t{m->GetVolume()} + value;
            else if (code == 512)
                v = int64_t{m->GetVolume()} - value;
            else
                v = value;
            // A step from the wire may be any number: kept in 0..100 before
            // it reaches the player.
            m->SetVolume(static_cast<int32_t>(std::clamp<int64_t>(v, 0, 100)));
        });
        if (!addressed) break;
        SaveMediaList();
        setResult(1);
        break;
    }
    case 515: {
        if (handle == 0 || !ListedMedia(handle)) break;
        SaveMediaList();
        setResult(1);
        break;
    }
    case 516: {
        std::lock_guard lock(m_csMedia);
        IMedia* m = handle ? ListedMedia(handle) : nullptr;
        if (!m) {
            std::lock_guard current(m_csCurrentVideo);
            if (handle == 0 && m_pCurrentVideo &&
                std::find(m_mediaList.begin(), m_mediaList.end(), m_pCurrentVideo) != m_mediaList.end())
                m = m_pCurrentVideo;
        }
        if (!m) break;
        setResult(1);
        reply.realParam[0] = m->GetPosition();
        reply.realParam[1] = m->GetDuration();
        break;
    }
    case 517:
    case 518:
    case 519: {
        const double value = RealAt(head, 44);
        if (!std::isfinite(value)) break;  // no position to go to
        if (code != 517 && !(value >= 0.001)) {
            setResult(1);
            break;
        }
        if (sync && !isMain) {
            // A synchronised slave moves with the main server's records, as
            // it plays and pauses with them: a local seek would put it out
            // of step until the next correction.
            LOGTEXT::LogInfo("seek command %u left to the main server", code);
            setResult(1);
            break;
        }
        auto target = [&](IMedia* m) {
            const double p = code == 517 ? value : code == 518 ? m->GetPosition() + value : m->GetPosition() - value;
            return std::max(0.0, p);
        };
        const bool addressed = ForAddressed(*this, handle, [&](IMedia* m) {
            if (!IsVideo(m)) return;
            const double p = target(m);
            m->SetPosition(p);
            if (sync && isMain) {
                SyncMediaInfo info;
                info.name = std::string(platform::LastComponent(m->Common().name));
                info.position = std::llround(p * 1e7);
                info.value1 = m->Common().state;
                BroadcastSyncCommand(info, 0x04);
            }
        });
        setResult(addressed ? 1 : 0);
        break;
    }
    case 520: {
        const std::string text = VideoFileText();
        setResult(1);
        if (!text.empty()) cmdutil::SetReplyBody(reply, replyBody, TextBytes(text));
        break;
    }
    case 521: {
        std::string text;
        {
            std::lock_guard lock(m_csMedia);
            for (size_t i = 0; i < m_mediaList.size(); ++i)
                text += std::to_string(i) + ":" + m_mediaList[i]->Common().name + "\r\n";
        }
        setResult(1);
        if (!text.empty()) cmdutil::SetReplyBody(reply, replyBody, TextBytes(text));
        break;
    }
    case 522: {
        std::vector<MY_MONITORINFO> monitors;
        Displays().EnumDisplays(monitors);
        const std::string text = XMLOPER::EncodeMonitorInfo(monitors);
        setResult(1);
        if (!text.empty()) cmdutil::SetReplyBody(reply, replyBody, TextBytes(text));
        break;
    }
    case 524:
        // Refused (and logged) unless the folder is one a media folder may be.
        RefreshMediaFileLists(cmdutil::HeadText(head));
        break;
    case 525: {
        m_bTransientBmp = false;
        m_strBmpFilePath = cmdutil::HeadText(head);
        ReloadBackgroundImage();
        if (IntAt(head, 4) != 0) {
            const bool ok = platform::WritePrivateProfileString("Setting", "BmpFilePath", m_strBmpFilePath.c_str(),
                                                                m_strConfigPath.c_str());
            setResult(ok ? 1 : 0);
        }
        break;
    }
    case 526: {
        std::lock_guard lock(m_csMedia);
        if (IMedia* m = ListedMedia(handle)) {
            m->SetViewRect(static_cast<float>(RealAt(head, 44)), static_cast<float>(RealAt(head, 52)),
                           static_cast<float>(RealAt(head, 60)), static_cast<float>(RealAt(head, 68)));
            setResult(1);
        }
        break;
    }
    // The reply's +8 is the reason of a refusal (its text beside it): none
    // unless one is given, whatever the request carried there.
    case 528:
        reply.intParam[1] = kLoadOk;
        OnAddTimelineMedia(head, body, bodyLength, reply);
        break;
    case 529: {
        if (IMedia* m = ListedMedia(handle)) RemoveMedia(m);
        break;
    }
    case 530:
        reply.intParam[1] = kLoadOk;
        OnUpdateTimelineMedia(head, body, bodyLength, reply);
        break;
    case 531:
        stopalltask();
        RemoveMedia(nullptr);
        break;
    case 532:
        OnSetCurrentTimeline(RealAt(head, 44));
        break;
    case 533: {
        reply.intParam[1] = kLoadOk;
        // Parsed before any lock the render loop takes, and bounded: a peer's
        // text costs the same to refuse whatever its size.
        SpecialActionTable parsed;
        std::string why;
        ParseSpecialActions(BodyText(body, bodyLength), parsed, &why);
        if (why.empty()) {
            // Where the new path goes is worked out without the media lock.
            MediaRectI base;
            double start = 0.0, stop = 0.0;
            uint32_t version = 0;
            {
                std::lock_guard lock(m_csMedia);
                IMedia* m = ListedMedia(handle);
                if (!m) break;
                base = m->Common().baseStageRect;
                start = m->Common().startTime;
                stop = m->Common().endTime;
                version = m->Common().pathVersion;
            }
            const bool onOutput = PathMeetsOutputs(base, start, stop, parsed, OutputStageRects());
            {
                std::lock_guard lock(m_csMedia);
                IMedia* m = ListedMedia(handle);
                if (!m || m->Common().pathVersion != version) break;
                if (KeyPointsFit(KeyPointCount(parsed), m, &why)) SetPlacedPath(m->Common(), std::move(parsed), onOutput);
            }
            if (why.empty()) WakeMediaLife();
        }
        if (!why.empty()) {
            LOGTEXT::LogError("special actions of media %u refused: %s", handle, why.c_str());
            RefuseInReply(reply, kLoadActionBound, why);
        }
        break;
    }
    case 534:
    case 535:
    case 536: {
        static const char* const kIn[3] = {"Kestrane_Play is in。 multicast %d,%d", "Kestrane_Stop is in",
                                           "Kestrane_Pause is in"};
        static const char* const kOut[3] = {"Kestrane_Play is over", "Kestrane_Stop is over",
                                            "Kestrane_Pause is over"};
        const int k = static_cast<int>(code - 534);
        if (k == 0)
            LOGTEXT::LogInfo(kIn[0], m_nSyncMediaEnable, m_nMainServer);
        else
            LOGTEXT::LogInfo("%s", kIn[k]);
        if (sync && isMain) {
            static const uint32_t kRecord[3] = {808, 810, 809};
            tagNETHEAD record;
            FillMediaStatusRecord(kRecord[k], nullptr, record);
            SendSyncHead(record, 16, 1);
        } else if (k == 0) {
            SetTimelineState(1);
        } else {
            SetTimelineState(k == 1 ? 3 : 2);
        }
        LOGTEXT::LogInfo("%s", kOut[k]);
        break;
    }
    case 537: {
        const int32_t mute = IntAt(head, 8);
        LOGTEXT::LogDebug("Mute in. bMute=%d", mute);
        const bool addressed = ForAddressed(*this, handle, [&](IMedia* m) {
            if (!IsVideo(m)) return;
            m->SetVolume(mute ? 0 : 100);
            LOGTEXT::LogDebug("media %s setvolume mute=%d", m->Common().name.c_str(), mute);
        });
        LOGTEXT::LogDebug("Mute off. ");
        setResult(addressed ? 1 : 0);
        break;
    }
    case 538: {
        const int32_t hide = IntAt(head, 8);
        ForAddressed(*this, handle, [&](IMedia* m) {
            m->Common().visible = hide == 0 ? 1 : 0;
            LOGTEXT::LogDebug("media %s set hide=%d", m->Common().name.c_str(), hide);
        });
        break;
    }
    case 541: {
        const double rate = RealAt(head, 44);
        // A rate that is not a positive number would stall or reverse the
        // player: refused.
        if (!(rate > 0.0) || !std::isfinite(rate)) break;
        // The timeline's own clock must keep pace with its videos, or the
        // videos it starts later come in behind the console.
        if (handle == 0) SetTimelineRate(rate);
        ForAddressed(*this, handle, [&](IMedia* m) {
            if (!IsVideo(m)) return;
            m->SetPlayRate(rate);
            LOGTEXT::LogDebug("media %s set playrate=%f", m->Common().name.c_str(), rate);
        });
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---- switch media (505) ----

void CMediaManager::OnSwitchMedia(const tagNETHEAD& head, tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    const int32_t type = IntAt(head, 4);
    const bool play = IntAt(head, 8) != 0;
    const std::string name = cmdutil::HeadText(head);
    const std::string device = std::to_string(IntAt(head, 12));
    StopTaskThread(10000, "reset等待任务线程无信号，强制终止");

    if (m_nSyncMediaEnable != 0 && type == 0) {
        if (m_nMainServer == 0) return;
        SyncMediaInfo info;
        info.name = name;
        info.value1 = play ? 1 : 2;
        IMedia* m = SyncUpdateMedia(name, play ? 1 : 2, 0);
        if (!m) {
            BroadcastSyncCommand(info, 16);
            return;
        }
        if (play && IsVideo(m)) info.value2 = static_cast<int32_t>(m->GetSyncTime());
        BroadcastSyncCommand(info, play ? 32 : 2);
        if (play) SetMediaPlayState(m, kMediaPlaying, -1);
        std::lock_guard lock(m_csMedia);
        reply.intParam[0] = 1;
        cmdutil::SetReplyBody(reply, replyBody, RecordBytes(*m));
        return;
    }

    LOGTEXT::LogInfo("ResetMedia");
    reply.intParam[0] = 0;
    IMedia* fresh = nullptr;
    if (!name.empty()) {
        fresh = LoadMedia(type, name, type == kMediaCapture ? &device : nullptr);
        // A name that does not load leaves the wall as it is: only an empty
        // name clears it.
        if (!fresh) {
            m_nLastTransportTick = platform::GetTickCount();
            return;
        }
    }
    m_nLastTransportTick = platform::GetTickCount();
    // The render loop holds the media lock for each frame it draws, and a
    // fresh server's first frames take seconds on a software driver: the
    // switch takes the lock twice, not once for each step.
    {
        std::lock_guard lock(m_csMedia);
        DropMedia(nullptr);
        if (fresh) {
            m_mediaList.push_back(fresh);
            if (IsVideo(fresh)) SetCurrentVideo(fresh, 0);
        }
    }
    if (!fresh) {
        SaveMediaList();
        return;
    }
    if (play) fresh->Play();
    std::lock_guard lock(m_csMedia);
    SaveMediaList();
    reply.intParam[0] = 1;
    cmdutil::SetReplyBody(reply, replyBody, RecordBytes(*fresh));
}

// ---- timeline media (528, 530, 532) ----

void CMediaManager::SortByLayer() {
    // Drawn in list order: lower layers first, in the order added within one.
    std::stable_sort(m_mediaList.begin(), m_mediaList.end(),
                     [](IMedia* a, IMedia* b) { return a->Common().layer < b->Common().layer; });
}

void CMediaManager::OnAddTimelineMedia(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                       tagNETHEAD& reply) {
    LOGTEXT::LogDebug("enter AddMedia cmd");
    const int32_t type = IntAt(head, 4);
    const int32_t layer = IntAt(head, 8);
    const MediaRectI rect{IntAt(head, 20), IntAt(head, 24), IntAt(head, 28), IntAt(head, 32)};
    const double start = RealAt(head, 44);
    const double stop = RealAt(head, 52);
    std::string name = cmdutil::HeadText(head);

    // A refusal names its reason in the answer (+8 and the text), so the
    // console can tell the operator which media did not go and why.
    auto refuse = [&](int32_t reason, const std::string& why) {
        reply.intParam[0] = 0;
        reply.intParam[1] = reason;
        platform::StoreGbkField(reply.textParam, sizeof reply.textParam, why);
        LOGTEXT::LogDebug("leave AddMedia cmd");
    };
    if (!std::isfinite(start) || !std::isfinite(stop)) {
        LOGTEXT::LogError("AddMedia refused: time window %f..%f", start, stop);
        return refuse(kLoadBadRequest, "time window not taken");
    }
    if (type == kMediaFileVideo || type == kMediaPicture) {
        // The console names a file by its name (or by a path of its own
        // folder): the file of that name in this server's media folder.
        const auto inFolder = MediaFolderFile(name);
        if (!inFolder) {
            LOGTEXT::LogError("AddMedia refused: name %s", name.c_str());
            return refuse(kLoadBadRequest, "name not taken");
        }
        name = *inFolder;
    }
    // The special actions are parsed before the media is loaded and outside
    // every lock: a text past the bounds is refused before it costs more.
    const std::string_view actions = BodyText(body, bodyLength);
    SpecialActionTable parsed;
    if (!actions.empty()) {
        std::string why;
        ParseSpecialActions(actions, parsed, &why);
        if (why.empty()) KeyPointsFit(KeyPointCount(parsed), nullptr, &why);
        if (!why.empty()) {
            LOGTEXT::LogError("AddMedia refused: %s: %s", name.c_str(), why.c_str());
            return refuse(kLoadActionBound, why);
        }
        LOGTEXT::LogInfo("action=%s", LOGTEXT::Field(actions).c_str());
    }
    std::string device;
    if (type == kMediaCapture) device = std::to_string(std::atoi(name.c_str()));

    // Where and when it shows is worked out before anything is locked: a
    // clip or still that does not show soon is only checked to load and is
    // held closed (a clip is opened and closed again, which tells its frame
    // size), so only those that show count against the media memory.
    const bool onOutput = PathMeetsOutputs(rect, start, stop, parsed, OutputStageRects());
    MediaCommon placed;
    placed.type = type;
    placed.placementMode = 3;
    placed.startTime = start;
    placed.endTime = stop;
    placed.onOutput = onOutput ? 1 : 0;
    // A still's header is read here and its decode left to the media life,
    // which opens it as long before its window as that takes, once it is
    // held to the budget below.
    const bool openNow = type != kMediaPicture && WantedOpen(placed, m_dTimelineTime.load());
    int32_t refusal = kLoadOk;
    std::string why;
    IMedia* m = LoadMedia(type, name, type == kMediaCapture ? &device : nullptr, &refusal, &why, true, !openNow);
    if (!m) return refuse(refusal, why);
    MediaCommon& c = m->Common();
    c.readyAhead = m->ReadyAheadSeconds();
    c.placementMode = 3;
    c.origin = CommandOrigin();
    c.layer = layer;
    c.startTime = start;
    c.endTime = stop;
    c.baseStageRect = rect;
    c.stageRect = rect;
    c.visible = 1;
    SetPlacedPath(c, std::move(parsed), onOutput);
    // A clip on an output must fit beside the clips placed to play with it,
    // and, open now, beside those open now.
    if (c.type == kMediaFileVideo && onOutput &&
        (!PlaysTogetherFits(m, CountedClipBytes(m), start, stop, &why) || (openNow && !OpenVideoFits(m, &why)))) {
        LOGTEXT::LogError("open video bound reached: %s; %s refused", why.c_str(), name.c_str());
        DestroyMediaObject(m);
        return refuse(kLoadOpenVideoBound, "open video bound reached: " + why);
    }
    // A still on an output likewise, with the stills and clips placed to
    // show with it (its decoded picture and texture, once per file).
    if (c.type == kMediaPicture && onOutput && !PlaysTogetherFits(m, CountedPictureBytes(m), start, stop, &why)) {
        LOGTEXT::LogError("%s; %s refused", why.c_str(), name.c_str());
        DestroyMediaObject(m);
        return refuse(kLoadOpenVideoBound, why);
    }
    reply.intParam[0] = static_cast<int32_t>(c.handle);

    {
        std::lock_guard lock(m_csMedia);
        m_mediaList.push_back(m);
        SortByLayer();
    }
    WakeMediaLife();

    const double t = m_dTimelineTime;
    if (IsReadyVideo(m) && start <= t && t <= stop) {
        const double target = WindowPosition(t, start, stop, m->GetDuration());
        const double old = m->GetPosition();
        if (std::fabs(target - old) > 0.001) {
            LOGTEXT::LogInfo("%s will setpos to %f. old pos=%f.", c.name.c_str(), target, old);
            Sleep(m_nSeekSettleMs);
            std::lock_guard lock(m_csMedia);
            if (ListedMedia(c.handle) == m) {
                m->SetPosition(target);
                LOGTEXT::LogInfo("after setpos to %f", target);
            }
        }
    }
    LOGTEXT::LogDebug("leave AddMedia cmd");
}

void CMediaManager::OnUpdateTimelineMedia(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                          tagNETHEAD& reply) {
    const bool hasText = body && bodyLength > 0;
    const uint32_t handle = HandleOf(head);
    // Parsed outside every lock the render loop takes; a text past the
    // bounds refuses the whole update, which then changes nothing.
    SpecialActionTable table;
    std::string why;
    if (hasText) {
        const std::string_view actions = BodyText(body, bodyLength);
        ParseSpecialActions(actions, table, &why);
        if (why.empty())
            LOGTEXT::LogInfo("updatemediainfo. action=%s", LOGTEXT::Field(actions).c_str());
    }
    auto refuse = [&] {
        LOGTEXT::LogError("update of media %u refused: %s", handle, why.c_str());
        RefuseInReply(reply, kLoadActionBound, why);
    };
    if (!why.empty()) return refuse();
    const double start = RealAt(head, 44);
    const double stop = RealAt(head, 52);
    const MediaRectI rect{IntAt(head, 20), IntAt(head, 24), IntAt(head, 28), IntAt(head, 32)};
    const bool finite = std::isfinite(start) && std::isfinite(stop);

    // The path as it will be (the actions given, or those the media has),
    // and whether it meets an output, worked out without the media lock.
    std::shared_ptr<const SpecialActionTable> kept;
    double newStart = start, newStop = stop;
    {
        std::lock_guard lock(m_csMedia);
        IMedia* m = ListedMedia(handle);
        if (!m) return;
        MediaCommon& c = m->Common();
        if (hasText && !KeyPointsFit(KeyPointCount(table), m, &why)) return refuse();
        if (!finite || (std::fabs(start - c.startTime) < 0.00001 && std::fabs(stop - c.endTime) < 0.00001)) {
            newStart = c.startTime;
            newStop = c.endTime;
        }
        if (!hasText) {
            if (!c.pathActions && !c.actions.empty()) c.pathActions = std::make_shared<const SpecialActionTable>(c.actions);
            kept = c.pathActions;
        }
    }
    static const SpecialActionTable kNone;
    const bool onOutput =
        PathMeetsOutputs(rect, newStart, newStop, hasText ? table : kept ? *kept : kNone, OutputStageRects());

    bool video = false, still = false;
    int64_t counted = 0;
    std::string name;
    {
        std::lock_guard lock(m_csMedia);
        IMedia* m = ListedMedia(handle);
        if (!m) return;
        MediaCommon& c = m->Common();
        c.baseStageRect = rect;
        c.stageRect = rect;
        // The layer it now lies on: drawn in that order among the others,
        // as an add places it (a bar moved to another layer, layers
        // reordered).
        if (const int32_t layer = IntAt(head, 8); c.placementMode == 3 && layer != c.layer) {
            c.layer = layer;
            SortByLayer();
        }
        if (finite && (std::fabs(start - c.startTime) >= 0.00001 || std::fabs(stop - c.endTime) >= 0.00001)) {
            c.startTime = start;
            c.endTime = stop;
            const double t = m_dTimelineTime;
            if (IsVideo(m) && c.state == kMediaPlaying && start <= t && t <= stop) {
                m->Pause();
                Sleep(m_nUpdateSettleMs);
                m->SetPosition(t - start);
            }
        }
        if (hasText) {
            SetPlacedPath(c, std::move(table), onOutput);
        } else {
            c.onOutput = onOutput ? 1 : 0;
            ++c.pathVersion;
        }
        video = IsVideo(m) && c.placementMode == 3;
        still = c.type == kMediaPicture && c.placementMode == 3;
        if (video && onOutput) counted = CountedClipBytes(m);
        if (still && onOutput) counted = CountedPictureBytes(m);
        name = c.name;
    }
    reply.intParam[0] = static_cast<int32_t>(handle);
    // A clip moved onto an output where the clips placed to play with it
    // already take what open clips may: it stays closed (and off the wall)
    // until room is made, and the answer says so, as a refused add's does.
    if (video && onOutput && !PlaysTogetherFits(FindMediaByHandle(handle), counted, newStart, newStop, &why)) {
        LOGTEXT::LogError("open video bound reached: %s; %s stays closed", why.c_str(), name.c_str());
        reply.intParam[0] = 0;
        reply.intParam[1] = kLoadOpenVideoBound;
        platform::StoreGbkField(reply.textParam, sizeof reply.textParam, "open video bound reached: " + why);
    } else if (still && onOutput &&
               !PlaysTogetherFits(FindMediaByHandle(handle), counted, newStart, newStop, &why)) {
        LOGTEXT::LogError("%s; %s stays off the wall", why.c_str(), name.c_str());
        RefuseInReply(reply, kLoadOpenVideoBound, why);
    }
    WakeMediaLife();
}

void CMediaManager::OnSetCurrentTimeline(double time) {
    LOGTEXT::LogInfo("Kestrane_SetCurrentTimeline is in. ftime=%f", time);
    if (!std::isfinite(time)) {
        LOGTEXT::LogError("timeline position refused: %f", time);
        return;
    }
    // What the wall shows until the media of the new time are ready to draw.
    const double shown = DrawingTime();
    const bool wasRunning = m_nTimelineState == 1 && m_nTimelineHold == 0;
    SetTimelineTime(time);
    {
        std::lock_guard lock(m_csMedia);
        // A running show taken back (a looping show's loop): the media
        // life opens ahead across that point for the next time round.
        if (wasRunning && time < shown) {
            m_dLoopFrom = shown;
            m_dLoopTo = time;
        }
        BeginJumpHold(shown, time, CommandOrigin());
    }

    // The media that show at or soon after the new time are opened (and
    // cued there) by the media life, without this command's lock.
    WakeMediaLife();
    Sleep(m_nRecheckWaitMs);
    // A running timeline's clips start from the new place: the time check
    // does it within a few milliseconds; without one, here. A paused one
    // must not start media.
    if (m_nTimelineState == 1 && !m_timeCheckThread.Running()) CheckTimelineMedia(TimelinePlace());
    LOGTEXT::LogDebug("after recheck media");

    // The clips of the new time's window: those already at its place, or a
    // frame or two from it (their clock is taken there), are dealt with
    // here, at no cost; those to be sought are sought behind the command,
    // off its lock, so that a time command over hundreds of open clips
    // answers at once, and the newest one's seeks replace those an older
    // one has not begun.
    const bool running = m_nTimelineState == 1 && m_nTimelineHold == 0;
    const RunningPlace clock = TimelinePlace();
    std::vector<PositionJob> jobs;
    std::vector<uint32_t> clips;
    {
        std::lock_guard lock(m_csMedia);
        std::lock_guard life(m_csLife);
        for (IMedia* m : m_mediaList) {
            const MediaCommon& c = m->Common();
            if (!IsReadyVideo(m) || !(c.startTime <= time && time <= c.endTime)) continue;
            // Being opened, closed or cued by the media life (which puts it
            // at the timeline's place itself), or moved for an older time.
            if (m_lifeBusy.count(m)) {
                clips.push_back(c.handle);
                continue;
            }
            jobs.push_back(MoveJob(*this, m, time, running, clock));
            m_lifeBusy.insert(m);
        }
    }
    // Without the media lock (nor any other the render loop takes).
    for (const PositionJob& job : jobs) {
        const PlannedMove plan = PlanMove(job);
        if (plan.move == Move::Cue)
            clips.push_back(job.media->Common().handle);
        else
            CarryOutMove(job, plan);
        if (LeaveLife(job.media)) delete job.media;  // removed meanwhile; its handle went with the removal
    }
    MoveClipsToTheTimeline(std::move(clips));
    LOGTEXT::LogDebug("Kestrane_SetCurrentTimeline is out off. ");
}

void CMediaManager::MoveClipsToTheTimeline(std::vector<uint32_t> clips) {
    {
        std::lock_guard moves(m_csMoves);
        m_moves = std::move(clips);
        ++m_movesAsked;
    }
    if (m_moverThread.Running())
        m_moverWake.Set();
    else
        RunClipMoves();
}

void CMediaManager::RunClipMoves() {
    std::vector<uint32_t> clips;
    uint64_t asked = 0;
    {
        std::lock_guard moves(m_csMoves);
        clips.swap(m_moves);
        asked = m_movesAsked;
    }
    if (clips.empty()) return;
    // A newer time command's moves replace what is left of these: each clip
    // is taken to the newest place anyway, read when its move begins.
    auto superseded = [&] {
        std::lock_guard moves(m_csMoves);
        return m_movesAsked != asked;
    };
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < clips.size() && !superseded(); i = next++)
            MoveClipToTheTimeline(clips[i], superseded);
    };
    std::vector<std::thread> workers;
    const size_t count = std::max<size_t>(kPositionWorkers, std::thread::hardware_concurrency());
    for (size_t i = 1; i < std::min(clips.size(), count); ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to be had: this one moves the rest
        }
    }
    work();
    // A worker still uses its media: it is waited for, never left behind.
    for (auto& w : workers) w.join();
    LOGTEXT::LogDebug("have reset pos");
}

void CMediaManager::MoveClipToTheTimeline(uint32_t handle, const std::function<bool()>& superseded) {
    // Where the timeline stands when the move begins: a command that came
    // since the list was made is the one followed.
    const bool running = m_nTimelineState == 1 && m_nTimelineHold == 0;
    const RunningPlace clock = TimelinePlace();
    const double time = m_dTimelineTime.load();
    PositionJob job;
    {
        std::lock_guard lock(m_csMedia);
        IMedia* m = ListedMedia(handle);
        if (!m || !IsReadyVideo(m)) return;
        const MediaCommon& c = m->Common();
        if (!(c.startTime <= time && time <= c.endTime)) return;
        std::lock_guard life(m_csLife);
        // Being opened, closed or cued by the media life, which puts it at
        // the timeline's place itself.
        if (m_lifeBusy.count(m)) return;
        m_lifeBusy.insert(m);
        job = MoveJob(*this, m, time, running, clock);
    }
    // Sought without the media lock (nor any other the render loop takes):
    // the wall keeps drawing however many clips move and however often.
    // The next clip waits until this one has landed, which its decode to the
    // place makes long on a busy PC: for as long as a jump would wait for
    // it, and no longer once a newer time command came or the server stops.
    if (SetMediaPositionWorker(job)) {
        const auto boundMs = static_cast<uint32_t>(std::clamp(job.media->ReadySeconds(), 0.0, 60.0) * 1000.0);
        const uint32_t since = platform::GetTickCount();
        while (job.media->Seeking() && !superseded() && !m_moverThread.StopRequested() &&
               platform::TickDiff(platform::GetTickCount(), since) < boundMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(kLandingPollMs));
    }
    if (LeaveLife(job.media)) delete job.media;  // removed meanwhile; its handle went with the removal
    // A pass that ran meanwhile passed it over.
    WakeMediaLife();
}
