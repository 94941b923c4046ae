#include "screen_fit.h"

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

void place_inside_screen(QWidget* window, QPoint wanted, const QWidget* beside)
{
    // The window system's frame is known once a window is shown; before, the
    // frame of the window beside it stands in for it.
    const auto frame_of = [](const QWidget* shown) {
        const QRect inner = shown->geometry(), outer = shown->frameGeometry();
        return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                        outer.right() - inner.right(), outer.bottom() - inner.bottom());
    };
    QMargins frame = frame_of(window);
    if (frame.isNull() && beside && beside->window()->isVisible())
        frame = frame_of(beside->window());
    const QSize frame_size(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QRect placed =
        inside_area(QRect(wanted, window->size() + frame_size), available_area(beside));
    if (placed.size() - frame_size != window->size())
        window->resize(placed.size() - frame_size);
    window->move(placed.topLeft());
}
