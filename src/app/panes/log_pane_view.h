#pragma once

#include "logs/line_store.h"

#include <QAbstractScrollArea>
#include <memory>

// A read-only log pane over a LineStore: it lays out and paints only the rows
// in sight (one row a line, all of one height, in the pane's fixed-pitch
// font), so a line costs the same whether the pane keeps a thousand lines or
// a million. A LineFilter picks the rows: the level and program choices are
// views of the same store, never a copy.
//
// It offers what a text pane does: a selection made with the mouse or the
// keyboard, Copy and Select All, Find (LogPaneView::find and the match
// shown), AutoScroll (follow the newest line, or keep the rows in sight while
// old ones are dropped), and rows that screen readers read.
class LogPaneView : public QAbstractScrollArea
{
    Q_OBJECT
    // For the style sheet's read-only panes.
    Q_PROPERTY(bool readOnly READ isReadOnly CONSTANT)
    // Lines ever appended, dropped ones included: what benchmarks count.
    Q_PROPERTY(qint64 appended_lines READ appended_lines)

public:
    explicit LogPaneView(QWidget* parent = nullptr);
    ~LogPaneView() override;

    bool isReadOnly() const { return true; }
    qint64 appended_lines() const;

    LineStore& store();
    const LineStore& store() const;
    const LineFilter& rows() const;

    // Adds to the store; the rows in sight are painted again on the next
    // turn of the event loop (many appends, one paint).
    void append(const std::vector<LinePiece>& pieces, std::uint32_t program = 0,
                std::uint8_t levels = 0);
    // Empties the pane (and its store).
    void clear();
    void set_max_lines(std::int64_t lines);
    void set_max_bytes(std::int64_t bytes);

    // A new choice of what the rows show (null: every line).
    void set_shows(LineFilter::Shows shows);

    void set_auto_scroll(bool on);
    bool auto_scrolls() const;

    // The rows' text as Save As and Copy All write it.
    QString plain_text() const;
    // Row texts and colours, as shown (after the pending appends).
    int row_count() const;
    QString row_text(int row) const;
    std::vector<LineSpan> row_spans(int row) const;

    bool has_selection() const;
    QString selected_text() const;
    // The selection runs from `anchor` to `cursor` (either order); equal: none.
    void set_selection(LinePosition anchor, LinePosition cursor);
    LinePosition selection_start() const;
    LinePosition selection_end() const;
    void select_all();
    void copy() const;

    // Selects the next (previous) match from the selection and scrolls to it;
    // false when there is none.
    bool find(const QString& query, bool backward, Qt::CaseSensitivity sensitivity);
    // Shades every match of `query` among the rows in sight (empty: none).
    void set_highlight(const QString& query, Qt::CaseSensitivity sensitivity);
    int count_matches(const QString& query, Qt::CaseSensitivity sensitivity, int limit) const;

    // The first and last rows in sight.
    int first_visible_row() const;
    int last_visible_row() const;
    // Where a row in sight is painted, in the viewport.
    QRect row_rect(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;

private:
    friend class LogPaneAccessible;

    // Its screen readers' interface was made: it hears of every change of rows from now on.
    void being_read();
    void mark_dirty();
    // Catches the rows up with the store and, when they changed, the scroll
    // bars, the paint and screen readers with the rows.
    void sync_now() const;
    void lay_out_rows();
    void measure_rows_in_sight();
    int rows_in_sight() const;
    void update_metrics();
    void tell_screen_readers();
    bool kept_selection(LinePosition& start, LinePosition& end) const;
    void show_position(LinePosition at, int length);
    LinePosition position_at(const QPoint& point) const;
    void move_cursor(int rows, int column, bool keep_anchor);
    void drag_on();

    struct State;
    std::unique_ptr<State> state;
};
