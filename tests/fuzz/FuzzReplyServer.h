// For the service client's fuzz targets: one recording HTTP server (tests/support's
// WireRecorder) on 127.0.0.1 for the process, answering every request with the reply the
// target set last, and a scratch home (settings and preferences in a throw-away folder,
// no keyring) set up before the settings store is first used.
#pragma once

#include <QDir>
#include <cstdlib>
#include <string>

#include "ScratchHome.h"
#include "UserInfoManager.h"
#include "WireRecorder.h"

namespace fuzzing {

using ReplyServer = WireRecorder;

// A broken promise of the code under test: the fuzzer reports the input.
inline void check(bool condition) {
    if (!condition) std::abort();
}

// Settings, preferences and documents in a fresh folder (in memory where it can be); the
// keyring unreachable, so credentials stay in memory. Call before anything touches the
// settings store.
inline void useScratchHome() {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/netphone-fuzz", 1);
    static ScratchHome* home =
        new ScratchHome(QDir("/dev/shm").exists() ? "/dev/shm" : std::string());
    (void)home;
}

// One server for the process, with the client pointed at it.
inline ReplyServer& replyServer() {
    static ReplyServer* server = [] {
        useScratchHome();
        auto* s = new ReplyServer(ReplyServer::Reply{});
        UserInfoManager::setDomainOverride(s->baseUrl());
        return s;
    }();
    return *server;
}

}  // namespace fuzzing
