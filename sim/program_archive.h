#pragma once

#include "demo_data.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

// The file that holds a program's code inside its archive, by provider.
std::string script_file_name(const std::string& provider);

// A ZIP archive (DEFLATE) of the program: program.json and its script file.
QByteArray make_program_archive(const DemoProgram& program);

// The program that an uploaded archive describes: program.json gives the id (at
// the top or under ".metadata"), name and provider; the script file its code.
// nullopt with the reason in `error` when the archive is unusable.
std::optional<DemoProgram> read_program_archive(const QByteArray& archive, QString* error);
