// A program's actions, and moving programs to and from the controller.
#include "cli_run.h"
#include "commands.h"
#include "exit_code.h"
#include "one_line_text.h"
#include "program_lookup.h"
#include "programs/prepared_upload.h"
#include "programs/program_download.h"
#include "session/upload_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace
{

// What the text output says once an action was taken.
QString done_word(const std::string& action)
{
    if (action == "stop")
        return QStringLiteral("Stopped");
    if (action == "delete")
        return QStringLiteral("Deleted");
    if (action == "attach")
        return QStringLiteral("Attached");
    if (action == "detach")
        return QStringLiteral("Detached");
    if (action == "restart")
        return QStringLiteral("Restarted");
    // Any word not matched above reads as "Started", so a new action needs its own branch or its
    // success is reported as a start.
    return QStringLiteral("Started");
}

// Sends `action` for the program; its refusal ends the run.
void act(CliRun& run, const ProgramEntry& program, const std::string& action,
         std::function<void()> then)
{
    // The reply's content is not looked at: that the callback runs at all counts as success. The
    // request names the program by its name, not its id.
    run.ask(ControllerSession::program_request(action.c_str(), program.name),
            [then](const Json&) { then(); });
}

// JSON output carries the action word and the name as they are, while the text line uses the past
// form and squeezes the name onto one line: "stop" on pump gives "Stopped pump".
void report_action(CliRun& run, const ProgramEntry& program, const std::string& action)
{
    if (run.out.json)
        run.out.document({{"program", program.id.toStdString()},
                          {"name", program.name.toStdString()},
                          {"action", action},
                          {"result", "success"}});
    else
        run.out.line(QStringLiteral("%1 %2").arg(done_word(action), one_line_text(program.name)));
}

} // namespace

namespace commands
{

void program_action(CliRun& run)
{
    // The command word doubles as the action in the request and in the report, so the three have
    // to keep the same spelling.
    const std::string action = run.options.command;
    // Checked before the session opens, so a delete without --yes sends no request.
    if (action == "delete" && !run.options.yes) {
        run.finish(exit_code::usage, QStringLiteral("delete needs --yes: it cannot be undone"));
        return;
    }
    const QString wanted = QString::fromStdString(run.options.target);
    // The callbacks hold `run` by reference and so need it to outlive them; the action and the
    // wanted name are copied because this function's locals may be gone by then.
    run.open_session([&run, action, wanted] {
        find_program(run, wanted, [&run, action](const ProgramEntry& program) {
            // `program` refers into a list that lives only as long as the lookup's callback, so
            // the reply handler takes its own copy.
            act(run, program, action, [&run, program, action] {
                report_action(run, program, action);
                run.finish(exit_code::done);
            });
        });
    });
}

void upload(CliRun& run)
{
    // This path returns without finishing the run, which leaves the ending to show_files.
    if (run.options.show_files) {
        show_files(run);
        return;
    }
    const QString folder = QString::fromStdString(run.options.target);
    if (!QFileInfo(folder).isDir()) {
        run.finish(exit_code::local_file, QStringLiteral("%1 is not a folder").arg(folder));
        return;
    }
    // Started before packing, so the reported seconds cover packing, connecting and sending, and
    // with --start the lookup and the start as well.
    QElapsedTimer clock;
    clock.start();
    // Packed before the link opens: nothing is sent for a folder that cannot go.
    auto prepared = std::make_shared<PreparedUpload>(prepare_upload(folder, run.logger));
    // The id is judged before the archive: a folder with both problems is reported for its id.
    if (!prepared->id_usable) {
        run.finish(exit_code::local_file,
                   QStringLiteral("%1: program.json gives no program id%2")
                       .arg(folder, prepared->id.error.isEmpty()
                                        ? QString()
                                        : QStringLiteral(" (%1)").arg(prepared->id.error)));
        return;
    }
    if (!prepared->archive.error.isEmpty()) {
        run.finish(exit_code::local_file,
                   QStringLiteral("%1 not packed: %2").arg(folder, prepared->archive.error));
        return;
    }
    // The prepared upload is held by a shared pointer, so copying this callback does not copy the
    // archive.
    run.open_session([&run, prepared, clock] {
        // The id, file count and size are read out before the archive's bytes are moved into the
        // UploadRun; after the move the size could no longer be relied on for the report.
        const Json id = *prepared->id.id;
        const int files = prepared->archive.files;
        const qsizetype bytes = prepared->archive.bytes.size();
        auto* upload = new UploadRun(run.session(), id, std::move(prepared->archive.bytes));
        // As a child of `run` the upload is deleted along with it, so no explicit delete is needed
        // here.
        upload->setParent(&run);
        QObject::connect(upload, &UploadRun::progress, &run, [&run](int percent) {
            run.out.progress(QStringLiteral("Uploading %1%").arg(percent));
        });
        QObject::connect(
            upload, &UploadRun::finished, &run,
            [&run, id, files, bytes, clock](const QString& failure) {
                // The progress text is emptied first, before either an error or the final report
                // is given.
                run.out.progress(QString());
                if (!failure.isEmpty()) {
                    // The exit code depends on how the failure text begins: "refused" gives the
                    // refused code, anything else counts as unreachable. Rewording the failures in
                    // UploadRun can therefore change the exit code.
                    run.finish(failure.startsWith(QLatin1String("refused"))
                                   ? exit_code::refused
                                   : exit_code::unreachable,
                               QStringLiteral("upload of %1 %2")
                                   .arg(QString::fromStdString(one_line(id)), failure));
                    return;
                }
                // Both endings share this report. It captures copies because with --start it runs
                // from a later reply, after this handler has returned; the copied clock still
                // counts from the original start.
                const auto report = [&run, id, files, bytes, clock](bool started) {
                    // Read when the report is made, in milliseconds: 2500 becomes 2.5 seconds. The
                    // text shows one decimal, the JSON document the unrounded value.
                    const double seconds = clock.elapsed() / 1000.0;
                    if (run.out.json)
                        run.out.document({{"program", id},
                                          {"files", files},
                                          {"bytes", bytes},
                                          {"seconds", seconds},
                                          {"started", started}});
                    else
                        run.out.line(QStringLiteral("Uploaded %1: %2 files, %3 bytes in %4 s%5")
                                         .arg(QString::fromStdString(one_line(id)))
                                         .arg(files)
                                         .arg(bytes)
                                         .arg(seconds, 0, 'f', 1)
                                         .arg(started ? QStringLiteral("; started") : QString()));
                    run.finish(exit_code::done);
                };
                // With --start the report waits until the controller has accepted the start, so a
                // failed lookup or a refused start ends the run with its own message instead.
                if (!run.options.start) {
                    report(false);
                    return;
                }
                // A string id is taken bare, because dump() would add quotes and then match no
                // program; another kind of id uses its JSON form, so the number 42 is looked up as
                // "42".
                const QString wanted = id.is_string()
                                           ? QString::fromStdString(id.get<std::string>())
                                           : QString::fromStdString(id.dump());
                // The start request needs the program's name, but the upload knows just its id,
                // hence a fresh listing.
                find_program(run, wanted, [&run, report](const ProgramEntry& program) {
                    act(run, program, "start", [report] { report(true); });
                });
            });
        // Started after both signals are connected, so that an early progress or finished signal
        // cannot be missed.
        upload->start();
    });
}

void download(CliRun& run)
{
    const QString wanted = QString::fromStdString(run.options.target);
    const QString parent = run.options.directory.empty()
                               ? QDir::currentPath()
                               : QString::fromStdString(run.options.directory);
    // The target folder is checked before connecting, so a wrong path costs no download.
    if (!QFileInfo(parent).isDir()) {
        run.finish(exit_code::local_file, QStringLiteral("%1 is not a folder").arg(parent));
        return;
    }
    run.open_session([&run, wanted, parent] {
        find_program(run, wanted, [&run, parent](const ProgramEntry& program) {
            run.ask(ControllerSession::program_request("download", program.name),
                    [&run, parent, program](const Json& reply) {
                        // A reply without a result is passed on as JSON null, which leaves it to
                        // the extraction to say what is wrong.
                        const auto result = reply.find("result");
                        const DownloadOutcome outcome = extract_downloaded_program(
                            result != reply.end() ? *result : Json(), parent);
                        // Notes go out before the outcome is examined, so they are shown for a
                        // stopped download too.
                        for (const QString& note : outcome.notes)
                            run.out.note(note);
                        if (outcome.result != DownloadOutcome::Result::written) {
                            // A folder name in a failed outcome means that some entries were
                            // already unpacked; the message says where they remain.
                            const QString kept =
                                outcome.folder.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" (what was unpacked stays in %1)")
                                          .arg(outcome.folder);
                            run.finish(exit_code::local_file,
                                       QStringLiteral("download of %1 stopped: %2%3")
                                           .arg(one_line_text(program.id), outcome.detail, kept));
                            return;
                        }
                        if (run.out.json) {
                            // The document repeats the notes in full, as an empty array when there
                            // are none; the text line gives just their number, such as "; 3
                            // entries skipped or renamed".
                            Json notes = Json::array();
                            for (const QString& note : outcome.notes)
                                notes.push_back(note.toStdString());
                            run.out.document({{"program", program.id.toStdString()},
                                              {"folder", outcome.folder.toStdString()},
                                              {"notes", notes}});
                        } else {
                            run.out.line(
                                QStringLiteral("Downloaded %1 into %2%3")
                                    .arg(one_line_text(program.id), outcome.folder,
                                         outcome.notes.isEmpty()
                                             ? QString()
                                             : QStringLiteral("; %1 entries skipped or renamed")
                                                   .arg(outcome.notes.size())));
                        }
                        run.finish(exit_code::done);
                    });
        });
    });
}

} // namespace commands
