#pragma once

#include <QGroupBox>

// The framed box of a card, titled with a name from the controller. However
// long the name, the box asks only for the room its controls need: a title
// that does not fit is cut at the end with "…", and shown whole as the
// title's tooltip. title() and what screen readers read stay whole.
// (No Q_OBJECT: to its form, its style sheet and the tests it is a QGroupBox.)
class CardBox : public QGroupBox
{
public:
    using QGroupBox::QGroupBox;

    QSize minimumSizeHint() const override;
    // The title as painted at the box's present width, and where.
    QString shown_title() const;
    QRect shown_title_rect() const { return title_rect(shown_title()); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString elided_title(int room) const;
    // Where the title is drawn, for the whole title or the one shown.
    QRect title_rect(const QString& title) const;
};
