#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class DesktopNotifier;
class OutcomeBar;
class QWidget;
class Ui_MainWindow;
struct Preferences;
class ClientHost;

// Word when something stops: an attached program stops or fails without
// this client asking, the link has been lost for a while, or it is back
// after such word. Each always gets a status-bar line; while the window is
// not the active one, a desktop notification too, unless the Preferences
// tab turns them off.
class NoticeArea : public QObject
{
    Q_OBJECT

public:
    NoticeArea(QWidget& window, Ui_MainWindow& form, Preferences& preferences, ClientHost& host,
               OutcomeBar& outcomes);
    ~NoticeArea() override;

    void program_stopped(const QString& address, const QString& name, const QString& event);
    void gap_opened(const QString& address, const QDateTime& at, const QString& why);
    void gap_closed(bool back);

    // How long a gap lasts before it is worth a notification.
    int lost_notice_ms = 30000;
    // Whether the user is looking at the window; tests give their own.
    std::function<bool()> window_is_active;

private:
    // False when no notification is due (turned off, or the window is active).
    bool notify(const QString& summary, const QString& body, const QString& key);

    Preferences& preferences;
    ClientHost& host;
    OutcomeBar& outcomes;
    // Made at the first notification: connecting to the session bus waits
    // on it, which the window's start must not.
    std::unique_ptr<DesktopNotifier> notifier;
    QTimer lost_for_a_while;
    QString gap_address;
    QDateTime gap_at;
    QString gap_why;
    bool told_lost = false; // a notification said the link was lost
};
