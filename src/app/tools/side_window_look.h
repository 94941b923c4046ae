#pragma once

#include <QIcon>

class QWidget;
struct Theme;

// The look of the side windows that stay dark whatever theme the main window
// shows (the log tail window, the API tool): the dark style sheet, and the
// dark theme's card surface as the window's background, which the sheet
// paints only on main windows and dialogs.
void apply_dark_theme(QWidget* window);

// The same for a side window that takes the theme shown when it opens (the
// descriptor windows, the upload preview).
void apply_theme(QWidget* window, const Theme& theme);

// The application icon from the `icon` folder shipped with the application.
QIcon application_icon();
