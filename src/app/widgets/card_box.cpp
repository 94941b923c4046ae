#include "card_box.h"

#include "theme_style.h"

#include <QHelpEvent>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QTextDocument>
#include <QToolTip>

namespace
{

// The title room a box asks for, in average characters: a short name shows
// whole, a longer one is cut to the controls' width.
constexpr int least_title_characters = 8;

const QChar ellipsis(0x2026);

} // namespace

QSize CardBox::minimumSizeHint() const
{
    // As QGroupBox measures itself, but for a short title: its own would make
    // a card as wide as the longest name.
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QFontMetrics metrics(ThemeStyle::title_font(this));
    const int title_width = std::min(metrics.horizontalAdvance(title()),
                                     metrics.averageCharWidth() * least_title_characters) +
                            metrics.horizontalAdvance(QLatin1Char(' '));
    const QSize size = style()->sizeFromContents(QStyle::CT_GroupBox, &option,
                                                 QSize(title_width, metrics.height()), this);
    return size.expandedTo(QWidget::minimumSizeHint());
}

QRect CardBox::title_rect(const QString& title) const
{
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = title;
    return style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
}

QString CardBox::elided_title(int room) const
{
    const QString whole = title();
    QString shown = QFontMetrics(ThemeStyle::title_font(this)).elidedText(whole, Qt::ElideRight, room, Qt::TextShowMnemonic);
    if (shown == whole || !shown.endsWith(ellipsis))
        return shown;
    // A doubled "&" (a literal one) cut in half would mark the ellipsis as a
    // shortcut: the half goes too.
    qsizetype ampersands = 0;
    for (qsizetype i = shown.size() - 2; i >= 0 && shown.at(i) == QLatin1Char('&'); --i)
        ++ampersands;
    if (ampersands % 2)
        shown.remove(shown.size() - 2, 1);
    return shown;
}

QString CardBox::shown_title() const
{
    const QString whole = title();
    const QRect label = title_rect(whole);
    // What the style adds around the text, and the same gap on the right as
    // on the left.
    const int padding =
        label.width() - QFontMetrics(ThemeStyle::title_font(this)).horizontalAdvance(whole);
    const int room = width() - 2 * std::max(label.left(), 0) - std::max(padding, 0);
    return elided_title(std::max(room, 0));
}

void CardBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    option.text = shown_title();
    painter.drawComplexControl(QStyle::CC_GroupBox, option);
}

bool CardBox::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString shown = shown_title();
        if (shown != title() && title_rect(shown).contains(help->pos())) {
            // As typed (see shown_as_typed), and never read as markup.
            QString whole = title();
            whole.replace(QLatin1String("&&"), QLatin1String("&"));
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(whole), this,
                               title_rect(shown));
            return true;
        }
    }
    return QGroupBox::event(event);
}
