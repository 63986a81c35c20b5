// Test harness for the service client: a scratch home per test, a real
// netphone-service process on port 0, a small canned HTTP server for replies the
// service cannot be made to give, and a capture of the process's stderr log lines.
#pragma once

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// Fresh XDG_CONFIG_HOME / XDG_DATA_HOME / HOME / XDG_DOCUMENTS_DIR for this process; the
// single-instance managers start afresh in it.
class ScratchHome {
  public:
    ScratchHome();
    ~ScratchHome();
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// A netphone-service child process; stopped with SIGTERM when destroyed.
class ServiceProcess {
  public:
    // Starts the service with --http and --voip on free ports and the given arguments and waits
    // (up to 30 s) for its ready line. Fails the current test when it does not come.
    explicit ServiceProcess(const std::vector<std::string>& args, const std::string& logFile);
    ~ServiceProcess();

    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    int voipPort() const { return m_voipPort; }
    QString baseUrl() const;
    const std::string& readyLine() const { return m_readyLine; }

    // Log lines of the service so far that contain the text.
    int countLogLines(const std::string& text) const;
    // Waits (up to 10 s) until at least n such lines are logged; the count then. The
    // service logs a request just after answering it, so a count read right after a
    // reply may still lag by one.
    int waitForLogLines(const std::string& text, int n) const;
    // Sends SIGTERM and waits up to 30 s; the exit status, or -1.
    int terminate();

  private:
    pid_t m_pid = -1;
    int m_port = 0;
    int m_voipPort = 0;
    std::string m_logFile;
    std::string m_readyLine;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// An HTTP server on 127.0.0.1:0 whose replies the test chooses.
class CannedServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit CannedServer(Handler handler);
    ~CannedServer();

    QString baseUrl() const;
    std::vector<RecordedRequest> requests() const;

  private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    int m_voipPort = 0;
    Handler m_handler;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

// An HTTP server on 127.0.0.1:0 that keeps every request as it came off the wire, header
// lines with empty values included (CannedServer's parser drops those), and answers each
// with status 200 and the given body, closing the connection after it.
class WireRecorder {
  public:
    explicit WireRecorder(std::string replyBody);
    ~WireRecorder();
    QString baseUrl() const;
    std::vector<RecordedRequest> requests() const;

  private:
    void serve(int client);

    std::string m_replyBody;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
};

// A TCP listener on 127.0.0.1:0 that accepts and never answers.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    QString baseUrl() const;

  private:
    int m_fd = -1;
    int m_port = 0;
    int m_voipPort = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<int> m_clients;
};

// Redirects this process's stderr into a file while it lives.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    std::string text() const;

  private:
    int m_saved = -1;
    std::string m_file;
};

std::string readFile(const std::string& path);
