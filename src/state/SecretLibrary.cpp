/*
 * Opens libsecret at run time and fills a table of function pointers by symbol name. The first
 * get() builds a static Loaded, whose constructor does all the work; the outcome is kept for the
 * rest of the process, so a failed load is not tried again.
 */
#include "SecretLibrary.h"

#include <dlfcn.h>

namespace {

struct Loaded {
    SecretLibrary library{};
    bool ok = false;
    std::string error;

    Loaded() {
        const char* const name = "libsecret-1.so.0";
        // The handle is not closed, because the pointers in the table are valid only while the
        // library stays mapped.
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            error = std::string("cannot load ") + name + ": " + (why ? why : "not found");
            return;
        }
        // The GLib functions come from the libraries libsecret itself needs.
        ok = find(handle, "secret_password_lookup_sync", library.password_lookup_sync) &&
             find(handle, "secret_password_store_sync", library.password_store_sync) &&
             find(handle, "secret_password_clear_sync", library.password_clear_sync) &&
             find(handle, "secret_password_free", library.password_free) &&
             find(handle, "g_cancellable_new", library.cancellable_new) &&
             find(handle, "g_cancellable_cancel", library.cancellable_cancel) &&
             find(handle, "g_object_unref", library.object_unref) &&
             find(handle, "g_error_free", library.error_free);
    }

    // Function is deduced from the table's field, which gives the cast its type. The caller's &&
    // chain stops at the first false, so error names the first missing symbol.
    template <class Function>
    bool find(void* handle, const char* symbol, Function& function) {
        void* address = dlsym(handle, symbol);
        if (!address) {
            error = std::string("libsecret-1.so.0 lacks ") + symbol;
            return false;
        }
        function = reinterpret_cast<Function>(address);
        return true;
    }
};

}  // namespace

const SecretLibrary* SecretLibrary::get(std::string* error) {
    static const Loaded loaded;
    if (!loaded.ok && error) *error = loaded.error;
    return loaded.ok ? &loaded.library : nullptr;
}
