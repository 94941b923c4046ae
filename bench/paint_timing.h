#pragma once
// Timing a change of a shown window until it is painted, for the benchmarks
// of cards and side windows.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <vector>

namespace bench
{

// Notes the first paint of any of the widgets it watches at which `complete`
// holds.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(
        std::initializer_list<QWidget*> widgets,
        std::function<bool()> complete = [] { return true; })
        : complete(std::move(complete))
    {
        for (QWidget* widget : widgets)
            widget->installEventFilter(this);
    }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && complete())
            painted = true;
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> complete;
};

inline void process_until(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

struct Timing {
    double returned_ms; // `fill` itself
    double painted_ms;  // until the event loop turn with the paint ends
};

// Shows `window`, waits for its first paint and lets it settle; then times
// `fill` until the event loop turn in which `scroll`'s viewport painted ends.
// An opaque scrolled widget covers the viewport, which then paints nothing:
// the scrolled widget's own paint counts as well.
// `complete` tells whether what is being painted is the whole result.
Timing time_to_paint(
    QWidget* window, QScrollArea* scroll, const std::function<void()>& fill,
    const std::function<bool()>& complete = [] { return true; })
{
    PaintWatch shown({window});
    window->resize(1280, 860);
    window->show();
    process_until([&] { return shown.painted; });
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    PaintWatch watch({scroll->viewport(), scroll->widget()}, complete);
    QElapsedTimer clock;
    clock.start();
    fill();
    const double returned = clock.nsecsElapsed() / 1e6;
    process_until([&] { return watch.painted; });
    return {returned, clock.nsecsElapsed() / 1e6};
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The alternative the card benchmarks compare with: a scroll area whose
// column of plain widgets ends in a stretch; cards go in before it.
struct PlainList {
    QScrollArea window;
    QVBoxLayout* column;
    PlainList()
    {
        window.setWidgetResizable(true);
        auto* content = new QWidget;
        column = new QVBoxLayout(content);
        column->addStretch();
        window.setWidget(content);
    }
};

} // namespace bench
