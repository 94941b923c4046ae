// One line of the controller's log tail, decoded as the tail worker decodes
// it and turned into HTML for the log window.
#include "fuzz_support.h"
#include "logs/ansi_html.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(fuzz::bytes_of(data, size));
    const QString html = ansi_to_html(line);
    // The line's own text never opens a tag of its own.
    if (html.count(QLatin1Char('<')) != html.count(QLatin1Char('>')))
        std::abort();
    return 0;
}
