#pragma once

#include "link/orvane_connection.h"
#include "store/datastore.h"

#include <QString>

// The saved controllers, pins and host keys as orvanectl sees them: the same
// preferences file as the window's, read once and written under its lock and
// merge. Unlike the window, it pins a controller's first certificate only
// when told to (--accept-new, or --fingerprint naming exactly that one).
class CliHost : public ClientHost
{
public:
    explicit CliHost(const QString& preferences_path);

    spdlog::sink_ptr color_logger() const override { return nullptr; }
    ControllerPtr get_controller_by_ip(const QString& address) const override;
    void save_preferences() override;
    bool pins_new(const QString& fingerprint) override;
    // Traffic lines are written out only when they are shown (--verbose).
    bool traffic_shown() const override { return show_traffic; }

    // A controller reached by address and --user that is not saved: it
    // becomes a saved one once something is pinned for it.
    void use_unsaved(ControllerPtr controller) { unsaved = std::move(controller); }
    ControllerPtr saved(const QString& address) const;

    Preferences preferences;
    bool accept_new = false;
    bool show_traffic = false;
    QString accepted_fingerprint; // 64 lower-case hex digits, or empty
    // Why the last save wrote nothing; empty when it did.
    QString save_problem;
    // Where a damaged preferences file was set aside when it was read.
    QString set_aside;

private:
    PreferencesFile file;
    ControllerPtr unsaved;
};

// A certificate fingerprint as given on the command line ("SHA256:" and 64 hex
// digits, colons allowed) as the pins keep it; empty when it is not one.
QString pin_from_argument(const QString& text);
// A pin as printed: "SHA256:" and its hex digits.
QString shown_pin(const QString& pin);
