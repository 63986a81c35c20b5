// libcurl, loaded on the first https request (dlopen) instead of at start, so that a
// process whose requests are all plain http never maps it, nor the TLS, Kerberos, LDAP
// and SSH libraries below it. The functions are libcurl's own, called through pointers.
//
// Threads: any; the library is loaded and initialised once, under C++'s static
// initialisation guard.
#pragma once

#include <curl/curl.h>

#include <string>

struct CurlLibrary {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);

    // The library, loaded and globally initialised by the first call; null when it (or
    // one of its functions) is missing or does not initialise, with `error` (when given)
    // saying why, as every later call does too.
    static const CurlLibrary* get(std::string* error = nullptr);
};
