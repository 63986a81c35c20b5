// Arbitrary bytes into the decryption at every level: the byte level, the hex text
// level and the text level. Also checks that whatever encrypts decrypts back.
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BuildConfig.h"
#include "Public.h"

namespace {

const std::uint8_t* commandKey() {
    static std::uint8_t key[16];
    static bool ready = [] {
        std::memcpy(key, BuildConfig::kCommandKey, 16);
        return true;
    }();
    (void)ready;
    return key;
}

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const auto len = static_cast<std::int32_t>(size);
    const std::uint8_t* key = commandKey();

    // Out buffers exactly as large as the callers must provide, so that any overrun shows.
    {
        std::vector<std::uint8_t> out(std::max<std::size_t>(size, 1));
        std::int32_t outLen = -7;
        if (Public::TEADecrypt(data, len, key, out.data(), &outLen) == 1) {
            check(outLen >= 0 && outLen <= len - 10);
        } else {
            check(outLen == -7);
        }
    }
    {
        std::vector<std::uint8_t> out(std::max<std::size_t>(size / 2, 1));
        std::int32_t outLen = -7;
        if (Public::TEADecryptWrapper(reinterpret_cast<const char*>(data), len, key, out.data(),
                                      &outLen) == 1) {
            check(outLen >= 0 && outLen <= len / 2 - 10);
        } else {
            check(outLen == -7);
        }
    }

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), len);
    const QString keyText = QString::fromLatin1(BuildConfig::kCommandKey);
    const QString plain = Public::teaDecryptPhoneNumberAndKey(text, keyText);
    (void)plain;
    // A key text of any shape is accepted here.
    (void)Public::teaDecryptPhoneNumberAndKey(text, text);

    // Round trip of the input as plaintext.
    if (size >= 1 && size <= static_cast<std::size_t>(Public::kMaxPlainBytes)) {
        std::vector<std::uint8_t> hex(2 * (size + 17));
        std::int32_t hexLen = 0;
        check(Public::TEAEncryptWrapper(data, len, key, hex.data(), &hexLen) == 1);
        check(hexLen % 16 == 0 && hexLen <= Public::kMaxCipherHexChars);
        std::vector<std::uint8_t> back(static_cast<std::size_t>(hexLen / 2));
        std::int32_t backLen = 0;
        check(Public::TEADecryptWrapper(reinterpret_cast<const char*>(hex.data()), hexLen, key,
                                        back.data(), &backLen) == 1);
        check(backLen == len && std::memcmp(back.data(), data, size) == 0);
    }
    return 0;
}
