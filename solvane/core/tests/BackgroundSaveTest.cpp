#include "core/BackgroundSave.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"
#include "util/LogCapture.h"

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
    saves.Save("list", "first", "list");
    disk.AwaitStarted(1);
    saves.Save("list", "second", "list");
    saves.Save("other", "x", "other");
    saves.Save("list", "third", "list");
    disk.Open();
    saves.Flush();
    using Write = std::pair<std::string, std::string>;
    EXPECT_EQ(disk.Writes(), (std::vector<Write>{{"list", "first"}, {"list", "third"}, {"other", "x"}}));
}

// What was queued and not yet written when the saver ends is written before
// it goes: the server's end loses no list.
TEST(BackgroundSaveTest, TheEndWritesWhatIsStillQueued) {
    HeldDisk disk;
    {
        BackgroundSave saves([&](const std::string& p, const std::string& d) { return disk.Write(p, d); });
        saves.Save("list", "first", "list");
        disk.AwaitStarted(1);
        saves.Save("list", "last", "list");
        disk.Open();
    }
    ASSERT_EQ(disk.Writes().size(), 2u);
    EXPECT_EQ(disk.Writes().back().second, "last");
}

// A write that fails ends the wait for it as a write does: nobody hangs on
// a disk that refuses. The log names the file and why.
TEST(BackgroundSaveTest, AFailedWriteEndsTheWaitForItAndIsLogged) {
    util::LogCapture log;
    int tries = 0;
    BackgroundSave saves([&](const std::string&, const std::string&) {
        ++tries;
        errno = ENOSPC;
        return false;
    });
    saves.Save("/show/playlist.dat", "a", "playlist");
    saves.Flush();
    EXPECT_EQ(tries, 1);
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "save playlist /show/playlist.dat failed: No space left on device"));
}

// A file is pending from its save until the write of its newest content
// ends; each write's `then` is told when what is on the disk is what that
// save handed over (a reader it wakes finds the file as it then is), and
// before the flush that waits for it returns. A save replaced before its
// write is never told: the newer one is.
TEST(BackgroundSaveTest, AFileIsPendingUntilItsNewestContentIsWrittenAndEachWriteIsToldOnce) {
    HeldDisk disk;
    BackgroundSave saves([&](const std::string& p, const std::string& d) { return disk.Write(p, d); });
    std::mutex lock;
    std::vector<std::string> told;  // which save, whether written, whether the file was still pending
    auto then = [&](const char* which) {
        return [&, which](bool written) {
            const bool pending = saves.Pending("picture");
            std::lock_guard guard(lock);
            told.push_back(std::string(which) + (written ? " written" : " failed") + (pending ? ", pending" : ""));
        };
    };
    EXPECT_FALSE(saves.Pending("picture"));
    saves.Save("picture", "first", "picture", then("first"));
    disk.AwaitStarted(1);
    EXPECT_TRUE(saves.Pending("picture")) << "while its write runs";
    EXPECT_FALSE(saves.Pending("other"));
    saves.Save("picture", "second", "picture", then("second"));
    saves.Save("picture", "third", "picture", then("third"));
    disk.Open();
    saves.Flush();
    EXPECT_FALSE(saves.Pending("picture"));
    std::lock_guard guard(lock);
    EXPECT_EQ(told, (std::vector<std::string>{"first written, pending", "third written"}));
}

// A job of the caller's own (the files of a folder) is queued, replaced,
// logged when it fails and told as a save is.
TEST(BackgroundSaveTest, AJobIsWrittenAsASaveIsAndItsFailureLogged) {
    util::LogCapture log;
    std::vector<std::string> ran;
    std::vector<bool> told;
    BackgroundSave saves;
    saves.Run(
        "/show/task",
        [&] {
            ran.push_back("plans");
            errno = EIO;
            return false;
        },
        "task plans", [&](bool written) { told.push_back(written); });
    saves.Flush();
    EXPECT_EQ(ran, std::vector<std::string>{"plans"});
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_TRUE(log.Contains(LOGTEXT::Level::Error, "save task plans /show/task failed: Input/output error"));
}

// Written whole through a temp file renamed into place: a file saved again
// reads back whole, its newest content, and no temp file is left beside it.
TEST(BackgroundSaveTest, TheFilesAreWrittenWholeWhereTheyAre) {
    testsupport::TempDir dir;
    const std::string path = (dir / "playlist.dat").string();
    {
        BackgroundSave saves;
        for (int i = 0; i < 20; ++i) saves.Save(path, std::string(1000 + i, static_cast<char>('a' + i)), "playlist");
        saves.Flush();
        EXPECT_EQ(testsupport::ReadFile(path), std::string(1019, static_cast<char>('a' + 19)));
        saves.Save(path, "last", "playlist");
    }
    EXPECT_EQ(testsupport::ReadFile(path), "last");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

}  // namespace
