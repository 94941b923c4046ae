#pragma once

#include "json.h"
#include "logging.h"
#include "message_reader.h"
#include "store/datastore.h"
#include "worker_signals.h"

#include <QList>
#include <QSslError>
#include <QString>
#include <QTimer>
#include <QWebSocket>
#include <memory>
#include <spdlog/logger.h>

// What the owner of the connection object provides: the debug pane's log sink,
// the saved controllers (for certificate pinning) and saving them.
class ClientHost
{
public:
    virtual ~ClientHost() = default;
    virtual spdlog::sink_ptr color_logger() const = 0; // may be null
    virtual ControllerPtr get_controller_by_ip(const QString& ip_address) const = 0;
    virtual void save_preferences() = 0;
    // Whether traffic lines would be shown at all: they are not even written
    // out when not.
    virtual bool traffic_shown() const { return true; }
    // Whether a saved controller with no pinned certificate may have this one
    // (SHA-256, hex) pinned now. The window pins on first use; a command line
    // only when told to.
    virtual bool pins_new(const QString& fingerprint)
    {
        Q_UNUSED(fingerprint);
        return true;
    }
};

// The one link to a controller: frames requests, decodes messages, keeps the
// link alive and decides whether the controller's certificate is trusted.
// It declares no signals of its own (they live in `signals`), so it has no
// Q_OBJECT: moc would read the field name `signals` as its keyword.
class OrvaneClient : public QObject
{
public:
    static constexpr int ping_interval_ms = 15000;
    // A traffic line's message longer than this is cut, so that a huge
    // message cannot flood the console or the debug pane; with its direction
    // and the note on what was cut, the line stays within a log line's length.
    static constexpr int max_logged_characters = int(logging::max_line_characters) - 64;

    // Messages waiting to be handled may hold at most this many bytes: a
    // controller that sends faster than its messages are handled would
    // otherwise fill the memory. Beyond it the link is closed.
    static constexpr qsizetype default_max_pending_bytes = 256ll * 1024 * 1024;

    explicit OrvaneClient(ClientHost* parent, QString ip_address = {}, int port = 443);
    ~OrvaneClient() override;

    void connect();
    void close_connection();
    void send(const Json& request);
    void recv(const QByteArray& message);
    void send_ping();

    ClientHost* parent;
    long long message_id = 0;
    QString ip_address;
    int port;
    // A new socket for each connect(): a socket remembers the certificate errors
    // it was told to ignore and would waive them again on its next connection.
    // (None is made before the first connect(): making one loads the TLS
    // library, which would slow every start of the application.)
    std::unique_ptr<QWebSocket> websocket;
    bool connected = false;
    std::shared_ptr<spdlog::logger> logger;
    QTimer timer;
    WorkerSignals signals;
    // Messages are read away from the window's thread; reports of the link
    // queue behind the messages that came before them.
    MessageReader reader;
    qsizetype max_pending_bytes = default_max_pending_bytes;

private:
    void handle(MessageReader::Read& read);
    QWebSocket& fresh_socket();
    void on_connect();
    void on_disconnect();
    void on_error(QAbstractSocket::SocketError error);
    void on_ssl_errors(const QList<QSslError>& errors);
    void report(OrvaneClientState status);
    void report_refusal(const QString& why);
    bool trusts(const QSslCertificate& certificate);
    // Why a connection was refused, in words the user can act on.
    QString refusal(const QSslCertificate& presented) const;
    bool traffic_shown() const;
    void log_traffic(const QString& direction, const std::string& text);
};

// The request as it may be logged or kept: a login's password (the second
// parameter of "system_auth") replaced by eight asterisks, whatever its length.
Json with_password_masked(Json request);

// The request as the window keeps it to route its reply, for the whole run:
// masked as above, and an "uploadSlice" without its bytes (the fourth
// parameter), which would otherwise keep every upload in memory.
Json kept_for_routing(const Json& request);

// SHA-256 of the certificate's DER form as 64 lower-case hex digits.
QString certificate_fingerprint(const QSslCertificate& certificate);
