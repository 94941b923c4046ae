#pragma once

// What every fuzz target needs around the code it feeds: a Qt application
// object, loggers that format every line but print none, and a scratch folder
// that is emptied after each input.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <spdlog/logger.h>

namespace fuzz
{

// Creates the one QCoreApplication of the process, once.
void start_qt();

// Registers the named loggers before the code under test asks for them, at
// the most verbose level (so every line is still formatted) and writing nowhere.
void quiet_loggers(std::initializer_list<const char*> names);

// A quiet logger of the target's own.
std::shared_ptr<spdlog::logger> quiet_logger(const char* name);

QByteArray bytes_of(const std::uint8_t* data, std::size_t size);

// A private temporary folder, removed at exit.
class ScratchFolder
{
public:
    ScratchFolder();
    const QString& path() const { return root; }
    // Removes everything inside, so that no input sees what another left.
    void clear() const;
    // Writes `bytes` to `name` inside; false when it could not.
    bool write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir;
    QString root;
};

} // namespace fuzz
