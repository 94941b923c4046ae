#pragma once

#include <QString>

// A file or folder shipped with the application: beside the executable,
// else in the installed data folder, else in the current working directory.
QString resource_path(const QString& relative_path);
