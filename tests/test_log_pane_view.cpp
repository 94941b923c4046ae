// The log pane view over a store of lines: what it paints (colours, the rows
// in sight, selection and shading), AutoScroll on and off while the bound
// drops old lines, selection with the mouse and keys and the clipboard, Find
// through the find bar, filtered rows, screen readers, and Save As.
#include "panes/find_bar.h"
#include "panes/log_pane_view.h"
#include "panes/text_pane_tools.h"

#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <spdlog/logger.h>

namespace
{

// Solid glyphs leave a broad area of the exact colour, where the smoothed edges of ordinary
// letters would blend with the background. The pixel counts below, which ask for more than 20
// pixels, rely on this.
const QString block = QStringLiteral("\u2588\u2588\u2588"); // solid cells: pure colour inside
// The expected rows in the data tables are worked out from this number, such as 50 lines giving
// row 40 as the first in sight. Changing it means working those tables out again.
constexpr int rows_high = 10;                               // rows in sight in every test pane

// A fixed pixel size keeps row heights and column widths independent of the screen's resolution,
// so that places computed from the font metrics match what is painted.
QFont pane_font()
{
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(16);
    return font;
}

// A pane in a window of its own, `rows_high` rows tall, shown.
struct Pane {
    // The layout and the view are children of `holder`, which deletes them, so `view` is a plain
    // pointer that is not deleted here. Zero margins leave the whole window to the view.
    Pane()
    {
        auto* layout = new QVBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new LogPaneView(&holder);
        view->setFont(pane_font());
        layout->addWidget(view);
    }

    // Sizing takes two passes. The window is first shown at a rough size so that the font, style
    // and frame are settled; then the difference between view and viewport is measured and added
    // to the height of ten rows. With rows 18.6 pixels high, rounded up to 19, the viewport gets
    // 190. The result is false when the window is not exposed or the size was not granted, so
    // callers check it.
    bool show()
    {
        holder.resize(420, 300);
        holder.show();
        if (!QTest::qWaitForWindowExposed(&holder))
            return false;
        QCoreApplication::processEvents();
        const int frame = view->height() - view->viewport()->height();
        holder.resize(420,
                      rows_high * int(std::ceil(QFontMetricsF(view->font()).height())) + frame);
        QCoreApplication::processEvents();
        // The division drops the remainder: with 19-pixel rows, a viewport from 190 to 208 pixels
        // high still counts as ten rows.
        return view->viewport()->height() / int(std::ceil(QFontMetricsF(view->font()).height())) ==
               rows_high;
    }

    // Each text gets its own line end and its own append, so one string becomes one line. `levels`
    // is a set of bits that the row filters test later.
    void lines(const QStringList& texts, std::uint8_t levels = 0)
    {
        for (const QString& text : texts)
            view->append({{text + '\n', pane_text_color}}, 0, levels);
    }

    // The pixels of the viewport.
    QImage shot() const
    {
        // The whole view is grabbed and then cut to the viewport, so that pixel places in the
        // result agree with `row_rect` and `x_of`. RGB32 drops the alpha, which `near` does not
        // compare either.
        const QImage whole = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return whole.copy(view->viewport()->geometry());
    }

    QWidget holder;
    LogPaneView* view = nullptr;
};

QStringList numbered(int from, int to, const QString& stem = QStringLiteral("line "))
{
    QStringList out;
    for (int i = from; i < to; ++i)
        out << stem + QString::number(i);
    return out;
}

// Each channel may differ by up to `tolerance`, which absorbs rounding when colours are blended.
// Alpha is left out of the comparison.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// How many pixels of `image` inside `area` are (nearly) `color`.
int count_color(const QImage& image, const QRect& area, QColor color)
{
    int found = 0;
    // Clipping keeps `pixelColor` within the image. An area wholly outside gives an empty
    // rectangle whose bottom lies above its top, so the loops do not run and the count is 0.
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            found += near(image.pixelColor(x, y), color) ? 1 : 0;
    return found;
}

// Joins the shown rows with a bar, so one string comparison checks their number, order and text,
// as in "a1|c1|e3". No rows give an empty string.
QString row_texts(const LogPaneView& view)
{
    QStringList out;
    for (int row = 0; row < view.row_count(); ++row)
        out << view.row_text(row);
    return out.join(u'|');
}

// The horizontal place of `column` in `text`, one pixel inside the cell after it.
int x_of(const LogPaneView& view, const QString& text, int column)
{
    // Text is taken to start 4 pixels from the viewport's left edge, with no sideways scrolling.
    // With cells 9.6 pixels wide, column 2 gives 4 + 19 + 1 = 24. The extra pixel makes up for the
    // fraction cut off, so a click there falls at the start of the cell and not at the end of the
    // one before.
    return 4 + int(QFontMetricsF(view.font()).horizontalAdvance(text.left(column))) + 1;
}

QPoint point_of(const LogPaneView& view, int row, int column)
{
    // The middle of the row's height keeps the point clear of the rows above and below. The row
    // has to be in sight for a mouse event there to reach it.
    return QPoint(x_of(view, view.row_text(row), column), view.row_rect(row).center().y());
}

// A position holds a line number, which stays with its line when older lines are dropped or
// filtered out. It is turned into the row now shown, giving text such as "5:6" to compare with the
// tables.
QString position(const LogPaneView& view, LinePosition at)
{
    return QStringLiteral("%1:%2").arg(view.rows().row_of(at.line)).arg(at.column);
}

} // namespace

// Qt Test runs each test slot once for each row that its `_data` partner adds, matching the two by
// name. Each run builds a `Pane` of its own, so view state does not carry over; the clipboard
// does, and is cleared before it is checked.
class TestLogPaneView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paints_each_span_in_its_colour_data();
    void paints_each_span_in_its_colour();
    void follows_the_newest_rows_with_auto_scroll_data();
    void follows_the_newest_rows_with_auto_scroll();
    void keeps_its_lines_in_sight_without_auto_scroll_data();
    void keeps_its_lines_in_sight_without_auto_scroll();
    void appends_are_laid_out_once_a_turn_data();
    void appends_are_laid_out_once_a_turn();
    void selects_with_the_mouse_and_copies_data();
    void selects_with_the_mouse_and_copies();
    void holds_the_rows_while_the_mouse_selects_data();
    void holds_the_rows_while_the_mouse_selects();
    void drags_past_an_edge_scroll_data();
    void drags_past_an_edge_scroll();
    void selects_with_the_keys_data();
    void selects_with_the_keys();
    void selects_all_and_copies_data();
    void selects_all_and_copies();
    void finds_through_the_find_bar_data();
    void finds_through_the_find_bar();
    void shades_the_matches_in_sight_data();
    void shades_the_matches_in_sight();
    void shows_the_rows_a_choice_picks_data();
    void shows_the_rows_a_choice_picks();
    void screen_readers_read_the_rows_in_sight_data();
    void screen_readers_read_the_rows_in_sight();
    void saves_the_rows_shown_data();
    void saves_the_rows_shown();
};

// Each line is pieces "RRGGBB:text" (or "-:text", the pane's own text colour)
// joined by ";".
void TestLogPaneView::paints_each_span_in_its_colour_data()
{
    QTest::addColumn<QString>("style_sheet");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QColor>("paper"); // the background, below the rows
    QTest::addColumn<QColor>("ink");   // what "-" paints (or selected text)

    // In the second line a coloured piece stands between two in the pane's own colour, so the
    // painter has to switch colours and switch back within one row.
    const QStringList lines{"cc0000:" + block + ";-: ;00aa00:" + block,
                            "-:" + block + ";0000dd:" + block + ";-:" + block, "aa00aa:" + block};
    // These colours differ from the palette the test sets, so a pane that ignored the style sheet
    // would fail.
    const QString dark = "LogPaneView { background-color: #131519; color: #d4d4d4;"
                         " selection-background-color: #264f78; selection-color: #ffffff;"
                         " font-family: 'DejaVu Sans Mono'; font-size: 16px; }";
    QTest::newRow("palette") << QString() << lines << false << QColor(Qt::white)
                             << QColor(Qt::black);
    QTest::newRow("style sheet") << dark << lines << false << QColor("#131519")
                                 << QColor("#d4d4d4");
    // With everything selected, one ink is expected for all pieces: the selection's text colour
    // replaces each span's own.
    QTest::newRow("selected, palette")
        << QString() << lines << true << QColor(Qt::white) << QColor("#fefefe");
    QTest::newRow("selected, style sheet")
        << dark << lines << true << QColor("#131519") << QColor("#ffffff");
}

void TestLogPaneView::paints_each_span_in_its_colour()
{
    QFETCH(QString, style_sheet);
    QFETCH(QStringList, lines);
    QFETCH(bool, selected);
    QFETCH(QColor, paper);
    QFETCH(QColor, ink);

    Pane pane;
    // The colours that matter are set outright, so the desktop's theme does not decide what the
    // test expects.
    QPalette colors = pane.view->palette();
    colors.setColor(QPalette::Base, Qt::white);
    colors.setColor(QPalette::Text, Qt::black);
    colors.setColor(QPalette::Highlight, QColor("#204080"));
    colors.setColor(QPalette::HighlightedText, QColor("#fefefe"));
    pane.view->setPalette(colors);
    pane.view->setStyleSheet(style_sheet);
    for (const QString& line : lines) {
        std::vector<LinePiece> pieces;
        for (const QString& piece : line.split(u';')) {
            const QString color = piece.section(u':', 0, 0);
            // Hex digits become an opaque colour by setting the top byte: "cc0000" gives
            // 0xffcc0000. Section 1 onwards takes all that follows the first colon, so a piece's
            // text may itself hold colons.
            pieces.push_back(
                {piece.section(u':', 1),
                 color == "-" ? pane_text_color : 0xff000000 | color.toUInt(nullptr, 16)});
        }
        // Only the last piece carries the line end, so all the pieces of one append land in the
        // same row.
        pieces.back().text += '\n';
        pane.view->append(pieces);
    }
    QVERIFY(pane.show());
    if (selected)
        pane.view->select_all();
    const QImage shot = pane.shot();

    QCOMPARE(pane.view->row_count(), lines.size());
    for (int row = 0; row < lines.size(); ++row) {
        const QRect band = pane.view->row_rect(row);
        QString text;
        for (const QString& piece : lines[row].split(u';')) {
            const QString color = piece.section(u':', 0, 0);
            const QString part = piece.section(u':', 1);
            // The piece's place is found by measuring the text before it. `left` is one pixel
            // inside its first cell, and `right` takes 2 off the point just past its end, so
            // neither neighbour's pixels are counted.
            const int left = x_of(*pane.view, text + part, int(text.size()));
            text += part;
            const int right = x_of(*pane.view, text, int(text.size())) - 2;
            // A blank piece paints no ink, so there is nothing to count; its width was already
            // added to `text` for the pieces after it.
            if (part.trimmed().isEmpty())
                continue;
            const QColor expected = selected || color == "-" ? ink : QColor("#" + color);
            const QRect cells(left, band.top(), right - left, band.height());
            QVERIFY2(count_color(shot, cells, expected) > 20,
                     qPrintable(
                         QStringLiteral("row %1 %2: no %3").arg(row).arg(piece, expected.name())));
        }
    }
    // The paper shows below the rows; the selection's colour behind selected rows.
    const QRect below(0, pane.view->row_rect(int(lines.size())).bottom() + 4, 40, 8);
    // Three lines leave seven of the ten rows empty, so each of the 40 by 8 = 320 pixels has to be
    // paper. A selection that spilled below the last row would fail here.
    QCOMPARE(count_color(shot, below, paper), below.width() * below.height());
    // The view is asked for its highlight colour, so the same check serves the palette and the
    // style sheet rows. It works both ways: unselected rows must show no more than 20 such pixels.
    const QColor highlight = pane.view->palette().color(QPalette::Highlight);
    const QRect first_band = pane.view->row_rect(0);
    QCOMPARE(count_color(shot, first_band, highlight) > 20, selected);
}

void TestLogPaneView::follows_the_newest_rows_with_auto_scroll_data()
{
    QTest::addColumn<int>("max_lines");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("first_shown"); // the number in the first row in sight

    QTest::newRow("fewer than fit") << 100 << 4 << 4 << 0;
    // 50 lines with ten rows in sight leave 50 - 10 = 40 as the first.
    QTest::newRow("more than fit") << 1000 << 50 << 50 << 40;
    QTest::newRow("past the bound") << 100 << 1000 << 100 << 990;
}

void TestLogPaneView::follows_the_newest_rows_with_auto_scroll()
{
    QFETCH(int, max_lines);
    QFETCH(int, appended);
    QFETCH(int, rows);
    QFETCH(int, first_shown);

    Pane pane;
    pane.view->set_max_lines(max_lines);
    QVERIFY(pane.show());
    QVERIFY(pane.view->auto_scrolls());
    // Appended over several turns, the newest always in red.
    for (int i = 0; i < appended; ++i) {
        pane.view->append(
            {{QStringLiteral("line %1 ").arg(i), pane_text_color}, {block + '\n', 0xffcc0000}});
        // Letting events run after every 97 appends mixes layout with appending. Under the bound
        // of 100, lines are then dropped between layouts too, not just before a single final one.
        if (i % 97 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    QCOMPARE(pane.view->row_count(), rows);
    // When the lines do not fill the pane, as with 4 - 10, the difference is negative and the
    // first row is 0.
    QCOMPARE(pane.view->first_visible_row(), std::max(0, rows - rows_high));
    QCOMPARE(pane.view->last_visible_row(), rows - 1);
    QVERIFY(pane.view->row_text(pane.view->first_visible_row())
                .startsWith(QStringLiteral("line %1 ").arg(first_shown)));
    QVERIFY(pane.view->row_text(pane.view->last_visible_row())
                .startsWith(QStringLiteral("line %1 ").arg(appended - 1)));
    // The newest row is painted at the bottom, the first in sight at the top.
    const QImage shot = pane.shot();
    QVERIFY(count_color(shot, pane.view->row_rect(rows - 1), QColor(0xcc, 0, 0)) > 20);
    QVERIFY(count_color(shot, pane.view->row_rect(pane.view->first_visible_row()),
                        QColor(0xcc, 0, 0)) > 20);
    QCOMPARE(pane.view->verticalScrollBar()->value(), pane.view->verticalScrollBar()->maximum());
}

void TestLogPaneView::keeps_its_lines_in_sight_without_auto_scroll_data()
{
    QTest::addColumn<int>("max_lines");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("scrolled_to");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("top");         // the first line in sight at the end
    QTest::addColumn<bool>("still_selected"); // the top line, selected before, still is

    QTest::newRow("no bound") << 0 << 100 << 30 << 100 << "line 30" << true;
    QTest::newRow("bound drops older lines") << 100 << 100 << 30 << 20 << "line 30" << true;
    // 150 lines drop 0 to 49, which includes the ten in sight. The oldest line left, 50, takes the
    // top, and the selection goes with its line.
    QTest::newRow("bound drops the lines in sight") << 100 << 100 << 10 << 50 << "line 50" << false;
    QTest::newRow("at the bottom") << 100 << 100 << 90 << 5 << "line 90" << true;
}

void TestLogPaneView::keeps_its_lines_in_sight_without_auto_scroll()
{
    QFETCH(int, max_lines);
    QFETCH(int, before);
    QFETCH(int, scrolled_to);
    QFETCH(int, after);
    QFETCH(QString, top);
    QFETCH(bool, still_selected);

    Pane pane;
    pane.view->set_max_lines(max_lines);
    QVERIFY(pane.show());
    pane.lines(numbered(0, before));
    // The lines have to be laid out before scrolling, since a scroll bar clamps its value to the
    // range it has. AutoScroll goes off first, or the next layout could take the view back to the
    // newest row.
    QCoreApplication::processEvents();
    pane.view->set_auto_scroll(false);
    pane.view->verticalScrollBar()->setValue(scrolled_to);
    const int first = pane.view->first_visible_row();
    QCOMPARE(pane.view->row_text(first), QStringLiteral("line %1").arg(scrolled_to));
    // The selection is held by line number, not by row, which is what lets it survive the rows
    // shifting. Columns 0 to 4 cover the word "line".
    const std::uint64_t line = pane.view->rows().line_at(first);
    pane.view->set_selection({line, 0}, {line, 4});

    for (int i = before; i < before + after; ++i) {
        pane.lines({QStringLiteral("line %1").arg(i)});
        // Turns fall between batches of seven appends, so the place in sight has to be kept over
        // several layouts, not just one.
        if (i % 7 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    QCOMPARE(pane.view->row_text(pane.view->first_visible_row()), top);
    QCOMPARE(pane.view->selected_text(), still_selected ? QStringLiteral("line") : QString());
    QCOMPARE(pane.view->has_selection(), still_selected);
}

void TestLogPaneView::appends_are_laid_out_once_a_turn_data()
{
    QTest::addColumn<int>("appends");
    QTest::newRow("one") << 1;
    QTest::newRow("a thousand") << 1000;
}

// Appends only mark the view; the scroll bars and the rows in sight catch up
// once, on the next turn of the event loop.
void TestLogPaneView::appends_are_laid_out_once_a_turn()
{
    QFETCH(int, appends);
    Pane pane;
    QVERIFY(pane.show());
    pane.lines(numbered(0, 20));
    QCoreApplication::processEvents();
    QScrollBar* bar = pane.view->verticalScrollBar();
    const int maximum = bar->maximum();
    // The spy starts after the first 20 lines are laid out, so it counts just the range changes
    // caused by the appends that follow.
    QSignalSpy ranges(bar, &QScrollBar::rangeChanged);
    for (int i = 0; i < appends; ++i)
        pane.lines({QStringLiteral("more %1").arg(i)});
    QCOMPARE(bar->maximum(), maximum); // nothing laid out yet
    QCoreApplication::processEvents();
    // One change of range even after a thousand appends shows that the work was gathered up; a
    // layout for each append would give a thousand.
    QCOMPARE(ranges.size(), 1);
    // The bar counts rows: 20 + 1000 - 10 = 1010 for the larger case, and 11 for a single append.
    QCOMPARE(bar->maximum(), 20 + appends - rows_high);
    QCOMPARE(pane.view->row_text(pane.view->last_visible_row()),
             QStringLiteral("more %1").arg(appends - 1));
}

void TestLogPaneView::selects_with_the_mouse_and_copies_data()
{
    QTest::addColumn<QString>("gesture"); // drag, double (click), shift (click)
    QTest::addColumn<QPoint>("from");     // row, column
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QString>("selected");

    // The end column is not included: columns 2 to 8 of "alpha beta_3" take characters 2 to 7,
    // "pha be".
    QTest::newRow("drag in one row") << "drag" << QPoint(1, 2) << QPoint(1, 8) << "pha be";
    QTest::newRow("drag over rows")
        << "drag" << QPoint(0, 5) << QPoint(2, 5) << "two\nalpha beta_3\ngamma";
    // Dragging the other way has to give the same text, so the two ends are put in order whichever
    // was pressed first.
    QTest::newRow("drag upwards") << "drag" << QPoint(2, 5) << QPoint(0, 5)
                                  << "two\nalpha beta_3\ngamma";
    // Underscores and digits belong to a word, so a click inside "beta_3" takes all of it.
    QTest::newRow("double click a word") << "double" << QPoint(1, 8) << QPoint() << "beta_3";
    // Column 5 is the space right after "gamma"; a place at a word's end still picks that word.
    QTest::newRow("double click a word's end") << "double" << QPoint(2, 5) << QPoint() << "gamma";
    QTest::newRow("shift click extends")
        << "shift" << QPoint(0, 4) << QPoint(1, 5) << " two\nalpha";
}

void TestLogPaneView::selects_with_the_mouse_and_copies()
{
    QFETCH(QString, gesture);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QString, selected);

    Pane pane;
    pane.lines({"line two", "alpha beta_3", "gamma  delta"});
    QVERIFY(pane.show());
    QWidget* surface = pane.view->viewport();
    const QPoint start = point_of(*pane.view, from.x(), from.y());
    if (gesture == "drag") {
        QTest::mousePress(surface, Qt::LeftButton, {}, start);
        // The halfway move goes to column 1. In the one-row drag that is left of the start at
        // column 2, so the selection has to turn over its starting point before ending on the
        // right.
        QTest::mouseMove(surface, point_of(*pane.view, (from.x() + to.x()) / 2, 1));
        QTest::mouseMove(surface, point_of(*pane.view, to.x(), to.y()));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, point_of(*pane.view, to.x(), to.y()));
    } else if (gesture == "double") {
        QTest::mouseDClick(surface, Qt::LeftButton, {}, start);
    } else {
        // The plain click sets the fixed end without selecting; the click with Shift then moves
        // the other end.
        QTest::mouseClick(surface, Qt::LeftButton, {}, start);
        QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier,
                          point_of(*pane.view, to.x(), to.y()));
    }
    QCOMPARE(pane.view->selected_text(), selected);

    // Clearing first keeps text copied by an earlier data row from passing for this one.
    QGuiApplication::clipboard()->clear();
    pane.view->setFocus();
    QTest::keyClick(pane.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
}

void TestLogPaneView::holds_the_rows_while_the_mouse_selects_data()
{
    QTest::addColumn<int>("appended"); // while the button is held
    QTest::newRow("none") << 0;
    QTest::newRow("a few") << 5;
    QTest::newRow("more than fit") << 100;
}

// AutoScroll follows the newest line, but not under a selection being made.
void TestLogPaneView::holds_the_rows_while_the_mouse_selects()
{
    QFETCH(int, appended);
    Pane pane;
    pane.lines(numbered(0, 40));
    QVERIFY(pane.show());
    QWidget* surface = pane.view->viewport();
    QCOMPARE(pane.view->first_visible_row(), 30);
    // The button stays down while lines are appended and laid out. Rows 30 to 39 are in sight, so
    // row 32 can be pressed.
    QTest::mousePress(surface, Qt::LeftButton, {}, point_of(*pane.view, 32, 0));
    pane.lines(numbered(40, 40 + appended));
    QCoreApplication::processEvents();
    // If the view followed here, the next mouse move would land on other lines than the user sees,
    // and the selection would jump.
    QCOMPARE(pane.view->first_visible_row(), 30);
    QTest::mouseMove(surface, point_of(*pane.view, 33, 4));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, point_of(*pane.view, 33, 4));
    QCOMPARE(pane.view->selected_text(), QStringLiteral("line 32\nline"));
    QCoreApplication::processEvents();
    QCOMPARE(pane.view->last_visible_row(), 40 + appended - 1); // following again
    QCOMPARE(pane.view->selected_text(), QStringLiteral("line 32\nline"));
}

void TestLogPaneView::drags_past_an_edge_scroll_data()
{
    QTest::addColumn<int>("top");     // the first row in sight
    QTest::addColumn<int>("pressed"); // a row in sight
    QTest::addColumn<bool>("down");   // held below the bottom, or above the top

    // Pressed on row 5 with the top at 0, the view has to reach a first row of at least 5 and a
    // selection down to at least row 10.
    QTest::newRow("below the bottom") << 0 << 5 << true;
    // The mirror case: from a top of 30 and a press on row 35, the top has to come up to 25 or
    // less and the selection to row 30 or less.
    QTest::newRow("above the top") << 30 << 35 << false;
}

void TestLogPaneView::drags_past_an_edge_scroll()
{
    QFETCH(int, top);
    QFETCH(int, pressed);
    QFETCH(bool, down);

    Pane pane;
    pane.lines(numbered(0, 40));
    QVERIFY(pane.show());
    pane.view->set_auto_scroll(false);
    pane.view->verticalScrollBar()->setValue(top);
    QWidget* surface = pane.view->viewport();
    QTest::mousePress(surface, Qt::LeftButton, {}, point_of(*pane.view, pressed, 0));
    // One move to 5 pixels outside is all the view gets. The scrolling that follows has to come
    // from the view itself, while the waiting check runs the event loop.
    const QPoint outside(20, down ? surface->height() + 5 : -5);
    QTest::mouseMove(surface, outside);
    // Held there, with no more moves, the rows go on scrolling.
    QTRY_VERIFY(down ? pane.view->first_visible_row() >= top + 5
                     : pane.view->first_visible_row() <= top - 5);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, outside);
    // Start and end are in text order, so the end that the mouse moved is the later one when
    // dragging down and the earlier one when dragging up.
    const int reached = pane.view->rows().row_of(down ? pane.view->selection_end().line
                                                      : pane.view->selection_start().line);
    QVERIFY2(down ? reached >= pressed + 5 : reached <= pressed - 5,
             qPrintable(QString::number(reached)));
    // The press was at column 0. Dragging down, the pressed row is taken whole from its first
    // character; dragging up, the selection stops before it, leaving the line end of the row above
    // as its last character.
    const QString selected = pane.view->selected_text();
    QVERIFY(down ? selected.startsWith(QStringLiteral("line %1\n").arg(pressed))
                 : selected.endsWith(QStringLiteral("\n")));
}

void TestLogPaneView::selects_with_the_keys_data()
{
    QTest::addColumn<QPoint>("from");     // row, column clicked first
    QTest::addColumn<QList<int>>("keys"); // pressed with Shift
    QTest::addColumn<QString>("selected");

    QTest::newRow("right") << QPoint(1, 2) << QList<int>{Qt::Key_Right, Qt::Key_Right} << "ph";
    QTest::newRow("left") << QPoint(1, 2) << QList<int>{Qt::Key_Left} << "l";
    // Moving down keeps the column: from row 0, column 5 to row 1, column 5.
    QTest::newRow("down") << QPoint(0, 5) << QList<int>{Qt::Key_Down} << "two\nalpha";
    // The caret goes from row 2, column 3 to row 1, column 3, before the fixed end, and the text
    // still comes out in reading order.
    QTest::newRow("up") << QPoint(2, 3) << QList<int>{Qt::Key_Up} << "ha beta_3\ngam";
    QTest::newRow("end") << QPoint(1, 6) << QList<int>{Qt::Key_End} << "beta_3";
    QTest::newRow("home") << QPoint(1, 6) << QList<int>{Qt::Key_Home} << "alpha ";
    QTest::newRow("page down") << QPoint(0, 5) << QList<int>{Qt::Key_PageDown}
                               << "two\nalpha beta_3\ngamma"; // the same column, rows clamped
}

void TestLogPaneView::selects_with_the_keys()
{
    QFETCH(QPoint, from);
    QFETCH(QList<int>, keys);
    QFETCH(QString, selected);

    Pane pane;
    pane.lines({"line two", "alpha beta_3", "gamma  delta"});
    QVERIFY(pane.show());
    // The click places the caret and the fixed end from which the keys with Shift extend.
    QTest::mouseClick(pane.view->viewport(), Qt::LeftButton, {},
                      point_of(*pane.view, from.x(), from.y()));
    for (int key : keys)
        QTest::keyClick(pane.view, Qt::Key(key), Qt::ShiftModifier);
    QCOMPARE(pane.view->selected_text(), selected);
}

void TestLogPaneView::selects_all_and_copies_data()
{
    QTest::addColumn<QStringList>("appends"); // raw texts, line ends as they come
    QTest::addColumn<QString>("copied");

    // The last line end closes its line without opening an empty row, so the copied text has no
    // line end after "two".
    QTest::newRow("lines") << QStringList{"one\n", "two\n"} << "one\ntwo";
    // Text without a line end leaves the line open, and the next append goes on with it: "tw" and
    // "o" make one row.
    QTest::newRow("open last line") << QStringList{"one\n", "tw", "o"} << "one\ntwo";
    QTest::newRow("empty lines kept") << QStringList{"one\n\n", "three\n"} << "one\n\nthree";
    // 500 lines are far more than are in sight, so the copy has to come from the stored lines and
    // not from what is painted.
    QTest::newRow("many") << [] {
        QStringList texts;
        for (const QString& text : numbered(0, 500))
            texts << text + '\n';
        return texts;
    }() << numbered(0, 500).join(u'\n');
}

void TestLogPaneView::selects_all_and_copies()
{
    QFETCH(QStringList, appends);
    QFETCH(QString, copied);

    Pane pane;
    for (const QString& text : appends)
        pane.view->append({{text, pane_text_color}});
    QVERIFY(pane.show());
    auto tools = TextPaneTools::install(pane.view, std::make_shared<spdlog::logger>("test"));
    // The caller owns the menu that `context_menu` returns, hence the `unique_ptr`.
    std::unique_ptr<QMenu> menu(tools->context_menu());
    QVERIFY(!menu->actions().first()->isEnabled()); // Copy: nothing selected yet

    // The window's own shortcuts for the same keys do not take them from the pane.
    int window_shortcuts = 0;
    for (const QKeySequence& keys :
         {QKeySequence(QKeySequence::SelectAll), QKeySequence(QKeySequence::Copy)}) {
        // A shortcut on the window would normally take the key before the focused widget sees it,
        // unless that widget claims the key first. The pane has to do so for Ctrl+A and Ctrl+C,
        // leaving the counter at 0.
        auto* action = new QAction(&pane.holder);
        action->setShortcut(keys);
        pane.holder.addAction(action);
        QObject::connect(action, &QAction::triggered, [&] { ++window_shortcuts; });
    }
    // Shortcuts are matched in the active window, so without this wait the counter could stay at 0
    // for the wrong reason.
    pane.holder.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane.holder));
    pane.view->setFocus();
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(pane.view, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(pane.view->has_selection());
    QTest::keyClick(pane.view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
    QCOMPARE(window_shortcuts, 0);
    // A menu is asked for afresh, now that there is a selection for Copy to act on.
    menu.reset(tools->context_menu());
    QVERIFY(menu->actions().first()->isEnabled());
}

// Lines "filler N", but for the matches placed at rows 5, 150 and 290.
void TestLogPaneView::finds_through_the_find_bar_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("steps"); // "next" / "previous": Enter / Shift+Enter
    QTest::addColumn<QStringList>("found"); // "row:column" selected: after typing, then each step

    // Typing selects row 5; three steps forward go to 150, 290 and round to 5; two steps back go
    // round to 290 and then 150. `found` has one entry more than `steps`, for the state after
    // typing.
    QTest::newRow("any case, wrapping both ways")
        << "beta" << false << "3 matches"
        << QStringList{"next", "next", "next", "previous", "previous"}
        << QStringList{"5:6", "150:6", "290:6", "5:6", "290:6", "150:6"};
    // With a single match, stepping either way wraps round to the same place.
    QTest::newRow("match case") << "beta" << true << "1 match" << QStringList{"next", "previous"}
                                << QStringList{"150:6", "150:6", "150:6"};
    // After the first "B" typed, "Beta" in row 5 still fits; the whole word fits just row 290, so
    // the search has to move on while the query grows.
    QTest::newRow("upper case only")
        << "BETA" << true << "1 match" << QStringList{"next"} << QStringList{"290:6", "290:6"};
    QTest::newRow("no match") << "omega" << false << "No matches" << QStringList{"next"}
                              << QStringList{"-", "-"};
    // 1197 rows hold "filler", but the label stops counting at 1000. Stepping is not bound by
    // that: going back from row 0 wraps to row 1199.
    QTest::newRow("counted up to the most shaded")
        << "filler" << false << "1000+ matches" << QStringList{"previous"}
        << QStringList{"0:0", "1199:0"};
}

void TestLogPaneView::finds_through_the_find_bar()
{
    QFETCH(QString, query);
    QFETCH(bool, match_case);
    QFETCH(QString, label);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, found);

    Pane pane;
    QStringList lines = numbered(0, 1200, "filler ");
    lines[5] = "alpha Beta";
    lines[150] = "gamma beta";
    lines[290] = "delta BETA";
    // With no bound all 1200 lines stay, so a line's index in the list is also its row.
    pane.view->set_max_lines(0);
    pane.lines(lines);
    QVERIFY(pane.show());
    TextPaneTools* tools = TextPaneTools::install(pane.view, std::make_shared<spdlog::logger>("t"));
    pane.holder.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&pane.holder));
    pane.view->setFocus();
    QTest::keyClick(pane.view, Qt::Key_F, Qt::ControlModifier);
    FindBar* bar = tools->find_bar();
    QTRY_VERIFY(bar->isVisible());
    QCOMPARE(pane.holder.layout()->indexOf(bar), 1); // right below the pane
    // Set before typing, so that the first search already heeds the case.
    if (match_case)
        bar->match_case_chk->setChecked(true);

    // A failed check returns from this lambda, not from the test, so the later steps still run and
    // the test is still reported as failed.
    const auto check = [&](const QString& expected) {
        if (expected == "-") {
            QVERIFY(!pane.view->has_selection());
            return;
        }
        QCOMPARE(position(*pane.view, pane.view->selection_start()), expected);
        // Case is ignored here because a query of "beta" may select "Beta" or "BETA"; which of
        // them is right was settled by the position.
        QCOMPARE(pane.view->selected_text().compare(query, Qt::CaseInsensitive), 0);
        const int row = expected.section(u':', 0, 0).toInt();
        QVERIFY(pane.view->first_visible_row() <= row && row <= pane.view->last_visible_row());
    };
    // The query goes in one character at a time, so the search runs on partial queries before the
    // whole one.
    QTest::keyClicks(bar->query_edit, query);
    check(found[0]);
    QCOMPARE(bar->matches_lbl->text(), label);
    for (int i = 0; i < steps.size(); ++i) {
        QTest::keyClick(bar->query_edit, Qt::Key_Return,
                        steps[i] == "previous" ? Qt::ShiftModifier : Qt::NoModifier);
        check(found[i + 1]);
    }
    QCOMPARE(bar->matches_lbl->text(), label);

    QTest::keyClick(bar->query_edit, Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
}

void TestLogPaneView::shades_the_matches_in_sight_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("match_case");
    QTest::addColumn<QList<int>>("shaded_rows");

    QTest::newRow("any case") << "beta" << false << QList<int>{0, 2};
    QTest::newRow("match case") << "beta" << true << QList<int>{2};
    QTest::newRow("none") << "omega" << false << QList<int>{};
    // An empty query takes the shading away and must not match everywhere.
    QTest::newRow("cleared") << "" << false << QList<int>{};
}

void TestLogPaneView::shades_the_matches_in_sight()
{
    QFETCH(QString, query);
    QFETCH(bool, match_case);
    QFETCH(QList<int>, shaded_rows);

    Pane pane;
    QPalette colors = pane.view->palette();
    colors.setColor(QPalette::Base, Qt::white);
    pane.view->setPalette(colors);
    pane.lines({"alpha BETA", "gamma", "delta beta"});
    QVERIFY(pane.show());
    // A first highlight is set and then replaced. Shading left over from it would show in row 0
    // when case matters, and in rows 0 and 2 when nothing should be shaded.
    pane.view->set_highlight("beta", Qt::CaseInsensitive);
    pane.view->set_highlight(query, match_case ? Qt::CaseSensitive : Qt::CaseInsensitive);
    const QImage shot = pane.shot();
    // The shade (218, 157, 59, 110) over white.
    const QColor shade(239, 213, 170);
    // Over white, an alpha of 110 gives red 218 * 110 / 255 + 145 = 239, and likewise 213 for
    // green and 170 for blue, within the tolerance of `near`.
    for (int row = 0; row < 3; ++row) {
        const int shaded = count_color(shot, pane.view->row_rect(row), shade);
        QVERIFY2((shaded > 20) == shaded_rows.contains(row),
                 qPrintable(QStringLiteral("row %1: %2 shaded pixels").arg(row).arg(shaded)));
    }
}

void TestLogPaneView::shows_the_rows_a_choice_picks_data()
{
    QTest::addColumn<int>("levels"); // shown: lines with any of these levels; 0: every line
    QTest::addColumn<QString>("rows");

    QTest::newRow("every line") << 0 << "a1|b2|c1|d4|e3";
    // The digit in each name is its level bits. "e3" has bits 1 and 2, so it is shown for level 1
    // along with "a1" and "c1".
    QTest::newRow("one level") << 1 << "a1|c1|e3";
    QTest::newRow("another") << 4 << "d4";
    QTest::newRow("none") << 8 << "";
}

void TestLogPaneView::shows_the_rows_a_choice_picks()
{
    QFETCH(int, levels);
    QFETCH(QString, rows);

    Pane pane;
    QVERIFY(pane.show());
    for (const QString& line : QStringList{"a1", "b2", "c1", "d4", "e3"})
        pane.lines({line}, std::uint8_t(line.mid(1).toInt()));
    QCoreApplication::processEvents();
    // An empty function stands for no filter. The lambda takes `levels` by value because the view
    // keeps calling it for lines appended later.
    pane.view->set_shows(levels == 0 ? LineFilter::Shows()
                                     : [levels](const LineStore& store, std::uint64_t n) {
                                           return (store.levels(n) & levels) != 0;
                                       });
    QCOMPARE(row_texts(*pane.view), rows);
    const QString text = QString(rows).replace(u'|', u'\n');
    QCOMPARE(pane.view->plain_text(), text);
    // New lines go through the same choice.
    pane.lines({"f1"}, 1);
    QCoreApplication::processEvents();
    const bool shown = levels == 0 || (levels & 1);
    QCOMPARE(row_texts(*pane.view).endsWith("f1"), shown);
    // When nothing is shown the count is 0 and the last row in sight is -1, so the comparison
    // holds for an empty pane too.
    QCOMPARE(pane.view->last_visible_row(), pane.view->row_count() - 1);
    // Back to every line.
    pane.view->set_shows(nullptr);
    // "f1" appears here even where the choice had hidden it: filtering hides lines and leaves them
    // in the store.
    QCOMPARE(row_texts(*pane.view), QStringLiteral("a1|b2|c1|d4|e3|f1"));
}

void TestLogPaneView::screen_readers_read_the_rows_in_sight_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("auto_scroll");
    QTest::addColumn<int>("first_shown"); // after 5 more lines

    // 3 + 5 = 8 lines still fit in ten rows, so the first stays 0.
    QTest::newRow("few lines") << 3 << true << 0;
    QTest::newRow("following") << 40 << true << 35;
    QTest::newRow("held") << 40 << false << 30;
}

void TestLogPaneView::screen_readers_read_the_rows_in_sight()
{
    QFETCH(int, lines);
    QFETCH(bool, auto_scroll);
    QFETCH(int, first_shown);

    Pane pane;
    pane.view->setAccessibleName("Log");
    pane.lines(numbered(0, lines));
    QVERIFY(pane.show());
    pane.view->set_auto_scroll(auto_scroll);

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(pane.view);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Log"));
    // Each child is checked from both sides: the list is its parent, and asking for its index
    // gives back the one it was fetched with. A failure gives a text that no expected list
    // contains, so the comparison outside fails.
    const auto read = [&] {
        QStringList texts;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* row = list->child(i);
            if (!row || row->role() != QAccessible::ListItem || row->parent() != list ||
                list->indexOfChild(row) != i)
                return QStringList{"bad row"};
            texts << row->text(QAccessible::Name);
        }
        return texts;
    };
    const int first = std::max(0, lines - rows_high);
    QCOMPARE(read(), numbered(first, lines));
    // The id is kept and not the pointer, because the interface of a row that scrolls away may be
    // deleted. An id can still be looked up afterwards, and gives null once its row is let go of.
    const QAccessible::Id held = QAccessible::uniqueId(list->child(0));

    pane.lines(numbered(lines, lines + 5));
    QCoreApplication::processEvents();
    // The upper end is capped for the short case: 8 lines exist where ten would fit.
    QCOMPARE(read(), numbered(first_shown, std::min(first_shown + rows_high, lines + 5)));
    // A row still in sight is the same line; one out of sight is let go of.
    if (first_shown == first)
        QCOMPARE(QAccessible::uniqueId(list->child(0)), held);
    else
        QVERIFY(!QAccessible::accessibleInterface(held));
}

void TestLogPaneView::saves_the_rows_shown_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<QString>("saved");

    // The text covers characters beyond ASCII, one that takes two UTF-16 units, and angle brackets
    // that must be written as plain text.
    QTest::newRow("every line") << 0 << "a1\nGrüße 😀 <b>2\nc1\n";
    QTest::newRow("a choice") << 1 << "a1\nc1\n";
    // Saving nothing still makes a file: the test opens it before finding it empty.
    QTest::newRow("nothing shown") << 8 << "";
    // No line end is added to a line that has none.
    QTest::newRow("the last line unended") << 4 << "d4";
}

void TestLogPaneView::saves_the_rows_shown()
{
    QFETCH(int, levels);
    QFETCH(QString, saved);

    Pane pane;
    // The last character of each text is its level, so the second line has level 2 and the choice
    // of level 1 leaves it out. The pane is not shown in this test; saving works from the stored
    // lines.
    for (const QString& line : QStringList{"a1", "Grüße 😀 <b>2", "c1"})
        pane.lines({line}, std::uint8_t(line.right(1).toInt()));
    // Unended, it is saved as it stands.
    if (levels == 4)
        pane.view->append({{"d4", pane_text_color}}, 0, 4);
    if (levels != 0)
        pane.view->set_shows([levels](const LineStore& store, std::uint64_t n) {
            return (store.levels(n) & levels) != 0;
        });
    TextPaneTools* tools = TextPaneTools::install(pane.view, std::make_shared<spdlog::logger>("t"));
    QTemporaryDir folder;
    const QString path = folder.filePath("pane.txt");
    // Takes the place of the file dialog, which would wait for a user. It gives the path just for
    // this pane, so a request made for another widget gets an empty one and no file appears at
    // `path`.
    tools->ask_save_path = [&](QAbstractScrollArea* asked_for, const QString&) {
        return asked_for == pane.view ? path : QString();
    };
    tools->save_as();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), saved);
    // The folder "missing" does not exist, so the write fails, and the function reports that with
    // a text that is not empty.
    QVERIFY(save_plain_text(pane.view, folder.filePath("missing/pane.txt")).size() > 0);
}

// Supplies `main` with the application object the widgets need. The class is declared in a source
// file, so the generated code for its slots is included below it.
QTEST_MAIN(TestLogPaneView)
#include "test_log_pane_view.moc"
