/*
 * Keeps the list of program records in line with the controller's listings, events and replies,
 * and notices when an attached program stops unasked. Handlers registered in the constructor feed
 * it. A listing refreshes the known records if a relisting is due and then adds the new ones. For
 * the unasked stops, note_asked stores the time of sent requests that can stop a program, and
 * watch_for_stop compares later events with those times.
 */
#include "programs/programs_area.h"

#include "cards/card_listing.h"
#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "outcomes/outcome_bar.h"
#include "session/controller_session.h"

#include <algorithm>
#include <set>
#include <string>

// The window is the QObject parent and so destroys this object. The handlers capture `this`, so
// they must not be called after that.
ProgramsArea::ProgramsArea(MainWindow& window, ControllerSession& session, Preferences& preferences,
                           ClientHost& host, ListFilter* const& filter, OutcomeBar& outcomes,
                           std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , session(session)
    , preferences(preferences)
    , host(host)
    , filter(filter)
    , outcomes(outcomes)
    , logger(std::move(logger))
{
    session.router.on_reply("programs", [this](const Json& reply, const Json&) {
        if (const Json* listing = ControllerSession::programs_listing(reply))
            process_programs(*listing);
    });
    session.router.on_reply(
        "delete", [this](const Json& reply, const Json& request) { on_deleted(reply, request); });
    // Success needs no handling here, because report_refusal returns at once when the reply
    // carries no refusal. `action` points to a string literal, so the copy in the handler outlives
    // the loop.
    for (const auto& [method, action] : {std::pair{"start", "Start"}, std::pair{"stop", "Stop"},
                                         std::pair{"restart", "Restart"}}) {
        session.router.on_reply(method, [this, action](const Json& reply, const Json& request) {
            report_refusal(QString::fromLatin1(action), reply, request);
        });
    }
    session.router.on_notification("onProgramEvent",
                                   [this](const Json& message) { process_program_event(message); });
    // Started before the connection below, since note_asked reads this clock for each request it
    // stores.
    since_made.start();
    QObject::connect(&session, &ControllerSession::request_sent, this,
                     [this](qint64, const Json& request) { note_asked(request); });
}

ProgramsArea::~ProgramsArea() = default;

void ProgramsArea::process_programs(const Json& listing)
{
    // The predicate that returns false treats no id as known, so the entries of existing records
    // reach refresh_records too. This pass has to come before the one below, which collects the
    // known ids from the records the refresh has left. The flag is cleared first, so one relisting
    // causes one refresh.
    if (relisting) {
        relisting = false;
        const CardListBatch batch(window.programs_scroll);
        const auto listed = new_program_entries(listing, preferences.hide_node_red,
                                                [](const QString&) { return false; });
        refresh_records(programs, listed, &ProgramEntry::id,
                        [](Program* program) { program->update_status(); });
    }
    std::vector<std::string> rejected;
    auto entries = new_program_entries(listing, preferences.hide_node_red,
                                       known_ids(programs, &Program::id), &rejected);
    for (const std::string& entry : rejected)
        logger->critical("Unable to read program: {}", entry);
    add_records(programs, std::move(entries), &session.link(), &Program::name);
    add_cards(&window, programs, window.programs_scroll, filter,
              [this](Program* program, std::size_t index) {
                  // The record may be gone after this call. `program` is therefore compared by
                  // address, without being followed, until the slot at `index` is seen to hold it
                  // still.
                  program->update_status();
                  // A program listed in state "DELETED" has just dropped its own record.
                  if (index < programs.size() && programs[index].get() == program &&
                      preferences.attached_programs.contains(program->name))
                      program->reattach();
              });
}

void ProgramsArea::process_program_event(const Json& message)
{
    // Comes first, so the program is looked up, and an unasked stop signalled, before the event
    // changes or drops its record.
    watch_for_stop(message);
    apply_event(programs, &Program::id, message, filter,
                [this] { session.send(ControllerSession::programs_request()); });
}

// Stores the time under the request's first parameter, the program's name; a request of another
// shape or method is ignored. The parameters after it are not read, so a "disabled" request counts
// whichever way it switches.
void ProgramsArea::note_asked(const Json& request)
{
    static const std::set<std::string> stopping{"stop", "restart", "delete", "disabled",
                                                "uploadStart"};
    const auto method = request.find("method");
    const auto params = request.find("params");
    if (method == request.end() || !method->is_string() || !stopping.contains(*method) ||
        params == request.end() || !params->is_array() || params->empty() ||
        !params->front().is_string())
        return;
    const qint64 now = since_made.elapsed();
    // Old entries are swept out once 64 are held, not on each request. The 64 is no upper limit:
    // if all of them are recent, none goes and the new one is still added.
    if (asked_at.size() >= 64)
        erase_if(asked_at, [now](auto entry) { return now - entry.value() > asked_for_ms; });
    // A later request for the same name replaces the earlier time, which restarts its span.
    asked_at.insert(QString::fromStdString(params->front().get<std::string>()), now);
}

// Signals a stop when three things hold: the event is "STOPPED" or "FAILED", the program is listed
// and named in the attached programs of the preferences, and no stored request explains it. The
// preferences decide, not the tick on the card.
void ProgramsArea::watch_for_stop(const Json& message)
{
    const Json* params = message.contains("params") ? &message.at("params") : nullptr;
    if (!params || !params->is_object() || !params->contains("id") || !params->contains("event") ||
        !params->at("id").is_string() || !params->at("event").is_string())
        return;
    const QString event = QString::fromStdString(params->at("event").get<std::string>());
    if (event != QLatin1String("STOPPED") && event != QLatin1String("FAILED"))
        return;
    const QString id = QString::fromStdString(params->at("id").get<std::string>());
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const auto& program) { return program->id == id; });
    if (found == programs.end() || !preferences.attached_programs.contains((*found)->name))
        return;
    const QString& name = (*found)->name;
    const auto asked = asked_at.constFind(name);
    // A request stored at 5000 covers events up to and including 5000 + asked_for_ms; one
    // millisecond later the stop counts as unasked. The entry is not used up, so a second stop
    // within the span stays quiet as well.
    if (asked != asked_at.constEnd() && since_made.elapsed() - *asked <= asked_for_ms)
        return;
    Q_EMIT attached_program_stopped(name, event);
}

// Takes an id under "deleted" and ignores a message without one. The erased record's memory is
// gone on return, which matters to a caller that still holds a pointer to it.
void ProgramsArea::program_management(const Json& message)
{
    const auto deleted = message.find("deleted");
    if (deleted == message.end() || !deleted->is_string())
        return;
    const QString id = QString::fromStdString(deleted->get<std::string>());
    std::erase_if(programs, [&](const auto& program) { return program->id == id; });
}

void ProgramsArea::delete_all_programs()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(window.programs_scroll);
    programs.clear();
}

// Hiding is decided while a listing is read, so existing cards would not change by themselves.
// Emptying the list before asking makes the listed ids new again.
void ProgramsArea::on_node_red(bool checked)
{
    preferences.hide_node_red = checked;
    host.save_preferences();
    delete_all_programs();
    session.send(ControllerSession::programs_request());
}

// Which records go is read from the request, by name: with parameters ["lamp"], each record called
// lamp is erased. Entries that are not text are passed over.
void ProgramsArea::on_deleted(const Json& reply, const Json& request)
{
    if (refusal_reason(reply)) {
        report_refusal(QStringLiteral("Delete"), reply, request); // the card stays
        return;
    }
    if (reply.at("result").at("reason") != "success")
        return;
    const Json& params = request.at("params");
    for (const Json& name : params) {
        if (name.is_string())
            std::erase_if(programs, [&](const auto& program) {
                return program->name.toStdString() == name.get<std::string>();
            });
    }
    if (filter->active())
        filter->apply(); // counted again
}

// Can be given any reply, and does nothing unless it holds a refusal. The program named is the
// request's first parameter, so a refused delete of several names the first; without parameters a
// null value stands in.
void ProgramsArea::report_refusal(const QString& action, const Json& reply, const Json& request)
{
    const std::optional<std::string> reason = refusal_reason(reply);
    if (!reason)
        return;
    const auto params = request.find("params");
    const Json name = params != request.end() && params->is_array() && !params->empty()
                          ? params->front()
                          : Json();
    // Both texts are brought to one line first, as they come from outside and go into a log line
    // and the outcome bar.
    const QString program = one_line_text(name);
    const QString why = one_line_utf8(*reason);
    logger->critical("{} of {} refused: {}", action.toStdString(), program.toStdString(),
                     why.toStdString());
    // The three texts are filled in by one arg call, so a program name that contains "%3" is shown
    // as it is and not replaced by the reason. "Start", "lamp" and "busy" give "Start of lamp
    // refused: busy".
    outcomes.show_failure(QStringLiteral("%1 of %2 refused: %3").arg(action, program, why));
}
