#include "session/reconnector.h"

#include "session/controller_session.h"

#include <QElapsedTimer>

Reconnector::Reconnector(ControllerSession& session, ReconnectSchedule::Timing timing,
                         int ping_reply_ms, std::function<qint64()> clock)
    : QObject(&session)
    , session(session)
    , schedule(timing)
    , clock(clock ? std::move(clock) : [this] { return since_made.elapsed(); })
{
    since_made.start();
    retry.setSingleShot(true);
    // A coarse timer may fire a twentieth of the wait late (whole seconds
    // late for long waits): the try is due when the schedule says.
    retry.setTimerType(Qt::PreciseTimer);
    QObject::connect(&retry, &QTimer::timeout, this, &Reconnector::retry_now);
    ping_watch.setSingleShot(true);
    ping_watch.setInterval(ping_reply_ms);
    QObject::connect(&ping_watch, &QTimer::timeout, this, [this] {
        // The socket may stay open for minutes with nobody behind it.
        pending_why = QStringLiteral("no reply to ping");
        ping_awaited = -1;
        this->session.close();
    });

    OrvaneClient& link = session.link();
    QObject::connect(&link.signals, &WorkerSignals::connection, this,
                     [this](OrvaneClientState state) { on_link_state(int(state)); });
    QObject::connect(&link.signals, &WorkerSignals::refused, this,
                     [this](const QString&) { give_up(QStringLiteral("certificate refused")); });
    QObject::connect(&session, &ControllerSession::log_in_refused, this,
                     [this](const QString&) { give_up(QStringLiteral("log-in refused")); });
    QObject::connect(&session, &ControllerSession::request_sent, this,
                     [this](qint64 id, const Json& request) {
                         if (request.is_object() && request.value("method", Json()) == "ping")
                             on_ping_sent(id);
                     });
    QObject::connect(&session, &ControllerSession::received, this, [this](const Json& message) {
        const auto id = message.find("id");
        if (id != message.end() && id->is_number_integer())
            on_message(id->get<qint64>());
    });
}

void Reconnector::connect_to(const QString& address)
{
    this->address = address;
    wanted = true;
    has_been_up = false;
    schedule.reset();
    retry.stop();
}

void Reconnector::stop()
{
    wanted = false;
    schedule.reset();
    retry.stop();
    ping_watch.stop();
    ping_awaited = -1;
}

void Reconnector::retry_now()
{
    if (!wanted)
        return;
    retry.stop();
    Q_EMIT retrying(schedule.attempt());
    session.connect_to(address);
}

void Reconnector::on_link_state(int state)
{
    switch (OrvaneClientState(state)) {
    case OrvaneClientState::CONNECTING:
        return;
    case OrvaneClientState::CONNECTED:
        has_been_up = true;
        schedule.link_up(clock());
        pending_why.clear();
        return;
    case OrvaneClientState::DISCONNECTED:
        break;
    }
    ping_watch.stop();
    ping_awaited = -1;
    if (!has_been_up)
        wanted = false; // the first connection failed: nothing to bring back
    // A refused certificate is reported just after the link's end: the
    // loss is weighed once both are in.
    if (!loss_pending) {
        loss_pending = true;
        QTimer::singleShot(0, this, &Reconnector::on_lost);
    }
}

void Reconnector::on_lost()
{
    loss_pending = false;
    // A failed try may be reported more than once.
    if (!will_retry() || retry.isActive())
        return;
    Loss loss;
    loss.at = QDateTime::currentDateTime();
    loss.why = why_lost();
    loss.wait_ms = schedule.next_wait(clock());
    loss.attempt = schedule.attempt();
    pending_why.clear();
    retry.start(int(loss.wait_ms));
    Q_EMIT lost(loss);
}

void Reconnector::on_ping_sent(qint64 id)
{
    // One ping watched at a time: an answer to a later one would come later still.
    if (ping_awaited >= 0)
        return;
    ping_awaited = id;
    ping_watch.start();
}

void Reconnector::on_message(qint64 reply_to)
{
    if (reply_to != ping_awaited)
        return;
    ping_awaited = -1;
    ping_watch.stop();
}

void Reconnector::give_up(const QString& why)
{
    // After the user's Disconnect nothing is given up; a first connection
    // refused is, as any other.
    if (!wanted && has_been_up)
        return;
    stop();
    Q_EMIT given_up(why);
}

QString Reconnector::why_lost() const
{
    if (!pending_why.isEmpty())
        return pending_why;
    const QWebSocket* socket = session.link().websocket.get();
    if (socket && socket->error() != QAbstractSocket::UnknownSocketError &&
        socket->error() != QAbstractSocket::RemoteHostClosedError)
        return socket->errorString();
    return QStringLiteral("closed by the controller");
}
