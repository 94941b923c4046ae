#pragma once

#include <QMetaType>
#include <nlohmann/json.hpp>

// Requests keep the member order their author gave them, so every JSON value
// that travels through the client is an insertion-ordered object.
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(Json)
