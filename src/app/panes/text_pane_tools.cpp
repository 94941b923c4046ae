/*
 * Gives a pane a find bar, a context menu, and copying and saving of its whole text. One
 * TextPaneTools is attached to a pane as its child, and the shortcut and the menu lead to its
 * methods. Text is read through text_pane, so the same code serves the different kinds of pane.
 * The find bar is made on first use and put next to the pane in the layout that holds it.
 */
#include "text_pane_tools.h"

#include "text_pane.h"

#include "find_bar.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QToolButton>

namespace
{

// The box layout that holds `widget`, searched through nested layouts.
QBoxLayout* box_holding(QLayout* layout, QWidget* widget)
{
    // Items that are a widget or a spacer have a null layout(), so this check also ends the
    // recursion below.
    if (!layout)
        return nullptr;
    // indexOf sees direct items only, hence the loop below. A grid that holds the widget gives
    // null here, as it is no box layout.
    if (layout->indexOf(widget) >= 0)
        return qobject_cast<QBoxLayout*>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        if (QBoxLayout* inner = box_holding(layout->itemAt(i)->layout(), widget))
            return inner;
    }
    return nullptr;
}

// Ctrl+F in the pane opens the bar; in the bar it selects the text to find again.
void add_find_shortcut(QWidget* where, TextPaneTools* tools)
{
    auto* find = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), where);
    // Fires only while the focus is in `where` or a child of it, so several panes in one window
    // can each have a Ctrl+F without clashing.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(find, &QShortcut::activated, tools, &TextPaneTools::open_find_bar);
}

QString ask_with_dialog(QAbstractScrollArea* pane, const QString& file_name)
{
    return QFileDialog::getSaveFileName(pane, QStringLiteral("Save As"),
                                        QDir::home().filePath(file_name),
                                        QStringLiteral("Text files (*.txt);;All files (*)"));
}

} // namespace

// Returns an empty string on success, otherwise the reason. QSaveFile writes to a temporary file
// and commit() puts it in place of `path`, so a failed write leaves an existing file as it was.
QString save_plain_text(const QAbstractScrollArea* pane, const QString& path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray text = text_pane::plain_text(pane).toUtf8();
    // A short write skips commit(), and the temporary file is then discarded.
    if (file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

TextPaneTools::TextPaneTools(QAbstractScrollArea* pane, std::shared_ptr<spdlog::logger> logger,
                             QString file_name)
    : QObject(pane)
    , ask_save_path(ask_with_dialog)
    , pane(pane)
    , logger(std::move(logger))
    , file_name(std::move(file_name))
{
}

TextPaneTools* TextPaneTools::install(QAbstractScrollArea* pane,
                                      std::shared_ptr<spdlog::logger> logger,
                                      const QString& file_name)
{
    // A second call for the same pane hands back the first object; its logger and file name are
    // then ignored.
    if (TextPaneTools* installed = of(pane))
        return installed;
    auto* tools = new TextPaneTools(pane, std::move(logger), file_name);
    add_find_shortcut(pane, tools);
    pane->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(pane, &QWidget::customContextMenuRequested, tools,
                     &TextPaneTools::show_context_menu);
    return tools;
}

TextPaneTools* TextPaneTools::of(const QAbstractScrollArea* pane)
{
    // The empty name matches any child of this type.
    return pane->findChild<TextPaneTools*>(QString(), Qt::FindDirectChildrenOnly);
}

FindBar* TextPaneTools::find_bar()
{
    if (!bar) {
        bar = new FindBar(pane, pane->parentWidget());
        place_find_bar();
        add_find_shortcut(bar, this);
    }
    return bar;
}

void TextPaneTools::open_find_bar()
{
    find_bar()->open();
}

void TextPaneTools::place_find_bar()
{
    QWidget* holder = pane->parentWidget();
    QBoxLayout* box = holder ? box_holding(holder->layout(), pane) : nullptr;
    // Without a box layout around the pane, the bar is still made but gets no place in a layout
    // and no tab order.
    if (!box)
        return;
    box->insertWidget(box->indexOf(pane) + 1, bar);
    // Tab goes from the pane through the bar, then on as before.
    QWidget::setTabOrder(pane, bar->query_edit);
    // Each call puts its second widget right after its first, so the pairs must run in this order,
    // each starting where the last one ended.
    QWidget::setTabOrder(bar->query_edit, bar->previous_btn);
    QWidget::setTabOrder(bar->previous_btn, bar->next_btn);
    QWidget::setTabOrder(bar->next_btn, bar->match_case_chk);
    QWidget::setTabOrder(bar->match_case_chk, bar->close_btn);
}

QMenu* TextPaneTools::context_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The pane is the context object, so the connection ends with it and the plain pointer in the
    // lambda is not used after that.
    QAction* copy = menu->addAction(QStringLiteral("Copy"), pane,
                                    [pane = pane.data()] { text_pane::copy(pane); });
    copy->setShortcut(QKeySequence::Copy);
    // Read once, as the menu is built: a menu kept for later would show an old state.
    copy->setEnabled(text_pane::has_selection(pane));
    QAction* select_all = menu->addAction(QStringLiteral("Select All"), pane,
                                          [pane = pane.data()] { text_pane::select_all(pane); });
    select_all->setShortcut(QKeySequence::SelectAll);
    menu->addAction(QStringLiteral("Copy All"), this, &TextPaneTools::copy_all);
    menu->addSeparator();
    QAction* find = menu->addAction(QStringLiteral("Find..."), this, &TextPaneTools::open_find_bar);
    find->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    menu->addAction(QStringLiteral("Save As..."), this, &TextPaneTools::save_as);
    return menu;
}

void TextPaneTools::show_context_menu(const QPoint& position)
{
    QMenu* menu = context_menu(pane);
    // popup() returns at once, so the menu has to outlive this call and delete itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A scroll area reports the position in its viewport.
    menu->popup(pane->viewport()->mapToGlobal(position));
}

void TextPaneTools::copy_all()
{
    QGuiApplication::clipboard()->setText(text_pane::plain_text(pane));
}

void TextPaneTools::save_as()
{
    // The text is read after the dialog returns, so the file holds what the pane has then. An
    // empty path means the dialog was cancelled.
    const QString path = ask_save_path(pane, file_name);
    if (path.isEmpty())
        return;
    const QString reason = save_plain_text(pane, path);
    if (!reason.isEmpty())
        tell_save_failed(path, reason);
}

void TextPaneTools::tell_save_failed(const QString& path, const QString& reason)
{
    logger->error("Unable to save the pane to {}: {}", path.toStdString(), reason.toStdString());
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Save Failed"),
                                QStringLiteral("Unable to save to %1:\n\n%2").arg(path, reason),
                                QMessageBox::Ok, pane);
    box->setObjectName(QStringLiteral("save_failed_box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // show() does not wait for an answer, so the pane goes on working while the box is open.
    box->setWindowModality(Qt::NonModal);
    box->show();
}
