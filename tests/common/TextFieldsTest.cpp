/*
 * Tests the two helpers of Public that cut values out of reply text: one reads a named value up to
 * the line break, the other the text between two tags. Both run from tables of literals decoded as
 * UTF-8. The tag helper also hands back an end position, and the last test feeds that in as the
 * next start to walk through a list of items.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "Printable.h"
#include "Public.h"
#include "TestNames.h"

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

struct ParamCase {
    const char* text;
    const char* name;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const ParamCase& c) {
    return os << testtext::printable(c.name) << " in " << testtext::printable(c.text);
}

class GetParamValueTable : public testing::TestWithParam<ParamCase> {};

TEST_P(GetParamValueTable, ReadsTheValueEndedByCrLf) {
    const auto& c = GetParam();
    EXPECT_EQ(Public::GetParamValue(q(c.text), q(c.name)), q(c.expected));
}

// The value runs from behind the first match of the name to the next CR LF and is then trimmed: "
// 800" gives 800. A missing name, a missing line break and an empty value all give empty text, so
// a caller can't tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Replies, GetParamValueTable,
    testing::Values(ParamCase{"Status: 104\r\nPort: 800\r\n\r\n", "Port:", "800"},
                    ParamCase{"Status: 104\r\nPort: 800", "Port:", ""},  // no line break
                    ParamCase{"Status: 104\r\n\r\n", "Port:", ""},
                    ParamCase{"MediaPort: 900\r\n", "Port:", "900"},  // plain substring search
                    ParamCase{"port: 800\r\n", "Port:", ""},          // case-sensitive
                    ParamCase{"Port: 1\r\nPort: 2\r\n", "Port:", "1"},
                    ParamCase{"Port:\t 800 \t\r\n", "Port:", "800"},
                    ParamCase{"Port:\r\n", "Port:", ""},
                    ParamCase{"Port: 8\n00\r\n", "Port:", "8\n00"},  // only CR LF ends it
                    ParamCase{"Msg: 余额不足 \r\n", "Msg:", "余额不足"},
                    ParamCase{"", "Port:", ""}),
    testsupport::NamedBy<&ParamCase::text>());

// endIndex is the position just behind the end tag, or -1 when no section is found: in "abc[x]def"
// the tag sits at 5, so 6 is expected. With an empty value only this tells found ("[]", 2) from
// not found.
struct SectionCase {
    const char* text;
    const char* startTag;
    const char* endTag;
    std::int32_t startIndex;
    const char* expected;
    std::int32_t endIndex;
};

std::ostream& operator<<(std::ostream& os, const SectionCase& c) {
    return os << testtext::printable(c.text) << " from " << c.startIndex;
}

class GetSectionValueTable : public testing::TestWithParam<SectionCase> {};

TEST_P(GetSectionValueTable, CutsBetweenTheTags) {
    const auto& c = GetParam();
    // A value that no row expects, so a call that left it unwritten would fail, also in the rows
    // that expect -1.
    std::int32_t end = 12345;
    EXPECT_EQ(Public::GetSectionValue(q(c.text), q(c.startTag), q(c.endTag), c.startIndex, &end),
              q(c.expected));
    EXPECT_EQ(end, c.endIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GetSectionValueTable,
    testing::Values(SectionCase{"abc[x]def", "[", "]", 0, "x", 6},
                    SectionCase{"[x]]]", "[", "]", 0, "x]]", 5},  // last of a run of "]"
                    SectionCase{"]x[", "[", "]", 0, "", -1},      // end tag first
                    SectionCase{"[a][b]", "[", "]", 3, "b", 6},
                    SectionCase{"[a][b]", "[", "]", 0, "a", 3},
                    SectionCase{"[]", "[", "]", 0, "", 2},  // empty value, found
                    SectionCase{"[abc", "[", "]", 0, "", -1},
                    SectionCase{"abc]", "[", "]", 0, "", -1},
                    SectionCase{"<cmd>0</cmd></cmd>", "<cmd>", "</cmd>", 0, "0", 12},
                    SectionCase{"x<r><cmd>1</cmd></r>", "<cmd>", "</cmd>", 0, "1", 16},
                    SectionCase{"中[文]", "[", "]", 0, "文", 4},  // UTF-16 positions
                    SectionCase{"😀[x]", "[", "]", 0, "x", 5},     // surrogate pair counts 2
                    SectionCase{"[a]", "[", "]", 3, "", -1},      // start at the end
                    SectionCase{"[a]", "[", "]", 4, "", -1},      // start past the end
                    SectionCase{"[a]", "[", "]", -1, "", -1}),
    testsupport::NamedBy<&SectionCase::text>());  // negative start

TEST(GetSectionValue, AcceptsANullEndIndex) {
    EXPECT_EQ(Public::GetSectionValue(q("[v]"), q("["), q("]"), 0, nullptr), q("v"));
}

TEST(GetSectionValue, WalksThroughAReplyWithTheEndIndex) {
    const QString reply = q("<item>a</item><item>bb</item><item>ccc</item>");
    QStringList items;
    std::int32_t at = 0;
    // The items take 14, 15 and 16 characters, so at goes 0, 14, 29, 45; 45 is the length of the
    // reply, where the search fails and the loop ends.
    while (at >= 0) {
        std::int32_t next = -1;
        const QString v = Public::GetSectionValue(reply, q("<item>"), q("</item>"), at, &next);
        // Decided by the position and not by v, since an empty item would be a valid value.
        if (next < 0) break;
        items << v;
        at = next;
    }
    EXPECT_EQ(items, (QStringList{q("a"), q("bb"), q("ccc")}));
}

}  // namespace
