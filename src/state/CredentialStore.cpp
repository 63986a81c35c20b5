// GLib headers first: Qt's "signals" keyword macro would break them.
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include "CredentialStore.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "Log.h"

namespace {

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

// One libsecret call run on a thread of its own, so that the caller can give up after the
// time-out even if the call does not honour the cancellable. A call that was given up on
// keeps this state alive until it returns by itself.
struct BoundedCall {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    GCancellable* cancellable = g_cancellable_new();
    // Results.
    bool ok = false;
    std::string value;  // lookup result
    bool found = false;
    std::string error;

    ~BoundedCall() { g_object_unref(cancellable); }
};

enum class Outcome { Ok, Failed, TimedOut };

Outcome runBounded(std::chrono::milliseconds timeout, std::function<void(BoundedCall&)> body,
                   std::shared_ptr<BoundedCall>* out) {
    auto call = std::make_shared<BoundedCall>();
    *out = call;
    std::thread([call, body = std::move(body)] {
        body(*call);
        std::lock_guard lock(call->mutex);
        call->finished = true;
        call->done.notify_all();
    }).detach();
    std::unique_lock lock(call->mutex);
    if (!call->done.wait_for(lock, timeout, [&] { return call->finished; })) {
        // GCancellable is made to be cancelled from another thread; its lock is invisible to
        // ThreadSanitizer (see tests/state/tsan-glib.supp).
        g_cancellable_cancel(call->cancellable);
        return Outcome::TimedOut;
    }
    return call->ok ? Outcome::Ok : Outcome::Failed;
}

void takeError(BoundedCall& call, GError* error) {
    if (error) {
        call.error = error->message ? error->message : "unknown error";
        g_error_free(error);
    }
}

}  // namespace

CredentialStore::CredentialStore(const QString& profile, std::chrono::milliseconds timeout)
    : m_profile(profile), m_timeout(timeout) {}

const char* CredentialStore::kindName(Kind kind) {
    return kind == Kind::Password ? "password" : "authorizeToken";
}

bool CredentialStore::isPersistent() const {
    std::lock_guard lock(m_mutex);
    return m_persistent;
}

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
    QString& memory = m_memory[static_cast<int>(kind)];
    if (m_persistent) {
        const std::string profile = m_profile.toStdString();
        const std::string kindText = kindName(kind);
        std::shared_ptr<BoundedCall> call;
        Outcome outcome = runBounded(
            m_timeout,
            [profile, kindText](BoundedCall& c) {
                GError* error = nullptr;
                gchar* secret =
                    secret_password_lookup_sync(&kSchema, c.cancellable, &error, "profile",
                                                profile.c_str(), "kind", kindText.c_str(), nullptr);
                c.ok = error == nullptr;
                if (secret) {
                    c.found = true;
                    c.value = secret;
                    secret_password_free(secret);
                }
                takeError(c, error);
            },
            &call);
        if (outcome == Outcome::Ok) {
            memory = call->found ? QString::fromStdString(call->value) : QString("");
        } else {
            std::lock_guard callLock(call->mutex);
            fallBack(outcome == Outcome::TimedOut ? "time-out" : call->error.c_str());
        }
    }
    return memory.isNull() ? QString("") : memory;
}

void CredentialStore::set(Kind kind, const QString& value) {
    std::lock_guard lock(m_mutex);
    m_memory[static_cast<int>(kind)] = value.isNull() ? QString("") : value;
    if (!m_persistent) return;
    const std::string profile = m_profile.toStdString();
    const std::string kindText = kindName(kind);
    const std::string secret = value.toStdString();
    const std::string label = kind == Kind::Password ? std::string("netphone password")
                                                     : std::string("netphone authorization token");
    std::shared_ptr<BoundedCall> call;
    Outcome outcome = runBounded(
        m_timeout,
        [=](BoundedCall& c) {
            GError* error = nullptr;
            if (secret.empty()) {
                // FALSE without an error just means there was nothing to remove.
                secret_password_clear_sync(&kSchema, c.cancellable, &error, "profile",
                                           profile.c_str(), "kind", kindText.c_str(), nullptr);
                c.ok = error == nullptr;
            } else {
                c.ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), secret.c_str(), c.cancellable,
                                                  &error, "profile", profile.c_str(), "kind",
                                                  kindText.c_str(), nullptr) &&
                       error == nullptr;
            }
            takeError(c, error);
        },
        &call);
    if (outcome != Outcome::Ok) {
        std::lock_guard callLock(call->mutex);
        fallBack(outcome == Outcome::TimedOut
                     ? "time-out"
                     : (call->error.empty() ? "store refused" : call->error.c_str()));
    }
}
