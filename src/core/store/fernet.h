#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// Fernet tokens: AES-128-CBC + HMAC-SHA256 over a versioned, timestamped frame,
// as URL-safe Base64 text. The key is 32 bytes in 44 characters of URL-safe
// Base64: the first half signs, the second half encrypts.
namespace fernet
{

// True when `key` is 44 characters of URL-safe Base64 naming 32 bytes.
bool is_valid_key(const QByteArray& key);

// A token of `plain` stamped with the current time and a fresh random IV;
// nothing when the key is malformed or no random bytes could be drawn.
std::optional<QByteArray> encrypt(const QByteArray& plain, const QByteArray& key);

// The same with a given timestamp (seconds since the epoch) and 16-byte IV,
// which makes the token reproducible; nothing when the key or IV is malformed.
std::optional<QByteArray> encrypt_at(const QByteArray& plain, const QByteArray& key,
                                     quint64 timestamp, const QByteArray& iv);

// The clear text of `token`, or nothing when the token is malformed, was not
// signed with `key` or does not decrypt. The token's age is never checked.
std::optional<QByteArray> decrypt(const QByteArray& token, const QByteArray& key);

} // namespace fernet
