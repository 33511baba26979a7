// The shared pictures: one decode and one copy per file, however many media
// show it, and a memory bound over all the files held.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "media/PictureStore.h"
#include "media/Pictures.h"
#include "support/HostilePictures.h"
#include "support/support.h"

namespace {

// Holds the decoder thread until let go, so what is queued meanwhile stays
// undecoded whatever the machine's speed. The decoder may reach the hold
// only after it was let go and destroyed: what it waits on is shared.
class DecoderHold {
public:
    DecoderHold() {
        platform::RunOnPictureDecoder([state = m_state] {
            std::unique_lock lock(state->lock);
            state->wake.wait(lock, [&] { return state->free; });
        });
    }
    ~DecoderHold() { Release(); }
    void Release() {
        {
            std::lock_guard lock(m_state->lock);
            m_state->free = true;
        }
        m_state->wake.notify_all();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        bool free = false;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

std::string Write(const testsupport::TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = dir.str() + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(PictureStore, LoadsOfOneFileShareOneDecodedPicture) {
    testsupport::TempDir dir;
    const std::string path = Write(dir, "shared.jpg", testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 32)));
    PictureStore& store = PictureStore::Instance();
    const int64_t queued = store.DecodesQueued();
    BMP a, b;
    ASSERT_TRUE(a.LoadResource(path, 0, 0, -1));
    ASSERT_TRUE(b.LoadResource(path, 1, 0, -1));
    EXPECT_EQ(store.DecodesQueued(), queued + 1);
    ASSERT_TRUE(a.m_bFrameReady && b.m_bFrameReady);
    EXPECT_EQ(a.m_pFrame, b.m_pFrame);
    EXPECT_EQ(a.m_nWidth, 64);
    // Painting regions on one leaves the other's rows alone.
    auto lock = a.LockMedia();
    FillRegion green;
    green.color[1] = 255;
    green.x1 = green.y1 = 1.0f;
    a.FillRegionsLocked({green});
    EXPECT_NE(a.m_pFrame, b.m_pFrame);
}

// The file as it is now: written again, it is another picture.
TEST(PictureStore, AFileWrittenAgainIsDecodedAgain) {
    testsupport::TempDir dir;
    const std::string path = Write(dir, "p.jpg", testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 32)));
    BMP a;
    ASSERT_TRUE(a.LoadResource(path, 0, 0, -1));
    std::remove(path.c_str());
    Write(dir, "p.jpg", testsupport::pictures::QtEncoded("jpeg", false, QSize(32, 16)));
    BMP b;
    ASSERT_TRUE(b.LoadResource(path, 0, 0, -1));
    EXPECT_EQ(b.m_nWidth, 32);
    EXPECT_EQ(a.m_nWidth, 64);
}

// A load reads the file's header only and its decode reads the file: a
// file replaced or written again in between is not decoded, neither as
// the picture its load checked (the bytes are gone) nor as the new one
// (its size was never checked against the bounds); its load of the new
// file is another picture.
TEST(PictureStore, AFileWrittenAgainBeforeItsDecodeIsNotDecoded) {
    testsupport::TempDir dir;
    const std::string first = testsupport::pictures::QtEncoded("jpeg", false, QSize(64, 32));
    const std::string second = testsupport::pictures::QtEncoded("jpeg", false, QSize(128, 64));
    const std::pair<const char*, bool> cases[] = {{"replaced", true}, {"written again in place", false}};
    for (const auto& [what, replaced] : cases) {
        SCOPED_TRACE(what);
        const std::string path = Write(dir, std::string(what) + ".jpg", first);
        PictureStore& store = PictureStore::Instance();
        std::shared_ptr<SharedPicture> p;
        {
            DecoderHold hold;
            p = store.Acquire(path, false);
            ASSERT_NE(p, nullptr);
            if (replaced) std::remove(path.c_str());
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(second.data(), static_cast<std::streamsize>(second.size()));
        }
        ASSERT_TRUE(p->WaitFor(std::chrono::seconds(60)));
        EXPECT_EQ(p->Bits(), nullptr);
        EXPECT_TRUE(p->Failed());
        BMP again;
        ASSERT_TRUE(again.LoadResource(path, 0, 0, -1));
        EXPECT_EQ(again.m_nWidth, 128);
    }
}

// Files past the memory bound are refused before any decode; pictures let
// go give their room back; the same file again costs nothing more.
TEST(PictureStore, PicturesPastTheMemoryBoundAreRefused) {
    testsupport::TempDir dir;
    // Each claims a whole 8K stage twice over (66 million pixels), in 2 MB.
    const std::string bytes = testsupport::PngOfZeros(7680, 8640);
    // The picture and its texture, and the file while it waits.
    const int64_t each = int64_t{7680} * 8640 * 8 + static_cast<int64_t>(bytes.size());
    PictureStore& store = PictureStore::Instance();
    const int64_t before = store.HeldBytes();
    const int fit = static_cast<int>((PictureStore::MaxHeldBytes() - before) / each);
    ASSERT_GE(fit, 4) << "the bound holds fewer than four stills of a whole stage";
    DecoderHold hold;
    std::vector<std::shared_ptr<SharedPicture>> held;
    for (int i = 0; i < fit; ++i) {
        const std::string path = Write(dir, "stage" + std::to_string(i) + ".png", bytes);
        auto p = store.Acquire(path, false);
        ASSERT_NE(p, nullptr) << i;
        held.push_back(p);
        EXPECT_EQ(store.Acquire(path, false), p);
    }
    EXPECT_EQ(store.HeldBytes(), before + fit * each);
    const std::string past = Write(dir, "past.png", bytes);
    std::string why;
    EXPECT_EQ(store.Acquire(past, false, &why), nullptr);
    EXPECT_NE(why.find("media memory bound"), std::string::npos) << why;
    BMP refused;
    EXPECT_FALSE(refused.LoadResource(past, 0, 0, -1));
    held.pop_back();
    EXPECT_NE(store.Acquire(past, false), nullptr);
    held.clear();
    // Pictures no media holds any longer are never decoded.
    const int64_t queued = store.DecodesQueued();
    hold.Release();
    EXPECT_EQ(store.HeldBytes(), before);
    EXPECT_EQ(store.DecodesQueued(), queued);
}

// A file waiting for its decode is counted with its picture until the
// decode ends: a show of many large files queued behind one decode holds
// them all.
TEST(PictureStore, FilesWaitingForTheirDecodeAreCounted) {
    testsupport::TempDir dir;
    const std::string bytes = testsupport::pictures::QtEncoded("png", false, QSize(1200, 900));
    const std::string path = Write(dir, "waiting.png", bytes);
    const int64_t picture = int64_t{1200} * 900 * 8;
    PictureStore& store = PictureStore::Instance();
    const int64_t before = store.HeldBytes();
    std::shared_ptr<SharedPicture> p;
    {
        DecoderHold hold;
        p = store.Acquire(path, false);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(store.HeldBytes(), before + picture + static_cast<int64_t>(bytes.size()));
    }
    ASSERT_TRUE(p->WaitFor(std::chrono::seconds(60)));
    ASSERT_NE(p->Bits(), nullptr);
    // The decode lets the file go before it tells its end.
    EXPECT_EQ(store.HeldBytes(), before + picture);
    p.reset();
    // The decoder thread may hold the picture a moment longer.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return store.HeldBytes() == before; }, std::chrono::seconds(10)));

    // Not decoded at all: let go while waiting, the file's bytes go too.
    {
        DecoderHold hold;
        p = store.Acquire(path, false);
        ASSERT_NE(p, nullptr);
        p.reset();
        EXPECT_EQ(store.HeldBytes(), before);
    }
}

}  // namespace
