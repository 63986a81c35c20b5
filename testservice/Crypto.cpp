/*
 * Wraps OpenSSL calls and returns their binary results as lower-case hex text. The digest
 * functions share digestHex, and failures in OpenSSL surface as std::runtime_error rather than as
 * an empty result.
 */
#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace svc {
namespace {

// High half of the byte first, so 0xa7 becomes "a7" and n bytes give 2n characters.
std::string hex(const unsigned char* data, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string digestHex(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return hex(out, len);
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
    return digestHex(EVP_md5(), bytes);
}

std::string sha256Hex(std::string_view bytes) {
    return digestHex(EVP_sha256(), bytes);
}

// The iteration count, digest and output length all shape the result. Changing any of them makes
// stored hashes stop matching.
std::string passwordHash(std::string_view password, std::string_view salt) {
    unsigned char out[32];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), 10000, EVP_sha256(), sizeof out, out) != 1)
        throw std::runtime_error("password hash failed");
    return hex(out, sizeof out);
}

std::string randomHex(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes");
    return hex(bytes.data(), n);
}

bool sameText(std::string_view a, std::string_view b) {
    // Lengths may differ openly; for equal lengths, CRYPTO_memcmp takes the same time wherever the
    // first difference lies.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace svc
