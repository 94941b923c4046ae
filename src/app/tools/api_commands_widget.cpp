#include "api_commands_widget.h"

#include "link/json_frame.h"
#include "tools/side_window_look.h"

#include <QKeyEvent>
#include <QMenu>

namespace
{

// Long requests are cut in the drop-down; the whole text is the tool tip.
constexpr qsizetype menu_text_length = 80;

QString menu_text(const QString& entry)
{
    if (entry.size() <= menu_text_length)
        return entry;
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
    json_txt->installEventFilter(this);
    // Typing starts a new text: the next Up recalls the newest request again.
    QObject::connect(json_txt, &QLineEdit::textEdited, this, [this] { walk.restart(); });
}

void APICommandsWidget::on_send()
{
    Json request;
    try {
        request = json_frame::parse_request(json_txt->text().toStdString());
    } catch (const std::exception&) {
        return; // not JSON: nothing to send, nothing to say
    }
    if (!request.is_object())
        return;
    walk.restart();
    Q_EMIT signals.send(request);
}

void APICommandsWidget::set_history(const QStringList& entries)
{
    history = entries;
    walk.restart();
    history_menu->clear();
    for (auto entry = history.crbegin(); entry != history.crend(); ++entry) { // newest first
        QAction* action = history_menu->addAction(menu_text(*entry));
        action->setToolTip(*entry);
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
    reply_txt->setPlainText(
        QString::fromStdString(reply.dump(2, ' ', false, Json::error_handler_t::replace)));
}

bool APICommandsWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == json_txt && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up) {
            recall(walk.older(history, json_txt->text()));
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
    if (entry)
        json_txt->setText(*entry);
}
