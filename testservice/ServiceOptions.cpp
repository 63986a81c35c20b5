#include "ServiceOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>
#include <vector>

#include "AccountStore.h"

const char* const kAccountsVariable = "NETPHONE_SERVICE_ACCOUNTS";

const char* const kServiceUsage =
    "usage: netphone-service [options]\n"
    "  --http ADDR:PORT            HTTP listen address (default 127.0.0.1:8080, or a free\n"
    "                              port when 8080 is taken; port 0 = any)\n"
    "  --ready-file FILE           write the ready line to FILE too, once listening (the\n"
    "                              starters read it there)\n"
    "  --db FILE                   accounts database (default\n"
    "                              $XDG_DATA_HOME/netphone-service/accounts.sqlite)\n"
    "  --account NAME:PASSWORD:BALANCE\n"
    "                              add or update an account at start (repeatable);\n"
    "                              BALANCE like 10.00; meant for the demo: the password\n"
    "                              shows in ps to every local user, which --accounts-file\n"
    "                              and NETPHONE_SERVICE_ACCOUNTS avoid\n"
    "  --accounts-file FILE        add or update the accounts of FILE, one\n"
    "                              NAME:PASSWORD:BALANCE a line (\"#\" starts a comment);\n"
    "                              keep it private (chmod 600)\n"
    "  --token-ttl SECONDS         life of login tokens (default: no expiry; 0: at once)\n"
    "  --bind-code CODE            fixed verification code for number binding\n"
    "  --http-fault 500|hang|888   fault tests: answer API requests with 500; hold them\n"
    "                              25 s, then 500; or reject the token of every\n"
    "                              authorized request with 888 (logins still succeed)\n"
    "  --http-fault-count N        only the first N requests get the fault (default: all)\n"
    "  --http-first-request-ms N   close an HTTP connection whose first whole request has\n"
    "                              not come N ms after its accept (default 5000)\n"
    "  --http-max-per-peer N       HTTP connections from one address (default 256); at the\n"
    "                              cap its oldest that has sent nothing is closed for a new one\n"
    "  --http-max-connections N    HTTP connections in all (default 4096); at the cap the\n"
    "                              oldest that has sent nothing is closed for a new one\n"
    "  --tls                       also serve https, with a key and a self-signed\n"
    "                              certificate for localhost made at start (the ready\n"
    "                              line names the certificate's file, \"tls_cert\")\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                              also serve https with this certificate and key (PEM)\n"
    "  --https ADDR:PORT           https listen address (default 127.0.0.1:8443; port 0 =\n"
    "                              any)\n"
    "  --help                      this text\n"
    "NETPHONE_SERVICE_ACCOUNTS in the environment holds accounts as the file does (lines\n"
    "NAME:PASSWORD:BALANCE); they are added first, then the file's and --account's in order.\n"
    "Without --db and without accounts the demo account demo_user / demo123 (10.00) is seeded.\n"
    "When listening, one JSON line naming the bound addresses goes to stdout.\n";

namespace {

struct HelpEntry {
    std::string option, text;
};

// Strips spaces alone, not tabs. A string of nothing but spaces gives an empty one, which
// readUsage uses to skip blank lines.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Sorts the lines of a usage text into the header, the option entries and the notes.
void readUsage(const std::string& text, std::string& header, std::vector<HelpEntry>& entries,
               std::vector<std::string>& notes) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("usage:", 0) == 0) {
            // A later "usage:" line replaces the earlier one, so the text passed to serviceHelp as
            // moreOptions can bring its own header.
            header = line;
        } else if (line.rfind("  -", 0) == 0) {
            // The option ends where two spaces set off its description.
            const std::size_t gap = line.find("  ", 2);
            // The gap search starts at 2 to step over the indentation. An option alone on its
            // line, such as --account, has no gap and starts with an empty description that the
            // following lines fill.
            entries.push_back({trimmed(line.substr(0, gap)), gap == std::string::npos
                                                                 ? std::string()
                                                                 : trimmed(line.substr(gap))});
        } else if (line.rfind("    ", 0) == 0 && !entries.empty()) {
            // A continuation line is joined to the latest entry with one space, which drops the
            // line breaks of the source text so that serviceHelp can wrap it again.
            std::string& t = entries.back().text;
            t += (t.empty() ? "" : " ") + trimmed(line);
        } else if (!trimmed(line).empty()) {
            notes.push_back(line);
        }
    }
}

// Refuses empty text, signs and spaces, so the number parsers that follow cannot throw for a lack
// of digits. Callers also limit the length, which rules out overflow.
bool allDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace

// Merges the service's own options with those in moreOptions, which may be null, and prints them
// in one aligned column.
std::string serviceHelp(const char* moreOptions) {
    constexpr std::size_t kWidth = 92;
    constexpr std::size_t kLongestInline = 24;  // longer options get a line of their own
    std::string header;
    std::vector<HelpEntry> entries;
    std::vector<std::string> notes;
    readUsage(kServiceUsage, header, entries, notes);
    readUsage(moreOptions ? moreOptions : "", header, entries, notes);
    // --help last, after every option that does something.
    std::stable_partition(entries.begin(), entries.end(),
                          [](const HelpEntry& e) { return e.option.rfind("--help", 0) != 0; });
    // The description column comes from the longest option that still fits inline.
    // "--http-max-connections N" has 24 characters, so the column is 28. "--http-first-request-ms
    // N" has 25 and goes on a line of its own.
    std::size_t column = 0;
    for (const HelpEntry& e : entries)
        if (e.option.size() <= kLongestInline) column = std::max(column, e.option.size());
    column += 4;  // two spaces before, two after

    std::string out = header + "\n";
    for (const HelpEntry& e : entries) {
        std::string line = "  " + e.option;
        // An option too long for the column is written out at once, and its description starts on
        // the next line at the same column as the others.
        if (line.size() + 2 > column) {
            out += line + "\n";
            line.clear();
        }
        line.resize(column, ' ');
        std::istringstream words(e.text);
        bool first = true;
        for (std::string word; words >> word;) {
            // A word moves to the next line when it would pass the width. The test on first lets a
            // word wider than the remaining space be placed anyway instead of wrapping forever.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line.assign(column, ' ');
                first = true;
            }
            line += (first ? "" : " ") + word;
            first = false;
        }
        // Cuts the padding that is left when an entry has no description.
        out += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
    }
    if (!notes.empty()) out += "\n";
    for (const std::string& n : notes) out += n + "\n";
    return out;
}

namespace {

// Splits NAME:PASSWORD:BALANCE: "bob:a:b:10.00" gives the name bob, the password "a:b" and 1000
// cents.
std::optional<AccountOption> parseAccount(const std::string& text) {
    // The name ends at the first colon and the balance starts after the last one, so a
    // password may hold colons.
    std::size_t first = text.find(':');
    std::size_t last = text.rfind(':');
    // With a single colon both searches find the same position, so there is no password field and
    // the text is refused.
    if (first == std::string::npos || first == last) return std::nullopt;
    AccountOption option;
    option.name = text.substr(0, first);
    option.password = text.substr(first + 1, last - first - 1);
    auto cents = AccountStore::parseMoney(text.substr(last + 1));
    if (option.name.empty() || option.password.empty() || !cents) return std::nullopt;
    option.balanceCents = *cents;
    return option;
}

// Far more than any list of test accounts; a bigger file is a wrong file.
constexpr std::uintmax_t kMaxAccountsFileBytes = 1 << 20;

// Loads a whole file into memory and hands it to parseAccountLines with the path as the source, so
// messages name the file and line. error must not be null.
bool readAccountsFile(const std::string& path, std::vector<AccountOption>& accounts,
                      std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // Anything but a regular file is turned down before opening, since reading a pipe or device
    // could block or have no end.
    if (ec || !fs::is_regular_file(status)) {
        *error = "cannot read accounts file " + path;
        return false;
    }
    if (fs::file_size(path, ec) > kMaxAccountsFileBytes || ec) {
        *error = "accounts file " + path + " is larger than 1 MB";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // This catches a file that could not be opened. An empty file sets the fail state on text
    // rather than on in, so it passes and adds no accounts.
    if (!in) {
        *error = "cannot read accounts file " + path;
        return false;
    }
    using fs::perms;
    // Readable by group or others leads to a warning on stderr, and loading goes on.
    if ((status.permissions() & (perms::group_read | perms::others_read)) != perms::none)
        std::fprintf(stderr,
                     "netphone-service: warning: %s holds passwords and other users may read "
                     "it (chmod 600 %s)\n",
                     path.c_str(), path.c_str());
    return parseAccountLines(text.str(), path, accounts, error);
}

}  // namespace

// Appends to accounts line by line and stops at the first bad one, so accounts read before it stay
// in the list. parseServiceOptions then throws the whole result away.
bool parseAccountLines(const std::string& text, const std::string& source,
                       std::vector<AccountOption>& accounts, std::string* error) {
    std::istringstream in(text);
    int lineNo = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNo;
        // getline removes just the newline; this drops the carriage return of files with Windows
        // line ends, which would otherwise make the balance invalid.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t start = line.find_first_not_of(" \t");
        // A "#" marks a comment only as the first character after blanks. Further along the line
        // it is part of the account, so a password may contain it.
        if (start == std::string::npos || line[start] == '#') continue;
        auto option = parseAccount(line);
        if (!option) {
            *error = source + ":" + std::to_string(lineNo) +
                     ": not an account (NAME:PASSWORD:BALANCE, BALANCE like 10.00)";
            return false;
        }
        accounts.push_back(*option);
    }
    return true;
}

std::optional<ListenAddress> parseListenAddress(const std::string& text) {
    // The port follows the last colon, because an IPv6 host contains colons itself. "[::1]:8080"
    // gives the host "::1", with the brackets removed, and the port 8080.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Five digits at most keep stoi in range; values from 65536 to 99999 are then refused below.
    // Port 0 is allowed.
    if (host.empty() || !allDigits(port) || port.size() > 5) return std::nullopt;
    int value = std::stoi(port);
    if (value > 65535) return std::nullopt;
    return ListenAddress{host, value};
}

std::optional<ServiceOptions> parseServiceOptions(int argc, char** argv, std::string* error) {
    ServiceOptions options;
    if (const char* env = std::getenv(kAccountsVariable);
        env && !parseAccountLines(env, kAccountsVariable, options.accounts, error))
        return std::nullopt;
    // A whole number in [min, max], into *out.
    auto number = [](const std::string& v, long long min, long long max, auto* out) {
        if (!allDigits(v) || v.size() > 9) return false;
        const long long n = std::stoll(v);
        if (n < min || n > max) return false;
        *out = static_cast<std::remove_pointer_t<decltype(out)>>(n);
        return true;
    };
    // Each option with a value: its handler returns false on a bad value.
    const std::map<std::string, std::function<bool(const std::string&)>> withValue = {
        {"--http",
         [&](const std::string& v) {
             auto addr = parseListenAddress(v);
             if (addr) options.http = *addr;
             options.httpGiven = true;
             return addr.has_value();
         }},
        {"--ready-file",
         [&](const std::string& v) {
             options.readyFile = v;
             return !v.empty();
         }},
        {"--https",
         [&](const std::string& v) {
             auto addr = parseListenAddress(v);
             if (addr) options.https = *addr;
             return addr.has_value();
         }},
        {"--tls-cert",
         [&](const std::string& v) {
             options.tlsCert = v;
             return !v.empty();
         }},
        {"--tls-key",
         [&](const std::string& v) {
             options.tlsKey = v;
             return !v.empty();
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
        {"--accounts-file",
         [&](const std::string& v) { return readAccountsFile(v, options.accounts, error); }},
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
        {"--http-first-request-ms",
         [&](const std::string& v) {
             long long ms = 0;
             if (!number(v, 100, 3600000, &ms)) return false;
             options.httpLimits.firstRequestTime = std::chrono::milliseconds(ms);
             return true;
         }},
        {"--http-max-per-peer",
         [&](const std::string& v) {
             return number(v, 1, 100000, &options.httpLimits.maxPerPeer);
         }},
        {"--http-max-connections",
         [&](const std::string& v) {
             return number(v, 1, 100000, &options.httpLimits.maxConnections);
         }},
    };

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--tls") {
            options.tlsSelfSigned = true;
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
        error->clear();
        if (!it->second(value)) {
            if (error->empty()) *error = "bad value for " + arg;
            return std::nullopt;
        }
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return std::nullopt;
    }
    if (options.tlsSelfSigned && !options.tlsCert.empty()) {
        *error = "--tls makes its own certificate: give --tls or --tls-cert and --tls-key";
        return std::nullopt;
    }
    return options;
}

// Uses XDG_DATA_HOME, then HOME, then the current directory; a variable set to empty text counts
// as unset.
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
    // Creates missing parent directories as well. The error code overload reports a failure
    // through ec instead of throwing, and the path is returned either way.
    fs::create_directories(dir, ec);
    return (dir / "accounts.sqlite").string();
}
