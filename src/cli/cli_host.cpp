/*
 * Answers the link's questions about known controllers from the preferences read once at
 * construction. An unsaved controller is looked up by address after the saved ones, and joins the
 * saved list at the first save after it carries a certificate or host key pin. A failed save
 * leaves its reason in save_problem for the caller to print.
 */
#include "cli_host.h"

#include <QRegularExpression>
#include <algorithm>

namespace
{

// Another client may hold the lock for a save of its own: a short wait, then
// the save is given up with a line rather than hanging a script.
constexpr int lock_wait_ms = 5000;

} // namespace

CliHost::CliHost(const QString& preferences_path)
    : file(preferences_path)
{
    preferences = file.load();
    set_aside = file.set_aside_path();
}

ControllerPtr CliHost::saved(const QString& address) const
{
    for (const ControllerPtr& controller : preferences.controllers) {
        if (controller->ip_address == address)
            return controller;
    }
    return nullptr;
}

ControllerPtr CliHost::get_controller_by_ip(const QString& address) const
{
    if (ControllerPtr controller = saved(address))
        return controller;
    return unsaved && unsaved->ip_address == address ? unsaved : nullptr;
}

void CliHost::save_preferences()
{
    const bool pinned =
        unsaved && (!unsaved->tls_fingerprint.isEmpty() || !unsaved->ssh_host_key.isEmpty());
    // Once added, the controller is found by saved(), so a later save does not add it twice.
    if (pinned && !saved(unsaved->ip_address))
        preferences.controllers.push_back(unsaved);
    save_problem = file.save(preferences, lock_wait_ms);
    if (save_problem.isEmpty() && file.save_state() == PreferencesSave::WaitingForLock)
        save_problem = QStringLiteral("another client held the preferences file's lock");
}

bool CliHost::pins_new(const QString& fingerprint)
{
    // Without the empty check, an empty fingerprint would equal an unset one and be pinned.
    return accept_new || (!accepted_fingerprint.isEmpty() && fingerprint == accepted_fingerprint);
}

QString pin_from_argument(const QString& text)
{
    QString digits = text.trimmed();
    // The prefix goes while its colon is still there: SHA256:AB:CD... becomes AB:CD..., then
    // abcd...
    if (digits.startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        digits = digits.mid(7);
    digits.remove(QLatin1Char(':'));
    digits = digits.toLower();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(digits).hasMatch() ? digits : QString();
}

QString shown_pin(const QString& pin)
{
    return QStringLiteral("SHA256:") + pin;
}
