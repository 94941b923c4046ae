#pragma once

#include <QIcon>

class QWidget;

// The look of the side windows that stay dark whatever theme the main window
// shows (the log tail window, the API tool): the dark style sheet, and the
// dark theme's card surface as the window's background, which the sheet
// paints only on main windows and dialogs.
void apply_dark_theme(QWidget* window);

// The application icon from the `icon` folder shipped with the application.
QIcon application_icon();
