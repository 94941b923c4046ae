/*
 * Keeps windows, frame included, within the free area of a screen. inside_area does the arithmetic
 * on plain rectangles; place_inside_screen adds the frame to the window's size, has the sum
 * fitted, and takes the frame off again. Without a screen to measure, the wanted place and size
 * stand.
 */
#include "screen_fit.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect inside_area(const QRect& wanted, const QRect& available)
{
    if (available.isEmpty())
        return wanted;
    const QSize size = wanted.size().boundedTo(available.size());
    // right() is the last pixel inside, hence the + 1: in an area from 0 to 1919 a window 800 wide
    // starts at 1120 at most. Cutting the size first keeps the upper bound from falling below the
    // lower, which std::clamp requires.
    const int x = std::clamp(wanted.x(), available.left(), available.right() - size.width() + 1);
    const int y = std::clamp(wanted.y(), available.top(), available.bottom() - size.height() + 1);
    return {QPoint(x, y), size};
}

QPoint centred_on(const QWidget& window, const QWidget& over)
{
    const QRect area = over.frameGeometry();
    return area.center() - QPoint(window.width() / 2, window.height() / 2);
}

QRect available_area(const QWidget* widget)
{
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace
{

// A title bar and thin borders as common desktops draw them; larger than most
// so that a window sized with it fits under any of them.
const QMargins assumed_frame(8, 40, 8, 8);

QMargins frame_of(const QWidget* shown)
{
    const QRect inner = shown->geometry(), outer = shown->frameGeometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

} // namespace

QMargins frame_margins(const QWidget* window, const QWidget* beside)
{
    // A frame can be measured only on a shown window, and null margins tell nothing yet; then a
    // visible neighbour's frame serves, and last the assumed one.
    if (window->isVisible()) {
        const QMargins own = frame_of(window);
        if (!own.isNull())
            return own;
    }
    if (beside && beside->window() != window && beside->window()->isVisible()) {
        const QMargins theirs = frame_of(beside->window());
        if (!theirs.isNull())
            return theirs;
    }
    return assumed_frame;
}

void fit_to_screen(QWidget* window)
{
    const QRect area = available_area(window);
    if (area.isEmpty())
        return;
    window->resize(window->size().boundedTo(area.size().shrunkBy(frame_margins(window))));
}

void keep_inside_screen(QWidget* window)
{
    const QRect area = available_area(window);
    if (area.isEmpty() || !window->isVisible() || area.contains(window->frameGeometry()))
        return;
    // Passed as its own neighbour, the window is measured against the screen it is on.
    place_inside_screen(window, window->pos(), window);
}

void let_shrink_to_lines(QAbstractScrollArea* pane, int lines)
{
    // Room for the frame and the paddings that the style sheet adds once the
    // pane is polished.
    constexpr int frame_and_padding = 16;
    pane->setMinimumHeight(pane->fontMetrics().lineSpacing() * lines + frame_and_padding);
}

void place_inside_screen(QWidget* window, QPoint wanted, const QWidget* beside)
{
    const QMargins frame = frame_margins(window, beside);
    const QSize frame_size(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect placed =
        inside_area(QRect(wanted, window->size() + frame_size), available_area(beside));
    // resize() takes the size without the frame, move() the frame's corner. With the assumed
    // frame, 1000 x 700 counts as 1016 x 748; an area 720 high leaves 672 inside.
    if (placed.size() - frame_size != window->size())
        window->resize(placed.size() - frame_size);
    window->move(placed.topLeft());
}
