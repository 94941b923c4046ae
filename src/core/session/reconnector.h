#pragma once

#include "session/reconnect_schedule.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class ControllerSession;

// Brings back a link that was lost without the user asking: the controller
// closed it, the socket failed, or the link stayed open but a ping had no
// reply in time. A first connection that fails is not tried again. Tries follow a ReconnectSchedule for as long as the user
// wants the link; a refused certificate or log-in ends them, and so does the
// user's Disconnect or the choice of another controller.
class Reconnector : public QObject
{
    Q_OBJECT

public:
    // How long a ping may wait for its reply before the link counts as lost.
    static constexpr int ping_reply_ms = 10000;

    // A loss, and the try it scheduled.
    struct Loss {
        QDateTime at;
        QString why;
        qint64 wait_ms = 0;
        int attempt = 0;
    };

    // `clock` gives the time in milliseconds (a test's own); by default
    // the monotonic time since this object was made.
    Reconnector(ControllerSession& session, ReconnectSchedule::Timing timing = {},
                int ping_reply_ms = Reconnector::ping_reply_ms,
                std::function<qint64()> clock = {});

    // The user connects to `address`: from now on its loss is tried again.
    void connect_to(const QString& address);
    // The user disconnects or chooses another controller: no more tries.
    void stop();
    // Tries at once instead of waiting out the current wait.
    void retry_now();
    // A try is waiting for its time.
    bool waiting() const { return retry.isActive(); }
    // A loss now would be tried again: the user wants the link and it has
    // been up since they asked (a first connection that fails is not a loss).
    bool will_retry() const { return wanted && has_been_up; }
    int attempt() const { return schedule.attempt(); }

Q_SIGNALS:
    // The link was lost; the next try comes after `loss.wait_ms`.
    void lost(const Reconnector::Loss& loss);
    // A try starts now.
    void retrying(int attempt);
    // No more tries, and why (a refused certificate or log-in).
    void given_up(const QString& why);

private:
    void on_link_state(int state);
    void on_lost();
    void on_ping_sent(qint64 id);
    void on_message(qint64 reply_to);
    void give_up(const QString& why);
    QString why_lost() const;

    ControllerSession& session;
    QElapsedTimer since_made; // the clock, unless a test gives its own
    ReconnectSchedule schedule;
    std::function<qint64()> clock;
    QString address;
    bool wanted = false; // the user wants the link
    bool has_been_up = false;
    QTimer retry;
    QTimer ping_watch;
    qint64 ping_awaited = -1; // the ping whose reply is awaited, if any
    QString pending_why;      // why this side closed the link
    bool loss_pending = false;
};

Q_DECLARE_METATYPE(Reconnector::Loss)
