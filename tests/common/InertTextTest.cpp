// Outside texts made inert: no bidirectional control survives, one text shows at most
// kMaxShownText characters (code points, a pair of surrogates being one) and "…".
#include <gtest/gtest.h>

#include <QString>

#include "InertText.h"

namespace {

struct InertCase {
    const char* name;
    QString text;
    QString shown;
};

void PrintTo(const InertCase& c, std::ostream* os) {
    *os << c.name;
}

class Inert : public ::testing::TestWithParam<InertCase> {};

TEST_P(Inert, ShowsTheTextWithoutControlsAndCut) {
    EXPECT_EQ(inertText(GetParam().text), GetParam().shown);
}

const QString kEllipsis = QString(QChar(0x2026));

INSTANTIATE_TEST_SUITE_P(
    Table, Inert,
    ::testing::Values(
        InertCase{"PlainTextAsItIs", QStringLiteral(u"余额不足, 请充值"),
                  QStringLiteral(u"余额不足, 请充值")},
        InertCase{"OverrideDropped", QStringLiteral(u"\u202eLLEBLLOR"), QStringLiteral("LLEBLLOR")},
        InertCase{"EveryBidiControlDropped",
                  QStringLiteral(u"a\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"
                                 u"\u200e\u200f\u061cb"),
                  QStringLiteral("ab")},
        InertCase{"FiveHundredKept", QString(500, 'x'), QString(500, 'x')},
        InertCase{"FiveHundredAndOneCut", QString(501, 'x'), QString(500, 'x') + kEllipsis},
        InertCase{"FourMebibytesCut", QString(4 * 1024 * 1024, 'y'), QString(500, 'y') + kEllipsis},
        // Dropped controls do not count; a character outside the BMP counts once.
        InertCase{"ControlsDoNotCount", QString(500, u'\u202e') + QString(500, 'z'),
                  QString(500, 'z')},
        InertCase{"SurrogatePairsCountOnce", QStringLiteral(u"😀").repeated(501),
                  QStringLiteral(u"😀").repeated(500) + kEllipsis}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
