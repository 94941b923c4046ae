// The Programs tab's logic without widgets: which entries of a listing become
// records, the order of names, and what each event word does to a card.
#include "card_filter.h"
#include "programs/program_events.h"
#include "programs/program_listing.h"

#include <QtTest>
#include <set>

// Lets a ColourSet travel in a QVariant, which is how colour_sets_data hands its typed column to
// QFETCH. The macro has to stand at global scope and before the first addColumn of that type.
Q_DECLARE_METATYPE(ColourSet)

namespace
{

// Used for listings and for expected values, so both sides of a comparison are parsed JSON and
// spacing in the literals does not matter.
Json parse(const char* text)
{
    return Json::parse(text);
}

// Keeps the order of the entries, so comparing the result checks the order as well as which ids
// are present.
QStringList ids_of(const std::vector<ProgramEntry>& entries)
{
    QStringList ids;
    for (const auto& entry : entries)
        ids << entry.id;
    return ids;
}

} // namespace

// Qt Test runs each private slot as a test. Where a slot has a partner ending in "_data", that
// partner fills a table first and the test then runs once per row. QFETCH finds columns by name
// and type, so a renamed or retyped column has to change in both slots.
class TestProgramList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void new_entries_data()
    {
        QTest::addColumn<QByteArray>("listing");
        // Entries that are hidden, already known or repeated are absent from "added" without
        // counting in "rejected". That column counts only the reported problems.
        QTest::addColumn<bool>("hide_node_red");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<int>("rejected");

        // Only the provider of "n" is affected by the hiding flag; "groovy" shows that an
        // unfamiliar provider is still listed.
        const QByteArray mixed = R"([
            {"id": "a", "name": "A", "provider": "python"},
            {"id": "n", "name": "N", "provider": "nodered"},
            {"id": "g", "name": "G", "provider": "groovy"}])";
        QTest::newRow("Node-RED hidden")
            << mixed << true << QStringList() << QStringList{"a", "g"} << 0;
        QTest::newRow("Node-RED shown")
            << mixed << false << QStringList() << QStringList{"a", "n", "g"} << 0;
        // "NodeRed" differs from "nodered" only in case, so the entry stays although hiding is on.
        QTest::newRow("provider compared exactly")
            << QByteArray(R"([{"id": "n", "name": "N", "provider": "NodeRed"}])") << true
            << QStringList() << QStringList{"n"} << 0;
        QTest::newRow("known ids are left as they are")
            << mixed << false << QStringList{"a", "g"} << QStringList{"n"} << 0;
        // The repeat is dropped silently: no problem is reported, and "x" keeps its first
        // position, ahead of "y".
        QTest::newRow("an id twice in one listing: the first entry")
            << QByteArray(R"([{"id": "x", "name": "First"}, {"id": "y", "name": "Y"},
                              {"id": "x", "name": "Second"}])")
            << true << QStringList() << QStringList{"x", "y"} << 0;
        // The number, the entry without an id, the one without a name and the null each report one
        // problem, which makes 4; "ok" after them is still taken.
        QTest::newRow("unusable entries are left out, the rest kept")
            << QByteArray(R"([5, {"name": "no id"}, {"id": "no name"}, null,
                              {"id": "ok", "name": "OK"}])")
            << true << QStringList() << QStringList{"ok"} << 4;
        // The object would be a usable entry inside a list. As the whole listing it gives no
        // entries and a single problem.
        QTest::newRow("not a list") << QByteArray(R"({"id": "a", "name": "A"})") << true
                                    << QStringList() << QStringList() << 1;
        QTest::newRow("empty listing")
            << QByteArray("[]") << true << QStringList() << QStringList() << 0;
    }
    void new_entries()
    {
        QFETCH(QByteArray, listing);
        QFETCH(bool, hide_node_red);
        QFETCH(QStringList, known);
        QFETCH(QStringList, added);
        QFETCH(int, rejected);
        // Collects one message per rejected entry. The argument is optional: entry_members calls
        // the same function without it.
        std::vector<std::string> problems;
        const auto entries = new_program_entries(
            Json::parse(listing.toStdString()), hide_node_red,
            [&](const QString& id) { return known.contains(id); }, &problems);
        QCOMPARE(ids_of(entries), added);
        QCOMPARE(int(problems.size()), rejected);
        // Both entries with this id look the same in ids_of, so only the name can tell that the
        // first one was kept.
        if (added.contains("x"))
            QCOMPARE(entries.front().name, QStringLiteral("First"));
    }

    // Members are taken as listed; missing ones take their defaults, and a
    // member of another kind is kept readable rather than dropped.
    void entry_members()
    {
        // The first entry sets every member with its expected kind. The second has a numeric id,
        // text where a boolean belongs, a null state and no envvars at all.
        const auto entries = new_program_entries(
            parse(R"([{"id": "p", "state": "RUNNING", "attached": true, "name": "Pump",
                       "description": "d", "disabled": false, "envvars": {"A": "1"},
                       "provider": "python", "script": "s", "scope": "plant"},
                      {"id": 7, "name": "Seven", "attached": "yes", "state": null}])"),
            true, [](const QString&) { return false; });
        // QCOMPARE leaves the test when it fails, so the indexing below is reached only with two
        // entries.
        QCOMPARE(entries.size(), std::size_t(2));
        const ProgramEntry& full = entries[0];
        QCOMPARE(full.state, QStringLiteral("RUNNING"));
        QVERIFY(full.attached);
        QVERIFY(!full.disabled);
        QCOMPARE(full.description, QStringLiteral("d"));
        QCOMPARE(full.envvars, parse(R"({"A": "1"})"));
        QCOMPARE(full.script, QStringLiteral("s"));
        QCOMPARE(full.scope, QStringLiteral("plant"));
        const ProgramEntry& odd = entries[1];
        // A numeric id becomes its text, while "yes" does not count as true and a null state reads
        // as empty.
        QCOMPARE(odd.id, QStringLiteral("7"));
        QVERIFY(!odd.attached);
        QVERIFY(odd.state.isEmpty());
        // Missing envvars give an empty object rather than null.
        QCOMPARE(odd.envvars, Json::object());
    }

    // The rows pin down a plain comparison by code point, with no locale, case folding or number
    // handling.
    void sorted_order_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("upper case first")
            << QStringList{"beta", "Alpha", "alpha"} << QStringList{"Alpha", "alpha", "beta"};
        // Upper-case letters have smaller codes than lower-case ones, so "Gamma" (G is 0x47) goes
        // before "alpha" (a is 0x61).
        QTest::newRow("a later name lands between")
            << QStringList{"Alpha", "alpha", "beta", "Gamma"}
            << QStringList{"Alpha", "Gamma", "alpha", "beta"};
        // Digits are compared as characters: "Pump 10" precedes "Pump 2" because '1' is less than
        // '2'.
        QTest::newRow("prefix first")
            << QStringList{"Pump 2", "Pump", "Pump 10"} << QStringList{"Pump", "Pump 10", "Pump 2"};
        // Ö is U+00D6 and é is U+00E9, both above every ASCII letter, so they follow "Zulauf"
        // whatever a dictionary would say.
        QTest::newRow("letters with marks by code point")
            << QStringList{"Öl", "Zulauf", "Ablauf", "éclair"}
            << QStringList{"Ablauf", "Zulauf", "Öl", "éclair"};
        // U+FFFD sorts before U+1F600, although its UTF-16 unit is the larger.
        QTest::newRow("beyond the BMP after U+FFFD")
            << QStringList{QString::fromUtf8("x\xF0\x9F\x98\x80"),
                           QString::fromUtf8("x\xEF\xBF\xBD")}
            << QStringList{QString::fromUtf8("x\xEF\xBF\xBD"),
                           QString::fromUtf8("x\xF0\x9F\x98\x80")};
        QTest::newRow("empty name first") << QStringList{"a", ""} << QStringList{"", "a"};
        // Long equal stretches are compared a block at a time: the difference
        // falls just after a block, inside one, and after the shorter name.
        const QString stretch(128, 'm');
        // The names cut at 70 differ from the others at index 70: 'a' is below 'm' and puts its
        // name first, 'z' is above it and puts its name last. The bare stretch is a prefix of the
        // two names of 129 characters and so precedes them.
        QTest::newRow("long names") << QStringList{stretch + "b", stretch.left(70) + "z",
                                                   stretch + "a", stretch, stretch.left(70) + "a"}
                                    << QStringList{stretch.left(70) + "a", stretch, stretch + "a",
                                                   stretch + "b", stretch.left(70) + "z"};
    }
    void sorted_order()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, sorted);
        const std::vector<QString> input(names.begin(), names.end());
        QStringList result;
        // The leading "::" is needed because this slot has the same name and would hide the free
        // function. The function returns positions in the input, not names.
        for (std::size_t position : ::sorted_order(input))
            result << input[position];
        QCOMPARE(result, sorted);
    }

    // Equal names keep their listing order, whatever the sort does inside.
    void sort_is_stable()
    {
        // With 200 entries, two interleaved groups of 100 equal names have to keep their order. A
        // short list could pass by luck, since common sorts use insertion, which is stable, on
        // small ranges.
        std::vector<QString> names;
        for (int i = 0; i < 200; ++i)
            names.push_back(i % 2 ? QStringLiteral("same") : QStringLiteral("Same"));
        const auto order = ::sorted_order(names);
        // Equal names end up side by side, so checking neighbours is enough: within a group each
        // position must be larger than the one before.
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (names[order[i]] == names[order[i - 1]])
                QVERIFY(order[i] > order[i - 1]);
        }
        QCOMPARE(names[order.front()], QStringLiteral("Same"));
    }

    void event_words_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("disabled"); // -1: untouched
        QTest::addColumn<int>("attached");
        QTest::addColumn<int>("colours"); // -1: untouched, else a ColourSet
        QTest::addColumn<bool>("deleted");
        const int none = -1;
        // The column holds an int so that -1 can mean untouched; the enum value is therefore
        // converted here and again in event_words.
        const auto set = [](ColourSet s) { return int(s); };
        QTest::newRow("DISABLED") << "DISABLED" << true << 1 << none << none << false;
        QTest::newRow("ENABLED") << "ENABLED" << true << 0 << none << none << false;
        QTest::newRow("ATTACHED") << "ATTACHED" << true << none << 1 << none << false;
        QTest::newRow("DETACHED") << "DETACHED" << true << none << 0 << none << false;
        QTest::newRow("STARTING") << "STARTING" << true << none << none << set(ColourSet::starting)
                                  << false;
        // STARTED and RUNNING are two words for the same effect on the card.
        QTest::newRow("STARTED") << "STARTED" << true << none << none << set(ColourSet::running)
                                 << false;
        QTest::newRow("RUNNING") << "RUNNING" << true << none << none << set(ColourSet::running)
                                 << false;
        QTest::newRow("STOPPED") << "STOPPED" << true << none << none << set(ColourSet::stopped)
                                 << false;
        QTest::newRow("CREATED") << "CREATED" << true << none << none << set(ColourSet::neutral)
                                 << false;
        // Deletion also resets the colours to neutral, and this is the only row that sets the
        // deleted flag.
        QTest::newRow("DELETED") << "DELETED" << true << none << none << set(ColourSet::neutral)
                                 << true;
        // Words are matched exactly: another case, a trailing space or an empty word is unknown
        // and touches nothing.
        QTest::newRow("lower case") << "running" << false << none << none << none << false;
        QTest::newRow("trailing space") << "STOPPED " << false << none << none << none << false;
        QTest::newRow("empty") << "" << false << none << none << none << false;
    }
    void event_words()
    {
        QFETCH(QString, event);
        QFETCH(bool, known);
        QFETCH(int, disabled);
        QFETCH(int, attached);
        QFETCH(int, colours);
        QFETCH(bool, deleted);
        const ProgramEventEffect effect = program_event_effect(event);
        QCOMPARE(effect.known, known);
        // An optional without a value becomes -1. A boolean inside gives 0 or 1, so "set to false"
        // and "not touched" stay distinct.
        QCOMPARE(effect.disabled ? int(*effect.disabled) : -1, disabled);
        QCOMPARE(effect.attached ? int(*effect.attached) : -1, attached);
        QCOMPARE(effect.colours ? int(*effect.colours) : -1, colours);
        QCOMPARE(effect.deleted, deleted);
    }

    void colour_sets_data()
    {
        QTest::addColumn<ColourSet>("set");
        QTest::addColumn<QStringList>("styles"); // Start, Restart, Stop
        QTest::newRow("neutral") << ColourSet::neutral << QStringList{"", "", ""};
        // Starting and running both colour the first style and stopped the last; the middle one
        // stays empty in all four sets.
        QTest::newRow("starting") << ColourSet::starting << QStringList{"color: orange", "", ""};
        QTest::newRow("running") << ColourSet::running << QStringList{"color: green", "", ""};
        QTest::newRow("stopped") << ColourSet::stopped << QStringList{"", "", "color: red"};
    }
    void colour_sets()
    {
        QFETCH(ColourSet, set);
        QFETCH(QStringList, styles);
        const auto result = colour_set_styles(set);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE((QStringList{result[0], result[1], result[2]}), styles);
    }

    // A list's filter: every word somewhere in the card's texts, any case.
    void filter_words_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("shows");
        const QString pump = "Pump station";
        QTest::newRow("empty shows all") << "" << true;
        QTest::newRow("only spaces show all") << "   " << true;
        QTest::newRow("part of a name, other case") << "PUMP" << true;
        // Each word may match a different text: "station" is found in the name and "running" in
        // the state "RUNNING".
        QTest::newRow("words in different fields") << "station running" << true;
        QTest::newRow("one word missing") << "pump stopped" << false;
        QTest::newRow("the id") << "p-17" << true;
        QTest::newRow("spaces around") << "  python  " << true;
        // The filter is searched for literally, and none of the four texts contains "<b>".
        QTest::newRow("markup is text") << "<b>" << false;
    }
    void filter_words()
    {
        QFETCH(QString, filter);
        QFETCH(bool, shows);
        QCOMPARE(filter_matches(filter, {"Pump station", "p-17", "python", "RUNNING"}), shows);
    }
};

// This main creates no application object, so nothing tested here may depend on one or on an event
// loop.
QTEST_APPLESS_MAIN(TestProgramList)
#include "test_program_list.moc"
