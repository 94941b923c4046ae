#pragma once

class CliRun;

// Each command starts its work on the run and ends it with run.finish().
namespace commands
{

// Runs the command the options name.
void start(CliRun& run);

// Without a connection (local_commands.cpp).
void controllers(CliRun& run);
void pin_show(CliRun& run);
void pin_forget(CliRun& run);
void discover(CliRun& run);
void show_files(CliRun& run);

// Listings and single requests (listing_commands.cpp).
void programs(CliRun& run);
void devices(CliRun& run);
void discovered(CliRun& run);
void describe(CliRun& run);
void request(CliRun& run);

// A program's actions, upload and download (program_commands.cpp).
void program_action(CliRun& run);
void upload(CliRun& run);
void download(CliRun& run);

// Logs (log_commands.cpp).
void logs(CliRun& run);
void tail(CliRun& run);

} // namespace commands
