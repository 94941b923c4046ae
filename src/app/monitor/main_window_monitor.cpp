// The program log monitor: the controller's "log" notifications, filtered by
// level and written in colour to the monitor pane; find and a context menu on
// both log panes.
#include "logging.h"
#include "logs/monitor_filter.h"
#include "logs/monitor_history.h"
#include "one_line_text.h"
#include "orvane_client.h"
#include "panes/pane_writer.h"
#include "panes/text_pane_tools.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <optional>

namespace
{

// A turn of the event loop writes monitor lines for this long at most.
constexpr int monitor_turn_budget_ms = 20;

QColor color_of(LogColor color, const Theme& theme)
{
    switch (color) {
    case LogColor::Green:
        return QColor(theme.log_green);
    case LogColor::Blue:
        return QColor(theme.log_blue);
    case LogColor::Yellow:
        return QColor(theme.log_yellow);
    case LogColor::Orange:
        return QColor(theme.log_orange);
    case LogColor::Red:
        return QColor(theme.log_red);
    case LogColor::Text:
        break;
    }
    return QColor(theme.default_text_color);
}

// The program's id as shown: its text, "" when it is missing or null, and
// compact JSON for any other kind of value.
QString program_id_of(const Json& params)
{
    const auto id = params.find("programId");
    if (id == params.end() || id->is_null())
        return {};
    return QString::fromStdString(id->is_string() ? id->get<std::string>() : one_line(*id));
}

} // namespace

void MainWindow::set_up_monitor()
{
    router.on_notification("log", [this](const Json& message) { process_log(message); });

    QObject::connect(monitor_log_level_cmb, &QComboBox::currentIndexChanged, this,
                     &MainWindow::on_monitor_log_level);
    on_monitor_log_level(0); // every start begins with all output
    monitor_program_cmb->addItem(all_programs);
    QObject::connect(monitor_program_cmb, &QComboBox::currentIndexChanged, this,
                     &MainWindow::rewrite_monitor);
    monitor_history.set_max_lines(preferences.monitor_max_lines);

    // Set before it is bound, so that restoring it saves nothing.
    show_program_name_chk->setChecked(preferences.show_program_name);
    QObject::connect(show_program_name_chk, &QCheckBox::clicked, this,
                     &MainWindow::on_show_program_name);
    QObject::connect(monitor_clear_btn, &QPushButton::clicked, this, &MainWindow::on_monitor_clear);

    monitor_writer = new PaneWriter(monitor_output_txt, monitor_turn_budget_ms);
    monitor_writer->set_auto_scroll(auto_scroll->isChecked());
    QObject::connect(auto_scroll, &QCheckBox::toggled, monitor_writer,
                     &PaneWriter::set_auto_scroll);

    TextPaneTools::install(monitor_output_txt, logger, QStringLiteral("monitor.txt"));
    TextPaneTools::install(debug_txt, logger, QStringLiteral("debug.txt"));
}

void MainWindow::process_log(const Json& message)
{
    const auto params = message.find("params");
    const bool has_params = params != message.end() && params->is_object();
    const auto log = has_params ? params->find("log") : message.end();
    if (!has_params || log == params->end() || !log->is_string()) {
        logger->debug("Log notification without a text params.log: {}", log_text(message));
        return;
    }
    MonitorLine line{monitor_time_stamp(std::chrono::system_clock::now()), program_id_of(*params),
                     QString::fromStdString(logging::cut_line(log->get_ref<const std::string&>(),
                                                              max_monitor_line_characters))};
    // Listed by its id as a line shows it; chosen, it matches the whole id.
    if (monitor_history.add(line))
        monitor_program_cmb->addItem(one_line_text(line.program_id), line.program_id);
    // While the kept lines are written again, that pass writes this one too.
    if (!monitor_rewriting && monitor_shows(line))
        write_monitor_line(line);
}

bool MainWindow::monitor_shows(const MonitorLine& line) const
{
    const QString program = monitor_program_cmb->currentData().toString();
    return (monitor_program_cmb->currentIndex() <= 0 || line.program_id == program) &&
           MonitorFilter(preferences.log_levels, preferences.monitor_level).shows(line.text);
}

void MainWindow::write_monitor_line(const MonitorLine& line)
{
    std::optional<QString> program_id;
    if (preferences.show_program_name)
        program_id = line.program_id;
    const LogPieces pieces = monitor_pieces(line.stamp, line.text, program_id);

    // Coloured now: a theme chosen later leaves written lines as they are.
    std::vector<PaneWriter::Piece> painted;
    painted.reserve(pieces.size());
    for (const LogPiece& piece : pieces)
        painted.push_back({piece.text, color_of(piece.color, theme)});
    monitor_writer->append(std::move(painted));
}

// The level or the program shown changed: the pane shows the kept lines
// again through the new choice, a share of them each turn of the event loop.
void MainWindow::rewrite_monitor()
{
    if (!monitor_writer)
        return;
    monitor_writer->clear();
    monitor_rewrite_next = monitor_history.first_number();
    monitor_rewriting = true;
    continue_monitor_rewrite();
}

void MainWindow::continue_monitor_rewrite()
{
    if (!monitor_rewriting)
        return;
    QElapsedTimer clock;
    clock.start();
    for (int written = 0; monitor_rewrite_next < monitor_history.end_number(); ++written) {
        // Lines dropped meanwhile are skipped.
        monitor_rewrite_next = std::max(monitor_rewrite_next, monitor_history.first_number());
        const MonitorLine& line = monitor_history.line(monitor_rewrite_next++);
        if (monitor_shows(line))
            write_monitor_line(line);
        if (written % 256 == 255 && clock.elapsed() >= monitor_turn_budget_ms) {
            QTimer::singleShot(0, this, &MainWindow::continue_monitor_rewrite);
            return;
        }
    }
    monitor_rewriting = false;
}

void MainWindow::on_monitor_log_level(int)
{
    preferences.monitor_level = monitor_log_level_cmb->currentText();
    save_preferences();
    rewrite_monitor();
}

void MainWindow::on_show_program_name(bool checked)
{
    preferences.show_program_name = checked;
    save_preferences();
}

void MainWindow::on_monitor_clear()
{
    monitor_writer->clear();
    monitor_history.clear(); // a later choice of level or program brings none back
    monitor_rewriting = false;
}
