/*
 * Checks a key-value store that keeps text, 64-bit integers and booleans in a JSON file: kinds
 * surviving a restart, coercion in the getters, recovery from damage, and the moment a change
 * reaches the disk. A plain setter writes before it returns, a Batch holds back its own thread's
 * writes until the outermost one ends, and coalescing leaves them to a delayed flusher. Tests look
 * at the disk by opening another store on the same path, which sees only what was written, and
 * count writes with writeCount().
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "FileNotices.h"
#include "PreferencesStore.h"
#include "StateTestEnv.h"

namespace {

class PreferencesStoreTest : public StateTestEnv {};

TEST_F(PreferencesStoreTest, FileLivesUnderXdgConfigHomeOrDotConfig) {
    EXPECT_EQ(PreferencesStore::defaultFilePath(), prefsPath());
    ::unsetenv("XDG_CONFIG_HOME");
    // The path is worked out afresh on each call, so unsetting the variable takes effect at once
    // and the answer falls back to .config under the home folder.
    EXPECT_EQ(PreferencesStore::defaultFilePath(),
              root() + "/home/.config/netphone/preferences.json");
}

TEST_F(PreferencesStoreTest, KindsStayApartAcrossARestart) {
    {
        // The inner scope ends this store before the next one opens, so the values read below can
        // come only from the file.
        PreferencesStore store(prefsPath());
        store.setString("t", "42");
        store.setInt64("i", INT64_MIN);
        // INT64_MAX is 2^63 - 1, which a double would round to 2^63, so this value survives only
        // if it is written and parsed as an integer.
        store.setInt64("big", INT64_MAX);
        store.setBool("b", true);
        store.setString("empty", QString(""));
        store.setString("uni", QString::fromUtf8("通话记录 \"q\" \\"));
    }
    PreferencesStore store(prefsPath());
    using V = PreferencesStore::Value;
    EXPECT_EQ(store.value("t"), V(QString("42")));
    EXPECT_EQ(store.value("i"), V(int64_t(INT64_MIN)));
    EXPECT_EQ(store.value("big"), V(int64_t(INT64_MAX)));
    EXPECT_EQ(store.value("b"), V(true));
    ASSERT_TRUE(store.value("empty").has_value());
    // Empty text is a stored value and must not come back as a null QString, because null is what
    // getString() gives for a missing key.
    EXPECT_FALSE(store.getString("empty").isNull());
    EXPECT_TRUE(store.getString("empty").isEmpty());
    EXPECT_EQ(store.getString("uni"), QString::fromUtf8("通话记录 \"q\" \\"));
}

TEST_F(PreferencesStoreTest, RemovalAndNullTextDropTheKey) {
    PreferencesStore store(prefsPath());
    store.setString("a", "x");
    store.setInt64("b", 3);
    // Setting a null QString acts as a removal, so the two keys are dropped by different routes.
    store.setString("a", QString());
    store.remove("b");
    EXPECT_FALSE(store.contains("a"));
    EXPECT_FALSE(store.contains("b"));
    EXPECT_TRUE(store.getString("a").isNull());
    // A missing integer reads as 0, so only contains() tells it from a stored 0.
    EXPECT_EQ(store.getInt64("b"), 0);
    PreferencesStore reopened(prefsPath());
    EXPECT_FALSE(reopened.contains("a"));
    EXPECT_FALSE(reopened.contains("b"));
}

// One row of the table: a stored value and what each of the three getters must make of it.
struct Coercion {
    PreferencesStore::Value stored;
    QString asText;
    int64_t asInt;
    bool asBool;
};

TEST_F(PreferencesStoreTest, GettersCoerceBetweenKinds) {
    // Text becomes an integer by skipping leading blanks, taking a sign and reading digits up to
    // the first other character: "  -17xyz" gives -17 and "3.9" gives 3. Text beyond the 64-bit
    // range is clamped to its nearer end. The boolean does not simply follow the integer: "YES"
    // and "true" are true although their integer is 0, while "000" and "no" are false.
    const Coercion cases[] = {
        {QString("123"), "123", 123, true},
        {QString("  -17xyz"), "  -17xyz", -17, true},
        {QString("+8"), "+8", 8, true},
        {QString("3.9"), "3.9", 3, true},
        {QString("abc"), "abc", 0, false},
        {QString(""), "", 0, false},
        {QString("99999999999999999999"), "99999999999999999999", INT64_MAX, true},
        {QString("-99999999999999999999"), "-99999999999999999999", INT64_MIN, true},
        {QString("YES"), "YES", 0, true},
        {QString("true"), "true", 0, true},
        {QString("no"), "no", 0, false},
        {QString("007"), "007", 7, true},
        {QString("000"), "000", 0, false},
        {int64_t(-5), "-5", -5, true},
        {int64_t(0), "0", 0, false},
        {int64_t(1) << 40, "1099511627776", int64_t(1) << 40, true},
        {true, "1", 1, true},
        {false, "0", 0, false},
    };
    PreferencesStore store(prefsPath());
    for (const Coercion& c : cases) {
        // The same key is used for every row, so a value also has to replace one of another kind
        // cleanly.
        store.setValue("k", c.stored);
        EXPECT_EQ(store.getString("k"), c.asText) << c.asText.toStdString();
        EXPECT_EQ(store.getInt64("k"), c.asInt) << c.asText.toStdString();
        EXPECT_EQ(store.getBool("k"), c.asBool) << c.asText.toStdString();
    }
}

TEST_F(PreferencesStoreTest, DefaultsFillOnlyMissingKeysAndDoNotFlush) {
    PreferencesStore store(prefsPath());
    store.setString("kept", "text");
    // The stored value is text and the default an integer: a present key wins whatever its kind.
    store.registerDefault("kept", int64_t(1));
    store.registerDefault("fresh", int64_t(7));
    EXPECT_EQ(store.value("kept"), PreferencesStore::Value(QString("text")));
    EXPECT_EQ(store.getInt64("fresh"), 7);
    // The default lives in the first store's memory only, so a store that reads the file does not
    // find it.
    EXPECT_FALSE(PreferencesStore(prefsPath()).contains("fresh"));
}

// The file is plain JSON with one member per key and no temporary files left behind.
TEST_F(PreferencesStoreTest, FileIsValidJsonAndNoTemporaryRemains) {
    PreferencesStore store(prefsPath());
    // Outside a batch each of these setters writes the file, so a temporary left by any of the
    // three would show in the folder listing.
    store.setString("s", "v");
    store.setInt64("n", 5);
    store.setBool("b", false);
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(readAll(prefsPath()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(doc.object().value("s").toString(), "v");
    EXPECT_EQ(doc.object().value("n").toInteger(), 5);
    EXPECT_TRUE(doc.object().value("b").isBool());
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files), QStringList{"preferences.json"});
}

// Temporaries left by a write cut short (a kill between its steps) are removed at the next
// start; a young one (another process writing now), a link, or a name that is not one of
// ours stays.
TEST_F(PreferencesStoreTest, StaleTemporariesAreRemovedAtStart) {
    ASSERT_TRUE(writeAll(prefsPath(), "{\"username\":\"u1\"}"));
    const QString stale = prefsPath() + ".tmp-Ab3xYz";
    const QString young = prefsPath() + ".tmp-Qw9kLm";
    // This suffix has six characters like the others, but one is a dot, so the length alone must
    // not mark a file as a temporary.
    const QString notOurs = prefsPath() + ".tmp-copy.1";
    const QString link = prefsPath() + ".tmp-Zz1Zz1";
    // The link points here. The file must survive as well, since a clean-up that followed the link
    // would remove it.
    const QString outside = root() + "/kept.json";
    for (const QString& f : {stale, young, notOurs, outside}) ASSERT_TRUE(writeAll(f, "{\"half"));
    ASSERT_TRUE(QFile::link(outside, link));
    // An hour back is old enough to count as stale, while the young file keeps the time of its
    // creation a moment ago.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    for (const QString& f : {stale, notOurs}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // The link itself is old too.
    const timespec times[2] = {{old.toSecsSinceEpoch(), 0}, {old.toSecsSinceEpoch(), 0}};
    // AT_SYMLINK_NOFOLLOW ages the link itself. Without it the target would be aged instead, and
    // the link could survive merely for being young.
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(link).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    // Opening the store does the clean-up, so no further call is needed before the checks.
    PreferencesStore store(prefsPath());
    EXPECT_EQ(store.getString("username"), "u1");
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_TRUE(QFileInfo::exists(notOurs));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(PreferencesStoreTest, DamagedFileIsMovedAsideAndStoreStartsEmpty) {
    // The cases are JSON cut short, valid JSON whose root is not an object, bytes that no JSON
    // text starts with, and sound JSON around invalid UTF-8: 0xC3 needs a following byte from 0x80
    // to 0xBF, and 0x28 is not one.
    const QByteArray damaged[] = {"{\"username\": \"abc\", ", "[1,2,3]", "\xff\xfe garbage",
                                  "{\"a\":\"\xc3\x28\"}"};
    for (const QByteArray& bytes : damaged) {
        // The earlier cases' files moved aside stay: two cases within one millisecond then
        // still get names of their own, and so notices of their own.
        QFile::remove(prefsPath());
        ASSERT_TRUE(writeAll(prefsPath(), bytes));
        PreferencesStore store(prefsPath());
        EXPECT_FALSE(store.contains("username"));
        const QString aside = store.movedAsidePath();
        ASSERT_FALSE(aside.isEmpty()) << bytes.toStdString();
        EXPECT_TRUE(aside.startsWith(prefsPath() + ".corrupt-"));
        // The user is told, once, where it went.
        const QStringList notices = FileNotices::take();
        // take() also empties the queue. If it did not, the second case would find two notices
        // here instead of one.
        ASSERT_EQ(notices.size(), 1) << notices.join('|').toStdString();
        EXPECT_TRUE(notices[0].contains(aside)) << notices[0].toStdString();
        EXPECT_EQ(readAll(aside), bytes);
        EXPECT_FALSE(QFile::exists(prefsPath()));
        store.setString("username", "new");
        EXPECT_EQ(readAll(aside), bytes);  // the damaged copy is never overwritten
        EXPECT_EQ(PreferencesStore(prefsPath()).getString("username"), "new");
    }
}

TEST_F(PreferencesStoreTest, ValidFileIsNotMovedAside) {
    ASSERT_TRUE(writeAll(prefsPath(), "{\"username\":\"u1\",\"n\":3,\"f\":2.5,\"x\":null}"));
    // Drops notices left by earlier tests in this process, so the empty result below speaks for
    // this store alone.
    FileNotices::take();
    PreferencesStore store(prefsPath());
    EXPECT_TRUE(store.movedAsidePath().isEmpty());
    EXPECT_TRUE(FileNotices::take().isEmpty());
    EXPECT_EQ(store.getString("username"), "u1");
    EXPECT_EQ(store.getInt64("n"), 3);
    // A fraction is cut off, 2.5 to 2, and a null member counts as no key at all. Neither makes
    // the file damaged.
    EXPECT_EQ(store.getInt64("f"), 2);
    EXPECT_FALSE(store.contains("x"));
}

// Two writers and a reader of the file: every write survives and every snapshot of the
// file a reader sees is complete JSON.
TEST_F(PreferencesStoreTest, ConcurrentSettersLoseNoWriteAndKeepTheFileValid) {
    constexpr int kWrites = 150;
    PreferencesStore store(prefsPath());
    // Puts a file in place before the reader starts. Otherwise its first reads would have no JSON
    // to parse.
    store.flush();
    std::atomic<bool> stop{false};
    std::atomic<int> badSnapshots{0};
    std::thread reader([&] {
        while (!stop.load()) {
            QByteArray bytes = readAll(prefsPath());
            QJsonParseError error{};
            QJsonDocument::fromJson(bytes, &error);
            if (error.error != QJsonParseError::NoError) ++badSnapshots;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The index is captured by value because the loop variable changes while the threads run.
        // The store is captured by reference, and both writers are joined before it goes out of
        // scope.
        writers.emplace_back([&store, w] {
            for (int i = 0; i < kWrites; ++i) {
                // Each writer has 150 keys of its own, w0_0 to w0_149 or w1_0 to w1_149, so a lost
                // write leaves a gap. It also overwrites one key again and again.
                store.setInt64(QString("w%1_%2").arg(w).arg(i), i);
                store.setString(QString("shared%1").arg(w), QString::number(i));
            }
        });
    }
    for (auto& t : writers) t.join();
    // The reader is stopped only after both writers are done, so it keeps sampling the file for as
    // long as they write.
    stop = true;
    reader.join();
    EXPECT_EQ(badSnapshots.load(), 0);
    PreferencesStore reopened(prefsPath());
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(reopened.getInt64(QString("w%1_%2").arg(w).arg(i)), i);
        // Despite its name, each such key has a single writer, so its final value is certain: 149,
        // the last index.
        EXPECT_EQ(reopened.getString(QString("shared%1").arg(w)), QString::number(kWrites - 1));
    }
}

// Values set together inside a batch go out in one write when the outermost batch ends;
// a batch that changed nothing writes nothing.
TEST_F(PreferencesStoreTest, ABatchWritesOnceAtItsEnd) {
    PreferencesStore store(prefsPath());
    store.setString("before", "x");
    const uint64_t atStart = store.writeCount();
    // Opening a store where no file exists writes nothing, so the setter above accounts for the
    // single write.
    EXPECT_EQ(atStart, 1u);
    {
        PreferencesStore::Batch batch(store);
        store.setString("a", "1");
        store.setInt64("b", 2);
        {
            // The end of this inner batch must not write, because the outer one is still open. The
            // count checked after it proves that.
            PreferencesStore::Batch inner(store);
            store.setBool("c", true);
            store.remove("before");
        }
        store.setString("d", QString());  // removes nothing that is there
        EXPECT_EQ(store.writeCount(), atStart);
        EXPECT_EQ(PreferencesStore(prefsPath()).getString("before"), "x");  // file untouched
        EXPECT_FALSE(PreferencesStore(prefsPath()).contains("a"));
    }
    // Three keys set and one removed make a single write, so the count goes from 1 to 2.
    EXPECT_EQ(store.writeCount(), atStart + 1);
    PreferencesStore reopened(prefsPath());
    EXPECT_EQ(reopened.getString("a"), "1");
    EXPECT_EQ(reopened.getInt64("b"), 2);
    EXPECT_TRUE(reopened.getBool("c"));
    EXPECT_FALSE(reopened.contains("before"));

    { PreferencesStore::Batch idle(store); }
    EXPECT_EQ(store.writeCount(), atStart + 1);
    store.setString("after", "y");  // no batch: written at once
    EXPECT_EQ(store.writeCount(), atStart + 2);
}

// A batch defers only its own thread's writes: a setter on another thread still writes
// before it returns, and the batch writes what is left when it ends.
TEST_F(PreferencesStoreTest, ABatchDefersOnlyItsOwnThread) {
    PreferencesStore store(prefsPath());
    {
        PreferencesStore::Batch batch(store);
        store.setString("mine", "1");
        std::thread other([&] { store.setString("theirs", "2"); });
        other.join();
        // The other thread was joined while the batch was still open, so this one write is its own
        // and not the batch's.
        EXPECT_EQ(store.writeCount(), 1u);
        EXPECT_EQ(PreferencesStore(prefsPath()).getString("theirs"), "2");
        store.setString("mine", "3");
        EXPECT_EQ(store.writeCount(), 1u);
    }
    // The value 3 was set after the other thread's write, so the file cannot hold it yet and the
    // end of the batch has to write again.
    EXPECT_EQ(store.writeCount(), 2u);
    EXPECT_EQ(PreferencesStore(prefsPath()).getString("mine"), "3");
}

TEST_F(PreferencesStoreTest, UnwritableFolderKeepsValuesInMemory) {
    // A file in place of the folder makes every flush fail.
    ASSERT_TRUE(writeAll(root() + "/blocked", "x"));
    PreferencesStore store(root() + "/blocked/preferences.json");
    store.setString("k", "v");
    // A failed write does not undo the setter: the value stays readable in this store, and flush()
    // is what reports the failure.
    EXPECT_EQ(store.getString("k"), "v");
    EXPECT_FALSE(store.flush());
}

}  // namespace

// The fixture can still be used after the unnamed namespace closes, because its names stay visible
// in the rest of the same source file.
TEST_F(PreferencesStoreTest, CoalescedSettersWriteTogetherOffTheCallingThread) {
    // Held by pointer so that reset() can end the store in mid-test and the file can be read
    // afterwards.
    auto store = std::make_unique<PreferencesStore>(prefsPath());
    // A long delay: nothing is written by the flusher during the setters below.
    store->setCoalescing(std::chrono::seconds(30));
    const uint64_t atStart = store->writeCount();
    // Fifty values for one key and one for another wait in memory together. One write then carries
    // the latest of each, so the file shows 49 and none of the steps before it.
    for (int i = 0; i < 50; ++i) store->setInt64("counter", i);
    store->setString("name", "coalesced");
    EXPECT_EQ(store->writeCount(), atStart);  // no setter wrote
    EXPECT_FALSE(PreferencesStore(prefsPath()).contains("counter"));
    // Writes at once instead of waiting out the 30 seconds. It also returns true when nothing is
    // waiting, so true does not mean that a write took place.
    EXPECT_TRUE(store->flushPending());
    EXPECT_EQ(store->writeCount(), atStart + 1);
    EXPECT_EQ(PreferencesStore(prefsPath()).getInt64("counter"), 49);
    EXPECT_TRUE(store->flushPending());  // nothing left: no write
    EXPECT_EQ(store->writeCount(), atStart + 1);
    // What is still waiting goes out when the store ends.
    store->setString("name", "at the end");
    // This comes long before the 30-second delay is over, so the write has to come from the
    // store's destruction.
    store.reset();
    EXPECT_EQ(PreferencesStore(prefsPath()).getString("name"), "at the end");
}

TEST_F(PreferencesStoreTest, CoalescedSettersReachTheFileAfterTheDelay) {
    PreferencesStore store(prefsPath());
    store.setCoalescing(std::chrono::milliseconds(50));
    store.setString("a", "1");
    store.setString("b", "2");
    // The 20 seconds are only an upper limit for a slow machine, since the loop ends as soon as
    // the key appears. It waits for "b", the later of the two, so "a" should be in the file by
    // then whether they went out in one write or in two.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!PreferencesStore(prefsPath()).contains("b") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(PreferencesStore(prefsPath()).getString("a"), "1");
    EXPECT_EQ(PreferencesStore(prefsPath()).getString("b"), "2");
}
