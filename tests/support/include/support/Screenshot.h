// A screen read back: what a test looks at, without the X headers (whose
// names clash with Qt's), so that Qt code can hold one.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {

// The whole screen as rows of red, green, blue bytes from the top.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* At(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
    int R(int x, int y) const { return At(x, y)[0]; }
    int G(int x, int y) const { return At(x, y)[1]; }
    int B(int x, int y) const { return At(x, y)[2]; }

    // Binary PPM, for a look at a failed frame.
    void Save(const std::string& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
};

}  // namespace e2e
