// Blend, warp and colour commands: the console's geometry and colour
// calibration of the output channels. The channel operations live with the
// channel model; these handlers decode, find the channel and reply.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CommandUtil.h"
#include "SyncWorkers.h"
#include "channel/ChannelLayout.h"
#include "channel/CubicSpline.h"
#include "core/MediaManager.h"
#include "platform/cnum.h"
#include "platform/fileio.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "util/Util.h"

using cmdutil::HeadText;
using cmdutil::SetReplyBody;
using cmdutil::TextBytes;

namespace {

// Grid nodes are indexed 0 to 40 on each axis, so each side has 41 nodes.
constexpr int kGridLast = 40;
// Head bytes 8..43 carry one output number per entry of command 128.
constexpr int kMaxBlendEntries = 36;
// Four bytes per channel in the 256-byte text.
constexpr int kMaxBlendByteChannels = 64;
// Four floats of four bytes per channel: 16 channels fill the 256-byte text of replies 115 and
// 116.
constexpr int kTextureRectChannels = 16;
// Ten edge values travel in realParam[0] to realParam[9].
constexpr int kEdgeValues = 10;
// Each colour has 80 values; three colours of four-byte floats make 960 bytes, which the
// static_assert in 306 ties to m_edgeTable.
constexpr size_t kCurveArrayValues = 80;
constexpr size_t kCurveArraysBytes = 3 * kCurveArrayValues * 4;  // 960
// Three planes of 256 bytes each, red first, then green, then blue.
constexpr size_t kLookupBytes = 768;

// Accepts 0 to 40 inclusive, the node range of either axis.
bool InGrid(int32_t v) { return v >= 0 && v <= kGridLast; }

// The channel at a 1-based list index; null for 0 or beyond the list.
OutputChannel* ChannelByIndex(const CChannelLayout& layout, int32_t index) {
    // The size check comes before the subtraction, so 0 and negative indexes return null. Index 3
    // gives m_channels[2].
    if (index < 1 || static_cast<size_t>(index) > layout.m_channels.size()) return nullptr;
    return layout.m_channels[static_cast<size_t>(index) - 1];
}

// The grid in wire units (x from -1 to 1, y from -1 to 1), point (i, j) at i * 41 + j.
std::vector<uint8_t> WireGrid(const OutputChannel& ch) {
    // Each point takes two doubles (16 bytes). The outer loop walks columns and the inner loop
    // walks rows, so rows vary fastest.
    std::vector<uint8_t> bytes(lintra::kGridBytes);
    size_t pos = 0;
    for (int c = 0; c <= kGridLast; ++c) {
        for (int r = 0; r <= kGridLast; ++r) {
            const DOUBLE_POINT p = ch.Point(c, r);
            // x is halved and y is divided by 1.5. Commands 129 and 132 multiply by 2.0 and 1.5 to
            // undo this, so a point at (2.0, 1.5) goes on the wire as (1, 1).
            const double xy[2] = {p.x * 0.5, p.y / 1.5};
            std::memcpy(bytes.data() + pos, xy, sizeof xy);
            pos += sizeof xy;
        }
    }
    return bytes;
}

DOUBLE_POINT WirePointAt(const uint8_t* bytes, size_t k) {
    double xy[2];
    // Point k starts at byte k * 16, so bytes must hold at least (k + 1) * 16 bytes. Command 129
    // checks the body length before calling this.
    std::memcpy(xy, bytes + k * 16, sizeof xy);
    return DOUBLE_POINT{xy[0], xy[1]};
}

// Texture rectangle of a channel: left, top, right, bottom (defaults 0, 0, 1, 1).
void TextureRect(const OutputChannel& ch, double out[4]) {
    out[0] = ch.m_texWindow[OutputChannel::kTexS0];
    out[1] = ch.m_texWindow[OutputChannel::kTexT0];
    out[2] = ch.m_texWindow[OutputChannel::kTexS40];
    out[3] = ch.m_texWindow[OutputChannel::kTexT40];
}
void SetTextureRect(OutputChannel& ch, const double in[4]) {
    ch.m_texWindow[OutputChannel::kTexS0] = in[0];
    ch.m_texWindow[OutputChannel::kTexT0] = in[1];
    ch.m_texWindow[OutputChannel::kTexS40] = in[2];
    ch.m_texWindow[OutputChannel::kTexT40] = in[3];
}

// Replies of 115 and 116.
void ReplyTextureRects(const CChannelLayout& layout, tagNETHEAD& reply) {
    reply.intParam[0] = layout.m_nAutoArrange;
    reply.intParam[1] = layout.m_nChannelCount;
    uint8_t text[sizeof reply.textParam] = {};
    const size_t n = std::min<size_t>(layout.m_channels.size(), kTextureRectChannels);
    for (size_t i = 0; i < n; ++i) {
        double r[4];
        TextureRect(*layout.m_channels[i], r);
        // r[3] is the bottom and r[1] the top, so the wire order differs from the order
        // TextureRect fills.
        const float v[4] = {static_cast<float>(r[0]), static_cast<float>(r[3]), static_cast<float>(r[2]),
                            static_cast<float>(r[1])};  // left, bottom, right, top
        std::memcpy(text + i * sizeof v, v, sizeof v);
    }
    std::memcpy(reply.textParam, text, sizeof text);
}

// Colours of 203 and 304: +12 colours of four bytes in the text.
std::vector<uint32_t> BandColours(const tagNETHEAD& head) {
    // The count comes from intParam[2], clamped to 0 through a quarter of the text size. A count
    // of -3 gives an empty vector, and a count past the text stops at the last whole colour.
    const int32_t n = std::clamp<int32_t>(head.intParam[2], 0, sizeof head.textParam / 4);
    std::vector<uint32_t> colours(static_cast<size_t>(n));
    if (n > 0) std::memcpy(colours.data(), head.textParam, colours.size() * 4);
    return colours;
}

void SetBlend(OutputChannel& ch, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    ch.m_blend[OutputChannel::kBlendLeft] = left;
    ch.m_blend[OutputChannel::kBlendTop] = top;
    ch.m_blend[OutputChannel::kBlendRight] = right;
    ch.m_blend[OutputChannel::kBlendBottom] = bottom;
}

// The table is read as one flat run of floats from [0][0]. Colour 0 starts at float 0, colour 1 at
// float 80 and colour 2 at float 160.
float* CurveArray(OutputChannel& ch, int colour) { return &ch.m_edgeTable[0][0] + colour * kCurveArrayValues; }

// The spline is solved in single precision: an identity curve samples as
// 194.99998 where it means 195. A value this close to a whole number is that
// number before it is truncated.
double SnapToWhole(float v) {
    const double nearest = std::round(static_cast<double>(v));
    // With a tolerance of 1e-3, 194.99998 becomes 195.0, while 194.6 stays 194.6 and is truncated
    // later.
    return std::fabs(v - nearest) < 1e-3 ? nearest : static_cast<double>(v);
}

// Each byte is formatted with fmt into a 16-character buffer and appended, so the separators come
// from fmt.
std::string JoinBytes(const uint8_t* v, size_t n, const char* fmt) {
    std::string s;
    char buf[16];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, fmt, v[i]);
        s += buf;
    }
    return s;
}

}  // namespace

// ---- blend family ----

int32_t CMediaManager::OnBlendCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                      tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    CChannelLayout& layout = *m_pChannelLayout;
    const int32_t* p = head.intParam;

    // The stage values are read by the scene pass under the media lock.
    if (head.command == 126 || head.command == 127) {
        // Commands 126 and 127 touch only the four stage corners. They take m_csMedia and return
        // before the channel-layout lock below is taken.
        std::lock_guard lock(m_csMedia);
        // Wire pair k maps to corner kCodOrder[k]: realParam[0] and realParam[1] hold
        // m_corners[1], and realParam[6] and realParam[7] hold m_corners[0].
        static constexpr int kCodOrder[4] = {1, 3, 2, 0};  // bottom-left, bottom-right, top-right, top-left
        for (int k = 0; k < 4; ++k) {
            DOUBLE_POINT& corner = layout.m_corners[kCodOrder[k]];
            if (head.command == 126) {
                reply.realParam[2 * k] = corner.x;
                reply.realParam[2 * k + 1] = corner.y;
            } else {
                corner = DOUBLE_POINT{head.realParam[2 * k], head.realParam[2 * k + 1]};
            }
        }
        if (head.command == 127) MarkSceneChanged();
        return 0;
    }

    // The texture-rectangle files are read as command 6 last saved them:
    // waited for before the lock the wall is drawn with.
    if (head.command == 119) FlushSaves();
    // Every other code reads or changes channels that the render loop draws.
    std::lock_guard lock(m_csChannelLayout);
    // The selection is read once under the lock. Command 104 reads it again after it changes the
    // selection.
    OutputChannel* sel = layout.m_pSelected;
    switch (head.command) {
    case 102:
        if (!sel) break;
        reply.intParam[0] = sel->m_blend[OutputChannel::kBlendLeft];
        reply.intParam[1] = sel->m_blend[OutputChannel::kBlendTop];
        reply.intParam[2] = sel->m_blend[OutputChannel::kBlendRight];
        reply.intParam[3] = sel->m_blend[OutputChannel::kBlendBottom];
        LOGTEXT::LogInfo("get blend:%d,%d,%d,%d", reply.intParam[0], reply.intParam[1], reply.intParam[2],
                         reply.intParam[3]);
        break;

    case 103:
        if (!sel) break;
        SetBlend(*sel, p[0], p[1], p[2], p[3]);
        LOGTEXT::LogInfo("set blend:%d,%d,%d,%d", p[0], p[1], p[2], p[3]);
        // With auto-arrange on, a changed blend lays the channels out again.
        if (layout.m_nAutoArrange) layout.ArrangeChannels();
        MarkSceneChanged();
        break;

    case 104: {
        // p[0] is 1-based and is checked here. SelectChannelByIndex takes the 0-based index.
        if (!ChannelByIndex(layout, p[0])) break;
        Output().Invalidate();
        layout.SelectChannelByIndex(p[0] - 1);
        Output().Invalidate();
        sel = layout.m_pSelected;
        if (!sel) break;
        reply.intParam[0] = sel->m_blend[OutputChannel::kBlendLeft];
        reply.intParam[1] = sel->m_blend[OutputChannel::kBlendTop];
        reply.intParam[2] = sel->m_blend[OutputChannel::kBlendRight];
        reply.intParam[3] = sel->m_blend[OutputChannel::kBlendBottom];
        // Besides the four blend values, the reply carries the layout's adjust mode and the new
        // selection's mesh mode.
        reply.intParam[4] = layout.m_nAdjustMode;
        reply.intParam[5] = sel->m_meshMode;
        break;
    }

    case 105:
        if (p[4] != 0) {
            // A new vertex is selected only when p[4] is non-zero. Both grid indexes must be 0 to
            // 40 and p[2] must be 0 to 9. A refused request breaks before any vertex info is
            // written into the reply.
            if (!InGrid(p[0]) || !InGrid(p[1]) || p[2] < 0 || p[2] > 9) {
                LOGTEXT::LogError("select vertex refused: %d,%d,%d", p[0], p[1], p[2]);
                break;
            }
            layout.SetSelectedVertex(p[0], p[1], p[2]);
        }
        layout.GetSelectedVertexInfo(reply);
        break;

    case 106:
        layout.GetSelectedVertexInfo(reply);
        break;

    case 107:
        layout.AdjustSelectedGrid(p[0], p[1]);
        MarkSceneChanged();
        break;

    case 108: {
        if (!sel || layout.m_nChannelWidth < 1) break;
        layout.m_nAdjustMode = p[0];
        const int32_t kind = p[2];
        // The step is 2 to the power kind, divided by the channel width; a kind outside 0 to 5
        // counts as 1. With a width of 1920 and kind 3 the step is 8/1920, about 0.00417, and p[3]
        // = 4 makes it about 0.0167. The width check above keeps the divisor at least 1.
        double step = (kind >= 0 && kind <= 5 ? static_cast<double>(1 << kind) : 1.0) / layout.m_nChannelWidth;
        if (p[3] > 1) step *= p[3];
        layout.OffsetSelectedGrid(p[1], step);
        // When p[4] is set, the offset is followed by a grid adjustment with the selection's own
        // mesh mode and p[7].
        if (p[4] != 0) layout.AdjustSelectedGrid(sel->m_meshMode, p[7]);
        MarkSceneChanged();
        break;
    }

    case 109:
        layout.SetMoveStep(p[0]);
        break;

    case 110:
        layout.m_nAdjustMode = p[0];
        break;

    case 111:
        // The display mode is the renderer's display flags (scene, adjustment
        // overlay, grid-line overlay).
        m_render.displayFlags = static_cast<uint32_t>(p[0]);
        MarkSceneChanged();
        Output().Invalidate();
        break;

    case 112:
        reply.intParam[0] = static_cast<int32_t>(m_render.displayFlags);
        reply.intParam[1] = layout.m_nAutoArrange;
        reply.intParam[2] = layout.m_nChannelCount;
        // The reply reports the last grid index, 40, so the console knows the grid size.
        reply.intParam[3] = kGridLast;
        break;

    case 113: {
        std::vector<MY_MONITORINFO> monitors;
        Displays().EnumDisplays(monitors);
        // The head has room for four sizes (the fifth would cover the body length).
        reply.intParam[0] = static_cast<int32_t>(monitors.size());
        // intParam[0] holds the full monitor count, but only the first four sizes are written, at
        // head bytes 124, 188, 252 and 316.
        const size_t n = std::min<size_t>(monitors.size(), 4);
        for (size_t i = 0; i < n; ++i) {
            const RECT r = monitors[i].monitor;
            const int32_t size[2] = {r.right - r.left, r.bottom - r.top};
            cmdutil::WriteHeadBytes(reply, 124 + 64 * i, size, sizeof size);
        }
        break;
    }

    case 114:
        layout.EqualizeSelectedGrid(p[0]);
        MarkSceneChanged();
        break;

    case 115:
        ReplyTextureRects(layout, reply);
        break;

    case 116:
        layout.m_nAutoArrange = p[0];
        // The arrangement runs when either value is non-zero, so p[1] can force one arrangement
        // while p[0] turns auto-arrange off.
        if (p[0] != 0 || p[1] != 0) layout.ArrangeChannels();
        MarkSceneChanged();
        ReplyTextureRects(layout, reply);
        break;

    case 117:
        if (!sel) break;
        sel->ResetWarpGrid();
        MarkSceneChanged();
        break;

    case 118:
        layout.RotateSelectedGrid(head.realParam[0]);
        MarkSceneChanged();
        break;

    case 119: {
        reply.intParam[0] = 0;
        // p[0] from 1 to 5 picks 1d.cod to 5d.cod in the data folder; any other value picks
        // default.cod. A missing file leaves the reply at 0 and changes nothing.
        const std::string name = (p[0] >= 1 && p[0] <= 5) ? platform::FormatC("%dd.cod", p[0]) : "default.cod";
        const std::string path = platform::JoinPath(platform::JoinPath(m_strProgramFolder, "data"), name);
        if (!platform::FileExists(path)) break;
        // Auto-arrange is turned off so that later blend changes do not lay the loaded rectangles
        // out again.
        layout.m_nAutoArrange = 0;
        int index = 1;
        for (const auto& ch : layout.m_channels) {
            // Sections are named channel_1, channel_2 and so on in list order. A missing key falls
            // back to the full 0 to 1 rectangle.
            const std::string section = platform::FormatC("channel_%d", index++);
            auto read = [&](const char* key, const char* def) {
                return platform::AtofC(platform::GetPrivateProfileString(section.c_str(), key, def, path).c_str());
            };
            const double rect[4] = {read("left", "0.0"), read("top", "0.0"), read("right", "1.0"),
                                    read("bottom", "1.0")};
            SetTextureRect(*ch, rect);
        }
        MarkSceneChanged();
        SaveChannelLayoutFile();
        reply.intParam[0] = 1;
        break;
    }

    case 120:
        layout.m_nAdjustMode = p[0];
        layout.SetMoveStep(p[1]);
        reply.intParam[0] = static_cast<int32_t>(m_render.displayFlags);
        reply.intParam[1] = layout.m_nAutoArrange;
        reply.intParam[2] = layout.m_nChannelCount;
        break;

    case 121: {
        reply.intParam[0] = layout.m_nChannelCount;
        uint8_t text[sizeof reply.textParam] = {};
        const size_t n = std::min<size_t>(layout.m_channels.size(), kMaxBlendByteChannels);
        for (size_t i = 0; i < n; ++i) {
            const OutputChannel& ch = *layout.m_channels[i];
            // Each blend value is cast to one byte, which keeps it modulo 256: a value of 300 goes
            // out as 44.
            text[4 * i + 0] = static_cast<uint8_t>(ch.m_blend[OutputChannel::kBlendLeft]);
            text[4 * i + 1] = static_cast<uint8_t>(ch.m_blend[OutputChannel::kBlendTop]);
            text[4 * i + 2] = static_cast<uint8_t>(ch.m_blend[OutputChannel::kBlendRight]);
            text[4 * i + 3] = static_cast<uint8_t>(ch.m_blend[OutputChannel::kBlendBottom]);
        }
        std::memcpy(reply.textParam, text, sizeof text);
        break;
    }

    case 122: {
        const uint8_t* t = TextBytes(head);
        const size_t n = std::min<size_t>(layout.m_channels.size(), kMaxBlendByteChannels);
        for (size_t i = 0; i < n; ++i)
            SetBlend(*layout.m_channels[i], t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]);
        if (layout.m_nAutoArrange) layout.ArrangeChannels();
        MarkSceneChanged();
        break;
    }

    case 123: {
        const uint8_t* t = TextBytes(head);
        // Only the first three text bytes become the grid-line colour, and the scene is not marked
        // changed.
        std::memcpy(m_render.gridLineColor, t, 3);
        break;
    }

    case 124: {
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        reply.intParam[0] = 1;
        reply.intParam[1] = ch->m_projMode;
        // The projection is copied as raw bytes, its full size in both directions. Command 125
        // reads the same layout back from the text.
        std::memcpy(reply.textParam, ch->m_projection, sizeof ch->m_projection);
        break;
    }

    case 125: {
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        ch->m_projMode = p[1];
        std::memcpy(ch->m_projection, head.textParam, sizeof ch->m_projection);
        MarkSceneChanged();
        reply.intParam[0] = 1;
        break;
    }

    case 128: {
        // Entry i pairs id byte ids[i] with blend bytes t[4i] to t[4i+3]. Ids with no channel are
        // skipped, and n is clamped to 0 to 36.
        const int32_t n = std::clamp<int32_t>(p[0], 0, kMaxBlendEntries);
        const uint8_t* t = TextBytes(head);
        uint8_t ids[kMaxBlendEntries];
        cmdutil::ReadHeadBytes(head, 8, ids, sizeof ids);
        for (int32_t i = 0; i < n; ++i) {
            if (OutputChannel* ch = layout.FindChannel(ids[i]))
                SetBlend(*ch, t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3]);
        }
        if (layout.m_nAutoArrange) layout.ArrangeChannels();
        MarkSceneChanged();
        break;
    }

    case 129: {
        // Command 129 finds its channel by id, while 130 uses the 1-based list index.
        OutputChannel* ch = layout.FindChannel(p[0]);
        if (!ch) break;
        const int32_t kind = p[1];
        // put turns wire units back into grid units: x is multiplied by 2.0 and y by 1.5.
        auto put = [ch](int c, int r, DOUBLE_POINT w) { ch->SetPoint(c, r, w.x * 2.0, w.y * 1.5); };
        // One grid line is lintra::kGridSide points of two doubles each.
        const size_t lineBytes = static_cast<size_t>(lintra::kGridSide) * sizeof(DOUBLE_POINT);
        bool changed = false;
        // Kind 1 sets the whole grid from the body, kind 2 sets one node from realParam, kind 3
        // sets every row of column p[2], and kind 4 sets every column of row p[2].
        if (kind == 1) {
            if (body && bodyLength >= lintra::kGridBytes) {
                for (int c = 0; c <= kGridLast; ++c)
                    for (int r = 0; r <= kGridLast; ++r) put(c, r, WirePointAt(body, lintra::GridIndex(c, r)));
                changed = true;
            }
        } else if (kind == 2) {
            if (InGrid(p[2]) && InGrid(p[3])) {
                put(p[2], p[3], DOUBLE_POINT{head.realParam[0], head.realParam[1]});
                changed = true;
            }
        } else if (kind == 3) {
            if (InGrid(p[2]) && body && bodyLength >= lineBytes) {
                for (int j = 0; j <= kGridLast; ++j) put(p[2], j, WirePointAt(body, j));
                changed = true;
            }
        } else if (kind == 4) {
            if (InGrid(p[2]) && body && bodyLength >= lineBytes) {
                for (int i = 0; i <= kGridLast; ++i) put(i, p[2], WirePointAt(body, i));
                changed = true;
            }
        }
        // Any other kind, an index outside 0 to 40 or a body that is too short leaves the grid
        // unchanged and is only logged.
        if (!changed) {
            LOGTEXT::LogError("set vertex data refused: id=%d,kind=%d,index=%d,%d,body=%u", p[0], kind, p[2], p[3],
                              bodyLength);
            break;
        }
        // Keep the control points on their nodes so that later control-point
        // edits start from this grid.
        ch->ReloadControlPoints();
        MarkSceneChanged();
        break;
    }

    case 130: {
        const OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        SetReplyBody(reply, replyBody, WireGrid(*ch));
        break;
    }

    case 131:
        Output().Invalidate();
        layout.SelectChannel(p[0]);
        Output().Invalidate();
        break;

    case 132: {
        if (!sel || !InGrid(p[1]) || !InGrid(p[2])) break;
        layout.m_nAdjustMode = p[0];
        const DOUBLE_POINT at = sel->Point(p[1], p[2]);
        // The wire delta is scaled like a wire point and added to the node's current place:
        // realParam[0] = 0.01 moves x by 0.02. A non-zero p[3] also returns the whole grid in the
        // body.
        sel->MoveVertex(p[0], p[1], p[2], at.x + head.realParam[0] * 2.0, at.y + head.realParam[1] * 1.5);
        MarkSceneChanged();
        if (p[3] != 0) SetReplyBody(reply, replyBody, WireGrid(*sel));
        break;
    }

    case 133: {
        if (!sel || !InGrid(p[1]) || !InGrid(p[2])) break;
        layout.m_nAdjustMode = p[0];
        // If the node carries a control point, that point is selected as its index plus one; any
        // other node keeps the channel's current m_selCtrl.
        const int cp = OutputChannel::ControlPointIndex(p[2], p[1]);
        layout.SetSelectedVertex(p[1], p[2], cp >= 0 ? cp + 1 : sel->m_selCtrl);
        break;
    }

    case 136: {
        OutputChannel* ch = layout.FindChannel(p[0]);
        if (!ch) break;
        ch->m_rotation = static_cast<float>(head.realParam[0]);
        // p[1] to p[4] are taken as left, top, right and bottom.
        ch->m_stageRect = RECT{p[1], p[2], p[3], p[4]};
        MarkSceneChanged();
        break;
    }

    default:  // 101, 134, 135 and the gaps
        break;
    }
    return 0;
}

// ---- colour family ----

int32_t CMediaManager::OnColorCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                      tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    CChannelLayout& layout = *m_pChannelLayout;
    const int32_t* p = head.intParam;
    switch (head.command) {
    case 201: {
        std::lock_guard lock(m_csChannelLayout);
        const OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        // The whole 192-byte curve table goes into the text of the reply.
        static_assert(sizeof ch->m_curve == 192);
        std::memcpy(reply.textParam, ch->m_curve, sizeof ch->m_curve);
        // realParam[k] repeats the first value of curve row k, and intParam[8] carries the
        // channel's left edge.
        for (int k = 0; k < 3; ++k) reply.realParam[k] = ch->m_curve[k][0];
        reply.intParam[8] = ch->m_rect.left;
        break;
    }

    case 202: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        std::memcpy(ch->m_curve, head.textParam, sizeof ch->m_curve);
        // realParam is applied after the text copy, so it wins over the first value of each row
        // that came in the text.
        for (int k = 0; k < 3; ++k) ch->m_curve[k][0] = static_cast<float>(head.realParam[k]);
        ch->BuildColorCurves();
        MarkSceneChanged();
        break;
    }

    case 203:
        // p[1] = 1 fills colour bars from the text, with p[3] as their flag; any other value
        // reloads the background picture.
        if (p[1] == 1)
            FillBackgroundColorBars(BandColours(head), p[3] != 0);
        else
            ReloadBackgroundImage();
        break;

    case 204: {
        const std::string wirePath = HeadText(head);
        const auto name = platform::SafeFileName(wirePath);
        // An empty result from SafeFileName or a negative size refuses the command before anything
        // is written.
        if (!name || p[0] < 0) {
            LOGTEXT::LogError("background image refused: %s, %d bytes", wirePath.c_str(), p[0]);
            break;
        }
        const std::string folder = platform::JoinPath(m_strProgramFolder, "image");
        platform::MakeDirs(folder);
        const std::string path = platform::JoinPath(folder, *name);
        // The declared size is capped by the body actually received. A null body gives 0 and an
        // empty file.
        const size_t n = std::min<size_t>(static_cast<size_t>(p[0]), body ? bodyLength : 0);
        // The picture is written behind the command (the geometry editor
        // sends one after another), once what can be known before the write
        // allows it; the background keeps its picture until the new one is
        // on the disk, and then shows it.
        if (!platform::SaveLooksPossible(path, n)) {
            LOGTEXT::LogDebug("create background image failed.%s (%s)", path.c_str(), std::strerror(errno));
            break;
        }
        // The callback runs on the save worker and ignores the write result. The reload is
        // attempted whether or not the write succeeded.
        m_saves.Save(path, n ? std::string(reinterpret_cast<const char*>(body), n) : std::string(),
                     "background image", [this, path](bool) {
                         // The core's lock orders the reload with the
                         // commands; a flush may hold it, so it is taken on
                         // a thread of its own.
                         if (m_quitEvent.IsSet()) return;
                         StartSyncWorker(
                             *this,
                             [this, path] {
                                 std::lock_guard lock(m_csCore);
                                 // The reload happens only if this path is still current, so a
                                 // slower earlier write cannot replace a picture sent after it.
                                 if (!m_quitEvent.IsSet() && m_strBmpFilePath == path) ReloadBackgroundImage();
                             },
                             "background reload");
                     });
        // p[1] non-zero makes the picture the configured one. Zero makes it transient, and only
        // the first transient picture remembers the configured path, so a run of transients keeps
        // the path they all replaced.
        if (p[1] != 0) {
            m_bTransientBmp = false;
        } else if (!m_bTransientBmp) {
            m_bTransientBmp = true;
            m_strConfiguredBmpPath = m_strBmpFilePath;
        }
        m_strBmpFilePath = path;
        ReloadBackgroundImage();
        if (p[1] != 0) {
            // The settings never name a picture that is not yet on the disk:
            // a new name waits for its picture (the same name, sent again,
            // changes nothing there and waits for nothing).
            const char* ini = m_strConfigPath.c_str();
            if (platform::GetPrivateProfileString("Setting", "BmpFilePath", "", ini) != m_strBmpFilePath) {
                FlushSaves();
                platform::WritePrivateProfileString("Setting", "BmpFilePath", m_strBmpFilePath.c_str(), ini);
            }
        }
        break;
    }

    case 205: {
        std::lock_guard lock(m_csChannelLayout);
        const OutputChannel* ch = layout.FindChannel(p[0]);
        if (!ch) {
            // The reply code is 5 when no channel has the id and 0 otherwise.
            reply.intParam[0] = 5;
            break;
        }
        for (int k = 0; k < 3; ++k) reply.realParam[k] = ch->m_colorRatio[k];
        // p[1] = 1 returns only the ratios. Any other value also sends the 768-byte lookup,
        // transposed from m_lookup[i][k] into red bytes 0 to 255, green 256 to 511 and blue 512 to
        // 767.
        if (p[1] != 1) {
            std::vector<uint8_t> planes(kLookupBytes);
            for (int i = 0; i < 256; ++i)
                for (int k = 0; k < 3; ++k) planes[256 * k + i] = ch->m_lookup[i][k];
            SetReplyBody(reply, replyBody, std::move(planes));
        }
        reply.intParam[0] = 0;
        break;
    }

    case 206: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = layout.FindChannel(p[0]);
        LOGTEXT::LogDebug("set color. channel id=%d. flag=%d.surface=%d. color %f,%f,%f", p[0], p[1], p[2],
                          head.realParam[0], head.realParam[1], head.realParam[2]);
        if (!ch) {
            reply.intParam[0] = 5;
            break;
        }
        reply.intParam[0] = 0;
        if (p[1] == 1) {
            // Flag 1 sets only the three colour ratios; flag 2 rebuilds the lookup below.
            for (int k = 0; k < 3; ++k) ch->m_colorRatio[k] = static_cast<float>(head.realParam[k]);
            MarkSceneChanged();
        } else if (p[1] == 2) {
            // The body must be exactly 768 bytes, one plane per colour.
            if (!body || bodyLength != kLookupBytes) {
                LOGTEXT::LogError("set color curves refused: %u body bytes.", bodyLength);
                break;
            }
            // One abscissa byte per point in the text: at most 256 points.
            const int n = std::clamp<int32_t>(p[2], 0, 256);
            const uint8_t* s = TextBytes(head);
            LOGTEXT::LogDebug("point count=%d", n);
            LOGTEXT::LogDebug("s=%s", JoinBytes(s, n, "%3d,").c_str());
            LOGTEXT::LogDebug("r=%s", JoinBytes(body, n, "%3d,").c_str());
            LOGTEXT::LogDebug("g=%s", JoinBytes(body + 256, n, "%3d,").c_str());
            LOGTEXT::LogDebug("b=%s", JoinBytes(body + 512, n, "%3d,").c_str());
            std::vector<float> x(n);
            // The abscissas come from the text bytes and the ordinates from the first n bytes of
            // each plane. Each plane is splined with the same x.
            for (int i = 0; i < n; ++i) x[i] = s[i];
            for (int plane = 0; plane < 3; ++plane) {
                std::vector<float> y(n);
                for (int i = 0; i < n; ++i) y[i] = body[256 * plane + i];
                CCubicSplineInterpolation spline(x.data(), y.data(), n);
                float sx[256], sy[256];
                // A plane without a valid curve keeps its lookup.
                if (!spline.GetInterpolation(sx, sy, 255)) continue;
                // sy is snapped before LookupByte, so an identity curve stores 195 rather than
                // truncating 194.99998 to 194.
                for (int i = 0; i < 256; ++i) ch->m_lookup[i][plane] = OutputChannel::LookupByte(SnapToWhole(sy[i]));
            }
            // The lookup is only stored: whether it applies is the console's
            // step-correction switch (common data 9 and 10), which a resent
            // curve must not turn back on.
            for (int k = 0; k < 3; ++k) {
                uint8_t v[256];
                for (int i = 0; i < 256; ++i) v[i] = ch->m_lookup[i][k];
                LOGTEXT::LogDebug("%s", JoinBytes(v, 256, "%3d ").c_str());
            }
            MarkSceneChanged();
        }
        break;
    }

    default:
        break;
    }
    return 0;
}

// ---- blend-setting family ----

int32_t CMediaManager::OnBlendSettingCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                             tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    CChannelLayout& layout = *m_pChannelLayout;
    const int32_t* p = head.intParam;
    // The ten real parameters are narrowed to float on the way into the channel.
    auto setEdge = [&](OutputChannel& ch) {
        for (int i = 0; i < kEdgeValues; ++i) ch.m_edgeParam[i] = static_cast<float>(head.realParam[i]);
    };
    auto replyEdge = [&](const OutputChannel& ch) {
        for (int i = 0; i < kEdgeValues; ++i) reply.realParam[i] = ch.m_edgeParam[i];
    };
    switch (head.command) {
    case 301: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        setEdge(*ch);
        // A non-zero p[1] copies the same values to every channel in the list.
        if (p[1] != 0)
            for (const auto& other : layout.m_channels) setEdge(*other);
        MarkSceneChanged();
        break;
    }

    case 302: {
        std::lock_guard lock(m_csChannelLayout);
        if (const OutputChannel* ch = ChannelByIndex(layout, p[0])) replyEdge(*ch);
        break;
    }

    case 303: {
        // p[0] is a 0-based index into m_testPatterns and is range-checked before use.
        if (p[0] < 0 || static_cast<size_t>(p[0]) >= m_testPatterns.size()) {
            LOGTEXT::LogError("background picture %d refused.", p[0]);
            break;
        }
        m_nUseBackgroundBmp = 1;
        m_strBmpFilePath = m_testPatterns[static_cast<size_t>(p[0])];
        ReloadBackgroundImage();
        break;
    }

    case 304:
        FillBackgroundColorBars(BandColours(head), p[3] != 0);
        break;

    case 305:
        // Any non-zero p[0] is passed as 1.
        RestartDesktopCapture(p[0] != 0 ? 1 : 0);
        break;

    case 306: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        // The static_assert ties m_edgeTable to exactly 960 bytes, so both copies below cover the
        // whole table.
        static_assert(sizeof ch->m_edgeTable == kCurveArraysBytes);
        std::vector<uint8_t> bytes(kCurveArraysBytes);
        std::memcpy(bytes.data(), ch->m_edgeTable, kCurveArraysBytes);
        SetReplyBody(reply, replyBody, std::move(bytes));
        break;
    }

    case 307: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        if (!ch) break;
        // The body needs at least 960 bytes; any bytes after them are ignored.
        if (!body || bodyLength < kCurveArraysBytes) {
            LOGTEXT::LogError("set curve arrays refused: %u body bytes.", bodyLength);
            break;
        }
        std::memcpy(ch->m_edgeTable, body, kCurveArraysBytes);
        if (p[1] != 0)
            for (const auto& other : layout.m_channels) std::memcpy(other->m_edgeTable, body, kCurveArraysBytes);
        MarkSceneChanged();
        break;
    }

    case 308: {
        std::lock_guard lock(m_csChannelLayout);
        layout.m_nStageMode = p[0];
        break;
    }

    case 309: {
        std::lock_guard lock(m_csChannelLayout);
        OutputChannel* ch = ChannelByIndex(layout, p[0]);
        // p[1] carries the character code 'R', 'G' or 'B'; any other value refuses the command.
        const int colour = p[1] == 'R' ? 0 : p[1] == 'G' ? 1 : p[1] == 'B' ? 2 : -1;
        if (!ch || colour < 0) break;
        const uint8_t* t = TextBytes(head);
        auto apply = [&](OutputChannel& target) {
            float* values = CurveArray(target, colour);
            // Each of the first 80 text bytes becomes one float value from 0 to 255. A non-zero
            // p[4] writes the same curve to every channel.
            for (size_t i = 0; i < kCurveArrayValues; ++i) values[i] = t[i];
        };
        apply(*ch);
        if (p[4] != 0)
            for (const auto& other : layout.m_channels) apply(*other);
        MarkSceneChanged();
        break;
    }

    case 310: {
        std::lock_guard lock(m_csChannelLayout);
        std::string line = "设置融合参数";
        for (int i = 0; i < kEdgeValues; ++i) line += platform::FormatC("%0.3f ", head.realParam[i]);
        LOGTEXT::LogInfo("%s", line.c_str());
        // The console keeps edge values per output: the other outputs of
        // this server keep their own.
        OutputChannel* ch = layout.FindChannel(p[0]);
        // Command 310 finds its channel by id, while 301 uses the 1-based list index.
        if (!ch) break;
        setEdge(*ch);
        MarkSceneChanged();
        break;
    }

    case 311: {
        std::lock_guard lock(m_csChannelLayout);
        if (const OutputChannel* ch = ChannelByIndex(layout, p[0])) replyEdge(*ch);
        // The stage mode is returned even when no channel matches p[0].
        reply.intParam[2] = layout.m_nStageMode;
        break;
    }

    default:
        break;
    }
    return 0;
}
