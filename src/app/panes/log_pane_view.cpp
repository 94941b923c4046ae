#include "log_pane_view.h"

#include "log_pane_accessible.h"
#include "log_row_layouts.h"

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace
{

// Until the pane's owner sets its own bounds.
constexpr std::int64_t default_max_lines = 10000;
constexpr std::int64_t default_max_bytes = 64LL * 1024 * 1024;

// Room between the frame and the text on either side, as a text document's margin.
constexpr int text_margin = 4;

// How often a drag held past an edge scrolls a row.
constexpr int drag_scroll_ms = 50;

// Posted to the view by the first append of a turn of the event loop: the
// rows catch up with the store once, however many lines came.
const QEvent::Type sync_event = static_cast<QEvent::Type>(QEvent::registerEventType());

// The shade of the matches of set_highlight, as the find bar of a text pane has it.
const QColor match_shade(218, 157, 59, 110);

bool is_word_character(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}

} // namespace

struct LogPaneView::State {
    State()
        : store(default_max_lines, default_max_bytes)
        , filter(store)
    {
    }

    LineStore store;
    LineFilter filter;
    LogRowLayouts layouts;

    bool sync_posted = false;
    // The scroll bars and the rows in sight are to be worked out again,
    // though the rows may be the same (a resize, a new font, a new choice).
    bool layout_pending = false;
    bool syncing = false;
    // Scroll bars moved by the view itself, not by the user.
    bool adjusting = false;

    // Something read the pane as a screen reader does (its interface was
    // made): the rows it was given are let go of once out of sight.
    bool read_aloud = false;

    bool auto_scroll = true;
    // With AutoScroll off, the line the first row in sight shows: it stays in
    // sight while older lines are dropped and newer ones come.
    std::uint64_t top_line = 0;

    LinePosition anchor;
    LinePosition cursor;
    bool selecting = false; // the mouse is held down in the pane
    // While the mouse is held past the top or bottom, the rows go on
    // scrolling towards it, a row a tick.
    QTimer drag_scroll;
    QPoint drag_point;

    QString highlight;
    Qt::CaseSensitivity highlight_case = Qt::CaseInsensitive;

    int row_height = 1;
    qreal space_width = 1;
    // The widest row laid out since the rows last changed as a whole: what
    // the horizontal scroll bar reaches.
    qreal widest = 0;
};

LogPaneView::LogPaneView(QWidget* parent)
    : QAbstractScrollArea(parent)
    , state(std::make_unique<State>())
{
    LogPaneAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    verticalScrollBar()->setSingleStep(1);
    state->drag_scroll.setInterval(drag_scroll_ms);
    QObject::connect(&state->drag_scroll, &QTimer::timeout, this, &LogPaneView::drag_on);
    state->layouts.set_font(font());
    update_metrics();
    state->top_line = state->store.end_number();
}

LogPaneView::~LogPaneView() = default;

qint64 LogPaneView::appended_lines() const
{
    return qint64(state->store.appended_lines());
}

LineStore& LogPaneView::store()
{
    return state->store;
}

const LineStore& LogPaneView::store() const
{
    return state->store;
}

const LineFilter& LogPaneView::rows() const
{
    sync_now();
    return state->filter;
}

void LogPaneView::append(const std::vector<LinePiece>& pieces, std::uint32_t program,
                         std::uint8_t levels)
{
    state->store.append(pieces, program, levels);
    mark_dirty();
}

void LogPaneView::mark_dirty()
{
    if (state->sync_posted)
        return;
    state->sync_posted = true;
    QCoreApplication::postEvent(this, new QEvent(sync_event));
}

void LogPaneView::clear()
{
    state->store.clear();
    state->filter.sync();
    state->anchor = state->cursor = {state->store.end_number(), 0};
    state->top_line = state->store.end_number();
    state->layouts.clear();
    state->widest = 0;
    state->layout_pending = true;
    mark_dirty();
}

void LogPaneView::set_max_lines(std::int64_t lines)
{
    state->store.set_max_lines(lines);
    mark_dirty();
}

void LogPaneView::set_max_bytes(std::int64_t bytes)
{
    state->store.set_max_bytes(bytes);
    mark_dirty();
}

void LogPaneView::set_shows(LineFilter::Shows shows)
{
    sync_now();
    // The first line in sight stays in sight when it is still shown.
    if (!state->auto_scroll && state->filter.row_count() > 0)
        state->top_line = state->filter.line_at(verticalScrollBar()->value());
    state->filter.set_shows(std::move(shows));
    // A selection over rows some of which are gone would copy what is not
    // shown: it is given up, its start kept for the next Find.
    state->anchor = state->cursor = selection_start();
    state->layouts.clear();
    state->widest = 0;
    state->layout_pending = true;
    sync_now();
}

void LogPaneView::set_auto_scroll(bool on)
{
    if (state->auto_scroll == on)
        return;
    sync_now();
    state->auto_scroll = on;
    if (!on && state->filter.row_count() > 0)
        state->top_line = state->filter.line_at(verticalScrollBar()->value());
    state->layout_pending = true;
    sync_now();
}

bool LogPaneView::auto_scrolls() const
{
    return state->auto_scroll;
}

QString LogPaneView::plain_text() const
{
    return rows().all_text();
}

int LogPaneView::row_count() const
{
    return rows().row_count();
}

QString LogPaneView::row_text(int row) const
{
    return state->store.text(rows().line_at(row));
}

std::vector<LineSpan> LogPaneView::row_spans(int row) const
{
    return state->store.spans(rows().line_at(row));
}

// ---- catching up with the store ---------------------------------------------

void LogPaneView::sync_now() const
{
    State& s = *state;
    if (s.syncing)
        return;
    s.syncing = true;
    const bool changed = s.filter.sync();
    if (changed || s.layout_pending) {
        s.layout_pending = false;
        auto* self = const_cast<LogPaneView*>(this);
        self->lay_out_rows();
        self->viewport()->update();
        self->tell_screen_readers();
    }
    s.syncing = false;
}

void LogPaneView::lay_out_rows()
{
    State& s = *state;
    QScrollBar* vertical = verticalScrollBar();
    const int rows = s.filter.row_count();
    const int page = std::max(1, viewport()->height() / s.row_height);
    const int bottom = std::max(0, rows - page);
    s.adjusting = true;
    vertical->setRange(0, bottom);
    vertical->setPageStep(page);
    // A selection being made with the mouse holds the rows where they are.
    if (s.auto_scroll && !s.selecting)
        vertical->setValue(bottom);
    else
        vertical->setValue(std::min(s.filter.row_of(s.top_line), bottom));
    s.adjusting = false;
    if (rows > 0)
        s.top_line = s.filter.line_at(vertical->value());
    measure_rows_in_sight();
}

// Lays out the rows in sight, so that painting finds them ready and the
// horizontal scroll bar reaches the end of the widest of them.
void LogPaneView::measure_rows_in_sight()
{
    State& s = *state;
    const int first = verticalScrollBar()->value();
    const int last = std::min(s.filter.row_count(), first + rows_in_sight()) - 1;
    if (last < first) {
        s.layouts.clear();
    } else {
        s.layouts.keep_only(s.filter.line_at(first), s.filter.line_at(last));
        for (int row = first; row <= last; ++row)
            s.widest =
                std::max(s.widest,
                         s.layouts.of(s.store, s.filter.line_at(row)).lineAt(0).naturalTextWidth());
    }
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width();
    s.adjusting = true;
    horizontal->setRange(0, std::max(0, int(std::ceil(s.widest)) + 2 * text_margin - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(std::max(1, int(std::ceil(s.space_width)) * 2));
    s.adjusting = false;
}

int LogPaneView::rows_in_sight() const
{
    // The last one may show in part.
    return (viewport()->height() + state->row_height - 1) / state->row_height;
}

void LogPaneView::update_metrics()
{
    const QFontMetricsF metrics(font());
    state->row_height = std::max(1, int(std::ceil(metrics.height())));
    state->space_width = metrics.horizontalAdvance(QLatin1Char(' '));
}

void LogPaneView::being_read()
{
    state->read_aloud = true;
}

void LogPaneView::tell_screen_readers()
{
    if (!QAccessible::isActive() && !state->read_aloud)
        return;
    if (auto* list = dynamic_cast<LogPaneAccessible*>(QAccessible::queryAccessibleInterface(this)))
        list->rows_changed();
    // Dropped by Qt unless a screen reader listens.
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

int LogPaneView::first_visible_row() const
{
    sync_now();
    return state->filter.row_count() > 0 ? verticalScrollBar()->value() : 0;
}

int LogPaneView::last_visible_row() const
{
    sync_now();
    return std::min(state->filter.row_count(), verticalScrollBar()->value() + rows_in_sight()) - 1;
}

QRect LogPaneView::row_rect(int row) const
{
    const int top = (row - verticalScrollBar()->value()) * state->row_height;
    return QRect(0, top, viewport()->width(), state->row_height);
}

// ---- selection ----------------------------------------------------------------

LinePosition LogPaneView::selection_start() const
{
    return std::min(state->anchor, state->cursor);
}

LinePosition LogPaneView::selection_end() const
{
    return std::max(state->anchor, state->cursor);
}

// The selection cut to the lines kept: none when its lines were all dropped.
bool LogPaneView::kept_selection(LinePosition& start, LinePosition& end) const
{
    start = selection_start();
    end = selection_end();
    const std::uint64_t first = state->store.first_number();
    if (start == end || end.line < first || state->store.empty())
        return false;
    if (start.line < first)
        start = {first, 0};
    return start < end;
}

bool LogPaneView::has_selection() const
{
    LinePosition start, end;
    return kept_selection(start, end);
}

QString LogPaneView::selected_text() const
{
    sync_now();
    LinePosition start, end;
    if (!kept_selection(start, end))
        return {};
    return state->filter.text(start, end);
}

void LogPaneView::set_selection(LinePosition anchor, LinePosition cursor)
{
    state->anchor = anchor;
    state->cursor = cursor;
    viewport()->update();
    if (QAccessible::isActive() || state->read_aloud) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
}

void LogPaneView::select_all()
{
    sync_now();
    const int rows = state->filter.row_count();
    if (rows == 0)
        return;
    const std::uint64_t last = state->filter.line_at(rows - 1);
    set_selection({state->filter.line_at(0), 0}, {last, int(state->store.text(last).size())});
}

void LogPaneView::copy() const
{
    if (!has_selection())
        return;
    QGuiApplication::clipboard()->setText(selected_text());
}

// ---- find -------------------------------------------------------------------------

bool LogPaneView::find(const QString& query, bool backward, Qt::CaseSensitivity sensitivity)
{
    sync_now();
    if (query.isEmpty())
        return false;
    const LinePosition from = backward ? selection_start() : selection_end();
    const std::optional<LinePosition> found =
        state->filter.find(query, from, backward, sensitivity);
    if (!found)
        return false;
    set_selection(*found, {found->line, found->column + int(query.size())});
    show_position(*found, int(query.size()));
    return true;
}

void LogPaneView::set_highlight(const QString& query, Qt::CaseSensitivity sensitivity)
{
    state->highlight = query;
    state->highlight_case = sensitivity;
    viewport()->update();
}

int LogPaneView::count_matches(const QString& query, Qt::CaseSensitivity sensitivity,
                               int limit) const
{
    if (query.isEmpty())
        return 0;
    return rows().count(query, sensitivity, limit);
}

// Scrolls so that `length` units from `at` are in sight: a row out of sight
// comes to the middle of the pane, as a text pane shows a match.
void LogPaneView::show_position(LinePosition at, int length)
{
    State& s = *state;
    const int row = s.filter.row_of(at.line);
    if (row >= s.filter.row_count())
        return;
    QScrollBar* vertical = verticalScrollBar();
    const int page = vertical->pageStep();
    if (row < vertical->value() || row >= vertical->value() + page)
        vertical->setValue(row - page / 2);
    measure_rows_in_sight();

    const QTextLine line = s.layouts.of(s.store, at.line).lineAt(0);
    const qreal left = line.cursorToX(at.column);
    const qreal right = line.cursorToX(at.column + length);
    QScrollBar* horizontal = horizontalScrollBar();
    const int width = viewport()->width() - 2 * text_margin;
    if (left < horizontal->value() || right > horizontal->value() + width)
        horizontal->setValue(int(left) - width / 3);
}

// ---- painting -----------------------------------------------------------------------

void LogPaneView::paintEvent(QPaintEvent* event)
{
    State& s = *state;
    sync_now();
    QPainter painter(viewport());
    painter.setClipRegion(event->region());
    const QPalette& colors = palette();
    painter.setPen(colors.color(QPalette::Text));
    painter.setFont(font());

    const int first = verticalScrollBar()->value();
    const int last = std::min(s.filter.row_count(), first + rows_in_sight()) - 1;
    const qreal left = text_margin - horizontalScrollBar()->value();
    LinePosition start, end;
    const bool selected = kept_selection(start, end);

    QTextCharFormat shade;
    shade.setBackground(match_shade);
    QTextCharFormat selection;
    selection.setBackground(colors.brush(QPalette::Highlight));
    selection.setForeground(colors.brush(QPalette::HighlightedText));

    for (int row = first; row <= last; ++row) {
        const std::uint64_t number = s.filter.line_at(row);
        const QRect bounds = row_rect(row);
        if (!event->region().intersects(bounds))
            continue;
        const QTextLayout& layout = s.layouts.of(s.store, number);
        const QString& text = layout.text();
        QList<QTextLayout::FormatRange> ranges;
        if (!s.highlight.isEmpty()) {
            for (qsizetype at = text.indexOf(s.highlight, 0, s.highlight_case); at >= 0;
                 at = text.indexOf(s.highlight, at + s.highlight.size(), s.highlight_case))
                ranges.append({int(at), int(s.highlight.size()), shade});
        }
        bool line_end_selected = false;
        if (selected && start.line <= number && number <= end.line) {
            const int from = number == start.line ? start.column : 0;
            const int to = number == end.line ? end.column : int(text.size());
            if (to > from)
                ranges.append({from, to - from, selection});
            line_end_selected = number < end.line;
        }
        const QPointF origin(left, bounds.top());
        if (line_end_selected) {
            // The line end is in the selection too: a cell of it past the text.
            const qreal x = origin.x() + layout.lineAt(0).naturalTextWidth();
            painter.fillRect(QRectF(x, bounds.top(), s.space_width, bounds.height()),
                             colors.brush(QPalette::Highlight));
        }
        layout.draw(&painter, origin, ranges);
    }
}

void LogPaneView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    state->layout_pending = true;
    sync_now();
}

void LogPaneView::scrollContentsBy(int, int)
{
    State& s = *state;
    if (!s.adjusting) {
        if (s.filter.row_count() > 0)
            s.top_line = s.filter.line_at(verticalScrollBar()->value());
        measure_rows_in_sight();
        tell_screen_readers();
    }
    viewport()->update();
}

bool LogPaneView::event(QEvent* event)
{
    if (event->type() == sync_event) {
        state->sync_posted = false;
        sync_now();
        return true;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Copy and Select All belong to the pane while it has the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::FontChange:
    case QEvent::StyleChange:
        state->layouts.set_font(font());
        update_metrics();
        state->widest = 0;
        state->layout_pending = true;
        mark_dirty();
        break;
    default:
        break;
    }
    return QAbstractScrollArea::event(event);
}

// ---- mouse and keys -------------------------------------------------------------

// The place under `point` (in the viewport): above the rows, the start of the
// first; below them, the end of the last.
LinePosition LogPaneView::position_at(const QPoint& point) const
{
    State& s = *state;
    const int rows = s.filter.row_count();
    if (rows == 0)
        return {s.store.end_number(), 0};
    const int offset = point.y();
    const int row = verticalScrollBar()->value() + (offset < 0 ? -1 : offset / s.row_height);
    if (row < 0)
        return {s.filter.line_at(0), 0};
    if (row >= rows) {
        const std::uint64_t last = s.filter.line_at(rows - 1);
        return {last, int(s.store.text(last).size())};
    }
    const std::uint64_t number = s.filter.line_at(row);
    const qreal x = point.x() - text_margin + horizontalScrollBar()->value();
    return {number, s.layouts.of(s.store, number).lineAt(0).xToCursor(x)};
}

void LogPaneView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    sync_now();
    const LinePosition at = position_at(event->position().toPoint());
    if (event->modifiers() & Qt::ShiftModifier)
        set_selection(state->anchor, at);
    else
        set_selection(at, at);
    state->selecting = true;
    event->accept();
}

void LogPaneView::mouseMoveEvent(QMouseEvent* event)
{
    if (!state->selecting || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    state->drag_point = event->position().toPoint();
    const bool past_an_edge =
        state->drag_point.y() < 0 || state->drag_point.y() >= viewport()->height();
    if (past_an_edge && !state->drag_scroll.isActive()) {
        drag_on();
        state->drag_scroll.start();
    } else if (!past_an_edge) {
        state->drag_scroll.stop();
        set_selection(state->anchor, position_at(state->drag_point));
    }
    event->accept();
}

// One step of a drag held past the top or the bottom: a row further that way.
void LogPaneView::drag_on()
{
    if (!state->selecting) {
        state->drag_scroll.stop();
        return;
    }
    QScrollBar* vertical = verticalScrollBar();
    vertical->setValue(vertical->value() + (state->drag_point.y() < 0 ? -1 : 1));
    set_selection(state->anchor, position_at(state->drag_point));
}

void LogPaneView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !state->selecting) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    state->selecting = false;
    state->drag_scroll.stop();
    state->layout_pending = true; // AutoScroll follows again
    mark_dirty();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && has_selection())
        clipboard->setText(selected_text(), QClipboard::Selection);
    event->accept();
}

void LogPaneView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    sync_now();
    const LinePosition at = position_at(event->position().toPoint());
    const QString text = state->store.text(at.line);
    int from = std::clamp(at.column, 0, int(text.size()));
    int to = from;
    if (from < text.size() && is_word_character(text[from])) {
        while (from > 0 && is_word_character(text[from - 1]))
            --from;
        while (to < text.size() && is_word_character(text[to]))
            ++to;
    } else if (from > 0 && is_word_character(text[from - 1])) {
        while (from > 0 && is_word_character(text[from - 1]))
            --from;
    } else if (from < text.size()) {
        ++to; // one character that is no word's
    }
    set_selection({at.line, from}, {at.line, to});
    state->selecting = false;
    event->accept();
}

// Moves the cursor `rows` rows up or down (to `column` in that row), keeping
// the anchor; the cursor's row comes into sight.
void LogPaneView::move_cursor(int rows, int column, bool keep_anchor)
{
    State& s = *state;
    const int count = s.filter.row_count();
    if (count == 0)
        return;
    const int from = std::min(s.filter.row_of(s.cursor.line), count - 1);
    const int row = std::clamp(from + rows, 0, count - 1);
    const std::uint64_t number = s.filter.line_at(row);
    const int length = int(s.store.text(number).size());
    const LinePosition to{number, std::clamp(column, 0, length)};
    set_selection(keep_anchor ? s.anchor : to, to);
    show_position(to, 0);
}

void LogPaneView::keyPressEvent(QKeyEvent* event)
{
    sync_now();
    State& s = *state;
    const int page = std::max(1, verticalScrollBar()->pageStep());
    const int column = s.cursor.column;
    const int rows = s.filter.row_count();
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        select_all();
    else if (event->matches(QKeySequence::SelectNextLine))
        move_cursor(1, column, true);
    else if (event->matches(QKeySequence::SelectPreviousLine))
        move_cursor(-1, column, true);
    else if (event->matches(QKeySequence::SelectNextPage))
        move_cursor(page, column, true);
    else if (event->matches(QKeySequence::SelectPreviousPage))
        move_cursor(-page, column, true);
    else if (event->matches(QKeySequence::SelectNextChar))
        move_cursor(0, column + 1, true);
    else if (event->matches(QKeySequence::SelectPreviousChar))
        move_cursor(0, column - 1, true);
    else if (event->matches(QKeySequence::SelectStartOfLine))
        move_cursor(0, 0, true);
    else if (event->matches(QKeySequence::SelectEndOfLine))
        move_cursor(0, std::numeric_limits<int>::max(), true);
    else if (event->matches(QKeySequence::SelectStartOfDocument))
        move_cursor(-rows, 0, true);
    else if (event->matches(QKeySequence::SelectEndOfDocument))
        move_cursor(rows, std::numeric_limits<int>::max(), true);
    else if (event->matches(QKeySequence::MoveToStartOfDocument))
        verticalScrollBar()->setValue(0);
    else if (event->matches(QKeySequence::MoveToEndOfDocument))
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else {
        // Arrows and pages scroll.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}
