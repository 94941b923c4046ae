#include "fuzz_support.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdlib>
#include <filesystem>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <system_error>

namespace fuzz
{

void start_qt()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives as long as the process
}

std::shared_ptr<spdlog::logger> quiet_logger(const char* name)
{
    if (auto existing = spdlog::get(name))
        return existing;
    auto logger =
        std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::trace);
    spdlog::register_logger(logger);
    return logger;
}

void quiet_loggers(std::initializer_list<const char*> names)
{
    for (const char* name : names)
        quiet_logger(name);
}

QByteArray bytes_of(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

ScratchFolder::ScratchFolder()
    : root(dir.path())
{
    if (!dir.isValid())
        std::abort(); // nothing can be fuzzed without it
}

void ScratchFolder::clear() const
{
    // By bytes, not through QDir: a name that is not UTF-8 would not be found
    // again, and what it left would spoil every later input.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(QFile::encodeName(root).toStdString(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

bool ScratchFolder::write(const QString& name, const QByteArray& bytes) const
{
    QFile file(QDir(root).filePath(name));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace fuzz
