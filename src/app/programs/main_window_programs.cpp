/*
 * Applies what the controller says about its programs to the window's list of records. A listing
 * adds records and cards, an event goes to the record with its id, and a successful delete reply
 * erases records by name. An event for an unknown id asks for the programs again. A record can be
 * erased from inside its own process_event, by way of program_management, so the callers here
 * check that it is still listed before they touch it again.
 */
#include "cards/card_listing.h"
#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "orvane_client.h"

#include <algorithm>

// The window's side of the Programs tab: the records, kept sorted by name,
// and the routes of the messages that change them.

void MainWindow::register_program_routes()
{
    session->router.on_reply("programs", [this](const Json& reply, const Json&) {
        const Json& result = reply.at("result");
        if (result.at("reason") == "success")
            process_programs(result.at("value"));
    });
    session->router.on_reply("delete", [this](const Json& reply, const Json& request) {
        if (refusal_reason(reply)) {
            report_refusal(QStringLiteral("Delete"), reply, request); // the card stays
            return;
        }
        if (reply.at("result").at("reason") != "success")
            return;
        // The names come from the request, not from the reply. An entry that is not text is
        // skipped, and two records of the same name would both go.
        const Json& params = request.at("params");
        for (const Json& name : params) {
            if (name.is_string())
                std::erase_if(programs, [&](const auto& program) {
                    return program->name.toStdString() == name.get<std::string>();
                });
        }
        if (programs_filter->active())
            programs_filter->apply(); // counted again
    });
    session->router.on_reply("download",
                             [this](const Json& reply, const Json&) { on_download(reply); });
    session->router.on_notification(
        "onProgramEvent", [this](const Json& message) { process_program_event(message); });
}

void MainWindow::process_programs(const Json& listing)
{
    std::vector<std::string> rejected;
    auto entries = new_program_entries(listing, preferences.hide_node_red,
                                       known_ids(programs, &Program::id), &rejected);
    for (const std::string& entry : rejected)
        logger->critical("Unable to read program: {}", entry);
    add_records(programs, std::move(entries), client, &Program::name);
    add_cards(this, programs, programs_scroll, programs_filter,
              [this](Program* program, std::size_t index) {
                  // If the last of three records drops itself, the size is 2 and index 2 fails the
                  // first test; if an earlier one does, its successor sits at the index and the
                  // address test fails. `program` may dangle after this call, so it is followed
                  // only once both tests pass.
                  program->update_status();
                  // A program listed in state "DELETED" has just dropped its own record.
                  if (index < programs.size() && programs[index].get() == program &&
                      preferences.attached_programs.contains(program->name))
                      program->reattach();
              });
}

void MainWindow::process_program_event(const Json& message)
{
    const Json& params = message.at("params");
    const QString id = QString::fromStdString(params.at("id").get<std::string>());
    const QString event = QString::fromStdString(params.at("event").get<std::string>());
    const auto found = std::find_if(programs.begin(), programs.end(),
                                    [&](const auto& program) { return program->id == id; });
    if (found == programs.end()) {
        get_programs();
        return;
    }
    Program* const program = found->get();
    // Taken before the event, because `program` cannot be asked once it is gone: 3 records before
    // and 2 after mean that it was dropped.
    const std::size_t listed = programs.size();
    program->process_event(event); // may drop the record
    if (programs.size() < listed) {
        if (programs_filter->active())
            programs_filter->apply(); // counted again
    } else
        programs_filter->apply_to(program->window, program->filter_fields());
}

// Erases by id, where the delete reply erases by name. A message without a text under "deleted"
// changes nothing.
void MainWindow::program_management(const Json& message)
{
    const auto deleted = message.find("deleted");
    if (deleted == message.end() || !deleted->is_string())
        return;
    const QString id = QString::fromStdString(deleted->get<std::string>());
    std::erase_if(programs, [&](const auto& program) { return program->id == id; });
}

void MainWindow::delete_all_programs()
{
    // Hidden while thousands of cards go, which would each be taken out
    // of a shown list.
    const CardListBatch batch(programs_scroll);
    programs.clear();
}

// The flag takes effect while a listing is read, so the list is emptied and asked for again; with
// no ids known, the cards are built afresh.
void MainWindow::on_node_red(bool checked)
{
    preferences.hide_node_red = checked;
    save_preferences();
    delete_all_programs();
    get_programs();
}
