/*
 * Computes the preferences file's path afresh on each call, from the environment and the
 * application name, without creating the folder.
 */
#include "preferences_location.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace preferences_location
{

QString data_folder()
{
    QString base = qEnvironmentVariable("APPDATA");
    // An APPDATA that is set but empty counts as unset.
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(application_name);
}

QString preferences_path()
{
    const QString file =
        QString(application_name).replace(QRegularExpression(QStringLiteral("\\s+")), "_") +
        QStringLiteral(".json");
    return QDir(data_folder()).filePath(file);
}

} // namespace preferences_location
