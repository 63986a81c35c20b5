// The call the keypad drives, as the other parts of the Dial page see it: the in-call
// screen and the page itself learn through this which call manager's notifications are
// theirs and where the counters of the running call are, without knowing the keypad.
//
// Threads: the main thread only, like the keypad and the call manager.
#pragma once

class CallManager;

// How a call's connection failed.
enum class CallFailure {
    NotConnected,  // the connection to the server could not be made
    Lost,          // it closed while the call ran, neither side having ended it
};

class CurrentCall {
  public:
    // Whether a notification's sender is the manager of the current (or last) call. A
    // manager that was hung up before a new call started is no longer current.
    virtual bool isCurrentCall(const void* sender) const = 0;
    // The manager of the running call, if any.
    virtual CallManager* callManager() const = 0;

  protected:
    ~CurrentCall() = default;
};
