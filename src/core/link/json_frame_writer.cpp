#include "json_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace json_frame
{

namespace
{

const char hex_digits[] = "0123456789abcdef";

// Where a value is written when only its beginning is wanted: the first
// `limit` characters are kept, the rest only counted. The writers below make
// nothing but ASCII, so a byte is a character.
class CappedText
{
public:
    explicit CappedText(std::size_t limit)
        : limit_(limit)
    {
    }
    CappedText& operator+=(char c) { return put(std::string_view(&c, 1)); }
    CappedText& operator+=(const char* text) { return put(text); }
    CappedText& operator+=(const std::string& text) { return put(text); }
    void append(const char* begin, const char* end) { put({begin, std::size_t(end - begin)}); }
    void append(const std::string& text, std::size_t from, std::size_t count = std::string::npos)
    {
        put(std::string_view(text).substr(from, count));
    }
    void append(std::size_t count, char c)
    {
        const std::size_t kept = std::min(count, room());
        text_.append(kept, c);
        more_ += count - kept;
    }

    // What was kept, and when something was not, how much.
    std::string finish() &&
    {
        if (more_ > 0)
            text_ += "... (" + std::to_string(more_) + " more characters)";
        return std::move(text_);
    }

private:
    std::size_t room() const { return limit_ > text_.size() ? limit_ - text_.size() : 0; }
    CappedText& put(std::string_view text)
    {
        const std::size_t kept = std::min(text.size(), room());
        text_.append(text.substr(0, kept));
        more_ += text.size() - kept;
        return *this;
    }

    std::size_t limit_;
    std::string text_;
    std::size_t more_ = 0;
};

template <typename Out> void write_u_escape(Out& out, unsigned unit)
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
    static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return cp;
}

template <typename Out> void write_string(Out& out, const std::string& text)
{
    out += '"';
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
            if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
                write_u_escape(out, cp);
            } else if (cp >= 0x10000) {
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

// Python's repr of a float, which is what the controller's reference clients
// send: the shortest digits that read back to the same double, fixed notation
// while the decimal point lies within -4 < point <= 16 (counted from the left
// of the first digit), scientific with a two-digit exponent outside it.
template <typename Out> void write_float(Out& out, double number)
{
    if (!std::isfinite(number)) {
        out += "null"; // Python's Infinity and NaN are not JSON; null is what nlohmann writes
        return;
    }
    // Without a precision, to_chars gives the shortest round-trip digits.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, result.ptr - buffer); // "-d.ddde-xx"
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1)
        digits.append(text.substr(2, e - 2));
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());

    if (point <= -4 || point > 16) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        if (std::abs(exponent) < 10)
            out += '0';
        out += std::to_string(std::abs(exponent));
    } else if (point <= 0) {
        out += "0.";
        out.append(-point, '0');
        out += digits;
    } else if (point < count) {
        out.append(digits, 0, point);
        out += '.';
        out.append(digits, point);
    } else {
        out += digits;
        out.append(point - count, '0');
        out += ".0";
    }
}

template <typename Out, typename Integer> void write_integer(Out& out, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

template <typename Out> void write_value(Out& out, const Json& value)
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
    case Json::value_t::number_float:
        write_float(out, value.get<double>());
        break;
    case Json::value_t::number_integer:
        write_integer(out, value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        write_integer(out, value.get<std::uint64_t>());
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::binary: {
        // Bytes travel as an array of integers from 0 to 255.
        out += '[';
        bool first = true;
        for (const std::uint8_t byte : value.get_binary()) {
            if (!first)
                out += ", ";
            first = false;
            write_integer(out, byte);
        }
        out += ']';
        break;
    }
    default: // null, and the parser's "discarded" marker
        out += "null";
    }
}

template <typename Out> void write_request(Out& out, const Json& request, long long id)
{
    const bool has_members = request.is_object();
    const auto own = [&](const char* name) {
        return has_members ? request.find(name) : request.end();
    };
    out += "{\"jsonrpc\": ";
    if (const auto version = own("jsonrpc"); has_members && version != request.end())
        write_value(out, *version);
    else
        out += "\"2.0\"";
    out += ", \"id\": ";
    if (const auto own_id = own("id"); has_members && own_id != request.end())
        write_value(out, *own_id);
    else
        write_integer(out, id);
    if (has_members) {
        for (const auto& [name, member] : request.items()) {
            if (name == "jsonrpc" || name == "id")
                continue;
            out += ", ";
            write_string(out, name);
            out += ": ";
            write_value(out, member);
        }
    }
    out += '}';
}

} // namespace

std::string write(const Json& value)
{
    std::string out;
    write_value(out, value);
    return out;
}

std::string write_capped(const Json& value, std::size_t max_characters)
{
    CappedText out(max_characters);
    write_value(out, value);
    return std::move(out).finish();
}

Json envelope(const Json& request, long long id)
{
    Json envelope = {{"jsonrpc", "2.0"}, {"id", id}};
    if (request.is_object()) {
        for (const auto& [name, member] : request.items())
            envelope[name] = member;
    }
    return envelope;
}

std::string write_request(const Json& request, long long id)
{
    std::string out;
    write_request(out, request, id);
    return out;
}

std::string frame(const Json& request, long long id)
{
    return "\r\n\r\n" + write_request(request, id);
}

} // namespace json_frame
