// Still-picture reading into the platform bitmap layout: bottom-up rows of
// blue-green-red bytes (blue-green-red-alpha for pictures with alpha), each
// row padded to 4 bytes. Decoding needs no display server.
//
// Pictures come from the show network and from operators' folders, so the
// reader trusts nothing: the format is told by the first bytes (never by
// the name), the size is read from the header by this reader before any
// decoder runs, and a picture larger than a wall can show is refused. A
// decode runs on a decoder thread with a deadline, so no caller waits
// longer than that for a picture, whatever the bytes are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct PictureBits {
    int32_t width = 0;
    int32_t height = 0;        // rows, always positive; row 0 is the bottom row
    int32_t stride = 0;        // bytes per row, a multiple of 4
    int32_t bytesPerPixel = 3; // 3 or 4
    std::vector<uint8_t> bits; // stride x height bytes
};

enum class PictureFormat { Unknown, Bmp, Jpeg, Png, Gif };

struct PictureHeader {
    PictureFormat format = PictureFormat::Unknown;
    int64_t width = 0;   // as the header claims
    int64_t height = 0;
    // Bytes of the picture as the decoder gives it, and of the decoder's own
    // buffers, freed before the picture is handed back (a progressive JPEG
    // keeps every coefficient); see PictureDecodeAllowed.
    int64_t workBytes = 0;
    int64_t scratchBytes = 0;
};

// What the largest wall shows: eight channels of 3840 x 2160 pixels (more
// than the largest video, 8192 x 4352), no side longer than the texture
// side of the largest GL drivers (the renderer also checks its own driver's).
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8} * 3840 * 2160;
// What one decode may take in memory, all buffers together: a picture at
// the pixel bound decoded as 32-bit pixels, and a progressive full-colour
// JPEG's coefficients or the picture handed back beside it (10 bytes a pixel).
constexpr int64_t kMaxPictureDecodeBytes = kMaxPicturePixels * 10;
// A file larger than this is no picture of a wall's size: an uncompressed
// 32-bit picture of kMaxPicturePixels, with room for its headers.
constexpr size_t kMaxPictureFileBytes = static_cast<size_t>(kMaxPicturePixels * 4 + (int64_t{1} << 20));
// Chunks of a PNG handed to the decoder: this many, and one more for every
// 256 bytes of the picture's rows (honest writers put kilobytes in each).
constexpr int64_t kMaxPngChunksBase = 4096;
// The processor time one decode may take: a base and a share for each
// pixel, about three times what the slowest honest picture of that size
// takes (an 8192 x 4352 PNG of noise takes about 4 s of its 12.7 s).
constexpr std::chrono::nanoseconds kDecodeCpuBase = std::chrono::seconds(2);
constexpr std::chrono::nanoseconds kDecodeCpuPerPixel{300};
// How long a caller waits for one decode.
constexpr std::chrono::milliseconds kPictureDeadline{800};

// The format from the first bytes and the size the header claims. False for
// bytes that are none of BMP, JPEG, PNG and GIF, or a header that does not
// tell a size. Reads the header only.
bool ReadPictureHeader(const uint8_t* data, size_t size, PictureHeader& out);
// The same from the first `size` bytes of an open file, read a small piece
// at a time as the header's walk comes to them: nothing of the file's size
// is allocated, so a command can check a picture before it queues its
// decode. False as well when the file reads short.
bool ReadPictureFileHeader(int fd, size_t size, PictureHeader& out);
// Whether a picture whose header claims this size may be decoded: a known,
// positive size within kMaxPictureSide and kMaxPicturePixels.
bool HeaderSizeAllowed(int64_t width, int64_t height);
// Whether the header passes every bound: its size and what decoding it takes.
bool PictureDecodeAllowed(const PictureHeader& header);

// Reads a whole file that may be a picture: a regular file only (a FIFO or a
// device is refused at once, never waited on), at most kMaxPictureFileBytes.
// followLinks false refuses a link in the last component.
bool ReadPictureBytes(const std::string& path, std::vector<uint8_t>& out, bool followLinks = true);
// The same from a descriptor the caller opened (and may have fstat-ed):
// the bytes of the file it names, whatever the path names meanwhile.
bool ReadPictureBytes(int fd, std::vector<uint8_t>& out);

// Decodes bytes on the calling thread. forceBgr drops alpha and always gives
// 24-bit BGR. False when the bytes are refused or do not decode; `why` then
// tells a refusal the header's bounds do not (too many chunks, pixel data
// past the picture's size), for the log.
bool DecodePictureData(const uint8_t* data, size_t size, PictureBits& out, bool forceBgr = false,
                       std::string* why = nullptr);
// The same on the decoder thread; false as well when the decode misses the
// deadline (the decode is then dropped when it ends).
bool DecodePictureDataWithin(const uint8_t* data, size_t size, PictureBits& out, bool forceBgr = false,
                             std::chrono::milliseconds deadline = kPictureDeadline);
// Runs `work`, a decode of a picture of `pixels` pixels (DecodePictureData),
// on one of the decoder threads, for a caller that takes the result itself
// when it is ready rather than by a deadline. Decodes run side by side on a
// few threads, each but the first for smaller pictures only; among those
// waiting the smaller comes first, unless a larger one has waited about as
// long as its decode takes. Work `atOnce` (a picture wanted on the wall now)
// goes before every picture waiting that is not.
void RunOnPictureDecoder(std::function<void()> work, int64_t pixels, bool atOnce = false);
// Starts the decoder threads, which the first decode asked for would
// otherwise start: a program starts them before its first load.
void StartPictureDecoders();
// Runs `work` on a decoder thread with no decode beside it: after every
// decode asked for before it, however long they take, and before every
// decode asked for after it.
void RunOnPictureDecoder(std::function<void()> work);
// Reads a picture file (ReadPictureBytes) and decodes it within the deadline.
bool DecodePictureFile(const std::string& path, PictureBits& out, bool forceBgr = false,
                       std::chrono::milliseconds deadline = kPictureDeadline);

}  // namespace platform
