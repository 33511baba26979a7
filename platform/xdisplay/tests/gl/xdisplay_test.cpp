// The X display check against a private Xvfb (the test's $DISPLAY) and a
// display where no X server runs: the display tried is the one Qt would
// open, named by a "-display" argument (Qt's own option) before $DISPLAY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/xdisplay.h"

namespace {

// $DISPLAY set (or unset: null) for the life of the object.
class DisplayVariable {
public:
    explicit DisplayVariable(const char* value) {
        if (const char* old = std::getenv("DISPLAY")) saved_ = old;
        value ? ::setenv("DISPLAY", value, 1) : ::unsetenv("DISPLAY");
    }
    ~DisplayVariable() { saved_.empty() ? ::unsetenv("DISPLAY") : ::setenv("DISPLAY", saved_.c_str(), 1); }

private:
    std::string saved_;
};

TEST(XDisplayCheck, TheDisplayArgumentIsTheOneTriedAndNamed) {
    const char* env = std::getenv("DISPLAY");
    ASSERT_TRUE(env && *env) << "no Xvfb";
    const std::string xvfb = env;
    const std::string nowhere = ":64999";
    const std::string open;  // nothing missing
    const std::string refused = "no X display: cannot open display \"" + nowhere + "\"";
    ::unsetenv("QT_QPA_PLATFORM");
    struct Case {
        const char* name;
        const char* display;  // $DISPLAY; null: not set
        std::vector<std::string> args;
        std::string missing;
        std::string named;
    };
    const Case cases[] = {
        {"$DISPLAY alone", xvfb.c_str(), {}, open, "\"" + xvfb + "\""},
        {"-display where no X server runs, $DISPLAY answering", xvfb.c_str(), {"-display", nowhere}, refused,
         "\"" + nowhere + "\""},
        {"--display, the same", xvfb.c_str(), {"--display", nowhere}, refused, "\"" + nowhere + "\""},
        {"-display answering, $DISPLAY not set", nullptr, {"-display", xvfb}, open, "\"" + xvfb + "\""},
        {"-display answering, $DISPLAY where none runs", nowhere.c_str(), {"show.vadra", "-display", xvfb}, open,
         "\"" + xvfb + "\""},
        {"the last -display counts, as in Qt", xvfb.c_str(), {"-display", xvfb, "-display", nowhere}, refused,
         "\"" + nowhere + "\""},
        {"-display with no name after it is no option", xvfb.c_str(), {"-display"}, open, "\"" + xvfb + "\""},
        {"an empty -display opens $DISPLAY", xvfb.c_str(), {"-display", ""}, open, "\"" + xvfb + "\""},
        {"neither", nullptr, {}, "no X display: DISPLAY is not set", "DISPLAY is not set"},
        {"no X needed on another platform", nullptr, {"-platform", "offscreen", "-display", nowhere}, open,
         "\"" + nowhere + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayVariable display(c.display);
        std::vector<std::string> words = {"kestrane"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const int argc = int(words.size());
        EXPECT_EQ(platform::MissingXDisplay(argc, argv.data()), c.missing);
        EXPECT_EQ(platform::XDisplayName(argc, argv.data()), c.named);
    }
}

}  // namespace
