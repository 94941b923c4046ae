#pragma once

#include "json.h"
#include "store/command_history.h"
#include "tools/api_widget_signals.h"
#include "ui_APICommandsUI.h"

#include <QStringList>
#include <QWidget>

class QMenu;

// A small window for sending hand-written JSON-RPC requests: only a JSON
// object is sent, and only by the Send button. The requests sent before are
// recalled with Up and Down in the field or from the drop-down beside it, and
// the replies to them are shown below, pretty-printed. Always dark.
// (No Q_OBJECT: moc would read the field name `signals` as its keyword.)
class APICommandsWidget : public QWidget, public Ui_api_widget
{
public:
    // The longest request the field takes and sends whole. Pasting or typing
    // more leaves at most one character beyond it in the field, and the tool
    // says that it will not be sent: a line edit lays out and paints its whole
    // text, which took 20 s to take 16 MiB and 36 s for each repaint after.
    static constexpr int max_request_characters = 1 << 20;

    APICommandsWidget();

    void on_send();
    // The requests sent before, oldest first, as compact JSON text.
    void set_history(const QStringList& entries);
    // A reply to one of the requests sent from here.
    void show_reply(const Json& reply);

    APIWidgetSignals signals;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recall(const std::optional<QString>& entry);
    // Says why nothing went out, or nothing when `why` is empty.
    void show_note(const QString& why);
    void on_text_changed();

    QStringList history;
    CommandRecall walk;
    QMenu* history_menu = nullptr;
};
