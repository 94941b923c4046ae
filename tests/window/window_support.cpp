/*
 * Gives window tests a private data folder, and reads or drives what the main window shows. An
 * AppDataFolder has to exist before the window is made, since it redirects the preferences, the
 * secret store and the password key through process-wide settings. The remaining functions keep no
 * state: they query a log pane's rows and line store, type into the connection fields, collect
 * sent requests, or walk the widget tree for controls that keyboard or screen reader users would
 * miss.
 */
#include "window_support.h"

#include "store/password_key.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>

AppDataFolder::AppDataFolder()
{
    if (folder.isValid())
        qputenv("APPDATA", folder.path().toUtf8());
    // The user's own secret store is never touched by a test window.
    qputenv("ORVANE_SECRET_SERVICE", "off");
    // Passwords the test saves are read with the key the window will use.
    password_key::use_key_file(password_key::key_file_beside(preferences_file()));
}

QString AppDataFolder::preferences_file() const
{
    return folder.filePath(QStringLiteral("Orvane Client/Orvane_Client.json"));
}

Preferences AppDataFolder::saved_preferences() const
{
    return load_preferences(preferences_file());
}

bool AppDataFolder::save_controllers(const QList<SavedController>& controllers,
                                     int last_index) const
{
    Preferences preferences;
    for (const auto& saved : controllers) {
        auto controller = std::make_shared<OrvaneController>(saved.address);
        controller->username = saved.username;
        controller->set_password(saved.password);
        preferences.controllers.push_back(controller);
    }
    // With -1 no last controller is set; any other value must be a valid index into `controllers`.
    if (last_index >= 0)
        preferences.last_controller = preferences.controllers.at(last_index);
    // save_preferences() reports through its return value, and an empty one is taken as success.
    return save_preferences(preferences, preferences_file()).isEmpty();
}

QString extra_copy_of_text(const LogPaneView* pane)
{
    const LineStore& store = pane->store();
    const std::int64_t kept_lines = std::int64_t(store.end_number() - store.first_number());
    // The allowance is the text itself, 64 bytes per line and 128 KiB for the partly used block.
    // For 1000 lines with 50000 bytes of text the limit is 50000 + 64000 + 131072 = 245072 bytes;
    // holding that much or more is reported.
    if (store.held_bytes() < store.text_bytes() + 64 * kept_lines + (128 << 10))
        return {};
    return QStringLiteral("%1 held for %2 bytes of text in %3 lines")
        .arg(store.held_bytes())
        .arg(store.text_bytes())
        .arg(kept_lines);
}

void clear_pane(LogPaneView* pane)
{
    pane->clear();
}

QString pane_text(const LogPaneView* pane)
{
    return pane->plain_text();
}

QString last_line(const LogPaneView* pane)
{
    const int row = last_record(pane);
    return row < 0 ? QString() : pane->row_text(row);
}

int last_record(const LogPaneView* pane)
{
    int row = pane->row_count() - 1;
    // Empty rows at the end are skipped, so a pane with rows "a", "b", "" gives 1, and one with
    // only empty rows runs down to -1.
    while (row >= 0 && pane->row_text(row).isEmpty())
        --row;
    return row;
}

QColor foreground_at(const LogPaneView* pane, int row, int span_index)
{
    if (row < 0 || row >= pane->row_count())
        return {};
    const std::vector<LineSpan> spans = pane->row_spans(row);
    if (span_index < 0 || span_index >= int(spans.size()))
        return {};
    return QColor::fromRgba(spans[std::size_t(span_index)].color);
}

bool row_ended(const LogPaneView* pane, int row)
{
    // The range checks come first so that line_at() is only asked about a row that exists; it maps
    // the row to the line number that the store knows.
    return row >= 0 && row < pane->row_count() && pane->store().ended(pane->rows().line_at(row));
}

QStringList status_words(const QSignalSpy& spy)
{
    QStringList words;
    // Each entry is one emission, and its first argument must be the OrvaneClientState.
    for (const auto& arguments : spy)
        words << state_text(arguments.at(0).value<OrvaneClientState>());
    return words;
}

void fill(MainWindow& window, const QString& address, const QString& user, const QString& password)
{
    window.ip_history->setEditText(address);
    window.username_txt->setText(user);
    window.password_txt->setText(password);
}

QList<Json> sent_since(const MainWindow& window, qint64 since)
{
    QList<Json> requests;
    // message_id is the first id not yet used, so the range excludes it: with `since` 5 and
    // message_id 8, requests 5, 6 and 7 are returned.
    for (qint64 id = since; id < window.client->message_id; ++id)
        requests << window.session->requests().value(id);
    return requests;
}

void drop_deleted_cards()
{
    // deleteLater() only posts an event. Sending just the DeferredDelete events, with null for
    // every receiver, destroys those objects now without running other posted events.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

namespace
{

bool is_control(QWidget* widget)
{
    return qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
           qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
           qobject_cast<QAbstractScrollArea*>(widget) || qobject_cast<QTabBar*>(widget);
}

// A combo box's line edit, a spin box's arrows, a scroll area's bars and the
// like are their control's own business.
QList<QWidget*> controls_of(QWidget* window)
{
    QList<QWidget*> found;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        // QAbstractScrollArea in is_control() also matches a plain QScrollArea, which merely holds
        // other widgets, so it is left out here and does not hide its contents below.
        if (!is_control(widget) || qobject_cast<QScrollArea*>(widget))
            continue;
        bool inner = false;
        // Looks at every ancestor below `window`. The line edit of an editable combo box has a
        // control above it and is dropped, while a button on a page inside a QScrollArea is kept.
        for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
            inner = inner || (is_control(up) && !qobject_cast<QScrollArea*>(up)) ||
                    qobject_cast<QScrollBar*>(up);
        if (!inner)
            found << widget;
    }
    return found;
}

QString described(const QWidget* widget)
{
    return widget->objectName() + " (" + widget->metaObject()->className() + ")";
}

} // namespace

QStringList unnamed_controls(QWidget* window)
{
    QStringList unnamed;
    for (QWidget* widget : controls_of(window)) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
        // A widget without an accessible interface counts as unnamed, as does one whose name is
        // only white space.
        if (!read || read->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << described(widget);
    }
    return unnamed;
}

QStringList unreachable_controls(QWidget* window)
{
    QStringList unreachable;
    for (QWidget* widget : controls_of(window)) {
        // The policy is a set of bits: StrongFocus contains TabFocus and passes, while ClickFocus
        // and NoFocus do not.
        if (!(widget->focusPolicy() & Qt::TabFocus))
            unreachable << described(widget);
    }
    return unreachable;
}
