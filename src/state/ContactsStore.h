// The address book store: one file "Contacts.json" per account, in the account's folder
// beside the call log (MyDb::workDir). The folder is made 0700 and the file written 0600,
// atomically. A file that cannot be read as a book (damaged, foreign, too large) is moved
// aside as "Contacts.json.corrupt-<time>" when it is next loaded, and the load says where,
// so that the caller can tell the user; the book then starts empty.
//
// File format (UTF-8 JSON):
//   {"version": 1, "contacts": [{"name": "张三",
//                                "numbers": [{"number": "13912345678", "label": "cell"}],
//                                "extra": ["EMAIL:zs@example.com"]}]}
// Unknown keys are ignored; entries outside the bounds below make the file damaged.
//
// Threads: any. `update` holds an exclusive lock on the account's folder (flock) from the
// read to the rename, so that two screens, threads or processes saving at once each see
// the other's change rather than overwrite it.
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "Contact.h"

namespace ContactsStore {

// Bounds on what the file and an import may hold.
inline constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
inline constexpr int kMaxContacts = 10000;
inline constexpr int kMaxNameLength = 200;
inline constexpr int kMaxNumbers = 20;
inline constexpr int kMaxNumberLength = 40;
inline constexpr int kMaxLabelLength = 40;
inline constexpr int kMaxExtra = 50;
inline constexpr int kMaxExtraLength = 4096;

// The file of the named account (the account in force when `account` is null).
QString pathOf(const QString& account = QString());

struct Loaded {
    QList<Contact> contacts;
    // Where a damaged file was moved to by this load; empty when nothing was moved. When the
    // file was damaged and could not be moved, `failed` is set instead.
    QString movedAside;
    bool failed = false;
};

// Reads the book; a missing file is an empty book. Takes the lock while it moves a damaged
// file aside.
Loaded load(const QString& path);

// Replaces the book with `contacts` (bounded as above). False, and the old file unchanged,
// when it could not be written.
bool save(const QString& path, const QList<Contact>& contacts);

// Reads the book, lets `change` alter it and writes it back, all under the folder's lock.
// `change` returns false to leave the file alone. False when the file could not be written.
// A damaged file is moved aside first (reported in `movedAside` when given).
bool update(const QString& path, const std::function<bool(QList<Contact>&)>& change,
            QString* movedAside = nullptr);

// The book as file bytes, and back (nullopt-like: false when the bytes are no book).
QByteArray encode(const QList<Contact>& contacts);
bool decode(const QByteArray& bytes, QList<Contact>* out);

}  // namespace ContactsStore
