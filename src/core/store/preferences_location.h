#pragma once

#include <QString>

// Where the window and the command line keep the one preferences file they
// share: "Orvane Client/Orvane_Client.json" under APPDATA when that is set,
// else under the user's data folder (~/.local/share).
namespace preferences_location
{

inline const QString application_name = QStringLiteral("Orvane Client");

QString data_folder();
QString preferences_path();

} // namespace preferences_location
