#pragma once

#include "json.h"

#include <QByteArray>
#include <atomic>
#include <stdexcept>
#include <string>

namespace json_frame
{

// The deepest nesting of arrays and objects that a message may have; deeper
// messages are refused before they are parsed.
inline constexpr int max_depth = 1000;

// The most values (each object, array, string, number, true, false and null
// counts one) that a message may hold. A message of the largest size would
// otherwise build tens of millions of them and take gigabytes; a listing of
// 10,000 programs holds about 200,000.
inline constexpr std::size_t max_values = 1'000'000;

// `value` as one line of ASCII JSON: ", " between members and elements, ": "
// after each name, every character outside ASCII as a lower-case \u escape
// (surrogate pairs beyond U+FFFF), the short escapes for the usual control
// characters, solidus left alone. Integers print in full; a double prints with
// the fewest digits that read back to it, in fixed notation with at least one
// decimal (1000000000000000.0, 0.0001) while its decimal point lies from 4
// places left of the first digit to 16 places right of it, otherwise as 1e+16,
// 1e-05. Infinity and NaN, which JSON cannot express, print as null. A binary
// value prints as the array of its bytes' values.
std::string write(const Json& value);

// The first `max_characters` of write(value) and, when that is not all of
// it, "... (N more characters)"; the rest is counted, never kept, so a huge
// value costs no more memory than its beginning.
std::string write_capped(const Json& value, std::size_t max_characters);

// The envelope of a request: "jsonrpc" and "id" first, then the request's own
// members in their order; a request member named "jsonrpc" or "id" takes the
// envelope's value in the envelope's place.
Json envelope(const Json& request, long long id);

// write(envelope(request, id)), without copying the request.
std::string write_request(const Json& request, long long id);

// The text message that carries a request to the controller.
std::string frame(const Json& request, long long id);

// Thrown by parse_message when it was told to stop.
class Cancelled : public std::runtime_error
{
public:
    Cancelled()
        : std::runtime_error("reading the message was cancelled")
    {
    }
};

// A message from the controller: UTF-8 JSON of any kind. Throws
// std::runtime_error with the parser's reason when the bytes are not UTF-8, not
// JSON, nested deeper than max_depth or holding more than max_values values.
// With `stop`, the parse looks at it as it goes and throws Cancelled soon
// after it turns true, so that a reader that is closed needs not wait for a
// message nobody wants any more.
Json parse_message(const QByteArray& bytes, const std::atomic<bool>* stop = nullptr);

// A request the user wrote as JSON text, read so that it is sent exactly as
// written: members keep their order, and an integer beyond 64 bits (or a number
// beyond the range of a double) is refused rather than rounded. Throws
// std::runtime_error naming the number, or with the parser's reason when the
// text is not JSON or nests deeper than max_depth.
Json parse_request(const std::string& text);

} // namespace json_frame
