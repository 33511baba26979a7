/*
 * Renders text into OpenGL in two ways, both drawn with Qt. CFontTextrue paints glyphs of a
 * 42-pixel font into one RGBA texture, in cells that LayoutGlyphs chooses, and keeps each code's
 * advance width and four texture-coordinate corners. DrawGlText draws ASCII strings at a raster
 * position through 128 one-bit display lists. These lists are built the first time text is drawn
 * in each current context and are kept in a map keyed by that context. The map entry goes away
 * when ReleaseGlText runs or the context is destroyed. All GL work here needs a current context.
 */
#include "render/FontTexture.h"

#include <GL/glew.h>

// Qt warns when GLEW comes first although only the context object is used
// from it; GLEW's guard keeps gl.h out either way.
#undef __GLEW_H__
#include <QOpenGLContext>
#define __GLEW_H__

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <map>

namespace {

// The font of the glyph texture: 42 pixels, heaviest weight, antialiased.
QFont TextureFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(42);
    font.setWeight(QFont::Black);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The font of raster text: twelve points bold (16 pixels on a 96 dpi
// screen), drawn without antialiasing into one-bit glyphs.
QFont RasterFont() {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(16);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

// Display lists belong to the context (and its share group) that made
// them: each context gets its own, and they are forgotten when it goes.
std::map<const QOpenGLContext*, GLuint>& GlyphLists() {
    // A function-local static, so the map exists before the first lookup from any caller.
    static std::map<const QOpenGLContext*, GLuint> lists;
    return lists;
}

GLuint BuildGlyphLists(QOpenGLContext* context) {
    // Reserves 128 consecutive list names so that base plus a character code addresses that
    // character; 0 means none could be reserved, and DrawGlText then draws nothing.
    const GLuint base = glGenLists(128);
    if (base == 0) return 0;
    // The hook only drops the map entry, since the lists die with their context. A null context
    // (none current) is stored under a null key and gets no hook.
    GlyphLists()[context] = base;
    if (context)
        QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [context] { GlyphLists().erase(context); });
    const QFont font = RasterFont();
    const QFontMetrics metrics(font);
    const int ascent = metrics.ascent();
    // At least one pixel high so every QImage below is valid.
    const int height = std::max(1, metrics.height());
    GLint alignment = 4;
    // The saved alignment is restored after the loop. Bitmap rows are padded only to whole bytes:
    // a 9-pixel glyph has 2-byte rows, which GL would read as 4-byte rows under the default
    // alignment of 4.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int code = 0; code < 128; ++code) {
        const QChar ch(static_cast<ushort>(code));
        const int advance = std::max(0, metrics.horizontalAdvance(ch));
        // A zero-advance character still gets a one-pixel blank image, but its bitmap moves the
        // raster position by 0.
        const int width = std::max(1, advance);
        QImage image(width, height, QImage::Format_Grayscale8);
        image.fill(0);
        // Codes below 32 stay blank but are still compiled, so every list from base to base+127
        // exists.
        if (code >= 32) {
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(0, ascent, QString(ch));
        }
        // glBitmap rows run bottom-up, most significant bit first.
        const int stride = (width + 7) / 8;
        std::vector<GLubyte> bits(static_cast<size_t>(stride) * height, 0);
        for (int row = 0; row < height; ++row) {
            const uchar* line = image.constScanLine(height - 1 - row);
            // Each grey pixel of 128 or more sets one bit: x = 10 sets byte 1 of the row with mask
            // 0x80 >> 2 = 0x20.
            for (int x = 0; x < width; ++x)
                if (line[x] >= 128) bits[static_cast<size_t>(row) * stride + x / 8] |= static_cast<GLubyte>(0x80 >> (x % 8));
        }
        glNewList(base + code, GL_COMPILE);
        // The y origin of height - ascent lowers the bitmap so its baseline lands on the raster
        // position, and the advance moves the raster x for the next character.
        glBitmap(width, height, 0.0f, static_cast<GLfloat>(height - ascent), static_cast<GLfloat>(advance), 0.0f,
                 bits.data());
        glEndList();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    return base;
}

}  // namespace

// Fills rows kGlyphLineHeight apart from left to right, leaving a 2-pixel gap, until kGlyphRows
// rows are used. A glyph that would reach the right edge starts a new row and is retried there.
// Starting at x 0 with widths 20 and 30, the cells sit at x 0 and 22, and the next one starts at x
// 54. Negative widths count as 0.
std::vector<GlyphCell> LayoutGlyphs(const int32_t widths[256]) {
    std::vector<GlyphCell> cells;
    int32_t row = 0;
    int32_t x = 0;
    uint8_t code = 0;
    while (row < kGlyphRows) {
        const int32_t width = std::max(0, widths[code]);
        if (x + width >= kGlyphTextureSize) {
            ++row;
            x = 0;
            // A glyph wider than the texture fits no row: it is left out.
            if (width >= kGlyphTextureSize) ++code;
            continue;
        }
        cells.push_back({code, x, row * kGlyphLineHeight, width});
        x += width + 2;
        ++code;
    }
    return cells;
}

CFontTextrue::CFontTextrue() {
    QImage image(kGlyphTextureSize, kGlyphTextureSize, QImage::Format_RGB32);
    // On either failure only m_error is set and the constructor returns before any texture is
    // made.
    if (image.isNull()) {
        m_error = "CFontTextrue failed to create memory DIB section";
        return;
    }
    image.fill(Qt::black);
    const QFont font = TextureFont();
    const QFontMetrics metrics(font);
    // Widths are recorded for all 256 codes, including codes that LayoutGlyphs leaves out.
    for (int code = 0; code < 256; ++code) m_widths[code] = metrics.horizontalAdvance(QChar(static_cast<ushort>(code)));
    const std::vector<GlyphCell> cells = LayoutGlyphs(m_widths);

    QPainter painter;
    if (!painter.begin(&image)) {
        m_error = "CFontTextrue failed to create memory DC";
        return;
    }
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (const GlyphCell& cell : cells)
        painter.drawText(cell.x, cell.y + metrics.ascent(), QString(QChar(static_cast<ushort>(cell.code))));
    painter.end();

    // Rows bottom-up as GL takes them; white text gives opaque glyphs on a
    // transparent background.
    std::vector<uint8_t> pixels(static_cast<size_t>(kGlyphTextureSize) * kGlyphTextureSize * 4);
    for (int y = 0; y < kGlyphTextureSize; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(kGlyphTextureSize - 1 - y));
        uint8_t* out = pixels.data() + static_cast<size_t>(y) * kGlyphTextureSize * 4;
        for (int x = 0; x < kGlyphTextureSize; ++x) {
            out[4 * x + 0] = static_cast<uint8_t>(qRed(line[x]));
            out[4 * x + 1] = static_cast<uint8_t>(qGreen(line[x]));
            out[4 * x + 2] = static_cast<uint8_t>(qBlue(line[x]));
            // Alpha copies blue: on a black image with white text, red, green and blue are equal,
            // so blue equals glyph coverage.
            out[4 * x + 3] = static_cast<uint8_t>(qBlue(line[x]));
        }
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kGlyphTextureSize, kGlyphTextureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    m_texture = name;

    // Cell y counts from the top of the Qt image, but the rows were uploaded flipped, so v is 1 -
    // y/size. In a 512-pixel texture, a cell at x 100 with width 20 spans u 0.195 to 0.234.
    const float size = static_cast<float>(kGlyphTextureSize);
    for (const GlyphCell& cell : cells) {
        const float u0 = cell.x / size;
        const float u1 = (cell.x + cell.width) / size;
        const float vTop = 1.0f - cell.y / size;
        const float vBottom = 1.0f - (cell.y + kGlyphLineHeight) / size;
        // Corners go bottom-left, bottom-right, top-right, top-left; codes without a cell keep
        // whatever m_glyphs already held.
        const float corners[8] = {u0, vBottom, u1, vBottom, u1, vTop, u0, vTop};
        std::memcpy(m_glyphs[cell.code], corners, sizeof corners);
    }
}

CFontTextrue::~CFontTextrue() {
    // Deleting the texture needs the context that created it to be current.
    if (m_texture != 0) {
        GLuint name = m_texture;
        glDeleteTextures(1, &name);
    }
}

void DrawGlText(const char* text, float x, float y) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    const auto found = GlyphLists().find(context);
    const GLuint listBase = found != GlyphLists().end() ? found->second : BuildGlyphLists(context);
    // The bitmaps' fragments would otherwise be textured; texturing is switched back on at the end
    // whatever its earlier state was.
    glDisable(GL_TEXTURE_2D);
    glColor3f(1.0f, 1.0f, 1.0f);
    // Raster colour and position are latched here, so glColor3f must come first.
    glRasterPos2f(x, y);
    if (listBase != 0 && text) {
        // Only characters 0 to 127 have lists; a higher byte would call an
        // unrelated display list.
        for (const char* p = text; *p; ++p) {
            const auto code = static_cast<unsigned char>(*p);
            if (code < 128) glCallList(listBase + code);
        }
    }
    glEnable(GL_TEXTURE_2D);
}

// Only the lists of the current context are freed; with another context current this does nothing.
void ReleaseGlText() {
    const auto found = GlyphLists().find(QOpenGLContext::currentContext());
    if (found == GlyphLists().end()) return;
    glDeleteLists(found->second, 128);
    GlyphLists().erase(found);
}
