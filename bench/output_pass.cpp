// Frames per second of one 1920x1080 channel drawn through its full warp mesh
// with the blending program, and the same for a 2x2 wall of such channels in
// one window, against two baselines of the same size: the real limit, the same
// two passes with plain programs (a solid scene into the scene frame buffer,
// then one textured quad of it into the window), and a plain textured quad
// alone. Each turn times the three in alternating batches; the figures are the
// median, minimum and maximum over the turns. The process (and the renderer's
// threads) stays on the same processors for all three. Run under X with a
// screen that holds the wall (BENCH_CPUS=FIRST-LAST picks the processors,
// default 0-3):
//   tools/xvfb-test --screen 3840x2160x24 build/bench/bench_output_pass [1|4] [turns]
#include <GL/glew.h>

#undef __GLEW_H__
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QSurfaceFormat>
#include <QWindow>
#define __GLEW_H__

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/ChannelLayout.h"
#include "channel/OutputChannel.h"
#include "core/MediaManager.h"
#include "render/OutputRenderer.h"
#include "cpus.h"
#include "turns.h"

namespace {

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kBatch = 10;
constexpr int kRounds = 3;

// Seconds per frame of a batch of frames, each finished before the next.
template <typename F>
double SecondsPerFrame(F&& draw) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
        draw();
        glFinish();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kBatch;
}

// One turn: the draws take turns in short batches, each keeps its best batch
// (frames per second).
std::vector<double> TurnFps(const std::vector<std::function<void()>>& draws) {
    for (const auto& d : draws) d();
    glFinish();
    std::vector<double> best(draws.size(), 1e9);
    for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < draws.size(); ++k) best[k] = std::min(best[k], SecondsPerFrame(draws[k]));
    for (double& b : best) b = 1.0 / b;
    return best;
}

struct Figures {
    bench::Turns mesh, twoPass, quad;
    bool depthFree = false;  // the meshes were drawn without the depth test
};

GLuint PlainProgram(const char* text) {
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLuint program = glCreateProgram();
    glAttachShader(program, shader);
    glLinkProgram(program);
    glDeleteShader(shader);
    return program;
}

void FullQuad() {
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
}

// One window of cols x rows channels of 1920x1080 each: the renderer's frame
// against a plain textured quad covering the same window.
Figures RunCase(int cols, int rows, const char* folder, int turns) {
    Figures out;
    const int w = kW * cols, h = kH * rows;
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    QWindow window;
    window.setSurfaceType(QSurface::OpenGLSurface);
    window.setFormat(format);
    window.setFlags(Qt::FramelessWindowHint);
    window.setGeometry(0, 0, w, h);
    window.show();
    QOpenGLContext context;
    context.setFormat(format);
    if (!context.create() || !context.makeCurrent(&window)) {
        std::fprintf(stderr, "no GL context\n");
        return out;
    }
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return out;

    CMediaManager core(folder);
    CChannelLayout layout;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            auto channel = std::make_unique<OutputChannel>(c * kW, r * kH, kW, kH);
            channel->m_stageRect = RECT{c * kW, r * kH, (c + 1) * kW, (r + 1) * kH};
            // Neighbours overlap and blend, as on a real wall.
            if (c > 0) channel->m_blend[OutputChannel::kBlendLeft] = 4;
            if (c + 1 < cols || cols == 1) channel->m_blend[OutputChannel::kBlendRight] = 4;
            if (cols == 1) channel->m_blend[OutputChannel::kBlendLeft] = 4;
            layout.m_channels.Append(std::move(channel));
        }
    }
    core.m_pChannelLayout = &layout;
    core.m_rcOutput = RECT{0, 0, w, h};
    core.m_render.backgroundSelector = CoreRenderState::kSolidColour;
    core.m_render.backgroundValue = 0x808080;
    COutputRenderer renderer(&core);
    if (!renderer.InitGL(w, h)) return out;

    // The plain quad samples a texture of the same size.
    std::vector<uint8_t> texels(size_t(w) * h * 3, 128);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    const GLuint solid = PlainProgram("void main() { gl_FragColor = gl_Color; }");
    const GLuint textured =
        PlainProgram("uniform sampler2D t; void main() { gl_FragColor = texture2D(t, gl_TexCoord[0].st); }");
    auto plainState = [&] {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glActiveTexture(GL_TEXTURE0);
    };
    auto quad = [&] {
        plainState();
        glViewport(0, 0, w, h);
        glUseProgram(0);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        FullQuad();
    };
    // The renderer's two passes with plain programs: each channel's solid
    // scene into the scene frame buffer, then the scene as one quad.
    auto twoPass = [&] {
        plainState();
        glBindFramebuffer(GL_FRAMEBUFFER, renderer.FrameBuffer());
        glClear(GL_COLOR_BUFFER_BIT);
        glUseProgram(solid);
        glBindTexture(GL_TEXTURE_2D, 0);
        glColor4f(0.5f, 0.5f, 0.5f, 1.0f);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                glViewport(c * kW, r * kH, kW, kH);
                FullQuad();
            }
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(textured);
        glUniform1i(glGetUniformLocation(textured, "t"), 0);
        glBindTexture(GL_TEXTURE_2D, renderer.SceneColorTexture());
        glColor4f(1, 1, 1, 1);
        FullQuad();
        glUseProgram(0);
    };
    auto frame = [&] { renderer.RenderOutput(0); };
    for (int t = 0; t < turns; ++t) {
        const std::vector<double> fps = TurnFps({frame, twoPass, quad});
        out.mesh.add(fps[0]);
        out.twoPass.add(fps[1]);
        out.quad.add(fps[2]);
    }
    out.depthFree = renderer.m_nDepthFreeFrames > 0;
    glDeleteProgram(solid);
    glDeleteProgram(textured);
    glDeleteTextures(1, &texture);
    renderer.ReleaseGL();
    renderer.ReleaseProgram();
    static bool named = false;
    if (!named) {
        std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        named = true;
    }
    context.doneCurrent();
    return out;
}

void Print(const char* what, const Figures& f, bool quiet) {
    std::printf("%s (meshes drawn %s the depth test)\n", what, f.depthFree ? "without" : "with");
    f.mesh.print("frame with warp mesh and output program (solid scene)", "fps", "%7.1f");
    f.twoPass.print("the same two passes with plain programs             ", "fps", "%7.1f");
    f.quad.print("plain textured quad over the same window            ", "fps", "%7.1f");
    bench::printRatio("ratio frame / plain two passes", f.mesh, f.twoPass, quiet);
    bench::printRatio("ratio frame / plain quad", f.mesh, f.quad, quiet);
}

}  // namespace

// Arguments: none runs both cases; "1" or "4" runs one; a second argument
// sets the number of turns (at least 3, default 5).
int main(int argc, char** argv) {
    setenv("QT_XCB_GL_INTEGRATION", "xcb_glx", 0);
    const std::string only = argc > 1 ? argv[1] : "";
    const int turns = std::max(3, argc > 2 ? std::atoi(argv[2]) : 5);
    const bool quiet = bench::reportLoad("bench_output_pass");
    // The renderer's threads start with the context and inherit this:
    // BENCH_CPUS=FIRST-LAST, else the first four processors.
    bench::Cpus cpus{0, std::min(4, bench::processors())};
    if (const char* v = std::getenv("BENCH_CPUS"); v && !bench::ParseCpus(v, cpus)) {
        std::fprintf(stderr, "BENCH_CPUS: FIRST-LAST expected\n");
        return 2;
    }
    if (!bench::PinAll(cpus)) return 2;
    QGuiApplication app(argc, argv);
    char folder[] = "/tmp/bench_output_passXXXXXX";
    if (!mkdtemp(folder)) return 1;
    if (only.empty() || only == "1") Print("one channel, 1920x1080", RunCase(1, 1, folder, turns), quiet);
    if (only.empty() || only == "4")
        Print("four channels, 2x2 wall of 1920x1080 (3840x2160 window)", RunCase(2, 2, folder, turns), quiet);
    std::filesystem::remove_all(folder);
    return 0;
}
