#pragma once

#include <QByteArray>
#include <string>
#include <vector>

// `count` distinct member names of 16 ASCII characters that all have one and
// the same std::hash value, built by running the hash of the standard library
// that comes with GCC backwards over its last 8-byte block. Callers should
// check that std::hash agrees, so that a library that hashes otherwise shows
// up as a failure rather than as a test that proves nothing.
std::vector<std::string> colliding_names(std::size_t count);

// {"<name>": 0, ...} over `names`, as JSON text.
QByteArray object_of(const std::vector<std::string>& names);
