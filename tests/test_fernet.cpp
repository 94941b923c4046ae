/*
 * Checks fernet encryption and decryption against JSON vectors and against tokens and keys broken
 * here on purpose. Most tests pair a _data method, which fills a table, with a method of the same
 * name that runs once per row; initTestCase runs before them and fails if a vector file came out
 * empty. The helpers cut a token into 1 version byte, 8 bytes of big-endian time, 16 of IV, the
 * ciphertext and 32 of HMAC-SHA256, which lets the tests repeat, alter or re-sign it.
 */
#include "json.h"
#include "store/fernet.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <QtTest>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace
{

const QByteArray vector_key = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
const QByteArray other_key = "Qm3xTz7KwRb2HfLs9UoVy4NcEa6Gd1Ji8Pq0Zk5Xr_M=";
const QByteArray vector_token =
    "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrh"
    "uVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

// A file that can't be opened gives an empty array, which initTestCase turns into a failure. The
// last argument of parse turns exceptions off, so text that isn't JSON comes back as a discarded
// value instead of throwing.
Json load_vectors(const QString& name)
{
    QFile file(QStringLiteral(ORVANE_TEST_DATA "/fernet/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return Json::array();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// A field the vector lacks comes back as empty bytes, where at() in seconds_of would throw.
QByteArray text_of(const Json& vector, const char* name)
{
    return QByteArray::fromStdString(vector.value(name, std::string()));
}

// An offset in the ISO date counts: 1970-01-01T01:01:00+01:00 gives 60, whatever the machine's
// time zone.
quint64 seconds_of(const Json& vector)
{
    const auto now = QDateTime::fromString(QString::fromStdString(vector.at("now")), Qt::ISODate);
    return quint64(now.toSecsSinceEpoch());
}

// This form of fromBase64 skips characters outside the alphabet and reports no error, so it suits
// tokens already known to be well formed and can't judge one.
QByteArray frame_of(const QByteArray& token)
{
    return QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
}

// Byte 0 is the version, so the time starts at byte 1. The token must decode to at least 9 bytes.
quint64 timestamp_of(const QByteArray& token)
{
    return qFromBigEndian<quint64>(frame_of(token).constData() + 1);
}

// Version and time take 1 + 8 bytes, hence offset 9; the token must decode to at least 25 bytes.
QByteArray iv_of(const QByteArray& token)
{
    return frame_of(token).sliced(9, 16);
}

// A token whose signature is right for `body`, so that only the body's shape decides.
QByteArray signed_token(const QByteArray& body, const QByteArray& key)
{
    // A key decodes to 32 bytes: the first 16 sign, the last 16 encrypt. That is why HMAC gets a
    // length of 16 and not the whole key.
    const QByteArray key_bytes = QByteArray::fromBase64(key, QByteArray::Base64UrlEncoding);
    unsigned char mac[32];
    unsigned int mac_length = 0;
    HMAC(EVP_sha256(), key_bytes.constData(), 16,
         reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()), mac,
         &mac_length);
    return (body + QByteArray(reinterpret_cast<const char*>(mac), int(mac_length)))
        .toBase64(QByteArray::Base64UrlEncoding);
}

// Rejections that depend only on the token's age: reading never checks age.
const QSet<QString> age_only_vectors{"expired TTL", "far-future TS (unacceptable clock skew)"};

} // namespace

class TestFernet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!load_vectors("generate.json").empty());
        QVERIFY(!load_vectors("verify.json").empty());
        QVERIFY(!load_vectors("invalid.json").empty());
    }

    void generate_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("src");
        QTest::addColumn<quint64>("now");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("token");
        int row = 0;
        for (const auto& vector : load_vectors("generate.json")) {
            QByteArray iv;
            for (const auto& byte : vector.at("iv"))
                iv.append(char(byte.get<int>()));
            QTest::addRow("generate %d", row++)
                << text_of(vector, "secret") << text_of(vector, "src") << seconds_of(vector) << iv
                << text_of(vector, "token");
        }
    }

    void generate()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, src);
        QFETCH(quint64, now);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, token);
        // With time and IV fixed, the token must repeat to the byte. The optional around the
        // expected token makes a nullopt result fail as well.
        QCOMPARE(fernet::encrypt_at(src, secret, now, iv), std::optional(token));
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("src");
        int row = 0;
        for (const auto& vector : load_vectors("verify.json"))
            QTest::addRow("verify %d", row++)
                << text_of(vector, "secret") << text_of(vector, "token") << text_of(vector, "src");
    }

    void verify()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, src);
        QCOMPARE(fernet::decrypt(token, secret), std::optional(src));
    }

    void invalid_data()
    {
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("reads");
        for (const auto& vector : load_vectors("invalid.json")) {
            const QString desc = QString::fromStdString(vector.at("desc"));
            // The description is both the row's name and the key into age_only_vectors, so it must
            // match the file's wording exactly; otherwise the row expects a rejection.
            QTest::newRow(qPrintable(desc)) << text_of(vector, "secret") << text_of(vector, "token")
                                            << age_only_vectors.contains(desc);
        }
    }

    void invalid()
    {
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, token);
        QFETCH(bool, reads);
        const auto plain = fernet::decrypt(token, secret);
        QCOMPARE(plain.has_value(), reads);
        if (reads) // what was read must be exactly what the token carries
            QCOMPARE(fernet::encrypt_at(*plain, secret, timestamp_of(token), iv_of(token)),
                     std::optional(token));
    }

    void round_trip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<int>("token_length");
        // Padding adds 1 to 16 bytes, so 0 and 15 bytes both give one block: 1 + 8 + 16 + 16 + 32
        // = 73 bytes, 100 characters in base64. A full 16 bytes needs a second block: 89 bytes,
        // 120 characters. 1000 bytes pad to 1008: 1065 bytes, 1420 characters.
        QTest::newRow("empty") << QByteArray() << 100;
        QTest::newRow("15 bytes") << QByteArray(15, 'x') << 100;
        QTest::newRow("one full block") << QByteArray(16, 'x') << 120;
        // The explicit 7 is needed because the first byte is zero, which would otherwise end the
        // string at once.
        QTest::newRow("binary") << QByteArray("\0\xff\x80zero", 7) << 100;
        QTest::newRow("1000 bytes") << QByteArray(1000, '\x7f') << 1420;
    }

    void round_trip()
    {
        QFETCH(QByteArray, plain);
        QFETCH(int, token_length);
        const auto token = fernet::encrypt(plain, vector_key);
        QVERIFY(token);
        QCOMPARE(token->size(), token_length);
        QCOMPARE(fernet::decrypt(*token, vector_key), std::optional(plain));
    }

    void every_write_is_a_fresh_token()
    {
        // Times are whole seconds, so the clock is read on both sides of the writes and the bounds
        // below include their ends.
        const quint64 before = quint64(QDateTime::currentSecsSinceEpoch());
        const auto first = fernet::encrypt("same", vector_key);
        const auto second = fernet::encrypt("same", vector_key);
        const quint64 after = quint64(QDateTime::currentSecsSinceEpoch());
        QVERIFY(first && second);
        QVERIFY(*first != *second);
        // Both writes can fall in the same second, so it is the IV that has to set the tokens
        // apart.
        QVERIFY(iv_of(*first) != iv_of(*second));
        for (const auto& token : {*first, *second}) {
            // Plain 0x80 is the int 128, while a signed char with the same bits is -128; the cast
            // puts both sides in one type.
            QCOMPARE(frame_of(token).at(0), char(0x80));
            QVERIFY(timestamp_of(token) >= before && timestamp_of(token) <= after);
            QCOMPARE(fernet::decrypt(token, vector_key), std::optional(QByteArray("same")));
        }
    }

    void wrong_key_fails()
    {
        QCOMPARE(fernet::decrypt(vector_token, other_key), std::nullopt);
        const auto token = fernet::encrypt("secret", other_key);
        // other_key must work for writing, or the failure below would say nothing about a mismatch
        // of keys.
        QVERIFY(token);
        QCOMPARE(fernet::decrypt(*token, vector_key), std::nullopt);
    }

    void malformed_key_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no padding") << vector_key.chopped(1);
        QTest::newRow("standard alphabet")
            << QByteArray("cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=");
        // The last group carries 18 bits for 2 bytes, so the lowest 2 bits of its final character
        // are spare. Ending in 5 instead of 4 sets one of them: the decoded bytes equal those of
        // vector_key, yet the text must be refused.
        QTest::newRow("unused bits set")
            << QByteArray("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e5=");
        QTest::newRow("24 bytes") << QByteArray(24, 'k').toBase64(QByteArray::Base64UrlEncoding);
        // 33 bytes fill 44 characters without padding, the length of a proper key, so a check of
        // text length alone would let this through.
        QTest::newRow("33 bytes in 44 chars")
            << QByteArray(33, 'k').toBase64(QByteArray::Base64UrlEncoding);
        QTest::newRow("not base64") << QByteArray(44, '%');
        QTest::newRow("trailing newline") << vector_key + '\n';
    }

    void malformed_key()
    {
        QFETCH(QByteArray, key);
        QVERIFY(!fernet::is_valid_key(key));
        QCOMPARE(fernet::encrypt("text", key), std::nullopt);
        QCOMPARE(fernet::decrypt(vector_token, key), std::nullopt);
    }

    void malformed_token_data()
    {
        QTest::addColumn<QByteArray>("token");
        const QByteArray frame = frame_of(vector_token);
        // The frame is 73 bytes; without the 32 of the signature the body is 41, that is 25 of
        // version, time and IV and one block of 16.
        const QByteArray body = frame.chopped(32);
        QByteArray other_version = body;
        other_version[0] = char(0x81);

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only") << QByteArray("gAAAAA");
        QTest::newRow("no padding") << vector_token.chopped(2);
        QTest::newRow("standard alphabet") << QByteArray(vector_token).replace('_', '/');
        QTest::newRow("trailing newline") << vector_token + '\n';
        QTest::newRow("signed, other version") << signed_token(other_version, vector_key);
        // These bodies carry a correct signature, so the rejection has to come from their shape:
        // 25 bytes leave no ciphertext, and 40 leave 15 bytes, which is no whole block.
        QTest::newRow("signed, no ciphertext") << signed_token(body.first(25), vector_key);
        QTest::newRow("signed, partial block") << signed_token(body.chopped(1), vector_key);
        QTest::newRow("mac cut short") << frame.chopped(1).toBase64(QByteArray::Base64UrlEncoding);
    }

    void malformed_token()
    {
        QFETCH(QByteArray, token);
        QCOMPARE(fernet::decrypt(token, vector_key), std::nullopt);
    }

    void any_altered_byte_is_rejected()
    {
        // Bytes are altered in the decoded frame and encoded again, so the text stays proper
        // base64 and the content has to be what fails. The loop covers version, time, IV,
        // ciphertext and signature, with the lowest and the highest bit of each byte.
        const QByteArray frame = frame_of(vector_token);
        for (qsizetype i = 0; i < frame.size(); ++i) {
            for (const char flip : {char(0x01), char(0x80)}) {
                QByteArray altered = frame;
                altered[i] = char(altered[i] ^ flip);
                const auto token = altered.toBase64(QByteArray::Base64UrlEncoding);
                QVERIFY2(!fernet::decrypt(token, vector_key), qPrintable(QString::number(i)));
            }
        }
    }

    void garbage_is_rejected()
    {
        // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
        QRandomGenerator random(20240611);
        for (int round = 0; round < 2000; ++round) {
            QByteArray bytes(random.bounded(0, 200), Qt::Uninitialized);
            for (auto& byte : bytes)
                byte = char(random.bounded(256));
            // Odd rounds pass the raw bytes, which tests the decoding of text; even rounds pass
            // proper base64, which gets past that to the checks on the frame. Lengths run from 0
            // to 199.
            const QByteArray token =
                round % 2 ? bytes : bytes.toBase64(QByteArray::Base64UrlEncoding);
            QVERIFY(!fernet::decrypt(token, vector_key));
        }
    }
};

QTEST_APPLESS_MAIN(TestFernet)
#include "test_fernet.moc"
