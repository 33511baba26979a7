// Two walls for the tests and benches that drive a show from the console:
// two whole display servers, each in a network namespace of its own (joined
// by a veth pair, see RemoteServer) with its own X server, whose screens are
// read back. Also the clips whose frames carry their number as bars, and the
// reading of that number from a wall.
//
// No X header here: Qt code includes this (X's names clash with Qt's).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/RemoteServer.h"
#include "support/Screenshot.h"

namespace e2e {

// The number a frame carries: twelve bars side by side across its top (bit
// 0 on the left), light for 1 and dark for 0, the twelve `copies` times
// across the picture so that a wall showing one part of it still shows all
// of them. Frame N of a clip carries first + N.
struct MarkedClip {
    int width = 1280;
    int height = 720;
    int fps = 30;
    int seconds = 10;
    int first = 0;
    int copies = 2;
    int barHeight = 80;
    // The picture under the bars (a lavfi source without its size and rate).
    std::string picture = "testsrc2";
    // The encoder's options.
    std::string codec = "-c:v libx264 -preset ultrafast -crf 26";
};

// Writes the clip with the ffmpeg tool; false with the tool's words in *error.
bool MakeMarkedClip(const std::filesystem::path& path, const MarkedClip& clip, std::string* error = nullptr);

// Reads the number of a marked clip from one row through its bars. A wall
// shows either part of the clip (one copy of the bars across the screen) or
// all of it (every copy across the screen): the first reading that tells
// the two apart fixes which, for the reader's life.
class MarkReader {
public:
    explicit MarkReader(int copies = 2) : copies_(copies) {}
    // The number, or -1 when the row is not the bar pattern (nothing shown
    // yet, a frame half drawn, something else over the bars).
    int Read(const uint8_t* rgb, int width);
    // The green level under each bar, for a wall that could not be read.
    static std::string Levels(const uint8_t* rgb, int width);

private:
    int copies_;
    int layout_ = 0;  // 1 one copy across the screen, 2 all of them
};

// Memory of a display server's process, kB; -1 when it cannot be read.
struct ServerMemory {
    long rss = -1;
    long peak = -1;
};

class TwoWalls {
public:
    static constexpr int kWalls = 2;

    // Each wall's screen, in pixels.
    explicit TwoWalls(int width = 1920, int height = 1080);
    ~TwoWalls();
    TwoWalls(const TwoWalls&) = delete;
    TwoWalls& operator=(const TwoWalls&) = delete;

    // Starts both servers, wall k in namespace k + 1 with its folder
    // dir/wall<k>, `env` in both servers' environment; false when one did
    // not start (ErrorText says why).
    bool Start(const std::filesystem::path& dir, const std::vector<std::string>& env = {});
    std::string ErrorText() const { return error_; }
    // Ends both servers and their X servers (also done on destruction).
    void Stop();

    int Width() const { return width_; }
    int Height() const { return height_; }
    RemoteServer& Server(int k) { return servers_[k]; }
    const RemoteServer& Server(int k) const { return servers_[k]; }
    std::string Address(int k) const { return servers_[k].Address(); }
    std::string Display(int k) const { return servers_[k].Display(); }
    std::filesystem::path Folder(int k) const { return dir_ / ("wall" + std::to_string(k)); }

    // What wall k's screen shows now, whole; false without its X server.
    bool Grab(int k, Screenshot& shot);
    // One row of it (red, green, blue bytes): cheap enough to read many
    // times a frame.
    bool GrabRow(int k, int y, std::vector<uint8_t>& rgb);
    // The number of the marked clip wall k shows in row y; -1 when none.
    int Mark(int k, int y);
    // The green level under each bar of row y, for a wall that could not be read.
    std::string MarkLevels(int k, int y);
    // Whether row y of wall k is black nearly all across: the wall shows
    // nothing there. False when it cannot be read.
    bool BlackRow(int k, int y);
    // Forgets which layout the marks of wall k were read in (a new clip).
    void ResetMarks(int k, int copies = 2);

    // The process showing wall k now (also one that restarted itself);
    // -1 when there is none or more than one.
    pid_t Pid(int k) const;
    ServerMemory Memory(int k) const;

private:
    struct XLink;
    XLink* Link(int k);

    int width_;
    int height_;
    std::filesystem::path dir_;
    std::string error_;
    RemoteServer servers_[kWalls];
    std::unique_ptr<XLink> links_[kWalls];
    MarkReader marks_[kWalls];
};

}  // namespace e2e
