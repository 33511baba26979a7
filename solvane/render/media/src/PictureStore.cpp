#include "media/PictureStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/MediaMemory.h"
#include "util/Util.h"

namespace {

std::atomic<int32_t> g_textureSide{0};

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

}  // namespace

// ------------------------------------------------------- SharedPicture ----

SharedPicture::~SharedPicture() { PictureStore::Instance().Forget(*this); }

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

bool PictureStore::Probe(const std::string& path, std::string* why) {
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
    const std::string identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                                 std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                                 std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
                                 std::to_string(st.st_ctim.tv_nsec) + ":" + std::to_string(side);
    {
        std::lock_guard lock(m_lock);
        const auto known = m_probed.find(identity);
        if (known != m_probed.end()) {
            ::close(fd);
            return known->second.empty() ? true : refuse(known->second);
        }
    }
    auto found = [&] {
        std::vector<uint8_t> bytes;
        const bool read = platform::ReadPictureBytes(fd, bytes);
        ::close(fd);
        if (!read) return std::string("not a readable file within the picture file bound");
        platform::PictureHeader header;
        if (!platform::ReadPictureHeader(bytes.data(), bytes.size(), header))
            return std::string("no picture of a known format");
        if (!platform::PictureDecodeAllowed(header))
            return "picture of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " past the picture bounds";
        if (side > 0 && (header.width > side || header.height > side))
            return "picture of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                   " past the GL texture limit of " + std::to_string(side);
        return std::string();
    }();
    {
        std::lock_guard lock(m_lock);
        // Bounded: a peer naming ever new files only makes the map start over.
        if (m_probed.size() >= 4096) m_probed.clear();
        m_probed[identity] = found;
    }
    return found.empty() ? true : refuse(found);
}

std::shared_ptr<SharedPicture> PictureStore::Acquire(const std::string& path, bool forceBgr, std::string* why) {
    auto refuse = [&](const std::string& reason) -> std::shared_ptr<SharedPicture> {
        if (why) *why = reason;
        return nullptr;
    };
    // One descriptor for the key and the bytes: the file decoded is the
    // file the key names, whatever is put at the path meanwhile.
    // Non-blocking: opening a FIFO for reading would wait for a writer.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        return refuse("no such file");
    }
    // The file as it is now: a file written again is another picture.
    const std::string key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                            std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                            std::to_string(st.st_mtim.tv_nsec) + (forceBgr ? ":bgr" : ":any");
    {
        std::lock_guard lock(m_lock);
        auto it = Held().find(key);
        if (it != Held().end())
            if (auto shared = it->second.lock()) {
                ::close(fd);
                return shared;
            }
    }
    std::vector<uint8_t> bytes;
    const bool read = platform::ReadPictureBytes(fd, bytes);
    ::close(fd);
    if (!read) return refuse("not a readable file within the picture file bound");
    platform::PictureHeader header;
    if (!platform::ReadPictureHeader(bytes.data(), bytes.size(), header))
        return refuse("no picture of a known format");
    if (!platform::PictureDecodeAllowed(header))
        return refuse("picture of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                      " past the picture bounds");
    const int32_t side = TextureSideLimit();
    if (side > 0 && (header.width > side || header.height > side))
        return refuse("picture of " + std::to_string(header.width) + " x " + std::to_string(header.height) +
                      " past the GL texture limit of " + std::to_string(side));
    // The decoded picture and its texture, each at most 4 bytes a pixel;
    // and the file until its decode ends.
    const int64_t cost = header.width * header.height * 8;
    const int64_t fileBytes = static_cast<int64_t>(bytes.size());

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
        if (!mediamemory::TryChargePictures(cost + fileBytes, &over)) return refuse(over);
        picture.reset(new SharedPicture(path, cost));
        picture->m_key = key;
        picture->m_file = std::move(bytes);
        picture->m_fileBytes = fileBytes;
        m_heldBytes += cost + fileBytes;
        ++m_queued;
        Held()[key] = picture;
    }
    LOGTEXT::LogInfo("picture decode queued: %s", path.c_str());
    std::weak_ptr<SharedPicture> weak = picture;
    const int64_t pixels = header.width * header.height;
    platform::RunOnPictureDecoder([weak, forceBgr] {
        // A picture no media holds any longer is not decoded.
        const std::shared_ptr<SharedPicture> self = weak.lock();
        if (!self) return;
        std::vector<uint8_t> file;
        {
            std::lock_guard lock(self->m_lock);
            file.swap(self->m_file);
        }
        WaitForTestGate();
        auto bits = std::make_shared<platform::PictureBits>();
        std::string why;
        const bool ok = platform::DecodePictureData(file.data(), file.size(), *bits, forceBgr, &why);
        std::vector<uint8_t>().swap(file);
        PictureStore::Instance().FileFreed(*self);
        if (!ok && !why.empty())
            LOGTEXT::LogError("picture refused: %s: %s", self->Path().c_str(), why.c_str());
        else if (!ok)
            LOGTEXT::LogError("picture does not decode: %s", self->Path().c_str());
        self->End(ok ? std::shared_ptr<const platform::PictureBits>(std::move(bits)) : nullptr);
    }, pixels);
    return picture;
}
