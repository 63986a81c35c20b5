#include "CallLogQueue.h"

#include <QCoreApplication>
#include <QDate>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "CallPlacement.h"
#include "MyDb.h"

namespace Session {

namespace {

// One thread of its own, fed under a std::mutex: the tasks run one after the other, in the
// order submitted, and every hand-over (the task in, its result out) goes through a lock
// the thread checker sees.
class Worker {
  public:
    void start(std::function<void()> task) {
        {
            std::lock_guard lock(m_lock);
            if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
            m_tasks.push_back(std::move(task));
            ++m_unfinished;
        }
        m_wake.notify_all();
    }
    void waitForDone() {
        std::unique_lock lock(m_lock);
        m_idle.wait(lock, [this] { return m_unfinished == 0; });
    }

  private:
    void run() {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_tasks.empty(); });
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // its captures go here, on this thread
            lock.lock();
            if (--m_unfinished == 0) m_idle.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_tasks;
    int m_unfinished = 0;
    std::thread m_thread;
};

// Made once and never destroyed: the thread waits for work until the process ends.
Worker& worker() {
    static Worker* w = new Worker;
    return *w;
}

// Results on their way to the main thread: the worker pushes, the main thread drains.
// Only plain closures cross; the guards of the contexts never leave the main thread.
std::mutex g_resultLock;
std::deque<std::function<void()>> g_results;
bool g_drainAsked = false;

void drainResults() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(g_resultLock);
            if (g_results.empty()) {
                g_drainAsked = false;
                return;
            }
            next = std::move(g_results.front());
            g_results.pop_front();
        }
        next();
    }
}

// Lives on the main thread; the worker wakes it by the name of its slot, so that the
// queued call is made and freed inside Qt, not from a closure of the worker's.
class Drainer : public QObject {
    Q_OBJECT
  public:
    Q_INVOKABLE void drain() { drainResults(); }
};

Drainer* drainer() {
    static Drainer* d = [] {
        auto* made = new Drainer;
        made->moveToThread(QCoreApplication::instance()->thread());
        return made;
    }();
    return d;
}

// The main thread's side of a submission: the context's guard and `done`.
std::map<uint64_t, std::pair<QPointer<QObject>, std::function<void(std::shared_ptr<void>)>>>
    g_pending;
uint64_t g_nextId = 0;

// Runs `work` on the worker and hands its result to `done` on the main thread, while
// `context` lives.
template <class Work, class Done>
void submit(QObject* context, Work work, Done done) {
    using Result = decltype(work());
    const uint64_t id = ++g_nextId;
    g_pending[id] = {QPointer<QObject>(context),
                     [done = std::move(done)](std::shared_ptr<void> result) mutable {
                         done(std::move(*std::static_pointer_cast<Result>(result)));
                     }};
    Drainer* wake = drainer();  // made here, on the main thread
    worker().start([id, wake, work = std::move(work)]() mutable {
        std::shared_ptr<void> result = std::make_shared<Result>(work());
        bool ask = false;
        {
            std::lock_guard lock(g_resultLock);
            g_results.push_back([id, result = std::move(result)]() mutable {
                auto it = g_pending.find(id);
                if (it == g_pending.end()) return;
                auto entry = std::move(it->second);
                g_pending.erase(it);
                if (entry.first) entry.second(std::move(result));
            });
            ask = !g_drainAsked;
            g_drainAsked = true;
        }
        if (ask) QMetaObject::invokeMethod(wake, "drain", Qt::QueuedConnection);
    });
}

// A copy that shares no data with the text: what the worker gets, so that no text's shared
// data is counted on two threads at once.
QString own(const QString& text) {
    return QString(text.constData(), text.size());
}

}  // namespace

CallRecord recordCallLater(const QString& cleanedNumber, std::optional<int32_t> seconds,
                           QObject* context, std::function<void(bool, const CallRecord&)> done) {
    // The account, the day and the time of the call, taken now.
    const QString path = MyDb::arrayPath();  // named here; the worker makes the folder
    CallRecord record = makeCallRecord(cleanedNumber, QString(), seconds);
    CallRecord mine(own(record._phone()), own(record._time()));
    mine.set_clock(own(record._clock()));
    if (!record._seconds().isNull()) mine.set_seconds(own(record._seconds()));
    submit(
        context,
        [path = own(path), mine = std::move(mine)] {
            return MyDb::sharedInstance()->addOneRecordAt(path, mine);
        },
        [done = std::move(done), record](bool written) { done(written, record); });
    return record;
}

void addCostToLastRecordLater(const QString& cleanedNumber, const QString& cost, QObject* context,
                              std::function<void(bool)> done) {
    const QString path = MyDb::arrayPath();  // named here; the worker makes the folder
    submit(
        context,
        [path = own(path), number = own(cleanedNumber), cost = own(cost)] {
            return MyDb::sharedInstance()->addCostToLastRecordAt(path, number, cost);
        },
        std::move(done));
}

void addCostToRecordLater(const CallRecord& record, const QString& cost, QObject* context,
                          std::function<void(bool)> done, bool newestOnly) {
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    CallRecord mine(own(record._phone()), own(record._time()));
    if (!record._clock().isNull()) mine.set_clock(own(record._clock()));
    if (!record._seconds().isNull()) mine.set_seconds(own(record._seconds()));
    submit(
        context,
        [path = own(path), mine = std::move(mine), cost = own(cost), newestOnly] {
            return MyDb::sharedInstance()->addCostToRecordAt(path, mine, cost, newestOnly);
        },
        std::move(done));
}

void readCallLogLater(QObject* context, std::function<void(QList<CallRecord>)> done) {
    const QString path = MyDb::arrayPath();  // named here; the worker makes the folder
    submit(
        context, [path = own(path)] { return MyDb::sharedInstance()->readArrayAt(path); },
        std::move(done));
}

void waitForCallLog() {
    worker().waitForDone();
}

}  // namespace Session

#include "CallLogQueue.moc"
