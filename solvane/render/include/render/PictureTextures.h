// Textures of still pictures made beside the render loop. A wall-sized
// texture takes a software driver most of a second just to allocate (the
// driver clears every page of it), and the render thread would stop every
// clip of the wall meanwhile. A thread of its own, with a GL context that
// shares the output's textures, allocates each picture's texture and fills
// it in slices of a few rows (the driver holds its texture lock only for a
// slice), so the render loop keeps drawing the other media at its pace. A
// texture is handed over only once it is whole and the thread's GL work on
// it has finished: the picture never shows half made.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class QOpenGLContext;
class QOffscreenSurface;

// Tests hold the making of a picture's texture until the file that
// SV_TEXTURE_GATE names exists, to see what waits for it without racing a
// clock.
void WaitForPictureTextureGate();

class PictureTextureMaker {
public:
    struct Job {
        std::shared_ptr<const void> rows;  // the picture's rows, kept while its texture is made
        const uint8_t* pixels = nullptr;   // bottom-up rows of blue-green-red(-alpha) bytes
        int32_t width = 0;
        int32_t height = 0;
        int32_t stride = 0;
        uint32_t format = 0;  // GL_BGR or GL_BGRA
        double due = 0.0;     // when it is wanted on the wall (timeline seconds): the soonest first
    };
    struct Made {
        std::shared_ptr<const void> rows;
        uint32_t name = 0;  // GL texture name, in the output's share group; 0: the driver failed it
        bool noMemory = false;  // failed for want of the driver's memory
        int32_t width = 0;
        int32_t height = 0;
        uint32_t format = 0;
    };

    // On the thread that made `share` (the GUI thread), with GLEW set up on
    // it. Null when the driver lacks immutable texture storage or no shared
    // context can be made: the renderer then makes textures itself.
    static std::unique_ptr<PictureTextureMaker> Create(QOpenGLContext* share);
    // Ends the thread; textures not taken stay in the share group until the
    // output's context goes.
    ~PictureTextureMaker();
    PictureTextureMaker(const PictureTextureMaker&) = delete;
    PictureTextureMaker& operator=(const PictureTextureMaker&) = delete;

    // Render thread. Asks for the texture of `job.rows`; one asked for
    // already and not yet made only takes the sooner due.
    void Ask(const Job& job);
    // Whether the texture of these rows is asked for and not yet taken.
    bool Asked(const void* rows);
    // The textures made since the last call, each whole.
    std::vector<Made> TakeMade();

private:
    PictureTextureMaker() = default;
    void Run();
    // Makes the job's texture; 0 when nobody wants it any more (its rows
    // are held by the job alone) or the maker ends. Between its slices, a
    // job wanted sooner that was asked for meanwhile is made first
    // (`mayYield`), so a small picture due now never waits for a wall-sized
    // one due later.
    // (`failed`: the driver could not make it.)
    // failed: the driver failed it; noMemory: for want of its memory.
    uint32_t Make(const Job& job, bool mayYield, bool* failed, bool* noMemory);
    // Makes a job taken from the queue and hands its texture over.
    void MakeAndHandOver(const Job& job, bool mayYield);

    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<Job> m_queue;
    std::set<const void*> m_asked;  // queued, being made or made and not taken
    std::vector<Made> m_made;
    std::vector<uint8_t> m_slice;  // the worker's converted rows
    std::thread m_thread;
};
