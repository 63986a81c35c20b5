// The command line of netphone-service.
//
// Threads: main thread, at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HttpFront.h"

struct ListenAddress {
    std::string host;
    int port = 0;  // 0: any free port
};

struct AccountOption {
    std::string name;
    std::string password;
    std::int64_t balanceCents = 0;
};

struct ServiceOptions {
    ListenAddress http{"127.0.0.1", 8080};
    bool httpGiven = false;  // --http given: no free port in place of a taken one
    // Where the ready line also goes, written whole once every listener is bound.
    std::optional<std::string> readyFile;
    std::optional<std::string> dbPath;  // no value: the default file
    // From NETPHONE_SERVICE_ACCOUNTS first, then --accounts-file and --account in the
    // order given (a later entry for a name wins).
    std::vector<AccountOption> accounts;
    std::optional<std::int64_t> tokenTtlSeconds;
    std::optional<std::string> fixedBindCode;
    // HTTP fault for tests: "500", "hang" or "888" (see HttpApiConfig), for the first
    // httpFaultCount requests (0: every one).
    std::string httpFault;
    int httpFaultCount = 0;
    HttpFront::Limits httpLimits;
    // https: a listener that relays to the HTTP one, with the certificate and key of
    // these files, or (tlsSelfSigned) with a self-signed certificate made at start.
    ListenAddress https{"127.0.0.1", 8443};
    std::string tlsCert, tlsKey;
    bool tlsSelfSigned = false;
    bool tls() const { return tlsSelfSigned || !tlsCert.empty(); }
    bool help = false;
};

// The environment variable with accounts: NAME:PASSWORD:BALANCE lines, as in the file.
extern const char* const kAccountsVariable;

// Parses argv and reads the accounts of the environment and of --accounts-file; on a
// bad option, account or file returns no value and sets *error. A file that other users
// may read gets a warning on stderr.
std::optional<ServiceOptions> parseServiceOptions(int argc, char** argv, std::string* error);

// Accounts, one NAME:PASSWORD:BALANCE a line (a password may hold colons); blank lines
// and lines starting with "#" are skipped, a line's final CR is dropped. `source` names
// the text in *error, which never quotes a line (it may hold a password).
bool parseAccountLines(const std::string& text, const std::string& source,
                       std::vector<AccountOption>& accounts, std::string* error);

// "HOST:PORT" or "[V6HOST]:PORT".
std::optional<ListenAddress> parseListenAddress(const std::string& text);

// The database file when --db is not given: $XDG_DATA_HOME/netphone-service/accounts.sqlite
// (~/.local/share when unset); the folder is created.
std::string defaultDatabasePath();

extern const char* const kServiceUsage;

// The --help text: the usage lines of kServiceUsage and of `moreOptions` (the same form:
// "  --name VALUE   what it does", continuation lines indented further, other lines notes)
// as one list aligned on one column, the notes after it.
std::string serviceHelp(const char* moreOptions);
