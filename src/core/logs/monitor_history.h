#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>

// One program log line as it came: when, from which program, what.
struct MonitorLine {
    QString stamp;
    QString program_id;
    QString text;
};

// The monitor's newest lines as they came, whether shown or not, so that a
// change of the level or of the program shown applies to every line kept.
// Each line has a number one above the line before it, which stays its own
// while older lines are dropped.
class MonitorHistory
{
public:
    // Program ids beyond this many are not offered for choosing.
    static constexpr int max_program_ids = 1000;

    explicit MonitorHistory(int max_lines);

    void set_max_lines(int max_lines);
    // Keeps `line`, dropping the oldest beyond the bound. True when its
    // program id (not an empty one) comes for the first time and is among
    // the first max_program_ids; the ids are kept when the lines go.
    bool add(MonitorLine line);
    void clear();

    // Numbers of the oldest line kept and of the next line to come.
    std::uint64_t first_number() const { return next - lines.size(); }
    std::uint64_t end_number() const { return next; }
    // The line numbered `number`, from first_number() to end_number() - 1.
    const MonitorLine& line(std::uint64_t number) const { return lines[number - first_number()]; }

private:
    void trim();

    int max_lines;
    std::deque<MonitorLine> lines;
    std::uint64_t next = 0;
    QStringList ids; // offered so far
};
