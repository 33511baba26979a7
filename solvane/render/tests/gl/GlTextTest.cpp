/*
 * Checks on an offscreen GL target that the GL text drawer lights pixels where a string should
 * land, that it keeps working with two live contexts, and that the font's glyph texture has the
 * expected layout. The fixture reads the whole colour target back and keeps each pixel whose red
 * byte is at least 128. TearDown releases the text resources with the fixture's context current,
 * and only then lets the base fixture tear the context down.
 */
#include <algorithm>

#include "gl/GlTestSupport.h"
#include "render/FontTexture.h"

namespace {

class GlTextTest : public OffscreenGl {
protected:
    void TearDown() override {
        // Release runs only when the context exists and can be made current; the base TearDown
        // comes after, so the context is still alive for the release.
        if (context_ && context_->makeCurrent(surface_.get())) ReleaseGlText();
        OffscreenGl::TearDown();
    }

    // Light pixels of the whole target as (x, y), y from the bottom.
    std::vector<std::pair<int, int>> LightPixels() {
        // Four bytes per pixel; the size_t cast keeps the product out of int arithmetic.
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        // Tight packing makes each row exactly kWidth * 4 bytes, so the index used below matches
        // the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<std::pair<int, int>> light;
        // Only the red byte is tested. glReadPixels fills rows from the bottom, so y counts up
        // from the bottom of the target.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (rgba[(static_cast<size_t>(y) * kWidth + x) * 4] >= 128) light.emplace_back(x, y);
        return light;
    }
};

TEST_F(GlTextTest, AddressTextLightsPixelsInItsBand) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit per pixel with the origin at the bottom left, so the x and y passed to DrawGlText
    // are pixel positions.
    glOrtho(0, kWidth, 0, kHeight, -1, 1);

    // The empty string is drawn first on the cleared target, so any light pixel here could only
    // come from this call.
    DrawGlText("", 10, 12);
    EXPECT_TRUE(LightPixels().empty()) << "empty text draws nothing";

    DrawGlText("Ip:1.2.3.4", 10, 12);
    const auto light = LightPixels();
    ASSERT_GT(light.size(), 40u);
    // The box starts inverted (left at the far right, bottom at the top) so that the first light
    // pixel sets every edge.
    int left = kWidth, right = 0, bottom = kHeight, top = 0;
    for (auto [x, y] : light) {
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
    }
    // A 16-pixel font on the baseline y = 12: ten glyphs to the right of
    // x = 10, descenders at most a few pixels below the baseline.
    EXPECT_GE(left, 10);
    EXPECT_LE(left, 14);
    // Ten glyphs must span at least 40 pixels, about 4 per glyph, and at most 160, ten full
    // 16-pixel cells.
    EXPECT_GE(right, 10 + 40);
    EXPECT_LE(right, 10 + 10 * 16);
    EXPECT_GE(bottom, 12 - 5);
    EXPECT_LE(top, 12 + 16);
    // The top must rise at least 8 pixels above the baseline, so real glyphs were drawn rather
    // than a thin line.
    EXPECT_GE(top, 12 + 8);
}

// Two contexts alive side by side, as two output windows have them: the
// text shows in each, and again in the first after the second drew.
TEST_F(GlTextTest, TextShowsInEachOfTwoLiveContexts) {
    // Clears, sets a pixel projection and draws the same string in whichever context is current,
    // then returns the count of light pixels.
    const auto drawn = [this] {
        glClear(GL_COLOR_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, kWidth, 0, kHeight, -1, 1);
        DrawGlText("Ip:1.2.3.4", 10, 12);
        return LightPixels().size();
    };
    EXPECT_GT(drawn(), 40u) << "first context";

    // A second context with its own surface; the first context stays alive the whole time.
    QOffscreenSurface surface;
    surface.setFormat(CompatFormat());
    surface.create();
    QOpenGLContext other;
    other.setFormat(CompatFormat());
    ASSERT_TRUE(other.create());
    ASSERT_TRUE(other.makeCurrent(&surface));
    // Drawing goes into a texture-backed framebuffer of kWidth x kHeight, so LightPixels reads a
    // target of known size.
    GLuint colour = 0, fbo = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kWidth, kHeight);
    // A transparent black ground, so only the text counts as light.
    glClearColor(0, 0, 0, 0);
    EXPECT_GT(drawn(), 40u) << "second context";
    // Text resources are released while the second context is current, before its framebuffer and
    // texture are deleted and the context is released.
    ReleaseGlText();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &colour);
    other.doneCurrent();

    // Back in the first context, fbo_ is bound again so the draw goes to the fixture's target.
    ASSERT_TRUE(context_->makeCurrent(surface_.get()));
    glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
    EXPECT_GT(drawn(), 40u) << "first context again";
}

TEST_F(GlTextTest, GlyphTextureHoldsOpaqueGlyphsOnTransparentGround) {
    // Built directly while the fixture's context is current.
    CFontTextrue glyphs;
    ASSERT_TRUE(glyphs.Ok()) << glyphs.Error();
    ASSERT_NE(glyphs.Texture(), 0u);
    // The line height is 55 texels; the cell height checked below must equal it.
    EXPECT_EQ(glyphs.LineHeight(), 55);

    // 512 x 512 RGBA, the same size the texture coordinates are scaled by below.
    std::vector<uint8_t> texels(512 * 512 * 4);
    glBindTexture(GL_TEXTURE_2D, glyphs.Texture());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    // The cell of 'W' (u from its left, v from the bottom) holds opaque white.
    const float* cell = glyphs.Glyph('W');
    // The cell's texture coordinates lie in 0..1; entries 0 and 2 are u left and right, entries 1
    // and 5 are v bottom and top. Scaling by 512 gives texels, so u 0.25 becomes texel 128.
    const int x0 = static_cast<int>(cell[0] * 512), x1 = static_cast<int>(cell[2] * 512);
    const int y0 = static_cast<int>(cell[1] * 512), y1 = static_cast<int>(cell[5] * 512);
    ASSERT_GT(x1, x0);
    EXPECT_EQ(y1 - y0, 55);
    int opaque = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* t = &texels[(static_cast<size_t>(y) * 512 + x) * 4];
            // In every texel of the cell, blue equals alpha.
            EXPECT_EQ(t[3], t[2]) << "alpha follows the colour";
            opaque += t[3] == 255;
        }
    EXPECT_GT(opaque, 50);
    // Alpha of texel 0: that corner lies outside all glyphs and must be clear.
    EXPECT_EQ(texels[3], 0) << "the ground is transparent";
}

}  // namespace
