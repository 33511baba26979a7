#include "render/PictureTextures.h"

#include <GL/glew.h>

// Qt warns when GLEW comes first although only the context objects are used
// from it; GLEW's guard keeps gl.h out either way.
#undef __GLEW_H__
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QThread>
#define __GLEW_H__

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/FrameDue.h"
#include "media/PictureStore.h"
#include "render/OutputRenderer.h"
#include "util/Util.h"

namespace {

// Rows handed to the driver at once: what its texture lock is held for
// while the render thread may wait for it to draw.
constexpr size_t kSliceBytes = size_t{2} << 20;

// Rows of blue-green-red(-alpha) bytes as red-green-blue-alpha: the order
// the driver stores the texture in, so its copy of each slice is a plain
// one (a swizzle there would be paid under its lock). Pictures without
// alpha are opaque.
void ToRgba(const uint8_t* src, int32_t width, int32_t rows, int32_t stride, bool alpha, uint8_t* dst) {
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* s = src + size_t(stride) * r;
        uint8_t* d = dst + size_t(width) * 4 * r;
        if (alpha) {
            for (int32_t x = 0; x < width; ++x, s += 4, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = s[3];
            }
        } else {
            for (int32_t x = 0; x < width; ++x, s += 3, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 255;
            }
        }
    }
}

}  // namespace

void WaitForPictureTextureGate() {
    const char* gate = std::getenv("SV_TEXTURE_GATE");
    if (!gate || !*gate || access(gate, F_OK) == 0) return;
    LOGTEXT::LogInfo("picture texture held until %s exists", gate);
    for (int i = 0; i < 6000 && access(gate, F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::unique_ptr<PictureTextureMaker> PictureTextureMaker::Create(QOpenGLContext* share) {
    if (!share || !GLEW_ARB_texture_storage) return nullptr;
    std::unique_ptr<PictureTextureMaker> maker(new PictureTextureMaker);
    maker->m_surface = std::make_unique<QOffscreenSurface>();
    maker->m_surface->setFormat(share->format());
    maker->m_surface->create();
    maker->m_context = std::make_unique<QOpenGLContext>();
    maker->m_context->setFormat(share->format());
    maker->m_context->setShareContext(share);
    if (!maker->m_surface->isValid() || !maker->m_context->create() || !maker->m_context->shareContext()) {
        LOGTEXT::LogError("picture textures are made on the render thread: no shared GL context");
        return nullptr;
    }
    // Let go here, taken up by the thread that makes it current.
    maker->m_context->moveToThread(nullptr);
    maker->m_thread = std::thread([m = maker.get()] { m->Run(); });
    return maker;
}

PictureTextureMaker::~PictureTextureMaker() {
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    // The thread gave the context back to this one.
    m_context.reset();
    m_surface.reset();
}

void PictureTextureMaker::Ask(const Job& job) {
    if (!job.rows || !job.pixels) return;
    {
        std::lock_guard lock(m_lock);
        if (!m_asked.insert(job.rows.get()).second) {
            for (Job& queued : m_queue)
                if (queued.rows == job.rows) queued.due = std::min(queued.due, job.due);
            return;
        }
        m_queue.push_back(job);
    }
    m_wake.notify_all();
}

bool PictureTextureMaker::Asked(const void* rows) {
    std::lock_guard lock(m_lock);
    return m_asked.count(rows) != 0;
}

std::vector<PictureTextureMaker::Made> PictureTextureMaker::TakeMade() {
    std::lock_guard lock(m_lock);
    for (const Made& m : m_made) m_asked.erase(m.rows.get());
    return std::exchange(m_made, {});
}

void PictureTextureMaker::Run() {
    m_context->moveToThread(QThread::currentThread());
    const bool current = m_context->makeCurrent(m_surface.get());
    if (!current) LOGTEXT::LogError("picture textures: the shared GL context is not current");
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) break;
            auto soonest = std::min_element(m_queue.begin(), m_queue.end(),
                                            [](const Job& a, const Job& b) { return a.due < b.due; });
            job = std::move(*soonest);
            m_queue.erase(soonest);
        }
        WaitForPictureTextureGate();
        if (current) {
            MakeAndHandOver(job, true);
        } else {
            std::lock_guard lock(m_lock);
            m_asked.erase(job.rows.get());
        }
    }
    m_queue.clear();
    if (current) m_context->doneCurrent();
    m_context->moveToThread(nullptr);
}

void PictureTextureMaker::MakeAndHandOver(const Job& job, bool mayYield) {
    const auto started = std::chrono::steady_clock::now();
    bool failed = false, noMemory = false;
    const uint32_t name = Make(job, mayYield, &failed, &noMemory);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        std::lock_guard lock(m_lock);
        // A texture the driver could not make is handed over as none, so
        // that it is not asked for at every frame again.
        if (name || failed)
            m_made.push_back({job.rows, name, noMemory, job.width, job.height, job.format});
        else
            m_asked.erase(job.rows.get());
    }
    if (failed) {
        LOGTEXT::LogError("picture texture of %d x %d could not be made%s", job.width, job.height,
                          noMemory ? ": the driver is out of memory" : "");
        core::NotePictureChange();
    }
    if (name) {
        PictureStore::NoteTextureMade(int64_t{job.width} * job.height, took);
        LOGTEXT::LogDebug("picture texture of %d x %d made in %.3f s", job.width, job.height, took);
        // The render loop takes it at its next frame.
        core::NotePictureChange();
    }
}

uint32_t PictureTextureMaker::Make(const Job& job, bool mayYield, bool* failed, bool* noMemory) {
    GLenum error = GL_NO_ERROR;
    // Whether the driver took everything so far; the first error is kept.
    auto clean = [&] {
        const GLenum e = glGetError();
        if (e != GL_NO_ERROR && error == GL_NO_ERROR) error = e;
        return e == GL_NO_ERROR;
    };
    // Held by the job alone: the media showing it went meanwhile.
    auto wanted = [&] {
        std::lock_guard lock(m_lock);
        return !m_stop && job.rows.use_count() > 1;
    };
    if (!wanted() || job.width <= 0 || job.height <= 0) return 0;
    const bool alpha = job.format == GL_BGRA;
    GLuint name = NewFrameTextureName(!alpha);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, job.width, job.height);
    const int32_t sliceRows =
        static_cast<int32_t>(std::max<size_t>(1, kSliceBytes / (static_cast<size_t>(job.width) * 4)));
    m_slice.resize(static_cast<size_t>(job.width) * 4 * static_cast<size_t>(std::min(sliceRows, job.height)));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    bool whole = clean();
    for (int32_t y = 0; whole && y < job.height; y += sliceRows) {
        const int32_t rows = std::min(sliceRows, job.height - y);
        ToRgba(job.pixels + size_t(job.stride) * y, job.width, rows, job.stride, alpha, m_slice.data());
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, job.width, rows, GL_RGBA, GL_UNSIGNED_BYTE, m_slice.data());
        whole = wanted();
        if (!whole || !mayYield || y + rows >= job.height) continue;
        // Wanted sooner: made whole now, the rest of this one after it
        // (its timing counts in this one's, which errs on the early side).
        for (;;) {
            Job sooner;
            {
                std::lock_guard lock(m_lock);
                auto it = std::min_element(m_queue.begin(), m_queue.end(),
                                           [](const Job& a, const Job& b) { return a.due < b.due; });
                if (it == m_queue.end() || !(it->due < job.due)) break;
                sooner = std::move(*it);
                m_queue.erase(it);
            }
            MakeAndHandOver(sooner, false);
            m_slice.resize(static_cast<size_t>(job.width) * 4 * static_cast<size_t>(std::min(sliceRows, job.height)));
        }
        glBindTexture(GL_TEXTURE_2D, name);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Whole for the render thread's context before it is handed over.
    glFinish();
    if (clean() && whole) return name;
    // Not for want of a user: the driver failed it.
    *failed = wanted();
    *noMemory = *failed && error == GL_OUT_OF_MEMORY;
    glDeleteTextures(1, &name);
    glFinish();
    return 0;
}
