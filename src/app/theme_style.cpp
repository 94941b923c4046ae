/*
 * Paints the window's widgets in the colours of one theme, on top of Qt's Fusion style. Qt asks
 * for sizes, then for the rectangles of a control's parts, then for the drawing; each override
 * answers for the cases it knows and passes the rest to QProxyStyle. The three share the constants
 * below, so a padding changed in one place has to fit the others. is_strip and is_console sort
 * widgets into looks and are asked anew at each step, while polish sets a console's palette and
 * font on the widget itself.
 */
#include "theme_style.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTextEdit>

namespace
{

// The box model: card and strip margins above the frame (where the title
// sits), paddings, corner radii.
constexpr int card_title_room = 26;
// Both title rooms are added to the height in sizeFromContents and cut off the top again in
// subControlRect.
constexpr int strip_title_room = 15;
constexpr int card_radius = 8;
constexpr int control_radius = 6;
// Keeps controls level when the font is small: a button is at least 18 + 2 * 5 + 2 = 30 pixels
// high, a field 18 + 2 * 4 + 2 = 28.
constexpr int control_min_text_height = 18;
constexpr int button_padding_x = 14;
constexpr int button_padding_y = 5;
constexpr int field_padding_x = 8;
constexpr int field_padding_y = 4;
constexpr int combo_arrow_width = 22;
constexpr int spin_arrow_width = 16;
constexpr int console_frame = 4;
constexpr int scroll_bar_extent = 12;
// Taken off every side of the handle: 12 - 2 * 2 leaves 8 pixels across, which the radius of 4
// rounds into half circles at the ends.
constexpr int scroll_bar_margin = 2;
constexpr int scroll_handle_min = 28;
constexpr int check_size = 16;
// Added to each tab's width and left unpainted at its right, so that neighbouring underlines do
// not touch.
constexpr int tab_gap = 2;
constexpr int tab_bar_indent = 8;

// A rounded outline drawn on whole pixels: the pen's centre half a pixel in.
void rounded(QPainter* painter, const QRect& rect, qreal radius, const QColor& fill,
             const QColor& border, Qt::PenStyle line = Qt::SolidLine)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // An invalid colour means none: the progress chunk and the scroll handle pass QColor() to go
    // without an outline.
    painter->setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
    painter->setPen(border.isValid() ? QPen(border, 1, line) : Qt::NoPen);
    // For a rect 20 pixels wide at 0 the outline runs from 0.5 to 19.5, and the pen, one pixel
    // wide, covers exactly 0 to 20. Without the shift, antialiasing would smear the line over two
    // pixels.
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter->restore();
}

bool enabled(const QStyleOption* option)
{
    return option->state & QStyle::State_Enabled;
}

QStringList fixed_pitch_families()
{
    // In order of preference: Qt takes the first family that is installed, with the generic name
    // as the last resort.
    return {QStringLiteral("Cascadia Mono"),   QStringLiteral("JetBrains Mono"),
            QStringLiteral("Consolas"),        QStringLiteral("Menlo"),
            QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"),
            QStringLiteral("monospace")};
}

} // namespace

// QProxyStyle takes ownership of the Fusion style created here. The colours are looked up once, so
// a style object paints the theme it was made with.
ThemeStyle::ThemeStyle(const QString& theme_name)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , theme_name(theme_name)
    , palette_colors(ThemeColors::named(theme_name))
{
}

QPalette ThemeStyle::standardPalette() const
{
    const ThemeColors& c = palette_colors;
    QPalette palette;
    palette.setColor(QPalette::Window, c.canvas);
    palette.setColor(QPalette::WindowText, c.text);
    palette.setColor(QPalette::Base, c.field);
    palette.setColor(QPalette::AlternateBase, c.surface);
    palette.setColor(QPalette::ToolTipBase, c.raised);
    palette.setColor(QPalette::ToolTipText, c.text);
    palette.setColor(QPalette::PlaceholderText, c.faint);
    palette.setColor(QPalette::Text, c.text);
    palette.setColor(QPalette::Button, c.raised);
    palette.setColor(QPalette::ButtonText, c.text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, c.raised_hover);
    palette.setColor(QPalette::Midlight, c.raised);
    palette.setColor(QPalette::Mid, c.control_border);
    palette.setColor(QPalette::Dark, c.strong);
    palette.setColor(QPalette::Shadow, c.canvas.darker(150));
    palette.setColor(QPalette::Highlight, c.selection);
    palette.setColor(QPalette::HighlightedText, c.selection_text);
    palette.setColor(QPalette::Link, c.focus);
    palette.setColor(QPalette::LinkVisited, c.focus);
    // setColor without a group writes the colour to all groups, so the disabled colours have to
    // come after the general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, c.faint);
    palette.setColor(QPalette::Disabled, QPalette::Text, c.disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, c.disabled_button_text);
    palette.setColor(QPalette::Disabled, QPalette::Base, c.disabled_fill);
    palette.setColor(QPalette::Disabled, QPalette::Button, c.disabled_fill);
    return palette;
}

// A strip is a group box inside another one, however many plain widgets lie between; on its own it
// is a card. The walk stops at the window, so what holds a dialog does not count. Size, rectangles
// and painting all ask here, which keeps them on the same title room.
bool ThemeStyle::is_strip(const QWidget* group_box)
{
    if (group_box->objectName() == QLatin1String("status_group"))
        return true;
    for (const QWidget* up = group_box->parentWidget(); up && !up->isWindow();
         up = up->parentWidget())
        if (qobject_cast<const QGroupBox*>(up))
            return true;
    return false;
}

// Used both to measure the title and to draw it: a bold title measured in the plain font would be
// cut off.
QFont ThemeStyle::title_font(const QWidget* group_box)
{
    QFont font = group_box->font();
    if (!is_strip(group_box))
        font.setBold(true);
    return font;
}

bool ThemeStyle::is_console(const QWidget* widget)
{
    if (!widget)
        return false;
    // The class is matched by name, which needs no header here. Any other widget can opt in with a
    // true "console" property; an unset property reads as false.
    if (widget->inherits("LogPaneView") || widget->property("console").toBool())
        return true;
    // Read-only text counts as console output, editable text as a field. polish applies the
    // palette and font, so the read-only flag or the property has to be set before the widget is
    // polished.
    if (const auto* text = qobject_cast<const QTextEdit*>(widget))
        return text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
        return plain->isReadOnly();
    return false;
}

void ThemeStyle::polish(QWidget* widget)
{
    // Fusion's own preparation goes first, so that the settings below have the last word.
    QProxyStyle::polish(widget);
    // With this attribute Qt repaints the widget when the mouse enters or leaves; without it the
    // hover colours would not follow the mouse.
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QTabBar*>(widget))
        widget->setAttribute(Qt::WA_Hover);

    // Card lists show the tab's surface through them.
    if (auto* area = qobject_cast<QScrollArea*>(widget)) {
        area->viewport()->setAutoFillBackground(false);
        // QScrollArea::setWidget turns the content's background fill on, so the content must be in
        // place by now for this to turn it off. An area that has none yet gives null.
        if (area->widget())
            area->widget()->setAutoFillBackground(false);
    }

    if (is_console(widget)) {
        const ThemeColors& c = palette_colors;
        // Starts from the widget's own palette, so roles not named here keep their colours.
        QPalette console = widget->palette();
        // Text views paint with Base and Text, labels with Window and WindowText; setting both
        // pairs covers either kind.
        for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window})
            console.setColor(role, c.console);
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
            console.setColor(role, c.console_text);
        console.setColor(QPalette::Highlight, c.console_selection);
        console.setColor(QPalette::HighlightedText, Qt::white);
        widget->setPalette(console);
        QFont font = widget->font();
        if (qobject_cast<QLabel*>(widget)) {
            font.setBold(true); // a readout, in the window's own face
            static_cast<QLabel*>(widget)->setMargin(2);
            static_cast<QLabel*>(widget)->setIndent(0);
        } else {
            font.setFamilies(fixed_pitch_families());
            font.setStyleHint(QFont::Monospace);
        }
        widget->setFont(font);
    }
}

// `raised` picks the look of a button-like combo box over that of a field to type in. The two also
// differ when disabled: a raised control gets a solid, faint outline, a field a dashed one.
void ThemeStyle::draw_field(const QStyleOption* option, QPainter* painter, bool raised) const
{
    const ThemeColors& c = palette_colors;
    if (!enabled(option)) {
        rounded(painter, option->rect, control_radius, c.disabled_fill,
                raised ? c.subtle : c.dashed, raised ? Qt::SolidLine : Qt::DashLine);
        return;
    }
    QColor border = c.control_border;
    // Focus outranks hover. A combo box carries State_On while its list is open, which keeps it
    // outlined although the list has taken the focus.
    if (option->state & (QStyle::State_HasFocus | QStyle::State_On))
        border = c.focus;
    else if (option->state & QStyle::State_MouseOver)
        border = c.control_hover;
    rounded(painter, option->rect, control_radius, raised ? c.raised : c.field, border);
}

// The triangle is 8 pixels wide and 5 high around the centre of `room`, whatever the size of
// `room`, so arrows look alike in combo and spin boxes.
void ThemeStyle::draw_arrow(QPainter* painter, const QRect& room, bool up, const QColor& color) const
{
    const QPointF centre = QRectF(room).center();
    QPolygonF triangle;
    if (up)
        triangle << centre + QPointF(-4, 2.5) << centre + QPointF(4, 2.5) << centre + QPointF(0, -2.5);
    else
        triangle << centre + QPointF(-4, -2.5) << centre + QPointF(4, -2.5) << centre + QPointF(0, 2.5);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPolygon(triangle);
    painter->restore();
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                               QPainter* painter, const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    switch (element) {
    case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // A flat button shows no panel at rest, only while it is pressed, checked or under the
        // mouse.
        if (button && (button->features & QStyleOptionButton::Flat) &&
            !(option->state & (State_Sunken | State_On | State_MouseOver)))
            return;
        const bool is_default = button && (button->features & QStyleOptionButton::DefaultButton);
        const bool pressed = option->state & (State_Sunken | State_On);
        const bool hover = option->state & State_MouseOver;
        QColor fill = c.raised, border = c.control_border;
        // The first match wins: disabled hides the default look, and pressed hides hover.
        if (!enabled(option)) {
            fill = c.disabled_fill;
            border = c.subtle;
        } else if (is_default) {
            fill = pressed ? c.accent_pressed : hover ? c.accent_hover : c.accent;
            border = pressed ? c.accent_pressed : hover ? c.focus : c.accent_border;
        } else if (pressed) {
            fill = c.raised_pressed;
            border = c.control_hover;
        } else if (hover) {
            fill = c.raised_hover;
            border = c.control_hover;
        }
        // A default button keeps its accent outline and a pressed one its own, so focus is marked
        // only on the others.
        if (enabled(option) && !is_default && !pressed && (option->state & State_HasFocus))
            border = c.focus;
        rounded(painter, option->rect, control_radius, fill, border);
        return;
    }
    case PE_FrameFocusRect:
        // Buttons, fields and tabs show focus in their own outline.
        if (qobject_cast<const QPushButton*>(widget) || qobject_cast<const QTabBar*>(widget))
            return;
        break;
    case PE_PanelLineEdit:
        // A line width of 0 means a line edit without a frame, as inside a spin box or an editable
        // combo box. The outer control has painted the field already, and a second outline would
        // show within it.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && frame->lineWidth > 0)
            draw_field(option, painter, false);
        return;
    // Nothing to add: PE_PanelLineEdit has drawn the outline together with the fill.
    case PE_FrameLineEdit:
        return;
    case PE_IndicatorCheckBox: {
        const QRect box = option->rect;
        // A partly checked box is painted like a checked one, tick included.
        const bool checked = option->state & (State_On | State_NoChange);
        const bool hover = option->state & State_MouseOver;
        QColor fill = c.field, border = hover ? c.focus : c.control_hover;
        if (!enabled(option)) {
            fill = checked ? c.checked_disabled : c.disabled_fill;
            border = c.subtle;
        } else if (checked) {
            fill = c.accent;
            border = hover ? c.check_hover : c.accent_border;
        }
        rounded(painter, box, 4, fill, border);
        if (checked) {
            // Loaded at the first painted tick and then shared by all check boxes. In a box of 16
            // pixels it fills 12 by 12, two pixels in from each side.
            static const QIcon tick(QStringLiteral(":/themes/check.png"));
            const QSize size(box.width() - 4, box.height() - 4);
            tick.paint(painter, QRect(box.topLeft() + QPoint(2, 2), size));
        }
        return;
    }
    case PE_Frame: {
        // Asked before the scroll area test, because a read-only text edit is a scroll area as
        // well and would be painted as a field.
        if (is_console(widget)) {
            const bool label = qobject_cast<const QLabel*>(widget);
            // A label is a readout, so it never takes the focus colour.
            const QColor border =
                (!label && (option->state & State_HasFocus)) ? c.console_focus : c.console_border;
            rounded(painter, option->rect, label ? 5 : control_radius, c.console, border);
            return;
        }
        if (qobject_cast<const QAbstractScrollArea*>(widget)) {
            draw_field(option, painter, false);
            return;
        }
        // A frame with the object name "frame" is painted as a card; renaming it in the form would
        // leave it without a background of its own.
        if (widget && widget->objectName() == QLatin1String("frame")) {
            rounded(painter, option->rect, card_radius, c.surface, c.border);
            return;
        }
        if (widget && qobject_cast<const QFrame*>(widget))
            return; // other frames only lay their contents out
        break;
    }
    case PE_FrameTabWidget:
        rounded(painter, option->rect, card_radius, c.surface, c.border);
        return;
    case PE_FrameTabBarBase:
        return;
    case PE_PanelTipLabel:
        rounded(painter, option->rect, 0, c.raised, c.strong);
        return;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    switch (element) {
    case CE_PushButtonLabel: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // The base style takes the text colour from the option's palette, so a copy with white
        // text is passed on. sizeFromContents allows for the bold font set here. A disabled
        // default button falls through to the plain label.
        if (button && (button->features & QStyleOptionButton::DefaultButton) && enabled(option)) {
            QStyleOptionButton white = *button;
            white.palette.setColor(QPalette::ButtonText, Qt::white);
            painter->save();
            QFont bold = painter->font();
            bold.setBold(true);
            painter->setFont(bold);
            QProxyStyle::drawControl(element, &white, painter, widget);
            painter->restore();
            return;
        }
        break;
    }
    case CE_TabBarTabShape: {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (!tab)
            break;
        QColor line;
        if (tab->state & State_Selected)
            line = c.focus;
        else if ((tab->state & State_MouseOver) && enabled(option))
            line = c.strong;
        // A tab has no body, only an underline when selected or hovered. It fills the last two
        // rows: bottom() is the last row itself, so in a tab of rows 0 to 29 it covers 28 and 29.
        if (line.isValid()) {
            const QRect r = tab->rect.adjusted(0, 0, -tab_gap, 0);
            painter->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), line);
        }
        return;
    }
    case CE_TabBarTabLabel: {
        const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
        if (!tab)
            break;
        QColor ink = c.muted;
        if (!enabled(option))
            ink = c.faint;
        else if (tab->state & State_Selected)
            ink = c.selected_tab_text;
        else if (tab->state & State_MouseOver)
            ink = c.text;
        painter->save();
        painter->setPen(ink);
        // Only the text is drawn, centred in the tab without its gap; an icon on the tab would not
        // appear.
        painter->drawText(tab->rect.adjusted(0, 0, -tab_gap, 0),
                          Qt::AlignCenter | Qt::TextShowMnemonic, tab->text);
        painter->restore();
        return;
    }
    case CE_ProgressBarGroove:
        rounded(painter, option->rect, control_radius, c.groove, c.border);
        return;
    case CE_ProgressBarContents: {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        // Equal limits are Qt's way to ask for a busy indicator, which Fusion draws; leaving here
        // also avoids a division by zero below.
        if (!bar || bar->maximum <= bar->minimum)
            break;
        const QRect inner = bar->rect.adjusted(1, 1, -1, -1);
        // For limits 0 and 200, progress 50 and 198 pixels inside the border this gives 0.25 and
        // int(49.5) = 49 pixels. A bar just reset lies below its minimum; the clamp makes that 0,
        // and nothing is drawn.
        const double done = double(bar->progress - bar->minimum) / (bar->maximum - bar->minimum);
        const int width = int(inner.width() * std::clamp(done, 0.0, 1.0));
        if (width > 0)
            rounded(painter, QRect(inner.topLeft(), QSize(width, inner.height())),
                    control_radius - 1, c.chunk, QColor());
        return;
    }
    case CE_ProgressBarLabel: {
        const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
        if (!bar)
            break;
        painter->save();
        painter->setPen(c.progress_text);
        painter->drawText(bar->rect, Qt::AlignCenter, bar->text);
        painter->restore();
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeStyle::draw_group_box(const QStyleOptionGroupBox* option, QPainter* painter,
                                const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    const bool strip = widget && is_strip(widget);
    // The frame and label come from subControlRect, the same source Qt's layout uses, so the
    // painted frame surrounds the contents exactly.
    const QRect frame = subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget);
    rounded(painter, frame, strip ? control_radius : card_radius, strip ? c.inset : c.surface,
            strip ? c.subtle : c.border);
    if (option->text.isEmpty())
        return;
    const QRect label = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget);
    painter->save();
    painter->setFont(widget ? title_font(widget) : painter->font());
    painter->setPen(!enabled(option) ? c.faint : strip ? c.strip_title : c.title);
    // Takes back the 8 pixels that subControlRect adds to the label's width: a title 60 pixels
    // wide gets a label of 68 and is drawn in the middle 60.
    painter->drawText(label.adjusted(4, 0, -4, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, option->text);
    painter->restore();
}

void ThemeStyle::draw_combo_box(const QStyleOptionComboBox* option, QPainter* painter,
                                const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    // A combo box that cannot be typed in looks like a button, an editable one like a field with a
    // thin line before its arrow.
    draw_field(option, painter, !option->editable);
    const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
    if (option->editable) {
        painter->fillRect(QRect(arrow.left(), arrow.top() + 3, 1, arrow.height() - 6), c.subtle);
    }
    QColor ink = c.arrow;
    if (!enabled(option))
        ink = c.faint;
    else if (option->state & (State_MouseOver | State_On))
        ink = c.text;
    draw_arrow(painter, arrow, false, ink);
}

void ThemeStyle::draw_spin_box(const QStyleOptionSpinBox* option, QPainter* painter,
                               const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    // Without a frame only the arrows are painted, for instance when the spin box sits in a table
    // cell.
    if (option->frame)
        draw_field(option, painter, false);
    const auto arrow_ink = [&](SubControl part, QAbstractSpinBox::StepEnabledFlag step) {
        // An arrow goes faint when the value is at that end and cannot step further.
        // activeSubControls names the part under the mouse, so only that arrow brightens.
        if (!enabled(option) || !(option->stepEnabled & step))
            return c.faint;
        return (option->activeSubControls & part) && (option->state & State_MouseOver) ? c.text
                                                                                       : c.arrow;
    };
    draw_arrow(painter, subControlRect(CC_SpinBox, option, SC_SpinBoxUp, widget), true,
               arrow_ink(SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled));
    draw_arrow(painter, subControlRect(CC_SpinBox, option, SC_SpinBoxDown, widget), false,
               arrow_ink(SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled));
}

void ThemeStyle::draw_scroll_bar(const QStyleOptionSlider* option, QPainter* painter,
                                 const QWidget* widget) const
{
    const ThemeColors& c = palette_colors;
    // Qt puts the scroll bars of a scroll area into a container widget, so the area is usually the
    // grandparent; the direct parent is tested too. is_console accepts null.
    const QWidget* area = widget ? widget->parentWidget() : nullptr;
    const bool in_console =
        area && (is_console(area) || is_console(area->parentWidget()));
    QColor fill = in_console ? c.console_handle : c.handle;
    const bool on_handle = option->activeSubControls & SC_ScrollBarSlider;
    // Pressed goes first, since the mouse is normally over the handle then as well.
    if (on_handle && (option->state & State_Sunken))
        fill = c.handle_pressed;
    else if (on_handle && (option->state & State_MouseOver))
        fill = in_console ? c.console_handle.lighter(125) : c.handle_hover;
    const QRect handle = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    // With nothing to scroll the bar stays empty.
    if (option->maximum > option->minimum && handle.isValid())
        rounded(painter, handle.adjusted(scroll_bar_margin, scroll_bar_margin, -scroll_bar_margin,
                                         -scroll_bar_margin),
                4, fill, QColor());
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const
{
    switch (control) {
    case CC_GroupBox:
        // Checkable group boxes are left to Fusion. subControlRect makes the same exception; both
        // have to change together, or the check box would be drawn in one layout and clicked in
        // another.
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            box && !(box->subControls & SC_GroupBoxCheckBox)) {
            draw_group_box(box, painter, widget);
            return;
        }
        break;
    case CC_ComboBox:
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            draw_combo_box(combo, painter, widget);
            return;
        }
        break;
    case CC_SpinBox:
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
            draw_spin_box(spin, painter, widget);
            return;
        }
        break;
    case CC_ScrollBar:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            draw_scroll_bar(bar, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect ThemeStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                 SubControl sub_control, const QWidget* widget) const
{
    const QRect rect = option->rect;
    switch (control) {
    case CC_GroupBox: {
        const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
        if (!box || (box->subControls & SC_GroupBoxCheckBox))
            break;
        const bool strip = widget && is_strip(widget);
        // A card 100 pixels high has its frame from row 26 on, 74 pixels high; a strip starts at
        // row 15.
        const QRect frame = rect.adjusted(0, strip ? strip_title_room : card_title_room, 0, 0);
        switch (sub_control) {
        case SC_GroupBoxFrame:
            return frame;
        case SC_GroupBoxContents:
            return frame.adjusted(3, 5, -3, -3);
        case SC_GroupBoxLabel: {
            const QFontMetrics metrics(widget ? title_font(widget) : QApplication::font());
            const QPoint at = strip ? QPoint(2, 0) : QPoint(6, 7);
            return QRect(rect.topLeft() + at,
                         QSize(metrics.horizontalAdvance(box->text, Qt::TextShowMnemonic) + 8,
                               metrics.height() + 2));
        }
        default:
            return QRect();
        }
    }
    case CC_ComboBox: {
        // right() is the last column, not one past it: in a box 100 wide the arrow takes columns
        // 77 to 98 and leaves 99 to the outline.
        const QRect arrow(rect.right() - combo_arrow_width, rect.top() + 1, combo_arrow_width,
                          rect.height() - 2);
        switch (sub_control) {
        case SC_ComboBoxFrame:
            return rect;
        case SC_ComboBoxArrow:
            // visualRect mirrors the rectangle for right-to-left layouts, so the positions here
            // are all worked out left to right.
            return visualRect(option->direction, rect, arrow);
        case SC_ComboBoxEditField:
            // In the same box of 100 the text gets columns 9 to 76, ending right before the arrow.
            // The 32 pixels given up are those CT_ComboBox adds.
            return visualRect(option->direction, rect,
                              rect.adjusted(1 + field_padding_x, 1, -combo_arrow_width - 1, -1));
        default:
            break;
        }
        break;
    }
    case CC_SpinBox: {
        // The arrows share the height inside the outline: at 28 pixels, up has rows 1 to 13 and
        // down 14 to 26. At an odd height the spare row goes to the lower one.
        const int half = rect.height() / 2;
        const int left = rect.right() - spin_arrow_width;
        switch (sub_control) {
        case SC_SpinBoxFrame:
            return rect;
        case SC_SpinBoxUp:
            return visualRect(option->direction, rect,
                              QRect(left, rect.top() + 1, spin_arrow_width, half - 1));
        case SC_SpinBoxDown:
            return visualRect(option->direction, rect,
                              QRect(left, rect.top() + half, spin_arrow_width,
                                    rect.height() - half - 1));
        case SC_SpinBoxEditField:
            return visualRect(option->direction, rect,
                              rect.adjusted(1 + 4, 1, -spin_arrow_width - 1, -1));
        default:
            break;
        }
        break;
    }
    case CC_ScrollBar: {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar)
            break;
        // No step arrows: the handle runs the whole length.
        const bool across = bar->orientation == Qt::Horizontal;
        const int length = across ? rect.width() : rect.height();
        // Worked out in 64 bits, as limits far apart could overflow an int, and so could the
        // product of length and page step.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handle = length;
        // The handle's share of the bar is the page's share of the whole: length 200, range 300
        // and page 100 give 200 * 100 / 400 = 50 pixels. Long contents stop at 28 pixels so the
        // handle can still be grabbed. On a bar shorter than that the lower bound shrinks to the
        // length, because std::clamp needs its bounds in order.
        if (range > 0)
            handle = int(std::clamp<qint64>(qint64(length) * bar->pageStep /
                                                (range + std::max(bar->pageStep, 1)),
                                            std::min(scroll_handle_min, length), length));
        // The handle can travel only over what it leaves free. With 50 of 200 pixels taken, a
        // position of 150 in 0 to 300 starts it at 75; the areas before and after it then get 75
        // pixels each, so the three parts fill the bar.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                  length - handle, bar->upsideDown);
        const auto span = [&](int from, int size) {
            return across ? QRect(rect.left() + from, rect.top(), size, rect.height())
                          : QRect(rect.left(), rect.top() + from, rect.width(), size);
        };
        switch (sub_control) {
        case SC_ScrollBarGroove:
            return rect;
        case SC_ScrollBarSlider:
            return visualRect(option->direction, rect, span(start, handle));
        case SC_ScrollBarSubPage:
            return visualRect(option->direction, rect, span(0, start));
        case SC_ScrollBarAddPage:
            return visualRect(option->direction, rect,
                              span(start + handle, length - start - handle));
        default:
            // The step buttons get an empty rectangle and so cannot be clicked.
            return QRect();
        }
    }
    default:
        break;
    }
    return QProxyStyle::subControlRect(control, option, sub_control, widget);
}

QRect ThemeStyle::subElementRect(SubElement element, const QStyleOption* option,
                                 const QWidget* widget) const
{
    switch (element) {
    case SE_LineEditContents:
        // A framed field keeps its text 1 + 8 - 2 = 7 pixels from either side. One without a frame
        // is left to the base style, as the control around it has already made room.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && frame->lineWidth > 0)
            return option->rect.adjusted(1 + field_padding_x - 2, 1, -1 - field_padding_x + 2, -1);
        break;
    case SE_TabWidgetTabBar: {
        QRect bar = QProxyStyle::subElementRect(element, option, widget);
        const auto* tabs = qstyleoption_cast<const QStyleOptionTabWidgetFrame*>(option);
        // Only a bar along the top is moved in, clear of the pane's rounded corner; tabs at the
        // other edges stay where Fusion puts them.
        if (tabs && (tabs->shape == QTabBar::RoundedNorth || tabs->shape == QTabBar::TriangularNorth))
            bar.translate(tab_bar_indent, 0);
        return bar;
    }
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QSize ThemeStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                   const QSize& size, const QWidget* widget) const
{
    switch (type) {
    case CT_PushButton: {
        int width = size.width();
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // The width passed in was measured in the plain font, while the label is drawn bold. If
        // the text takes 60 pixels plain and 66 bold, 6 are added here; the padding and outline
        // then add 2 * 14 + 2 = 30.
        if (button && (button->features & QStyleOptionButton::DefaultButton)) {
            QFont bold = widget ? widget->font() : QApplication::font();
            bold.setBold(true);
            width += QFontMetrics(bold).horizontalAdvance(button->text) -
                     option->fontMetrics.horizontalAdvance(button->text);
        }
        return {width + 2 * button_padding_x + 2,
                std::max(size.height(), control_min_text_height) + 2 * button_padding_y + 2};
    }
    case CT_LineEdit:
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
            frame && frame->lineWidth > 0)
            return {size.width() + 2 * (field_padding_x - 2),
                    std::max(size.height() - 2, control_min_text_height) + 2 * field_padding_y + 2};
        break;
    case CT_ComboBox:
        // The counterpart of the edit field in subControlRect: contents 68 wide give 68 + 1 + 8 +
        // 22 + 1 = 100, and the edit field of a box that wide is 68 again.
        return {size.width() + 1 + field_padding_x + combo_arrow_width + 1,
                std::max(size.height() - 2, control_min_text_height) + 2 * field_padding_y + 2};
    case CT_SpinBox:
        return {size.width() + 1 + 4 + spin_arrow_width + 1,
                std::max(size.height() - 2, control_min_text_height) + 2 * field_padding_y + 2};
    case CT_GroupBox: {
        const bool strip = widget && is_strip(widget);
        // The title room comes on top of the contents' height, so 80 pixels of contents make a
        // card 106 high.
        return {size.width() + 2 * (strip ? 2 : 6) + 8,
                size.height() + (strip ? strip_title_room : card_title_room)};
    }
    case CT_TabBarTab:
        return {size.width() + tab_gap, size.height()};
    case CT_ProgressBar:
        return {size.width(), 16};
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                            const QWidget* widget) const
{
    switch (metric) {
    case PM_DefaultFrameWidth:
        if (is_console(widget))
            return qobject_cast<const QLabel*>(widget) ? 1 : console_frame;
        if (qobject_cast<const QAbstractScrollArea*>(widget))
            return console_frame;
        break;
    case PM_ScrollBarExtent:
        return scroll_bar_extent;
    case PM_ScrollBarSliderMin:
        return scroll_handle_min;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return check_size;
    case PM_CheckBoxLabelSpacing:
        return 8;
    case PM_TabBarTabHSpace:
        return 18;
    case PM_TabBarTabVSpace:
        return 15;
    case PM_ButtonShiftHorizontal:
    // A pressed button changes colour only; its label does not move.
    case PM_ButtonShiftVertical:
        return 0;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}
