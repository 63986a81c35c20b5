#include "CallLogQueue.h"

#include <QCoreApplication>
#include <QDate>
#include <QPointer>
#include <QThreadPool>
#include <memory>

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

// Runs `work` on the worker and hands its result to `done` on the main thread, while
// `context` lives. The guard is made and ends on the main thread (moved, never copied).
template <class Work, class Done>
void submit(QObject* context, Work work, Done done) {
    worker().start([guard = QPointer<QObject>(context), work = std::move(work),
                    done = std::move(done)]() mutable {
        auto result = std::make_shared<decltype(work())>(work());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard = std::move(guard), done = std::move(done), result]() mutable {
                if (guard) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

void recordCallLater(const QString& cleanedNumber, QObject* context,
                     std::function<void(bool, const CallRecord&)> done) {
    // The account and the day of the call, taken now.
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    const CallRecord record(cleanedNumber,
                            QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    submit(
        context, [path, record] { return MyDb::sharedInstance()->addOneRecordAt(path, record); },
        [done = std::move(done), record](bool written) { done(written, record); });
}

void addCostToLastRecordLater(const QString& cleanedNumber, const QString& cost, QObject* context,
                              std::function<void(bool)> done) {
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    submit(
        context,
        [path, cleanedNumber, cost] {
            return MyDb::sharedInstance()->addCostToLastRecordAt(path, cleanedNumber, cost);
        },
        std::move(done));
}

void readCallLogLater(QObject* context, std::function<void(QList<CallRecord>)> done) {
    const QString path = MyDb::sharedInstance()->arrayPathInDisk();
    submit(
        context, [path] { return MyDb::sharedInstance()->readArrayAt(path); }, std::move(done));
}

void waitForCallLog() {
    worker().waitForDone();
}

}  // namespace Session
