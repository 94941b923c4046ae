/*
 * Writes requests as JSON text for the link and parses the messages that come back. Outgoing
 * values get an envelope with an id and are written in pure ASCII with a space after each comma
 * and colon. Incoming bytes have their nesting depth checked before the parser sees them. The
 * functions share no state.
 */
#include "json_frame.h"

#include <stdexcept>
#include <string_view>

namespace json_frame
{

namespace
{

const char hex_digits[] = "0123456789abcdef";

void write_u_escape(std::string& out, unsigned unit)
{
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at `i` and advances past it; a malformed sequence
// yields U+FFFD for its first byte, as a lenient decoder would.
char32_t next_code_point(std::string_view text, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the text costs one byte here; the bytes after it are then
    // decoded on their own.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. The bytes C0 AF decode to
    // 0x2F, below the 0x80 for two bytes, and are refused as overlong.
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

void write_string(std::string& out, const std::string& text)
{
    out += '"';
    // There is no step in the loop header because next_code_point moves `i` forward by at least
    // one byte on every path.
    for (size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        switch (cp) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // DEL and everything above ASCII is escaped as well, which keeps the output to
            // printable ASCII.
            if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
                write_u_escape(out, cp);
            } else if (cp >= 0x10000) {
                // Code points past U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose
                // upper bits give D83D and lower ten bits DE00.
                const char32_t v = cp - 0x10000;
                write_u_escape(out, 0xD800 + (v >> 10));
                write_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                out += static_cast<char>(cp);
            }
        }
    }
    out += '"';
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void write_value(std::string& out, const Json& value)
{
    switch (value.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            if (!first)
                out += ", ";
            first = false;
            write_string(out, name);
            out += ": ";
            write_value(out, member);
        }
        out += '}';
        break;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first)
                out += ", ";
            first = false;
            write_value(out, element);
        }
        out += ']';
        break;
    }
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string&>());
        break;
    default: // numbers, booleans and null print as JSON already does
        out += value.dump();
    }
}

// Rejects nesting deeper than max_depth without building anything, so that the
// parser and everything that later walks the value stay within the stack.
void check_depth(const QByteArray& bytes)
{
    int depth = 0;
    // Brackets inside strings are text and must not count, so quotes are tracked, and escapes too:
    // in "a\"[" the escaped quote does not end the string.
    bool in_string = false;
    bool escaped = false;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Exactly max_depth levels are still accepted; "[[1]]" reaches two.
            if (++depth > max_depth)
                throw std::runtime_error("nesting deeper than " + std::to_string(max_depth) +
                                         " levels");
        } else if (c == ']' || c == '}') {
            // Unbalanced closers may take the depth below zero; judging the syntax is left to the
            // parser.
            --depth;
        }
    }
}

} // namespace

std::string write(const Json& value)
{
    std::string out;
    write_value(out, value);
    return out;
}

Json envelope(const Json& request, long long id)
{
    Json envelope = {{"jsonrpc", "2.0"}, {"id", id}};
    if (request.is_object()) {
        // Copied after the two fixed members, so a request member called "jsonrpc" or "id"
        // replaces the value set above. A request that is not an object adds no members.
        for (const auto& [name, member] : request.items())
            envelope[name] = member;
    }
    return envelope;
}

std::string frame(const Json& request, long long id)
{
    return "\r\n\r\n" + write(envelope(request, id));
}

Json parse_message(const QByteArray& bytes)
{
    // Must come before the parse, which would otherwise already have built the deep value.
    check_depth(bytes);
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception& error) {
        // Rethrown as runtime_error, so callers handle bad syntax and excessive depth with one
        // exception type.
        throw std::runtime_error(error.what());
    }
}

} // namespace json_frame
