#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString resource_path(const QString& relative_path)
{
    // A build keeps its resources beside the executable; an installed client finds
    // them in its data folder, located relative to bin so that any prefix works.
    const QDir executable_dir(QCoreApplication::applicationDirPath());
    const QString beside_executable = executable_dir.filePath(relative_path);
    if (QFileInfo::exists(beside_executable))
        return beside_executable;
    const QString installed = QDir::cleanPath(
        executable_dir.filePath(QStringLiteral(ORVANE_INSTALLED_DATA_DIR "/") + relative_path));
    if (QFileInfo::exists(installed))
        return installed;
    return QDir::current().filePath(relative_path);
}
