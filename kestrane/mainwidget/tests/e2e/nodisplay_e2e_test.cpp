// Both programs started as a new user might start them, where no X display
// answers: none named, or one named where no X server runs (in $DISPLAY, or
// with Qt's -display option to the console). Each says that
// there is no X display and which one it tried, and ends with an error code
// of its own, not with Qt's abort; the display server leaves no crash report
// and logs the display by its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Every file under a folder, read whole and joined.
std::string filesUnder(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec))
        if (e.is_regular_file()) all += testsupport::ReadFile(e.path());
    return all;
}

TEST(NoXDisplay, EitherProgramSaysSoNamesTheDisplayAndEndsWithAnErrorCode) {
    struct Case {
        const char* program;
        const char* display;  // null: DISPLAY not set
        int code;
        const char* argument = nullptr;  // a display named with Qt's -display option
    } cases[] = {
        {"kestrane", nullptr, 1},
        {"kestrane", ":64999", 1},
        {"kestrane", nullptr, 1, ":64998"},
        {"solvane", nullptr, 4},
        {"solvane", ":64999", 4},
    };
    for (const Case& c : cases) {
        const char* named = c.argument ? c.argument : c.display;
        const std::string tried = named ? std::string("\"") + named + "\"" : "DISPLAY is not set";
        SCOPED_TRACE(std::string(c.program) + ", " + tried);
        testsupport::TempDir dir;
        const fs::path base = dir / "server";
        std::string command = "cd '" + dir.str() + "' && timeout -s KILL 60 env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY";
        command += c.display ? std::string(" DISPLAY=") + c.display : std::string(" -u DISPLAY");
        for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            command += std::string(" ") + var + "='" + dir.str() + "'";
        command += std::string(" '") + SV_BINARY_DIR + "/bin/" + c.program + "'";
        if (std::string(c.program) == "solvane") command += " --base-dir '" + base.string() + "'";
        if (c.argument) command += std::string(" -display '") + c.argument + "'";
        command += " 2>&1; echo \"ended $?\"";
        const std::string out = testsupport::RunShell(command);

        // The shell gives 128 + n for a program ended by signal n.
        EXPECT_TRUE(contains(out, "ended " + std::to_string(c.code) + "\n")) << out;
        EXPECT_TRUE(contains(out, "no X display")) << out;
        EXPECT_TRUE(contains(out, tried)) << out;
        EXPECT_FALSE(contains(out, "Reinstalling")) << out;
        if (std::string(c.program) == "solvane") {
            EXPECT_FALSE(fs::exists(base / "crash") && !fs::is_empty(base / "crash")) << filesUnder(base / "crash");
            const std::string log = filesUnder(base / "log");
            EXPECT_TRUE(contains(log, "no X display: " + (c.display ? "cannot open display " + tried : tried)))
                << log;
            EXPECT_FALSE(contains(log, "$DISPLAY")) << log;
        }
    }
}

}  // namespace
