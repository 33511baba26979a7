// The output program: one GLSL fragment program for every pass of the
// output, with uniform setters that cache uniform locations by name. All
// calls need the output's GL context current.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class GlslProgram {
public:
    // Creates the process-wide program object when there is none yet.
    GlslProgram();
    // A program object of its own, for one pass's variant of the output
    // program (see LoadShaderVariant); deleted by Release.
    struct OwnProgram {};
    explicit GlslProgram(OwnProgram);
    ~GlslProgram() = default;
    GlslProgram(const GlslProgram&) = delete;
    GlslProgram& operator=(const GlslProgram&) = delete;

    // Compiles the compiled-in output program and links it.
    bool LoadShaderResource();
    // Compiles the given fragment text and links it; false (with the logs
    // logged) when compiling or linking fails.
    bool LoadShaderSource(const std::string& text);
    // Compiles the output program with `define` defined ("SCENE_PASS",
    // "SOLID_COLOUR", "BLEND_FACTORS", "PLAIN_TEXTURE"): only that pass's
    // code.
    bool LoadShaderVariant(const char* define);
    // The same with a first line of its own ("#version ..."), for a variant
    // that needs a newer language than the rest.
    bool LoadShaderVariant(const char* define, const char* firstLine);

    void Begin();
    void End();

    bool SetUniformArray(const char* name, const float* values, int count);
    bool SetUniformFloat(const char* name, float value);
    // Points a sampler uniform at a texture unit.
    bool SetSampler(const char* name, int unit);
    // Binds the texture on unit 0 and points texScreen at that unit.
    bool SetTexture(uint32_t texture);

    bool SetProcType(float op);
    bool SetProcType(int op, float r, float g, float b);
    bool SetTransparentValue(uint32_t texture, float alpha);
    bool SetGlobalColorRatio(float r, float g, float b, bool curvesOn);
    bool SetEdgeParam(float r, float g, float b);
    bool SetEdgePos(const float values[40]);
    // The per-level colour lookup: row `row` of `rows` of the lookup
    // texture, bound on its own unit so the scene keeps unit 0.
    bool SetColorLookup(uint32_t texture, int row, int rows);
    static constexpr int kLookupUnit = 1;

    // Deletes the shader and the process-wide program and forgets the
    // locations.
    void Release();

    // The process-wide program object (0 when none).
    static uint32_t ProgramHandle();
    // This object's program: its own, else the process-wide one.
    uint32_t Handle() const;
    const char* InfoLog() const { return m_infoLog; }

private:
    int Location(const char* name);

    uint32_t m_shader = 0;
    bool m_ownsProgram = false;
    uint32_t m_ownProgram = 0;
    char m_infoLog[512] = {};
    std::map<std::string, int32_t> m_locations;
};
