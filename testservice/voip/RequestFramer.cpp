#include "RequestFramer.h"

#include <Public.h>

#include <cstdint>

std::optional<SignalRequest> parseSignalRequest(std::string_view text) {
    if (text.size() < 4 || text.substr(text.size() - 4) != "\r\n\r\n") return std::nullopt;
    SignalRequest req;
    req.text = std::string(text);
    std::string_view rest = text.substr(0, text.size() - 2);  // keep the last line's CR LF
    bool first = true;
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 2);
        auto colon = line.find(": ");
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        std::string name(line.substr(0, colon));
        std::string value(line.substr(colon + 2));
        if (first) {
            if (name != "Method") return std::nullopt;
            req.method = value;
            first = false;
        }
        req.fields.emplace(std::move(name), std::move(value));
    }
    if (first) return std::nullopt;
    return req;
}

void RequestFramer::append(std::string_view bytes) {
    for (char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
            m_buffer.push_back(c);
        else
            ++m_dropped;
    }
}

namespace {

// Whether 16 hex characters decrypt to the first block of a framed request: the fill
// marker 0xA8 | n, then at least two fill characters.
bool looksLikeFrameStart(const char* hex, const std::uint8_t* key) {
    std::uint8_t block[8], plain[8];
    for (int i = 0; i < 8; ++i)
        block[i] = static_cast<std::uint8_t>(Public::HexCharToInt(hex[2 * i]) |
                                             Public::HexCharToInt(hex[2 * i + 1]) << 4);
    Public::tinyDecrypt(block, key, plain, 4);
    return (plain[0] & 0xF8) == 0xA8 && plain[1] == '|' && plain[2] == '|';
}

}  // namespace

std::optional<SignalRequest> RequestFramer::next() {
    const auto* key = reinterpret_cast<const std::uint8_t*>(m_key.data());
    std::uint8_t plain[kMaxFrameChars / 2 + 8];
    for (;;) {
        if (m_buffer.size() < 16) return std::nullopt;
        // Out of step with the requests (garbage, or a lost character): move on one
        // character at a time until a block that starts a request.
        if (m_tried == 0 && !looksLikeFrameStart(m_buffer.data(), key)) {
            m_buffer.erase(0, 1);
            ++m_dropped;
            continue;
        }
        const std::size_t limit = std::min(m_buffer.size(), kMaxFrameChars);
        for (std::size_t len = m_tried + 16; len <= limit; len += 16) {
            m_tried = len;
            std::int32_t outLen = 0;
            if (!Public::TEADecryptWrapper(m_buffer.data(), static_cast<std::int32_t>(len), key,
                                           plain, &outLen) ||
                outLen <= 0)
                continue;
            // A frame that decrypts is one request on the wire, whatever it says.
            m_buffer.erase(0, len);
            m_tried = 0;
            auto req =
                parseSignalRequest(std::string_view(reinterpret_cast<const char*>(plain), outLen));
            if (req) return req;
            m_dropped += len;
            break;
        }
        if (m_tried == 0) continue;  // a bad request was dropped: look at what follows
        if (m_buffer.size() < kMaxFrameChars) return std::nullopt;
        // A plausible start, but nothing up to the longest request frames.
        ++m_oversize;
        m_buffer.erase(0, 1);
        ++m_dropped;
        m_tried = 0;
    }
}
