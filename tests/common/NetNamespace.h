// Runs a piece of test code in a child process that has a network namespace of its
// own (no interface but a downed loopback, no route anywhere), optionally after adding
// links there with ip(8). The child's text result comes back through a pipe.
//
// Threads: the test's main thread; forks, so call it before any other thread starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace nettest {

struct NamespaceRun {
    enum class Status {
        Ok,            // body ran; output holds its result
        NotPermitted,  // the sandbox refused a new network namespace
        SetupFailed,   // a setup command failed; detail says which
        ChildFailed,   // the child died or did not answer in time
    };
    Status status = Status::ChildFailed;
    std::string output;
    std::string detail;
};

// One setup step: the first of its alternative ip(8) argument lists that succeeds.
using SetupStep = std::vector<std::vector<std::string>>;

NamespaceRun runInFreshNetNamespace(const std::vector<SetupStep>& setup,
                                    const std::function<std::string()>& body);

// Adds a link named `name` (dummy, else bridge, else one end of a veth pair) and gives
// it the hardware address `mac`.
std::vector<SetupStep> linkWithAddress(const std::string& name, const std::string& mac);

}  // namespace nettest
