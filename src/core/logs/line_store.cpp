#include "line_store.h"

#include <QHash>
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Layout: the text of ended lines is kept as UTF-8 in a ring of large chunks,
// each line's colour spans packed right after its text (nothing at all for
// the usual line in the pane's own colour; a byte or two for a length and one
// for a colour of the store's palette otherwise), and a record of 16 bytes
// per line. A chunk is freed when its last line is dropped. The open newest line
// is kept apart in UTF-16, where it grows, and goes into a chunk once it ends
// or wraps: only one line at a time is ever held twice.

namespace
{

constexpr std::uint32_t chunk_size = 64 * 1024;

enum LineFlag : std::uint8_t {
    flag_ended = 1,
    flag_wrapped = 2,
    flag_open = 4,
    flag_ascii = 8,  // its text is all ASCII: byte offsets are columns
    flag_spans = 16, // spans follow the text; else the pane's colour throughout
};

struct Record {
    std::uint32_t offset = 0; // of its text in its chunk
    std::uint32_t bytes = 0;  // of its text (UTF-8)
    std::uint32_t program = 0;
    std::uint16_t chunk = 0; // the chunk's sequence number, modulo 2^16
    std::uint8_t levels = 0;
    std::uint8_t flags = 0;
};
static_assert(sizeof(Record) == 16);

struct Chunk {
    std::unique_ptr<char[]> data;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;
    std::uint32_t lines = 0;
};

struct Program {
    QString name;
    std::uint64_t lines = 0;
};

bool is_high_surrogate(char16_t c)
{
    return c >= 0xD800 && c < 0xDC00;
}

bool is_low_surrogate(char16_t c)
{
    return c >= 0xDC00 && c < 0xE000;
}

// UTF-8 bytes of `text` as encode_utf8 writes them: a surrogate without its
// other half stands for U+FFFD (3 bytes).
std::int64_t utf8_size(QStringView text)
{
    std::int64_t bytes = 0;
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (is_high_surrogate(c) && i + 1 < n && is_low_surrogate(p[i + 1])) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

// Writes `text` as UTF-8 to `out` (utf8_size bytes); true when all ASCII.
bool encode_utf8(QStringView text, char* out)
{
    auto* o = reinterpret_cast<unsigned char*>(out);
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    char16_t all = 0;
    for (qsizetype i = 0; i < n; ++i) {
        std::uint32_t c = p[i];
        all |= p[i];
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            continue;
        }
        if (is_high_surrogate(p[i]) && i + 1 < n && is_low_surrogate(p[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            continue;
        }
        if (is_high_surrogate(p[i]) || is_low_surrogate(p[i]))
            c = 0xFFFD;
        *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return all < 0x80;
}

// The colours lines were written in, each a byte in the spans: a pane uses a
// handful. Past 255 of them a colour is written whole after an escape byte.
class Palette
{
public:
    static constexpr std::uint8_t escape = 255;

    // The colour's byte, or `escape` when the palette is full.
    std::uint8_t index_of(LineColor color)
    {
        const auto known = indexes.find(color);
        if (known != indexes.end())
            return known->second;
        if (colors.size() >= escape)
            return escape;
        const auto index = static_cast<std::uint8_t>(colors.size());
        colors.push_back(color);
        indexes.emplace(color, index);
        return index;
    }

    LineColor color(std::uint8_t index) const { return colors[index]; }

    std::int64_t held_bytes() const
    {
        return std::int64_t(colors.capacity()) * 4 + 32 * std::int64_t(indexes.size());
    }

private:
    std::vector<LineColor> colors;
    std::unordered_map<LineColor, std::uint8_t> indexes;
};

// Spans after the text: per span its length in UTF-16 units (7 bits a byte,
// low first, the high bit saying more follow) and its colour's byte in the
// palette (the escape byte followed by the colour's 4 bytes past 255 colours).
// They end where their lengths reach the text's length.
bool needs_spans(const std::vector<LineSpan>& spans)
{
    return !(spans.empty() || (spans.size() == 1 && spans[0].color == pane_text_color));
}

std::uint32_t spans_size(const std::vector<LineSpan>& spans, Palette& palette)
{
    if (!needs_spans(spans))
        return 0;
    std::uint32_t bytes = 0;
    for (const LineSpan& span : spans) {
        std::uint32_t length = static_cast<std::uint32_t>(span.length);
        do {
            ++bytes;
            length >>= 7;
        } while (length);
        bytes += palette.index_of(span.color) == Palette::escape ? 1 + sizeof(LineColor) : 1;
    }
    return bytes;
}

void encode_spans(const std::vector<LineSpan>& spans, Palette& palette, char* out)
{
    for (const LineSpan& span : spans) {
        std::uint32_t length = static_cast<std::uint32_t>(span.length);
        do {
            *out++ = static_cast<char>((length & 0x7F) | (length > 0x7F ? 0x80 : 0));
            length >>= 7;
        } while (length);
        const std::uint8_t index = palette.index_of(span.color);
        *out++ = static_cast<char>(index);
        if (index == Palette::escape) {
            std::memcpy(out, &span.color, sizeof(LineColor));
            out += sizeof(LineColor);
        }
    }
}

// The spans of a text of `units` UTF-16 units.
std::vector<LineSpan> decode_spans(const char* in, int units, const Palette& palette)
{
    std::vector<LineSpan> spans;
    int start = 0;
    while (start < units) {
        std::uint32_t length = 0;
        int shift = 0;
        unsigned char byte;
        do {
            byte = static_cast<unsigned char>(*in++);
            length |= std::uint32_t(byte & 0x7F) << shift;
            shift += 7;
        } while (byte & 0x80);
        const auto index = static_cast<std::uint8_t>(*in++);
        LineColor color;
        if (index == Palette::escape) {
            std::memcpy(&color, in, sizeof(LineColor));
            in += sizeof(LineColor);
        } else
            color = palette.color(index);
        spans.push_back({start, static_cast<int>(length), color});
        start += static_cast<int>(length);
    }
    return spans;
}

// UTF-16 units in the first `bytes` bytes of valid UTF-8.
int utf16_units(const char* text, std::uint32_t bytes)
{
    int units = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The byte offset of UTF-16 column `column` (the end when past it).
std::uint32_t utf8_offset(const char* text, std::uint32_t bytes, int column)
{
    int units = 0;
    std::uint32_t i = 0;
    while (i < bytes && units < column) {
        const auto c = static_cast<unsigned char>(text[i]);
        units += c >= 0xF0 ? 2 : 1;
        ++i;
        while (i < bytes && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

char ascii_fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
}

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The first place of `needle` (already folded when `fold`) in `hay`, folding
// ASCII letters when `fold`; -1 when none. Candidates are picked 16 bytes at a
// time by the needle's first and last bytes, then compared.
qsizetype find_bytes(const char* hay, qsizetype n, const QByteArray& needle, bool fold)
{
    const qsizetype m = needle.size();
    if (m == 0 || n < m)
        return -1;
    const char* nd = needle.constData();
    auto same = [&](const char* at) {
        if (!fold)
            return std::memcmp(at, nd, m) == 0;
        for (qsizetype k = 0; k < m; ++k)
            if (ascii_fold(at[k]) != nd[k])
                return false;
        return true;
    };
    const char first = nd[0];
    const char last = nd[m - 1];
    const char first_mask = fold && is_ascii_letter(first) ? 0x20 : 0;
    const char last_mask = fold && is_ascii_letter(last) ? 0x20 : 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i vf = _mm_set1_epi8(first);
    const __m128i vl = _mm_set1_epi8(last);
    const __m128i mf = _mm_set1_epi8(first_mask);
    const __m128i ml = _mm_set1_epi8(last_mask);
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, mf), vf),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, ml), vl));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
        while (bits) {
            const int j = __builtin_ctz(bits);
            if (same(hay + i + j))
                return i + j;
            bits &= bits - 1;
        }
    }
#endif
    for (; i + m <= n; ++i)
        if (char(hay[i] | first_mask) == first && char(hay[i + m - 1] | last_mask) == last &&
            same(hay + i))
            return i;
    return -1;
}

} // namespace

struct LineStore::Impl {
    std::int64_t max_lines;
    std::int64_t max_bytes;
    int line_cut;

    std::deque<Record> records;
    std::uint64_t first = 0; // number of records.front()
    std::deque<Chunk> chunks;
    std::uint32_t first_chunk = 0; // sequence number of chunks.front()
    std::int64_t ended_bytes = 0;  // text of the lines in chunks
    std::uint64_t begun = 0;

    // The open newest line (records.back() when it has flag_open).
    QString open_text;
    std::vector<LineSpan> open_spans;
    std::int64_t open_bytes = 0;

    Palette palette;
    std::map<std::uint32_t, Program> programs;
    QHash<QString, std::uint32_t> program_numbers;
    std::uint32_t next_program = 1;

    Impl(std::int64_t max_lines, std::int64_t max_bytes, int line_cut)
        : max_lines(max_lines)
        , max_bytes(max_bytes)
        , line_cut(std::max(line_cut, 2)) // a surrogate pair must fit
    {
    }

    bool has_open() const { return !records.empty() && (records.back().flags & flag_open); }

    const Record* record(std::uint64_t number) const
    {
        if (number < first || number - first >= records.size())
            return nullptr;
        return &records[number - first];
    }

    const char* text_of(const Record& r) const { return chunk_of(r).data.get() + r.offset; }

    // At most 2^16 chunks live at once (see new_chunk_capacity).
    Chunk& chunk_of(const Record& r)
    {
        return chunks[std::uint16_t(r.chunk - std::uint16_t(first_chunk))];
    }
    const Chunk& chunk_of(const Record& r) const
    {
        return chunks[std::uint16_t(r.chunk - std::uint16_t(first_chunk))];
    }

    // Chunks grow with the text kept, so that even gigabytes take far fewer
    // than 2^16 of them.
    std::uint32_t new_chunk_capacity(std::uint32_t need) const
    {
        const auto share =
            static_cast<std::uint32_t>(std::min<std::int64_t>(ended_bytes / 4096, 1 << 30));
        return std::max({chunk_size, need, share});
    }

    void count_program(std::uint32_t program)
    {
        if (program != 0)
            ++programs[program].lines;
    }

    void release_program(std::uint32_t program)
    {
        if (program == 0)
            return;
        const auto it = programs.find(program);
        if (it == programs.end() || --it->second.lines > 0)
            return;
        program_numbers.remove(it->second.name);
        programs.erase(it);
    }

    void begin_line(std::uint32_t program, std::uint8_t levels)
    {
        Record r;
        r.program = programs.count(program) ? program : 0;
        r.levels = levels;
        r.flags = flag_open;
        count_program(r.program);
        records.push_back(r);
        ++begun;
        trim();
    }

    // Moves the open line into a chunk, as ended or wrapped.
    void close_open(std::uint8_t how)
    {
        Record& r = records.back();
        const std::uint32_t span_bytes = spans_size(open_spans, palette);
        const auto bytes = static_cast<std::uint32_t>(open_bytes);
        const std::uint32_t need = bytes + span_bytes;
        if (chunks.empty() || chunks.back().capacity - chunks.back().used < need) {
            if (!chunks.empty() && chunks.back().lines == 0)
                chunks.pop_back(); // the only chunk, emptied by drops, too small
            Chunk chunk;
            chunk.capacity = new_chunk_capacity(need);
            chunk.data.reset(new char[chunk.capacity]);
            chunks.push_back(std::move(chunk));
        }
        Chunk& chunk = chunks.back();
        char* at = chunk.data.get() + chunk.used;
        const bool ascii = encode_utf8(open_text, at);
        if (span_bytes)
            encode_spans(open_spans, palette, at + bytes);
        r.chunk = static_cast<std::uint16_t>(first_chunk + chunks.size() - 1);
        r.offset = chunk.used;
        r.bytes = bytes;
        r.flags = how | (ascii ? flag_ascii : 0) | (span_bytes ? flag_spans : 0);
        chunk.used += need;
        ++chunk.lines;
        ended_bytes += bytes;
        open_text.resize(0);
        open_spans.clear();
        open_bytes = 0;
    }

    void add_open(QStringView text, LineColor color)
    {
        if (text.isEmpty())
            return;
        // A high surrogate that ended the text so far counted as a lone one.
        if (!open_text.isEmpty() && is_high_surrogate(open_text.back().unicode()) &&
            is_low_surrogate(text.front().unicode()))
            open_bytes += 4 - 3 - utf8_size(text.first(1));
        open_bytes += utf8_size(text);
        const int start = static_cast<int>(open_text.size());
        open_text += text;
        if (!open_spans.empty() && open_spans.back().color == color)
            open_spans.back().length += static_cast<int>(text.size());
        else
            open_spans.push_back({start, static_cast<int>(text.size()), color});
    }

    // Takes the last UTF-16 unit off the open line.
    void chop_open()
    {
        const char16_t c = open_text.back().unicode();
        open_text.chop(1);
        if (c < 0x80)
            open_bytes -= 1;
        else if (c < 0x800)
            open_bytes -= 2;
        else if (is_low_surrogate(c) && !open_text.isEmpty() &&
                 is_high_surrogate(open_text.back().unicode()))
            open_bytes -= 4 - 3; // its high half is left alone
        else
            open_bytes -= 3;
        if (--open_spans.back().length == 0)
            open_spans.pop_back();
    }

    // Text with no line end in it.
    void add_text(QStringView text, LineColor color, std::uint32_t program, std::uint8_t levels)
    {
        while (!text.isEmpty()) {
            if (!has_open())
                begin_line(program, levels);
            const qsizetype room = line_cut - open_text.size();
            if (room <= 0) {
                wrap(text.front(), program, levels);
                continue;
            }
            qsizetype take = std::min(room, text.size());
            if (take < text.size() && is_high_surrogate(text[take - 1].unicode()) &&
                is_low_surrogate(text[take].unicode()))
                --take; // never a pair split across lines
            if (take == 0) {
                wrap(text.front(), program, levels);
                continue;
            }
            add_open(text.first(take), color);
            text = text.sliced(take);
        }
    }

    // The open line is full: it goes on in a new line, `next` its next unit.
    void wrap(QChar next, std::uint32_t program, std::uint8_t levels)
    {
        // A high surrogate that ends the full line goes with its low half.
        const bool move_high = is_low_surrogate(next.unicode()) && open_text.size() > 1 &&
                               is_high_surrogate(open_text.back().unicode());
        const QChar high = move_high ? open_text.back() : QChar();
        const LineColor high_color = move_high ? open_spans.back().color : pane_text_color;
        if (move_high)
            chop_open();
        close_open(flag_wrapped);
        begin_line(program, levels);
        if (move_high)
            add_open(QStringView(&high, 1), high_color);
    }

    void end_line(std::uint32_t program, std::uint8_t levels)
    {
        if (!has_open())
            begin_line(program, levels);
        else if (!open_text.isEmpty() && open_text.back() == u'\r')
            chop_open();
        close_open(flag_ended);
    }

    void append(const std::vector<LinePiece>& pieces, std::uint32_t program, std::uint8_t levels)
    {
        bool first_text = true;
        for (const LinePiece& piece : pieces) {
            QStringView text(piece.text);
            if (text.isEmpty())
                continue;
            if (first_text && has_open())
                records.back().levels |= levels;
            first_text = false;
            while (!text.isEmpty()) {
                const qsizetype end = text.indexOf(u'\n');
                if (end < 0) {
                    add_text(text, piece.color, program, levels);
                    break;
                }
                QStringView line = text.first(end);
                if (line.endsWith(u'\r'))
                    line.chop(1);
                add_text(line, piece.color, program, levels);
                end_line(program, levels);
                text = text.sliced(end + 1);
            }
        }
        trim();
    }

    std::int64_t text_bytes() const { return ended_bytes + open_bytes; }

    void drop_front()
    {
        const Record& r = records.front();
        if (r.flags & flag_open) {
            open_text.resize(0);
            open_spans.clear();
            open_bytes = 0;
        } else {
            --chunk_of(r).lines;
            ended_bytes -= r.bytes;
        }
        release_program(r.program);
        records.pop_front();
        ++first;
        while (!chunks.empty() && chunks.front().lines == 0) {
            if (chunks.size() == 1) {
                chunks.front().used = 0;
                break;
            }
            chunks.pop_front();
            ++first_chunk;
        }
    }

    void trim()
    {
        while (records.size() > 1 && ((max_lines > 0 && std::int64_t(records.size()) > max_lines) ||
                                      (max_bytes > 0 && text_bytes() > max_bytes)))
            drop_front();
    }

    void clear()
    {
        while (!records.empty())
            drop_front();
        chunks.clear();
        // Ids asked for but never used by a line go too.
        programs.clear();
        program_numbers.clear();
    }
};

LineStore::LineStore(std::int64_t max_lines, std::int64_t max_bytes, int line_cut)
    : impl(new Impl(max_lines, max_bytes, line_cut))
{
}

LineStore::~LineStore()
{
    delete impl;
}

void LineStore::set_max_lines(std::int64_t lines)
{
    impl->max_lines = lines;
    impl->trim();
}

void LineStore::set_max_bytes(std::int64_t bytes)
{
    impl->max_bytes = bytes;
    impl->trim();
}

void LineStore::append(const std::vector<LinePiece>& pieces, std::uint32_t program,
                       std::uint8_t levels)
{
    impl->append(pieces, program, levels);
}

void LineStore::clear()
{
    impl->clear();
}

std::uint64_t LineStore::first_number() const
{
    return impl->first;
}

std::uint64_t LineStore::end_number() const
{
    return impl->first + impl->records.size();
}

QString LineStore::text(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    if (!r)
        return {};
    if (r->flags & flag_open)
        return impl->open_text;
    return QString::fromUtf8(impl->text_of(*r), r->bytes);
}

std::vector<LineSpan> LineStore::spans(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    if (!r)
        return {};
    if (r->flags & flag_open)
        return impl->open_spans;
    if (r->bytes == 0)
        return {};
    const char* text = impl->text_of(*r);
    const int length =
        (r->flags & flag_ascii) ? static_cast<int>(r->bytes) : utf16_units(text, r->bytes);
    if (r->flags & flag_spans)
        return decode_spans(text + r->bytes, length, impl->palette);
    return {{0, length, pane_text_color}};
}

bool LineStore::ended(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    return r && (r->flags & flag_ended);
}

bool LineStore::wrapped(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    return r && (r->flags & flag_wrapped);
}

std::uint32_t LineStore::program(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    return r ? r->program : 0;
}

std::uint8_t LineStore::levels(std::uint64_t number) const
{
    const Record* r = impl->record(number);
    return r ? r->levels : 0;
}

QStringView LineStore::cut_program_id(QStringView id)
{
    qsizetype size = std::min<qsizetype>(id.size(), max_program_characters);
    if (size < id.size() && size > 0 && is_high_surrogate(id[size - 1].unicode()) &&
        is_low_surrogate(id[size].unicode()))
        --size;
    return id.first(size);
}

std::uint32_t LineStore::program_of(QStringView id)
{
    if (id.isEmpty())
        return 0;
    const QString name = cut_program_id(id).toString();
    const auto known = impl->program_numbers.constFind(name);
    if (known != impl->program_numbers.constEnd())
        return *known;
    if (impl->programs.size() >= std::size_t(max_programs)) {
        // Numbers given out but never used by a line make room first.
        for (auto it = impl->programs.begin(); it != impl->programs.end();) {
            if (it->second.lines == 0) {
                impl->program_numbers.remove(it->second.name);
                it = impl->programs.erase(it);
            } else
                ++it;
        }
        if (impl->programs.size() >= std::size_t(max_programs))
            return 0;
    }
    // A number is never given to another id while the first may still be
    // chosen somewhere (until 2^32 numbers have gone by).
    std::uint32_t number = impl->next_program;
    while (number == 0 || impl->programs.count(number))
        ++number;
    impl->next_program = number + 1;
    impl->programs[number] = Program{name, 0};
    impl->program_numbers.insert(name, number);
    return number;
}

QString LineStore::program_name(std::uint32_t program) const
{
    const auto it = impl->programs.find(program);
    return it == impl->programs.end() ? QString() : it->second.name;
}

std::vector<std::uint32_t> LineStore::programs() const
{
    std::vector<std::uint32_t> numbers;
    numbers.reserve(impl->programs.size());
    for (const auto& [number, program] : impl->programs)
        numbers.push_back(number);
    return numbers;
}

std::uint64_t LineStore::appended_lines() const
{
    return impl->begun;
}

std::int64_t LineStore::text_bytes() const
{
    return impl->text_bytes();
}

std::int64_t LineStore::held_bytes() const
{
    std::int64_t bytes = sizeof(Impl);
    for (const Chunk& chunk : impl->chunks)
        bytes += chunk.capacity;
    // std::deque keeps its elements in blocks of 512 bytes.
    constexpr std::int64_t per_block = std::max<std::int64_t>(1, 512 / sizeof(Record));
    bytes += (std::int64_t(impl->records.size()) + per_block - 1) / per_block * 512;
    bytes += impl->open_text.capacity() * 2 + impl->palette.held_bytes();
    bytes += std::int64_t(impl->open_spans.capacity() * sizeof(LineSpan));
    // A map node and a hash node per program, with its name.
    for (const auto& [number, program] : impl->programs)
        bytes += 96 + program.name.capacity() * 2;
    return bytes;
}

// What to look for, and how: in the stored UTF-8 bytes where that gives what
// QString would find, else in the decoded text.
class LineMatcher
{
public:
    LineMatcher(const LineStore::Impl& store, QStringView query, Qt::CaseSensitivity sensitivity)
        : store(store)
        , query(query.toString())
        , sensitivity(sensitivity)
    {
        bool ascii = true;
        for (QChar c : query)
            ascii = ascii && c.unicode() < 0x80;
        fold = sensitivity == Qt::CaseInsensitive;
        utf8 = this->query.toUtf8();
        // Case folding beyond ASCII, and lone surrogates, need the decoded text.
        bytes_work = !fold || ascii;
        if (bytes_work && !ascii)
            bytes_work = QString::fromUtf8(utf8) == this->query;
        if (fold)
            for (char& c : utf8)
                c = ascii_fold(c);
    }

    // The first match starting at `column` or after it; -1 when none.
    int find(std::uint64_t number, int column) const
    {
        const Subject line = subject(number);
        column = std::max(column, 0);
        if (line.in_text)
            return static_cast<int>(QStringView(line.text).indexOf(query, column, sensitivity));
        if (!line.bytes)
            return -1;
        const std::uint32_t from = byte_of(line, column);
        const qsizetype at = find_bytes(line.bytes + from, line.size - from, utf8, fold);
        return at < 0 ? -1 : column_of(line, static_cast<std::uint32_t>(from + at));
    }

    // The last match starting before `column`; -1 when none.
    int find_before(std::uint64_t number, int column) const
    {
        const Subject line = subject(number);
        if (column <= 0)
            return -1;
        if (line.in_text) {
            // lastIndexOf takes -1 as "from the end" and finds nothing from
            // past the end.
            const qsizetype from = std::min<qsizetype>(column - 1, line.text.size() - query.size());
            if (from < 0)
                return -1;
            return static_cast<int>(QStringView(line.text).lastIndexOf(query, from, sensitivity));
        }
        if (!line.bytes)
            return -1;
        const std::uint32_t limit = byte_of(line, column);
        qsizetype last = -1;
        for (qsizetype from = 0; from < limit;) {
            const qsizetype at = find_bytes(line.bytes + from, line.size - from, utf8, fold);
            if (at < 0 || from + at >= limit)
                break;
            last = from + at;
            from = last + 1;
        }
        return last < 0 ? -1 : column_of(line, static_cast<std::uint32_t>(last));
    }

    // Matches in the line, not overlapping, up to `limit`.
    int count(std::uint64_t number, int limit) const
    {
        const Subject line = subject(number);
        int found = 0;
        if (line.in_text) {
            for (qsizetype at = line.text.indexOf(query, 0, sensitivity); at >= 0 && found < limit;
                 at = line.text.indexOf(query, at + query.size(), sensitivity))
                ++found;
            return found;
        }
        for (qsizetype from = 0; line.bytes && found < limit;) {
            const qsizetype at = find_bytes(line.bytes + from, line.size - from, utf8, fold);
            if (at < 0)
                break;
            ++found;
            from += at + utf8.size();
        }
        return found;
    }

private:
    // A line as searched: its stored bytes, or its text decoded.
    struct Subject {
        const char* bytes = nullptr;
        std::uint32_t size = 0;
        bool ascii = false;
        bool in_text = false;
        QString text;
    };

    Subject subject(std::uint64_t number) const
    {
        Subject line;
        const Record* r = store.record(number);
        if (!r || query.isEmpty())
            return line;
        if (r->flags & flag_open) {
            line.in_text = true;
            line.text = store.open_text;
            return line;
        }
        const char* text = store.text_of(*r);
        line.ascii = r->flags & flag_ascii;
        if (bytes_work && (line.ascii || !fold)) {
            line.bytes = text;
            line.size = r->bytes;
        } else {
            line.in_text = true;
            line.text = QString::fromUtf8(text, r->bytes);
        }
        return line;
    }

    static std::uint32_t byte_of(const Subject& line, int column)
    {
        if (line.ascii)
            return std::min(static_cast<std::uint32_t>(column), line.size);
        return utf8_offset(line.bytes, line.size, column);
    }

    static int column_of(const Subject& line, std::uint32_t byte)
    {
        return line.ascii ? static_cast<int>(byte) : utf16_units(line.bytes, byte);
    }

private:
    const LineStore::Impl& store;
    QString query;
    Qt::CaseSensitivity sensitivity;
    QByteArray utf8;
    bool fold = false;
    bool bytes_work = true;
};

LineFilter::LineFilter(const LineStore& store)
    : store(store)
{
    set_shows(nullptr);
}

void LineFilter::set_shows(Shows shows)
{
    this->shows = std::move(shows);
    rows.clear();
    first_row = 0;
    synced_first = synced_end = store.first_number();
    open_seen = false;
    sync();
}

bool LineFilter::sync()
{
    const std::uint64_t first = store.first_number();
    const std::uint64_t end = store.end_number();
    const bool was_open_seen = open_seen;
    open_seen = end > first && (store.impl->records.back().flags & flag_open);
    if (!shows) {
        const bool changed = first != synced_first || end != synced_end;
        synced_first = first;
        synced_end = end;
        return changed;
    }
    bool changed = false;
    while (first_row < rows.size() && rows[first_row] < first) {
        ++first_row;
        changed = true;
    }
    if (first_row > 4096 && first_row > rows.size() / 2) {
        rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(first_row));
        first_row = 0;
    }
    // The line open at the last sync is looked at again.
    std::uint64_t from = was_open_seen && synced_end > 0 ? synced_end - 1 : synced_end;
    from = std::max(from, first);
    std::vector<std::uint64_t> taken_back;
    while (rows.size() > first_row && rows.back() >= from) {
        taken_back.push_back(rows.back());
        rows.pop_back();
    }
    std::reverse(taken_back.begin(), taken_back.end());
    const std::size_t kept = rows.size();
    for (std::uint64_t number = from; number < end; ++number)
        if (shows(store, number))
            rows.push_back(number);
    if (!std::equal(taken_back.begin(), taken_back.end(), rows.begin() + std::ptrdiff_t(kept),
                    rows.end()))
        changed = true;
    synced_first = first;
    synced_end = end;
    return changed;
}

int LineFilter::row_count() const
{
    if (!shows)
        return static_cast<int>(synced_end - synced_first);
    return static_cast<int>(rows.size() - first_row);
}

std::uint64_t LineFilter::line_at(int row) const
{
    if (!shows)
        return synced_first + std::uint64_t(row);
    return rows[first_row + std::size_t(row)];
}

int LineFilter::row_of(std::uint64_t number) const
{
    if (!shows) {
        if (number <= synced_first)
            return 0;
        return static_cast<int>(std::min(number, synced_end) - synced_first);
    }
    const auto begin = rows.begin() + std::ptrdiff_t(first_row);
    return static_cast<int>(std::lower_bound(begin, rows.end(), number) - begin);
}

QString LineFilter::text(LinePosition from, LinePosition to) const
{
    if (to < from)
        std::swap(from, to);
    const int count = row_count();
    const int first = row_of(from.line);
    int last = row_of(to.line);
    if (last >= count || line_at(last) != to.line)
        --last; // `to` is not shown: up to the row before it, whole
    QString text;
    for (int row = first; row <= last; ++row) {
        const std::uint64_t number = line_at(row);
        QString line = store.text(number);
        const int size = static_cast<int>(line.size());
        const int start = number == from.line ? std::clamp(from.column, 0, size) : 0;
        const int stop = number == to.line ? std::clamp(to.column, start, size) : size;
        text += QStringView(line).sliced(start, stop - start);
        if (row < last && !(store.wrapped(number) && line_at(row + 1) == number + 1))
            text += u'\n';
    }
    return text;
}

QString LineFilter::all_text() const
{
    const int count = row_count();
    if (count == 0)
        return {};
    const std::uint64_t last = line_at(count - 1);
    return text({line_at(0), 0}, {last, INT_MAX});
}

std::optional<LinePosition> LineFilter::find(QStringView query, LinePosition from, bool backward,
                                             Qt::CaseSensitivity sensitivity) const
{
    const int count = row_count();
    if (query.isEmpty() || count == 0)
        return std::nullopt;
    const LineMatcher matcher(*store.impl, query, sensitivity);
    const int start = row_of(from.line);
    const bool on_line = start < count && line_at(start) == from.line;
    if (!backward) {
        // From `from` to the end, then from the top back to `from`'s row.
        int row = start;
        if (on_line) {
            const int at = matcher.find(from.line, from.column);
            if (at >= 0)
                return LinePosition{from.line, at};
            ++row;
        }
        for (int i = 0; i < count; ++i, ++row) {
            if (row == count)
                row = 0;
            const std::uint64_t number = line_at(row);
            const int at = matcher.find(number, 0);
            if (at >= 0)
                return LinePosition{number, at};
        }
        return std::nullopt;
    }
    int row = start - 1;
    if (on_line) {
        const int at = matcher.find_before(from.line, from.column);
        if (at >= 0)
            return LinePosition{from.line, at};
    }
    for (int i = 0; i < count; ++i, --row) {
        if (row < 0)
            row = count - 1;
        const std::uint64_t number = line_at(row);
        const int at = matcher.find_before(number, INT_MAX);
        if (at >= 0)
            return LinePosition{number, at};
    }
    return std::nullopt;
}

int LineFilter::count(QStringView query, Qt::CaseSensitivity sensitivity, int limit) const
{
    if (query.isEmpty() || limit <= 0)
        return 0;
    const LineMatcher matcher(*store.impl, query, sensitivity);
    int found = 0;
    const int rows_shown = row_count();
    for (int row = 0; row < rows_shown; ++row) {
        found += matcher.count(line_at(row), limit - found);
        if (found >= limit)
            return found;
    }
    return found;
}
