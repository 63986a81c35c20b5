// Shared pieces of the screen tests: recorders installed as the alert presenter and the
// key-tone player (the shell's own are tested in tests/shell), and a condition wait.
#pragma once

#include <QList>
#include <QStringList>
#include <QTest>
#include <functional>

#include "EventWait.h"
#include "ShellServices.h"

// Keeps every alert text instead of showing it.
class AlertRecorder final : public CustomAlertView {
  public:
    // Installed on first use; the one presenter of the test process.
    static AlertRecorder& instance() {
        static AlertRecorder* recorder = [] {
            auto* r = new AlertRecorder();
            install(r);
            return r;
        }();
        return *recorder;
    }
    void showAlertView(const QString& message) override { texts << message; }
    QStringList texts;
};

// Keeps the tag of every key tone asked for.
class ToneRecorder final : public SoundPlay {
  public:
    static ToneRecorder& instance() {
        static ToneRecorder* recorder = [] {
            auto* r = new ToneRecorder();
            install(r);
            return r;
        }();
        return *recorder;
    }
    void playSoundKeytone(int32_t tag) override { tags << tag; }
    QList<int32_t> tags;
};

// The shared event-loop wait (tests/support), under the name the screen tests use.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return testsupport::waitEvents(condition, timeoutMs);
}
