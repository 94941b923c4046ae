#pragma once

#include <QLabel>

// A label for a path: shown whole when there is room, else cut in the middle
// with "…" so that both ends stay readable. It never asks its window for
// more width than a few words; text() and the colours are a QLabel's own.
// (No Q_OBJECT: to its form and to the window it is a QLabel.)
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
