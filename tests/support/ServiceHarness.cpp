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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "SingleInstances.h"
#include "Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

ScratchHome::ScratchHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/netphone-test-home.XXXXXX";
    char* dir = mkdtemp(tmpl.data());
    if (!dir) throw std::runtime_error("mkdtemp failed");
    m_path = dir;
    for (const char* sub : {"config", "data", "cache", "home", "home/Documents"})
        fs::create_directories(fs::path(m_path) / sub);
    setenv("XDG_CONFIG_HOME", (m_path + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_path + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (m_path + "/cache").c_str(), 1);
    setenv("HOME", (m_path + "/home").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (m_path + "/home/Documents").c_str(), 1);
    // The single instances of an earlier test still point at its home.
    SingleInstances::resetForTests();
}

ScratchHome::~ScratchHome() {
    std::error_code ec;
    // A test may have left a folder read-only.
    for (auto it = fs::recursive_directory_iterator(m_path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

// --- ServiceProcess ---------------------------------------------------------------

ServiceProcess::ServiceProcess(const std::vector<std::string>& args, const std::string& logFile)
    : m_logFile(logFile) {
    start(args);
}

ServiceProcess::ServiceProcess(const QStringList& args) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/netphone-test-service.XXXXXX";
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
    std::vector<std::string> argv = {NETPHONE_SERVICE_BIN, "--http", "127.0.0.1:0", "--voip",
                                     "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Everything the child needs is made before fork: other threads may hold the
    // allocator's lock, and the child only makes system calls until exec.
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int log = open(m_logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int out[2];
    if (log < 0 || pipe2(out, O_CLOEXEC) != 0) {
        if (log >= 0) close(log);
        ADD_FAILURE() << "cannot open the service log " << m_logFile;
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(out[1]);
    close(log);
    // One line on stdout when it listens.
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd pfd{out[0], POLLIN, 0};
        if (poll(&pfd, 1, 200) <= 0) continue;
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    m_readyLine = line.substr(0, line.find('\n'));
    try {
        auto j = nlohmann::json::parse(m_readyLine);
        std::string http = j.at("http").get<std::string>();
        m_port = std::stoi(http.substr(http.rfind(':') + 1));
        std::string voip = j.at("voip").get<std::string>();
        m_voipHost = QString::fromStdString(voip.substr(0, voip.rfind(':')));
        m_voipPort = std::stoi(voip.substr(voip.rfind(':') + 1));
    } catch (const std::exception& e) {
        m_port = m_voipPort = 0;
        ADD_FAILURE() << "no ready line from netphone-service: '" << m_readyLine << "'\n"
                      << readFile(m_logFile);
    }
}

ServiceProcess::~ServiceProcess() {
    if (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            ADD_FAILURE() << "netphone-service ended early:\n" << readFile(m_logFile);
        } else {
            // Every run ends with a clean stop; under the sanitizers a finding makes it fail.
            const int code = terminate();
            const std::string log = readFile(m_logFile);
            EXPECT_EQ(code, 0) << "netphone-service did not stop cleanly:\n" << log;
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

int ServiceProcess::countLogLines(const std::string& text) const {
    std::istringstream in(readFile(m_logFile));
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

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

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

CannedHttpServer::CannedHttpServer(Handler handler)
    : m_server(std::make_unique<httplib::Server>()), m_handler(std::move(handler)) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec{req.method, req.target, req.body, {}};
        for (const auto& h : req.headers) rec.headers.emplace_back(h.first, h.second);
        {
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
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

CannedHttpServer::~CannedHttpServer() {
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

// --- WireRecorder -----------------------------------------------------------------

namespace {

int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 8);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

// Reads more bytes into buf; false on end of stream, error or 10 s of silence.
bool readMore(int fd, std::string& buf) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

WireRecorder::WireRecorder(std::string replyBody) : m_replyBody(std::move(replyBody)) {
    m_fd = listenOnLoopback(&m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (poll(&pfd, 1, 100) <= 0) continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            close(c);
        }
    });
}

WireRecorder::~WireRecorder() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
}

void WireRecorder::serve(int client) {
    std::string buf;
    std::size_t headEnd;
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(client, buf)) return;
    RecordedRequest rec;
    std::istringstream head(buf.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream requestLine(line);
    requestLine >> rec.method >> rec.path;
    std::size_t contentLength = 0;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        rec.headers.emplace_back(line.substr(0, colon), value);
        if (strcasecmp(rec.headers.back().first.c_str(), "Content-Length") == 0)
            contentLength = std::stoul(value);
    }
    rec.body = buf.substr(headEnd + 4);
    while (rec.body.size() < contentLength)
        if (!readMore(client, rec.body)) return;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(rec);
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(m_replyBody.size()) + "\r\nConnection: close\r\n\r\n" + m_replyBody;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

QString WireRecorder::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::vector<RecordedRequest> WireRecorder::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// --- SilentServer -----------------------------------------------------------------

SilentServer::SilentServer() {
    m_fd = listenOnLoopback(&m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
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
    m_file = tmpl;
    fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    unlink(m_file.c_str());
}

std::string StderrCapture::text() const {
    fflush(stderr);
    return readFile(m_file);
}
