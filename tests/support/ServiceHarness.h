// Test harness against the real stand-in: a scratch home per test, a real
// netphone-service process on free ports, canned HTTP servers for replies the service
// cannot be made to give, and a capture of this process's stderr. Made, used and destroyed
// on the test's thread.
#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScratchHome.h"
#include "WireRecorder.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

// A netphone-service child process on free loopback ports (--http and --voip
// 127.0.0.1:0, then the given arguments). Its stderr goes to a log file. When it is
// destroyed, the service must still be running, stop cleanly on SIGTERM and have logged
// no sanitizer finding; otherwise the current test fails.
class ServiceProcess {
  public:
    // Logs to `logFile`; the arguments name the database (--db) if any.
    ServiceProcess(const std::vector<std::string>& args, const std::string& logFile);
    // Keeps its database (--db accounts.sqlite, before the given arguments) and its log
    // (service.log) in the test's scratch home.
    ServiceProcess(const ScratchHome& home, std::vector<std::string> args);
    // Logs to service.log in a scratch folder of its own (dir()), which also holds its
    // database (--db dir()/accounts.sqlite, before the given arguments).
    explicit ServiceProcess(const QStringList& args = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // True once the ready line came (within 30 s) and named both ports; the constructor
    // fails the current test when it does not.
    bool ready() const { return m_port > 0 && m_voipPort > 0; }
    int port() const { return m_port; }
    int voipPort() const { return m_voipPort; }
    QString voipHost() const { return m_voipHost; }
    QString baseUrl() const;
    const std::string& readyLine() const { return m_readyLine; }
    pid_t pid() const { return m_pid; }
    // The scratch folder of a service made without a log file; empty otherwise.
    QString dir() const { return QString::fromStdString(m_dir); }

    // The whole log so far.
    QString logText() const;
    // Log lines of the service so far that contain the text.
    int countLogLines(const std::string& text) const;
    // Waits (up to 10 s) until at least n such lines are logged; the count then. The
    // service logs a request just after answering it, so a count read right after a
    // reply may still lag by one.
    int waitForLogLines(const std::string& text, int n) const;
    // Sends SIGTERM and waits up to 30 s; the exit status, or -1. The destructor then
    // checks nothing more.
    int terminate();

  private:
    void start(const std::vector<std::string>& args);

    pid_t m_pid = -1;
    int m_port = 0;
    int m_voipPort = 0;
    QString m_voipHost;
    std::string m_dir;
    std::string m_logFile;
    std::string m_readyLine;
};

// An HTTP server on 127.0.0.1:0 whose replies the test chooses; it keeps the requests.
class CannedHttpServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Handler = std::function<Reply(const RecordedRequest&)>;

    explicit CannedHttpServer(Handler handler);
    ~CannedHttpServer();

    QString baseUrl() const;
    std::vector<RecordedRequest> requests() const;

  private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    Handler m_handler;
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

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
