// The HTTP side of the service: login, registration, password recovery, bulletin,
// balance, caller-ID binding and opening, account-name check, and the web pages.
//
// Threads: bind() and run() on one thread (run blocks until stop()); stop() and
// setVoipAddress() from any thread. Requests are served on the workers of HttpFront.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "HttpFront.h"

class AccountStore;
struct Account;

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct HttpApiConfig {
    // Life of a login token; no value: tokens never expire; 0: expired at once.
    std::optional<std::int64_t> tokenTtlSeconds;
    // Verification code for every bind request instead of a random one.
    std::optional<std::string> fixedBindCode;

    // Faults for tests of the client: None serves normally; Status500 answers 500;
    // Hang holds each request for hangSeconds before answering 500; Token888 rejects
    // the token of every authorized request (the login itself succeeds).
    enum class Fault { None, Status500, Hang, Token888 };
    Fault fault = Fault::None;
    // How many requests get the fault (Token888: authorized requests); 0: every one.
    int faultCount = 0;
    int hangSeconds = 25;

    // The time and place limits of the connections.
    HttpFront::Limits front;
};

class HttpApi {
  public:
    HttpApi(AccountStore& store, HttpApiConfig config);
    ~HttpApi();

    // Binds the listening socket; port 0 picks a free port. False on failure.
    bool bind(const std::string& host, int port);
    const std::string& host() const { return m_host; }
    int port() const { return m_port; }

    // The VoIP server address handed out in the login reply ("server").
    void setVoipAddress(const std::string& host, int port);

    // Serves until stop(); false when serving failed.
    bool run();
    void stop();

  private:
    void routes();
    // Whether this request gets the configured fault (counts it down).
    bool takeFault(HttpApiConfig::Fault kind);
    void hang();
    std::optional<Account> authorize(const httplib::Request& req, httplib::Response& res);
    void login(const httplib::Request& req, httplib::Response& res);
    void registerAccount(const httplib::Request& req, httplib::Response& res);
    void findPassword(const httplib::Request& req, httplib::Response& res);
    void bulletin(const httplib::Request& req, httplib::Response& res);
    void money(const httplib::Request& req, httplib::Response& res);
    void editBindInfo(const httplib::Request& req, httplib::Response& res);
    void openDisplay(const httplib::Request& req, httplib::Response& res);
    void checkUser(const httplib::Request& req, httplib::Response& res);

    struct PendingBind {
        std::string phone;
        std::string code;
        std::int64_t expiry;
    };

    AccountStore& m_store;
    HttpApiConfig m_config;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<HttpFront> m_front;
    std::string m_host;
    int m_port = 0;
    std::int64_t m_startTime;

    std::mutex m_mutex;  // guards the members below
    std::string m_voipHost;
    int m_voipPort;
    std::map<std::string, PendingBind> m_pendingBinds;  // by user id
    int m_faultsLeft = 0;
    bool m_stopping = false;
    std::condition_variable m_stopped;
};
