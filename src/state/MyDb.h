// The call log store: one keyed-archive file "CallLog.plist" per account inside the
// user's documents folder. Caches nothing; every read goes to the file. The numbers,
// dates and costs are the subscriber's own: an account's folder is made 0700 and the file
// written 0600, and a folder or file of looser mode is tightened when the file is next
// written. The documents folder itself is left as it is.
//
// Threads: what runs at once, and what does not.
// - The path functions (workDir, arrayPath, safeFolderName) touch no file and may run on
//   any thread at any time: the desktop client's GUI thread names the file with arrayPath
//   and hands the path to the call log worker.
// - Every operation that reads, writes or makes a file or folder (arrayPathInDisk, the
//   read, write and append operations) runs on one thread at a time: in the desktop
//   client only on the call log worker (src/session/CallLogQueue.h), in netphone-cli on
//   its main thread. They take no lock; `sharedInstance` creates the instance under a
//   lock.
#pragma once

#include <QList>
#include <QString>

#include "CallRecord.h"

class MyDb {
  public:
    // The one instance, created on first use. Never null.
    static MyDb* sharedInstance();
    // Creates the instance if none exists yet and returns it; nullptr once it exists.
    // Tests start afresh through SingleInstances::resetForTests().
    static MyDb* create();

    MyDb(const MyDb&) = delete;
    MyDb& operator=(const MyDb&) = delete;

    // The current account's folder: <documents>/<account as one safe folder name>.
    // With no account saved this is the documents folder itself, ending in "/".
    static QString workDir();
    // The same for the named account.
    static QString workDir(const QString& account);
    // The file's full path; creates the folder when needed.
    QString arrayPathInDisk();
    // The same path, for the current account, without looking at or making anything (the
    // operations below make the folder when they write).
    static QString arrayPath();
    // Archives the records and replaces the file atomically; a failure leaves the old file
    // and returns false.
    bool writeArrayToDisk(const QList<CallRecord>& records);
    // The records, oldest first; an empty list when the file is missing, damaged, foreign
    // or too large.
    QList<CallRecord> readArrayFromDisk();
    // The records of the named account's file, read as readArrayFromDisk reads; no folder
    // is made.
    QList<CallRecord> readArrayOfAccount(const QString& account);
    // Reads the list, appends the record and writes the whole list back. A file that cannot
    // be read is first moved aside as "CallLog.plist.corrupt-<time>" and the list starts
    // with this record. False when the new list could not be written (a full or read-only
    // folder); the old file is then left as it was.
    bool addOneRecord(const CallRecord& record);

    // The same three on a file path found earlier with arrayPath or arrayPathInDisk (so
    // that work done later, on another thread, stays with the account it was asked for).
    // The account's folder is made, private, when a record is written.
    QList<CallRecord> readArrayAt(const QString& path);
    bool addOneRecordAt(const QString& path, const CallRecord& record);
    // Keeps the cost in the newest record when it is of that number and has none yet;
    // false when there is no such record or the file could not be written.
    bool addCostToLastRecordAt(const QString& path, const QString& number, const QString& cost);
    // Keeps the cost in the newest record equal to `record` (a record without a cost, as it
    // was written); false when there is none or the file could not be written.
    // With `newestOnly`, only when that record is the newest.
    bool addCostToRecordAt(const QString& path, const CallRecord& record, const QString& cost,
                           bool newestOnly = false);

    // Turns an account name into one folder name that stays inside the documents folder.
    static QString safeFolderName(const QString& account);

  private:
    MyDb() = default;
    static MyDb* makeInstance();
    static bool writeRecords(const QString& path, const QList<CallRecord>& records);
    static QString documentsFolder();
};

// The single instance once created.
extern MyDb* theMyDb;
