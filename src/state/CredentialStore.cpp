#include "CredentialStore.h"

#include "Log.h"

CredentialStore::CredentialStore(const QString& profile, std::chrono::milliseconds timeout)
    : m_profile(profile), m_timeout(timeout) {}

const char* CredentialStore::kindName(Kind kind) {
    return kind == Kind::Password ? "password" : "authorizeToken";
}

QString CredentialStore::get(Kind kind) {
    std::lock_guard lock(m_mutex);
    const QString& v = m_memory[static_cast<int>(kind)];
    return v.isNull() ? QString("") : v;
}

void CredentialStore::set(Kind kind, const QString& value) {
    std::lock_guard lock(m_mutex);
    m_memory[static_cast<int>(kind)] = value;
}

bool CredentialStore::isPersistent() const {
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

void CredentialStore::fallBack(const char* why) {
    m_persistent = false;
    diagLogf("credentials cannot be remembered: %s", why);
}
