/*
 * Tests the platform file helpers, each test in a fresh temporary folder: atomic whole-file saves,
 * removal of temp files left by a torn save, a check that predicts whether a save can succeed
 * without writing anything, and the regular-file test. Each test builds its files with the support
 * helpers, calls one platform function, then inspects the folder with std::filesystem or stat. No
 * test relies on state left by another.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "support/support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Counts only the entries directly inside dir, without recursing, so a temp file left beside a
// saved target raises the count.
size_t EntriesIn(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicSave, LongNamesAndFailuresLeaveTheTargetAlone) {
    TempDir dir;
    // Names at the file-name limit: a temp name made by adding a suffix to
    // the target could not be created, and an empty target was left behind.
    for (size_t length : {249u, 255u}) {
        // Lengths 249 and 255 leave little or no room for a suffix, and 255 is the single-name
        // limit on common Linux file systems.
        const fs::path target = dir / std::string(length, 'n');
        // Saving twice covers both creating a file at such a name and replacing it.
        ASSERT_TRUE(platform::SaveFileAtomically(target.string(), "first")) << length;
        ASSERT_TRUE(platform::SaveFileAtomically(target.string(), "second")) << length;
        EXPECT_EQ(ReadFile(target), "second");
    }
    // One entry per target length; any leftover temp file would make this more than two.
    EXPECT_EQ(EntriesIn(dir.path()), 2u);  // no temp file stays

    // A folder that does not exist: nothing is made, the call says so.
    EXPECT_FALSE(platform::SaveFileAtomically((dir / "none/file").string(), "x"));
    // The failed save must not create the missing parent as a side effect.
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(AtomicSave, NewFilesTakeTheUmaskAndOldOnesKeepTheirMode) {
    TempDir dir;
    // A umask of 027 strips group write and every bit for others, so the expected 0640 follows
    // from the mask. The old mask is restored straight after the save so later code sees the usual
    // one.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(platform::SaveFileAtomically((dir / "new").string(), "x"));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // 0604 differs from the 0640 a new file gets above, so finding it after the save shows the old
    // file's mode was carried over.
    WriteFile(dir / "kept", "a");
    ::chmod((dir / "kept").c_str(), 0604);
    ASSERT_TRUE(platform::SaveFileAtomically((dir / "kept").string(), "b"));
    ASSERT_EQ(::stat((dir / "kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
}

TEST(AtomicSave, StaleTempFilesOfOurPatternAreRemoved) {
    TempDir dir;
    // Only the prefix followed by exactly six characters counts as a save temp. So "a1b2c3" goes
    // and "short" (five) stays, a directory with a six-character suffix stays, and the returned
    // count is 1.
    const std::string prefix = platform::kSaveTempPrefix;
    WriteFile(dir / (prefix + "a1b2c3"), "torn");
    WriteFile(dir / (prefix + "short"), "not ours");
    WriteFile(dir / "mediacfg.ini", "kept");
    fs::create_directory(dir / (prefix + "dirdir"));
    EXPECT_EQ(platform::RemoveStaleSaveTemps(dir.str()), 1u);
    EXPECT_FALSE(fs::exists(dir / (prefix + "a1b2c3")));
    EXPECT_TRUE(fs::exists(dir / (prefix + "short")));
    EXPECT_TRUE(fs::exists(dir / "mediacfg.ini"));
    EXPECT_TRUE(fs::exists(dir / (prefix + "dirdir")));
    // A folder that does not exist gives zero removals rather than an error.
    EXPECT_EQ(platform::RemoveStaleSaveTemps((dir / "none").string()), 0u);
}

// What can be known before a save is checked, each case with its reason:
// an answer given before the write does not promise one that cannot be.
TEST(AtomicSave, WhatASaveNeedsIsCheckedBeforeItIsQueued) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    WriteFile(dir / "old.txt", "old");
    WriteFile(dir / "plain", "a file where a folder should be");
    fs::create_symlink(dir / "old.txt", dir / "link.txt");
    // Each case holds a target, a planned size in bytes, and the errno expected when the check
    // says no.
    struct Case {
        const char* name;
        uint64_t bytes;
        int error;  // 0: looks possible
    };
    // The symlink is refused with EEXIST even though it points at a regular file. 2^62 bytes is
    // far beyond the free space of any disk, so that case gives ENOSPC.
    const Case cases[] = {
        {"new.txt", 1000, 0},
        {"old.txt", 1000, 0},
        {"none/new.txt", 10, ENOENT},
        {"plain/new.txt", 10, ENOTDIR},
        {"folder", 10, EISDIR},
        {"link.txt", 10, EEXIST},
        {"huge.txt", uint64_t(1) << 62, ENOSPC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // errno is cleared first so a value left by an earlier case cannot match by chance.
        errno = 0;
        EXPECT_EQ(platform::SaveLooksPossible((dir / c.name).string(), c.bytes), c.error == 0);
        if (c.error) {
            EXPECT_EQ(errno, c.error);
        }
    }
    // The check only inspects: the existing file keeps its content and the new name is never
    // created.
    EXPECT_EQ(ReadFile(dir / "old.txt"), "old");
    EXPECT_FALSE(fs::exists(dir / "new.txt")) << "nothing is written";
}

TEST(Paths, RegularFilesOnly) {
    TempDir dir;
    WriteFile(dir / "clip.mp4", "x");
    // The pipe, the link and the folder all carry the .mp4 name, so the result depends on the file
    // type, not the extension. The link to a regular file counts because it is followed.
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    fs::create_symlink(dir / "clip.mp4", dir / "link.mp4");
    fs::create_directory(dir / "folder.mp4");
    EXPECT_TRUE(platform::RegularFileExists((dir / "clip.mp4").string()));
    EXPECT_TRUE(platform::RegularFileExists((dir / "link.mp4").string()));
    EXPECT_FALSE(platform::RegularFileExists((dir / "fifo.mp4").string()));
    EXPECT_FALSE(platform::RegularFileExists((dir / "folder.mp4").string()));
    EXPECT_FALSE(platform::RegularFileExists("/dev/zero"));
    EXPECT_FALSE(platform::RegularFileExists(""));
}

}  // namespace
