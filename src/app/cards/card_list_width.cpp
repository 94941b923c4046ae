#include "card_list_width.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace
{

class CardListWidth : public QObject
{
public:
    explicit CardListWidth(QScrollArea* list)
        : QObject(list)
        , list(list)
    {
    }

    void fit()
    {
        const int wanted = width_for_cards(list);
        if (wanted != list->minimumWidth())
            list->setMinimumWidth(wanted);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        // A card added, removed, shown, hidden or resized asks its list's
        // content to be laid out again; a style reaches the bar and the
        // content alike.
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::StyleChange:
            fit();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QScrollArea* list;
};

} // namespace

int width_for_cards(const QScrollArea* list)
{
    const QWidget* content = list->widget();
    if (!content)
        return list->minimumWidth();
    // The bar's room is kept whether it shows or not, so that a list growing
    // long enough to need it never pushes its cards under it.
    return content->minimumSizeHint().width() + 2 * list->frameWidth() +
           list->verticalScrollBar()->sizeHint().width();
}

void keep_as_wide_as_cards(QScrollArea* list)
{
    auto* keeper = new CardListWidth(list);
    list->installEventFilter(keeper);
    if (list->widget())
        list->widget()->installEventFilter(keeper);
    keeper->fit();
}
