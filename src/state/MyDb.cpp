#include "MyDb.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>

#include "AtomicFile.h"
#include "CallLogArchive.h"
#include "Log.h"
#include "SharedInstance.h"
#include "UserInfoManager.h"

MyDb* theMyDb = nullptr;

namespace {
constinit SharedInstance<MyDb> g_instance(&theMyDb, "MyDb");

// The records of the file; an empty list when there is no file, no value when there is
// one that cannot be read or is damaged, foreign or too large.
std::optional<QList<CallRecord>> readRecords(const QString& path) {
    // What a write cut short by a kill left beside the file.
    AtomicFile::removeStaleTemporaries(path);
    QByteArray bytes;
    if (!AtomicFile::read(path, CallLogArchive::kMaxBytes, &bytes))
        return QFileInfo(path).exists() || QFileInfo(path).isSymLink()
                   ? std::nullopt
                   : std::optional<QList<CallRecord>>(QList<CallRecord>());
    return CallLogArchive::decode(bytes);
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

QString MyDb::arrayPathInDisk() {
    const QString dir = workDir();
    if (QFileInfo::exists(dir)) {
        diagLog("FileDir is exists.");
    } else {
        // The documents folder as the platform makes folders; the account's own folder
        // private from the start.
        QDir().mkpath(documentsFolder());
        if (!dir.endsWith(u'/')) ::mkdir(QFile::encodeName(dir).constData(), 0700);
    }
    return QDir(dir).filePath(QStringLiteral("CallLog.plist"));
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
    // An account's folder made by an earlier version, or opened up since, is made private
    // again; the documents folder (the file's folder before any login) is not.
    const QString folder = QFileInfo(path).absolutePath();
    if (QDir(folder) != QDir(documentsFolder())) AtomicFile::restrictFolder(folder, 0700);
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
    return readRecords(path).value_or(QList<CallRecord>());
}

bool MyDb::addCostToLastRecordAt(const QString& path, const QString& number, const QString& cost) {
    QList<CallRecord> records = readArrayAt(path);
    if (records.isEmpty()) return false;
    CallRecord& last = records.last();
    if (last._phone() != number || !last._cost().isNull()) return false;
    last.set_cost(cost);
    return writeRecords(path, records);
}

QList<CallRecord> MyDb::readArrayOfAccount(const QString& account) {
    return readRecords(QDir(workDir(account)).filePath(QStringLiteral("CallLog.plist")))
        .value_or(QList<CallRecord>());
}

bool MyDb::addOneRecord(const CallRecord& record) {
    return addOneRecordAt(arrayPathInDisk(), record);
}

bool MyDb::addOneRecordAt(const QString& path, const CallRecord& record) {
    std::optional<QList<CallRecord>> records = readRecords(path);
    // The new list starts afresh, but the old file is not lost with it.
    if (!records) {
        const QString aside = AtomicFile::moveAside(path);
        if (!aside.isEmpty())
            diagLogf("call log: %s could not be read; moved aside as %s",
                     QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
        else
            diagLogf("call log: %s could not be read nor moved aside",
                     QFile::encodeName(path).constData());
        records.emplace();
    }
    records->append(record);
    // The same file that was read: the folder is neither looked up nor checked twice.
    return writeRecords(path, *records);
}
