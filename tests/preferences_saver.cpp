// Saves the preferences again and again, alternating two records, until it is
// killed: the kill test stops it with SIGKILL somewhere in the middle of a save.
// Usage: preferences_saver FILE FIRST_KIB SECOND_KIB START(first|second)
#include "preferences_kill_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// Bounded, so that a saver whose test died does not write for ever.
constexpr int max_saves = 5000;

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE FIRST_KIB SECOND_KIB START(first|second)\n", argv[0]);
        return 2;
    }
    const QString file_path = QString::fromLocal8Bit(argv[1]);
    const Preferences records[2] = {preferences_kill::make_record('a', std::atoi(argv[2])),
                                    preferences_kill::make_record('b', std::atoi(argv[3]))};
    int next = std::strcmp(argv[4], "second") == 0 ? 1 : 0;

    // Told only now, so that the test's kill falls among the saves, not the set-up.
    std::fputs("saving\n", stdout);
    std::fflush(stdout);
    for (int n = 0; n < max_saves; ++n) {
        const QString failure = save_preferences(records[next], file_path);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "preferences_saver: %s\n", qPrintable(failure));
            return 1;
        }
        next = 1 - next;
    }
    return 0;
}
