#pragma once

#include "record/line_recorder.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class ClientHost;
class OutcomeBar;
class Ui_MainWindow;
struct Preferences;

// The lines received kept on disk: the Preferences tab's "Record to folder",
// its ticks for the monitor and the log tail and its two limits, and the
// recorder that writes on a thread of its own, made anew when the folder
// changes. A failure shows in the status bar; the panes never wait for it.
class RecordArea : public QObject
{
    Q_OBJECT

public:
    using AskForFolder = std::function<QString(const QString& caption, const QString& start)>;

    RecordArea(QObject& window, Ui_MainWindow& form, Preferences& preferences, ClientHost& host,
               OutcomeBar& outcomes, AskForFolder ask_for_folder);
    // Writes what is queued.
    ~RecordArea() override;

    // The controller whose lines come from now on.
    void set_address(const QString& address) { this->address = address; }
    // A monitor line as shown: time stamp, program id, text.
    void record_monitor_line(const QString& text);
    // A system log line as it came, colour codes and all.
    void record_tail_line(const QString& line);
    // Returns once everything recorded so far is written.
    void flush();

    // For tests: the recorder, or null when no folder is set.
    LineRecorder* recorder() const { return line_recorder.get(); }

private:
    void on_folder_edited();
    void on_choose_folder();
    void on_ticks();
    void on_limits();
    void make_recorder();
    RecordLimits limits() const;

    Ui_MainWindow& form;
    Preferences& preferences;
    ClientHost& host;
    OutcomeBar& outcomes;
    AskForFolder ask_for_folder;
    QString address;
    std::unique_ptr<LineRecorder> line_recorder;
};
