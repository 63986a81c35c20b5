// The call log as CSV for a spreadsheet: UTF-8, a header row
// "date,time,number,name,duration,cost", then one row a call in the order given. The
// duration is in whole seconds; time, duration and cost are empty when the record does not
// know them. Fields are quoted as RFC 4180 says, and a name (outside input: it may come
// from a vCard) that a spreadsheet would take for a formula gets a leading "'", and its
// control characters become spaces.
//
// Threads: any; no shared state.
#pragma once

#include <QByteArray>
#include <QList>

#include "AddressBook.h"
#include "CallRecord.h"

namespace Session {

QByteArray historyCsv(const QList<CallRecord>& records, const ContactIndex& names);

}  // namespace Session
