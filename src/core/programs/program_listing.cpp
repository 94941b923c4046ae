/*
 * Turns the controller's program listing into records for programs not yet known. Each entry
 * passes through a shape check, the Node-RED filter and the duplicate check before its remaining
 * members are read. Helpers convert members leniently, so an unexpected type in one of them does
 * not cost the whole entry.
 */
#include "program_listing.h"

#include <set>

namespace
{

// Text members are shown as text; anything else the controller sends for one
// is kept in its compact JSON form rather than lost.
QString text_member(const Json& entry, const char* key)
{
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null())
        return {};
    // A string is taken directly since `dump()` would add quotes and escapes; a number 7 becomes
    // the text 7.
    if (found->is_string())
        return QString::fromStdString(found->get<std::string>());
    return QString::fromStdString(found->dump());
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flag_member(const Json& entry, const char* key)
{
    const auto found = entry.find(key);
    return found != entry.end() && found->is_boolean() && found->get<bool>();
}

} // namespace

std::vector<ProgramEntry> new_program_entries(const Json& listing, bool hide_node_red,
                                              const std::function<bool(const QString& id)>& known,
                                              std::vector<std::string>* rejected)
{
    std::vector<ProgramEntry> added;
    if (!listing.is_array()) {
        if (rejected)
            rejected->push_back(listing.dump());
        return added;
    }
    std::set<QString> taken;
    for (const Json& entry : listing) {
        if (!entry.is_object() || !entry.contains("id") || !entry.contains("name")) {
            if (rejected)
                rejected->push_back(entry.dump());
            continue;
        }
        ProgramEntry program;
        program.provider = text_member(entry, "provider");
        // Filtered before the id is noted, so a hidden entry neither blocks a later one with the
        // same id nor counts as rejected.
        if (hide_node_red && program.provider == QLatin1String("nodered"))
            continue;
        program.id = text_member(entry, "id");
        // Ids are compared in text form, so 7 and "7" are the same program.
        if (taken.count(program.id) || known(program.id))
            continue;
        taken.insert(program.id);
        program.state = text_member(entry, "state");
        program.attached = flag_member(entry, "attached");
        program.name = text_member(entry, "name");
        program.description = text_member(entry, "description");
        program.disabled = flag_member(entry, "disabled");
        // Taken over whatever its type, so a null here replaces the default empty object.
        if (const auto envvars = entry.find("envvars"); envvars != entry.end())
            program.envvars = *envvars;
        program.script = text_member(entry, "script");
        program.scope = text_member(entry, "scope");
        added.push_back(std::move(program));
    }
    return added;
}
