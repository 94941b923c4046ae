#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>

class QAbstractScrollArea;
class QWidget;

// `wanted` moved, and shrunk where it is larger, so that it lies wholly
// inside `available`.
QRect inside_area(const QRect& wanted, const QRect& available);

// Moves (and if need be shrinks) the top-level `window` so that it opens at
// `wanted` or as near as fits inside the available area of the screen that
// `beside` is on (the primary screen without it).
void place_inside_screen(QWidget* window, QPoint wanted, const QWidget* beside);

// Where `window` would stand centred on `over`.
QPoint centred_on(const QWidget& window, const QWidget& over);

// What the window system's frame adds around the top-level `window`: its own
// once it is shown, else that of the window `beside` is in, else what a
// desktop's title bar and borders usually take (the frame is known only once
// a window is shown, and a window sized without it opens with its bottom
// below the screen).
QMargins frame_margins(const QWidget* window, const QWidget* beside = nullptr);

// Shrinks the top-level `window`, before it is shown, to what the available
// area holds with its frame; the window system places it.
void fit_to_screen(QWidget* window);

// Moves (and if need be shrinks) the shown top-level `window` whose frame
// reaches out of the available area back inside it: for a window sized
// before its real frame was known.
void keep_inside_screen(QWidget* window);

// Lets a text pane shrink to `lines` lines of its font: on its own its
// scroll bar asks for more, and a window of several panes would not fit a
// laptop's screen.
void let_shrink_to_lines(QAbstractScrollArea* pane, int lines);

// The available area of the screen that `widget` is on, or of the primary
// screen; empty without any screen.
QRect available_area(const QWidget* widget);
