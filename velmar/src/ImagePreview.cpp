// The geometry editor's image preview: its own OpenGL context, one still
// picture as a texture, and the warp mesh with its grid lines and markers.
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QThread>
#include <QWindow>

#include <GL/gl.h>

#include <cmath>
#include <memory>

#include "Library.h"
#include "Media.h"
#include "util/Util.h"
#include "velmar/MediaLibrary.h"
#include "velmar/WarpEditState.h"
#include "velmar/imagepreview.h"

namespace velmar {
namespace {

// Points on each side of the warp grid, indexed 0 to 40; index 20 is the middle one the control
// markers use.
constexpr int kSide = 41;

// One preview: the caller's window or, without one, a hidden surface, the context made on it, and
// the texture of the last loaded picture. That texture name belongs to the context.
struct ImagePreview {
    QWindow* window = nullptr;  // the caller's, not owned
    std::unique_ptr<QOffscreenSurface> hidden;
    std::unique_ptr<QOpenGLContext> context;
    // Set only when Create succeeds; Kestrane_LoadImage refuses to work without it.
    bool initialised = false;
    BMP picture;  // the still image last loaded
    GLuint texture = 0;
    // False while texture holds no usable picture; Draw then binds nothing.
    bool textureValid = false;

    QSurface* Surface() const {
        // The surface the context is made current on and swapped to: the window when one was
        // given, otherwise the hidden surface.
        return window ? static_cast<QSurface*>(window) : static_cast<QSurface*>(hidden.get());
    }
};

ImagePreview& Preview() {
    // Never destroyed: its GL objects cannot outlive the display connection,
    // which the application object takes with it at exit.
    static ImagePreview* preview = new ImagePreview;
    return *preview;
}

// The context stops being current before it is destroyed, and it is destroyed before the surface
// it used. The loaded picture is kept and only its texture is forgotten, so a picture must be
// loaded again after a new context.
void Release() {
    ImagePreview& p = Preview();
    if (p.context && QOpenGLContext::currentContext() == p.context.get()) p.context->doneCurrent();
    // The texture goes with its context.
    p.context.reset();
    p.hidden.reset();
    p.window = nullptr;
    p.texture = 0;
    p.textureValid = false;
    p.initialised = false;
}

QSurfaceFormat PreviewFormat() {
    // Used only for the hidden surface: 8 bits per colour channel, a 24-bit depth buffer and
    // double buffering. A window keeps its own requested format.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setDepthBufferSize(24);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

// Kestrane_InitImageContext calls this after a Release, and releases again on false, so partial
// state never stays. On success the new context stays current on the calling thread.
bool Create(void* window) {
    ImagePreview& p = Preview();
    if (window) {
        p.window = static_cast<QWindow*>(window);
        // The context is later made current on this window, which only an OpenGL surface can take.
        if (p.window->surfaceType() != QSurface::OpenGLSurface) {
            LOGTEXT::LogError("Kestrane_InitImageContext: the window is not an OpenGL surface");
            return false;
        }
    } else {
        p.hidden = std::make_unique<QOffscreenSurface>();
        p.hidden->setFormat(PreviewFormat());
        p.hidden->create();
        if (!p.hidden->isValid()) {
            LOGTEXT::LogError("Kestrane_InitImageContext: no hidden surface");
            return false;
        }
    }
    p.context = std::make_unique<QOpenGLContext>();
    p.context->setFormat(window ? p.window->requestedFormat() : p.hidden->format());
    if (!p.context->create() || !p.context->makeCurrent(p.Surface())) {
        LOGTEXT::LogError("Kestrane_InitImageContext: cannot create the OpenGL context");
        return false;
    }
    p.initialised = true;
    return true;
}

void Vertex(const DOUBLE_POINT& point) {
    // By value: the point may lie inside a packed record.
    const double x = point.x, y = point.y;
    glVertex2f(static_cast<float>(x), static_cast<float>(y));
}

// Draws the current adjust mode's markers in red, then the current point in yellow at 25 px over
// them. The indexes refer to the full 41 x 41 grid.
void Markers(const DOUBLE_POINT grid[kSide][kSide]) {
    // Corners in order, then the midpoints of the four edges, then the centre; mode 1 uses only
    // the first four.
    static constexpr GridPoint kControl[9] = {{0, 0},   {40, 0},  {40, 40}, {0, 40}, {20, 0},
                                              {40, 20}, {20, 40}, {0, 20},  {20, 20}};
    // A copy, so every marker of one pass comes from the same edit state.
    const WarpEditState state = GetWarpEditState();
    auto points = [&](float size, auto&& body) {
        glPointSize(size);
        glBegin(GL_POINTS);
        body();
        glEnd();
    };
    auto current = [&] {
        if (!state.HasCurrent()) return;
        glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
        points(25.0f, [&] { Vertex(grid[state.current.i][state.current.j]); });
    };
    glColor4f(1.0f, 0.0f, 0.0f, 1.0f);
    switch (state.adjustMode) {
        case 2:
            points(20.0f, [&] {
                for (const GridPoint& c : kControl) Vertex(grid[c.i][c.j]);
            });
            current();
            break;
        case 1:
            points(20.0f, [&] {
                for (int k = 0; k < 4; ++k) Vertex(grid[kControl[k].i][kControl[k].j]);
            });
            current();
            break;
        // Every grid point at 5 px, 41 x 41 = 1681 of them.
        case 3:
            points(5.0f, [&] {
                for (int i = 0; i < kSide; ++i)
                    for (int j = 0; j < kSide; ++j) Vertex(grid[i][j]);
            });
            break;
        case 0:
            points(8.0f, [&] {
                // Selected points outside 0 to 40 on either axis are skipped rather than read past
                // the grid.
                for (const GridPoint& s : state.selected)
                    if (s.i >= 0 && s.i < kSide && s.j >= 0 && s.j < kSide) Vertex(grid[s.i][s.j]);
            });
            break;
        default: break;
    }
}

// Draws each side of the outline as a 3-px yellow line through its midpoint, then a filled disc on
// each of points 0 to 7; the centre, points[8], gets no disc.
void Outline(const DOUBLE_POINT points[9]) {
    glColor4f(1.0f, 1.0f, 0.0f, 1.0f);
    glLineWidth(3.0f);
    // Each side runs from a corner through its midpoint to the next corner, so point 4 lies
    // between corners 0 and 1.
    static constexpr int kSides[4][3] = {{0, 4, 1}, {1, 5, 2}, {2, 6, 3}, {3, 7, 0}};
    for (const auto& side : kSides) {
        glBegin(GL_LINE_STRIP);
        for (int k : side) Vertex(points[k]);
        glEnd();
    }
    for (int k = 0; k < 8; ++k) {
        const double cx = points[k].x, cy = points[k].y;
        glBegin(GL_POLYGON);
        // 51 vertices from angle 0 to a full turn, the last repeating the first. Under the
        // identity projection the viewport is 2 units wide, so a radius of 0.05 is 1/40 of its
        // width.
        for (int n = 0; n <= 50; ++n) {
            const double a = n * 6.2831852 / 50;
            glVertex2f(static_cast<float>(cx + 0.05 * std::cos(a)), static_cast<float>(cy + 0.05 * std::sin(a)));
        }
        glEnd();
    }
}

// Shared body of both draw exports. Only a missing rectangle or grid gives 0; every other refusal
// still answers 1.
int Draw(const char* name, const RECT* rect, const DOUBLE_POINT grid[kSide][kSide], const DOUBLE_POINT* outline,
         int columns, int rows) {
    if (!rect || !grid) {
        LOGTEXT::LogError("%s: no rectangle or grid", name);
        return 0;
    }
    // The grid holds 41 x 41 points: more columns or rows would read past it.
    if (columns < 2 || rows < 2 || columns > kSide || rows > kSide) return 1;
    ImagePreview& p = Preview();
    if (!p.context) {
        LOGTEXT::LogError("%s: no preview context", name);
        return 1;
    }
    // Only the preview's own context is drawn into: a context of the caller
    // that happens to be current is left untouched and current again after.
    QOpenGLContext* const before = QOpenGLContext::currentContext();
    QSurface* const beforeSurface = before ? before->surface() : nullptr;
    if (before != p.context.get() && !p.context->makeCurrent(p.Surface())) {
        LOGTEXT::LogError("%s: cannot make the preview context current", name);
        return 1;
    }
    // Puts the caller's state back on every return from here: nothing if the preview's context was
    // already current, otherwise the caller's context and surface, or no current context at all.
    struct Restore {
        QOpenGLContext* context;
        QSurface* surface;
        QOpenGLContext* preview;
        ~Restore() {
            if (context == preview) return;
            if (context && surface) context->makeCurrent(surface);
            else preview->doneCurrent();
        }
    } restore{before, beforeSurface, p.context.get()};
    // The rectangle is passed on as given: left and top become the viewport origin, which OpenGL
    // counts from the lower left corner.
    glViewport(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    // With identity matrices, grid points are normalized device coordinates, from -1 to 1 across
    // the viewport.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (p.textureValid) glBindTexture(GL_TEXTURE_2D, p.texture);
    glEnable(GL_TEXTURE_2D);
    glClear(GL_COLOR_BUFFER_BIT);

    // Texture coordinates run along the columns in s and the rows in t.
    const double ds = 1.0 / (columns - 1), dt = 1.0 / (rows - 1);
    // One quad per cell. With columns = 5, ds = 0.25, so cell i = 2 spans s from 0.5 to 0.75, and
    // the picture covers exactly columns - 1 by rows - 1 cells.
    glBegin(GL_QUADS);
    for (int i = 0; i + 1 < columns; ++i) {
        for (int j = 0; j + 1 < rows; ++j) {
            const float s0 = static_cast<float>(i * ds), s1 = static_cast<float>((i + 1) * ds);
            const float t0 = static_cast<float>(j * dt), t1 = static_cast<float>((j + 1) * dt);
            glTexCoord2f(s0, t0);
            Vertex(grid[i][j]);
            glTexCoord2f(s0, t1);
            Vertex(grid[i][j + 1]);
            glTexCoord2f(s1, t1);
            Vertex(grid[i + 1][j + 1]);
            glTexCoord2f(s1, t0);
            Vertex(grid[i + 1][j]);
        }
    }
    glEnd();

    // glPopAttrib undoes the line and marker settings below, so the textured state set above is
    // what the context keeps.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.0f);
    glPointSize(5.0f);

    // Green lines: one strip along each column through its rows, then one along each row.
    glColor4f(0.0f, 1.0f, 0.0f, 1.0f);
    for (int i = 0; i < columns; ++i) {
        glBegin(GL_LINE_STRIP);
        for (int j = 0; j < rows; ++j) Vertex(grid[i][j]);
        glEnd();
    }
    for (int j = 0; j < rows; ++j) {
        glBegin(GL_LINE_STRIP);
        for (int i = 0; i < columns; ++i) Vertex(grid[i][j]);
        glEnd();
    }
    Markers(grid);
    if (outline) Outline(outline);
    glPopAttrib();

    // A hidden window's swap only draws Qt's warning: nothing to show.
    if (!p.window || p.window->isExposed()) p.context->swapBuffers(p.Surface());
    return 1;
}

}  // namespace
}  // namespace velmar

using namespace velmar;

extern "C" {

int Kestrane_InitImageContext(void* window) {
    LOGTEXT::LogInfo("Kestrane_InitImageContext is in");
    if (!OnAppThread()) {
        LOGTEXT::LogError("Kestrane_InitImageContext: needs the application object and its thread");
        return 0;
    }
    // Any earlier preview is released first. A failed creation is released as well, leaving
    // initialised false.
    Release();
    const bool ok = Create(window);
    if (!ok) Release();
    LOGTEXT::LogInfo("Kestrane_InitImageContext is over. result=%d", ok ? 1 : 0);
    return ok ? 1 : 0;
}

int Kestrane_UninitImageContext() {
    LOGTEXT::LogInfo("Kestrane_UninitImageContext is in");
    // Off the application's thread nothing is released, yet the answer is still 1.
    if (OnAppThread()) Release();
    else LOGTEXT::LogError("Kestrane_UninitImageContext: not on the application's thread");
    LOGTEXT::LogInfo("Kestrane_UninitImageContext is over");
    return 1;
}

// Loads one still picture and uploads it as a new texture, leaving the context current. If the
// load fails after the old picture is closed, the previous texture stays and Draw still shows it.
int Kestrane_LoadImage(const char* path) {
    LOGTEXT::LogInfo("Kestrane_LoadImage is in");
    ImagePreview& p = Preview();
    if (!p.initialised || !path) {
        LOGTEXT::LogInfo("Kestrane_LoadImage leave. no context or no path");
        return 0;
    }
    if (!p.context->makeCurrent(p.Surface())) return 0;
    p.picture.Close();
    if (!p.picture.LoadResource(path, 0, 0, -1)) {
        LOGTEXT::LogInfo("Kestrane_LoadImage leave. cannot load %s", path);
        return 0;
    }
    // The old texture is deleted while its own context is current, and only once the new picture
    // has loaded.
    if (p.texture) glDeleteTextures(1, &p.texture);
    p.texture = 0;
    p.textureValid = false;
    {
        auto lock = p.picture.LockFrame();
        p.texture = UploadPictureTexture(0, p.picture.m_frame.data(), p.picture.m_nWidth, p.picture.m_nHeight,
                                         p.picture.m_nStride, p.picture.m_nBitsPerPixel);
    }
    // UploadPictureTexture returns 0 when it refuses the picture; Draw then binds no texture.
    p.textureValid = p.texture != 0;
    LOGTEXT::LogInfo("Kestrane_LoadImage is over. texture=%u", p.texture);
    return p.textureValid ? 1 : 0;
}

int Kestrane_DrawImage(const RECT* rect, const DOUBLE_POINT grid[41][41], int columns, int rows) {
    return Draw("Kestrane_DrawImage", rect, grid, nullptr, columns, rows);
}

int Kestrane_DrawImage2(const RECT* rect, const DOUBLE_POINT grid[41][41], const DOUBLE_POINT points[9], int columns,
                        int rows) {
    // Without control points nothing is drawn and the answer is 0, unlike a grid size that Draw
    // refuses.
    if (!points) {
        LOGTEXT::LogError("Kestrane_DrawImage2: no control points");
        return 0;
    }
    return Draw("Kestrane_DrawImage2", rect, grid, points, columns, rows);
}

}  // extern "C"
