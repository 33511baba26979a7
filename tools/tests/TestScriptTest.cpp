// tools/test.sh on a small project of its own: the tests labelled
// unit-realtime run beside the others, not after them, and a failure there
// counts in the run's status and its summary as any other does; the summary
// holds the failed tests' own lines, none of the tests that passed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// A copy of the script in a tree of its own: it works on the tree it sits in.
void MakeProject(const fs::path& root) {
    fs::create_directories(root / "tools");
    fs::create_directories(root / "tests");
    fs::copy_file(SV_SOURCE_DIR "/tools/test.sh", root / "tools/test.sh");
    testsupport::WriteFile(root / "tools/install-deps.sh", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "tools/install-deps.sh", fs::perms::owner_all);
    testsupport::WriteFile(root / "tests/timed-tests.txt", "timed.alone\n");
    testsupport::WriteFile(root / "tests/slow-tests.txt", "pool.beside 10\n");
    // pool.beside passes only once the sound test has begun. The run has one
    // slot (below): a sound test that waited for a slot of its own would
    // begin only after pool.beside had given up.
    testsupport::WriteFile(root / "CMakeLists.txt", R"(cmake_minimum_required(VERSION 3.25)
project(script NONE)
enable_testing()
set(marks ${CMAKE_BINARY_DIR}/marks)
file(MAKE_DIRECTORY ${marks})
add_test(NAME timed.alone COMMAND true)
add_test(NAME pool.beside COMMAND sh -c "for i in $(seq 600); do [ -e ${marks}/tone ] && exit 0; sleep 0.05; done; echo 'beside.cpp:1: Failure'; exit 1")
add_test(NAME pool.other COMMAND sh -c "[ \"$FAIL_POOL\" != 1 ] || { echo 'other.cpp:2: Failure'; echo 'the other test failed'; exit 1; }")
add_test(NAME pool.later COMMAND sh -c "echo 'later.cpp:4: a line of a test that passes'")
set_tests_properties(pool.later PROPERTIES DEPENDS pool.other)
add_test(NAME realtime.tone COMMAND sh -c "touch ${marks}/tone; [ \"$FAIL_TONE\" != 1 ] || { echo 'tone.cpp:3: Failure'; echo 'the tone broke'; exit 1; }")
set_tests_properties(timed.alone pool.beside pool.other pool.later PROPERTIES LABELS unit)
set_tests_properties(realtime.tone PROPERTIES LABELS unit-realtime)
)");
}

TEST(TestScript, RealTimeTestsRunBesideTheRestAndTheirFailuresCount) {
    const struct {
        bool failTone, failPool;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tone fails: ") + (c.failTone ? "yes" : "no") +
                     ", pool fails: " + (c.failPool ? "yes" : "no"));
        testsupport::TempDir dir;
        MakeProject(dir.path());
        int status = -1;
        // OMP_NUM_THREADS=1: nproc, and so the script, sees one processor.
        // The suite itself may run under the sanitizer build's settings; the
        // small project is built where this test reads its log.
        const std::string out = testsupport::RunShell(std::string("SANITIZE=0 BUILD_DIR=build OMP_NUM_THREADS=1 FAIL_TONE=") +
                                                          (c.failTone ? "1" : "0") +
                                                          " FAIL_POOL=" + (c.failPool ? "1" : "0") + " " +
                                                          (dir / "tools/test.sh").string() + " 2>&1",
                                                      &status);
        EXPECT_EQ(status != 0, c.failTone || c.failPool) << out;
        const std::string log = testsupport::ReadFile(dir / "build/Testing/suite-output.log");
        // Each test ran once, the sound test in a ctest of its own.
        for (const char* name : {"timed.alone", "pool.beside", "pool.other", "realtime.tone"})
            EXPECT_NE(log.find(std::string(name) + " ."), std::string::npos) << name << "\n" << log;
        ASSERT_EQ(log.find("beside.cpp:1: Failure"), std::string::npos) << "not run beside the others:\n" << out;
        const size_t why = out.find("Why the failed tests failed");
        EXPECT_EQ(why != std::string::npos, c.failTone || c.failPool) << out;
        if (c.failTone) {
            EXPECT_NE(out.find("the tone broke", why), std::string::npos) << out;
        }
        if (c.failPool) {
            EXPECT_NE(out.find("the other test failed", why), std::string::npos) << out;
        }
        // Only the failed tests' own lines: none of ctest's lines for the
        // tests that passed.
        if (why != std::string::npos) {
            EXPECT_EQ(out.find("Passed", why), std::string::npos) << out.substr(why);
            EXPECT_EQ(out.find("later.cpp", why), std::string::npos) << out.substr(why);
        }
    }
}

}  // namespace
