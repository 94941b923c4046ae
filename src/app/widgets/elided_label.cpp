/*
 * Caps the width a QLabel asks for and cuts its text to the room it is given while painting, so a
 * long path does not widen the window.
 */
#include "elided_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace
{

// What the label asks for at most, in average characters.
constexpr int wanted_characters = 40;
constexpr int least_characters = 8;

} // namespace

QSize ElidedLabel::sizeHint() const
{
    // Only a cap: with 7 pixels to a character it is 280, and a text 120 wide still asks for 120.
    QSize size = QLabel::sizeHint();
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * wanted_characters));
    return size;
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * least_characters));
    return size;
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}
