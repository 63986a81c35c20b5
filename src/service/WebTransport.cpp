// The transport layers: basic, authorized, Return, Process and cached requests.
#include <QStringDecoder>
#include <chrono>
#include <thread>

#include "HttpClient.h"
#include "Log.h"
#include "Public.h"
#include "ReplyJson.h"
#include "ServiceSettings.h"
#include "ServiceTimings.h"
#include "WebAPI.h"
#include "WebInternal.h"

namespace WebAPI {

// Its "cmd" is 0, the same value a successful reply carries, so callers have to test the integer
// result before they read the text.
const char* const kFallbackReply = "{\"content\":\"网络错误,请重试\",\"cmd\":0}";

namespace {

constexpr int kHttpOk = 200;
constexpr int kHttpNotModified = 304;
// Outside the standard status classes; httpPerform hands it on like any other status of a
// completed transfer.
constexpr int kHttpTokenRejected = 888;

enum class Method { Get, Post };

QString fallbackReply() {
    return QString::fromUtf8(kFallbackReply);
}

// The path still includes the query, so requests with different parameters have separate entries.
// Authorized and conditional requests write the same entry.
QString lastStringKey(const QString& path) {
    return path + QStringLiteral("_lastString");
}

// User "42" and path "/a" give "42_/a_lastModify"; an absent id is written as "(null)".
QString lastModifyKey(const QString& userId, const QString& path) {
    return (userId.isNull() ? QStringLiteral("(null)") : userId) + u'_' + path +
           QStringLiteral("_lastModify");
}

// The header lines go out in the order they are added: the token headers of an
// authorized request come before "User-Agent", those of a cached one after it.
HttpRequest bareRequest(Method method, const QString& url, const QString& body) {
    HttpRequest req;
    req.timeoutSeconds = serviceTimings().requestTimeoutSeconds;
    req.method = method == Method::Post ? "POST" : "GET";
    req.url = url.toStdString();
    if (method == Method::Post) req.body = body.toStdString();
    return req;
}

void addUserAgent(HttpRequest& req) {
    req.headers.emplace_back("User-Agent", Public::UserAgentString().toStdString());
}

void addContentType(HttpRequest& req) {
    if (req.method == "POST")
        req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
}

HttpRequest baseRequest(Method method, const QString& url, const QString& body) {
    HttpRequest req = bareRequest(method, url, body);
    addUserAgent(req);
    addContentType(req);
    return req;
}

// An absent value leaves its header out; the empty text is sent as an empty header
// (before a login both are empty texts). A value holding a line break is left out by
// the HTTP client.
void addTokenHeaders(HttpRequest& req) {
    // Read anew for each request, so the second try after a login carries the new token.
    QString token = settings::authorizeToken();
    QString userId = settings::authorizeUserId();
    if (!token.isNull()) req.headers.emplace_back("DUDEVUVEV-TOKEN", token.toStdString());
    if (!userId.isNull()) req.headers.emplace_back("DUDEVUVEV-USERID", userId.toStdString());
}

// Every request of this file passes through here and leaves one log line, without the query;
// status 0 means that no usable reply arrived.
HttpResponse send(const HttpRequest& req, const QString& url) {
    HttpResponse resp = httpPerform(req);
    diagLogf("http: %s %s -> %ld", req.method.c_str(), detail::pathForLog(url).constData(),
             resp.status);
    return resp;
}

// The body of a 200 reply as text; null, with the cause noted, when it is not UTF-8.
QString replyText(const HttpResponse& resp) {
    QString text = detail::utf8Text(resp.body);
    if (text.isNull()) setLastFailure("the reply is not UTF-8 text");
    return text;
}

int authorizeMethod(Method method, const QString& url, QString& reply, const QString& body) {
    const QString path = detail::requestPath(url);
    HttpRequest req = bareRequest(method, url, body);
    addTokenHeaders(req);
    addUserAgent(req);
    addContentType(req);
    HttpResponse resp = send(req, url);
    if (resp.status == kHttpOk) {
        QString text = replyText(resp);
        if (text.isEmpty()) return kMethodFailure;
        reply = text;
        settings::storeCachedText(lastStringKey(path), text);
        return kMethodSuccess;
    }
    if (resp.status == kHttpTokenRejected) return kMethodTokenRejected;
    reply = fallbackReply();
    return kMethodFailure;
}

int cachedMethod(Method method, const QString& url, QString& reply, const QString& body) {
    const QString path = detail::requestPath(url);
    const QString modifyKey = lastModifyKey(settings::authorizeUserId(), path);
    QString lastModified = settings::cachedText(modifyKey);

    HttpRequest req = bareRequest(method, url, body);
    addUserAgent(req);
    addTokenHeaders(req);
    req.headers.emplace_back("If-Modified-Since", lastModified.toStdString());
    addContentType(req);
    HttpResponse resp = send(req, url);

    if (resp.status == kHttpOk) {
        QString modified = QString::fromUtf8(resp.header("last-modified"));
        if (modified.isEmpty()) return kMethodFailure;
        settings::storeCachedText(modifyKey, modified);
        QString text = detail::utf8Text(resp.body);
        if (text.isEmpty()) return kMethodFailure;
        settings::storeCachedText(lastStringKey(path), text);
        reply = text;
        return kMethodSuccess;
    }
    if (resp.status == kHttpTokenRejected) return kMethodTokenRejected;
    if (resp.status == kHttpNotModified) {
        QString cached = settings::cachedText(lastStringKey(path));
        if (!cached.isEmpty()) reply = cached;
        return method == Method::Get ? kMethodSuccess : kMethodNotModified;
    }
    reply = fallbackReply();
    return kMethodFailure;
}

// The silent re-login after a rejected token; its outcome is not looked at.
void loginAgain() {
    // Takes the login's reply, so that it never ends up in the reply of the request being
    // repeated.
    QString scratch;
    loginProcess(settings::userName(), settings::password(), 0, 0, 0, scratch);
}

template <typename Fn>
int withRelogin(Fn&& method) {
    // Runs the method once and logs in after a rejection, but does not repeat the request. The
    // result stays kMethodTokenRejected, which tells twoTries that a second try is worthwhile.
    int result = method();
    if (result == kMethodTokenRejected) loginAgain();
    return result;
}

template <typename Fn>
int twoTries(Fn&& returnLayer) {
    // returnLayer has already logged in when it reports a rejected token, so the second try can
    // follow directly. Results 2 then 1 give 1; 2 then 2 give 0, after another login. Any other
    // first result, kMethodNotModified of a cached POST included, ends as 0 without a second try.
    int result = returnLayer();
    if (result == kMethodSuccess) return 1;
    if (result == kMethodTokenRejected) return returnLayer() == kMethodSuccess ? 1 : 0;
    return 0;
}

}  // namespace

namespace detail {

QString requestPath(const QString& url) {
    QString domain = settings::currentDomain();
    QString path = url;
    // With no domain set, the whole URL serves as the path, and so as part of the cache keys.
    if (!domain.isEmpty()) path.remove(domain);
    return path;
}

QByteArray pathForLog(const QString& url) {
    QString path = requestPath(url);
    // "/user/checkuser.php?user=5" is logged as "/user/checkuser.php".
    qsizetype q = path.indexOf(u'?');
    if (q >= 0) path.truncate(q);
    return path.toUtf8();
}

QString utf8Text(const std::string& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of holding it
    // back for a following piece.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return QString();
    // Null is kept for undecodable bytes, so callers can tell an empty body from a bad one.
    if (text.isNull()) return QString(QStringLiteral(""));
    return text;
}

}  // namespace detail

QString httpBasicGetMethod(const QString& url) {
    HttpResponse resp = send(baseRequest(Method::Get, url, QString()), url);
    if (resp.status != kHttpOk) return QString();
    return replyText(resp);
}

QString httpBasicPostMethod(const QString& url, const QString& body) {
    HttpResponse resp = send(baseRequest(Method::Post, url, body), url);
    if (resp.status != kHttpOk) return QString();
    return replyText(resp);
}

int httpAuthorizeGetMethod(const QString& url, QString& reply) {
    return authorizeMethod(Method::Get, url, reply, QString());
}

int httpAuthorizePostMethod(const QString& url, QString& reply, const QString& body) {
    return authorizeMethod(Method::Post, url, reply, body);
}

int httpAuthorizeGetReturn(const QString& url, QString& reply) {
    return withRelogin([&] { return httpAuthorizeGetMethod(url, reply); });
}

int httpAuthorizePostReturn(const QString& url, QString& reply, const QString& body) {
    return withRelogin([&] { return httpAuthorizePostMethod(url, reply, body); });
}

int httpAuthorizeGetProcess(const QString& url, QString& reply) {
    // The layers nest: twoTries calls the Return function, which calls the Method function and
    // logs in when needed. The POST and the cached variants are built the same way.
    return twoTries([&] { return httpAuthorizeGetReturn(url, reply); });
}

int httpAuthorizePostProcess(const QString& url, const QString& body, QString& reply) {
    return twoTries([&] { return httpAuthorizePostReturn(url, reply, body); });
}

int httpGetMethodWithCache(const QString& url, QString& reply) {
    return cachedMethod(Method::Get, url, reply, QString());
}

int httpPostMethodWithCache(const QString& url, const QString& body, QString& reply) {
    return cachedMethod(Method::Post, url, reply, body);
}

int httpAuthorizeGetWithCacheReturn(const QString& url, QString& reply) {
    return withRelogin([&] { return httpGetMethodWithCache(url, reply); });
}

int httpAuthorizePostWithCacheReturn(const QString& url, const QString& body, QString& reply) {
    return withRelogin([&] { return httpPostMethodWithCache(url, body, reply); });
}

int httpAuthorizeGetWithCacheProcess(const QString& url, QString& reply) {
    return twoTries([&] { return httpAuthorizeGetWithCacheReturn(url, reply); });
}

int httpAuthorizePostWithCacheProcess(const QString& url, const QString& body, QString& reply) {
    return twoTries([&] { return httpAuthorizePostWithCacheReturn(url, body, reply); });
}

bool isCorrectServerJsonString(const QString& text) {
    if (text.isEmpty()) return false;
    if (!json::parseObject(text)) return false;
    // Searches the raw text, not the fields: {"content":"cmd"} passes without a "cmd" field, so
    // callers must still handle its absence.
    return text.contains(QStringLiteral("cmd")) && text.contains(QStringLiteral("content"));
}

void PostRequest(const QString& url, TaggedReply& record) {
    // Starts from the defaults, so nothing from an earlier use of the record remains.
    record = TaggedReply{};
    HttpResponse resp = send(baseRequest(Method::Get, url, QString()), url);
    QString text = detail::utf8Text(resp.body);
    std::int32_t end = 0;
    // An empty section reads as 0 here, whereas an empty <retVal> becomes -1 below, which keeps it
    // apart from a returned 0.
    record.cmd = json::intOfText(
        Public::GetSectionValue(text, QStringLiteral("<cmd>"), QStringLiteral("</cmd>"), 0, &end));
    QString retVal = Public::GetSectionValue(text, QStringLiteral("<retVal>"),
                                             QStringLiteral("</retVal>"), 0, &end);
    record.retVal = retVal.isEmpty() ? -1 : json::intOfText(retVal);
    // The text is empty after a failed transfer, an empty body or one that is not valid UTF-8. A
    // body sent with an error status is still searched for its sections.
    if (text.isEmpty())
        record.msg = QStringLiteral("NetWork Not Available");
    else
        record.msg = Public::GetSectionValue(text, QStringLiteral("<msg>"),
                                             QStringLiteral("</msg>"), 0, &end);
    // The pause also follows a failed request, so a caller that repeats the call in a loop is held
    // to less than one request per second.
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace WebAPI
