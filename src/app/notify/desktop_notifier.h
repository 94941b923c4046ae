#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// Pops desktop notifications through the notification service on the session
// bus. Every call is asynchronous: the GUI thread never waits on the bus, and
// without a bus or a service a notification is dropped with one debug line.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifier(const QString& app_name,
                             const QDBusConnection& connection = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    // A notification with a non-empty `key` replaces the one last shown under
    // the same key ("Link to 10.0.0.7 lost" by "Link to 10.0.0.7 is back").
    // While the one before is still on its way, only the latest waits for its
    // id: those in between would be replaced at once.
    void notify(const QString& summary, const QString& body, const QString& key = {});

    // Where the one line about a notification that could not be shown goes.
    void set_logger(std::function<void(const QString& line)> log) { log_debug = std::move(log); }

    static constexpr int max_keys = 32;

private:
    struct Text {
        QString summary;
        QString body;
    };
    struct Keyed {
        QString key;
        uint id = 0; // the service's id of the notification shown last, 0: none
        bool sending = false;
        std::optional<Text> next; // came while sending: sent once the id is known
    };

    void send(const Text& text, const QString& key, uint replaces_id);
    void on_sent(const QString& key, std::optional<uint> id);
    Keyed& keyed(const QString& key);
    Keyed* find_keyed(const QString& key);
    void log(const QString& line) const;

    QString app_name;
    QDBusConnection connection;
    QList<Keyed> keys; // least recently used first
    std::function<void(const QString&)> log_debug;
};
