// The listings, a device's descriptor and a hand-written request.
#include "cli_run.h"
#include "commands.h"
#include "devices/descriptor_payload.h"
#include "devices/device_listing.h"
#include "discovered/discovered_listing.h"
#include "exit_code.h"
#include "one_line_text.h"
#include "program_lookup.h"
#include "text_table.h"

#include <QFile>
#include <iostream>
#include <iterator>
#include <unistd.h>

namespace
{

// Stands in for the test of what is already known when a reply is turned into entries: it says no
// to each id, so nothing is held back as known.
const auto nothing_known = [](const QString&) { return false; };

// Gives UTF-8, the encoding the JSON library expects in its strings.
std::string text(const QString& value)
{
    return value.toStdString();
}

QString yes_no(bool value, const char* yes, const char* no)
{
    return QString::fromLatin1(value ? yes : no);
}

// The callers put the headings in as the first row, so an empty listing still prints its heading
// line.
void print_rows(CliRun& run, const std::vector<QStringList>& rows)
{
    for (const QString& line : text_table(rows))
        run.out.line(line);
}

// Unreadable entries are told as notes and do not fail the run: the readable ones are still listed
// and the exit status stays done.
void note_rejected(CliRun& run, const std::vector<std::string>& rejected)
{
    for (const std::string& entry : rejected)
        run.out.note(
            QStringLiteral("an entry was unreadable: %1").arg(QString::fromStdString(entry)));
}

} // namespace

namespace commands
{

// Works in two steps, each a callback: the session opens, then list_programs hands over the
// entries. The callbacks hold the run by reference, so it must outlive them; main keeps it until
// exec() returns.
void programs(CliRun& run)
{
    run.open_session([&run] {
        list_programs(run, [&run](std::vector<ProgramEntry> programs) {
            if (run.out.json) {
                // Starts as an array, because a plain Json is null: with no programs a script then
                // reads [] and can loop over it as usual.
                Json list = Json::array();
                for (const ProgramEntry& program : programs)
                    list.push_back({{"id", text(program.id)},
                                    {"name", text(program.name)},
                                    {"state", text(program.state)},
                                    {"attached", program.attached},
                                    {"disabled", program.disabled},
                                    {"description", text(program.description)},
                                    {"provider", text(program.provider)},
                                    {"scope", text(program.scope)}});
                run.out.document(list);
            } else {
                std::vector<QStringList> rows{{"ID", "STATE", "FLAGS", "NAME"}};
                for (const ProgramEntry& program : programs) {
                    // A program both attached and disabled shows "attached,disabled"; one with
                    // neither shows "-", so the column is not left blank.
                    QStringList flags;
                    if (program.attached)
                        flags << QStringLiteral("attached");
                    if (program.disabled)
                        flags << QStringLiteral("disabled");
                    rows.push_back({program.id, program.state,
                                    flags.isEmpty() ? QStringLiteral("-") : flags.join(','),
                                    program.name});
                }
                print_rows(run, rows);
            }
            run.finish(exit_code::done);
        });
    });
}

// Asks for the listing and prints it from the reply. The finish comes last in the callback, after
// the output, on both the JSON and the table path.
void devices(CliRun& run)
{
    run.open_session([&run] {
        run.ask(ControllerSession::devices_request(), [&run](const Json& reply) {
            // Null when the reply holds no listing. That ends the run as refused, whereas a
            // listing with no entries is a normal, empty result.
            const Json* listing = ControllerSession::devices_listing(reply);
            if (!listing) {
                run.finish(exit_code::refused, QStringLiteral("no device listing in the reply"));
                return;
            }
            std::vector<std::string> rejected;
            const auto devices = new_device_entries(*listing, nothing_known, &rejected);
            note_rejected(run, rejected);
            if (run.out.json) {
                Json list = Json::array();
                for (const DeviceEntry& device : devices)
                    list.push_back({{"id", text(device.instance_id)},
                                    {"driver", text(device.driver_id)},
                                    {"name", text(device.name)},
                                    {"online", device.online},
                                    {"description", text(device.description)}});
                run.out.document(list);
            } else {
                std::vector<QStringList> rows{{"ID", "STATE", "DRIVER", "NAME"}};
                for (const DeviceEntry& device : devices)
                    rows.push_back({device.instance_id, yes_no(device.online, "online", "offline"),
                                    device.driver_id, device.name});
                print_rows(run, rows);
            }
            run.finish(exit_code::done);
        });
    });
}

// Takes the same path as devices(): ask, check for a listing, note what was unreadable, print,
// finish. Keep the two in step when one changes.
void discovered(CliRun& run)
{
    run.open_session([&run] {
        run.ask(ControllerSession::discovered_request(), [&run](const Json& reply) {
            const Json* listing = ControllerSession::discovered_listing(reply);
            if (!listing) {
                run.finish(exit_code::refused, QStringLiteral("no list in the reply"));
                return;
            }
            std::vector<std::string> rejected;
            const auto entries = new_discovered_entries(*listing, nothing_known, &rejected);
            note_rejected(run, rejected);
            if (run.out.json) {
                Json list = Json::array();
                for (const DiscoveredEntry& entry : entries)
                    list.push_back({{"id", text(entry.id)},
                                    {"address", text(entry.ip_address)},
                                    {"name", text(entry.name)},
                                    {"location", text(entry.location)}});
                run.out.document(list);
            } else {
                std::vector<QStringList> rows{{"ID", "ADDRESS", "NAME", "LOCATION"}};
                for (const DiscoveredEntry& entry : entries)
                    rows.push_back({entry.id, entry.ip_address, entry.name, entry.location});
                print_rows(run, rows);
            }
            run.finish(exit_code::done);
        });
    });
}

// The device name is copied into both callbacks, since this function has returned by the time they
// run. The name and the failure text pass through one_line_text before they go into the message.
void describe(CliRun& run)
{
    const QString device = QString::fromStdString(run.options.target);
    run.open_session([&run, device] {
        run.ask(ControllerSession::describe_request(device), [&run, device](const Json& reply) {
            const DescriptorText descriptor = descriptor_from_reply(reply);
            if (!descriptor.ok()) {
                run.finish(exit_code::refused,
                           QStringLiteral("no descriptor of %1: %2")
                               .arg(one_line_text(device), one_line_text(descriptor.failure)));
                return;
            }
            if (run.out.json) {
                // A descriptor is JSON as a rule; any other text goes as a string.
                Json parsed = Json::parse(descriptor.text.toStdString(), nullptr, false);
                // The parse above gives a discarded value instead of throwing. So {"a":1} is
                // nested as an object, while text that does not parse, such as a: 1, becomes one
                // JSON string. Either way the "descriptor" member is valid JSON.
                run.out.document(
                    {{"device", text(device)},
                     {"descriptor", parsed.is_discarded() ? Json(text(descriptor.text)) : parsed}});
            } else {
                QString shown = descriptor.text;
                // Takes off one final newline and no more: text ending in two of them keeps the
                // first. The JSON form above leaves the text as it came.
                if (shown.endsWith(QLatin1Char('\n')))
                    shown.chop(1);
                run.out.line(shown);
            }
            run.finish(exit_code::done);
        });
    });
}

// The request is read and checked in full before the session is opened, so bad input ends as a
// usage error without a connection being made.
void request(CliRun& run)
{
    std::string written = run.options.target;
    if (written == "-") {
        // At a terminal the read below would sit waiting for typed input until end of file, so
        // this case is turned away first.
        if (isatty(STDIN_FILENO) == 1) {
            run.finish(exit_code::usage, QStringLiteral("request - reads a pipe, not a terminal"));
            return;
        }
        // Stream buffer iterators read up to end of file and keep blanks and newlines, which >>
        // would skip.
        written.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    Json request = Json::parse(written, nullptr, false);
    // The order matters. ["method"] throws on an array and would insert a null member into an
    // object that lacks it, so the type and contains() are tested first. [1] stops at is_object(),
    // {} at contains() and {"method":5} at is_string().
    if (request.is_discarded() || !request.is_object() || !request.contains("method") ||
        !request["method"].is_string()) {
        run.finish(exit_code::usage,
                   QStringLiteral("the request must be a JSON object with a text \"method\""));
        return;
    }
    // The link numbers each request itself.
    request.erase("id");
    // Erasing a key that is absent does nothing, so a request written without these members passes
    // through unchanged. Both calls need an object, which the check above ensures.
    request.erase("jsonrpc");
    run.open_session([&run, request] {
        // Goes to ask() twice: inside the first callback, which then finishes the run, and alone
        // as the last argument, where it writes the reply and leaves the finish to others.
        const auto print = [&run](const Json& reply) { run.out.document(reply); };
        run.ask(request, [&run, print](const Json& reply) {
            print(reply);
            run.finish(exit_code::done);
        }, print);
    });
}

} // namespace commands
