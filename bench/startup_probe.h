#pragma once

#include <QWidget>

// Prints "shown_ns N" (nanoseconds on the monotonic clock since the moment in
// the environment variable BENCH_T0_NS, taken by the launcher just before it
// started this process) when `window` is first painted, then quits.
void quit_when_painted(QWidget* window);
