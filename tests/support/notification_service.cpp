/*
 * Plays the desktop's notification service on a session bus connection of its own. start() exports
 * the slots and takes the bus name; after that each Notify call is recorded in shown and given the
 * next id. The id goes back as the ordinary return value or, while holding is set, as a reply kept
 * in held until release_answers() sends it.
 */
#include "notification_service.h"

namespace
{

const QString service_name = QStringLiteral("org.freedesktop.Notifications");
const QString service_path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationService::NotificationService()
    : connection(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service")))
{
}

NotificationService::~NotificationService()
{
    stop();
}

bool NotificationService::start()
{
    // The object comes first, so that a client that sees the name appear finds the slots already
    // there.
    return connection.registerObject(service_path, this, QDBusConnection::ExportAllSlots) &&
           connection.registerService(service_name);
}

void NotificationService::stop()
{
    connection.unregisterService(service_name);
    connection.unregisterObject(service_path);
}

void NotificationService::release_answers()
{
    holding = false;
    for (const QDBusMessage& answer : std::exchange(held, {}))
        connection.send(answer);
}

// Gives the oldest match. The pointer leads into the shown list, so a later Notify can invalidate
// it.
const Shown* NotificationService::find(const QString& summary) const
{
    for (const Shown& one : shown)
        if (one.summary == summary)
            return &one;
    return nullptr;
}

uint NotificationService::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                 const QString& summary, const QString& body,
                                 const QStringList& actions, const QVariantMap& hints,
                                 int expire_timeout)
{
    const uint id = ++last_id;
    shown.append(
        {app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, id});
    if (holding) {
        // This keeps Qt from answering when the slot returns; the id returned below is then
        // ignored and the caller waits for the queued reply.
        setDelayedReply(true);
        held.append(message().createReply(id));
    }
    return id;
}

QString NotificationService::GetServerInformation(QString& vendor, QString& version,
                                                  QString& spec_version)
{
    vendor = QStringLiteral("Orvane");
    version = QStringLiteral("1.0");
    spec_version = QStringLiteral("1.2");
    return QStringLiteral("test notifications");
}
