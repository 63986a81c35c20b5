// Runs blocking work (service requests, the first keyring read) on the global thread
// pool and hands its result back to the main thread, queued, without waiting.
//
// Threads: call from the main thread. `work` runs on a pool thread; `done` runs on the
// main thread, and only while `context` still exists.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <utility>

// The priority of screen requests in the pool's queue: ahead of anything queued lower.
inline constexpr int kScreenRequestPriority = 1;

template <class Work, class Done>
void runInBackground(QObject* context, Work work, Done done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start(
        [guard, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, done = std::move(done), result = std::move(result)]() mutable {
                    if (guard) done(std::move(result));
                },
                Qt::QueuedConnection);
        },
        kScreenRequestPriority);
}
