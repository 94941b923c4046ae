#include "colliding_names.h"
#include "link/message_reader.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Which thread frees one chosen block of memory: every delete of this program
// passes by here, and the one of the watched block notes its thread.
namespace
{

std::atomic<const void*> watched_block = nullptr;
std::thread::id freeing_thread;
std::atomic<bool> watched_freed = false;

void note_free(const void* block)
{
    if (block && block == watched_block.load(std::memory_order_relaxed)) {
        watched_block = nullptr;
        freeing_thread = std::this_thread::get_id();
        watched_freed = true;
    }
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    note_free(block);
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    note_free(block);
    std::free(block);
}

class TestMessageReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closing_mid_read_does_not_wait_data();
    void closing_mid_read_does_not_wait();
    void handled_message_is_freed_on_the_reading_thread_data();
    void handled_message_is_freed_on_the_reading_thread();
    void order_is_kept_data();
    void order_is_kept();
};

namespace
{

// {"values": [0, 0, ...]} with `count` values in all.
QByteArray many_values(int count)
{
    QByteArray text = R"({"values": [0)";
    text.reserve(count * 2 + 16);
    for (int i = 2; i < count - 1; ++i)
        text += ",0";
    return text + "]}";
}

// {"n0": "xxx...", ...}: `count` members of `length` characters each.
QByteArray many_texts(int count, int length)
{
    const QByteArray text(length, 'x');
    QByteArray object = "{";
    object.reserve(qsizetype(count) * (length + 16));
    for (int i = 0; i < count; ++i)
        object += (i ? ", \"n" : "\"n") + QByteArray::number(i) + "\": \"" + text + '"';
    return object + '}';
}

} // namespace

// Closing the link (and with it the window) while a message is being read
// returns at once, and nothing is delivered afterwards; the reading thread
// ends on its own. Names that all share one std::hash value held the close
// for 26 s.
void TestMessageReader::closing_mid_read_does_not_wait_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("100,000 names of one std::hash value") << object_of(colliding_names(100000));
    QTest::newRow("a million values") << many_values(1000000);
    QTest::newRow("100 MB of texts") << many_texts(100000, 1000);
    QTest::newRow("not JSON") << QByteArray(1 << 20, 'x');
}

void TestMessageReader::closing_mid_read_does_not_wait()
{
    QFETCH(QByteArray, bytes);
    int delivered = 0;
    auto reader = std::make_unique<MessageReader>([&](MessageReader::Read&) { ++delivered; },
                                                  std::size_t(1000));
    reader->read(bytes, true);
    reader->read(bytes, true); // and one more waiting behind it
    QTest::qWait(20);          // under way

    const int delivered_before = delivered; // a message that was read at once
    QElapsedTimer clock;
    clock.start();
    reader.reset();
    const qint64 elapsed_ms = clock.elapsed();
    // Generous: the close waits for nothing; the stall was the read itself.
    QVERIFY2(elapsed_ms < 500, qPrintable(QStringLiteral("closing took %1 ms").arg(elapsed_ms)));

    QTest::qWait(200);
    QCOMPARE(delivered, delivered_before);
}

// A big message is freed where it was read once the window has handled it:
// freeing a million values held the window for a quarter of a second.
void TestMessageReader::handled_message_is_freed_on_the_reading_thread_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("member"); // whose elements are watched

    QTest::newRow("array of a million values") << many_values(1000000) << "values";
    QTest::newRow("object of 100,000 members") << R"({"o": )" + many_texts(100000, 4) + "}"
                                               << "o";
}

void TestMessageReader::handled_message_is_freed_on_the_reading_thread()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, member);
    watched_freed = false;
    bool delivered = false;
    MessageReader reader(
        [&](MessageReader::Read& read) {
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            const Json& elements = read.value.at(member.toStdString());
            // The block that holds the elements: freed when the value is.
            watched_block =
                elements.is_array()
                    ? static_cast<const void*>(elements.get_ref<const Json::array_t&>().data())
                    : static_cast<const void*>(&*elements.get_ref<const Json::object_t&>().begin());
            delivered = true;
        },
        std::size_t(1000));
    reader.read(bytes, false);
    QTRY_VERIFY_WITH_TIMEOUT(delivered, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(watched_freed.load(), 30000);
    QVERIFY2(freeing_thread != std::this_thread::get_id(), "freed on the window's thread");
}

// Messages and steps come back in the order given, whether a message was read
// at once or on the reading thread.
void TestMessageReader::order_is_kept_data()
{
    QTest::addColumn<QString>("sequence"); // s: small message, b: big one, p: a step

    QTest::newRow("small only") << "sss";
    QTest::newRow("big only") << "bbb";
    QTest::newRow("step alone") << "p";
    QTest::newRow("small after big") << "bsbs";
    QTest::newRow("steps between") << "pbpspbp";
    QTest::newRow("mixed") << "sbpsbbpss";
}

void TestMessageReader::order_is_kept()
{
    QFETCH(QString, sequence);
    QStringList seen;
    MessageReader reader(
        [&](MessageReader::Read& read) {
            seen << QString::fromStdString(read.value.at("tag").get<std::string>());
        },
        std::size_t(1000));
    QStringList expected;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        const QString tag = sequence.at(i) + QString::number(i);
        expected << tag;
        if (sequence.at(i) == QLatin1Char('p')) {
            reader.after_pending([&seen, tag] { seen << tag; });
            continue;
        }
        const qsizetype padding =
            sequence.at(i) == QLatin1Char('b') ? 2 * MessageReader::read_at_once_bytes : 10;
        reader.read(R"({"tag": ")" + tag.toUtf8() + R"(", "pad": ")" + QByteArray(padding, 'x') +
                        "\"}",
                    false);
    }
    QTRY_COMPARE_WITH_TIMEOUT(seen, expected, 10000);
    QCOMPARE(reader.pending(), 0);
    QCOMPARE(reader.pending_bytes(), 0);
}

QTEST_GUILESS_MAIN(TestMessageReader)
#include "test_message_reader.moc"
