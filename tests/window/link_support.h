#pragma once

#include "simulated_controller.h"

#include <QList>
#include <QString>
#include <memory>

// The simulated controller as the window suites that open sockets use it.

inline const QString sim_user = QStringLiteral("admin");
inline const QString sim_password = QStringLiteral("s3cret-pass");

// A quiet controller (no timeline) listening on free ports at `address`, for
// its RPC and its SSH log tail; the windows made afterwards connect to those. Null, with the reason
// in `error`, when it cannot listen.
std::unique_ptr<SimulatedController>
start_quiet_controller(QString* error, const QHostAddress& address = QHostAddress::LocalHost);

// Every request the controller receives, in order, appended to `requests`.
void record_requests(SimulatedController& controller, QList<Json>& requests);

class MainWindow;

// Connects `window` to the quiet controller at `address` as a user does and
// waits until it lists its programs; null when that takes over `wait_ms`.
std::unique_ptr<MainWindow> connect_and_list(std::unique_ptr<MainWindow> window,
                                             const QString& address, int wait_ms = 10000);

// A notification as the controller sends it: `method` with `params`.
QByteArray notification_text(const char* method, const Json& params);
