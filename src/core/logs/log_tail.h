#pragma once

#include "store/datastore.h"
#include "tail_signals.h"

#include <QRunnable>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <spdlog/logger.h>

class SshTailClient;

// Follows a controller's log over SSH ("log:tail") on a thread of a thread
// pool, for the life of the application. The main window hands it a
// controller on each connection and closes the tail when the link goes; the
// worker never retries on its own.
//
// Threads: connect(), close_connection() and shutdown_signal() run on the GUI
// thread; run() on the pool thread. They share `controller` and `hand_over`
// under `mutex`, and the stop flag. The GUI thread never frees the SSH
// connection: it only shuts its socket down, which ends any blocking call on
// the worker at once, and the worker releases the connection itself.
//
// Not auto-deleted: the owner calls shutdown_signal() and wait_until_finished()
// before destroying it, once the pool has started run().
class LogTail : public QRunnable
{
public:
    // A longer line is handed on in pieces of at most this many bytes, so that
    // a server that never sends an end of line cannot exhaust memory.
    static constexpr qsizetype max_line_bytes = 1024 * 1024;

    // Lines handed on and not yet delivered on the GUI thread may hold this many
    // characters; then the worker waits, and the server with it, so that a
    // flood that the window cannot keep up with does not pile up in memory.
    // Kept small: each line is one queued event, and the GUI thread handles
    // all events queued at once before it paints again.
    static constexpr qint64 max_characters_in_flight = 64 * 1024;

    explicit LogTail(QObject* parent);
    ~LogTail() override;

    void run() override;
    void connect(const OrvaneController& controller);
    void close_connection();
    void shutdown_signal();

    // For the application's exit: true once run() has returned; false when it
    // has not within `timeout_ms` (negative: no limit).
    bool wait_until_finished(int timeout_ms);

    // Characters of the lines emitted and not yet delivered on the GUI thread.
    qint64 characters_in_flight() const { return in_flight; }

    QObject* parent; // the main window, not owned
    std::optional<OrvaneController> controller;
    quint64 hand_over = 0; // counts connect() calls; with `controller` under `mutex`
    std::mutex mutex;
    std::atomic<bool> shutdown_now{false};
    std::unique_ptr<TailSignals> signals;
    std::unique_ptr<SshTailClient> client;
    // A controller with no remembered host key has the one it presents
    // remembered (the window), or is refused (a command line not told to).
    std::atomic<bool> accept_new_host_key{true};

private:
    struct Tail;
    std::optional<Tail> take_hand_over();
    void tail(const Tail& tail);
    void end_tail(const Tail& tail);
    void check_host_key(const Tail& tail);
    bool is_own(quint64 number);
    void hand_on(quint64 number, const QByteArray& line);
    void stop_current_tail(); // with `mutex` held

    std::condition_variable wake;        // with `mutex`: a hand-over, a close or the stop
    std::optional<quint64> tail_running; // the hand-over being tailed; under `mutex`
    std::atomic<qint64> in_flight{0};
    std::atomic<bool> held_back{false}; // the worker waits for lines to be delivered
    bool started = false;               // run() has begun; under `mutex`
    bool finished = false;              // run() has returned; under `mutex`
    std::condition_variable finished_changed;
    std::shared_ptr<spdlog::logger> logger;
};

// The words a tail's failure text holds when the controller's host key is
// not the one remembered for it.
inline const QString host_key_refused = QStringLiteral("host key refused");
