#include "cards/lazy_card.h"
#include "cards/list_filter.h"
#include "orvane_client.h"

#include <QScrollBar>
#include <QSet>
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
    QSet<QString> known_ids;
    known_ids.reserve(qsizetype(programs.size()));
    for (const auto& program : programs)
        known_ids.insert(program->id);
    auto entries = new_program_entries(
        listing, preferences.hide_node_red,
        [&known_ids](const QString& id) { return known_ids.contains(id); }, &rejected);
    for (const std::string& entry : rejected)
        logger->critical("Unable to read program: {}", entry);
    for (ProgramEntry& entry : entries)
        programs.push_back(std::make_unique<Program>(std::move(entry), client));

    std::vector<QString> names;
    names.reserve(programs.size());
    for (const auto& program : programs)
        names.push_back(program->name);
    std::vector<std::unique_ptr<Program>> sorted;
    sorted.reserve(programs.size());
    for (std::size_t position : sorted_order(names))
        sorted.push_back(std::move(programs[position]));
    programs = std::move(sorted);

    // Cards go in at their index in ascending order, so the cards already
    // shown never move and each new card lands where its record is.
    std::optional<CardListBatch> batch(std::in_place, programs_scroll);
    for (std::size_t index = 0; index < programs.size();) {
        Program* program = programs[index].get();
        if (program->added_to_status) {
            ++index;
            continue;
        }
        program->add_status(this, int(index));
        program->update_status();
        // A program listed in state "DELETED" has just dropped its own record.
        if (index >= programs.size() || programs[index].get() != program)
            continue;
        if (preferences.attached_programs.contains(program->name))
            program->reattach();
        ++index;
    }
    programs_filter->apply();
    batch.reset();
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
    const std::size_t listed = programs.size();
    program->process_event(event); // may drop the record
    if (programs.size() < listed) {
        if (programs_filter->active())
            programs_filter->apply(); // counted again
    } else
        programs_filter->apply_to(program->window, program->filter_fields());
}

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

void MainWindow::on_node_red(bool checked)
{
    preferences.hide_node_red = checked;
    save_preferences();
    delete_all_programs();
    get_programs();
}
