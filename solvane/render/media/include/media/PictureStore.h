// Decoded still pictures, one per file, shared by every media that shows
// that file: a picture loaded forty times is decoded once and held once.
// A load reads the file's header only; the file is read and decoded on the
// process's picture decoders, the smaller pictures first and large ones on
// a thread of their own (platform/picture.h); a load that waits does so up
// to the picture deadline, and otherwise takes the picture when the decode
// ends.
//
// Everything held is counted against the media memory budget that the open
// clips share (the decoded picture and its texture, estimated from the
// header before any decode, and the file's bytes until its decode ends), so
// pictures from the show network cannot fill the render PC. A picture that
// no open media shows any more may be kept (by a closed still that is to
// show it again) while the budget has room; it is counted as kept, and goes
// when something else needs the room.
//
// The store also tells how long a picture takes to be ready (decoded and
// made a texture): from its last decode when there was one, else from its
// size, its file's size and its format, scaled by how much slower than that
// the decodes of this PC have been, and by how busy the PC is now.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/picture.h"

class SharedPicture {
public:
    using Ready = std::function<void(const std::shared_ptr<const platform::PictureBits>&)>;

    ~SharedPicture();
    // Whether the decode ended within `deadline` (at once when it had).
    bool WaitFor(std::chrono::milliseconds deadline);
    // The picture once decoded; null while decoding and when it failed.
    std::shared_ptr<const platform::PictureBits> Bits();
    // `ready` gets the picture (null when the decode failed) when the
    // decode ends, on the decoder thread; at once when it has ended.
    void WhenEnded(Ready ready);
    // What the picture counts against the memory bound.
    int64_t Bytes() const { return m_bytes; }
    const std::string& Path() const { return m_path; }
    // Whether the decode failed (false while it runs).
    bool Failed();
    // An open media shows the picture, or no longer does: without one it is
    // counted as kept (mediamemory::Kept) for as long as it lives.
    void AddUser();
    void RemoveUser();

private:
    friend class PictureStore;
    SharedPicture(std::string path, int64_t bytes) : m_path(std::move(path)), m_bytes(bytes) {}
    void End(std::shared_ptr<const platform::PictureBits> bits);

    const std::string m_path;
    const int64_t m_bytes;
    std::string m_key;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_done = false;
    std::shared_ptr<const platform::PictureBits> m_bits;
    std::vector<Ready> m_waiting;
    int64_t m_fileBytes = 0;      // counted until the decode ends (the store's lock)
    int m_users = 0;              // open media showing it (m_lock)
    bool m_keptCounted = false;   // counted as kept (m_lock)
};

// What a picture's header and file tell before any decode.
struct PictureFacts {
    platform::PictureFormat format = platform::PictureFormat::Unknown;
    int64_t width = 0;
    int64_t height = 0;
    int64_t fileBytes = 0;
};

class PictureStore {
public:
    // What pictures (decoded and textured, 8 bytes a pixel) and open clips
    // may hold together: half the PC's memory (on 16 GiB, twenty-nine stills
    // of a whole 8K stage, or a hundred and twenty-nine of 4K, with no clip
    // open). A slide show of hundreds of pictures on the timeline loads
    // whole: those beside this server's outputs, or far from the timeline's
    // time, are held closed and hold nothing.
    static int64_t MaxHeldBytes();

    static PictureStore& Instance();
    // Starts the threads that decode pictures and give them back to the
    // system. A program calls it before its first load: a load that started
    // them would make its command wait while threads are made.
    static void StartThreads();

    // The picture of the file at `path` (24-bit when forceBgr): the one held
    // for the file as it is now, or a new decode queued. Null when refused:
    // no readable picture, past a picture bound, or past the memory bound
    // (`why` says which, for the log).
    // atOnce: wanted on the wall now, its decode goes before those that are
    // not. Room is made first, from the pictures only kept, as it needs.
    // noRoom: set when the refusal was for the memory budget alone (what is
    // held now), which a later load may find room for.
    std::shared_ptr<SharedPicture> Acquire(const std::string& path, bool forceBgr, std::string* why = nullptr,
                                           bool atOnce = false, bool* noRoom = nullptr);
    // Whether the file at `path` is a picture Acquire would take, read from
    // its header alone: nothing is decoded, held or counted. `why` says why
    // not; `facts` what the header tells.
    bool Probe(const std::string& path, std::string* why = nullptr, PictureFacts* facts = nullptr);
    // How long the picture of `path` (with these facts) takes from its
    // open until it is whole on the wall, with room for a busy PC: its
    // decode (none when it is held decoded) and its texture.
    double ReadySeconds(const std::string& path, const PictureFacts& facts);
    // What a picture of these facts takes to decode on a quiet PC, before
    // any was measured here.
    static double DecodeSecondsFromSize(const PictureFacts& facts);
    // The renderer made a texture of `pixels` pixels in `seconds`.
    static void NoteTextureMade(int64_t pixels, double seconds);
    // Bytes counted now (pictures and the files waiting for their decode),
    // for tests and the log.
    int64_t HeldBytes();
    // Decodes queued since the process started.
    int64_t DecodesQueued();
    // The largest texture side of the renderer's GL driver, once known;
    // pictures with a longer side are refused. 0: not known yet.
    static void SetTextureSideLimit(int32_t side);
    static int32_t TextureSideLimit();

private:
    friend class SharedPicture;
    void Forget(const SharedPicture& picture);
    // The file's bytes are let go: no longer counted.
    void FileFreed(SharedPicture& picture);
    // A decode of the file at `path` took `seconds`.
    void DecodeTook(const std::string& path, const PictureFacts& facts, double seconds);

    std::mutex m_lock;
    // What Probe found for each file it read, by the file's identity (device,
    // inode, size, change and modification times): a show adds the same
    // stills again on every round and a wall-sized file is 100 MB to read.
    struct Probed {
        std::string why;  // "" when taken
        PictureFacts facts;
    };
    std::map<std::string, Probed> m_probed;  // by identity
    // What was learnt of each file: its last decode's time and the picture
    // decoded for it last (to tell whether it is held decoded).
    struct Learnt {
        double decodeSeconds = 0.0;  // as on an idle PC
        std::weak_ptr<SharedPicture> picture;
    };
    std::map<std::string, Learnt> m_learnt;  // by path
    // How much slower than DecodeSecondsFromSize the recent decodes were
    // (at least 1): the worst of the last few.
    std::vector<double> m_slowness;
    int64_t m_heldBytes = 0;
    int64_t m_queued = 0;
};
