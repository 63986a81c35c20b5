// A persistent map from key text to a typed value (text, signed 64-bit integer or
// boolean), kept in one JSON file. Every setter rewrites the file atomically (temporary
// file, fsync, rename, folder fsync) before it returns, except inside a Batch of the
// calling thread: values written together then go out in one write when the batch ends.
// A file that cannot be parsed is moved aside as "<file>.corrupt-<time>" and the store
// starts empty.
//
// Threads: any; every operation holds the store's lock for its whole duration. A Batch
// belongs to the thread that made it and defers only that thread's flushes. With
// coalescing on, the store's own flusher thread writes the file (under the same lock).
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

class PreferencesStore {
  public:
    using Value = std::variant<QString, int64_t, bool>;

    // Opens (and loads) the store kept in the given file. The folder is created on the
    // first flush.
    explicit PreferencesStore(const QString& filePath);
    // Writes what is still unwritten.
    ~PreferencesStore();

    // With a delay above zero, a setter outside a batch no longer writes the file itself:
    // a flusher thread of the store writes it once the delay has passed, with every value
    // set meanwhile (so a GUI thread's setter neither writes nor fsyncs). flushPending()
    // and the destructor write what is still waiting. Zero (the default) writes at once.
    void setCoalescing(std::chrono::milliseconds delay);

    // While a batch lives, the setters and remove() of the thread that made it change the
    // values without writing the file; when the outermost batch of that thread ends, the
    // file is written once if anything changed. Setters of other threads still write at
    // once (and so write the deferred values with their own). Batches nest.
    class Batch {
      public:
        explicit Batch(PreferencesStore& store);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        PreferencesStore& m_store;
    };

    // $XDG_CONFIG_HOME/netphone/preferences.json, ~/.config when the variable is unset.
    static QString defaultFilePath();

    const QString& filePath() const { return m_path; }
    // The path the damaged file was moved to while loading, empty if none.
    QString movedAsidePath() const;

    bool contains(const QString& key) const;
    std::optional<Value> value(const QString& key) const;

    // Coercing getters. Text: a stored integer gives its decimal text, a boolean "1"/"0";
    // absent gives a null QString. Integer: a text gives the integer it spells (leading
    // blanks and sign, then digits; 0 if none), a boolean 1/0; absent gives 0. Boolean: a
    // text is true when it starts (after blanks, sign and zeros) with Y, y, T, t or 1-9,
    // an integer when non-zero; absent gives false.
    QString getString(const QString& key) const;
    // The text getString gives for a stored value.
    static QString textOf(const Value& value);
    int64_t getInt64(const QString& key) const;
    bool getBool(const QString& key) const;

    // Setters store and flush. setString with a null QString removes the key.
    void setString(const QString& key, const QString& value);
    void setInt64(const QString& key, int64_t value);
    void setBool(const QString& key, bool value);
    void setValue(const QString& key, const Value& value);
    void remove(const QString& key);

    // Stores the value only when the key holds nothing; does not flush.
    void registerDefault(const QString& key, const Value& value);
    // Writes the whole store now. False when the file could not be written.
    bool flush();
    // Writes the store when values changed since it was last written (a batch of another
    // thread still open, for instance); true when nothing had to be written.
    bool flushPending();
    // Files written since the store was opened.
    uint64_t writeCount() const;

    // Parses integer text the way the getters do.
    static int64_t integerFromText(const QString& text);
    static bool boolFromText(const QString& text);

  private:
    void load();
    // A change was made: written now, or when the calling thread's batch ends.
    void changedLocked();
    bool flushLocked();

    QString m_path;
    QString m_movedAside;
    mutable std::mutex m_mutex;
    std::map<QString, Value> m_values;
    // Open batches per thread; whether values changed since the file was last written.
    std::map<std::thread::id, int> m_batchDepth;
    bool m_unwritten = false;
    uint64_t m_writes = 0;
    // The flusher of setCoalescing.
    void flusherLoop();
    std::chrono::milliseconds m_coalesce{0};
    std::condition_variable m_flushWake;
    bool m_flushStop = false;
    std::thread m_flusher;
};
