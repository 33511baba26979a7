// Where a media placed on the timeline goes on the stage over its time
// window, worked out from its key points rather than sampled: the scene
// pass moves its rectangle along straight lines between key points, so
// whether it ever meets an output is decided once per change of its path,
// in time proportional to its key points.
#pragma once

#include <cstdint>
#include <vector>

#include "core/Media.h"
#include "core/SpecialActions.h"
#include "platform/types.h"

// Whether the media's rectangle meets one of `outputs` (stage rectangles)
// at some time of its window [start, end], as the scene pass places it:
// `base` as the add or update command gave it, moved and scaled by the
// position and scale key points of `actions`. A window that is not a
// number, or ends before it starts, shows nothing. The answer leans to
// "meets" by a pixel or two where the scene pass rounds.
bool PathMeetsOutputs(const MediaRectI& base, double start, double end, const SpecialActionTable& actions,
                      const std::vector<RECT>& outputs);

// Stretches of paths looked at so far (each a straight piece of a path
// against one output), for tests and the log.
uint64_t PathStretchesChecked();
