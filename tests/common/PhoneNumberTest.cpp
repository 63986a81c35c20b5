/*
 * Runs tables of input and expected result through the text helpers of Public: two that rewrite a
 * phone number and three that classify a text. Each table has a fixture class, one TEST_P body and
 * an instantiation holding the rows; q() turns the UTF-8 literals into QString on the way. A null
 * QString can't be written as a row, so the two rewriting helpers get a separate test for it.
 */
#include <gtest/gtest.h>

#include "Printable.h"
#include "Public.h"
#include "TestNames.h"

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

// Lets a failure show the input on one line; it has to stay in the namespace of TextCase, where
// GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const TextCase& c) {
    return os << testtext::printable(c.input);
}

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

class RegulatePhoneNumberTable : public testing::TestWithParam<TextCase> {};

TEST_P(RegulatePhoneNumberTable, GivesTheDialledForm) {
    EXPECT_EQ(Public::RegulatePhoneNumber(q(GetParam().input)), q(GetParam().expected));
}

// In effect separators go and then the prefix is settled: "010-8765 4321" becomes 01087654321,
// loses its trunk zero and gains 0086, giving 00861087654321. A longer run of leading zeros
// shrinks to two, as in the 00000044 row. Length decides the edges: 123 gives empty text, 4 or 5
// characters come back as they are, 123456 gains the prefix, and 001234 is refused where 0012345
// passes.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RegulatePhoneNumberTable,
    testing::Values(TextCase{"5007", "5007"},                          // service number
                    TextCase{"139 1234 5678", "008613912345678"},      // no leading zero
                    TextCase{"010-8765 4321", "00861087654321"},       // trunk zero
                    TextCase{"+86 139 1234 5678", "008613912345678"},  // "86" gets "00"
                    TextCase{"+86 (010) 8765-4321", "00861087654321"},
                    TextCase{"0086 010 8765 4321", "00861087654321"},
                    TextCase{"0044 20 7946 0000", "00442079460000"},
                    TextCase{"00000044 20 7946 0000", "00442079460000"},
                    TextCase{"+44 20 7946 0000", "0086442079460000"},
                    TextCase{"（010）8765：4321", "00861087654321"},        // full-width separators
                    TextCase{"010\u30008765\u30004321", "00861087654321"},  // ideographic space
                    TextCase{"010.8765,4321:", "00861087654321"}, TextCase{"123", ""},
                    TextCase{"", ""},
                    TextCase{"12a45", "12a45"},  // 4 or 5 characters pass unchecked
                    TextCase{"12345", "12345"}, TextCase{"0086", "0086"},
                    TextCase{"123456", "0086123456"}, TextCase{"001234", ""},
                    TextCase{"0012345", "0012345"}, TextCase{"1391234567x", ""},
                    TextCase{"139１2345678", ""},  // full-width digit is no ASCII digit
                    TextCase{"010\u00A087654321", ""}),
    testsupport::NamedBy<&TextCase::input>());  // no-break space is kept here

TEST(RegulatePhoneNumber, AbsentNumberGivesEmptyText) {
    const QString result = Public::RegulatePhoneNumber(QString());
    // Emptiness is enough here; whether the result is null is left open, unlike for
    // TrimPhoneNumber below.
    EXPECT_TRUE(result.isEmpty());
}

// Regulating a number twice must not add a second 0086 or strip more digits.
TEST(RegulatePhoneNumber, CanonicalFormIsAFixedPoint) {
    for (const char* n : {"008613912345678", "00861087654321", "00442079460000"}) {
        EXPECT_EQ(Public::RegulatePhoneNumber(q(n)), q(n)) << n;
    }
}

class TrimPhoneNumberTable : public testing::TestWithParam<TextCase> {};

TEST_P(TrimPhoneNumberTable, CleansTheEnteredNumber) {
    EXPECT_EQ(Public::TrimPhoneNumber(q(GetParam().input)), q(GetParam().expected));
}

// The country code goes only when something follows it, so 0086 and 86 stay while 861 gives 1.
// "(0086)86 123" loses both the 0086 and the 86 after it and leaves 123. Dots stay, and two kinds
// of space are treated the other way round from RegulatePhoneNumber: the no-break space is
// removed, the ideographic one kept.
INSTANTIATE_TEST_SUITE_P(Numbers, TrimPhoneNumberTable,
                         testing::Values(TextCase{"+86 139-1234-5678", "13912345678"},
                                         TextCase{"0086 10 8765 4321", "1087654321"},
                                         TextCase{"(0086)86 123", "123"}, TextCase{"0086", "0086"},
                                         TextCase{"86", "86"}, TextCase{"861", "1"},
                                         TextCase{"010.8765.4321", "010.8765.4321"},
                                         TextCase{"139\u00A01234\u00A05678", "13912345678"},
                                         TextCase{"139\u30001234", "139\u30001234"},
                                         TextCase{"", ""}),
                         testsupport::NamedBy<&TextCase::input>());

TEST(TrimPhoneNumber, AbsentNumberGivesEmptyTextThatIsNotAbsent) {
    const QString result = Public::TrimPhoneNumber(QString());
    EXPECT_TRUE(result.isEmpty());
    EXPECT_FALSE(result.isNull());
}

struct CheckCase {
    const char* input;
    bool expected;
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) {
    return os << testtext::printable(c.input);
}

class IsNumberTable : public testing::TestWithParam<CheckCase> {};

TEST_P(IsNumberTable, AcceptsDigitsHashAndCommaAfterTheFirstCharacter) {
    EXPECT_EQ(Public::IsNumber(q(GetParam().input)), GetParam().expected);
}

// The first character is not checked, so x, 中 and +8613 pass, and * is accepted in *123# but not
// in 12*3. Empty text passes too, so a true result does not prove that there are digits.
INSTANTIATE_TEST_SUITE_P(Texts, IsNumberTable,
                         testing::Values(CheckCase{"13912345678", true}, CheckCase{"*123#", true},
                                         CheckCase{"12*3", false}, CheckCase{"1,2#3", true},
                                         CheckCase{"x", true}, CheckCase{"中", true},
                                         CheckCase{"", true}, CheckCase{"1 2", false},
                                         CheckCase{"中12", false},  // checked as UTF-8 bytes
                                         CheckCase{"12中", false}, CheckCase{"+8613", true}),
                         testsupport::NamedBy<&CheckCase::input>());

class IsNumAndLetterTable : public testing::TestWithParam<CheckCase> {};

TEST_P(IsNumAndLetterTable, AcceptsOneAsciiLetterOrDigit) {
    EXPECT_EQ(Public::isNumAndLetter(q(GetParam().input)), GetParam().expected);
}

// Empty text counts as a match while two letters do not.
INSTANTIATE_TEST_SUITE_P(Texts, IsNumAndLetterTable,
                         testing::Values(CheckCase{"a", true}, CheckCase{"Z", true},
                                         CheckCase{"7", true}, CheckCase{"ab", false},
                                         CheckCase{"_", false}, CheckCase{"", true},
                                         CheckCase{"é", false}, CheckCase{"７", false},
                                         CheckCase{" ", false}),
                         testsupport::NamedBy<&CheckCase::input>());

class IsHaveHanZiTable : public testing::TestWithParam<CheckCase> {};

TEST_P(IsHaveHanZiTable, FindsThreeByteCharacters) {
    EXPECT_EQ(Public::IsHaveHanZi(q(GetParam().input)), GetParam().expected);
}

// A match needs one character from U+0800 to U+FFFF, the range that takes three bytes in UTF-8, so
// full-width letters and the ideographic comma count as well as Chinese characters.
INSTANTIATE_TEST_SUITE_P(Texts, IsHaveHanZiTable,
                         testing::Values(CheckCase{"张三", true}, CheckCase{"user王", true},
                                         CheckCase{"ａlice", true},  // full-width letter
                                         CheckCase{"a、b", true},    // ideographic comma
                                         CheckCase{"alice_01", false}, CheckCase{"", false},
                                         CheckCase{"José", false},   // two-byte character
                                         CheckCase{"\u0800", true},  // first three-byte one
                                         CheckCase{"a😀", false}),
                         testsupport::NamedBy<&CheckCase::input>());  // four bytes, not three

}  // namespace
