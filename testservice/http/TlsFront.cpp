/*
 * Terminates TLS for each client on a detached thread and passes the plain bytes to and from a
 * loopback TCP port. A certificate and key go into the shared SSL_CTX first, then bind() opens the
 * listener, and run() polls it together with a wake pipe. Each accepted socket passes through
 * relay(): handshake, backend connection, then the two-way pump. The threads share State through a
 * raw pointer, so run() waits for the count of live relays to reach zero before it returns.
 * Sockets are non-blocking while bytes flow, and waits are cut into slices so that deadlines and
 * the stop flag are noticed.
 */
#include "TlsFront.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "Log.h"

namespace {

constexpr std::size_t kMaxConnections = 64;
constexpr auto kHandshakeTime = std::chrono::seconds(10);
constexpr auto kConnectionTime = std::chrono::seconds(30);

// Takes the oldest entry off the calling thread's OpenSSL error queue, so it has to run on the
// thread where the call failed.
std::string sslError(const char* what) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return std::string(what) + ": " + text;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so ext is freed here whether or not it was added.
bool addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

using Clock = std::chrono::steady_clock;

// A poll timeout capped at one second, so a waiting loop gets back to its stop check: 30 s left
// gives 1000, 250 ms left gives 250, a passed deadline gives 0. Zero rather than a negative value
// matters, as poll() would wait forever on a negative one.
int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

}  // namespace

struct TlsFront::State {
    SSL_CTX* ctx = nullptr;
    int listenFd = -1;
    // Pipe: run() polls end 0, stop() writes to end 1.
    int wake[2] = {-1, -1};
    int backendPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable idle;
    // Relays counted from accept until their last step; guarded by mutex.
    std::size_t live = 0;

    // One client: the handshake, then bytes both ways until either side ends.
    void relay(int client) {
        // Taken before the handshake, so the time spent there counts against the whole connection.
        const Clock::time_point end = Clock::now() + kConnectionTime;
        SSL* ssl = SSL_new(ctx);
        int backend = -1;
        // The order matters: a client that fails the handshake costs no backend connection.
        if (ssl && SSL_set_fd(ssl, client) == 1 && handshake(ssl, client) &&
            (backend = connectBackend()) >= 0)
            pump(ssl, client, backend, end);
        if (ssl) {
            // One call sends the close notice without waiting for the peer's. SSL_set_fd leaves
            // the socket with the caller, so client is closed separately below.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (backend >= 0) close(backend);
        close(client);
        ERR_clear_error();
        // The last use of State. Notifying under the lock keeps run() from seeing zero, and its
        // caller from destroying State, before the notification is made.
        std::lock_guard lock(mutex);
        --live;
        idle.notify_all();
    }

    bool handshake(SSL* ssl, int fd) {
        const Clock::time_point end = Clock::now() + kHandshakeTime;
        for (;;) {
            const int rc = SSL_accept(ssl);
            if (rc == 1) return true;
            const int e = SSL_get_error(ssl, rc);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                diagLogf("netphone-service: TLS handshake failed: %s", sslError("accept").c_str());
                return false;
            }
            // Waits for the direction TLS asks for, since a handshake step may need to send as
            // well as receive.
            pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (stopping || Clock::now() >= end) return false;
            poll(&p, 1, msLeft(end));
        }
    }

    int connectBackend() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(backendPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        // Set only after connect(), which therefore finishes or fails in that one call.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return fd;
    }

    // Returns when the backend ends its reply, a write fails, time runs out or stop() is called.
    // The end of the client's input alone does not end it.
    void pump(SSL* ssl, int client, int backend, Clock::time_point end) {
        // 16384 bytes, the largest plaintext of one TLS record.
        char buf[16 * 1024];
        bool clientOpen = true;
        while (!stopping && Clock::now() < end) {
            // Decrypted bytes already buffered are relayed before waiting.
            if (clientOpen && SSL_pending(ssl) == 0) {
                pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
                if (poll(p, 2, msLeft(end)) <= 0) continue;
                // A hang-up is read too, so the last bytes of a reply are drained before read()
                // returns 0.
                if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                    const ssize_t n = read(backend, buf, sizeof buf);
                    if (n <= 0) return;  // the reply is complete
                    if (!writeAll(ssl, client, buf, static_cast<int>(n), end)) return;
                }
                if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            } else if (!clientOpen) {
                pollfd p{backend, POLLIN, 0};
                if (poll(&p, 1, msLeft(end)) <= 0) continue;
                const ssize_t n = read(backend, buf, sizeof buf);
                if (n <= 0) return;
                if (!writeAll(ssl, client, buf, static_cast<int>(n), end)) return;
                continue;
            }
            // Reached when the client socket is ready or OpenSSL still holds decrypted bytes,
            // which poll() cannot see.
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                if (send(backend, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
                continue;
            }
            const int e = SSL_get_error(ssl, n);
            // Only part of a record has come; the next round polls for the rest.
            if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) continue;
            clientOpen = false;  // the client is done sending; the reply may still come
            // Passes the end of input on to the backend; from here the loop watches only its side.
            shutdown(backend, SHUT_WR);
        }
    }

    // On a want-read or want-write result data and size stay unchanged, because SSL_write must be
    // retried with the same arguments.
    bool writeAll(SSL* ssl, int fd, const char* data, int size, Clock::time_point end) {
        while (size > 0) {
            const int n = SSL_write(ssl, data, size);
            if (n > 0) {
                data += n;
                size -= n;
                continue;
            }
            const int e = SSL_get_error(ssl, n);
            if ((e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) || Clock::now() >= end)
                return false;
            pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            poll(&p, 1, msLeft(end));
        }
        return true;
    }
};

TlsFront::TlsFront() : m(std::make_unique<State>()) {
    m->ctx = SSL_CTX_new(TLS_server_method());
    if (m->ctx) SSL_CTX_set_min_proto_version(m->ctx, TLS1_2_VERSION);
    // Without a pipe both ends are -1; poll() ignores a negative descriptor, and run() then
    // notices the stop flag when its one-second poll times out.
    if (pipe2(m->wake, O_CLOEXEC | O_NONBLOCK) != 0) m->wake[0] = m->wake[1] = -1;
}

// run() must have returned by now, as it uses these descriptors and State.
TlsFront::~TlsFront() {
    stop();
    if (m->listenFd >= 0) close(m->listenFd);
    for (int fd : m->wake)
        if (fd >= 0) close(fd);
    if (m->ctx) SSL_CTX_free(m->ctx);
}

bool TlsFront::load(const std::string& certFile, const std::string& keyFile, std::string* error) {
    if (!m->ctx) return *error = "cannot set up TLS", false;
    if (SSL_CTX_use_certificate_chain_file(m->ctx, certFile.c_str()) != 1)
        return *error = sslError(("--tls-cert " + certFile).c_str()), false;
    if (SSL_CTX_use_PrivateKey_file(m->ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return *error = sslError(("--tls-key " + keyFile).c_str()), false;
    if (SSL_CTX_check_private_key(m->ctx) != 1)
        return *error = "--tls-key " + keyFile + " does not match --tls-cert " + certFile, false;
    return true;
}

bool TlsFront::makeSelfSigned(const std::string& certFile, std::string* error) {
    if (!m->ctx) return *error = "cannot set up TLS", false;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        // Versions count from zero: 2 means X.509 v3, which extensions require.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(time(nullptr)));
        // Valid from an hour ago, so a client whose clock is somewhat behind accepts it, and for
        // 30 days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // The extensions go in before signing because the signature covers them. Clients match the
        // host against the alternative names, and CA:TRUE lets them install the certificate as a
        // trust root.
        ok = addExtension(cert, NID_subject_alt_name,
                          "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1") &&
             addExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
             X509_sign(cert, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(m->ctx, cert) == 1 &&
             SSL_CTX_use_PrivateKey(m->ctx, key) == 1;
        if (!ok) *error = sslError("cannot make a certificate");
    } else {
        *error = sslError("cannot make a key");
    }
    if (ok) {
        FILE* out = std::fopen(certFile.c_str(), "w");
        ok = out && PEM_write_X509(out, cert) == 1;
        // fclose() flushes buffered data, so its failure counts as a failed write. Only the
        // certificate is written; the key stays in memory.
        if (out) ok = std::fclose(out) == 0 && ok;
        if (!ok) *error = "cannot write the certificate to " + certFile;
    }
    // The context holds its own references to both, so these are released on success as well.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

bool TlsFront::bind(const std::string& host, int port, int backendPort, std::string* error) {
    m->backendPort = backendPort;
    sockaddr_storage ss{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    // Both views share one zeroed storage; IPv4 is tried first, then IPv6. Names are not looked
    // up, so "localhost" is rejected.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        len = sizeof *v6;
    } else {
        return *error = "not a numeric address: " + host, false;
    }
    const int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 256) != 0) {
        if (fd >= 0) close(fd);
        return *error = "cannot listen on " + host + ":" + std::to_string(port), false;
    }
    // Reads back the port actually bound, which differs from the request when that was 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    m_port = ntohs(ss.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    m->listenFd = fd;
    return true;
}

bool TlsFront::run() {
    while (!m->stopping) {
        pollfd p[2] = {{m->listenFd, POLLIN, 0}, {m->wake[0], POLLIN, 0}};
        if (poll(p, 2, 1000) <= 0) continue;
        if (p[1].revents) break;
        // The listener is non-blocking, so a client gone between poll() and here gives an error
        // instead of stalling the loop.
        const int client = accept4(m->listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        {
            std::lock_guard lock(m->mutex);
            if (m->live >= kMaxConnections) {
                close(client);
                diagLog("netphone-service: https connection refused: too many at once");
                continue;
            }
            // Counted before the thread starts, so the final wait cannot miss a relay that has yet
            // to run. With 64 live, the next client is closed above.
            ++m->live;
        }
        std::thread([state = m.get(), client] { state->relay(client); }).detach();
    }
    std::unique_lock lock(m->mutex);
    m->idle.wait(lock, [&] { return m->live == 0; });
    return true;
}

void TlsFront::stop() {
    // Set before the wake byte. The byte only rouses run(); the relays find the flag when their
    // own waits end.
    m->stopping = true;
    if (m->wake[1] >= 0) {
        const char c = 0;
        (void)!write(m->wake[1], &c, 1);
    }
}
