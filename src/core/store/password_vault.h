#pragma once

#include "datastore.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

// Keeps the saved passwords in the desktop's secret store (the Secret Service
// through QtKeychain), one entry per controller address and user name, where
// such a store answers; the preferences file then keeps only a mark in their
// place. Every call to the store runs asynchronously: nothing here ever waits.
//
// A token leaves the record only once the store confirmed that it holds the
// password: until then the file keeps the token. Where the store stops
// answering, the passwords known from it become tokens again.
class PasswordVault : public QObject
{
    Q_OBJECT
public:
    enum class Availability { unknown, available, unavailable };

    // `service` names this program's entries in the store.
    explicit PasswordVault(QObject* parent = nullptr,
                           QString service = QStringLiteral("Orvane Client"));

    // The store's name of the entry of one controller address and user name.
    static QString entry_name(const QString& address, const QString& username);

    // False when ORVANE_SECRET_SERVICE is "off" (or 0, no, false): then the
    // store is never asked and every password stays in the file.
    static bool enabled_by_setting();

    Availability availability() const { return state; }

    // Asks the store whether it answers, unless that is known or being asked.
    // Where it was known to answer, each save asks again while passwords known
    // only from it are in the record.
    void probe();

    // True when the password of `controller` is at hand: password() gives it.
    // Otherwise it is being read from the store, and `fetched` follows.
    bool fetch(const ControllerPtr& controller);

    // For every save, before the record is written: passwords still held as
    // tokens are written to the store; each confirmed write replaces its token
    // by the mark in memory, and `save_wanted` follows once the writes of a
    // batch are done. Where the store does not answer, passwords known from it
    // become tokens again.
    void prepare_save(Preferences& preferences);

    int writes_in_flight() const { return writing.size(); }

Q_SIGNALS:
    // The record should be saved again: tokens may leave it, or must come back.
    void save_wanted();
    // A read started by fetch() ended; `problem` is empty when the store gave
    // the password, otherwise it says why there is none.
    void fetched(const ControllerPtr& controller, const QString& problem);
    void availability_changed(PasswordVault::Availability availability);

private:
    void write(const ControllerPtr& controller);
    void written(const std::weak_ptr<OrvaneController>& record,
                 const OrvaneController::StoredPassword& stored, const QString& token, int error,
                 const QString& error_text);
    void read_done(const std::weak_ptr<OrvaneController>& record, const QString& username,
                   const QString& name, int error, const QString& error_text, const QString& text);
    void ask_store();
    void note(int error);
    void set_availability(Availability availability);

    QString service;
    bool enabled;
    Availability state = Availability::unknown;
    bool probing = false;
    QSet<QString> reading;           // entry names being read
    QHash<QString, QString> writing; // entry name → the token being moved
    bool moved = false;              // a token left memory in this batch
    bool writes_refused = false;     // the store refused a write this run
};
