/*
 * Builds and opens Fernet tokens with OpenSSL. Both directions start by splitting the key in
 * parse_key(); encrypt_at() then runs AES, frames the result, signs the frame and encodes it,
 * while decrypt() undoes these steps in reverse and checks the signature before it decrypts
 * anything. Failures come back as an empty optional with no reason given. No state is kept between
 * calls.
 */
#include "fernet.h"

#include <QDateTime>
#include <QtEndian>
#include <climits>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace fernet
{

namespace
{

// Compared with frame bytes as plain char on both sides, so the test holds whether char is signed
// or not.
constexpr char version = char(0x80);
constexpr qsizetype key_size = 32;
constexpr qsizetype half_key = 16;
constexpr qsizetype block_size = 16;
constexpr qsizetype iv_offset = 1 + 8;
constexpr qsizetype header_size = iv_offset + block_size;
constexpr qsizetype mac_size = 32;

// Only the canonical padded URL-safe form is accepted, so one token has one spelling.
std::optional<QByteArray> decode_base64url(const QByteArray& text)
{
    const auto result = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    // Encoding the bytes again must give back the very same text, which refuses spellings the
    // decoder itself may let through, such as missing padding.
    if (!result || result.decoded.toBase64(QByteArray::Base64UrlEncoding) != text)
        return std::nullopt;
    return result.decoded;
}

// The two halves of a decoded key, wiped when no longer needed.
class KeyParts
{
public:
    // Takes the bytes by move so that this object is the buffer's only owner: on a shared
    // QByteArray, data() in the destructor would detach and wipe a copy instead.
    explicit KeyParts(QByteArray bytes)
        : bytes_(std::move(bytes))
    {
    }
    ~KeyParts() { OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size())); }
    KeyParts(const KeyParts&) = delete;
    KeyParts& operator=(const KeyParts&) = delete;

    const unsigned char* signing() const { return data(); }
    const unsigned char* encryption() const { return data() + half_key; }

private:
    const unsigned char* data() const
    {
        return reinterpret_cast<const unsigned char*>(bytes_.constData());
    }
    QByteArray bytes_;
};

std::unique_ptr<KeyParts> parse_key(const QByteArray& key)
{
    // 32 bytes fill 11 groups of three, the last one padded, hence 44 characters. 31 or 33 bytes
    // also encode to 44, so the decoded size is checked as well.
    if (key.size() != 44)
        return nullptr;
    auto bytes = decode_base64url(key);
    if (!bytes || bytes->size() != key_size)
        return nullptr;
    return std::make_unique<KeyParts>(std::move(*bytes));
}

const unsigned char* bytes_of(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// HMAC-SHA256 of `data` under the signing half of the key, always 32 bytes; nothing when OpenSSL
// fails.
std::optional<QByteArray> sign(const KeyParts& key, const QByteArray& data)
{
    QByteArray mac(mac_size, Qt::Uninitialized);
    unsigned int mac_length = 0;
    if (!HMAC(EVP_sha256(), key.signing(), int(half_key), bytes_of(data), size_t(data.size()),
              reinterpret_cast<unsigned char*>(mac.data()), &mac_length) ||
        mac_length != mac_size)
        return std::nullopt;
    return mac;
}

// One AES-128-CBC pass in either direction. `iv` must hold 16 bytes, which the callers ensure,
// since OpenSSL reads that many without checking.
std::optional<QByteArray> aes_cbc(bool encrypting, const KeyParts& key, const QByteArray& iv,
                                  const QByteArray& input)
{
    // OpenSSL counts in int, and padding can add a whole block to the input.
    if (input.size() > INT_MAX - block_size)
        return std::nullopt;
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              &EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.encryption(),
                                  bytes_of(iv), encrypting ? 1 : 0) != 1)
        return std::nullopt;
    // Padding adds 1 to 16 bytes: 5 bytes of input become 16, and 16 become 32. One spare block is
    // therefore enough.
    QByteArray output(input.size() + block_size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(ctx.get(), out, &written, bytes_of(input), int(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &final_written) != 1) {
        // Final fails on bad padding when decrypting; by then the buffer may already hold clear
        // text.
        OPENSSL_cleanse(output.data(), size_t(output.size()));
        return std::nullopt;
    }
    output.resize(written + final_written);
    return output;
}

} // namespace

bool is_valid_key(const QByteArray& key)
{
    return parse_key(key) != nullptr;
}

std::optional<QByteArray> encrypt(const QByteArray& plain, const QByteArray& key)
{
    QByteArray iv(block_size, Qt::Uninitialized);
    // The IV must be new for each token, or equal passwords under one key would give equal
    // ciphertext.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), int(block_size)) != 1)
        return std::nullopt;
    const auto now = QDateTime::currentSecsSinceEpoch();
    return encrypt_at(plain, key, quint64(now), iv);
}

std::optional<QByteArray> encrypt_at(const QByteArray& plain, const QByteArray& key,
                                     quint64 timestamp, const QByteArray& iv)
{
    const auto parts = parse_key(key);
    if (!parts || iv.size() != block_size)
        return std::nullopt;
    const auto ciphertext = aes_cbc(true, *parts, iv, plain);
    if (!ciphertext)
        return std::nullopt;

    // Frame layout: version (1), timestamp (8), IV (16), ciphertext, MAC (32). An empty `plain`
    // still takes one cipher block, so its frame is 73 bytes and its token 100 characters.
    QByteArray frame;
    frame.reserve(header_size + ciphertext->size() + mac_size);
    frame.append(version);
    char stamp[8];
    qToBigEndian(timestamp, stamp);
    frame.append(stamp, sizeof stamp);
    frame.append(iv);
    frame.append(*ciphertext);
    // Signed before the MAC is appended, so the signature covers everything ahead of it, version
    // and timestamp included.
    const auto mac = sign(*parts, frame);
    if (!mac)
        return std::nullopt;
    frame.append(*mac);
    return frame.toBase64(QByteArray::Base64UrlEncoding);
}

std::optional<QByteArray> decrypt(const QByteArray& token, const QByteArray& key)
{
    const auto parts = parse_key(key);
    if (!parts)
        return std::nullopt;
    const auto frame = decode_base64url(token);
    // The shortest frame is 25 + 16 + 32 = 73 bytes; this check also keeps the sizes computed
    // below from going negative.
    if (!frame || frame->size() < header_size + block_size + mac_size || frame->at(0) != version)
        return std::nullopt;
    const qsizetype signed_size = frame->size() - mac_size;
    if ((signed_size - header_size) % block_size != 0)
        return std::nullopt;

    const QByteArray signed_part = frame->first(signed_size);
    const auto expected = sign(*parts, signed_part);
    // Compared in constant time, so the duration does not tell how many leading bytes matched.
    // Decryption must stay after this check, so that forged ciphertext never reaches the padding
    // test.
    if (!expected || CRYPTO_memcmp(expected->constData(), frame->constData() + signed_size,
                                   size_t(mac_size)) != 0)
        return std::nullopt;

    return aes_cbc(false, *parts, frame->sliced(iv_offset, block_size),
                   frame->sliced(header_size, signed_size - header_size));
}

} // namespace fernet
