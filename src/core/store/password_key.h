#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// The keys of the saved passwords' tokens. Tokens are made under a random key
// of this user, kept in a file beside the preferences that only the user can
// read, so that a copy of the preferences alone (a backup, a file attached to
// a report) reveals no password. The ENCRYPTION_KEY setting overrides it.
namespace password_key
{

struct Keys {
    std::optional<QByteArray> write; // makes new tokens; none when no key can be had
    QList<QByteArray> read;          // tried in turn on a token
};

// Where the key of the preferences file `preferences_path` is kept.
QString key_file_beside(const QString& preferences_path);

// From now on the per-user key is kept in `path`, made there on first use.
// Until this is called (a library user, a test), tokens are made under the
// built-in key of earlier versions.
void use_key_file(const QString& path);

// The keys that apply now. With ENCRYPTION_KEY set: that key alone. Otherwise
// the per-user key, which is made when missing, and then the built-in key that
// earlier versions made every token with, so that their tokens still read.
Keys current();

// The key kept in `path`, made and stored there when there is none. A file
// that cannot serve (a link, a pipe, another user's file, not a key) is
// renamed aside, with a line naming where it went, and a new key is made.
// Nothing, and `problem` says why, when no key could be read or stored.
std::optional<QByteArray> load_or_create(const QString& path, QString* problem);

} // namespace password_key
