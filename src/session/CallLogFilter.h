// The call log page's search and month filter, and netphone-cli's: which records a search
// text and a period keep.
//
// Threads: any; no shared state.
#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include "AddressBook.h"
#include "CallRecord.h"

namespace Session {

enum class Period { ThisMonth, LastMonth, All };

struct CallLogFilter {
    QString text;  // a number's digits, or a name (or its initials); empty keeps every record
    Period period = Period::All;
};

// The positions (into `records`, oldest first) of the records the filter keeps, newest
// first. Text written as a number matches the records whose number holds its digits; any
// other text matches the records of the contacts it matches (ContactIndex::matches).
QList<int> filterCallLog(const QList<CallRecord>& records, const CallLogFilter& filter,
                         const QDate& today, const ContactIndex& names);

// The records at those positions, in that order.
QList<CallRecord> recordsAt(const QList<CallRecord>& records, const QList<int>& positions);

}  // namespace Session
