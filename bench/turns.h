// Shared by the benches: several turns of one figure, the machine's load, and pinning.
//
// A single run on a shared machine says more about the neighbours than about the
// system, so each figure is taken over several turns and printed as median, minimum
// and maximum, and a ratio is printed only when the machine was quiet enough for
// the baseline and the system to have met the same conditions.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// The one-minute load average, or -1 when /proc cannot be read.
inline double loadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

inline int processors() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// Busy means more runnable work than this share of the processors; the figure can be
// moved with BENCH_MAX_LOAD (a load average) for machines that are never quiet.
inline double loadThreshold() {
    if (const char* v = std::getenv("BENCH_MAX_LOAD")) {
        double t = std::atof(v);
        if (t > 0) return t;
    }
    return processors() * 0.75;
}

// Printed at the start of every bench; returns whether ratios may be printed.
inline bool reportLoad(const char* bench) {
    double load = loadAverage();
    double limit = loadThreshold();
    bool quiet = load >= 0 && load <= limit;
    std::printf("%s: load average %.2f at start, %d processors, ratios printed up to %.2f%s\n", bench, load,
                processors(), limit, quiet ? "" : " (busy: ratios withheld)");
    return quiet;
}

// Keeps the calling thread (and the threads it starts afterwards) on processors
// [first, first + count); false when the machine has fewer.
inline bool pinTo(int first, int count) {
    if (first < 0 || count <= 0 || first + count > processors()) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c = first; c < first + count; ++c) CPU_SET(c, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// "taskset -c a-b " for baselines run as programs on the same processors.
inline std::string tasksetPrefix(int first, int count) {
    if (first < 0 || count <= 0 || first + count > processors()) return {};
    return "taskset -c " + std::to_string(first) + "-" + std::to_string(first + count - 1) + " ";
}

struct Turns {
    std::vector<double> values;

    void add(double v) { values.push_back(v); }
    bool empty() const { return values.empty(); }

    double median() const {
        if (values.empty()) return 0;
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double min() const { return values.empty() ? 0 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? 0 : *std::max_element(values.begin(), values.end()); }

    // "label: median M (min A, max B, N turns) unit"
    void print(const char* label, const char* unit, const char* fmt = "%.3f") const {
        std::string line = std::string("  %s: median ") + fmt + " (min " + fmt + ", max " + fmt + ", %zu turns) %s\n";
        std::printf(line.c_str(), label, median(), min(), max(), values.size(), unit);
    }
};

// The ratio of two figures' turns, turn by turn; withheld (with the reason) when
// the machine was busy at the start or one side has no turns.
inline void printRatio(const char* label, const Turns& system, const Turns& baseline, bool quiet) {
    if (!quiet) {
        std::printf("  %s: ratio withheld, the machine was busy (load above %.2f; BENCH_MAX_LOAD moves it)\n", label,
                    loadThreshold());
        return;
    }
    if (system.values.size() != baseline.values.size() || system.empty()) {
        std::printf("  %s: ratio withheld, the two sides ran a different number of turns\n", label);
        return;
    }
    Turns r;
    for (size_t i = 0; i < system.values.size(); ++i)
        r.add(baseline.values[i] > 0 ? system.values[i] / baseline.values[i] : 0);
    r.print(label, "(ratio)");
}

}  // namespace bench
