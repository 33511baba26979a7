// Processors named on a bench's command line ("--cpus 6-7"): the bench pins
// itself there before it starts anything, so the baseline it runs (a
// program or a thread) and the system share the same processors.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "turns.h"

namespace bench {

struct Cpus {
    int first = 0;
    int count = 0;  // 0: all of them
};

// "a-b" or "a"; false when the text is not one.
inline bool ParseCpus(const char* text, Cpus& out) {
    int a = 0, b = 0;
    char dash = 0;
    const int n = std::sscanf(text, "%d%c%d", &a, &dash, &b);
    if (n == 1)
        b = a;
    else if (n != 3 || dash != '-')
        return false;
    if (a < 0 || b < a) return false;
    out = {a, b - a + 1};
    return true;
}

// The options every bench takes, at argv[i] (i moves past a value):
// "--turns N" (at least three) and "--cpus FIRST-LAST". 1 when one was
// taken, 0 when argv[i] is something else, -1 when the processors are no
// range.
inline int TakeCommonOption(int argc, char** argv, int& i, int& turns, Cpus& cpus) {
    if (std::strcmp(argv[i], "--turns") == 0 && i + 1 < argc) {
        turns = std::max(3, std::atoi(argv[++i]));
        return 1;
    }
    if (std::strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) return ParseCpus(argv[++i], cpus) ? 1 : -1;
    return 0;
}

inline std::string CpuText(Cpus c) {
    if (c.count == 0) return "0-" + std::to_string(processors() - 1);
    return std::to_string(c.first) + "-" + std::to_string(c.first + c.count - 1);
}

// Pins the process when processors were named; prints where it runs. False
// when they cannot be had.
inline bool PinAll(Cpus c) {
    if (c.count > 0 && !pinTo(c.first, c.count)) {
        std::fprintf(stderr, "cannot pin to processors %s\n", CpuText(c).c_str());
        return false;
    }
    std::printf("  pinned to processors %s\n", CpuText(c).c_str());
    return true;
}

}  // namespace bench
