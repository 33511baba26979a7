// The hidden render context: an OpenGL context on an offscreen surface of
// the application's display connection, created by Kestrane_Init on the
// application's thread.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>

#include <GL/gl.h>

#include <mutex>

#include "Library.h"
#include "util/Util.h"
#include "velmar/MediaLibrary.h"
#include "velmar/kestrane.h"

namespace velmar {
namespace {

struct RenderWindow {
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    void* parent = nullptr;
    bool initialised = false;
};

RenderWindow g_render;  // used on the application's thread only

// Lets go of the context first when it is current on this thread, then deletes the context before
// its surface. Resetting to defaults clears initialised, so later calls see no context. It also
// serves a half-built window, since deleting a null pointer does nothing.
void DestroyRenderWindow() {
    if (g_render.context && QOpenGLContext::currentContext() == g_render.context) g_render.context->doneCurrent();
    delete g_render.context;
    delete g_render.surface;
    g_render = RenderWindow{};
}

// Asks for 8-bit RGBA with a 24-bit depth buffer, double buffered. On any failure the partial
// objects are torn down and false is returned, so initialised is never left set without a working
// context.
bool CreateRenderWindow(void* parent) {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setDepthBufferSize(24);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    g_render.surface = new QOffscreenSurface;
    g_render.surface->setFormat(format);
    g_render.surface->create();
    if (!g_render.surface->isValid()) {
        LOGTEXT::LogError("Kestrane_Init: no offscreen surface");
        DestroyRenderWindow();
        return false;
    }
    g_render.context = new QOpenGLContext;
    // The context takes the format the surface actually got, which may differ from the one
    // requested, so that the two fit for makeCurrent.
    g_render.context->setFormat(g_render.surface->format());
    // Making the context current once proves it works with the surface. It is released again at
    // once, so the application's thread holds no context between draws.
    if (!g_render.context->create() || !g_render.context->makeCurrent(g_render.surface)) {
        LOGTEXT::LogError("Kestrane_Init: cannot create the OpenGL context");
        DestroyRenderWindow();
        return false;
    }
    g_render.context->doneCurrent();
    g_render.parent = parent;
    g_render.initialised = true;
    return true;
}

}  // namespace

// Does nothing when no window exists. Off the application's thread without atExit it only logs,
// and the objects stay as they are.
void ReleaseRenderContext(bool atExit) {
    if (!g_render.context && !g_render.surface) return;
    if (OnAppThread()) {
        DestroyRenderWindow();
    } else if (atExit) {
        // The display connection has gone with the application object: the
        // objects can no longer be deleted safely and the process ends anyway.
        g_render = RenderWindow{};
    } else {
        LOGTEXT::LogError("render context not released: not on the application's thread");
    }
}

bool MakeRenderContextCurrent() {
    // False before a successful Kestrane_Init or off the application's thread; Kestrane_Draw then
    // draws nothing.
    if (!g_render.initialised || !OnAppThread()) return false;
    return g_render.context->makeCurrent(g_render.surface);
}

void DoneRenderContext() {
    if (g_render.initialised && OnAppThread()) g_render.context->doneCurrent();
}

// Needs a current context. Texture 0 asks for a new name; otherwise the given name is filled
// again. Returns the name, or 0 when any check fails or GL reports an error.
uint32_t UploadPictureTexture(uint32_t texture, const void* bits, int32_t width, int32_t height, int32_t stride,
                              int32_t bitsPerPixel) {
    if (!QOpenGLContext::currentContext() || !bits || width <= 0 || height <= 0) return 0;
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return 0;
    const int32_t bytes = bitsPerPixel / 8;
    if (int64_t{stride} < int64_t{width} * bytes) return 0;
    // Rows padded to 4 bytes go as they are; any other stride in whole pixels
    // through the row length.
    GLint alignment = 4, rowLength = 0;
    // For example, width 10 at 24 bits is 30 bytes, padded to 32. A stride of 32 goes with
    // alignment 4. A stride of 60 passes 60 % 3 == 0 and goes with alignment 1 and a row length of
    // 20 pixels. A stride of 31 is refused.
    if (stride != (width * bytes + 3) / 4 * 4) {
        if (stride % bytes != 0) return 0;
        alignment = 1;
        rowLength = stride / bytes;
    }
    GLuint name = texture;
    if (name == 0) glGenTextures(1, &name);
    if (name == 0) return 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    // The previous unpack settings are read and put back after the upload, so other GL code on
    // this context keeps its own.
    GLint oldAlignment = 4, oldRowLength = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &oldAlignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &oldRowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
    // The bytes are taken in BGR or BGRA order, as bitmap rows hold them.
    glTexImage2D(GL_TEXTURE_2D, 0, bytes == 4 ? GL_RGBA8 : GL_RGB8, width, height, 0, bytes == 4 ? GL_BGRA : GL_BGR,
                 GL_UNSIGNED_BYTE, bits);
    glPixelStorei(GL_UNPACK_ALIGNMENT, oldAlignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, oldRowLength);
    if (glGetError() != GL_NO_ERROR) {
        // Only a name generated by this call is deleted; a caller's texture stays the caller's.
        if (texture == 0) glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

// Holds listLock for the whole upload and the media's frame lock inside it, so the buffer and its
// width, height, stride and depth are read together. Returns 0 for an unknown media or an empty
// frame.
uint32_t UploadMediaTexture(void* media, uint32_t texture) {
    auto& lib = Lib();
    std::lock_guard lk(lib.listLock);
    MediaBaseClass* m = FindLiveLocked(media);
    if (!m) return 0;
    auto lock = m->LockFrame();
    if (m->m_frame.empty()) return 0;
    return UploadPictureTexture(texture, m->m_frame.data(), m->m_nWidth, m->m_nHeight, m->m_nStride,
                                m->m_nBitsPerPixel);
}

}  // namespace velmar

using namespace velmar;

extern "C" {

// Returns 1 or 0. A repeated call tears down the existing window before building a new one.
int Kestrane_Init(void* parent) {
    LOGTEXT::LogInfo("Kestrane_Init is in");
    if (!OnAppThread()) {
        LOGTEXT::LogError("Kestrane_Init: needs the application object and its thread");
        return 0;
    }
    EnsureStarted();
    if (g_render.context || g_render.surface) DestroyRenderWindow();
    const int ok = CreateRenderWindow(parent) ? 1 : 0;
    LOGTEXT::LogInfo("Kestrane_Init is over. result=%d", ok);
    return ok;
}

int Kestrane_Uninit() {
    LOGTEXT::LogInfo("Kestrane_Uninit is in");
    // Reports 1 even when the release was refused off the application's thread.
    ReleaseRenderContext(false);
    return 1;
}

int Kestrane_Draw() {
    {
        auto& lib = Lib();
        std::lock_guard lk(lib.listLock);
        // listLock is released before any GL work; an empty list skips drawing but still reports
        // 1.
        if (lib.list.empty()) return 1;
    }
    if (!MakeRenderContextCurrent()) return 1;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glDepthMask(GL_FALSE);
    // Waits for GL to finish before swapping, and releases the context afterwards.
    glFinish();
    g_render.context->swapBuffers(g_render.surface);
    DoneRenderContext();
    return 1;
}

}  // extern "C"
