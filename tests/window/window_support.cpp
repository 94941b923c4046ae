#include "window_support.h"

#include "panes/pane_writer.h"

#include <QCoreApplication>
#include <QDir>

AppDataFolder::AppDataFolder()
{
    if (folder.isValid())
        qputenv("APPDATA", folder.path().toUtf8());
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
    if (last_index >= 0)
        preferences.last_controller = preferences.controllers.at(last_index);
    return save_preferences(preferences, preferences_file()).isEmpty();
}

void write_queued_lines(const QPlainTextEdit* pane)
{
    if (PaneWriter* writer = pane->findChild<PaneWriter*>())
        writer->flush();
}

void clear_pane(QPlainTextEdit* pane)
{
    if (PaneWriter* writer = pane->findChild<PaneWriter*>())
        writer->clear();
    else
        pane->clear();
}

QString pane_text(const QPlainTextEdit* pane)
{
    write_queued_lines(pane);
    return pane->toPlainText();
}

QString last_line(const QPlainTextEdit* pane)
{
    // The pane always ends in an empty paragraph that the next record fills.
    const QStringList lines = pane_text(pane).split('\n', Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

QTextBlock last_record(const QPlainTextEdit* pane)
{
    write_queued_lines(pane);
    QTextBlock block = pane->document()->lastBlock();
    while (block.isValid() && block.text().isEmpty())
        block = block.previous();
    return block;
}

QColor foreground_at(const QTextBlock& block, int fragment_index)
{
    int index = 0;
    for (auto it = block.begin(); !it.atEnd(); ++it, ++index) {
        if (index == fragment_index)
            return it.fragment().charFormat().foreground().color();
    }
    return {};
}

QStringList status_words(const QSignalSpy& spy)
{
    QStringList words;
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
    for (qint64 id = since; id < window.client->message_id; ++id)
        requests << window.response_lookup.value(id);
    return requests;
}

void drop_deleted_cards()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
