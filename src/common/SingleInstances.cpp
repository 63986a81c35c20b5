#include "SingleInstances.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace SingleInstances {
namespace {

struct Entry {
    std::string name;
    std::function<void()> reset;
};

std::mutex g_lock;

std::vector<Entry>& entries() {
    static std::vector<Entry> list;
    return list;
}

}  // namespace

void registerReset(const char* name, std::function<void()> reset) {
    std::lock_guard lock(g_lock);
    for (const Entry& e : entries())
        if (e.name == name) return;
    entries().push_back({name, std::move(reset)});
}

void resetForTests() {
    std::vector<Entry> list;
    {
        std::lock_guard lock(g_lock);
        list = entries();
    }
    // Without the registry's lock: a reset takes its class's lock, and a class registers
    // while it holds that lock.
    for (auto it = list.rbegin(); it != list.rend(); ++it) it->reset();
}

}  // namespace SingleInstances
