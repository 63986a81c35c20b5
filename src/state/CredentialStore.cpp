/*
 * Keeps two secrets per profile in the keyring, with an in-process copy in front. get() asks the
 * keyring only while the kind is not yet known, and set() updates the copy before it tries the
 * keyring. Both pass a body to KeyringWorker::run and hold the store's lock until it returns. An
 * outcome other than Ok switches the store to memory for good, so later calls skip the keyring.
 */
#include "SecretLibrary.h"
// After the GLib headers: Qt's "signals" keyword macro would break them.
#include "CredentialStore.h"

#include <string>

#include "KeyringWorker.h"
#include "Log.h"

namespace {

// The schema name and the two attributes identify an item, so changing either leaves items already
// stored unfindable. The null name ends the attribute list.
const SecretSchema kSchema = {"org.netphone.Credentials",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

using Outcome = KeyringWorker::Outcome;
using Result = KeyringWorker::Result;

// The bodies run only once KeyringWorker has loaded the library.
const SecretLibrary& lib() {
    return *SecretLibrary::get();
}

// Takes ownership of error: the message is copied before the free. A null error leaves
// result.error empty.
void takeError(Result& result, GError* error) {
    if (error) {
        result.error = error->message ? error->message : "unknown error";
        lib().error_free(error);
    }
}

}  // namespace

CredentialStore::CredentialStore(const QString& profile, std::chrono::milliseconds timeout)
    : m_profile(profile), m_timeout(timeout) {}

// The text is stored as the item's "kind" attribute and must stay the same between runs.
const char* CredentialStore::kindName(Kind kind) {
    return kind == Kind::Password ? "password" : "authorizeToken";
}

// May block for about the time-out while another thread is inside get() or set().
bool CredentialStore::isPersistent() const {
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

// Call with m_mutex held; it is not recursive, so locking here would deadlock. The early return
// keeps the log to one line.
void CredentialStore::fallBack(const char* why) {
    if (!m_persistent) return;
    m_persistent = false;
    diagLogf(
        "credentials cannot be remembered: no Secret Service answers (%s); the password and "
        "token are kept in memory for this run only",
        why);
}

QString CredentialStore::get(Kind kind) {
    std::lock_guard lock(m_mutex);
    // The kind is the index: Password 0, AuthorizeToken 1. A further kind needs larger arrays.
    QString& memory = m_memory[static_cast<int>(kind)];
    bool& known = m_known[static_cast<int>(kind)];
    if (m_persistent && !known) {
        const std::string profile = m_profile.toStdString();
        const std::string kindText = kindName(kind);
        Result result;
        // The body captures copies, because after a time-out it may still be running when get()
        // has returned.
        const Outcome outcome = KeyringWorker::run(
            m_timeout,
            [profile, kindText](GCancellable* cancellable, Result& r) {
                GError* error = nullptr;
                gchar* found =
                    lib().password_lookup_sync(&kSchema, cancellable, &error, "profile",
                                               profile.c_str(), "kind", kindText.c_str(), nullptr);
                // A missing item gives null without an error, so ok is true and found false; "" is
                // then remembered and not looked up again.
                r.ok = error == nullptr;
                if (found) {
                    r.found = true;
                    r.value = found;
                    lib().password_free(found);
                }
                takeError(r, error);
            },
            &result);
        if (outcome == Outcome::Ok) {
            memory = result.found ? QString::fromStdString(result.value) : QString("");
            known = true;
        } else {
            fallBack(outcome == Outcome::TimedOut ? "time-out" : result.error.c_str());
        }
    }
    return memory.isNull() ? QString("") : memory;
}

void CredentialStore::set(Kind kind, const QString& value) {
    std::lock_guard lock(m_mutex);
    // Null becomes "", so a cleared value is not mistaken for one never set.
    m_memory[static_cast<int>(kind)] = value.isNull() ? QString("") : value;
    // Unknown until the keyring has taken the value; on failure the store falls back to
    // memory, where the value now is.
    m_known[static_cast<int>(kind)] = false;
    if (!m_persistent) return;
    const std::string profile = m_profile.toStdString();
    const std::string kindText = kindName(kind);
    const std::string secret = value.toStdString();
    // The label is not among the attributes that get() searches by.
    const std::string label = kind == Kind::Password ? std::string("netphone password")
                                                     : std::string("netphone authorization token");
    Result result;
    const Outcome outcome = KeyringWorker::run(
        m_timeout,
        [=](GCancellable* cancellable, Result& r) {
            GError* error = nullptr;
            if (secret.empty()) {
                // FALSE without an error just means there was nothing to remove.
                lib().password_clear_sync(&kSchema, cancellable, &error, "profile", profile.c_str(),
                                          "kind", kindText.c_str(), nullptr);
                r.ok = error == nullptr;
            } else {
                // A refusal without an error leaves ok false and the error text empty, which is
                // logged below as "store refused".
                r.ok =
                    lib().password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              secret.c_str(), cancellable, &error, "profile",
                                              profile.c_str(), "kind", kindText.c_str(), nullptr) &&
                    error == nullptr;
            }
            takeError(r, error);
        },
        &result);
    if (outcome == Outcome::Ok)
        m_known[static_cast<int>(kind)] = true;
    else
        fallBack(outcome == Outcome::TimedOut
                     ? "time-out"
                     : (result.error.empty() ? "store refused" : result.error.c_str()));
}
