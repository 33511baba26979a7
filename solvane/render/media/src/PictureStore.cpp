#include "media/PictureStore.h"
#include "media/ReadyTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/MediaMemory.h"
#include "util/Util.h"

namespace {

std::atomic<int32_t> g_textureSide{0};

// What making a texture takes on an idle PC, in seconds a pixel: learnt
// from the last one made, or a software driver's before any.
std::atomic<double> g_textureSecondsPerPixel{40e-9};

// The decodes whose slowness is remembered.
constexpr size_t kSlownessKept = 8;
// Files whose facts or times are remembered: past this the maps start over.
constexpr size_t kFilesRemembered = 4096;

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using readytime::Crowding;

// Tests hold the decoder still until this file exists, to see what a
// decode that outlasts its deadline does without racing a clock.
void WaitForTestGate() {
    static const char* gate = std::getenv("SV_PICTURE_GATE");
    if (!gate || !*gate) return;
    for (int i = 0; i < 6000 && access(gate, F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::map<std::string, std::weak_ptr<SharedPicture>>& Held() {
    static auto* held = new std::map<std::string, std::weak_ptr<SharedPicture>>;
    return *held;
}

// The file as it is now: a file written again is another file.
std::string FileKey(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

// Whether the open file (of st) is a picture the store takes, from its
// header, read through a small window: a command that loads a picture
// allocates nothing of the file's size, and so never waits for the
// process's address-space lock, which a thread freeing a decoded picture
// holds for seconds on a starved PC. "" when taken, else why not.
std::string HeaderRefusal(int fd, const struct stat& st, int32_t side, platform::PictureHeader& header) {
    if (st.st_size <= 0 || static_cast<uint64_t>(st.st_size) > platform::kMaxPictureFileBytes)
        return "not a readable file within the picture file bound";
    if (!platform::ReadPictureFileHeader(fd, static_cast<size_t>(st.st_size), header))
        return "no picture of a known format";
    const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
    if (!platform::PictureDecodeAllowed(header)) return "picture of " + size + " past the picture bounds";
    if (side > 0 && (header.width > side || header.height > side))
        return "picture of " + size + " past the GL texture limit of " + std::to_string(side);
    return {};
}

// The bytes of the file at `path` while it is still the file a load checked
// (`fileKey`): read by the decoder, not by the load. "" when read, else why
// not.
std::string ReadKeyedFile(const std::string& path, const std::string& fileKey, std::vector<uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    std::string why;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || FileKey(st) != fileKey)
        why = "the file changed before its decode";
    else if (!platform::ReadPictureBytes(fd, bytes))
        why = "the file could not be read";
    if (fd >= 0) ::close(fd);
    return why;
}

// Decoded pictures are given back to the system on a thread of their own.
// Unmapping a wall-sized picture holds the address-space lock while its
// pages are freed; done by whoever let go of it last (a command closing a
// media, the render loop under the media lock), that thread would hold up
// the commands and the wall meanwhile.
class PictureRelease {
public:
    static PictureRelease& Instance() {
        static PictureRelease* release = new PictureRelease;  // lives as long as the process
        return *release;
    }
    void Later(const platform::PictureBits* bits) {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(bits);
        }
        m_wake.notify_one();
    }

private:
    PictureRelease() {
        std::thread([this] { Run(); }).detach();
    }
    void Run() {
        for (;;) {
            std::vector<const platform::PictureBits*> queue;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                queue.swap(m_queue);
            }
            for (const platform::PictureBits* bits : queue) delete bits;
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<const platform::PictureBits*> m_queue;
};

}  // namespace

// ------------------------------------------------------- SharedPicture ----

SharedPicture::~SharedPicture() {
    if (m_keptCounted) mediamemory::NoteKept(-m_bytes);
    PictureStore::Instance().Forget(*this);
}

bool SharedPicture::Failed() {
    std::lock_guard lock(m_lock);
    return m_done && !m_bits;
}

void SharedPicture::AddUser() {
    std::lock_guard lock(m_lock);
    if (m_users++ == 0 && m_keptCounted) {
        m_keptCounted = false;
        mediamemory::NoteKept(-m_bytes);
    }
}

void SharedPicture::RemoveUser() {
    std::lock_guard lock(m_lock);
    if (m_users > 0 && --m_users == 0 && !m_keptCounted) {
        m_keptCounted = true;
        mediamemory::NoteKept(m_bytes);
    }
}

bool SharedPicture::WaitFor(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_lock);
    return m_ended.wait_for(lock, deadline, [&] { return m_done; });
}

std::shared_ptr<const platform::PictureBits> SharedPicture::Bits() {
    std::lock_guard lock(m_lock);
    return m_bits;
}

void SharedPicture::WhenEnded(Ready ready) {
    std::unique_lock lock(m_lock);
    if (!m_done) {
        m_waiting.push_back(std::move(ready));
        return;
    }
    const auto bits = m_bits;
    lock.unlock();
    ready(bits);
}

void SharedPicture::End(std::shared_ptr<const platform::PictureBits> bits) {
    std::vector<Ready> waiting;
    {
        std::lock_guard lock(m_lock);
        m_done = true;
        m_bits = bits;
        waiting.swap(m_waiting);
    }
    m_ended.notify_all();
    for (Ready& r : waiting) r(bits);
}

// -------------------------------------------------------- PictureStore ----

void PictureStore::StartThreads() {
    platform::StartPictureDecoders();
    PictureRelease::Instance();
}

PictureStore& PictureStore::Instance() {
    // Never destroyed: pictures may be let go at exit after statics end.
    static auto* store = new PictureStore;
    return *store;
}

int64_t PictureStore::MaxHeldBytes() { return mediamemory::Limit(); }

void PictureStore::SetTextureSideLimit(int32_t side) { g_textureSide = side; }
int32_t PictureStore::TextureSideLimit() { return g_textureSide; }

int64_t PictureStore::HeldBytes() {
    std::lock_guard lock(m_lock);
    return m_heldBytes;
}

int64_t PictureStore::DecodesQueued() {
    std::lock_guard lock(m_lock);
    return m_queued;
}

void PictureStore::Forget(const SharedPicture& picture) {
    std::lock_guard lock(m_lock);
    m_heldBytes -= picture.m_bytes + picture.m_fileBytes;
    mediamemory::ReleasePictures(picture.m_bytes + picture.m_fileBytes);
    auto& held = Held();
    auto it = held.find(picture.m_key);
    if (it != held.end() && it->second.expired()) held.erase(it);
}

void PictureStore::FileFreed(SharedPicture& picture) {
    std::lock_guard lock(m_lock);
    m_heldBytes -= picture.m_fileBytes;
    mediamemory::ReleasePictures(picture.m_fileBytes);
    picture.m_fileBytes = 0;
}

bool PictureStore::Probe(const std::string& path, std::string* why, PictureFacts* facts) {
    auto refuse = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse("no such file");
    }
    const int32_t side = TextureSideLimit();
    const std::string identity = FileKey(st) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
                                 std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(side);
    {
        std::lock_guard lock(m_lock);
        const auto known = m_probed.find(identity);
        if (known != m_probed.end()) {
            ::close(fd);
            if (facts) *facts = known->second.facts;
            return known->second.why.empty() ? true : refuse(known->second.why);
        }
    }
    platform::PictureHeader header;
    const std::string found = HeaderRefusal(fd, st, side, header);
    ::close(fd);
    const PictureFacts learnt{header.format, header.width, header.height, static_cast<int64_t>(st.st_size)};
    {
        std::lock_guard lock(m_lock);
        // Bounded: a peer naming ever new files only makes the map start over.
        if (m_probed.size() >= kFilesRemembered) m_probed.clear();
        m_probed[identity] = {found, learnt};
    }
    if (facts) *facts = learnt;
    return found.empty() ? true : refuse(found);
}

double PictureStore::DecodeSecondsFromSize(const PictureFacts& facts) {
    // A decoder's work grows with the pixels it writes and with the bytes
    // it reads (a PNG of noise takes about twice one of flat colour).
    const double pixels = static_cast<double>(std::max<int64_t>(facts.width, 0) * std::max<int64_t>(facts.height, 0));
    const double perPixel = facts.format == platform::PictureFormat::Bmp ? 5e-9 : 40e-9;
    return pixels * perPixel + static_cast<double>(std::max<int64_t>(facts.fileBytes, 0)) * 25e-9;
}

void PictureStore::NoteTextureMade(int64_t pixels, double seconds) {
    if (pixels <= 0 || !(seconds >= 0.0)) return;
    // Small textures tell nothing of the large: what making one costs
    // besides its pixels would count a pixel many times over.
    if (pixels < 1'000'000) return;
    g_textureSecondsPerPixel = std::max(seconds / Crowding() / static_cast<double>(pixels), 5e-9);
}

double PictureStore::ReadySeconds(const std::string& path, const PictureFacts& facts) {
    const double pixels = static_cast<double>(std::max<int64_t>(facts.width, 0) * std::max<int64_t>(facts.height, 0));
    const double texture = pixels * g_textureSecondsPerPixel.load();
    std::weak_ptr<SharedPicture> last;
    double decode = 0.0;
    {
        std::lock_guard lock(m_lock);
        const auto known = m_learnt.find(path);
        if (known != m_learnt.end() && known->second.decodeSeconds > 0.0) {
            decode = known->second.decodeSeconds;
        } else {
            const double slowness =
                m_slowness.empty() ? 1.0 : *std::max_element(m_slowness.begin(), m_slowness.end());
            decode = DecodeSecondsFromSize(facts) * slowness;
        }
        if (known != m_learnt.end()) last = known->second.picture;
    }
    // Held decoded (kept, or shown by another media): no decode to wait for.
    // Looked at off the lock, since the last hold of it may go here.
    if (const auto picture = last.lock(); picture && picture->Bits()) decode = 0.0;
    return readytime::Bound(decode + texture);
}

std::shared_ptr<SharedPicture> PictureStore::Acquire(const std::string& path, bool forceBgr, std::string* why,
                                                     bool atOnce, bool* noRoom) {
    if (noRoom) *noRoom = false;
    auto refuse = [&](const std::string& reason) -> std::shared_ptr<SharedPicture> {
        if (why) *why = reason;
        return nullptr;
    };
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse("no such file");
    }
    const std::string fileKey = FileKey(st);
    const std::string key = fileKey + (forceBgr ? ":bgr" : ":any");
    {
        std::lock_guard lock(m_lock);
        auto it = Held().find(key);
        if (it != Held().end())
            if (auto shared = it->second.lock()) {
                ::close(fd);
                return shared;
            }
    }
    platform::PictureHeader header;
    const std::string refusal = HeaderRefusal(fd, st, TextureSideLimit(), header);
    ::close(fd);
    if (!refusal.empty()) return refuse(refusal);
    // The decoded picture and its texture, each at most 4 bytes a pixel;
    // and the file until its decode ends.
    const int64_t cost = header.width * header.height * 8;
    const int64_t fileBytes = static_cast<int64_t>(st.st_size);
    const PictureFacts facts{header.format, header.width, header.height, fileBytes};
    // Pictures only kept for later give their room first (without this
    // store's lock: letting them go comes back here).
    mediamemory::MakeRoom(cost + fileBytes);

    std::shared_ptr<SharedPicture> picture;
    {
        std::lock_guard lock(m_lock);
        // Asked for meanwhile by another thread.
        auto it = Held().find(key);
        if (it != Held().end())
            if (auto shared = it->second.lock()) return shared;
        // One budget with the open clips: what the pictures may take is
        // what the clips open now leave.
        std::string over;
        if (!mediamemory::TryChargePictures(cost + fileBytes, &over)) {
            if (noRoom) *noRoom = true;
            return refuse(over);
        }
        picture.reset(new SharedPicture(path, cost));
        picture->m_key = key;
        picture->m_fileBytes = fileBytes;
        m_heldBytes += cost + fileBytes;
        ++m_queued;
        Held()[key] = picture;
        if (m_learnt.size() >= kFilesRemembered && !m_learnt.count(path)) m_learnt.clear();
        m_learnt[path].picture = picture;
    }
    LOGTEXT::LogDebug("picture decode queued: %s", path.c_str());
    std::weak_ptr<SharedPicture> weak = picture;
    const int64_t pixels = header.width * header.height;
    platform::RunOnPictureDecoder([weak, forceBgr, facts, fileKey] {
        // A picture no media holds any longer is not decoded.
        const std::shared_ptr<SharedPicture> self = weak.lock();
        if (!self) return;
        WaitForTestGate();
        // The file is read here, once its turn has come, and only while it
        // is still the file the load checked.
        std::vector<uint8_t> file;
        std::string why = ReadKeyedFile(self->Path(), fileKey, file);
        const bool read = why.empty();
        platform::PictureBits decoded;
        const auto started = std::chrono::steady_clock::now();
        bool ok = read && platform::DecodePictureData(file.data(), file.size(), decoded, forceBgr, &why);
        const double took = Since(started);
        // Charged for the size its load read: a picture larger now was
        // written again in place meanwhile.
        if (ok && (decoded.width > facts.width || decoded.height > facts.height)) {
            ok = false;
            why = "the file changed before its decode";
        }
        std::vector<uint8_t>().swap(file);
        PictureStore::Instance().FileFreed(*self);
        std::shared_ptr<const platform::PictureBits> bits;
        if (ok)
            bits.reset(new platform::PictureBits(std::move(decoded)),
                       [](const platform::PictureBits* p) { PictureRelease::Instance().Later(p); });
        if (ok) PictureStore::Instance().DecodeTook(self->Path(), facts, took);
        if (!ok && !why.empty())
            LOGTEXT::LogError("picture refused: %s: %s", self->Path().c_str(), why.c_str());
        else if (!ok)
            LOGTEXT::LogError("picture does not decode: %s", self->Path().c_str());
        self->End(std::move(bits));
    }, pixels, atOnce);
    return picture;
}

void PictureStore::DecodeTook(const std::string& path, const PictureFacts& facts, double seconds) {
    const double crowding = Crowding();
    LOGTEXT::LogDebug("picture decoded in %.3f s (%.1f threads a processor): %s", seconds, crowding, path.c_str());
    const double idle = seconds / crowding;
    std::lock_guard lock(m_lock);
    auto known = m_learnt.find(path);
    if (known != m_learnt.end()) known->second.decodeSeconds = idle;
    const double expected = DecodeSecondsFromSize(facts);
    // Small pictures say little of how slow a large one will be.
    if (expected < 0.05) return;
    m_slowness.push_back(std::max(idle / expected, 1.0));
    if (m_slowness.size() > kSlownessKept) m_slowness.erase(m_slowness.begin());
}
