/*
 * Copies received lines to a recorder, as far as the preferences ask for it. The widgets are
 * filled from the preferences, then each edit goes back into them, is saved through the host and
 * reaches the recorder. A line is dropped unless there is a recorder, its tick is set and an
 * address is known. Only a new folder replaces the recorder; ticks are read anew for each line,
 * and limits are handed to the running one.
 */
#include "record/record_area.h"

#include "link/orvane_connection.h"
#include "logs/ansi_html.h"
#include "outcomes/outcome_bar.h"
#include "store/datastore.h"
#include "ui_MainWindow.h"

#include <QDir>

namespace
{

// The lines of a text as a pane shows them: a text may hold several, and
// its last line end starts no line of its own.
QStringList shown_lines(QString text)
{
    // The order matters: the last line feed goes first, then the carriage return before it.
    // "a\r\nb\r\n" becomes "a\r\nb", which splits into "a\r" and "b" and ends as "a" and "b". An
    // empty text still gives one empty line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

} // namespace

RecordArea::RecordArea(QObject& window, Ui_MainWindow& form, Preferences& preferences,
                       ClientHost& host, OutcomeBar& outcomes, AskForFolder ask_for_folder)
    : QObject(&window)
    , form(form)
    , preferences(preferences)
    , host(host)
    , outcomes(outcomes)
    , ask_for_folder(std::move(ask_for_folder))
{
    // Set before they are bound, so that restoring them saves nothing.
    form.record_folder_txt->setText(preferences.record_folder);
    form.record_monitor_chk->setChecked(preferences.record_monitor);
    form.record_tail_chk->setChecked(preferences.record_tail);
    form.record_file_box->setValue(preferences.record_file_mb);
    form.record_folder_box->setValue(preferences.record_folder_mb);
    QObject::connect(form.record_folder_txt, &QLineEdit::editingFinished, this,
                     &RecordArea::on_folder_edited);
    QObject::connect(form.record_folder_btn, &QPushButton::clicked, this,
                     &RecordArea::on_choose_folder);
    // `clicked` comes from the user only, not from setChecked, so ticks set by code are not saved.
    for (QCheckBox* tick : {form.record_monitor_chk, form.record_tail_chk})
        QObject::connect(tick, &QCheckBox::clicked, this, &RecordArea::on_ticks);
    for (QSpinBox* box : {form.record_file_box, form.record_folder_box})
        QObject::connect(box, &QSpinBox::valueChanged, this, &RecordArea::on_limits);
    make_recorder();
}

RecordArea::~RecordArea() = default; // the recorder writes what is queued as it goes

void RecordArea::record_monitor_line(const QString& text)
{
    if (!line_recorder || !preferences.record_monitor || address.isEmpty())
        return;
    for (const QString& line : shown_lines(text))
        line_recorder->record(RecordStream::Monitor, address, line);
}

void RecordArea::record_tail_line(const QString& line)
{
    if (!line_recorder || !preferences.record_tail || address.isEmpty())
        return;
    // Only the text of the pieces is joined, so whatever else a piece carries stays out of the
    // record.
    QString text;
    for (const LinePiece& piece : ansi_to_pieces(line))
        text += piece.text;
    for (const QString& shown : shown_lines(text))
        line_recorder->record(RecordStream::Tail, address, shown);
}

void RecordArea::flush()
{
    if (line_recorder)
        line_recorder->flush();
}

void RecordArea::on_folder_edited()
{
    const QString folder = form.record_folder_txt->text().trimmed();
    // editingFinished also comes when the field merely loses focus; without this check the
    // recorder would be remade each time.
    if (folder == preferences.record_folder)
        return;
    preferences.record_folder = folder;
    host.save_preferences();
    make_recorder();
}

void RecordArea::on_choose_folder()
{
    const QString start =
        preferences.record_folder.isEmpty() ? QDir::homePath() : preferences.record_folder;
    const QString folder = ask_for_folder(QStringLiteral("Record to Folder"), start);
    if (folder.isEmpty())
        return; // cancelled
    // setText does not emit editingFinished, so the handler is called by hand.
    form.record_folder_txt->setText(QDir::toNativeSeparators(folder));
    on_folder_edited();
}

void RecordArea::on_ticks()
{
    preferences.record_monitor = form.record_monitor_chk->isChecked();
    preferences.record_tail = form.record_tail_chk->isChecked();
    host.save_preferences();
}

void RecordArea::on_limits()
{
    preferences.record_file_mb = form.record_file_box->value();
    preferences.record_folder_mb = form.record_folder_box->value();
    host.save_preferences();
    if (line_recorder)
        line_recorder->set_limits(limits());
}

RecordLimits RecordArea::limits() const
{
    RecordLimits limits;
    // Widened before the shift: 2048 << 20 is 2,147,483,648, one more than a 32-bit int holds.
    limits.file_bytes = std::int64_t(preferences.record_file_mb) << 20;
    limits.folder_bytes = std::int64_t(preferences.record_folder_mb) << 20;
    return limits;
}

// A relative folder would depend on where the client was started: only a
// whole path is recorded to.
void RecordArea::make_recorder()
{
    // Done before the checks below, so an empty or relative folder also ends the recording to the
    // old one.
    line_recorder.reset(); // writes what is queued for the folder before
    const QString& folder = preferences.record_folder;
    if (folder.isEmpty())
        return;
    if (QDir::isRelativePath(folder)) {
        outcomes.show_failure(
            QStringLiteral("Not recording: %1 is not a whole path to a folder").arg(folder));
        return;
    }
    line_recorder = std::make_unique<LineRecorder>(folder, limits());
    // Queued, so that the status bar is changed from this object's thread even when the signal is
    // emitted on the recorder's.
    QObject::connect(
        line_recorder.get(), &LineRecorder::failed, this,
        [this](const QString& why) { outcomes.show_failure(why); }, Qt::QueuedConnection);
    QObject::connect(
        line_recorder.get(), &LineRecorder::resumed, this,
        [this](const QString& note) { outcomes.show_outcome(note); }, Qt::QueuedConnection);
}
