#pragma once

// What orvanectl's exit status tells a script.
namespace exit_code
{
inline constexpr int done = 0;
inline constexpr int usage = 1;          // bad arguments, a missing --yes, an unknown controller
inline constexpr int unreachable = 2;    // no link to the controller, or the link dropped
inline constexpr int log_in_refused = 3; // the user name or password was refused
inline constexpr int trust_refused = 4;  // unknown or changed certificate or SSH host key
inline constexpr int refused = 5;        // the controller refused the action
inline constexpr int timed_out = 6;      // --until did not match in time, or --timeout passed
inline constexpr int local_file = 7;     // a folder, archive or permission problem here
} // namespace exit_code

// The table printed under --help.
inline constexpr const char* exit_code_help =
    "Exit status:\n"
    "  0  done\n"
    "  1  usage: bad arguments, a missing --yes, an unknown controller\n"
    "  2  cannot reach the controller, or the link dropped\n"
    "  3  log-in refused\n"
    "  4  trust refused: unknown or changed certificate or SSH host key\n"
    "  5  the controller refused the action (its reason is printed)\n"
    "  6  time-out (--until, --timeout)\n"
    "  7  a local file problem (folder, archive, permissions)\n";
