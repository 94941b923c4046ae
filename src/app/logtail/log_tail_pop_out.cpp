#include "log_tail_pop_out.h"

#include "logs/ansi_html.h"
#include "panes/log_pane_view.h"
#include "tools/side_window_look.h"

#include <QCloseEvent>

namespace
{

// What the view's kept lines may cost at most, besides their number (the
// Lines Kept preference, 100,000 by default): a system log's lines are
// short, 64 MiB holds the default number of lines of 600 characters, and
// keeps the window under a hundred megabytes whatever a controller writes.
constexpr std::int64_t max_bytes = std::int64_t(64) << 20;

} // namespace

LogTailWidget::LogTailWidget()
{
    setupUi(this);
    setWindowTitle(QStringLiteral("Log Tail monitor"));
    setWindowIcon(application_icon());
    log_tail_txt->set_max_bytes(max_bytes);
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
    log_tail_txt->clear();
}

void LogTailWidget::set_max_lines(int lines)
{
    max_lines = lines;
    log_tail_txt->set_max_lines(lines);
    if (pause_buffer.size() > lines)
        pause_buffer.remove(0, pause_buffer.size() - lines);
}

void LogTailWidget::on_pause()
{
    if (pause_chk->isChecked())
        return; // on_log_tail holds the lines from now on
    const QStringList held = std::exchange(pause_buffer, {});
    for (const QString& line : held)
        show_line(line);
}

void LogTailWidget::on_log_tail(const QString& line)
{
    if (pause_chk->isChecked()) {
        pause_buffer.append(line);
        if (pause_buffer.size() > max_lines)
            pause_buffer.removeFirst();
        return;
    }
    show_line(line);
}

void LogTailWidget::show_line(const QString& line)
{
    std::vector<LinePiece> pieces = ansi_to_pieces(line);
    // Every line read is a line of its own, whether it came with its end or not.
    pieces.push_back({QStringLiteral("\n")});
    log_tail_txt->append(pieces);
}

QPoint log_tail_position(const QRect& main_window)
{
    return {main_window.x() + main_window.width() + 10, main_window.y()};
}
