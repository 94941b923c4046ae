#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

class LogPaneView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// A small find bar for one text pane (a text edit or a LogPaneView). Finds ignore case unless
// "Match case" is ticked and wrap around the ends; the match found is selected, and every match is
// shaded. Enter finds the next match, Shift+Enter the previous one, Escape closes the bar.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(QAbstractScrollArea* pane, QWidget* parent = nullptr);

    // Shows the bar with the pane's selection, when it holds one line, as the text to find.
    void open();
    // Hides the bar, takes the shading off and gives the focus back to the pane.
    void close_bar();

    // Select the next or previous match; false when there is none.
    bool find_next();
    bool find_previous();

    // The matches shaded (in a LogPaneView: counted) when the text last
    // changed, at most `max_shaded`.
    int shaded_count() const { return shaded; }
    static constexpr int max_shaded = 1000;

    QLineEdit* query_edit = nullptr;
    QPushButton* previous_btn = nullptr;
    QPushButton* next_btn = nullptr;
    QCheckBox* match_case_chk = nullptr;
    QLabel* matches_lbl = nullptr;
    QToolButton* close_btn = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool find(bool backward);
    QTextDocument::FindFlags flags() const;
    Qt::CaseSensitivity sensitivity() const;
    LogPaneView* log_pane() const;
    // The query changed: shade its matches and move to the first one from
    // where the current match starts, so typing narrows it in place.
    void on_query_changed();
    void shade_matches();
    // "N matches" (with a "+" at max_shaded) or "No matches" for `query`.
    void show_count(const QString& query);

    QPointer<QAbstractScrollArea> pane;
    int shaded = 0;
};
