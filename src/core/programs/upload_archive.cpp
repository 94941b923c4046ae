#include "upload_archive.h"

#include "programs/ignore_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <list>
#include <zip.h>

namespace
{

// ZIP keeps local times from 1980 on.
time_t zip_time(const QDateTime& modified)
{
    static const QDateTime earliest(QDate(1980, 1, 1), QTime(0, 0));
    return (modified < earliest ? earliest : modified).toSecsSinceEpoch();
}

class ArchiveWriter
{
public:
    ArchiveWriter()
    {
        zip_error_t error;
        zip_error_init(&error);
        source = zip_source_buffer_create(nullptr, 0, 0, &error);
        if (source)
            archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
        if (archive)
            zip_source_keep(source); // the finished bytes are read from it after closing
        else
            failure = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
    }
    ~ArchiveWriter()
    {
        if (archive)
            zip_discard(archive);
        if (source)
            zip_source_free(source);
    }

    bool add_folder(const QString& name, const QDateTime& modified)
    {
        const zip_int64_t index = zip_dir_add(archive, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        return index >= 0 && set_time(index, modified) && check(true);
    }

    bool add_file(const QString& name, QByteArray bytes, const QDateTime& modified)
    {
        // libzip reads the data when the archive is closed; it stays here till then.
        const QByteArray& kept = contents.emplace_back(std::move(bytes));
        zip_source_t* data =
            zip_source_buffer(archive, kept.constData(), zip_uint64_t(kept.size()), 0);
        if (!data)
            return check(false);
        const zip_int64_t index =
            zip_file_add(archive, name.toUtf8().constData(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(data);
            return check(false);
        }
        // Level 6: zlib's own default, the usual trade of time for size.
        return zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) == 0 &&
               set_time(index, modified) && check(true);
    }

    std::optional<QByteArray> finish()
    {
        if (zip_close(archive) != 0)
            return check(false), std::nullopt;
        archive = nullptr;
        contents.clear();
        QByteArray bytes;
        if (zip_source_open(source) != 0)
            return std::nullopt;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_source_stat(source, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            if (zip_source_read(source, bytes.data(), stat.size) != zip_int64_t(stat.size))
                bytes.clear();
        }
        zip_source_close(source);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    }

    QString failure;

private:
    bool set_time(zip_int64_t index, const QDateTime& modified)
    {
        return zip_file_set_mtime(archive, zip_uint64_t(index), zip_time(modified), 0) == 0;
    }
    bool check(bool ok)
    {
        if (!ok && failure.isEmpty() && archive)
            failure = QString::fromUtf8(zip_strerror(archive));
        return ok;
    }

    zip_source_t* source = nullptr;
    zip* archive = nullptr;
    std::list<QByteArray> contents;
};

struct Walk {
    QDir root;
    const IgnoreRules& rules;
    const std::shared_ptr<spdlog::logger>& logger;
    ArchiveWriter writer;
    QString error;

    // `relative` is "" for the program folder itself, else "lib/util".
    bool visit(const QString& relative)
    {
        const QDir here(relative.isEmpty() ? root.path() : root.filePath(relative));
        const QString walk_path =
            relative.isEmpty() ? QStringLiteral(".") : QStringLiteral("./") + relative;
        const QString entry_name = relative.isEmpty() ? QStringLiteral("./") : relative + '/';

        // Listed as the file system gives them; links to folders are not followed.
        const QFileInfoList folders = here.entryInfoList(
            QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
        // System: broken links are listed too, and stop the upload like any
        // file that cannot be read.
        const QFileInfoList files =
            here.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);

        if (rules.ignores_folder(entry_name)) {
            logger->debug("Skipping dir: {}", walk_path.toStdString());
        } else {
            if (!writer.add_folder(entry_name, QFileInfo(here.path()).lastModified()))
                return fail(entry_name);
            for (const QFileInfo& file : files) {
                const QString file_walk_path = walk_path + '/' + file.fileName();
                if (rules.ignores_file(file.fileName())) {
                    logger->debug("Skipping file: {}", file.fileName().toStdString());
                    continue;
                }
                if (!file.isSymLink() && !file.isFile()) {
                    // A pipe or device would block the read or never end.
                    logger->debug("Skipping special file: {}", file_walk_path.toStdString());
                    continue;
                }
                logger->debug("Adding {}", file_walk_path.toStdString());
                QFile input(file.filePath());
                if (!input.open(QIODevice::ReadOnly)) {
                    error = QStringLiteral("%1: %2").arg(file.filePath(), input.errorString());
                    return false;
                }
                QByteArray bytes = input.readAll();
                if (input.error() != QFileDevice::NoError) {
                    error = QStringLiteral("%1: %2").arg(file.filePath(), input.errorString());
                    return false;
                }
                const QString name =
                    relative.isEmpty() ? file.fileName() : relative + '/' + file.fileName();
                if (!writer.add_file(name, std::move(bytes), file.lastModified()))
                    return fail(name);
            }
        }
        for (const QFileInfo& folder : folders) {
            if (!visit(relative.isEmpty() ? folder.fileName() : relative + '/' + folder.fileName()))
                return false;
        }
        return true;
    }

    bool fail(const QString& entry)
    {
        error = QStringLiteral("%1: %2").arg(entry, writer.failure);
        return false;
    }
};

} // namespace

UploadArchive build_upload_archive(const QString& folder, const IgnoreRules& rules,
                                   const std::shared_ptr<spdlog::logger>& logger)
{
    Walk walk{QDir(folder), rules, logger, {}, {}};
    if (!walk.writer.failure.isEmpty())
        return {{}, walk.writer.failure};
    if (!QFileInfo(folder).isDir())
        return {{}, QStringLiteral("%1: not a folder").arg(folder)};
    if (!walk.visit(QString()))
        return {{}, walk.error};
    auto bytes = walk.writer.finish();
    if (!bytes)
        return {{},
                QStringLiteral("the archive could not be finished: %1").arg(walk.writer.failure)};
    return {std::move(*bytes), {}};
}
