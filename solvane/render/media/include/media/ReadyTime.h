// How long a media's open takes until its picture is ready, as the media
// life plans its opens ahead and a jump bounds its wait: times learnt on
// this PC are kept as they would be on an idle one and scaled by how busy
// it is when they are used, with room for a PC busier still.
#pragma once

namespace readytime {

// How many times longer than on an idle PC work takes now: the threads
// ready to run for each processor (the last minute's load), at least 1.
// Read at most once a second.
double Crowding();
// What an idle PC's `idleSeconds` of work are given now: that time on this
// PC as busy as it is, twice, and a second besides.
double Bound(double idleSeconds);

}  // namespace readytime
