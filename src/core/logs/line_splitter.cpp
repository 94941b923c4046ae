#include "line_splitter.h"

std::optional<QByteArray> LineSplitter::take_line(qsizetype max_bytes)
{
    const qsizetype newline = bytes.indexOf('\n', scanned);
    if (newline >= 0 && newline - start <= max_bytes)
        return take(newline + 1);
    if (size() > max_bytes)
        return take(piece_end(start + max_bytes));
    scanned = bytes.size();
    return std::nullopt;
}

qsizetype LineSplitter::piece_end(qsizetype end) const
{
    const auto byte_at = [this](qsizetype at) { return static_cast<unsigned char>(bytes[at]); };
    qsizetype lead = end - 1;
    while (lead > start && lead > end - 4 && (byte_at(lead) & 0xC0) == 0x80)
        --lead;
    const unsigned char first = byte_at(lead);
    const qsizetype length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return lead > start && lead + length > end ? lead : end;
}

QByteArray LineSplitter::take(qsizetype end)
{
    QByteArray line = bytes.mid(start, end - start);
    start = end;
    // Drop what was taken only once it is at least half the buffer, so that
    // many short lines in one chunk do not move the rest again and again.
    if (start == bytes.size()) {
        bytes.clear();
        start = 0;
    } else if (start >= bytes.size() / 2) {
        bytes.remove(0, start);
        start = 0;
    }
    scanned = start;
    return line;
}
