// The commands that need no connection: the saved controllers, their pins,
// discovery, and what an upload would hold.
#include "cli_run.h"
#include "commands.h"
#include "exit_code.h"
#include "link/orvane_discovery.h"
#include "logs/ssh_host_key.h"
#include "programs/ignore_rules.h"
#include "programs/prepared_upload.h"
#include "programs/upload_archive.h"
#include "text_table.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <set>

namespace
{

// No pin becomes JSON null, not an empty string; pin_show() relies on this to choose its "not
// pinned" text.
Json pin_json(const QString& pin)
{
    return pin.isEmpty() ? Json() : Json(shown_pin(pin).toStdString());
}

// Goes by the fingerprint worked out from the key, not by the key itself: whenever that comes out
// empty the result is null.
Json host_key_json(const QString& key)
{
    const QString fingerprint = ssh_host_key_fingerprint(key);
    return fingerprint.isEmpty() ? Json() : Json(fingerprint.toStdString());
}

// A null result means the run has already been finished with a usage error, so the caller must
// return at once and not finish it again.
ControllerPtr saved_or_finish(CliRun& run)
{
    const QString address = QString::fromStdString(run.options.target);
    ControllerPtr controller = run.host.saved(address);
    if (!controller)
        run.finish(exit_code::usage, QStringLiteral("%1 is not a saved controller").arg(address));
    return controller;
}

} // namespace

namespace commands
{

// Reads the preferences already loaded in the host and changes nothing. The JSON form gives the
// fingerprints themselves; the table just says whether a pin or key is there.
void controllers(CliRun& run)
{
    const Preferences& preferences = run.host.preferences;
    if (run.out.json) {
        // An array from the start, so that no saved controllers prints as [] and not null. "last"
        // compares pointers: it marks the very object the preferences point to, not one with an
        // equal address.
        Json list = Json::array();
        for (const ControllerPtr& controller : preferences.controllers)
            list.push_back({{"address", controller->ip_address.toStdString()},
                            {"user", controller->username.toStdString()},
                            {"certificate", pin_json(controller->tls_fingerprint)},
                            {"host_key", host_key_json(controller->ssh_host_key)},
                            {"last", controller == preferences.last_controller}});
        run.out.document(list);
    } else {
        std::vector<QStringList> rows{{"ADDRESS", "USER", "CERTIFICATE", "HOST KEY"}};
        for (const ControllerPtr& controller : preferences.controllers)
            rows.push_back(
                {controller->ip_address + (controller == preferences.last_controller
                                               ? QStringLiteral(" (last)")
                                               : QString()),
                 controller->username.isEmpty() ? QStringLiteral("-") : controller->username,
                 controller->tls_fingerprint.isEmpty() ? QStringLiteral("not pinned")
                                                       : QStringLiteral("pinned"),
                 controller->ssh_host_key.isEmpty() ? QStringLiteral("unknown")
                                                    : QStringLiteral("known")});
        for (const QString& line : text_table(rows))
            run.out.line(line);
    }
    run.finish(exit_code::done);
}

// Both values are worked out once as JSON and serve both outputs, so text and JSON cannot disagree
// on whether a pin is there.
void pin_show(CliRun& run)
{
    const ControllerPtr controller = saved_or_finish(run);
    if (!controller)
        return;
    const Json certificate = pin_json(controller->tls_fingerprint);
    const Json host_key = host_key_json(controller->ssh_host_key);
    if (run.out.json) {
        run.out.document({{"address", controller->ip_address.toStdString()},
                          {"certificate", certificate},
                          {"host_key", host_key}});
    } else {
        // A null Json throws when converted to a string. The conditional evaluates just the branch
        // it picks, so the is_null() test has to stay in front of the conversion, here and for the
        // host key.
        run.out.line(QStringLiteral("certificate  %1")
                         .arg(certificate.is_null() ? QStringLiteral("not pinned")
                                                    : QString::fromStdString(certificate)));
        run.out.line(QStringLiteral("host key     %1")
                         .arg(host_key.is_null() ? QStringLiteral("unknown")
                                                 : QString::fromStdString(host_key)));
    }
    run.finish(exit_code::done);
}

// Clears both the certificate pin and the host key, then reports success once the preferences have
// been saved.
void pin_forget(CliRun& run)
{
    const ControllerPtr controller = saved_or_finish(run);
    if (!controller)
        return;
    // Changes the controller that the host handed out, not a copy made here, and
    // save_preferences() takes no argument: the saved state follows from this object.
    controller->tls_fingerprint.clear();
    controller->ssh_host_key.clear();
    run.host.save_preferences();
    // The save reports failure through save_problem, so it must be read after the call. The run
    // then ends as a local file problem, before any line claims that something was forgotten.
    if (!run.host.save_problem.isEmpty()) {
        run.finish(exit_code::local_file,
                   QStringLiteral("nothing forgotten: %1").arg(run.host.save_problem));
        return;
    }
    if (run.out.json)
        run.out.document({{"address", controller->ip_address.toStdString()}, {"forgotten", true}});
    else
        run.out.line(QStringLiteral("Forgot the certificate and host key of %1")
                         .arg(controller->ip_address));
    run.finish(exit_code::done);
}

// Returns at once after starting the search. Answers are gathered by the event loop, and the timer
// prints them and finishes the run when the time is up.
void discover(CliRun& run)
{
    if (!discovery_enabled()) {
        run.finish(exit_code::usage,
                   QStringLiteral("discovery is switched off (ORVANE_DISCOVERY)"));
        return;
    }
    auto* discovery = new OrvaneDiscovery(&run);
    // Shared pointers, because the two callbacks use the list after this function has returned.
    auto answers = std::make_shared<std::vector<Json>>();
    // Holds the full text of each answer kept. Two answers from one host that differ in any
    // member, say the port, are both listed. After 4096 different answers, further ones are
    // dropped.
    auto seen = std::make_shared<std::set<std::string>>();
    // With the run as context the slot is called in the run's thread, the same one the timer uses,
    // so the list and the set need no lock.
    QObject::connect(&discovery->signals, &WorkerSignals::received, &run,
                     [answers, seen](const Json& answer) {
                         // find() gives end() for an answer that is not an object, so such answers
                         // drop out here too. is_string() comes before get(), which throws on
                         // another type.
                         const auto host = answer.find("host");
                         if (host == answer.end() || !host->is_string() ||
                             !plausible_host(QString::fromStdString(host->get<std::string>())))
                             return;
                         // Each controller answers every broadcast: listed once.
                         if (seen->size() < 4096 && seen->insert(answer.dump()).second)
                             answers->push_back(answer);
                     });
    // Started after the connection is made, so an early answer is not missed.
    discovery->start();
    // The time is cut to whole milliseconds: 1.5 seconds gives 1500.
    QTimer::singleShot(int(run.options.seconds * 1000), &run, [&run, discovery, answers] {
        discovery->shutdown_signal();
        if (run.out.json) {
            run.out.document(*answers);
        } else {
            std::vector<QStringList> rows{{"HOST", "PORT", "NAME"}};
            for (const Json& answer : *answers) {
                // A missing or null member shows as "-". Strings are taken out bare, as dump()
                // would put quotes round them; a port sent as the number 80 is dumped as 80.
                const auto text = [&](const char* key) {
                    const auto member = answer.find(key);
                    if (member == answer.end() || member->is_null())
                        return QStringLiteral("-");
                    return member->is_string() ? QString::fromStdString(member->get<std::string>())
                                               : QString::fromStdString(member->dump());
                };
                rows.push_back({text("host"), text("port"), text("name")});
            }
            for (const QString& line : text_table(rows))
                run.out.line(line);
        }
        run.finish(exit_code::done);
    });
}

// What the window's Show Files lists: the walk and the rules of an upload.
void show_files(CliRun& run)
{
    const QString folder = QString::fromStdString(run.options.target);
    // A path that does not exist also fails isDir(), so both cases end here before the ignore file
    // is read.
    if (!QFileInfo(folder).isDir()) {
        run.finish(exit_code::local_file, QStringLiteral("%1 is not a folder").arg(folder));
        return;
    }
    const UploadContents contents =
        list_upload_contents(folder, IgnoreRules(read_upload_ignore(folder, *run.logger)));
    // An error ends the run before anything is printed, so a partial list is not taken for a whole
    // one.
    if (!contents.error.isEmpty()) {
        run.finish(exit_code::local_file, contents.error);
        return;
    }
    if (run.out.json) {
        Json files = Json::array(), left_out = Json::array();
        for (const auto& file : contents.files)
            files.push_back({{"path", file.path.toStdString()}, {"bytes", file.size}});
        for (const auto& entry : contents.left_out)
            left_out.push_back(
                {{"path", entry.path.toStdString()}, {"reason", entry.why.toStdString()}});
        run.out.document(
            {{"files", files}, {"bytes", contents.total_bytes}, {"left_out", left_out}});
    } else {
        // The size is set right-aligned in 10 columns: 1234 gets six blanks before it. "left out"
        // is padded to the same width, so the paths line up.
        for (const auto& file : contents.files)
            run.out.line(QStringLiteral("%1  %2").arg(file.size, 10).arg(file.path));
        // Path and reason go in through one arg() call, which fills both places at once; a file
        // name containing %3 is therefore printed as it is.
        for (const auto& entry : contents.left_out)
            run.out.line(QStringLiteral("%1  %2 (%3)")
                             .arg(QStringLiteral("left out"), 10)
                             .arg(entry.path, entry.why));
        run.out.line(QStringLiteral("%1 files, %2 bytes; %3 left out")
                         .arg(contents.files.size())
                         .arg(contents.total_bytes)
                         .arg(contents.left_out.size()));
    }
    // Left-out files are part of a normal result and do not change the exit status.
    run.finish(exit_code::done);
}

} // namespace commands
