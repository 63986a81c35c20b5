// The address book as the screens and netphone-cli use it: names for numbers, the
// completion of what is typed in the number field, the checks a stored number passes
// (the dial pad's own, numberToDial), and vCard import and export into the account's
// contacts store (ContactsStore).
//
// Threads: ContactIndex is a plain value (build it anywhere, use one object from one thread
// at a time). The file functions block on the disk; call them off the GUI thread for a big
// file. Any thread.
#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "AccountSession.h"
#include "Contact.h"
#include "VCard.h"

class CallRecord;

namespace Session {

// A number in the groups a reader takes in at a glance: a mainland mobile number
// "139 1234 5678", with "0086"/"86" set apart ("0086 139 1234 5678"); any other number
// unchanged.
QString groupedNumber(const QString& number);
// The digits of a text, in order.
QString digitsOf(const QString& text);
// Whether a search text is typed as a number: digits and the signs a number is written with
// (spaces, "-", "+", brackets), at least one digit.
bool looksLikeNumber(const QString& text);

// The initials of a name, lower case: the pinyin initial of each Chinese character and the
// first letter of each Latin word ("张三" "zs", "Ann Lee" "al", "李Lucy" "ll"). Characters
// without an initial add nothing.
QString nameInitials(const QString& name);

// The contact with its numbers checked as the dial pad checks them: each number cleaned by
// numberToDial, repeated ones dropped, the name trimmed and made one line, bounded to the
// store's limits. nullopt, with `problem` set, when no number can be dialled.
std::optional<Contact> checkedContact(const Contact& contact, QString* problem = nullptr);

class ContactIndex {
  public:
    ContactIndex() = default;
    // The contacts sorted by name in Chinese (pinyin) order, as the list shows them.
    explicit ContactIndex(QList<Contact> contacts);

    const QList<Contact>& contacts() const { return m_contacts; }
    // The name of the contact holding this number (cleaned as the call log keeps it); the
    // null text when none does.
    QString nameFor(const QString& number) const;
    // "张三 · 139 1234 5678"; the number grouped alone when no contact holds it.
    QString numberWithName(const QString& number) const;
    // The contact holding the number, or -1.
    int contactOf(const QString& number) const;

    // Whether the contact matches a search: its name or initials hold the text (case and
    // width folded), or one of its numbers holds its digits.
    bool matches(int contact, const QString& text) const;

    struct Match {
        int contact = 0;
        int number = 0;  // index into the contact's numbers
    };
    // Up to `limit` numbers for what is typed in the number field: digits match inside a
    // number, letters match a name or its initials; matches at the start come first.
    QList<Match> complete(const QString& typed, int limit = 5) const;

  private:
    QList<Contact> m_contacts;
    QStringList m_folded;    // each name, case folded
    QStringList m_initials;  // each name's initials
    QHash<QString, int> m_byNumber;
};

// The calls of this month to a contact's numbers and what they cost.
MonthCosts contactMonth(const QList<CallRecord>& records, const Contact& contact,
                        const QDate& today);

struct ImportReport {
    int added = 0;
    int merged = 0;       // cards whose number was in the book already: their numbers joined it
    QStringList skipped;  // one "name: reason" per card not taken
    int droppedProperties = 0;
    bool truncated = false;
    QString problem;     // the file could not be read or the book not written; else empty
    QString movedAside;  // a damaged contacts file moved aside by this import
};

// Adds the cards to the book as an import does.
ImportReport importCards(QList<Contact>& book, const VCard::Parsed& parsed);
// Reads a vCard file and imports it into the contacts store at `storePath`.
ImportReport importVCardFile(const QString& file, const QString& storePath);
// Writes the book at `storePath` to a vCard 3.0 file (mode 0600, atomically). The number
// of contacts written, or nullopt with `problem` set.
std::optional<int> exportVCardFile(const QString& file, const QString& storePath, QString* problem);

}  // namespace Session
