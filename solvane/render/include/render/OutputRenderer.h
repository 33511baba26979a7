// The GL state of the display server's output and the code that draws one
// frame: the scene pass draws every channel's part of the stage into an
// off-screen frame buffer; the output pass draws every channel's warp mesh
// into the window's back buffer, textured with the scene and blended by the
// output program; calibration overlays follow. Render thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CMediaManager;
class GlslProgram;
class IMedia;
class MediaBaseClass;
class PictureTextureMaker;
struct MediaTexture;

class COutputRenderer {
public:
    static constexpr int kDisplayLists = 32;
    // Side of the squares of the output in which the blend factors are
    // multiplied in when any of them is not 1.
    static constexpr int kFactorTile = 32;

    COutputRenderer();
    explicit COutputRenderer(CMediaManager* core);
    virtual ~COutputRenderer();
    COutputRenderer(const COutputRenderer&) = delete;
    COutputRenderer& operator=(const COutputRenderer&) = delete;

    // The core whose channels, media and render state the frame draws.
    // Without one a frame is only cleared.
    void SetCore(CMediaManager* core) { m_pCore = core; }
    CMediaManager* Core() const { return m_pCore; }

    // Builds the GL objects for a width x height output with the context
    // current. False (after the log line "create shader program failed")
    // when the output program cannot be made: the output cannot run then.
    bool InitGL(int32_t width, int32_t height);
    // Deletes the GL objects of InitGL except the output program.
    void ReleaseGL();
    // Deletes the output program (with the context current).
    void ReleaseProgram();
    // Draws one frame for the given eye (0 left, 1 right).
    virtual bool RenderOutput(int32_t eye);
    // Whether something the frame shows moves with time, so that every frame
    // differs from the last: a running timeline, a playing video or capture,
    // the desktop capture, the matting badge, the adjustment patterns, the
    // frame rate title.
    bool PictureMoves();
    // The scene pass into the scene frame buffer.
    void RenderScene(int32_t eye);
    // Uploads new frames of the media objects into their textures.
    void SyncTextures();
    // Where the textures of shared still pictures are made, beside the
    // render loop (null: on the render thread, at the frame that first
    // shows the picture). Set before frames are drawn; render thread.
    void SetPictureTextureMaker(PictureTextureMaker* maker);
    // One display list per channel from its warp mesh.
    void BuildDisplayLists();
    // Swap interval 1 or 0 through the output window; false when unavailable.
    bool SetVerticalSync(bool on);

    // Axis-aligned quad with the stage's texture corners as coordinates.
    void DrawTexturedQuad(float x0, float y0, float x1, float y1, uint32_t texture);
    // Quad of four corners (bottom-left, bottom-right, top-right, top-left)
    // and their texture coordinates.
    void DrawTexturedQuad4(const float corners[4][2], const float tex[4][2], uint32_t texture);

    // Applies a media object's special actions for the timeline time before
    // it is drawn (the core's evaluation unless replaced; none: nothing).
    using SpecialActionFn = std::function<void(IMedia*, double)>;
    void SetSpecialActionHook(SpecialActionFn fn) { m_applySpecialActions = std::move(fn); }

    GlslProgram* Program() { return m_program.get(); }
    uint32_t SceneColorTexture() const { return m_nColorTexture; }
    uint32_t FrameBuffer() const { return m_nFrameBuffer; }
    uint32_t DisplayList(int i) const { return (i >= 0 && i < kDisplayLists) ? m_lists[i] : 0; }

    // Fragment text used instead of the compiled-in program (empty: the
    // compiled-in one).
    std::string m_strShaderText;
    uint32_t m_lists[kDisplayLists] = {};
    bool m_bRebuildLists = false;
    uint32_t m_nLookupTexture = 0;      // per-level colour lookups, a row per channel slot
    uint32_t m_nLookupUploads = 0;      // rows uploaded so far
    // Ratio times blend factor of every output pixel, drawn when the
    // channels change (through its own frame buffer with a depth buffer,
    // as the output pass draws) and multiplied into the output after its
    // channels are drawn.
    uint32_t m_nFactorTexture = 0;
    uint32_t m_nFactorFrameBuffer = 0;
    uint32_t m_nFactorDepth = 0;
    uint32_t m_nFactorPasses = 0;       // times the factors were drawn
    // The same pass counts the mesh fragments of every pixel: when no pixel
    // gets two (no fold, no channels over each other) and every fragment
    // passes against the cleared depth, the depth test decides nothing and
    // a frame draws the meshes without it.
    bool m_bMeshesDepthFree = false;
    uint32_t m_nDepthFreeFrames = 0;    // frames drawn without the depth test
    // Draws every frame's meshes with the depth test as before (for
    // comparing the two).
    bool m_bMeshDepthAlways = false;
    uint32_t m_nFrameBuffer = 0;
    uint32_t m_nColorTexture = 0;
    uint32_t m_nDepthTexture = 0;       // the scene pass needs no depth buffer: stays 0
    int32_t m_nSceneWidth = 1024;
    int32_t m_nSceneHeight = 1024;
    std::string m_strFilePath;          // deleted with the renderer when set
    std::vector<uint8_t> m_readBack;    // control-point markers
    int32_t m_nStereoGranted = 0;

private:
    void ClearOnly();
    void DeletePendingTextures();
    // With the object's lock held: uploads a ready frame; recreate forces a
    // new texture.
    bool UploadLocked(MediaBaseClass& media, bool recreate);
    // Brings row `row` of the lookup texture to the channel's lookup when it
    // differs from what was uploaded last.
    void UpdateLookupRow(int row, const uint8_t lookup[256][3]);
    // Compiles the single-pass variants of the output program; without them
    // every pass draws with the whole program.
    void LoadPassPrograms();
    void ReleasePassPrograms();
    // Draws the blend factors when the channels that shape them changed,
    // and finds where they are not 1.
    void UpdateBlendFactors(const class CChannelLayout& layout, size_t count);
    // Whether channel `ch` is drawn plainly with its factors multiplied in.
    bool UsesBlendFactors(const class OutputChannel& ch) const;
    // Multiplies the back buffer by the factors where they are not 1.
    void MultiplyBlendFactors();
    void DrawMarkers(int32_t channelWidth, int32_t channelHeight, const class OutputChannel& ch);
    // The ways of drawing a video done once already (1 plain, 2 blended).
    int m_nVideoWarm = 0;

    CMediaManager* m_pCore = nullptr;
    std::unique_ptr<GlslProgram> m_program;
    std::unique_ptr<GlslProgram> m_sceneProgram;    // the scene pass
    std::unique_ptr<GlslProgram> m_factorProgram;   // the blend factors
    std::unique_ptr<GlslProgram> m_solidProgram;    // the scene's solid colour
    std::unique_ptr<GlslProgram> m_plainProgram;    // a texture as it is
    std::unique_ptr<GlslProgram> m_videoProgram;    // a planar video picture, converted
    struct FactorRect {
        int32_t x0, y0, x1, y1;                     // output pixels, y from the bottom
    };
    std::vector<FactorRect> m_factorRects;          // where some factor is not 1
    std::vector<uint8_t> m_factorPixels;            // read back once per change
    std::vector<uint32_t> m_factorKey;              // what the factors were drawn from
    bool m_factorsValid = false;
    uint32_t m_nListsBuilt = 0;                     // display list builds so far
    SpecialActionFn m_applySpecialActions;
    double m_texCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};  // bottom-left, bottom-right, top-right, top-left
    float m_fMattingOffset = -1.0f;
    uint8_t m_lookupRows[kDisplayLists][256][3] = {};
    bool m_lookupLoaded[kDisplayLists] = {};
    std::shared_ptr<std::mutex> m_pendingLock;
    std::shared_ptr<std::vector<uint32_t>> m_pending;   // texture names of media that died
};

// A new texture name, bound as the 2-D texture, sampled as every frame
// texture is: the nearest texel, clamped to a border that is opaque black
// unless the picture brings its own alpha.
// Made on any context that shares the output's.
uint32_t NewFrameTextureName(bool opaque);

// Texture operations on a media object's texture record; render thread, the
// output's context current. An opaque frame (every 24-bit one) samples as
// opaque black outside its edges, as a 3-component texture does.
void CreateFrameTexture(MediaTexture& tex, int32_t width, int32_t height, uint32_t format, const uint8_t* pixels,
                        int32_t stride, bool opaque = false);
void UploadFrameTexture(MediaTexture& tex, const uint8_t* pixels, int32_t stride);
void ReleaseFrameTexture(MediaTexture& tex);

// A media object's ready frame into its texture, made again when the frame's
// shape changed or `recreate`; the caller holds the media lock. False when
// no frame was ready or it was not whole.
bool UploadMediaFrameLocked(MediaBaseClass& media, bool recreate);
// The same, taking the media lock itself. A video's frame is copied into its
// texture off the lock (the frame is lent to the render thread meanwhile), so
// a decoder handing over its next frame does not wait for the copy. taken, if
// given, is called under the lock as soon as the frame is taken, before the
// copy.
// holdPicture: a jump holds the wall's picture; a frame not of the place the
// media was sent to (a seek on its way, or one a newer command superseded)
// is taken and not shown, so that the texture keeps the picture held.
bool UploadMediaFrame(MediaBaseClass& media, bool recreate, const std::function<void()>& taken = {},
                      bool holdPicture = false);

// Planar video frames (see PlaneRing): switched on when this GL can keep
// mapped buffers and read them from a shader; the current context's limit on
// a buffer texture bounds the pictures taken so. Render thread.
bool EnablePlanarVideo();
// Deletes the plane rings that media gave up, once nobody writes them.
void SweepPlaneRings();
// A planar frame's Y'CbCr-to-RGB conversion for the shader: the levels
// (level / 255) minus `offset`, times the column-major `matrix`, give red,
// green and blue. matrix: av::ColourMatrix.
void YuvToRgb(int32_t matrix, bool fullRange, float out[9], float offset[3]);
// Binds a planar frame's shown picture (luma on unit 0, chroma on
// kChromaUnit) and sets the planar video program's uniforms (the program in
// use); UnbindPlanes undoes the binding.
inline constexpr int kChromaUnit = 2;
void SetPlaneUniforms(uint32_t program, const MediaTexture& tex);
void UnbindPlanes();
