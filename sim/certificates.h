#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    // Certificates presented after `certificate` in the handshake, issuers first.
    QList<QSslCertificate> chain;
};

// A fresh key pair and a self-signed certificate for `common_name` (also its
// subject alternative name: an IP address when it parses as one, else a DNS name),
// valid from one day ago for ten years.
TlsIdentity make_self_signed_identity(const QString& common_name);

// What an impostor can make without the controller's private key: a fresh key
// pair and a leaf for `common_name` that names `claimed_issuer` as its issuer
// (subject and key identifier) but is signed with its own key, presented
// followed by `claimed_issuer` itself.
TlsIdentity make_forged_identity(const QSslCertificate& claimed_issuer, const QString& common_name);

// A root that may sign server certificates (for a test to trust, as a machine
// trusts the roots of its store).
TlsIdentity make_certificate_authority(const QString& common_name);

// A server certificate for `common_name` properly signed by `authority`: it
// verifies wherever `authority` is trusted. Presented alone, as servers do.
TlsIdentity make_issued_identity(const TlsIdentity& authority, const QString& common_name);
