/*
 * Loads one JSON object into a map of typed values when the store is constructed, and writes the
 * whole map back after changes. A setter alters m_values under m_mutex and calls changedLocked,
 * which either writes through flushLocked or sets m_unwritten for a later writer, such as the
 * thread's outermost Batch, the flusher thread or the destructor. Getters copy the value out
 * through value() and convert the copy after the lock is released. Methods ending in Locked expect
 * the caller to hold m_mutex, which is not recursive, so they must not call a public method that
 * locks it.
 */
#include "PreferencesStore.h"
#include "FileNotices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "Log.h"

namespace {

// A preferences file is a few kilobytes; anything far larger is not ours.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

}  // namespace

PreferencesStore::PreferencesStore(const QString& filePath) : m_path(filePath) {
    load();
}

QString PreferencesStore::defaultFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path in the variable is ignored like an empty one, so the file's place never
    // depends on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
    return base + "/netphone/preferences.json";
}

QString PreferencesStore::movedAsidePath() const {
    std::lock_guard lock(m_mutex);
    return m_movedAside;
}

// Runs from the constructor without m_mutex, as no other thread can know the store yet.
void PreferencesStore::load() {
    // Comes before the existence check, so leftovers go even when there is no preferences file.
    if (const int stale = AtomicFile::removeStaleTemporaries(m_path))
        diagLogf("preferences: %d unfinished temporary file(s) of %s removed", stale,
                 QFile::encodeName(m_path).constData());
    QByteArray bytes;
    // No file is a normal first start: nothing is moved aside and no notice is posted.
    if (!QFileInfo::exists(m_path)) return;
    bool readOk = AtomicFile::read(m_path, kMaxFileBytes, &bytes);
    bool parsed = false;
    if (readOk) {
        // With exceptions off, malformed text gives a discarded value, for which is_object() is
        // false. An empty file or a top-level array therefore takes the same path as damage.
        nlohmann::json doc =
            nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                  /*allow_exceptions=*/false);
        if (doc.is_object()) {
            parsed = true;
            for (auto it = doc.begin(); it != doc.end(); ++it) {
                const QString key = QString::fromStdString(it.key());
                const nlohmann::json& v = it.value();
                if (v.is_string()) {
                    QString s = QString::fromStdString(v.get<std::string>());
                    // Null means "absent" in getString and "remove" in setString, so a stored
                    // empty text has to stay non-null.
                    if (s.isNull()) s = QString("");
                    m_values[key] = s;
                } else if (v.is_boolean()) {
                    m_values[key] = v.get<bool>();
                } else if (v.is_number_integer() && !v.is_number_unsigned()) {
                    m_values[key] = v.get<int64_t>();
                } else if (v.is_number_unsigned()) {
                    // The parser keeps non-negative integers as unsigned, so 5 arrives here, and
                    // is_number_integer() is true for it as well, hence the exclusion above.
                    // Values past INT64_MAX saturate.
                    uint64_t u = v.get<uint64_t>();
                    m_values[key] = u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
                } else if (v.is_number_float()) {
                    double d = v.get<double>();
                    // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2. The clamp
                    // comes first because converting a double outside the int64_t range is
                    // undefined.
                    int64_t i = d >= 9.2e18 ? INT64_MAX : d <= -9.2e18 ? INT64_MIN : int64_t(d);
                    m_values[key] = i;
                }
                // null, arrays and objects are not kinds of this store; they are dropped.
            }
        }
    }
    if (parsed) return;
    // Keep the damaged file for recovery by hand; start from nothing.
    const QString aside = AtomicFile::moveAside(m_path);
    if (!aside.isEmpty()) {
        m_movedAside = aside;
        diagLogf("preferences: %s could not be read; moved aside as %s",
                 QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData());
        // Only a file that was really moved gives the user a notice; the other case is just
        // logged.
        FileNotices::post(
            QCoreApplication::translate("FileNotices",
                                        "偏好设置文件 %1 已损坏，已移至 %2，设置恢复为默认值")
                .arg(QDir::toNativeSeparators(m_path), QDir::toNativeSeparators(aside)));
    } else {
        diagLogf("preferences: %s could not be read nor moved aside",
                 QFile::encodeName(m_path).constData());
    }
}

bool PreferencesStore::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_values.count(key) != 0;
}

// Returns a copy, so nothing points into m_values once the lock is gone. The typed getters rely on
// this and must not lock m_mutex themselves before calling it.
std::optional<PreferencesStore::Value> PreferencesStore::value(const QString& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

int64_t PreferencesStore::integerFromText(const QString& text) {
    qsizetype i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // Accumulate as a negative number so that INT64_MIN is reachable; saturate.
    int64_t acc = 0;
    bool overflow = false;
    for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        int digit = text[i].unicode() - u'0';
        // Tests whether acc * 10 - digit would pass INT64_MIN before computing it. With acc at
        // -922337203685477580, digit 8 gives a limit equal to acc and is accepted, reaching
        // INT64_MIN exactly; digit 9 gives -922337203685477579 and counts as overflow.
        if (acc < (INT64_MIN + digit) / 10) {
            overflow = true;
            continue;
        }
        acc = acc * 10 - digit;
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
    if (negative) return acc;
    // INT64_MIN has no positive counterpart, so "9223372036854775808" saturates to INT64_MAX
    // instead of being negated.
    return acc == INT64_MIN ? INT64_MAX : -acc;
}

// Only the first character after blanks, one sign and zeros decides: "007" is true through the 7,
// "000" runs out of text and is false, and "0.5" stops at the dot and is false.
bool PreferencesStore::boolFromText(const QString& text) {
    qsizetype i = 0, n = text.size();
    while (i < n && isBlank(text[i])) ++i;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < n && text[i] == u'0') ++i;
    if (i >= n) return false;
    QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

QString PreferencesStore::getString(const QString& key) const {
    auto v = value(key);
    if (!v) return QString();
    return textOf(*v);
}

QString PreferencesStore::textOf(const Value& value) {
    if (auto s = std::get_if<QString>(&value)) return *s;
    if (auto i = std::get_if<int64_t>(&value)) return QString::number(*i);
    return std::get<bool>(value) ? QString("1") : QString("0");
}

int64_t PreferencesStore::getInt64(const QString& key) const {
    auto v = value(key);
    if (!v) return 0;
    if (auto i = std::get_if<int64_t>(&*v)) return *i;
    if (auto s = std::get_if<QString>(&*v)) return integerFromText(*s);
    return std::get<bool>(*v) ? 1 : 0;
}

bool PreferencesStore::getBool(const QString& key) const {
    auto v = value(key);
    if (!v) return false;
    if (auto b = std::get_if<bool>(&*v)) return *b;
    if (auto i = std::get_if<int64_t>(&*v)) return *i != 0;
    return boolFromText(std::get<QString>(*v));
}

void PreferencesStore::setString(const QString& key, const QString& value) {
    if (value.isNull()) {
        remove(key);
        return;
    }
    setValue(key, value);
}

void PreferencesStore::setInt64(const QString& key, int64_t value) {
    setValue(key, value);
}

void PreferencesStore::setBool(const QString& key, bool value) {
    setValue(key, value);
}

void PreferencesStore::setValue(const QString& key, const Value& value) {
    std::lock_guard lock(m_mutex);
    // The old value is not compared, so storing an equal one still counts as a change.
    m_values[key] = value;
    changedLocked();
}

void PreferencesStore::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_values.erase(key);
    changedLocked();
}

// The batch test comes first, so a batch defers the write with coalescing on as well. The flusher
// is not woken in that case, because the end of the batch does the writing.
void PreferencesStore::changedLocked() {
    if (m_batchDepth.count(std::this_thread::get_id()) != 0) {
        m_unwritten = true;
    } else if (m_coalesce.count() > 0) {
        m_unwritten = true;
        m_flushWake.notify_one();
    } else {
        flushLocked();
    }
}

void PreferencesStore::setCoalescing(std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(m_mutex);
        m_coalesce = delay;
        // A flusher that already runs is kept and uses the new delay at its next wait, so no
        // second thread is started.
        if (delay.count() <= 0 || m_flusher.joinable()) return;
    }
    m_flusher = std::thread([this] { flusherLoop(); });
}

// Both waits release m_mutex, so setters go on during the delay. The flag is tested again
// afterwards because flush() or a batch may have written meanwhile. While any thread has a batch
// open, or after a failed write, the flag stays set and the loop tries again after another delay.
void PreferencesStore::flusherLoop() {
    std::unique_lock lock(m_mutex);
    while (!m_flushStop) {
        m_flushWake.wait(lock, [this] { return m_flushStop || m_unwritten; });
        if (m_flushStop) break;
        // Values set in the next moment go out with this write.
        m_flushWake.wait_for(lock, m_coalesce, [this] { return m_flushStop; });
        if (m_unwritten && m_batchDepth.empty()) flushLocked();
    }
}

PreferencesStore::~PreferencesStore() {
    {
        std::lock_guard lock(m_mutex);
        m_flushStop = true;
    }
    m_flushWake.notify_all();
    // Joined without the lock, since the flusher needs m_mutex to return from its wait; holding it
    // here would deadlock.
    if (m_flusher.joinable()) m_flusher.join();
    std::lock_guard lock(m_mutex);
    if (m_unwritten) flushLocked();
}

PreferencesStore::Batch::Batch(PreferencesStore& store) : m_store(store) {
    std::lock_guard lock(m_store.m_mutex);
    ++m_store.m_batchDepth[std::this_thread::get_id()];
}

PreferencesStore::Batch::~Batch() {
    std::lock_guard lock(m_store.m_mutex);
    auto it = m_store.m_batchDepth.find(std::this_thread::get_id());
    // With two nested batches the inner end takes the depth from 2 to 1 and returns; the outer one
    // reaches 0 and goes on to write.
    if (it == m_store.m_batchDepth.end() || --it->second > 0) return;
    // The entry must go at zero, as changedLocked tests only its presence and the flusher waits
    // for an empty map.
    m_store.m_batchDepth.erase(it);
    if (m_store.m_unwritten) m_store.flushLocked();
}

uint64_t PreferencesStore::writeCount() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

void PreferencesStore::registerDefault(const QString& key, const Value& value) {
    std::lock_guard lock(m_mutex);
    // emplace leaves a loaded value alone. A default added here reaches the file with the next
    // write of the store.
    m_values.emplace(key, value);
}

bool PreferencesStore::flush() {
    std::lock_guard lock(m_mutex);
    return flushLocked();
}

bool PreferencesStore::flushPending() {
    std::lock_guard lock(m_mutex);
    return !m_unwritten || flushLocked();
}

// Writes all of m_values, including registered defaults and values deferred by other threads'
// batches. The map is sorted, so the keys keep a stable order in the file.
bool PreferencesStore::flushLocked() {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    for (const auto& [key, value] : m_values) {
        const std::string k = key.toStdString();
        if (auto s = std::get_if<QString>(&value))
            doc[k] = s->toStdString();
        else if (auto i = std::get_if<int64_t>(&value))
            doc[k] = *i;
        else
            doc[k] = std::get<bool>(value);
    }
    const std::string text =
        doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // The folder must exist before the temporary file can be made in it.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (AtomicFile::write(m_path, QByteArray(text.data(), qsizetype(text.size())))) {
        // Counts successful writes only; a failure leaves m_unwritten as it was.
        ++m_writes;
        m_unwritten = false;
        return true;
    }
    diagLogf("preferences: could not write %s", QFile::encodeName(m_path).constData());
    return false;
}
