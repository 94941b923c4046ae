#include "lazy_card.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

namespace
{

const char* const watched_property = "lazy_cards_watched";

// The view of the scroll area that `widget` is scrolled in, or null.
QWidget* view_of(const QWidget* widget)
{
    for (QWidget* holder = widget->parentWidget(); holder; holder = holder->parentWidget()) {
        auto* area = qobject_cast<QAbstractScrollArea*>(holder->parentWidget());
        if (area && area->viewport() == holder)
            return holder;
    }
    return nullptr;
}

class ViewWatch : public QObject
{
public:
    explicit ViewWatch(QScrollArea* list)
        : QObject(list)
        , list(list)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            build_visible();
        return QObject::eventFilter(watched, event);
    }

public:
    void build_visible()
    {
        QWidget* content = list->widget();
        if (!content)
            return;
        for (QObject* child : content->children()) {
            auto* card = dynamic_cast<LazyCard*>(child);
            if (card && !card->form_built() && card->in_view())
                card->ensure_form();
        }
    }

private:
    QScrollArea* list;
};

} // namespace

LazyCard::LazyCard(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LazyCard::ensure_form()
{
    if (built)
        return;
    built = true;
    build_form();
    // Its Polish was passed over while it was empty (see event()).
    style()->polish(this);
    setAttribute(Qt::WA_WState_Polished);
    // Widgets added to a shown widget would appear only on the next turn of
    // the event loop; the card is to be seen now.
    if (isVisible()) {
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                child->show();
        }
    }
    updateGeometry();
    if (on_form_built)
        on_form_built();
}

QSize LazyCard::sizeHint() const
{
    return built ? QWidget::sizeHint() : placeholder;
}

QSize LazyCard::minimumSizeHint() const
{
    return built ? QWidget::minimumSizeHint() : placeholder;
}

QSize LazyCard::polished_size()
{
    ensure_form();
    ensurePolished();
    for (QWidget* child : findChildren<QWidget*>())
        child->ensurePolished();
    layout()->invalidate();
    return sizeHint();
}

bool LazyCard::in_view() const
{
    // A list shown for the first time is laid out once before it takes its
    // full height, with its cards squeezed into the view: not their place yet.
    if (!isVisible() || !testAttribute(Qt::WA_Moved) || height() < sizeHint().height())
        return false;
    const QWidget* view = view_of(this);
    if (!view)
        return true; // not in a scrolled list: seen as soon as shown
    return QRect(mapTo(view, QPoint(0, 0)), size()).intersects(view->rect());
}

bool LazyCard::event(QEvent* event)
{
    if (!built) {
        switch (event->type()) {
        case QEvent::Polish:
            // An empty card has nothing to style; polishing thousands of
            // them against the window's style sheet took most of a second.
            // The card is polished with its form.
            return true;
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (in_view())
                ensure_form();
            break;
        case QEvent::Paint:
            // Painted while still empty (a way into view that nothing above
            // saw): the form follows on the next turn.
            QMetaObject::invokeMethod(
                this,
                [card = QPointer<LazyCard>(this)] {
                    if (card)
                        card->ensure_form();
                },
                Qt::QueuedConnection);
            break;
        default:
            break;
        }
    }
    return QWidget::event(event);
}

void LazyCard::watch(QScrollArea* list)
{
    if (list->property(watched_property).toBool())
        return;
    list->setProperty(watched_property, true);
    auto* watch = new ViewWatch(list);
    list->viewport()->installEventFilter(watch);
    QObject::connect(list->verticalScrollBar(), &QScrollBar::valueChanged, watch,
                     [watch] { watch->build_visible(); });
    QObject::connect(list->horizontalScrollBar(), &QScrollBar::valueChanged, watch,
                     [watch] { watch->build_visible(); });
}

CardListBatch::CardListBatch(QScrollArea* list)
    : content(list->widget())
    , was_hidden(content->isHidden())
{
    LazyCard::watch(list);
    content->hide();
}

CardListBatch::~CardListBatch()
{
    content->setHidden(was_hidden);
    if (was_hidden || !content->isVisible())
        return;
    // Each card shown asks to be painted on its own later, and the window's
    // painter compares every card it is asked to paint with every card after
    // it: a second for 9,000 cards. The asks are dropped and each open window
    // is painted once as a whole instead, which covers any other widget's ask
    // dropped with them.
    QCoreApplication::removePostedEvents(nullptr, QEvent::UpdateLater);
    for (QWidget* window : QApplication::topLevelWidgets())
        window->update(); // nothing for a hidden one
}
