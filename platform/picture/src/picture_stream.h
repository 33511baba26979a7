// What of a picture's bytes its decoder is given: the bytes this reader
// walked and bounded, and nothing it did not. Private to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace platform::detail {

struct ByteRange {
    size_t offset = 0;
    size_t length = 0;
};

// The parts of the bytes that go to the decoder, in order: a JPEG up to the
// end of its stream as the decoder reads it (its first EOI), a PNG without
// the ancillary chunks nothing here uses (texts, profiles, private chunks).
// False when the bytes are refused; `why` then says why, where it is more
// than the header's bounds.
bool DecoderInput(const uint8_t* data, size_t size, PictureFormat format, std::vector<ByteRange>& out,
                  std::string* why = nullptr);

}  // namespace platform::detail
