// Placing a call and recording it, as the dial pad does and netphone-cli does too.
//
// Threads: the main thread (the one running the Qt event loop), like the call manager.
#pragma once

#include <QString>
#include <memory>
#include <optional>

class CallManager;
class CallRecord;

namespace Session {

// The most characters other than "#" a number to dial may have once cleaned: as many as
// the dial pad's digit keys can enter (a key is refused once the field holds more than
// 22). The "#" key is exempt from that limit, and so is "#" here.
inline constexpr int kMaxNumberLength = 23;
// The most characters of any kind: what the dial pad's field holds (its "#" key stops
// there), well inside what one call request carries.
inline constexpr int kMaxNumberChars = 128;

// Whether the text entered as a number (typed, pasted, given on a command line) may be
// dialled, and the number to hand to connectToServer: the text cleaned by TrimPhoneNumber
// when it has 3 to kMaxNumberChars characters, at most kMaxNumberLength of them other than
// "#", and IsNumber accepts it; nullopt otherwise (the dial pad then says "号码输入错误.").
// So every number the dial pad's keys can enter is dialled.
std::optional<QString> numberToDial(const QString& entered);

// A VoIP server to place a call through.
struct CallTarget {
    QString host;
    int port = 0;
};

// One entry of the server list, chosen at random.
CallTarget pickServer();

struct Placement {
    // The call's manager; it lives on by itself until it has closed.
    std::shared_ptr<CallManager> manager;
    // Whether the connection attempt started (MakeVoipCall's answer).
    bool started = false;
};

// Makes a call manager for this call and starts connecting to the target; when the
// attempt starts, the manager is given the cleaned number.
Placement connectToServer(const CallTarget& target, const QString& cleanedNumber);

// The record of a call ending now: the number, the date ("yyyy-MM-dd" in local time) and
// the time of day, the cost (a null `cost` for none) and, for an established call, how
// long it lasted. The dial pad and netphone-cli record calls alike.
CallRecord makeCallRecord(const QString& cleanedNumber, const QString& cost,
                          std::optional<int32_t> seconds);
// Appends that record to the call log of the account in force. False when it could not be
// written; the old file is then intact and the caller tells the user.
bool recordCall(const QString& cleanedNumber, const QString& cost = QString(),
                std::optional<int32_t> seconds = std::nullopt);
// Keeps what a call cost in its record, written earlier without one: the newest record of
// the call log, when it is of that number and has no cost yet. False when there is no such
// record or the log could not be written (the old file is then intact).
bool addCostToLastRecord(const QString& cleanedNumber, const QString& cost);

}  // namespace Session
