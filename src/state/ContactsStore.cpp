/*
 * Keeps a list of contacts as a JSON file and turns damaged files out of its way. Reading goes
 * through readBook to decode, which accepts a book whole or not at all; writing goes through
 * writeBook, which checks the limits, encodes and replaces the file. The lock is taken on the
 * folder, not the file, because each write puts a new file under the name and a lock on the old
 * one would guard nothing. Writers hold it throughout, load only once a first read has found
 * damage.
 */
#include "ContactsStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "Log.h"
#include "MyDb.h"

namespace ContactsStore {

namespace {

using nlohmann::json;

const char kFileName[] = "Contacts.json";

std::string utf8(const QString& text) {
    return text.toStdString();
}

// A text field of a JSON object: false when present and not a string, or too long.
bool textField(const json& object, const char* key, int maxLength, QString* out) {
    const auto it = object.find(key);
    // A missing key succeeds with a null string, so a caller that needs a value must test for
    // emptiness itself, as decode does for "number".
    if (it == object.end()) {
        *out = QString();
        return true;
    }
    if (!it->is_string()) return false;
    *out = QString::fromStdString(it->get<std::string>());
    // The length counts UTF-16 units, as withinBounds does, so an emoji uses two of the limit.
    return out->size() <= maxLength;
}

// Holds an exclusive flock on a folder for its lifetime (none when the folder cannot be
// opened: the work then goes on unlocked rather than not at all).
class FolderLock {
  public:
    explicit FolderLock(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd < 0) return;
        // A signal can interrupt the wait for another holder; without the retry the work would go
        // on unlocked.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (m_fd >= 0) ::close(m_fd);  // releases the lock
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd;
};

QString documentsFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.startsWith(u'~')) documents.replace(0, 1, QDir::homePath());
    if (documents.isEmpty()) documents = QDir::homePath() + QStringLiteral("/Documents");
    return documents;
}

// Makes the file's folder as the call log's is made: the documents folder as the platform
// makes folders, an account's folder 0700 (and tightened when it is looser).
void makeFolder(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(documentsFolder());
    // With no account the file sits directly in the documents folder, whose mode must not be
    // touched.
    if (QDir(folder) == QDir(documentsFolder())) return;
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    // mkdir leaves the mode of an existing folder alone, hence this separate step.
    AtomicFile::restrictFolder(folder, 0700);
}

// Missing counts as an empty book, while Damaged means there is something to move aside before a
// new file takes its place.
enum class Read { Ok, Missing, Damaged };

Read readBook(const QString& path, QList<Contact>* out) {
    out->clear();
    QByteArray bytes;
    if (!AtomicFile::read(path, kMaxFileBytes, &bytes)) {
        // exists() follows links and is false for a dangling one; isSymLink() makes that Damaged
        // instead of an empty book.
        const QFileInfo info(path);
        return info.exists() || info.isSymLink() ? Read::Damaged : Read::Missing;
    }
    return decode(bytes, out) ? Read::Ok : Read::Damaged;
}

// An empty result means the file is still in place, and the callers then must not write over it.
QString moveDamaged(const QString& path) {
    const QString aside = AtomicFile::moveAside(path);
    if (aside.isEmpty())
        diagLogf("contacts: %s could not be read nor moved aside",
                 QFile::encodeName(path).constData());
    else
        diagLogf("contacts: %s could not be read; moved aside as %s",
                 QFile::encodeName(path).constData(), QFile::encodeName(aside).constData());
    return aside;
}

// Mirrors decode's limits on entries: one contact beyond them would make the whole file count as
// damaged at the next load.
bool withinBounds(const QList<Contact>& contacts) {
    if (contacts.size() > kMaxContacts) return false;
    for (const Contact& c : contacts) {
        if (c.name.size() > kMaxNameLength || c.numbers.size() > kMaxNumbers ||
            c.extra.size() > kMaxExtra)
            return false;
        for (const ContactNumber& n : c.numbers)
            if (n.number.isEmpty() || n.number.size() > kMaxNumberLength ||
                n.label.size() > kMaxLabelLength)
                return false;
        for (const QString& line : c.extra)
            if (line.size() > kMaxExtraLength) return false;
    }
    return true;
}

}  // namespace

// Null and empty differ: null picks the current account, while an empty name gives the documents
// folder itself.
QString pathOf(const QString& account) {
    const QString dir = account.isNull() ? MyDb::workDir() : MyDb::workDir(account);
    return QDir(dir).filePath(QString::fromLatin1(kFileName));
}

QByteArray encode(const QList<Contact>& contacts) {
    json book = json::object();
    book["version"] = 1;
    json list = json::array();
    for (const Contact& c : contacts) {
        json entry = json::object();
        entry["name"] = utf8(c.name);
        json numbers = json::array();
        for (const ContactNumber& n : c.numbers) {
            json number = {{"number", utf8(n.number)}};
            // Left out when empty, since decode reads a missing label back as empty.
            if (!n.label.isEmpty()) number["label"] = utf8(n.label);
            numbers.push_back(std::move(number));
        }
        // Written even when empty, unlike "extra", because decode refuses an entry without this
        // array.
        entry["numbers"] = std::move(numbers);
        if (!c.extra.isEmpty()) {
            json extra = json::array();
            for (const QString& line : c.extra) extra.push_back(utf8(line));
            entry["extra"] = std::move(extra);
        }
        list.push_back(std::move(entry));
    }
    book["contacts"] = std::move(list);
    // Invalid UTF-16 (a lone surrogate) is replaced rather than thrown on.
    const std::string text = book.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
    return QByteArray(text.data(), qsizetype(text.size()));
}

bool decode(const QByteArray& bytes, QList<Contact>* out) {
    out->clear();
    if (bytes.size() > kMaxFileBytes) return false;
    // The last argument turns exceptions off, so malformed text yields a discarded value.
    const json book = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (book.is_discarded() || !book.is_object()) return false;
    const auto version = book.find("version");
    // The type is tested first because get would throw on a string; 1.0 is refused too, being a
    // float.
    if (version == book.end() || !version->is_number_integer() || version->get<int64_t>() != 1)
        return false;
    const auto list = book.find("contacts");
    if (list == book.end() || !list->is_array() || list->size() > size_t(kMaxContacts))
        return false;
    QList<Contact> contacts;
    contacts.reserve(qsizetype(list->size()));
    for (const json& entry : *list) {
        if (!entry.is_object()) return false;
        Contact c;
        if (!textField(entry, "name", kMaxNameLength, &c.name)) return false;
        const auto numbers = entry.find("numbers");
        if (numbers == entry.end() || !numbers->is_array() || numbers->size() > size_t(kMaxNumbers))
            return false;
        for (const json& n : *numbers) {
            if (!n.is_object()) return false;
            ContactNumber number;
            if (!textField(n, "number", kMaxNumberLength, &number.number) ||
                number.number.isEmpty() || !textField(n, "label", kMaxLabelLength, &number.label))
                return false;
            c.numbers.append(number);
        }
        const auto extra = entry.find("extra");
        if (extra != entry.end()) {
            // 50 lines pass; 51 refuse the whole book, not just this contact.
            if (!extra->is_array() || extra->size() > size_t(kMaxExtra)) return false;
            for (const json& line : *extra) {
                if (!line.is_string()) return false;
                const QString text = QString::fromStdString(line.get<std::string>());
                if (text.size() > kMaxExtraLength) return false;
                c.extra.append(text);
            }
        }
        contacts.append(std::move(c));
    }
    *out = std::move(contacts);
    return true;
}

Loaded load(const QString& path) {
    Loaded loaded;
    // Needs no lock, since a replaced file is seen either old or new, never half written.
    if (readBook(path, &loaded.contacts) != Read::Damaged) return loaded;
    FolderLock lock(QFileInfo(path).absolutePath());
    // Another saver may have replaced the file meanwhile: look again under the lock.
    if (readBook(path, &loaded.contacts) != Read::Damaged) return loaded;
    loaded.movedAside = moveDamaged(path);
    loaded.failed = loaded.movedAside.isEmpty();
    return loaded;
}

namespace {

// The caller must already hold the folder's lock. Taking it here would open a second descriptor,
// whose flock would wait for the caller's own for ever.
bool writeBook(const QString& path, const QList<Contact>& contacts) {
    if (!withinBounds(contacts)) {
        diagLog("contacts: the book is larger than a contacts file may be; not written");
        return false;
    }
    makeFolder(path);
    if (!AtomicFile::write(path, encode(contacts), 0600)) {
        diagLogf("contacts: could not write %s", QFile::encodeName(path).constData());
        return false;
    }
    return true;
}

}  // namespace

bool save(const QString& path, const QList<Contact>& contacts) {
    // The folder must exist before FolderLock opens it, or a first save would run unlocked.
    makeFolder(path);
    FolderLock lock(QFileInfo(path).absolutePath());
    return writeBook(path, contacts);
}

bool update(const QString& path, const std::function<bool(QList<Contact>&)>& change,
            QString* movedAside) {
    makeFolder(path);
    FolderLock lock(QFileInfo(path).absolutePath());
    QList<Contact> contacts;
    if (readBook(path, &contacts) == Read::Damaged) {
        const QString aside = moveDamaged(path);
        if (movedAside) *movedAside = aside;
        // A file that can be neither read nor moved is not overwritten.
        if (aside.isEmpty()) return false;
        contacts.clear();
    }
    // `change` runs with the lock held, so calling save or update on the same folder from it would
    // hang. Declining counts as success, even when a damaged file was just moved aside and no new
    // one is written.
    if (!change(contacts)) return true;
    return writeBook(path, contacts);
}

}  // namespace ContactsStore
