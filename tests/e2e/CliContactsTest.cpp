// netphone-cli's address book and call log commands as a user runs them: import, list,
// export, history with names, its CSV and month filter, and the files it refuses. No
// service is needed: nothing here logs in.
#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <memory>

#include "CallLogArchive.h"
#include "CliTestSupport.h"
#include "ContactsStore.h"
#include "ScratchHome.h"

namespace {

using clitest::CliRun;
using clitest::runCli;

// Runs the contacts and history commands in a home folder made afresh for each test, and checks
// exit statuses, printed lines and the files left behind. A test first plants its input, a vCard
// file or an account's Contacts.json or CallLog.plist, and then calls runCli. What one run stores,
// a later run in the same test reads back, so the order of the runs matters. The --user option
// picks the account, whose folder documents() spells out.
class CliContactsTest : public ::testing::Test {
  protected:
    void SetUp() override { home = std::make_unique<ScratchHome>(); }
    QString file(const QString& name) const { return home->dir() + "/" + name; }
    // Folders are made first, since an account's folder need not exist when a test plants a file
    // in it. The QFile closes on return, so the bytes are flushed before a following runCli reads
    // them. A failed open marks the test failed but returns from this helper alone.
    void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QString documents(const QString& account) const {
        return home->dir() + "/home/Documents/" + account;
    }
    std::unique_ptr<ScratchHome> home;
};

// Four cards for three outcomes: 张三 and the quoted-printable 李四 are new, Zhang San has 张三's number
// once the spaces and +86 are dropped, and Nobody has no TEL line.
const QByteArray kCards =
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:张三\r\nTEL;TYPE=CELL:139 1234 5678\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E6=9D=8E=E5=9B="
    "9B\r\n"
    "TEL;HOME:010-8888-6666\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zhang San\r\nTEL:+86 13912345678\r\nEND:VCARD\r\n"
    "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Nobody\r\nEND:VCARD\r\n";

TEST_F(CliContactsTest, ImportListExportAndImportAgain) {
    write(file("in.vcf"), kCards);
    const QStringList user{"--user", "alice_test"};
    const CliRun imported = runCli(user + QStringList{"contacts", "import", file("in.vcf")});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors.toStdString();
    EXPECT_EQ(imported.lines,
              QStringList({"added 2, merged 1, skipped 1", "skipped Nobody: no number"}));
    const CliRun listed = runCli(user + QStringList{"contacts", "list"});
    EXPECT_EQ(listed.exitCode, 0);
    // The merged card leaves the first name, 张三, in place. 李四 comes first although it was imported
    // second and its first character has the higher code point, so the order is neither of those
    // two.
    EXPECT_EQ(listed.lines,
              QStringList({"李四 · 01088886666 (home)", "张三 · 13912345678 (cell)"}));
    // The file is the account's own, private.
    EXPECT_EQ(QFileInfo(documents("alice_test") + "/Contacts.json").permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    const CliRun exported = runCli(user + QStringList{"contacts", "export", file("out.vcf")});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors.toStdString();
    EXPECT_EQ(exported.lines, QStringList({"exported 2 contacts to " + file("out.vcf")}));
    // A second account starts with an empty book, so both cards count as added; importing into
    // alice_test again would meet the numbers already there.
    const CliRun bob = runCli({"--user", "bob_test1", "contacts", "import", file("out.vcf")});
    EXPECT_EQ(bob.lines, QStringList({"added 2, merged 0, skipped 0"}));
    EXPECT_EQ(runCli({"--user", "bob_test1", "contacts", "list"}).lines, listed.lines);
}

TEST_F(CliContactsTest, BadFilesAndArgumentsAreSaidAndLoseNothing) {
    const QStringList user{"--user", "alice_test"};
    // An unreadable import counts as a usage error, status 2, unlike the failed export at the end
    // of this test, which gives 1.
    const CliRun missing = runCli(user + QStringList{"contacts", "import", file("none.vcf")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.errors.contains("no file")) << missing.errors.toStdString();
    EXPECT_EQ(runCli(user + QStringList{"contacts"}).exitCode, 2);
    EXPECT_EQ(runCli(user + QStringList{"contacts", "remove", "x"}).exitCode, 2);
    EXPECT_EQ(runCli(user + QStringList{"history", "--month", "june"}).exitCode, 2);
    // A damaged book is moved aside, the user told, and the import goes on.
    write(documents("alice_test") + "/Contacts.json", "{damaged");
    write(file("in.vcf"), kCards);
    const CliRun moved = runCli(user + QStringList{"contacts", "import", file("in.vcf")});
    EXPECT_EQ(moved.exitCode, 0);
    EXPECT_TRUE(moved.errors.contains("moved aside as " + documents("alice_test") +
                                      "/Contacts.json.corrupt-"))
        << moved.errors.toStdString();
    // The suffix after "corrupt-" is left open by the pattern; the size check below guards
    // first().
    const QStringList aside =
        QDir(documents("alice_test")).entryList({"Contacts.json.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(documents("alice_test") + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{damaged");
    // An export to a folder that does not exist fails and says so.
    EXPECT_EQ(runCli(user + QStringList{"contacts", "export", file("no/dir/out.vcf")}).exitCode, 1);
}

TEST_F(CliContactsTest, HistoryNamesTheNumbersAndItsCsvAddsUp) {
    const QDate today = QDate::currentDate();
    // Day 01 of this month is never in the future, and day 28 exists in every month, so the dates
    // built from these prefixes are valid whenever the test runs.
    const QString thisMonth = today.toString("yyyy-MM-"),
                  lastMonth = today.addMonths(-1).toString("yyyy-MM-");
    CallRecord timed("13912345678", thisMonth + "01", "0.30");
    timed.set_clock("09:15");
    timed.set_seconds("75");
    // The log is stored oldest first and printed newest first. Three records share a date, so
    // their printed order can come only from their place in the file, here reversed.
    write(documents("alice_test") + "/CallLog.plist",
          CallLogArchive::encode({CallRecord("5007", lastMonth + "28", "1.20"), timed,
                                  CallRecord("01088886666", thisMonth + "01"),
                                  CallRecord("13912345678", thisMonth + "01", "0.15")}));
    ASSERT_TRUE(ContactsStore::save(documents("alice_test") + "/Contacts.json",
                                    {{"张三", {{"13912345678", "cell"}}, {}}}));
    const QStringList user{"--user", "alice_test"};
    const CliRun history = runCli(user + QStringList{"history"});
    ASSERT_EQ(history.exitCode, 0) << history.errors.toStdString();
    EXPECT_EQ(history.lines,
              QStringList({thisMonth + "01 13912345678 0.15 · 张三", thisMonth + "01 01088886666",
                           thisMonth + "01 13912345678 0.30 · 张三", lastMonth + "28 5007 1.20"}));
    // The month filter drops the 5007 record, leaving three rows under the header.
    const CliRun csv = runCli(user + QStringList{"history", "--csv", "--month", "this"});
    ASSERT_EQ(csv.exitCode, 0);
    QStringList rows;  // CRLF line ends, as RFC 4180 has them
    for (const QString& line : csv.lines) {
        EXPECT_TRUE(line.endsWith('\r'));
        rows << line.chopped(1);
    }
    // Missing values keep their commas, so the columns stay aligned: the 01088886666 row has no
    // time, name, duration or cost and still has five commas. The duration is the stored count of
    // seconds, 75, not minutes.
    EXPECT_EQ(rows, QStringList({"date,time,number,name,duration,cost",
                                 thisMonth + "01,,13912345678,张三,,0.15",
                                 thisMonth + "01,,01088886666,,,",
                                 thisMonth + "01,09:15,13912345678,张三,75,0.30"}));
    EXPECT_EQ(runCli(user + QStringList{"history", "--month", "last"}).lines,
              QStringList({lastMonth + "28 5007 1.20"}));
}

}  // namespace
