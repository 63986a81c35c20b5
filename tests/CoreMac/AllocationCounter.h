// Counts every heap allocation made in the process (the malloc family and operator new,
// which the test binary that links this replaces): for the tests that prove a real-time
// path allocates nothing. Not with the sanitizers, which replace the allocator themselves.
//
// Threads: any; start() and stop() bracket the span counted, allocations on every thread
// of the process count.
#pragma once

#include <chrono>
#include <thread>

namespace AllocationCounter {

// Clears the count and starts counting.
void start();
// Stops counting; the allocations made since start().
long stop();
// Counts one operator new and one malloc (kept from the optimiser) and frees them: 2
// when the counter works in this binary.
long probe();

// Polls `pred` every millisecond until it holds (true) or 20 s pass (false), allocating
// nothing itself (testsupport::waitUntil takes a std::function): for waits while counting.
template <typename Pred>
bool waitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace AllocationCounter
