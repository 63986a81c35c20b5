// vCard files (versions 2.1, 3.0 and 4.0) read into address book entries, and entries
// written as vCard 3.0 or 4.0.
//
// Reading follows the rules of the format rather than splitting lines: line folding (a
// line break followed by a space or tab continues the line), the quoted-printable soft
// breaks of 2.1/3.0 files ("=" at a line's end), property groups ("item1.TEL"), quoted
// parameter values, TYPE given as "TYPE=a,b", as repeated TYPE parameters or as bare 2.1
// words, CHARSET and ENCODING (QUOTED-PRINTABLE, B/BASE64) on a property, the value
// escapes "\\", "\,", "\;" and "\n", a byte-order mark, and CRLF, LF or CR line ends.
// Text is UTF-8 unless a CHARSET says otherwise; a file that is not valid UTF-8 is read as
// GB18030 (what older phones here export), else as Latin-1.
//
// Outside input: the reader is bounded (kMaxBytes, kMaxCards, kMaxLineBytes) and never
// fails on bad bytes; what it cannot use is counted.
//
// Threads: any; no shared state.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "Contact.h"

namespace VCard {

inline constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
inline constexpr int kMaxCards = 10000;
// An unfolded line longer than this (a large photo) is dropped whole.
inline constexpr qint64 kMaxLineBytes = 1024 * 1024;

struct Card {
    QString version;            // "2.1", "3.0", "4.0" or what the card says
    QString fn;                 // FN, unescaped; empty when absent
    QStringList n;              // N's components: family, given, additional, prefix, suffix
    QString org;                // ORG's first component
    QList<ContactNumber> tels;  // TEL values as written (not cleaned), label = first TYPE
    // The other properties, as unfolded content lines in UTF-8 (see Contact::extra).
    QStringList extra;
    int dropped = 0;  // properties of this card not kept (too long, too many, unreadable)
};

struct Parsed {
    QList<Card> cards;
    int droppedProperties = 0;  // the cards' `dropped`, summed
    int unterminated = 0;       // cards cut off by the file's end (kept)
    bool truncated = false;     // the file was larger than kMaxBytes or held more cards
};

Parsed parse(const QByteArray& bytes);

// The card's name for the address book: FN; else N's parts (family name first, without a
// space, when it is written in CJK characters; else "given additional family"); else ORG;
// else empty. Line breaks and runs of spaces in it become one space.
QString nameOf(const Card& card);

// The entries as a vCard file: BEGIN/VERSION/FN/N/TEL/extra/END per entry, CRLF line ends,
// lines folded at 75 octets without splitting a character. `version` is "3.0" or "4.0".
QByteArray write(const QList<Contact>& contacts, const QString& version = QStringLiteral("3.0"));

// The value escapes of a text value, both ways.
QString escapeText(const QString& text);
QString unescapeText(const QString& text);

}  // namespace VCard
