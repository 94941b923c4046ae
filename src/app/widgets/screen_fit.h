#pragma once

#include <QPoint>
#include <QRect>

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

// The available area of the screen that `widget` is on, or of the primary
// screen; empty without any screen.
QRect available_area(const QWidget* widget);
