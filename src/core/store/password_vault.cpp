/*
 * Moves saved passwords between the preferences record and the desktop's secret store through
 * asynchronous QtKeychain jobs. prepare_save() starts a write for tokens in the record, and
 * written() replaces a token with the store's mark once its job succeeded; fetch() and read_done()
 * bring a password back, into memory only. Each job's error goes through note(), which decides
 * whether the store counts as available, and a change there asks for another save. Callbacks hold
 * controllers weakly and compare their fields again, because a record may change or go while a job
 * runs.
 */
#include "password_vault.h"

#include "logging.h"
#include "saved_password.h"

#include <algorithm>
#include <qt6keychain/keychain.h>

namespace
{

std::shared_ptr<spdlog::logger> vault_log()
{
    return logging::named_logger("Preferences");
}

// The address part of an entry name: "@" cannot be mistaken for the separator.
QString escaped_address(const QString& address)
{
    // "%" must be replaced first, or the "%" of a new "%40" would be escaped again. "fe80::1%eth0"
    // becomes "fe80::1%25eth0".
    QString text = address;
    return text.replace('%', QLatin1String("%25")).replace('@', QLatin1String("%40"));
}

// A job that runs once and deletes itself; its end is reported only while
// `context` lives.
template <typename JobType, typename Done>
void start_job(JobType* job, const QString& name, QObject* context, Done done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a clear-text file in its place
    job->setKey(name);
    // With `context` as the receiver, Qt drops the connection when it is destroyed, so callbacks
    // that capture the vault cannot run after it.
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done](QKeychain::Job* finished) { done(finished); });
    job->start();
}

// The store answered, whatever it said about the entry.
bool store_answered(int error)
{
    // A missing entry or a refusal still proves that a store is there; the probe relies on this,
    // as it expects EntryNotFound.
    return error == QKeychain::NoError || error == QKeychain::EntryNotFound ||
           error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser ||
           error == QKeychain::CouldNotDeleteEntry;
}

} // namespace

// The setting is read once, here. When it turns the store off, the state starts as unavailable,
// without a signal.
PasswordVault::PasswordVault(QObject* parent, QString service)
    : QObject(parent)
    , service(std::move(service))
    , enabled(enabled_by_setting())
{
    if (!enabled)
        state = Availability::unavailable;
}

QString PasswordVault::entry_name(const QString& address, const QString& username)
{
    return username + '@' + escaped_address(address);
}

bool PasswordVault::enabled_by_setting()
{
    // Case and surrounding spaces do not matter, so " OFF " disables the store. An unset variable
    // or any other text leaves it enabled.
    const QString value = qEnvironmentVariable("ORVANE_SECRET_SERVICE").trimmed().toLower();
    return value != QLatin1String("off") && value != QLatin1String("0") &&
           value != QLatin1String("no") && value != QLatin1String("false");
}

// Asks only while nothing is known yet; ask_store() can also check again a store that answered
// before.
void PasswordVault::probe()
{
    if (state == Availability::unknown)
        ask_store();
}

void PasswordVault::ask_store()
{
    if (!enabled || probing)
        return;
    probing = true;
    // An entry that never exists: the answer says only whether a store replied.
    start_job(new QKeychain::ReadPasswordJob(service), QStringLiteral("probe@"), this,
              [this](QKeychain::Job* job) {
                  // Cleared before note(), whose signals may lead to a save that calls ask_store()
                  // again.
                  probing = false;
                  // Tested before note() changes the state, so repeated failures log this line
                  // only once.
                  if (!store_answered(job->error()) && state != Availability::unavailable)
                      vault_log()->info("No secret store answers ({}): saved passwords stay in "
                                        "the preferences file under the password key",
                                        job->errorString().toStdString());
                  note(job->error());
              });
}

// Turns the error of a finished job into the store's state. A code in neither group leaves the
// state as it was.
void PasswordVault::note(int error)
{
    if (store_answered(error))
        set_availability(Availability::available);
    else if (error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
             error == QKeychain::OtherError)
        set_availability(Availability::unavailable);
}

void PasswordVault::set_availability(Availability availability)
{
    // Without this return, each job that ends would ask for a save, and that save could start
    // further jobs.
    if (state == availability)
        return;
    // Set before the signals, so that a slot calling prepare_save() directly already takes the
    // branch of the new state.
    state = availability;
    Q_EMIT availability_changed(availability);
    // Tokens can move to the store now, or must come back from it.
    Q_EMIT save_wanted();
}

// Returns true when there is nothing to wait for, and false while a read is under way, whose end
// fetched() reports.
bool PasswordVault::fetch(const ControllerPtr& controller)
{
    if (!controller || !saved_password::in_secret_store(*controller))
        return true;
    // A password read for another username does not count: after a change of username the store is
    // asked again, under the new entry name.
    if (controller->from_secret_store &&
        controller->from_secret_store->username == controller->username)
        return true;
    if (!enabled)
        return true; // never asked: the password reads as empty
    const QString username = controller->username;
    const QString name = entry_name(controller->ip_address, username);
    // One read per entry at a time; the job already running will report.
    if (reading.contains(name))
        return false;
    reading.insert(name);
    auto* job = new QKeychain::ReadPasswordJob(service);
    // Held weakly so that a pending read does not keep a removed controller alive.
    const std::weak_ptr<OrvaneController> record = controller;
    start_job(job, name, this, [this, record, username, name](QKeychain::Job* done) {
        const auto* read = static_cast<QKeychain::ReadPasswordJob*>(done);
        read_done(record, username, name, read->error(), read->errorString(), read->textData());
    });
    return false;
}

void PasswordVault::read_done(const std::weak_ptr<OrvaneController>& record,
                              const QString& username, const QString& name, int error,
                              const QString& error_text, const QString& text)
{
    // Removed before any signal goes out, so that a slot may call fetch() for this entry again.
    reading.remove(name);
    note(error);
    const ControllerPtr controller = record.lock();
    if (!controller)
        return;
    QString problem;
    // A record changed meanwhile is reported too: its password may be at hand now.
    if (controller->username == username && saved_password::in_secret_store(*controller)) {
        if (error == QKeychain::NoError) {
            controller->from_secret_store = OrvaneController::StoredPassword{username, text};
        } else {
            problem = error == QKeychain::EntryNotFound
                          ? QStringLiteral("the secret store holds no password for %1 at %2")
                                .arg(username, controller->ip_address)
                          : QStringLiteral("the secret store did not give the password of %1 "
                                           "at %2: %3")
                                .arg(username, controller->ip_address, error_text);
            vault_log()->warn("{}", problem.toStdString());
        }
    }
    // `problem` is empty both when the password was read and when the record changed meanwhile, so
    // a receiver has to look at the record itself. Nothing is emitted for a controller that is
    // gone.
    Q_EMIT fetched(controller, problem);
}

// Brings the records in line with the store's state before they are written to the file. Jobs
// started here end later, so the save at hand still writes the tokens, and save_wanted() asks for
// another once they have been replaced.
void PasswordVault::prepare_save(Preferences& preferences)
{
    if (!enabled)
        return;
    switch (state) {
    case Availability::unknown:
        probe(); // the tokens stay until the store is known to answer
        return;
    case Availability::unavailable:
        // The store has gone, so passwords still in memory become tokens in the record again. A
        // record whose password was not read for its current username keeps the mark, as there is
        // nothing to put in its place.
        for (const auto& controller : preferences.controllers) {
            if (controller && saved_password::in_secret_store(*controller) &&
                controller->from_secret_store &&
                controller->from_secret_store->username == controller->username)
                controller->set_password(controller->from_secret_store->password);
        }
        return;
    case Availability::available:
        // Passwords known only from the store come back to the file if it has gone.
        if (std::any_of(preferences.controllers.begin(), preferences.controllers.end(),
                        [](const ControllerPtr& controller) {
                            // The answer comes after this save: if the store has gone, note()
                            // turns the state to unavailable and the save that follows restores
                            // the tokens. This stands before the check of `writes_refused`, so it
                            // also happens once writes were refused.
                            return controller && saved_password::in_secret_store(*controller) &&
                                   controller->from_secret_store;
                        }))
            ask_store();
        if (writes_refused)
            return; // asked once this run: the tokens stay until the next start
        for (const auto& controller : preferences.controllers) {
            if (controller && saved_password::has_password(*controller))
                write(controller);
        }
        return;
    }
}

void PasswordVault::write(const ControllerPtr& controller)
{
    const QString name = entry_name(controller->ip_address, controller->username);
    const QString token = controller->_password;
    // `writing` maps an entry name to the token being stored. A password changed during a write
    // has a new token, so it gets a second job instead of being skipped.
    if (writing.value(name) == token)
        return; // this very token is on its way
    writing.insert(name, token);
    // A snapshot of what goes to the store; written() compares it with the record, which may have
    // changed by then.
    const OrvaneController::StoredPassword stored{controller->username, controller->password()};
    auto* job = new QKeychain::WritePasswordJob(service);
    job->setTextData(stored.password);
    const std::weak_ptr<OrvaneController> record = controller;
    start_job(job, name, this, [this, record, stored, token, name](QKeychain::Job* done) {
        // A newer write of the same entry has put its own token here, and that one must stay until
        // its own job ends. This also has to come before written(), which tests whether `writing`
        // is empty.
        if (writing.value(name) == token)
            writing.remove(name);
        written(record, stored, token, done->error(), done->errorString());
    });
}

void PasswordVault::written(const std::weak_ptr<OrvaneController>& record,
                            const OrvaneController::StoredPassword& stored, const QString& token,
                            int error, const QString& error_text)
{
    const ControllerPtr controller = record.lock();
    if (error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser) {
        // A locked store that the user would be asked to open at every save.
        if (!writes_refused)
            vault_log()->warn("The secret store refused to keep the password of {} ({}); saved "
                              "passwords stay in the preferences file until the next start",
                              controller ? controller->ip_address.toStdString() : std::string(),
                              error_text.toStdString());
        // Stops further writes for this run only; reads go on, and the state stays available
        // because a refusal counts as an answer.
        writes_refused = true;
    } else if (error != QKeychain::NoError) {
        vault_log()->warn("The password of {} stays in the preferences file: the secret store "
                          "did not take it ({})",
                          controller ? controller->ip_address.toStdString() : std::string(),
                          error_text.toStdString());
    } else if (controller && controller->username == stored.username &&
               controller->_password == token) {
        // Confirmed: only now may the token leave the record.
        controller->_password = QString::fromLatin1(secret_store_mark);
        // Kept in memory so that prepare_save() can make a token again if the store goes away.
        controller->from_secret_store = stored;
        moved = true;
    }
    note(error);
    // Waits for the last pending write, so a batch leads to one save: with three controllers, the
    // first two leave `writing` filled and the third emits. It also emits when that last write
    // failed but an earlier one moved its password.
    if (writing.isEmpty() && moved) {
        moved = false;
        Q_EMIT save_wanted();
    }
}
