// Cuts the client's signalling stream into requests. The stream is encrypted hex text
// with nothing between requests, so the framer decrypts growing prefixes of 16-character
// multiples until one decrypts to a complete request ("Method: ..." ending in an empty
// line). Input that never frames is dropped a character at a time; a plausible start
// of a request that does not frame within kMaxFrameChars (longer than any request of the
// client) is counted as an over-size frame.
//
// Threads: one framer per connection, used by the server's loop thread only.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct SignalRequest {
    std::string method;
    std::map<std::string, std::string> fields;  // header lines, name -> value
    std::string text;                           // the whole decrypted request
};

// Parses a decrypted request text; no value unless it is "Name: value\r\n" lines
// ending in an empty line with a Method line first.
std::optional<SignalRequest> parseSignalRequest(std::string_view text);

class RequestFramer {
  public:
    static constexpr std::size_t kMaxFrameChars = 1008;

    explicit RequestFramer(std::string key) : m_key(std::move(key)) {}

    // Characters that are no hex digit can belong to no request; they are dropped here.
    void append(std::string_view bytes);
    // The next complete request, or no value when more input is needed.
    std::optional<SignalRequest> next();

    std::size_t bufferedChars() const { return m_buffer.size(); }
    std::size_t droppedChars() const { return m_dropped; }
    std::size_t oversizeFrames() const { return m_oversize; }

  private:
    std::string m_key;
    std::string m_buffer;
    std::size_t m_tried = 0;  // prefixes up to this length are known not to frame
    std::size_t m_dropped = 0;
    std::size_t m_oversize = 0;
};
