/*
 * Checks the text of a one-line field, turns it into a JSON object and hands it out through a
 * signal, leaving the sending to whoever is connected. The history comes in whole through
 * set_history; the drop-down and the Up and Down keys draw on that one copy, while the walk object
 * keeps the keys' place in it. Refusals and the length warning share one note label, which later
 * changes to the text rewrite or hide.
 */
#include "api_commands_widget.h"

#include "link/json_frame.h"
#include "one_line_text.h"
#include "tools/side_window_look.h"

#include <QKeyEvent>
#include <QMenu>

namespace
{

// Long requests are cut in the drop-down; the tool tip shows more of them.
constexpr qsizetype menu_text_length = 80;
constexpr qsizetype tool_tip_length = 1000;

QString menu_text(const QString& entry)
{
    if (entry.size() <= menu_text_length)
        return entry;
    // The ellipsis takes the last place, so an entry of 81 characters shows its first 79 and the
    // sign, 80 in all.
    return entry.first(menu_text_length - 1) + QChar(0x2026); // …
}

} // namespace

APICommandsWidget::APICommandsWidget()
{
    setupUi(this);
    setWindowTitle(QStringLiteral("API Commands Tool"));
    setWindowIcon(application_icon());
    QObject::connect(send_btn, &QPushButton::clicked, this, &APICommandsWidget::on_send);
    apply_dark_theme(this);

    history_menu = new QMenu(history_btn);
    history_btn->setMenu(history_menu);
    history_btn->setEnabled(false);
    // Routes the field's key presses through eventFilter, which takes Up and Down before the line
    // edit sees them.
    json_txt->installEventFilter(this);
    // One character more than is sent: a longer text shows as too long
    // rather than being cut to a request that could go out.
    json_txt->setMaxLength(max_request_characters + 1);
    show_note(QString());
    // Typing starts a new text: the next Up recalls the newest request again.
    QObject::connect(json_txt, &QLineEdit::textEdited, this, [this] { walk.restart(); });
    // Unlike textEdited, textChanged also fires for setText, so recalled entries refresh the note
    // without restarting the walk.
    QObject::connect(json_txt, &QLineEdit::textChanged, this, &APICommandsWidget::on_text_changed);
}

void APICommandsWidget::on_send()
{
    const QString text = json_txt->text();
    if (text.size() > max_request_characters)
        return; // the note says so already
    if (text.trimmed().isEmpty())
        return;
    Json request;
    // A parse error ends as a note and the text stays in the field, ready to be corrected.
    try {
        request = json_frame::parse_request(text.toStdString());
    } catch (const std::exception& error) {
        show_note(QStringLiteral("Not sent: %1").arg(one_line_utf8(error.what())));
        return;
    }
    // Text can be valid JSON and still stop here, an array for example.
    if (!request.is_object()) {
        show_note(QStringLiteral("Not sent: only a JSON object is a request"));
        return;
    }
    show_note(QString());
    walk.restart();
    Q_EMIT signals.send(request);
}

void APICommandsWidget::on_text_changed()
{
    if (json_txt->text().size() > max_request_characters)
        show_note(QStringLiteral("Too long: a request of more than %L1 characters is not sent")
                      .arg(max_request_characters));
    else
        show_note(QString());
}

void APICommandsWidget::show_note(const QString& why)
{
    note_lbl->setText(why);
    note_lbl->setVisible(!why.isEmpty());
}

void APICommandsWidget::set_history(const QStringList& entries)
{
    history = entries;
    walk.restart();
    // Clearing deletes the actions the menu owns, and their connections with them, so repeated
    // calls don't pile up entries.
    history_menu->clear();
    for (auto entry = history.crbegin(); entry != history.crend(); ++entry) { // newest first
        QAction* action = history_menu->addAction(menu_text(*entry));
        action->setToolTip(one_line_text(*entry, tool_tip_length));
        // The lambda keeps its own copy, as the iterator is gone by the time the action is
        // triggered.
        const QString text = *entry;
        QObject::connect(action, &QAction::triggered, this, [this, text] {
            json_txt->setText(text);
            walk.restart();
        });
    }
    history_menu->setToolTipsVisible(true);
    history_btn->setEnabled(!history.isEmpty());
}

// Data, never markup.
void APICommandsWidget::show_reply(const Json& reply)
{
    // With the replace handler, invalid UTF-8 in a reply becomes replacement characters; the
    // default handler would throw from dump.
    reply_txt->setPlainText(
        QString::fromStdString(reply.dump(2, ' ', false, Json::error_handler_t::replace)));
}

bool APICommandsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == json_txt && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up) {
            recall(walk.older(history, json_txt->text()));
            // The key is consumed even when there is nothing to recall.
            return true;
        }
        if (key == Qt::Key_Down) {
            recall(walk.newer(history));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void APICommandsWidget::recall(const std::optional<QString>& entry)
{
    // An empty result leaves the field as it is. setText doesn't raise textEdited, so the walk
    // keeps its place and the next Up or Down goes on from there.
    if (entry)
        json_txt->setText(*entry);
}
