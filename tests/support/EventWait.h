// Waiting on a condition while Qt's event loop runs (the call, CLI, service and screen
// tests), on the test's thread. Code without an event loop uses testsupport::waitUntil
// (Wait.h).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace testsupport {

// The application object of a test without one of its own (a QCoreApplication).
inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "netphone-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Runs the event loop (objects whose deletion was posted are deleted too) until the
// condition holds or the time is up; true when it held.
inline bool waitEvents(const std::function<bool()>& condition, int timeoutMs = 20000) {
    app();
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Blocks until an event arrives; the tick bounds the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the event loop for a while (for checks that something does NOT happen).
inline void runEvents(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitEvents([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

}  // namespace testsupport
