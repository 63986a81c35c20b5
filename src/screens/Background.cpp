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

// The main loop's end of mainQueue(), woken by a queued call by name. Not by a functor:
// the functor form makes its slot object in this code (instrumented) on the calling
// thread and reads it on the main thread after a hand-over inside Qt, which the checker
// cannot see, so every delivery would be reported as a race. The call by name is made and
// read inside Qt and carries nothing of ours.
class MainDrain : public QObject {
    Q_OBJECT
  public:
    // Made by the first post(), on the main thread, so that it belongs to the main loop.
    static MainDrain* instance() {
        static MainDrain* drain = new MainDrain;
        return drain;
    }
  public slots:
    void runNext() {
        if (std::function<void()> next = mainQueue().takeFront()) next();
    }
};

}  // namespace

void post(std::function<void()> task) {
    MainDrain::instance();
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
    QMetaObject::invokeMethod(MainDrain::instance(), "runNext", Qt::QueuedConnection);
}

}  // namespace Background

#include "Background.moc"
