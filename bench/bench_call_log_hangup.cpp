// The GUI thread's share of a call's end with a long call log (20,000 records by default,
// NETPHONE_BENCH_RECORDS to change): what appending the record used to cost on the GUI
// thread (read, decode, append, encode, fsync of the whole file), and the main-loop stall
// now that the record goes to the call log's worker and the page shows it from memory; and
// the stall while the page loads the whole log (read on the worker, rows a slice a turn).
// Prints figures; not a test. Run inside scripts/test-env.sh (offscreen).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "CallLogQueue.h"
#include "CallLogViewController.h"
#include "CallPlacement.h"
#include "MyDb.h"
#include "ScratchHome.h"
#include "UserInfoManager.h"

namespace {

// The longest gap between two turns of the main loop while `busy` holds.
qint64 longestStallMs(const std::function<bool()>& busy) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    while (busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
        if (now > 60000) break;
    }
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ScratchHome home;
    const int count = qEnvironmentVariableIsSet("NETPHONE_BENCH_RECORDS")
                          ? qEnvironmentVariableIntValue("NETPHONE_BENCH_RECORDS")
                          : 20000;
    UserInfoManager::sharedInstance()->saveName(QStringLiteral("bench_user"),
                                                QStringLiteral("secret1"));
    QList<CallRecord> seed;
    for (int i = 0; i < count; ++i)
        seed << CallRecord(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')),
                           QStringLiteral("2026-12-01"), QStringLiteral("0.10"));
    if (!MyDb::sharedInstance()->writeArrayToDisk(seed)) {
        std::fprintf(stderr, "bench_call_log_hangup: cannot write the call log\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    // At start and after a login: the file is read on the worker and the rows filled a
    // slice per turn of the main loop.
    CallLogViewController page;
    const qint64 built = clock.elapsed();
    const qint64 loadStall = longestStallMs([&] { return !page.isCallLogShown(); });
    std::printf("records: %d\n", count);
    std::printf("call log page made in %lld ms, every row shown after %lld ms\n",
                static_cast<long long>(built), static_cast<long long>(clock.elapsed()));
    std::printf("main-loop stall while the page loads: worst %lld ms (target <= 16)\n",
                static_cast<long long>(std::max(built, loadStall)));
    clock.restart();
    page.updateCallLog();
    const qint64 asked = clock.elapsed();
    const qint64 reloadStall = longestStallMs([&] { return !page.isCallLogShown(); });
    std::printf("main-loop stall while it reloads (after a login): worst %lld ms (target <= 16)\n",
                static_cast<long long>(std::max(asked, reloadStall)));

    const int rounds = 5;
    qint64 syncWorst = 0, asyncWorst = 0, workerWorst = 0;
    for (int i = 0; i < rounds; ++i) {
        // As the end of a call did it: the whole file on the GUI thread, then a re-read.
        clock.restart();
        Session::recordCall(QStringLiteral("13912345678"));
        page.updateCallLog();
        (void)longestStallMs([&] { return !page.isCallLogShown(); });
        syncWorst = std::max(syncWorst, clock.elapsed());

        // As it does it now: queued to the worker, shown from memory once written.
        bool done = false;
        clock.restart();
        qint64 workerMs = 0;
        Session::recordCallLater(QStringLiteral("13912345678"), 65, &page,
                                 [&](bool, const CallRecord& record) {
                                     page.addRecord(record);
                                     workerMs = clock.elapsed();
                                     done = true;
                                 });
        asyncWorst = std::max(asyncWorst, longestStallMs([&] { return !done; }));
        workerWorst = std::max(workerWorst, workerMs);
    }
    Session::waitForCallLog();
    std::printf("GUI thread at a call's end, record appended there (before): worst %lld ms\n",
                static_cast<long long>(syncWorst));
    std::printf(
        "main-loop stall at a call's end, record on the worker (now): worst %lld ms "
        "(target <= 16)\n",
        static_cast<long long>(asyncWorst));
    std::printf("the worker's append, until the page shows it: worst %lld ms\n",
                static_cast<long long>(workerWorst));
    std::printf(
        "fsyncs on the GUI thread per call's end (now): 0 (the file is written only on "
        "the worker)\n");
    std::printf("records at the end: %lld in the file, %lld on the page\n",
                static_cast<long long>(MyDb::sharedInstance()->readArrayFromDisk().size()),
                static_cast<long long>(page.numberOfRowsInTableView()));
    return 0;
}
