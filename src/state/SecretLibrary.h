// libsecret and the few GLib object calls that go with it, loaded on first use (dlopen)
// instead of at start, so that a process that never touches the keyring never maps it,
// nor the GIO, D-Bus and crypto libraries below it. The functions are libsecret's and
// GLib's own, called through pointers.
//
// Threads: any; the library is loaded once, under C++'s static initialisation guard.
#pragma once

// GLib headers first: Qt's "signals" keyword macro would break them.
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include <string>

struct SecretLibrary {
    gchar* (*password_lookup_sync)(const SecretSchema*, GCancellable*, GError**, ...);
    gboolean (*password_store_sync)(const SecretSchema*, const gchar* collection,
                                    const gchar* label, const gchar* password, GCancellable*,
                                    GError**, ...);
    gboolean (*password_clear_sync)(const SecretSchema*, GCancellable*, GError**, ...);
    void (*password_free)(gchar*);
    GCancellable* (*cancellable_new)();
    void (*cancellable_cancel)(GCancellable*);
    void (*object_unref)(gpointer);
    void (*error_free)(GError*);

    // The library, loaded by the first call; null when it (or one of its functions) is
    // missing, with `error` (when given) saying which, as every later call does too.
    static const SecretLibrary* get(std::string* error = nullptr);
};
