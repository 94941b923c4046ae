/*
 * Creates P-256 key pairs and X.509 certificates with OpenSSL and returns them as Qt objects. The
 * public functions all end in one builder and differ in the issuer, the signing key and the
 * authority flag they give it. An issuer arrives as a Qt object and is first converted to its
 * OpenSSL form, the certificate through DER and the key through PEM. When an OpenSSL step fails,
 * the caller gets an empty TlsIdentity, so it has to test the certificate with isNull().
 */
#include "certificates.h"

#include <QDateTime>
#include <QHostAddress>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{

// Makes a deleter type from an OpenSSL free function, so that every early return below releases
// what was allocated so far.
template <auto free_function> struct Deleter {
    template <typename T> void operator()(T* pointer) const { free_function(pointer); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// Reads 16 random bytes as one big-endian number, so a repeated serial is practically impossible.
// With the top bit cleared, a first byte of 0xff becomes 0x7f and the number has at most 127 bits.
bool set_serial(X509* certificate)
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return false;
    random[0] &= 0x7f; // serials are positive
    Number serial(BN_bin2bn(random, sizeof random, nullptr));
    // Writes into the serial object the certificate already owns; the pointer returned is that
    // same object, so there is nothing more to free.
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate));
}

// The subject; the issuer is the subject too unless another issuer is given.
bool set_names(X509* certificate, const QByteArray& common_name, const X509* issuer)
{
    // This points into the certificate, so each added entry changes the subject directly.
    X509_NAME* name = X509_get_subject_name(certificate);
    const auto add = [name](const char* field, const QByteArray& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.constData()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    // The issuer name is copied, so this must follow both entries: set earlier, a self-signed
    // certificate would carry an incomplete issuer that differs from its subject.
    return add("O", "Orvane Simulated Controller") && add("CN", common_name) &&
           X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name) == 1;
}

// The name the certificate is for: an IP address entry when it parses as one.
bool add_subject_alt_name(X509* certificate, const QString& common_name)
{
    // `entry` is a raw pointer until the list takes it over, so every failure before that has to
    // free it by hand.
    Names names(GENERAL_NAMES_new());
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (!names || !entry) {
        GENERAL_NAME_free(entry);
        return false;
    }
    const QHostAddress address(common_name);
    if (!address.isNull()) {
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(address.toString().toLatin1().constData());
        if (!ip) {
            GENERAL_NAME_free(entry);
            return false;
        }
        // The entry owns `ip` from here on, and freeing the entry frees both.
        GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
    } else {
        ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
        const QByteArray text = common_name.toUtf8();
        if (!dns || ASN1_STRING_set(dns, text.constData(), static_cast<int>(text.size())) != 1) {
            ASN1_IA5STRING_free(dns);
            GENERAL_NAME_free(entry);
            return false;
        }
        GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    // The push returns the new length, or 0 on failure. After a success the list owns the entry,
    // and freeing it here as well would be a double free.
    if (sk_GENERAL_NAME_push(names.get(), entry) == 0) {
        GENERAL_NAME_free(entry);
        return false;
    }
    // Stores an encoded copy, so `names` can be released on return. The 0 marks the extension as
    // not critical.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0,
                             X509V3_ADD_DEFAULT) == 1;
}

bool add_extension(X509* certificate, int nid, const char* value, X509* issuer = nullptr)
{
    // Values such as "hash" and "keyid:always" are computed from the certificates in this context.
    // The subject's public key must therefore be set before its key identifier is added.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    // The certificate takes a copy, so the extension is freed whether or not the call succeeded.
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

QByteArray bio_bytes(BIO* bio)
{
    // `data` points into the BIO's own buffer; the QByteArray copies it, so the result outlives
    // the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, static_cast<qsizetype>(size)) : QByteArray();
}

Certificate from_qt(const QSslCertificate& certificate)
{
    // d2i_X509() advances the pointer it is given, hence the separate `data`. A null certificate
    // gives empty bytes, which fail to decode and yield a null result.
    const QByteArray der = certificate.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return Certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
}

Key key_from_qt(const QSslKey& key)
{
    // The BIO reads from `pem` without copying it, so `pem` has to live until the key is parsed.
    const QByteArray pem = key.toPem();
    Bio bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// A certificate for `common_name` holding a fresh key's public half: self-signed
// when `issuer` is null, else naming `issuer` as its issuer and signed with
// `issuer_key`, or with its own key when that is null (a forgery). A certificate
// authority's may sign others; a server's only serves.
TlsIdentity make_identity(const QString& common_name, X509* issuer, EVP_PKEY* issuer_key = nullptr,
                          bool authority = false)
{
    Key key(EVP_EC_gen("P-256"));
    Certificate certificate(X509_new());
    if (!key || !certificate)
        return TlsIdentity();
    X509* x = certificate.get();
    const QDateTime valid_from = QDateTime::currentDateTimeUtc().addDays(-1);
    // The steps run left to right and stop at the first failure. Version 2 is the encoding of
    // X.509 v3, which extensions require. Signing comes last because the signature covers all the
    // fields before it. "keyid:always" fails for an issuer without a subject key identifier, so
    // such an issuer gives an empty identity.
    const bool built =
        X509_set_version(x, 2) == 1 && set_serial(x) &&
        ASN1_TIME_set(X509_getm_notBefore(x), valid_from.toSecsSinceEpoch()) &&
        ASN1_TIME_set(X509_getm_notAfter(x), valid_from.addYears(10).toSecsSinceEpoch()) &&
        X509_set_pubkey(x, key.get()) == 1 && set_names(x, common_name.toUtf8(), issuer) &&
        (authority ? add_extension(x, NID_basic_constraints, "critical,CA:TRUE") &&
                         add_extension(x, NID_key_usage, "critical,keyCertSign,cRLSign")
                   : add_extension(x, NID_basic_constraints, "critical,CA:FALSE") &&
                         add_extension(x, NID_ext_key_usage, "serverAuth")) &&
        add_extension(x, NID_subject_key_identifier, "hash") &&
        (!issuer || add_extension(x, NID_authority_key_identifier, "keyid:always", issuer)) &&
        add_subject_alt_name(x, common_name) &&
        X509_sign(x, issuer_key ? issuer_key : key.get(), EVP_sha256()) > 0;
    if (!built)
        return TlsIdentity();

    // PEM in memory carries both objects over to Qt. The key is written without a cipher, so Qt
    // needs no passphrase to read it.
    Bio certificate_pem(BIO_new(BIO_s_mem()));
    Bio key_pem(BIO_new(BIO_s_mem()));
    if (!certificate_pem || !key_pem || PEM_write_bio_X509(certificate_pem.get(), x) != 1 ||
        PEM_write_bio_PrivateKey(key_pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return TlsIdentity();
    TlsIdentity identity{QSslCertificate(bio_bytes(certificate_pem.get()), QSsl::Pem),
                         QSslKey(bio_bytes(key_pem.get()), QSsl::Ec, QSsl::Pem),
                         {}};
    // Qt's constructors report unreadable PEM only by giving a null object, so both are checked
    // before the identity is returned.
    if (identity.certificate.isNull() || identity.key.isNull())
        return TlsIdentity();
    return identity;
}

} // namespace

TlsIdentity make_self_signed_identity(const QString& common_name)
{
    return make_identity(common_name, nullptr);
}

TlsIdentity make_forged_identity(const QSslCertificate& claimed_issuer, const QString& common_name)
{
    const Certificate issuer = from_qt(claimed_issuer);
    if (!issuer)
        return TlsIdentity();
    // With no issuer key given, the builder signs with the new key, so the signature does not
    // verify against the issuer that the certificate names.
    TlsIdentity identity = make_identity(common_name, issuer.get());
    // The chain is filled only on success, so a failed identity stays empty throughout.
    if (!identity.certificate.isNull())
        identity.chain = {claimed_issuer};
    return identity;
}

TlsIdentity make_certificate_authority(const QString& common_name)
{
    return make_identity(common_name, nullptr, nullptr, true);
}

TlsIdentity make_issued_identity(const TlsIdentity& authority, const QString& common_name)
{
    // Both halves of the authority are needed: the certificate for the issuer name and key
    // identifier, the private key for the signature. An empty identity fails here.
    const Certificate issuer = from_qt(authority.certificate);
    const Key issuer_key = key_from_qt(authority.key);
    if (!issuer || !issuer_key)
        return TlsIdentity();
    return make_identity(common_name, issuer.get(), issuer_key.get());
}
