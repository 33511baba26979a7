// One memory budget for everything the media of this server hold: the open
// clips (each counted by the largest frame it has given) and the decoded
// pictures with their textures. Together they may take half the PC's
// memory; the other half stays for the system, the driver and the program.
// Closed clips and pictures held closed take nothing and count nothing,
// except the decoded pictures kept for a later open while there is room:
// they count like any picture and give their room back to whatever needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace mediamemory {

// What one open clip is counted at for frames of width x height: its
// frames (the decoder's frames and their copies on the way to the texture,
// 32 bytes a pixel; 64 open 1080p clips took 3.96 GB) and 8 MiB besides.
inline constexpr int64_t kClipBytesPerPixel = 32;
inline constexpr int64_t kClipFixedBytes = int64_t{8} << 20;
inline int64_t ClipBytes(int64_t width, int64_t height) {
    return (width > 0 && height > 0 ? width * height * kClipBytesPerPixel : 0) + kClipFixedBytes;
}

// Half the PC's memory. A test stands in a smaller PC with
// SV_OPEN_VIDEO_MEMORY (the budget itself, in bytes).
int64_t Limit();

// Bytes charged now by open clips and by pictures.
int64_t Clips();
int64_t Pictures();
inline int64_t Held() { return Clips() + Pictures(); }

// Open clips charge what they are counted at while they are open, whatever
// the budget says: the media manager decides which may stay open.
void ChargeClips(int64_t delta);
// A picture is charged only when it fits beside everything held; false,
// nothing charged and `why` saying so, past the limit.
bool TryChargePictures(int64_t bytes, std::string* why);
void ReleasePictures(int64_t bytes);

// Decoded pictures that no open media shows, kept so that opening them
// again decodes nothing: part of Pictures(), and the first to go when room
// is needed.
int64_t Kept();
void NoteKept(int64_t delta);
// Clips and pictures held besides the kept pictures.
inline int64_t HeldBesideKept() { return Held() - Kept(); }

// What lets kept pictures go, farthest in time from the timeline first,
// until `bytes` more fit (or none is left); installed by the media manager
// for as long as it lives. Called without any lock of this budget.
using Reclaimer = std::function<void(int64_t bytes)>;
void SetReclaimer(const void* owner, Reclaimer reclaimer);
// Removes the reclaimer `owner` installed, once no call of it runs.
void ClearReclaimer(const void* owner);
// Lets kept pictures go until `bytes` more fit beside everything held;
// whether they fit then.
bool MakeRoom(int64_t bytes);

}  // namespace mediamemory
