// netphone-service: a local stand-in for the telephone service, for tests and the demo.
//
// Start-up: parse the options, open the accounts, bind every listener (a default port
// that is taken gives way to a free one), then print ONE JSON line on stdout that names
// the bound addresses ({"http":"127.0.0.1:8080","voip":"127.0.0.1:2013"}), write the same
// line to the --ready-file (whole, by a rename), and serve until SIGTERM or SIGINT.
//
// A further listener (the VoIP side) follows the HTTP one in the "Listeners" section:
// bind it, add its key to the ready line (ready["voip"] = "127.0.0.1:2013"), hand its
// bound address to the login reply with http.setVoipAddress(host, port), start its
// thread, and stop and join it after the signal. Accounts, pins and balances come from
// the same AccountStore.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "AccountStore.h"
#include "Log.h"
#include "ServiceOptions.h"
#include "http/HttpApi.h"
#include "http/TlsFront.h"
#include "voip/StoreVoipAccounts.h"
#include "voip/VoipOptions.h"
#include "voip/VoipServer.h"

namespace {

std::string addressText(const std::string& host, int port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Every connection holds a descriptor (a served HTTP one two): the soft limit is raised
// to the hard one so that the connection caps, not the default limit, bound them.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool seedAccounts(AccountStore& store, const ServiceOptions& options) {
    for (const AccountOption& option : options.accounts) {
        if (!store.upsertAccount(option.name, option.password, option.balanceCents)) return false;
    }
    if (!options.dbPath && options.accounts.empty())
        return store.addAccountIfMissing("demo_user", "demo123", 1000);
    return true;
}

// The line, whole or not at all: written beside the file and renamed over it, so that a
// starter that sees the file sees all of it.
bool writeReadyFile(const std::string& path, const std::string& line) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << line << '\n';
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    // The VoIP options are taken out first; the rest goes to the HTTP side's parser.
    VoipOptions voipOptions;
    std::vector<char*> otherArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const int used = consumeVoipOption(argc, argv, i, voipOptions, &error);
        if (used < 0) {
            std::fprintf(stderr, "netphone-service: %s\n%s", error.c_str(),
                         serviceHelp(voipUsage()).c_str());
            return 2;
        }
        if (used == 0) otherArgs.push_back(argv[i]);
        i += used > 0 ? used - 1 : 0;
    }
    if (!checkVoipOptions(voipOptions, &error)) {
        std::fprintf(stderr, "netphone-service: %s\n%s", error.c_str(),
                     serviceHelp(voipUsage()).c_str());
        return 2;
    }
    otherArgs.push_back(nullptr);
    auto options =
        parseServiceOptions(static_cast<int>(otherArgs.size() - 1), otherArgs.data(), &error);
    if (!options) {
        std::fprintf(stderr, "netphone-service: %s\n%s", error.c_str(),
                     serviceHelp(voipUsage()).c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(serviceHelp(voipUsage()).c_str(), stdout);
        return 0;
    }

    // The stop signals are taken by sigwait below; every thread started from here on
    // inherits the mask. SIGUSR1 is raised by a listener whose loop ended on its own.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    raiseDescriptorLimit();

    const std::string dbPath = options->dbPath ? *options->dbPath : defaultDatabasePath();
    auto store = AccountStore::open(dbPath, &error);
    if (!store) {
        std::fprintf(stderr, "netphone-service: cannot open %s: %s\n", dbPath.c_str(),
                     error.c_str());
        return 1;
    }
    if (!seedAccounts(*store, *options)) {
        std::fprintf(stderr, "netphone-service: cannot store the accounts\n");
        return 1;
    }

    // --- Listeners ------------------------------------------------------------------
    nlohmann::ordered_json ready;

    HttpApiConfig httpConfig;
    httpConfig.tokenTtlSeconds = options->tokenTtlSeconds;
    httpConfig.fixedBindCode = options->fixedBindCode;
    if (options->httpFault == "500") httpConfig.fault = HttpApiConfig::Fault::Status500;
    if (options->httpFault == "hang") httpConfig.fault = HttpApiConfig::Fault::Hang;
    if (options->httpFault == "888") httpConfig.fault = HttpApiConfig::Fault::Token888;
    httpConfig.faultCount = options->httpFaultCount;
    httpConfig.front = options->httpLimits;
    HttpApi http(*store, httpConfig);
    bool bound = http.bind(options->http.host, options->http.port);
    if (!bound && !options->httpGiven && options->http.port != 0) {
        std::fprintf(stderr, "http: port %d is in use, taking a free port instead\n",
                     options->http.port);
        bound = http.bind(options->http.host, 0);
    }
    if (!bound) {
        std::fprintf(stderr, "netphone-service: cannot listen on %s\n",
                     addressText(options->http.host, options->http.port).c_str());
        return 1;
    }
    ready["http"] = addressText(http.host(), http.port());

    StoreVoipAccounts voipAccounts(*store);
    VoipServer voip(voipOptions, voipAccounts);
    if (!voip.start(&error)) {
        std::fprintf(stderr, "netphone-service: %s\n", error.c_str());
        return 1;
    }
    http.setVoipAddress(voip.address(), voip.port());
    ready["voip"] = addressText(voip.address(), voip.port());

    std::thread httpThread([&http] {
        if (!http.run()) diagLog("netphone-service: HTTP listener stopped");
        kill(getpid(), SIGUSR1);
    });

    TlsFront https;
    std::thread httpsThread;
    if (options->tls()) {
        bool ok = true;
        if (options->tlsSelfSigned) {
            const std::string certFile =
                std::filesystem::path(dbPath).parent_path() / "netphone-service-cert.pem";
            ok = https.makeSelfSigned(certFile, &error);
            if (ok) ready["tls_cert"] = std::filesystem::absolute(certFile).string();
        } else {
            ok = https.load(options->tlsCert, options->tlsKey, &error);
        }
        ok = ok && https.bind(options->https.host, options->https.port, http.port(), &error);
        if (!ok) {
            std::fprintf(stderr, "netphone-service: %s\n", error.c_str());
            http.stop();
            httpThread.join();
            return 1;
        }
        ready["https"] = addressText(options->https.host, https.port());
        httpsThread = std::thread([&https] {
            https.run();
            diagLog("netphone-service: https listener stopped");
        });
    }

    // --- Ready ----------------------------------------------------------------------
    std::cout << ready.dump() << std::endl;
    if (options->readyFile && !writeReadyFile(*options->readyFile, ready.dump())) {
        std::fprintf(stderr, "netphone-service: cannot write the ready file %s\n",
                     options->readyFile->c_str());
        return 1;
    }

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    diagLogf("netphone-service: stopping (signal %d)", signalNumber);

    https.stop();
    if (httpsThread.joinable()) httpsThread.join();
    http.stop();
    httpThread.join();
    voip.stop();
    return signalNumber == SIGUSR1 ? 1 : 0;
}
