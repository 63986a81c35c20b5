// The helper module: phone-number normalisation and input checks, the service's
// cipher and the digests used on the wire, header-style text fields, device
// identity and the user-agent text. Free functions without state.
//
// Threads: any. Texts are QString; lengths and positions count UTF-16 units.
// A null QString stands for an absent text where a function says so.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace Public {

// --- Phone numbers and input checks -------------------------------------------------

// Canonical dialled form ("0086..." or "00..."), or the empty text when refused.
QString RegulatePhoneNumber(const QString& number);
// Cleans a number entered on the dial pad and strips a Chinese country code.
QString TrimPhoneNumber(const QString& number);
// True if the cleaned number may be dialled.
bool IsNumber(const QString& text);
// True if the text is empty or exactly one ASCII letter or digit.
bool isNumAndLetter(const QString& text);
// True if the text holds a character whose UTF-8 form has three bytes.
bool IsHaveHanZi(const QString& text);

// --- Cipher and digests -------------------------------------------------------------

// Longest plaintext the text-level encryption accepts, and longest hex input the
// text-level decryption accepts.
inline constexpr int kMaxPlainBytes = 494;
inline constexpr int kMaxCipherHexChars = 1023;

// One 8-byte block; key is the 16 key bytes (four little-endian words).
void tinyEncrypt(const std::uint8_t* in, const std::uint8_t* key, std::uint8_t* out, int logRounds);
void tinyDecrypt(const std::uint8_t* in, const std::uint8_t* key, std::uint8_t* out, int logRounds);

// Framing + chaining. Return 1 on success, 0 on failure.
int TEAEncrypt(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
               std::uint8_t* out, std::int32_t* outLen);
int TEADecrypt(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
               std::uint8_t* out, std::int32_t* outLen);
// As above, with the ciphertext in hex text form (low nibble first).
int TEAEncryptWrapper(const std::uint8_t* in, std::int32_t inLen, const std::uint8_t* key,
                      std::uint8_t* out, std::int32_t* outLen);
int TEADecryptWrapper(const char* hex, std::int32_t hexLen, const std::uint8_t* key,
                      std::uint8_t* out, std::int32_t* outLen);

int HexCharToInt(char c);
char IntToHexChar(int value);

// Hex text of the encrypted text, or the empty text.
QString teaEncryptPhoneNumberAndKey(const QString& text, const QString& key);
// The decrypted text, or a copy of the input when it does not decrypt.
QString teaDecryptPhoneNumberAndKey(const QString& hex, const QString& key);

// 32 lowercase hex digits.
QString MD5Str(const QString& text);
QString encodeBase64(const QString& text);
// Null QString when the decoded bytes are no valid UTF-8.
QString decodeBase64(const QString& text);

// --- Text fields, device identity, user agent ---------------------------------------

// Value of a "Name: value\r\n" line, trimmed; empty when absent or not ended by CR LF.
QString GetParamValue(const QString& text, const QString& name);
// Text between the tags; *endIndex is set after the end tag, or to -1.
QString GetSectionValue(const QString& text, const QString& startTag, const QString& endTag,
                        std::int32_t startIndex, std::int32_t* endIndex);
// Dotted IPv4 text; "0.0.0.0" when the name does not resolve; empty for an empty host.
// Blocks while the resolver answers.
QString GetHostAddress(const char* host);
// Hardware address of interface "en0" as "AA:BB:CC:DD:EE:FF"; no value when absent.
std::optional<QString> macAddress();
// Stable identifier of this machine: an application-specific digest of
// /etc/machine-id (never the raw id); no value when no machine id can be read.
std::optional<QString> deviceIdentifier();
// As deviceIdentifier, with the machine id read from the given file.
std::optional<QString> deviceIdentifierFromFile(const QString& path);
// The "User-Agent" header text.
QString UserAgentString();
// The same text for the given short version; a null version reads "(null)".
QString UserAgentString(const QString& shortVersion);

}  // namespace Public
