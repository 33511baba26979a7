// Small helpers shared by the command families of the core.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/Media.h"
#include "lintra/netdef.h"
#include "platform/textcodec.h"

namespace cmdutil {

// The head's text parameter as UTF-8 (it travels as GBK).
inline std::string HeadText(const tagNETHEAD& head) {
    return platform::LoadGbkField(head.textParam, sizeof head.textParam);
}

// Raw bytes of the head's text area.
inline const uint8_t* TextBytes(const tagNETHEAD& head) {
    return reinterpret_cast<const uint8_t*>(head.textParam);
}

inline bool InList(const std::vector<IMedia*>& list, const IMedia* media) {
    return std::find(list.begin(), list.end(), media) != list.end();
}

// Position within a video for timeline time t: (t - start) modulo its length.
inline double LoopedPosition(double t, double start, double duration) {
    const double offset = t - start;
    if (!(duration > 0.0)) return offset;
    return std::fmod(offset, duration);
}

// The place in a looping video of the window that starts at `start`, on the
// timeline's clock: the video's own clock runs with it, wrapping at its end.
inline RunningPlace LoopedPlace(const RunningPlace& timeline, double start, double duration, uint32_t tick) {
    const double t = timeline.At(tick);
    return RunningPlace{LoopedPosition(t, start, duration), tick, timeline.rate, duration > 0.0 ? duration : 0.0};
}

// Position within a video for timeline time t in its window [start, end]:
// looped, except that at the window's end a run that ends there shows its
// last frame, as the console does, not the first of a run that never comes.
inline double WindowPosition(double t, double start, double end, double duration) {
    constexpr double kBeforeEnd = 0.001;
    const double position = LoopedPosition(t, start, duration);
    if (duration > kBeforeEnd && t >= end && t > start && position < kBeforeEnd) return duration - kBeforeEnd;
    return position;
}

// Hands a reply body to the entry point and announces its length.
inline void SetReplyBody(tagNETHEAD& reply, std::vector<uint8_t>& replyBody, std::vector<uint8_t> bytes) {
    replyBody = std::move(bytes);
    reply.bodyLength = static_cast<uint32_t>(replyBody.size());
}

// Bytes [offset, offset + size) of the head, copied.
inline void ReadHeadBytes(const tagNETHEAD& head, size_t offset, void* out, size_t size) {
    std::memcpy(out, reinterpret_cast<const uint8_t*>(&head) + offset, size);
}
inline void WriteHeadBytes(tagNETHEAD& head, size_t offset, const void* in, size_t size) {
    std::memcpy(reinterpret_cast<uint8_t*>(&head) + offset, in, size);
}

}  // namespace cmdutil
