#pragma once

#include "logtail/tail_widget_signals.h"
#include "ui_LogTail.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

// The window that shows the controller's system log, with its colours, as the
// log tail worker reads it. It always has the dark theme. Pause holds new
// lines back until it is unticked; Clear empties the view. Each line the
// worker reads is a line of the view, with its colours as pieces, never markup.
// (No Q_OBJECT: moc would read the field name `signals` as its keyword.)
class LogTailWidget : public QWidget, public Ui_pop_out
{
public:
    LogTailWidget();

    void on_set_palette();
    void on_clear();
    void on_pause();
    // Shows one line, or holds it while Pause is ticked.
    void on_log_tail(const QString& line);
    // The most lines the view keeps, and Pause holds; the oldest go first.
    void set_max_lines(int lines);

    TailWidgetSignals signals;
    // Lines received while paused, oldest first, not converted yet.
    QStringList pause_buffer;
    int max_lines = 100000;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_line(const QString& line);
};

// Where the log tail window would open: 10 pixels right of the main window,
// level with its top (then moved, and shrunk if need be, into the screen).
QPoint log_tail_position(const QRect& main_window);
