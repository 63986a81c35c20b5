#include "ServiceOptions.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "AccountStore.h"

const char* const kServiceUsage =
    "usage: netphone-service [options]\n"
    "  --http ADDR:PORT            HTTP listen address (default 127.0.0.1:8080; port 0 = any)\n"
    "  --db FILE                   accounts database (default\n"
    "                              $XDG_DATA_HOME/netphone-service/accounts.sqlite)\n"
    "  --account NAME:PASSWORD:BALANCE\n"
    "                              add or update an account at start (repeatable);\n"
    "                              BALANCE like 10.00\n"
    "  --token-ttl SECONDS         life of login tokens (default: no expiry; 0: at once)\n"
    "  --bind-code CODE            fixed verification code for number binding\n"
    "  --http-fault 500|hang|888   fault tests: answer API requests with 500; hold them\n"
    "                              25 s, then 500; or reject the token of every\n"
    "                              authorized request with 888 (logins still succeed)\n"
    "  --http-fault-count N        only the first N requests get the fault (default: all)\n"
    "  --help                      this text\n"
    "Without --db and --account the demo account demo_user / demo123 (10.00) is seeded.\n"
    "When listening, one JSON line naming the bound addresses goes to stdout.\n";

namespace {

bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

std::optional<AccountOption> parseAccount(const std::string& text) {
    // The name ends at the first colon and the balance starts after the last one, so a
    // password may hold colons.
    std::size_t first = text.find(':');
    std::size_t last = text.rfind(':');
    if (first == std::string::npos || first == last) return std::nullopt;
    AccountOption option;
    option.name = text.substr(0, first);
    option.password = text.substr(first + 1, last - first - 1);
    auto cents = AccountStore::parseMoney(text.substr(last + 1));
    if (option.name.empty() || option.password.empty() || !cents) return std::nullopt;
    option.balanceCents = *cents;
    return option;
}

}  // namespace

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || !allDigits(port) || port.size() > 5) return std::nullopt;
    int value = std::stoi(port);
    if (value > 65535) return std::nullopt;
    return ListenAddress{host, value};
}

std::optional<ServiceOptions> parseServiceOptions(int argc, char** argv, std::string* error) {
    ServiceOptions options;
    // Each option with a value: its handler returns false on a bad value.
    const std::map<std::string, std::function<bool(const std::string&)>> withValue = {
        {"--http",
         [&](const std::string& v) {
             auto addr = parseListenAddress(v);
             if (addr) options.http = *addr;
             return addr.has_value();
         }},
        {"--db",
         [&](const std::string& v) {
             options.dbPath = v;
             return !v.empty();
         }},
        {"--account",
         [&](const std::string& v) {
             auto option = parseAccount(v);
             if (option) options.accounts.push_back(*option);
             return option.has_value();
         }},
        {"--token-ttl",
         [&](const std::string& v) {
             if (!allDigits(v) || v.size() > 12) return false;
             options.tokenTtlSeconds = std::stoll(v);
             return true;
         }},
        {"--bind-code",
         [&](const std::string& v) {
             options.fixedBindCode = v;
             return !v.empty();
         }},
        {"--http-fault",
         [&](const std::string& v) {
             options.httpFault = v;
             return v == "500" || v == "hang" || v == "888";
         }},
        {"--http-fault-count",
         [&](const std::string& v) {
             if (!allDigits(v) || v.size() > 6) return false;
             options.httpFaultCount = std::stoi(v);
             return true;
         }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto it = withValue.find(arg);
        if (it == withValue.end()) {
            *error = "unknown option " + arg;
            return std::nullopt;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return std::nullopt;
            }
            value = argv[++i];
        }
        if (!it->second(value)) {
            *error = "bad value for " + arg;
            return std::nullopt;
        }
    }
    return options;
}

std::string defaultDatabasePath() {
    namespace fs = std::filesystem;
    fs::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        base = ".";
    fs::path dir = base / "netphone-service";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return (dir / "accounts.sqlite").string();
}
