// Process-wide notification centre: observers register for a name and are called
// synchronously, on the posting thread, in the order they registered.
//
// Threads: any thread may add, remove and post. Observers run without the centre's
// lock held, so an observer may post or remove observers itself. Posting allocates;
// do not post from an audio callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The seven notification names of the system.
namespace nf {
inline constexpr const char* kVoipEsta = "nfVoipEsta";
inline constexpr const char* kVoipRing = "nfVoipRing";
inline constexpr const char* kVoipCleared = "nfVoipCleared";
inline constexpr const char* kVoiRefused = "nfVoiRefused";
inline constexpr const char* kVoipClosed = "nfVoipClosed";
inline constexpr const char* kSoundStart = "nfSoundStart";
inline constexpr const char* kSoundStop = "nfSoundStop";
}  // namespace nf

struct Notification {
    std::string name;
    // The posted object when it is a text ("nfVoipCleared" carries its reason here).
    std::string text;
    // The posted object when it is a dictionary ("nfVoiRefused": "ErrorCode", "ErrorMsg").
    std::map<std::string, std::string> dict;
    // The object that posted it, when the poster names itself (the call manager does);
    // observers compare it with the object they follow and never dereference it.
    const void* sender = nullptr;
};

class NotificationCenter {
  public:
    using Observer = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    Token addObserver(std::string_view name, Observer observer);
    void removeObserver(Token token);
    void post(std::string_view name, std::string text = {},
              std::map<std::string, std::string> dict = {}, const void* sender = nullptr);

    // Number of observers currently registered for a name.
    std::size_t observerCount(std::string_view name) const;

  private:
    struct Entry {
        Token token;
        std::string name;
        std::shared_ptr<Observer> observer;
    };
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

// Removes its observer when it goes out of scope.
class ScopedObserver {
  public:
    ScopedObserver() = default;
    ScopedObserver(std::string_view name, NotificationCenter::Observer observer,
                   NotificationCenter& center = NotificationCenter::defaultCenter());
    ~ScopedObserver();
    ScopedObserver(ScopedObserver&& other) noexcept;
    ScopedObserver& operator=(ScopedObserver&& other) noexcept;
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

  private:
    NotificationCenter* m_center = nullptr;
    NotificationCenter::Token m_token = 0;
};
