#pragma once

#include "orvane_client.h"

#include <QColor>
#include <QList>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTextBlock>
#include <memory>

// Helpers of the suites that drive the real main window.

struct SavedController {
    QString address;
    QString username;
    QString password;
};

// A fresh data folder for each test, named by APPDATA as the window reads it.
class AppDataFolder
{
public:
    AppDataFolder();
    bool is_valid() const { return folder.isValid(); }
    QString preferences_file() const;
    Preferences saved_preferences() const;
    // Saves these controllers, the one at `last_index` (or none, -1) as the last.
    bool save_controllers(const QList<SavedController>& controllers, int last_index) const;

private:
    QTemporaryDir folder;
};

inline std::unique_ptr<MainWindow> open_window()
{
    return std::make_unique<MainWindow>();
}

// The controls of `window` (buttons, boxes, fields, panes, tab bars, not the
// inner parts of a control) that a screen reader would read out without a
// name, and those the Tab key never reaches; each as "name (Class)".
QStringList unnamed_controls(QWidget* window);
QStringList unreachable_controls(QWidget* window);

// Writes what a pane's writer still holds queued.
void write_queued_lines(const QPlainTextEdit* pane);
// Empties a pane, what is queued for it too.
void clear_pane(QPlainTextEdit* pane);
// The pane's text, once what is queued for it is written.
QString pane_text(const QPlainTextEdit* pane);
// The last line of a pane that holds text (what is queued written first).
QString last_line(const QPlainTextEdit* pane);
// The last block of a pane that holds text.
QTextBlock last_record(const QPlainTextEdit* pane);
QColor foreground_at(const QTextBlock& block, int fragment_index);
// The status words a spy on WorkerSignals::connection has seen.
QStringList status_words(const QSignalSpy& spy);
// The requests the window handed to the connection object from id `since` on.
QList<Json> sent_since(const MainWindow& window, qint64 since);
// Runs the deferred deletes of cards taken off their lists.
void drop_deleted_cards();
// Types an address and credentials into the connection group.
void fill(MainWindow& window, const QString& address, const QString& user, const QString& password);
