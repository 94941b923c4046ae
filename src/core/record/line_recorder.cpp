/*
 * Moves received lines from the threads that call record() to one writer thread, which alone
 * touches the files and the failure state. Callers append to a shared batch under a mutex; the
 * writer swaps the whole batch out under that mutex and writes it with no lock held, so a slow
 * disk does not hold up record(). A failed append pauses recording for all addresses, and until a
 * retry succeeds lines are only counted: per stream and address for the note in the file, and in
 * total for resumed(). Each flush() takes a numbered ticket, settled once a batch is done.
 */
#include "line_recorder.h"

#include "one_line_text.h"
#include "record/record_folder.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace
{

using SteadyClock = std::chrono::steady_clock;

// Refused addresses are named once each, up to this many.
constexpr qsizetype max_refused_named = 1000;

// The lines of one stream and address waiting for the writer, and those
// dropped meanwhile because the queue was full.
struct Waiting {
    // Whole lines in the order they were added, each with its '\n', so counting the '\n' bytes
    // counts the lines.
    QByteArray lines;
    std::int64_t dropped = 0;
    QDateTime dropped_since;
};
using Batch = std::array<QHash<QString, Waiting>, 2>;

// What record() hands to the writer. record() costs a lock and an append;
// the writer is woken only for the first line of a batch and when the batch
// has grown large, and otherwise takes it when its first line has waited
// `flush_ms`.
class RecordQueue
{
public:
    struct Taken {
        Batch batch;
        RecordLimits limits;
        std::uint64_t flushes = 0; // the flush() calls this batch serves
        bool last = false;
    };

    RecordQueue(const RecordLimits& limits, LineRecorder::Clock clock)
        : limits_(limits)
        , clock_(std::move(clock))
    {
    }

    void add(RecordStream stream, const QString& address, const QByteArray& line)
    {
        const std::int64_t size = line.size() + 1;
        const std::lock_guard lock(mutex_);
        // The enum value is the array index, so a third stream would need a larger Batch.
        Waiting& waiting = batch_[std::size_t(stream)][address];
        // Done even if the line is dropped below, so that a count of dropped lines also reaches
        // the writer on time.
        if (!pending_) {
            pending_ = true;
            first_at_ = SteadyClock::now();
            wake_.notify_one();
        }
        // The limit covers all addresses and both streams together. With a limit of 100 and 90
        // bytes queued, a line of 9 bytes plus its '\n' still fits; one of 10 is dropped.
        if (queued_ + size > limits_.queue_bytes) {
            // The clock runs with the mutex held here, so it must not call back into the recorder.
            if (waiting.dropped++ == 0)
                waiting.dropped_since = clock_();
            return;
        }
        waiting.lines.append(line).append('\n');
        const std::int64_t early = wake_bytes();
        // True only for the line that crosses the mark; lines after it need not wake the writer
        // again.
        if (queued_ < early && queued_ + size >= early)
            wake_.notify_one();
        queued_ += size;
    }

    void set_limits(const RecordLimits& limits)
    {
        const std::lock_guard lock(mutex_);
        limits_ = limits;
        // The writer may be asleep until a time based on the old `flush_ms`; waking it makes it
        // work out its deadline and early mark again.
        wake_.notify_one();
    }

    // Blocks until closing, an unserved flush, enough bytes or the first line's age calls for a
    // write. A flush or close can yield an empty batch.
    Taken take()
    {
        std::unique_lock lock(mutex_);
        while (!closing_ && flushes_wanted_ == flushes_done_ && queued_ < wake_bytes()) {
            if (!pending_) {
                wake_.wait(lock);
                continue;
            }
            const auto due = first_at_ + std::chrono::milliseconds(limits_.flush_ms);
            if (SteadyClock::now() >= due)
                break;
            wake_.wait_until(lock, due);
        }
        // All taken under one lock: lines queued before a flush() are in this batch or an earlier
        // one, and `last` comes with everything queued before close().
        Taken taken{std::exchange(batch_, {}), limits_, flushes_wanted_, closing_};
        queued_ = 0;
        pending_ = false;
        return taken;
    }

    void written(std::uint64_t flushes)
    {
        const std::lock_guard lock(mutex_);
        // The number from take(), not the current `flushes_wanted_`: if ticket 3 arrives while a
        // batch for 1 and 2 is written, 3 stays open and the next take() returns at once.
        flushes_done_ = flushes;
        done_.notify_all();
    }

    void flush()
    {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++flushes_wanted_;
        wake_.notify_one();
        done_.wait(lock, [&] { return flushes_done_ >= ticket; });
    }

    void close()
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        wake_.notify_one();
    }

private:
    // A batch this large is written without waiting for its time.
    std::int64_t wake_bytes() const
    {
        // 64 MiB gives 16 MiB, cut to 1 MiB; 1000 bytes give 250. The floor of 1 keeps take() from
        // returning over and over on an empty queue.
        return std::clamp<std::int64_t>(limits_.queue_bytes / 4, 1, std::int64_t(1) << 20);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    RecordLimits limits_;
    const LineRecorder::Clock clock_;
    Batch batch_;
    std::int64_t queued_ = 0;
    bool pending_ = false;
    SteadyClock::time_point first_at_;
    std::uint64_t flushes_wanted_ = 0;
    std::uint64_t flushes_done_ = 0;
    bool closing_ = false;
};

// Lines missing from a file, for the line that says so there.
struct Gap {
    std::int64_t lines = 0;
    QDateTime since;
    QString reason;

    // The first loss sets the time and reason; later ones only add to the count.
    void add(std::int64_t count, const QDateTime& when, const QString& why)
    {
        if (count <= 0)
            return;
        if (lines == 0) {
            since = when;
            reason = why;
        }
        lines += count;
    }
};

QString lines_text(std::int64_t count)
{
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

QString time_span(const QDateTime& from, const QDateTime& to)
{
    const QString format = from.date() == to.date() ? QStringLiteral("HH:mm:ss")
                                                    : QStringLiteral("yyyy-MM-dd HH:mm:ss");
    return QStringLiteral("from %1 to %2").arg(from.toString(format), to.toString(format));
}

// For example "--- 3 lines not recorded from 09:15:00 to 09:16:00: reason ---". The dates appear
// only if the span crosses midnight.
QByteArray gap_line(const Gap& gap, const QDateTime& now)
{
    return QStringLiteral("--- %1 not recorded %2: %3 ---\n")
        .arg(lines_text(gap.lines), time_span(gap.since, now), gap.reason)
        .toUtf8();
}

// An address as a message can show it: quoted, control characters as \xNN, cut.
QString shown_address(const QString& address)
{
    QString shown;
    for (const QChar c : address) {
        const char16_t unit = c.unicode();
        // A line feed becomes \x0a; the second range is DEL and the C1 controls.
        if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f))
            shown += QStringLiteral("\\x%1").arg(unsigned(unit), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return QLatin1Char('"') + one_line_text(shown, 64) + QLatin1Char('"');
}

} // namespace

// The writer thread and all that only it touches: the files, the gaps to note
// in them, and the pause after a failure.
class LineRecorder::Writer
{
public:
    Writer(LineRecorder& recorder, const RecordLimits& limits, const Clock& clock)
        : recorder_(recorder)
        , queue_(limits, clock)
        , folder_(recorder.folder())
        , clock_(clock)
        , thread_([this] { run(); })
    {
    }

    // close() lets run() write what is left and return. This must not run on the writer thread,
    // which cannot join itself.
    ~Writer()
    {
        queue_.close();
        thread_.join();
    }

    RecordQueue& queue() { return queue_; }

    void flush()
    {
        // A slot on the writer thread would wait for itself.
        if (std::this_thread::get_id() != thread_.get_id())
            queue_.flush();
    }

private:
    using Key = std::pair<RecordStream, QString>;
    // One pause serves the whole recorder; `lines` adds up the losses of all addresses since it
    // began.
    struct Pause {
        QString reason;
        QDateTime since;
        std::int64_t lines = 0;
        SteadyClock::time_point retry_at;
    };

    void run()
    {
        for (;;) {
            RecordQueue::Taken taken = queue_.take();
            // Read once per batch, so a batch written across midnight goes entirely to one date.
            now_ = clock_();
            for (std::size_t stream = 0; stream < taken.batch.size(); ++stream)
                for (auto it = taken.batch[stream].cbegin(); it != taken.batch[stream].cend(); ++it)
                    write(RecordStream(stream), it.key(), it.value(), taken.limits);
            queue_.written(taken.flushes);
            if (taken.last)
                return;
        }
    }

    void write(RecordStream stream, const QString& address, const Waiting& waiting,
               const RecordLimits& limits)
    {
        // Lines for a refused address are discarded without a gap or a pause, as no file could
        // hold the note.
        if (const QString refusal = record_address_refusal(address); !refusal.isEmpty()) {
            if (refused_.size() < max_refused_named && !refused_.contains(address)) {
                refused_.insert(address);
                Q_EMIT recorder_.failed(QStringLiteral("Not recording lines for the address %1: %2")
                                            .arg(shown_address(address), refusal));
            }
            return;
        }
        const Key key{stream, address};
        Gap& gap = gaps_[key];
        const QString queue_full =
            QStringLiteral("more than %1 bytes were waiting to be written").arg(limits.queue_bytes);
        // Counts a loss for this file's note and, during a pause, for the total in resumed().
        const auto lose = [&](std::int64_t lines, const QDateTime& since, const QString& why) {
            gap.add(lines, since, why);
            if (pause_)
                pause_->lines += lines;
        };
        const auto lines =
            std::int64_t(std::count(waiting.lines.begin(), waiting.lines.end(), '\n'));
        // A negative `lost_on_failure` takes the count from the outcome; otherwise the caller
        // knows it. pause() comes before lose(), so that the lines of the very first failure enter
        // the pause's total.
        const auto append = [&](const QByteArray& bytes, std::int64_t lost_on_failure) {
            const RecordFolder::Outcome outcome =
                folder_.append(stream, address, now_.date(), bytes, limits);
            if (outcome.error.isEmpty()) {
                went_on();
                return true;
            }
            pause(outcome.error, limits);
            lose(lost_on_failure < 0 ? outcome.lines_lost : lost_on_failure, now_, outcome.error);
            lose(waiting.dropped, waiting.dropped_since, queue_full);
            return false;
        };

        // Once the wait is over, the next entry is the trial. If it fails, `retry_at` moves on and
        // the rest of the batch is only counted.
        if (pause_ && SteadyClock::now() < pause_->retry_at) {
            lose(lines, now_, pause_->reason);
            lose(waiting.dropped, waiting.dropped_since, queue_full);
            return;
        }
        // The note goes in before the new lines, where the missing ones would have stood. If it
        // fails, none of the new lines were tried, so all count as lost.
        if (gap.lines > 0) {
            if (!append(gap_line(gap, now_), lines))
                return;
            gap = Gap();
        }
        if (!waiting.lines.isEmpty() && !append(waiting.lines, -1))
            return;
        // The batch's own lines are already written here, so a failure adds 0 for them; `append`
        // counts the dropped ones itself.
        if (waiting.dropped > 0) {
            Gap dropped;
            dropped.add(waiting.dropped, waiting.dropped_since, queue_full);
            if (!append(gap_line(dropped, now_), 0))
                return;
        }
        gaps_.erase(key);
    }

    void pause(const QString& why, const RecordLimits& limits)
    {
        folder_.close_all();
        // A failed retry keeps the start time and total and emits nothing more; only the reason
        // and the retry time change.
        if (!pause_) {
            pause_ = Pause{why, now_, 0, {}};
            Q_EMIT recorder_.failed(
                QStringLiteral("Recording to %1 paused: %2").arg(recorder_.folder(), why));
        }
        pause_->reason = why;
        pause_->retry_at = SteadyClock::now() + std::chrono::milliseconds(limits.retry_ms);
    }

    void went_on()
    {
        if (!pause_)
            return;
        const QString note =
            QStringLiteral("Recording to %1 resumed; %2 not recorded %3")
                .arg(recorder_.folder(), lines_text(pause_->lines), time_span(pause_->since, now_));
        pause_.reset();
        Q_EMIT recorder_.resumed(note);
    }

    LineRecorder& recorder_;
    RecordQueue queue_;
    RecordFolder folder_;
    const Clock clock_;
    QDateTime now_; // the batch's time, which dates its files
    // An entry outlives write() only while lines are missing; its note waits for the next batch of
    // that stream and address.
    std::map<Key, Gap> gaps_;
    QSet<QString> refused_;
    std::optional<Pause> pause_;
    std::thread thread_; // last: it starts once all of the above is in place
};

LineRecorder::LineRecorder(const QString& folder, const RecordLimits& limits, Clock clock,
                           QObject* parent)
    : QObject(parent)
    , folder_(folder)
{
    // Calling an empty std::function would throw, so the writer and queue get a clock that can be
    // called.
    if (!clock)
        clock = [] { return QDateTime::currentDateTime(); };
    // The thread starts inside this call and uses the recorder, so `folder_` must be set before.
    writer_ = std::make_unique<Writer>(*this, limits, clock);
}

LineRecorder::~LineRecorder()
{
    // Ends the thread while `folder_` and the QObject base, which its signals need, still exist.
    writer_.reset();
}

void LineRecorder::record(RecordStream stream, const QString& address, const QString& line)
{
    QByteArray bytes = line.toUtf8();
    // UTF-8 never holds these bytes inside a longer character.
    bytes.replace('\n', ' ').replace('\r', ' ');
    writer_->queue().add(stream, address, bytes);
}

void LineRecorder::flush()
{
    writer_->flush();
}

void LineRecorder::set_limits(const RecordLimits& limits)
{
    writer_->queue().set_limits(limits);
}
