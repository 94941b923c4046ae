#pragma once

#include "programs/program_listing.h"

#include <QString>
#include <functional>
#include <vector>

class CliRun;

// The controller's programs, from a `programs` listing; a reply without one
// ends the run.
void list_programs(CliRun& run, std::function<void(std::vector<ProgramEntry> programs)> then);

// The one program whose id, else whose name, is `id_or_name`. None found, or a
// name that several programs share, ends the run.
void find_program(CliRun& run, const QString& id_or_name,
                  std::function<void(const ProgramEntry& program)> then);
