/*
 * Sends notifications over D-Bus without waiting and replaces an earlier one that has the same
 * key. notify passes a text to send, whose reply arrives in on_sent with the id the service gave;
 * the next text under that key names this id. Per key one call is under way at a time, and the
 * latest text that came meanwhile waits in the entry's next. The list of keys is bounded and
 * ordered by use.
 */
#include "notify/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>

namespace
{

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString desktop_entry = QStringLiteral("orvane-client");
const uchar normal_urgency = 1;
const int expire_as_the_desktop_chooses = -1;

} // namespace

DesktopNotifier::DesktopNotifier(const QString& app_name, const QDBusConnection& connection,
                                 QObject* parent)
    : QObject(parent)
    , app_name(app_name)
    , connection(connection)
{
}

void DesktopNotifier::notify(const QString& summary, const QString& body, const QString& key)
{
    if (!connection.isConnected()) {
        log(QStringLiteral("Desktop notification \"%1\" not shown: no session bus").arg(summary));
        return;
    }
    const Text text{summary, body};
    // Without a key there is nothing to replace: the call goes out with id 0, and on_sent does
    // nothing for it.
    if (key.isEmpty()) {
        send(text, key, 0);
        return;
    }
    Keyed& entry = keyed(key);
    // Sent now, it would not know the id of the one it replaces yet.
    if (entry.sending) {
        // Overwrites a text already waiting: of A, B and C sent quickly under one key, A goes out,
        // B is dropped and C follows once A's id is known.
        entry.next = text;
        return;
    }
    entry.sending = true;
    send(text, key, entry.id);
}

void DesktopNotifier::send(const Text& text, const QString& key, uint replaces_id)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), desktop_entry},
                            {QStringLiteral("urgency"), QVariant::fromValue(normal_urgency)}};
    call << app_name << replaces_id << QString() << text.summary << text.body << QStringList()
         << hints << expire_as_the_desktop_chooses;
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), this);
    // The watcher is a child of this object and the handler is bound to it, so no reply is handled
    // after the notifier is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key, summary = text.summary](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    log(QStringLiteral("Desktop notification \"%1\" not shown: %2")
                            .arg(summary, reply.error().message()));
                    on_sent(key, std::nullopt);
                } else {
                    on_sent(key, reply.value());
                }
            });
}

void DesktopNotifier::on_sent(const QString& key, std::optional<uint> id)
{
    // Looked up again by key, since the entry may have moved within the list, or been dropped from
    // it, while the call was under way.
    Keyed* entry = key.isEmpty() ? nullptr : find_keyed(key);
    if (!entry)
        return;
    // A service that failed may be gone: the next one does not know its ids.
    entry->id = id.value_or(0);
    entry->sending = false;
    if (entry->next) {
        const Text next = *std::exchange(entry->next, std::nullopt);
        entry->sending = true;
        send(next, key, entry->id);
    }
}

DesktopNotifier::Keyed& DesktopNotifier::keyed(const QString& key)
{
    if (Keyed* entry = find_keyed(key)) {
        // Moved to the end, which keeps the list in order of use. The reference returned below
        // holds only until the list changes again.
        Keyed moved = std::move(*entry);
        keys.removeAt(entry - keys.data());
        keys.append(std::move(moved));
    } else {
        if (keys.size() >= max_keys) {
            // Forgetting one that waits for its answer would drop what is queued behind it.
            auto oldest = std::find_if(keys.begin(), keys.end(),
                                       [](const Keyed& entry) { return !entry.sending; });
            // When every entry waits for an answer, the oldest goes all the same, so the list
            // never exceeds max_keys. The late answer then finds no entry in on_sent.
            keys.erase(oldest == keys.end() ? keys.begin() : oldest);
        }
        keys.append(Keyed{key, 0, false, std::nullopt});
    }
    return keys.last();
}

DesktopNotifier::Keyed* DesktopNotifier::find_keyed(const QString& key)
{
    auto found = std::find_if(keys.begin(), keys.end(),
                              [&key](const Keyed& entry) { return entry.key == key; });
    return found == keys.end() ? nullptr : &*found;
}

void DesktopNotifier::log(const QString& line) const
{
    if (log_debug)
        log_debug(line);
}
