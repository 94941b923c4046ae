#include "orvane_client.h"

#include "store/password_key.h"
#include "store/password_vault.h"

// Saved passwords: tokens under the user's own key beside the preferences, or
// entries in the desktop's secret store where one answers. The store is only
// ever asked asynchronously, so a slow or locked store never holds the window.

void MainWindow::set_up_passwords()
{
    password_key::use_key_file(password_key::key_file_beside(storage_path()));
    passwords = new PasswordVault(this);
    QObject::connect(passwords, &PasswordVault::save_wanted, this, &MainWindow::save_preferences);
    QObject::connect(passwords, &PasswordVault::fetched, this, &MainWindow::on_password_fetched);
    // The store is probed once the window is painted (finish_start_up).
}

// The selection waited for this password: it goes on as if it had been at
// hand, unless the user moved on or typed meanwhile.
void MainWindow::on_password_fetched(const ControllerPtr& controller, const QString& problem)
{
    if (!problem.isEmpty())
        logger->warn("{}", problem.toStdString());
    if (!controller || controller != awaiting_password)
        return;
    awaiting_password = nullptr;
    if (ip_history->currentText() != controller->ip_address ||
        username_txt->text() != controller->username || !password_txt->text().isEmpty())
        return;
    if (!passwords->fetch(controller)) {
        awaiting_password = controller; // its user name changed meanwhile: read again
        return;
    }
    use_selected_credentials(controller->password());
}
