#include "AddressBook.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <algorithm>

#include "AtomicFile.h"
#include "CallPlacement.h"
#include "CallRecord.h"
#include "ContactsStore.h"

namespace Session {

namespace {

const QString kSeparator = QStringLiteral(" · ");

QCollator& chineseCollator() {
    thread_local QCollator collator = [] {
        QCollator c{QLocale(QLocale::Chinese, QLocale::China)};
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(true);
        return c;
    }();
    return collator;
}

// The pinyin initial of a Chinese character: the collation sorts Chinese by pinyin, and
// each of these characters is the first of its initial's range.
QChar pinyinInitial(QChar c) {
    static const char16_t kFirsts[] = u"阿八嚓哒妸发旮哈讥咔垃痳拏噢妑七呥扨它穵夕丫帀";
    static const char kLetters[] = "abcdefghjklmnopqrstwxyz";
    QCollator& collator = chineseCollator();
    const QString text(c);
    int found = -1;
    for (int i = 0; kLetters[i] != 0; ++i) {
        if (collator.compare(QString(QChar(kFirsts[i])), text) <= 0)
            found = i;
        else
            break;
    }
    return found < 0 ? QChar() : QChar(kLetters[found]);
}

bool isHan(QChar c) {
    return c.script() == QChar::Script_Han;
}

QString fold(const QString& text) {
    return text.normalized(QString::NormalizationForm_KC).toCaseFolded();
}

}  // namespace

QString digitsOf(const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit()) digits += c;
    return digits;
}

bool looksLikeNumber(const QString& text) {
    bool digit = false;
    for (QChar c : text) {
        if (c.isDigit())
            digit = true;
        else if (c != u' ' && c != u'-' && c != u'+' && c != u'(' && c != u')')
            return false;
    }
    return digit;
}

QString groupedNumber(const QString& number) {
    auto mobile = [](const QString& n) {
        return n.size() == 11 && n.startsWith(u'1') && digitsOf(n) == n;
    };
    if (mobile(number)) return number.left(3) + u' ' + number.mid(3, 4) + u' ' + number.mid(7);
    for (const QString& prefix : {QStringLiteral("0086"), QStringLiteral("86")})
        if (number.startsWith(prefix) && mobile(number.mid(prefix.size())))
            return prefix + u' ' + groupedNumber(number.mid(prefix.size()));
    return number;
}

QString nameInitials(const QString& name) {
    QString out;
    bool wordStart = true;
    for (QChar c : name) {
        if (isHan(c)) {
            const QChar initial = pinyinInitial(c);
            if (!initial.isNull()) out += initial;
            wordStart = true;
        } else if (c.isLetterOrNumber()) {
            if (wordStart) out += c.toLower();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}

std::optional<Contact> checkedContact(const Contact& contact, QString* problem) {
    Contact out;
    out.name = contact.name.simplified().left(ContactsStore::kMaxNameLength);
    for (const ContactNumber& n : contact.numbers) {
        const std::optional<QString> number = numberToDial(n.number);
        if (!number) continue;
        const bool seen = std::any_of(out.numbers.cbegin(), out.numbers.cend(),
                                      [&](const ContactNumber& m) { return m.number == *number; });
        if (seen || out.numbers.size() >= ContactsStore::kMaxNumbers) continue;
        out.numbers.append({*number, n.label.left(ContactsStore::kMaxLabelLength).toLower()});
    }
    if (out.numbers.isEmpty()) {
        if (problem)
            *problem = contact.numbers.isEmpty() ? QStringLiteral("no number")
                                                 : QStringLiteral("no number that can be dialled");
        return std::nullopt;
    }
    if (out.name.isEmpty()) out.name = groupedNumber(out.numbers.first().number);
    for (const QString& line : contact.extra)
        if (line.size() <= ContactsStore::kMaxExtraLength &&
            out.extra.size() < ContactsStore::kMaxExtra)
            out.extra << line;
    return out;
}

ContactIndex::ContactIndex(QList<Contact> contacts) : m_contacts(std::move(contacts)) {
    QCollator& collator = chineseCollator();
    std::stable_sort(m_contacts.begin(), m_contacts.end(), [&](const Contact& a, const Contact& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    m_folded.reserve(m_contacts.size());
    m_initials.reserve(m_contacts.size());
    for (int i = 0; i < m_contacts.size(); ++i) {
        m_folded << fold(m_contacts[i].name);
        m_initials << nameInitials(m_contacts[i].name);
        for (const ContactNumber& n : m_contacts[i].numbers)
            if (!m_byNumber.contains(n.number)) m_byNumber.insert(n.number, i);
    }
}

int ContactIndex::contactOf(const QString& number) const {
    return m_byNumber.value(number, -1);
}

QString ContactIndex::nameFor(const QString& number) const {
    const int i = contactOf(number);
    return i < 0 ? QString() : m_contacts[i].name;
}

QString ContactIndex::numberWithName(const QString& number) const {
    const QString name = nameFor(number);
    return name.isEmpty() ? groupedNumber(number) : name + kSeparator + groupedNumber(number);
}

bool ContactIndex::matches(int contact, const QString& text) const {
    const QString query = fold(text.trimmed());
    if (query.isEmpty()) return true;
    if (m_folded[contact].contains(query) || m_initials[contact].startsWith(query)) return true;
    if (!looksLikeNumber(query)) return false;
    const QString digits = digitsOf(query);
    for (const ContactNumber& n : m_contacts[contact].numbers)
        if (n.number.contains(digits)) return true;
    return false;
}

QList<ContactIndex::Match> ContactIndex::complete(const QString& typed, int limit) const {
    const QString query = fold(typed.trimmed());
    if (query.isEmpty() || limit <= 0) return {};
    QList<Match> first, later;
    const bool numeric = looksLikeNumber(query);
    const QString digits = digitsOf(query);
    for (int c = 0; c < m_contacts.size(); ++c) {
        if (numeric) {
            for (int n = 0; n < m_contacts[c].numbers.size(); ++n) {
                const QString& number = m_contacts[c].numbers[n].number;
                if (number.startsWith(digits))
                    first.append({c, n});
                else if (number.contains(digits))
                    later.append({c, n});
            }
        } else if (m_folded[c].startsWith(query) || m_initials[c].startsWith(query)) {
            first.append({c, 0});
        } else if (m_folded[c].contains(query)) {
            later.append({c, 0});
        }
        if (first.size() >= limit) break;
    }
    first.append(later);
    return first.mid(0, limit);
}

MonthCosts contactMonth(const QList<CallRecord>& records, const Contact& contact,
                        const QDate& today) {
    const QString month = today.toString(QStringLiteral("yyyy-MM-"));
    QList<CallRecord> calls;
    for (const CallRecord& record : records) {
        if (!record._time().startsWith(month)) continue;
        for (const ContactNumber& n : contact.numbers)
            if (n.number == record._phone()) {
                calls << record;
                break;
            }
    }
    return totalCosts(calls);
}

ImportReport importCards(QList<Contact>& book, const VCard::Parsed& parsed) {
    ImportReport report;
    report.droppedProperties = parsed.droppedProperties;
    report.truncated = parsed.truncated;
    QHash<QString, int> byNumber;
    for (int i = 0; i < book.size(); ++i)
        for (const ContactNumber& n : book[i].numbers) byNumber.insert(n.number, i);
    for (const VCard::Card& card : parsed.cards) {
        const QString name = VCard::nameOf(card);
        const QString shown = name.isEmpty() ? QStringLiteral("(no name)") : name;
        QString problem;
        const std::optional<Contact> contact =
            checkedContact(Contact{name, card.tels, card.extra}, &problem);
        if (!contact) {
            report.skipped << shown + QStringLiteral(": ") + problem;
            continue;
        }
        int into = -1;
        for (const ContactNumber& n : contact->numbers)
            if (const auto it = byNumber.constFind(n.number); it != byNumber.cend()) {
                into = *it;
                break;
            }
        if (into >= 0) {
            Contact& old = book[into];
            for (const ContactNumber& n : contact->numbers) {
                if (byNumber.contains(n.number) || old.numbers.size() >= ContactsStore::kMaxNumbers)
                    continue;
                old.numbers << n;
                byNumber.insert(n.number, into);
            }
            for (const QString& line : contact->extra)
                if (!old.extra.contains(line) && old.extra.size() < ContactsStore::kMaxExtra)
                    old.extra << line;
            ++report.merged;
            continue;
        }
        if (book.size() >= ContactsStore::kMaxContacts) {
            report.skipped << shown + QStringLiteral(": the address book is full");
            continue;
        }
        book << *contact;
        for (const ContactNumber& n : contact->numbers) byNumber.insert(n.number, book.size() - 1);
        ++report.added;
    }
    return report;
}

ImportReport importVCardFile(const QString& file, const QString& storePath) {
    ImportReport report;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        report.problem = QStringLiteral("cannot read %1 (%2)").arg(file, in.errorString());
        return report;
    }
    if (in.size() > VCard::kMaxBytes) {
        report.problem =
            QStringLiteral("%1 is larger than %2 MiB").arg(file).arg(VCard::kMaxBytes >> 20);
        return report;
    }
    const VCard::Parsed parsed = VCard::parse(in.read(VCard::kMaxBytes));
    QString aside;
    const bool written = ContactsStore::update(
        storePath,
        [&](QList<Contact>& book) {
            report = importCards(book, parsed);
            return report.added + report.merged > 0;
        },
        &aside);
    report.movedAside = aside;
    if (!written) report.problem = QStringLiteral("the contacts file could not be written");
    return report;
}

std::optional<int> exportVCardFile(const QString& file, const QString& storePath,
                                   QString* problem) {
    const ContactsStore::Loaded loaded = ContactsStore::load(storePath);
    const QList<Contact> contacts = ContactIndex(loaded.contacts).contacts();
    if (!AtomicFile::write(file, VCard::write(contacts), 0600)) {
        if (problem) *problem = QStringLiteral("cannot write %1").arg(file);
        return std::nullopt;
    }
    return int(contacts.size());
}

}  // namespace Session
