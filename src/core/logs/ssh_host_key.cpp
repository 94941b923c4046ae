/*
 * Writes a host key as text and computes the fingerprint of such text. Both functions read the
 * type name inside the key's blob: one puts it in front of the Base64, the other checks that the
 * name in front agrees with it. Each failure gives an empty string.
 */
#include "ssh_host_key.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <libssh/libssh.h>

namespace
{

// The key type name at the start of a key blob (an SSH string); empty when the
// blob does not start with one.
QByteArray blob_type(const QByteArray& blob)
{
    if (blob.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    // The length is stored high byte first: 0, 0, 0, 11 gives 11, the length of "ssh-ed25519".
    const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                           (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    // The size is at least 4 here, so the subtraction cannot wrap round.
    if (length == 0 || length > quint32(blob.size() - 4))
        return {};
    const QByteArray type = blob.mid(4, qsizetype(length));
    // A blank or control character in the name would break the form "type, blank, Base64".
    for (char c : type)
        if (c <= ' ' || c > '~')
            return {};
    return type;
}

} // namespace

QString ssh_host_key_text(ssh_key_struct* key)
{
    char* base64 = nullptr;
    if (!key || ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || !base64)
        return {};
    const QByteArray encoded(base64);
    ssh_string_free_char(base64);
    const QByteArray type = blob_type(QByteArray::fromBase64(encoded));
    if (type.isEmpty())
        return {};
    return QString::fromLatin1(type + ' ' + encoded);
}

QString ssh_host_key_fingerprint(const QString& key_text)
{
    const qsizetype blank = key_text.indexOf(QLatin1Char(' '));
    // A blank at position 0 would mean an empty type name.
    if (blank <= 0)
        return {};
    // Without this flag Qt skips characters that are not Base64, and damaged text could still give
    // a fingerprint.
    const auto blob = QByteArray::fromBase64Encoding(key_text.mid(blank + 1).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || blob_type(*blob) != key_text.left(blank).toLatin1())
        return {};
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(QCryptographicHash::hash(*blob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::OmitTrailingEquals));
}
