// The cost of the last call before a quit that came too soon for the balance after it:
// kept in the preferences with the balance known before the call, and settled by the
// first balance read for that account after the next start, when the call's record is
// still the newest of its call log (no other call, of this client or of netphone-cli,
// came after it).
//
// Threads: the main thread (the preferences are the settings store's).
#pragma once

#include <QString>
#include <optional>

#include "CallRecord.h"

namespace Session {

struct PendingCallCost {
    QString account;
    CallRecord record;  // as written, without a cost
    QString before;     // the balance known before the call
};

// Keeps it (replacing one kept before).
void keepPendingCallCost(const PendingCallCost& pending);
// The one kept for `account`, taken out of the preferences; nullopt when none is (one for
// another account stays).
std::optional<PendingCallCost> takePendingCallCost(const QString& account);

// The preferences key.
inline constexpr const char* kPendingCallCostKey = "pendingCallCost";

}  // namespace Session
