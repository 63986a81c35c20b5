/*
 * Keeps named observers in one list under a mutex and delivers a post to those registered for its
 * name. Posting copies the matching entries under the lock, then calls them with the lock
 * released, checking before each call that the token is still registered. The scoped holder owns
 * one registration through its token; the centre must outlive it.
 */
#include "NotificationCenter.h"

#include <algorithm>

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string_view name,
                                                          Observer observer) {
    std::lock_guard lock(m_mutex);
    Token token = m_next++;
    m_entries.push_back(
        {token, std::string(name), std::make_shared<Observer>(std::move(observer))});
    return token;
}

// An unknown token removes nothing. Does not wait for a call already running on another thread, so
// what the observer uses must outlive that call.
void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(std::string_view name, std::string text,
                              std::map<std::string, std::string> dict, const void* sender) {
    // Sharing the function keeps it alive when an observer removes itself while it runs. One added
    // during delivery is not in this list and sees later posts only.
    std::vector<std::pair<Token, std::shared_ptr<Observer>>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& e : m_entries) {
            if (e.name == name) targets.emplace_back(e.token, e.observer);
        }
    }
    Notification n{std::string(name), std::move(text), std::move(dict), sender};
    for (auto& [token, observer] : targets) {
        // An observer removed by an earlier one during this delivery is skipped.
        bool live;
        {
            std::lock_guard lock(m_mutex);
            live = std::any_of(m_entries.begin(), m_entries.end(),
                               [t = token](const Entry& e) { return e.token == t; });
        }
        if (live) (*observer)(n);
    }
}

std::size_t NotificationCenter::observerCount(std::string_view name) const {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(), [name](const Entry& e) { return e.name == name; }));
}

ScopedObserver::ScopedObserver(std::string_view name, NotificationCenter::Observer observer,
                               NotificationCenter& center)
    : m_center(&center), m_token(center.addObserver(name, std::move(observer))) {}

ScopedObserver::~ScopedObserver() {
    if (m_center) m_center->removeObserver(m_token);
}

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept
    : m_center(other.m_center), m_token(other.m_token) {
    // A null centre marks the moved-from object, so its destructor leaves the registration now
    // held here alone.
    other.m_center = nullptr;
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
    if (this != &other) {
        if (m_center) m_center->removeObserver(m_token);
        m_center = other.m_center;
        m_token = other.m_token;
        other.m_center = nullptr;
    }
    return *this;
}
