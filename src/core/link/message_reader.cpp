#include "message_reader.h"

#include "json_frame.h"

#include <QMetaObject>
#include <exception>

MessageReader::MessageReader(Deliver deliver, std::size_t traffic_characters)
    : deliver(std::move(deliver))
    , traffic_characters(traffic_characters)
{
}

MessageReader::~MessageReader()
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    // The worker was deleted on its thread as the thread finished; what it
    // posted back to this object is dropped with it.
}

void MessageReader::read(QByteArray bytes, bool traffic_line)
{
    if (queue.empty() && bytes.size() <= read_at_once_bytes) {
        deliver(*read_now(bytes, traffic_line));
        return;
    }
    if (!thread) {
        thread = std::make_unique<QThread>();
        thread->setObjectName(QStringLiteral("MessageReader"));
        worker = new QObject;
        worker->moveToThread(thread.get());
        QObject::connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
    }
    queue.push_back({{}, std::shared_ptr<Read>(), bytes.size()});
    ++pending_reads;
    pending_size += bytes.size();
    QMetaObject::invokeMethod(worker, [this, bytes, traffic_line] {
        auto read = read_now(bytes, traffic_line);
        QMetaObject::invokeMethod(this, [this, read] { on_read(read); }, Qt::QueuedConnection);
    });
}

// Touches nothing of this object but constants: runs on either thread.
std::shared_ptr<MessageReader::Read> MessageReader::read_now(const QByteArray& bytes,
                                                             bool traffic_line) const
{
    auto read = std::make_shared<Read>();
    try {
        read->value = json_frame::parse_message(bytes);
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

void MessageReader::after_pending(std::function<void()> step)
{
    if (queue.empty()) {
        step();
        return;
    }
    queue.push_back({std::move(step), std::nullopt});
}

// Messages are read one after another, so they come back in the order given.
void MessageReader::on_read(std::shared_ptr<Read> read)
{
    for (Item& item : queue) {
        if (item.read && !*item.read) {
            *item.read = std::move(read);
            break;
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
        } else {
            item.step();
        }
    }
}
