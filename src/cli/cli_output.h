#pragma once

#include "json.h"

#include <QString>
#include <functional>

// orvanectl's standard output and error. Results go to standard output, as
// text or JSON; problems and progress to standard error. A reader that goes
// away (`| head`) ends the run quietly through `on_closed`.
class CliOutput
{
public:
    CliOutput(bool json, bool verbose);

    const bool json;
    const bool verbose;
    std::function<void()> on_closed;

    // One line of text.
    void line(const QString& text);
    // The command's one JSON document, indented.
    void document(const Json& value);
    // One line of a stream of JSON documents (JSON Lines).
    void json_line(const Json& value);
    // Lines of a stream are written in batches; this hands them on.
    void flush();

    // "orvanectl: TEXT" on standard error.
    void error(const QString& text) const;
    // The same, with --verbose only.
    void note(const QString& text) const;
    // Progress on standard error, only when it is a terminal.
    void progress(const QString& text) const;
    bool closed() const { return pipe_closed; }

private:
    void write(const std::string& bytes);

    bool pipe_closed = false;
    bool stderr_is_terminal;
};
