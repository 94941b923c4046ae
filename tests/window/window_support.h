#pragma once

#include "orvane_client.h"

#include "panes/log_pane_view.h"

#include <QColor>
#include <QEvent>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <memory>

// Helpers of the suites that drive the real main window.

// Counts the paints of a widget.
class PaintCount : public QObject
{
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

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

// Empty when the pane's store holds its text once, beside a record and the
// colours of each line and the unused part of its last block of text; else
// what it holds against the text.
QString extra_copy_of_text(const LogPaneView* pane);
// Empties a log pane.
void clear_pane(LogPaneView* pane);
// The pane's rows as Copy All gives them.
QString pane_text(const LogPaneView* pane);
// The text of the last row of a pane that holds text.
QString last_line(const LogPaneView* pane);
// The last row of a pane that holds text; -1 when none does.
int last_record(const LogPaneView* pane);
// The colour of run `span_index` of a row (invalid when there is no such run).
QColor foreground_at(const LogPaneView* pane, int row, int span_index);
// True when the line a row shows has ended: the next text starts a row of its own.
bool row_ended(const LogPaneView* pane, int row);
// The status words a spy on WorkerSignals::connection has seen.
QStringList status_words(const QSignalSpy& spy);
// The requests the window handed to the connection object from id `since` on.
QList<Json> sent_since(const MainWindow& window, qint64 since);
// Runs the deferred deletes of cards taken off their lists.
void drop_deleted_cards();
// Types an address and credentials into the connection group.
void fill(MainWindow& window, const QString& address, const QString& user, const QString& password);
