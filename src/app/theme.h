#pragma once

#include <QHash>
#include <QString>

// The colours of one theme, handed as a value to every pane, card and side
// window that paints text of its own. The log colours are the same in both.
struct Theme {
    QString name;          // "light" or "dark"
    QString style_sheet;   // resource holding the side windows' style sheet
    QString console_color; // background of the log panes
    QString surface_color; // background of cards: group boxes, tab pages
    // The primary text on the log panes (the monitor, the debug pane).
    QString default_text_color;
    // Text on cards and other widgets, readable on `surface_color`.
    QString widget_text_color;

    QString log_blue = QStringLiteral("#569cd6");
    QString log_yellow = QStringLiteral("#dcdcaa");
    QString log_orange = QStringLiteral("#da9d3b");
    QString log_purple = QStringLiteral("#bb86a1");
    QString log_green = QStringLiteral("#449545");
    QString log_red = QStringLiteral("#F85149");
    // "TRACE", "DEBUG", "INFO", "WARN", "WARNING", "ERROR", "CRITICAL".
    QHash<QString, QString> log_level_color{
        {"TRACE", log_green}, {"DEBUG", log_blue},  {"INFO", log_yellow},     {"WARN", log_orange},
        {"WARNING", log_orange}, {"ERROR", log_red}, {"CRITICAL", log_purple}};

    // The colour of a level name; the default text colour for any other name.
    QString level_color(const QString& level) const
    {
        return log_level_color.value(level, default_text_color);
    }

    static Theme light();
    static Theme dark();
    // The theme of that name; the light one for any name but "dark".
    static Theme named(const QString& name);
};
