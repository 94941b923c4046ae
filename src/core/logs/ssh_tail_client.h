#pragma once

#include "line_splitter.h"
#include "name_lookup.h"
#include "tail_error.h"

#include <QByteArray>
#include <QString>
#include <libssh/libssh.h>
#include <mutex>
#include <vector>

// The one SSH connection of the worker. Every operation but interrupt() runs
// on the worker thread. interrupt() may come from the GUI thread: it shuts the
// socket down and leaves the release of the connection to the worker, so that
// no thread frees what another is using.
class SshTailClient
{
public:
    // Every wait of the worker is cut into steps of this length, so that a stop
    // or a close is seen in time even where no socket can be shut down.
    static constexpr int step_ms = 100;

    SshTailClient() { ssh_init(); }
    ~SshTailClient();
    SshTailClient(const SshTailClient&) = delete;
    SshTailClient& operator=(const SshTailClient&) = delete;

    // A new tail begins: interruptions of the previous one no longer count.
    void begin();

    // Ends the waiting call of the current tail at once, from any thread.
    void interrupt();

    // TCP to the address, then the SSH handshake (no authentication yet).
    void open(const QString& address, int port);

    QString host_key() const;

    void authenticate(const QString& username, const QString& password);

    // Runs the command on a new channel; its input and error output stay unused.
    void start(const char* command);

    // Whether a line (or the rest of one) can be read, waiting up to `timeout_ms`
    // for output to arrive; false at once when the output has ended and all of
    // it was read.
    bool wait_for_output(int timeout_ms);

    bool output_has_ended() const { return output_ended && lines.size() == 0; }

    // Once the output has ended, whether the connection is still up: what
    // the controller sends meanwhile is read for up to `timeout_ms`, so that
    // a controller that went away is noticed.
    bool connection_is_up(int timeout_ms);
    // The failure of a connection that went away, in libssh's words.
    TailError lost() const;

    // One line with its end of line, waiting for its end or for the end of the
    // output; the last piece of the output has none; empty when nothing was left.
    QByteArray read_line(qsizetype max_bytes);

    // Releases the connection; the worker's socket goes last, so that an
    // interruption still reaches a release that waits on the network.
    void close();

private:
    void configure();

    // Calls `call` (a libssh call made without blocking) until it returns
    // something other than `again`, waiting for the connection between calls
    // a step at a time, and returns what it returned. A blocking libssh call
    // cannot be relied on to end when the socket is shut down: one whose
    // request could not be sent (the socket was shut down or reset just
    // then) closes its descriptor and waits on none, without a time limit.
    // Here a stop is seen within a step wherever the tail is, and a
    // connection that libssh has closed is lost at once.
    template <typename Call> int step_until_done(Call call, int again);

    bool interrupted();

    // Makes the socket the one interrupt() shuts down; false when the tail was
    // interrupted already.
    bool publish(int fd);

    // Closed under the lock, so that interrupt() never shuts down a descriptor
    // that has been closed and handed out again.
    void release_socket();

    std::vector<Endpoint> resolve(const QString& address, int port);

    // A name lookup on a thread of its own, which cannot be interrupted: the
    // worker stops waiting for it when the tail is stopped and lets it finish.
    int lookup(const QByteArray& name, const QByteArray& service, addrinfo** list);

    // A TCP connection to the first endpoint that takes one, without a time-out
    // of its own; the attempt is given up when the tail is stopped.
    int connect_tcp(const QString& address, int port);

    // The outcome of a connection under way: 0 or the errno of its failure.
    int wait_connected(int fd);

    // The error output is not shown, but it is read and dropped: left unread it
    // would pile up in memory for as long as the tail runs.
    void drain_error_output();

    QString error() const;

    std::mutex socket_mutex;
    int socket_fd = -1;  // the worker's own descriptor of the connection's socket
    int session_fd = -1; // the descriptor handed to libssh
    bool was_interrupted = false;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    QByteArray peer; // the address connected to, numeric
    LineSplitter lines;
    bool output_ended = false;
    QByteArray chunk = QByteArray(64 * 1024, Qt::Uninitialized);
};
