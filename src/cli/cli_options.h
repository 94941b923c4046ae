#pragma once

#include <optional>
#include <string>

// What one run of orvanectl was asked to do.
struct CliOptions {
    std::string command; // "programs", "start", "pin show", ...

    // Every command.
    std::string controller;
    int port = 0;     // 0: the setting's
    int ssh_port = 0; // 0: the setting's
    std::string user;
    bool password_stdin = false;
    bool accept_new = false;
    std::string fingerprint;
    bool json = false;
    bool verbose = false;
    std::optional<double> timeout_s;

    // The command's own.
    std::string target; // a program, folder, id, device, address or request
    std::string directory;
    bool yes = false;
    bool start = false;
    bool show_files = false;
    bool follow = false;
    bool reconnect = false;
    std::string program;
    std::string level = "all";
    std::string until;
    double seconds = 3;
};

struct ParsedArguments {
    std::optional<CliOptions> options; // none when the run ends here
    int exit_code = 0;
};

// Parses the command line; help, the version and usage errors are printed
// here and end the run with the code given.
ParsedArguments parse_arguments(int argc, char** argv);
