#pragma once

#include "json.h"

#include <QByteArray>
#include <QString>

// A descriptor arrives as Base64 of a gzip stream of UTF-8 text. Its inflated
// size is bounded, so that a small reply cannot take all memory.
constexpr qsizetype max_descriptor_bytes = qsizetype(64) * 1024 * 1024;

struct DescriptorText {
    QString text;
    QString failure; // why it could not be read; empty when it was
    bool ok() const { return failure.isEmpty(); }
};

// Base64 (characters outside its alphabet skipped, whole padded quads left),
// then gzip, one or more members inflated in chunks up to `max_bytes` in all,
// then strict UTF-8.
DescriptorText decode_descriptor(const QByteArray& base64,
                                 qsizetype max_bytes = max_descriptor_bytes);

// The descriptor that a reply to `describe` carries: its `result.value`,
// decoded as above; `failure` says why there is none (no result, a non-zero
// `code`, no text value, or the decoding's own reason).
DescriptorText descriptor_from_reply(const Json& reply, qsizetype max_bytes = max_descriptor_bytes);

// The file name "Save As" suggests for a device's descriptor: the id with the
// characters no file name may hold replaced.
QString descriptor_file_name(const QString& instance_id);
