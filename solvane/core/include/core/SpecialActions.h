// Key-framed special actions of timeline media: the text from the console is
// parsed into key points per action kind, and a media is moved, turned,
// scaled and faded along them at a timeline time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/Media.h"

// Action kinds: 1 position, 2 rotation, 3 scale, 4 transparency; other kinds
// are kept and change nothing.
enum SpecialActionKind : int32_t {
    kActionPosition = 1,
    kActionRotation = 2,
    kActionScale = 3,
    kActionTransparency = 4,
};

using SpecialActionTable = std::map<int32_t, std::vector<ActionKeyPoint>>;

// What special actions a server takes from its peers. A show's effects are
// a few hundred key points in all; one media may carry 10,000 (all its kinds
// together) and all the media of a server 1,000,000 (about 40 MB), so the
// text of one media, its parse and the evaluation of each drawn frame stay
// small whatever a peer sends. A text longer than its points could honestly
// take (256 bytes each; the console writes under 100) is refused unread.
constexpr size_t kMaxMediaKeyPoints = 10000;
constexpr size_t kMaxServerKeyPoints = 1000000;
constexpr size_t kMaxActionTextBytes = kMaxMediaKeyPoints * 256;

// Empties the table and fills it from the special-action text, each kind's
// key points sorted by time (times relative to the media's start). A key point
// with a time or value that is not a finite number is dropped. True when at
// least one kind holds key points. A text past the bounds above leaves the
// table empty and answers false, with the reason in `refused` when given
// (empty otherwise).
bool ParseSpecialActions(std::string_view text, SpecialActionTable& table, std::string* refused = nullptr);
// Key points of a table, all kinds together.
size_t KeyPointCount(const SpecialActionTable& table);

// Writes the media's stage rectangle, angle and alpha for timeline time t
// (seconds) from its action table; nothing changes outside the media's time
// window. The caller holds the media lock.
void ApplySpecialActions(MediaCommon& media, double t);
void ApplySpecialActions(IMedia* media, double t);
