// One memory budget for everything the media of this server hold: the open
// clips (each counted by the largest frame it has given) and the decoded
// pictures with their textures. Together they may take half the PC's
// memory; the other half stays for the system, the driver and the program.
// Closed clips and pictures held closed take nothing and count nothing.
#pragma once

#include <cstdint>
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

}  // namespace mediamemory
