/*
 * Turns a controller's describe reply into readable text, and a device id into a file name for it.
 * The reply's value passes through Base64, gzip and UTF-8 decoding in turn, and the first step
 * that fails supplies the reason. No partial text is returned with a failure.
 */
#include "descriptor_payload.h"

#include "one_line_text.h"

#include "base64_text.h"

#include <QScopeGuard>
#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <zlib.h>

namespace
{

DescriptorText failed(QString why)
{
    return {QString(), std::move(why)};
}

// Inflates `compressed` into `out`; the reason on failure, empty on success.
QString gunzip(const QByteArray& compressed, qsizetype max_bytes, QByteArray& out)
{
    z_stream stream{};
    // 16 + window bits: a gzip wrapper, not a zlib one.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return QStringLiteral("zlib could not start");
    // Ends the zlib stream on every return below, including the failures inside the loop.
    const auto end = qScopeGuard([&] { inflateEnd(&stream); });

    constexpr qsizetype chunk = 64 * 1024;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qsizetype fed = 0;
    for (;;) {
        // Input is handed over in pieces of at most 64 KiB, and a new one only once zlib has used
        // up the last, so no unread bytes are skipped.
        if (stream.avail_in == 0 && fed < compressed.size()) {
            const qsizetype piece = std::min<qsizetype>(chunk, compressed.size() - fed);
            stream.next_in =
                reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData() + fed));
            stream.avail_in = uInt(piece);
            fed += piece;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = uInt(chunk);
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qsizetype produced = chunk - qsizetype(stream.avail_out);
        // Checked before appending, so `out` never grows past the limit: with a limit of 100 and
        // 90 bytes held, a further 10 pass and 11 fail.
        if (produced > max_bytes - out.size())
            return QStringLiteral("it inflates beyond %1 bytes").arg(max_bytes);
        out.append(buffer.constData(), produced);

        // Counts both what zlib has not read yet and what it has not been given.
        const bool input_left = stream.avail_in > 0 || fed < compressed.size();
        switch (result) {
        case Z_STREAM_END:
            if (!input_left)
                return {};
            // Concatenated members are one gzip file.
            if (inflateReset(&stream) != Z_OK)
                return QStringLiteral("zlib could not go on");
            break;
        case Z_OK:
            break;
        // With all input used and the end of the stream not reached, zlib cannot advance, which is
        // how a truncated stream shows itself.
        case Z_BUF_ERROR:
            if (!input_left)
                return QStringLiteral("the gzip stream is cut short");
            return QStringLiteral("zlib made no progress");
        default:
            return QStringLiteral("not gzip (%1)")
                .arg(QString::fromLatin1(stream.msg ? stream.msg : "unreadable"));
        }
    }
}

} // namespace

DescriptorText decode_descriptor(const QByteArray& base64, qsizetype max_bytes)
{
    const auto compressed = decode_base64_text(base64);
    if (!compressed)
        return failed(QStringLiteral("not Base64"));
    if (compressed->isEmpty())
        return failed(QStringLiteral("empty"));
    QByteArray bytes;
    if (QString why = gunzip(*compressed, max_bytes, bytes); !why.isEmpty())
        return failed(why);
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return failed(QStringLiteral("not UTF-8"));
    return {std::move(text), QString()};
}

QString descriptor_file_name(const QString& instance_id)
{
    QString name;
    name.reserve(instance_id.size());
    for (const QChar c : instance_id) {
        // Each reserved character becomes one underscore: "a/b" gives "a_b-descriptor.txt", and an
        // empty id gives "descriptor.txt".
        const bool reserved =
            c.category() == QChar::Other_Control || QStringLiteral("/\\:*?\"<>|").contains(c);
        name.append(reserved ? QChar(u'_') : c);
    }
    return (name.isEmpty() ? QStringLiteral("descriptor") : name + QStringLiteral("-descriptor")) +
           QStringLiteral(".txt");
}

DescriptorText descriptor_from_reply(const Json& reply, qsizetype max_bytes)
{
    // A reply that is not an object is treated like one without a result.
    const auto result = reply.is_object() ? reply.find("result") : reply.end();
    if (result == reply.end() || !result->is_object())
        return {{}, QStringLiteral("no result in %1").arg(QString::fromStdString(log_text(reply)))};
    // A missing code counts as success; one that is present must equal the number 0, so the string
    // "0" is a refusal.
    if (const auto code = result->find("code"); code != result->end() && *code != 0)
        return {{},
                QStringLiteral("the controller answered %1")
                    .arg(QString::fromStdString(log_text(*result)))};
    const auto value = result->find("value");
    if (value == result->end() || !value->is_string())
        return {{}, QStringLiteral("no descriptor in the reply")};
    return decode_descriptor(QByteArray::fromStdString(value->get<std::string>()), max_bytes);
}
