/*
 * Checks how the contact book is kept on disk: where its file lies, which modes the file and its
 * folder get, and what damaged content, a refused book or two writers at once leave behind. The
 * path follows the account, so a test logs in a name when it wants an account folder, takes the
 * path from pathOf() and hands it to load(), save() and update(). load() answers with a struct,
 * which lets a test tell a plainly empty book from a damaged file that was moved.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <thread>

#include "ContactsStore.h"
#include "Log.h"
#include "StateTestEnv.h"
#include "UserInfoManager.h"

namespace {

class ContactsStoreTest : public StateTestEnv {
  protected:
    void SetUp() override {
        StateTestEnv::SetUp();
        diagLogSetStderr(false);
    }
    // Saving a name with an empty password is enough for a login here: pathOf() without an
    // argument then answers with that account's folder.
    void login(const QString& account) { UserInfoManager::sharedInstance()->saveName(account, ""); }
    // The mask 07777 keeps the setuid, setgid and sticky bits, so a comparison with 0600 also
    // fails if one of them is set. A failed stat gives -1, which equals no mode, so a missing file
    // fails the check.
    static int modeOf(const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
        return int(st.st_mode & 07777);
    }
    // Holds the edges a valid book may have: a non-ASCII name, an apostrophe and comma in a name,
    // an empty label and an empty name. An empty number, by contrast, is refused in the tests
    // below.
    static QList<Contact> sample() {
        return {
            {"张三", {{"13912345678", "cell"}, {"01088886666", "work"}}, {"EMAIL:zs@example.com"}},
            {"Ann O'Neil, Jr.", {{"5007", ""}}, {}},
            {"", {{"008613800001111", "home"}}, {}}};
    }
};

TEST_F(ContactsStoreTest, RoundTripInTheAccountsFolderWithPrivateModes) {
    login("alice_test");
    const QString path = ContactsStore::pathOf();
    EXPECT_EQ(path, documents() + "/alice_test/Contacts.json");
    EXPECT_EQ(ContactsStore::pathOf("bob_test"), documents() + "/bob_test/Contacts.json");
    // A missing file is an empty book, and nothing is moved.
    ContactsStore::Loaded none = ContactsStore::load(path);
    EXPECT_TRUE(none.contacts.isEmpty());
    EXPECT_TRUE(none.movedAside.isEmpty());
    EXPECT_FALSE(none.failed);

    // With the umask cleared, the modes below come from save() alone. A umask of 077 would turn a
    // requested 0666 into 0600 and hide the difference.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(ContactsStore::save(path, sample()));
    ::umask(old);
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_EQ(modeOf(documents() + "/alice_test"), 0700);
    EXPECT_EQ(ContactsStore::load(path).contacts, sample());
    // The file is UTF-8 JSON a person can read.
    EXPECT_TRUE(readAll(path).contains("\"name\": \"张三\""));

    // A folder opened up since is made private again by the next save.
    ::chmod(QFile::encodeName(documents() + "/alice_test").constData(), 0755);
    ASSERT_TRUE(ContactsStore::update(path, [](QList<Contact>& c) {
        c.removeFirst();
        return true;
    }));
    EXPECT_EQ(modeOf(documents() + "/alice_test"), 0700);
    EXPECT_EQ(ContactsStore::load(path).contacts, sample().mid(1));
}

TEST_F(ContactsStoreTest, BeforeAnyLoginTheFileIsInTheDocumentsFolderWhoseModeStays) {
    // The folder exists with 0755 before the save, so any tightening by save() would show. An
    // account's own folder is brought back to 0700 instead.
    QDir().mkpath(documents());
    ::chmod(QFile::encodeName(documents()).constData(), 0755);
    const QString path = ContactsStore::pathOf();
    EXPECT_EQ(QFileInfo(path).absolutePath(), documents());
    ASSERT_TRUE(ContactsStore::save(path, sample()));
    EXPECT_EQ(modeOf(documents()), 0755);
    EXPECT_EQ(modeOf(path), 0600);
}

TEST_F(ContactsStoreTest, DamagedFilesAreMovedAsideAndTheBookStartsEmpty) {
    // Each entry breaks one rule, such as a missing or different version, an object where a list
    // belongs, or a missing numbers list. A single bad contact condemns the whole file.
    const QByteArray cases[] = {
        "not json",
        "{\"version\": 1, \"contacts\": [{\"name\": \"a\", \"numbers\": [{\"number\": \"123\"}]}",
        "[]",
        "{\"contacts\": []}",
        "{\"version\": 2, \"contacts\": []}",
        "{\"version\": 1, \"contacts\": {}}",
        "{\"version\": 1, \"contacts\": [{\"name\": 5, \"numbers\": []}]}",
        "{\"version\": 1, \"contacts\": [{\"name\": \"a\"}]}",
        "{\"version\": 1, \"contacts\": [{\"name\": \"a\", \"numbers\": [{\"number\": \"\"}]}]}",
        "{\"version\": 1, \"contacts\": [{\"name\": \"a\", \"numbers\": [{\"number\": \"1\", "
        "\"label\": []}]}]}",
        "{\"version\": 1, \"contacts\": [{\"name\": \"a\", \"numbers\": [], \"extra\": [1]}]}",
        QByteArray(2048, '\xff'),
    };
    login("alice_test");
    const QString path = ContactsStore::pathOf();
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.left(80).toStdString());
        // Clears the previous case's saved book and moved copy, so each case begins with its own
        // file only.
        QDir(documents() + "/alice_test").removeRecursively();
        ASSERT_TRUE(writeAll(path, bytes));
        const ContactsStore::Loaded loaded = ContactsStore::load(path);
        EXPECT_TRUE(loaded.contacts.isEmpty());
        ASSERT_FALSE(loaded.movedAside.isEmpty());
        EXPECT_TRUE(QFileInfo(loaded.movedAside).fileName().startsWith("Contacts.json.corrupt-"));
        EXPECT_EQ(readAll(loaded.movedAside), bytes);  // nothing lost
        EXPECT_FALSE(QFileInfo::exists(path));
        // Once moved, the book is simply empty; the next save starts a new file.
        EXPECT_TRUE(ContactsStore::load(path).movedAside.isEmpty());
        ASSERT_TRUE(ContactsStore::save(path, sample()));
        EXPECT_EQ(ContactsStore::load(path).contacts, sample());
    }
    // An update finding a damaged file moves it aside too, and says where.
    ASSERT_TRUE(writeAll(path, "{"));
    QString aside;
    // The callback gets an empty book in place of the damaged one, so one contact is saved. The
    // comma operator runs append() first and then yields true.
    ASSERT_TRUE(ContactsStore::update(
        path, [](QList<Contact>& c) { return c.append(sample().first()), true; }, &aside));
    EXPECT_EQ(readAll(aside), "{");
    EXPECT_EQ(ContactsStore::load(path).contacts, sample().mid(0, 1));
}

TEST_F(ContactsStoreTest, ABookOutOfBoundsIsNotWrittenAndTheOldFileStays) {
    login("alice_test");
    const QString path = ContactsStore::pathOf();
    ASSERT_TRUE(ContactsStore::save(path, sample()));
    // One past the limit is refused whole, not cut to fit, as the final load shows.
    QList<Contact> tooMany(ContactsStore::kMaxContacts + 1, sample().first());
    EXPECT_FALSE(ContactsStore::save(path, tooMany));
    Contact longName = sample().first();
    longName.name = QString(ContactsStore::kMaxNameLength + 1, u'x');
    EXPECT_FALSE(ContactsStore::save(path, {longName}));
    Contact emptyNumber = sample().first();
    emptyNumber.numbers.append(ContactNumber{"", ""});
    // The callback returns true, so the refusal comes from update() checking the edited book.
    EXPECT_FALSE(ContactsStore::update(path, [&](QList<Contact>& c) {
        c.append(emptyNumber);
        return true;
    }));
    EXPECT_EQ(ContactsStore::load(path).contacts, sample());
}

// Two screens saving at once: each change is made on the book the other left, so none is
// lost.
TEST_F(ContactsStoreTest, ConcurrentUpdatesFromTwoThreadsKeepEveryChange) {
    login("alice_test");
    const QString path = ContactsStore::pathOf();
    constexpr int kEach = 40;
    auto adder = [&](const QString& prefix) {
        for (int i = 0; i < kEach; ++i)
            ASSERT_TRUE(ContactsStore::update(path, [&](QList<Contact>& c) {
                c.append({prefix + QString::number(i), {{QString::number(1000 + i), ""}}, {}});
                return true;
            }));
    };
    std::thread a(adder, QStringLiteral("a")), b(adder, QStringLiteral("b"));
    a.join();
    b.join();
    const QList<Contact> book = ContactsStore::load(path).contacts;
    ASSERT_EQ(book.size(), 2 * kEach);
    QStringList names;
    // A size of 80 could also hide one contact doubled and another lost. Names run from a0 to a39
    // and b0 to b39, so 80 distinct ones prove each update arrived.
    for (const Contact& c : book) names << c.name;
    names.sort();
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 2 * kEach);
}

}  // namespace
