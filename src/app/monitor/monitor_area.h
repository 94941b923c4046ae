#pragma once

#include "json.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>

class ClientHost;
class LogPaneView;
class QComboBox;
class ControllerSession;
class QWidget;
class Ui_MainWindow;
struct Preferences;
struct Theme;
namespace spdlog
{
class logger;
}

// The program log monitor: the controller's "log" notifications, kept in the
// monitor pane's store of lines with their program and level words and shown
// in colour through the chosen level and program; find and a context menu on
// the pane.
class MonitorArea : public QObject
{
    Q_OBJECT

public:
    // The level, the program box and Show Program Name are kept in
    // `preferences` and saved through `host`; lines take the colours of
    // `theme` as they come.
    MonitorArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                Preferences& preferences, ClientHost& host, const Theme& theme,
                std::shared_ptr<spdlog::logger> logger);

    // The monitor's first choice of program: every program's lines.
    inline static const QString all_programs = QStringLiteral("All programs");

    void process_log(const Json& message);
    // Gets each line as shown (time stamp, program id, text), when set.
    std::function<void(const QString& line)> record_line;
    // One line where the link had a gap, among the programs' lines.
    void mark_gap(const QString& line);
    void on_monitor_log_level(int index);
    void on_show_program_name(bool checked);
    void on_monitor_clear();
    // Empties the program box back to its first choice: on Clear and on
    // every new connection.
    void empty_monitor_programs();

private:
    void list_monitor_program(std::uint32_t program);
    void show_monitor_choice();

    LogPaneView* pane;
    QComboBox* level_box;
    QComboBox* program_box;
    Preferences& preferences;
    ClientHost& host;
    const Theme& theme;
    std::shared_ptr<spdlog::logger> logger;

    // The program numbers of the pane's store that the program box lists.
    std::unordered_set<std::uint32_t> monitor_programs_listed;
};
