// The stand-in's signalling request framer: any bytes, in reads of fuzzer-chosen sizes,
// with a real encrypted request spliced in. Every request it yields parses, its buffer
// stays bounded, and the spliced request is found when the noise before it is no hex.
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BuildConfig.h"
#include "Public.h"
#include "RequestFramer.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > 16384) return 0;
    std::uint32_t seed = data[0];
    const bool splice = data[1] & 1;
    std::string stream(reinterpret_cast<const char*>(data + 2), size - 2);

    std::string method;
    if (splice) {
        // A method name from the input's letters, as a whole request after the noise.
        for (char c : stream)
            if (((c | 0x20) >= 'a' && (c | 0x20) <= 'z') && method.size() < 12) method += c;
        if (method.empty()) method = "Ping";
        const QString wire = Public::teaEncryptPhoneNumberAndKey(
            QString::fromStdString("Method: " + method + "\r\n\r\n"),
            QString::fromLatin1(BuildConfig::kCommandKey));
        check(!wire.isEmpty());
        // Noise without hex digits cannot swallow any of the request.
        for (char& c : stream)
            if (std::isxdigit(static_cast<unsigned char>(c))) c = 'x';
        stream += wire.toStdString();
    }

    RequestFramer framer(BuildConfig::kCommandKey);
    bool found = false;
    for (std::size_t at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = std::min<std::size_t>(1 + (seed >> 16) % 97, stream.size() - at);
        framer.append(std::string_view(stream).substr(at, n));
        at += n;
        while (auto req = framer.next()) {
            check(!req->method.empty() || req->fields.count("Method") == 1);
            check(req->text.size() >= 4 &&
                  req->text.compare(req->text.size() - 4, 4, "\r\n\r\n") == 0);
            check(parseSignalRequest(req->text).has_value());
            if (splice && req->method == method) found = true;
        }
        check(framer.bufferedChars() < RequestFramer::kMaxFrameChars + n);
    }
    if (splice) check(found);
    return 0;
}
