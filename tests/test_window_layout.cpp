// Every control in view at the size the windows open with, on the screen of
// a common laptop (1366x768) and of a desktop (1920x1080): card controls
// inside their list's view in both themes and with any name, each window's
// frame inside the screen's available area, the tabs without scroll arrows.
// The suite runs itself once per screen size, each run on a headless screen
// of that size.
#include "gzip.h"
#include "one_line_text.h"
#include "window_support.h"

#include "upload/upload_preview.h"
#include "widgets/card_box.h"

#include <QAbstractButton>
#include <QDir>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QtTest>
#include <cstdio>

enum class List { programs, devices, discovered };
Q_DECLARE_METATYPE(List)

namespace
{

const char* const screen_variable = "ORVANE_TEST_SCREEN";
const QList<QByteArray> screen_sizes{"1366x768", "1920x1080"};

// The size of the screen this run has, from its name ("1366x768").
QSize screen_size_named(const QByteArray& name)
{
    const QList<QByteArray> sides = name.split('x');
    return sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
}

void answer_last(MainWindow& window, const Json& result)
{
    window.on_recv({{"jsonrpc", "2.0"}, {"id", window.client->message_id - 1}, {"result", result}});
}

Json program(const std::string& id, const std::string& name)
{
    return {{"id", id},
            {"state", "RUNNING"},
            {"attached", true},
            {"name", name},
            {"description", ""},
            {"disabled", false},
            {"envvars", Json::object()},
            {"provider", "python"},
            {"script", ""},
            {"scope", ""}};
}

// `text` is the device's driver id, name and both descriptions too.
Json device(const std::string& id, const std::string& text = {})
{
    return {{"instanceId", id},
            {"driverId", text.empty() ? "modbus-tcp" : text},
            {"online", true},
            {"mutable", true},
            {"dynamic", false},
            {"name", text.empty() ? "Gateway" : text},
            {"description", text.empty() ? "A gateway" : text},
            {"desc", text.empty() ? "Hall 2" : text}};
}

Json controller(const std::string& id)
{
    return {{"id", id}, {"realIP", "10.0.0.7"}, {"name", "Line controller"}, {"location", "Hall"}};
}

// Lists eleven cards and one whose title is `name` on the tab of `list`,
// as the controller's replies would.
void fill(MainWindow& window, List list, const QString& name)
{
    Json entries = Json::array();
    for (int i = 0; i < 11; ++i) {
        const std::string id = "card-" + std::to_string(i);
        entries.push_back(list == List::programs  ? program(id, "Pump " + std::to_string(i))
                          : list == List::devices ? device(id)
                                                  : controller(id));
    }
    const std::string named = name.toStdString();
    entries.push_back(list == List::programs  ? program("named", named)
                      : list == List::devices ? device(named, named)
                                              : controller(named));
    switch (list) {
    case List::programs:
        window.get_programs();
        answer_last(window, {{"reason", "success"}, {"value", entries}});
        break;
    case List::devices:
        window.get_devices();
        answer_last(window, {{"code", 0}, {"value", entries}});
        break;
    case List::discovered:
        window.get_discovered();
        answer_last(window, entries);
        break;
    }
}

QScrollArea* scroll_of(const MainWindow& window, List list)
{
    return list == List::programs  ? window.programs_scroll
           : list == List::devices ? window.devices_scroll
                                   : window.discovered_scroll;
}

QWidget* tab_of(const MainWindow& window, List list)
{
    return list == List::programs  ? window.programs_tab
           : list == List::devices ? window.devices_tab
                                   : window.hcontrol_tab;
}

// The cards of a list, top to bottom, their forms built as when scrolled to.
QList<QWidget*> cards_of(const QScrollArea* list)
{
    QList<QWidget*> found;
    const QLayout* layout = list->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* card = layout->itemAt(i)->widget();
        if (!card)
            continue;
        if (auto* lazy = dynamic_cast<LazyCard*>(card))
            lazy->ensure_form();
        found << card;
    }
    return found;
}

// `widget`'s rectangle in the coordinates of `ancestor`.
QRect rect_in(const QWidget* widget, const QWidget* ancestor)
{
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

QRect global_rect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// The controls of a card (and its title) that reach out of the list's view
// sideways, each as "name: rectangle".
QStringList cut_off_controls(const QScrollArea* list)
{
    QStringList cut;
    const QWidget* view = list->viewport();
    // What shows of the view: the list's ancestors may cut it too.
    const QRect shown = view->visibleRegion().boundingRect();
    for (const QWidget* card : cards_of(list)) {
        for (const QWidget* control : card->findChildren<QWidget*>()) {
            if (!control->isVisibleTo(card))
                continue;
            const QRect area = rect_in(control, view);
            if (area.left() < shown.left() || area.right() > shown.right())
                cut << QStringLiteral("%1: x %2-%3 in a view shown at x %4-%5")
                           .arg(control->objectName())
                           .arg(area.left())
                           .arg(area.right())
                           .arg(shown.left())
                           .arg(shown.right());
        }
        if (const auto* box = card->findChild<const CardBox*>()) {
            const QRect title = box->shown_title_rect().translated(box->mapTo(view, QPoint(0, 0)));
            if (title.left() < shown.left() || title.right() > shown.right() ||
                title.right() > rect_in(box, view).right())
                cut << QStringLiteral("title of %1: x %2-%3")
                           .arg(box->title())
                           .arg(title.left())
                           .arg(title.right());
        }
    }
    return cut;
}

QStringList visible_tab_scroll_buttons(const QTabWidget* tabs)
{
    QStringList shown;
    for (const QToolButton* button : tabs->tabBar()->findChildren<QToolButton*>())
        if (button->isVisible())
            shown << button->accessibleName();
    return shown;
}

// The window and what a user must reach in it lie wholly in the screen's
// available area; each fault as a line.
QStringList off_screen(const QWidget* window, const QList<const QWidget*>& parts = {})
{
    QStringList faults;
    const QRect available = window->screen()->availableGeometry();
    const auto check = [&](const QString& what, const QRect& area) {
        if (!available.contains(area))
            faults << QStringLiteral("%1 %2,%3 %4x%5 out of %6,%7 %8x%9")
                          .arg(what)
                          .arg(area.x())
                          .arg(area.y())
                          .arg(area.width())
                          .arg(area.height())
                          .arg(available.x())
                          .arg(available.y())
                          .arg(available.width())
                          .arg(available.height());
    };
    check(QStringLiteral("frame"), window->frameGeometry());
    for (const QWidget* part : parts)
        check(part->objectName(), global_rect(part));
    return faults;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class TestWindowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The run is on the screen it was started for.
        const QSize wanted = screen_size_named(qgetenv(screen_variable));
        QVERIFY(wanted.isValid());
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), wanted);
        QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry().size(), wanted);
    }

    void init()
    {
        appdata = std::make_unique<AppDataFolder>();
        QVERIFY(appdata->is_valid());
    }

    // At the size the window opens with, whatever the theme, the name, the
    // debug pane or the status line: every card control within its list's
    // view, the window wholly on the screen, every tab shown whole.
    void card_controls_in_view_data()
    {
        QTest::addColumn<List>("list");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("debug_shown");
        QTest::addColumn<QString>("name");

        const QString long_name = QString(300, QLatin1Char('W'));
        const QString long_words =
            QStringLiteral("Pump station control & heating loop ").repeated(9).left(300);
        QTest::newRow("programs, light") << List::programs << "light" << false << "Pump station";
        QTest::newRow("programs, dark, debug shown")
            << List::programs << "dark" << true << "Pump station";
        QTest::newRow("programs, light, 300 characters")
            << List::programs << "light" << false << long_name;
        QTest::newRow("programs, dark, 300 characters in words, debug shown")
            << List::programs << "dark" << true << long_words;
        QTest::newRow("devices, light") << List::devices << "light" << false << "gw-1";
        QTest::newRow("devices, dark, 300 characters, debug shown")
            << List::devices << "dark" << true << long_name;
        QTest::newRow("discovered, dark") << List::discovered << "dark" << false << "ctl-1";
        QTest::newRow("discovered, light, 300 characters, debug shown")
            << List::discovered << "light" << true << long_name;
    }
    void card_controls_in_view()
    {
        QFETCH(List, list);
        QFETCH(QString, theme);
        QFETCH(bool, debug_shown);
        QFETCH(QString, name);

        auto window = open_window();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->palette_cmb->setCurrentText(theme);
        QCOMPARE(window->palette_cmb->currentText(), theme);
        if (debug_shown)
            window->show_debug_chk->click();
        QCOMPARE(window->show_debug_chk->isChecked(), debug_shown);
        window->tab_selector->setCurrentWidget(tab_of(*window, list));
        const int least_width = window->minimumSizeHint().width();
        // The longest line the status bar takes: it never widens the window.
        window->show_failure(QString(700, QLatin1Char('M')));
        QCOMPARE(window->minimumSizeHint().width(), least_width);

        fill(*window, list, name);
        QScrollArea* scroll = scroll_of(*window, list);
        QCOMPARE(cards_of(scroll).size(), 12);
        // The list grows long enough for its scroll bar.
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QTRY_VERIFY2(cut_off_controls(scroll).isEmpty(),
                     qPrintable(cut_off_controls(scroll).join(QLatin1String("; "))));
        const QStringList faults =
            off_screen(window.get(), {window->statusbar, window->log_tail_btn});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
        QCOMPARE(visible_tab_scroll_buttons(window->tab_selector), QStringList());
        QVERIFY(window->tab_selector->tabBar()->width() >=
                window->tab_selector->tabBar()->sizeHint().width());

        // A title too long for its card is cut, and shown whole in its tooltip.
        const QString title = one_line_text(name); // as every name from the controller
        CardBox* box = nullptr;
        for (QWidget* card : cards_of(scroll)) {
            auto* found = card->findChild<CardBox*>();
            if (found && found->title().replace(QLatin1String("&&"), QLatin1String("&")) == title)
                box = found;
        }
        QVERIFY(box);
        const bool cut = box->fontMetrics().horizontalAdvance(title) > box->width();
        QCOMPARE(box->shown_title().endsWith(QChar(0x2026)), cut);
        if (!cut)
            return;
        // The title itself brought into view: a card of long wrapped texts may
        // be taller than the list.
        const QPoint title_in_list = box->mapTo(scroll->widget(), box->shown_title_rect().center());
        scroll->ensureVisible(title_in_list.x(), title_in_list.y());
        QTRY_VERIFY(box->visibleRegion().contains(box->shown_title_rect().center()));
        const QPoint at = box->shown_title_rect().center();
        QHelpEvent help(QEvent::ToolTip, at, box->mapToGlobal(at));
        QApplication::sendEvent(box, &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), Qt::convertFromPlainText(title));
        QToolTip::hideText();
    }

    // Each window opens wholly inside the screen's available area, frame
    // included; the main window with its status bar and its "Show Log Tail"
    // row on the screen.
    void windows_inside_screen_data()
    {
        QTest::addColumn<QString>("window");
        for (const char* window :
             {"main window", "log tail", "API tool", "descriptor", "upload preview"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }
    void windows_inside_screen()
    {
        QFETCH(QString, window);
        auto main = open_window();
        QVERIFY(QTest::qWaitForWindowExposed(main.get()));
        QWidget* opened = nullptr;
        if (window == "main window") {
            opened = main.get();
        } else if (window == "log tail") {
            QTest::mouseClick(main->log_tail_btn, Qt::LeftButton);
            opened = main->log_tail_widget();
        } else if (window == "API tool") {
            main->api_tool_btn->click();
            opened = main->api_tool_widget();
        } else if (window == "descriptor") {
            main->get_devices();
            answer_last(*main, {{"code", 0}, {"value", Json::array({device("gw")})}});
            auto* card = qobject_cast<DeviceWidget*>(main->devices_area->itemAt(0)->widget());
            QVERIFY(card);
            card->ensure_form();
            card->descriptor_btn->click();
            answer_last(
                *main,
                {{"code", 0}, {"value", gzip_of(QByteArray(4000, 'x')).toBase64().toStdString()}});
            QCOMPARE(main->descriptor_window_dialogs().size(), std::size_t(1));
            opened = main->descriptor_window_dialogs().front().get();
        } else if (window == "upload preview") {
            QTemporaryDir folder;
            QVERIFY(write_file(folder.filePath("program.json"), R"({"id": "demo"})"));
            QVERIFY(write_file(folder.filePath("main.py"), "print(1)\n"));
            main->folder_dialog = [&](const QString&, const QString&) { return folder.path(); };
            main->on_path();
            main->show_files_btn->click();
            QTRY_VERIFY(main->upload_preview());
            opened = main->upload_preview();
        }
        QVERIFY(opened);
        QVERIFY(QTest::qWaitForWindowExposed(opened));
        // After the first paint, when the window system's frame is known.
        QTest::qWait(50);
        QStringList faults = off_screen(opened);
        if (opened == main.get())
            faults = off_screen(opened, {main->statusbar, main->log_tail_btn});
        else
            faults << off_screen(main.get(), {main->statusbar});
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1String("; "))));
    }

private:
    std::unique_ptr<AppDataFolder> appdata;
};

// Without a screen size, runs itself once for each, on a headless screen of
// that size, and fails if either run fails.
int main(int argc, char** argv)
{
    const QByteArray screen = qgetenv(screen_variable);
    if (screen.isEmpty()) {
        QCoreApplication app(argc, argv);
        int failed = 0;
        for (const QByteArray& size : screen_sizes) {
            std::printf("********* On a %s screen *********\n", size.constData());
            std::fflush(stdout);
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(screen_variable), QString::fromLatin1(size));
            run.setProcessEnvironment(environment);
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(QCoreApplication::applicationFilePath(), app.arguments().mid(1));
            if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit ||
                run.exitCode() != 0)
                ++failed;
        }
        return failed;
    }
    const QSize size = screen_size_named(screen);
    if (!size.isValid()) {
        std::fprintf(stderr, "%s must look like 1366x768\n", screen_variable);
        return 2;
    }
    // The headless platform reads its screens from a file named on its command.
    QTemporaryDir config_dir;
    const QJsonObject config{{"screens", QJsonArray{QJsonObject{{"name", "test"},
                                                                {"x", 0},
                                                                {"y", 0},
                                                                {"width", size.width()},
                                                                {"height", size.height()},
                                                                {"logicalDpi", 96},
                                                                {"logicalBpi", 96},
                                                                {"dpr", 1}}}}};
    const QString config_path = config_dir.filePath(QStringLiteral("screens.json"));
    QFile file(config_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) <= 0)
        return 2;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config_path));
    QApplication app(argc, argv);
    TestWindowLayout test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_layout.moc"
