// What a display server says of the video it plays for the timeline, and
// whether that agrees with the console: for the tests that drive the show
// from the console and hold the wall against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>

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

// A head of the timeline commands: integer parameters from the first, the
// first two real parameters.
inline tagNETHEAD TimelineHead(uint32_t code, std::initializer_list<int32_t> ints = {}, double first = 0.0,
                               double second = 0.0) {
    tagNETHEAD head;
    lintra::InitHead(head, code);
    int k = 0;
    for (int32_t v : ints) head.intParam[k++] = v;
    head.realParam[0] = first;
    head.realParam[1] = second;
    return head;
}

// Places a clip (type 0) or a still (type 2) of the server's media folder on
// the timeline (528) by stage rectangle (left, top, right, bottom) and time
// window; its handle, or 0 when refused.
inline uint32_t PlaceMedia(CClientSession& s, const std::string& name, int32_t layer,
                           std::initializer_list<int32_t> rect, double start, double stop, int32_t type = 0) {
    tagNETHEAD add = TimelineHead(528, {type, layer, 0, 0}, start, stop);
    int k = 4;
    for (int32_t v : rect) add.intParam[k++] = v;
    std::strncpy(add.textParam, name.c_str(), sizeof add.textParam - 1);
    return s.SendSimpleCommand(add) == 1 ? static_cast<uint32_t>(add.intParam[0]) : 0;
}

// A world of one output (the server's first screen) of width x height, with
// an untouched warp grid.
inline WORLD_BASE_INFO OneOutputWorld(int32_t width, int32_t height) {
    WORLD_BASE_INFO world;
    std::memset(static_cast<void*>(&world), 0, sizeof world);
    world.channelCount = 1;
    world.width = width;
    world.height = height;
    CHANNEL_BASE_INFO& channel = world.channels[0];
    channel.channelId = 1;
    channel.rect = RECT{0, 0, width, height};
    for (int i = 0; i < 41; ++i)
        for (int j = 0; j < 41; ++j) channel.grid[i][j] = DOUBLE_POINT{i / 20.0 - 1.0, j / 20.0 - 1.0};
    for (float& ratio : channel.colorRatio) ratio = 1.0f;
    return world;
}

}  // namespace e2e
