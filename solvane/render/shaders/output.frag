uniform sampler2D texScreen;
uniform float transparent_value;
uniform float procType[4];
uniform float fGlobalColorRatio[4];
// The channel's per-level colour lookup: 256 texels a row, one row per
// channel, red, green and blue each looked up by its own level.
uniform sampler2D stepColor;
uniform float stepRow;
uniform float edgeParam[3];
uniform float edgePos[40];

// Edge blend curve before its gamma: symmetric about (0.5, 0.5), 1 past the
// end. The curve is pow(shape(x), g); the gamma goes on once for both
// directions, pow(a, g) * pow(b, g) being pow(a * b, g), and each direction
// takes one pow, not one per side and colour: a software rasteriser pays
// for every pow on every pixel of every output.
float blendShape(float x)
{
    const float p = 1.2;
    const float a = 0.5;
    if (x > 1.0)
        return 1.0;
    bool low = x < 0.5;
    float s = pow(2.0 * (low ? x : 1.0 - x), p);
    return low ? a * s : 1.0 - (1.0 - a) * s;
}

// The blend factor of each colour, from the blend coordinates the warp mesh
// carries in its vertex colour.
vec3 blendFactor()
{
    vec3 g = vec3(edgeParam[0], edgeParam[1], edgeParam[2]);
    return pow(vec3(blendShape(gl_Color.r) * blendShape(gl_Color.g)), g);
}

// A software rasteriser runs every branch of a program whichever is taken,
// so the output also compiles this text for single passes, with one of
// these defined, and then only that pass's code is in the program.
#if defined(BLEND_FACTORS)
// Ratio times blend factor of the output pass, drawn once per change of
// the channels into a texture of the output's size.
void main()
{
    gl_FragColor = vec4(blendFactor() * vec3(fGlobalColorRatio[0], fGlobalColorRatio[1], fGlobalColorRatio[2]), 1.0);
}
#elif defined(PLAIN_TEXTURE)
// The output pass of a channel whose factors are in the texture (they are
// multiplied in afterwards where they are not 1), and that multiplication.
void main()
{
    gl_FragColor = texture2D(texScreen, gl_TexCoord[0].st);
}
#elif defined(SOLID_COLOUR)
// The scene pass's solid colour.
void main()
{
    gl_FragColor = vec4(procType[1], procType[2], procType[3], 1.0);
}
#elif defined(PLANAR_VIDEO)
// The scene pass of a planar video picture: luma and chroma read from the
// picture's block (the nearest texel, as frame textures are sampled; Cb and
// Cr side by side, one fetch), their levels turned into red, green and blue
// by the clip's own matrix and range. No branches: a software rasteriser
// would run them all.
uniform samplerBuffer planes;        // the block as bytes
uniform samplerBuffer chromaPairs;   // the same block as byte pairs
uniform ivec2 planeSize;             // luma width, height
uniform ivec4 planeLayout;           // luma offset and stride (bytes), chroma offset and stride (pairs)
uniform ivec2 chromaShift;           // chroma subsampling: x, y
uniform mat3 yuvMatrix;
uniform vec3 yuvOffset;
void main()
{
    vec2 st = gl_TexCoord[0].st;
    float a = int(procType[0]) == 3 ? transparent_value : 1.0;
    int x = clamp(int(st.x * float(planeSize.x)), 0, planeSize.x - 1);
    // The block's first row is the picture's top; t = 0 is its bottom.
    int y = clamp(int((1.0 - st.y) * float(planeSize.y)), 0, planeSize.y - 1);
    float luma = texelFetch(planes, planeLayout.x + y * planeLayout.y + x).r;
    vec2 chroma = texelFetch(chromaPairs, planeLayout.z + (y >> chromaShift.y) * planeLayout.w +
                                          (x >> chromaShift.x)).rg;
    // Outside the picture: opaque black, as the frame textures' border.
    vec2 inside = step(vec2(0.0), st) * step(st, vec2(1.0));
    vec3 rgb = clamp(yuvMatrix * (vec3(luma, chroma) - yuvOffset), 0.0, 1.0) * (inside.x * inside.y);
    gl_FragColor = vec4(rgb, a);
}
#elif defined(SCENE_PASS)
// The scene pass: solid colours, pictures, transparency.
void main()
{
    int op = int(procType[0]);
    vec4 dc = texture2D(texScreen, gl_TexCoord[0].st);
    if (op == 2)
        dc = vec4(procType[1], procType[2], procType[3], 1.0);
    else if (op == 3)
        dc.a = transparent_value;
    gl_FragColor = dc;
}
#else
// The texture is read once, up front.
void main()
{
    int op = int(procType[0]);
    vec4 dc = texture2D(texScreen, gl_TexCoord[0].st);
    if (op == 10) {
        dc.rgb *= vec3(fGlobalColorRatio[0], fGlobalColorRatio[1], fGlobalColorRatio[2]);

        // Per-level colour lookup. A level read from the scene is k / 255 in
        // float, which times 255 may land a hair below k: the small bias
        // keeps it on its own entry, truncation does the rest.
        if (fGlobalColorRatio[3] > 1.0) {
            vec3 level = floor(clamp(dc.rgb, 0.0, 1.0) * 255.0 + 1.0 / 512.0);
            vec3 s = (level + 0.5) / 256.0;
            dc.r = texture2D(stepColor, vec2(s.r, stepRow)).r;
            dc.g = texture2D(stepColor, vec2(s.g, stepRow)).g;
            dc.b = texture2D(stepColor, vec2(s.b, stepRow)).b;
        }
        // Rectangle edge blend over edgePos groups 1..9 against group 0,
        // kept switched off.

        dc.rgb *= blendFactor();
        gl_FragColor = dc;
        return;
    }
    if (op == 2) {
        gl_FragColor = vec4(procType[1], procType[2], procType[3], 1.0);
        return;
    }
    if (op == 3) {
        gl_FragColor = vec4(dc.rgb, transparent_value);
        return;
    }
    if (op == 11) {
        gl_FragColor = vec4(dc.r * fGlobalColorRatio[0], dc.g * fGlobalColorRatio[1],
                            dc.b * fGlobalColorRatio[2], dc.a);
        return;
    }
    gl_FragColor = dc;
}
#endif
