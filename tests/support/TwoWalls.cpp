/*
 * Starts a display server for each wall and reads pixels back from their root windows to check
 * what a program drew. MakeMarkedClip makes test clips with ffmpeg that carry a strip of twelve
 * light or dark bars encoding each frame's number. MarkReader decodes that number from one grabbed
 * row and keeps, per wall, whether the bars were stretched across the screen or repeated. Grabs
 * share one Xlib connection per wall, which is reopened whenever that wall's display name changes.
 */
#include "support/TwoWalls.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "support/ProgramHarness.h"
#include "support/support.h"

namespace e2e {

namespace {

// Counts the zero bits below a mask's lowest set bit, so 0xff00 gives 8 and a zero mask gives 0.
int Shift(unsigned long mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// The image's pixels as red, green, blue bytes, row after row.
void ToRgb(XImage* image, int w, int h, uint8_t* out) {
    // Each channel is masked and shifted down to bit 0; a red mask of 0xff0000, for example,
    // shifts by 16.
    const int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = out + (static_cast<size_t>(y) * w + x) * 3;
            o[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
            o[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
            o[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
}

// Twelve bars carry the low twelve bits of the frame number, so the marks repeat every 4096
// frames.
constexpr int kBars = 12;

}  // namespace

bool MakeMarkedClip(const std::filesystem::path& path, const MarkedClip& c, std::string* error) {
    const std::string rate = std::to_string(c.fps);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    // Eight pixels a bar in a strip of 96 pixels a copy, scaled up without
    // blending so that every bar stays one flat level.
    const int strip = 8 * kBars * c.copies;
    // first offsets the encoded number: with first 100, frame N shows N+100.
    const std::string number = c.first == 0 ? "N" : "N+" + std::to_string(c.first);
    int status = 0;
    // In the geq expression, bar k is floor(mod(X,96)/8) and gets luma 235 when bit k of the
    // number is set and 16 otherwise; frame 5, for example, lights bars 0 and 2. The strip is
    // overlaid at the top-left.
    const std::string out = testsupport::RunShell(
        "ffmpeg -nostdin -v error -y -f lavfi -i " + c.picture + "=s=" + size + ":r=" + rate +
            " -f lavfi -i color=c=black:s=" + std::to_string(strip) + "x12:r=" + rate +
            " -filter_complex \"[1:v]format=yuv420p,geq=lum='if(bitand(" + number +
            "\\,pow(2\\,floor(mod(X\\,96)/8)))\\,235\\,16)':cb=128:cr=128,scale=" + std::to_string(c.width) + ":" +
            std::to_string(c.barHeight) + ":flags=neighbor[bars];[0:v][bars]overlay=0:0,format=yuv420p\" -t " +
            std::to_string(c.seconds) + " " + c.codec + " '" + path.string() + "' 2>&1",
        &status);
    // error receives ffmpeg's combined output only on failure.
    if (status != 0 && error) *error = out;
    return status == 0;
}

int MarkReader::Read(const uint8_t* rgb, int width) {
    const int cells = kBars * copies_;
    // Cells under 10 px are refused, so the 9-pixel sample around each centre stays inside its
    // cell. A width of 1920 with two copies gives 24 cells of 80 px.
    const int cell = width / cells;
    if (cell < 10) return -1;
    std::vector<bool> bit(static_cast<size_t>(cells));
    for (int j = 0; j < cells; ++j) {
        const int mid = j * cell + cell / 2;
        int sum = 0;
        // Only the green byte is averaged. Levels up to 80 read 0, above 176 read 1, and anything
        // between rejects the row.
        for (int x = mid - 4; x <= mid + 4; ++x) sum += rgb[static_cast<size_t>(x) * 3 + 1];
        const int level = sum / 9;
        // Neither light nor dark: a frame half drawn, or no bars at all.
        if (level > 80 && level <= 176) return -1;
        bit[j] = level > 176;
    }
    // One copy across the screen: each bar spans `copies` cells; every copy
    // across it: the bars repeat every twelve cells.
    bool spread = true, repeated = true;
    for (int b = 0; b < kBars; ++b)
        for (int c = 1; c < copies_; ++c) {
            spread = spread && bit[copies_ * b] == bit[copies_ * b + c];
            repeated = repeated && bit[b] == bit[b + kBars * c];
        }
    // layout_ 1 means stretched and 2 means repeated. Once set, it persists across reads of this
    // reader. With one copy both tests pass trivially, so repeated is chosen. A row matching both
    // layouts, such as all bars equal, leaves layout_ 0 and returns -1.
    if (copies_ == 1) layout_ = 2;
    if (layout_ == 0 && spread != repeated) layout_ = spread ? 1 : 2;
    if (layout_ == 0 || (layout_ == 1 && !spread) || (layout_ == 2 && !repeated)) return -1;
    int value = 0;
    for (int b = 0; b < kBars; ++b)
        if (bit[layout_ == 1 ? copies_ * b : b]) value |= 1 << b;
    return value;
}

std::string MarkReader::Levels(const uint8_t* rgb, int width) {
    std::string out;
    for (int b = 0; b < kBars; ++b)
        out += std::to_string(rgb[static_cast<size_t>((2 * b + 1) * width / (2 * kBars)) * 3 + 1]) + " ";
    return out;
}

// One connection to a wall's X server, kept for the many reads of a run
// and opened again when the wall's display changes.
struct TwoWalls::XLink {
    // The display name this connection was opened for, compared on each Link call.
    std::string name;
    ::Display* dpy = nullptr;
    ~XLink() {
        if (dpy) XCloseDisplay(dpy);
    }
};

TwoWalls::TwoWalls(int width, int height) : width_(width), height_(height) {}

TwoWalls::~TwoWalls() { Stop(); }

bool TwoWalls::Start(const std::filesystem::path& dir, const std::vector<std::string>& env) {
    dir_ = dir;
    error_.clear();
    // Both servers come up at once rather than one after the other.
    for (int k = 0; k < kWalls; ++k) {
        servers_[k].screen = std::to_string(width_) + "x" + std::to_string(height_) + "x24";
        // Walls are numbered from 1 when begun and in error text, but from 0 in arrays.
        if (!servers_[k].Begin(k + 1, Folder(k), {}, env)) {
            error_ = "display server " + std::to_string(k + 1) + " did not start: " + servers_[k].ErrorText();
            return false;
        }
    }
    for (int k = 0; k < kWalls; ++k) {
        if (!servers_[k].WaitReady()) {
            error_ = "display server " + std::to_string(k + 1) + " did not start: " + servers_[k].ErrorText();
            return false;
        }
    }
    return true;
}

void TwoWalls::Stop() {
    for (int k = 0; k < kWalls; ++k) {
        // Each connection is closed before its server is shut down.
        links_[k].reset();
        servers_[k].Shutdown();
    }
}

TwoWalls::XLink* TwoWalls::Link(int k) {
    const std::string name = Display(k);
    // A cached link is reused only if it has the same name and is open. Otherwise it is replaced,
    // which closes the old one. A failed open leaves a null dpy, so the next call tries again.
    if (links_[k] && links_[k]->name == name && links_[k]->dpy) return links_[k].get();
    links_[k] = std::make_unique<XLink>();
    links_[k]->name = name;
    links_[k]->dpy = XOpenDisplay(name.c_str());
    return links_[k]->dpy ? links_[k].get() : nullptr;
}

bool TwoWalls::Grab(int k, Screenshot& shot) {
    XLink* link = Link(k);
    if (!link) return false;
    const int screen = DefaultScreen(link->dpy);
    const int w = DisplayWidth(link->dpy, screen), h = DisplayHeight(link->dpy, screen);
    XImage* image = XGetImage(link->dpy, DefaultRootWindow(link->dpy), 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return false;
    shot.width = w;
    shot.height = h;
    shot.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
    ToRgb(image, w, h, shot.rgb.data());
    XDestroyImage(image);
    return true;
}

bool TwoWalls::GrabRow(int k, int y, std::vector<uint8_t>& rgb) {
    XLink* link = Link(k);
    if (!link) return false;
    const int w = DisplayWidth(link->dpy, DefaultScreen(link->dpy));
    XImage* image = XGetImage(link->dpy, DefaultRootWindow(link->dpy), 0, y, static_cast<unsigned>(w), 1, AllPlanes,
                              ZPixmap);
    if (!image) return false;
    rgb.assign(static_cast<size_t>(w) * 3, 0);
    ToRgb(image, w, 1, rgb.data());
    XDestroyImage(image);
    return true;
}

int TwoWalls::Mark(int k, int y) {
    std::vector<uint8_t> row;
    if (!GrabRow(k, y, row)) return -1;
    return marks_[k].Read(row.data(), static_cast<int>(row.size() / 3));
}

std::string TwoWalls::MarkLevels(int k, int y) {
    std::vector<uint8_t> row;
    if (!GrabRow(k, y, row)) return "no image";
    return MarkReader::Levels(row.data(), static_cast<int>(row.size() / 3));
}

bool TwoWalls::BlackRow(int k, int y) {
    std::vector<uint8_t> row;
    if (!GrabRow(k, y, row) || row.empty()) return false;
    size_t dark = 0;
    for (size_t i = 0; i + 2 < row.size(); i += 3)
        if (std::max({row[i], row[i + 1], row[i + 2]}) < 24) ++dark;
    // A pixel is dark when its brightest channel is below 24. The row is black when at least 95%
    // of pixels are dark, so 1824 of 1920.
    return dark * 100 >= row.size() / 3 * 95;
}

// A fresh reader forgets the layout the previous one settled on.
void TwoWalls::ResetMarks(int k, int copies) { marks_[k] = MarkReader(copies); }

pid_t TwoWalls::Pid(int k) const {
    const std::vector<pid_t> pids = ServersOf(Folder(k).string());
    // -1 when no process, or more than one, matches the wall's folder.
    return pids.size() == 1 ? pids.front() : -1;
}

ServerMemory TwoWalls::Memory(int k) const {
    ServerMemory m;
    const pid_t pid = Pid(k);
    // Without a single server pid, both figures stay at their defaults.
    if (pid <= 0) return m;
    m.rss = ProcStatus(pid, "VmRSS");
    m.peak = ProcStatus(pid, "VmHWM");
    return m;
}

}  // namespace e2e
