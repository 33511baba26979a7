#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/thread.h"
#include "support/support.h"
#include "util/LogCapture.h"
#include "util/LogBounds.h"
#include "util/LogPrune.h"
#include "util/Util.h"

namespace {

namespace fs = std::filesystem;

struct Parsed {
    std::string level;
    std::string message;
};

// "YYYY-MM-DD HH:MM:SS.mmm [LEVEL] [tid] message", checked by hand: a
// library regex recurses per character and cannot take a 30 KB line.
bool ParseLine(const std::string& line, Parsed& out) {
    const char* pattern = "dddd-dd-dd dd:dd:dd.ddd [";
    size_t i = 0;
    for (; pattern[i]; ++i) {
        if (i >= line.size()) return false;
        if (pattern[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != pattern[i]) return false;
    }
    const size_t levelEnd = line.find("] [", i);
    if (levelEnd == std::string::npos) return false;
    out.level = line.substr(i, levelEnd - i);
    if (out.level != "INFO" && out.level != "DEBUG" && out.level != "ERROR" && out.level != "TRACE") return false;
    i = levelEnd + 3;
    const size_t tidStart = i;
    while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == tidStart || line.compare(i, 2, "] ") != 0) return false;
    out.message = line.substr(i + 2);
    return true;
}

// Every line of the file; a line not in the layout fails the test.
std::vector<Parsed> ParseLog(const std::string& path) {
    std::vector<Parsed> out;
    const std::string text = testsupport::ReadFile(path);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "last line not ended";
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Parsed p;
        if (!ParseLine(line, p)) {
            ADD_FAILURE() << "malformed line: " << line.substr(0, 200);
            continue;
        }
        out.push_back(std::move(p));
    }
    return out;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (dir_ / "sub" / "test.log").string();
        LOGTEXT::Setpath(path_.c_str());
    }
    void TearDown() override { LOGTEXT::Setpath((dir_ / "after.log").string().c_str()); }

    testsupport::TempDir dir_;
    std::string path_;
};

}  // namespace

// Debug lines (a show's per-media lines) reach the file only when asked
// for; a caller's own line end leaves no empty line behind it.
TEST_F(LogTest, EachLevelWritesOneStampedLineAndDebugOnlyWhenAskedFor) {
    EXPECT_EQ(LOGTEXT::CurrentPath(), path_);
    const bool before = LOGTEXT::DebugLines();
    struct Case {
        bool debug;
        std::vector<std::pair<std::string, std::string>> lines;
    } cases[] = {
        {false, {{"INFO", "info 1"}, {"ERROR", "error 3.5"}, {"TRACE", "trace"}, {"INFO", "cmdType=528"}}},
        {true,
         {{"INFO", "info 1"}, {"DEBUG", "debug two"}, {"ERROR", "error 3.5"}, {"TRACE", "trace"}, {"INFO", "cmdType=528"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debug ? "debug lines on" : "debug lines off");
        std::remove(path_.c_str());
        LOGTEXT::Setpath(path_.c_str());
        LOGTEXT::SetDebugLines(c.debug);
        LOGTEXT::LogInfo("info %d", 1);
        LOGTEXT::LogDebug("debug %s", "two");
        LOGTEXT::LogError("error %.1f", 3.5);
        LOGTEXT::LogTrace("trace");
        LOGTEXT::LogInfo("cmdType=%d\n", 528);
        const auto lines = ParseLog(path_);
        ASSERT_EQ(lines.size(), c.lines.size()) << testsupport::ReadFile(path_);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, c.lines[i].first);
            EXPECT_EQ(lines[i].message, c.lines[i].second);
        }
        EXPECT_EQ(testsupport::ReadFile(path_).find("\n\n"), std::string::npos);
    }
    LOGTEXT::SetDebugLines(before);
}

// Some formats bring their own line end ("cmdType=%d...\n"): still one line
// each, with no empty line after it, in the file and to the sink alike.
TEST_F(LogTest, AMessageWithItsOwnLineEndIsOneLine) {
    const bool before = LOGTEXT::DebugLines();
    LOGTEXT::SetDebugLines(true);
    util::LogCapture cap;
    LOGTEXT::LogInfo("***********cmdType=%d.param = %d,%d,%d,%d\n", 503, 1, -2, 3, 4);
    LOGTEXT::LogError("crlf\r\n");
    std::string big(3000, 'x');
    LOGTEXT::LogDebug("%s\n\n", big.c_str());
    LOGTEXT::LogTrace("\n");
    LOGTEXT::LogInfo("after");
    const std::string text = testsupport::ReadFile(path_);
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "an empty line in the log";
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "***********cmdType=503.param = 1,-2,3,4");
    EXPECT_EQ(lines[1].message, "crlf");
    EXPECT_EQ(lines[2].message, big);
    EXPECT_EQ(lines[3].message, "");
    EXPECT_EQ(lines[4].message, "after");
    const auto captured = cap.Lines();
    ASSERT_EQ(captured.size(), 5u);
    EXPECT_EQ(captured[0].text, "***********cmdType=503.param = 1,-2,3,4");
    EXPECT_EQ(captured[2].text, big);
    LOGTEXT::SetDebugLines(before);
}

TEST_F(LogTest, StampIsLocalTimeOfTheLine) {
    const time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    char day[16];
    strftime(day, sizeof day, "%Y-%m-%d", &t);
    LOGTEXT::LogInfo("stamp");
    const std::string text = testsupport::ReadFile(path_);
    // The test may straddle midnight; then the next day is fine too.
    const time_t later = now + 86400;
    tm t2{};
    localtime_r(&later, &t2);
    char next[16];
    strftime(next, sizeof next, "%Y-%m-%d", &t2);
    EXPECT_TRUE(text.rfind(day, 0) == 0 || text.rfind(next, 0) == 0) << text;
}

TEST_F(LogTest, ChineseTextIsKeptAsUtf8) {
    LOGTEXT::LogInfo("****************程序启动.%s位. 版本=%s.***************", "32", "1.0.0.3");
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "****************程序启动.32位. 版本=1.0.0.3.***************");
}

TEST_F(LogTest, EightThreadsLoseAndSplitNoLine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                LOGTEXT::LogInfo("worker=%d line=%d %s", t, i, "padding-padding-padding-padding-padding");
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kLines, 0));
    for (const Parsed& p : lines) {
        int t = -1, i = -1, used = 0;
        ASSERT_EQ(sscanf(p.message.c_str(), "worker=%d line=%d %n", &t, &i, &used), 2) << p.message;
        ASSERT_EQ(p.message.substr(static_cast<size_t>(used)), "padding-padding-padding-padding-padding");
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << p.message;
        ++seen[t][i];
    }
    for (int t = 0; t < kThreads; ++t) {
        int last = -1;
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(seen[t][i], 1) << "worker " << t << " line " << i;
            last = i;
        }
        EXPECT_EQ(last, kLines - 1);
    }
}

TEST_F(LogTest, LongLineIsWrittenWhole) {
    std::string big;
    for (int i = 0; big.size() < 30 * 1024; ++i) big += "chunk" + std::to_string(i) + ";";
    LOGTEXT::LogInfo("before");
    LOGTEXT::LogError("big:%s:end", big.c_str());
    LOGTEXT::LogInfo("after");
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].level, "ERROR");
    EXPECT_EQ(lines[1].message, "big:" + big + ":end");
}

// Whether text is whole UTF-8: every character complete.
static bool WholeUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A field from outside is kept to its bound, cut between characters, and
// says that it was cut and how long it was.
TEST_F(LogTest, FieldsFromOutsideAreCutAtACharacterAndMarked) {
    const std::string han = "媒体";  // 3 bytes a character
    std::string chinese;
    while (chinese.size() < 1000) chinese += han;
    struct Case {
        const char* what;
        std::string text;
        size_t limit;
        std::string kept;  // what stands before the mark; the text itself when not cut
        bool cut;
    } cases[] = {
        {"short text", "scale=1;x=2", 256, "scale=1;x=2", false},
        {"exactly the bound", std::string(256, 'a'), 256, std::string(256, 'a'), false},
        {"one byte past", std::string(257, 'a'), 256, std::string(256, 'a'), true},
        {"Chinese, bound inside a character", chinese, 256, chinese.substr(0, 255), true},
        {"Chinese, bound one byte into a character", chinese, 7, chinese.substr(0, 6), true},
        {"bytes that are no UTF-8", std::string(600, '\x80'), 256, std::string(256, '\x80'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string field = LOGTEXT::Field(c.text, c.limit);
        if (!c.cut) {
            EXPECT_EQ(field, c.text);
            continue;
        }
        ASSERT_EQ(field.rfind(c.kept, 0), 0u);
        EXPECT_EQ(field.substr(c.kept.size()), "...[cut, " + std::to_string(c.text.size()) + " bytes in all]");
        if (WholeUtf8(c.text)) {
            EXPECT_TRUE(WholeUtf8(field));
        }
    }
}

// A message of megabytes (a command body logged whole) makes one line of
// at most the line bound, cut between characters and marked; the lines
// around it are untouched.
TEST_F(LogTest, AHugeMessageMakesOneBoundedLine) {
    std::string body = "action=";
    while (body.size() < 21u * 1000 * 1000) body += "时间=1.5;x=0.25;";
    LOGTEXT::LogInfo("before");
    LOGTEXT::LogInfo("%s", body.c_str());
    LOGTEXT::LogInfo("after");
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 3u);
    const std::string mark = "...[cut, " + std::to_string(body.size()) + " bytes in all]";
    const std::string& cut = lines[1].message;
    ASSERT_GT(cut.size(), mark.size());
    EXPECT_EQ(cut.substr(cut.size() - mark.size()), mark);
    EXPECT_LE(cut.size() - mark.size(), LOGTEXT::kMaxLogLineBytes);
    EXPECT_GT(cut.size() - mark.size(), LOGTEXT::kMaxLogLineBytes - 4);
    EXPECT_EQ(body.rfind(cut.substr(0, cut.size() - mark.size()), 0), 0u);
    EXPECT_TRUE(WholeUtf8(cut));
    EXPECT_EQ(lines[2].message, "after");
}

// A day of a busy honest show stays whole in its file; a peer that makes
// the server log without end fills the file to its bound and no further:
// the oldest lines go first, the first line says so, every line left is
// whole and the newest are all there.
TEST_F(LogTest, AFileStopsGrowingAtItsBoundAndDropsItsOldestLinesFirst) {
    // An honest busy day: a show that logs a hundred lines of 150 bytes a
    // minute (a round, every cue and time command, the clips' ends) all day.
    const std::string honest(120, 'h');
    constexpr int kHonestLines = 100 * 60 * 24;
    for (int i = 0; i < kHonestLines; ++i) LOGTEXT::LogInfo("%07d %s", i, honest.c_str());
    {
        const auto lines = ParseLog(path_);
        ASSERT_EQ(lines.size(), static_cast<size_t>(kHonestLines));
        EXPECT_EQ(lines.front().message, "0000000 " + honest);
        EXPECT_LT(fs::file_size(path_), static_cast<uintmax_t>(LOGTEXT::kMaxLogFileBytes) / 2);
    }

    // A flood on top: one and a half times the bound in lines of 1 kB.
    const std::string flood(1000, 'f');
    const int floodLines = static_cast<int>(3 * LOGTEXT::kMaxLogFileBytes / 2 / 1000);
    uintmax_t largest = 0;
    for (int i = 0; i < floodLines; ++i) {
        LOGTEXT::LogInfo("%08d %s", i, flood.c_str());
        if (i % 1000 == 0) largest = std::max(largest, fs::file_size(path_));
    }
    largest = std::max(largest, fs::file_size(path_));
    EXPECT_LE(largest, static_cast<uintmax_t>(LOGTEXT::kMaxLogFileBytes));
    const auto lines = ParseLog(path_);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.front().message.rfind("log: the oldest ", 0), 0u) << lines.front().message;
    EXPECT_NE(lines.front().message.find("bytes of lines were dropped"), std::string::npos);
    char last[16];
    snprintf(last, sizeof last, "%08d ", floodLines - 1);
    EXPECT_EQ(lines.back().message, last + flood);
    // Whole lines, the newest in order without a gap; the honest day's went first.
    for (size_t k = 1; k < lines.size(); ++k) {
        char want[16];
        snprintf(want, sizeof want, "%08d ", floodLines - static_cast<int>(lines.size() - k));
        ASSERT_EQ(lines[k].message, want + flood) << k;
    }
    EXPECT_GE(fs::file_size(path_), static_cast<uintmax_t>(LOGTEXT::kMaxLogFileBytes) / 2);
    // No cut's leftovers beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(path_).parent_path()), fs::directory_iterator()), 1);
}

// Another process that cut the same file (the old and the new server of a
// restart log to one day's file) replaced it under its name: lines go on
// into the file that has the name now.
TEST_F(LogTest, AFileReplacedUnderItsNameIsWrittenAgain) {
    LOGTEXT::LogInfo("first");
    const std::string other = path_ + ".other";
    testsupport::WriteFile(other, "");
    ASSERT_EQ(rename(other.c_str(), path_.c_str()), 0);
    LOGTEXT::LogInfo("second");
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "second");
}

TEST_F(LogTest, SinkGetsMessageTextOnly) {
    const bool before = LOGTEXT::DebugLines();
    LOGTEXT::SetDebugLines(false);
    {
        util::LogCapture cap;
        LOGTEXT::LogDebug("network alive =%d. flags=%d", 1, 3);
        LOGTEXT::LogInfo("重新 启动网络监听 成功");
        EXPECT_TRUE(cap.Contains(LOGTEXT::Level::Debug, "network alive =1. flags=3"));
        EXPECT_FALSE(cap.Contains(LOGTEXT::Level::Error, "network alive"));
        EXPECT_TRUE(cap.Contains("启动网络监听"));
        EXPECT_EQ(cap.Count("network"), 1u);
        const auto lines = cap.Lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "network alive =1. flags=3");  // no stamp, no line end
        cap.Clear();
        EXPECT_TRUE(cap.Lines().empty());
    }
    // After the capture is gone lines still reach the file; the debug line
    // reached the sink only.
    LOGTEXT::LogInfo("not captured");
    EXPECT_EQ(ParseLog(path_).size(), 2u);
    LOGTEXT::SetDebugLines(before);
}

TEST_F(LogTest, UnwritableLogIsDroppedSilently) {
    util::LogCapture cap;
    LOGTEXT::Setpath("/proc/no-such-dir/x.log");
    LOGTEXT::LogError("lost %d", 1);
    EXPECT_TRUE(cap.Contains("lost 1"));  // the caller and the sink are unaffected
    LOGTEXT::Setpath(path_.c_str());
    LOGTEXT::LogInfo("kept");
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "kept");
}

TEST_F(LogTest, ThreadTimeOutTextGoesToErrorLog) {
    util::LogCapture cap;
    auto release = std::make_shared<platform::Event>(true);
    platform::StoppableThread t;
    ASSERT_TRUE(t.Start([release](platform::StoppableThread&) { release->Wait(20000); }));
    EXPECT_FALSE(t.Join(50, "网络线程没有结束"));
    release->Set();
    EXPECT_TRUE(cap.Contains(LOGTEXT::Level::Error, "网络线程没有结束"));
    const auto lines = ParseLog(path_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "ERROR");
}

class DefaultPathTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::SetBaseFolder("");
        LOGTEXT::Setpath((dir_ / "after.log").string().c_str());
    }
    static std::string Today() {
        const time_t now = time(nullptr);
        tm t{};
        localtime_r(&now, &t);
        char day[16];
        strftime(day, sizeof day, "%Y%m%d", &t);
        return day;
    }
    testsupport::TempDir dir_;
};

TEST_F(DefaultPathTest, NullPathSelectsDatedFileUnderBaseFolder) {
    platform::SetBaseFolder(dir_.str());
    LOGTEXT::Setpath(nullptr);
    const std::string path = LOGTEXT::CurrentPath();
    const std::string expected = (dir_ / "log").string() + "/util_unit_tests_" + Today() + ".log";
    EXPECT_EQ(path, expected);
    LOGTEXT::LogInfo("default file");
    EXPECT_NE(testsupport::ReadFile(path).find("[INFO]"), std::string::npos);
    LOGTEXT::Setpath("");  // empty is the same as null
    EXPECT_EQ(LOGTEXT::CurrentPath(), expected);
}

TEST_F(DefaultPathTest, UnwritableBaseFallsBackToPrivateTemp) {
    platform::SetBaseFolder("/proc");  // no folder can be made there, whoever runs the test
    LOGTEXT::Setpath(nullptr);
    const std::string path = LOGTEXT::CurrentPath();
    EXPECT_EQ(path.rfind(platform::PrivateTempFolder() + "/log/", 0), 0u) << path;
    LOGTEXT::LogInfo("in temp");
    EXPECT_NE(testsupport::ReadFile(path).find("in temp"), std::string::npos);
}

// A render PC runs for months: log files untouched for more than 30 days go,
// newer ones and files that are no logs stay.
TEST(LogPruneTest, LogFilesOlderThanThirtyDaysAreRemoved) {
    testsupport::TempDir dir;
    const time_t now = 2000000000;
    struct Case {
        const char* name;
        double ageDays;
        bool kept;
    } cases[] = {
        {"solvane_20330101.log", 0.0, true},
        {"solvane_20321220.log", 29.9, true},
        {"solvane_20321201.log", 30.1, false},
        {"kestrane_20300101.log", 400.0, false},
        {"solvane.dmp", 400.0, true},
        {"notes.log.txt", 400.0, true},
    };
    for (const Case& c : cases) {
        testsupport::WriteFile(dir / c.name, "x");
        timespec times[2];
        times[0].tv_sec = times[1].tv_sec = now - static_cast<time_t>(c.ageDays * 86400);
        times[0].tv_nsec = times[1].tv_nsec = 0;
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / c.name).c_str(), times, 0), 0);
    }
    EXPECT_EQ(LOGTEXT::PruneOldLogs(dir.str(), now), 2);
    for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(dir / c.name), c.kept) << c.name;
    EXPECT_EQ(LOGTEXT::PruneOldLogs((dir / "missing").string(), now), 0);
}
