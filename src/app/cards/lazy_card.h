#pragma once

#include <QSize>
#include <QWidget>
#include <functional>

class QScrollArea;

// A card of a long list whose form is built only when it first comes into
// its list's view. Until then it is one empty widget of the form's size, so
// that a listing of thousands of entries costs thousands of widgets, not tens
// of thousands, and the list still scrolls over its full length.
class LazyCard : public QWidget
{
public:
    explicit LazyCard(QWidget* parent = nullptr);

    bool form_built() const { return built; }
    // Builds the form now if it is not built yet; code that reads or clicks
    // the form's widgets calls this first.
    void ensure_form();
    // Runs once, right after the form was built and shown.
    std::function<void()> on_form_built;

    // Shown, laid out, and within its list's view (if it is in a list).
    bool in_view() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The size of the built form as its list's style sheet lays it out, for
    // a card that is never shown (paddings and fonts arrive with the polish).
    QSize polished_size();

    // Builds the form of every card of `list` that is in its view, now and
    // whenever the list scrolls or its view grows. Calling it again for the
    // same list does nothing.
    static void watch(QScrollArea* list);

protected:
    // Lays the form out on this widget (a generated form's setupUi).
    virtual void build_form() = 0;
    // The size the card takes before its form exists.
    void set_placeholder_size(QSize size) { placeholder = size; }
    bool event(QEvent* event) override;

private:
    bool built = false;
    QSize placeholder;
};

// Holds a card list hidden while cards go into it: a card shown in a shown
// list lays the whole list out again, so a listing of n cards would cost n
// layouts of the list. The list is laid out once, as the batch ends, and
// shown again unless it was hidden before.
class CardListBatch
{
public:
    explicit CardListBatch(QScrollArea* list);
    ~CardListBatch();
    CardListBatch(const CardListBatch&) = delete;
    CardListBatch& operator=(const CardListBatch&) = delete;

private:
    QWidget* content;
    bool was_hidden;
};
