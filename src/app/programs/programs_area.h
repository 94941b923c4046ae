#pragma once

#include "json.h"
#include "programs/program.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class ClientHost;
class ControllerSession;
class ListFilter;
class MainWindow;
class OutcomeBar;
struct Preferences;
namespace spdlog
{
class logger;
}

// The Programs tab: one record with its card per program the controller
// lists, kept sorted by name, brought up to date by the controller's program
// events, and the outcomes of the cards' actions that the controller turns down.
class ProgramsArea : public QObject
{
    Q_OBJECT

public:
    // Cards go into `window`'s program list, filtered by what `filter` gives
    // once the filters exist. Hide Node-Red Programs and the attached
    // programs are kept in `preferences`, saved through `host`.
    ProgramsArea(MainWindow& window, ControllerSession& session, Preferences& preferences,
                 ClientHost& host, ListFilter* const& filter, OutcomeBar& outcomes,
                 std::shared_ptr<spdlog::logger> logger);
    ~ProgramsArea() override;

    void process_programs(const Json& listing);
    void process_program_event(const Json& message);
    // {"deleted": id}: drops that program's record and card.
    void program_management(const Json& message);
    void delete_all_programs();
    void on_node_red(bool checked);
    // The next listing follows a gap in the link: it also brings the records
    // kept through the gap up to date.
    void relist_next() { relisting = true; }

    std::vector<std::unique_ptr<Program>> programs;

private:
    void on_deleted(const Json& reply, const Json& request);
    // A start, stop, restart or delete the controller turned down.
    void report_refusal(const QString& action, const Json& reply, const Json& request);

    bool relisting = false;
    MainWindow& window;
    ControllerSession& session;
    Preferences& preferences;
    ClientHost& host;
    ListFilter* const& filter;
    OutcomeBar& outcomes;
    std::shared_ptr<spdlog::logger> logger;
};
