/*
 * Turns a Base64 reply that holds a ZIP archive into a new program folder named by the id in its
 * program.json. Everything up to creating the folder works in memory, so a refusal until then
 * leaves the disk as it was. After that the entries are unpacked one by one in archive order, each
 * below a descriptor of the new folder, and share one outcome, which gathers notes. An entry that
 * cannot be stored under its name is skipped with a note; damage, a passed limit or another file
 * system error ends the run, and what was unpacked before stays.
 */
#include "program_download.h"

#include "base64_text.h"
#include "link/json_frame.h"
#include "task_control.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>
#include <zip.h>

namespace
{

using Result = DownloadOutcome::Result;

// Size of the stack buffers for inflating. Limits are checked after each chunk, so inflation runs
// past a limit by at most one chunk before it stops.
constexpr std::size_t chunk_size = 64 * 1024;
const char* const manifest_name = "program.json";

// Discarding rather than closing: the archive is only read, so there is nothing to write back.
// This also frees the source the archive was opened from.
struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Sole owner of a file descriptor; -1 means it holds none. Code that takes a plain int from `get`
// only borrows it and must not close it.
class Fd
{
public:
    explicit Fd(int fd = -1)
        : fd_(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        // The swap hands the old descriptor to `other`, which closes it when it is destroyed. For
        // a temporary, as in `out = Fd()`, that is at the end of the same statement.
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Gives up ownership without closing, for a caller that has to see the result of the close
    // itself.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// For refusals before the program's folder exists: `folder` is left unset in the outcome.
DownloadOutcome refused(Result result, const QString& detail)
{
    DownloadOutcome outcome;
    outcome.result = result;
    outcome.detail = detail;
    return outcome;
}

// The text belongs to `error`, so it is copied here; callers must ask for it before zip_error_fini
// or before closing the file that owns the error.
QString zip_error_text(zip_error_t* error)
{
    return QString::fromUtf8(zip_error_strerror(error));
}

QString errno_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The encoding of a JSON text: a byte-order mark names it, otherwise the
// zero bytes around the first two characters (which are ASCII) tell it.
struct TextEncoding {
    // Set for UTF-16 and UTF-32 in either byte order, the encodings that need converting before
    // the JSON parser sees the text.
    std::optional<QStringConverter::Encoding> wide; // empty: UTF-8
    qsizetype bom = 0;
};

// Without a mark, "{" followed by a quote starts 7B 00 22 00 in UTF-16LE: byte 1 is zero but byte
// 2 is not. In UTF-32LE it starts 7B 00 00 00, so bytes 1 to 3 are all zero. The big-endian forms
// start with the zeros instead: one for UTF-16BE, three for UTF-32BE.
TextEncoding detect_encoding(const QByteArray& bytes)
{
    const auto starts = [&](std::initializer_list<unsigned char> prefix) {
        if (bytes.size() < qsizetype(prefix.size()))
            return false;
        qsizetype i = 0;
        for (const unsigned char b : prefix)
            if (static_cast<unsigned char>(bytes[i++]) != b)
                return false;
        return true;
    };
    using E = QStringConverter::Encoding;
    // The four-byte marks must be tried first: FF FE 00 00 begins with FF FE, so UTF-32LE would
    // otherwise be taken for UTF-16LE.
    if (starts({0x00, 0x00, 0xFE, 0xFF}))
        return {E::Utf32BE, 4};
    if (starts({0xFF, 0xFE, 0x00, 0x00}))
        return {E::Utf32LE, 4};
    if (starts({0xFE, 0xFF}))
        return {E::Utf16BE, 2};
    if (starts({0xFF, 0xFE}))
        return {E::Utf16LE, 2};
    if (starts({0xEF, 0xBB, 0xBF}))
        return {std::nullopt, 3};
    const auto zero = [&](qsizetype i) { return bytes[i] == '\0'; };
    if (bytes.size() >= 4) {
        if (zero(0))
            return {zero(1) ? E::Utf32BE : E::Utf16BE, 0};
        if (zero(1))
            return {zero(2) && zero(3) ? E::Utf32LE : E::Utf16LE, 0};
    } else if (bytes.size() >= 2) {
        // Two or three bytes cannot hold a UTF-32 character, so a zero here can only mean UTF-16.
        if (zero(0))
            return {E::Utf16BE, 0};
        if (zero(1))
            return {E::Utf16LE, 0};
    }
    // No zero byte where one would tell, or fewer than two bytes: UTF-8 without a mark.
    return {};
}

// program.json as UTF-8, or a description of why it is not text.
std::optional<std::string> manifest_as_utf8(const QByteArray& bytes, QString* error)
{
    const TextEncoding encoding = detect_encoding(bytes);
    // The mark was found by comparing these very bytes, so `bom` never exceeds the size, and a
    // file holding nothing but a mark gives an empty body.
    const QByteArrayView body = QByteArrayView(bytes).sliced(encoding.bom);
    if (!encoding.wide) // the JSON parser checks UTF-8 itself
        return body.toByteArray().toStdString();
    // The mark is gone already: a second one is a character, not to be eaten.
    QStringDecoder decoder(*encoding.wide, QStringConverter::Flag::Stateless |
                                               QStringConverter::Flag::ConvertInitialBom);
    // Storing the result in a QString runs the conversion; only after that does `hasError` speak
    // for this text.
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        *error = QStringLiteral("program.json is not valid %1")
                     .arg(QString::fromLatin1(QStringConverter::nameForEncoding(*encoding.wide)));
        return std::nullopt;
    }
    return text.toStdString();
}

// Returns the entry's bytes, or nothing with `too_large` set when it
// inflates beyond `limit`, or nothing with `error` set when it is damaged.
std::optional<QByteArray> read_whole_entry(zip_t* archive, zip_uint64_t index, std::uint64_t limit,
                                           bool* too_large, QString* error)
{
    Entry file(zip_fopen_index(archive, index, 0));
    if (!file) {
        *error = zip_error_text(zip_get_error(archive));
        return std::nullopt;
    }
    QByteArray bytes;
    std::array<char, chunk_size> buffer;
    for (;;) {
        const zip_int64_t read = zip_fread(file.get(), buffer.data(), buffer.size());
        if (read < 0) {
            *error = zip_error_text(zip_file_get_error(file.get()));
            return std::nullopt;
        }
        if (read == 0)
            return bytes;
        // Counts the bytes that really came out, not the size the archive declares, and does so
        // before appending, so `bytes` never grows past `limit`. An entry of exactly `limit` bytes
        // passes.
        if (std::uint64_t(bytes.size()) + std::uint64_t(read) > limit) {
            *too_large = true;
            return std::nullopt;
        }
        bytes.append(buffer.data(), qsizetype(read));
    }
}

bool is_drive_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The id names the program's folder: it must be one plain name of its own.
bool is_plain_folder_name(const QString& id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    // The check against 0x80 must come before the cast to char, which keeps only the low byte:
    // U+0141 would become 0x41, "A", and pass for a drive letter.
    if (id.size() >= 2 && id[1] == u':' && id[0].unicode() < 0x80 &&
        is_drive_letter(char(id[0].unicode())))
        return false;
    // Both kinds of slash are refused whatever the platform, and so are control characters, among
    // them the zero that would end a path early in a system call.
    for (const QChar c : id)
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The path an entry name stands for below the program's folder: a drive
// prefix and every empty, "." and ".." component are dropped, so that no name
// can lead out of it. `renamed` tells whether that changed where the name
// points, which "." and empty components never do.
struct SafePath {
    // Plain names from the outside in; none is empty, "." or "..", and none contains a separator.
    std::vector<std::string> components;
    bool renamed = false;

    std::string joined() const
    {
        std::string path;
        for (const std::string& component : components)
            path += (path.empty() ? "" : "/") + component;
        return path;
    }
};

// ".." is dropped, not resolved: "a/../b" becomes "a/b", not "b". "C:\x\y.txt" gives "x" and
// "y.txt"; both of these count as renamed. "./a//b" gives "a" and "b" and does not. A name such as
// "../" leaves no components at all, which callers must expect.
SafePath safe_path(const std::string& name)
{
    SafePath path;
    std::size_t start = 0;
    if (name.size() >= 2 && name[1] == ':' && is_drive_letter(name[0])) {
        start = 2;
        path.renamed = true;
    } else if (!name.empty() && is_separator(name[0])) {
        path.renamed = true;
    }
    std::string current;
    const auto flush = [&] {
        if (current == "..")
            path.renamed = true;
        else if (!current.empty() && current != ".")
            path.components.push_back(current);
        current.clear();
    };
    for (std::size_t i = start; i < name.size(); ++i) {
        if (is_separator(name[i]))
            flush();
        else
            current += name[i];
    }
    // The last component has no separator after it. If the name did end in one, `current` is empty
    // and nothing is added.
    flush();
    return path;
}

bool names_a_folder(const std::string& name)
{
    return !name.empty() && is_separator(name.back());
}

std::optional<std::string> entry_name(zip_t* archive, zip_uint64_t index)
{
    // With no flags libzip guesses the stored encoding and returns UTF-8, which
    // QString::fromStdString expects later. The pointer belongs to the archive, hence the copy.
    const char* name = zip_get_name(archive, index, 0);
    if (!name)
        return std::nullopt;
    return std::string(name);
}

// The index of the manifest that names the program's folder: the first file
// entry stored as "program.json", however its name is spelt. Later ones are
// skipped on extraction, so the folder's name and its manifest always agree.
struct ManifestSearch {
    std::optional<zip_uint64_t> index;
    QString unreadable; // set when an entry's name could not be read
};

// "./program.json" and "\program.json" both count, since safe_path reduces them to one component;
// "sub/program.json" has two and does not. An unreadable name ends the search only when it comes
// before the manifest; one after it is met by Extraction::extract.
ManifestSearch find_manifest(zip_t* archive, zip_uint64_t entries)
{
    for (zip_uint64_t index = 0; index < entries; ++index) {
        const std::optional<std::string> name = entry_name(archive, index);
        if (!name)
            return {std::nullopt, QStringLiteral("entry %1 has no readable name: %2")
                                      .arg(index)
                                      .arg(zip_error_text(zip_get_error(archive)))};
        if (names_a_folder(*name))
            continue;
        const SafePath path = safe_path(*name);
        if (path.components.size() == 1 && path.components.front() == manifest_name)
            return {index, {}};
    }
    return {};
}

bool is_unix_symlink(zip_t* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Failing to read the attributes only loses the note about the link: the entry is written as a
    // plain file either way.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    // On Unix the upper 16 bits hold the file mode. Attributes of 0xA1FF0000 shift down to 0xA1FF,
    // and masking with S_IFMT leaves 0xA000, which is S_IFLNK. Other systems put other things
    // there, so the origin is checked first.
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// How a step on the file system went for one entry.
enum class Step {
    done,
    unnameable, // the file system cannot hold the name: the entry is skipped
    occupied,   // something of another kind holds the path: the entry is skipped
    failed,     // anything else stops the extraction
};

Step step_for(int error)
{
    // Only errors that concern this one name or path let the extraction go on. ELOOP and ENOTDIR
    // are what opening with O_NOFOLLOW or O_DIRECTORY gives for a link or a file in the way,
    // EISDIR what opening a folder for writing gives. A full disk or missing permission lands in
    // the default and stops the run.
    switch (error) {
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
        return Step::unnameable;
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case EEXIST:
        return Step::occupied;
    default:
        return Step::failed;
    }
}

// Opens (creating it if need be) the folder the components name below
// `root`, one component at a time and never through a symbolic link.
Step open_folder(int root, const std::vector<std::string>& components, std::size_t count,
                 Fd* folder, int* error)
{
    Fd current;
    // Borrowed, never closed through this variable: first the caller's root, then whatever
    // `current` owns.
    int parent = root;
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = components[i].c_str();
        // EEXIST is no success yet, as the name may belong to a file or a link; the openat below
        // decides that.
        if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
            *error = errno;
            return step_for(*error);
        }
        Fd next(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            *error = errno;
            return step_for(*error);
        }
        // The swap leaves the former parent in `next`, which closes it at the end of this round,
        // so the number of open descriptors does not grow with the depth.
        current = std::move(next);
        parent = current.get();
    }
    // With `count` 0 nothing was opened. The caller gets a duplicate of the root, so that closing
    // its Fd leaves the root open for the entries that follow.
    if (current.get() < 0)
        current = Fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (current.get() < 0) {
        *error = errno;
        return Step::failed;
    }
    *folder = std::move(current);
    return Step::done;
}

// A write may take fewer bytes than asked, so it goes on from where the last one ended. After
// false, errno still holds the reason, and callers read it before anything else.
bool write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// What became of one file entry.
enum class Stored {
    yes,
    skipped, // a note says why
    stopped, // the outcome says why
};

// Unpacks one entry for each call of `extract` and remembers across calls what has been written
// and how much was inflated. The archive, root descriptor, limits and outcome are borrowed and
// must outlive it.
class Extraction
{
public:
    Extraction(zip_t* archive, int root, const ExtractionLimits& limits, DownloadOutcome* outcome)
        : archive_(archive)
        , root_(root)
        , limits_(limits)
        , outcome_(outcome)
    {
    }

    // False when the extraction stopped; the outcome says why.
    bool extract(zip_uint64_t index);

private:
    // Always returns false, so that `extract` can end with `return stop(...)`. Notes gathered
    // earlier stay in the outcome.
    bool stop(Result result, const QString& detail)
    {
        outcome_->result = result;
        outcome_->detail = detail;
        return false;
    }
    // Meant for `unnameable` and `occupied` only: any other step would be worded as a name the
    // file system cannot hold.
    void skip(const QString& name, Step step, int error);
    void note_if_renamed(const QString& shown, const SafePath& path, bool is_dir);
    Stored write_file(zip_uint64_t index, const QString& shown, int folder, const char* file_name);

    zip_t* archive_;
    int root_;
    const ExtractionLimits& limits_;
    DownloadOutcome* outcome_;
    // Inflated bytes of all file entries so far. The earlier reading of program.json to find the
    // id is not counted, only its extraction.
    std::uint64_t total_ = 0;
    // Paths of the files written so far: a later entry must not replace one,
    // least of all program.json. At most one per entry, so the entry limit
    // bounds it.
    std::unordered_set<std::string> written_;
};

void Extraction::skip(const QString& name, Step step, int error)
{
    const QString why = step == Step::occupied
                            ? QStringLiteral("something of another kind holds its path")
                            : QStringLiteral("the file system cannot hold its name");
    outcome_->notes << QStringLiteral("skipped \"%1\": %2 (%3)").arg(name, why, errno_text(error));
}

void Extraction::note_if_renamed(const QString& shown, const SafePath& path, bool is_dir)
{
    if (!path.renamed)
        return;
    const QString stored = QString::fromStdString(path.joined()) + (is_dir ? "/" : "");
    outcome_->notes << QStringLiteral("\"%1\" is stored as \"%2\"").arg(shown, stored);
}

// True means go on with the next entry, also when this one was skipped. The checks that need only
// the name come first, so an entry refused by them creates no folders.
bool Extraction::extract(zip_uint64_t index)
{
    const std::optional<std::string> name = entry_name(archive_, index);
    if (!name)
        return stop(Result::failed, QStringLiteral("entry %1 has no readable name: %2")
                                        .arg(index)
                                        .arg(zip_error_text(zip_get_error(archive_))));
    const QString shown = QString::fromStdString(*name);
    const bool is_dir = names_a_folder(*name);
    const SafePath path = safe_path(*name);
    if (path.components.empty()) {
        // A folder entry such as "./" stands for the program's folder itself, which exists
        // already, so only a file is worth a note.
        if (!is_dir)
            outcome_->notes << QStringLiteral("skipped \"%1\": its name leaves no path").arg(shown);
        return true;
    }
    // Each folder costs a step on the way to every entry below it.
    const std::size_t folders = is_dir ? path.components.size() : path.components.size() - 1;
    // "a/b/c.txt" and "a/b/" both need two folders: the last component of a file is not one.
    if (folders > limits_.max_folder_depth) {
        outcome_->notes << QStringLiteral("skipped \"%1\": deeper than %2 folders")
                               .arg(shown)
                               .arg(limits_.max_folder_depth);
        return true;
    }
    // The cleaned path is the key, so "a//b" and "a\b" both become "a/b" and the second is
    // skipped. Folder entries may repeat, as open_folder accepts a folder that is there already.
    const std::string joined = path.joined();
    if (!is_dir && written_.count(joined)) {
        outcome_->notes << QStringLiteral(
                               "skipped \"%1\": an earlier entry has the same path \"%2\"")
                               .arg(shown, QString::fromStdString(joined));
        return true;
    }

    // Must stay open until write_file returns, which creates the file, and on failure removes it,
    // relative to this descriptor.
    Fd folder;
    int error = 0;
    Step step = open_folder(root_, path.components, folders, &folder, &error);
    if (step == Step::failed)
        return stop(
            Result::failed,
            QStringLiteral("cannot create a folder for \"%1\": %2").arg(shown, errno_text(error)));
    if (step != Step::done) {
        skip(shown, step, error);
        return true;
    }
    if (is_dir) {
        note_if_renamed(shown, path, true);
        return true;
    }

    // A link in the archive could point anywhere: its target is kept as text.
    if (is_unix_symlink(archive_, index))
        outcome_->notes << QStringLiteral(
                               "\"%1\" is a symbolic link in the archive: written as a plain file "
                               "holding its target")
                               .arg(shown);
    const Stored stored = write_file(index, shown, folder.get(), path.components.back().c_str());
    if (stored == Stored::stopped)
        return false;
    // Recorded only once the file is complete, so an entry that was skipped does not keep a later
    // one of the same path from being tried.
    if (stored == Stored::yes) {
        written_.insert(joined);
        note_if_renamed(shown, path, false);
    }
    return true;
}

// Inflates the entry straight into its file. On `stopped` the outcome is filled in already; on
// `skipped` a note has been added and no file was opened.
Stored Extraction::write_file(zip_uint64_t index, const QString& shown, int folder,
                              const char* file_name)
{
    const auto stopped = [&](Result result, const QString& detail) {
        stop(result, detail);
        return Stored::stopped;
    };
    Entry entry(zip_fopen_index(archive_, index, 0));
    if (!entry)
        return stopped(Result::failed, QStringLiteral("cannot read \"%1\": %2")
                                           .arg(shown, zip_error_text(zip_get_error(archive_))));
    // O_NOFOLLOW makes a link at this name fail with ELOOP, which counts as occupied, instead of
    // writing to its target.
    Fd out(
        ::openat(folder, file_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0) {
        // Saved at once, since later calls may change errno.
        const int error = errno;
        const Step step = step_for(error);
        if (step == Step::failed)
            return stopped(
                Result::failed,
                QStringLiteral("cannot create \"%1\": %2").arg(shown, errno_text(error)));
        skip(shown, step, error);
        return Stored::skipped;
    }
    // A file left half written would pass for the program's own.
    const auto abandon = [&](Result result, const QString& detail) {
        // Closes the file before its name is removed.
        out = Fd();
        ::unlinkat(folder, file_name, 0);
        return stopped(result, detail);
    };
    std::array<char, chunk_size> buffer;
    std::uint64_t inflated = 0;
    for (;;) {
        const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
        // A wrong checksum shows only at the end of the entry, when its bytes are on disk already;
        // that is why damage has to remove the file.
        if (read < 0)
            return abandon(Result::failed,
                           QStringLiteral("\"%1\" is damaged: %2")
                               .arg(shown, zip_error_text(zip_file_get_error(entry.get()))));
        if (read == 0)
            break;
        // Both counters move before the chunk is written, so the chunk that crosses a limit never
        // reaches the disk. Reaching a limit exactly is allowed.
        inflated += std::uint64_t(read);
        total_ += std::uint64_t(read);
        if (inflated > limits_.max_entry_bytes)
            return abandon(Result::too_large, QStringLiteral("\"%1\" inflates beyond %2 bytes")
                                                  .arg(shown)
                                                  .arg(limits_.max_entry_bytes));
        if (total_ > limits_.max_total_bytes)
            return abandon(
                Result::too_large,
                QStringLiteral("the archive inflates beyond %1 bytes in total (at \"%2\")")
                    .arg(limits_.max_total_bytes)
                    .arg(shown));
        if (!write_all(out.get(), buffer.data(), std::size_t(read))) {
            // Taken before `abandon` closes and unlinks, either of which may overwrite errno.
            const int error = errno;
            return abandon(Result::failed,
                           QStringLiteral("cannot write \"%1\": %2").arg(shown, errno_text(error)));
        }
    }
    // Some file systems report a failed write only on closing, so the result counts here. The
    // descriptor is released first, or the destructor would close the same number a second time.
    if (::close(out.release()) != 0) {
        const int error = errno;
        ::unlinkat(folder, file_name, 0);
        return stopped(Result::failed,
                       QStringLiteral("cannot write \"%1\": %2").arg(shown, errno_text(error)));
    }
    return Stored::yes;
}

} // namespace

DownloadOutcome extract_downloaded_program(const Json& result, const QString& target_parent,
                                           const ExtractionLimits& limits, TaskControl* control)
{
    if (!result.is_string())
        return refused(Result::nothing_written, QStringLiteral("the reply holds no archive text"));
    const std::optional<QByteArray> bytes =
        decode_base64_text(result.get_ref<const std::string&>());
    if (!bytes)
        return refused(Result::nothing_written, QStringLiteral("the reply is not Base64"));

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which it reads in place without a copy: `bytes`
    // must outlive `archive`, and does, being declared before it.
    zip_source_t* source =
        zip_source_buffer_create(bytes->constData(), zip_uint64_t(bytes->size()), 0, &error);
    if (!source) {
        const QString why = zip_error_text(&error);
        zip_error_fini(&error);
        return refused(Result::nothing_written, QStringLiteral("cannot read the archive: ") + why);
    }
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // Only a successful open passes the source to the archive; after a failure it is still
        // ours to free.
        zip_source_free(source);
        const QString why = zip_error_text(&error);
        zip_error_fini(&error);
        return refused(Result::nothing_written, QStringLiteral("not a ZIP archive: ") + why);
    }
    zip_error_fini(&error);

    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    if (entries < 0)
        return refused(Result::nothing_written, QStringLiteral("the archive lists no entries"));
    // Checked before anything walks the entries, so it bounds the manifest search as well as the
    // extraction.
    if (std::uint64_t(entries) > limits.max_entries)
        return refused(Result::too_large,
                       QStringLiteral("the archive holds %1 entries, more than %2")
                           .arg(entries)
                           .arg(limits.max_entries));

    const ManifestSearch search = find_manifest(archive.get(), zip_uint64_t(entries));
    if (!search.unreadable.isEmpty())
        return refused(Result::nothing_written, search.unreadable);
    if (!search.index)
        return refused(Result::nothing_written, QStringLiteral("the archive has no program.json"));
    bool too_large = false;
    QString why;
    // The manifest is unpacked again later like any other file, under `max_entry_bytes`. Taking
    // the smaller limit here keeps one that is too big for that from being found out only after
    // the folder exists.
    const std::optional<QByteArray> manifest_bytes = read_whole_entry(
        archive.get(), *search.index, std::min(limits.max_manifest_bytes, limits.max_entry_bytes),
        &too_large, &why);
    // Asked before `manifest_bytes`, which is empty in this case too; the other order would call a
    // large manifest damaged, with no reason given.
    if (too_large)
        return refused(Result::too_large,
                       QStringLiteral("program.json is larger than %1 bytes")
                           .arg(std::min(limits.max_manifest_bytes, limits.max_entry_bytes)));
    if (!manifest_bytes)
        return refused(Result::nothing_written, QStringLiteral("program.json is damaged: ") + why);
    const std::optional<std::string> manifest_text = manifest_as_utf8(*manifest_bytes, &why);
    if (!manifest_text)
        return refused(Result::not_json, why);
    Json manifest;
    try {
        manifest = json_frame::parse_message(QByteArray::fromStdString(*manifest_text));
    } catch (const std::exception& e) {
        return refused(Result::not_json, QString::fromUtf8(e.what()));
    }

    const auto id_member = manifest.is_object() ? manifest.find("id") : manifest.end();
    if (!manifest.is_object() || id_member == manifest.end())
        return refused(Result::nothing_written, QStringLiteral("program.json names no id"));
    if (!id_member->is_string())
        return refused(Result::nothing_written, QStringLiteral("the program's id is not a text"));
    const QString id = QString::fromStdString(id_member->get<std::string>());
    // Must pass before the id is joined to the parent's path: an id of ".." or "a/b" would name a
    // folder elsewhere.
    if (!is_plain_folder_name(id))
        return refused(
            Result::nothing_written,
            QStringLiteral("the program's id \"%1\" is not a plain folder name").arg(id));

    QDir parent(target_parent);
    const QString folder = parent.filePath(id);
    const QFileInfo existing(folder);
    // `exists` follows links and is false for one whose target is missing, so links are asked
    // about separately.
    if (existing.exists() || existing.isSymLink())
        return refused(Result::nothing_written, QStringLiteral("%1 exists already").arg(folder));
    // One new folder only: a missing parent is the caller's mistake, and a
    // folder that appeared meanwhile is left alone.
    if (!parent.mkdir(id))
        return refused(Result::nothing_written, QStringLiteral("cannot create %1").arg(folder));

    DownloadOutcome outcome;
    // Holds unless something below overwrites it. From here on `folder` is set in each outcome,
    // failed and cancelled ones included, because the folder is on disk by now.
    outcome.result = Result::written;
    outcome.folder = folder;
    // Entries are opened relative to this descriptor and not by path, so they stay in this folder
    // even if it is renamed meanwhile.
    const Fd root(::open(QFile::encodeName(folder).constData(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root.get() < 0) {
        outcome.result = Result::failed;
        outcome.detail = QStringLiteral("cannot open %1: %2").arg(folder, errno_text(errno));
        return outcome;
    }
    Extraction extraction(archive.get(), root.get(), limits, &outcome);
    for (zip_uint64_t index = 0; index < zip_uint64_t(entries); ++index) {
        if (control) {
            // Asked between entries only: one that has begun is finished first, and what is
            // written so far stays.
            if (control->cancelled()) {
                outcome.result = Result::cancelled;
                outcome.detail =
                    QStringLiteral("cancelled after %1 of %2 entries").arg(index).arg(entries);
                break;
            }
            // The share of entries done before this one: with 8 entries, index 3 gives 37 and the
            // last gives 87, so 100 is not reported here. With no entries the loop does not run,
            // so nothing is divided by zero.
            control->set_percent(int(index * 100 / zip_uint64_t(entries)));
        }
        // `extract` has put the reason into `outcome` already.
        if (!extraction.extract(index))
            break;
    }
    return outcome;
}
