/*
 * Checks the contact book and the call log views that draw on it. Two fixed samples feed the
 * tests: book() gives contacts, and history() gives call records dated relative to a given day. A
 * ContactIndex built from the book names and completes numbers; filterCallLog uses that index to
 * pick positions in the record list, and recordsAt turns those positions into records for the CSV
 * and the cost totals. The import tests merge parsed cards into a list in memory, while the
 * fixture tests run the same import and export through files in a scratch home. Expected values
 * depend on the order of both samples, so a changed or moved entry shifts results in several
 * tests.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <memory>

#include "AddressBook.h"
#include "CallLogFilter.h"
#include "ContactsStore.h"
#include "HistoryCsv.h"
#include "Log.h"
#include "ScratchHome.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
// Stands outside the unnamed namespace because GoogleTest finds PrintTo through the namespace of
// the argument's type.
inline void PrintTo(const ContactNumber& n, std::ostream* os) {
    *os << n.number.toStdString() << '/' << n.label.toStdString();
}

namespace {

using Session::ContactIndex;

// The entries are deliberately not in index order, so the sorting test has work to do. Callers
// also rely on positions: book()[0] must stay the contact with two numbers and book()[1] the one
// whose single call was last month.
QList<Contact> book() {
    return {{"张三", {{"13912345678", "cell"}, {"01088886666", "work"}}, {}},
            {"李四", {{"13800001111", ""}}, {}},
            {"Ann Lee", {{"5007", ""}}, {}},
            {"王小明", {{"008613912340000", "home"}}, {}},
            {"bob", {{"13912349999", ""}}, {}},
            {"阿明", {{"13700002222", ""}}, {}}};
}

QStringList namesOf(const QList<Contact>& contacts) {
    QStringList names;
    for (const Contact& c : contacts) names << c.name;
    return names;
}

TEST(AddressBook, NumbersAreGroupedAndNamesGiveTheirInitials) {
    // Only a mobile number of 11 digits is split 3-4-4, with a leading 86 or 0086 set apart. The
    // landline 01088886666 also has 11 digits but stays whole, as does a mobile number one digit
    // short.
    const std::pair<QString, QString> numbers[] = {
        {"13912345678", "139 1234 5678"},      {"008613912345678", "0086 139 1234 5678"},
        {"8613912345678", "86 139 1234 5678"}, {"5007", "5007"},
        {"01088886666", "01088886666"},        {"1391234567", "1391234567"}};
    for (const auto& [in, out] : numbers)
        EXPECT_EQ(Session::groupedNumber(in), out) << in.toStdString();
    // Each Chinese character gives the first letter of its pinyin and each Latin word its first
    // letter, so the mixed "欧阳Lucy" gives o, y, l. Punctuation gives nothing.
    const std::pair<QString, QString> names[] = {
        {"张三", "zs"},    {"李四", "ls"}, {"王小明", "wxm"}, {"欧阳Lucy", "oyl"},
        {"Ann Lee", "al"}, {"阿明", "am"}, {"", ""},          {"·—", ""}};
    for (const auto& [in, out] : names)
        EXPECT_EQ(Session::nameInitials(in), out) << in.toStdString();
}

TEST(AddressBook, TheIndexSortsInPinyinOrderAndNamesNumbers) {
    const ContactIndex index(book());
    EXPECT_EQ(namesOf(index.contacts()),
              QStringList({"阿明", "李四", "王小明", "张三", "Ann Lee", "bob"}));
    EXPECT_EQ(index.nameFor("01088886666"), "张三");
    // The lookup wants the whole number: bob's 13912349999 contains 999 and is still no match.
    EXPECT_TRUE(index.nameFor("999").isNull());
    EXPECT_EQ(index.numberWithName("13912345678"), "张三 · 139 1234 5678");
    // A number that no contact has comes back in its grouped form alone, without a separator.
    EXPECT_EQ(index.numberWithName("13912340001"), "139 1234 0001");
}

TEST(AddressBook, CompletionOffersUpToFiveStartsFirst) {
    const ContactIndex index(book());
    // A Match holds two positions: the contact within index.contacts(), which is the sorted list
    // and not book()'s order, and the number within that contact.
    auto numbers = [&](const QString& typed, int limit = 5) {
        QStringList out;
        for (const ContactIndex::Match& m : index.complete(typed, limit))
            out << index.contacts()[m.contact].numbers[m.number].number;
        return out;
    };
    // Digits: numbers that start with them first, then those that hold them.
    EXPECT_EQ(numbers("1391234"), QStringList({"13912345678", "13912349999", "008613912340000"}));
    // Spaces and dashes in the typed text are ignored, so this looks for 13912349, which only
    // bob's number holds.
    EXPECT_EQ(numbers("139 1234-9"), QStringList({"13912349999"}));
    // Six of the seven numbers in the book hold a 1, all but 5007, so a result of five shows the
    // limit cutting the list.
    EXPECT_EQ(numbers("1").size(), 5);
    EXPECT_EQ(numbers("1", 2).size(), 2);
    // Letters: a name's start, its initials, then a name that holds them.
    EXPECT_EQ(numbers("zs"), QStringList({"13912345678"}));
    EXPECT_EQ(numbers("张"), QStringList({"13912345678"}));
    EXPECT_EQ(numbers("LEE"), QStringList({"5007"}));
    // 阿明 matches through the initials "am" and Ann Lee through the start of the name; the two come
    // in index order.
    EXPECT_EQ(numbers("a"), QStringList({"13700002222", "5007"}));
    EXPECT_TRUE(numbers("").isEmpty());
    EXPECT_TRUE(numbers("nobody").isEmpty());
}

TEST(AddressBook, AStoredNumberIsOneTheDialPadWouldDial) {
    QString problem;
    // Of the five numbers two survive. The third repeats the first once its prefix is gone, so its
    // label "home" is lost and "cell" stays; "12" is too short and "abc" has no digits.
    const std::optional<Contact> c = Session::checkedContact({"  Two\nlines  ",
                                                              {{"+86 139-1234-5678", "CELL"},
                                                               {"(010) 8888 6666", ""},
                                                               {"86 139 1234 5678", "home"},
                                                               {"12", ""},
                                                               {"abc", ""}},
                                                              {}},
                                                             &problem);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "Two lines");
    // "+86" and "86" are dropped as the dial pad drops them: the third is the first again.
    EXPECT_EQ(c->numbers, QList<ContactNumber>({{"13912345678", "cell"}, {"01088886666", ""}}));
    // Bad numbers are dropped quietly as long as a good one remains, as above; the contact is
    // refused only when none is left. The reason tells an empty list from one whose numbers all
    // failed.
    EXPECT_FALSE(Session::checkedContact({"x", {{"12", ""}}, {}}, &problem));
    EXPECT_EQ(problem, "no number that can be dialled");
    EXPECT_FALSE(Session::checkedContact({"x", {}, {}}, &problem));
    EXPECT_EQ(problem, "no number");
    // No name: the number stands for it.
    EXPECT_EQ(Session::checkedContact({"", {{"13912345678", ""}}, {}})->name, "139 1234 5678");
}

TEST(AddressBook, ImportCountsAddedMergedAndSkippedWithTheReason) {
    QList<Contact> contacts = {{"张三", {{"13912345678", "cell"}}, {}}};
    // Cards are matched to contacts by number, not by name. Zhang San joins 张三 through
    // 139-1234-5678 and brings a second number and an e-mail line. The last card joins 李四, whom
    // the second card added during this same import.
    const VCard::Parsed parsed = VCard::parse(
        "BEGIN:VCARD\nVERSION:3.0\nFN:Zhang San\nTEL:139-1234-5678\nTEL;TYPE=work:010 8888 6666\n"
        "EMAIL:zs@example.com\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:李四\nTEL:13800001111\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:No Number\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Short\nTEL:12\nEND:VCARD\n"
        "BEGIN:VCARD\nVERSION:3.0\nFN:Li Si again\nTEL:+86 "
        "13800001111\nTEL:13800001111\nEND:VCARD\n");
    const Session::ImportReport report = Session::importCards(contacts, parsed);
    EXPECT_EQ(report.added, 1);
    EXPECT_EQ(report.merged, 2);  // "+86 13800001111" is 李四's number
    EXPECT_EQ(report.skipped,
              QStringList({"No Number: no number", "Short: no number that can be dialled"}));
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(contacts[0].name, "张三");  // the name in the book stays
    EXPECT_EQ(contacts[0].numbers,
              QList<ContactNumber>({{"13912345678", "cell"}, {"01088886666", "work"}}));
    EXPECT_EQ(contacts[0].extra, QStringList({"EMAIL:zs@example.com"}));
    EXPECT_EQ(namesOf(contacts), QStringList({"张三", "李四"}));
    // The same file again adds nothing.
    const Session::ImportReport again = Session::importCards(contacts, parsed);
    EXPECT_EQ(again.added, 0);
    // The card that added 李四 the first time now finds him in the book, so it counts as merged with
    // the other two.
    EXPECT_EQ(again.merged, 3);
    EXPECT_EQ(contacts.size(), 2);
}

class AddressBookFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        diagLogSetStderr(false);
        m_home = std::make_unique<ScratchHome>();
    }
    // Valid only once SetUp has run, since m_home is null until then.
    QString path(const QString& name) const { return m_home->dir() + "/" + name; }
    std::unique_ptr<ScratchHome> m_home;
};

TEST_F(AddressBookFiles, ExportThenImportIntoAnotherAccountGivesTheSameBook) {
    const QString alice = ContactsStore::pathOf("alice_test");
    ASSERT_TRUE(ContactsStore::save(alice, book()));
    QString problem;
    EXPECT_EQ(Session::exportVCardFile(path("out.vcf"), alice, &problem), int(book().size()));
    const Session::ImportReport report =
        Session::importVCardFile(path("out.vcf"), ContactsStore::pathOf("bob_test"));
    EXPECT_TRUE(report.problem.isEmpty());
    EXPECT_EQ(report.added, int(book().size()));
    QList<Contact> bob = ContactsStore::load(ContactsStore::pathOf("bob_test")).contacts;
    // The import keeps card lines such as "N:" in extra. The sample book has no such lines, so
    // they are taken out before the two books are compared.
    for (Contact& c : bob) c.extra.removeIf([](const QString& l) { return l.startsWith("N:"); });
    // The numbers as the dial pad takes them ("0086" dropped).
    QList<Contact> checked;
    // The dereference relies on each sample contact having at least one number that can be
    // dialled.
    for (const Contact& c : book()) checked << *Session::checkedContact(c);
    // Passing both lists through an index puts them in the same order, so the order in which the
    // import stored them does not matter.
    EXPECT_EQ(ContactIndex(bob).contacts(), ContactIndex(checked).contacts());
    // A missing file and a damaged book are said.
    EXPECT_FALSE(Session::importVCardFile(path("none.vcf"), alice).problem.isEmpty());
    QFile damaged(ContactsStore::pathOf("bob_test"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{oops");
    // Closing writes out the buffered bytes, so the import below reads the damaged text.
    damaged.close();
    const Session::ImportReport moved =
        Session::importVCardFile(path("out.vcf"), ContactsStore::pathOf("bob_test"));
    EXPECT_FALSE(moved.movedAside.isEmpty());
    // Nothing of the damaged book is carried over: the contacts count as added again, where an
    // intact book would have made them merges.
    EXPECT_EQ(moved.added, int(book().size()));
    EXPECT_FALSE(Session::exportVCardFile(m_home->dir() + "/no/such/dir/x.vcf", alice, &problem));
    EXPECT_FALSE(problem.isEmpty());
}

// Records run from oldest to newest, and the filter test names them by position, 0 to 6. Positions
// 1 and 5 have no cost, and position 4 has a negative one. Callers pass a January day, so last
// month is December and its 30th exists.
QList<CallRecord> history(const QDate& today) {
    const QString thisMonth = today.toString("yyyy-MM-");
    const QString lastMonth = today.addMonths(-1).toString("yyyy-MM-");
    CallRecord withClock(QStringLiteral("13912345678"), thisMonth + "02", "0.30");
    withClock.set_clock("09:15");
    withClock.set_seconds("75");
    return {
        CallRecord("13800001111", lastMonth + "28", "1.20"),  CallRecord("5007", lastMonth + "30"),
        CallRecord("13912345678", thisMonth + "01", "0.10"),  withClock,
        CallRecord("01088886666", thisMonth + "02", "-0.05"), CallRecord("99999", thisMonth + "03"),
        CallRecord("13700002222", thisMonth + "03", "2.00")};
}

TEST(CallLogFilter, PeriodAndTextKeepTheRightRecordsNewestFirst) {
    const QDate today(2027, 1, 15);
    const QList<CallRecord> records = history(today);
    const ContactIndex names(book());
    // Returns positions in records, not the records themselves.
    auto kept = [&](const QString& text, Session::Period period) {
        return Session::filterCallLog(records, {text, period}, today, names);
    };
    using Session::Period;
    EXPECT_EQ(kept("", Period::All), QList<int>({6, 5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(kept("", Period::ThisMonth), QList<int>({6, 5, 4, 3, 2}));
    EXPECT_EQ(kept("", Period::LastMonth), QList<int>({1, 0}));   // December of the year before
    EXPECT_EQ(kept("张三", Period::All), QList<int>({4, 3, 2}));  // both of his numbers
    EXPECT_EQ(kept("zs", Period::ThisMonth), QList<int>({4, 3, 2}));
    // Digits are looked for in the record's own number.
    EXPECT_EQ(kept("139 1234", Period::All), QList<int>({3, 2}));
    // The caller 99999 is in no contact, yet its record is still found by its digits.
    EXPECT_EQ(kept("999", Period::All), QList<int>({5}));
    // Record 0 is 李四's and falls in last month, but "li" does not find it: a Chinese name is
    // matched by its characters or initials, not by spelled-out pinyin.
    EXPECT_EQ(kept("li", Period::LastMonth), QList<int>({}));
    EXPECT_EQ(kept("ls", Period::LastMonth), QList<int>({0}));
    EXPECT_EQ(kept("nobody", Period::All), QList<int>({}));
}

// The CSV's cost column adds up to what the month's line says for the same filter.
TEST(HistoryCsv, TheCostColumnAddsUpToTheFiguresOfTheSameFilter) {
    const QDate today(2027, 1, 15);
    const QList<CallRecord> records = history(today);
    const ContactIndex names(book());
    for (const Session::Period period :
         {Session::Period::ThisMonth, Session::Period::LastMonth, Session::Period::All}) {
        for (const QString text : {"", "张三", "13"}) {
            const QList<CallRecord> shown = Session::recordsAt(
                records, Session::filterCallLog(records, {text, period}, today, names));
            const QByteArray csv = Session::historyCsv(shown, names);
            // Each row ends in CRLF, so the split leaves an empty last part, which is skipped.
            // What remains is the header and one line for each record.
            const QStringList lines = QString::fromUtf8(csv).split("\r\n", Qt::SkipEmptyParts);
            ASSERT_EQ(lines.size(), shown.size() + 1);
            EXPECT_EQ(lines[0], "date,time,number,name,duration,cost");
            qint64 hundredths = 0;
            int unknown = 0;
            for (const QString& line : lines.mid(1)) {
                // Counting from the end finds the cost even if a quoted name contains commas.
                const QString cost = line.section(u',', -1);
                if (cost.isEmpty()) {
                    ++unknown;
                    continue;
                }
                // Adding whole hundredths avoids the drift of summed binary fractions. For this
                // month without a text: 10 + 30 - 5 + 200 = 235, which is "2.35", with one record
                // unknown.
                hundredths += qRound64(cost.toDouble() * 100);
            }
            const Session::MonthCosts figures = Session::totalCosts(shown);
            EXPECT_EQ(QString::number(hundredths / 100.0, 'f', 2), figures.total);
            EXPECT_EQ(unknown, figures.unknown);
            // monthCosts picks the month from the full list by itself, so it can be compared only
            // where the filter is this month and no text.
            if (period == Session::Period::ThisMonth && text.isEmpty()) {
                EXPECT_EQ(figures.total, Session::monthCosts(records, today).total);
            }
        }
    }
    // The rows: names, a time and duration where known, quoting, no formula.
    const ContactIndex odd(
        {{"=HYPERLINK(\"x\"), \"y\"", {{"5007", ""}}, {}}, {"Esc\x1b[2J", {{"5008", ""}}, {}}});
    CallRecord r("5007", "2027-01-02", "0.10");
    r.set_clock("09:15");
    r.set_seconds("75");
    // The name starting with "=" gets an apostrophe so that a spreadsheet takes it as text, and it
    // is quoted with its inner quotes doubled. The escape character becomes a space. The second
    // record has no clock, duration or cost, so those fields stay empty.
    EXPECT_EQ(Session::historyCsv({r, CallRecord("5008", "2027-01-03")}, odd),
              "date,time,number,name,duration,cost\r\n"
              "2027-01-02,09:15,5007,\"'=HYPERLINK(\"\"x\"\"), \"\"y\"\"\",75,0.10\r\n"
              "2027-01-03,,5008,Esc [2J,,\r\n");
}

TEST(AddressBook, AContactsTotalsThisMonth) {
    const QDate today(2027, 1, 15);
    const Session::MonthCosts zhang = Session::contactMonth(history(today), book()[0], today);
    EXPECT_EQ(zhang.calls, 3);
    // Both of his numbers count: 0.10 + 0.30 on the mobile and -0.05 on the landline.
    EXPECT_EQ(zhang.total, "0.35");
    EXPECT_EQ(zhang.unknown, 0);
    // 李四's only call is dated last month, so it is left out.
    EXPECT_EQ(Session::contactMonth(history(today), book()[1], today).calls, 0);
}

}  // namespace
