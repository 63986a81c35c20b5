#include "HistoryCsv.h"

#include <QStringList>

namespace Session {

namespace {

QString field(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text;
    return u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A text a spreadsheet would read as a formula is made plain text; control characters
// (which could steer a terminal the CSV is printed on) become spaces.
QString plain(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control) c = u' ';
    if (!out.isEmpty() && QStringLiteral("=+-@").contains(out.front())) return u'\'' + out;
    return out;
}

}  // namespace

QByteArray historyCsv(const QList<CallRecord>& records, const ContactIndex& names) {
    QByteArray out = "date,time,number,name,duration,cost\r\n";
    for (const CallRecord& r : records) {
        bool read = false;
        const int seconds = r._seconds().toInt(&read);
        const QStringList row = {field(r._time()),
                                 field(r._clock()),
                                 field(plain(r._phone())),
                                 field(plain(names.nameFor(r._phone()))),
                                 read && seconds >= 0 ? QString::number(seconds) : QString(),
                                 field(r._cost())};
        out += row.join(u',').toUtf8() + "\r\n";
    }
    return out;
}

}  // namespace Session
