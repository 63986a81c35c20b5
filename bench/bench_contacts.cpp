// The address book's costs with a large book and a long call log: importing a vCard file
// of 1,000 contacts into the contacts store (read, parse, check, merge, atomic write),
// and filtering a call log of 20,000 records by text and month with 1,000 contacts.
// Targets: an import ≤ 1 s, a filter ≤ 50 ms.
#include <benchmark/benchmark.h>

#include <QDate>
#include <QFile>

#include "AddressBook.h"
#include "CallLogFilter.h"
#include "ContactsStore.h"
#include "ScratchHome.h"

namespace {

// The index is read as base-20 digits: the lowest picks the family name, the next two the given
// names, so names stay distinct up to index 7999. Index 421 has digits 1, 1, 1 and gives 李芳芳.
QString chineseName(int i) {
    static const char16_t kFamily[] = u"王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗";
    static const char16_t kGiven[] = u"伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平";
    return QString(QChar(kFamily[i % 20])) + QChar(kGiven[(i / 20) % 20]) +
           QChar(kGiven[(i / 400) % 20]);
}

// 1,000 cards as phones write them: 2.1 quoted-printable names, folded lines, two numbers.
QByteArray vcardFile(int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        QByteArray qp;
        // Each UTF-8 byte becomes "=" and two upper-case hex digits: 王 is E7 8E 8B, hence
        // "=E7=8E=8B". The cast to uchar matters because these bytes are above 0x7F and would be
        // negative as a signed char.
        for (char c : chineseName(i).toUtf8())
            qp += "=" + QByteArray::number(uchar(c), 16).toUpper().rightJustified(2, '0');
        out += "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;" + qp +
               ";;;\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp + "\r\nTEL;CELL:139" +
               QByteArray::number(10000000 + i) + "\r\nTEL;HOME:010-" +
               QByteArray::number(80000000 + i) + "\r\nEMAIL;TYPE=INTERNET:user" +
               QByteArray::number(i) +
               "@example.com\r\nNOTE:a note folded over\r\n  two lines\r\nEND:VCARD\r\n";
    }
    return out;
}

void BM_ImportThousandContacts(benchmark::State& state) {
    ScratchHome home;
    const QString file = home.dir() + "/contacts.vcf";
    {
        // The inner scope closes the file, which flushes it before the import opens it by path.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(vcardFile(1000)) < 0) {
            state.SkipWithError("cannot write the vCard file");
            return;
        }
    }
    const QString store = ContactsStore::pathOf(QStringLiteral("bench_user"));
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration has to start without a store, or the contacts of the previous one would
        // still be there and the count of 1000 added would not hold. The removal stays outside the
        // timing.
        QFile::remove(store);
        state.ResumeTiming();
        const Session::ImportReport report = Session::importVCardFile(file, store);
        if (report.added != 1000) state.SkipWithError("not every contact was added");
        benchmark::DoNotOptimize(report);
    }
    state.counters["contacts"] = 1000;
}
BENCHMARK(BM_ImportThousandContacts)->Unit(benchmark::kMillisecond);

void BM_FilterCallLog(benchmark::State& state) {
    // A fixed day keeps the month filters' work equal from run to run: this month is January 2027,
    // last month December 2026.
    const QDate today(2027, 1, 15);
    QList<Contact> contacts;
    for (int i = 0; i < 1000; ++i)
        contacts << Contact{
            chineseName(i), {{QStringLiteral("139%1").arg(10000000 + i), "cell"}}, {}};
    // Built once before the loop, so the filter times leave out the cost of indexing the contacts.
    const Session::ContactIndex names(contacts);
    QList<CallRecord> records;
    // Numbers repeat every 1500 records while contacts cover the first 1000, so about a third of
    // the records have no contact. Dates run back 89 days, to 18 October 2026.
    for (int i = 0; i < 20000; ++i)
        records << CallRecord(QStringLiteral("139%1").arg(10000000 + i % 1500),
                              today.addDays(-(i % 90)).toString(QStringLiteral("yyyy-MM-dd")),
                              QStringLiteral("0.10"));
    // Every record's number starts with 1391000, so the second filter matches the whole log.
    const Session::CallLogFilter filters[] = {
        {QString(), Session::Period::ThisMonth},
        {QStringLiteral("1391000"), Session::Period::All},
        {chineseName(7).left(1), Session::Period::All},
        {QStringLiteral("wl"), Session::Period::LastMonth},
    };
    const Session::CallLogFilter& filter = filters[state.range(0)];
    for (auto _ : state)
        benchmark::DoNotOptimize(Session::filterCallLog(records, filter, today, names));
    state.counters["records"] = 20000;
}
// The range is the index into filters, so its upper bound must follow the size of that array.
BENCHMARK(BM_FilterCallLog)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
