#pragma once

#include <QColor>
#include <QString>

// Every colour the window's look paints with, for one theme.
struct ThemeColors {
    QColor canvas;  // window background
    QColor surface; // cards, the tab pane
    QColor inset;   // tool strips nested in cards
    QColor raised, raised_hover, raised_pressed; // buttons, plain combo boxes
    QColor field;   // line edits, spin boxes, editable combo boxes
    QColor console, console_text, console_border, console_focus, console_handle;
    QColor border;         // cards
    QColor control_border; // buttons and fields
    QColor control_hover;  // their border under the mouse
    QColor subtle;         // strips, disabled controls
    QColor strong;         // tool tips, menus, the hovered tab
    QColor text, muted, faint;
    QColor disabled_fill, disabled_text, disabled_button_text, dashed;
    QColor title, strip_title, arrow;
    QColor accent, accent_hover, accent_pressed, accent_border, focus, check_hover;
    QColor checked_disabled;
    QColor selection, selection_text, console_selection;
    QColor handle, handle_hover, handle_pressed;
    QColor groove, chunk, progress_text, selected_tab_text;

    static ThemeColors named(const QString& theme_name);
};
