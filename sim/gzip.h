#pragma once

#include <QByteArray>

// `data` as a gzip stream (RFC 1952); empty when zlib fails.
QByteArray gzip_compress(const QByteArray& data);
