// A picture of noise (every pixel its own colour): the dearest still to
// decode as PNG, whose rows then undo nothing.
#pragma once

#include <QImage>

#include <cstdint>

namespace bench {

inline QImage NoiseImage(int width, int height, uint32_t seed) {
    QImage image(width, height, QImage::Format_RGB32);
    uint32_t x = seed;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int i = 0; i < width; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            row[i] = 0xFF000000u | (x & 0xFFFFFFu);
        }
    }
    return image;
}

}  // namespace bench
