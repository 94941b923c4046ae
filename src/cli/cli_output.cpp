/*
 * Writes results through stdio's buffer and messages straight to standard error. A failed write or
 * flush marks standard output closed, calls on_closed once and drops later output, while messages
 * still go out.
 */
#include "cli_output.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

CliOutput::CliOutput(bool json, bool verbose)
    : json(json)
    , verbose(verbose)
    , stderr_is_terminal(isatty(STDERR_FILENO) == 1)
{
}

void CliOutput::line(const QString& text)
{
    write(text.toStdString() + '\n');
}

void CliOutput::document(const Json& value)
{
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
    write(value.dump(2, ' ', false, Json::error_handler_t::replace) + '\n');
}

void CliOutput::json_line(const Json& value)
{
    write(value.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n');
}

void CliOutput::write(const std::string& bytes)
{
    if (pipe_closed)
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
        // Set before the callback, so output attempted from within it is dropped.
        pipe_closed = true;
        if (on_closed)
            on_closed();
    }
}

void CliOutput::flush()
{
    if (!pipe_closed && std::fflush(stdout) != 0) {
        pipe_closed = true;
        if (on_closed)
            on_closed();
    }
}

void CliOutput::error(const QString& text) const
{
    std::fprintf(stderr, "orvanectl: %s\n", text.toUtf8().constData());
}

void CliOutput::note(const QString& text) const
{
    if (verbose)
        error(text);
}

void CliOutput::progress(const QString& text) const
{
    // Returns to the line's start and erases what a longer earlier text left behind.
    if (stderr_is_terminal)
        std::fprintf(stderr, "\r%s\033[K", text.toUtf8().constData());
}
