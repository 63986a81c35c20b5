// The service client: HTTP transport with token headers, silent re-login and reply
// caching; the login request; the account requests.
//
// Threads: any worker thread. Every function blocks its thread until the reply has
// arrived or the 20-second time-out has passed; never call them on the GUI thread.
// They share only the settings store and the preferences store, both thread-safe.
//
// Texts are QString. A null QString stands for an absent text; reply out-parameters
// are set only in the cases each function names and are otherwise left untouched.
#pragma once

#include <QString>
#include <cstdint>

namespace WebAPI {

// Results of the authorized and cached request functions.
enum MethodResult : int {
    kMethodFailure = 0,
    kMethodSuccess = 1,
    kMethodTokenRejected = 2,
    kMethodNotModified = 3,
};

// The fixed reply of an authorized request that failed for a reason other than a
// rejected token.
extern const char* const kFallbackReply;

// --- Basic requests: no token headers ------------------------------------------------

// Reply text on status 200; absent (null) on any other status, on failure, or when the
// reply is not valid UTF-8.
QString httpBasicGetMethod(const QString& url);
QString httpBasicPostMethod(const QString& url, const QString& body);

// --- Authorized requests: token headers, reply cache on 200 -------------------------

int httpAuthorizeGetMethod(const QString& url, QString& reply);
int httpAuthorizePostMethod(const QString& url, QString& reply, const QString& body);

// As the method functions; on 2 they log in again with the stored account first.
int httpAuthorizeGetReturn(const QString& url, QString& reply);
int httpAuthorizePostReturn(const QString& url, QString& reply, const QString& body);

// At most two tries with a fresh login between them: 1 success, 0 failure.
int httpAuthorizeGetProcess(const QString& url, QString& reply);
int httpAuthorizePostProcess(const QString& url, const QString& body, QString& reply);

// --- Conditional requests: "If-Modified-Since" / "Last-Modified" --------------------

int httpGetMethodWithCache(const QString& url, QString& reply);
int httpPostMethodWithCache(const QString& url, const QString& body, QString& reply);
int httpAuthorizeGetWithCacheReturn(const QString& url, QString& reply);
int httpAuthorizePostWithCacheReturn(const QString& url, const QString& body, QString& reply);
int httpAuthorizeGetWithCacheProcess(const QString& url, QString& reply);
int httpAuthorizePostWithCacheProcess(const QString& url, const QString& body, QString& reply);

// True if the text is a JSON object whose raw text holds both "cmd" and "content".
bool isCorrectServerJsonString(const QString& text);

// --- The older tagged-reply request ---------------------------------------------------

struct TaggedReply {
    std::int32_t cmd = 0;
    std::int32_t retVal = -1;
    QString msg = QStringLiteral("Not processed");
};

// GET without status check; fills the record from <cmd>, <retVal> and <msg> sections,
// then pauses one second.
void PostRequest(const QString& url, TaggedReply& record);

// --- Requests --------------------------------------------------------------------------

// Logs in and stores the token, the user id and the account options of the reply.
bool loginProcess(const QString& name, const QString& password, std::int32_t getinfo,
                  std::int32_t getdisplay, std::int32_t getshield, QString& reply);

bool registerProcess(const QString& name, const QString& password, QString& reply);
bool getPwdProcess(const QString& name, QString& reply);
bool getBullinImageUrl(QString& reply);
bool getUserMoney(QString& reply);
// command "send" asks for a verification code (codemode from the stored auth method);
// any other command ("edit") sends the code.
bool modifyBindInfo(const QString& phone, const QString& code, const QString& command,
                    QString& reply);
bool displayOpen(QString& reply);
// True when the name is taken; false for a free name and when no reply arrives.
bool isTheNumberRegistered(const QString& name);

}  // namespace WebAPI
