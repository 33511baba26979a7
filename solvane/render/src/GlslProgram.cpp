/*
 * Compiles the shared output fragment shader text, optionally with a define or a leading line
 * prepended, and links it into a GL program. Default instances all share one process-wide program,
 * while instances built with the OwnProgram tag create and delete their own. Each load replaces
 * the instance's earlier shader, and a relink clears the cached uniform locations. The setters
 * look up a uniform by name (binding the program as they do), upload a value and report any
 * pending GL error. Release frees the instance's shader and the program it uses.
 */
#include "render/GlslProgram.h"

#include <GL/glew.h>

#include <vector>

#include "render/OutputShader.h"
#include "util/Util.h"

namespace {
// One program for the whole process, like the output it draws.
GLuint g_program = 0;

// The reported length counts the terminator, so 1 or less means an empty log; the extra zeroed
// byte keeps the text terminated.
std::string ShaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return {};
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    return text.data();
}

std::string ProgramLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) return {};
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    glGetProgramInfoLog(program, length, nullptr, text.data());
    return text.data();
}
}  // namespace

// The shared program is created only by the first default instance.
GlslProgram::GlslProgram() {
    if (g_program == 0) g_program = glCreateProgram();
}

GlslProgram::GlslProgram(OwnProgram) : m_ownsProgram(true) { m_ownProgram = glCreateProgram(); }

// Returns the shared program even when called on an owning instance.
uint32_t GlslProgram::ProgramHandle() { return g_program; }

uint32_t GlslProgram::Handle() const { return m_ownsProgram ? m_ownProgram : g_program; }

bool GlslProgram::LoadShaderResource() { return LoadShaderSource(kOutputShaderText); }

bool GlslProgram::LoadShaderVariant(const char* define) {
    // For define "FOO" the source becomes "#define FOO\n" followed by the shader text.
    return LoadShaderSource(std::string("#define ") + define + "\n" + kOutputShaderText);
}

bool GlslProgram::LoadShaderVariant(const char* define, const char* firstLine) {
    // Lets a line such as a #version directive, which GLSL requires before any other, come before
    // the define.
    return LoadShaderSource(std::string(firstLine) + "\n#define " + define + "\n" + kOutputShaderText);
}

bool GlslProgram::LoadShaderSource(const std::string& text) {
    // The program is created here too, because Release may have deleted it.
    if (m_ownsProgram) {
        if (m_ownProgram == 0) m_ownProgram = glCreateProgram();
    } else if (g_program == 0) {
        g_program = glCreateProgram();
    }
    const GLuint program = Handle();
    if (program == 0) return false;
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    if (shader == 0) return false;
    const GLchar* source = text.c_str();
    const GLint length = static_cast<GLint>(text.size());
    glShaderSource(shader, 1, &source, &length);
    glCompileShader(shader);

    // Drivers write warnings into a successful compile's log too, so the
    // status decides and the log is only reported.
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    const std::string compileLog = ShaderLog(shader);
    if (!compileLog.empty()) LOGTEXT::LogInfo("%s", compileLog.c_str());
    // A failed compile leaves the earlier shader attached and the program as it was last linked.
    if (compiled != GL_TRUE) {
        glDeleteShader(shader);
        return false;
    }
    // Only this instance's earlier shader is detached. The new shader replaces it even if the link
    // below fails.
    if (m_shader != 0) {
        glDetachShader(program, m_shader);
        glDeleteShader(m_shader);
    }
    m_shader = shader;
    glAttachShader(program, shader);
    glLinkProgram(program);
    // A relink can move uniforms, so cached locations are no longer valid.
    m_locations.clear();

    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    const std::string linkLog = ProgramLog(program);
    if (!linkLog.empty()) LOGTEXT::LogInfo("%s", linkLog.c_str());
    return linked == GL_TRUE;
}

void GlslProgram::Begin() { glUseProgram(Handle()); }

void GlslProgram::End() { glUseProgram(0); }

// Binds the program as a side effect, so the setters' glUniform calls reach it without Begin, and
// it stays bound. Names not found are not cached and are queried again on each call.
int GlslProgram::Location(const char* name) {
    const GLuint program = Handle();
    glUseProgram(program);
    auto it = m_locations.find(name);
    if (it != m_locations.end()) return it->second;
    const GLint location = glGetUniformLocation(program, name);
    if (location >= 0) m_locations.emplace(name, location);
    return location;
}

bool GlslProgram::SetUniformArray(const char* name, const float* values, int count) {
    const int location = Location(name);
    if (location < 0) return false;
    glUniform1fv(location, count, values);
    // glGetError also reports errors left pending by earlier, unrelated GL calls.
    return glGetError() == GL_NO_ERROR;
}

bool GlslProgram::SetUniformFloat(const char* name, float value) {
    const int location = Location(name);
    if (location < 0) return false;
    glUniform1f(location, value);
    return glGetError() == GL_NO_ERROR;
}

bool GlslProgram::SetSampler(const char* name, int unit) {
    const int location = Location(name);
    if (location < 0) return false;
    glUniform1i(location, unit);
    return glGetError() == GL_NO_ERROR;
}

bool GlslProgram::SetTexture(uint32_t texture) {
    const int location = Location("texScreen");
    if (location < 0) return false;
    // Always unit 0: texture names grow without bound and units run out
    // long before them.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(location, 0);
    if (glGetError() == GL_NO_ERROR) return true;
    // On failure the program's info log is copied into m_infoLog.
    glGetProgramInfoLog(Handle(), sizeof(m_infoLog) - 1, nullptr, m_infoLog);
    return false;
}

bool GlslProgram::SetProcType(float op) {
    // The colour slots are filled with -1.
    const float values[4] = {op, -1.0f, -1.0f, -1.0f};
    return SetUniformArray("procType", values, 4);
}

bool GlslProgram::SetProcType(int op, float r, float g, float b) {
    const float values[4] = {static_cast<float>(op), r, g, b};
    return SetUniformArray("procType", values, 4);
}

bool GlslProgram::SetTransparentValue(uint32_t texture, float alpha) {
    if (!SetTexture(texture)) return false;
    return SetUniformFloat("transparent_value", alpha);
}

bool GlslProgram::SetGlobalColorRatio(float r, float g, float b, bool curvesOn) {
    // The fourth component is 1.1 when curvesOn is set and 0 otherwise.
    const float values[4] = {r, g, b, curvesOn ? 1.1f : 0.0f};
    return SetUniformArray("fGlobalColorRatio", values, 4);
}

bool GlslProgram::SetEdgeParam(float r, float g, float b) {
    const float values[3] = {r, g, b};
    return SetUniformArray("edgeParam", values, 3);
}

bool GlslProgram::SetEdgePos(const float values[40]) { return SetUniformArray("edgePos", values, 40); }

bool GlslProgram::SetColorLookup(uint32_t texture, int row, int rows) {
    const int sampler = Location("stepColor");
    const int rowLocation = Location("stepRow");
    // A non-positive row count is rejected before it is used as a divisor below.
    if (sampler < 0 || rowLocation < 0 || rows <= 0) return false;
    glActiveTexture(GL_TEXTURE0 + kLookupUnit);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Unit 0 is made active again so that later texture binds, such as SetTexture's, go to unit 0.
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(sampler, kLookupUnit);
    // Samples the centre of the chosen texel row: row 2 of 8 gives 2.5 / 8 = 0.3125.
    glUniform1f(rowLocation, (static_cast<float>(row) + 0.5f) / static_cast<float>(rows));
    return glGetError() == GL_NO_ERROR;
}

void GlslProgram::Release() {
    if (m_shader != 0) {
        glDeleteShader(m_shader);
        m_shader = 0;
    }
    // On a default instance this deletes the program every default instance shares; the next load
    // creates a new one.
    if (m_ownsProgram) {
        if (m_ownProgram != 0) glDeleteProgram(m_ownProgram);
        m_ownProgram = 0;
    } else if (g_program != 0) {
        glDeleteProgram(g_program);
        g_program = 0;
    }
    m_locations.clear();
}
