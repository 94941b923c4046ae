#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <memory>
#include <vector>

struct SshServerOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 22; // 0 picks a free port; see SshServer::port()
    QString username = QStringLiteral("admin");
    QString password;      // must be set
    QString host_key_file; // an OpenSSH private key; an ed25519 key is made when empty
    // What "log:tail" streams. By default the demo lines (SshServer::demo_lines),
    // one every `interval_ms`, round and round. With `chunks`: exactly those
    // bytes, one chunk every `interval_ms` (the first at once), after which the
    // output stays open, or ends when `end_after_chunks` is set.
    std::vector<QByteArray> chunks;
    bool end_after_chunks = false;
    int interval_ms = 200;
    // For benchmarks: coloured lines as fast as the channel takes them, each
    // beginning with its number (from 1) and a blank; with `flood_lines_per_s`,
    // that many a second, a few every `flood_step_ms`.
    bool flood = false;
    int flood_lines_per_s = 0;
    int flood_step_ms = 10;
};

// A stand-in for a controller's SSH service: password authentication against
// one user name and password, and the one command "log:tail", which streams
// log lines with ANSI colour codes. It accepts and serves connections on
// threads of its own, so it needs no event loop.
class SshServer
{
public:
    explicit SshServer(SshServerOptions options);
    ~SshServer(); // closes

    // Starts listening; false with the reason in `error` when the host key or
    // the port cannot be had. The host key and the port stay the same across
    // listen() calls.
    bool listen(QString* error = nullptr);
    // Stops listening and ends every connection; returns when all are gone.
    void close();

    quint16 port() const;
    // The host key as a known-hosts line carries it after the host: type, blank, Base64.
    QString host_key() const;

    // For tests: TCP connections accepted, password attempts checked, and
    // connections being served now.
    int connection_count() const;
    int password_attempts() const;
    int session_count() const;

    // The lines of the default stream, each with its end of line.
    static const std::vector<QByteArray>& demo_lines();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
