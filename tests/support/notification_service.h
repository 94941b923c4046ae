#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// One notification as the service was asked to show it.
struct Shown {
    QString app_name;
    uint replaces_id;
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expire_timeout;
    uint id;
};

// A notification service as a desktop runs it, on a bus connection of its own:
// it keeps what it was asked to show and answers each with a new id, at once
// or, while held, when released. For suites run on a private session bus
// (with_session_bus.sh).
class NotificationService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationService();
    ~NotificationService() override;

    bool start();
    void stop();
    void hold_answers() { holding = true; }
    void release_answers();
    const Shown* find(const QString& summary) const;

    QList<Shown> shown;

public Q_SLOTS:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int expire_timeout);
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);
    void CloseNotification(uint) {}

private:
    QDBusConnection connection;
    uint last_id = 0;
    bool holding = false;
    QList<QDBusMessage> held;
};
