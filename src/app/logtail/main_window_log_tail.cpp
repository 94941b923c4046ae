#include "orvane_client.h"

#include "logs/log_tail.h"
#include "logtail/log_tail_pop_out.h"
#include "panes/text_pane_tools.h"
#include "widgets/screen_fit.h"

#include <QMessageBox>

// The window's side of the log tail window: opening and closing it with the
// log tail button, passing it the worker's lines, and reporting a failed tail.

namespace
{

const QString show_text = QStringLiteral("Show Log Tail");
const QString close_text = QStringLiteral("Close Log Tail");

} // namespace

void MainWindow::set_up_log_tail_window()
{
    QObject::connect(log_tail_btn, &QPushButton::clicked, this, &MainWindow::on_log_tail_button);
}

void MainWindow::on_log_tail_button()
{
    if (!log_tail_widget) {
        open_log_tail_window();
        return;
    }
    // Its closing comes back through on_log_tail_widget_close, which forgets
    // it; a window that is already closing returns from close() at once.
    log_tail_widget->close();
    forget_log_tail_window();
}

void MainWindow::on_log_tail_widget_close()
{
    if (log_tail_widget)
        on_log_tail_button();
}

void MainWindow::open_log_tail_window()
{
    log_tail_btn->setText(close_text);
    log_tail_widget = std::make_unique<LogTailWidget>();
    log_tail_widget->set_max_lines(preferences.log_tail_max_lines);
    QObject::connect(&log_tail_widget->signals, &TailWidgetSignals::closing, this,
                     &MainWindow::on_log_tail_widget_close);
    TextPaneTools::install(log_tail_widget->log_tail_txt, logger, QStringLiteral("log_tail.txt"));

    place_inside_screen(log_tail_widget.get(), log_tail_position(geometry()), this);
    log_tail_widget->show();
}

void MainWindow::forget_log_tail_window()
{
    // Still inside its own close: released once that is over.
    if (log_tail_widget)
        log_tail_widget.release()->deleteLater();
    log_tail_btn->setText(show_text);
}

void MainWindow::on_log_tail(const QString& line)
{
    if (log_tail_widget)
        log_tail_widget->on_log_tail(line);
}

// Shown without waiting for the user; an open window stays open. The next
// "Connected" enables the button again and starts the next tail.
void MainWindow::on_log_tail_error(const QVariantMap& error)
{
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Log Tail Failed"),
                        error.value(QStringLiteral("error")).toString(), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("log_tail_failed_box"));
    box->setTextFormat(Qt::PlainText); // what a server said is not markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    log_tail_btn->setEnabled(false);
    box->show();
    const QString text = error.value(QStringLiteral("error")).toString();
    if (text.contains(host_key_refused))
        show_failure(QStringLiteral("Log tail refused: the host key of %1 is not the one "
                                    "remembered for it. %2")
                         .arg(client->ip_address, forget_hint));
}
