#pragma once

#include "json.h"

#include <QByteArray>
#include <string>

namespace json_frame
{

// The deepest nesting of arrays and objects that a message may have; deeper
// messages are refused before they are parsed.
inline constexpr int max_depth = 1000;

// `value` as one line of ASCII JSON: ", " between members and elements, ": "
// after each name, every character outside ASCII as a lower-case \u escape
// (surrogate pairs beyond U+FFFF), the short escapes for the usual control
// characters, solidus left alone.
std::string write(const Json& value);

// The envelope of a request: "jsonrpc" and "id" first, then the request's own
// members in their order; a request member named "jsonrpc" or "id" takes the
// envelope's value in the envelope's place.
Json envelope(const Json& request, long long id);

// The text message that carries a request to the controller.
std::string frame(const Json& request, long long id);

// A message from the controller: UTF-8 JSON of any kind. Throws
// std::runtime_error with the parser's reason when the bytes are not UTF-8, not
// JSON, or nested deeper than max_depth.
Json parse_message(const QByteArray& bytes);

} // namespace json_frame
