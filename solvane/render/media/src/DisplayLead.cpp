/*
 * Keeps the process-wide display lead and estimates it from frame draws: Note fills rings with
 * each draw's time and the period between starts, and Lead is the median draw plus half the median
 * period, in 100 ns units.
 */
#include "media/DisplayLead.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {
std::atomic<int64_t> g_displayLead{0};

// Works on a copy. An even count gives the upper middle value: of 4 values, index 2 once sorted.
int64_t Median(const int64_t* values, int count) {
    if (count <= 0) return 0;
    std::vector<int64_t> v(values, values + count);
    std::nth_element(v.begin(), v.begin() + count / 2, v.end());
    return v[static_cast<size_t>(count / 2)];
}
}  // namespace

void SetDisplayLead(int64_t units) { g_displayLead = std::max<int64_t>(units, 0); }
int64_t DisplayLead() { return g_displayLead.load(); }

void DisplayLeadEstimate::Note(int64_t started, int64_t shown) {
    constexpr int64_t kSecond = 10'000'000;
    if (shown < started) return;
    m_draw[m_nextDraw] = shown - started;
    m_nextDraw = (m_nextDraw + 1) % kFrames;
    m_draws = std::min(m_draws + 1, kFrames);
    // A start that is not after the last one, or comes more than a second later, breaks the
    // cadence: the period ring is emptied instead of taking that gap.
    if (m_lastStart >= 0 && started > m_lastStart && started - m_lastStart <= kSecond) {
        m_period[m_nextPeriod] = started - m_lastStart;
        m_nextPeriod = (m_nextPeriod + 1) % kFrames;
        m_periods = std::min(m_periods + 1, kFrames);
    } else if (m_lastStart >= 0) {
        m_periods = 0;
        m_nextPeriod = 0;
    }
    m_lastStart = started;
}

int64_t DisplayLeadEstimate::Lead() const { return Median(m_draw, m_draws) + Median(m_period, m_periods) / 2; }
