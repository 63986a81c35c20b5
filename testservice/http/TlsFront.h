// The https side of the stand-in: a listener that speaks TLS with each client and relays
// the plain bytes to the HTTP listener on loopback, which serves them as any request.
// The certificate and key come from PEM files, or are made at start (a self-signed
// certificate for "localhost", 127.0.0.1 and ::1, written to a file that clients can trust).
//
// Bounds: at most maxConnections relayed at once (a further one is closed at accept); the
// handshake must end within 10 s, and a connection is closed after 30 s in all.
//
// Threads: load/makeSelfSigned and bind on one thread, then run() there (it blocks until
// stop()); stop() from any thread. Each relayed connection has a thread of its own, ended
// before run() returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

class TlsFront {
  public:
    TlsFront();
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // The certificate (chain) and key from PEM files; false with *error.
    bool load(const std::string& certFile, const std::string& keyFile, std::string* error);
    // A new key and a self-signed certificate, the certificate written to `certFile`.
    bool makeSelfSigned(const std::string& certFile, std::string* error);
    // Listens on host:port (0: any free port), relaying to 127.0.0.1:backendPort.
    bool bind(const std::string& host, int port, int backendPort, std::string* error);
    int port() const { return m_port; }

    bool run();
    void stop();

  private:
    struct State;
    std::unique_ptr<State> m;
    int m_port = 0;
};
