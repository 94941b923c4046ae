/*
 * Turns argv into one CliOptions, checked as far as the parser can: ranges, level names, required
 * arguments and a single subcommand. Options are bound by reference to the fields of a local
 * struct, which parsing fills and the function then moves out to the caller. Subcommands share
 * fields such as target and until, which works because one run takes exactly one of them. Help,
 * version and usage errors end here with no options, just a status.
 */
#include "cli_options.h"

#include "exit_code.h"

#include <CLI/CLI.hpp>

namespace
{

const char* const version = "0.1.6";

// Adds a subcommand that takes one program, kept in target. Only delete gets --yes, so start --yes
// is a usage error instead of being ignored.
void add_program_action(CLI::App& app, CliOptions& options, const char* name, const char* about)
{
    CLI::App* command = app.add_subcommand(name, about);
    command->add_option("program", options.target, "The program's id or name")->required();
    if (std::string(name) == "delete")
        command->add_flag("--yes", options.yes, "Really delete it (never asked)");
}

} // namespace

ParsedArguments parse_arguments(int argc, char** argv)
{
    // The options registered below keep references to these fields, so the struct has to stay in
    // place until parsing is over.
    CliOptions options;
    CLI::App app{"Drive an Orvane controller from scripts and pipelines: its programs, devices "
                 "and logs, on the same saved controllers, pins and host keys as the window.",
                 "orvanectl"};
    app.footer(exit_code_help);
    app.set_version_flag("--version", version);
    // Exactly one command: none at all is a usage error, and the front() below relies on one being
    // there.
    app.require_subcommand(1, 1);
    // Lets the general options follow the command as well, as in programs --json. Subcommands take
    // this setting over when they are created, so it has to come before the first add_subcommand.
    app.fallthrough();

    // An argument on the command line wins over the variable. With neither, the string stays
    // empty, which CliRun takes as no address given.
    app.add_option("--controller", options.controller,
                   "The controller's address (default: $ORVANE_CONTROLLER, else the last one "
                   "the window used)")
        ->envname("ORVANE_CONTROLLER");
    // The range shuts out 0, so a port of 0 in the options can only mean that none was given and
    // the setting applies.
    app.add_option("--port", options.port, "Its RPC port (default: $ORVANE_RPC_PORT, else 443)")
        ->check(CLI::Range(1, 65535));
    app.add_option("--ssh-port", options.ssh_port,
                   "Its SSH port for tail (default: $ORVANE_SSH_PORT, else 22)")
        ->check(CLI::Range(1, 65535));
    app.add_option("--user", options.user,
                   "Log in as this user, with the password from $ORVANE_PASSWORD or "
                   "--password-stdin (default: the saved controller's credentials)");
    app.add_flag("--password-stdin", options.password_stdin,
                 "Read the password from the first line of standard input");
    app.add_flag("--accept-new", options.accept_new,
                 "Trust and pin a certificate or host key where none is pinned yet; a changed "
                 "one is still refused");
    app.add_option("--fingerprint", options.fingerprint,
                   "Trust and pin exactly this certificate (SHA256:64 hex digits) where none is "
                   "pinned yet");
    app.add_flag("--json", options.json, "Print JSON (JSON Lines for logs --follow and tail)");
    app.add_flag("--verbose", options.verbose,
                 "Steps and traffic on standard error (passwords never shown)");
    app.add_option("--timeout", options.timeout_s,
                   "Seconds to wait for the controller (default 10); for logs and tail, for "
                   "the whole run")
        ->check(CLI::PositiveNumber);

    app.add_subcommand("controllers", "List the saved controllers (no connection)");
    CLI::App* discover =
        app.add_subcommand("discover", "Find controllers on the local network by broadcast");
    discover->add_option("--seconds", options.seconds, "How long to listen (default 3)")
        ->check(CLI::PositiveNumber);
    app.add_subcommand("programs", "List the controller's programs");
    app.add_subcommand("devices", "List the controller's devices");
    app.add_subcommand("discovered", "List the controllers the controller discovered");
    add_program_action(app, options, "start", "Start a program");
    add_program_action(app, options, "stop", "Stop a program");
    add_program_action(app, options, "restart", "Restart a program");
    add_program_action(app, options, "attach", "Attach a program (its events and log)");
    add_program_action(app, options, "detach", "Detach a program");
    add_program_action(app, options, "delete", "Delete a program (needs --yes)");

    CLI::App* upload = app.add_subcommand(
        "upload", "Pack a program folder (its .uploadignore and link rules apply) and upload it");
    upload->add_option("folder", options.target, "The program folder")->required();
    upload->add_flag("--start", options.start, "Start the program once it is uploaded");
    upload->add_flag("--show-files", options.show_files,
                     "Only list what the upload would hold; nothing is sent");
    CLI::App* download =
        app.add_subcommand("download", "Unpack a program into a new folder DIR/<id>");
    download->add_option("id", options.target, "The program's id or name")->required();
    download->add_option("dir", options.directory, "Where its folder goes (default: here)");
    CLI::App* describe = app.add_subcommand("describe", "Print a device's descriptor");
    describe->add_option("device", options.target, "The device's id")->required();

    CLI::App* logs =
        app.add_subcommand("logs", "Print the controller's program log lines as they come");
    logs->add_option("--program", options.program, "Only this program's lines (its id)");
    // An unlisted name fails the parse, so level holds one of these four, starting as all.
    logs->add_option("--level", options.level,
                     "Only lines of this level or a more severe one (default all)")
        ->check(CLI::IsMember({"all", "info", "warn", "error"}));
    logs->add_flag("--follow", options.follow,
                   "Keep going until --until matches, --timeout passes or the link drops");
    logs->add_option("--until", options.until,
                     "End with status 0 at the first line matching this regular expression");
    logs->add_flag("--reconnect", options.reconnect,
                   "With --follow: a lost link is tried again (after 1 s, doubling up to 60 s) "
                   "instead of ending the run");
    CLI::App* tail = app.add_subcommand("tail", "Follow the controller's system log over SSH");
    tail->add_option("--until", options.until,
                     "End with status 0 at the first line matching this regular expression");
    tail->add_flag("--reconnect", options.reconnect,
                   "A lost SSH link is tried again (after 1 s, doubling up to 60 s) instead of "
                   "ending the run");

    CLI::App* request =
        app.add_subcommand("request", "Send one hand-written JSON-RPC request and print the reply");
    // A lone - is accepted as a positional value and lands in target as it stands; nothing is read
    // from standard input here.
    request
        ->add_option("request", options.target,
                     "The request as JSON ({\"method\": ..., \"params\": ...}), or - to read "
                     "it from standard input")
        ->required();

    CLI::App* pin =
        app.add_subcommand("pin", "The certificate and host key remembered for a controller");
    pin->require_subcommand(1, 1);
    CLI::App* pin_show = pin->add_subcommand("show", "Print their fingerprints");
    pin_show->add_option("address", options.target, "The saved controller")->required();
    CLI::App* pin_forget =
        pin->add_subcommand("forget", "Forget both: the next connection pins afresh");
    pin_forget->add_option("address", options.target, "The saved controller")->required();

    // Each command's help ends with what its status means, too.
    for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; }))
        command->footer(exit_code_help);
    // The loop above reaches only the direct children of app, so show and forget get theirs here.
    // The filter is what makes get_subcommands list registered commands rather than parsed ones.
    for (CLI::App* command : pin->get_subcommands([](CLI::App*) { return true; }))
        command->footer(exit_code_help);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version arrive as exceptions too: exit() prints their text and returns 0. For a
        // real error it returns the library's own number, which is replaced by the usage status.
        const int status = app.exit(error);
        return {std::nullopt, status == 0 ? exit_code::done : exit_code::usage};
    }
    CLI::App* chosen = app.get_subcommands().front();
    options.command = chosen->get_name();
    // A nested command is named by both words, such as pin show, so one string is enough to tell
    // it from the others.
    if (chosen == pin)
        options.command += " " + pin->get_subcommands().front()->get_name();
    return {std::move(options), exit_code::done};
}
