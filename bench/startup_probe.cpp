/*
 * An event filter on the window catches its first paint event, prints the elapsed time and ends
 * the event loop the caller runs afterwards.
 */
#include "startup_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace
{

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

class FirstPaint : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            const long long t0 = qEnvironmentVariable("BENCH_T0_NS").toLongLong();
            std::printf("shown_ns %lld\n", monotonic_ns() - t0);
            std::fflush(stdout);
            // Quits from a later turn of the event loop, since the filter runs before the window
            // itself handles this paint.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen = false;
};

} // namespace

void quit_when_painted(QWidget* window)
{
    // The window, as parent, deletes the filter.
    window->installEventFilter(new FirstPaint(window));
}
