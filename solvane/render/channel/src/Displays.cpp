/*
 * Maps display device names to 1-based output numbers, and routes enumeration, resolution and
 * orientation changes through one process-wide DisplayBackend that a caller installs with
 * SetDisplayBackend. With no backend, every query returns false or adds nothing. Each call reads
 * the backend's outputs again and addresses an output by its index, which is its number minus one,
 * so numbers follow the backend's list order rather than which outputs are attached.
 * Identification hands the enumerated list to a presenter callback kept under a mutex.
 * FakeDisplayBackend keeps its outputs in memory, resizes them on SetMode and records every
 * SetMode call.
 */
#include "channel/Displays.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace {

// Atomic so that setting and reading the backend from different threads do not race. The pointer
// is never deleted here, so the caller keeps ownership.
std::atomic<DisplayBackend*> g_backend{nullptr};
std::mutex g_presenterMutex;
IdentifyPresenter g_presenter;

// Index into the backend's outputs of an attached display, or -1.
int FindOutput(const std::vector<DisplayOutput>& outs, const std::string& deviceName) {
    // An empty name means the first attached primary output.
    if (deviceName.empty()) {
        for (size_t i = 0; i < outs.size(); ++i)
            if (outs[i].attached && outs[i].primary) return static_cast<int>(i);
        return -1;
    }
    const int n = DisplayNumberFromName(deviceName);
    // A name that fails to parse gives 0, so it is rejected here along with numbers past the list
    // and detached outputs.
    if (n < 1 || static_cast<size_t>(n) > outs.size() || !outs[n - 1].attached) return -1;
    return n - 1;
}

}  // namespace

void SetDisplayBackend(DisplayBackend* backend) { g_backend.store(backend); }
DisplayBackend* GetDisplayBackend() { return g_backend.load(); }

void SetIdentifyPresenter(IdentifyPresenter presenter) {
    std::lock_guard<std::mutex> lock(g_presenterMutex);
    g_presenter = std::move(presenter);
}

// Example: "//./display12" has its slashes turned to backslashes, matches the prefix without
// regard to case, and returns 12. A bare prefix, any non-digit or a value over 1000000 returns 0.
int DisplayNumberFromName(const std::string& deviceName) {
    std::string s = deviceName;
    for (char& ch : s)
        if (ch == '/') ch = '\\';
    static const std::string kPrefix = "\\\\.\\DISPLAY";
    if (s.size() <= kPrefix.size()) return 0;
    for (size_t i = 0; i < kPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != kPrefix[i]) return 0;
    int n = 0;
    for (size_t i = kPrefix.size(); i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
        n = n * 10 + (s[i] - '0');
        // Stops before the int can overflow on a long run of digits.
        if (n > 1000000) return 0;
    }
    return n;
}

std::string DisplayNameFromNumber(int number) { return "\\\\.\\DISPLAY" + std::to_string(number); }

void EnumDisplays(std::vector<MY_MONITORINFO>& out) {
    DisplayBackend* backend = GetDisplayBackend();
    if (!backend) return;
    const std::vector<DisplayOutput> outs = backend->Outputs();
    for (size_t i = 0; i < outs.size(); ++i) {
        const DisplayOutput& o = outs[i];
        if (!o.attached) continue;
        MY_MONITORINFO m;
        // The number comes from the index, so detached outputs leave gaps: attached, detached,
        // attached gives numbers 1 and 3.
        m.number = static_cast<int32_t>(i + 1);
        m.deviceName = DisplayNameFromNumber(m.number);
        m.primary = o.primary ? 1 : 0;
        m.monitor = o.rect;
        m.work = o.work;
        m.bitsPerPixel = o.bitsPerPixel;
        m.refreshRate = o.refreshRate;
        m.orientation = o.orientation;
        // Repeated sizes are dropped, keeping the first-seen order.
        for (const SIZE& s : o.modes) {
            const bool seen = std::any_of(m.modes.begin(), m.modes.end(),
                                          [&](const SIZE& t) { return t.cx == s.cx && t.cy == s.cy; });
            if (!seen) m.modes.push_back(s);
        }
        out.push_back(std::move(m));
    }
}

bool GetDisplayRectByNumber(int number, RECT& rect, int32_t& primary) {
    DisplayBackend* backend = GetDisplayBackend();
    if (!backend || number < 1) return false;
    const std::vector<DisplayOutput> outs = backend->Outputs();
    if (static_cast<size_t>(number) > outs.size()) return false;
    const DisplayOutput& o = outs[number - 1];
    if (!o.attached) return false;
    rect = o.rect;
    primary = o.primary ? 1 : 0;
    return true;
}

bool SetDisplayResolution(int32_t width, int32_t height, const std::string& deviceName) {
    DisplayBackend* backend = GetDisplayBackend();
    if (!backend || width <= 0 || height <= 0) return false;
    const std::vector<DisplayOutput> outs = backend->Outputs();
    const int idx = FindOutput(outs, deviceName);
    if (idx < 0) return false;
    // The current orientation is passed so that only the size changes.
    return backend->SetMode(static_cast<size_t>(idx), width, height, outs[idx].orientation);
}

bool SetDisplayOrientation(const std::string& deviceName, int degrees) {
    DisplayBackend* backend = GetDisplayBackend();
    if (!backend) return false;
    const std::vector<DisplayOutput> outs = backend->Outputs();
    const int idx = FindOutput(outs, deviceName);
    if (idx < 0) return false;
    const DisplayOutput& o = outs[idx];
    int32_t width = o.rect.right - o.rect.left;
    int32_t height = o.rect.bottom - o.rect.top;
    // Any other value, such as 45, is treated as 0 degrees.
    const int32_t orientation = degrees == 90 ? 1 : degrees == 180 ? 2 : degrees == 270 ? 3 : 0;
    // The size is the rotated one: it turns over only when the display goes
    // between landscape and portrait (from 90 to 180 it must not).
    if ((orientation & 1) != (o.orientation & 1)) std::swap(width, height);
    if (backend->SetMode(static_cast<size_t>(idx), width, height, orientation)) return true;
    LOGTEXT::LogError("rotate display %s to %d degrees failed.", deviceName.c_str(), degrees);
    return false;
}

bool RotateDisplay(int direction, const std::string& deviceName) {
    DisplayBackend* backend = GetDisplayBackend();
    if (!backend) return false;
    const std::vector<DisplayOutput> outs = backend->Outputs();
    const int idx = FindOutput(outs, deviceName);
    if (idx < 0) return false;
    // The tables are indexed by the current orientation code. Up from code 3 (270) gives 0, and
    // down from code 0 gives 270. The clamp keeps a bad code inside the tables.
    static constexpr int kUp[4] = {90, 180, 270, 0};
    static constexpr int kDown[4] = {270, 0, 90, 180};
    const int cur = std::clamp<int32_t>(outs[idx].orientation, 0, 3);
    return SetDisplayOrientation(deviceName, direction > 0 ? kUp[cur] : kDown[cur]);
}

int IdentifyDisplays() {
    std::vector<MY_MONITORINFO> list;
    EnumDisplays(list);
    IdentifyPresenter presenter;
    {
        std::lock_guard<std::mutex> lock(g_presenterMutex);
        // A copy is taken so that the presenter runs without the lock held and may itself call
        // SetIdentifyPresenter without deadlocking.
        presenter = g_presenter;
    }
    if (presenter)
        presenter(list);
    else
        LOGTEXT::LogInfo("identify displays: no window to show the numbers in.");
    // Returns 0 whether or not a presenter exists.
    return 0;
}

RECT VirtualScreenRect() {
    std::vector<MY_MONITORINFO> list;
    EnumDisplays(list);
    // With no attached displays, the result stays all zero.
    RECT r{};
    for (const MY_MONITORINFO& m : list) r = UnionOfRects(r, m.monitor);
    return r;
}

bool FakeDisplayBackend::SetMode(size_t index, int32_t width, int32_t height, int32_t orientation) {
    // The call is recorded even when it is refused or the index is out of range.
    calls.push_back(Call{index, width, height, orientation});
    if (refuse || index >= outputs.size()) return false;
    DisplayOutput& o = outputs[index];
    // The top-left corner stays put, and the new size is applied exactly as given.
    o.rect.right = o.rect.left + width;
    o.rect.bottom = o.rect.top + height;
    o.orientation = orientation;
    return true;
}

void FakeDisplayBackend::Add(int32_t x, int32_t y, int32_t width, int32_t height, bool primary) {
    DisplayOutput o;
    // Outputs are named from 1 in the order they are added.
    o.name = "FAKE-" + std::to_string(outputs.size() + 1);
    o.attached = true;
    o.primary = primary;
    o.rect = RECT{x, y, x + width, y + height};
    o.work = o.rect;
    o.bitsPerPixel = 32;
    o.refreshRate = 60;
    // Each added output offers exactly one mode, its own size.
    o.modes = {SIZE{width, height}};
    outputs.push_back(o);
}
