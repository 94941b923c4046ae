/*
 * Compresses a byte array with a single deflate call, into a buffer sized beforehand for the worst
 * case, so that no output loop is needed.
 */
#include "gzip.h"

#include <zlib.h>

QByteArray gzip_compress(const QByteArray& data)
{
    z_stream stream{};
    // 16 + window bits asks zlib for the gzip wrapper instead of the zlib one.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound needs the initialised stream, because the bound depends on its wrapper and
    // settings.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const auto written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    // With Z_FINISH, any other result means an unfinished stream, so nothing partial is returned.
    if (result != Z_STREAM_END)
        return {};
    out.truncate(written);
    return out;
}
