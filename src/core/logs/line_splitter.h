#pragma once

#include <QByteArray>
#include <optional>

// Bytes in, lines out: each line with its end of line, and a line longer than
// the limit in pieces that do not split a UTF-8 sequence.
class LineSplitter
{
public:
    void append(const char* data, qsizetype size) { bytes.append(data, size); }
    qsizetype size() const { return bytes.size() - start; }

    // The next line, or the next piece of an over-long one; none while the
    // line has no end yet and is not longer than `max_bytes`.
    std::optional<QByteArray> take_line(qsizetype max_bytes);

    QByteArray take_rest() { return take(bytes.size()); }

private:
    // `end`, or earlier so that a UTF-8 sequence that `end` would cut stays
    // whole. Only the bytes before `end` are looked at.
    qsizetype piece_end(qsizetype end) const;

    QByteArray take(qsizetype end);

    QByteArray bytes;
    qsizetype start = 0;   // first byte not taken yet
    qsizetype scanned = 0; // bytes before this hold no end of line
};
