#pragma once

// The two preference records that the kill test and its saver program write in
// turn. Both build them from the same parameters, so each side knows the other's.

#include "store/datastore.h"

#include <QString>
#include <memory>

namespace preferences_kill
{

// A record of about `kilobytes` KiB once saved; `tag` makes the two records differ
// in every line, so that a file mixing both can never pass for either.
inline Preferences make_record(char tag, int kilobytes)
{
    Preferences record;
    for (int i = 0; i < 16; ++i) {
        auto controller =
            std::make_shared<OrvaneController>(QStringLiteral("192.0.2.%1").arg(i + 1));
        controller->username = QStringLiteral("%1-engineer-%2").arg(QChar(tag)).arg(i);
        record.controllers.push_back(controller);
    }
    record.last_controller = record.controllers.back();
    record.program_path = QStringLiteral("/home/engineer/programs/%1").arg(QChar(tag));
    // Lines of about 100 bytes in the saved, indented file.
    const int lines = kilobytes * 1024 / 100;
    const QString padding(64, QChar(tag));
    for (int i = 0; i < lines; ++i)
        record.command_list
            << QStringLiteral("%1 command %2 %3").arg(QChar(tag)).arg(i).arg(padding);
    return record;
}

} // namespace preferences_kill
