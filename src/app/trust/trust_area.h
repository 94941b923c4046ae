#pragma once

#include "link/orvane_connection.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ControllerSession;
class QMenu;
class QWidget;
class Ui_MainWindow;

// What the user sees of the trust kept in saved controllers: why a
// connection was refused, and a way to forget a controller's pinned
// certificate and host key, so that the next connection pins afresh.
class TrustArea : public QObject
{
    Q_OBJECT

public:
    // `host` looks the saved controllers up and saves them; a refusal is told
    // through `show_failure`. The boxes it asks in are centred on `window`,
    // its parent.
    TrustArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session, ClientHost& host,
              std::shared_ptr<spdlog::logger> logger,
              std::function<void(const QString&)> show_failure);

    // How to trust a controller whose certificate or host key was replaced.
    static const QString forget_hint;

    void on_certificate_refused(const QString& why);
    // Adds the action that forgets `address`'s pinned certificate and host key.
    void add_forget_trust_action(QMenu* menu, const QString& address);
    // Asks first; true when they were forgotten and saved.
    bool forget_trust(const QString& address);

private:
    QWidget& window;
    Ui_MainWindow& form;
    OrvaneClient& client;
    ClientHost& host;
    std::shared_ptr<spdlog::logger> logger;
    std::function<void(const QString&)> show_failure;
};
