#include "MyDb.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>

#include "AtomicFile.h"
#include "CallLogArchive.h"
#include "FileNotices.h"
#include "Log.h"
#include "SharedInstance.h"
#include "UserInfoManager.h"

MyDb* theMyDb = nullptr;

namespace {
constinit SharedInstance<MyDb> g_instance(&theMyDb, "MyDb");

QString shownPath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// What reading the file found.
struct ReadResult {
    // The records; an empty list when there is no file, no value when there is one that
    // cannot be read or is damaged, foreign or too large.
    std::optional<QList<CallRecord>> records;
    // There is a file, larger than the reader takes: it is left as it is.
    bool tooLarge = false;
};

ReadResult readRecords(const QString& path) {
    ReadResult r;
    // What a write cut short by a kill left beside the file.
    AtomicFile::removeStaleTemporaries(path);
    QByteArray bytes;
    if (!AtomicFile::read(path, CallLogArchive::kMaxBytes, &bytes)) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            r.records.emplace();
        } else if (info.isFile() && !info.isSymLink() && info.size() > CallLogArchive::kMaxBytes) {
            r.tooLarge = true;
            FileNotices::post(
                QCoreApplication::translate(
                    "FileNotices", "通话记录文件 %1 超过 %2 MiB 的上限，无法读取，新的通话不再记录")
                    .arg(shownPath(path))
                    .arg(CallLogArchive::kMaxBytes / (1024 * 1024)));
        }
        return r;
    }
    r.records = CallLogArchive::decode(bytes);
    return r;
}

}  // namespace

MyDb* MyDb::makeInstance() {
    return new MyDb();
}

MyDb* MyDb::create() {
    return g_instance.create(&makeInstance);
}

MyDb* MyDb::sharedInstance() {
    return g_instance.get(&makeInstance);
}

QString MyDb::safeFolderName(const QString& account) {
    if (account == QLatin1String(".")) return QStringLiteral("%2E");
    if (account == QLatin1String("..")) return QStringLiteral("%2E%2E");
    QString out;
    out.reserve(account.size());
    for (QChar c : account) {
        if (c == u'%')
            out += QStringLiteral("%25");
        else if (c == u'/')
            out += QStringLiteral("%2F");
        else if (c == QChar(0))
            out += QStringLiteral("%00");
        else
            out += c;
    }
    return out;
}

QString MyDb::documentsFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.startsWith(u'~')) documents.replace(0, 1, QDir::homePath());
    // Never fall back to the file system root.
    if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
    return documents;
}

QString MyDb::workDir() {
    return workDir(UserInfoManager::sharedInstance()->getUserName());
}

QString MyDb::workDir(const QString& account) {
    return QStringLiteral("%1/%2").arg(documentsFolder(),
                                       safeFolderName(account.isNull() ? QString("") : account));
}

namespace {

// Makes the documents folder as the platform makes folders, and the account's own folder
// private from the start.
void makeFolder(const QString& documents, const QString& dir) {
    QDir().mkpath(documents);
    if (!dir.endsWith(u'/')) ::mkdir(QFile::encodeName(dir).constData(), 0700);
}

}  // namespace

QString MyDb::arrayPathInDisk() {
    const QString dir = workDir();
    if (QFileInfo::exists(dir))
        diagLog("FileDir is exists.");
    else
        makeFolder(documentsFolder(), dir);
    return QDir(dir).filePath(QStringLiteral("CallLog.plist"));
}

QString MyDb::arrayPath() {
    return QDir(workDir()).filePath(QStringLiteral("CallLog.plist"));
}

bool MyDb::writeArrayToDisk(const QList<CallRecord>& records) {
    return writeRecords(arrayPathInDisk(), records);
}

bool MyDb::writeRecords(const QString& path, const QList<CallRecord>& records) {
    const QByteArray bytes = CallLogArchive::encode(records);
    if (bytes.isEmpty()) {  // never replace the old file with nothing
        diagLog("call log: could not archive the call log");
        return false;
    }
    // A file the reader would refuse is not written: the old one stays, whole.
    if (bytes.size() > CallLogArchive::kMaxBytes) {
        diagLogf("call log: %s would be larger than %lld bytes; not written",
                 QFile::encodeName(path).constData(),
                 static_cast<long long>(CallLogArchive::kMaxBytes));
        FileNotices::post(QCoreApplication::translate(
                              "FileNotices", "通话记录文件 %1 已达 %2 MiB 的上限，新的通话不再记录")
                              .arg(shownPath(path))
                              .arg(CallLogArchive::kMaxBytes / (1024 * 1024)));
        return false;
    }
    // An account's folder made by an earlier version, or opened up since, is made private
    // again; the documents folder (the file's folder before any login) is not.
    const QString folder = QFileInfo(path).absolutePath();
    const bool accountFolder = QDir(folder) != QDir(documentsFolder());
    // A path named without looking (arrayPath): its folder comes now, on the writing thread.
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(documentsFolder());
        if (accountFolder) ::mkdir(QFile::encodeName(folder).constData(), 0700);
    }
    if (accountFolder) AtomicFile::restrictFolder(folder, 0700);
    if (!AtomicFile::write(path, bytes, 0600)) {
        diagLog("call log: could not write the call log file");
        return false;
    }
    return true;
}

QList<CallRecord> MyDb::readArrayFromDisk() {
    return readArrayAt(arrayPathInDisk());
}

QList<CallRecord> MyDb::readArrayAt(const QString& path) {
    const ReadResult r = readRecords(path);
    if (!r.records && !r.tooLarge)
        FileNotices::post(
            QCoreApplication::translate(
                "FileNotices", "通话记录文件 %1 已损坏，无法读取；下一次通话时将其移到一旁")
                .arg(shownPath(path)));
    return r.records.value_or(QList<CallRecord>());
}

bool MyDb::addCostToLastRecordAt(const QString& path, const QString& number, const QString& cost) {
    QList<CallRecord> records = readArrayAt(path);
    if (records.isEmpty()) return false;
    CallRecord& last = records.last();
    if (last._phone() != number || !last._cost().isNull()) return false;
    last.set_cost(cost);
    return writeRecords(path, records);
}

bool MyDb::addCostToRecordAt(const QString& path, const CallRecord& record, const QString& cost,
                             bool newestOnly) {
    if (!record._cost().isNull()) return false;
    QList<CallRecord> records = readArrayAt(path);
    const qsizetype last = newestOnly ? records.size() - 1 : 0;
    for (qsizetype i = records.size() - 1; i >= 0 && i >= last; --i) {
        if (!(records[i] == record)) continue;
        records[i].set_cost(cost);
        return writeRecords(path, records);
    }
    return false;
}

QList<CallRecord> MyDb::readArrayOfAccount(const QString& account) {
    return readArrayAt(QDir(workDir(account)).filePath(QStringLiteral("CallLog.plist")));
}

bool MyDb::addOneRecord(const CallRecord& record) {
    return addOneRecordAt(arrayPathInDisk(), record);
}

bool MyDb::addOneRecordAt(const QString& path, const CallRecord& record) {
    ReadResult read = readRecords(path);
    // A file too large to read may well be whole: it is kept as it is, and nothing added.
    if (read.tooLarge) {
        diagLogf("call log: %s is larger than %lld bytes; the call is not recorded",
                 QFile::encodeName(path).constData(),
                 static_cast<long long>(CallLogArchive::kMaxBytes));
        return false;
    }
    std::optional<QList<CallRecord>>& records = read.records;
    // The new list starts afresh, but the old file is not lost with it.
    if (!records) {
        const QString aside = AtomicFile::moveAside(path);
        if (!aside.isEmpty()) {
            diagLogf("call log: %s could not be read; moved aside as %s",
                     QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
            FileNotices::post(
                QCoreApplication::translate(
                    "FileNotices", "通话记录文件 %1 已损坏，已移至 %2，新的通话记录从此开始")
                    .arg(shownPath(path), shownPath(aside)));
        } else {
            diagLogf("call log: %s could not be read nor moved aside",
                     QFile::encodeName(path).constData());
        }
        records.emplace();
    }
    records->append(record);
    // The same file that was read: the folder is neither looked up nor checked twice.
    return writeRecords(path, *records);
}
