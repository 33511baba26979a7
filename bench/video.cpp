// Video frames decoded and uploaded to textures per second: H.264 clips of
// 1080p30 and 2160p30, and four 1080p30 clips at once, played by FileVideo
// (decode, then the decoder's planes written into the GPU-visible slots the
// shader converts them from; with --rows, colour conversion into 32-bit rows
// on the processor) and taken by the renderer's texture upload on one GL
// thread, as fast as the path goes;
// beside them the ffmpeg tool decoding the same files to nothing with the
// same number of decode threads, on the same processors, turn by turn.
//
// The path is not paced by real time: each frame is due as soon as the GL
// thread has taken the one before it, so no frame is ever replaced unseen
// and the time a decoder waits for the GL thread counts in the figure.
// After each turn one frame is drawn into a 1920x1080 scene as the scene
// pass draws it (planes through the converting program), for the processor
// time a draw costs on this GL. Last, four 2160p30 clips play at once in real
// time (on the system clock, as a wall shows them), and the bench says
// whether every frame reached its texture wherever the tool alone decodes
// them faster than real time.
//
// The clips are made once with the ffmpeg tool in the build folder
// (bench-media/). Run under X:
//   tools/xvfb-test build/bin/bench_video [1080|2160|4x1080|4x2160] [--turns N] [--rows]
// BENCH_CPUS=FIRST-LAST picks the processors (default the first decode
// threads + 2); BENCH_MAX_LOAD moves the load above which ratios are withheld.
#include <GL/glew.h>

#undef __GLEW_H__
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>
#define __GLEW_H__

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/FileVideo.h"
#include "render/GlslProgram.h"
#include "render/OutputRenderer.h"
#include "turns.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;

struct Clip {
    std::string path;
    int frames = 0;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The player's own choice (a few decode threads per video), given to the tool too.
int DecodeThreads() { return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4); }

fs::path MediaFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path base = ec ? fs::current_path() : exe.parent_path().parent_path();
    return base / "bench-media";
}

// A clip made by the ffmpeg tool (kept between runs); empty path on failure.
Clip MakeClip(const std::string& name, int width, int height, int seconds, const std::string& source) {
    Clip clip;
    clip.frames = seconds * kFps;
    const fs::path path = MediaFolder() / name;
    if (!fs::exists(path)) {
        fs::create_directories(path.parent_path());
        const std::string tmp = path.string() + ".part.mp4";
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + source + "=size=" +
                                std::to_string(width) + "x" + std::to_string(height) + ":rate=" +
                                std::to_string(kFps) + " -t " + std::to_string(seconds) +
                                " -pix_fmt yuv420p -c:v libx264 -preset veryfast '" + tmp + "'";
        std::printf("making %s ...\n", path.c_str());
        std::fflush(stdout);
        if (std::system(cmd.c_str()) != 0) return {};
        fs::rename(tmp, path);
    }
    clip.path = path.string();
    return clip;
}

double CpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The ffmpeg tool decoding all clips at once (one process each) to nothing:
// frames per second over all of them, and its processor time per frame. The
// children keep this process's processors.
double ToolFps(const std::vector<Clip>& clips, double* cpuPerFrame) {
    const double cpuAtStart = CpuSeconds(RUSAGE_CHILDREN);
    const auto start = Clock::now();
    std::vector<pid_t> children;
    int frames = 0;
    for (const Clip& c : clips) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string threads = std::to_string(DecodeThreads());
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-threads", threads.c_str(), "-i",
                   c.path.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid > 0) children.push_back(pid);
        frames += c.frames;
    }
    bool ok = !children.empty();
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double s = Seconds(start);
    *cpuPerFrame = frames > 0 ? (CpuSeconds(RUSAGE_CHILDREN) - cpuAtStart) / frames : 0.0;
    return ok && s > 0 ? frames / s : 0.0;
}

// What the GL thread has taken of one video, for its clock.
struct HandOver {
    std::mutex lock;
    std::condition_variable taken;
    int count = 0;           // frames taken by the GL thread since the start
    int timeouts = 0;        // waits that ran out (a stuck GL thread)
    double waitSeconds = 0;  // time the decoder spent waiting for the GL thread
};

// Wakes the GL thread: a decoder that asks its clock has handed its last
// frame over.
struct GlWake {
    std::mutex lock;
    std::condition_variable rung;
    uint64_t rings = 0;

    void Ring() {
        {
            std::lock_guard lk(lock);
            ++rings;
        }
        rung.notify_one();
    }
    // Until a ring after `seen`, or the time-out (a frame may be handed over
    // without a ring after it: the GL thread looks again anyway).
    void Wait(uint64_t seen, std::chrono::microseconds timeout) {
        std::unique_lock lk(lock);
        rung.wait_for(lk, timeout, [&] { return rings != seen; });
    }
    uint64_t Rings() {
        std::lock_guard lk(lock);
        return rings;
    }
};

// A reference clock that moves one frame on every frame the decoder gives,
// half a frame ahead, so that each decoded frame is due as soon as it is there
// and none is ever late; but on the decode thread it first waits until the GL
// thread has taken the frame handed over before, so none is replaced unseen.
class HandOverPacedClock : public av::ReferenceClock {
public:
    HandOverPacedClock(FileVideo* video, HandOver* handOver, GlWake* wake)
        : m_video(video),
          m_handOver(handOver),
          m_wake(wake),
          m_units(static_cast<int64_t>(std::ceil(video->GetFrameTime() * av::kUnitsPerSecond))),
          m_glThread(std::this_thread::get_id()) {}

    int64_t Now() override {
        if (std::this_thread::get_id() != m_glThread) {
            const int handed = std::atomic_ref<int32_t>(m_video->m_nDelivered[1]).load();
            m_wake->Ring();
            std::unique_lock lk(m_handOver->lock);
            if (m_handOver->count < handed) {
                const auto since = Clock::now();
                if (!m_handOver->taken.wait_until(lk, since + std::chrono::seconds(5),
                                                  [&] { return m_handOver->count >= handed; }))
                    ++m_handOver->timeouts;
                m_handOver->waitSeconds += Seconds(since);
            }
        }
        return static_cast<int64_t>(m_video->Player().DecodedFrames()) * m_units + m_units / 2;
    }

private:
    FileVideo* m_video;
    HandOver* m_handOver;
    GlWake* m_wake;
    int64_t m_units;
    std::thread::id m_glThread;
};

struct PathFigures {
    double seconds = 0.0;
    int uploaded = 0;
    int delivered = 0;
    int decoded = 0;
    int expected = 0;
    int timeouts = 0;
    double waitSeconds = 0.0;
    double cpuSeconds = 0.0;
    double drawCpuSeconds = 0.0;   // per frame drawn into the scene, after the run

    double UploadedFps() const { return seconds > 0 ? uploaded / seconds : 0.0; }
    double DeliveredFps() const { return seconds > 0 ? delivered / seconds : 0.0; }
    // Handed over but replaced before the GL thread took them.
    int Replaced() const { return std::max(0, delivered - uploaded); }
    // Decoded but never handed over (late, by the player's clock).
    int Late() const { return std::max(0, decoded - delivered); }
};

double ProcessCpuSeconds() { return CpuSeconds(RUSAGE_SELF); }

// A scene of 1920 x 1080 and the programs that draw a frame into it, as the
// scene pass does: planes through the program that converts them, rows
// through the plain texture.
struct Scene {
    GLuint texture = 0, frameBuffer = 0;
    std::unique_ptr<GlslProgram> rows, planes;

    bool Make() {
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1920, 1080, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &frameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        rows = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
        planes = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
        return complete && rows->LoadShaderVariant("SCENE_PASS") &&
               planes->LoadShaderVariant("PLANAR_VIDEO", "#version 150 compatibility");
    }

    // Processor time of one draw of the video's frame, the mean of `count`.
    double DrawSeconds(MediaBaseClass& v, int count) {
        glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        glViewport(0, 0, 1920, 1080);
        glFinish();
        const double start = ProcessCpuSeconds();
        for (int i = 0; i < count; ++i) {
            if (v.m_texture.planar) {
                planes->Begin();
                planes->SetProcType(1.0f);
                SetPlaneUniforms(planes->Handle(), v.m_texture);
            } else {
                rows->Begin();
                rows->SetProcType(1.0f);
                rows->SetTexture(v.m_texture.name);
            }
            glBegin(GL_QUADS);
            glTexCoord2f(0, 0);
            glVertex2f(-1, -1);
            glTexCoord2f(1, 0);
            glVertex2f(1, -1);
            glTexCoord2f(1, 1);
            glVertex2f(1, 1);
            glTexCoord2f(0, 1);
            glVertex2f(-1, 1);
            glEnd();
            glFinish();
        }
        const double seconds = (ProcessCpuSeconds() - start) / count;
        glUseProgram(0);
        UnbindPlanes();
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return seconds;
    }
};

Scene* g_scene = nullptr;

// Plays the clips to their textures: paced by the hand-over, or in real time
// on the system clock.
PathFigures PlayToTextures(const std::vector<Clip>& clips, bool realTime) {
    PathFigures out;
    std::vector<std::unique_ptr<FileVideo>> videos;
    std::vector<std::unique_ptr<HandOver>> handOvers;
    GlWake wake;
    for (const Clip& c : clips) {
        auto v = std::make_unique<FileVideo>();
        if (!v->LoadResource(c.path, 0, 0, 0)) {
            std::fprintf(stderr, "cannot load %s\n", c.path.c_str());
            return out;
        }
        handOvers.push_back(std::make_unique<HandOver>());
        if (!realTime)
            v->Player().SetClock(std::make_shared<HandOverPacedClock>(v.get(), handOvers.back().get(), &wake));
        out.expected += c.frames - 1;  // the first frame is the paused one, before the start
        videos.push_back(std::move(v));
    }
    // The cued first frames, before the clock starts.
    const auto cueDeadline = Clock::now() + std::chrono::seconds(60);
    for (auto& v : videos) {
        while (!UploadMediaFrame(*v, false) && Clock::now() < cueDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::atomic_ref<int32_t>(v->m_nDelivered[1]).store(0);
    }
    glFinish();
    std::vector<uint64_t> decodedAtStart;
    for (auto& v : videos) decodedAtStart.push_back(v->Player().DecodedFrames());

    const double cpuAtStart = ProcessCpuSeconds();
    const auto start = Clock::now();
    for (auto& v : videos) v->Play();
    auto lastProgress = Clock::now();
    int delivered = 0;
    std::vector<bool> ended(videos.size(), false);
    for (;;) {
        const uint64_t rings = wake.Rings();
        bool any = false;
        for (size_t i = 0; i < videos.size(); ++i) {
            HandOver& h = *handOvers[i];
            // The decoder may hand over its next frame as soon as this one is
            // taken, while it is copied into the texture.
            const auto taken = [&h] {
                {
                    std::lock_guard lk(h.lock);
                    ++h.count;
                }
                h.taken.notify_all();
            };
            if (!UploadMediaFrame(*videos[i], false, taken)) continue;
            ++out.uploaded;
            any = true;
        }
        if (any) glFlush();
        int now = 0;
        for (auto& v : videos) now += std::atomic_ref<int32_t>(v->m_nDelivered[1]).load();
        if (now != delivered || any) {
            delivered = now;
            lastProgress = Clock::now();
        }
        // Paced, every frame comes; in real time some may be dropped late,
        // and the players tell their ends.
        if (realTime) {
            for (size_t i = 0; i < videos.size(); ++i) {
                int32_t code = 0;
                while (videos[i]->NextPlayerEvent(code))
                    if (code == av::kEventComplete) ended[i] = true;
            }
        }
        // (A frame replaced in real time is never uploaded.)
        const bool done = realTime ? !any && std::all_of(ended.begin(), ended.end(), [](bool e) { return e; })
                                   : delivered >= out.expected && out.uploaded >= delivered;
        if (done) break;
        // A path that stopped short (a refused frame, a stuck decoder) ends the run.
        if (Seconds(lastProgress) > 10.0) break;
        // Paced, a decoder that waits for the GL thread rings, and the GL
        // thread looks often enough to take most frames before that; in real
        // time a look every millisecond takes each frame well within its 33 ms.
        if (!any) wake.Wait(rings, std::chrono::microseconds(realTime ? 1000 : 100));
    }
    glFinish();
    out.seconds = Seconds(start);
    out.cpuSeconds = ProcessCpuSeconds() - cpuAtStart;
    out.delivered = delivered;
    for (size_t i = 0; i < videos.size(); ++i) {
        // The first frame decoded after the cue is the one the player holds at
        // the start; it is handed over like every other.
        out.decoded += static_cast<int>(videos[i]->Player().DecodedFrames() - decodedAtStart[i]);
        std::lock_guard lk(handOvers[i]->lock);
        out.timeouts += handOvers[i]->timeouts;
        out.waitSeconds += handOvers[i]->waitSeconds;
    }
    if (g_scene && !videos.empty()) out.drawCpuSeconds = g_scene->DrawSeconds(*videos.front(), 20);
    for (auto& v : videos) {
        v->Close();
        auto lock = v->LockMedia();
        ReleaseFrameTexture(v->m_texture);
    }
    return out;
}

bool HaveClips(const char* what, const std::vector<Clip>& clips) {
    for (const Clip& c : clips) {
        if (c.path.empty()) {
            std::printf("%s: no clip\n", what);
            return false;
        }
    }
    return true;
}

void Report(const char* what, const std::vector<Clip>& clips, int turns, bool quiet) {
    if (!HaveClips(what, clips)) return;
    bench::Turns tool, uploaded, handed, waits, toolCpu, pathCpu, beyondCpu, drawCpu, withDraw;
    int replaced = 0, late = 0, timeouts = 0, short_ = 0;
    for (int t = 0; t < turns; ++t) {
        double cpu = 0.0;
        tool.add(ToolFps(clips, &cpu));
        toolCpu.add(1000.0 * cpu);
        const PathFigures p = PlayToTextures(clips, false);
        pathCpu.add(p.uploaded > 0 ? 1000.0 * p.cpuSeconds / p.uploaded : 0.0);
        beyondCpu.add(p.uploaded > 0 ? 1000.0 * (p.cpuSeconds / p.uploaded - cpu) : 0.0);
        drawCpu.add(1000.0 * p.drawCpuSeconds);
        withDraw.add(p.uploaded > 0 ? 1000.0 * (p.cpuSeconds / p.uploaded - cpu + p.drawCpuSeconds) : 0.0);
        uploaded.add(p.UploadedFps());
        handed.add(p.DeliveredFps());
        waits.add(p.delivered > 0 ? 1000.0 * p.waitSeconds / p.delivered : 0.0);
        replaced += p.Replaced();
        late += p.Late();
        timeouts += p.timeouts;
        short_ += std::max(0, p.expected - p.uploaded - p.Replaced());
    }
    std::printf("%s\n", what);
    char label[96];
    std::snprintf(label, sizeof label, "ffmpeg -threads %d -f null (decode only)", DecodeThreads());
    tool.print(label, "frames/s", "%.1f");
    handed.print("FileVideo decoded and handed over", "frames/s", "%.1f");
    uploaded.print("FileVideo decoded and uploaded to textures", "frames/s", "%.1f");
    waits.print("decoder waiting for the GL thread to take a frame", "ms per frame", "%.3f");
    toolCpu.print("processor time of ffmpeg", "ms per frame", "%.2f");
    pathCpu.print("processor time of the path (with the GL thread's polling)", "ms per frame", "%.2f");
    beyondCpu.print("processor time of the path beyond decoding (path - ffmpeg, same turn)", "ms per frame", "%.2f");
    drawCpu.print("processor time of drawing one frame into a 1920x1080 scene (planes converted there)", "ms",
                  "%.2f");
    withDraw.print("processor time beyond decoding with that draw (every frame drawn once)", "ms per frame", "%.2f");
    std::printf("  over all turns: %d frames replaced before upload, %d dropped late, %d missing, %d hand-over "
                "waits ran out\n",
                replaced, late, short_, timeouts);
    bench::printRatio("uploaded / ffmpeg", uploaded, tool, quiet);
    std::fflush(stdout);
}

// Four clips in real time on the system clock: every frame must reach its
// texture, none dropped late by its player, none replaced before upload.
void RealTime(const char* what, const std::vector<Clip>& clips, int turns) {
    if (!HaveClips(what, clips)) return;
    std::printf("%s\n", what);
    int held = 0, toolFast = 0, heldWhereFast = 0;
    const int need = static_cast<int>(clips.size()) * kFps;
    bench::Turns tool;
    for (int t = 0; t < turns; ++t) {
        double cpu = 0.0;
        const double toolFps = ToolFps(clips, &cpu);
        tool.add(toolFps);
        const PathFigures p = PlayToTextures(clips, true);
        const bool ok = p.uploaded >= p.expected && p.Late() == 0 && p.Replaced() == 0;
        // Where the tool alone cannot decode them in real time, neither can
        // the path: such a turn says nothing about the path.
        const bool fast = toolFps > need;
        held += ok ? 1 : 0;
        toolFast += fast ? 1 : 0;
        heldWhereFast += ok && fast ? 1 : 0;
        std::printf("  turn %d: %d of %d frames uploaded, %d dropped late, %d replaced, %.2f s, %.2f processors "
                    "busy; the tool alone %.1f frames/s (%s real time)\n",
                    t + 1, p.uploaded, p.expected, p.Late(), p.Replaced(), p.seconds,
                    p.seconds > 0 ? p.cpuSeconds / p.seconds : 0.0, toolFps, fast ? "faster than" : "short of");
    }
    char label[128];
    std::snprintf(label, sizeof label, "ffmpeg -threads %d -f null on them at once, not paced (real time needs %d)",
                  DecodeThreads(), need);
    tool.print(label, "frames/s", "%.1f");
    std::printf("  real time held in %d of %d turns\n", held, turns);
    if (toolFast == 0)
        std::printf("  in no turn did the tool alone decode them in real time: the machine was too busy to tell\n");
    else
        std::printf("  where the tool alone decodes them faster than real time (%d of %d turns), every frame reached "
                    "its texture in %d: %s\n",
                    toolFast, turns, heldWhereFast,
                    heldWhereFast == toolFast ? "real time holds on this machine" : "real time does not hold");
    std::fflush(stdout);
}

// BENCH_CPUS "FIRST-LAST" or "N" (the first N); default the first decode threads + 2
// processors (the GL thread and the colour conversion beside the decoders).
bool PickProcessors(int& first, int& count) {
    first = 0;
    count = std::min(bench::processors(), DecodeThreads() + 2);
    if (const char* v = std::getenv("BENCH_CPUS")) {
        int a = 0, b = 0;
        if (std::sscanf(v, "%d-%d", &a, &b) == 2 && b >= a) {
            first = a;
            count = b - a + 1;
        } else if (std::sscanf(v, "%d", &a) == 1) {
            count = a;  // the first N
        }
    }
    return bench::pinTo(first, count);
}

}  // namespace

// Arguments: none runs every case; "1080", "2160", "4x1080" or "4x2160" runs
// one; --turns N (at least 3); --rows: frames as 32-bit rows converted on the
// processor, as for formats the shader does not take.
int main(int argc, char** argv) {
    setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 0);
    std::string only;
    int turns = 3;
    bool rows = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = true;
        else if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc)
            turns = std::max(3, std::atoi(argv[++i]));
        else
            only = argv[i];
    }
    const bool quiet = bench::reportLoad("bench_video");
    // Pinned before any thread starts (GL's, the decoders', the tool's), so
    // that all of them share the same processors in every turn.
    int first = 0, count = 0;
    if (PickProcessors(first, count))
        std::printf("pinned to processors %d-%d; %d decode threads per video, and per ffmpeg tool\n", first,
                    first + count - 1, DecodeThreads());
    else
        std::printf("not pinned (processors %d-%d not available)\n", first, first + count - 1);
    // Waits of the GL thread end when they are due.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);

    QGuiApplication app(argc, argv);
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(format);
    window.setGeometry(0, 0, 64, 64);
    window.show();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&window)) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return 1;
    // Planar pictures go to the GPU as they are, as the display server's
    // renderer has them, unless --rows asks for the 32-bit rows.
    const bool planes = !rows && EnablePlanarVideo();
    std::printf("frames: %s\n", planes ? "planes (converted by the shader)" : "32-bit rows (converted on the processor)");
    Scene scene;
    if (scene.Make())
        g_scene = &scene;
    else
        std::printf("no scene to draw into: draws not measured\n");
    std::printf("renderer: %s, %u processors, %d turns per figure\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)), std::thread::hardware_concurrency(), turns);

    if (only.empty() || only == "1080")
        Report("one 1080p30 H.264 clip, 10 s", {MakeClip("clip1080a.mp4", 1920, 1080, 10, "testsrc2")}, turns, quiet);
    if (only.empty() || only == "2160")
        Report("one 2160p30 H.264 clip, 5 s", {MakeClip("clip2160.mp4", 3840, 2160, 5, "testsrc2")}, turns, quiet);
    if (only.empty() || only == "4x1080") {
        Report("four 1080p30 H.264 clips at once, 10 s each",
               {MakeClip("clip1080a.mp4", 1920, 1080, 10, "testsrc2"), MakeClip("clip1080b.mp4", 1920, 1080, 10, "smptehdbars"),
                MakeClip("clip1080c.mp4", 1920, 1080, 10, "mandelbrot"), MakeClip("clip1080d.mp4", 1920, 1080, 10, "rgbtestsrc")},
               turns, quiet);
    }
    if (only.empty() || only == "4x2160") {
        // A wall's server has the whole machine: the players of this case
        // (whose threads start now) may use every processor.
        if (bench::pinTo(0, bench::processors()))
            std::printf("real time on all %d processors\n", bench::processors());
        RealTime("four 2160p30 H.264 clips at once in real time, 5 s each",
                 {MakeClip("clip2160.mp4", 3840, 2160, 5, "testsrc2"), MakeClip("clip2160b.mp4", 3840, 2160, 5, "smptehdbars"),
                  MakeClip("clip2160c.mp4", 3840, 2160, 5, "mandelbrot"), MakeClip("clip2160d.mp4", 3840, 2160, 5, "rgbtestsrc")},
                 turns);
    }
    context.doneCurrent();
    return 0;
}
