#include "core/BackgroundSave.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using core::BackgroundSave;

// A disk that takes its writes only when the test lets it: what it was
// given, in order.
class HeldDisk {
public:
    bool Write(const std::string& path, const std::string& data) {
        std::unique_lock lock(m_lock);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        m_writes.emplace_back(path, data);
        return true;
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void AwaitStarted(int count) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_started >= count; });
    }
    std::vector<std::pair<std::string, std::string>> Writes() {
        std::lock_guard lock(m_lock);
        return m_writes;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_started = 0;
    std::vector<std::pair<std::string, std::string>> m_writes;
};

// A disk that does not answer holds no saver: the saves queued meanwhile
// come back at once, and the newest of each file is what is written next,
// once, after the write in progress.
TEST(BackgroundSaveTest, SavesReturnWhileTheDiskIsHeldAndOnlyTheNewestOfEachFileIsWritten) {
    HeldDisk disk;
    BackgroundSave saves([&](const std::string& p, const std::string& d) { return disk.Write(p, d); });
    saves.Save("list", "first");
    disk.AwaitStarted(1);
    saves.Save("list", "second");
    saves.Save("other", "x");
    const uint64_t last = saves.Save("list", "third");
    disk.Open();
    saves.WaitSaved(last);
    using Write = std::pair<std::string, std::string>;
    EXPECT_EQ(disk.Writes(), (std::vector<Write>{{"list", "first"}, {"list", "third"}, {"other", "x"}}));
}

// What was queued and not yet written when the saver ends is written before
// it goes: the server's end loses no list.
TEST(BackgroundSaveTest, TheEndWritesWhatIsStillQueued) {
    HeldDisk disk;
    {
        BackgroundSave saves([&](const std::string& p, const std::string& d) { return disk.Write(p, d); });
        saves.Save("list", "first");
        disk.AwaitStarted(1);
        saves.Save("list", "last");
        disk.Open();
    }
    ASSERT_EQ(disk.Writes().size(), 2u);
    EXPECT_EQ(disk.Writes().back().second, "last");
}

// A write that fails ends the wait for it as a write does: nobody hangs on
// a disk that refuses.
TEST(BackgroundSaveTest, AFailedWriteEndsTheWaitForIt) {
    int tries = 0;
    BackgroundSave saves([&](const std::string&, const std::string&) {
        ++tries;
        return false;
    });
    saves.Save("list", "a");
    saves.Flush();
    EXPECT_EQ(tries, 1);
}

}  // namespace
