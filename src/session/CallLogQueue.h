// The call log's one ordered worker: every read and write of the call log file that the
// screens ask for runs on one thread of its own, in the order asked, so that the end of a
// call never reads, encodes or fsyncs the (unbounded) file on the GUI thread. The file is
// the one of the account in force when the work was asked for; its format is MyDb's.
//
// Threads: the functions are called on the main thread; `done` runs on the main thread,
// queued, and only while `context` still exists.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "CallRecord.h"

namespace Session {

// Appends the call record (the number, today's date and the time of day, and for an
// established call how long it lasted), as recordCall does, and returns it; `done` learns
// whether it was written and receives the record.
CallRecord recordCallLater(const QString& cleanedNumber, std::optional<int32_t> seconds,
                           QObject* context,
                           std::function<void(bool written, const CallRecord& record)> done);
// Keeps the cost in the newest record, as addCostToLastRecord does; `done` learns whether.
void addCostToLastRecordLater(const QString& cleanedNumber, const QString& cost, QObject* context,
                              std::function<void(bool added)> done);
// Keeps the cost in the newest record equal to `record` (which has no cost); `done` learns
// whether there was one and it was written.
// With `newestOnly`, only when that record is the newest.
void addCostToRecordLater(const CallRecord& record, const QString& cost, QObject* context,
                          std::function<void(bool added)> done, bool newestOnly = false);
// Reads the records, oldest first.
void readCallLogLater(QObject* context, std::function<void(QList<CallRecord>)> done);
// Blocks until every piece of work asked for so far has been done (at quit).
void waitForCallLog();

}  // namespace Session
