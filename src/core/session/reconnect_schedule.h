#pragma once

#include <QtGlobal>
#include <functional>

// The waits of a series of tries, and how long a link must stay up for the
// next loss to start a new series.
struct ReconnectTiming {
    qint64 first_wait_ms = 1000;
    qint64 longest_wait_ms = 60000;
    double spread = 0.2; // each wait varied by up to this share either way
    qint64 settled_after_ms = 60000;
};

// When to try a lost link again: after 1 s, then each wait twice the one
// before up to 60 s, each varied by up to 20% either way, so that many
// clients of one controller that restarts do not all come back at once. A
// link that stayed up 60 s starts the next series again from 1 s. Time is
// what the caller says it is, so that a test can run a series in no time.
class ReconnectSchedule
{
public:
    using Timing = ReconnectTiming;

    // `random` gives a number in [0, 1) for each wait's variation.
    explicit ReconnectSchedule(Timing timing = {}, std::function<double()> random = {});

    // The link came up at `now_ms`.
    void link_up(qint64 now_ms);
    // The link was lost at `now_ms` (or a try failed): how long to wait
    // before the next try.
    qint64 next_wait(qint64 now_ms);
    // The tries of this series so far, the next one included.
    int attempt() const { return attempts; }
    // Nothing to try any more (the user disconnected, chose another controller).
    void reset();

    const Timing timing;

private:
    std::function<double()> random;
    int attempts = 0;
    qint64 up_since_ms = -1; // -1: not up
};
