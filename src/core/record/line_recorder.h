#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

// The client's two streams of received lines; each is kept in files of its own.
enum class RecordStream { Monitor, Tail };

// At namespace scope so that `{}` can stand for it as a default argument.
struct RecordLimits {
    // A file that would grow past this is continued in the next one.
    std::int64_t file_bytes = std::int64_t(64) << 20;
    // The recorded files under the folder together; the oldest go beyond this.
    std::int64_t folder_bytes = std::int64_t(1) << 30;
    // No line waits longer than this before it is written.
    int flush_ms = 1000;
    // The wait before recording is tried again after a failure.
    int retry_ms = 60000;
    // Lines waiting to be written; lines beyond this are counted and dropped.
    std::int64_t queue_bytes = std::int64_t(64) << 20;
};

// Keeps every received line on disk, in
//   FOLDER/<address>/monitor-YYYY-MM-DD.log and FOLDER/<address>/tail-YYYY-MM-DD.log
// (then -2, -3, ... past `file_bytes`), the date being the clock's local date
// when the line is written. Files are only ever appended to, never renamed,
// so that `tail -F` can follow them, and never reached through a symbolic link.
//
// record() only queues the line; a thread of the recorder's own writes the
// queue in batches. A failed open or write pauses recording: the lines that
// arrive meanwhile are counted, not kept, and recording is tried again every
// `retry_ms`; a line in the file then says how many lines are missing there.
class LineRecorder : public QObject
{
    Q_OBJECT

public:
    // Called on the writer thread and on the threads that call record().
    using Clock = std::function<QDateTime()>;

    // The folder is made when the first line is written. Without a clock, the
    // current local time.
    explicit LineRecorder(const QString& folder, const RecordLimits& limits = {}, Clock clock = {},
                          QObject* parent = nullptr);
    // Writes what is queued first.
    ~LineRecorder() override;

    const QString& folder() const { return folder_; }

    // Queues `line` (without its line end; a CR or LF in it becomes a space,
    // so that each call stays one line) for the files of `address`. Safe to
    // call from any thread, and cheap.
    void record(RecordStream stream, const QString& address, const QString& line);
    // Returns once every line recorded before the call has been handed to the
    // system, or counted as not recorded.
    void flush();
    // For the lines written from now on.
    void set_limits(const RecordLimits& limits);

Q_SIGNALS:
    // Emitted on the writer thread: connect with a queued connection. Once
    // when recording pauses ("Recording to FOLDER paused: why"), and once for
    // each address that cannot be a folder name.
    void failed(const QString& why);
    // Emitted on the writer thread when recording goes on after a pause.
    void resumed(const QString& note);

private:
    class Writer;

    const QString folder_;
    std::unique_ptr<Writer> writer_;
};
