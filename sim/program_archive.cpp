/*
 * Turns a program into a ZIP archive and back, wholly in memory, with libzip. Writing puts the
 * manifest and the script into a buffer source and reads that buffer back once the archive is
 * closed. Reading opens the caller's bytes, takes program.json first to settle id, name and
 * provider, and only then fetches the script, because its file name follows from the provider.
 * script_file_name ties the two directions together, so a change there affects both.
 */
#include "program_archive.h"

#include <memory>
#include <zip.h>

namespace
{

// Entries above this are refused rather than inflated into memory.
constexpr zip_uint64_t max_entry_size = 16 * 1024 * 1024;

// Discards instead of closing, since an archive opened only for reading has nothing to write back.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// The text belongs to the error object, so it is copied before zip_error_fini releases it. The
// error must not be read again afterwards.
QString zip_message(zip_error_t* error)
{
    QString text = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    return text;
}

bool add_entry(zip_t* archive, const char* name, const std::string& content)
{
    // The buffer is referenced, not copied: `content` must outlive zip_close.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source)
        return false;
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip takes the source over only when the add succeeds; until then it has to be freed
        // here.
        zip_source_free(source);
        return false;
    }
    return zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) ==
           0;
}

// An empty result stands for any failure, which is how make_program_archive passes it on.
QByteArray read_source(zip_source_t* source)
{
    QByteArray bytes;
    if (zip_source_open(source) < 0)
        return bytes;
    // The size is found by seeking to the end and asking for the position, so the source must go
    // back to 0 before the read.
    if (zip_source_seek(source, 0, SEEK_END) == 0) {
        const zip_int64_t size = zip_source_tell(source);
        if (size > 0 && zip_source_seek(source, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<qsizetype>(size));
            if (zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size)) != size)
                bytes.clear();
        }
    }
    zip_source_close(source);
    return bytes;
}

// Tells an absent entry from an unusable one: both give nullopt, but only the unusable one writes
// to `error`. read_program_archive depends on that difference.
std::optional<std::string> read_entry(zip_t* archive, const char* name, QString* error)
{
    const zip_int64_t index = zip_name_locate(archive, name, 0);
    if (index < 0)
        return std::nullopt;
    zip_stat_t stat;
    zip_stat_init(&stat);
    // The size may be used only when its valid bit is set, and it is limited here before memory of
    // that size is taken below.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE) || stat.size > max_entry_size) {
        *error = QStringLiteral("%1 is unreadable or too large").arg(QString::fromUtf8(name));
        return std::nullopt;
    }
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        *error = QStringLiteral("%1 cannot be opened").arg(QString::fromUtf8(name));
        return std::nullopt;
    }
    std::string content(stat.size, '\0');
    const zip_int64_t read = zip_fread(file, content.data(), stat.size);
    zip_fclose(file);
    // Fewer bytes than the directory announced mean a broken entry, so a cut-off script is not
    // passed on as a whole one.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        *error = QStringLiteral("%1 is damaged").arg(QString::fromUtf8(name));
        return std::nullopt;
    }
    return content;
}

// The top level wins over ".metadata", and only strings count: a numeric id at the top is passed
// over in favour of a string below. The pointer leads into `manifest` and lives no longer than it.
const Json* manifest_value(const Json& manifest, const char* key)
{
    if (const auto it = manifest.find(key); it != manifest.end() && it->is_string())
        return &*it;
    if (const auto meta = manifest.find(".metadata"); meta != manifest.end() && meta->is_object())
        if (const auto it = meta->find(key); it != meta->end() && it->is_string())
            return &*it;
    return nullptr;
}

} // namespace

// Python has no case of its own; its file name is also the answer for an unknown provider.
std::string script_file_name(const std::string& provider)
{
    if (provider == "groovy")
        return "main.groovy";
    if (provider == "javascript")
        return "main.js";
    if (provider == "nodered")
        return "flows.json";
    if (provider == "structuredtext")
        return "main.st";
    return "main.py";
}

QByteArray make_program_archive(const DemoProgram& program)
{
    // Must stay alive until zip_close, because the archive refers to this text without copying it.
    // The same holds for program.script.
    const std::string manifest =
        Json{{"id", program.id}, {"name", program.name}, {"provider", program.provider}}.dump(2);
    const std::string script_name = script_file_name(program.provider);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer)
        return {};
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive) {
        // Only a successful open hands the buffer to the archive, so here it is still ours to
        // free.
        zip_source_free(buffer);
        return {};
    }
    zip_source_keep(buffer); // zip_close would free it; its bytes are read afterwards
    const bool added = add_entry(archive, "program.json", manifest) &&
                       add_entry(archive, script_name.c_str(), program.script);
    // After a failed zip_close the archive is still open, so that path discards it just like a
    // failed add.
    QByteArray bytes;
    if (!added)
        zip_discard(archive);
    else if (zip_close(archive) == 0)
        bytes = read_source(buffer);
    else
        zip_discard(archive);
    // Gives back the extra reference taken by zip_source_keep, on success and on failure alike.
    zip_source_free(buffer);
    return bytes;
}

std::optional<DemoProgram> read_program_archive(const QByteArray& bytes, QString* error)
{
    QString reason;
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    zip_error_t zerror;
    zip_error_init(&zerror);
    // The source refers to the caller's bytes without copying them; the 0 tells libzip not to free
    // them.
    zip_source_t* source = zip_source_buffer_create(
        bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &zerror);
    if (!source)
        return fail(zip_message(&zerror));
    // ZIP_CHECKCONS adds stricter consistency checks, so some damaged archives are refused here,
    // before an entry is read.
    Archive archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &zerror));
    if (!archive) {
        zip_source_free(source);
        return fail(QStringLiteral("not a ZIP archive: ") + zip_message(&zerror));
    }
    zip_error_fini(&zerror);

    const auto manifest_text = read_entry(archive.get(), "program.json", &reason);
    if (!manifest_text)
        return fail(reason.isEmpty() ? QStringLiteral("program.json is missing") : reason);
    // The last argument turns parse exceptions off; broken text gives a discarded value instead.
    const Json manifest = Json::parse(*manifest_text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object())
        return fail(QStringLiteral("program.json is not a JSON object"));
    const Json* id = manifest_value(manifest, "id");
    if (!id || id->get<std::string>().empty())
        return fail(QStringLiteral("program.json has no id"));

    DemoProgram program;
    program.id = id->get<std::string>();
    const Json* name = manifest_value(manifest, "name");
    program.name = name ? name->get<std::string>() : program.id;
    const Json* provider = manifest_value(manifest, "provider");
    if (provider && is_program_provider(provider->get<std::string>())) {
        program.provider = provider->get<std::string>();
    } else {
        // No usable provider named: the script file tells it.
        for (const char* candidate :
             {"python", "groovy", "javascript", "nodered", "structuredtext"})
            if (zip_name_locate(archive.get(), script_file_name(candidate).c_str(), 0) >= 0)
                program.provider = candidate;
        // Empty when none of the five file names was found. The search does not stop at a match,
        // so with both main.py and main.js present the later candidate, javascript, stands.
        if (program.provider.empty())
            return fail(QStringLiteral("the program's provider is unknown"));
    }
    const auto script =
        read_entry(archive.get(), script_file_name(program.provider).c_str(), &reason);
    // A script file that is absent leaves `reason` empty and the program gets an empty script.
    // Only one that is present but unreadable makes the archive unusable.
    if (!reason.isEmpty())
        return fail(reason);
    program.script = script.value_or(std::string());
    program.state = "CREATED";
    program.attached = true;
    if (const auto description = manifest.find("description");
        description != manifest.end() && description->is_string())
        program.description = description->get<std::string>();
    return program;
}
