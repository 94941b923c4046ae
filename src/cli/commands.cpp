/*
 * Looks up the command's name in a fixed table and hands the run to the function found there.
 */
#include "commands.h"

#include "cli_run.h"

#include <map>
#include <string>

namespace commands
{

void start(CliRun& run)
{
    // Six names share program_action, which must tell them apart by the run's options.
    static const std::map<std::string, void (*)(CliRun&)> table{
        {"controllers", controllers},
        {"pin show", pin_show},
        {"pin forget", pin_forget},
        {"discover", discover},
        {"programs", programs},
        {"devices", devices},
        {"discovered", discovered},
        {"describe", describe},
        {"request", request},
        {"start", program_action},
        {"stop", program_action},
        {"restart", program_action},
        {"attach", program_action},
        {"detach", program_action},
        {"delete", program_action},
        {"upload", upload},
        {"download", download},
        {"logs", logs},
        {"tail", tail},
    };
    // at() throws for a name outside the table, so the options must hold one of these names by
    // now.
    table.at(run.options.command)(run);
}

} // namespace commands
