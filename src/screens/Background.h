// Runs blocking work (service requests, the first keyring read) on a thread pool of its
// own (16 threads, so that a login or a balance never waits behind other requests) and
// hands its result back to the main thread, queued, without waiting.
//
// The work and the results travel through two queues of this module, each under its own
// lock; the thread pool and the main loop are only woken to take the next entry. So the
// hand-over in both directions is ordered by a lock that the code itself holds.
//
// Why not Qt's own futures (QtConcurrent, QFuture, a functor queued to the main thread
// with its captures)? The Qt libraries the client is built against are not built for
// ThreadSanitizer, so every hand-over made inside them is invisible to it: the checker
// then sees the work's captures written on one thread and read on another with nothing in
// between, and reports races that are not there, burying real ones. Here the wake-ups
// that go through Qt carry nothing of ours (a call by name, made and read inside Qt); what
// crosses threads crosses under our own mutex, which the checker sees. Everything the client does
// in the background (service requests, the keyring's first read, the bulletin image) goes through
// this one helper.
//
// Threads: `post` and `runInBackground` from the main thread; `deliver` from any thread
// once the first `post` has run. Posted work runs on a pool thread; delivered
// closures and `done` run on the main thread, `done` only while `context` still exists.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>

namespace Background {

// The priority of screen requests in the pool's queue: ahead of anything queued lower.
inline constexpr int kScreenRequestPriority = 1;

// Runs the task on a pool thread. Main thread.
void post(std::function<void()> task);
// The threads the pool may run at once.
int poolThreads();
// Runs the closure on the main thread, queued.
void deliver(std::function<void()> closure);

}  // namespace Background

// For a request whose result must land even when the screen that sent it has gone (left
// with Back or Escape meanwhile): `done` always runs on the main thread, given the screen,
// or nullptr once it has gone, so that the state is stored, follow-up requests are made
// and the alert is shown either way.
template <class Screen, class Work, class Done>
void runRequest(Screen* screen, Work work, Done done) {
    Background::post([guard = QPointer<Screen>(screen), work = std::move(work),
                      done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        Background::deliver([guard = std::move(guard), done = std::move(done), result]() mutable {
            done(guard.data(), std::move(*result));
        });
    });
}

template <class Work, class Done>
void runInBackground(QObject* context, Work work, Done done) {
    Background::post([guard = QPointer<QObject>(context), work = std::move(work),
                      done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        // The guard and `done` are moved, never copied, here: the guard's reference count
        // is then touched only on the main thread, where it was made and where it ends.
        Background::deliver([guard = std::move(guard), done = std::move(done), result]() mutable {
            if (guard) done(std::move(*result));
        });
    });
}
