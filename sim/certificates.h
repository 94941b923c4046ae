#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// A fresh key pair and a self-signed certificate for `common_name` (also its
// subject alternative name: an IP address when it parses as one, else a DNS name),
// valid from one day ago for ten years.
TlsIdentity make_self_signed_identity(const QString& common_name);
