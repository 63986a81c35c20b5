// Hand-written HTTP pieces of the tests and fuzz targets: a request as received, a
// recording server with a settable reply, and a loopback listener.
#pragma once

#include <QString>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A TCP socket listening on 127.0.0.1 and a free port (stored in *port); -1 on failure.
int listenOnLoopback(int* port);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// An HTTP server on 127.0.0.1:0, written by hand, that keeps the requests as they came
// off the wire, header lines with empty values included (CannedHttpServer's parser drops
// those), and answers each with the reply set last, closing the connection after it. The
// reply may be anything, malformed header lines included (the fuzz targets set them).
// It serves one connection at a time on a thread of its own; set and read from any thread.
class WireRecorder {
  public:
    struct Reply {
        int status = 200;
        std::string headers;  // header lines, each ending in CR LF
        std::string body;
        // When set, the whole reply as sent, byte for byte, in place of the above (empty:
        // the connection closes without a reply).
        std::optional<std::string> raw;
    };
    // Status 200, a JSON content type and `replyBody`.
    explicit WireRecorder(std::string replyBody);
    explicit WireRecorder(Reply reply);
    ~WireRecorder();
    WireRecorder(const WireRecorder&) = delete;
    WireRecorder& operator=(const WireRecorder&) = delete;

    void setReply(Reply reply);
    QString baseUrl() const;
    // The requests so far (the first 1000: a fuzz target sends without end).
    std::vector<RecordedRequest> requests() const;

  private:
    void serve(int client);

    Reply m_reply;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};
