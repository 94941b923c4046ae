#pragma once

#include "logs/tail_reconnector.h"
#include "logtail/log_tail_pop_out.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <memory>

class ClientHost;
class LogTail;
class OrvaneClient;
class OutcomeBar;
class QThreadPool;
class TailSignals;
class QWidget;
class Ui_MainWindow;
struct Preferences;
namespace spdlog
{
class logger;
}

// The controller's system log over SSH: the worker that tails it, started
// once and handed the controller on every connection, and the window that
// shows it, opened and closed with the log tail button. The host key the
// worker accepts on first use is written into the saved controller here, on
// the window's thread. While the window is open, an SSH link that drops is
// tried again, each gap marked among its lines.
class LogTailArea : public QObject
{
    Q_OBJECT

public:
    // The worker runs on a thread of `pool` until the area is destroyed; the
    // window opens beside `window`, keeping the number of lines in
    // `preferences`; host keys are saved through `host`.
    LogTailArea(QWidget& window, Ui_MainWindow& form, OrvaneClient& link, QThreadPool& pool,
                Preferences& preferences, ClientHost& host, OutcomeBar& outcomes,
                std::shared_ptr<spdlog::logger> logger);
    // Waits for the worker's loop to end.
    ~LogTailArea() override;

    // The link is up: the worker tails the last controller.
    void hand_controller_to_log_tail();
    // The link went down: the tail ends and its window closes.
    void close_log_tail();
    // The link went down and is tried again: the tail ends, its window
    // stays open for the tail that follows the link's return.
    void pause_log_tail();
    // One line where the link had a gap, in an open window.
    void mark_gap(const QString& line);
    // The main window closes: its window goes and the worker is told to stop.
    void stop_log_tail();
    void set_max_lines(int lines);
    // What the worker reports, from its thread.
    TailSignals* worker_signals() const;

    void on_log_tail_button();
    void on_log_tail_widget_close();
    void on_log_tail(const QString& line);
    // Gets each line received, window or not, when set.
    std::function<void(const QString& line)> record_line;
    void on_log_tail_error(const QVariantMap& error);
    void on_log_tail_host_key(const QString& key);

    // The open window, or null. It has no parent; once forgotten it is
    // released as soon as its own close is over.
    std::unique_ptr<LogTailWidget> log_tail_widget;
    // The controller tailed, while the link is up.
    QString log_tail_address;

private:
    void open_log_tail_window();
    void forget_log_tail_window();
    void on_tail_lost(const Reconnector::Loss& loss);
    void on_tail_back(const QDateTime& lost_at);

    QWidget& window;
    Ui_MainWindow& form;
    OrvaneClient& link;
    Preferences& preferences;
    ClientHost& host;
    OutcomeBar& outcomes;
    std::shared_ptr<spdlog::logger> logger;
    std::unique_ptr<LogTail> log_tail;
    // While its window is open, a tail lost after lines came is tried again.
    std::unique_ptr<TailReconnector> tail_reconnector;
    // The tail that follows the controller's link's return resumes one that
    // its window was showing.
    bool resume_after_gap = false;
    // The tail was closed or paused since the last hand-over.
    bool tail_ended = false;
};
