/*
 * Runs a piece of work once, after a widget's first paint or when a time limit passes, whichever
 * comes first. Both paths end in run().
 */
#include "first_paint.h"

#include <QEvent>
#include <QTimer>

namespace
{

class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> work, std::chrono::milliseconds latest)
        : QObject(widget)
        , work(std::move(work))
    {
        widget->installEventFilter(this);
        QTimer::singleShot(latest, this, &FirstPaintWatch::run);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Queued, so that the paint and the rest of its turn finish first.
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, &FirstPaintWatch::run);
        return QObject::eventFilter(watched, event);
    }

private:
    void run()
    {
        // Several paints can each queue a run and the time limit may still be pending, so only the
        // first call gets through.
        if (done)
            return;
        done = true;
        parent()->removeEventFilter(this);
        work();
        deleteLater();
    }

    std::function<void()> work;
    bool done = false;
};

} // namespace

void after_first_paint(QWidget* widget, std::function<void()> work,
                       std::chrono::milliseconds latest)
{
    // The widget owns the watch as its child: if it is destroyed first, the work never runs.
    new FirstPaintWatch(widget, std::move(work), latest);
}
