#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <cstdint>
#include <map>

class LogPaneView;

// What screen readers see of a log pane: a list whose items are the rows in
// sight, each named by its text. A row's interface stands for its line (not
// its place), so a reader that holds one keeps the same line while the pane
// scrolls; it is let go once its line leaves the sight.
class LogPaneAccessible : public QAccessibleWidget
{
public:
    explicit LogPaneAccessible(LogPaneView* view);
    ~LogPaneAccessible() override;

    // Makes LogPaneAccessible the interface of every LogPaneView (once).
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    // The rows in sight changed: lets go of the rows no longer in sight.
    void rows_changed();

private:
    LogPaneView* view() const;

    mutable std::map<std::uint64_t, QAccessible::Id> rows; // by line number
};

// One row in sight.
class LogRowAccessible : public QAccessibleInterface
{
public:
    LogRowAccessible(LogPaneView* view, std::uint64_t line);

    std::uint64_t line() const { return line_number; }
    // Its row in the pane, or -1 when its line is no longer in sight.
    int row() const;

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    QPointer<LogPaneView> view;
    std::uint64_t line_number;
};
