#pragma once

#include "link/orvane_connection.h"
#include "store/datastore.h"

#include <QString>

// The owner of the connection object: saved controllers in a real file.
class Host : public ClientHost
{
public:
    explicit Host(QString file)
        : file(std::move(file))
    {
    }

    spdlog::sink_ptr color_logger() const override { return nullptr; }
    ControllerPtr get_controller_by_ip(const QString& ip_address) const override;
    void save_preferences() override;
    ControllerPtr add_controller(const QString& address, const QString& fingerprint = {});

    QString file;
    Preferences preferences;
    int saves = 0;
};
