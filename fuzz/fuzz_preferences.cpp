// The preferences file as the application loads it at start: read, each saved
// password decrypted, then written back and read again, which must give the
// same record.
#include "fuzz_support.h"
#include "store/datastore.h"

#include <QDir>
#include <cstdlib>

namespace
{

// Aborts instead of using assert(), so the check also holds in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void expect(bool holds)
{
    if (!holds)
        std::abort();
}

// Two loads create separate controller objects, so their fields are compared through the pointers,
// pair by pair in list order. The sizes are checked first, which keeps the index valid for both
// lists.
void expect_same(const Preferences& a, const Preferences& b)
{
    expect(a.controllers.size() == b.controllers.size());
    for (std::size_t i = 0; i < a.controllers.size(); ++i) {
        const OrvaneController& x = *a.controllers[i];
        const OrvaneController& y = *b.controllers[i];
        expect(x.ip_address == y.ip_address && x.username == y.username &&
               x._password == y._password && x.tls_fingerprint == y.tls_fingerprint &&
               x.ssh_host_key == y.ssh_host_key);
    }
    // Both must be set or both unset; only then can the next check follow the two pointers.
    expect(bool(a.last_controller) == bool(b.last_controller));
    if (a.last_controller)
        expect(a.last_controller->ip_address == b.last_controller->ip_address);
    expect(a.last_palette_index == b.last_palette_index && a.command_list == b.command_list &&
           a.program_path == b.program_path && a.attached_programs == b.attached_programs &&
           a.auto_load == b.auto_load && a.show_program_name == b.show_program_name &&
           a.hide_node_red == b.hide_node_red && a.monitor_level == b.monitor_level &&
           a.log_levels == b.log_levels && a.show_debug == b.show_debug &&
           a.debug_level == b.debug_level);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::ScratchFolder* folder = [] {
        fuzz::start_qt();
        fuzz::quiet_loggers({"Preferences"});
        return new fuzz::ScratchFolder;
    }();
    const QString file = QDir(folder->path()).filePath(QStringLiteral("preferences.json"));
    if (!folder->write(QStringLiteral("preferences.json"), fuzz::bytes_of(data, size)))
        return 0;
    PreferencesLoad outcome = PreferencesLoad::Missing;
    const Preferences loaded = load_preferences(file, &outcome);
    for (const ControllerPtr& controller : loaded.controllers)
        controller->password();
    // The round trip is demanded only of a file that loaded as Read; with another outcome the
    // input ends here.
    if (outcome == PreferencesLoad::Read) {
        // An empty result means the save succeeded. It replaces the input under the same path, so
        // the second load reads what was saved, not the fuzzer's bytes.
        expect(save_preferences(loaded, file).isEmpty());
        PreferencesLoad again = PreferencesLoad::Missing;
        expect_same(loaded, load_preferences(file, &again));
        expect(again == PreferencesLoad::Read);
    }
    folder->clear();
    return 0;
}
