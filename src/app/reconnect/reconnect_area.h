#pragma once

#include "session/reconnector.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class ControllerSession;
class OutcomeBar;
class QPushButton;
class Ui_MainWindow;

// A link lost without the user asking, while it is tried again: the status
// bar says when it was lost, why and when the next try comes, beside a
// "Reconnect Now" button. Once the link is back, `mark_gap` gets the one line
// that goes where the gap was.
class ReconnectArea : public QObject
{
    Q_OBJECT

public:
    ReconnectArea(QObject& window, Ui_MainWindow& form, ControllerSession& session,
                  OutcomeBar& outcomes, std::function<void(const QString& line)> mark_gap);

    // The user connects to `address`, or ends the link (Disconnect, another
    // controller): only a link they want is tried again.
    void user_connects(const QString& address);
    void user_disconnects();
    // The link just went down and will be tried again.
    bool retrying() const { return reconnector->will_retry(); }
    // The link is up: a gap, if there was one, is closed.
    void link_up();

    Reconnector* reconnector;

Q_SIGNALS:
    // The tries ended without the user (a refused certificate or log-in):
    // the window shows the link as ended.
    void given_up();
    // A gap in the link begins (its first loss), and ends: `back` when the
    // link came back, not when the tries ended.
    void gap_opened(const QString& address, const QDateTime& at, const QString& why);
    void gap_closed(bool back);

private:
    void on_lost(const Reconnector::Loss& loss);
    void show_wait();
    // "Link to ... lost at ... (why): trying again `next`, attempt ...".
    void show_gap(const QString& next);
    void end_gap(bool back = false);

    Ui_MainWindow& form;
    ControllerSession& session;
    OutcomeBar& outcomes;
    std::function<void(const QString&)> mark_gap;
    QPushButton* reconnect_now_btn;
    QTimer countdown;      // the status bar's line, each second
    QDateTime gap_started; // null: no gap
    QString gap_why;       // why the link was lost at its start
    int attempt = 0;       // of the next try
    QDateTime next_try;
};
