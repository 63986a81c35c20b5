/*
 * Runs the contacts and history commands and turns their results into printed lines and an exit
 * status. runContacts() picks a subcommand by its exact words, while runHistory() reads the call
 * log, filters it by period and adds contact names. Both find the address book through
 * storePath(), so they work on the same account's file. Results go to standard output and problems
 * to standard error, which keeps piped output free of messages.
 */
#include "ContactsCommands.h"

#include <QDate>
#include <QFile>

#include "AddressBook.h"
#include "CallLogFilter.h"
#include "CliOutput.h"
#include "ContactsStore.h"
#include "HistoryCsv.h"
#include "MyDb.h"

namespace Cli {

namespace {

// An unset and an empty --user both reach pathOf as the same null text.
QString storePath(const Options& o) {
    return ContactsStore::pathOf(o.user.isEmpty() ? QString() : o.user);
}

int usage(const QString& problem) {
    err(QStringLiteral("netphone-cli: %1").arg(problem));
    err(QStringLiteral("Try 'netphone-cli --help' for the options, commands and exit statuses."));
    return kUsage;
}

void tellMoved(const QString& movedAside) {
    if (!movedAside.isEmpty())
        err(QStringLiteral("netphone-cli: the contacts file could not be read; it was moved "
                           "aside as %1 and the address book starts empty")
                .arg(movedAside));
}

// The book, after saying what a damaged file became; nullopt when it could not be moved.
std::optional<QList<Contact>> loadBook(const Options& o) {
    const ContactsStore::Loaded loaded = ContactsStore::load(storePath(o));
    tellMoved(loaded.movedAside);
    // A file that was moved aside is not a failure in itself: the loaded book is still returned
    // and the command goes on. Only `failed` ends it.
    if (loaded.failed) {
        err(QStringLiteral("netphone-cli: the contacts file %1 can be neither read nor moved "
                           "aside")
                .arg(storePath(o)));
        return std::nullopt;
    }
    return loaded.contacts;
}

// Unlike loadBook, this ignores `failed`, because names are an extra to the history.
Session::ContactIndex namesFor(const Options& o) {
    // A book that cannot be read names nobody; the history is printed all the same.
    const ContactsStore::Loaded loaded = ContactsStore::load(storePath(o));
    tellMoved(loaded.movedAside);
    return Session::ContactIndex(loaded.contacts);
}

int list(const Options& o) {
    const std::optional<QList<Contact>> book = loadBook(o);
    if (!book) return kFailed;
    const Session::ContactIndex index(*book);
    for (const Contact& c : index.contacts()) {
        // Builds one line per contact, with a label only where there is one, such as "Anna · 100
        // (work) · 200".
        QString line = c.name;
        for (const ContactNumber& n : c.numbers) {
            line += QStringLiteral(" · ") + n.number;
            if (!n.label.isEmpty()) line += QStringLiteral(" (%1)").arg(n.label);
        }
        out(line);
    }
    return kOk;
}

int import(const Options& o, const QString& file) {
    // Checked before the import is started, so a mistyped name ends with status 2 and the store is
    // not touched from here.
    if (!QFile::exists(file)) return usage(QStringLiteral("contacts import: no file %1").arg(file));
    const Session::ImportReport r = Session::importVCardFile(file, storePath(o));
    // Told before the problem is looked at, so that a failed import still says where the old file
    // went.
    tellMoved(r.movedAside);
    if (!r.problem.isEmpty()) {
        err(QStringLiteral("netphone-cli: contacts import: %1").arg(r.problem));
        // Status 1 when cards were already added or merged, or when the problem text contains
        // "written"; otherwise 2, as for a bad argument. With 3 added and a problem the result is
        // 1; with none added and no such word it is 2. The choice depends on the wording of that
        // text, so changing the message can change the exit status.
        return r.added + r.merged > 0 || r.problem.contains(QLatin1String("written")) ? kFailed
                                                                                      : kUsage;
    }
    out(QStringLiteral("added %1, merged %2, skipped %3")
            .arg(r.added)
            .arg(r.merged)
            .arg(r.skipped.size()));
    for (const QString& s : r.skipped) out(QStringLiteral("skipped %1").arg(s));
    if (r.droppedProperties > 0)
        out(QStringLiteral("not kept: %1 other properties (too long, or in an encoding this "
                           "book does not write)")
                .arg(r.droppedProperties));
    // The shift by 20 turns bytes into whole MiB: 1048576 becomes 1.
    if (r.truncated)
        out(QStringLiteral("the file held more than %1 cards or %2 MiB: the rest was not read")
                .arg(VCard::kMaxCards)
                .arg(VCard::kMaxBytes >> 20));
    return kOk;
}

int exportTo(const Options& o, const QString& file) {
    // Loaded only to report a file that was moved aside; the contacts exported come from
    // exportVCardFile, which is given the path. The load comes first so that the notice precedes
    // the export's own result.
    const ContactsStore::Loaded loaded = ContactsStore::load(storePath(o));
    tellMoved(loaded.movedAside);
    QString problem;
    const std::optional<int> count = Session::exportVCardFile(file, storePath(o), &problem);
    if (!count) {
        err(QStringLiteral("netphone-cli: contacts export: %1").arg(problem));
        return kFailed;
    }
    out(QStringLiteral("exported %1 contacts to %2").arg(*count).arg(file));
    return kOk;
}

}  // namespace

int runContacts(const Options& o, const QStringList& words) {
    // The whole list is compared, so "list" followed by another word is a usage error.
    if (words == QStringList{QStringLiteral("list")}) return list(o);
    if (words.size() == 2 && words[0] == QLatin1String("import")) return import(o, words[1]);
    if (words.size() == 2 && words[0] == QLatin1String("export")) return exportTo(o, words[1]);
    return usage(QStringLiteral("contacts needs list, import FILE or export FILE"));
}

int runHistory(const Options& o) {
    MyDb* db = MyDb::sharedInstance();
    const QList<CallRecord> records =
        o.user.isEmpty() ? db->readArrayFromDisk() : db->readArrayOfAccount(o.user);
    // Only a notice: the run goes on and still ends with status 0, and with --csv standard output
    // holds nothing but the CSV.
    if (records.isEmpty() && !o.user.isEmpty())
        err(QStringLiteral("netphone-cli: %1 has no calls in the call log").arg(o.user));
    const Session::ContactIndex names = namesFor(o);
    // Only the period narrows the list here; the filter's first field is left null.
    const QList<CallRecord> shown = Session::recordsAt(
        records,
        Session::filterCallLog(records, {QString(), o.period}, QDate::currentDate(), names));
    if (o.csv) {
        // outText rather than out, since out would turn the line breaks between CSV rows into
        // spaces.
        outText(QString::fromUtf8(Session::historyCsv(shown, names)));
        return kOk;
    }
    for (const CallRecord& r : shown) {
        QString line = QStringLiteral("%1 %2").arg(r._time(), r._phone());
        if (!r._cost().isEmpty()) line += u' ' + r._cost();
        // The contact's name last, after a sign no cost or number holds.
        if (const QString name = names.nameFor(r._phone()); !name.isEmpty())
            line += QStringLiteral(" · ") + name;
        out(line);
    }
    return kOk;
}

}  // namespace Cli
