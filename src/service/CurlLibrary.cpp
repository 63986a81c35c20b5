/*
 * Finds the libcurl functions at run time and offers them as one table of pointers. The first call
 * to get loads and initialises the library; later calls return the same table, or null with the
 * same error text.
 */
#include "CurlLibrary.h"

#include "DynamicLibrary.h"

namespace {

struct Loaded {
    CurlLibrary library{};
    bool ok = false;
    std::string error;

    Loaded() {
        DynamicLibrary lib("libcurl.so.4");
        CURLcode (*global_init)(long) = nullptr;
        // The chain stops at the first function not found, and global_init runs only when all
        // were.
        ok = lib.find("curl_global_init", global_init) &&
             lib.find("curl_easy_init", library.easy_init) &&
             lib.find("curl_easy_setopt", library.easy_setopt) &&
             lib.find("curl_easy_perform", library.easy_perform) &&
             lib.find("curl_easy_getinfo", library.easy_getinfo) &&
             lib.find("curl_easy_cleanup", library.easy_cleanup) &&
             lib.find("curl_easy_strerror", library.easy_strerror) &&
             lib.find("curl_slist_append", library.slist_append) &&
             lib.find("curl_slist_free_all", library.slist_free_all);
        error = lib.error();
        if (ok && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            ok = false;
            error = "libcurl.so.4 does not initialise";
        }
    }
};

}  // namespace

const CurlLibrary* CurlLibrary::get(std::string* error) {
    // C++ runs this initialisation once even when threads race here; a failure is kept as well, so
    // loading is not tried again.
    static const Loaded loaded;
    if (!loaded.ok && error) *error = loaded.error;
    return loaded.ok ? &loaded.library : nullptr;
}
