// Jumps of the timeline on a core over a temp folder with fake media: the
// media a jump needs are opened before anything else the media life has to
// do, whoever placed how many other media, and each next one is chosen when
// a worker is free; the wall's picture is held until they are ready to draw
// (or their open fails, or the hold's time is up), with what it showed kept
// open meanwhile; and the clips a time command moves are moved without the
// lock the render loop draws with, safely against a removal meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "CommandFixture.h"
#include "core/CommandEntry.h"
#include "core/MediaMemory.h"
#include "platform/tick.h"

namespace fs = std::filesystem;

namespace {

// A fake media that counts the order in which opens begin (once armed) and
// may hold them at a gate, and that runs a hook in its seek and its close.
class OrderedMedia : public FakeMedia {
public:
    struct Shared {
        std::atomic<bool> armed{false};
        std::atomic<int> next{0};
        std::mutex gateLock;
        std::condition_variable gateChanged;
        bool gateClosed = false;
        int waiting = 0;
    };
    OrderedMedia(int32_t type, std::vector<std::string>* journal, Shared* shared)
        : FakeMedia(type, journal), shared_(shared) {}
    bool LoadResource(const std::string& path, int32_t index, int32_t reserved, int32_t stereo) override {
        if (shared_->armed) {
            openedAs = shared_->next++;
            std::unique_lock gate(shared_->gateLock);
            ++shared_->waiting;
            shared_->gateChanged.notify_all();
            // Bounded, so that a fault cannot hang the test.
            shared_->gateChanged.wait_for(gate, std::chrono::seconds(30), [&] { return !shared_->gateClosed; });
            --shared_->waiting;
        }
        return FakeMedia::LoadResource(path, index, reserved, stereo);
    }
    void SetPosition(double seconds) override {
        if (onSeek) onSeek();
        FakeMedia::SetPosition(seconds);
    }
    bool Close() override {
        if (onClose) onClose();
        return FakeMedia::Close();
    }
    std::atomic<int> openedAs{-1};  // the order its open began in; -1 none since armed
    std::function<void()> onSeek;
    std::function<void()> onClose;

private:
    Shared* shared_;
};

class OrderedFactory : public IMediaFactory {
public:
    std::unique_ptr<IMedia> CreateMedia(int32_t type) override {
        return std::make_unique<OrderedMedia>(type, &journal, &shared);
    }
    void CloseGate() {
        std::lock_guard gate(shared.gateLock);
        shared.gateClosed = true;
    }
    void OpenGate() {
        std::lock_guard gate(shared.gateLock);
        shared.gateClosed = false;
        shared.gateChanged.notify_all();
    }
    bool Waiting(int n, std::chrono::seconds deadline = std::chrono::seconds(30)) {
        std::unique_lock gate(shared.gateLock);
        return shared.gateChanged.wait_for(gate, deadline, [&] { return shared.waiting >= n; });
    }
    OrderedMedia::Shared shared;
    std::vector<std::string> journal;
};

struct Rect {
    int32_t left, top, right, bottom;
};
// On the first output (1920 x 1080), all of it, and a corner of it.
constexpr Rect kWholeOutput{0, 0, 1920, 1080};
constexpr Rect kCorner{0, 0, 32, 18};

class MediaJumps : public CommandFixture {
protected:
    void SetUp() override {
        CommandFixture::SetUp();
        platform::SetTickSource(&ticks);
        CoreServices services;
        services.output = &output;
        services.media = &factory;
        services.system = &system;
        core->SetServices(services);
        SetTwoChannelWorld();
        folder = (fs::path(dir.str()) / "media").string();
        fs::create_directories(folder);
        ASSERT_TRUE(core->SetMediaFolder(folder));
        std::ofstream(fs::path(folder) / "a.mp4") << "x";
        std::ofstream(fs::path(folder) / "p.jpg") << "x";
        core->m_nStopSettleMs = core->m_nSeekSettleMs = core->m_nUpdateSettleMs = 0;
    }
    void TearDown() override {
        factory.OpenGate();
        core->StopMediaLifeThread();
        CommandFixture::TearDown();
        platform::SetTickSource(nullptr);
    }
    // A clip (or still) on the timeline, added by the peer at `origin`.
    uint32_t Add(Rect r, double start, double stop, uint32_t origin = 0, int32_t type = kMediaFileVideo) {
        const CommandOriginScope scope(origin);
        tagNETHEAD h = Head(528, {type, 0, 0, 0, r.left, r.top, r.right, r.bottom});
        h.realParam[0] = start;
        h.realParam[1] = stop;
        SetText(h, type == kMediaFileVideo ? "a.mp4" : "p.jpg");
        return static_cast<uint32_t>(Send(h).Int(4));
    }
    // A time command from the connection numbered `origin` (0: the server's own).
    void StandAt(double seconds, uint32_t origin = 0) {
        const CommandOriginScope scope(origin);
        tagNETHEAD at = Head(532);
        at.realParam[0] = seconds;
        Send(at);
    }
    OrderedMedia* Media(uint32_t handle) { return dynamic_cast<OrderedMedia*>(core->FindMediaByHandle(handle)); }
    bool Open(uint32_t handle) { return Media(handle)->GraphState() == 2; }
    // What the renderer would draw placed media at, with `ready` saying which
    // media hold their frame to draw.
    double Drawn(double now, const std::function<bool(IMedia*)>& ready) {
        std::lock_guard lock(core->m_csMedia);
        return core->PlacedDrawingTime(now, ready);
    }

    platform::ManualTickSource ticks{1000};
    OrderedFactory factory;
    std::string folder;
};

// A jump into a place whose clip is closed opens it before any other work
// of the media life: before the many media a peer placed there too (small
// ones, or as large ones, with earlier windows), before the closes of what
// the jump left, and before the media needed only soon. The first few jobs
// of a pass run together (here held at the first step of their opens): the
// show's clip is among them.
TEST_F(MediaJumps, AJumpsClipOpensBeforeAPeersManyMediaAndBeforeEverythingElse) {
    constexpr uint32_t kShow = 0x0a000001, kPeer = 0x0a000002;
    constexpr int kTogether = 4;
    core->StartMediaLifeThread();
    struct Case {
        const char* name;
        Rect peers;
    } cases[] = {{"small ones", kCorner}, {"as large ones", kWholeOutput}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(Head(531));
        factory.shared.armed = false;
        StandAt(-100.0);
        // Open before the jump and closed by it.
        std::vector<uint32_t> left;
        for (int i = 0; i < 10; ++i) left.push_back(Add(kWholeOutput, -120.0, -50.0, kShow));
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return std::all_of(left.begin(), left.end(), [&](uint32_t h) { return Open(h); });
        }));
        std::vector<uint32_t> peers;
        for (int i = 0; i < 60; ++i) peers.push_back(Add(c.peers, 10.0 + i * 0.01, 100.0, kPeer));
        // Ready in half a second: a second after the jump it is needed soon,
        // not with the jump's own.
        const uint32_t soon = Add(kWholeOutput, 31.0, 100.0, kShow);
        Media(soon)->readySeconds = 0.5;
        const uint32_t show = Add(kWholeOutput, 20.0, 100.0, kShow);
        ASSERT_NE(show, 0u);
        ASSERT_FALSE(Open(show));

        factory.shared.next = 0;
        factory.shared.armed = true;
        factory.CloseGate();
        StandAt(30.0);
        ASSERT_TRUE(factory.Waiting(kTogether)) << "the pass did not begin its opens";
        EXPECT_GE(Media(show)->openedAs, 0) << "the show's clip is not among the first opens";
        EXPECT_LT(Media(show)->openedAs, kTogether);
        factory.OpenGate();
        // Everything else is done as well; the one needed only soon is taken
        // once the 61 needed now are (the last few of those may still begin
        // after it).
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return Open(soon) && std::all_of(peers.begin(), peers.end(), [&](uint32_t h) { return Open(h); }) &&
                   std::none_of(left.begin(), left.end(), [&](uint32_t h) { return Open(h); });
        }));
        EXPECT_GE(Media(soon)->openedAs, 61 - (kTogether - 1));
    }
}

// Each next job of a pass is chosen once a worker is free: a time command
// during a long pass has its media opened next, not after every open the
// pass had in view, which the new time no longer wants.
TEST_F(MediaJumps, ATimeCommandDuringALongPassHasItsClipOpenedNext) {
    StandAt(-100.0);
    std::vector<uint32_t> first;
    for (int i = 0; i < 12; ++i) first.push_back(Add(kCorner, 0.0, 100.0));
    const uint32_t jumpedTo = Add(kWholeOutput, 500.0, 600.0);
    factory.shared.armed = true;
    factory.CloseGate();
    core->StartMediaLifeThread();
    StandAt(1.0);
    ASSERT_TRUE(factory.Waiting(4)) << "the pass did not begin its opens";
    StandAt(550.0);
    factory.OpenGate();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Open(jumpedTo); }));
    EXPECT_EQ(Media(jumpedTo)->openedAs, 4);
    for (size_t i = 0; i < first.size(); ++i) {
        const int at = Media(first[i])->openedAs;
        EXPECT_TRUE(at < 4) << "clip " << i << " opened " << at << "th, after the jump";
    }
}

// A jump that lands while a pass is busy with its few opens at once (held
// here at the first step) has its own opens begun beside them, all at
// once, not one at a time as those end.
TEST_F(MediaJumps, AJumpLandingWhileAPassRunsOpensItsMediaSideBySide) {
    const auto ready = [](IMedia*) { return true; };
    Drawn(0.0, ready);  // an output draws
    StandAt(-100.0);
    for (int i = 0; i < 12; ++i) Add(kCorner, 0.0, 100.0);
    std::vector<uint32_t> jumpedTo;
    for (int i = 0; i < 6; ++i) jumpedTo.push_back(Add(kWholeOutput, 500.0, 600.0));
    factory.shared.armed = true;
    factory.CloseGate();
    core->StartMediaLifeThread();
    StandAt(1.0);
    ASSERT_TRUE(factory.Waiting(4)) << "the pass did not begin its opens";
    StandAt(550.0);
    EXPECT_TRUE(factory.Waiting(4 + 6, std::chrono::seconds(10)))
        << "the jump's opens did not begin beside the pass's: " << factory.shared.waiting << " began";
    factory.OpenGate();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return std::all_of(jumpedTo.begin(), jumpedTo.end(), [&](uint32_t h) { return Open(h); }); }));
}

// A jump waits for the show's media alone: those its sender placed, or,
// from a connection that placed none, those of the connection that gave the
// server its world; a peer's never hold the wall. Each is waited for as long
// as its own work can take, then the place shows without it (kept off the
// wall until it has a frame of the place, as is every media of the place);
// one that gives no picture is let go at once and never waited for again.
TEST_F(MediaJumps, AJumpWaitsForTheShowsMediaEachAsLongAsItsOwnWork) {
    constexpr uint32_t kShow = 7, kPeer = 9, kController = 11;
    core->m_nShowOrigin = kShow;
    std::set<uint32_t> readyOnes;
    const auto ready = [&](IMedia* m) { return readyOnes.count(m->Common().handle) != 0; };
    Drawn(0.0, ready);  // an output draws
    const uint32_t before = Add(kWholeOutput, 0.0, 20.0, kShow);
    const uint32_t clip = Add(kWholeOutput, 20.0, 40.0, kShow);
    const uint32_t slow = Add(kCorner, 20.0, 40.0, kShow, kMediaPicture);
    const uint32_t broken = Add(kCorner, 20.0, 40.0, kShow);
    const uint32_t peers = Add(kCorner, 20.0, 40.0, kPeer);
    Media(slow)->readySeconds = 2.0;
    Media(broken)->noPicture = true;
    readyOnes = {before};
    StandAt(10.0, kShow);
    core->MediaLifePass();
    ASSERT_EQ(Drawn(10.0, ready), 10.0);

    for (uint32_t sender : {kShow, kController}) {
        SCOPED_TRACE(sender == kShow ? "the show's jump" : "a controller's jump");
        readyOnes = {before, clip};
        StandAt(30.0, sender);
        core->MediaLifePass();
        ASSERT_TRUE(Open(clip) && Media(slow)->Common().state != kMediaNotLoaded && Open(broken) && Open(peers));
        // The broken one goes at once; the slow still holds the place back
        // until its own time is up; the peer's never counts.
        EXPECT_EQ(Drawn(30.0, ready), 10.0);
        EXPECT_TRUE(core->JumpHoldActive());
        ticks.Advance(CMediaManager::ReadyBoundMs(Media(slow)) - 1);
        EXPECT_EQ(Drawn(30.0, ready), 10.0);
        ticks.Advance(1);
        EXPECT_EQ(Drawn(30.0, ready), 30.0);
        EXPECT_FALSE(core->JumpHoldActive());
        {
            std::lock_guard lock(core->m_csMedia);
            EXPECT_FALSE(core->JumpHides(Media(clip)));
            EXPECT_TRUE(core->JumpHides(Media(slow))) << "shown before it has a frame of the place";
            EXPECT_TRUE(core->JumpHides(Media(peers)));
        }
        readyOnes.insert(slow);
        Drawn(30.0, ready);
        {
            std::lock_guard lock(core->m_csMedia);
            EXPECT_FALSE(core->JumpHides(Media(slow)));
        }
        readyOnes = {before};
        StandAt(10.0, kShow);
        core->MediaLifePass();
        readyOnes = {before, clip, slow};
        EXPECT_EQ(Drawn(10.0, ready), 10.0);
    }
    // Once missed, the broken one is not waited for again, nor the peer's.
    readyOnes = {before, clip, slow};
    StandAt(30.0, kShow);
    core->MediaLifePass();
    EXPECT_EQ(Drawn(30.0, ready), 30.0);
    EXPECT_FALSE(core->JumpHoldActive());
}

// A jump holds the placed media's picture at the time shown before it until
// the media of the new place are ready to draw, with those shown before kept
// open (and standing) meanwhile; then it lets go and they close. An open
// that fails lets go; so does the hold's time running out. A jump where
// nothing is to be waited for, or ready at once, holds nothing.
TEST_F(MediaJumps, AJumpHoldsThePictureUntilTheNewPlacesMediaAreReady) {
    const auto ready = [](IMedia*) { return true; };
    uint32_t notYet = 0;
    const auto waitingFor = [&](IMedia* m) { return m->Common().handle != notYet; };
    Drawn(0.0, ready);  // an output draws
    const uint32_t a = Add(kWholeOutput, 0.0, 20.0);
    const uint32_t b = Add(kWholeOutput, 40.0, 60.0);
    const uint32_t c = Add(kWholeOutput, 80.0, 100.0);
    StandAt(10.0);
    EXPECT_EQ(Drawn(10.0, ready), 10.0);
    ASSERT_TRUE(Open(a));
    Media(a)->Common().state = kMediaPlaying;

    // Into b: the picture stays that of 10 s until b is ready; a stays open.
    notYet = b;
    StandAt(50.0);
    ASSERT_TRUE(Open(b));
    EXPECT_EQ(Drawn(50.0, waitingFor), 10.0);
    core->MediaLifePass();
    EXPECT_TRUE(Open(a));
    EXPECT_EQ(Media(a)->Common().state, kMediaPaused);
    EXPECT_TRUE(core->JumpHoldActive());
    notYet = 0;
    EXPECT_EQ(Drawn(50.0, waitingFor), 50.0);
    EXPECT_FALSE(core->JumpHoldActive());
    core->MediaLifePass();
    EXPECT_FALSE(Open(a));

    // Into c, which never gets ready and is all the place shows: held for
    // as long as its own work can take, three times over (nothing of the
    // place would show), and what it kept open then closes, drawn or not.
    notYet = c;
    StandAt(90.0);
    ticks.Advance(CMediaManager::kJumpAloneBoundTimes * CMediaManager::ReadyBoundMs(Media(c)) - 1);
    EXPECT_EQ(Drawn(90.0, waitingFor), 50.0);
    core->MediaLifePass();
    EXPECT_TRUE(Open(b));
    ticks.Advance(1);
    core->MediaLifePass();
    EXPECT_FALSE(Open(b));
    EXPECT_EQ(Drawn(90.0, waitingFor), 90.0);
    EXPECT_FALSE(core->JumpHoldActive());

    // Into a, whose file no longer opens: nothing is held.
    Media(a)->loadSucceeds = false;
    notYet = a;
    StandAt(10.0);
    EXPECT_FALSE(Open(a));
    EXPECT_FALSE(core->JumpHoldActive());
    EXPECT_EQ(Drawn(10.0, waitingFor), 10.0);

    // Where nothing shows: nothing to wait for.
    StandAt(30.0);
    EXPECT_FALSE(core->JumpHoldActive());

    // Into b's last half second, and the show plays on past its end before
    // b has a frame (a slow open, a cue onto its last frame): what follows
    // b is waited for in its stead, as long as b was; where nothing follows,
    // nothing holds the wall.
    Media(a)->loadSucceeds = true;
    const uint32_t d = Add(kWholeOutput, 60.0, 70.0);
    std::set<uint32_t> unready = {b, d};
    const auto readyBut = [&](IMedia* m) { return unready.count(m->Common().handle) == 0; };
    StandAt(59.5);
    EXPECT_TRUE(core->JumpHoldActive());
    EXPECT_EQ(Drawn(59.9, readyBut), 30.0);
    EXPECT_EQ(Drawn(60.1, readyBut), 30.0) << "the wall left for what follows before it had a frame";
    EXPECT_TRUE(core->JumpHoldActive());
    unready = {b};
    EXPECT_EQ(Drawn(60.2, readyBut), 60.2);
    EXPECT_FALSE(core->JumpHoldActive());

    StandAt(69.5);
    unready = {d};
    EXPECT_EQ(Drawn(69.9, readyBut), 59.5);
    EXPECT_EQ(Drawn(70.1, readyBut), 70.1);
    EXPECT_FALSE(core->JumpHoldActive());
    EXPECT_FALSE(core->JumpHides(Media(d)));
}

// A jump straight back into a clip whose close the media-life pass took
// before the jump (the close runs after it) holds until the clip is open
// again, though it still draws while its close begins: a hold that let go
// at once left the wall black from the close until the clip had reopened.
TEST_F(MediaJumps, AJumpBackIntoAClipTheLifePassIsClosingHoldsUntilItIsOpenAgain) {
    // An open media holds its frame (a closed one has let its texture go).
    const auto ready = [](IMedia* m) { return m->GraphState() == 2; };
    Drawn(0.0, ready);  // an output draws
    const uint32_t a = Add(kWholeOutput, 0.0, 20.0);
    Add(kWholeOutput, 40.0, 60.0);
    StandAt(10.0);
    ASSERT_TRUE(Open(a));
    std::mutex lock;
    std::condition_variable changed;
    bool closing = false, letGo = false;
    Media(a)->onClose = [&] {
        std::unique_lock held(lock);
        closing = true;
        changed.notify_all();
        changed.wait_for(held, std::chrono::seconds(30), [&] { return letGo; });
    };
    core->StartMediaLifeThread();
    StandAt(50.0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Drawn(50.0, ready) == 50.0; }));
    {
        std::unique_lock held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(30), [&] { return closing; }))
            << "the clip left was not closed";
    }
    StandAt(10.0);
    EXPECT_EQ(Drawn(10.0, ready), 50.0);
    EXPECT_TRUE(core->JumpHoldActive());
    {
        std::lock_guard held(lock);
        letGo = true;
    }
    changed.notify_all();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Drawn(10.0, ready) == 10.0; }));
    EXPECT_TRUE(Open(a));
    core->StopMediaLifeThread();
    Media(a)->onClose = nullptr;
}

// A time command moves the clips of its window without the media lock: the
// render loop (here a thread that takes the lock while a clip is moved)
// draws on. A clip removed while it is moved is destroyed once its move is
// done, never under it.
TEST_F(MediaJumps, ClipsAreMovedWithoutTheMediaLockAndOneRemovedMeanwhileOutlivesItsMove) {
    StandAt(-100.0);
    std::vector<uint32_t> clips;
    for (int i = 0; i < 6; ++i) clips.push_back(Add(kCorner, 0.0, 100.0));
    StandAt(10.0);
    for (uint32_t h : clips) {
        ASSERT_TRUE(Open(h));
        Media(h)->Common().state = kMediaPaused;
    }
    OrderedMedia* removed = Media(clips[3]);
    const std::string name = removed->Common().name;
    std::mutex laterLock;
    std::vector<std::future<void>> later;  // a fault must not leave them behind
    std::atomic<int> lockTaken{0}, moves{0};
    std::atomic<bool> removedInTime{false};
    for (uint32_t h : clips) {
        OrderedMedia* m = Media(h);
        m->onSeek = [&, m] {
            ++moves;
            auto drawn = std::async(std::launch::async, [&] { std::lock_guard lock(core->m_csMedia); });
            if (drawn.wait_for(std::chrono::seconds(10)) == std::future_status::ready) ++lockTaken;
            std::lock_guard keep(laterLock);
            later.push_back(std::move(drawn));
            if (m != removed) return;
            auto gone = std::async(std::launch::async, [&, m] { core->RemoveMedia(m); });
            removedInTime = gone.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            later.push_back(std::move(gone));
        };
    }
    StandAt(20.0);
    for (auto& f : later) f.wait();
    EXPECT_EQ(moves.load(), 6);
    EXPECT_EQ(lockTaken.load(), 6) << "the media lock was held while clips were moved";
    EXPECT_TRUE(removedInTime);
    std::lock_guard journal(FakeMedia::JournalLock());
    const auto& j = factory.journal;
    const auto destroyed = std::find(j.begin(), j.end(), "destroy " + name);
    ASSERT_NE(destroyed, j.end()) << "the removed clip was not destroyed";
    EXPECT_EQ(std::count(j.begin(), j.end(), "destroy " + name), 1);
    // Its own move was over before it went.
    EXPECT_GE(std::count(j.begin(), destroyed, "setpos 20.000"), 1);
    EXPECT_EQ(std::count(j.begin(), j.end(), "setpos 20.000"), 6);
}

// The show's opens, needed now or soon, go before a peer's, however many
// connections the peer places its media from (each connection's first open
// would otherwise take its turn before the show's second).
TEST_F(MediaJumps, TheShowsOpensGoBeforeThoseOfAPeersManyConnections) {
    constexpr uint32_t kShow = 7;
    constexpr int kTogether = 4;
    core->m_nShowOrigin = kShow;
    core->StartMediaLifeThread();
    StandAt(-100.0);
    std::vector<uint32_t> peers;
    for (int i = 0; i < 60; ++i) peers.push_back(Add(kCorner, 10.0 + i * 0.01, 100.0, 1000 + i));
    const uint32_t soon = Add(kWholeOutput, 32.5, 100.0, kShow);
    Media(soon)->readySeconds = 0.5;
    factory.shared.next = 0;
    factory.shared.armed = true;
    factory.CloseGate();
    StandAt(30.0, 1000);
    ASSERT_TRUE(factory.Waiting(kTogether)) << "the pass did not begin its opens";
    EXPECT_GE(Media(soon)->openedAs, 0) << "the show's clip needed soon is not among the first opens";
    EXPECT_LT(Media(soon)->openedAs, kTogether);
    factory.OpenGate();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return std::all_of(peers.begin(), peers.end(), [&](uint32_t h) { return Open(h); }); }));
}

// A still refused for want of room (the media memory budget, taken here
// by what else is held) is a moment's state: it is not opened again while
// there is no room, and is once room is made, with no change of its file.
// A still whose file does not open waits for its file to change instead.
TEST_F(MediaJumps, AStillRefusedForRoomOpensOnceRoomIsMadeADamagedOneOnceItsFileChanges) {
    const uint32_t still = Add(kWholeOutput, 20.0, 40.0, 0, kMediaPicture);
    OrderedMedia* m = Media(still);
    m->width = 3000;
    m->height = 2500;
    const auto loads = [&] {
        const auto calls = m->Calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("load ", 0) == 0; });
    };
    struct Taken {
        int64_t bytes = mediamemory::Limit() - (int64_t{10} << 20);
        Taken() { mediamemory::ChargeClips(bytes); }
        ~Taken() { Give(); }
        void Give() {
            mediamemory::ChargeClips(-bytes);
            bytes = 0;
        }
    } taken;
    m->loadSucceeds = false;
    m->roomRefused = true;
    StandAt(30.0);
    ASSERT_EQ(m->Common().state, kMediaNotLoaded);
    const auto tried = loads();
    ASSERT_GT(tried, 0);
    core->MediaLifePass();
    core->MediaLifePass();
    EXPECT_EQ(loads(), tried) << "opened again with no room for it";
    m->loadSucceeds = true;
    m->roomRefused = false;
    taken.Give();
    core->MediaLifePass();
    EXPECT_EQ(m->Common().state, kMediaPlaying) << "not opened once room was made";

    // Damaged: not opened again until its file changes.
    StandAt(50.0);
    core->MediaLifePass();
    m->loadSucceeds = false;
    StandAt(30.0);
    const auto failed = loads();
    m->loadSucceeds = true;
    ticks.Advance(60000);
    core->MediaLifePass();
    EXPECT_EQ(loads(), failed) << "a damaged file was opened again unchanged";
    std::ofstream(fs::path(folder) / "p.jpg") << "a picture written anew";
    core->NoteMediaFileWritten();
    EXPECT_EQ(m->Common().state, kMediaPlaying) << "not opened again once its file changed";
}

// A clip open in its window that gives no picture is missed until its file
// changes; then it is opened again where it stands, with no jump.
TEST_F(MediaJumps, AnOpenClipGivingNoPictureIsOpenedAgainWhenItsFileIsMended) {
    const uint32_t clip = Add(kWholeOutput, 0.0, 40.0);
    StandAt(10.0);
    ASSERT_TRUE(Open(clip));
    OrderedMedia* m = Media(clip);
    const auto loads = [&] {
        const auto calls = m->Calls();
        return std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("load ", 0) == 0; });
    };
    m->noPicture = true;
    core->MediaLifePass();
    const auto before = loads();
    ticks.Advance(60000);
    core->MediaLifePass();
    EXPECT_EQ(loads(), before) << "opened again with its file unchanged";
    m->noPicture = false;
    std::ofstream(fs::path(folder) / "a.mp4") << "a clip uploaded anew";
    core->NoteMediaFileWritten();
    EXPECT_EQ(loads(), before + 1) << "not opened again once its file changed";
    EXPECT_TRUE(Open(clip));
}

// A cut keeps the clip it cuts from (open, shown at its last frame) while
// the clip it cuts to, open, has no frame yet, as long as that one's own
// work can take from its start; a clip that has its frame, or no longer
// can, holds nothing.
TEST_F(MediaJumps, ACutKeepsTheClipBeforeUntilTheNextHasAFrame) {
    const uint32_t a = Add(kWholeOutput, 0.0, 20.0);
    const uint32_t b = Add(kWholeOutput, 20.001, 40.0);
    const uint32_t beside = Add(kCorner, 20.001, 40.0);
    Media(b)->readySeconds = 2.0;
    Media(beside)->showsPlace = true;
    StandAt(19.0);
    ASSERT_TRUE(Open(a) && Open(b));
    auto held = [&](double t) {
        std::lock_guard lock(core->m_csMedia);
        return core->HeldAtCut(Media(a), t);
    };
    StandAt(20.5);
    EXPECT_TRUE(held(20.5));
    EXPECT_TRUE(Open(a)) << "closed while the clip it cuts to had no frame";
    Media(b)->showsPlace = true;
    EXPECT_FALSE(held(20.5));
    core->MediaLifePass();
    EXPECT_FALSE(Open(a));

    Media(b)->showsPlace = false;
    StandAt(19.0);
    ASSERT_TRUE(Open(a));
    StandAt(20.5);
    EXPECT_TRUE(held(20.5));
    EXPECT_FALSE(held(22.1)) << "held past the time the next clip's work takes";
    Media(b)->noPicture = true;
    core->MediaLifePass();
    EXPECT_FALSE(held(20.5)) << "held for a clip that gives no picture";
}

}  // namespace
