/*
 * Gathers system helpers: a firewall profile that only remembers opened ports and logs them,
 * resource and picture loading, serial port listing, and thin wrappers over platform file and
 * network calls. A profile comes from FirewallInitialize, is passed to the other firewall calls,
 * and is freed by FirewallCleanup. Decoded pictures come out as bottom-up rows padded to four
 * bytes, in blue-green-red order, with premultiplied alpha when the picture has alpha.
 * LoadSerialDeviceMap hands the platform layer the device paths that EnumSerialPorts then checks.
 */
#include "core/SystemUtil.h"

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/Resources.h"
#include "platform/ini.h"
#include "platform/netif.h"
#include "platform/paths.h"
#include "platform/picture_image.h"
#include "platform/serial.h"
#include "util/Util.h"

// ---- firewall ----

struct FirewallProfile {
    // A port is inserted only once, so a repeated request is neither stored nor logged again.
    std::set<int32_t> ports;
};

// A null handle gives -1; an existing profile is kept, so a second call allocates nothing. The
// caller owns the profile until FirewallCleanup.
int FirewallInitialize(FirewallProfile** profile) {
    if (!profile) return -1;
    if (*profile) return 0;
    *profile = new FirewallProfile;
    return 0;
}

// The handle is set to null afterwards, so a second cleanup deletes nothing.
void FirewallCleanup(FirewallProfile** profile) {
    if (!profile) return;
    delete *profile;
    *profile = nullptr;
}

int FirewallAddThisProgram(FirewallProfile* profile) { return profile ? 0 : -1; }

// The host firewall is never touched here: a port new to the profile is logged once, a duplicate
// returns 0 quietly, and only a missing profile gives -1.
int FirewallOpenPort(FirewallProfile* profile, const char* name, int32_t port) {
    if (!profile) return -1;
    if (!profile->ports.insert(port).second) return 0;
    LOGTEXT::LogDebug("firewall: rule %s, port %d: not changed by the program; allow it in the host firewall",
                      name ? name : "", port);
    return 0;
}

// ---- resources and files ----

int WriteResourceToFile(int id, const char* path) {
    ResourceView res;
    if (!path || !FindResource(id, "DATA", res)) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return 0;
    out.write(reinterpret_cast<const char*>(res.data), static_cast<std::streamsize>(res.size));
    out.close();
    // The stream is checked after close, so a failed final write still returns 0.
    return out ? 1 : 0;
}

int DecodeImageBytes(const uint8_t* data, size_t size, ResourceImage& image) {
    image = ResourceImage{};
    // The image is reset before any check, so every failing path leaves it empty.
    if (!data || size == 0 || size > static_cast<size_t>(INT32_MAX)) return 0;
    // The one picture reader: format by content, size bounded before decoding.
    QImage decoded = platform::DecodePictureImage(data, size);
    if (decoded.isNull()) return 0;
    const bool alpha = decoded.hasAlphaChannel();
    // Straight ARGB here; the premultiplication below truncates like the
    // platform loader did (c * a / 255).
    decoded = decoded.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    if (decoded.isNull()) return 0;
    image.width = decoded.width();
    image.height = decoded.height();
    image.bitsPerPixel = alpha ? 32 : 24;
    const int32_t bytesPerPixel = image.bitsPerPixel / 8;
    // Each row is padded to a multiple of four bytes, and the padding stays zero. For example,
    // width 5 at 24 bits: 15 + 3 = 18, masked down to 16.
    image.stride = (image.width * bytesPerPixel + 3) & ~3;
    image.bits.assign(static_cast<size_t>(image.stride) * static_cast<size_t>(image.height), 0);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = decoded.constScanLine(y);
        // Rows are stored bottom-up: source row 0 lands in the last destination row.
        uint8_t* dst = image.bits.data() + static_cast<size_t>(image.height - 1 - y) * image.stride;
        for (int32_t x = 0; x < image.width; ++x) {
            if (alpha) {
                uint32_t argb;
                std::memcpy(&argb, src + 4 * x, 4);
                const uint32_t a = argb >> 24;
                // Format_ARGB32 read as a 32-bit word keeps blue in the low byte. Each channel is
                // scaled by alpha with truncation: 200 at alpha 128 gives 25600 / 255 = 100.
                dst[4 * x + 0] = static_cast<uint8_t>((argb & 0xFF) * a / 255);
                dst[4 * x + 1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) * a / 255);
                dst[4 * x + 2] = static_cast<uint8_t>(((argb >> 16) & 0xFF) * a / 255);
                dst[4 * x + 3] = static_cast<uint8_t>(a);
            } else {
                // RGB888 bytes arrive as red, green, blue and are stored reversed.
                dst[3 * x + 0] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x + 0];
            }
        }
    }
    return 1;
}

int LoadImageResource(int id, const char* type, ResourceImage& image) {
    ResourceView res;
    if (!FindResource(id, type, res)) {
        image = ResourceImage{};
        return 0;
    }
    return DecodeImageBytes(res.data, res.size, image);
}

int FileExists(const std::string& path) { return platform::FileExists(path) ? 1 : 0; }

std::string FileNameOfPath(const std::string& path) { return std::string(platform::LastComponent(path)); }

// ---- system information ----

namespace {

// A legacy ttyS entry exists for every possible UART; only those with a
// port type other than 0 (unknown) have hardware behind them.
bool TtyPresent(const std::filesystem::path& entry, const std::string& name) {
    // Names other than ttyS, and a ttyS whose type file cannot be read, count as present.
    if (name.rfind("ttyS", 0) != 0) return true;
    std::ifstream in(entry / "type");
    if (!in) return true;
    int type = 0;
    in >> type;
    return type != 0;
}

}  // namespace

int EnumSerialPortsIn(uint8_t numbers[256], const std::string& sysClassTty) {
    if (!numbers) return 0;
    std::set<std::string> present;  // device paths
    std::error_code ec;
    // The error code is not checked: a missing directory simply yields no sysfs entries.
    for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, ec)) {
        const std::string name = entry.path().filename().string();
        const bool kind = name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
        if (kind && TtyPresent(entry.path(), name)) present.insert("/dev/" + name);
    }
    int count = 0;
    // Numbers are written in ascending order, and the return value is how many were written.
    for (int n = 1; n <= 255 && count < 256; ++n) {
        const std::string path = platform::SerialDevicePath(n);
        if (path.empty()) continue;
        // A device named by an override or the configuration counts when it
        // exists (pseudo-terminals have no sysfs serial entry, and adapters
        // are often named through a /dev/serial/by-id link).
        if (present.count(path) || (platform::SerialDeviceMapped(n) && platform::FileExists(path)))
            numbers[count++] = static_cast<uint8_t>(n);
    }
    return count;
}

int EnumSerialPorts(uint8_t numbers[256]) { return EnumSerialPortsIn(numbers, "/sys/class/tty"); }

void LoadSerialDeviceMap(const std::string& iniPath) {
    std::map<int, std::string> devices;
    // Keys COM1 to COM255 are read from the SerialPort section; empty values are left out of the
    // map.
    for (int n = 1; n <= 255; ++n) {
        const std::string key = "COM" + std::to_string(n);
        std::string path = platform::GetPrivateProfileString("SerialPort", key.c_str(), std::string(), iniPath);
        if (!path.empty()) devices[n] = std::move(path);
    }
    platform::SetSerialDeviceMap(devices);
}

std::string FirstAdapterAddress() { return platform::FirstAdapterIPv4(); }

uint32_t OwnIPv4Address() { return platform::HostNameIPv4(); }

void SetDwmComposition(int) {}
