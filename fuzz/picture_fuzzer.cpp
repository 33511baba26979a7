// Still pictures as the display server and the console read them from
// uploaded files and embedded data: any bytes, including headers that claim
// pictures of many gigabytes, must be refused or decoded within the bound,
// never allocated at the size a header claims. The format is told by the
// bytes alone: the same bytes go through a file under a name that lies
// about them, and must give the same answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/picture.h"
#include "platform/picture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::PictureHeader header;
    const bool known = platform::ReadPictureHeader(data, size, header);
    if (known && (header.width <= 0 || header.height <= 0)) __builtin_trap();

    platform::PictureBits bits;
    const bool decoded = platform::DecodePictureData(data, size, bits);
    if (decoded) {
        if (!known || !platform::PictureDecodeAllowed(header)) __builtin_trap();
        if (!platform::HeaderSizeAllowed(bits.width, bits.height)) __builtin_trap();
        if (bits.bits.size() != static_cast<size_t>(bits.stride) * static_cast<size_t>(bits.height)) __builtin_trap();
        // The header reader and the decoder read the same frame.
        if ((header.format == platform::PictureFormat::Jpeg || header.format == platform::PictureFormat::Png) &&
            (bits.width != header.width || bits.height != header.height))
            __builtin_trap();
    }
    platform::PictureBits bgr;
    if (platform::DecodePictureData(data, size, bgr, true) && bgr.bytesPerPixel != 3) __builtin_trap();

    const QImage boxed = platform::DecodePictureImage(data, size, QSize(43, 32));
    if (!boxed.isNull() && (boxed.width() > 43 || boxed.height() > 32)) __builtin_trap();

    // A name of another format than the bytes (or of none): the answer
    // comes from the bytes.
    static const char* const kNames[] = {"p.gif", "p.jpg", "p.png", "p.bmp", "p.xbm", "p"};
    const std::string path = fuzzsupport::ScratchDir() + "/" + kNames[size % 6];
    fuzzsupport::WriteFile(path, data, size);
    platform::PictureBits fromFile;
    const bool fileDecoded = platform::DecodePictureFile(path, fromFile, false, std::chrono::seconds(30));
    if (size > 0 && fileDecoded != decoded) __builtin_trap();
    return 0;
}
