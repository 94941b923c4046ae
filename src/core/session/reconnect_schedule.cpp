/*
 * Works out each wait from a count of tries: `next_wait` doubles, caps and varies it, and the
 * count starts over after `reset` or a link that stayed up long enough since `link_up`.
 */
#include "reconnect_schedule.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

ReconnectSchedule::ReconnectSchedule(Timing timing, std::function<double()> random)
    : timing(timing)
    , random(random ? std::move(random)
                    : [] { return QRandomGenerator::global()->generateDouble(); })
{
}

void ReconnectSchedule::link_up(qint64 now_ms)
{
    up_since_ms = now_ms;
}

qint64 ReconnectSchedule::next_wait(qint64 now_ms)
{
    if (up_since_ms >= 0 && now_ms - up_since_ms >= timing.settled_after_ms)
        attempts = 0;
    up_since_ms = -1;
    // Doubling stops at the longest wait long before the shift overflows.
    const int doublings = std::min(attempts, 30);
    // With the default timing, `attempts` of 0, 2 and 6 give 1000, 4000 and 60000 ms, the last cut
    // from 64000.
    const qint64 base =
        std::min(timing.longest_wait_ms, timing.first_wait_ms * (qint64(1) << doublings));
    ++attempts;
    // Applied after the cap, so 60000 ms can become 48000 to 72000.
    const double factor = 1.0 + timing.spread * (2.0 * std::clamp(random(), 0.0, 1.0) - 1.0);
    return std::max<qint64>(1, std::llround(double(base) * factor));
}

void ReconnectSchedule::reset()
{
    attempts = 0;
    up_since_ms = -1;
}
