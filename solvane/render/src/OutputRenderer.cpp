#include "render/OutputRenderer.h"

#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "channel/ChannelLayout.h"
#include "channel/OutputChannel.h"
#include "core/MediaManager.h"
#include "core/SpecialActions.h"
#include "media/DisplayLead.h"
#include "media/FramePixels.h"
#include "media/MediaBase.h"
#include "media/PictureStore.h"
#include "render/GlslProgram.h"
#include "render/PictureTextures.h"
#include "render/TestPatterns.h"
#include "platform/tick.h"
#include "util/Util.h"

static_assert(kPixelFormatBGR == GL_BGR && kPixelFormatBGRA == GL_BGRA);

namespace {

// The most the wall's lead may move the time a frame is drawn for: the
// players move their frames forward by no more.
constexpr int64_t kMaxCutLeadUnits = 5'000'000;

// Draws the channel model's mesh as immediate-mode GL (inside a display list).
class GlMeshSink : public MeshSink {
public:
    void EnableTexture2D() override { glEnable(GL_TEXTURE_2D); }
    void Normal(float x, float y, float z) override { glNormal3f(x, y, z); }
    void BeginTriangleFan() override { glBegin(GL_TRIANGLE_FAN); }
    void Color(float r, float g, float b, float a) override { glColor4f(r, g, b, a); }
    void TexCoord(double s, double t) override { glTexCoord2d(s, t); }
    void Vertex(double x, double y, double z) override { glVertex3d(x, y, z); }
    void End() override { glEnd(); }
};

// Every frame texture is kept with four components (unsized GL_RGBA, four
// bytes a texel in the drivers' storage) and is given BGRA rows: Mesa copies
// those straight in, while 3-byte rows, or BGRA rows into a sized RGBA8, go
// through its texel-by-texel conversion, about ten times slower on the one
// render thread that uploads every video. A 24-bit frame is widened here with
// opaque alpha, and a frame without an alpha of its own gets an opaque black
// border, so it samples as the 3-component texture it replaces.
struct TextureRows {
    const uint8_t* pixels = nullptr;
    int32_t rowLength = 0;  // pixels per row for the unpack state, 0 = tight
};

TextureRows RowsForTexture(const uint8_t* pixels, int32_t width, int32_t height, uint32_t format, int32_t stride) {
    if (!pixels) return {};
    if (format == GL_BGRA) return {pixels, stride > 0 && stride % 4 == 0 ? stride / 4 : 0};
    // Rows shorter than the pixels they hold are read as 4-byte aligned rows.
    const int32_t tight = width * 3;
    const size_t srcStride = static_cast<size_t>(stride >= tight ? stride : (tight + 3) / 4 * 4);
    thread_local std::vector<uint8_t> widened;
    widened.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    WidenBgrRows(pixels, srcStride, width, height, widened.data(), static_cast<size_t>(width) * 4);
    return {widened.data(), 0};
}

void SetUnpack(const TextureRows& rows) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rows.rowLength);
}

void ResetUnpack() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

MediaBaseClass* AsMedia(IMedia* m) { return dynamic_cast<MediaBaseClass*>(m); }

bool Loaded(IMedia* m) { return m && m->Common().state != kMediaNotLoaded; }

// Viewport of a channel in the output window (y from the bottom). Channel
// rectangles are desktop coordinates and the window covers the stage, which
// need not start at the desktop's origin (projectors right of an operator's
// monitor): the viewport is taken relative to the window.
void ChannelViewport(const OutputChannel& ch, const RECT& output, bool scissor) {
    const RECT& r = ch.m_rect;
    const GLint x = r.left - output.left, y = output.bottom - r.bottom;
    const GLsizei w = r.right - r.left, h = r.bottom - r.top;
    glViewport(x, y, w, h);
    if (scissor) glScissor(x, y, w, h);
}

void Ortho(double a) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.0, 1.0, -a, a, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

float ProjFloat(const OutputChannel& ch, int index) {
    float v;
    std::memcpy(&v, ch.m_projection + 4 * index, 4);
    return v;
}
int32_t ProjInt(const OutputChannel& ch, int index) {
    int32_t v;
    std::memcpy(&v, ch.m_projection + 4 * index, 4);
    return v;
}

// Projection mode 1 reads the channel's projection block (perspective,
// translation, rotation and camera); any other mode is the flat view.
void ChannelProjection(const OutputChannel& ch) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (ch.m_projMode == 1) {
        // Block: [0] near, [1] far, [2] (int), [3] fovy, [4] automatic-aspect
        // flag (int), [5] aspect, [6..9] frustum, [10..12] translation,
        // [13..15] rotation, [16..24] camera.
        const float zNear = ProjFloat(ch, 0), zFar = ProjFloat(ch, 1), fovy = ProjFloat(ch, 3);
        double aspect = ProjFloat(ch, 5);
        if (ProjInt(ch, 4) != 0) {
            const int32_t w = ch.m_rect.right - ch.m_rect.left, h = ch.m_rect.bottom - ch.m_rect.top;
            aspect = h != 0 ? static_cast<double>(w) / h : 1.0;
        }
        gluPerspective(fovy, aspect, zNear, zFar);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(ProjFloat(ch, 10), ProjFloat(ch, 11), ProjFloat(ch, 12));
        glRotatef(ProjFloat(ch, 13), 1, 0, 0);
        glRotatef(ProjFloat(ch, 14), 0, 1, 0);
        glRotatef(ProjFloat(ch, 15), 0, 0, 1);
        gluLookAt(ProjFloat(ch, 16), ProjFloat(ch, 17), ProjFloat(ch, 18), ProjFloat(ch, 19), ProjFloat(ch, 20),
                  ProjFloat(ch, 21), ProjFloat(ch, 22), ProjFloat(ch, 23), ProjFloat(ch, 24));
    } else {
        glOrtho(-1.0, 1.0, -0.75, 0.75, -1.0, 1.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
}

bool Intersects(const RECT& a, const RECT& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) &&
           std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

}  // namespace

// ------------------------------------------------------ texture records ----

namespace {
void RetireRing(std::shared_ptr<PlaneRing> ring);

// Textures of pictures shared by several media (the same file loaded more
// than once): one texture for all. One no media shows any more stays while
// its picture is held elsewhere (kept decoded for a later open), and goes
// with the picture. Render thread only.
struct SharedTexture {
    GLuint name = 0;
    int refs = 0;
    int32_t width = 0, height = 0;
    uint32_t format = 0;
    std::shared_ptr<const void> picture;  // the rows it was made from, kept while it lives
    // None made for want of the driver's memory: asked for again once its
    // media opens again (room may have been made meanwhile).
    bool noMemory = false;
};
std::map<const void*, SharedTexture>& SharedTextures() {
    static auto* textures = new std::map<const void*, SharedTexture>;
    return *textures;
}

// Whether a shared texture's picture is held by anything but the texture.
bool PictureHeldElsewhere(const SharedTexture& t) { return t.picture.use_count() > 1; }

// Lets a texture name go: a shared one when its last user lets it go and
// its picture is held no longer.
void DropTextureName(GLuint name) {
    if (name == 0) return;
    auto& shared = SharedTextures();
    for (auto it = shared.begin(); it != shared.end(); ++it) {
        if (it->second.name != name) continue;
        if (--it->second.refs > 0) return;
        it->second.refs = 0;
        if (PictureHeldElsewhere(it->second)) return;
        shared.erase(it);
        break;
    }
    glDeleteTextures(1, &name);
}

// Where the textures of shared pictures are made; null: here. Render thread.
PictureTextureMaker* g_pictureMaker = nullptr;

// The driver's longest texture side, read where textures are made.
GLint MaxTextureSide() {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side;
}
}  // namespace

uint32_t NewFrameTextureName(bool opaque) {
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    if (opaque) {
        const GLfloat opaqueBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, opaqueBlack);
    }
    return name;
}

void CreateFrameTexture(MediaTexture& tex, int32_t width, int32_t height, uint32_t format, const uint8_t* pixels,
                        int32_t stride, bool opaque) {
    if (tex.name != 0) DropTextureName(tex.name);
    tex.name = 0;
    tex.created = 0;
    tex.imageDefined = 0;
    const GLint side = MaxTextureSide();
    if (side > 0 && (width > side || height > side)) {
        // Nothing is drawn of it rather than a texture the driver refuses.
        LOGTEXT::LogError("picture of %d x %d is past the GL texture limit of %d: not shown", width, height,
                          static_cast<int>(side));
        tex.recreate = 0;
        return;
    }
    const GLuint name = NewFrameTextureName(opaque || format != GL_BGRA);
    const TextureRows rows = RowsForTexture(pixels, width, height, format, stride);
    SetUnpack(rows);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, rows.pixels);
    ResetUnpack();
    tex.name = name;
    tex.width = width;
    tex.height = height;
    tex.format = format;
    tex.created = 1;
    tex.imageDefined = pixels ? 1 : 0;
    tex.recreate = 0;
}

void UploadFrameTexture(MediaTexture& tex, const uint8_t* pixels, int32_t stride) {
    if (!tex.created || !pixels) return;
    glBindTexture(GL_TEXTURE_2D, tex.name);
    const TextureRows rows = RowsForTexture(pixels, tex.width, tex.height, tex.format, stride);
    SetUnpack(rows);
    if (!tex.imageDefined) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex.width, tex.height, 0, GL_BGRA, GL_UNSIGNED_BYTE, rows.pixels);
        tex.imageDefined = 1;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, tex.width, tex.height, GL_BGRA, GL_UNSIGNED_BYTE, rows.pixels);
    }
    ResetUnpack();
}

void ReleaseFrameTexture(MediaTexture& tex) {
    if (tex.ring) {
        RetireRing(std::move(tex.ring));
        SweepPlaneRings();
    }
    tex.planar = 0;
    tex.shownSlot = -1;
    DropTextureName(tex.name);
    tex.name = 0;
    tex.created = 0;
    tex.imageDefined = 0;
}

// ------------------------------------------------------------ renderer ----

COutputRenderer::COutputRenderer()
    : m_applySpecialActions([](IMedia* media, double t) { ApplySpecialActions(media, t); }),
      m_pendingLock(std::make_shared<std::mutex>()),
      m_pending(std::make_shared<std::vector<uint32_t>>()) {}

COutputRenderer::COutputRenderer(CMediaManager* core) : COutputRenderer() { m_pCore = core; }

COutputRenderer::~COutputRenderer() {
    MediaTexture::SetReleaseHook(nullptr);
    if (!m_strFilePath.empty()) std::remove(m_strFilePath.c_str());
}

bool COutputRenderer::InitGL(int32_t width, int32_t height) {
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    if (glew != GLEW_OK) LOGTEXT::LogError("glewInit: %s", reinterpret_cast<const char*>(glewGetErrorString(glew)));
    m_nSceneWidth = std::max(width, 1);
    m_nSceneHeight = std::max(height, 1);
    if (glew == GLEW_OK) {
        glEnable(GL_MULTISAMPLE);
        // Pictures past what this driver's textures hold are refused at load.
        PictureStore::SetTextureSideLimit(MaxTextureSide());

        // Scene frame buffer: a colour texture of the output's size. The
        // scene pass draws with the depth test off, so it has no depth
        // buffer to clear or keep; the output pass samples only the base
        // level, so the texture has no mipmaps to rebuild every frame.
        glGenTextures(1, &m_nColorTexture);
        glBindTexture(GL_TEXTURE_2D, m_nColorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, m_nSceneWidth, m_nSceneHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);

        glGenFramebuffers(1, &m_nFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nColorTexture, 0);
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) LOGTEXT::LogError("scene frame buffer incomplete: 0x%x", status);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);

        // The per-level colour lookups: one row of 256 texels per channel
        // slot, filled when a channel's lookup is first used or changes.
        glGenTextures(1, &m_nLookupTexture);
        glBindTexture(GL_TEXTURE_2D, m_nLookupTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, 256, kDisplayLists, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        for (bool& loaded : m_lookupLoaded) loaded = false;

        // Blend factors, one texel per output pixel. In 8 bits the product
        // stays within one level of the one with the factor in float, and the
        // back buffer is multiplied by them as it is, 8 bits by 8 bits.
        glGenTextures(1, &m_nFactorTexture);
        glBindTexture(GL_TEXTURE_2D, m_nFactorTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_nSceneWidth, m_nSceneHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &m_nFactorDepth);
        glBindRenderbuffer(GL_RENDERBUFFER, m_nFactorDepth);
        // 24 bits of depth like the window's, and the fragment count.
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, m_nSceneWidth, m_nSceneHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        glGenFramebuffers(1, &m_nFactorFrameBuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_nFactorFrameBuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_nFactorTexture, 0);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_nFactorDepth);
        const GLenum factorStatus = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (factorStatus != GL_FRAMEBUFFER_COMPLETE) {
            LOGTEXT::LogError("blend factor frame buffer incomplete: 0x%x", factorStatus);
            glDeleteFramebuffers(1, &m_nFactorFrameBuffer);
            m_nFactorFrameBuffer = 0;
        }
        m_factorsValid = false;
        LOGTEXT::LogInfo("tex color id=%d,depth id=%d", static_cast<int>(m_nColorTexture),
                         static_cast<int>(m_nDepthTexture));

        for (uint32_t& list : m_lists) list = glGenLists(1);
        BuildDisplayLists();
    }
    m_bRebuildLists = false;
    if (m_pCore) {
        std::lock_guard lock(m_pCore->m_csChannelLayout);
        m_pCore->m_render.displayFlags = CoreRenderState::kFlagScene;
    }

    // Media objects that die on other threads hand their texture names here;
    // they are deleted at the next frame, on this thread.
    auto lockPtr = m_pendingLock;
    auto pending = m_pending;
    MediaTexture::SetReleaseHook([lockPtr, pending](uint32_t name) {
        std::lock_guard lock(*lockPtr);
        pending->push_back(name);
    });

    if (!m_program) {
        auto program = std::make_unique<GlslProgram>();
        const bool loaded = glew == GLEW_OK && (m_strShaderText.empty() ? program->LoadShaderResource()
                                                                        : program->LoadShaderSource(m_strShaderText));
        if (!loaded) {
            program->Release();
            LOGTEXT::LogError("create shader program failed");
            return false;
        }
        m_program = std::move(program);
    }
    if (glew == GLEW_OK && !m_sceneProgram) LoadPassPrograms();
    return true;
}

void COutputRenderer::LoadPassPrograms() {
    // A program text given in place of the compiled-in one is drawn whole.
    if (!m_strShaderText.empty()) return;
    m_sceneProgram = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
    m_factorProgram = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
    m_solidProgram = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
    m_plainProgram = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
    if (m_sceneProgram->LoadShaderVariant("SCENE_PASS") && m_factorProgram->LoadShaderVariant("BLEND_FACTORS") &&
        m_solidProgram->LoadShaderVariant("SOLID_COLOUR") && m_plainProgram->LoadShaderVariant("PLAIN_TEXTURE")) {
        // Planar video pictures are converted by a program of their own;
        // without it (or the GL it needs) videos come as 32-bit rows.
        m_videoProgram = std::make_unique<GlslProgram>(GlslProgram::OwnProgram{});
        if (!(GLEW_ARB_texture_buffer_object && m_videoProgram->LoadShaderVariant("PLANAR_VIDEO", "#version 150 compatibility") &&
              EnablePlanarVideo())) {
            m_videoProgram->Release();
            m_videoProgram.reset();
            SetPlanarVideo(false);
        }
        return;
    }
    LOGTEXT::LogError("single-pass output programs failed: every pass draws with the whole program");
    ReleasePassPrograms();
}

void COutputRenderer::ReleasePassPrograms() {
    if (m_videoProgram) SetPlanarVideo(false);
    for (auto* p : {&m_sceneProgram, &m_factorProgram, &m_solidProgram, &m_plainProgram, &m_videoProgram}) {
        if (*p) (*p)->Release();
        p->reset();
    }
}

void COutputRenderer::ReleaseGL() {
    if (m_nFrameBuffer) glDeleteFramebuffers(1, &m_nFrameBuffer);
    for (GLuint* t : {&m_nColorTexture, &m_nLookupTexture, &m_nFactorTexture}) {
        if (*t) glDeleteTextures(1, t);
        *t = 0;
    }
    m_nFrameBuffer = 0;
    if (m_nFactorFrameBuffer) glDeleteFramebuffers(1, &m_nFactorFrameBuffer);
    if (m_nFactorDepth) glDeleteRenderbuffers(1, &m_nFactorDepth);
    m_nFactorFrameBuffer = 0;
    m_nFactorDepth = 0;
    m_factorsValid = false;
    for (uint32_t& list : m_lists) {
        if (list) glDeleteLists(list, 1);
        list = 0;
    }
    DeletePendingTextures();
}

void COutputRenderer::ReleaseProgram() {
    ReleasePassPrograms();
    if (m_program) m_program->Release();
    m_program.reset();
}

void COutputRenderer::DeletePendingTextures() {
    SweepPlaneRings();
    std::vector<uint32_t> names;
    {
        std::lock_guard lock(*m_pendingLock);
        names.swap(*m_pending);
    }
    for (GLuint name : names) DropTextureName(name);
}

void COutputRenderer::BuildDisplayLists() {
    if (!m_pCore || !m_pCore->m_pChannelLayout) return;
    std::lock_guard lock(m_pCore->m_csChannelLayout);
    GlMeshSink sink;
    const ChannelPtrList& channels = m_pCore->m_pChannelLayout->m_channels;
    // One list per channel slot; channels past the last slot have no list
    // and are not drawn.
    for (size_t i = 0; i < channels.size() && i < kDisplayLists; ++i) {
        if (!m_lists[i]) continue;
        glNewList(m_lists[i], GL_COMPILE);
        channels[i]->BuildMeshList(sink);
        glEndList();
    }
    ++m_nListsBuilt;
}

bool COutputRenderer::SetVerticalSync(bool on) {
    if (!m_pCore) return false;
    if (!m_pCore->Output().SetSwapInterval(on ? 1 : 0)) return false;
    LOGTEXT::LogInfo("垂直同步：%d", on ? 1 : 0);
    return true;
}

void COutputRenderer::DrawTexturedQuad(float x0, float y0, float x1, float y1, uint32_t texture) {
    if (texture) glBindTexture(GL_TEXTURE_2D, texture);
    const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 1);
    glNormal3f(0, 0, 1);
    for (int i = 0; i < 4; ++i) {
        glTexCoord2d(m_texCorners[i][0], m_texCorners[i][1]);
        glVertex3f(corners[i][0], corners[i][1], 0.0f);
    }
    glEnd();
}

void COutputRenderer::DrawTexturedQuad4(const float corners[4][2], const float tex[4][2], uint32_t texture) {
    if (texture) glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glColor4f(1, 1, 1, 1);
    glNormal3f(0, 0, 1);
    for (int i = 0; i < 4; ++i) {
        glTexCoord2f(tex[i][0], tex[i][1]);
        glVertex3f(corners[i][0], corners[i][1], 0.0f);
    }
    glEnd();
}

bool COutputRenderer::UploadLocked(MediaBaseClass& m, bool recreate) { return UploadMediaFrameLocked(m, recreate); }

namespace {

bool FrameIsWhole(const MediaBaseClass& m) {
    const int64_t need = int64_t{m.m_nStride} * m.m_nHeight;
    return m.m_pFrame && m.m_nWidth > 0 && m.m_nHeight > 0 && need > 0 && m.m_nFrameSize >= need &&
           m.m_nCapacity >= need;
}

}  // namespace

namespace {

void DeleteRing(PlaneRing& ring) {
    for (int i = 0; i < PlaneRing::kSlots; ++i) {
        if (ring.fence[i]) glDeleteSync(static_cast<GLsync>(ring.fence[i]));
        if (ring.texture[i]) glDeleteTextures(1, &ring.texture[i]);
        if (ring.chroma[i]) glDeleteTextures(1, &ring.chroma[i]);
        if (ring.buffer[i]) glDeleteBuffers(1, &ring.buffer[i]);  // unmaps it
        ring.fence[i] = nullptr;
        ring.texture[i] = ring.chroma[i] = ring.buffer[i] = 0;
        ring.memory[i] = nullptr;
    }
}

void RetireRing(std::shared_ptr<PlaneRing> ring) { PlaneRing::Retire(std::move(ring)); }

// Slots of shape.size bytes, each a buffer mapped for good (written by the
// decode side, read by the shader through a buffer texture of bytes).
std::shared_ptr<PlaneRing> MakeRing(const PlaneShape& shape) {
    auto ring = std::make_shared<PlaneRing>();
    ring->shape = shape;
    const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    bool ok = true;
    for (int i = 0; i < PlaneRing::kSlots && ok; ++i) {
        glGenBuffers(1, &ring->buffer[i]);
        glBindBuffer(GL_TEXTURE_BUFFER, ring->buffer[i]);
        glBufferStorage(GL_TEXTURE_BUFFER, shape.size, nullptr, flags);
        ring->memory[i] = static_cast<uint8_t*>(glMapBufferRange(GL_TEXTURE_BUFFER, 0, shape.size, flags));
        glGenTextures(1, &ring->texture[i]);
        glBindTexture(GL_TEXTURE_BUFFER, ring->texture[i]);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_R8, ring->buffer[i]);
        glGenTextures(1, &ring->chroma[i]);
        glBindTexture(GL_TEXTURE_BUFFER, ring->chroma[i]);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RG8, ring->buffer[i]);
        ok = ring->memory[i] && ring->buffer[i] && ring->texture[i] && ring->chroma[i];
    }
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    if (glGetError() != GL_NO_ERROR) ok = false;
    if (!ok) {
        DeleteRing(*ring);
        return nullptr;
    }
    return ring;
}

// Retired slots whose draws are done become free again.
void ReclaimSlots(PlaneRing& ring) {
    for (int i = 0; i < PlaneRing::kSlots; ++i) {
        if (ring.state[i] != PlaneRing::kRetired) continue;
        const auto fence = static_cast<GLsync>(ring.fence[i]);
        if (fence) {
            const GLenum r = glClientWaitSync(fence, 0, 0);
            if (r != GL_ALREADY_SIGNALED && r != GL_CONDITION_SATISFIED) continue;
            glDeleteSync(fence);
        }
        ring.fence[i] = nullptr;
        ring.state[i] = PlaneRing::kFree;
    }
}

int FreeSlot(PlaneRing& ring) {
    for (int i = 0; i < PlaneRing::kSlots; ++i)
        if (ring.state[i] == PlaneRing::kFree) return i;
    return -1;
}

// A planar frame: the newest picture's slot becomes the one drawn, the one
// drawn before is retired behind a fence. Nothing is copied unless the
// picture had no slot to go to (the first after a change of shape).
bool LatchPlanesLocked(MediaBaseClass& m, const std::function<void()>& taken) {
    MediaTexture& tex = m.m_texture;
    if (tex.ring) ReclaimSlots(*tex.ring);
    if (!m.m_bFrameReady) return false;
    m.m_bFrameReady = false;
    if (taken) taken();
    if (!tex.ring || !tex.ring->shape.SameBlock(m.m_planeShape)) {
        if (m.m_nReadySlot >= 0) m.m_nReadySlot = -1;  // a picture of the old shape
        RetireRing(std::move(tex.ring));
        tex.ring = MakeRing(m.m_planeShape);
        tex.shownSlot = -1;
        tex.planar = 0;
        if (!tex.ring) return false;
    }
    PlaneRing& ring = *tex.ring;
    int slot = -1;
    if (m.m_bStagedPlanes && m.m_planeStaging.size() >= static_cast<size_t>(ring.shape.size)) {
        slot = FreeSlot(ring);
        for (int i = 0; slot < 0 && i < PlaneRing::kSlots; ++i) {
            // Every slot busy: the oldest retired one is waited for.
            if (ring.state[i] != PlaneRing::kRetired || !ring.fence[i]) continue;
            glClientWaitSync(static_cast<GLsync>(ring.fence[i]), GL_SYNC_FLUSH_COMMANDS_BIT, 1000000000);
            ReclaimSlots(ring);
            slot = FreeSlot(ring);
        }
        if (slot < 0) return false;
        std::memcpy(ring.memory[slot], m.m_planeStaging.data(), static_cast<size_t>(ring.shape.size));
        m.m_bStagedPlanes = false;
    } else if (m.m_nReadySlot >= 0) {
        slot = m.m_nReadySlot;
        m.m_nReadySlot = -1;
    }
    if (slot < 0) return false;
    if (tex.shownSlot >= 0 && tex.shownSlot != slot) {
        // Draws issued so far may still read it.
        ring.fence[tex.shownSlot] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        ring.state[tex.shownSlot] = PlaneRing::kRetired;
    }
    ring.state[slot] = PlaneRing::kShown;
    tex.shownSlot = slot;
    tex.planar = 1;
    tex.planeShape = m.m_planeShape;
    tex.imageDefined = 1;
    // Rows coming again later make a texture of their own.
    tex.recreate = 1;
    return true;
}

}  // namespace

void UnbindPlanes() {
    glActiveTexture(GL_TEXTURE0 + kChromaUnit);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
}

void SweepPlaneRings() {
    for (std::shared_ptr<PlaneRing>& ring : PlaneRing::TakeRetired()) {
        // A producer still writing a slot holds it: later.
        if (ring.use_count() > 1) {
            RetireRing(std::move(ring));
            continue;
        }
        DeleteRing(*ring);
    }
}

bool EnablePlanarVideo() {
    GLint maxTexels = 0;
    const bool ok = GLEW_ARB_buffer_storage && GLEW_ARB_texture_buffer_object && GLEW_ARB_sync;
    if (ok) glGetIntegerv(GL_MAX_TEXTURE_BUFFER_SIZE, &maxTexels);
    SetPlanarVideo(ok && maxTexels > 0, ok ? maxTexels : 0);
    return PlanarVideo();
}

void SetPlaneUniforms(uint32_t handle, const MediaTexture& tex) {
    const PlaneShape& s = tex.planeShape;
    const bool shown = tex.ring && tex.shownSlot >= 0;
    glActiveTexture(GL_TEXTURE0 + kChromaUnit);
    glBindTexture(GL_TEXTURE_BUFFER, shown ? tex.ring->chroma[tex.shownSlot] : 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_BUFFER, shown ? tex.ring->texture[tex.shownSlot] : 0);
    glUniform1i(glGetUniformLocation(handle, "planes"), 0);
    glUniform1i(glGetUniformLocation(handle, "chromaPairs"), kChromaUnit);
    glUniform2i(glGetUniformLocation(handle, "planeSize"), s.width, s.height);
    // Luma in bytes, chroma in Cb-Cr pairs (the chroma plane starts on 16 bytes).
    glUniform4i(glGetUniformLocation(handle, "planeLayout"), s.offset[0], s.stride[0], s.offset[1] / 2,
                s.stride[1] / 2);
    const int shiftX = s.layout == 3 ? 0 : 1, shiftY = s.layout == 1 || s.layout == 4 ? 1 : 0;
    glUniform2i(glGetUniformLocation(handle, "chromaShift"), shiftX, shiftY);
    float matrix[9], offset[3];
    YuvToRgb(s.matrix, s.fullRange != 0, matrix, offset);
    glUniformMatrix3fv(glGetUniformLocation(handle, "yuvMatrix"), 1, GL_FALSE, matrix);
    glUniform3fv(glGetUniformLocation(handle, "yuvOffset"), 1, offset);
}

void YuvToRgb(int32_t matrix, bool fullRange, float out[9], float offset[3]) {
    double kr = 0.299, kb = 0.114;  // BT.601
    if (matrix == 1) kr = 0.2126, kb = 0.0722;
    if (matrix == 2) kr = 0.2627, kb = 0.0593;
    const double kg = 1.0 - kr - kb;
    // Levels arrive as level / 255; limited range spans 219 (luma) and 224
    // (chroma) of them.
    const double ys = fullRange ? 1.0 : 255.0 / 219.0, cs = fullRange ? 1.0 : 255.0 / 224.0;
    offset[0] = fullRange ? 0.0f : static_cast<float>(16.0 / 255.0);
    offset[1] = offset[2] = static_cast<float>(128.0 / 255.0);
    // Columns (GL order): what Y', Cb and Cr each add to red, green and blue.
    const double m[9] = {ys,  ys, ys,
                         0.0, -cs * 2.0 * kb * (1.0 - kb) / kg, cs * 2.0 * (1.0 - kb),
                         cs * 2.0 * (1.0 - kr), -cs * 2.0 * kr * (1.0 - kr) / kg, 0.0};
    for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
}

bool UploadMediaFrame(MediaBaseClass& m, bool recreate, const std::function<void()>& taken, bool holdPicture) {
    auto lock = m.LockMedia();
    if (m.m_bDropTexture) {
        // A closed media's texture (and plane ring) goes at once; one that
        // opens again makes a new one from its first frame.
        m.m_bDropTexture = false;
        ReleaseFrameTexture(m.m_texture);
    }
    // Whatever way the frame waiting goes into the texture, the texture
    // then holds a frame as far along as that one.
    // A seek made since (no frame of its place yet) takes the texture off
    // its place at once: the frame it holds is of the place before.
    if (m.m_bFrameReady || !m.m_bFrameAtCue) m.m_texture.atCue = m.m_bFrameAtCue ? 1 : 0;
    if (holdPicture && !m.m_bFrameAtCue && m.m_texture.imageDefined && !recreate) {
        // The picture held stays; a planar one keeps its shown slot, and
        // the next frame takes the place of the one waiting.
        if (!m.m_bPlanar) m.m_bFrameReady = false;
        return false;
    }
    if (m.m_bPlanar && !recreate) return LatchPlanesLocked(m, taken);
    if (!m.m_bFrameReady) return false;
    const int32_t type = m.Common().type;
    MediaTexture& tex = m.m_texture;
    const bool fits = tex.created && !tex.recreate && tex.width == m.m_nWidth && tex.height == m.m_nHeight &&
                      tex.format == m.FramePixelFormat();
    // Pictures and desktop captures are uploaded once or painted in place:
    // only the frames a player hands over are worth taking off the lock.
    const uint8_t* rows = nullptr;
    if (!recreate && fits && FrameIsWhole(m) && (type == kMediaFileVideo || type == kMediaCapture))
        rows = m.LendFrameLocked();
    if (!rows) {
        if (taken) taken();
        return UploadMediaFrameLocked(m, recreate);
    }
    m.m_bFrameReady = false;
    if (taken) taken();
    // Only this thread changes the texture record's GL fields; a producer
    // may only flag it for re-creation meanwhile, which the next upload sees.
    MediaTexture target = tex;
    const int32_t stride = m.m_nStride;
    lock.unlock();
    UploadFrameTexture(target, rows, stride);
    lock.lock();
    m.ReturnFrameLocked();
    if (tex.name == target.name) tex.imageDefined = target.imageDefined;
    return true;
}

bool UploadMediaFrameLocked(MediaBaseClass& m, bool recreate) {
    if (m.m_bPlanar) return LatchPlanesLocked(m, {});
    if (!m.m_bFrameReady) return false;
    if (g_pictureMaker && !recreate && m.m_sharedFrame && m.m_pFrame && !m.m_pFirstHalf) {
        // Its texture is made beside the render loop: until it is whole the
        // frame stays ready, and the picture shown before stays. (The
        // backgrounds, outside the media list, are made here, as they are
        // asked for nowhere else.)
        auto it = SharedTextures().find(m.m_sharedFrame.get());
        if (it == SharedTextures().end() || it->second.width != m.m_nWidth || it->second.height != m.m_nHeight ||
            it->second.format != m.FramePixelFormat())
            return false;
    }
    if (m.m_sharedFrame && !recreate) {
        // Its texture could not be made: it gives no picture.
        auto it = SharedTextures().find(m.m_sharedFrame.get());
        if (it != SharedTextures().end() && it->second.name == 0) {
            m.m_bTextureFailed = true;
            if (it->second.noMemory) {
                // Not a fault of the picture: forgotten, so that its next
                // open (once room is made) asks the driver again.
                m.m_bTextureNoRoom = true;
                SharedTextures().erase(it);
            }
            return false;
        }
    }
    if (m.m_texture.planar || m.m_texture.ring) {
        // Rows again after planes.
        m.m_texture.planar = 0;
        m.m_texture.shownSlot = -1;
        RetireRing(std::move(m.m_texture.ring));
    }
    m.m_bFrameReady = false;
    // The fields and the buffer are read together under the lock, so a
    // frame that a producer reallocated is never read through a stale size.
    const int64_t need = int64_t{m.m_nStride} * m.m_nHeight;
    if (!m.m_pFrame || m.m_nWidth <= 0 || m.m_nHeight <= 0 || need <= 0 || m.m_nFrameSize < need ||
        m.m_nCapacity < need) {
        return false;
    }
    const uint32_t format = m.FramePixelFormat();
    MediaTexture& tex = m.m_texture;
    if (recreate || !tex.created || tex.recreate || tex.width != m.m_nWidth || tex.height != m.m_nHeight ||
        tex.format != format) {
        ReleaseFrameTexture(tex);
        const bool shared = m.m_sharedFrame != nullptr && m.m_pFrame && !m.m_pFirstHalf;
        if (shared) {
            auto it = SharedTextures().find(m.m_sharedFrame.get());
            if (it != SharedTextures().end() && it->second.width == m.m_nWidth && it->second.height == m.m_nHeight &&
                it->second.format == format) {
                ++it->second.refs;
                tex.name = it->second.name;
                tex.width = m.m_nWidth;
                tex.height = m.m_nHeight;
                tex.format = format;
                tex.created = 1;
                tex.imageDefined = 1;
                tex.recreate = 0;
                return true;
            }
        }
        // Only pictures bring an alpha of their own; videos are widened.
        const bool opaque = m.Common().type != kMediaPicture;
        CreateFrameTexture(tex, m.m_nWidth, m.m_nHeight, format, m.m_pFrame, m.m_nStride, opaque);
        if (shared && tex.name != 0) {
            SharedTexture& entry = SharedTextures()[m.m_sharedFrame.get()];
            // A texture of an older shape under the same rows stays with its users.
            entry = SharedTexture{tex.name, 1, m.m_nWidth, m.m_nHeight, format, m.m_sharedFrame};
        }
    } else if (m.m_sharedFrame) {
        // Shared rows never change: the texture made from them holds them.
    } else {
        UploadFrameTexture(tex, m.m_pFrame, m.m_nStride);
    }
    return true;
}

void COutputRenderer::UpdateLookupRow(int row, const uint8_t lookup[256][3]) {
    if (row < 0 || row >= kDisplayLists || !m_nLookupTexture) return;
    if (m_lookupLoaded[row] && std::memcmp(m_lookupRows[row], lookup, sizeof m_lookupRows[row]) == 0) return;
    std::memcpy(m_lookupRows[row], lookup, sizeof m_lookupRows[row]);
    m_lookupLoaded[row] = true;
    // On the lookup's own unit: unit 0 holds the scene during the pass.
    glActiveTexture(GL_TEXTURE0 + GlslProgram::kLookupUnit);
    glBindTexture(GL_TEXTURE_2D, m_nLookupTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, 256, 1, GL_RGB, GL_UNSIGNED_BYTE, m_lookupRows[row]);
    ResetUnpack();
    glActiveTexture(GL_TEXTURE0);
    ++m_nLookupUploads;
}

bool COutputRenderer::UsesBlendFactors(const OutputChannel& ch) const {
    // The level lookup goes between ratio and blend: those channels are
    // drawn with the whole program.
    return m_plainProgram && m_factorProgram && m_nFactorFrameBuffer && !ch.m_ratioFlag;
}

void COutputRenderer::UpdateBlendFactors(const CChannelLayout& layout, size_t count) {
    if (!m_factorProgram || !m_nFactorFrameBuffer) return;
    // Everything the factors depend on besides the display lists.
    std::vector<uint32_t> key;
    key.reserve(8 + count * 40);
    auto put = [&](const void* p, size_t bytes) {
        const size_t at = key.size();
        key.resize(at + (bytes + 3) / 4, 0);
        std::memcpy(key.data() + at, p, bytes);
    };
    const RECT& out = m_pCore->m_rcOutput;
    put(&out, sizeof out);
    put(&m_nSceneWidth, sizeof m_nSceneWidth);
    put(&m_nSceneHeight, sizeof m_nSceneHeight);
    put(&m_nListsBuilt, sizeof m_nListsBuilt);
    put(&count, sizeof count);
    for (size_t i = 0; i < count; ++i) {
        const OutputChannel& ch = *layout.m_channels[i];
        put(&ch.m_rect, sizeof ch.m_rect);
        put(&ch.m_projMode, sizeof ch.m_projMode);
        put(ch.m_projection, sizeof ch.m_projection);
        put(ch.m_edgeParam + OutputChannel::kEdgeGammaSlot, 3 * sizeof(float));
        put(ch.m_colorRatio, 3 * sizeof(float));
        put(&ch.m_ratioFlag, sizeof ch.m_ratioFlag);
    }
    if (m_factorsValid && key == m_factorKey) return;
    m_factorKey.swap(key);
    m_factorsValid = true;
    ++m_nFactorPasses;

    // The same meshes, views and depth test as the output pass, so every
    // pixel gets the factor the output pass would have worked out there.
    // The stencil counts each pixel's fragments: one more for each that
    // passes the depth test, saturated for one that fails it.
    glBindFramebuffer(GL_FRAMEBUFFER, m_nFactorFrameBuffer);
    glViewport(0, 0, m_nSceneWidth, m_nSceneHeight);
    glClearColor(1, 1, 1, 1);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 0xFF, 0xFF);
    glStencilOp(GL_KEEP, GL_REPLACE, GL_INCR);
    bool allPlain = true;
    m_factorProgram->Begin();
    for (size_t i = 0; i < count; ++i) {
        const OutputChannel& ch = *layout.m_channels[i];
        if (!UsesBlendFactors(ch)) {
            allPlain = false;
            continue;
        }
        // Fragments outside the factor texture's pixels would not be counted.
        const RECT& r = ch.m_rect;
        const int32_t x0 = r.left - out.left, y0 = out.bottom - r.bottom;
        if (x0 < 0 || y0 < 0 || x0 + (r.right - r.left) > m_nSceneWidth || y0 + (r.bottom - r.top) > m_nSceneHeight)
            allPlain = false;
        m_factorProgram->SetGlobalColorRatio(ch.m_colorRatio[0], ch.m_colorRatio[1], ch.m_colorRatio[2], false);
        const float* gamma = ch.m_edgeParam + OutputChannel::kEdgeGammaSlot;
        m_factorProgram->SetEdgeParam(gamma[0], gamma[1], gamma[2]);
        ChannelViewport(ch, out, false);
        ChannelProjection(ch);
        glCallList(m_lists[i]);
    }
    m_factorProgram->End();
    glDisable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);

    const int32_t w = m_nSceneWidth, h = m_nSceneHeight;
    // The channels drawn with the whole program are not counted here, so
    // with any of them the depth test stays.
    m_bMeshesDepthFree = false;
    if (allPlain) {
        m_factorPixels.resize(size_t(w) * size_t(h));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, m_factorPixels.data());
        m_bMeshesDepthFree = std::all_of(m_factorPixels.begin(), m_factorPixels.end(), [](uint8_t n) { return n <= 1; });
    }

    // Squares with a factor other than 1, joined along each row of squares.
    m_factorPixels.resize(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, m_factorPixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    m_factorRects.clear();
    const int32_t tilesX = (w + kFactorTile - 1) / kFactorTile;
    std::vector<uint8_t> marked(static_cast<size_t>(tilesX));
    for (int32_t y0 = 0; y0 < h; y0 += kFactorTile) {
        const int32_t y1 = std::min(h, y0 + kFactorTile);
        std::fill(marked.begin(), marked.end(), uint8_t{0});
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* row = m_factorPixels.data() + size_t(y) * size_t(w) * 4;
            for (int32_t x = 0; x < w; ++x)
                if ((row[4 * x] & row[4 * x + 1] & row[4 * x + 2]) != 255) marked[size_t(x / kFactorTile)] = 1;
        }
        for (int32_t t = 0; t < tilesX;) {
            if (!marked[size_t(t)]) {
                ++t;
                continue;
            }
            int32_t e = t;
            while (e < tilesX && marked[size_t(e)]) ++e;
            m_factorRects.push_back({t * kFactorTile, y0, std::min(w, e * kFactorTile), y1});
            t = e;
        }
    }
}

void COutputRenderer::MultiplyBlendFactors() {
    if (m_factorRects.empty() || !m_plainProgram) return;
    // The factors are at the output's own pixels: one texel per pixel,
    // drawn over the back buffer as dst = dst x factor.
    const GLfloat w = static_cast<GLfloat>(m_nSceneWidth), h = static_cast<GLfloat>(m_nSceneHeight);
    glViewport(0, 0, m_nSceneWidth, m_nSceneHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, 0, h, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ZERO, GL_SRC_COLOR);
    m_plainProgram->Begin();
    m_plainProgram->SetTexture(m_nFactorTexture);
    glBegin(GL_QUADS);
    for (const FactorRect& r : m_factorRects) {
        const GLfloat s0 = r.x0 / w, s1 = r.x1 / w, t0 = r.y0 / h, t1 = r.y1 / h;
        glTexCoord2f(s0, t0);
        glVertex2f(static_cast<GLfloat>(r.x0), static_cast<GLfloat>(r.y0));
        glTexCoord2f(s1, t0);
        glVertex2f(static_cast<GLfloat>(r.x1), static_cast<GLfloat>(r.y0));
        glTexCoord2f(s1, t1);
        glVertex2f(static_cast<GLfloat>(r.x1), static_cast<GLfloat>(r.y1));
        glTexCoord2f(s0, t1);
        glVertex2f(static_cast<GLfloat>(r.x0), static_cast<GLfloat>(r.y1));
    }
    glEnd();
    m_plainProgram->End();
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
}

namespace {

// The textures of newly shown shared pictures, made before the media lock
// is taken for the upload pass: a wall-sized picture takes seconds to
// become a texture on a software driver, and every command that touches
// the media waits for that lock. The rows are shared and never change, so
// they are read without any lock while the texture is made; the upload
// pass then finds the texture made (UploadMediaFrameLocked).
void MakeSharedPictureTextures(CMediaManager& core) {
    struct Ahead {
        std::shared_ptr<const void> rows;
        const uint8_t* pixels;
        int32_t width, height, stride;
        uint32_t format;
        double due;
    };
    std::vector<Ahead> ahead;
    {
        std::lock_guard mediaLock(core.m_csMedia);
        for (IMedia* item : core.m_mediaList) {
            MediaBaseClass* m = AsMedia(item);
            if (!m) continue;
            auto lock = m->LockMedia();
            if (!m->m_bFrameReady || m->m_bPlanar || !m->m_sharedFrame || !m->m_pFrame || m->m_pFirstHalf ||
                m->m_nWidth <= 0 || m->m_nHeight <= 0)
                continue;
            const uint32_t format = m->FramePixelFormat();
            const void* key = m->m_sharedFrame.get();
            auto it = SharedTextures().find(key);
            if (it != SharedTextures().end() && it->second.width == m->m_nWidth &&
                it->second.height == m->m_nHeight && it->second.format == format)
                continue;
            // Wanted at its window's start; over the whole wall, now.
            const double due = m->Common().placementMode == 3 ? m->Common().startTime : -HUGE_VAL;
            auto same = std::find_if(ahead.begin(), ahead.end(), [&](const Ahead& a) { return a.rows.get() == key; });
            if (same != ahead.end()) {
                same->due = std::min(same->due, due);
                continue;
            }
            ahead.push_back({m->m_sharedFrame, m->m_pFrame, m->m_nWidth, m->m_nHeight, m->m_nStride, format, due});
        }
    }
    if (g_pictureMaker) {
        for (const Ahead& a : ahead)
            g_pictureMaker->Ask({a.rows, a.pixels, a.width, a.height, a.stride, a.format, a.due});
        return;
    }
    for (const Ahead& a : ahead) {
        WaitForPictureTextureGate();
        MediaTexture tex;
        CreateFrameTexture(tex, a.width, a.height, a.format, a.pixels, a.stride, false);
        // One the driver could not make stands as none, not asked for again.
        // No user yet: the upload pass takes it, or it is dropped after it.
        SharedTextures()[a.rows.get()] = SharedTexture{tex.name, 0, a.width, a.height, a.format, a.rows};
    }
}

// The textures made beside the render loop since the last frame, for the
// media whose pictures they are.
void TakeMadePictureTextures() {
    if (!g_pictureMaker) return;
    for (PictureTextureMaker::Made& made : g_pictureMaker->TakeMade()) {
        SharedTexture& entry = SharedTextures()[made.rows.get()];
        // The rows never change, so one made before for them is the same
        // picture: one no media took goes, one in use stays with its users.
        if (entry.name != 0 && entry.refs == 0) glDeleteTextures(1, &entry.name);
        entry = SharedTexture{made.name, 0, made.width, made.height, made.format, std::move(made.rows),
                              made.noMemory};
    }
}

// Textures no media took (closed meanwhile) whose pictures are held no
// longer.
void DropUntakenSharedTextures() {
    auto& shared = SharedTextures();
    for (auto it = shared.begin(); it != shared.end();) {
        if (it->second.refs > 0 || PictureHeldElsewhere(it->second)) {
            ++it;
            continue;
        }
        glDeleteTextures(1, &it->second.name);
        it = shared.erase(it);
    }
}

}  // namespace

void COutputRenderer::SyncTextures() {
    if (!m_pCore) return;
    DeletePendingTextures();
    CMediaManager& core = *m_pCore;
    TakeMadePictureTextures();
    MakeSharedPictureTextures(core);
    int32_t regionsOn = 0, mattingOn = 0;
    std::vector<BackgroundRegion> regions;
    {
        std::lock_guard lock(core.m_csChannelLayout);
        regionsOn = core.m_render.regionsOn;
        mattingOn = core.m_render.mattingEnabled;
        if (regionsOn) regions = core.m_render.regions;
    }
    std::lock_guard mediaLock(core.m_csMedia);
    // The background source: the desktop capture when it runs, else the
    // background picture when it is used.
    IMedia* background = nullptr;
    if (Loaded(core.m_pDesktopCapture))
        background = core.m_pDesktopCapture;
    else if (core.m_nUseBackgroundBmp && Loaded(core.m_pBackground))
        background = core.m_pBackground;
    for (IMedia* embedded : {background, Loaded(core.m_pDefaultBackground) ? core.m_pDefaultBackground : nullptr}) {
        MediaBaseClass* m = AsMedia(embedded);
        if (!m) continue;
        auto lock = m->LockMedia();
        if (!m->m_bFrameReady) continue;
        if (regionsOn && embedded != core.m_pDesktopCapture) m->FillRegionsLocked(regions);
        UploadLocked(*m, true);
    }
    for (IMedia* item : core.m_mediaList) {
        MediaBaseClass* m = AsMedia(item);
        if (m) UploadMediaFrame(*m, false, {}, core.JumpHolding());
    }
    if (mattingOn) {
        if (MediaBaseClass* m = AsMedia(core.m_pMatting)) {
            auto lock = m->LockMedia();
            UploadLocked(*m, true);
        }
    }
    DropUntakenSharedTextures();
    glBindTexture(GL_TEXTURE_2D, 0);
}

void COutputRenderer::SetPictureTextureMaker(PictureTextureMaker* maker) { g_pictureMaker = maker; }

void COutputRenderer::ClearOnly() {
    glClearDepth(1.0);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void COutputRenderer::RenderScene(int32_t) {
    if (!m_pCore || !m_program || !m_nFrameBuffer) return;
    CMediaManager& core = *m_pCore;
    glBindFramebuffer(GL_FRAMEBUFFER, m_nFrameBuffer);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    {
        std::lock_guard mediaLock(core.m_csMedia);
        std::lock_guard layoutLock(core.m_csChannelLayout);
        CChannelLayout* layout = core.m_pChannelLayout;
        if (layout) {
            // Stage corners top-left, bottom-left, top-right, bottom-right as
            // quad corners bottom-left, bottom-right, top-right, top-left.
            const DOUBLE_POINT* c = layout->m_corners;
            const DOUBLE_POINT order[4] = {c[1], c[3], c[2], c[0]};
            for (int i = 0; i < 4; ++i) {
                m_texCorners[i][0] = order[i].x;
                m_texCorners[i][1] = order[i].y;
            }
        }
        CoreRenderState& rs = core.m_render;
        const bool dyn = rs.dynamicReloadDone != 0;
        // The timeline's time as this frame is seen: a frame drawn now
        // reaches the wall one draw later and stays there for a frame period,
        // so it is taken at the same lead the players hand their frames over
        // by. Drawn at the time it starts, every cut (and every step of a
        // path) would show a draw and half a period late, and a clip cued at
        // its first frame would come in at its third or fourth. A cut shows
        // in the first frame seen after its time, whenever the time check
        // last ran.
        const double now = core.DrawingTime(std::clamp<int64_t>(DisplayLead(), 0, kMaxCutLeadUnits));
        // While a jump's media come, the placed media are drawn as before
        // it. A media is ready once its texture holds a frame of the place
        // it was sent to (uploaded above, in this frame).
        const double placedNow = core.PlacedDrawingTime(now, [](IMedia* item) {
            const MediaBaseClass* m = AsMedia(item);
            return m && m->m_texture.imageDefined && m->m_texture.atCue;
        });
        // A media whose window just ended keeps its last frame on the wall
        // while what it cuts to has none yet.
        std::set<const IMedia*> heldAtCut;
        for (IMedia* item : core.m_mediaList) {
            const MediaBaseClass* m = AsMedia(item);
            const MediaCommon& mc = item->Common();
            if (m && m->m_texture.imageDefined && mc.placementMode == 3 && placedNow > mc.endTime &&
                core.HeldAtCut(item, placedNow))
                heldAtCut.insert(item);
        }
        if (!core.m_mediaList.empty()) rs.HoldIdleScreen(false);
        const bool idleHeld = rs.IdleScreenHeld();
        const std::string info = rs.InfoText();
        MediaBaseClass* background = AsMedia(core.m_pBackground);
        MediaBaseClass* colourPicture = AsMedia(core.m_pDefaultBackground);
        MediaBaseClass* matting = AsMedia(core.m_pMatting);
        GlslProgram& program = m_sceneProgram ? *m_sceneProgram : *m_program;
        program.Begin();
        const size_t count = layout ? layout->m_channels.size() : 0;
        for (size_t i = 0; i < count; ++i) {
            const OutputChannel& ch = *layout->m_channels[i];
            const int32_t cw = ch.m_rect.right - ch.m_rect.left, chh = ch.m_rect.bottom - ch.m_rect.top;
            if (cw <= 0 || chh <= 0) continue;
            const float a = static_cast<float>(chh) / static_cast<float>(cw);
            glEnable(GL_SCISSOR_TEST);
            ChannelViewport(ch, core.m_rcOutput, true);
            Ortho(a);

            if (rs.backgroundSelector == CoreRenderState::kSolidColour) {
                const auto v = static_cast<uint32_t>(rs.backgroundValue);
                const float r = (v & 0xFF) / 255.0f, g = ((v >> 8) & 0xFF) / 255.0f, b = ((v >> 16) & 0xFF) / 255.0f;
                GlslProgram& solid = m_solidProgram ? *m_solidProgram : program;
                solid.Begin();
                solid.SetProcType(2, r, g, b);
                // Nothing is sampled; unit 0 may still hold this frame
                // buffer's own texture from the last output pass.
                glBindTexture(GL_TEXTURE_2D, 0);
                glDisable(GL_TEXTURE_2D);
                glColor3f(r, g, b);
                glBegin(GL_QUADS);
                glVertex3f(-1, -a, 0);
                glVertex3f(1, -a, 0);
                glVertex3f(1, a, 0);
                glVertex3f(-1, a, 0);
                glEnd();
                program.Begin();
                glDisable(GL_SCISSOR_TEST);
                continue;
            }
            if (core.m_nGeometryAdjustMode && background && Loaded(background) &&
                background->m_texture.imageDefined) {
                program.SetProcType(1.0f);
                program.SetTexture(background->m_texture.name);
                DrawTexturedQuad(-1, -a, 1, a, background->m_texture.name);
                glDisable(GL_SCISSOR_TEST);
                continue;
            }
            // Without the timeline's dynamic reload the pictures are drawn
            // plainly (no transparency) rather than with whatever operation
            // the program was left at.
            if (dyn) {
                glEnable(GL_BLEND);
                glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ONE);
                program.SetProcType(3.0f);
            } else {
                program.SetProcType(1.0f);
            }
            // The texture the last media drawn bound on unit 0 (0: none
            // known). Once the output's textures are shared with another
            // context (the picture textures' thread) the driver no longer
            // passes over a binding of the texture bound already: each one
            // would end the batch of quads drawn so far, and a software
            // driver would draw a wall of media sharing one picture quad by
            // quad, under the media lock.
            uint32_t bound = 0;
            auto bindMedia = [&](MediaBaseClass& m) {
                if (m.m_texture.name != bound) {
                    program.SetTexture(m.m_texture.name);
                    bound = m.m_texture.name;
                }
                if (dyn) program.SetUniformFloat("transparent_value", static_cast<float>(m.Common().alpha));
            };
            // A planar video is drawn by the program that converts it.
            auto drawItem = [&](MediaBaseClass& m, const std::function<void(uint32_t)>& draw) {
                if (!m.m_texture.planar || !m_videoProgram) {
                    bindMedia(m);
                    draw(0);  // bound above
                    return;
                }
                bound = 0;
                m_videoProgram->Begin();
                m_videoProgram->SetProcType(dyn ? 3.0f : 1.0f);
                if (dyn) m_videoProgram->SetUniformFloat("transparent_value", static_cast<float>(m.Common().alpha));
                SetPlaneUniforms(m_videoProgram->Handle(), m.m_texture);
                draw(0);
                UnbindPlanes();
                program.Begin();
            };
            // A running desktop capture is the background in place of the
            // pictures.
            MediaBaseClass* desktop = AsMedia(core.m_pDesktopCapture);
            MediaBaseClass* backdrop = desktop && Loaded(desktop) && desktop->m_texture.imageDefined ? desktop
                                       : !idleHeld && colourPicture && Loaded(colourPicture) &&
                                                 colourPicture->m_texture.imageDefined
                                           ? colourPicture
                                           : nullptr;
            if (backdrop) {
                bindMedia(*backdrop);
                DrawTexturedQuad(-1, -a, 1, a, backdrop->m_texture.name);
            }
            if (core.m_mediaList.empty() && !idleHeld && !rs.AddressHeld()) {
                // Raster text in white: the program and blending stay out of it.
                if (dyn) glDisable(GL_BLEND);
                program.End();
                DrawInfoOverlay(ch, -1.0f / 3.0f, (a - (-a)) * 2.0f / 5.0f + (-a), info);
                program.Begin();
                bound = 0;
                if (dyn) glEnable(GL_BLEND);
            }
            if (dyn) glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);

            // A software driver builds its code for a program's draw at the
            // first one, which would hold up the first cut to a video: a
            // picture of nothing is drawn once in each way videos are drawn.
            const int warmBit = dyn ? 2 : 1;
            if (m_videoProgram && (m_nVideoWarm & warmBit) == 0) {
                m_nVideoWarm |= warmBit;
                const PlaneShape shape = PlaneShape::Of(1, 16, 16);
                if (std::shared_ptr<PlaneRing> ring = MakeRing(shape)) {
                    MediaBaseClass none(kMediaFileVideo);
                    none.m_texture.ring = ring;
                    none.m_texture.shownSlot = 0;
                    none.m_texture.planar = 1;
                    none.m_texture.planeShape = shape;
                    none.Common().alpha = 0.0;
                    const float point[4][2] = {};
                    const float coords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                    drawItem(none, [&](uint32_t name) { DrawTexturedQuad4(point, coords, name); });
                    none.m_texture.ring.reset();
                    RetireRing(std::move(ring));
                }
            }

            for (IMedia* item : core.m_mediaList) {
                MediaBaseClass* m = AsMedia(item);
                if (!m) continue;
                const MediaCommon& mc = m->Common();
                if (core.m_nDisplayBackgroundIfNoVideo && mc.state == kMediaStopped) continue;
                if (!m->m_texture.imageDefined) continue;
                const double at = mc.placementMode == 3 ? placedNow : now;
                if (mc.placementMode == 3 && !(mc.visible && mc.startTime <= at && at <= mc.endTime) &&
                    heldAtCut.count(item) == 0)
                    continue;
                // Of a place a jump left: what it holds is not of this place.
                if (mc.placementMode == 3 && core.JumpHides(item)) continue;
                // One held at its cut stands where its window ended.
                if (m_applySpecialActions) m_applySpecialActions(item, std::min(at, mc.endTime));
                if (mc.placementMode == 3) {
                    const RECT sr{mc.stageRect.left, mc.stageRect.top, mc.stageRect.right, mc.stageRect.bottom};
                    const RECT& cs = ch.m_stageRect;
                    const double csw = cs.right - cs.left, csh = cs.bottom - cs.top;
                    if (!Intersects(sr, cs) || csw <= 0 || csh <= 0) continue;
                    auto X = [&](double x) { return static_cast<float>(2.0 * (x - cs.left) / csw - 1.0); };
                    auto Y = [&](double y) { return static_cast<float>(2.0 * a * (cs.bottom - y) / csh - a); };
                    float corners[4][2] = {{X(sr.left), Y(sr.bottom)},
                                           {X(sr.right), Y(sr.bottom)},
                                           {X(sr.right), Y(sr.top)},
                                           {X(sr.left), Y(sr.top)}};
                    const float tex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                    if (std::fabs(mc.angle) > 0.001) {
                        const double rad = mc.angle * 3.1415926 / 180.0;
                        const double s = std::sin(rad), k = std::cos(rad);
                        const double cx = (corners[0][0] + corners[2][0]) / 2.0;
                        const double cy = (corners[0][1] + corners[2][1]) / 2.0;
                        for (auto& p : corners) {
                            const double dx = p[0] - cx, dy = p[1] - cy;
                            p[0] = static_cast<float>(cx + dx * k - dy * s);
                            p[1] = static_cast<float>(cy + dx * s + dy * k);
                        }
                    }
                    drawItem(*m, [&](uint32_t name) { DrawTexturedQuad4(corners, tex, name); });
                } else {
                    // The whole channel: its view runs from -a to a upright,
                    // so a quad of height 2 would stretch the media past the
                    // channel's top and bottom.
                    drawItem(*m, [&](uint32_t name) { DrawTexturedQuad(-1, -a, 1, a, name); });
                }
            }

            if (rs.mattingEnabled && matting && Loaded(matting) && matting->m_texture.imageDefined) {
                program.SetProcType(1.0f);
                program.SetTexture(matting->m_texture.name);
                const float w = 0.19375f * 640.0f / static_cast<float>(cw);
                m_fMattingOffset += 1.0f / static_cast<float>(cw);
                if (m_fMattingOffset > 1.0f) m_fMattingOffset = -1.0f - w;
                DrawTexturedQuad(m_fMattingOffset, -0.2f, m_fMattingOffset + w, w - 0.2f, matting->m_texture.name);
            }
            glDisable(GL_SCISSOR_TEST);
            if (dyn) glDisable(GL_BLEND);
        }
        program.End();
    }

    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
}

void COutputRenderer::DrawMarkers(int32_t channelWidth, int32_t channelHeight, const OutputChannel& ch) {
    glBindTexture(GL_TEXTURE_2D, 0);
    GLint vp[4] = {};
    glGetIntegerv(GL_VIEWPORT, vp);
    const int64_t w = vp[2], h = vp[3];
    if (w <= 0 || h <= 0) return;
    const size_t size = static_cast<size_t>(w * h * 4);
    if (m_readBack.size() != size) m_readBack.assign(size, 0);
    else std::fill(m_readBack.begin(), m_readBack.end(), uint8_t{0});
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_RGBA, GL_UNSIGNED_BYTE, m_readBack.data());
    glPointSize(channelWidth >= 800 && channelHeight >= 600 ? 5.0f : 3.0f);
    glBegin(GL_POINTS);
    for (int c = 0; c <= OutputChannel::kLast; ++c) {
        for (int r = 0; r <= OutputChannel::kLast; ++r) {
            const DOUBLE_POINT p = ch.Point(c, r);
            // The point's place in the -1..1 by -0.75..0.75 view, in pixels
            // of the read-back viewport; points outside it are skipped.
            const double px = std::floor((p.x * 0.5 + 1.0) / 2.0 * static_cast<double>(w));
            const double py = std::floor((p.y * 0.5 + 0.75) / 1.5 * static_cast<double>(h));
            if (!(px >= 0 && px < static_cast<double>(w) && py >= 0 && py < static_cast<double>(h))) continue;
            const size_t off = (static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)) * 4;
            if (off + 4 > size) continue;
            const uint8_t* px4 = m_readBack.data() + off;
            glColor4f((255 - px4[0]) / 255.0f, (255 - px4[1]) / 255.0f, (255 - px4[2]) / 255.0f, 0.0f);
            glVertex4d(p.x * 0.5, p.y * 0.5, 0.2, 1.0);
        }
    }
    glEnd();
}

bool COutputRenderer::PictureMoves() {
    if (!m_pCore) return false;
    CMediaManager& core = *m_pCore;
    if (core.m_nDisplayFrame != 0) return true;
    if (core.m_nTimelineState.load() == 1 && core.m_nTimelineHold.load() == 0) return true;
    {
        std::lock_guard lock(core.m_csChannelLayout);
        if ((core.m_render.displayFlags & CoreRenderState::kFlagAdjust) != 0) return true;
        if (core.m_render.mattingEnabled) return true;
    }
    std::lock_guard mediaLock(core.m_csMedia);
    if (Loaded(core.m_pDesktopCapture)) return true;
    // A jump's hold ends when its media are ready or its time is up, both
    // seen only by a frame drawn.
    if (core.JumpHoldActive()) return true;
    // A still stands in the playing state too: its frames arrive as handed
    // over, not with time.
    return std::any_of(core.m_mediaList.begin(), core.m_mediaList.end(), [](IMedia* item) {
        return item && item->Common().type != kMediaPicture && item->Common().state == kMediaPlaying;
    });
}

bool COutputRenderer::RenderOutput(int32_t eye) {
    if (!m_pCore || !m_program) {
        ClearOnly();
        return true;
    }
    CMediaManager& core = *m_pCore;
    uint32_t flags;
    {
        std::lock_guard lock(core.m_csChannelLayout);
        flags = core.m_render.displayFlags;
    }
    const bool scene = (flags & CoreRenderState::kFlagScene) != 0;
    const bool adjust = (flags & CoreRenderState::kFlagAdjust) != 0;
    if (scene) {
        SyncTextures();
        RenderScene(eye);
    }
    glClearDepth(1.0);
    glClearColor(0, 0, 0, 1);
    glColor4f(0, 1, 0, 1);
    glShadeModel(GL_SMOOTH);
    glPolygonMode(GL_FRONT, GL_FILL);
    glFrontFace(GL_CCW);
    glEnable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    // Commands that change channels mark the scene; their meshes reach the
    // display lists here, on the render thread.
    if (core.m_bSceneChanged.exchange(false)) m_bRebuildLists = true;
    if (m_bRebuildLists) {
        BuildDisplayLists();
        m_bRebuildLists = false;
    }

    std::lock_guard layoutLock(core.m_csChannelLayout);
    CChannelLayout* layout = core.m_pChannelLayout;
    const size_t count = layout ? std::min<size_t>(layout->m_channels.size(), kDisplayLists) : 0;
    const bool adjustMode = core.m_nGeometryAdjustMode != 0;
    const bool gridLines = (flags & CoreRenderState::kFlagGridLines) != 0;
    if (scene && !adjustMode && layout) UpdateBlendFactors(*layout, count);
    // Without overlays, which are drawn against the meshes' depth, and with
    // meshes that nothing overlaps, the depth buffer is neither cleared nor
    // tested.
    const bool depthFree = scene && !adjustMode && !adjust && !gridLines && m_factorsValid && m_bMeshesDepthFree &&
                           !m_bMeshDepthAlways;
    if (m_nStereoGranted && core.m_nEnableStereo && core.m_nVideoType) glDrawBuffer(eye == 0 ? GL_BACK_LEFT : GL_BACK_RIGHT);
    glClear(depthFree ? GL_COLOR_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (scene) {
        if (depthFree) {
            glDisable(GL_DEPTH_TEST);
            ++m_nDepthFreeFrames;
        }
        for (size_t i = 0; i < count; ++i) {
            const OutputChannel& ch = *layout->m_channels[i];
            ChannelViewport(ch, core.m_rcOutput, false);
            ChannelProjection(ch);
            if (!adjustMode && UsesBlendFactors(ch)) {
                // The scene as it is; the factors follow for the whole output.
                m_plainProgram->Begin();
                m_plainProgram->SetTexture(m_nColorTexture);
                glCallList(m_lists[i]);
                continue;
            }
            m_program->Begin();
            m_program->SetProcType(adjustMode ? 11.0f : 10.0f);
            m_program->SetTexture(m_nColorTexture);
            m_program->SetGlobalColorRatio(ch.m_colorRatio[0], ch.m_colorRatio[1], ch.m_colorRatio[2],
                                           ch.m_ratioFlag != 0);
            if (ch.m_ratioFlag) {
                UpdateLookupRow(static_cast<int>(i), ch.m_lookup);
                m_program->SetColorLookup(m_nLookupTexture, static_cast<int>(i), kDisplayLists);
            }
            const float* gamma = ch.m_edgeParam + OutputChannel::kEdgeGammaSlot;
            m_program->SetEdgeParam(gamma[0], gamma[1], gamma[2]);
            m_program->SetEdgePos(ch.m_edgePos);
            glCallList(m_lists[i]);
        }
        if (!adjustMode) MultiplyBlendFactors();
        glEnable(GL_DEPTH_TEST);
    }
    glUseProgram(0);

    if (adjust) {
        if (scene)
            glBindTexture(GL_TEXTURE_2D, 0);
        else
            glDisable(GL_TEXTURE_2D);
        PatternContext ctx;
        if (layout) ctx.adjustMode = layout->m_nAdjustMode;
        std::memcpy(ctx.gridLineColor, core.m_render.gridLineColor, 3);
        ctx.nowTick = platform::GetTickCount();
        for (size_t i = 0; i < count; ++i) {
            const OutputChannel& ch = *layout->m_channels[i];
            ChannelViewport(ch, core.m_rcOutput, false);
            Ortho(0.75);
            DrawTestPattern(ch, scene, ctx);
            if (scene) DrawMarkers(layout->m_nChannelWidth, layout->m_nChannelHeight, ch);
        }
    }

    if (!gridLines && (scene || adjust)) return true;
    if (scene) {
        glPushMatrix();
        glPushAttrib(GL_ALL_ATTRIB_BITS);
    }
    glDisable(GL_TEXTURE_2D);
    for (size_t i = 0; i < count; ++i) {
        const OutputChannel& ch = *layout->m_channels[i];
        ChannelViewport(ch, core.m_rcOutput, false);
        Ortho(0.75);
        DrawGridLines(ch, !scene && !adjust);
    }
    if (scene) {
        glPopAttrib();
        glPopMatrix();
    }
    return true;
}
