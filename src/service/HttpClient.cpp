#include "HttpClient.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "AddressRace.h"
#include "Log.h"
#include "Redirect.h"

namespace WebAPI {
namespace {

// Written by httpPerform and read by lastFailure on the same thread, so it needs no lock.
thread_local std::string t_lastFailure;

constexpr const char* kBadAddress = "URL using bad/illegal format or missing URL";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "Connection refused" becomes "connection refused"; a text that begins with an acronym
// ("SSL handshake failed") keeps it.
std::string lowerFirst(std::string s) {
    const auto upper = [&](std::size_t i) {
        return i < s.size() && std::isupper(static_cast<unsigned char>(s[i]));
    };
    if (upper(0) && !upper(1))
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// --- the address ----------------------------------------------------------------------

struct Address {
    std::string scheme;  // lower case
    std::string host;    // without the brackets of an IPv6 literal
    bool literalV6 = false;
    int port = 0;
    std::string target;  // path and query, at least "/"
    std::string peer;    // "host:port" for messages ("[::1]:8080"); the URL when unparsed
    std::string why;     // why it cannot be used; empty when it can
};

Address parseUrl(const std::string& url) {
    Address a;
    a.peer = url;
    const auto bad = [&](const char* why) {
        a.why = why;
        return a;
    };
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return bad(kBadAddress);
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return bad(kBadAddress);
    a.scheme = lower(url.substr(0, sep));
    if (a.scheme != "http" && a.scheme != "https") return bad("unsupported protocol");
    const std::size_t start = sep + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const std::string authority = url.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return bad(kBadAddress);

    std::string port;
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return bad(kBadAddress);
        a.host = authority.substr(1, close - 1);
        a.literalV6 = true;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return bad(kBadAddress);
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) return bad(kBadAddress);
    a.port = a.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return bad(kBadAddress);
        a.port = std::stoi(port);
        if (a.port <= 0 || a.port > 65535) return bad(kBadAddress);
    }
    std::string target = url.substr(end);
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;
    a.target = target;
    a.peer = (a.literalV6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
    return a;
}

// Header lines to send: a value with a line break would start a header of its own, so
// such a header is left out, and so is a name that is no plain token.
bool sendable(const std::string& name, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        diagLogf("http: header %s left out: it holds a line break", name.c_str());
        return false;
    }
    if (name.empty() || name.find_first_of(std::string(":\r\n \t\0", 6)) != std::string::npos) {
        diagLogf("http: header %s left out: its name is no token", name.c_str());
        return false;
    }
    return true;
}

// --- trust ----------------------------------------------------------------------------

// The certificates https trusts: the system's store, and those of the extra file.
class Trust {
  public:
    void setFile(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_file = path;
        m_loaded = false;
    }

    // The TLS settings of a request; false with `why` when the extra file is unusable.
    bool configuration(QSslConfiguration& out, std::string& why) {
        std::lock_guard lock(m_mutex);
        if (!m_loaded) load();
        if (!m_error.empty()) {
            why = m_error;
            return false;
        }
        out = m_configuration;
        return true;
    }

  private:
    void load() {
        m_loaded = true;
        m_error.clear();
        m_configuration = QSslConfiguration::defaultConfiguration();
        m_configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        std::string file = m_file;
        if (file.empty()) {
            const char* env = std::getenv("NETPHONE_CA_FILE");
            file = env ? env : "";
        }
        if (file.empty()) return;  // the system's store alone, loaded when first needed
        QFile in(QString::fromStdString(file));
        if (!in.open(QIODevice::ReadOnly)) {
            m_error = "cannot read the certificate file " + file + " (" +
                      lowerFirst(in.errorString().toStdString()) + ")";
            return;
        }
        const QList<QSslCertificate> extra = QSslCertificate::fromData(in.read(1 << 20));
        if (extra.isEmpty()) {
            m_error = "the certificate file " + file + " holds no certificate";
            return;
        }
        m_configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }

    std::mutex m_mutex;
    std::string m_file;
    bool m_loaded = false;
    std::string m_error;
    QSslConfiguration m_configuration;
};

Trust& trust() {
    static Trust* t = new Trust;  // used until the process ends
    return *t;
}

// --- one request ----------------------------------------------------------------------

// The calling thread's manager, made on its first request and deleted with the thread.
QNetworkAccessManager& manager() {
    static std::once_flag proxies;
    std::call_once(proxies, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
    static QThreadStorage<QNetworkAccessManager*> perThread;
    if (!perThread.hasLocalData()) {
        auto* nam = new QNetworkAccessManager;
        nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        perThread.setLocalData(nam);
    }
    return *perThread.localData();
}

// HTTP statuses that Qt reports as errors of their own are replies all the same.
bool isStatusError(QNetworkReply::NetworkError e) {
    const int code = static_cast<int>(e);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           e == QNetworkReply::ProtocolInvalidOperationError ||
           e == QNetworkReply::ProxyAuthenticationRequiredError;
}

// How a request ended without a usable reply.
enum class Ending { Reply, Timeout, TooLarge, Malformed };

struct Outcome {
    Ending ending = Ending::Reply;
    bool gotHead = false;
    QList<QSslError> sslErrors;
    std::string body;
};

std::string describe(const QNetworkReply& reply, const Outcome& o, const HttpRequest& request,
                     const Address& address) {
    const std::string& peer = address.peer;
    const std::string qt = lowerFirst(reply.errorString().toStdString());
    switch (o.ending) {
        case Ending::Timeout:
            return "no reply from " + peer + " within " + std::to_string(request.timeoutSeconds) +
                   " s";
        case Ending::TooLarge:
            return "the reply from " + peer + " is larger than 4 MiB";
        case Ending::Malformed:
            return "the request to " + peer + " failed (malformed reply)";
        case Ending::Reply:
            break;
    }
    switch (reply.error()) {
        case QNetworkReply::HostNotFoundError:
            return "cannot resolve the host of " + peer;
        case QNetworkReply::ConnectionRefusedError:
            return "cannot connect to " + peer + " (connection refused)";
        case QNetworkReply::TimeoutError:
            return "no reply from " + peer + " within " + std::to_string(request.timeoutSeconds) +
                   " s";
        case QNetworkReply::RemoteHostClosedError:
            return o.gotHead ? "the request to " + peer + " failed (the reply ended early)"
                             : peer + " closed the connection without a reply";
        case QNetworkReply::ProtocolFailure:
            return "the request to " + peer + " failed (malformed reply)";
        case QNetworkReply::SslHandshakeFailedError: {
            if (o.sslErrors.isEmpty())
                return "the TLS handshake with " + peer + " failed (" + qt + ")";
            std::string why;
            for (const QSslError& e : o.sslErrors) {
                if (!why.empty()) why += "; ";
                why += lowerFirst(e.errorString().toStdString());
            }
            return "the service's certificate could not be verified: " + why;
        }
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ProxyTimeoutError:
            return "cannot reach " + peer + " through the proxy (" + qt + ")";
        default:
            return "the request to " + peer + " failed (" + qt + ")";
    }
}

// Where a request goes when its host has several addresses and one was raced: that
// address, with the host's name kept for the Host header and the certificate's check.
struct Aim {
    enum class Kind { ByName, AtAddress, TimedOut };
    Kind kind = Kind::ByName;
    QHostAddress address;
};

// A host named (not an address), reached without a proxy, with addresses that the network
// stack would try one after another: the first that takes a connection.
Aim aimAt(const HttpRequest& request, const Address& address, const QDeadlineTimer& deadline) {
    const QString host = QString::fromStdString(address.host);
    if (address.literalV6 || !QHostAddress(host).isNull()) return {};
    const QUrl url(QString::fromStdString(request.url), QUrl::TolerantMode);
    const QList<QNetworkProxy> proxies =
        QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy) return {};
    const auto left = [&] {
        return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    };
    const Lookup lookup = lookUp(host, left());
    if (lookup.timedOut) return {Aim::Kind::TimedOut, {}};
    if (!worthRacing(lookup.addresses)) return {};
    const RaceResult race =
        firstReachable(lookup.addresses, static_cast<quint16>(address.port), left());
    switch (race.kind) {
        case RaceResult::Kind::Won:
            // An address with a zone ("fe80::1%eth0") has no form in a URL.
            if (!race.address.scopeId().isEmpty()) return {};
            diagLogf("http: %s reached at %s", address.peer.c_str(),
                     race.address.toString().toStdString().c_str());
            return {Aim::Kind::AtAddress, race.address};
        case RaceResult::Kind::TimedOut:
            return {Aim::Kind::TimedOut, {}};
        case RaceResult::Kind::AllFailed:
            break;  // the network stack tries again and tells why
    }
    return {};
}

QNetworkRequest qtRequest(const HttpRequest& request, const QSslConfiguration* tls,
                          const Aim& aim) {
    QUrl url(QString::fromStdString(request.url), QUrl::TolerantMode);
    QNetworkRequest r;
    if (aim.kind == Aim::Kind::AtAddress) {
        // The Host line the network stack would have made of the name, in its place.
        QByteArray hostLine = QUrl::toAce(url.host());
        if (url.port() != -1) hostLine += ':' + QByteArray::number(url.port());
        r.setRawHeader("Host", hostLine);
        r.setPeerVerifyName(url.host());
        url.setHost(aim.address.toString());
    }
    r.setUrl(url);
    const bool post = request.method == "POST";
    bool contentType = false, accept = false;
    for (const auto& [name, value] : request.headers) {
        if (!sendable(name, value)) continue;
        const std::string low = lower(name);
        if (low == "content-length") continue;
        contentType = contentType || low == "content-type";
        accept = accept || low == "accept";
        r.setRawHeader(QByteArray::fromStdString(name),
                       QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    }
    if (post && !contentType) r.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    if (!accept) r.setRawHeader("Accept", "*/*");
    // No compressed reply asked for, one request per connection.
    r.setRawHeader("Accept-Encoding", "identity");
    r.setRawHeader("Connection", "close");
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed by httpPerform, each hop a request of its own.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (tls) r.setSslConfiguration(*tls);
    return r;
}

std::size_t headBytes(const QNetworkReply& reply) {
    // The status line is not kept; "HTTP/1.1 200 " and a reason are counted as 32 bytes.
    std::size_t n = 32;
    for (const auto& [name, value] : reply.rawHeaderPairs())
        n += static_cast<std::size_t>(name.size() + value.size()) + 4;
    return n;
}

// One request, no redirect followed, ending by `deadline`.
HttpResponse perform(const HttpRequest& request, const Address& address,
                     const QDeadlineTimer& deadline) {
    // Made only for https: even an empty TLS configuration loads the TLS library, some
    // megabytes that a plain request does without.
    std::optional<QSslConfiguration> tls;
    const bool https = address.scheme == "https";
    if (https) {
        std::string why;
        tls.emplace();
        if (!trust().configuration(*tls, why)) {
            t_lastFailure = "the service's certificate could not be verified: " + why;
            diagLogf("http: %s", why.c_str());
            return HttpResponse{};
        }
    }
    QNetworkAccessManager& nam = manager();
    const Aim aim = aimAt(request, address, deadline);
    if (aim.kind == Aim::Kind::TimedOut) {
        t_lastFailure = "no reply from " + address.peer + " within " +
                        std::to_string(request.timeoutSeconds) + " s";
        diagLogf("http: transfer failed: %s", t_lastFailure.c_str());
        return HttpResponse{};
    }
    const QNetworkRequest qreq = qtRequest(request, tls ? &*tls : nullptr, aim);
    QNetworkReply* reply =
        request.method == "POST"
            ? nam.post(qreq,
                       QByteArray(request.body.data(), static_cast<qsizetype>(request.body.size())))
            : nam.get(qreq);

    Outcome o;
    QEventLoop loop;
    const auto stop = [&](Ending why) {
        if (o.ending != Ending::Reply) return;
        o.ending = why;
        if (!reply->isFinished()) reply->abort();
    };
    // A head past its bound, or a length that is no plain number (a field given twice
    // arrives as "2, 3"), ends the request.
    const auto checkHead = [&] {
        const QByteArray length = reply->rawHeader("Content-Length").trimmed();
        bool plain = true;
        for (char c : length) plain = plain && c >= '0' && c <= '9';
        if (headBytes(*reply) > kMaxHeadBytes || !plain || length.size() > 18)
            stop(Ending::Malformed);
        else if (!length.isEmpty() && length.toULongLong() > kMaxReplyBytes)
            stop(Ending::TooLarge);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
        o.gotHead = true;
        checkHead();
    });
    const auto take = [&] {
        if (o.ending != Ending::Reply) return;
        const QByteArray chunk = reply->readAll();
        if (o.body.size() + static_cast<std::size_t>(chunk.size()) > kMaxReplyBytes)
            stop(Ending::TooLarge);
        else
            o.body.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::sslErrors, &loop,
                     [&](const QList<QSslError>& errors) { o.sslErrors = errors; });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { stop(Ending::Timeout); });
    timer.start(std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished()) reply->abort();
    if (o.gotHead) checkHead();
    take();

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The network stack takes any number as the status; only three digits make one.
    if (status.isValid() && (status.toInt() < 100 || status.toInt() > 999) &&
        o.ending == Ending::Reply)
        o.ending = Ending::Malformed;
    const QNetworkReply::NetworkError error = reply->error();
    if (o.ending == Ending::Reply && status.isValid() &&
        (error == QNetworkReply::NoError || isStatusError(error))) {
        response.status = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs())
            response.headers[lower(name.toStdString())] = value.trimmed().toStdString();
        response.body = std::move(o.body);
    } else {
        t_lastFailure = describe(*reply, o, request, address);
        if (o.ending == Ending::TooLarge)
            diagLog("http: reply larger than 4 MiB refused");
        else
            diagLogf("http: transfer failed: %s", t_lastFailure.c_str());
    }
    delete reply;
    return response;
}

// A program without an application object (a tool, a test) gets one on its first request
// on the main thread; it lives until the process ends.
bool makeApplication() {
    if (gettid() != getpid()) return false;
    static int argc = 1;
    static char name[] = "netphone";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    return true;
}

}  // namespace

std::string lastFailure() {
    return t_lastFailure;
}

void setLastFailure(std::string why) {
    t_lastFailure = std::move(why);
}

void setCaFile(const std::string& path) {
    trust().setFile(path);
}

HttpResponse httpPerform(const HttpRequest& request) {
    t_lastFailure.clear();
    const Address address = parseUrl(request.url);
    if (!address.why.empty()) {
        t_lastFailure = "cannot use the address " + request.url + " (" + address.why + ")";
        diagLogf("http: transfer failed: %s", address.why.c_str());
        return HttpResponse{};
    }
    if (!QCoreApplication::instance() && !makeApplication()) {
        t_lastFailure = "the request to " + address.peer + " failed (no application object)";
        diagLog("http: no QCoreApplication: no request can be made off the main thread");
        return HttpResponse{};
    }
    const long seconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : 24L * 3600;
    const QDeadlineTimer deadline(std::chrono::seconds{seconds});
    HttpRequest hop = request;
    Address at = address;
    for (int followed = 0;; ++followed) {
        HttpResponse response = perform(hop, at, deadline);
        const std::string location = response.header("location");
        if (request.maxRedirects <= 0 || !isRedirect(response.status) || location.empty()) {
            if (response.status >= 300 && response.status != 304)
                t_lastFailure =
                    at.peer + " answered HTTP status " + std::to_string(response.status);
            return response;
        }
        std::string why = "too many redirects";
        const std::optional<std::string> next = followed < request.maxRedirects
                                                    ? redirectTarget(hop.url, location, &why)
                                                    : std::nullopt;
        if (next) {
            at = parseUrl(*next);
            if (!at.why.empty()) why = at.why;
        }
        if (!next || !at.why.empty()) {
            t_lastFailure = "the request to " + address.peer + " failed (" + why + ")";
            diagLogf("http: transfer failed: %s", t_lastFailure.c_str());
            return HttpResponse{};
        }
        hop.url = *next;
        // As browsers do: a 303, or a 301 or 302 after a POST, goes on as a GET.
        if (response.status == 303 ||
            ((response.status == 301 || response.status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body.clear();
        }
        diagLogf("http: redirected to %s", at.peer.c_str());
    }
}

}  // namespace WebAPI
