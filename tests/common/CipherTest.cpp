/*
 * Checks the text cipher of Public at each of its levels: the single 8-byte block, the chained
 * frame of bytes, and the hex text that the string functions exchange. Fixed reference texts pin
 * the exact output, while the other cipher tests work from round trips, frame layouts and refusals
 * and so do not depend on the round constant. Two helpers, decryptFrame and encryptFrame, repeat
 * the chaining by hand on top of the block functions, which lets tests look inside a frame or
 * build one the encryption would never produce. The last tests cover the hex digits, MD5 and
 * Base64.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "BuildConfig.h"
#include "Printable.h"
#include "Public.h"
#include "TestNames.h"

namespace {

// The known answers below were computed with this round constant and these key texts.
constexpr std::uint32_t kReferenceDelta = 0x2F1A6C3D;
// Both key texts are exactly 16 characters long, the amount the cipher uses, so keyOf and the
// string functions arrive at the same key.
const char* const kRefCommandKey = "CmdKey@VoIP2013!";
const char* const kRefServerListKey = "SrvListKey#2013!";

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The text must hold at least 16 bytes, because memcpy copies that many without looking for the
// terminator. The NUL of a 16-character key is left out.
std::array<std::uint8_t, 16> keyOf(const char* text) {
    std::array<std::uint8_t, 16> key{};
    std::memcpy(key.data(), text, 16);
    return key;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Hex text form of ciphertext bytes (low nibble first).
QString toHex(const std::vector<std::uint8_t>& bytes) {
    QString s;
    for (std::uint8_t b : bytes) {
        // The byte 0x1F becomes "f1", the reverse of the usual hex notation. Swapping these two
        // lines would make every text built here unreadable to the decryption.
        s += QChar(Public::IntToHexChar(b & 0xF));
        s += QChar(Public::IntToHexChar(b >> 4));
    }
    return s;
}

// Undoes the chaining by hand: X0 = D(C0), Xi = D(Ci ^ Xi-1), Pi = Xi ^ Ci-1 (P0 = X0).
std::vector<std::uint8_t> decryptFrame(const std::vector<std::uint8_t>& c,
                                       const std::uint8_t* key) {
    // The size of c must be a multiple of 8, since each round reads a whole block.
    std::vector<std::uint8_t> frame(c.size());
    // prevX starts as zeros, so the first XOR changes nothing and block 0 is decrypted without
    // chaining.
    std::uint8_t prevX[8] = {}, mixed[8], x[8];
    for (std::size_t off = 0; off < c.size(); off += 8) {
        for (int i = 0; i < 8; ++i) mixed[i] = c[off + i] ^ prevX[i];
        // The last argument is the base-2 logarithm of the round count: 4 means 16 rounds.
        Public::tinyDecrypt(mixed, key, x, 4);
        // The first block has no ciphertext before it, so x is taken as it is; off - 8 would
        // otherwise wrap round below zero.
        for (int i = 0; i < 8; ++i) frame[off + i] = off == 0 ? x[i] : x[i] ^ c[off - 8 + i];
        // The chain carries x, the value before the XOR with the previous ciphertext, and not the
        // frame bytes.
        std::memcpy(prevX, x, 8);
    }
    return frame;
}

struct KnownAnswer {
    const char* plain;
    const char* key;
    const char* hex;
};

// GoogleTest prints the parameter through this operator. The text goes through printable because a
// case may hold line ends or characters outside ASCII.
std::ostream& operator<<(std::ostream& os, const KnownAnswer& c) {
    return os << testtext::printable(c.plain);
}

class CipherKnownAnswers : public testing::TestWithParam<KnownAnswer> {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so a build with its own constant
        // reports these cases as skipped and not as failed.
        if (BuildConfig::kTeaDelta != kReferenceDelta) {
            GTEST_SKIP() << "built with another round constant; the known answers hold for "
                            "the default one only";
        }
    }
};

TEST_P(CipherKnownAnswers, EncryptsToTheReferenceText) {
    const auto& c = GetParam();
    EXPECT_EQ(Public::teaEncryptPhoneNumberAndKey(q(c.plain), q(c.key)), q(c.hex));
}

TEST_P(CipherKnownAnswers, DecryptsTheReferenceTextInEitherCase) {
    const auto& c = GetParam();
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(q(c.hex), q(c.key)), q(c.plain));
    // The cipher writes lowercase but must read uppercase hex as well.
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(q(c.hex).toUpper(), q(c.key)), q(c.plain));
}

INSTANTIATE_TEST_SUITE_P(
    Reference, CipherKnownAnswers,
    testing::Values(KnownAnswer{"a", kRefCommandKey, "ddbf76ff7e2fb608db285cd9f10c8f49"},
                    KnownAnswer{"Method: Ping\r\n\r\n", kRefCommandKey,
                                "047fd32bf6305e5071f732090bec3ed2161e22fc8b2de03e183865a91f52507f"},
                    KnownAnswer{"127.0.0.1", kRefServerListKey,
                                "5bf82e00bcd5a6ae43509d222ea46bfe7578423a4e27065b"},
                    KnownAnswer{"中文", kRefCommandKey, "7065b520323841e8f8bd6ea38cafb0a1"}),
    testsupport::NamedBy<&KnownAnswer::plain>());

TEST(CipherBlock, DecryptUndoesEncryptAndSixteenRoundsAreUsed) {
    // The fixed seed makes all 200 rounds use the same keys and blocks on every run, so a failure
    // can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::uint8_t key[16], in[8], enc[8], dec[8], enc32[8];
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        for (auto& b : in) b = static_cast<std::uint8_t>(rng());
        Public::tinyEncrypt(in, key, enc, 4);
        Public::tinyDecrypt(enc, key, dec, 4);
        ASSERT_EQ(std::memcmp(in, dec, 8), 0);
        EXPECT_NE(std::memcmp(in, enc, 8), 0);
        // The same block with logRounds 5 runs 32 rounds and must come out differently; an
        // implementation with a fixed round count would pass the round trip above but fail here.
        Public::tinyEncrypt(in, key, enc32, 5);
        EXPECT_NE(std::memcmp(enc, enc32, 8), 0) << "the round count must follow logRounds";
    }
}

// A frame is one head byte, the fill, two '|' marks, the plaintext and seven zero bytes, so its
// length is plainLen + 10 + fill. The fill, 0 to 7, is the least that reaches a multiple of 8: for
// 1 byte, 11 + 5 = 16; for 7 bytes, 17 + 7 = 24.
struct Framing {
    int plainLen;
    int fill;
    int frameLen;
};

std::ostream& operator<<(std::ostream& os, const Framing& f) {
    return os << f.plainLen << " bytes";
}

class CipherFraming : public testing::TestWithParam<Framing> {};

TEST_P(CipherFraming, FramesToAMultipleOfEightWithTheFillCountInByteZero) {
    const auto& f = GetParam();
    const auto key = keyOf(kRefCommandKey);
    const std::vector<std::uint8_t> plain(static_cast<std::size_t>(f.plainLen), 'x');
    // Twice the frame length, because the same buffer later takes the hex form.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(f.frameLen) * 2, 0);
    std::int32_t len = -1;
    ASSERT_EQ(Public::TEAEncrypt(plain.data(), f.plainLen, key.data(), out.data(), &len), 1);
    EXPECT_EQ(len, f.frameLen);

    // The first block is encrypted without chaining, so it decrypts on its own.
    std::uint8_t first[8];
    Public::tinyDecrypt(out.data(), key.data(), first, 4);
    // The low three bits hold the fill count and the upper five are fixed, so a fill of 5 gives
    // 0xAD.
    EXPECT_EQ(first[0], 0xA8 | f.fill);
    // This holds for fill 0 too, where byte 1 is the first of the two marks.
    EXPECT_EQ(first[1], '|');

    std::int32_t hexLen = -1;
    ASSERT_EQ(Public::TEAEncryptWrapper(plain.data(), f.plainLen, key.data(), out.data(), &hexLen),
              1);
    EXPECT_EQ(hexLen, 2 * f.frameLen);
}

// The sizes sit on both sides of the points where the frame grows by a block: 6 and 7, 14 and 15,
// 494 and 495. The byte functions still take 495 bytes, which the string function refuses.
INSTANTIATE_TEST_SUITE_P(Sizes, CipherFraming,
                         testing::Values(Framing{1, 5, 16}, Framing{6, 0, 16}, Framing{7, 7, 24},
                                         Framing{14, 0, 24}, Framing{15, 7, 32},
                                         Framing{494, 0, 504}, Framing{495, 7, 512}),
                         [](const testing::TestParamInfo<Framing>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the text of operator<< with its space cannot be used.
                             return "Plain" + std::to_string(info.param.plainLen);
                         });

TEST(CipherFraming, ThreeBytePlaintextFrameLayout) {
    const auto key = keyOf(kRefCommandKey);
    const auto plain = bytesOf("abc");
    std::uint8_t c[16];
    std::int32_t len = 0;
    ASSERT_EQ(Public::TEAEncrypt(plain.data(), 3, key.data(), c, &len), 1);
    ASSERT_EQ(len, 16);
    const auto frame = decryptFrame(std::vector<std::uint8_t>(c, c + 16), key.data());
    // 0xAB is 0xA8 | 3. The five '|' are three fill bytes and the two marks, and 1 + 5 + 3 + 7
    // makes 16.
    const std::uint8_t expected[16] = {0xAB, '|', '|', '|', '|', '|', 'a', 'b',
                                       'c',  0,   0,   0,   0,   0,   0,   0};
    EXPECT_EQ(std::memcmp(frame.data(), expected, 16), 0);
}

TEST(CipherText, RoundTripsAndIsDeterministic) {
    const QString key = q(kRefCommandKey);
    // 494 bytes is the longest text the string function accepts.
    const QString longText(494, QChar('7'));
    for (const QString& text :
         {q("13912345678"), q("Method: Invite\r\nCaller: alice\r\nCallee: 00861087654321\r\n\r\n"),
          q("voip.example.net"), q("VOIP.EXAMPLE.NET"), q("张三的电话"), q("😀 emoji"), longText}) {
        const QString hex = Public::teaEncryptPhoneNumberAndKey(text, key);
        ASSERT_FALSE(hex.isEmpty()) << text.toStdString();
        // Equal texts must give equal ciphertext, so the fill has to be constant and never random.
        EXPECT_EQ(hex, Public::teaEncryptPhoneNumberAndKey(text, key));
        EXPECT_EQ(hex.size() % 16, 0);
        EXPECT_EQ(hex, hex.toLower());
        EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(hex, key), text);
        EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(hex.toUpper(), key), text);
    }
}

TEST(CipherText, KeyIsTheFirstSixteenBytesOfTheKeyText) {
    const QString key = q(kRefCommandKey);
    // Bytes of the key text after the sixteenth have no effect.
    EXPECT_EQ(Public::teaEncryptPhoneNumberAndKey(q("abc"), key + q("ignored tail")),
              Public::teaEncryptPhoneNumberAndKey(q("abc"), key));
    EXPECT_NE(Public::teaEncryptPhoneNumberAndKey(q("abc"), q(kRefServerListKey)),
              Public::teaEncryptPhoneNumberAndKey(q("abc"), key));
}

TEST(CipherText, EncryptionRefusals) {
    const QString key = q(kRefCommandKey);
    // A refusal shows as an empty result. Null and empty texts are refused alike, and so is a key
    // text shorter than 16 bytes.
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(QString(), key).isEmpty());
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(q(""), key).isEmpty());
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(q("abc"), key.left(15)).isEmpty());
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(q("abc"), QString()).isEmpty());
    // Longer than fits the 1024-byte working buffer.
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(QString(495, QChar('a')), key).isEmpty());
    // 165 three-byte characters are 495 UTF-8 bytes.
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(QString(165, QChar(0x4E2D)), key).isEmpty());
    // The limit counts UTF-8 bytes and not characters: 164 * 3 = 492 still fits under 494.
    EXPECT_FALSE(Public::teaEncryptPhoneNumberAndKey(QString(164, QChar(0x4E2D)), key).isEmpty());
    // Only the bytes before the first NUL count.
    EXPECT_TRUE(Public::teaEncryptPhoneNumberAndKey(QString(QChar(0)) + q("abc"), key).isEmpty());
    EXPECT_EQ(Public::teaEncryptPhoneNumberAndKey(q("ab") + QChar(0) + q("cd"), key),
              Public::teaEncryptPhoneNumberAndKey(q("ab"), key));
}

TEST(CipherText, InputsThatDoNotDecryptComeBackUnchanged) {
    const QString key = q(kRefCommandKey);
    const QString good = Public::teaEncryptPhoneNumberAndKey(q("203.0.113.7"), key);
    // 11 bytes make a 24-byte frame and 48 characters. The cut and extended inputs below rely on
    // this length.
    ASSERT_EQ(good.size(), 48);
    // Each input fails for its own reason: characters that are not hex, nothing at all, a length
    // that is no whole number of blocks, a single block too short for a frame, or a different key.
    // Returning the input lets a caller pass plain and encrypted values through the same function.
    for (const QString& input :
         {q("voip.example.net"), q("10.0.0.1"), q("abc"), q(""), good.left(47), good.left(16),
          good + q("00"),
          Public::teaEncryptPhoneNumberAndKey(q("203.0.113.7"), q(kRefServerListKey))}) {
        EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(input, key), input) << input.toStdString();
    }
}

TEST(CipherText, ChangedFirstBlockSpoilsEveryLaterBlock) {
    const auto key = keyOf(kRefCommandKey);
    const auto plain = bytesOf("Method: Bye\r\nCaller: alice\r\n\r\n");
    std::vector<std::uint8_t> c(64);
    std::int32_t len = 0;
    ASSERT_EQ(Public::TEAEncrypt(plain.data(), static_cast<std::int32_t>(plain.size()), key.data(),
                                 c.data(), &len),
              1);
    c.resize(static_cast<std::size_t>(len));
    const auto original = decryptFrame(c, key.data());
    // The intact frame ends in seven zero bytes, the pattern the decryption checks before it
    // accepts a frame.
    ASSERT_EQ(std::memcmp(original.data() + original.size() - 7, "\0\0\0\0\0\0\0", 7), 0);

    // One flipped bit changes X0, and every later X is computed from the one before it, so the
    // change runs through to the last block and destroys the zeros there.
    c[3] ^= 0x01;
    const auto spoilt = decryptFrame(c, key.data());
    for (std::size_t off = 8; off < c.size(); off += 8) {
        EXPECT_NE(std::memcmp(spoilt.data() + off, original.data() + off, 8), 0) << off;
    }
    // The zero check fails, so nothing is decrypted and the out values are left alone.
    std::uint8_t out[64];
    std::int32_t outLen = -5;
    EXPECT_EQ(
        Public::TEADecrypt(c.data(), static_cast<std::int32_t>(c.size()), key.data(), out, &outLen),
        0);
    EXPECT_EQ(outLen, -5);

    const QString hex = toHex(c);
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(hex, q(kRefCommandKey)), hex);
}

// Encrypts a hand-made frame (chaining as the cipher does) so that the decryption
// sees exactly these frame bytes.
std::vector<std::uint8_t> encryptFrame(const std::vector<std::uint8_t>& frame,
                                       const std::uint8_t* key) {
    // The inverse of decryptFrame: Xi = Pi ^ Ci-1 and Ci = E(Xi) ^ Xi-1. It adds no head, fill or
    // zeros, so the frame must already be complete and a multiple of 8 long.
    std::vector<std::uint8_t> c(frame.size());
    std::uint8_t prevC[8] = {}, prevX[8] = {}, x[8], e[8];
    for (std::size_t off = 0; off < frame.size(); off += 8) {
        for (int i = 0; i < 8; ++i) x[i] = frame[off + i] ^ prevC[i];
        Public::tinyEncrypt(x, key, e, 4);
        for (int i = 0; i < 8; ++i) c[off + i] = e[i] ^ prevX[i];
        // Both previous values are replaced only after the block is finished, because the two XORs
        // above need those of the block before.
        std::memcpy(prevC, c.data() + off, 8);
        std::memcpy(prevX, x, 8);
    }
    return c;
}

TEST(CipherBytes, FramesWithNegativePlaintextLengthAreRefused) {
    const auto key = keyOf(kRefCommandKey);
    // Both frames end in seven zeros, so the zero check passes and only the length can refuse
    // them: 8 - 10 - 0 = -2 for the first and 16 - 10 - 7 = -1 for the second.
    const std::vector<std::vector<std::uint8_t>> frames = {
        {0xA8, 0, 0, 0, 0, 0, 0, 0},  // 8 bytes: S - 10 - n < 0 for every n
        {0xAF, '|', '|', '|', '|', '|', '|', '|', '|', 0, 0, 0, 0, 0, 0, 0},  // n = 7
    };
    for (const auto& frame : frames) {
        const auto c = encryptFrame(frame, key.data());
        std::uint8_t out[64];
        // The pattern makes a write to out visible, as the 1234 does for outLen.
        std::memset(out, 0x55, sizeof out);
        std::int32_t outLen = 1234;
        EXPECT_EQ(Public::TEADecrypt(c.data(), static_cast<std::int32_t>(c.size()), key.data(), out,
                                     &outLen),
                  0);
        EXPECT_EQ(outLen, 1234);
        EXPECT_EQ(out[0], 0x55);
        const QString hex = toHex(c);
        EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(hex, q(kRefCommandKey)), hex);
    }
    // The same frame with n = 6 holds an empty plaintext, which is accepted.
    std::vector<std::uint8_t> empty = frames[1];
    // The low three bits now say 6, and 16 - 10 - 6 = 0.
    empty[0] = 0xAE;
    const auto c = encryptFrame(empty, key.data());
    std::uint8_t out[16];
    std::int32_t outLen = -1;
    EXPECT_EQ(Public::TEADecrypt(c.data(), 16, key.data(), out, &outLen), 1);
    EXPECT_EQ(outLen, 0);
    const QString text = Public::teaDecryptPhoneNumberAndKey(toHex(c), q(kRefCommandKey));
    EXPECT_TRUE(text.isEmpty());
    // An empty plaintext is a real result and must differ from null, which stands for decrypted
    // bytes that are not UTF-8.
    EXPECT_FALSE(text.isNull());
}

TEST(CipherBytes, LengthChecks) {
    const auto key = keyOf(kRefCommandKey);
    std::uint8_t in[16] = {1, 2, 3};
    std::uint8_t out[64];
    std::int32_t len = 77;
    // Encryption needs at least one byte. Decryption needs a positive multiple of 8 bytes, and the
    // hex form two characters for each byte.
    EXPECT_EQ(Public::TEAEncrypt(in, 0, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEAEncrypt(in, -1, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEADecrypt(in, 0, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEADecrypt(in, -8, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEADecrypt(in, 12, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEADecryptWrapper("abc", 3, key.data(), out, &len), 0);
    EXPECT_EQ(Public::TEADecryptWrapper("", 0, key.data(), out, &len), 0);
    // One check serves all the calls above: none of them may write len when it refuses.
    EXPECT_EQ(len, 77);
}

TEST(CipherBytes, WrappersUseLowNibbleFirst) {
    const auto key = keyOf(kRefCommandKey);
    const auto plain = bytesOf("hello");
    // 5 + 10 bytes round up to 16, or 32 hex characters. The wrapper's text has no room for a
    // terminator here, so its length always travels with it.
    std::uint8_t raw[16], hex[32];
    std::int32_t rawLen = 0, hexLen = 0;
    ASSERT_EQ(Public::TEAEncrypt(plain.data(), 5, key.data(), raw, &rawLen), 1);
    ASSERT_EQ(Public::TEAEncryptWrapper(plain.data(), 5, key.data(), hex, &hexLen), 1);
    ASSERT_EQ(hexLen, 2 * rawLen);
    for (int i = 0; i < rawLen; ++i) {
        EXPECT_EQ(hex[2 * i], Public::IntToHexChar(raw[i] & 0xF));
        EXPECT_EQ(hex[2 * i + 1], Public::IntToHexChar(raw[i] >> 4));
    }
    std::uint8_t out[32];
    std::int32_t outLen = 0;
    ASSERT_EQ(Public::TEADecryptWrapper(reinterpret_cast<const char*>(hex), hexLen, key.data(), out,
                                        &outLen),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(outLen)), "hello");
}

TEST(CipherText, EncryptedInputsOverTheLimitAreRefused) {
    // 506 bytes frame to 520 bytes, 1040 hex characters: valid, but over the limit.
    const auto key = keyOf(kRefCommandKey);
    const std::vector<std::uint8_t> plain(506, 'k');
    std::vector<std::uint8_t> hex(1040);
    std::int32_t hexLen = 0;
    ASSERT_EQ(Public::TEAEncryptWrapper(plain.data(), 506, key.data(), hex.data(), &hexLen), 1);
    ASSERT_EQ(hexLen, 1040);
    std::vector<std::uint8_t> out(1040);
    std::int32_t outLen = 0;
    // The byte wrapper has no such limit and recovers the full plaintext, which proves that the
    // refusal below comes from the length and not from a damaged frame.
    ASSERT_EQ(Public::TEADecryptWrapper(reinterpret_cast<const char*>(hex.data()), hexLen,
                                        key.data(), out.data(), &outLen),
              1);
    EXPECT_EQ(outLen, 506);

    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(hex.data()), hexLen);
    // Over the limit the text comes back unchanged, like any other input that does not decrypt.
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(text, q(kRefCommandKey)), text);
}

TEST(CipherText, DecryptedBytesThatAreNoUtf8GiveNoValue) {
    const QString key = q(kRefCommandKey);
    const auto k = keyOf(kRefCommandKey);
    const std::uint8_t bad[] = {0xFF, 0xFE, 'a'};
    std::uint8_t hex[64];
    std::int32_t hexLen = 0;
    ASSERT_EQ(Public::TEAEncryptWrapper(bad, 3, k.data(), hex, &hexLen), 1);
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(hex), hexLen);
    // The frame itself is valid, so the input is not handed back here; null marks a decryption
    // that succeeded but gave no text.
    EXPECT_TRUE(Public::teaDecryptPhoneNumberAndKey(text, key).isNull());

    // Bytes after a NUL are not part of the text.
    const std::uint8_t withNul[] = {'o', 'k', 0, 'x'};
    ASSERT_EQ(Public::TEAEncryptWrapper(withNul, 4, k.data(), hex, &hexLen), 1);
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(
                  QString::fromLatin1(reinterpret_cast<const char*>(hex), hexLen), key),
              q("ok"));
}

TEST(CipherDigits, HexDigitConversions) {
    // A character that is no hex digit reads as 0 and is not reported, so a caller cannot tell it
    // from '0'. '/' and ':' are the ASCII neighbours of the decimal digits, and 'g' and 'G' follow
    // the last letters.
    const struct {
        char c;
        int v;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                 {'g', 0}, {'G', 0}, {' ', 0},  {'/', 0},  {':', 0},  {'\0', 0}};
    for (const auto& c : cases) EXPECT_EQ(Public::HexCharToInt(c.c), c.v) << c.c;
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(Public::HexCharToInt(Public::IntToHexChar(v)), v);
        EXPECT_EQ(Public::IntToHexChar(v), "0123456789abcdef"[v]);
    }
}

struct DigestCase {
    const char* text;
    const char* md5;
    const char* base64;
};

std::ostream& operator<<(std::ostream& os, const DigestCase& c) {
    return os << testtext::printable(c.text);
}

class DigestTable : public testing::TestWithParam<DigestCase> {};

TEST_P(DigestTable, Md5AndBase64OfUtf8Bytes) {
    const auto& c = GetParam();
    EXPECT_EQ(Public::MD5Str(q(c.text)), q(c.md5));
    EXPECT_EQ(Public::encodeBase64(q(c.text)), q(c.base64));
    const QString back = Public::decodeBase64(q(c.base64));
    // This matters for the empty text, which must decode to an empty string and not to null, the
    // sign of bad input.
    EXPECT_FALSE(back.isNull());
    EXPECT_EQ(back, q(c.text));
}

// The lengths cover each Base64 ending: one leftover byte gives "==", two give "=", and a multiple
// of three gives no padding.
INSTANTIATE_TEST_SUITE_P(
    Texts, DigestTable,
    testing::Values(DigestCase{"", "d41d8cd98f00b204e9800998ecf8427e", ""},
                    DigestCase{"a", "0cc175b9c0f1b6a831c399e269772661", "YQ=="},
                    DigestCase{"ab", "187ef4436122d1cc2f40dc2b92f0eba0", "YWI="},
                    DigestCase{"abc", "900150983cd24fb0d6963f7d28e17f72", "YWJj"},
                    DigestCase{"中文", "a7bac2239fcdcb3a067903d8077c4a07", "5Lit5paH"},
                    DigestCase{"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
                               "bWVzc2FnZSBkaWdlc3Q="}),
    testsupport::NamedBy<&DigestCase::text>());

TEST(Digests, StopAtTheFirstNul) {
    const QString withNul = q("ab") + QChar(0) + q("cd");
    EXPECT_EQ(Public::MD5Str(withNul), Public::MD5Str(q("ab")));
    // "YWI=" encodes "ab" alone, so the bytes from the NUL on are left out.
    EXPECT_EQ(Public::encodeBase64(withNul), q("YWI="));
}

TEST(Digests, DecodeBase64GivesNoValueForBadInput) {
    EXPECT_TRUE(Public::decodeBase64(q("/w==")).isNull());  // 0xFF is no UTF-8
    EXPECT_TRUE(Public::decodeBase64(q("wyg=")).isNull());  // C3 28: broken sequence
    // These characters are outside the Base64 alphabet; they must give null and not an empty text.
    EXPECT_TRUE(Public::decodeBase64(q("!!!!")).isNull());
    EXPECT_TRUE(Public::decodeBase64(q("中文")).isNull());
}

}  // namespace
