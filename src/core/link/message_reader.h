#pragma once

#include "json.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Reads the controller's messages on a thread of its own: a message may be
// over a hundred megabytes, and reading it must not hold the window. What was
// read comes back on the owner's thread in the order the messages arrived,
// and steps queued with after_pending() keep their place in that order, so a
// connection's last messages are handled before the report that it ended.
// A message, once handled, is freed on the reading thread too: freeing a
// million values takes a quarter of a second.
class MessageReader : public QObject
{
public:
    // A message up to this size, with none waiting before it, is read at
    // once on the owner's thread: it costs less than handing it over.
    static constexpr qsizetype read_at_once_bytes = 64 * 1024;

    struct Read {
        Json value;           // an object, or null when the message was not one
        QString traffic_line; // "<<< ..." cut to the log's length, when asked for
        QString error;        // why the message could not be read, or empty
    };
    using Deliver = std::function<void(Read& read)>;

    // `traffic_characters`: the length the traffic line is cut to.
    MessageReader(Deliver deliver, std::size_t traffic_characters);
    // Never waits: the message being read is abandoned, nothing more is
    // delivered, and the reading thread frees what is left and ends on its own.
    ~MessageReader() override;

    // Reads `bytes` away from this thread; with `traffic_line`, also writes
    // the message out for the debug pane there.
    void read(QByteArray bytes, bool traffic_line);
    // Runs `step` on this thread once every message given before it has been
    // delivered: at once when none is waiting.
    void after_pending(std::function<void()> step);
    // Messages given and not delivered yet, and their bytes.
    qsizetype pending() const { return pending_reads; }
    qsizetype pending_bytes() const { return pending_size; }

private:
    class Worker;
    struct Item {
        std::function<void()> step;                // or
        std::optional<std::shared_ptr<Read>> read; // empty pointer until read
        qsizetype bytes = 0;                       // of the message read
    };
    void collect();
    void deliver_ready();

    const Deliver deliver;
    const std::size_t traffic_characters;
    std::shared_ptr<Worker> worker; // made with the first message handed over
    std::deque<Item> queue;
    qsizetype pending_reads = 0;
    qsizetype pending_size = 0;
};
