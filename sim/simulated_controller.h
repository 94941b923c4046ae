#pragma once

#include "certificates.h"
#include "json.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <memory>

struct SimulatedControllerOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 443; // 0 picks a free port; see SimulatedController::port()
    QString username = QStringLiteral("admin");
    QString password;     // the login password; must be set by the caller
    TlsIdentity identity; // generated for `address` when null
    QString data_file;    // demo data; the bundled data set when empty
    bool timeline = true; // send log lines and events on their own
    int timeline_interval_ms = 1000;
    // Log lines to every logged-in client as fast as it reads them (a stress test).
    bool log_flood = false;
    // A steady load, as a busy controller sends for hours: this many log lines
    // a second to every logged-in client, in even batches, and one program
    // event and one device event each second. 0: none.
    int steady_log_lines_per_s = 0;
    // Numbered log lines (RpcService::numbered_log_flood) at this rate to
    // every logged-in client, in even batches, whether or not it keeps up.
    // None are due while no client is logged in. 0: none.
    int paced_log_lines_per_s = 0;
    // Answer the client's discovery broadcasts on UDP port 5000, naming
    // `discovery_host` (the listen address when empty) and the RPC port.
    bool discovery = false;
    QString discovery_host;
    // The SSH service of the log tail ("log:tail", see SshServer) on `address`,
    // with the same user name and password.
    bool ssh = false;
    quint16 ssh_port = 22;         // 0 picks a free port; see SimulatedController::ssh_port()
    QString ssh_host_key_file;     // an OpenSSH private key; an ed25519 key is made when empty
    bool ssh_flood = false;        // numbered log lines as fast as the client reads them
    int ssh_flood_lines_per_s = 0; // with ssh_flood: this many a second instead
};

// A stand-in for a controller's RPC service: WSS on path /api/rpc, answering the
// client's requests in binary messages and sending notifications on a timeline.
class SimulatedController : public QObject
{
    Q_OBJECT
public:
    explicit SimulatedController(SimulatedControllerOptions options, QObject* parent = nullptr);
    ~SimulatedController() override;

    // Starts listening; false with the reason in `error` when the port cannot be had.
    bool listen(QString* error = nullptr);
    void close();
    quint16 port() const;
    QSslCertificate certificate() const;
    // The SSH service's port and host key (type, blank, Base64); 0 and empty without one.
    quint16 ssh_port() const;
    QString ssh_host_key() const;
    int client_count() const;

    // The archive last reassembled from uploads for a program id (empty when none).
    QByteArray uploaded_archive(const QString& program_id) const;

    // Hooks for tests: raw messages to every connected client, and dropping them.
    void send_binary_to_all(const QByteArray& bytes);
    void send_text_to_all(const QString& text);
    void abort_all_clients();
    // A restart: every link dropped and new ones refused for `down_ms`, then
    // the controller listens again on the same ports.
    void restart(int down_ms);
    // Its SSH service alone goes away for `down_ms`, its links dropped.
    void restart_ssh(int down_ms);
    // A program goes without any client being told (as while it was away).
    bool drop_program(const QString& name);
    // A controller that hangs: requests are read and never answered, the
    // links stay open.
    void set_answering(bool answering);

Q_SIGNALS:
    void client_connected();
    void client_disconnected();
    void frame_received(const QString& frame);  // every text message as it arrived
    void request_received(const Json& request); // each frame that decoded to an object

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
