#pragma once

#include "json.h"
#include "programs/program.h"

#include <QElapsedTimer>
#include <QHash>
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

    // How long after this client asks a program to stop (stop, restart,
    // delete, disable, upload) its stop counts as asked for.
    static constexpr qint64 asked_for_ms = 30000;

Q_SIGNALS:
    // An attached program stopped or failed without this client asking.
    void attached_program_stopped(const QString& name, const QString& event);

private:
    void watch_for_stop(const Json& message);
    void note_asked(const Json& request);

    void on_deleted(const Json& reply, const Json& request);
    // A start, stop, restart or delete the controller turned down.
    void report_refusal(const QString& action, const Json& reply, const Json& request);

    bool relisting = false;
    // When this client last asked each program to stop, by name; a few
    // dozen at most, those older than `asked_for_ms` going first.
    QHash<QString, qint64> asked_at;
    QElapsedTimer since_made;
    MainWindow& window;
    ControllerSession& session;
    Preferences& preferences;
    ClientHost& host;
    ListFilter* const& filter;
    OutcomeBar& outcomes;
    std::shared_ptr<spdlog::logger> logger;
};
