/*
 * Fetches the controller's program listing and picks one program from it by id or name.
 * find_program builds on list_programs, so each lookup asks the controller afresh and keeps no
 * cache. Results arrive through the `then` callback; when there is no usable answer the run is
 * finished with a message and `then` is not called.
 */
#include "program_lookup.h"

#include "cli_run.h"
#include "exit_code.h"
#include "one_line_text.h"

void list_programs(CliRun& run, std::function<void(std::vector<ProgramEntry> programs)> then)
{
    run.ask(ControllerSession::programs_request(), [&run, then](const Json& reply) {
        const Json* value = ControllerSession::programs_listing(reply);
        if (!value) {
            run.finish(exit_code::refused, QStringLiteral("no program listing in the reply: %1")
                                               .arg(QString::fromStdString(log_text(reply))));
            return;
        }
        std::vector<std::string> rejected;
        // The predicate answers false for every id, so no program is passed over as already known.
        auto programs = new_program_entries(
            *value, false, [](const QString&) { return false; }, &rejected);
        // Unreadable entries become notes and do not stop the command; the readable ones still go
        // on.
        for (const std::string& entry : rejected)
            run.out.note(QStringLiteral("a program entry was unreadable: %1")
                             .arg(QString::fromStdString(entry)));
        then(std::move(programs));
    });
}

void find_program(CliRun& run, const QString& id_or_name,
                  std::function<void(const ProgramEntry& program)> then)
{
    list_programs(run, [&run, id_or_name, then](std::vector<ProgramEntry> programs) {
        // All ids are tried before any name, so a program with the id "7" wins over another one
        // named "7".
        for (const ProgramEntry& program : programs) {
            if (program.id == id_or_name) {
                then(program);
                return;
            }
        }
        // These pointers stay valid because `programs` is not changed while they are in use.
        std::vector<const ProgramEntry*> named;
        for (const ProgramEntry& program : programs) {
            if (program.name == id_or_name)
                named.push_back(&program);
        }
        if (named.size() == 1) {
            then(*named.front());
            return;
        }
        if (named.empty())
            run.finish(exit_code::refused,
                       QStringLiteral("%1 has no program with the id or name %2")
                           .arg(run.address, one_line_text(id_or_name)));
        else
            run.finish(exit_code::usage,
                       QStringLiteral("%1 programs are named %2: give the id of one")
                           .arg(named.size())
                           .arg(one_line_text(id_or_name)));
    });
}
