// One entry of the address book: a name and one or more numbers, each with an optional
// label, and the vCard properties an import brought along that the book itself does not
// use (kept so that an export gives them back).
//
// Threads: a plain value; use one object from one thread at a time.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct ContactNumber {
    // The number as it is dialled: cleaned as the dial pad cleans what is typed.
    QString number;
    // A vCard TEL type in lower case ("cell", "home", "work", "fax", ...); empty for none.
    QString label;

    bool operator==(const ContactNumber&) const = default;
};

struct Contact {
    QString name;
    QList<ContactNumber> numbers;
    // Other vCard properties, each one unfolded content line ("EMAIL;TYPE=work:a@b.c").
    QStringList extra;

    bool operator==(const Contact&) const = default;
};
