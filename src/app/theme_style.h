#pragma once

#include "theme_colors.h"

#include <QProxyStyle>
#include <QStyleOption>

// The main window's look, drawn in code on Fusion: cards with their titles
// above them, rounded buttons and fields, flat tabs, thin scroll bars and the
// log panes as consoles in a fixed-pitch font. (A style sheet would cost every
// widget a second, slower polish at start-up.)
class ThemeStyle : public QProxyStyle
{
public:
    explicit ThemeStyle(const QString& theme_name);

    const QString& name() const { return theme_name; }
    const ThemeColors& colors() const { return palette_colors; }

    QPalette standardPalette() const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl sub_control, const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    // A group box inside another is a tool strip, not a card.
    static bool is_strip(const QWidget* group_box);
    // Cards' titles are bold; strips' are not.
    static QFont title_font(const QWidget* group_box);
    // The log panes and the connection state's readout.
    static bool is_console(const QWidget* widget);

private:
    void draw_group_box(const QStyleOptionGroupBox* option, QPainter* painter,
                        const QWidget* widget) const;
    void draw_combo_box(const QStyleOptionComboBox* option, QPainter* painter,
                        const QWidget* widget) const;
    void draw_spin_box(const QStyleOptionSpinBox* option, QPainter* painter,
                       const QWidget* widget) const;
    void draw_scroll_bar(const QStyleOptionSlider* option, QPainter* painter,
                         const QWidget* widget) const;
    void draw_field(const QStyleOption* option, QPainter* painter, bool raised) const;
    void draw_arrow(QPainter* painter, const QRect& room, bool up, const QColor& color) const;

    QString theme_name;
    ThemeColors palette_colors;
};
