// The console's longest GUI stall over a stretch of a bench: the longest gap
// between two ticks of a 5 ms timer on the GUI thread, less the 5 ms.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace bench {

class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0) m_longest = std::max(m_longest, now - m_last - kTickMs);
            m_last = now;
        });
    }
    void start() {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    // The longest stall since start, in ms.
    double stop() {
        m_timer.stop();
        return double(std::max<qint64>(0, m_longest));
    }

private:
    static constexpr int kTickMs = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

}  // namespace bench
