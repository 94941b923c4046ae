/*
 * Reads and replaces the password held in a controller's `_password`, which is either the secret
 * store's mark or a Fernet token. Reading tries the read keys in order, while writing uses the
 * single write key. Renewal joins the two: it decrypts under whichever key fits and encrypts
 * again, so tokens move to the current key.
 */
#include "saved_password.h"

#include "fernet.h"
#include "logging.h"
#include "password_key.h"
#include "settings.h"

#include <QStringDecoder>

namespace
{

std::shared_ptr<spdlog::logger> preferences_log()
{
    return logging::named_logger("Preferences");
}

std::optional<QString> utf8_text(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error, and ConvertInitialBom keeps a
    // leading byte order mark as part of the password.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The clear text of `token` and whether it was read under the key new tokens
// are made with.
struct ReadToken {
    QString text;
    bool under_write_key = false;
};

std::optional<ReadToken> read_token(const QString& token)
{
    const password_key::Keys keys = password_key::current();
    for (const QByteArray& key : keys.read) {
        if (const auto plain = fernet::decrypt(token.toLatin1(), key)) {
            const auto text = utf8_text(*plain);
            // The first key that decrypts settles it: if the bytes are not UTF-8, no later key is
            // tried.
            if (!text)
                return std::nullopt;
            return ReadToken{*text, keys.write && key == *keys.write};
        }
    }
    return std::nullopt;
}

} // namespace

QString OrvaneController::password() const
{
    // The copy fetched from the store counts only for the user name it was read for; after a
    // change of name the password reads as empty.
    if (saved_password::in_secret_store(*this))
        return from_secret_store && from_secret_store->username == username
                   ? from_secret_store->password
                   : QString();
    const auto read = read_token(_password);
    return read ? read->text : QString();
}

void OrvaneController::set_password(const QString& password)
{
    const password_key::Keys keys = password_key::current();
    const auto token = keys.write ? fernet::encrypt(password.toUtf8(), *keys.write) : std::nullopt;
    // On failure the old token stays in place and the caller gets no result, only the log entry.
    if (!token) {
        preferences_log()->critical(
            "Could not encrypt the password of {}: {}", ip_address.toStdString(),
            settings::encryption_key_is_set()
                ? "the ENCRYPTION_KEY setting is not 32 bytes of URL-safe Base64"
                : "there is no password key");
        return;
    }
    _password = QString::fromLatin1(*token);
    from_secret_store.reset();
}

namespace saved_password
{

bool in_secret_store(const OrvaneController& controller)
{
    return controller._password == QLatin1String(secret_store_mark);
}

const QString& initial_token()
{
    static const QString token = OrvaneController(QString())._password;
    return token;
}

bool has_password(const OrvaneController& controller)
{
    if (in_secret_store(controller) || controller._password == initial_token())
        return false;
    // An empty password encrypted by set_password() differs from the initial token, so only
    // decrypting reveals it.
    const auto read = read_token(controller._password);
    return read && !read->text.isEmpty();
}

bool renew_token(OrvaneController& controller)
{
    if (in_secret_store(controller) || controller._password == initial_token())
        return false;
    const auto read = read_token(controller._password);
    if (!read || read->under_write_key)
        return false;
    // Comparing tokens shows whether set_password() succeeded, since Fernet's random IV makes a
    // new token differ even for the same text.
    const QString before = controller._password;
    controller.set_password(read->text);
    return controller._password != before;
}

int renew_tokens(Preferences& preferences)
{
    int renewed = 0;
    for (const auto& controller : preferences.controllers) {
        if (controller && renew_token(*controller))
            ++renewed;
    }
    return renewed;
}

} // namespace saved_password
