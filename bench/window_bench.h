#pragma once

// What the benchmarks that drive the real main window do first.
#include "orvane_client.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A first start: an empty data folder of its own (`appdata`), the simulated
// controller's ports, and no discovery broadcasts.
inline void set_up_first_start(const QTemporaryDir& appdata, const QByteArray& rpc_port,
                               const QByteArray& ssh_port)
{
    qputenv("APPDATA", appdata.path().toUtf8());
    qputenv("ORVANE_RPC_PORT", rpc_port);
    qputenv("ORVANE_SSH_PORT", ssh_port);
    qputenv("ORVANE_DISCOVERY", "off");
}

// The address, user and password typed in as a user would; then Connect.
inline void connect_as_user(MainWindow& window, const QString& password)
{
    window.ip_history->setEditText(QStringLiteral("127.0.0.1"));
    window.username_txt->setText(QStringLiteral("admin"));
    window.password_txt->setText(password);
    window.connect_btn->click();
}
