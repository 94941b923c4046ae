#include "monitor/monitor_area.h"

#include "link/orvane_connection.h"
#include "logging.h"
#include "logs/monitor_filter.h"
#include "one_line_text.h"
#include "panes/log_pane_view.h"
#include "panes/text_pane_tools.h"
#include "session/controller_session.h"
#include "store/datastore.h"
#include "theme.h"
#include "ui_MainWindow.h"

#include <QColor>
#include <chrono>
#include <optional>

namespace
{

// What the monitor's kept lines may cost at most, besides their number (the
// Lines Kept preference): 100,000 lines of up to 10,000 characters would be
// gigabytes. 64 MiB holds the default 100,000 lines of 600 characters, far
// longer than controllers' log lines run, and keeps the pane's memory under
// a hundred megabytes whatever comes.
constexpr std::int64_t monitor_max_bytes = std::int64_t(64) << 20;

LineColor color_of(LogColor color, const Theme& theme)
{
    switch (color) {
    case LogColor::Green:
        return QColor(theme.log_green).rgba();
    case LogColor::Blue:
        return QColor(theme.log_blue).rgba();
    case LogColor::Yellow:
        return QColor(theme.log_yellow).rgba();
    case LogColor::Orange:
        return QColor(theme.log_orange).rgba();
    case LogColor::Red:
        return QColor(theme.log_red).rgba();
    case LogColor::Text:
        break;
    }
    return QColor(theme.default_text_color).rgba();
}

} // namespace

MonitorArea::MonitorArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                         Preferences& preferences, ClientHost& host, const Theme& theme,
                         std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , pane(form.monitor_output_txt)
    , level_box(form.monitor_log_level_cmb)
    , program_box(form.monitor_program_cmb)
    , preferences(preferences)
    , host(host)
    , theme(theme)
    , logger(std::move(logger))
{
    session.router.on_notification("log", [this](const Json& message) { process_log(message); });

    level_box->addItems({QStringLiteral("all output"), QStringLiteral("info"),
                         QStringLiteral("warn"), QStringLiteral("error")});
    level_box->setCurrentIndex(0);
    QObject::connect(level_box, &QComboBox::currentIndexChanged, this,
                     &MonitorArea::on_monitor_log_level);
    on_monitor_log_level(0); // every start begins with all output
    program_box->addItem(all_programs, 0u);
    QObject::connect(program_box, &QComboBox::currentIndexChanged, this,
                     &MonitorArea::show_monitor_choice);
    pane->set_max_bytes(monitor_max_bytes);

    // Set before it is bound, so that restoring it saves nothing.
    form.show_program_name_chk->setChecked(preferences.show_program_name);
    QObject::connect(form.show_program_name_chk, &QCheckBox::clicked, this,
                     &MonitorArea::on_show_program_name);
    QObject::connect(form.monitor_clear_btn, &QPushButton::clicked, this,
                     &MonitorArea::on_monitor_clear);

    pane->set_auto_scroll(form.auto_scroll->isChecked());
    QObject::connect(form.auto_scroll, &QCheckBox::toggled, pane, &LogPaneView::set_auto_scroll);

    TextPaneTools::install(pane, this->logger, QStringLiteral("monitor.txt"));
}

void MonitorArea::process_log(const Json& message)
{
    const auto notification = read_log_notification(message);
    if (!notification) {
        logger->debug("Log notification without a text params.log: {}", log_text(message));
        return;
    }
    const QString& id = notification->program_id;
    LineStore& store = pane->store();
    const std::uint32_t program = store.program_of(id);
    list_monitor_program(program);

    const QString text = monitor_line_text(notification->text);
    std::optional<QString> shown_id;
    // An id the store names no more (it names max_programs at most) is cut as
    // it cuts the ids it names.
    if (preferences.show_program_name)
        shown_id =
            program != 0 ? store.program_name(program) : LineStore::cut_program_id(id).toString();
    const LogPieces pieces =
        monitor_pieces(monitor_time_stamp(std::chrono::system_clock::now()), text, shown_id);

    // Coloured now: a theme chosen later leaves kept lines as they are.
    std::vector<LinePiece> painted;
    painted.reserve(pieces.size());
    for (const LogPiece& piece : pieces)
        painted.push_back({piece.text, color_of(piece.color, theme)});
    pane->append(painted, program, level_bits(preferences.log_levels, text));
    if (record_line) {
        QString shown;
        for (const LogPiece& piece : pieces)
            shown += piece.text;
        record_line(shown);
    }
}

void MonitorArea::mark_gap(const QString& line)
{
    const QString text =
        monitor_time_stamp(std::chrono::system_clock::now()) + QLatin1Char(' ') + line;
    pane->append({{text, QColor(theme.log_yellow).rgba()}}, 0,
                 level_bits(preferences.log_levels, text));
    if (record_line)
        record_line(text);
}

// The box offers each program the store names, once, as its first line comes.
void MonitorArea::list_monitor_program(std::uint32_t program)
{
    if (program == 0 || !monitor_programs_listed.insert(program).second)
        return;
    const QString id = pane->store().program_name(program);
    program_box->addItem(one_line_text(id), program);
    program_box->setItemData(program_box->count() - 1, id, Qt::ToolTipRole);
}

// Back to "All programs" alone: the ids listed so far are listed again as
// their next lines come.
void MonitorArea::empty_monitor_programs()
{
    monitor_programs_listed.clear();
    if (program_box->count() <= 1)
        return;
    program_box->setCurrentIndex(0);
    while (program_box->count() > 1)
        program_box->removeItem(program_box->count() - 1);
}

// The level and the program chosen pick the pane's rows from the kept lines
// by the level words and the program each line was given when it came.
void MonitorArea::show_monitor_choice()
{
    const MonitorFilter level(preferences.log_levels, preferences.monitor_level);
    const std::uint32_t program =
        program_box->currentIndex() > 0 ? program_box->currentData().toUInt() : 0;
    const bool every_level = level.search_words().isEmpty();
    if (every_level && program == 0) {
        pane->set_shows(nullptr);
        return;
    }
    pane->set_shows([level, program](const LineStore& store, std::uint64_t line) {
        return (program == 0 || store.program(line) == program) && level.shows(store.levels(line));
    });
}

void MonitorArea::on_monitor_log_level(int)
{
    preferences.monitor_level = level_box->currentText();
    host.save_preferences();
    show_monitor_choice();
}

void MonitorArea::on_show_program_name(bool checked)
{
    preferences.show_program_name = checked;
    host.save_preferences();
}

void MonitorArea::on_monitor_clear()
{
    pane->clear();
    empty_monitor_programs();
}
