// The secure store for the password and the authorization token: one Secret Service
// item each (libsecret, schema "org.netphone.Credentials", attributes "profile" = the
// preferences folder and "kind"). Every libsecret call is bounded by a time-out; when
// no Secret Service answers (or a call fails), the store keeps the values in process
// memory for the rest of the run, never on disk, and says so once in the diagnostic log.
// A value read from or written to the keyring is remembered for the run, so later reads
// make no keyring call (each libsecret call costs memory that GLib never gives back); the
// setters keep that copy in step. A change made to the items by another process while
// this one runs is therefore not seen until the next start.
//
// Threads: any; calls are serialised by the store's lock. The libsecret calls themselves
// all run on the process's one keyring thread (KeyringWorker).
#pragma once

#include <QString>
#include <chrono>
#include <mutex>

class CredentialStore {
  public:
    enum class Kind { Password, AuthorizeToken };

    // profile: text that keeps the items of one preferences folder apart from another's.
    explicit CredentialStore(const QString& profile,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // The stored value, "" when none.
    QString get(Kind kind);
    // Stores the value; "" (or null) removes the item.
    void set(Kind kind, const QString& value);
    // True while the Secret Service answers.
    bool isPersistent() const;

    static const char* kindName(Kind kind);

  private:
    void fallBack(const char* why);

    QString m_profile;
    std::chrono::milliseconds m_timeout;
    mutable std::mutex m_mutex;
    bool m_persistent = true;
    QString m_memory[2];
    // Whether m_memory holds what the keyring holds, so that get() need not ask it.
    bool m_known[2] = {false, false};
};
