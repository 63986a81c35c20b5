#include "SecretLibrary.h"

#include "DynamicLibrary.h"

namespace {

struct Loaded {
    SecretLibrary library{};
    bool ok = false;
    std::string error;

    Loaded() {
        DynamicLibrary lib("libsecret-1.so.0");
        // The GLib functions come from the libraries libsecret itself needs.
        ok = lib.find("secret_password_lookup_sync", library.password_lookup_sync) &&
             lib.find("secret_password_store_sync", library.password_store_sync) &&
             lib.find("secret_password_clear_sync", library.password_clear_sync) &&
             lib.find("secret_password_free", library.password_free) &&
             lib.find("g_cancellable_new", library.cancellable_new) &&
             lib.find("g_cancellable_cancel", library.cancellable_cancel) &&
             lib.find("g_object_unref", library.object_unref) &&
             lib.find("g_error_free", library.error_free);
        error = lib.error();
    }
};

}  // namespace

const SecretLibrary* SecretLibrary::get(std::string* error) {
    static const Loaded loaded;
    if (!loaded.ok && error) *error = loaded.error;
    return loaded.ok ? &loaded.library : nullptr;
}
