#pragma once

#include <QAbstractScrollArea>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <spdlog/logger.h>

class FindBar;
class QMenu;

// Writes the pane's plain text to `path` as UTF-8; the file is replaced only
// once it is written whole. The reason when it failed; empty on success.
QString save_plain_text(const QAbstractScrollArea* pane, const QString& path);

// What every text pane offers (a text edit or a LogPaneView): Ctrl+F opens a find bar, and its
// context menu has Copy, Select All, Copy All, Find and Save As.
class TextPaneTools : public QObject
{
    Q_OBJECT

public:
    // Puts the tools on `pane` (they live as long as it does). The find bar
    // goes right below the pane when a box layout holds the pane; elsewhere
    // its owner places `find_bar()`. Failed saves are told on `logger` and in
    // a message box; `file_name` is the name Save As suggests.
    static TextPaneTools* install(QAbstractScrollArea* pane, std::shared_ptr<spdlog::logger> logger,
                                  const QString& file_name = QStringLiteral("log.txt"));
    // The tools installed on `pane`, or null.
    static TextPaneTools* of(const QAbstractScrollArea* pane);

    // Made and placed on first use: few panes are ever searched, and a bar's
    // widgets would cost every start of the window.
    FindBar* find_bar();
    void open_find_bar();
    // A fresh context menu for the pane's current selection; the caller owns it.
    QMenu* context_menu(QWidget* parent = nullptr);
    void copy_all();
    // Asks for a file (see ask_save_path) and writes the pane's text there.
    void save_as();

    // Asks where Save As writes; an empty text cancels. A save dialog by default.
    std::function<QString(QAbstractScrollArea* pane, const QString& file_name)> ask_save_path;

private:
    TextPaneTools(QAbstractScrollArea* pane, std::shared_ptr<spdlog::logger> logger,
                  QString file_name);
    void place_find_bar();
    void show_context_menu(const QPoint& position);
    void tell_save_failed(const QString& path, const QString& reason);

    QPointer<QAbstractScrollArea> pane;
    std::shared_ptr<spdlog::logger> logger;
    QString file_name;
    FindBar* bar = nullptr;
};
