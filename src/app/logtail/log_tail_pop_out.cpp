#include "log_tail_pop_out.h"

#include "logs/ansi_html.h"
#include "panes/pane_writer.h"
#include "tools/side_window_look.h"

#include <QCloseEvent>

LogTailWidget::LogTailWidget()
{
    setupUi(this);
    setWindowTitle(QStringLiteral("Log Tail monitor"));
    setWindowIcon(application_icon());
    writer = new PaneWriter(log_tail_txt, turn_budget_ms,
                            [](const QString& line) { return ::ansi_to_html(line); });
    QObject::connect(log_tail_clear_btn, &QPushButton::clicked, this, &LogTailWidget::on_clear);
    QObject::connect(pause_chk, &QCheckBox::clicked, this, &LogTailWidget::on_pause);
    on_set_palette();
    pause_buffer.clear();
    set_max_lines(max_lines);
}

void LogTailWidget::closeEvent(QCloseEvent* event)
{
    Q_EMIT signals.closing();
    QWidget::closeEvent(event);
}

// Dark whatever the main window shows: the log's colours are chosen for it.
void LogTailWidget::on_set_palette()
{
    apply_dark_theme(this);
}

// Held lines are not shown yet, so they stay held.
void LogTailWidget::on_clear()
{
    writer->clear();
}

void LogTailWidget::set_max_lines(int lines)
{
    max_lines = lines;
    writer->set_max_lines(lines);
    if (pause_buffer.size() > lines)
        pause_buffer.remove(0, pause_buffer.size() - lines);
}

void LogTailWidget::on_pause()
{
    if (pause_chk->isChecked())
        return; // on_log_tail holds the lines from now on
    const QStringList held = std::exchange(pause_buffer, {});
    for (const QString& line : held)
        on_log_tail(line);
}

void LogTailWidget::on_log_tail(const QString& line)
{
    if (pause_chk->isChecked()) {
        pause_buffer.append(line);
        if (pause_buffer.size() > max_lines)
            pause_buffer.removeFirst();
        return;
    }
    writer->append(line); // converted with ansi_to_html as it is written
}

QString LogTailWidget::ansi_to_html(const QString& line)
{
    return ::ansi_to_html(line);
}

QPoint log_tail_position(const QRect& main_window)
{
    return {main_window.x() + main_window.width() + 10, main_window.y()};
}
