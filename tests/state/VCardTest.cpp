/*
 * Feeds vCard files to the parser and compares the cards, labels and counts that come out. A table
 * of small files covers the variants of the format, with one parameterised test running each row
 * by its index. Separate tests cover the properties kept as raw lines, text escaping, a round trip
 * from contacts through the writer and back, and input that exceeds the parser's bounds. The
 * parser reports what it left out through counters and a flag, so the tests check those along with
 * the contents.
 */
#include <gtest/gtest.h>

#include <QStringDecoder>
#include <QStringEncoder>

#include "VCard.h"

namespace {

// One row of the table, filled by position, so the order of the fields matters. Both counts
// default to 0, which means a row that doesn't mention them still demands that nothing was dropped
// or cut off.
struct Shape {
    const char* title;
    QByteArray file;
    // Per card: the name, then "number/label" per TEL.
    QList<QStringList> cards;
    int dropped = 0;
    int unterminated = 0;
};

// Flattens a card so that rows compare as plain lists. A number without a label keeps its slash,
// as in "5007/", which tells an empty label from a missing entry.
QStringList summary(const VCard::Card& card) {
    QStringList out{VCard::nameOf(card)};
    for (const ContactNumber& n : card.tels) out << n.number + "/" + n.label;
    return out;
}

// The encoder writes no byte order mark unless asked to, so the mark is put in front by hand. The
// explicit QByteArray keeps the zero bytes that UTF-16 has in ASCII text.
QByteArray utf16le(const QByteArray& utf8) {
    QStringEncoder enc(QStringConverter::Utf16LE);
    return QByteArray("\xFF\xFE") + QByteArray(enc(QString::fromUtf8(utf8)));
}

const std::vector<Shape>& shapes() {
    // Unfolding drops the line end and a single space or tab: "Gra" and "ham" join to "Graham",
    // while "139 1234" followed by two spaces and "5678" keeps the second one. Voice gives way to
    // another type and yields an empty label when alone. In the row with 2 dropped properties, the
    // line without a colon and the quoted-printable note count one each.
    static const std::vector<Shape> table = {
        {"folded 3.0 lines, a space and a tab",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Alexander Gra\r\n ham Bell-Long\r\n\tname\r\n"
         "TEL;TYPE=CELL:139 1234\r\n  5678\r\nEND:VCARD\r\n",
         {{"Alexander Graham Bell-Longname", "139 1234 5678/cell"}}},
        {"2.1 quoted-printable UTF-8 with a soft break, bare types",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0;=E4=B8="
         "89;;;\r\n"
         "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=E5=BC=A0=\r\n=E4=B8=89\r\n"
         "TEL;CELL;PREF:13912345678\r\nTEL;HOME:010-8888-6666\r\nEND:VCARD\r\n",
         {{"张三", "13912345678/cell", "010-8888-6666/home"}}},
        {"3.0 CHARSET=GB2312 quoted-printable (an older phone)",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN;CHARSET=GB2312;ENCODING=QUOTED-PRINTABLE:=D5=C5=C8="
         "FD\r\n"
         "TEL;TYPE=WORK,VOICE:01088886666\r\nEND:VCARD\r\n",
         {{"张三", "01088886666/work"}}},
        {"a file in GB18030 without a CHARSET",
         QByteArray("BEGIN:VCARD\nVERSION:3.0\nFN:\xC0\xEE\xCB\xC4\nTEL:5007\nEND:VCARD\n"),
         {{"李四", "5007/"}}},
        {"escaped commas, semicolons, backslashes and new lines",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Doe\\, John\\; Jr. \\\\ Co\r\nN:Doe;John\\, Jr.;;;\r\n"
         "NOTE:line one\\nline two\\, with comma\r\nTEL:5007\r\nEND:VCARD\r\n",
         {{"Doe, John; Jr. \\ Co", "5007/"}}},
        {"several TELs: a list of types, repeated TYPE, a group, voice only",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nTEL;TYPE=cell,voice:1001\r\n"
         "TEL;TYPE=voice;TYPE=home:1002\r\nitem1.TEL:1003\r\nitem1.X-ABLabel:boat\r\n"
         "TEL;TYPE=VOICE:1004\r\nTEL;TYPE=FAX:1005\r\nEND:VCARD\r\n",
         {{"Ann", "1001/cell", "1002/home", "1003/", "1004/", "1005/fax"}}},
        {"no FN: the name from N (Chinese, family first; Latin, given first), else ORG",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:王;小明;;;\r\nTEL:1001\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Doe;Jane;Q.;Dr.;\r\nTEL:1002\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nORG:Acme Ltd;Sales\r\nTEL:1003\r\nEND:VCARD\r\n"
         "BEGIN:VCARD\r\nVERSION:3.0\r\nTEL:1004\r\nEND:VCARD\r\n",
         {{"王小明", "1001/"}, {"Dr. Jane Q. Doe", "1002/"}, {"Acme Ltd", "1003/"}, {"", "1004/"}}},
        {"a 4.0 card: tel URIs, quoted TYPE, lower-case names",
         "BEGIN:VCARD\r\nVERSION:4.0\r\nKIND:individual\r\nfn:Zoë Ü\r\n"
         "TEL;VALUE=uri;TYPE=\"cell,voice\";PREF=1:tel:+86-139-1234-5678\r\n"
         "TEL;VALUE=uri;TYPE=work:tel:+1-555-0100;ext=12\r\nEND:VCARD\r\n",
         {{"Zoë Ü", "+86-139-1234-5678/cell", "+1-555-0100/work"}}},
        {"a BOM and CRLF, text before and after the cards",
         "\xEF\xBB\xBFnoise\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bom\r\nTEL:1001\r\nEND:VCARD\r\n"
         "\r\ntrailing words\r\n",
         {{"Bom", "1001/"}}},
        {"UTF-16 with a BOM",
         utf16le("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:宽字\r\nTEL:1001\r\nEND:VCARD\r\n"),
         {{"宽字", "1001/"}}},
        {"CR-only and LF-only line ends",
         "BEGIN:VCARD\rVERSION:3.0\rFN:Mac\rTEL:1001\rEND:VCARD\r"
         "BEGIN:VCARD\nVERSION:3.0\nFN:Unix\nTEL:1002\nEND:VCARD\n",
         {{"Mac", "1001/"}, {"Unix", "1002/"}}},
        {"an embedded AGENT card is not a card of its own",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Boss\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Secretary\r\n"
         "TEL:999\r\nEND:VCARD\r\nTEL:1001\r\nEND:VCARD\r\n",
         {{"Boss", "1001/"}},
         /*dropped=*/0},
        {"a line without a colon and a quoted-printable note are counted, not kept",
         "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Q\r\ngarbage line\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE:caf=C3=A9\r\nTEL:1001\r\nEND:VCARD\r\n",
         {{"Q", "1001/"}},
         2},
        {"the last card cut off by the file's end is kept",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nTEL:1\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:B\r\nTEL:2",
         {{"A", "1/"}, {"B", "2/"}},
         0,
         1},
    };
    return table;
}

// The parameter is an index into shapes() and not the row itself, so a failing test is named by a
// number instead of a dump of the file's bytes.
class VCardShapes : public ::testing::TestWithParam<size_t> {};

TEST_P(VCardShapes, ReadsAsExpected) {
    const Shape& shape = shapes()[GetParam()];
    // Adds the row's title to a failure message, since the index alone says little.
    SCOPED_TRACE(shape.title);
    const VCard::Parsed parsed = VCard::parse(shape.file);
    QList<QStringList> got;
    for (const VCard::Card& card : parsed.cards) got << summary(card);
    EXPECT_EQ(got, shape.cards);
    EXPECT_EQ(parsed.droppedProperties, shape.dropped);
    EXPECT_EQ(parsed.unterminated, shape.unterminated);
    EXPECT_FALSE(parsed.truncated);
}

// Range leaves out its end, so the indexes run from 0 to size() - 1 and a new row is picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Table, VCardShapes, ::testing::Range<size_t>(0, shapes().size()));

// Properties without a field of their own are kept as raw lines, escapes included and in file
// order. PRODID is neither kept nor counted, so the single drop is the photo, a line of 8027
// bytes.
TEST(VCard, OtherPropertiesAreKeptAsTheyCameAndALargePhotoIsDroppedWithACount) {
    const QByteArray photo = "PHOTO;ENCODING=b;TYPE=JPEG:" + QByteArray(8000, 'A');
    const VCard::Parsed parsed = VCard::parse(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Maker//EN\r\nFN:Kept\r\nN:Kept;;;;\r\n"
        "item2.EMAIL;TYPE=INTERNET:k@example.com\r\nORG:Acme\\, Inc.;Unit\r\nNOTE:a\\nb\r\n" +
        photo + "\r\nTEL:1001\r\nEND:VCARD\r\n");
    ASSERT_EQ(parsed.cards.size(), 1);
    EXPECT_EQ(parsed.cards[0].extra,
              QStringList({"N:Kept;;;;", "item2.EMAIL;TYPE=INTERNET:k@example.com",
                           "ORG:Acme\\, Inc.;Unit", "NOTE:a\\nb"}));
    // ORG is used twice: raw in extra, and here as its first part with the escape removed. The
    // escaped comma belongs to the name, and the bare semicolon ends it.
    EXPECT_EQ(parsed.cards[0].org, "Acme, Inc.");
    EXPECT_EQ(parsed.droppedProperties, 1);
}

TEST(VCard, EscapesBothWays) {
    const QString texts[] = {"plain", "a,b;c\\d", "two\nlines", "张三, 李四; 王五", ""};
    for (const QString& t : texts) EXPECT_EQ(VCard::unescapeText(VCard::escapeText(t)), t);
    // The backslash is itself escaped, so a backslash before a d in the text can't be taken for an
    // escape on the way back.
    EXPECT_EQ(VCard::escapeText("a,b;c\\d\ne"), "a\\,b\\;c\\\\d\\ne");
    // An unknown escape keeps both of its characters, so nothing is lost from text that was never
    // escaped properly.
    EXPECT_EQ(VCard::unescapeText("keep \\x as written"), "keep \\x as written");
}

// What an export writes, an import reads back the same, in both versions; lines are
// folded at 75 octets without cutting a character in two.
TEST(VCard, ExportThenImportGivesTheSameContacts) {
    // The long name needs 180 octets for its 60 characters, three each. A continuation line has 74
    // octets left after its space, which isn't a multiple of three, so folding by octets alone
    // would cut a character.
    const QList<Contact> contacts = {
        {"张三", {{"13912345678", "cell"}, {"01088886666", "work"}}, {"EMAIL:zs@example.com"}},
        {"Doe, John; Jr.", {{"5007", ""}}, {"NOTE:line\\none"}},
        {QString(60, QChar(0x6C49)) + "long", {{"008613800001111", "home"}}, {}},
        {"Ann", {{"1001", "fax"}}, {"N:Ann;;;;"}},
    };
    for (const QString version : {"3.0", "4.0"}) {
        SCOPED_TRACE(version.toStdString());
        const QByteArray file = VCard::write(contacts, version);
        for (const QByteArray& line : file.split('\n')) {
            EXPECT_LE(line.size(), 76);  // 75 octets and the CR
            // A new decoder for each line: were a character cut in two, the next line would hold
            // stray continuation bytes and set the error flag.
            QStringDecoder utf8(QStringConverter::Utf8);
            (void)QString(utf8(line));
            EXPECT_FALSE(utf8.hasError()) << line.toStdString();
        }
        EXPECT_TRUE(file.contains("VERSION:" + version.toUtf8() + "\r\n"));
        const VCard::Parsed parsed = VCard::parse(file);
        ASSERT_EQ(parsed.cards.size(), contacts.size());
        for (qsizetype i = 0; i < contacts.size(); ++i) {
            const VCard::Card& card = parsed.cards[i];
            EXPECT_EQ(VCard::nameOf(card), contacts[i].name);
            EXPECT_EQ(card.tels, contacts[i].numbers);
            // A copy, because the added N is taken out before comparing. Whether a contact brought
            // its own N is judged by the start of its joined extra lines, so in the data above an
            // N has to come first.
            QStringList extra = card.extra;
            // The writer adds an N to a 3.0 card that had none.
            if (version == "3.0" && !contacts[i].extra.join("").startsWith("N:"))
                extra.removeIf([](const QString& l) { return l.startsWith("N:"); });
            EXPECT_EQ(extra, contacts[i].extra);
        }
        EXPECT_EQ(parsed.droppedProperties, 0);
    }
}

// Checks that oversized or broken input ends in a bounded result with the loss reported, and that
// the rest of the card is still read.
TEST(VCard, BoundedOnHostileInput) {
    // Many cards: no more than the bound are read, and the cut is said.
    QByteArray many;
    for (int i = 0; i < VCard::kMaxCards + 5; ++i) many += "BEGIN:VCARD\nFN:x\nEND:VCARD\n";
    const VCard::Parsed lots = VCard::parse(many);
    EXPECT_EQ(lots.cards.size(), VCard::kMaxCards);
    EXPECT_TRUE(lots.truncated);
    // A line folded on and on beyond the line bound is dropped, the card kept.
    QByteArray folded = "BEGIN:VCARD\nFN:f\nNOTE:";
    // Unfolded, this is one NOTE of 1,600,000 characters, although no physical line is longer than
    // 41. The bound therefore has to apply to the joined line.
    for (int i = 0; i < 40000; ++i) folded += "\n " + QByteArray(40, 'n');
    folded += "\nTEL:1\nEND:VCARD\n";
    const VCard::Parsed one = VCard::parse(folded);
    ASSERT_EQ(one.cards.size(), 1);
    // The TEL stands after the oversized note, so finding it shows that the parser picks up again
    // at the next property.
    EXPECT_EQ(one.cards[0].tels.size(), 1);
    // The whole folded note counts as one dropped property, not one per physical line.
    EXPECT_EQ(one.droppedProperties, 1);
    // Stray bytes, lone escapes, empty values.
    const VCard::Parsed odd = VCard::parse("BEGIN:VCARD\nFN:\\\nTEL:\nN:;;\n:\n;\nEND:VCARD\n");
    ASSERT_EQ(odd.cards.size(), 1);
    // A backslash with nothing after it stays as it is.
    EXPECT_EQ(odd.cards[0].fn, "\\");
}

}  // namespace
