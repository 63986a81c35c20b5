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

std::optional<SignalRequest> RequestFramer::next() {
    std::uint8_t plain[kMaxFrameChars / 2 + 8];
    for (;;) {
        const std::size_t limit = std::min(m_buffer.size(), kMaxFrameChars);
        for (std::size_t len = m_tried + 16; len <= limit; len += 16) {
            m_tried = len;
            std::int32_t outLen = 0;
            if (!Public::TEADecryptWrapper(m_buffer.data(), static_cast<std::int32_t>(len),
                                           reinterpret_cast<const std::uint8_t*>(m_key.data()),
                                           plain, &outLen) ||
                outLen <= 0)
                continue;
            auto req =
                parseSignalRequest(std::string_view(reinterpret_cast<const char*>(plain), outLen));
            if (!req) continue;
            m_buffer.erase(0, len);
            m_tried = 0;
            return req;
        }
        if (m_buffer.size() < kMaxFrameChars) return std::nullopt;
        // No prefix up to the longest possible request frames: drop one block and
        // look again from there.
        m_buffer.erase(0, 16);
        m_dropped += 16;
        m_tried = 0;
    }
}
