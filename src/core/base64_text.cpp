/*
 * Filters the text down to Base64 characters, checks length and padding by hand, then lets Qt
 * decode strictly. Empty input passes and gives empty bytes, not a failure.
 */
#include "base64_text.h"

namespace
{

bool in_base64_alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

} // namespace

std::optional<QByteArray> decode_base64_text(QByteArrayView text)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (const char c : text)
        if (in_base64_alphabet(c))
            kept.append(c);
    if (kept.size() % 4 != 0)
        return std::nullopt;
    // Padding is one or two signs at the very end: "QUI=" passes, "QU=I" and "Q===" do not.
    if (const qsizetype padding = kept.indexOf('='); padding >= 0) {
        if (kept.size() - padding > 2)
            return std::nullopt;
        for (qsizetype i = padding; i < kept.size(); ++i)
            if (kept[i] != '=')
                return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(kept, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}
