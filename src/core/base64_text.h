#pragma once

#include <QByteArray>
#include <optional>

// Base64 as controllers send it in long texts: whatever is not of the standard
// alphabet (line breaks, spaces) is dropped first; what is left must be whole,
// correctly padded groups of four. Nothing when it is not.
std::optional<QByteArray> decode_base64_text(QByteArrayView text);
