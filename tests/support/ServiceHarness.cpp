#include "ServiceHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that is missing or cannot be opened gives an empty string; start() relies on this when no
// ready file was written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// --- ServiceProcess ---------------------------------------------------------------

ServiceProcess::ServiceProcess(const std::vector<std::string>& args, const std::string& logFile)
    : m_logFile(logFile) {
    start(args);
}

ServiceProcess::ServiceProcess(const ScratchHome& home, std::vector<std::string> args)
    : m_logFile(home.path() + "/service.log") {
    args.insert(args.begin(), {"--db", home.path() + "/accounts.sqlite"});
    start(args);
}

ServiceProcess::ServiceProcess(const QStringList& args) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp() writes the final name over the X's, so the template must be a modifiable string.
    // An empty TMPDIR counts as unset.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/netphone-test-service.XXXXXX";
    // Only this constructor sets m_dir, which tells the destructor that there is a folder to
    // remove.
    if (char* dir = mkdtemp(tmpl.data())) m_dir = dir;
    if (m_dir.empty()) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_logFile = m_dir + "/service.log";
    std::vector<std::string> all = {"--db", m_dir + "/accounts.sqlite"};
    for (const QString& a : args) all.push_back(a.toStdString());
    start(all);
}

void ServiceProcess::start(const std::vector<std::string>& args) {
    // The ready line comes in a file of its own, as the other starters read it.
    static std::atomic<int> serial{0};
    // The process id and a counter keep the name unique among services that share a log path, so
    // one start cannot take another's ready line for its own. The second start in process 4711
    // waits for "service.log.ready.4711.2".
    const std::string readyFile =
        m_logFile + ".ready." + std::to_string(getpid()) + "." + std::to_string(++serial);
    // Port 0 lets the system choose free ports, so services can run side by side; the real numbers
    // come back in the ready line.
    std::vector<std::string> argv = {NETPHONE_SERVICE_BIN, "--http",       "127.0.0.1:0", "--voip",
                                     "127.0.0.1:0",        "--ready-file", readyFile};
    argv.insert(argv.end(), args.begin(), args.end());
    // Everything the child needs is made before fork: other threads may hold the
    // allocator's lock, and the child only makes system calls until exec.
    std::vector<char*> cargv;
    // These pointers refer to the strings in argv, which must not change or go away before the
    // exec.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // Appending keeps the output of earlier runs with the same log path, so line counts include
    // them. Both descriptors close on exec, but their dup2() copies in the child stay open.
    const int log = open(m_logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (log < 0 || null < 0) {
        if (log >= 0) close(log);
        if (null >= 0) close(null);
        ADD_FAILURE() << "cannot open the service log " << m_logFile;
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(null, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(cargv[0], cargv.data());
        // Reached only when the exec failed. _exit() skips the exit handlers and stdio buffers the
        // child inherited from the test process.
        _exit(127);
    }
    close(null);
    close(log);
    // The ready file appears, whole, once the service listens; a service that ended
    // before writing it writes none.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!fs::exists(readyFile) && Clock::now() < deadline) {
        int status = 0;
        // A child that ended early stops the wait at once. This call also reaps it, so m_pid is
        // cleared: the system may give the number to another process, which terminate() must not
        // signal.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string line = readFile(readyFile);
    std::error_code ignored;
    // The error code overload does not throw when the file was never written.
    fs::remove(readyFile, ignored);
    m_readyLine = line.substr(0, line.find('\n'));
    try {
        auto j = nlohmann::json::parse(m_readyLine);
        std::string http = j.at("http").get<std::string>();
        m_port = std::stoi(http.substr(http.rfind(':') + 1));
        std::string voip = j.at("voip").get<std::string>();
        m_voipHost = QString::fromStdString(voip.substr(0, voip.rfind(':')));
        m_voipPort = std::stoi(voip.substr(voip.rfind(':') + 1));
    } catch (const std::exception& e) {
        // An empty line, a missing key or a bad number all end here. Both ports are zeroed, so a
        // line that was only half read leaves no usable port behind.
        m_port = m_voipPort = 0;
        ADD_FAILURE() << "no ready line from netphone-service: '" << m_readyLine << "'\n"
                      << readFile(m_logFile);
    }
}

ServiceProcess::~ServiceProcess() {
    // A test that has called terminate() itself has no process left here and judges the exit code
    // on its own.
    if (m_pid > 0) {
        int status = 0;
        // Having ended before being asked to is a failure, whatever the exit status.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            ADD_FAILURE() << "netphone-service ended early:\n" << readFile(m_logFile);
        } else {
            // Every run ends with a clean stop; under the sanitizers a finding makes it fail.
            const int code = terminate();
            const std::string log = readFile(m_logFile);
            EXPECT_EQ(code, 0) << "netphone-service did not stop cleanly:\n" << log;
            // The log is searched as well because a sanitizer can report a finding and let the
            // program go on to exit with 0.
            EXPECT_TRUE(log.find("Sanitizer") == std::string::npos &&
                        log.find("runtime error") == std::string::npos)
                << log;
        }
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
}

// Returns the exit status, or -1 when there is no process, when a signal ended it, or when it had
// to be killed after 30 seconds. Each path reaps the child and clears m_pid, so a second call
// returns -1.
int ServiceProcess::terminate() {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

QString ServiceProcess::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString ServiceProcess::logText() const {
    return QString::fromStdString(readFile(m_logFile));
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
int ServiceProcess::countLogLines(const std::string& text) const {
    std::istringstream in(readFile(m_logFile));
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// Returns the last count even when the time runs out, so the caller compares it with n; it can
// also be higher than n.
int ServiceProcess::waitForLogLines(const std::string& text, int n) const {
    int count = 0;
    testsupport::waitUntil(
        [&] {
            count = countLogLines(text);
            return count >= n;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    return count;
}

// --- CannedHttpServer -----------------------------------------------------------------

CannedHttpServer::CannedHttpServer(Handler handler)
    : m_server(std::make_unique<httplib::Server>()), m_handler(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec{req.method, req.target, req.body, {}};
        for (const auto& h : req.headers) rec.headers.emplace_back(h.first, h.second);
        {
            // httplib answers on threads of its own, so the list needs the lock. It is released
            // before the handler runs: a slow handler does not hold up requests(), and a handler
            // may call requests() without a deadlock.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(rec);
        }
        Reply reply = m_handler(rec);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.body.empty()) res.set_content(reply.body, "application/json");
    };
    m_server->Get(".*", serve);
    m_server->Post(".*", serve);
    // Binding happens here rather than in the thread, so the port is known when the constructor
    // returns. The routes are registered before the thread starts serving.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

CannedHttpServer::~CannedHttpServer() {
    // stop() makes the listening call return; without it the join would wait forever.
    m_server->stop();
    m_thread.join();
}

QString CannedHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::vector<RecordedRequest> CannedHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// --- SilentServer -----------------------------------------------------------------

SilentServer::SilentServer() {
    m_fd = listenOnLoopback(&m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            // The 100 ms limit lets the thread notice m_stop; a plain accept would block the
            // destructor's join until someone connected.
            if (poll(&pfd, 1, 100) > 0) {
                int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) m_clients.push_back(c);  // held open, never answered
            }
        }
    });
}

SilentServer::~SilentServer() {
    m_stop = true;
    m_thread.join();
    // The thread alone fills m_clients and has been joined by now, so no lock is needed.
    for (int c : m_clients) close(c);
    close(m_fd);
}

QString SilentServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

// --- StderrCapture ----------------------------------------------------------------

StderrCapture::StderrCapture() {
    char tmpl[] = "/tmp/netphone-stderr.XXXXXX";
    int fd = mkstemp(tmpl);
    // Copied after mkstemp() has put the real name into the template.
    m_file = tmpl;
    // Text still buffered goes to the old destination before the descriptor changes. The
    // redirection holds for the whole process, other threads included.
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushing first puts pending text into the file rather than on the restored stream.
    fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    unlink(m_file.c_str());
}

std::string StderrCapture::text() const {
    fflush(stderr);
    return readFile(m_file);
}
