// orvane-sim: a simulated controller to try the client without a real one.
#include "logging.h"
#include "settings.h"
#include "simulated_controller.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <cstdio>
#include <optional>

namespace
{

// The steady load of --soak: a busy controller's program output and system log.
constexpr int soak_log_lines_per_s = 1000;
constexpr int soak_tail_lines_per_s = 200;

QString environment(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

QString random_password()
{
    static const QString alphabet =
        QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < 12; ++i)
        password += alphabet.at(QRandomGenerator::system()->bounded(alphabet.size()));
    return password;
}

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
    identity.certificate = certificates.takeFirst();
    identity.chain = certificates;
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
        identity.key = QSslKey(*key_pem, algorithm, QSsl::Pem);
        if (!identity.key.isNull())
            return identity;
    }
    *error = QStringLiteral("%1: not an unencrypted PEM private key").arg(key_path);
    return std::nullopt;
}

int fail(const QString& message)
{
    std::fprintf(stderr, "orvane-sim: %s\n", qUtf8Printable(message));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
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
                       soak_option});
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
    parser.addOptions({discovery_option, discovery_host_option});
    parser.addOptions({ssh_port_option, ssh_host_key_option, ssh_flood_option, no_ssh_option});
    parser.process(app);

    SimulatedControllerOptions options;
    options.address = QHostAddress(parser.value(address_option));
    if (options.address.isNull())
        return fail(QStringLiteral("not an IP address: %1").arg(parser.value(address_option)));
    bool port_ok = false;
    const uint port = parser.value(port_option).toUInt(&port_ok);
    if (!port_ok || port > 65535)
        return fail(QStringLiteral("not a port number: %1").arg(parser.value(port_option)));
    options.port = static_cast<quint16>(port);
    options.username = parser.value(user_option);
    options.password = parser.isSet(password_option)
                           ? parser.value(password_option)
                           : environment("ORVANE_SIM_PASSWORD", random_password());
    if (options.password.isEmpty())
        return fail(QStringLiteral("the password must not be empty"));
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
    options.discovery = parser.isSet(discovery_option) || parser.isSet(discovery_host_option);
    options.discovery_host = parser.value(discovery_host_option);
    options.ssh = !parser.isSet(no_ssh_option);
    const uint ssh_port = parser.value(ssh_port_option).toUInt(&port_ok);
    if (!port_ok || ssh_port > 65535)
        return fail(QStringLiteral("not a port number: %1").arg(parser.value(ssh_port_option)));
    options.ssh_port = static_cast<quint16>(ssh_port);
    options.ssh_host_key_file = parser.value(ssh_host_key_option);
    options.ssh_flood = parser.isSet(ssh_flood_option);
    if (parser.isSet(soak_option)) {
        options.steady_log_lines_per_s = soak_log_lines_per_s;
        options.ssh_flood = true;
        options.ssh_flood_lines_per_s = soak_tail_lines_per_s;
    }

    logging::named_logger("OrvaneSim");
    SimulatedController controller(options);
    QString error;
    if (!controller.listen(&error))
        return fail(error);
    QString host = options.address.toString();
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
    std::fflush(stdout);
    return app.exec();
}
