#include "logtail/log_tail_area.h"

#include "link/orvane_connection.h"
#include "logs/log_tail.h"
#include "outcomes/outcome_bar.h"
#include "panes/text_pane_tools.h"
#include "store/datastore.h"
#include "trust/trust_area.h"
#include "ui_MainWindow.h"
#include "widgets/screen_fit.h"

#include <QMessageBox>
#include <QThreadPool>
#include <QTime>
#include <utility>

namespace
{

const QString show_text = QStringLiteral("Show Log Tail");
const QString close_text = QStringLiteral("Close Log Tail");

} // namespace

LogTailArea::LogTailArea(QWidget& window, Ui_MainWindow& form, OrvaneClient& link,
                         QThreadPool& pool, Preferences& preferences, ClientHost& host,
                         OutcomeBar& outcomes, std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , form(form)
    , link(link)
    , preferences(preferences)
    , host(host)
    , outcomes(outcomes)
    , logger(std::move(logger))
    , log_tail(std::make_unique<LogTail>(this))
    , tail_reconnector(std::make_unique<TailReconnector>(*log_tail->signals))
{
    TailSignals* tail = log_tail->signals.get();
    QObject::connect(tail_reconnector.get(), &TailReconnector::lost, this,
                     &LogTailArea::on_tail_lost);
    QObject::connect(tail_reconnector.get(), &TailReconnector::back, this,
                     &LogTailArea::on_tail_back);
    QObject::connect(tail, &TailSignals::received, this, &LogTailArea::on_log_tail,
                     Qt::QueuedConnection);
    QObject::connect(tail, &TailSignals::error, this, &LogTailArea::on_log_tail_error,
                     Qt::QueuedConnection);
    QObject::connect(tail, &TailSignals::host_key, this, &LogTailArea::on_log_tail_host_key,
                     Qt::QueuedConnection);
    // The worker holds its thread for the whole run: on a thread of its own
    // beside the pool's, so that it never waits for a free one (as a second
    // window's worker would on a small machine) and never keeps other work waiting.
    pool.reserveThread();
    pool.startOnReservedThread(log_tail.get());

    QObject::connect(form.log_tail_btn, &QPushButton::clicked, this,
                     &LogTailArea::on_log_tail_button);
}

LogTailArea::~LogTailArea()
{
    // The application's exit waits for the worker's loop to end.
    log_tail->shutdown_signal();
    log_tail->wait_until_finished(-1);
}

void LogTailArea::hand_controller_to_log_tail()
{
    if (preferences.last_controller) {
        tail_reconnector->follow(*preferences.last_controller,
                                 std::exchange(resume_after_gap, false));
        tail_ended = false;
        log_tail_address = preferences.last_controller->ip_address;
    }
    form.log_tail_btn->setEnabled(true);
}

void LogTailArea::close_log_tail()
{
    tail_ended = true;
    tail_reconnector->stop();
    Q_EMIT log_tail->signals->close_connection();
    log_tail_address.clear();
    form.log_tail_btn->setEnabled(false);
    if (log_tail_widget)
        on_log_tail_button(); // closes it
}

void LogTailArea::pause_log_tail()
{
    resume_after_gap = log_tail_widget != nullptr;
    tail_ended = true;
    tail_reconnector->stop();
    Q_EMIT log_tail->signals->close_connection();
    log_tail_address.clear();
}

void LogTailArea::mark_gap(const QString& line)
{
    if (log_tail_widget)
        log_tail_widget->on_log_tail(QStringLiteral("\x1b[33m%1\x1b[0m\n").arg(line));
}

void LogTailArea::stop_log_tail()
{
    tail_reconnector->stop();
    if (log_tail_widget)
        on_log_tail_button(); // closes it
    log_tail->shutdown_signal();
}

void LogTailArea::set_max_lines(int lines)
{
    if (log_tail_widget)
        log_tail_widget->set_max_lines(lines);
}

TailSignals* LogTailArea::worker_signals() const
{
    return log_tail->signals.get();
}

void LogTailArea::on_log_tail_host_key(const QString& key)
{
    tail_reconnector->remember_host_key(key); // checked on every try from now on
    if (log_tail_address.isEmpty())
        return;
    const ControllerPtr controller = host.get_controller_by_ip(log_tail_address);
    if (!controller || !controller->ssh_host_key.isEmpty())
        return;
    controller->ssh_host_key = key;
    host.save_preferences();
}

void LogTailArea::on_log_tail_button()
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

void LogTailArea::on_log_tail_widget_close()
{
    if (log_tail_widget)
        on_log_tail_button();
}

void LogTailArea::open_log_tail_window()
{
    form.log_tail_btn->setText(close_text);
    log_tail_widget = std::make_unique<LogTailWidget>();
    log_tail_widget->set_max_lines(preferences.log_tail_max_lines);
    QObject::connect(&log_tail_widget->signals, &TailWidgetSignals::closing, this,
                     &LogTailArea::on_log_tail_widget_close);
    TextPaneTools::install(log_tail_widget->log_tail_txt, logger, QStringLiteral("log_tail.txt"));

    place_inside_screen(log_tail_widget.get(), log_tail_position(window.geometry()), &window);
    log_tail_widget->show();
}

void LogTailArea::forget_log_tail_window()
{
    // A tail waiting to be tried again ends with its window, as a failed one.
    if (tail_reconnector->waiting()) {
        tail_reconnector->stop();
        form.log_tail_btn->setEnabled(false);
    }
    // Still inside its own close: released once that is over.
    if (log_tail_widget)
        log_tail_widget.release()->deleteLater();
    form.log_tail_btn->setText(show_text);
}

void LogTailArea::on_log_tail(const QString& line)
{
    tail_reconnector->line_received();
    if (record_line)
        record_line(line);
    if (log_tail_widget)
        log_tail_widget->on_log_tail(line);
}

// Shown without waiting for the user; an open window stays open. The next
// "Connected" enables the button again and starts the next tail.
void LogTailArea::on_log_tail_error(const QVariantMap& error)
{
    // The failure of a tail that was closed or paused meanwhile (the link
    // went down, its end reached the worker late) is no longer news.
    if (tail_ended)
        return;
    const QString text = error.value(QStringLiteral("error")).toString();
    if (log_tail_widget && tail_reconnector->failed(text))
        return;
    tail_reconnector->stop();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Log Tail Failed"), text,
                                QMessageBox::Ok, &window);
    box->setObjectName(QStringLiteral("log_tail_failed_box"));
    box->setTextFormat(Qt::PlainText); // what a server said is not markup
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    form.log_tail_btn->setEnabled(false);
    box->show();
    if (text.contains(host_key_refused))
        outcomes.show_failure(QStringLiteral("Log tail refused: the host key of %1 is not the one "
                                             "remembered for it. %2")
                                  .arg(link.ip_address, TrustArea::forget_hint));
}

void LogTailArea::on_tail_lost(const Reconnector::Loss& loss)
{
    mark_gap(QStringLiteral("SSH link lost at %1 (%2): trying again in %3 s, attempt %4")
                 .arg(loss.at.time().toString(QStringLiteral("HH:mm:ss")), loss.why)
                 .arg((loss.wait_ms + 999) / 1000)
                 .arg(loss.attempt));
}

void LogTailArea::on_tail_back(const QDateTime& lost_at)
{
    mark_gap(QStringLiteral("SSH link lost %1 ... back %2")
                 .arg(lost_at.time().toString(QStringLiteral("HH:mm:ss")),
                      QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
}
