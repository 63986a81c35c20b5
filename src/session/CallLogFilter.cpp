/*
 * Picks call log records by month and search text, as positions into the caller's list that
 * recordsAt turns back into records. The positions fit only the list they were computed from.
 */
#include "CallLogFilter.h"

#include <QSet>

namespace Session {

QList<int> filterCallLog(const QList<CallRecord>& records, const CallLogFilter& filter,
                         const QDate& today, const ContactIndex& names) {
    QString month;
    // Compared as a prefix of the stored "yyyy-MM-dd" date; in January 2024, LastMonth gives
    // "2023-12-". Left empty, it lets all dates through.
    if (filter.period == Period::ThisMonth)
        month = today.toString(QStringLiteral("yyyy-MM-"));
    else if (filter.period == Period::LastMonth)
        month = today.addMonths(-1).toString(QStringLiteral("yyyy-MM-"));
    const QString text = filter.text.trimmed();
    // The numbers of the contacts the text names, looked up once rather than per record.
    QSet<QString> named;
    QString digits;
    if (looksLikeNumber(text)) {
        digits = digitsOf(text);
    } else if (!text.isEmpty()) {
        for (int c = 0; c < names.contacts().size(); ++c)
            if (names.matches(c, text))
                for (const ContactNumber& n : names.contacts()[c].numbers) named.insert(n.number);
    }
    QList<int> kept;
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        const CallRecord& r = records[i];
        if (!month.isEmpty() && !r._time().startsWith(month)) continue;
        // Every string contains the empty string, so without the isEmpty test a name search would
        // keep every record.
        if (!text.isEmpty() && !named.contains(r._phone()) &&
            (digits.isEmpty() || !r._phone().contains(digits)))
            continue;
        kept << int(i);
    }
    return kept;
}

QList<CallRecord> recordsAt(const QList<CallRecord>& records, const QList<int>& positions) {
    QList<CallRecord> out;
    out.reserve(positions.size());
    for (int i : positions) out << records[i];
    return out;
}

}  // namespace Session
