// World, system and time commands: how many channels and where, the
// displays, the server settings, channel files and trims, and the clock query.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "CommandUtil.h"
#include "channel/ChannelLayout.h"
#include "core/MediaFiles.h"
#include "core/CommandEntry.h"
#include "core/MediaManager.h"
#include "core/SettingsRecord.h"
#include "platform/cnum.h"
#include "platform/fileio.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/textcodec.h"
#include "platform/tick.h"
#include "util/Util.h"

using cmdutil::HeadText;
using cmdutil::SetReplyBody;

namespace {

// Width in bytes of each fixed text field of SERVER_SETTINGS_RECORD; cases 1002 and 1003 use it
// both to store and to read the GBK text fields, so both directions agree on the field size.
constexpr size_t kTextField = 260;

// Size of the primary display (the first one when none is marked primary).
void PrimaryScreenSize(IDisplayList& displays, int32_t& width, int32_t& height) {
    std::vector<MY_MONITORINFO> monitors;
    displays.EnumDisplays(monitors);
    // Both outputs are zeroed before the search, so a caller with no attached displays gets 0 x 0
    // rather than stale values.
    width = height = 0;
    const MY_MONITORINFO* pick = nullptr;
    for (const auto& m : monitors) {
        if (m.primary) {
            pick = &m;
            break;
        }
    }
    // With no display marked primary the first one listed is used; a monitor spanning left 1920 to
    // right 3840 and top 0 to bottom 1080 gives 1920 x 1080.
    if (!pick && !monitors.empty()) pick = &monitors.front();
    if (!pick) return;
    width = pick->monitor.right - pick->monitor.left;
    height = pick->monitor.bottom - pick->monitor.top;
}

// The integer goes out as decimal text; each call writes one key of one section into the INI file
// named by file.
void PutIniInt(const std::string& file, const char* section, const char* key, int v) {
    platform::WritePrivateProfileString(section, key, platform::FormatC("%d", v).c_str(), file.c_str());
}
// The text is written as given, with no quoting or escaping.
void PutIniText(const std::string& file, const char* section, const char* key, const std::string& v) {
    platform::WritePrivateProfileString(section, key, v.c_str(), file.c_str());
}

}  // namespace

// ---- core members of the world ----

void CMediaManager::SaveMediaSize() { MediaSize(0); }

// The wall size is the channel size times the grid count, multiplied in 64 bits and clamped to the
// int32 range: 1920 x 3 columns gives 5760, while 100000 x 50000 would clamp to 2147483647. It
// takes the layout lock itself, so every caller shown calls it after leaving its own layout-lock
// scope.
void CMediaManager::RecomputeWorldSize() {
    std::lock_guard lock(m_csChannelLayout);
    const CChannelLayout& layout = *m_pChannelLayout;
    auto clampMul = [](int64_t a, int64_t b) {
        const int64_t v = a * b;
        return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
    };
    m_nMediaWidth = clampMul(layout.m_nChannelWidth, layout.m_nColumns);
    m_nMediaHeight = clampMul(layout.m_nChannelHeight, layout.m_nRows);
    // The output window spans the stage, the union of the channels' rectangles.
    const RECT& stage = layout.m_stageRect;
    // An empty or inverted stage leaves m_rcOutput as it was instead of shrinking the output
    // window to nothing.
    if (stage.right > stage.left && stage.bottom > stage.top) m_rcOutput = stage;
}

void CMediaManager::SaveChannelLayoutFile() {
    // The layout's bytes are handed to the save queue under a label used in its messages; it reads
    // the layout without locking, and the callers shown hold the layout lock around it.
    m_saves.Save(m_strChannelLayoutFile, m_pChannelLayout->CodFileBytes(), "channel file");
}

void CMediaManager::InitChannelLayout() {
    // Pending saves are written out first, so a channel file still queued from an earlier save is
    // on disk before it is read back.
    FlushSaves();
    {
        std::lock_guard lock(m_csChannelLayout);
        CChannelLayout& layout = *m_pChannelLayout;
        layout.SetDefaults();
        // Only a load that fails and reports a refusal sets the file aside; if the rename fails
        // there is no log line, but the default world is still used.
        if (!layout.LoadCodFile(m_strChannelLayoutFile) && layout.LastLoadRefused()) {
            // Loading it again would refuse it again at every start: keep it
            // aside for a look and start with the default world.
            const std::string bad = m_strChannelLayoutFile + ".bad";
            if (std::rename(m_strChannelLayoutFile.c_str(), bad.c_str()) == 0)
                LOGTEXT::LogError("channel file %s kept aside as %s; the default world is used.",
                                  m_strChannelLayoutFile.c_str(), bad.c_str());
            layout.SetDefaults();
        }
        // A layout with no channels gets one channel per display: each channel id is the display's
        // number and every channel takes the first display's size, arranged only when
        // CreateChannels reports success.
        if (layout.m_channels.empty()) {
            // No layout yet: one channel per attached display.
            std::vector<MY_MONITORINFO> monitors;
            Displays().EnumDisplays(monitors);
            if (!monitors.empty()) {
                std::vector<CHANNEL_BASE_INFO> records(monitors.size());
                // The records are zeroed as raw bytes so that every field except channelId starts
                // at zero.
                std::memset(static_cast<void*>(records.data()), 0, records.size() * sizeof(CHANNEL_BASE_INFO));
                for (size_t i = 0; i < monitors.size(); ++i) records[i].channelId = monitors[i].number;
                const RECT first = monitors.front().monitor;
                if (layout.CreateChannels(static_cast<int>(records.size()), records.data(), first.right - first.left,
                                          first.bottom - first.top, true))
                    layout.ArrangeChannels();
            }
        }
    }
    // Run after the lock scope closes, since the recomputation takes the layout lock itself.
    RecomputeWorldSize();
}

// ---- world family ----

int32_t CMediaManager::OnWorldCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                      tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    // The reference is taken once for all cases; each case that changes or reads the channel list
    // takes m_csChannelLayout itself. Every path returns 0, and the outcome goes back in
    // reply.intParam.
    CChannelLayout& layout = *m_pChannelLayout;
    switch (head.command) {
    case 2:
    // Cases 2 and 3 both ask the displays to identify themselves.
    case 3:
        Displays().IdentifyDisplays();
        break;

    case 4: {
        std::vector<MY_MONITORINFO> monitors;
        Displays().EnumDisplays(monitors);
        // The monitor list is encoded as text, logged, and sent with a trailing NUL byte so the
        // receiver can read the body as a C string.
        const std::string text = XMLOPER::EncodeMonitorInfo(monitors);
        LOGTEXT::LogInfo("C_GET_MONITOR_INFO:%s", text.c_str());
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        SetReplyBody(reply, replyBody, std::move(bytes));
        break;
    }

    case 5: {  // reset world
        const int32_t rows = head.intParam[0], cols = head.intParam[1];
        const int32_t width = head.intParam[2], height = head.intParam[3];
        const int32_t originX = head.intParam[4], originY = head.intParam[5], originMode = head.intParam[6];
        // Failure and the channel limit are written before any check, so a refused request still
        // reports the limit to the peer.
        reply.intParam[0] = 0;
        reply.intParam[1] = layout.m_nChannelLimit;
        // A grid needs at least one row and column; sizes of 0 keep the current ones.
        const bool sizeOk = (width == 0 && height == 0) ||
                            (layoutbounds::SizeOk(width) && layoutbounds::SizeOk(height));
        // Origin modes 1 and 2 ignore the given coordinates, so those are range-checked only in
        // the other modes.
        const bool originOk = originMode == 1 || originMode == 2 ||
                              (layoutbounds::CoordOk(originX) && layoutbounds::CoordOk(originY));
        if (rows < 1 || cols < 1 || width < 0 || height < 0 || !sizeOk || !originOk) {
            LOGTEXT::LogError("C_RESET_WORLD refused. row=%d,col=%d,width=%d,height=%d,origin=%d,%d", rows, cols,
                              width, height, originX, originY);
            break;
        }
        // A limit of 0 or less means no limit; the product is taken in 64 bits so a large grid
        // cannot wrap. With a limit of 8, a 3 x 3 grid (9 cells) is refused.
        if (layout.m_nChannelLimit > 0 && static_cast<int64_t>(rows) * cols > layout.m_nChannelLimit) {
            LOGTEXT::LogInfo("SET World Error. Limit %d.row=%d,col=%d,width=%d,height=%d.MAX=%d",
                             layout.m_nChannelLimit, rows, cols, width, height, 1);
            break;
        }
        int32_t primaryW = 0, primaryH = 0;
        // The primary display size is read before the layout lock is taken and is used only by
        // origin mode 1.
        PrimaryScreenSize(Displays(), primaryW, primaryH);
        {
            std::lock_guard lock(m_csChannelLayout);
            // The channels are rebuilt only when the grid or the size differs from the current
            // layout. A request with sizes 0 never matches a nonzero current size, so it always
            // rebuilds; SetDefaults then runs before rows and columns are set, and the size fields
            // are written only when both sizes are nonzero.
            if (!(rows == layout.m_nRows && cols == layout.m_nColumns && width == layout.m_nChannelWidth &&
                  height == layout.m_nChannelHeight)) {
                LOGTEXT::LogInfo("C_RESET_WORLD.row=%d,col=%d,width=%d,height=%d", rows, cols, width, height);
                layout.SetDefaults();
                layout.m_nRows = rows;
                layout.m_nColumns = cols;
                if (width != 0 && height != 0) {
                    layout.m_nChannelWidth = width;
                    layout.m_nChannelHeight = height;
                }
                layout.ResetChannels();
                layout.ArrangeChannels();
            }
            // Mode 1 puts the origin at the primary display's width and height (1920, 1080 for a
            // 1920 x 1080 primary), mode 2 at 0, 0, and any other mode at the given coordinates.
            // The origin is applied even when the grid did not change.
            if (originMode == 1) {
                layout.m_nOriginX = primaryW;
                layout.m_nOriginY = primaryH;
            } else if (originMode == 2) {
                layout.m_nOriginX = 0;
                layout.m_nOriginY = 0;
            } else {
                layout.m_nOriginX = originX;
                layout.m_nOriginY = originY;
            }
        }
        // The desktop capture is made again for the new world. Outside the
        // layout lock: the capture takes the media lock, which comes first.
        RestartDesktopCapture(0);
        // Success is reported only after the capture restart and the size recomputation, and then
        // the scene and output are marked for a rebuild.
        RecomputeWorldSize();
        reply.intParam[0] = 1;
        MarkSceneChanged();
        Output().RequestRebuild();
        break;
    }

    case 6: {  // save channel files
        // SaveMediaSize is MediaSize(0) and runs before the layout lock is taken.
        SaveMediaSize();
        // Both files are written behind the command: a peer saving in a loop
        // holds no other command up for the disk.
        std::lock_guard lock(m_csChannelLayout);
        SaveChannelLayoutFile();
        // The texture profile goes to data/default.cod under the program folder; the folder is
        // created first so the queued write has a place to land.
        const std::string dataFolder = platform::JoinPath(m_strProgramFolder, "data");
        platform::MakeDirs(dataFolder);
        const std::string profile = platform::JoinPath(dataFolder, "default.cod");
        std::string text;
        // Sections are numbered from 1 in channel order, each holding the four texture window
        // edges written with %f.
        int index = 1;
        for (const auto& ch : layout.m_channels) {
            text += platform::FormatC("[channel_%d]\n", index++);
            text += platform::FormatC("left=%f\n", ch->m_texWindow[OutputChannel::kTexS0]);
            text += platform::FormatC("top=%f\n", ch->m_texWindow[OutputChannel::kTexT0]);
            text += platform::FormatC("right=%f\n", ch->m_texWindow[OutputChannel::kTexS40]);
            text += platform::FormatC("bottom=%f\n", ch->m_texWindow[OutputChannel::kTexT40]);
        }
        m_saves.Save(profile, std::move(text), "texture rectangles");
        break;
    }

    case 7: {  // channel layout
        std::lock_guard lock(m_csChannelLayout);
        // Index 7 of the reply is not written in this case, unlike in case 11.
        reply.intParam[0] = layout.m_nRows;
        reply.intParam[1] = layout.m_nColumns;
        reply.intParam[2] = layout.m_nChannelWidth;
        reply.intParam[3] = layout.m_nChannelHeight;
        reply.intParam[4] = layout.m_nOriginX;
        reply.intParam[5] = layout.m_nOriginY;
        reply.intParam[6] = layout.m_nReserved;
        reply.intParam[8] = layout.m_nStoredWord3;
        // The per-channel body is sent only on request: 8 int32 values (32 bytes) per channel,
        // rectangle then blends in left, top, right, bottom order, so 4 channels give 128 bytes.
        if (head.intParam[0] != 0) {
            std::vector<uint8_t> bytes(layout.m_channels.size() * 32);
            size_t pos = 0;
            for (const auto& ch : layout.m_channels) {
                const RECT r = ch->m_rect;
                const int32_t v[8] = {r.left,
                                      r.top,
                                      r.right,
                                      r.bottom,
                                      ch->m_blend[OutputChannel::kBlendLeft],
                                      ch->m_blend[OutputChannel::kBlendTop],
                                      ch->m_blend[OutputChannel::kBlendRight],
                                      ch->m_blend[OutputChannel::kBlendBottom]};
                std::memcpy(bytes.data() + pos, v, sizeof v);
                pos += sizeof v;
            }
            SetReplyBody(reply, replyBody, std::move(bytes));
        }
        break;
    }

    case 8: {
        const int32_t w = head.intParam[0], h = head.intParam[1];
        // A resolution change needs both dimensions nonzero; the display is named by the head
        // text.
        if (w != 0 && h != 0) Displays().SetDisplayResolution(w, h, HeadText(head));
        break;
    }

    case 9: {
        const int32_t directionOrAngle = head.intParam[0];
        // A nonzero intParam[1] rotates by the given value. Otherwise the value is taken as an
        // orientation and applied only when it is not negative, so a negative value with a zero
        // flag does nothing.
        if (head.intParam[1] != 0)
            Displays().RotateDisplay(directionOrAngle, HeadText(head));
        else if (directionOrAngle >= 0)
            Displays().SetDisplayOrientation(HeadText(head), directionOrAngle);
        break;
    }

    case 10: {  // set world
        const int32_t count = head.intParam[0];
        const int32_t rows = head.intParam[1], cols = head.intParam[2];
        const int32_t width = head.intParam[3], height = head.intParam[4];
        const int32_t offsetMode = head.intParam[7];
        // -2 stays in the reply only if no check below sets another code; 4 marks a size, body,
        // rectangle or display mismatch, and 3 marks a channel count the displays or limit cannot
        // take.
        reply.intParam[0] = -2;
        reply.intParam[1] = layout.m_nChannelLimit;
        // Everything below divides by the channel size and reads count records.
        if (!layoutbounds::SizeOk(width) || !layoutbounds::SizeOk(height)) {
            LOGTEXT::LogError("set world refused: channel size %d x %d.", width, height);
            reply.intParam[0] = 4;
            break;
        }
        // Bounding the count also bounds the records vector and the byte need computed next.
        if (count < 0 || count > lintra::kMaxChannels) {
            LOGTEXT::LogError("set world refused: %d channels.", count);
            reply.intParam[0] = 3;
            break;
        }
        // The need is computed in 64 bits against the received length; a count of 0 needs neither
        // bytes nor a body pointer.
        const uint64_t need = static_cast<uint64_t>(count) * lintra::kChannelRecordSize;
        if (bodyLength < need || (count > 0 && !body)) {
            LOGTEXT::LogError("set world refused: %u body bytes for %d channels.", bodyLength, count);
            reply.intParam[0] = 4;
            break;
        }
        std::vector<CHANNEL_BASE_INFO> records(static_cast<size_t>(count));
        if (count > 0) std::memcpy(static_cast<void*>(records.data()), body, need);
        if (!std::all_of(records.begin(), records.end(),
                         [](const CHANNEL_BASE_INFO& rec) { return layoutbounds::RectOk(rec.rect); })) {
            LOGTEXT::LogError("set world refused: a stage rectangle out of range.");
            reply.intParam[0] = 4;
            break;
        }

        // Every record's channelId must name an attached display whose size equals the channel
        // size exactly; the first one that does not stops the loop.
        bool displaysMatch = true;
        for (const CHANNEL_BASE_INFO& rec : records) {
            RECT r{};
            int32_t primary = 0;
            if (!Displays().GetDisplayRectByNumber(rec.channelId, r, primary) || r.right - r.left != width ||
                r.bottom - r.top != height) {
                displaysMatch = false;
                break;
            }
        }
        if (!displaysMatch) {
            reply.intParam[0] = 4;
            break;
        }
        int32_t primaryW = 0, primaryH = 0, virtualW = 0, virtualH = 0;
        PrimaryScreenSize(Displays(), primaryW, primaryH);
        Displays().VirtualScreenSize(virtualW, virtualH);
        // The virtual screen must divide evenly into channels: 5760 x 1080 with 1920 x 1080
        // channels passes, while a height of 1200 does not.
        if (virtualH % height != 0 || virtualW % width != 0) {
            reply.intParam[0] = 4;
            break;
        }
        // The virtual screen must hold at least count channels: 5760 x 1080 / (1920 x 1080) = 3,
        // so a count of 4 is refused with 3.
        if ((static_cast<int64_t>(virtualW) * virtualH) / (static_cast<int64_t>(width) * height) < count) {
            reply.intParam[0] = 3;
            break;
        }
        const int64_t cells = static_cast<int64_t>(rows) * cols;
        // The grid checks run only when a limit is set; then rows x cols must not exceed either
        // the limit or the records sent.
        if (layout.m_nChannelLimit > 0 && (cells > layout.m_nChannelLimit || cells > count)) {
            LOGTEXT::LogInfo("SET World Error. Limit %d.row=%d,col=%d,width=%d,height=%d.MAX=%d",
                             layout.m_nChannelLimit, rows, cols, width, height, count);
            reply.intParam[0] = 3;
            break;
        }
        {
            std::lock_guard lock(m_csChannelLayout);
            layout.m_nChannelCount = count;
            // Offset mode 1 places the origin right of the primary display when the virtual screen
            // is wider than it, otherwise below it; other modes leave the origin unchanged.
            if (offsetMode == 1) {
                if (virtualW > primaryW) {
                    layout.m_nOriginX = primaryW;
                    layout.m_nOriginY = 0;
                } else {
                    layout.m_nOriginX = 0;
                    layout.m_nOriginY = primaryH;
                }
            }
            // The new channels come from the records as sent; background selection is reset to -1
            // and geometry adjustment is turned off with the new world.
            layout.CreateChannels(count, records.data(), width, height, false);
            layout.ArrangeChannels();
            layout.ComputeEdgePositions();
            m_render.backgroundSelector = -1;
            m_render.backgroundValue = -1;
            m_nGeometryAdjustMode = 0;
            reply.intParam[0] = 0;
            MarkSceneChanged();
            // Whoever gives the server its outputs places the show on them:
            // a jump from a controller that placed nothing waits for its
            // media. The same world sent again (a peer repeating the show's,
            // the show's own round) changes no output, and so not whose
            // show it is, while the connection that gave it stays open.
            std::vector<uint8_t> given(sizeof(int32_t) * 6 + need);
            // The stored world is 24 bytes of the six fields followed by the raw records, so 2
            // channels give 24 + 2 record sizes. Any byte difference from the last world, or a
            // closed connection for the previous origin, hands the show to this command's origin.
            const int32_t fields[6] = {count, rows, cols, width, height, offsetMode};
            std::memcpy(given.data(), fields, sizeof fields);
            if (need > 0) std::memcpy(given.data() + sizeof fields, body, need);
            if (given != m_worldGiven || !ConnectionOpen(m_nShowOrigin.load())) m_nShowOrigin = CommandOrigin();
            m_worldGiven = std::move(given);
        }
        // The size is recomputed after the lock scope closes, and the lock is taken again
        // afterwards only to queue the channel file save.
        RecomputeWorldSize();
        Output().RequestRebuild();
        std::lock_guard lock(m_csChannelLayout);
        SaveChannelLayoutFile();
        break;
    }

    case 11: {  // get world
        std::lock_guard lock(m_csChannelLayout);
        reply.intParam[0] = layout.m_nChannelCount;
        reply.intParam[1] = layout.m_nRows;
        reply.intParam[2] = layout.m_nColumns;
        reply.intParam[3] = layout.m_nChannelWidth;
        reply.intParam[4] = layout.m_nChannelHeight;
        reply.intParam[5] = layout.m_nOriginX;
        reply.intParam[6] = layout.m_nOriginY;
        reply.intParam[7] = layout.m_nReserved;
        reply.intParam[8] = layout.m_nStoredWord3;
        // Room for every record the world can hold; unfilled bytes are zero.
        std::vector<uint8_t> block(lintra::kMaxChannels * lintra::kChannelRecordSize, 0);
        const size_t n = std::min<size_t>(layout.m_channels.size(), lintra::kMaxChannels);
        for (size_t i = 0; i < n; ++i) {
            const OutputChannel& ch = *layout.m_channels[i];
            uint8_t* rec = block.data() + i * lintra::kChannelRecordSize;
            // Each record holds five int32 values (20 bytes) and then the rotation at byte 20; the
            // rest of the record stays zero.
            const int32_t v[5] = {ch.m_outputNumber, ch.m_blend[OutputChannel::kBlendLeft],
                                  ch.m_blend[OutputChannel::kBlendTop], ch.m_blend[OutputChannel::kBlendRight],
                                  ch.m_blend[OutputChannel::kBlendBottom]};
            std::memcpy(rec, v, sizeof v);
            std::memcpy(rec + 20, &ch.m_rotation, sizeof ch.m_rotation);
        }
        SetReplyBody(reply, replyBody, std::move(block));
        break;
    }

    case 12: {  // general configuration
        // The three values are stored as sent, without range checks.
        m_nRefreshRate = head.intParam[0];
        m_nServerAutoStart = head.intParam[1];
        m_nServerAutoLoadFile = head.intParam[2];
        char cluster[32];
        // The 32-byte cluster name is read from the head starting at realParam's offset and
        // decoded as a GBK field.
        cmdutil::ReadHeadBytes(head, offsetof(tagNETHEAD, realParam), cluster, sizeof cluster);
        SetShowClusterName(platform::LoadGbkField(cluster, sizeof cluster));
        // The copy is sized by m_generalText, so only that many bytes of textParam are taken.
        std::memcpy(m_generalText, head.textParam, sizeof m_generalText);
        break;
    }

    case 13: {  // project file
        // 0 stays in the reply for a refused name and for a save judged not possible.
        reply.intParam[0] = 0;
        const std::string wireName = HeadText(head);
        const auto name = platform::SafeFileName(wireName);
        if (!name) {
            LOGTEXT::LogError("project file name refused: %s", wireName.c_str());
            break;
        }
        // The declared size is a 64-bit value whose low half is intParam[0] and high half
        // intParam[1]; 0xFFFFFFFF and 0 give 4294967295.
        const uint64_t declared = static_cast<uint64_t>(static_cast<uint32_t>(head.intParam[0])) |
                                  (static_cast<uint64_t>(static_cast<uint32_t>(head.intParam[1])) << 32);
        // At most the received bytes are written, and none when there is no body, so a larger
        // declared size is cut to what arrived.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(declared, body ? bodyLength : 0));
        const std::string folder = platform::JoinPath(m_strProgramFolder, "project");
        platform::MakeDirs(folder);
        const std::string path = platform::JoinPath(folder, *name);
        // Written behind the command, as the server's own files are: the
        // answer says the file is taken to be written, once what can be
        // known before the write (the name, the folder, room) allows it. A
        // write that fails after all is logged.
        if (!platform::SaveLooksPossible(path, n)) {
            // The log line uses errno as left by the check.
            LOGTEXT::LogError("write project file %s failed: %s", path.c_str(), std::strerror(errno));
            break;
        }
        // A zero length queues an empty file.
        m_saves.Save(path, n ? std::string(reinterpret_cast<const char*>(body), n) : std::string(), "project file");
        reply.intParam[0] = 1;
        break;
    }

    default:
        break;
    }
    return 0;
}

// ---- system family ----

int32_t CMediaManager::OnSystemCommand(const tagNETHEAD& head, const uint8_t* body, uint32_t bodyLength,
                                       tagNETHEAD& reply, std::vector<uint8_t>& replyBody) {
    // Every path returns 0; as in the world family, the outcome goes back in reply.
    CChannelLayout& layout = *m_pChannelLayout;
    switch (head.command) {
    case 1001:
        // The success flag is set after RestartSelf returns.
        RestartSelf(this);
        reply.intParam[0] = 1;
        break;

    case 1002: {
        SERVER_SETTINGS_RECORD rec;
        // The record is zeroed first so every field not set below, and any padding, goes out as
        // zero bytes.
        std::memset(&rec, 0, sizeof rec);
        rec.loopMedia = m_nLoopMedia;
        rec.autoHideCursor = m_nAutoHideCursor;
        rec.topmostWindow = m_nTopmostWindow;
        rec.enableRotation = m_nEnableRotation;
        rec.rotationAngle = m_nRotationAngle;
        platform::StoreGbkField(rec.rotationCondition, kTextField, m_strRotationCondition);
        platform::StoreGbkField(rec.mediaFolder, kTextField, MediaFolder());
        platform::StoreGbkField(rec.mediaVideoExtension, kTextField, m_strMediaVideoExtension);
        rec.useBackgroundBmp = m_nUseBackgroundBmp;
        rec.displayBackgroundIfNoVideo = m_nDisplayBackgroundIfNoVideo;
        platform::StoreGbkField(rec.bmpFilePath, kTextField, m_strBmpFilePath);
        rec.startupEnable = m_nStartupLoadEnable;
        rec.startupMediaType = m_nStartupMediaType;
        platform::StoreGbkField(rec.startupVideoPath, kTextField, m_strStartupVideoPath);
        platform::StoreGbkField(rec.startupDesktopName, kTextField, m_strStartupDesktopName);
        // The serial settings come from Central rather than from this object's fields.
        const SerialPortSettings serial = Central().Settings();
        rec.serialEnable = serial.enable;
        rec.serialPort = serial.port;
        rec.serialBaud = serial.baud;
        rec.serialDataBits = serial.dataBits;
        rec.serialParity = serial.parity;
        rec.serialStopBits = serial.stopBits;
        rec.enableStereo = m_nEnableStereo;
        rec.video3DFormat = m_nVideo3DFormat;
        rec.videoType = m_nVideoType;
        rec.verticalSync = m_nVerticalSync;
        std::vector<uint8_t> bytes(sizeof rec);
        std::memcpy(bytes.data(), &rec, sizeof rec);
        SetReplyBody(reply, replyBody, std::move(bytes));
        break;
    }

    case 1003: {
        // A body shorter than the whole record is refused, and reply.intParam[0] is not written.
        if (!body || bodyLength < sizeof(SERVER_SETTINGS_RECORD)) {
            LOGTEXT::LogError("set settings refused: %u body bytes.", bodyLength);
            break;
        }
        SERVER_SETTINGS_RECORD rec;
        std::memcpy(&rec, body, sizeof rec);
        auto text = [](const char* field) { return platform::LoadGbkField(field, kTextField); };
        // Uploads write into the media folder with the server's rights and
        // the show network is not authenticated: a folder outside the media
        // root is refused, and with it the whole record.
        const std::string wanted = text(rec.mediaFolder);
        const std::string folderBefore = MediaFolder();
        // The media folder is checked before any other field is applied, so a refused folder
        // leaves every setting as it was.
        if (!SetMediaFolder(wanted)) {
            LOGTEXT::LogError("set settings refused: media folder %s.", wanted.c_str());
            reply.intParam[0] = 0;
            break;
        }
        reply.intParam[0] = 1;

        m_nLoopMedia = rec.loopMedia;
        m_nAutoHideCursor = rec.autoHideCursor;
        m_nTopmostWindow = rec.topmostWindow;

        m_nRotationAngle = rec.rotationAngle;
        m_strRotationCondition = text(rec.rotationCondition);
        m_nEnableRotation = rec.enableRotation;

        SerialPortSettings serial;
        serial.enable = rec.serialEnable;
        serial.port = rec.serialPort;
        serial.baud = rec.serialBaud;
        serial.dataBits = rec.serialDataBits;
        serial.parity = rec.serialParity;
        serial.stopBits = rec.serialStopBits;
        // The serial settings are applied before the start; a start error is reported in
        // reply.intParam[3] while intParam[0] stays 1.
        Central().SetSettings(serial);
        if (serial.enable) {
            int32_t error = Central().Start();
            if (error != 0) {
                LOGTEXT::LogInfo("启动中控失败 id=%d。port=%d,baud=%d,databits=%d,stopbits=%d,parity=%d", error,
                                 serial.port, serial.baud, serial.dataBits, serial.stopBits, serial.parity);
                reply.intParam[3] = error;
            }
        }

        m_nStartupLoadEnable = rec.startupEnable;
        m_nStartupMediaType = rec.startupMediaType;
        m_strStartupVideoPath = text(rec.startupVideoPath);
        m_strStartupDesktopName = text(rec.startupDesktopName);
        const std::string extension = text(rec.mediaVideoExtension);
        // The extension is compared before it is stored, so the file lists are refreshed only when
        // the folder or the extension actually changed.
        const bool listsChanged = MediaFolder() != folderBefore || extension != m_strMediaVideoExtension;
        m_strMediaVideoExtension = extension;
        if (listsChanged) RefreshMediaFileLists(MediaFolder());

        m_nEnableStereo = rec.enableStereo;
        m_nVideo3DFormat = rec.video3DFormat;
        m_nVideoType = rec.videoType;
        m_nVerticalSync = rec.verticalSync;
        // Any nonzero vertical sync value becomes a swap interval of 1.
        Output().SetSwapInterval(m_nVerticalSync != 0 ? 1 : 0);

        m_nDisplayBackgroundIfNoVideo = rec.displayBackgroundIfNoVideo;
        m_nUseBackgroundBmp = rec.useBackgroundBmp;
        m_strBmpFilePath = text(rec.bmpFilePath);
        // The background is reloaded only after both flags and the path have been set.
        ReloadBackgroundImage();

        Output().RequestTopmost();
        const std::string& ini = m_strConfigPath;
        // Each setting is written back to its INI key; the serial settings are saved by Central
        // itself after these writes.
        PutIniInt(ini, "Setting", "LoopMedia", m_nLoopMedia);
        PutIniInt(ini, "Setting", "AutoHideCursor", m_nAutoHideCursor);
        PutIniInt(ini, "Setting", "TopmostWindow", m_nTopmostWindow);
        PutIniText(ini, "Setting", "MediaFolder", MediaFolder());
        PutIniText(ini, "Setting", "MediaVideoExtension", m_strMediaVideoExtension);
        PutIniInt(ini, "Setting", "UseBackgroundBmp", m_nUseBackgroundBmp);
        PutIniInt(ini, "Setting", "DisplayBackgroundIfNoVideo", m_nDisplayBackgroundIfNoVideo);
        PutIniText(ini, "Setting", "BmpFilePath", m_strBmpFilePath);
        PutIniInt(ini, "MediaOption", "EnableRotation", m_nEnableRotation);
        PutIniInt(ini, "MediaOption", "RotationAngle", m_nRotationAngle);
        PutIniText(ini, "MediaOption", "RotationCondition", m_strRotationCondition);
        PutIniInt(ini, "VideoOption", "EnableStereo", m_nEnableStereo);
        PutIniInt(ini, "VideoOption", "Video3DFormat", m_nVideo3DFormat);
        PutIniInt(ini, "VideoOption", "VideoType", m_nVideoType);
        PutIniInt(ini, "VideoOption", "VerticalSync", m_nVerticalSync);
        // The start-up media settings changed too: keep them over a restart.
        PutIniInt(ini, "StartupLoadMedia", "Enable", m_nStartupLoadEnable);
        PutIniInt(ini, "StartupLoadMedia", "MediaType", m_nStartupMediaType);
        PutIniText(ini, "StartupLoadMedia", "VideoPath", m_strStartupVideoPath);
        PutIniText(ini, "StartupLoadMedia", "DesktopName", m_strStartupDesktopName);
        Central().SaveSettings();
        break;
    }

    case 1004: {  // channel data file out
        // Made in memory: a file on the disk, synced under the layout lock,
        // held the wall and every command for the disk.
        std::lock_guard lock(m_csChannelLayout);
        // The data is copied into the reply body while the layout lock is still held.
        const std::string data = layout.m_channels.ChannelDataBytes();
        reply.intParam[0] = 1;
        SetReplyBody(reply, replyBody, std::vector<uint8_t>(data.begin(), data.end()));
        break;
    }

    case 1005: {  // channel data file in
        // 0 stays in the reply on every refusal below; the layout lock is held from before the
        // checks to the end of the case.
        reply.intParam[0] = 0;
        std::lock_guard lock(m_csChannelLayout);
        if (!body || bodyLength < 32) {
            LOGTEXT::LogError("put channel data refused: %u body bytes.", bodyLength);
            break;
        }
        ChannelPtrList loaded;
        // The data is parsed into a separate list, so a file that cannot be read leaves the live
        // channels untouched.
        if (!loaded.LoadChannelData(body, bodyLength)) {
            LOGTEXT::LogError("put channel data: the file could not be read.");
            break;
        }
        // The file must carry exactly as many channels as the current layout.
        if (loaded.size() != layout.m_channels.size()) {
            LOGTEXT::LogError("put channel data refused: %zu channels for %zu.", loaded.size(),
                              layout.m_channels.size());
            break;
        }
        // The largest blend value found on any side of any loaded channel becomes the blend width
        // for all inner edges.
        int32_t widest = 0;
        for (const auto& ch : loaded)
            for (int32_t b : ch->m_blend) widest = std::max(widest, b);
        const int32_t rows = layout.m_nRows, cols = layout.m_nColumns;
        const int32_t w = layout.m_nChannelWidth, h = layout.m_nChannelHeight;
        std::vector<uint8_t> rec(OutputChannel::kRecordSize);
        for (int32_t row = 0; row < rows; ++row) {
            for (int32_t col = 0; col < cols; ++col) {
                const int64_t index = static_cast<int64_t>(row) * cols + col;
                // Cells are indexed row by row; an index past the channel list is skipped, and
                // channels whose index is at or past rows x cols are left as they were.
                if (index >= static_cast<int64_t>(layout.m_channels.size())) continue;
                OutputChannel& ch = *layout.m_channels[static_cast<size_t>(index)];
                loaded[static_cast<size_t>(index)]->ToBytes(rec.data());
                // Each loaded channel is copied into the live one by a ToBytes/FromBytes round
                // trip, then its rectangle is replaced by its grid cell: column 2, row 1 with 1920
                // x 1080 channels gives {3840, 1080, 5760, 2160}.
                ch.FromBytes(rec.data());
                ch.m_rect = RECT{col * w, row * h, col * w + w, row * h + h};
                for (int32_t& b : ch.m_blend) b = 0;
                // Blend only towards a neighbour.
                if (col > 0) ch.m_blend[OutputChannel::kBlendLeft] = widest;
                if (col < cols - 1) ch.m_blend[OutputChannel::kBlendRight] = widest;
                if (row > 0) ch.m_blend[OutputChannel::kBlendTop] = widest;
                if (row < rows - 1) ch.m_blend[OutputChannel::kBlendBottom] = widest;
            }
        }
        layout.ArrangeChannels();
        reply.intParam[0] = 1;
        MarkSceneChanged();
        break;
    }

    case 1006: {  // change configuration file
        const std::string wireName = HeadText(head);
        const auto name = platform::SafeFileName(wireName);
        if (!name) {
            LOGTEXT::LogError("configuration file name refused: %s", wireName.c_str());
            break;
        }
        // The name must pass SafeFileName, and the file is looked for in the program folder only.
        const std::string path = platform::JoinPath(m_strProgramFolder, *name);
        // The file as last saved, when it is one of the server's own.
        FlushSaves();
        // A missing file ends the case without writing a reply value.
        if (!platform::FileExists(path)) break;
        {
            std::lock_guard lock(m_csChannelLayout);
            // A refused file changes nothing and is not taken as the layout file.
            CChannelLayout probe;
            // The probe is a separate layout, so a file that fails to load leaves the live layout
            // and the stored file name unchanged.
            if (!probe.LoadCodFile(path)) {
                LOGTEXT::LogError("configuration file %s refused.", path.c_str());
                break;
            }
            layout.ClearChannels();
            layout.SetDefaults();
            // The live layout is loaded from the same path the probe accepted, and later saves go
            // to this path.
            layout.LoadCodFile(path);
            m_strChannelLayoutFile = path;
            SaveChannelSetting(*name);
        }
        // The size is recomputed outside the lock scope, and the layout lock is then taken again
        // only for the optional arrangement.
        RecomputeWorldSize();
        {
            std::lock_guard lock(m_csChannelLayout);
            if (layout.m_nAutoArrange) layout.ArrangeChannels();
        }
        MarkSceneChanged();
        Output().RequestRebuild();
        LOGTEXT::LogInfo("修改配置文件名为%s", name->c_str());
        reply.intParam[0] = 1;
        break;
    }

    case 1007:
        // The trims are read back in left, right, top, bottom order.
        reply.realParam[0] = m_fGlobalTrimLeft;
        reply.realParam[1] = m_fGlobalTrimRight;
        reply.realParam[2] = m_fGlobalTrimTop;
        reply.realParam[3] = m_fGlobalTrimBottom;
        break;

    case 1008:
        // Values are narrowed to float before they are stored and saved.
        m_fGlobalTrimLeft = static_cast<float>(head.realParam[0]);
        m_fGlobalTrimRight = static_cast<float>(head.realParam[1]);
        m_fGlobalTrimTop = static_cast<float>(head.realParam[2]);
        m_fGlobalTrimBottom = static_cast<float>(head.realParam[3]);
        SaveGlobalTrim();
        break;

    case 1009: {  // common data
        const int32_t sub = head.intParam[0], value = head.intParam[1];
        // Leaving geometry mode (sub 2) also restores the configured background bitmap when a
        // transient one is in use; this is done before the layout lock is taken.
        if (sub == 2 && m_bTransientBmp) {
            m_bTransientBmp = false;
            m_strBmpFilePath = m_strConfiguredBmpPath;
            ReloadBackgroundImage();
        }
        // The renderer reads these fields under the layout lock.
        std::lock_guard lock(m_csChannelLayout);
        // The value is stored for every sub, and every sub also becomes the background selector
        // below.
        m_nGeometryAdjustValue = value;
        if (sub == 1) {
            m_nGeometryAdjustMode = 1;
            LOGTEXT::LogDebug("进入几何调整模式");
        } else if (sub == 2) {
            m_nGeometryAdjustMode = 0;
            LOGTEXT::LogDebug("离开几何调整模式");
        } else if (sub == 9 || sub == 10) {
            // Subs 9 and 10 set the ratio flag to 1 or 0 on the channel numbered by value; a value
            // naming no channel changes nothing.
            if (OutputChannel* ch = layout.FindChannel(value)) {
                ch->m_ratioFlag = sub == 9 ? 1 : 0;
                MarkSceneChanged();
            }
        }
        m_render.backgroundSelector = sub;
        m_render.backgroundValue = value;
        // For sub 5 the value is logged as a colour with red in the low byte, then green, then
        // blue: 0x0000FF logs 255,0,0.
        if (sub == 5)
            LOGTEXT::LogInfo("color: rgb=%d,%d,%d", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
        break;
    }

    default:
        break;
    }
    return 0;
}

// ---- time query ----

int32_t CMediaManager::OnTimeSyncCommand(const tagNETHEAD& head, tagNETHEAD& reply) {
    // The receive time is taken first and the finish time last, so the two stamps bound the work
    // of building the reply.
    const FILETIME received = platform::GetLocalFileTime();
    reply.intParam[0] = m_nMainServer;
    cmdutil::WriteHeadBytes(reply, 156, &received, sizeof received);
    uint8_t echo[8];
    // Eight bytes of the request are copied unchanged into the same place in the reply, so the
    // requester can match the answer to its query.
    cmdutil::ReadHeadBytes(head, 148, echo, sizeof echo);
    cmdutil::WriteHeadBytes(reply, 148, echo, sizeof echo);
    const uint32_t marker = 0x1C000000u;
    cmdutil::WriteHeadBytes(reply, 124, &marker, sizeof marker);
    // The finish time is stamped after every other field has been written.
    const FILETIME finished = platform::GetLocalFileTime();
    cmdutil::WriteHeadBytes(reply, 164, &finished, sizeof finished);
    return 0;
}
