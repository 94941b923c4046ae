#include "password_key.h"

#include "fernet.h"
#include "logging.h"
#include "settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

namespace password_key
{

namespace
{

// A key is 44 characters; room for a line break and a little more, no more:
// the file is read whole.
constexpr qsizetype max_key_file_bytes = 256;

// Tries at most this often to read a file that another client is making
// meanwhile, or to make one after setting a bad one aside.
constexpr int attempts = 4;

std::shared_ptr<spdlog::logger> key_log()
{
    return logging::named_logger("Preferences");
}

QString system_error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The per-user key as this process found or made it.
struct KeyFileState {
    std::mutex mutex;
    QString path;
    bool tried = false;
    std::optional<QByteArray> key;
};

KeyFileState& state()
{
    static KeyFileState instance;
    return instance;
}

enum class ReadResult { key, missing, unusable, failed };

// Reads the key from `path` without following a link, without waiting on a
// pipe and never more than a key's size.
ReadResult read_key(const QString& path, QByteArray* key, QString* problem)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        *problem = QStringLiteral("cannot be opened (%1)").arg(system_error());
        if (error == ENOENT)
            return ReadResult::missing;
        // A link (ELOOP), a socket (ENXIO) or another user's file: never this client's key.
        return error == ELOOP || error == ENXIO || error == EACCES || error == EPERM
                   ? ReadResult::unusable
                   : ReadResult::failed;
    }
    const auto close_fd = qScopeGuard([fd] { ::close(fd); });
    struct stat info {
    };
    if (::fstat(fd, &info) != 0) {
        *problem = QStringLiteral("cannot be read (%1)").arg(system_error());
        return ReadResult::failed;
    }
    if (!S_ISREG(info.st_mode)) {
        *problem = QStringLiteral("is not a regular file");
        return ReadResult::unusable;
    }
    if (info.st_uid != ::geteuid()) {
        *problem = QStringLiteral("is owned by another user");
        return ReadResult::unusable;
    }
    QByteArray content(max_key_file_bytes + 1, Qt::Uninitialized);
    qsizetype size = 0;
    while (size < content.size()) {
        const ssize_t got = ::read(fd, content.data() + size, size_t(content.size() - size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *problem = QStringLiteral("cannot be read (%1)").arg(system_error());
            return ReadResult::failed;
        }
        if (got == 0)
            break;
        size += got;
    }
    const auto wipe = qScopeGuard([&content] { OPENSSL_cleanse(content.data(), content.size()); });
    if (size > max_key_file_bytes) {
        *problem = QStringLiteral("is larger than a key");
        return ReadResult::unusable;
    }
    const QByteArray text = content.left(size).trimmed();
    if (!fernet::is_valid_key(text)) {
        *problem = QStringLiteral("does not hold a key");
        return ReadResult::unusable;
    }
    if (info.st_mode & 077) {
        key_log()->warn("The password key {} was readable by others; it is now readable by its "
                        "owner only",
                        path.toStdString());
        ::fchmod(fd, S_IRUSR | S_IWUSR);
    }
    *key = text;
    return ReadResult::key;
}

// Renames a file that cannot serve as the key out of the way, so that a new
// key can be made and the old file is still there to look at.
bool set_aside(const QString& path, const QString& problem)
{
    const QString stem =
        path + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    QString kept = stem;
    for (int n = 2; QFileInfo::exists(kept) || QFileInfo(kept).isSymLink(); ++n)
        kept = stem + '-' + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) != 0)
        return false;
    key_log()->critical("The password key {} {}; it is kept as {} and a new key is made: "
                        "passwords saved under the old one must be typed again",
                        path.toStdString(), problem.toStdString(), kept.toStdString());
    return true;
}

enum class MakeResult { made, exists, failed };

// Makes a fresh key and links it into place whole, readable by the user alone:
// no reader ever sees a partly written key, and a key another client made at
// the same moment is never replaced.
MakeResult make_key(const QString& path, QByteArray* key, QString* problem)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath())) {
        *problem = QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
        return MakeResult::failed;
    }
    QByteArray raw(32, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), int(raw.size())) != 1) {
        *problem = QStringLiteral("no random bytes could be drawn");
        return MakeResult::failed;
    }
    const QByteArray fresh = raw.toBase64(QByteArray::Base64UrlEncoding);
    OPENSSL_cleanse(raw.data(), raw.size());

    QByteArray temporary = QFile::encodeName(path) + ".new-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (fd < 0) {
        *problem = system_error();
        return MakeResult::failed;
    }
    const auto remove_temporary = qScopeGuard([&temporary] { ::unlink(temporary.constData()); });
    const QByteArray line = fresh + '\n';
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (qsizetype done = 0; written && done < line.size();) {
        const ssize_t put = ::write(fd, line.constData() + done, size_t(line.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        written = put > 0;
        done += written ? put : 0;
    }
    written = written && ::fsync(fd) == 0;
    if (!written)
        *problem = system_error();
    ::close(fd);
    if (!written)
        return MakeResult::failed;
    if (::link(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        if (errno == EEXIST)
            return MakeResult::exists;
        *problem = system_error();
        return MakeResult::failed;
    }
    *key = fresh;
    return MakeResult::made;
}

} // namespace

QString key_file_beside(const QString& preferences_path)
{
    return preferences_path + QStringLiteral(".key");
}

void use_key_file(const QString& path)
{
    KeyFileState& keys = state();
    std::lock_guard lock(keys.mutex);
    if (keys.path == path)
        return;
    keys.path = path;
    keys.tried = false;
    keys.key.reset();
}

std::optional<QByteArray> load_or_create(const QString& path, QString* problem)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        QByteArray key;
        QString why;
        switch (read_key(path, &key, &why)) {
        case ReadResult::key:
            return key;
        case ReadResult::failed:
            *problem = QStringLiteral("%1 %2").arg(path, why);
            return std::nullopt;
        case ReadResult::unusable:
            if (!set_aside(path, why)) {
                *problem = QStringLiteral("%1 %2 and cannot be moved aside (%3)")
                               .arg(path, why, system_error());
                return std::nullopt;
            }
            [[fallthrough]];
        case ReadResult::missing:
            switch (make_key(path, &key, &why)) {
            case MakeResult::made:
                key_log()->info("Made the password key {}", path.toStdString());
                return key;
            case MakeResult::exists:
                continue; // another client made it meanwhile: read theirs
            case MakeResult::failed:
                *problem = QStringLiteral("cannot make %1 (%2)").arg(path, why);
                return std::nullopt;
            }
        }
    }
    *problem = QStringLiteral("%1 keeps changing while it is read").arg(path);
    return std::nullopt;
}

Keys current()
{
    if (settings::encryption_key_is_set()) {
        const QByteArray key = settings::encryption_key();
        return Keys{key, {key}};
    }
    const QByteArray built_in(settings::default_encryption_key);
    KeyFileState& keys = state();
    std::lock_guard lock(keys.mutex);
    if (keys.path.isEmpty())
        return Keys{built_in, {built_in}};
    if (!keys.tried) {
        keys.tried = true;
        QString problem;
        keys.key = load_or_create(keys.path, &problem);
        if (!keys.key)
            key_log()->critical("No password key: {}; passwords typed now are not saved",
                                problem.toStdString());
    }
    if (!keys.key)
        return Keys{std::nullopt, {built_in}};
    return Keys{keys.key, {*keys.key, built_in}};
}

} // namespace password_key
