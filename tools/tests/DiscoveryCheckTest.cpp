// The build's check after test discovery, on a small project of its own: a
// test program whose listing comes back empty stops the build with its name,
// while one that lists its tests builds.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

TEST(TestDiscovery, AProgramThatListsNoTestsStopsTheBuild) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "CMakeLists.txt",
                           "cmake_minimum_required(VERSION 3.25)\n"
                           "project(discovery CXX)\n"
                           "set(BUILD_TESTING ON)\n"
                           "include(" SV_SOURCE_DIR "/cmake/Components.cmake)\n"
                           "enable_testing()\n"
                           "add_executable(lists_one one.cpp)\n"
                           "sv_discover_tests(lists_one)\n"
                           "add_executable(lists_nothing nothing.cpp)\n"
                           "sv_discover_tests(lists_nothing)\n");
    // What a wrapper that lost the program's output hands on: nothing.
    testsupport::WriteFile(dir / "nothing.cpp", "int main() { return 0; }\n");
    testsupport::WriteFile(dir / "one.cpp",
                           "#include <cstdio>\n"
                           "int main() { std::puts(\"Suite.\\n  Case\"); return 0; }\n");
    const std::string build = (dir / "build").string();
    int status = -1;
    const std::string configured =
        testsupport::RunShell("cmake -S " + dir.str() + " -B " + build + " -G Ninja 2>&1", &status);
    ASSERT_EQ(status, 0) << configured;

    const std::string one = testsupport::RunShell("cmake --build " + build + " --target lists_one 2>&1", &status);
    EXPECT_EQ(status, 0) << one;
    const std::string listed = testsupport::RunShell("cd " + build + " && ctest -N 2>&1", &status);
    EXPECT_NE(listed.find("Suite.Case"), std::string::npos) << listed;

    const std::string nothing =
        testsupport::RunShell("cmake --build " + build + " --target lists_nothing 2>&1", &status);
    EXPECT_NE(status, 0) << nothing;
    EXPECT_NE(nothing.find("lists_nothing: the test program lists no tests"), std::string::npos) << nothing;
    // It stays stopped when built again: the failed step is run again.
    const std::string again =
        testsupport::RunShell("cmake --build " + build + " --target lists_nothing 2>&1", &status);
    EXPECT_NE(status, 0) << again;
}

}  // namespace
