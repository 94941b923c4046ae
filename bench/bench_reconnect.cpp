// A link kept up by the session core as `orvanectl logs --follow --reconnect`
// keeps it: ControllerSession and Reconnector with the product's timing, the
// certificate pin checked and the log-in sent again on every return. The
// controller is restarted from outside (bench/reconnect.sh); this only says
// when each loss, try and return happened.
//
// usage: bench_reconnect PORT PASSWORD SHA256:HEX RETURNS
// Prints, with times on the monotonic clock in nanoseconds (the clock the
// other processes of the benchmark read):
//   up NS                                  logged in the first time
//   lost NS WAIT_MS ATTEMPT                a loss or a failed try: the next try
//                                          is due WAIT_MS after NS
//   back NS DUE_NS TRY_NS WAIT_MS ATTEMPT  logged in again: NS; the try that
//                                          succeeded was due at DUE_NS, started
//                                          at TRY_NS, after WAIT_MS (attempt
//                                          ATTEMPT of the series)
// and ends after RETURNS returns. Exit status: 0 done, 1 usage, 2 the first
// connection failed, 3 log-in refused, 4 certificate refused.
#include "bench_host.h"
#include "logging.h"
#include "session/controller_session.h"
#include "session/reconnector.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <cstdio>

namespace
{

const QString address = QStringLiteral("127.0.0.1");
const QString user = QStringLiteral("admin");
constexpr int log_in_timeout_ms = 10000;

qint64 monotonic_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "SHA256:AB:CD..." (the prefix and colons optional) as 64 lower-case hex
// digits, as the link compares pins; empty when it is not one.
QString pin_from(const QString& text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QStringLiteral("SHA256:"), Qt::CaseInsensitive))
        digits = digits.mid(7);
    digits = digits.remove(QLatin1Char(':')).toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(digits).hasMatch() ? digits : QString();
}

// One link kept up across restarts, and what each return took.
class ReturnWatch
{
public:
    ReturnWatch(BenchHost& host, int port, QString password, int returns);
    void start();

private:
    void on_state(OrvaneClientState state);
    void log_in();
    void end(int code, const QString& problem = {});

    ControllerSession session;
    Reconnector* reconnector; // owned by the session
    const QString password;
    const int returns;
    int returned = 0;
    bool logged_in = false;
    bool ended = false;
    // The try now under way: when it was due, when it started, after which wait.
    qint64 due_ns = 0;
    qint64 try_ns = 0;
    Reconnector::Loss last_loss;
};

ReturnWatch::ReturnWatch(BenchHost& host, int port, QString password, int returns)
    : session(&host, port, logging::named_logger("bench"))
    , reconnector(new Reconnector(session))
    , password(std::move(password))
    , returns(returns)
{
    QObject::connect(&session.link().signals, &WorkerSignals::connection, &session,
                     [this](OrvaneClientState state) { on_state(state); });
    QObject::connect(reconnector, &Reconnector::lost, &session,
                     [this](const Reconnector::Loss& loss) {
                         const qint64 now = monotonic_ns();
                         due_ns = now + loss.wait_ms * 1000000;
                         last_loss = loss;
                         std::printf("lost %lld %lld %d\n", static_cast<long long>(now),
                                     static_cast<long long>(loss.wait_ms), loss.attempt);
                         std::fflush(stdout);
                     });
    QObject::connect(reconnector, &Reconnector::retrying, &session,
                     [this](int) { try_ns = monotonic_ns(); });
    // A refused certificate or log-in ends the tries, the first connection's too.
    QObject::connect(reconnector, &Reconnector::given_up, &session, [this](const QString& why) {
        end(why.startsWith(QStringLiteral("certificate")) ? 4 : 3, why);
    });
}

void ReturnWatch::start()
{
    reconnector->connect_to(address);
    session.connect_to(address);
}

void ReturnWatch::on_state(OrvaneClientState state)
{
    if (state == OrvaneClientState::CONNECTED) {
        log_in();
    } else if (state == OrvaneClientState::DISCONNECTED && !logged_in) {
        // A refused certificate's report comes just behind, with the real reason.
        QTimer::singleShot(0, &session, [this] {
            end(2,
                QStringLiteral("cannot reach %1 on port %2").arg(address).arg(session.link().port));
        });
    }
}

// As `orvanectl` logs in on every link, the first and each returned one.
void ReturnWatch::log_in()
{
    const bool again = logged_in;
    session.request(
        ControllerSession::log_in_request(user, password),
        [this, again](const ControllerSession::Reply& reply) {
            const qint64 now = monotonic_ns();
            if (again && (reply.link_lost || reply.timed_out)) {
                session.close(); // tried again as any other loss
                return;
            }
            if (reply.link_lost || reply.timed_out) {
                end(2, QStringLiteral("no answer to the log-in"));
                return;
            }
            if (reply.refusal) {
                end(3, QStringLiteral("log-in refused: %1")
                           .arg(QString::fromStdString(*reply.refusal)));
                return;
            }
            if (!again) {
                logged_in = true;
                std::printf("up %lld\n", static_cast<long long>(now));
            } else {
                std::printf("back %lld %lld %lld %lld %d\n", static_cast<long long>(now),
                            static_cast<long long>(due_ns), static_cast<long long>(try_ns),
                            static_cast<long long>(last_loss.wait_ms), last_loss.attempt);
                ++returned;
            }
            std::fflush(stdout);
            if (returned == returns)
                end(0);
        },
        log_in_timeout_ms);
}

// Only the first end counts.
void ReturnWatch::end(int code, const QString& problem)
{
    if (ended)
        return;
    ended = true;
    if (!problem.isEmpty())
        std::fprintf(stderr, "bench_reconnect: %s\n", qUtf8Printable(problem));
    reconnector->stop();
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool port_ok = false;
    bool returns_ok = false;
    const int port = argc == 5 ? QString(argv[1]).toInt(&port_ok) : 0;
    const int returns = argc == 5 ? QString(argv[4]).toInt(&returns_ok) : 0;
    const QString pin = argc == 5 ? pin_from(QString::fromLocal8Bit(argv[3])) : QString();
    if (!port_ok || port < 1 || port > 65535 || pin.isEmpty() || !returns_ok || returns < 1) {
        std::fprintf(stderr, "usage: bench_reconnect PORT PASSWORD SHA256:HEX RETURNS\n");
        return 1;
    }
    BenchHost host;
    // Pinned beforehand: every return checks the certificate against it.
    host.controllers.front()->tls_fingerprint = pin;
    ReturnWatch watch(host, port, QString::fromLocal8Bit(argv[2]), returns);
    watch.start();
    return app.exec();
}
