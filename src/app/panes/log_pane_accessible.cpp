/*
 * Presents the visible rows of a LogPaneView to assistive tools as a list with one child per row.
 * Children are made on demand in child() and kept by line number under ids registered with
 * QAccessible; the list deletes them when their lines leave the sight or when it is itself
 * destroyed. A row stores just its view and line and works out its place, text and rectangle anew
 * at each call, so scrolling needs no update of it.
 */
#include "log_pane_accessible.h"

#include "log_pane_view.h"

#include <QWidget>
#include <vector>

namespace
{

// Qt passes a class name along with the object; null for other classes leaves them to other
// factories.
QAccessibleInterface* make_interface(const QString& key, QObject* object)
{
    if (key == QLatin1String(LogPaneView::staticMetaObject.className()))
        if (auto* view = qobject_cast<LogPaneView*>(object))
            return new LogPaneAccessible(view);
    return nullptr;
}

} // namespace

LogPaneAccessible::LogPaneAccessible(LogPaneView* view)
    : QAccessibleWidget(view, QAccessible::List)
{
    // From now on the view calls rows_changed() even while QAccessible is inactive, so row
    // interfaces do not pile up.
    view->being_read();
}

LogPaneAccessible::~LogPaneAccessible()
{
    for (const auto& [line, id] : rows)
        QAccessible::deleteAccessibleInterface(id);
}

void LogPaneAccessible::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(make_interface);
        return true;
    }();
    Q_UNUSED(installed);
}

LogPaneView* LogPaneAccessible::view() const
{
    return static_cast<LogPaneView*>(widget());
}

int LogPaneAccessible::childCount() const
{
    const LogPaneView* pane = view();
    if (!pane)
        return 0;
    // An empty pane has first row 0 and last row -1, which gives 0; rows 40 to 59 give 20.
    return std::max(0, pane->last_visible_row() - pane->first_visible_row() + 1);
}

QAccessibleInterface* LogPaneAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    LogPaneView* pane = view();
    // Index 3 with row 40 first in sight means row 43; its line, not the index, is the key.
    const std::uint64_t line = pane->rows().line_at(pane->first_visible_row() + index);
    auto found = rows.find(line);
    if (found == rows.end())
        found =
            rows.emplace(line,
                         QAccessible::registerAccessibleInterface(new LogRowAccessible(pane, line)))
                .first;
    return QAccessible::accessibleInterface(found->second);
}

int LogPaneAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* row = dynamic_cast<const LogRowAccessible*>(child);
    // The parent test turns away rows of another pane; it works because Qt caches one interface
    // per view.
    if (!row || !view() || row->parent() != this)
        return -1;
    const int at = row->row();
    return at < 0 ? -1 : at - view()->first_visible_row();
}

QAccessibleInterface* LogPaneAccessible::childAt(int x, int y) const
{
    LogPaneView* pane = view();
    if (!pane)
        return nullptr;
    const QPoint at = pane->viewport()->mapFromGlobal(QPoint(x, y));
    for (int index = 0, count = childCount(); index < count; ++index) {
        if (pane->row_rect(pane->first_visible_row() + index).contains(at))
            return child(index);
    }
    return nullptr;
}

void LogPaneAccessible::rows_changed()
{
    // (Called by the view itself, so it is there.)
    std::vector<QAccessible::Id> gone;
    for (auto each = rows.begin(); each != rows.end();) {
        const int row =
            static_cast<LogRowAccessible*>(QAccessible::accessibleInterface(each->second))->row();
        if (row < 0) {
            gone.push_back(each->second);
            each = rows.erase(each);
        } else {
            ++each;
        }
    }
    // Deleted only after leaving the map, so `rows` keeps no id whose interface is gone.
    for (QAccessible::Id id : gone)
        QAccessible::deleteAccessibleInterface(id);
}

LogRowAccessible::LogRowAccessible(LogPaneView* view, std::uint64_t line)
    : view(view)
    , line_number(line)
{
}

int LogRowAccessible::row() const
{
    if (!view)
        return -1;
    const LineFilter& shown = view->rows();
    // The answer may be one past the last row or the row of another line, so the range is tested
    // first and the line compared after.
    const int at = shown.row_of(line_number);
    if (at >= shown.row_count() || shown.line_at(at) != line_number ||
        at < view->first_visible_row() || at > view->last_visible_row())
        return -1;
    return at;
}

bool LogRowAccessible::isValid() const
{
    return row() >= 0;
}

QWindow* LogRowAccessible::window() const
{
    return view ? view->window()->windowHandle() : nullptr;
}

QAccessibleInterface* LogRowAccessible::parent() const
{
    return view ? QAccessible::queryAccessibleInterface(view.data()) : nullptr;
}

QString LogRowAccessible::text(QAccessible::Text type) const
{
    if (type != QAccessible::Name || row() < 0)
        return {};
    return view->store().text(line_number);
}

QRect LogRowAccessible::rect() const
{
    const int at = row();
    if (at < 0)
        return {};
    const QRect inside = view->row_rect(at);
    return QRect(view->viewport()->mapToGlobal(inside.topLeft()), inside.size());
}

QAccessible::State LogRowAccessible::state() const
{
    QAccessible::State state;
    state.readOnly = true;
    state.selectable = true;
    const int at = row();
    if (at < 0) {
        state.invalid = true;
        return state;
    }
    if (view->has_selection()) {
        const LinePosition start = view->selection_start();
        const LinePosition end = view->selection_end();
        state.selected = start.line <= line_number &&
                         (line_number < end.line || (line_number == end.line && end.column > 0));
    }
    return state;
}
