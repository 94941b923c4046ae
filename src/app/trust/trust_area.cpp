/*
 * Tells the user why a connection was refused and lets them drop what is pinned for a controller.
 * A refusal from the client's signals goes to the status label's tooltip in full and to
 * show_failure in short. The address field's context menu gets an extra action that leads, after a
 * question, to clearing both pins and saving. Controllers are looked up by address through the
 * host each time, and no pointer to one is kept between calls.
 */
#include "trust/trust_area.h"

#include "session/controller_session.h"
#include "ui_MainWindow.h"

#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

// The quoted words repeat the text of the action in add_forget_trust_action; change both together.
const QString TrustArea::forget_hint =
    QStringLiteral("If it was replaced on purpose, right-click the address and choose "
                   "\"Forget Pinned Certificate and Host Key...\".");

TrustArea::TrustArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                     ClientHost& host, std::shared_ptr<spdlog::logger> logger,
                     std::function<void(const QString&)> show_failure)
    : QObject(&window)
    , window(window)
    , form(form)
    , client(session.link())
    , host(host)
    , logger(std::move(logger))
    , show_failure(std::move(show_failure))
{
    QObject::connect(&client.signals, &WorkerSignals::refused, this,
                     &TrustArea::on_certificate_refused);
    QLineEdit* address = form.ip_history->lineEdit();
    // With this policy the field emits customContextMenuRequested instead of opening its standard
    // menu, which the handler below then builds and extends itself.
    address->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(address, &QLineEdit::customContextMenuRequested, this,
                     [this, address](const QPoint& position) {
                         // The caller owns the standard menu. exec returns only when the menu has
                         // closed, so it can be freed at the end of the handler.
                         std::unique_ptr<QMenu> menu(address->createStandardContextMenu());
                         menu->addSeparator();
                         // The member is named through this because the constructor's parameter of
                         // the same name hides it and is not captured.
                         add_forget_trust_action(menu.get(), this->form.ip_history->currentText());
                         menu->exec(address->mapToGlobal(position));
                     });
}

void TrustArea::on_certificate_refused(const QString& why)
{
    form.status_label->setToolTip(why);
    // The first sentence names the controller and the cause; the tooltip and
    // the debug pane have the fingerprints.
    const qsizetype end = why.indexOf(QLatin1String(". "));
    // Keeps the full stop but not the space: in "Refused. More" the match is at 7, and left(8)
    // gives "Refused.". Text without such a break is shown whole.
    QString line = end < 0 ? why : why.left(end + 1);
    const ControllerPtr controller = host.get_controller_by_ip(client.ip_address);
    if (controller && !controller->tls_fingerprint.isEmpty())
        line += QLatin1Char(' ') + forget_hint;
    show_failure(line);
}

void TrustArea::add_forget_trust_action(QMenu* menu, const QString& address)
{
    QAction* forget = menu->addAction(QStringLiteral("Forget Pinned Certificate and Host Key..."));
    forget->setObjectName(QStringLiteral("forget_trust_action"));
    const ControllerPtr controller = host.get_controller_by_ip(address);
    // Either pin alone is enough to enable the action. For an unknown address, or a controller
    // with neither, it stays in the menu greyed out.
    forget->setEnabled(controller && (!controller->tls_fingerprint.isEmpty() ||
                                      !controller->ssh_host_key.isEmpty()));
    // The address is captured by value, since the caller's string is a temporary that is gone by
    // the time the menu runs.
    QObject::connect(forget, &QAction::triggered, this, [this, address] { forget_trust(address); });
}

bool TrustArea::forget_trust(const QString& address)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Forget %1").arg(address),
                    QStringLiteral("Forget the certificate and the SSH host key remembered for "
                                   "%1?\n\nThe next connection trusts whatever answers at this "
                                   "address and remembers it instead. Do this only when you know "
                                   "that the controller's certificate or key was replaced.")
                        .arg(address),
                    QMessageBox::Ok | QMessageBox::Cancel, &window);
    box.setObjectName(QStringLiteral("forget_trust_box"));
    // Plain text shows the address literally, even if what was typed looks like markup. Cancel is
    // the default, so a stray Enter keeps the pins.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Cancel);
    if (box.exec() != QMessageBox::Ok)
        return false;
    // Looked up again: the box ran an event loop, in which anything may have changed.
    const ControllerPtr controller = host.get_controller_by_ip(address);
    if (!controller)
        return false;
    controller->tls_fingerprint.clear();
    controller->ssh_host_key.clear();
    host.save_preferences();
    logger->info("Forgot the pinned certificate and host key of {}", address.toStdString());
    return true;
}
