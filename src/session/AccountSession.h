// Account work shared by the login screen, the Dial and More pages and netphone-cli:
// the login request and what a successful login keeps, and the balance request.
//
// Threads: `login` and `fetchBalance` block for up to the transport's time-out (and a
// silent re-login); call them off the GUI thread. `keepLogin` and `keepBalance` write the
// settings store and the server list: call them on the main thread with the result.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <optional>

#include "CallRecord.h"

namespace Session {

struct LoginResult {
    bool ok = false;
    // The service's reply text (its JSON envelope); empty when no reply arrived.
    QString reply;
    // When the request got no usable reply: why, as the transport saw it (for example
    // "cannot connect to 127.0.0.1:8081 (connection refused)"); else empty.
    QString cause;
};

// The lengths an account name may have, in UTF-16 units, as the login, registration and
// recovery screens check them.
inline constexpr int kAccountNameMin = 6;
inline constexpr int kAccountNameMax = 25;
inline bool isAccountNameLength(const QString& name) {
    return name.size() >= kAccountNameMin && name.size() <= kAccountNameMax;
}
// The lengths a password may have, in UTF-16 units, as the login and registration screens
// check them.
inline constexpr int kPasswordMin = 6;
inline constexpr int kPasswordMax = 12;

// Runs the login request with the three request flags set, as the login screen does.
LoginResult login(const QString& name, const QString& password);

// The message a failed login shows: the reply's non-empty "content" text, made inert
// (inertText), else "登录失败，请稍后重试.".
QString loginFailureText(const QString& reply);
// The alert of a failed login: loginFailureText, and on a line of its own the cause when
// the request got no usable reply.
QString loginFailureAlert(const LoginResult& result);

// After a successful login: saves the account as entered and replaces the VoIP server
// list with the reply's servers when it names any (keepAccount, then keepServers).
void keepLogin(const QString& name, const QString& password, const QString& reply);

// The two halves of keepLogin. keepAccount writes the credential store and may block like
// the login itself (any thread, e.g. right after `login` on the worker); keepServers
// replaces the server list (main thread).
void keepAccount(const QString& name, const QString& password);
void keepServers(const QString& reply);

struct BalanceResult {
    bool ok = false;  // the request succeeded (the reply's "cmd" is 0)
    QString reply;
    // The reply's top-level "basicmoney" when it is a non-empty text.
    std::optional<QString> balance;
    // As LoginResult::cause, for the last request the balance request made.
    QString cause;
};

// Runs the balance request.
BalanceResult fetchBalance();

// The top-level "basicmoney" of a balance reply when it is a non-empty text.
std::optional<QString> balanceOf(const QString& reply);

// What a call cost: `before` minus `after`, two balance texts with at most two decimals
// ("5.00", "4.9", "12"), as a text with two decimals ("0.10"). nullopt when either is no
// such amount.
std::optional<QString> callCost(const QString& before, const QString& after);

// The calls of one month in a call log and what they cost: the number of calls of the
// month of `day` (records of attempts that were never established apart), how many of the
// calls have no (readable) cost, and the sum of the known costs as an amount text
// ("3.40").
struct MonthCosts {
    int calls = 0;
    int unknown = 0;
    QString total;
    int attempts = 0;  // never established: nothing was charged
};
// Whether a record is of an attempt that was never established: written with the time of
// day but without a duration. Records of older versions, which kept neither, count as
// calls.
bool isUnconnectedAttempt(const CallRecord& record);
MonthCosts monthCosts(const QList<CallRecord>& records, const QDate& day);
// The same figures for every record given, whatever its day.
MonthCosts totalCosts(const QList<CallRecord>& records);

// Whether the balance text is below the threshold text, both amounts as callCost reads
// them. False when either is no such amount.
bool isLowBalance(const QString& balance, const QString& threshold);

// Whether the text is an amount as callCost reads it.
bool isAmount(const QString& text);

// Stores a balance read from the service in the settings store, as the balance of the
// account in force.
void keepBalance(const QString& balance);
// The stored balance when it belongs to the account in force (or was stored without an
// account, by an earlier version); else the null text: another account's balance is
// never shown as this one's.
QString storedBalance();

// Logging out: the authorization token is forgotten, and so is the saved password unless it
// is to be remembered; the account name stays, for the login screen to fill in. Writes the
// credential store: call it off the GUI thread.
void forgetLogin();

// The "content" text of a reply envelope, or the empty text. The transport's stand-in reply
// for a request without an answer (WebAPI::kFallbackReply) gives its message translated.
QString contentOf(const QString& reply);

}  // namespace Session
