#include "orvane_client.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

// What the user sees of the trust the window keeps in controllers: why a
// connection was refused, and a way to forget a controller's pinned
// certificate and host key, so that the next connection pins afresh.

void MainWindow::set_up_trust()
{
    QObject::connect(&client->signals, &WorkerSignals::refused, this,
                     &MainWindow::on_certificate_refused);
    QLineEdit* address = ip_history->lineEdit();
    address->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(address, &QLineEdit::customContextMenuRequested, this,
                     [this, address](const QPoint& position) {
                         std::unique_ptr<QMenu> menu(address->createStandardContextMenu());
                         menu->addSeparator();
                         add_forget_trust_action(menu.get(), ip_history->currentText());
                         menu->exec(address->mapToGlobal(position));
                     });
}

void MainWindow::on_certificate_refused(const QString& why)
{
    status_label->setToolTip(why);
    // The first sentence names the controller and the cause; the tooltip and
    // the debug pane have the fingerprints.
    const qsizetype end = why.indexOf(QLatin1String(". "));
    QString line = end < 0 ? why : why.left(end + 1);
    const ControllerPtr controller = get_controller_by_ip(client->ip_address);
    if (controller && !controller->tls_fingerprint.isEmpty())
        line += QLatin1Char(' ') + forget_hint;
    show_failure(line);
}

const QString MainWindow::forget_hint =
    QStringLiteral("If it was replaced on purpose, right-click the address and choose "
                   "\"Forget Pinned Certificate and Host Key...\".");

void MainWindow::add_forget_trust_action(QMenu* menu, const QString& address)
{
    QAction* forget = menu->addAction(QStringLiteral("Forget Pinned Certificate and Host Key..."));
    forget->setObjectName(QStringLiteral("forget_trust_action"));
    const ControllerPtr controller = get_controller_by_ip(address);
    forget->setEnabled(controller && (!controller->tls_fingerprint.isEmpty() ||
                                      !controller->ssh_host_key.isEmpty()));
    QObject::connect(forget, &QAction::triggered, this, [this, address] { forget_trust(address); });
}

bool MainWindow::forget_trust(const QString& address)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Forget %1").arg(address),
                    QStringLiteral("Forget the certificate and the SSH host key remembered for "
                                   "%1?\n\nThe next connection trusts whatever answers at this "
                                   "address and remembers it instead. Do this only when you know "
                                   "that the controller's certificate or key was replaced.")
                        .arg(address),
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("forget_trust_box"));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok)
        return false;
    // Looked up again: the box ran an event loop, in which anything may have changed.
    const ControllerPtr controller = get_controller_by_ip(address);
    if (!controller)
        return false;
    controller->tls_fingerprint.clear();
    controller->ssh_host_key.clear();
    save_preferences();
    logger->info("Forgot the pinned certificate and host key of {}", address.toStdString());
    return true;
}
