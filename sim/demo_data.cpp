/*
 * Checks a JSON data set and turns it into typed records, and turns single records back into JSON.
 * load_demo_data() reads the file and passes the document to parse_demo_data(), which works
 * through the three lists and throws at the first entry that breaks a rule. The small readers
 * carry a `where` text such as "programs[2]" down to fail(), so the message names the entry. The
 * loader catches the exception and reports it as text, so a data set is accepted whole or not at
 * all.
 */
#include "demo_data.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <set>
#include <stdexcept>
#include <string_view>

namespace
{

// The exact spellings accepted; the comparison is case-sensitive, so "running" is refused.
constexpr std::array program_states{"DISABLED", "ENABLED", "ATTACHED", "DETACHED", "STARTING",
                                    "STARTED",  "STOPPED", "RUNNING",  "CREATED",  "DELETED"};
// The four the client has badges for, and one it has none for.
constexpr std::array program_providers{"python", "groovy", "javascript", "nodered",
                                       "structuredtext"};

// Being [[noreturn]], it lets the helpers below go on without an else branch once a check has
// passed.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw std::runtime_error(where + ": " + what);
}

// Returns a reference into `object`, valid only while the document lives and is not changed.
const Json& member(const Json& object, const char* key, const std::string& where)
{
    const auto it = object.find(key);
    if (it == object.end())
        fail(where, std::string("missing \"") + key + "\"");
    return *it;
}

// Only the type is checked, so an empty text passes. A number as the name of the third program
// gives: programs[2]: "name" must be text.
std::string text(const Json& object, const char* key, const std::string& where)
{
    const Json& value = member(object, key, where);
    if (!value.is_string())
        fail(where, std::string("\"") + key + "\" must be text");
    return value.get<std::string>();
}

// Only an absent key gives the empty text. A key that is present with null or a number still fails
// in text().
std::string text_or_empty(const Json& object, const char* key, const std::string& where)
{
    return object.contains(key) ? text(object, key, where) : std::string();
}

// Accepts JSON booleans only; 0, 1 and "true" are refused.
bool flag(const Json& object, const char* key, const std::string& where)
{
    const Json& value = member(object, key, where);
    if (!value.is_boolean())
        fail(where, std::string("\"") + key + "\" must be true or false");
    return value.get<bool>();
}

const Json& array(const Json& document, const char* key)
{
    const Json& value = member(document, key, "data set");
    if (!value.is_array())
        fail("data set", std::string("\"") + key + "\" must be a list");
    return value;
}

// The index counts from zero, so the first device is reported as "devices[0]".
std::string place(const char* list, std::size_t index)
{
    return std::string(list) + "[" + std::to_string(index) + "]";
}

DemoProgram parse_program(const Json& entry, const std::string& where)
{
    // Checked first because find() on something that is no object returns end(), and the entry
    // would then be reported as missing its "id".
    if (!entry.is_object())
        fail(where, "must be an object");
    DemoProgram p;
    p.id = text(entry, "id", where);
    p.name = text(entry, "name", where);
    p.state = text(entry, "state", where);
    if (!is_program_state(p.state))
        fail(where, "unknown state \"" + p.state + "\"");
    p.attached = flag(entry, "attached", where);
    p.disabled = flag(entry, "disabled", where);
    p.description = text_or_empty(entry, "description", where);
    // Without the key, `envvars` keeps the default that DemoProgram gives it.
    if (entry.contains("envvars")) {
        p.envvars = entry.at("envvars");
        if (!p.envvars.is_object())
            fail(where, "\"envvars\" must be an object");
    }
    p.provider = text(entry, "provider", where);
    if (!is_program_provider(p.provider))
        fail(where, "unknown provider \"" + p.provider + "\"");
    p.scope = text_or_empty(entry, "scope", where);
    p.script = text_or_empty(entry, "script", where);
    return p;
}

DemoDevice parse_device(const Json& entry, const std::string& where)
{
    if (!entry.is_object())
        fail(where, "must be an object");
    DemoDevice d;
    d.instance_id = text(entry, "instanceId", where);
    d.driver_id = text(entry, "driverId", where);
    d.online = flag(entry, "online", where);
    d.is_mutable = flag(entry, "mutable", where);
    d.dynamic = flag(entry, "dynamic", where);
    d.name = text_or_empty(entry, "name", where);
    d.description = text_or_empty(entry, "description", where);
    d.desc = text_or_empty(entry, "desc", where);
    // Taken over with whatever JSON type it has; the device's to_json() below does not write it
    // out.
    if (entry.contains("descriptor"))
        d.descriptor = entry.at("descriptor");
    return d;
}

DemoDiscovered parse_discovered(const Json& entry, const std::string& where)
{
    if (!entry.is_object())
        fail(where, "must be an object");
    // The values fill the struct by position, so their order must match its fields. Braces
    // evaluate left to right, so an entry lacking both "id" and "name" is reported for its "id".
    return {text(entry, "id", where), text(entry, "realIP", where), text(entry, "name", where),
            text_or_empty(entry, "location", where)};
}

// insert() says in `second` whether the key was new, so the first repeated key fails, with a
// message such as: programs: "blink" appears twice.
template <typename T, typename Key>
void require_unique(const std::vector<T>& items, Key key, const char* list)
{
    std::set<std::string> seen;
    for (const T& item : items)
        if (!seen.insert(key(item)).second)
            fail(list, "\"" + key(item) + "\" appears twice");
}

} // namespace

bool is_program_state(const std::string& state)
{
    // The string_view makes each comparison one of characters, not of pointers.
    return std::find(program_states.begin(), program_states.end(), std::string_view(state)) !=
           program_states.end();
}

bool is_program_provider(const std::string& provider)
{
    return std::find(program_providers.begin(), program_providers.end(),
                     std::string_view(provider)) != program_providers.end();
}

// Throws std::runtime_error on a bad data set. All three lists must be present, though each may be
// empty. Uniqueness is tested after all entries are parsed, so a malformed entry is reported
// before a duplicate. Program ids and device instance ids must be unique; discovered ids may
// repeat.
DemoData parse_demo_data(const Json& document)
{
    if (!document.is_object())
        fail("data set", "must be a JSON object");
    DemoData data;
    const Json& programs = array(document, "programs");
    for (std::size_t i = 0; i < programs.size(); ++i)
        data.programs.push_back(parse_program(programs[i], place("programs", i)));
    const Json& devices = array(document, "devices");
    for (std::size_t i = 0; i < devices.size(); ++i)
        data.devices.push_back(parse_device(devices[i], place("devices", i)));
    const Json& discovered = array(document, "discovered");
    for (std::size_t i = 0; i < discovered.size(); ++i)
        data.discovered.push_back(parse_discovered(discovered[i], place("discovered", i)));
    require_unique(
        data.programs, [](const DemoProgram& p) { return p.id; }, "programs");
    require_unique(
        data.devices, [](const DemoDevice& d) { return d.instance_id; }, "devices");
    return data;
}

// Gives nullopt on failure, with the reason in `error` unless that is null. On success `error` is
// left untouched.
std::optional<DemoData> load_demo_data(const QString& path, QString* error)
{
    auto report = [&](const QString& reason) {
        // Both arguments go into one arg() call, which replaces the markers in a single pass. In
        // chained calls, a path containing "%2" would have the reason inserted into it.
        if (error)
            *error = QStringLiteral("demo data %1: %2").arg(path, reason);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return report(file.errorString());
    const QByteArray bytes = file.readAll();
    // The last argument turns parser exceptions off, so bad JSON comes back as a discarded value
    // and is tested for on the next line.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded())
        return report(QStringLiteral("not valid JSON"));
    // Turns what the checks throw into the same kind of report as a file that cannot be opened.
    try {
        return parse_demo_data(document);
    } catch (const std::exception& e) {
        return report(QString::fromStdString(e.what()));
    }
}

// Uses the keys that parse_program() reads. Optional texts are written even when empty, so a
// reader finds every key.
Json to_json(const DemoProgram& p)
{
    return Json{{"id", p.id},
                {"name", p.name},
                {"state", p.state},
                {"attached", p.attached},
                {"disabled", p.disabled},
                {"description", p.description},
                {"envvars", p.envvars},
                {"provider", p.provider},
                {"scope", p.scope},
                {"script", p.script}};
}

Json to_json(const DemoDevice& d)
{
    return Json{{"instanceId", d.instance_id},  {"driverId", d.driver_id}, {"online", d.online},
                {"mutable", d.is_mutable},      {"dynamic", d.dynamic},    {"name", d.name},
                {"description", d.description}, {"desc", d.desc}};
}

Json to_json(const DemoDiscovered& d)
{
    return Json{{"id", d.id}, {"realIP", d.real_ip}, {"name", d.name}, {"location", d.location}};
}
