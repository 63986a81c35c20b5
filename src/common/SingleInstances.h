// The one place where the process's single-instance managers (settings store, call log
// store, VoIP server list: their SharedInstance holders, SharedInstance.h) leave word of
// how to forget their instance, so that tests can start afresh inside one process: after
// resetForTests() the next sharedInstance() or create() of each class makes a new
// instance, which reads the environment of that moment (home, config and documents
// folders). Production code never resets; there each class keeps its one instance for the
// life of the process and refuses a second.
//
// Threads: any. resetForTests() must not run while another thread still uses one of the
// instances, or holds a pointer to one.
#pragma once

#include <functional>

namespace SingleInstances {

// Called by a holder when it creates its instance. The function deletes the instance and
// clears the holder under the holder's own lock. A name registers once; later
// calls with the same name are ignored.
void registerReset(const char* name, std::function<void()> reset);

// Test-only: forgets every registered instance, the latest registered first.
void resetForTests();

}  // namespace SingleInstances
