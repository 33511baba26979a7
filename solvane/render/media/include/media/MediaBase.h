// The base of every media source of the display server and its texture
// record. A producer (picture loader, decoder, grab thread) writes the frame
// under the object's media lock and raises frame-ready; the render thread
// uploads the frame into the object's texture and lowers the flag. Nothing
// here calls GL: the renderer owns every GL call, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/FrameDue.h"
#include "core/Media.h"
#include "core/RenderState.h"
#include "platform/event.h"

// Pixel formats of a frame, as the GL enums GL_BGR and GL_BGRA.
inline constexpr uint32_t kPixelFormatBGR = 0x80E0;
inline constexpr uint32_t kPixelFormatBGRA = 0x80E1;

// A planar video picture laid out in one block: the luma rows, then the
// chroma rows with Cb and Cr interleaved (whatever the decoder's layout), so
// the shader reads both with one fetch; rows tight, offsets and strides in
// bytes (plane 2 is unused). The render thread converts it to RGB as it
// draws it.
struct PlaneShape {
    int32_t layout = 0;          // av::PlaneLayout
    int32_t width = 0;
    int32_t height = 0;
    int32_t offset[3] = {};
    int32_t stride[3] = {};
    int32_t rows[3] = {};
    int32_t size = 0;            // bytes of the block
    int32_t matrix = 0;          // av::ColourMatrix
    int32_t fullRange = 0;

    // The block of a layout and size; an empty shape (size 0) for no layout
    // or a block beyond 1 GiB.
    static PlaneShape Of(int32_t layout, int32_t width, int32_t height);
    // Same layout and size: a block of the one fits the other.
    bool SameBlock(const PlaneShape& o) const {
        return layout == o.layout && width == o.width && height == o.height;
    }
};

// Where a planar video's pictures go: blocks of GPU-visible memory that the
// render thread made (and alone deletes), mapped for as long as they live,
// so that the decode side writes each picture straight into the memory the
// shader reads and the render thread copies nothing. Each slot's state is
// guarded by the owner's media lock; a producer holds the ring (shared)
// while it writes a slot off the lock, and the render thread deletes a ring
// only when nobody else holds it.
struct PlaneRing {
    static constexpr int kSlots = 4;
    enum SlotState : int32_t { kFree = 0, kWriting, kReady, kShown, kRetired };
    PlaneShape shape;
    uint8_t* memory[kSlots] = {};
    uint32_t buffer[kSlots] = {};    // GL buffer objects
    uint32_t texture[kSlots] = {};   // GL buffer textures over them: bytes (luma)
    uint32_t chroma[kSlots] = {};    // and byte pairs (Cb, Cr)
    void* fence[kSlots] = {};        // a retired slot's last draws
    int32_t state[kSlots] = {};

    // A ring no media holds any more, for the render thread to delete.
    static void Retire(std::shared_ptr<PlaneRing> ring);
    // The rings retired so far (the caller deletes those it may, and
    // retires the others again).
    static std::vector<std::shared_ptr<PlaneRing>> TakeRetired();
};

// Whether video sinks hand planar pictures over as planes (for the shader to
// convert) rather than as 32-bit rows: switched on by a renderer whose GL can
// draw them. Frames already connected keep their way until their next shape.
// maxBytes: the largest block the renderer can read.
void SetPlanarVideo(bool on, int64_t maxBytes = 0);
bool PlanarVideo();
int64_t PlanarVideoLimit();

// The texture record of one media object. The renderer creates, uploads and
// deletes the GL texture; the record only remembers what it made.
struct MediaTexture {
    uint32_t name = 0;          // GL texture name, 0 = none
    int32_t width = 0;
    int32_t height = 0;
    uint32_t format = kPixelFormatBGR;
    int32_t created = 0;
    int32_t imageDefined = 0;   // the image was specified once; later uploads replace it in place
    // The frame in it lies at the place its media was last sent to (a
    // video's seek); set from the frame's own flag as each frame is taken.
    int32_t atCue = 1;
    // Set by a producer that changed the frame's size or buffer: the render
    // thread re-creates the texture before the next upload.
    int32_t recreate = 0;
    // A planar frame: drawn from the shown slot of the ring, converted by
    // the shader with the shape's matrix and range (render thread fields,
    // but the ring itself is shared with the producer under the media lock).
    int32_t planar = 0;
    int32_t shownSlot = -1;
    PlaneShape planeShape;
    std::shared_ptr<PlaneRing> ring;

    // Where a texture name goes when its media object dies on a thread that
    // has no GL context. The renderer installs a hook that deletes the name
    // on the render thread; without one the name is forgotten.
    using ReleaseHook = std::function<void(uint32_t)>;
    static void SetReleaseHook(ReleaseHook hook);
    // Hands the name (if any) to the hook, retires the ring and clears the
    // record.
    void Forget();
};

// One solid rectangle painted into a frame by FillRegions.
using FillRegion = BackgroundRegion;

class MediaBaseClass : public IMedia {
public:
    explicit MediaBaseClass(int32_t type);
    ~MediaBaseClass() override;
    MediaBaseClass(const MediaBaseClass&) = delete;
    MediaBaseClass& operator=(const MediaBaseClass&) = delete;

    // --- the virtual operations -----------------------------------------
    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override;
    bool Close() override;
    virtual bool FillRegions(std::vector<FillRegion> regions);
    bool SetTexRect(float left, float right, float bottom, float top) override;
    bool GetTexRect(float& left, float& right, float& bottom, float& top) override;
    bool FitAspect(float left, float right, float bottom, float top) override;
    void Play() override {}
    void Stop() override {}
    void Pause() override {}
    bool SetViewRect(float a, float b, float c, float d) override;
    bool GetViewRect(float& a, float& b, float& c, float& d) override;
    bool ClockTimeMs(uint32_t&) override { return false; }
    void SetNotifyWindow(IOutputWindow*) override {}
    int32_t GraphState() const override { return m_nGraphState.load(); }
    // The render thread writes the texture record under the core's media
    // lock too, which the caller holds.
    bool ShowsItsPlace() override {
        return std::atomic_ref<int32_t>(m_texture.imageDefined).load() != 0 &&
               std::atomic_ref<int32_t>(m_texture.atCue).load() != 0;
    }
    int32_t LoadReserved() const override { return m_nReserved; }
    // Read under the media lock: a producer may be changing the frame.
    void FrameShape(int32_t& width, int32_t& height, float& aspect) override;
    // A producer's frames take this shape from now on (on its own thread,
    // before the frame is prepared); false refuses the shape, whose frames
    // are then not taken.
    virtual bool OnFrameShape(int32_t width, int32_t height) {
        (void)width;
        (void)height;
        return true;
    }

    // --- frame hand-over ------------------------------------------------
    // The media lock: guards the frame fields, the frame buffer, the
    // frame-ready flag and the texture record.
    std::unique_lock<std::mutex> LockMedia() { return std::unique_lock<std::mutex>(m_mediaLock); }
    std::mutex& MediaLock() { return m_mediaLock; }

    // With the media lock held: sets the frame's shape and makes the buffer
    // hold stride x height bytes (grown, never shrunk). A new size or a moved
    // buffer marks the texture for re-creation. False for a shape that is
    // not positive, a stride below the pixels' bytes or a size beyond 1 GiB.
    // bytesPerPixel 3 or 4; 0 takes 4 when stride / width is 4, else 3.
    bool PrepareFrameLocked(int32_t width, int32_t height, int32_t stride, int32_t bytesPerPixel = 0);
    // With the media lock held: frees the frame (and the stereo halves, the
    // render thread's spare or, once returned, its lent copy, and a planar
    // picture not yet taken), and marks the texture to be let go.
    void FreeFrameLocked();
    // With the media lock held: the frame is rows again; a planar picture
    // not yet taken is dropped.
    void DropPlanesLocked();
    // With the media lock held: a buffer of the frame's own size, filled off
    // the lock, takes the place of the frame's storage, and the storage it
    // replaced is handed back. False (nothing changed) when the frame is not
    // in its own storage or the sizes differ.
    bool SwapFrameLocked(std::vector<uint8_t>& filled);
    // With the media lock held, on the render thread: the ready frame's rows
    // for an upload off the lock. The frame's storage changes places with a
    // spare buffer of the same size, so a producer may put its next frame in
    // place meanwhile; until ReturnFrameLocked the frame buffer holds older
    // bytes. Null (nothing changed) when the frame is not in its own storage.
    const uint8_t* LendFrameLocked();
    // With the media lock held, after the upload: the lent rows become the
    // frame again unless a newer frame or another shape came meanwhile.
    void ReturnFrameLocked();
    // FillRegions with the media lock already held.
    void FillRegionsLocked(const std::vector<FillRegion>& regions);
    // The frame's pixel format from its bytes per pixel. (Judging by
    // stride / width alone would take a padded 24-bit picture of 1 to 3
    // pixels' width for 32-bit.)
    uint32_t FramePixelFormat() const;
    // The stereo choice of LoadResource: 1 picks 2 (wider than high) or 3.
    static int32_t ResolveStereo(int32_t stereo, int32_t width, int32_t height);

    // A frame waits for the upload. Setting it notes a change of the picture,
    // so the output draws the frame wherever it was handed over.
    class FrameReadyFlag {
    public:
        FrameReadyFlag& operator=(bool ready) {
            m_ready = ready;
            if (ready) core::NotePictureChange();
            return *this;
        }
        operator bool() const { return m_ready; }

    private:
        bool m_ready = false;
    };

    // --- fields (see the lock notes above) --------------------------------
    FrameReadyFlag m_bFrameReady;
    // The frame lies at the place the media was last sent to: false from a
    // video's seek until a frame of the new place is handed over.
    bool m_bFrameAtCue = true;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    float m_fAspect = 0.0f;
    int32_t m_nStride = 0;
    int32_t m_nBytesPerPixel = 3;
    int32_t m_nFrameSize = 0;
    uint8_t* m_pFrame = nullptr;          // owned unless a subclass points it at its own memory
    // Set where m_pFrame points into a picture shared with other media: its
    // rows are never written, and the renderer shares its texture too.
    std::shared_ptr<const void> m_sharedFrame;
    // The renderer could not make the texture of that picture; for want of
    // the driver's memory, which a close elsewhere may give back.
    std::atomic<bool> m_bTextureFailed{false};
    std::atomic<bool> m_bTextureNoRoom{false};
    uint8_t* m_pSecondHalf = nullptr;     // stereo: right half or the second half of the rows
    uint8_t* m_pFirstHalf = nullptr;      // stereo: left half or the first half of the rows
    int32_t m_nCapacity = 0;
    int32_t m_nReserved = 0;
    platform::Event m_stopEvent{true, false};
    std::unique_ptr<platform::Event> m_frameEvent;   // made by file video
    int32_t m_nDelivered[2] = {};
    int32_t m_nRendererPaused = 0;
    // File videos: none, being built (or taken down), built. Read by other
    // threads without the object's locks.
    std::atomic<int32_t> m_nGraphState{0};
    MediaTexture m_texture;
    // Set when the frame was freed: the render thread lets the texture go
    // (under the media list's lock, where it is drawn from) before it makes
    // or fills one again.
    bool m_bDropTexture = false;
    // A planar frame (in place of m_pFrame's rows): its shape, the ring
    // slot of the newest picture not yet taken by the render thread, or that
    // picture in m_planeStaging when it had no slot to go to.
    bool m_bPlanar = false;
    PlaneShape m_planeShape;
    int32_t m_nReadySlot = -1;
    bool m_bStagedPlanes = false;
    std::vector<uint8_t> m_planeStaging;

protected:
    // Owned storage behind m_pFrame and the stereo halves.
    std::vector<uint8_t> m_frameStore;
    std::vector<uint8_t> m_firstStore;
    std::vector<uint8_t> m_secondStore;
    // The render thread's buffer: the spare while no frame is lent, the lent
    // frame while one is.
    std::vector<uint8_t> m_lentStore;
    bool m_bLent = false;
    bool m_bDropLent = false;      // the frame was freed while lent: the lent copy goes when returned
    int32_t m_lentShape[3] = {};   // width, height, stride of the lent frame

private:
    std::mutex m_mediaLock;
};
