// Digests and random values of the service, from OpenSSL.
//
// Threads: any.
#pragma once

#include <string>
#include <string_view>

namespace svc {

std::string md5Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);
// PBKDF2-HMAC-SHA256, hex text of 32 bytes.
std::string passwordHash(std::string_view password, std::string_view salt);
// Hex text of n random bytes from the system's generator.
std::string randomHex(std::size_t n);
// Compares without an early exit.
bool sameText(std::string_view a, std::string_view b);

}  // namespace svc
