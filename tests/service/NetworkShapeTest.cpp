// The HTTP client on the shapes of network that users have, inside a network and mount
// namespace of the test's own (its own loopback, hosts file and resolver): a host whose
// first address is silent and whose second works, IPv6 then IPv4 and IPv4 then IPv4; a
// proxy from http_proxy and from https_proxy (a CONNECT tunnel to netphone-service's TLS
// listener), and no_proxy; a name lookup that never answers. A silent address is a
// listener whose accept queue is full, so that the handshake of a new connection is never
// answered. Without the rights to make the namespace every case is skipped, saying why.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "EventWait.h"
#include "HttpClient.h"
#include "ScratchHome.h"
#include "ServiceHarness.h"
#include "TestCertificate.h"
#include "TestNames.h"

using namespace WebAPI;

namespace {

// The names of the test's own hosts file.
const char* const kHosts =
    "127.0.0.1 origin.test\n"
    "127.0.0.1 proxy.test\n"
    "::1 v6first.test\n"
    "127.0.0.1 v6first.test\n"
    "127.0.0.2 v4first.test\n"
    "127.0.0.3 v4first.test\n";
// A resolver at 127.0.0.1:53 that never answers; glibc gives up after 10 s.
const char* const kResolver = "nameserver 127.0.0.1\noptions timeout:10 attempts:1\n";

std::string g_skip;  // why the namespace could not be made
int g_silentDns = -1;

bool writeFile(const std::string& path, const char* text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string makeNamespace() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return std::string("cannot make a network namespace: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0) close(fd);
    if (!up) return std::string("cannot bring up the loopback: ") + std::strerror(errno);
    char dir[] = "/tmp/netphone-netns.XXXXXX";
    if (!mkdtemp(dir)) return "cannot make a scratch folder";
    const std::string hosts = std::string(dir) + "/hosts", resolv = std::string(dir) + "/resolv";
    if (!writeFile(hosts, kHosts) || !writeFile(resolv, kResolver))
        return "cannot write the hosts file";
    if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return std::string("cannot mount the hosts file: ") + std::strerror(errno);
    // The resolver: a UDP socket that reads nothing, so no refusal comes back either.
    g_silentDns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(g_silentDns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return std::string("cannot bind the silent resolver: ") + std::strerror(errno);
    return {};
}

// Made before any thread starts: a process with threads cannot change its mounts.
class NamespaceEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        g_skip = makeNamespace();
        testsupport::app();
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new NamespaceEnvironment);

// --- sockets --------------------------------------------------------------------------

sockaddr_storage addressOf(const std::string& ip, int port, socklen_t* len) {
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        *len = sizeof *v4;
    } else {
        inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        *len = sizeof *v6;
    }
    return ss;
}

// A listening socket on ip:port (0: a free port, stored in *port); -1 on failure.
int listenOn(const std::string& ip, int* port, int backlog) {
    socklen_t len = 0;
    sockaddr_storage ss = addressOf(ip, *port, &len);
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        listen(fd, backlog) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    *port = ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                          : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return fd;
}

int connectTo(const std::string& ip, int port) {
    socklen_t len = 0;
    sockaddr_storage ss = addressOf(ip, port, &len);
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// An address that never answers a new connection: its one place in the accept queue is
// taken, and nobody accepts.
class SilentAddress {
  public:
    SilentAddress(const std::string& ip, int port) {
        m_listen = listenOn(ip, &port, 0);
        if (m_listen >= 0) m_filler = connectTo(ip, port);
    }
    ~SilentAddress() {
        for (int fd : {m_filler, m_listen})
            if (fd >= 0) close(fd);
    }
    bool ok() const { return m_filler >= 0; }

  private:
    int m_listen = -1, m_filler = -1;
};

// Bytes both ways between two sockets until either ends.
void tunnel(int a, int b) {
    char buf[16384];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        if (poll(p, 2, 30000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            const ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0 || send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
    }
}

// Reads up to the end of a request head; false on the end of the stream or 10 s of silence.
bool readHead(int fd, std::string& head) {
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) return false;
        head += c;
    }
    return true;
}

// Serves on its sockets, one thread each: every request head gets "ok" back.
class Answerer {
  public:
    void listen(const std::string& ip, int* port) {
        const int fd = listenOn(ip, port, 64);
        if (fd < 0) return;
        m_fds.push_back(fd);
        m_threads.emplace_back([this, fd] {
            while (!m_stop) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::string head;
                if (readHead(c, head)) {
                    // Counted before the reply goes, which the client may read at once.
                    {
                        std::lock_guard lock(m_mutex);
                        m_lastHead = head;
                    }
                    ++m_served;
                    const char reply[] =
                        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                    (void)!send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
                }
                close(c);
            }
        });
    }
    ~Answerer() {
        m_stop = true;
        for (auto& t : m_threads) t.join();
        for (int fd : m_fds) close(fd);
    }
    int served() const { return m_served; }
    // The head of the last request served.
    std::string lastHead() const {
        std::lock_guard lock(m_mutex);
        return m_lastHead;
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_served{0};
    mutable std::mutex m_mutex;
    std::string m_lastHead;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
};

// A proxy of the tests: CONNECT opens a tunnel; a request in absolute form is sent on to
// its host in origin form. Keeps the first line of each request.
class TinyProxy {
  public:
    TinyProxy() {
        m_fd = listenOn("127.0.0.1", &m_port, 64);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (poll(&p, 1, 100) <= 0) continue;
                const int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) serve(c);
            }
        });
    }
    ~TinyProxy() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_port; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

  private:
    void serve(int client) {
        std::string head;
        if (!readHead(client, head)) return (void)close(client);
        const std::string line = head.substr(0, head.find("\r\n"));
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        }
        // "CONNECT host:port HTTP/1.1" or "GET http://host:port/path HTTP/1.1"
        const std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const bool connectMethod = line.rfind("CONNECT ", 0) == 0;
        std::string path = "/";
        if (!connectMethod) {
            target = target.substr(target.find("://") + 3);
            if (const std::size_t slash = target.find('/'); slash != std::string::npos) {
                path = target.substr(slash);
                target = target.substr(0, slash);
            }
        }
        const std::string host = target.substr(0, target.rfind(':'));
        const int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
        const int upstream = connectTo(host == "origin.test" ? "127.0.0.1" : host, port);
        if (upstream < 0) {
            const char bad[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            (void)!send(client, bad, sizeof bad - 1, MSG_NOSIGNAL);
        } else if (connectMethod) {
            const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            (void)!send(client, ok, sizeof ok - 1, MSG_NOSIGNAL);
            tunnel(client, upstream);
        } else {
            const std::string rewritten =
                line.substr(0, sp1 + 1) + path + line.substr(sp2) + head.substr(head.find("\r\n"));
            (void)!send(upstream, rewritten.data(), rewritten.size(), MSG_NOSIGNAL);
            tunnel(client, upstream);
        }
        if (upstream >= 0) close(upstream);
        close(client);
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

#define SKIP_WITHOUT_NAMESPACE() \
    if (!g_skip.empty()) GTEST_SKIP() << g_skip

HttpResponse getUrl(const std::string& url, long seconds = 20) {
    HttpRequest request;
    request.url = url;
    request.timeoutSeconds = seconds;
    return httpPerform(request);
}

// The proxy variables of one case; all others are unset.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(std::vector<std::pair<const char*, std::string>> values) {
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
            unsetenv(name);
        for (const auto& [name, value] : values) setenv(name, value.c_str(), 1);
    }
    ~ProxyEnvironment() {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"}) unsetenv(name);
    }
};

// --- several addresses ------------------------------------------------------------------

struct AddressShape {
    const char* name;
    const char* host;
    const char* silent;   // the first address, which never answers
    const char* working;  // the second
};

// One address of each family: the network stack tries both side by side. Two of one
// family, which it would try one after the other for 30 s each: raced by the client.
const AddressShape kAddressShapes[] = {
    {"SilentIPv6ThenIPv4", "v6first.test", "::1", "127.0.0.1"},
    {"SilentIPv4ThenIPv4", "v4first.test", "127.0.0.2", "127.0.0.3"},
};

class SeveralAddresses : public ::testing::TestWithParam<AddressShape> {};

TEST_P(SeveralAddresses, TheWorkingOneServesWithinTheTime) {
    SKIP_WITHOUT_NAMESPACE();
    const AddressShape& c = GetParam();
    Answerer answerer;
    int port = 0;
    answerer.listen(c.working, &port);
    ASSERT_GT(port, 0);
    SilentAddress silent(c.silent, port);
    ASSERT_TRUE(silent.ok());

    QElapsedTimer clock;
    clock.start();
    const HttpResponse response =
        getUrl("http://" + std::string(c.host) + ":" + std::to_string(port) + "/x");
    std::printf("%s: %lld ms\n", c.name, static_cast<long long>(clock.elapsed()));
    EXPECT_EQ(response.status, 200) << lastFailure();
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(answerer.served(), 1);
    // The host is named as in the address, whichever of its addresses served.
    const std::string hostLine = "Host: " + std::string(c.host) + ":" + std::to_string(port);
    EXPECT_NE(answerer.lastHead().find(hostLine + "\r\n"), std::string::npos)
        << answerer.lastHead();
}

INSTANTIATE_TEST_SUITE_P(Shapes, SeveralAddresses, ::testing::ValuesIn(kAddressShapes),
                         testsupport::ByName());

// A redirect (the bulletin's picture) to a host whose first IPv4 address is silent: the
// hop is raced like any request.
TEST(SeveralAddressesRedirect, AHopToARacedHostIsServed) {
    SKIP_WITHOUT_NAMESPACE();
    ProxyEnvironment env({});
    Answerer answerer;
    int port = 0;
    answerer.listen("127.0.0.3", &port);
    ASSERT_GT(port, 0);
    SilentAddress silent("127.0.0.2", port);
    ASSERT_TRUE(silent.ok());
    const std::string target = "http://v4first.test:" + std::to_string(port) + "/picture";
    CannedHttpServer origin([&](const RecordedRequest&) {
        return CannedHttpServer::Reply{302, "", {{"Location", target}}};
    });
    HttpRequest request;
    request.url = origin.baseUrl().toStdString() + "/bulletin.png";
    request.maxRedirects = 3;
    const HttpResponse response = httpPerform(request);
    EXPECT_EQ(response.status, 200) << lastFailure();
    EXPECT_EQ(response.body, "ok");
    EXPECT_NE(answerer.lastHead().find("GET /picture HTTP/1.1\r\n"), std::string::npos);
}

// https to a host whose second IPv4 address serves: the certificate is still checked
// against the host's name, not the address reached.
struct RacedTlsCase {
    const char* name;
    const char* certifiedName;
    bool served;
};

const RacedTlsCase kRacedTlsCases[] = {
    {"CertificateForTheHost", "v4first.test", true},
    {"CertificateForAnotherName", "other.test", false},
};

class RacedTls : public ::testing::TestWithParam<RacedTlsCase> {};

TEST_P(RacedTls, TheHostsNameIsVerified) {
    SKIP_WITHOUT_NAMESPACE();
    const RacedTlsCase& c = GetParam();
    ScratchHome home;
    const std::string cert = home.path() + "/host.pem", key = home.path() + "/host.key";
    ASSERT_TRUE(testsupport::makeCertificate(c.certifiedName, key, cert));
    ServiceProcess service(QStringList{"--tls-cert", QString::fromStdString(cert), "--tls-key",
                                       QString::fromStdString(key), "--https", "127.0.0.3:0"});
    ASSERT_TRUE(service.ready());
    const std::string https = nlohmann::json::parse(service.readyLine()).at("https");
    const int port = std::stoi(https.substr(https.rfind(':') + 1));
    SilentAddress silent("127.0.0.2", port);
    ASSERT_TRUE(silent.ok());
    setCaFile(cert);
    ProxyEnvironment env({});

    HttpRequest request;
    request.method = "POST";
    request.url = "https://v4first.test:" + std::to_string(port) + "/api/login.php";
    request.body = "user=nobody_here&upass=eA==";
    const HttpResponse response = httpPerform(request);
    setCaFile(std::string());
    if (c.served) {
        EXPECT_EQ(response.status, 200) << lastFailure();
        EXPECT_NE(response.body.find("\"cmd\""), std::string::npos) << response.body;
    } else {
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(lastFailure().rfind("the service's certificate could not be verified: ", 0), 0u)
            << lastFailure();
    }
}

INSTANTIATE_TEST_SUITE_P(Names, RacedTls, ::testing::ValuesIn(kRacedTlsCases),
                         testsupport::ByName());

// --- proxies ----------------------------------------------------------------------------

TEST(Proxies, HttpProxyCarriesPlainRequests) {
    SKIP_WITHOUT_NAMESPACE();
    TinyProxy proxy;
    Answerer origin;
    int port = 0;
    origin.listen("127.0.0.1", &port);
    ProxyEnvironment env({{"http_proxy", "http://proxy.test:" + std::to_string(proxy.port())}});
    const std::string url = "http://origin.test:" + std::to_string(port) + "/x?a=1";
    const HttpResponse response = getUrl(url);
    EXPECT_EQ(response.status, 200) << lastFailure();
    EXPECT_EQ(response.body, "ok");
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
}

// A host of several addresses behind a proxy is named to the proxy, which looks it up
// (this one cannot, and says so): the client races nothing past the proxy.
TEST(Proxies, AHostOfSeveralAddressesIsLeftToTheProxy) {
    SKIP_WITHOUT_NAMESPACE();
    TinyProxy proxy;
    Answerer origin;
    int port = 0;
    origin.listen("127.0.0.3", &port);
    ProxyEnvironment env({{"http_proxy", "http://proxy.test:" + std::to_string(proxy.port())}});
    const std::string url = "http://v4first.test:" + std::to_string(port) + "/x";
    const HttpResponse response = getUrl(url);
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{"GET " + url + " HTTP/1.1"});
    EXPECT_EQ(origin.served(), 0);
}

TEST(Proxies, NoProxyNamesHostsReachedDirectly) {
    SKIP_WITHOUT_NAMESPACE();
    TinyProxy proxy;
    Answerer origin;
    int port = 0;
    origin.listen("127.0.0.1", &port);
    ProxyEnvironment env({{"http_proxy", "http://proxy.test:" + std::to_string(proxy.port())},
                          {"no_proxy", "origin.test"}});
    const HttpResponse response = getUrl("http://origin.test:" + std::to_string(port) + "/x");
    EXPECT_EQ(response.status, 200) << lastFailure();
    EXPECT_TRUE(proxy.lines().empty());
    EXPECT_EQ(origin.served(), 1);
}

TEST(Proxies, HttpsProxyTunnelsToTheTlsService) {
    SKIP_WITHOUT_NAMESPACE();
    // A certificate for the name the proxy is asked for (loopback addresses themselves
    // are never proxied).
    ScratchHome home;
    const std::string cert = home.path() + "/origin.pem", key = home.path() + "/origin.key";
    ASSERT_TRUE(testsupport::makeCertificate("origin.test", key, cert));
    ServiceProcess service(QStringList{"--tls-cert", QString::fromStdString(cert), "--tls-key",
                                       QString::fromStdString(key), "--https", "127.0.0.1:0"});
    ASSERT_TRUE(service.ready());
    const auto ready = nlohmann::json::parse(service.readyLine());
    const std::string https = ready.at("https").get<std::string>();
    const std::string port = https.substr(https.rfind(':') + 1);
    setCaFile(cert);

    TinyProxy proxy;
    ProxyEnvironment env({{"https_proxy", "http://proxy.test:" + std::to_string(proxy.port())}});
    HttpRequest request;
    request.method = "POST";
    request.url = "https://origin.test:" + port + "/api/login.php";
    request.body = "user=nobody_here&upass=eA==";
    const HttpResponse response = httpPerform(request);
    setCaFile(std::string());
    EXPECT_EQ(response.status, 200) << lastFailure();
    EXPECT_NE(response.body.find("\"cmd\""), std::string::npos) << response.body;
    EXPECT_EQ(proxy.lines(), std::vector<std::string>{"CONNECT origin.test:" + port + " HTTP/1.1"});
}

// --- a name lookup that never answers ----------------------------------------------------

TEST(NameLookup, ALookupThatNeverAnswersEndsWithTheRequestsTime) {
    SKIP_WITHOUT_NAMESPACE();
    ProxyEnvironment env({});
    QElapsedTimer clock;
    clock.start();
    const HttpResponse response = getUrl("http://never.test:8080/x", 2);
    const qint64 ms = clock.elapsed();
    std::printf("lookup bound: %lld ms\n", static_cast<long long>(ms));
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(lastFailure(), "no reply from never.test:8080 within 2 s");
    // The resolver alone would take 10 s.
    EXPECT_LT(ms, 9000);
}

}  // namespace
