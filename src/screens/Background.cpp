#include "Background.h"

#include <QMetaObject>
#include <QThreadPool>
#include <deque>
#include <mutex>

namespace Background {

namespace {

struct Queue {
    std::mutex lock;
    std::deque<std::function<void()>> entries;

    void push(std::function<void()> entry) {
        std::lock_guard guard(lock);
        entries.push_back(std::move(entry));
    }
    std::function<void()> takeFront() {
        std::lock_guard guard(lock);
        if (entries.empty()) return {};
        std::function<void()> next = std::move(entries.front());
        entries.pop_front();
        return next;
    }
};

// Both live to the end of the process (pool threads may still post while it exits).
Queue& workQueue() {
    static Queue* queue = new Queue;
    return *queue;
}
Queue& mainQueue() {
    static Queue* queue = new Queue;
    return *queue;
}

// The service requests' own pool: never Qt's global one (one thread per CPU), where a
// login would wait behind a hung bulletin request on a small machine. Each request blocks
// its thread for at most the transport's time-out; this many may wait at once before the
// next one queues.
constexpr int kRequestThreads = 16;
// Idle threads end after this long; a new request starts one again.
constexpr int kIdleThreadMs = 30000;

QThreadPool& requestPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("service requests"));
        p->setMaxThreadCount(kRequestThreads);
        p->setExpiryTimeout(kIdleThreadMs);
        return p;
    }();
    return *pool;
}

// The main loop's end of mainQueue(): made by the first post(), on the main thread, so
// that the calls queued to it run there.
QObject* mainDrain() {
    static QObject* drain = new QObject;
    return drain;
}

void runNextOnMain() {
    if (std::function<void()> next = mainQueue().takeFront()) next();
}

}  // namespace

void post(std::function<void()> task) {
    mainDrain();
    workQueue().push(std::move(task));
    // One pool run per task: each takes the oldest task waiting.
    requestPool().start(
        [] {
            if (std::function<void()> next = workQueue().takeFront()) next();
        },
        kScreenRequestPriority);
}

int poolThreads() {
    return requestPool().maxThreadCount();
}

void deliver(std::function<void()> closure) {
    mainQueue().push(std::move(closure));
    // The queued call carries nothing: the closure waits in mainQueue().
    QMetaObject::invokeMethod(mainDrain(), &runNextOnMain, Qt::QueuedConnection);
}

}  // namespace Background
