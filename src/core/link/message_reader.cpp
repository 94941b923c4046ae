#include "message_reader.h"

#include "json_frame.h"

#include <QMetaObject>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// Runs on either thread, and touches nothing but its arguments.
std::shared_ptr<MessageReader::Read> read_now(const QByteArray& bytes, bool traffic_line,
                                              std::size_t traffic_characters,
                                              const std::atomic<bool>* stop)
{
    auto read = std::make_shared<MessageReader::Read>();
    try {
        read->value = json_frame::parse_message(bytes, stop);
        if (traffic_line)
            read->traffic_line =
                QStringLiteral("<<< ") +
                QString::fromLatin1(json_frame::write_capped(read->value, traffic_characters));
        // Only objects go on; anything else is freed here, where freeing
        // millions of values holds nobody up.
        if (!read->value.is_object())
            read->value = Json();
    } catch (const std::exception& error) {
        read->error = QString::fromUtf8(error.what());
    }
    return read;
}

} // namespace

// The reading thread's side: its jobs, what it has read for the owner, and
// whether the owner still wants it. The thread holds it as long as it runs,
// so the owner can go at any time without waiting for it.
class MessageReader::Worker
{
public:
    explicit Worker(MessageReader* owner)
        : owner(owner)
    {
    }

    static void start(const std::shared_ptr<Worker>& worker)
    {
        std::thread([worker] { worker->serve(); }).detach();
    }

    // Runs `job` on the reading thread, after the jobs given before it; it is
    // destroyed there too, with everything it holds.
    void post(std::function<void()> job)
    {
        const std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        wake.notify_one();
    }

    // Reads `bytes` on the reading thread and hands the outcome to the owner.
    void post_read(QByteArray bytes, bool traffic_line, std::size_t traffic_characters)
    {
        post([this, bytes = std::move(bytes), traffic_line, traffic_characters] {
            if (stop.load())
                return;
            hand_over(read_now(bytes, traffic_line, traffic_characters, &stop));
        });
    }

    // What was read since the last call, in the order given.
    std::deque<std::shared_ptr<Read>> take_done()
    {
        const std::lock_guard lock(mutex);
        return std::exchange(done, {});
    }

    // The owner is going: the message being read is abandoned, the messages
    // waiting are not read, and `leftovers` and whatever was read are freed
    // on the reading thread, which then ends.
    void abandon(std::vector<std::shared_ptr<Read>> leftovers)
    {
        const std::lock_guard lock(mutex);
        owner = nullptr;
        stop = true;
        for (auto& read : done)
            leftovers.push_back(std::move(read));
        done.clear();
        jobs.push_back([leftovers = std::move(leftovers)] {});
        wake.notify_one();
    }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return !jobs.empty() || !owner; });
                if (jobs.empty())
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void hand_over(std::shared_ptr<Read> read)
    {
        const std::lock_guard lock(mutex);
        if (!owner)
            return;
        done.push_back(std::move(read));
        // Posted under the lock: the owner cannot be destroyed meanwhile, and
        // once it is, Qt drops what was posted to it.
        QMetaObject::invokeMethod(
            owner, [owner = owner] { owner->collect(); }, Qt::QueuedConnection);
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::deque<std::shared_ptr<Read>> done;
    MessageReader* owner; // null once it is gone
    std::atomic<bool> stop = false;
};

MessageReader::MessageReader(Deliver deliver, std::size_t traffic_characters)
    : deliver(std::move(deliver))
    , traffic_characters(traffic_characters)
{
}

MessageReader::~MessageReader()
{
    if (!worker)
        return;
    std::vector<std::shared_ptr<Read>> leftovers;
    for (Item& item : queue) {
        if (item.read && *item.read)
            leftovers.push_back(std::move(*item.read));
    }
    worker->abandon(std::move(leftovers));
}

void MessageReader::read(QByteArray bytes, bool traffic_line)
{
    if (queue.empty() && bytes.size() <= read_at_once_bytes) {
        deliver(*read_now(bytes, traffic_line, traffic_characters, nullptr));
        return;
    }
    if (!worker) {
        worker = std::make_shared<Worker>(this);
        Worker::start(worker);
    }
    queue.push_back({{}, std::shared_ptr<Read>(), bytes.size()});
    ++pending_reads;
    pending_size += bytes.size();
    worker->post_read(std::move(bytes), traffic_line, traffic_characters);
}

void MessageReader::after_pending(std::function<void()> step)
{
    if (queue.empty()) {
        step();
        return;
    }
    queue.push_back({std::move(step), std::nullopt});
}

// Messages are read one after another, so they come back in the order given.
void MessageReader::collect()
{
    for (std::shared_ptr<Read>& read : worker->take_done()) {
        for (Item& item : queue) {
            if (item.read && !*item.read) {
                *item.read = std::move(read);
                break;
            }
        }
    }
    deliver_ready();
}

void MessageReader::deliver_ready()
{
    // Taken off the queue before it is handled: handling may queue more, or
    // run steps of its own.
    while (!queue.empty() && (!queue.front().read || *queue.front().read)) {
        Item item = std::move(queue.front());
        queue.pop_front();
        if (item.read) {
            --pending_reads;
            pending_size -= item.bytes;
            deliver(**item.read);
            // Freed where it was read.
            worker->post([read = std::move(*item.read)] {});
        } else {
            item.step();
        }
    }
}
