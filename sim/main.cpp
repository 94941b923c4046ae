// orvane-sim: a simulated controller to try the client without a real one.
#include "logging.h"
#include "settings.h"
#include "simulated_controller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace
{

// The steady load of --soak: a busy controller's program output and system log.
constexpr int soak_log_lines_per_s = 1000;
constexpr int soak_tail_lines_per_s = 200;
// Far beyond what a client reads, and small enough for the pacing's arithmetic.
constexpr int max_log_flood_rate = 10000000;

// A variable that is set but empty counts as unset, so `fallback` is used for both.
QString environment(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Twelve characters from the system's random generator. The alphabet leaves out l, I, O, 0 and 1,
// which are easily misread when the password is typed from the printed line.
QString random_password()
{
    static const QString alphabet =
        QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < 12; ++i)
        password += alphabet.at(QRandomGenerator::system()->bounded(alphabet.size()));
    return password;
}

// The whole content, which may be empty. On failure the reason is written without a test, so
// `error` must not be null.
std::optional<QByteArray> read_file(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// The certificate and key from PEM files; the key may be of any common algorithm.
std::optional<TlsIdentity> load_identity(const QString& cert_path, const QString& key_path,
                                         QString* error)
{
    const auto cert_pem = read_file(cert_path, error);
    // The key is read only after the certificate was, so `error` keeps the first failure. An
    // unread certificate also leaves key_pem empty, so the one test below covers both files.
    const auto key_pem = cert_pem ? read_file(key_path, error) : std::nullopt;
    if (!key_pem)
        return std::nullopt;
    TlsIdentity identity;
    // The server's certificate first, then any issuers presented after it.
    QList<QSslCertificate> certificates = QSslCertificate::fromData(*cert_pem, QSsl::Pem);
    if (certificates.isEmpty() || certificates.first().isNull()) {
        *error = QStringLiteral("%1: not a PEM certificate").arg(cert_path);
        return std::nullopt;
    }
    // takeFirst removes the server's own certificate from the list, so what is left is just the
    // chain.
    identity.certificate = certificates.takeFirst();
    identity.chain = certificates;
    // QSslKey must be told the algorithm and is null when the PEM does not fit it, so the
    // algorithms are tried in turn until one parses.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        identity.key = QSslKey(*key_pem, algorithm, QSsl::Pem);
        if (!identity.key.isNull())
            return identity;
    }
    *error = QStringLiteral("%1: not an unencrypted PEM private key").arg(key_path);
    return std::nullopt;
}

// Returns the exit status, so that main can print the reason and leave in one statement.
int fail(const QString& message)
{
    std::fprintf(stderr, "orvane-sim: %s\n", qUtf8Printable(message));
    return 1;
}

// "restart MS" lines on standard input, for a benchmark that drives the
// controller from another process. Each restarts the controller (see
// SimulatedController::restart) and, once it listens again, prints "listening
// again NS": the monotonic clock in nanoseconds, which clients on the same
// machine read as well. The commands end with the input.
class RestartCommands
{
public:
    explicit RestartCommands(SimulatedController& controller);

private:
    void read_input();
    void run(const QByteArray& line);
    void watch_listening();

    // Limit on input that still waits for its newline, in bytes.
    static constexpr qsizetype longest_line = 4096;
    // One day is 86,400,000 ms; with the grace period added the sum still fits an int.
    static constexpr int longest_restart_ms = 24 * 3600 * 1000;
    // How long after its restart the controller may take to listen again
    // before the watch gives up.
    static constexpr int listen_again_grace_ms = 10000;

    // Borrowed, so the controller must outlive this object.
    SimulatedController& controller;
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    // What was read after the last newline, kept until a later read completes the line.
    QByteArray pending;
    // The port reads 0 until the server listens again; 1 ms is finer than
    // any client's clock this is compared with.
    QTimer listening_watch;
    // On the steady clock, so that setting the system time neither cuts the wait short nor
    // prolongs it.
    std::chrono::steady_clock::time_point watch_deadline;
};

RestartCommands::RestartCommands(SimulatedController& controller)
    : controller(controller)
{
    // Asks for millisecond accuracy, since the time printed can be late by as much as the timer
    // is.
    listening_watch.setTimerType(Qt::PreciseTimer);
    listening_watch.setInterval(1);
    // Both lambdas capture `this`. The timer and the notifier are members, so their connections
    // end with the object.
    QObject::connect(&listening_watch, &QTimer::timeout, [this] { watch_listening(); });
    QObject::connect(&notifier, &QSocketNotifier::activated, [this] { read_input(); });
}

void RestartCommands::read_input()
{
    char buffer[4096];
    // One read for each activation: a second one could block the event loop when nothing more is
    // waiting. Input beyond the buffer activates the notifier again.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // An interrupted read, or one that found nothing, is not the end of the input; the notifier
    // stays on for the next activation.
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        // At the end of input the descriptor stays readable, so an enabled notifier would call
        // this again and again. The controller runs on without commands, and a last line that
        // lacks its newline is not run.
        notifier.setEnabled(false);
        return;
    }
    pending.append(buffer, got);
    // A read may bring several lines or only part of one. From "restart 50\nrest" the first line
    // is run, and "rest" stays in `pending` for the next read to complete.
    for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
        const QByteArray line = pending.left(end).trimmed();
        pending.remove(0, end + 1);
        if (!line.isEmpty())
            run(line);
    }
    // Complete lines are already taken out, so this measures just the unfinished remainder and
    // keeps input without newlines from growing the buffer without limit.
    if (pending.size() > longest_line) {
        std::fprintf(stderr, "orvane-sim: a command line longer than %lld bytes, dropped\n",
                     static_cast<long long>(longest_line));
        pending.clear();
    }
}

void RestartCommands::run(const QByteArray& line)
{
    // simplified() folds runs of blanks into one, so "restart   50" still splits into two words.
    const QList<QByteArray> words = line.simplified().split(' ');
    bool ok = false;
    // The second word is touched only when there are exactly two; otherwise `ok` stays false.
    // toInt also leaves it false for text and for numbers too large for an int.
    const int down_ms = words.size() == 2 ? words[1].toInt(&ok) : 0;
    if (words.size() != 2 || words[0] != "restart" || !ok || down_ms < 0 ||
        down_ms > longest_restart_ms) {
        std::fprintf(stderr, "orvane-sim: not a command: \"%s\" (expected \"restart MS\")\n",
                     line.left(200).constData());
        return;
    }
    // The running timer is the mark of an unfinished restart. Without this test a second command
    // would move the deadline of the first, and one "listening again" line would have to stand for
    // both.
    if (listening_watch.isActive()) {
        std::fprintf(stderr, "orvane-sim: \"%s\" ignored: a restart is under way\n",
                     line.constData());
        return;
    }
    // Must come before the watch starts, because the watch takes any port other than 0 as
    // listening again and would otherwise find the old one.
    controller.restart(down_ms);
    // The grace period counts from the end of the down time: "restart 500" gives up 10,500 ms from
    // now.
    watch_deadline = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(down_ms + listen_again_grace_ms);
    listening_watch.start();
}

// Runs at each timeout of the watch. While the port is 0 and time remains it returns with the
// timer still on; both success and giving up go on to stop the timer, which is what lets the next
// command in.
void RestartCommands::watch_listening()
{
    // Taken before anything else, so that the printed time does not include the work of this
    // check.
    const auto now = std::chrono::steady_clock::now();
    if (controller.port() != 0) {
        std::printf(
            "listening again %lld\n",
            static_cast<long long>(std::chrono::nanoseconds(now.time_since_epoch()).count()));
        // Standard output to a pipe is buffered in blocks, so without the flush the process that
        // waits for this line would not get it in time.
        std::fflush(stdout);
    } else if (now < watch_deadline) {
        return;
    } else {
        std::fprintf(stderr, "orvane-sim: not listening again after the restart\n");
    }
    listening_watch.stop();
}

} // namespace

// Turns the command line into SimulatedControllerOptions, starts the controller, prints where it
// listens and runs the event loop. A setting that is refused, or a failed listen, goes through
// fail() and ends with status 1. parser.process() ends the program by itself for --help and for
// unknown options.
int main(int argc, char* argv[])
{
    // Has to exist before the controller and the command reader, whose sockets, timers and
    // notifier depend on the application's event loop.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated controller speaking the controller RPC over WSS."));
    parser.addHelpOption();
    const QCommandLineOption address_option(QStringLiteral("address"),
                                            QStringLiteral("Address to listen on."),
                                            QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port_option(
        QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free port)."),
        QStringLiteral("port"), QString::number(settings::rpc_port()));
    // The environment only supplies the default, so an explicit --user wins over ORVANE_SIM_USER.
    const QCommandLineOption user_option(QStringLiteral("user"), QStringLiteral("Login user name."),
                                         QStringLiteral("name"),
                                         environment("ORVANE_SIM_USER", QStringLiteral("admin")));
    const QCommandLineOption password_option(
        QStringLiteral("password"), QStringLiteral("Login password (default: a random one)."),
        QStringLiteral("password"));
    const QCommandLineOption cert_option(
        QStringLiteral("cert"),
        QStringLiteral("PEM certificate, optionally followed by the certificates "
                       "presented after it (default: generated)."),
        QStringLiteral("file"));
    const QCommandLineOption key_option(QStringLiteral("key"),
                                        QStringLiteral("PEM private key for --cert."),
                                        QStringLiteral("file"));
    const QCommandLineOption data_option(
        QStringLiteral("data"), QStringLiteral("Demo data JSON file."), QStringLiteral("file"));
    const QCommandLineOption no_timeline_option(
        QStringLiteral("no-timeline"), QStringLiteral("Send no log lines or events on its own."));
    const QCommandLineOption log_flood_option(
        QStringLiteral("log-flood"),
        QStringLiteral("Send log lines to every logged-in client as fast as it reads them."));
    const QCommandLineOption log_flood_rate_option(
        QStringLiteral("log-flood-rate"),
        QStringLiteral("Send numbered log lines (\"[INFO] #1 ...\") to every logged-in client at "
                       "this many a second, whether or not it keeps up."),
        QStringLiteral("lines"));
    const QCommandLineOption discovery_option(
        QStringLiteral("discovery"),
        QStringLiteral("Answer the client's discovery broadcasts on UDP port 5000."));
    const QCommandLineOption discovery_host_option(
        QStringLiteral("discovery-host"),
        QStringLiteral("Host named in discovery answers (default: the listen address); "
                       "implies --discovery."),
        QStringLiteral("host"));
    const QCommandLineOption soak_option(
        QStringLiteral("soak"),
        QStringLiteral("A steady load for hours: %1 log lines a second to every logged-in client, "
                       "one program and one device event each second, and \"log:tail\" "
                       "streaming %2 numbered lines a second.")
            .arg(soak_log_lines_per_s)
            .arg(soak_tail_lines_per_s));
    parser.addOptions({address_option, port_option, user_option, password_option, cert_option,
                       key_option, data_option, no_timeline_option, log_flood_option,
                       log_flood_rate_option, soak_option});
    const QCommandLineOption ssh_port_option(
        QStringLiteral("ssh-port"),
        QStringLiteral("Port of the SSH log tail service (0: any free port)."),
        QStringLiteral("port"), QString::number(settings::ssh_port()));
    const QCommandLineOption ssh_host_key_option(
        QStringLiteral("ssh-host-key"),
        QStringLiteral("OpenSSH private key file of the SSH service, unencrypted "
                       "(default: a new ed25519 key at each start)."),
        QStringLiteral("file"));
    const QCommandLineOption ssh_flood_option(
        QStringLiteral("ssh-flood"),
        QStringLiteral("\"log:tail\" streams numbered lines as fast as the client reads them."));
    const QCommandLineOption no_ssh_option(QStringLiteral("no-ssh"),
                                           QStringLiteral("Run without the SSH log tail service."));
    const QCommandLineOption commands_option(
        QStringLiteral("restarts-on-stdin"),
        QStringLiteral("Read \"restart MS\" lines on standard input: drop every link, refuse "
                       "new ones for MS milliseconds, then print \"listening again NS\" "
                       "(the monotonic clock in nanoseconds) once listening again."));
    parser.addOptions({discovery_option, discovery_host_option, commands_option});
    parser.addOptions({ssh_port_option, ssh_host_key_option, ssh_flood_option, no_ssh_option});
    parser.process(app);

    SimulatedControllerOptions options;
    // Only literal addresses are understood: a host name such as "localhost" gives a null address
    // and is refused.
    options.address = QHostAddress(parser.value(address_option));
    if (options.address.isNull())
        return fail(QStringLiteral("not an IP address: %1").arg(parser.value(address_option)));
    bool port_ok = false;
    // Read as a wider type so that the range can be tested before the cast. Cast straight to 16
    // bits, 65536 would become 0, which asks for any free port.
    const uint port = parser.value(port_option).toUInt(&port_ok);
    if (!port_ok || port > 65535)
        return fail(QStringLiteral("not a port number: %1").arg(parser.value(port_option)));
    options.port = static_cast<quint16>(port);
    options.username = parser.value(user_option);
    // The option comes first, then ORVANE_SIM_PASSWORD, then a random password. An empty variable
    // counts as unset, so the test below can only meet an explicit empty --password.
    options.password = parser.isSet(password_option)
                           ? parser.value(password_option)
                           : environment("ORVANE_SIM_PASSWORD", random_password());
    if (options.password.isEmpty())
        return fail(QStringLiteral("the password must not be empty"));
    // The two differ exactly when one was given without the other, so below this point --cert
    // stands for both.
    if (parser.isSet(cert_option) != parser.isSet(key_option))
        return fail(QStringLiteral("--cert and --key go together"));
    if (parser.isSet(cert_option)) {
        QString error;
        auto identity = load_identity(parser.value(cert_option), parser.value(key_option), &error);
        if (!identity)
            return fail(error);
        options.identity = *identity;
    }
    options.data_file = parser.value(data_option);
    options.timeline = !parser.isSet(no_timeline_option);
    options.log_flood = parser.isSet(log_flood_option);
    if (parser.isSet(log_flood_rate_option)) {
        bool rate_ok = false;
        // A number too large for an int also clears rate_ok and is refused like text.
        const int rate = parser.value(log_flood_rate_option).toInt(&rate_ok);
        if (!rate_ok || rate < 1 || rate > max_log_flood_rate)
            return fail(QStringLiteral("--log-flood-rate takes 1 to %1 lines a second, not %2")
                            .arg(max_log_flood_rate)
                            .arg(parser.value(log_flood_rate_option)));
        options.paced_log_lines_per_s = rate;
    }
    options.discovery = parser.isSet(discovery_option) || parser.isSet(discovery_host_option);
    options.discovery_host = parser.value(discovery_host_option);
    options.ssh = !parser.isSet(no_ssh_option);
    // port_ok can be used again because toUInt sets it on success as well as on failure. The port
    // is checked even with --no-ssh.
    const uint ssh_port = parser.value(ssh_port_option).toUInt(&port_ok);
    if (!port_ok || ssh_port > 65535)
        return fail(QStringLiteral("not a port number: %1").arg(parser.value(ssh_port_option)));
    options.ssh_port = static_cast<quint16>(ssh_port);
    options.ssh_host_key_file = parser.value(ssh_host_key_option);
    options.ssh_flood = parser.isSet(ssh_flood_option);
    // Applied after the single options, so --soak turns the SSH flood on and sets its pace even
    // without --ssh-flood. The timeline and the other log options stay as given.
    if (parser.isSet(soak_option)) {
        options.steady_log_lines_per_s = soak_log_lines_per_s;
        options.ssh_flood = true;
        options.ssh_flood_lines_per_s = soak_tail_lines_per_s;
    }

    logging::named_logger("OrvaneSim");
    SimulatedController controller(options);
    QString error;
    // Must succeed before the addresses are printed: with port 0 the real port is known only after
    // binding.
    if (!controller.listen(&error))
        return fail(error);
    QString host = options.address.toString();
    // In a URL the colons of an IPv6 address would be taken for the port separator, so ::1 is
    // printed as [::1].
    if (options.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const QString ssh =
        options.ssh
            ? QStringLiteral(" and ssh://%1:%2 (log:tail)").arg(host).arg(controller.ssh_port())
            : QString();
    std::printf(
        "Simulated controller listening on wss://%s:%u/api/rpc%s (user: %s, password: %s)\n",
        qUtf8Printable(host), unsigned(controller.port()), qUtf8Printable(ssh),
        qUtf8Printable(options.username), qUtf8Printable(options.password));
    // Flushed for a process that waits for this line through a pipe, since the event loop follows
    // and nothing else would push it out soon.
    std::fflush(stdout);
    // Made only on request, because its notifier starts to take standard input at once. Declared
    // after the controller, it is destroyed first, so its reference stays valid; emplace builds it
    // in place, as its timer and notifier cannot be copied.
    std::optional<RestartCommands> commands;
    if (parser.isSet(commands_option))
        commands.emplace(controller);
    return app.exec();
}
