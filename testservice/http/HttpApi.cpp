#include "HttpApi.h"

#include <httplib.h>
#include <cstring>

#include <QByteArray>
#include <QString>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "AccountStore.h"
#include "BuildConfig.h"
#include "Crypto.h"
#include "FormBody.h"
#include "HttpFront.h"
#include "Log.h"
#include "Public.h"
#include "WebPages.h"

using nlohmann::json;

namespace {

// Sent as the HTTP status itself, not as "cmd" in a JSON reply, and outside the standard status
// classes.
constexpr int kTokenRejected = 888;
constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Added to the clock when a code is issued and compared when it is used: ten minutes.
constexpr std::int64_t kBindCodeLifeSeconds = 600;
constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";

std::int64_t now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

void sendJson(httplib::Response& res, const json& body) {
    res.set_content(body.dump(), kJsonType);
}

// "cmd" is 0 for success and 1 for a refusal. The HTTP status is left alone, so a refusal still
// goes out as 200 and the client has to look at "cmd".
void sendEnvelope(httplib::Response& res, int cmd, const std::string& content) {
    sendJson(res, json{{"cmd", cmd}, {"content", content}});
}

// The day and month names come from fixed tables because HTTP dates are English whatever the
// locale. gmtime_r fills a local struct, so workers can format dates at the same time. Example: 0
// gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string httpDate(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday],
                  tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                  tm.tm_sec);
    return buf;
}

// Sets "Last-Modified"; answers 304 and returns true when the request's
// "If-Modified-Since" names the same time.
bool notModified(const httplib::Request& req, httplib::Response& res, std::int64_t modified) {
    const std::string stamp = httpDate(modified);
    res.set_header("Last-Modified", stamp);
    // Compared as text, not as a time: the client must send back the exact stamp it was given, and
    // a later date does not count as a match.
    if (req.has_header("If-Modified-Since") && req.get_header_value("If-Modified-Since") == stamp) {
        res.status = 304;
        return true;
    }
    return false;
}

// Missing, empty and "0" mean off; other text, even "false", means on.
bool isTrueFlag(const std::optional<std::string>& v) {
    return v && !v->empty() && *v != "0";
}

// Strict Base64 to bytes; no value when the text is no Base64.
std::optional<std::string> decodeBase64(const std::string& text) {
    // Without the abort option Qt skips illegal characters and decodes the rest. Empty text
    // decodes successfully to no bytes, so a caller that needs content must test for that itself.
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return result.decoded.toStdString();
}

// The limit counts bytes, not characters: 21 Chinese characters of three UTF-8 bytes each make 63
// and fit, 22 make 66 and do not. The unsigned loop variable keeps UTF-8 bytes from turning
// negative and being taken for control characters.
bool plausibleName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// A name the client can send as it is in a form body: none of "&", "=", "#", "%", "?",
// white space or control characters (a name holding one could never log in).
bool formSafeName(const std::string& name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x80) {
            if (c <= 0x20 || c == 0x7f || std::strchr("&=#%?", c) != nullptr) return false;
            ++i;
            continue;
        }
        // One UTF-8 sequence: its code point against the wide spaces, controls and marks.
        const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        if (i + std::size_t(length) > name.size()) return false;
        char32_t cp = c & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
        for (int k = 1; k < length; ++k)
            cp = cp << 6 | (static_cast<unsigned char>(name[i + k]) & 0x3f);
        if ((cp >= 0x80 && cp <= 0xa0) || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200f) ||
            (cp >= 0x2028 && cp <= 0x202f) || (cp >= 0x205f && cp <= 0x206f) || cp == 0x3000 ||
            cp == 0xfeff)
            return false;
        i += std::size_t(length);
    }
    return true;
}

bool plausiblePhone(const std::string& phone) {
    if (phone.size() < 5 || phone.size() > 20) return false;
    // Unsigned, because isdigit is undefined for negative values other than EOF.
    for (unsigned char c : phone)
        if (!std::isdigit(c) && c != '+') return false;
    return true;
}

// Built as text so that leading zeros survive: the digits 0, 0, 4, 2, 1, 7 give "004217", not
// 4217.
std::string randomCode() {
    std::random_device rd;
    std::uniform_int_distribution<int> digit(0, 9);
    std::string code;
    for (int i = 0; i < 6; ++i) code.push_back(static_cast<char>('0' + digit(rd)));
    return code;
}

}  // namespace

// Members are initialised in the order the class declares them, so m_faultsLeft can read m_config
// after the move into it. The front holds on to the server made just before it; being declared
// later, it is also destroyed first.
HttpApi::HttpApi(AccountStore& store, HttpApiConfig config)
    : m_store(store),
      m_config(std::move(config)),
      m_server(std::make_unique<httplib::Server>()),
      m_startTime(now()),
      m_voipHost("127.0.0.1"),
      m_voipPort(BuildConfig::kVoipPort),
      m_faultsLeft(m_config.faultCount) {
    m_front = std::make_unique<HttpFront>(*m_server, m_config.front);
    routes();
}

// Defined here because the header only forward-declares httplib::Server, and unique_ptr needs the
// complete type to delete it.
HttpApi::~HttpApi() = default;

bool HttpApi::bind(const std::string& host, int port) {
    m_host = host;
    if (!m_front->bind(host, port)) return false;
    // Asked of the front rather than copied from the argument, since port 0 lets the system
    // choose. On failure m_port keeps its old value.
    m_port = m_front->port();
    return true;
}

void HttpApi::setVoipAddress(const std::string& host, int port) {
    // May run while logins are being served; the lock keeps a login from pairing the new host with
    // the old port.
    std::lock_guard lock(m_mutex);
    m_voipHost = host;
    m_voipPort = port;
}

bool HttpApi::run() {
    return m_front->run();
}

void HttpApi::stop() {
    {
        // The flag changes under the mutex so that a request in hang() cannot test it, miss the
        // notification and then sleep its full time. Held requests are woken before the front is
        // told to stop.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_front->stop();
}

// The configuration does not change after construction, so the kind is compared without the lock.
// The test and the decrement share one lock, so two workers cannot both take the last fault. With
// faultCount 2, the first two calls for the configured kind return true and the third false; with
// 0 the counter is never touched.
bool HttpApi::takeFault(HttpApiConfig::Fault kind) {
    if (m_config.fault != kind) return false;
    std::lock_guard lock(m_mutex);
    if (m_config.faultCount == 0) return true;
    if (m_faultsLeft <= 0) return false;
    --m_faultsLeft;
    return true;
}

void HttpApi::hang() {
    std::unique_lock lock(m_mutex);
    // The wait releases the mutex, so other requests go on meanwhile. The predicate ignores
    // spurious wake-ups and returns at once if stop() has already run.
    m_stopped.wait_for(lock, std::chrono::seconds(m_config.hangSeconds),
                       [this] { return m_stopping; });
}

void HttpApi::routes() {
    httplib::Server& s = *m_server;
    s.set_payload_max_length(kMaxBodyBytes);
    s.set_read_timeout(10, 0);
    s.set_write_timeout(10, 0);
    s.set_keep_alive_timeout(5);
    // One request a connection: a worker never waits on a client for a further request.
    s.set_keep_alive_max_count(1);
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        // The path only: queries and bodies may carry signatures or passwords.
        diagLogf("http: %s %s %d", req.method.c_str(), req.path.c_str(), res.status);
        HttpFront::replied(res.get_header_value("Connection") == "close");
    });
    // Before the body is read, and the body is left unread: the library would inflate a
    // compressed body, and gather a chunked one, in full with no size limit. No client of
    // this service compresses or chunks: a body comes with its Content-Length.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.has_header("Content-Encoding")) {
            res.status = 415;
            res.set_content("compressed bodies are not accepted", "text/plain");
        } else if (req.has_header("Transfer-Encoding")) {
            res.status = 411;
            res.set_content("chunked bodies are not accepted: send a Content-Length", "text/plain");
        } else {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // The refused body is still unread on the connection and would otherwise be parsed as the
        // next request. The logger also reads this header to tell the front that the connection
        // closes.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    s.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            res.status = 500;
            res.set_content("internal error", "text/plain");
        });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Runs for error statuses; a body set by a handler, such as "token rejected", is kept. An
        // unknown path gets "error 404".
        if (res.body.empty()) res.set_content("error " + std::to_string(res.status), "text/plain");
    });

    using Req = const httplib::Request&;
    using Res = httplib::Response&;
    using Member = void (HttpApi::*)(Req, Res);
    // Every API request: the request is in (no time bound while it is served), then
    // the configured fault, if any, then the handler.
    auto api = [this](Member handler) {
        // The member pointer is captured by value because the returned lambda outlives this call
        // to routes().
        return [this, handler](Req q, Res r) {
            HttpFront::requestReceived();
            // Remembered, because a held request must still answer 500 afterwards, and takeFault()
            // would not say so a second time: it matches only the configured kind and has already
            // counted this request.
            const bool hung = takeFault(HttpApiConfig::Fault::Hang);
            if (hung) hang();
            if (hung || takeFault(HttpApiConfig::Fault::Status500)) {
                r.status = 500;
                r.set_content("internal error", "text/plain");
                return;
            }
            (this->*handler)(q, r);
        };
    };
    s.Post("/api/login.php", api(&HttpApi::login));
    s.Post("/user/register.php", api(&HttpApi::registerAccount));
    s.Post("/user/findpasswd.php", api(&HttpApi::findPassword));
    s.Get("/user/regad.php", api(&HttpApi::bulletin));
    s.Get("/user/getmoney.php", api(&HttpApi::money));
    s.Post("/user/getmoney.php", api(&HttpApi::money));
    s.Post("/user/editbindinfo.php", api(&HttpApi::editBindInfo));
    s.Post("/pay/opendisplay.php", api(&HttpApi::openDisplay));
    s.Get("/user/checkuser.php", api(&HttpApi::checkUser));

    // The page routes below bypass the wrapper, so test faults do not touch them. Their
    // modification time is the start of the service, so a copy cached before a restart is fetched
    // again.
    s.Get("/api/webprotocol.php", [this](Req q, Res r) {
        if (notModified(q, r, m_startTime)) return;
        r.set_content(WebPages::agreementPage(), kHtmlType);
    });
    s.Get("/images/bulletin.png", [this](Req q, Res r) {
        if (notModified(q, r, m_startTime)) return;
        r.set_content(WebPages::bulletinImage(), "image/png");
    });
    s.Get("/site", [](Req, Res r) { r.set_redirect("/site/", 301); });
    s.Get(R"(/site/(|pay/|mobile/|download/))", [](Req q, Res r) {
        std::string page = q.matches[1];
        // The captured part without its slash names the page: "/site/pay/" gives "pay", and
        // "/site/" gives an empty name.
        if (!page.empty()) page.pop_back();
        r.set_content(WebPages::sitePage(page), kHtmlType);
    });
}

std::optional<Account> HttpApi::authorize(const httplib::Request& req, httplib::Response& res) {
    auto account = m_store.accountForToken(req.get_header_value("DUDEVUVEV-USERID"),
                                           req.get_header_value("DUDEVUVEV-TOKEN"));
    // The fault is taken only once the token has proved valid, so requests with a bad token do not
    // use up the count. On no value the reply is already filled in, and the caller must just
    // return.
    if (account && takeFault(HttpApiConfig::Fault::Token888)) account.reset();
    if (!account) {
        res.status = kTokenRejected;
        res.set_content("token rejected", "text/plain");
    }
    return account;
}

void HttpApi::login(const httplib::Request& req, httplib::Response& res) {
    FormBody form(req.body);
    auto user = form.value("user");
    auto upass = form.value("upass");
    if (!user || !upass || user->empty() || upass->empty()) {
        sendEnvelope(res, 1, "请求参数不完整");
        return;
    }
    auto password = decodeBase64(*upass);
    std::optional<Account> account;
    // A password that is not Base64 skips the store and gets the same reply as a wrong one.
    if (password) account = m_store.checkPassword(*user, *password);
    if (!account) {
        sendEnvelope(res, 1, "账号或密码错误");
        return;
    }
    const std::string token = m_store.issueToken(account->userId, m_config.tokenTtlSeconds);
    // An empty token is how the store reports that none could be issued.
    if (token.empty()) {
        sendEnvelope(res, 1, "登录失败，请稍后重试");
        return;
    }

    json reply{{"cmd", 0}, {"content", "登录成功"}, {"userid", account->userId}, {"token", token}};
    if (isTrueFlag(form.value("getshield"))) {
        reply["shield"] = {{"showhidden", 0},
                           {"showdomain", 1},
                           {"dialtips", "拨打国内电话请直接输入号码"},
                           {"authmethod", account->authMethod},
                           {"displayprice", "5元/月"}};
    }
    if (isTrueFlag(form.value("getdisplay"))) {
        reply["display"] = {{"bindphone", account->bindPhone},
                            {"opendisplay", account->openDisplay ? 1 : 0},
                            {"continue", 1}};
    }
    if (isTrueFlag(form.value("getinfo"))) {
        std::string host;
        int port;
        {
            // Host and port are copied together under the lock; the encryption then runs without
            // holding up other workers.
            std::lock_guard lock(m_mutex);
            host = m_voipHost;
            port = m_voipPort;
        }
        const QString ip = Public::teaEncryptPhoneNumberAndKey(
            QString::fromStdString(host), QString::fromUtf8(BuildConfig::kServerListKey));
        // An array holding one object, so the client reads a list: "ip" carries the encrypted
        // host, "port" a plain number.
        reply["server"] = json::array({{{"ip", ip.toStdString()}, {"port", port}}});
        reply["giveAppraise"] = "0";
    }
    sendJson(res, reply);
}

void HttpApi::registerAccount(const httplib::Request& req, httplib::Response& res) {
    FormBody form(req.body);
    auto udid = form.value("udid");
    auto imei = form.value("imei");
    auto user = form.value("user");
    auto upass = form.value("upass");
    auto sign = form.value("pwd");
    if (!udid || !imei || !user || !upass || !sign) {
        sendEnvelope(res, 1, "请求参数不完整");
        return;
    }
    const std::string expected =
        svc::md5Hex(*udid + *imei + *user + *upass + BuildConfig::kRegisterSalt);
    if (!svc::sameText(expected, *sign)) {
        sendEnvelope(res, 1, "签名错误");
        return;
    }
    auto password = decodeBase64(*upass);
    if (!plausibleName(*user) || !password || password->empty()) {
        sendEnvelope(res, 1, "账号或密码格式错误");
        return;
    }
    if (!formSafeName(*user)) {
        sendEnvelope(res, 1, "账号不能含有 & = # % ? 、空白或控制字符");
        return;
    }
    Account account;
    switch (m_store.createAccount(*user, *password, &account)) {
        case AccountStore::CreateResult::NameTaken:
            sendEnvelope(res, 1, "该账号已被注册");
            return;
        case AccountStore::CreateResult::Failed:
            sendEnvelope(res, 1, "注册失败，请稍后重试");
            return;
        case AccountStore::CreateResult::Created:
            break;
    }
    const std::string token = m_store.issueToken(account.userId, m_config.tokenTtlSeconds);
    sendJson(
        res,
        json{{"cmd", 0}, {"content", "注册成功"}, {"userid", account.userId}, {"token", token}});
}

void HttpApi::findPassword(const httplib::Request& req, httplib::Response& res) {
    FormBody form(req.body);
    auto name = form.value("username");
    if (!name || name->empty()) {
        sendEnvelope(res, 1, "请输入账号");
        return;
    }
    auto account = m_store.findByName(*name);
    if (!account) {
        sendEnvelope(res, 1, "该账号不存在");
        return;
    }
    // The success reply needs a bound phone, which editBindInfo() sets.
    if (account->bindPhone.empty()) {
        sendEnvelope(res, 1, "该账号未绑定手机，请联系客服");
        return;
    }
    sendEnvelope(res, 0, "密码已发送到您绑定的手机，请注意查收");
}

void HttpApi::bulletin(const httplib::Request& req, httplib::Response& res) {
    FormBody query(rawQuery(req.target));
    // The version is part of the digest, so client and service must agree on kVersion or the
    // bulletin is refused.
    const std::string expected =
        svc::md5Hex(std::string("iphone") + BuildConfig::kBulletinSalt + BuildConfig::kVersion);
    auto sign = query.value("sign");
    if (!sign || !svc::sameText(expected, *sign)) {
        sendEnvelope(res, 1, "签名错误");
        return;
    }
    std::string host = m_host;
    if (host == "0.0.0.0" || host == "::") host = "127.0.0.1";
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    sendEnvelope(res, 0, "http://" + host + ":" + std::to_string(m_port) + "/images/bulletin.png");
}

void HttpApi::money(const httplib::Request& req, httplib::Response& res) {
    auto account = authorize(req, res);
    if (!account) return;
    // Follows authorize() because the time belongs to the account. A 304 carries no balance: the
    // client goes on showing the one it has.
    if (notModified(req, res, account->moneyModified)) return;
    sendJson(res, json{{"cmd", 0},
                       {"content", "查询成功"},
                       {"basicmoney", AccountStore::formatMoney(account->balanceCents)}});
}

// Binding takes two requests: "send" stores a code for the user and phone, "edit" presents it with
// the same phone. Both need a valid token and a plausible number.
void HttpApi::editBindInfo(const httplib::Request& req, httplib::Response& res) {
    auto account = authorize(req, res);
    if (!account) return;
    FormBody form(req.body);
    auto phone = form.value("phone");
    auto cmd = form.value("cmd");
    if (!phone || !cmd || !plausiblePhone(*phone)) {
        sendEnvelope(res, 1, "请输入正确的手机号码");
        return;
    }
    if (*cmd == "send") {
        auto mode = form.value("codemode");
        if (!mode || (*mode != "sms" && *mode != "voice")) {
            sendEnvelope(res, 1, "验证方式错误");
            return;
        }
        const std::string code = m_config.fixedBindCode ? *m_config.fixedBindCode : randomCode();
        {
            std::lock_guard lock(m_mutex);
            // One entry a user: another "send" replaces the phone, code and expiry, so the earlier
            // code stops working. A code issued at 1000 expires at 1600: it is accepted at 1599
            // and refused at 1600.
            m_pendingBinds[account->userId] = {*phone, code, now() + kBindCodeLifeSeconds};
        }
        // This stand-in has no telephone network: the code goes to its console.
        diagLogf("bind: verification code for user %s by %s: %s", account->userId.c_str(),
                 mode->c_str(), code.c_str());
        sendEnvelope(res, 0,
                     *mode == "voice" ? "验证码将通过语音电话告知，请注意接听"
                                      : "验证码已通过短信发送，请注意查收");
        return;
    }
    if (*cmd == "edit") {
        auto code = form.value("code");
        bool match = false;
        {
            // Matching and erasing share one lock, so two simultaneous requests cannot both use a
            // code. A failed match keeps the entry.
            std::lock_guard lock(m_mutex);
            auto it = m_pendingBinds.find(account->userId);
            if (it != m_pendingBinds.end() && code && it->second.phone == *phone &&
                it->second.expiry > now() && svc::sameText(it->second.code, *code)) {
                match = true;
                m_pendingBinds.erase(it);
            }
        }
        if (!match) {
            sendEnvelope(res, 1, "验证码错误");
            return;
        }
        // The store is called after the lock is released. The code is already spent, so if this
        // write fails the user has to request a new one.
        if (!m_store.setBindPhone(account->userId, *phone)) {
            sendEnvelope(res, 1, "绑定失败，请稍后重试");
            return;
        }
        sendEnvelope(res, 0, "绑定成功");
        return;
    }
    sendEnvelope(res, 1, "未知操作");
}

void HttpApi::openDisplay(const httplib::Request& req, httplib::Response& res) {
    auto account = authorize(req, res);
    if (!account) return;
    FormBody form(req.body);
    // Comparing optionals also covers a missing field: no value is unequal to "open".
    if (form.value("act") != std::optional<std::string>("open")) {
        sendEnvelope(res, 1, "未知操作");
        return;
    }
    // Opening depends on an earlier successful bind through editBindInfo().
    if (account->bindPhone.empty()) {
        sendEnvelope(res, 1, "请先绑定手机号码");
        return;
    }
    if (!m_store.setOpenDisplay(account->userId, true)) {
        sendEnvelope(res, 1, "开通失败，请稍后重试");
        return;
    }
    sendEnvelope(res, 0, "来电显示已开通");
}

void HttpApi::checkUser(const httplib::Request& req, httplib::Response& res) {
    FormBody query(rawQuery(req.target));
    auto user = query.value("user");
    auto stamp = query.value("stemp");
    auto sign = query.value("pwd");
    // The presence tests come first because the digest dereferences all three values. A failure
    // here is a plain 403, not a JSON reply.
    if (!user || !stamp || !sign ||
        !svc::sameText(svc::md5Hex(*user + *stamp + BuildConfig::kCheckUserSalt), *sign)) {
        res.status = 403;
        res.set_content("bad signature", "text/plain");
        return;
    }
    // Finding the account is the refusal here: "cmd" 0 means that the name is free.
    if (m_store.findByName(*user))
        sendEnvelope(res, 1, "该账号已被注册");
    else
        sendEnvelope(res, 0, "该账号可以注册");
}
