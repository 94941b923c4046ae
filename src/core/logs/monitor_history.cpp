/*
 * Keeps a bounded queue of lines, numbered from `next` and the queue's size alone, so that
 * dropping old lines needs no renumbering.
 */
#include "monitor_history.h"

#include <algorithm>

MonitorHistory::MonitorHistory(int max_lines)
    : max_lines(std::max(1, max_lines))
{
}

void MonitorHistory::set_max_lines(int lines_kept)
{
    max_lines = std::max(1, lines_kept);
    trim();
}

bool MonitorHistory::add(MonitorLine line)
{
    const bool new_id = !line.program_id.isEmpty() && ids.size() < max_program_ids &&
                        !ids.contains(line.program_id);
    if (new_id)
        ids << line.program_id;
    lines.push_back(std::move(line));
    ++next;
    // With a bound of 3, the fifth line drops number 1, and first_number() becomes 2.
    trim();
    return new_id;
}

void MonitorHistory::clear()
{
    lines.clear(); // the numbers go on, so a renumbered line is never taken for another
}

void MonitorHistory::trim()
{
    while (lines.size() > std::size_t(max_lines))
        lines.pop_front();
}
