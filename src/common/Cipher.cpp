// The service's block cipher with its framing and chaining, the hex text form, and
// the MD5 and Base64 texts. Every text enters as its UTF-8 bytes up to its first NUL.
#include <QByteArray>
#include <QCryptographicHash>
#include <QStringDecoder>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "BuildConfig.h"
#include "Public.h"

namespace Public {

namespace {

// A frame is one byte holding kFillMarker with the fill count n in its low three bits, then n + 2
// fill characters, the plain text and seven zero bytes, so n + 10 bytes of framing in all.
// TEAEncrypt builds this layout and TEADecrypt takes it apart, so both must change together.
constexpr std::uint8_t kFillMarker = 0xA8;
constexpr std::uint8_t kFillChar = 0x7C;  // '|'
constexpr int kTrailingZeros = 7;
constexpr int kLogRounds = 4;
constexpr int kKeyBytes = 16;
constexpr std::size_t kTextBuffer = 1024;

std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store32(std::uint32_t v, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void xor8(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out) {
    for (int i = 0; i < 8; ++i) out[i] = a[i] ^ b[i];
}

// Number of fill characters beyond the two that are always there.
int fillCount(std::int32_t plainLen) {
    // Eleven plain bytes give (11 + 10) % 8 = 5, hence 3 fill characters and a frame of 24 bytes,
    // a multiple of the block size. The sum is taken in 64 bits so that a length near the 32-bit
    // limit cannot overflow.
    int rest = static_cast<int>((static_cast<std::int64_t>(plainLen) + 10) % 8);
    return rest == 0 ? 0 : 8 - rest;
}

// UTF-8 bytes of the text up to (not including) its first NUL.
QByteArray utf8UpToNul(const QString& text) {
    QByteArray bytes = text.toUtf8();
    qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    return bytes;
}

// The 16 key bytes of a key text: its first 16 UTF-8 bytes, zero-padded if shorter.
void keyBytes(const QString& keyText, std::uint8_t* key) {
    // Unlike the texts, the key is not cut at a NUL. The cut at 16 counts bytes, so it may fall
    // inside a multi-byte character.
    QByteArray bytes = keyText.toUtf8();
    std::memset(key, 0, kKeyBytes);
    std::memcpy(key, bytes.constData(),
                static_cast<std::size_t>(std::min<qsizetype>(bytes.size(), kKeyBytes)));
}

// UTF-8 up to the first NUL; a null QString when the bytes are no valid UTF-8.
QString fromUtf8Strict(const char* data, qsizetype len) {
    const void* nul = std::memchr(data, 0, static_cast<std::size_t>(len));
    if (nul != nullptr) len = static_cast<const char*>(nul) - data;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(data, len));
    if (decoder.hasError()) return QString();
    // An empty result is made non-null, because a null QString tells the caller that the bytes
    // were not UTF-8.
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

void tinyEncrypt(const std::uint8_t* in, const std::uint8_t* key, std::uint8_t* out,
                 int logRounds) {
    // Both halves are loaded before anything is stored, so in and out may be the same eight bytes.
    std::uint32_t y = load32(in);
    std::uint32_t z = load32(in + 4);
    const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                        k3 = load32(key + 12);
    const std::uint32_t delta = BuildConfig::kTeaDelta;
    std::uint32_t sum = 0;
    // logRounds is a power of two: 4 gives 1 << 4 = 16 rounds. The arithmetic is unsigned and
    // wraps modulo 2^32, which decryption relies on to undo it.
    for (std::uint32_t r = 1u << logRounds; r > 0; --r) {
        sum += delta;
        y += ((z << 6) + k0) ^ (z + sum) ^ ((z >> 3) + k1);
        z += ((y << 6) + k2) ^ (y + sum) ^ ((y >> 3) + k3);
    }
    store32(y, out);
    store32(z, out + 4);
}

void tinyDecrypt(const std::uint8_t* in, const std::uint8_t* key, std::uint8_t* out,
                 int logRounds) {
    std::uint32_t y = load32(in);
    std::uint32_t z = load32(in + 4);
    const std::uint32_t k0 = load32(key), k1 = load32(key + 4), k2 = load32(key + 8),
                        k3 = load32(key + 12);
    const std::uint32_t delta = BuildConfig::kTeaDelta;
    // This is the value sum had after the last encryption round: with logRounds 4, sixteen times
    // delta modulo 2^32.
    std::uint32_t sum = delta << logRounds;
    for (std::uint32_t r = 1u << logRounds; r > 0; --r) {
        // The steps of a round are undone in reverse: z first, since it was changed last and from
        // the y still held here, then y, and sum after both have used it.
        z -= ((y << 6) + k2) ^ (y + sum) ^ ((y >> 3) + k3);
        y -= ((z << 6) + k0) ^ (z + sum) ^ ((z >> 3) + k1);
        sum -= delta;
    }
    store32(y, out);
    store32(z, out + 4);
}

// Returns 1 on success and 0 on failure, when out and outLen stay untouched. The caller must
// provide inLen + n + 10 bytes at out, which is at most inLen + 17.
int TEAEncrypt(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
               std::uint8_t* out, std::int32_t* outLen) {
    if (in == nullptr || key == nullptr || out == nullptr || outLen == nullptr) return 0;
    if (inLen <= 0 || inLen > std::numeric_limits<std::int32_t>::max() - 24) return 0;
    const int n = fillCount(inLen);
    const std::int32_t total = inLen + n + 10;

    std::vector<std::uint8_t> frame;
    try {
        frame.assign(static_cast<std::size_t>(total), 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // The marker's low three bits are clear, so n (0 to 7) fits there without disturbing it.
    frame[0] = static_cast<std::uint8_t>(kFillMarker | n);
    std::memset(frame.data() + 1, kFillChar, static_cast<std::size_t>(n + 2));
    std::memcpy(frame.data() + n + 3, in, static_cast<std::size_t>(inLen));
    // The last seven bytes stay zero.

    std::uint8_t prevCipher[8] = {};
    std::uint8_t prevInput[8] = {};
    std::uint8_t chained[8];
    std::uint8_t block[8];
    for (std::int32_t off = 0; off < total; off += 8) {
        // Each block is mixed with the previous cipher block before encryption and with the
        // previous block's cipher input after it. Both start as zeros, so the first block goes
        // through unmixed.
        xor8(frame.data() + off, prevCipher, chained);
        tinyEncrypt(chained, key, block, kLogRounds);
        xor8(block, prevInput, frame.data() + off);
        std::memcpy(prevCipher, frame.data() + off, 8);
        std::memcpy(prevInput, chained, 8);
    }
    std::memcpy(out, frame.data(), static_cast<std::size_t>(total));
    *outLen = total;
    return 1;
}

int TEADecrypt(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
               std::uint8_t* out, std::int32_t* outLen) {
    if (in == nullptr || key == nullptr || out == nullptr || outLen == nullptr) return 0;
    if (inLen <= 0 || inLen % 8 != 0) return 0;

    std::vector<std::uint8_t> frame;
    try {
        frame.resize(static_cast<std::size_t>(inLen));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::uint8_t prevInput[8] = {};
    std::uint8_t mixed[8];
    for (std::int32_t off = 0; off < inLen; off += 8) {
        std::uint8_t chained[8];
        // Encryption's steps are undone from the outside in: first the XOR with the previous
        // cipher input, then the cipher, then the XOR with the previous cipher block, which the
        // first block does not have.
        xor8(in + off, prevInput, mixed);
        tinyDecrypt(mixed, key, chained, kLogRounds);
        if (off == 0) {
            std::memcpy(frame.data(), chained, 8);
        } else {
            xor8(chained, in + off - 8, frame.data() + off);
        }
        std::memcpy(prevInput, chained, 8);
    }

    // The zero tail doubles as the check on the result: a wrong key or altered data will normally
    // leave something else there, and the call fails before out is written.
    for (int i = 1; i <= kTrailingZeros; ++i) {
        if (frame[static_cast<std::size_t>(inLen - i)] != 0) return 0;
    }
    const int n = frame[0] & 7;
    const std::int32_t plainLen = inLen - 10 - n;
    // A single block can pass the check above yet be too short for the framing: 8 - 10 - 0 is -2.
    if (plainLen < 0) return 0;
    std::memcpy(out, frame.data() + n + 3, static_cast<std::size_t>(plainLen));
    *outLen = plainLen;
    return 1;
}

// A character that is no hex digit counts as 0; it is not reported.
int HexCharToInt(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

char IntToHexChar(int value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    return kDigits[value & 0xF];
}

int TEAEncryptWrapper(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
                      std::uint8_t* out, std::int32_t* outLen) {
    // Keeps the doubled length within 32 bits, framing included. The caller's out must hold two
    // characters for each cipher byte, and no terminating NUL is added.
    if (inLen > std::numeric_limits<std::int32_t>::max() / 2 - 24) return 0;
    std::int32_t cipherLen = 0;
    if (TEAEncrypt(in, inLen, key, out, &cipherLen) == 0) return 0;
    // Expand in place from the end so that no byte is overwritten before it is read.
    for (std::int32_t i = cipherLen - 1; i >= 0; --i) {
        // The byte is copied first because at i = 0 its own place is overwritten by the first
        // digit.
        const std::uint8_t b = out[i];
        // The low half comes first, the reverse of usual hex: 0x1F becomes "f1". TEADecryptWrapper
        // reads the pairs in the same order.
        out[2 * i] = static_cast<std::uint8_t>(IntToHexChar(b & 0xF));
        out[2 * i + 1] = static_cast<std::uint8_t>(IntToHexChar(b >> 4));
    }
    *outLen = 2 * cipherLen;
    return 1;
}

int TEADecryptWrapper(const char* hex, std::int32_t hexLen, const std::uint8_t* key,
                      std::uint8_t* out, std::int32_t* outLen) {
    if (hex == nullptr || hexLen <= 0 || hexLen % 2 != 0) return 0;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(static_cast<std::size_t>(hexLen / 2));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (std::int32_t i = 0; i < hexLen / 2; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(
            HexCharToInt(hex[2 * i]) | (HexCharToInt(hex[2 * i + 1]) << 4));
    }
    return TEADecrypt(bytes.data(), hexLen / 2, key, out, outLen);
}

QString teaEncryptPhoneNumberAndKey(const QString& text, const QString& key) {
    // The size counts UTF-16 units, and 16 of them give at least 16 UTF-8 bytes, so no zero
    // padding enters the key here.
    if (text.isEmpty() || key.size() < kKeyBytes) return QString();
    const QByteArray plain = utf8UpToNul(text);
    if (plain.isEmpty() || plain.size() > kMaxPlainBytes) return QString();
    std::uint8_t keyData[kKeyBytes];
    keyBytes(key, keyData);

    // The hex form must fit: 2 * (length + n + 10) is at most 1024 for up to 502 plain bytes, so
    // kMaxPlainBytes may not exceed that.
    std::uint8_t buffer[kTextBuffer] = {};
    std::int32_t len = 0;
    if (TEAEncryptWrapper(reinterpret_cast<const std::uint8_t*>(plain.constData()),
                          static_cast<std::int32_t>(plain.size()), keyData, buffer, &len) == 0) {
        return QString();
    }
    return QString::fromLatin1(reinterpret_cast<const char*>(buffer), len);
}

// Input that is too long or does not decrypt comes back unchanged, whereas decrypted bytes that
// are not UTF-8 give a null QString. A short key is zero-padded here, not refused.
QString teaDecryptPhoneNumberAndKey(const QString& hex, const QString& key) {
    const QByteArray input = hex.toUtf8();
    if (input.size() > kMaxCipherHexChars) return hex;
    std::uint8_t keyData[kKeyBytes];
    keyBytes(key, keyData);

    std::uint8_t buffer[kTextBuffer] = {};
    std::int32_t len = 0;
    if (TEADecryptWrapper(input.constData(), static_cast<std::int32_t>(input.size()), keyData,
                          buffer, &len) == 0) {
        return hex;
    }
    return fromUtf8Strict(reinterpret_cast<const char*>(buffer), len);
}

QString MD5Str(const QString& text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(utf8UpToNul(text), QCryptographicHash::Md5).toHex());
}

QString encodeBase64(const QString& text) {
    return QString::fromLatin1(utf8UpToNul(text).toBase64());
}

QString decodeBase64(const QString& text) {
    // Characters outside Latin-1 become '?', which is not in the Base64 alphabet, so they fail the
    // strict decoding and give a null QString.
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return QString();
    return fromUtf8Strict(decoded.decoded.constData(), decoded.decoded.size());
}

}  // namespace Public
