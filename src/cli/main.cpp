// orvanectl: the controller from scripts and pipelines, on the window's core.
#include "cli_options.h"
#include "cli_run.h"
#include "commands.h"
#include "logging.h"

#include <QCoreApplication>
#include <csignal>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace
{

// The core's loggers write to standard error: only with --verbose, and then
// everything down to debug.
void set_log_level(bool verbose)
{
    const auto level = verbose ? spdlog::level::debug : spdlog::level::off;
    for (const char* name : {"orvanectl", "OrvaneClient", "LogTail", "MessageRouter"}) {
        const auto logger = logging::named_logger(name);
        logger->set_level(level);
        for (const auto& sink : logger->sinks())
            sink->set_level(level);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    // A reader that goes away is seen as a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    ParsedArguments parsed = parse_arguments(argc, argv);
    if (!parsed.options)
        return parsed.exit_code;

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvanectl"));
    set_log_level(parsed.options->verbose);
    CliRun run(std::move(*parsed.options));
    commands::start(run);
    return run.exec();
}
