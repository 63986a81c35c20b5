// The one thread of the process that makes every libsecret call. Callers hand it a call
// and wait for it at most a time-out; a call that does not return in time has its
// cancellable cancelled and is left to finish on the worker, while the caller goes on.
// Calls queue up behind one that is still running; one whose caller has already given up
// is skipped. Using the same thread for every call keeps GLib's per-thread state from
// being made again (and left behind) for each call.
//
// The worker starts on first use and is never stopped or joined: it only ever waits for
// work or sits inside a libsecret call, so it neither holds up process exit nor touches
// anything that exit tears down (its queue is never freed).
//
// Threads: run() from any thread, any number at once; the bodies run on the worker.
#pragma once

#include <chrono>
#include <functional>
#include <string>

typedef struct _GCancellable GCancellable;

class KeyringWorker {
  public:
    enum class Outcome { Ok, Failed, TimedOut };

    // What a body reports back to its caller.
    struct Result {
        bool ok = false;
        bool found = false;  // a lookup found an item
        std::string value;   // the item's secret
        std::string error;   // why the call failed, "" when it did not say
    };

    // The body gets the call's cancellable and fills in the result.
    using Body = std::function<void(GCancellable* cancellable, Result& result)>;

    // Runs body on the worker and waits at most timeout for it. *result holds what the
    // body reported when the outcome is Ok or Failed.
    static Outcome run(std::chrono::milliseconds timeout, Body body, Result* result);
};
