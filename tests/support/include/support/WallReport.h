// What a display server says of the video it plays for the timeline, and
// whether that agrees with the console: for the tests that drive the show
// from the console and hold the wall against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "lintra/ClientSession.h"
#include "lintra/netdef.h"

namespace e2e {

struct VideoReport {
    bool ok = false;
    int state = -1;  // 1 playing, 2 paused, 3 stopped
    double position = 0.0;
};

// The state of each media of the server's media list by handle (0: closed,
// 1 playing, 2 paused, 3 stopped); empty when the list did not come.
inline std::map<uint32_t, int32_t> MediaStates(CClientSession& session) {
    std::map<uint32_t, int32_t> states;
    tagNETHEAD list;
    lintra::InitHead(list, 501);
    void* body = nullptr;
    if (session.SendAdvancedCommand(list, nullptr, &body) != 1 || !body) return states;
    const auto* bytes = static_cast<const uint8_t*>(body);
    // Records of 328 bytes: state at 284, handle at 308.
    for (uint32_t at = 0; at + 328 <= list.bodyLength; at += 328) {
        int32_t state = 0;
        uint32_t handle = 0;
        std::memcpy(&state, bytes + at + 284, 4);
        std::memcpy(&handle, bytes + at + 308, 4);
        states[handle] = state;
    }
    delete[] static_cast<char*>(body);
    return states;
}

// The first video of the server's media list: its state from the list, its
// position (s) from the frame query.
inline VideoReport QueryVideo(CClientSession& session) {
    VideoReport r;
    tagNETHEAD list;
    lintra::InitHead(list, 501);
    void* body = nullptr;
    if (session.SendAdvancedCommand(list, nullptr, &body) != 1 || !body) return r;
    const int count = list.intParam[0];
    const auto* bytes = static_cast<const uint8_t*>(body);
    uint32_t handle = 0;
    // Records of 328 bytes: state at 284, kind at 288 (0 video), handle at 308.
    for (int i = 0; i < count; ++i) {
        int32_t type = -1;
        std::memcpy(&type, bytes + i * 328 + 288, 4);
        if (type != 0) continue;
        std::memcpy(&r.state, bytes + i * 328 + 284, 4);
        std::memcpy(&handle, bytes + i * 328 + 308, 4);
        break;
    }
    delete[] static_cast<char*>(body);
    if (handle == 0) return r;
    tagNETHEAD frame;
    lintra::InitHead(frame, 516);
    frame.intParam[0] = static_cast<int32_t>(handle);
    if (session.SendSimpleCommand(frame) != 1 || frame.intParam[0] != 1) return r;
    std::memcpy(&r.position, reinterpret_cast<const uint8_t*>(&frame) + 44, 8);
    r.ok = true;
    return r;
}

// The server agrees with the console: playing when it plays, not playing
// when it does not, and within `tolerance` s of the console's position as
// read just before and just after the query.
inline ::testing::AssertionResult AgreesWithConsole(const VideoReport& r, bool playing, double before, double after,
                                                    double tolerance) {
    if (!r.ok) return ::testing::AssertionFailure() << "no report";
    if ((r.state == 1) != playing)
        return ::testing::AssertionFailure() << "state " << r.state << ", console "
                                             << (playing ? "playing" : "paused");
    const double lo = std::min(before, after) - tolerance, hi = std::max(before, after) + tolerance;
    if (r.position < lo - 1e-6 || r.position > hi + 1e-6)
        return ::testing::AssertionFailure() << "at " << r.position << " s, console " << before << ".." << after
                                             << " s";
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
