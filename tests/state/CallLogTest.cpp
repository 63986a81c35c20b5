/*
 * Checks the call log, an NSKeyedArchiver binary plist per account, by writing real files below a
 * test documents folder and reading them back. login() picks the account and with it the folder.
 * Records then go out through addOneRecord() or writeArrayToDisk() and come back through
 * readArrayFromDisk(). Plists built by hand with libplist stand in for old, damaged or hostile
 * files and enter through writeAll() or straight through CallLogArchive::decode(). The database,
 * the account and the pending FileNotices are shared by the whole process, so a test that counts
 * notices empties them first.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <optional>

#include "AtomicFile.h"
#include "CallLogArchive.h"
#include "FileNotices.h"
#include "Log.h"
#include "MyDb.h"
#include "StateTestEnv.h"
#include "UserInfoManager.h"

namespace {

class CallLogTest : public StateTestEnv {
  protected:
    // Overriding SetUp() replaces the base version, so the base set-up has to be called
    // explicitly.
    void SetUp() override {
        StateTestEnv::SetUp();
        diagLogSetStderr(false);
    }
    MyDb* db() { return MyDb::sharedInstance(); }
    // The account stays in force for every later db() call until the next login(). An empty name
    // leads back to the file directly in the documents folder.
    void login(const QString& account) { UserInfoManager::sharedInstance()->saveName(account, ""); }
    // The folder name is used as given, so this fits only accounts whose name serves unchanged as
    // a folder name. For names such as "a/b" the tests ask arrayPathInDisk() instead.
    QString logPath(const QString& folder) { return documents() + "/" + folder + "/CallLog.plist"; }

    // Lines "phone\ttime" as an independent reader (python3 plistlib) sees the file; with
    // `cost`, a third column with "_cost" ("<none>" on records without the key).
    QStringList readWithPython(const QString& path, bool cost = false) {
        // A failure comes back as a one-line list starting with "<", so a comparison with the
        // expected lines fails and shows the cause in its message.
        QProcess p;
        QStringList args{NETPHONE_CALLLOG_CHECK, path};
        if (cost) args << "--cost";
        p.start(NETPHONE_PYTHON3, args);
        if (!p.waitForFinished(30000)) return {"<timeout>"};
        if (p.exitCode() != 0) return {"<error> " + QString::fromUtf8(p.readAllStandardError())};
        // Skipping empty parts removes the piece after the last newline, so a log without records
        // gives an empty list. A record with two empty fields is still the line "\t" and stays.
        return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }
    // Python is optional on the test machine: without it the tests still check the client's own
    // reader and leave out the independent one.
    static bool havePython() { return QFileInfo(QString(NETPHONE_PYTHON3)).isExecutable(); }
};

// Serialises a hand-made plist to binary.
QByteArray toBinary(plist_t node) {
    // Takes over the node: plist_free() releases the whole tree, so the caller must not touch it
    // or its children afterwards. The bytes are copied into the QByteArray before libplist's
    // buffer is freed.
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(node, &bin, &len);
    QByteArray out(bin, qsizetype(len));
    plist_to_bin_free(bin);
    plist_free(node);
    return out;
}

// The class description that a keyed archive's "$class" references point at. "$classes" would
// normally list the superclasses too; here it holds just the class itself. Setting or appending an
// item hands its ownership to the container, so only the returned dictionary needs freeing.
plist_t classDict(const char* name) {
    plist_t d = plist_new_dict();
    plist_dict_set_item(d, "$classname", plist_new_string(name));
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string(name));
    plist_dict_set_item(d, "$classes", classes);
    return d;
}

// An archive whose $objects the caller fills; root is UID 1.
plist_t archiveWith(plist_t objects) {
    // Takes ownership of the objects array. A UID is a position in that array, so the caller must
    // put the root object second, after "$null" at position 0.
    plist_t a = plist_new_dict();
    plist_dict_set_item(a, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(a, "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(a, "$top", top);
    plist_dict_set_item(a, "$objects", objects);
    return a;
}

TEST_F(CallLogTest, SingleInstance) {
    MyDb* first = MyDb::sharedInstance();
    // theMyDb is the very object that sharedInstance() hands out. While it exists create() returns
    // null and leaves it in place, so there are never two writers of one log in the process.
    EXPECT_EQ(theMyDb, first);
    EXPECT_EQ(MyDb::create(), nullptr);
    EXPECT_EQ(MyDb::sharedInstance(), first);
}

TEST_F(CallLogTest, WithoutAccountTheFileIsInTheDocumentsFolder) {
    EXPECT_EQ(MyDb::workDir(), documents() + "/");
    EXPECT_EQ(QFileInfo(db()->arrayPathInDisk()).absoluteFilePath(),
              documents() + "/CallLog.plist");
    // A log that was never written is not an error: it reads as an empty list.
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
}

TEST_F(CallLogTest, RecordsKeepTheirOrderAndAnIndependentReaderAgrees) {
    login("13911112222");
    // The third and fourth records are identical and the first phone comes back later, so a log
    // that dropped duplicates or grouped calls by number would fail here.
    const QList<CallRecord> calls = {{"A100", "2026-12-01"},
                                     {"B200", "2026-12-01"},
                                     {"A100", "2026-12-02"},
                                     {"A100", "2026-12-02"},
                                     {QString::fromUtf8("+86 138-0000"), "2026-12-03"}};
    for (const CallRecord& c : calls) db()->addOneRecord(c);
    EXPECT_EQ(db()->readArrayFromDisk(), calls);
    const QString path = logPath("13911112222");
    ASSERT_TRUE(QFileInfo::exists(path));
    // "bplist00" opens a binary plist; an XML plist with the same content would not pass.
    EXPECT_TRUE(readAll(path).startsWith("bplist00"));
    // GTEST_SKIP() leaves the test at once, so all checks that do not need Python stand before it.
    if (!havePython()) GTEST_SKIP() << "python3 not available";
    QStringList expected;
    for (const CallRecord& c : calls) expected << c._phone() + "\t" + c._time();
    EXPECT_EQ(readWithPython(path), expected);
}

TEST_F(CallLogTest, AbsentFieldsAndEmptyListRoundTrip) {
    // A null QString stands for a missing key, an empty but non-null one for a key with an empty
    // text. The archive has to keep the two apart, which is why isNull() is checked here and not
    // just isEmpty().
    CallRecord noTime;
    noTime.set_phone("5007");
    const QList<CallRecord> records = {noTime, CallRecord(), CallRecord("", "")};
    db()->writeArrayToDisk(records);
    const QList<CallRecord> back = db()->readArrayFromDisk();
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0]._phone(), "5007");
    EXPECT_TRUE(back[0]._time().isNull());
    EXPECT_TRUE(back[1]._phone().isNull());
    EXPECT_FALSE(back[2]._phone().isNull());
    EXPECT_TRUE(back[2]._phone().isEmpty());
    if (havePython()) {
        // The third line is two empty fields around the tab, unlike "<absent>", which the script
        // prints when the key is not there.
        EXPECT_EQ(readWithPython(documents() + "/CallLog.plist"),
                  QStringList({"5007\t<absent>", "<absent>\t<absent>", "\t"}));
    }
    // An empty list is written as a valid archive with no elements, which the independent reader
    // accepts as well.
    db()->writeArrayToDisk({});
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
    if (havePython()) {
        EXPECT_EQ(readWithPython(documents() + "/CallLog.plist"), QStringList());
    }
}

// The cost is a third, optional key: a file written before it existed still reads (its
// records have no cost), and a reader that knows only "_phone" and "_time" reads a file
// with costs as before.
TEST_F(CallLogTest, TheCostIsAnOptionalThirdField) {
    login("13911112222");
    const QString path = logPath("13911112222");
    // A file as the earlier format has it, made by hand: one record, two keys.
    plist_t objects = plist_new_array();
    // The numbers at the line ends are positions in "$objects", the values the plist_new_uid()
    // calls refer to. Inserting an object in between would shift all later ones and break the
    // references.
    plist_array_append_item(objects, plist_new_string("$null"));  // 0
    plist_t root = plist_new_dict();                              // 1
    plist_t elements = plist_new_array();
    plist_array_append_item(elements, plist_new_uid(2));
    plist_dict_set_item(root, "NS.objects", elements);
    plist_dict_set_item(root, "$class", plist_new_uid(5));
    plist_array_append_item(objects, root);
    plist_t record = plist_new_dict();  // 2
    plist_dict_set_item(record, "_phone", plist_new_uid(3));
    plist_dict_set_item(record, "_time", plist_new_uid(4));
    plist_dict_set_item(record, "$class", plist_new_uid(6));
    plist_array_append_item(objects, record);
    plist_array_append_item(objects, plist_new_string("A100"));        // 3
    plist_array_append_item(objects, plist_new_string("2026-12-01"));  // 4
    plist_array_append_item(objects, classDict("NSMutableArray"));     // 5
    plist_array_append_item(objects, classDict("CallRecord"));         // 6
    // The file is placed here by the test, ahead of any write by the database for this account, so
    // the test makes sure that the folder exists.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(writeAll(path, toBinary(archiveWith(objects))));

    const QList<CallRecord> old = db()->readArrayFromDisk();
    ASSERT_EQ(old.size(), 1);
    EXPECT_EQ(old[0], CallRecord("A100", "2026-12-01"));
    EXPECT_TRUE(old[0]._cost().isNull());

    // Appending must carry the old record over as it was, still without a cost, and not give it an
    // empty one.
    ASSERT_TRUE(db()->addOneRecord(CallRecord("B200", "2026-12-02", "0.10")));
    const QList<CallRecord> both = db()->readArrayFromDisk();
    ASSERT_EQ(both.size(), 2);
    EXPECT_TRUE(both[0]._cost().isNull());
    EXPECT_EQ(both[1]._cost(), "0.10");
    EXPECT_EQ(both[1], CallRecord("B200", "2026-12-02", "0.10"));
    // The cost takes part in the comparison of records, so equality checks elsewhere would notice
    // a lost cost.
    EXPECT_NE(both[1], CallRecord("B200", "2026-12-02"));
    if (!havePython()) GTEST_SKIP() << "python3 not available";
    EXPECT_EQ(readWithPython(path), QStringList({"A100\t2026-12-01", "B200\t2026-12-02"}));
    EXPECT_EQ(readWithPython(path, true),
              QStringList({"A100\t2026-12-01\t<none>", "B200\t2026-12-02\t0.10"}));
}

TEST_F(CallLogTest, AccountsKeepSeparateFiles) {
    login("111");
    db()->addOneRecord({"1", "2026-01-01"});
    login("222");
    // Empty although account 111 has just stored a call: nothing of the previous account is
    // carried over in memory or on disk.
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
    db()->addOneRecord({"2", "2026-01-02"});
    login("111");
    EXPECT_EQ(db()->readArrayFromDisk(), QList<CallRecord>({{"1", "2026-01-01"}}));
    login("222");
    EXPECT_EQ(db()->readArrayFromDisk(), QList<CallRecord>({{"2", "2026-01-02"}}));
}

TEST_F(CallLogTest, UnsafeAccountNamesStayInsideTheDocumentsFolder) {
    // Separators, parent steps and a NUL character, each able to change or cut a path. "a%2Fb" is
    // there because it would fall together with "a/b" if the slash were written as %2F and the
    // percent sign left alone.
    const QString names[] = {"a/b", "../escape", ".",         "..",
                             "/",   "a%2Fb",     "x/../../y", QString("nul") + QChar(0) + "x"};
    QSet<QString> folders;
    for (const QString& name : names) {
        login(name);
        const QString path = QFileInfo(db()->arrayPathInDisk()).absoluteFilePath();
        const QString folder = QFileInfo(path).absolutePath();
        // The folder's parent must be the documents folder itself: exactly one level down, neither
        // deeper nor outside.
        EXPECT_EQ(QFileInfo(folder).absolutePath(), documents()) << name.toStdString();
        // A "." taken literally would be the documents folder, where the log without an account
        // lies.
        EXPECT_NE(QDir(folder).canonicalPath(), QDir(documents()).canonicalPath());
        EXPECT_TRUE(QFileInfo(folder).isDir());
        folders.insert(folder);
        db()->addOneRecord({name, "2026-02-02"});
        // Exactly one record also shows that no earlier name in the list led to the same file.
        EXPECT_EQ(db()->readArrayFromDisk().size(), 1) << name.toStdString();
    }
    EXPECT_EQ(folders.size(), qsizetype(std::size(names)));  // no two accounts share a folder
    // Places that "../escape" and ".." could reach if they were taken as path steps.
    EXPECT_FALSE(QFileInfo::exists(root() + "/home/escape"));
    EXPECT_FALSE(QFileInfo::exists(root() + "/home/CallLog.plist"));
}

TEST_F(CallLogTest, DamagedOrForeignFilesReadAsEmptyAndTheNextCallStartsAnew) {
    const QByteArray good = CallLogArchive::encode({{"A", "2026-03-01"}, {"B", "2026-03-02"}});
    plist_t plainDict = plist_new_dict();
    plist_dict_set_item(plainDict, "root", plist_new_string("x"));
    plist_t wrongRoot = plist_new_array();
    plist_array_append_item(wrongRoot, plist_new_string("$null"));
    // This class description sits at position 1 and so becomes the root. It has neither a "$class"
    // nor "NS.objects", so it is no array.
    plist_array_append_item(wrongRoot, classDict("NSDictionary"));
    // In order: nothing at all, no plist, three cut-off archives, a valid start followed by
    // nonsense, an XML plist, a binary plist that is no archive, and an archive with the wrong
    // root. Losing even the last byte counts as damage, because a binary plist is read from the
    // trailer at its end.
    const QByteArray cases[] = {
        QByteArray(),
        "garbage",
        good.left(good.size() / 2),
        good.left(good.size() - 1),
        good.left(40),
        QByteArray("bplist00") + QByteArray(100, '\xff'),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
        toBinary(plainDict),
        toBinary(archiveWith(wrongRoot)),
    };
    const QString path = documents() + "/CallLog.plist";
    for (const QByteArray& bytes : cases) {
        ASSERT_TRUE(writeAll(path, bytes));
        EXPECT_TRUE(db()->readArrayFromDisk().isEmpty()) << bytes.size();
        db()->addOneRecord({"C", "2026-03-03"});
        // Only the new call is there: A and B are not salvaged from the cut-off archives.
        EXPECT_EQ(db()->readArrayFromDisk(), QList<CallRecord>({{"C", "2026-03-03"}}));
    }
}

// A file that could not be read is replaced only after it has been kept aside, each one
// under a name of its own however quickly they follow one another.
TEST_F(CallLogTest, AnUnreadableFileIsKeptAsideBeforeTheNextCallReplacesIt) {
    const QByteArray good = CallLogArchive::encode({{"A", "2026-03-01"}, {"B", "2026-03-02"}});
    const QByteArray cases[] = {"garbage", good.left(good.size() - 1), good.left(40)};
    const QString path = documents() + "/CallLog.plist";
    // The three rounds follow each other without a pause, so a name made only from the time in
    // seconds could repeat and one kept file would overwrite another.
    for (const QByteArray& bytes : cases) {
        ASSERT_TRUE(writeAll(path, bytes));
        db()->addOneRecord({"C", "2026-03-03"});
        EXPECT_EQ(db()->readArrayFromDisk(), QList<CallRecord>({{"C", "2026-03-03"}}));
    }
    QList<QByteArray> kept;
    for (const QString& name : QDir(documents()).entryList(QDir::Files)) {
        if (name == "CallLog.plist") continue;
        EXPECT_TRUE(name.startsWith("CallLog.plist.corrupt-")) << name.toStdString();
        QFile file(documents() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        kept.append(file.readAll());
    }
    // The order in which the names are listed need not be the order of the damage, so both sides
    // are sorted and only the contents compared.
    std::sort(kept.begin(), kept.end());
    QList<QByteArray> expected(std::begin(cases), std::end(cases));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);

    // A readable file is appended to in place; nothing more is put aside.
    db()->addOneRecord({"D", "2026-03-04"});
    EXPECT_EQ(db()->readArrayFromDisk(),
              QList<CallRecord>({{"C", "2026-03-03"}, {"D", "2026-03-04"}}));
    // The three files put aside plus the log itself.
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files).size(), qsizetype(std::size(cases)) + 1);
}

// Every reference points back at the array, the record or itself; the reader must end.
TEST_F(CallLogTest, CyclicReferencesEndWithoutHangOrCrash) {
    // The loops consist of UIDs, which are plain values inside the plist. The plist tree itself
    // stays finite and can be serialised and freed; only a reader that follows the UIDs can go
    // round in circles.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t root = plist_new_dict();  // 1: array containing itself and a looping record
    plist_t elements = plist_new_array();
    plist_array_append_item(elements, plist_new_uid(1));
    plist_array_append_item(elements, plist_new_uid(2));
    // Position 99 lies far beyond the five objects, and the next element is no reference at all.
    // Both must be skipped without ending the whole read.
    plist_array_append_item(elements, plist_new_uid(99));
    plist_array_append_item(elements, plist_new_string("not a uid"));
    plist_dict_set_item(root, "NS.objects", elements);
    plist_dict_set_item(root, "$class", plist_new_uid(3));
    plist_array_append_item(objects, root);
    plist_t record = plist_new_dict();  // 2: record whose fields name itself
    // The phone leads to a dictionary and the time to the array, neither of which is a text, so
    // both fields come back null while the record itself stays.
    plist_dict_set_item(record, "_phone", plist_new_uid(2));
    plist_dict_set_item(record, "_time", plist_new_uid(1));
    plist_dict_set_item(record, "$class", plist_new_uid(4));
    plist_array_append_item(objects, record);
    plist_array_append_item(objects, classDict("NSMutableArray"));  // 3
    plist_t selfClass = classDict("CallRecord");                    // 4: its own $class
    plist_dict_set_item(selfClass, "$class", plist_new_uid(4));
    plist_array_append_item(objects, selfClass);
    const QByteArray bytes = toBinary(archiveWith(objects));

    // decode() is called directly because its optional tells a refused archive from one with no
    // records; readArrayFromDisk() gives an empty list for both.
    auto result = CallLogArchive::decode(bytes);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1);  // only the record survives; its fields are not texts
    EXPECT_TRUE(result->at(0)._phone().isNull());
    EXPECT_TRUE(result->at(0)._time().isNull());

    // A root that names itself as its own class is not an array at all.
    plist_t loop = plist_new_array();
    plist_array_append_item(loop, plist_new_string("$null"));
    plist_t self = plist_new_dict();
    // The root's class reference leads to the root, which has no "$classname". A bad element costs
    // only itself, but a bad root makes the whole archive unreadable.
    plist_dict_set_item(self, "$class", plist_new_uid(1));
    plist_dict_set_item(self, "NS.objects", plist_new_array());
    plist_array_append_item(loop, self);
    EXPECT_FALSE(CallLogArchive::decode(toBinary(archiveWith(loop))).has_value());
}

TEST_F(CallLogTest, ADamagedRecordCostsOnlyItself) {
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t root = plist_new_dict();
    plist_t elements = plist_new_array();
    // The foreign object, UID 5, stands between the two records, so the reader must go on after it
    // and keep the order of the rest.
    for (uint64_t uid : {2, 5, 3}) plist_array_append_item(elements, plist_new_uid(uid));
    plist_dict_set_item(root, "NS.objects", elements);
    plist_dict_set_item(root, "$class", plist_new_uid(6));
    plist_array_append_item(objects, root);  // 1
    for (const char* phone : {"good-1", "good-2"}) {
        plist_t r = plist_new_dict();
        // phone[5] is the digit after "good-": '1' selects the plain string at 7, '2' the keyed
        // string at 8.
        plist_dict_set_item(r, "_phone", plist_new_uid(phone[5] == '1' ? 7 : 8));
        plist_dict_set_item(r, "$class", plist_new_uid(4));
        plist_array_append_item(objects, r);  // 2, 3
    }
    plist_array_append_item(objects, classDict("CallRecord"));  // 4
    plist_t foreign = plist_new_dict();                         // 5: not a record
    // Its class is the array class at 6, so it is a well-formed object that is simply not a
    // CallRecord.
    plist_dict_set_item(foreign, "$class", plist_new_uid(6));
    plist_array_append_item(objects, foreign);
    // The root passes as an NSArray here and as an NSMutableArray in the other archives; both are
    // accepted.
    plist_array_append_item(objects, classDict("NSArray"));        // 6
    plist_array_append_item(objects, plist_new_string("good-1"));  // 7
    // A text may be a plain plist string or a dictionary with "NS.string"; both forms must give
    // the same phone.
    plist_t nsString = plist_new_dict();                           // 8: a keyed NSString
    plist_dict_set_item(nsString, "NS.string", plist_new_string("good-2"));
    plist_array_append_item(objects, nsString);
    auto result = CallLogArchive::decode(toBinary(archiveWith(objects)));
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 2);
    EXPECT_EQ(result->at(0)._phone(), "good-1");
    EXPECT_EQ(result->at(1)._phone(), "good-2");
    EXPECT_TRUE(result->at(0)._time().isNull());
}

// A binary plist of `levels` arrays, each holding `fanOut` references to the next, then
// an empty string: a few hundred bytes that expand to fanOut^levels nodes when every
// reference is copied.
QByteArray sharedReferenceBomb(int levels, int fanOut) {
    // For 12 levels of 8 references each array takes 1 + 8 * 3 = 25 bytes. With the header, the
    // string, 13 offsets of 4 bytes and the trailer the file has 8 + 300 + 1 + 52 + 32 = 393
    // bytes, yet it unfolds to 8^12, about 69 billion, copies of the string.
    QByteArray out("bplist00");
    QList<quint32> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.append(quint32(out.size()));
        // The low four bits hold the element count, so fanOut must stay below 15; that value would
        // announce a separate count.
        out.append(char(0xA0 | fanOut));
        for (int r = 0; r < fanOut; ++r) {
            // References are three bytes, highest first, because the chain of 200000 levels needs
            // object numbers beyond 65535. Array i refers only to object i + 1, so there is no
            // cycle.
            out.append(char((i + 1) >> 16));
            out.append(char((i + 1) >> 8));
            out.append(char(i + 1));
        }
    }
    offsets.append(quint32(out.size()));
    out.append(char(0x50));
    // The offset table starts right after the last object; the trailer needs this position.
    const quint64 table = quint64(out.size());
    for (quint32 o : offsets)
        for (int b = 3; b >= 0; --b) out.append(char(o >> (8 * b)));
    QByteArray trailer(32, '\0');
    trailer[6] = 4;  // offset size
    trailer[7] = 3;  // reference size
    // Object count, index of the top object (the first array) and start of the offset table, each
    // written as eight bytes with the highest first from byte 8 of the trailer on.
    const quint64 fields[3] = {quint64(offsets.size()), 0, table};
    for (int f = 0; f < 3; ++f)
        for (int b = 0; b < 8; ++b) trailer[8 + 8 * f + b] = char(fields[f] >> (8 * (7 - b)));
    return out + trailer;
}

TEST_F(CallLogTest, ExplodingAndDeepGraphsAreRefusedQuickly) {
    // The first two shapes explode in width (8^12 and 2^40 leaves). The third has one node per
    // level but is 200000 deep, which would exhaust the stack of a reader that recurses freely. It
    // takes about 1.6 MB, so the size cap does not catch it. The last is a short, harmless chain
    // that is still no call log.
    const std::pair<int, int> shapes[] = {{12, 8}, {40, 2}, {200000, 1}, {32, 1}};
    for (const auto& [levels, fanOut] : shapes) {
        const QByteArray bytes = sharedReferenceBomb(levels, fanOut);
        ASSERT_TRUE(writeAll(documents() + "/CallLog.plist", bytes));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(db()->readArrayFromDisk().isEmpty()) << levels;
        // The limit is generous for slow machines; expanding the references would take far longer
        // than that.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << levels;
    }
}

TEST_F(CallLogTest, EnormousFileIsRefusedQuickly) {
    const QString path = documents() + "/CallLog.plist";
    QByteArray huge = CallLogArchive::encode({{"A", "2026-04-01"}});
    // The padding alone is as long as the cap, so the file exceeds it by the length of the encoded
    // record.
    huge.append(QByteArray(CallLogArchive::kMaxBytes, '\0'));
    ASSERT_TRUE(writeAll(path, huge));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The decoder is asked directly as well, so the refusal does not depend on the file being read
    // through the database.
    EXPECT_FALSE(CallLogArchive::decode(huge).has_value());
}

TEST_F(CallLogTest, LargeLogStillRoundTrips) {
    QList<CallRecord> many;
    for (int i = 0; i < 5000; ++i)
        many.append({QString::number(13800000000LL + i), QString("2026-05-%1").arg(i % 28 + 1)});
    // All records go out in a single write. The numbers differ throughout while the days run from
    // 1 to 28 and repeat, so a swapped or lost record shows up in the comparison.
    db()->writeArrayToDisk(many);
    EXPECT_EQ(db()->readArrayFromDisk(), many);
}

// 150 000 records (some 8 MB, within the 16 MiB cap) are read, appended to and read again,
// and nothing is put aside or told.
TEST_F(CallLogTest, AHundredAndFiftyThousandRecordsAreReadAndAppendedTo) {
    // Empties the notices that earlier tests may have left, so that the check at the end sees only
    // those of this test.
    FileNotices::take();
    QList<CallRecord> many;
    many.reserve(150000);
    for (int i = 0; i < 150000; ++i)
        many.append({QString::number(13800000000LL + i), QString("2026-05-%1").arg(i % 28 + 1)});
    ASSERT_TRUE(db()->writeArrayToDisk(many));
    const QString path = documents() + "/CallLog.plist";
    // Makes sure that the log really is several megabytes long; a more compact encoding would
    // otherwise turn this into a test of a small file.
    EXPECT_GT(QFileInfo(path).size(), 7'000'000);
    EXPECT_TRUE(db()->addOneRecord({"C", "2026-06-01"}));
    const QList<CallRecord> back = db()->readArrayFromDisk();
    ASSERT_EQ(back.size(), 150001);
    EXPECT_EQ(back.first(), many.first());
    EXPECT_EQ(back.last(), CallRecord("C", "2026-06-01"));
    // No second file beside the log: the large one was not mistaken for a damaged one and moved
    // away.
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files), QStringList{"CallLog.plist"});
    EXPECT_TRUE(FileNotices::take().isEmpty());
}

// A file over the cap may well be whole: it is kept as it is, nothing is appended to it, and
// the user is told once why, naming it.
TEST_F(CallLogTest, AFileOverTheCapIsKeptAndNotAppendedTo) {
    FileNotices::take();
    const QString path = documents() + "/CallLog.plist";
    QByteArray huge = CallLogArchive::encode({{"A", "2026-04-01"}});
    huge.append(QByteArray(CallLogArchive::kMaxBytes, '\0'));
    ASSERT_TRUE(writeAll(path, huge));
    // Both appends report failure to the caller, but only the first may leave a notice.
    EXPECT_FALSE(db()->addOneRecord({"B", "2026-04-02"}));
    EXPECT_FALSE(db()->addOneRecord({"C", "2026-04-03"}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE so that a failure does not print two contents of more than 16
    // MiB.
    EXPECT_TRUE(file.readAll() == huge);
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files), QStringList{"CallLog.plist"});
    const QStringList notices = FileNotices::take();
    ASSERT_EQ(notices.size(), 1) << notices.join('|').toStdString();
    EXPECT_TRUE(notices[0].contains(path)) << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains("16 MiB")) << notices[0].toStdString();
}

// A damaged file: the user is told once when it is read, and once more when the next call
// moves it aside, naming where it went.
TEST_F(CallLogTest, ADamagedFileIsToldOfOnceAndWhereItWent) {
    FileNotices::take();
    const QString path = documents() + "/CallLog.plist";
    ASSERT_TRUE(writeAll(path, "garbage"));
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
    // The second read of the same damaged file gives the same empty list but must not add another
    // notice.
    EXPECT_TRUE(db()->readArrayFromDisk().isEmpty());
    QStringList notices = FileNotices::take();
    ASSERT_EQ(notices.size(), 1) << notices.join('|').toStdString();
    EXPECT_TRUE(notices[0].contains(path));
    EXPECT_TRUE(db()->addOneRecord({"C", "2026-03-03"}));
    QStringList aside = QDir(documents()).entryList({"CallLog.plist.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    // take() emptied the list before the append, so the one notice found now comes from moving the
    // file aside.
    notices = FileNotices::take();
    ASSERT_EQ(notices.size(), 1) << notices.join('|').toStdString();
    EXPECT_TRUE(notices[0].contains(documents() + "/" + aside[0])) << notices[0].toStdString();
}

TEST_F(CallLogTest, NoTemporaryFileIsLeftBehind) {
    // Several writes, so that replacing an existing log is covered and not only creating the first
    // one.
    for (int i = 0; i < 3; ++i) db()->addOneRecord({QString::number(i), "2026-06-01"});
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files), QStringList{"CallLog.plist"});
}

// The call log is the subscriber's own: 0600 in a 0700 account folder, also when an
// earlier version (or the user) left them open, from the next write on. The documents
// folder itself is not the client's to change.
TEST_F(CallLogTest, TheFileAndTheAccountFolderArePrivate) {
    struct Case {
        const char* name;
        mode_t folderBefore, fileBefore;  // 0: made by the client
    };
    // lstat() looks at a link itself and not at its target. If the path cannot be examined the
    // result is 07777, which matches none of the expected modes, so a missing file fails the
    // check.
    auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777
                                                                      : mode_t(07777);
    };
    ASSERT_TRUE(QDir().mkpath(documents()));
    // Set explicitly, because the mode that mkpath() gives depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(::chmod(QFile::encodeName(documents()).constData(), 0755), 0);
    for (const Case& c : {Case{"new_account", 0, 0}, Case{"open_account", 0755, 0644},
                          Case{"shared_account", 0777, 0666}}) {
        SCOPED_TRACE(c.name);
        const QString folder = documents() + "/" + c.name;
        if (c.folderBefore != 0) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderBefore), 0);
            login(c.name);
            // The client's own write creates the log and tightens the modes, so the open modes can
            // be set only after it. The folder is opened a second time for the same reason.
            ASSERT_TRUE(db()->writeArrayToDisk({}));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderBefore), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(logPath(c.name)).constData(), c.fileBefore), 0);
        }
        login(c.name);
        // This append is the write under test: it must bring 0755/0644 and 0777/0666 down to
        // 0700/0600, and give a new account the same modes from the start.
        ASSERT_TRUE(db()->addOneRecord({"13912345678", "2026-06-01"}));
        EXPECT_EQ(modeOf(folder), mode_t(0700));
        EXPECT_EQ(modeOf(logPath(c.name)), mode_t(0600));
        EXPECT_EQ(db()->readArrayFromDisk().size(), 1);
    }
    EXPECT_EQ(modeOf(documents()), mode_t(0755));

    // Before any login the file lies in the documents folder, which keeps its mode.
    login("");
    ASSERT_TRUE(db()->addOneRecord({"5007", "2026-06-01"}));
    EXPECT_EQ(modeOf(documents()), mode_t(0755));
    // The file is private even where the folder around it stays readable to others.
    EXPECT_EQ(modeOf(documents() + "/CallLog.plist"), mode_t(0600));
}

// Only a real folder of this user is tightened: a link's target is left alone.
TEST(AtomicFileFolders, OnlyARealFolderOfThisUserIsRestricted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = dir.path() + "/real", link = dir.path() + "/link",
                  target = dir.path() + "/target";
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(AtomicFile::restrictFolder(real, 0700));
    // Links and missing folders are reported as false. That the link's target kept 0755 is checked
    // further down.
    EXPECT_FALSE(AtomicFile::restrictFolder(link, 0700));
    EXPECT_FALSE(AtomicFile::restrictFolder(dir.path() + "/missing", 0700));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0755));
    // A folder tighter than asked stays as tight.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0500), 0);
    // Bits are only taken away, never added: 0755 limited to 0700 gives 0700, while 0500 limited
    // to 0700 stays 0500 and still counts as success.
    EXPECT_TRUE(AtomicFile::restrictFolder(real, 0700));
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0500));
    ::chmod(QFile::encodeName(real).constData(), 0700);

    // A path that cannot be measured gives no value instead of 0, so a caller can tell it from a
    // full disk.
    const std::optional<qint64> free = AtomicFile::freeBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
    EXPECT_FALSE(AtomicFile::freeBytes(dir.path() + "/missing/deeper").has_value());
}

}  // namespace
