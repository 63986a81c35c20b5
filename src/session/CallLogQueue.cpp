#include "CallLogQueue.h"

#include <QCoreApplication>
#include <QDate>
#include <QPointer>
#include <QThreadPool>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "CallPlacement.h"
#include "MyDb.h"

namespace Session {

namespace {

// One thread: the pool runs its tasks one after the other, in the order started.
QThreadPool& worker() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("call log"));
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

// Results on their way to the main thread: the worker pushes, the main thread drains.
// Only plain closures cross; the guards of the contexts never leave the main thread.
std::mutex g_resultLock;
std::deque<std::function<void()>> g_results;

void drainResults() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(g_resultLock);
            if (g_results.empty()) return;
            next = std::move(g_results.front());
            g_results.pop_front();
        }
        next();
    }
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
    worker().start([id, work = std::move(work)]() mutable {
        std::shared_ptr<void> result = std::make_shared<Result>(work());
        {
            std::lock_guard lock(g_resultLock);
            g_results.push_back([id, result = std::move(result)]() mutable {
                auto it = g_pending.find(id);
                if (it == g_pending.end()) return;
                auto entry = std::move(it->second);
                g_pending.erase(it);
                if (entry.first) entry.second(std::move(result));
            });
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { drainResults(); }, Qt::QueuedConnection);
    });
}

// A copy that shares no data with the text: what the worker gets, so that no text's shared
// data is counted on two threads at once.
QString own(const QString& text) {
    return QString(text.constData(), text.size());
}

}  // namespace

void recordCallLater(const QString& cleanedNumber, std::optional<int32_t> seconds, QObject* context,
                     std::function<void(bool, const CallRecord&)> done) {
    // The account, the day and the time of the call, taken now.
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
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
}

void addCostToLastRecordLater(const QString& cleanedNumber, const QString& cost, QObject* context,
                              std::function<void(bool)> done) {
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    submit(
        context,
        [path = own(path), number = own(cleanedNumber), cost = own(cost)] {
            return MyDb::sharedInstance()->addCostToLastRecordAt(path, number, cost);
        },
        std::move(done));
}

void readCallLogLater(QObject* context, std::function<void(QList<CallRecord>)> done) {
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    submit(
        context, [path = own(path)] { return MyDb::sharedInstance()->readArrayAt(path); },
        std::move(done));
}

void waitForCallLog() {
    worker().waitForDone();
}

}  // namespace Session
