// The choice of the interface language from the system's languages, and the English
// translation built into every program that links common.
#include <gtest/gtest.h>

#include <QTranslator>

#include "Translation.h"

namespace {

TEST(Translation, EnglishOnlyWhenTheFirstKnownLanguageIsEnglish) {
    struct Case {
        QStringList languages;
        bool english;
    };
    const Case cases[] = {
        {{"en-US", "en-Latn-US", "en"}, true},    // LANG=en_US.UTF-8
        {{"en-GB", "en-Latn-GB"}, true},          // LC_MESSAGES=en_GB.UTF-8
        {{"en_US"}, true},                        // written with an underscore
        {{"zh-CN", "zh-Hans-CN", "zh"}, false},   // LANG=zh_CN.UTF-8
        {{"zh-CN", "zh", "en", "en-US"}, false},  // LANGUAGE=zh_CN:en
        {{"fr", "fr-FR", "en", "en-US"}, true},   // LANGUAGE=fr:en: English before Chinese
        {{"fr-FR", "fr"}, false},                 // no text of its own: the default
        {{"C"}, false},                           // LANG=C, C.UTF-8, POSIX or unset
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Translation::prefersEnglish(c.languages), c.english)
            << c.languages.join(',').toStdString();
}

TEST(Translation, TheEnglishTranslationIsBuiltIn) {
    QTranslator translator;
    ASSERT_TRUE(translator.load(QString::fromLatin1(Translation::kEnglishResource)));
    EXPECT_EQ(translator.language(), QStringLiteral("en"));
    EXPECT_EQ(translator.translate("CustomTabView", "拨打"), QStringLiteral("Dial"));
    EXPECT_EQ(translator.translate("DialViewController", "本次花费 %1元"),
              QStringLiteral("This call cost ¥%1"));
    EXPECT_EQ(translator.translate("netphone-cli", "号码输入错误."),
              QStringLiteral("Invalid number."));
    // A text it does not know is left to the caller (shown as written).
    EXPECT_TRUE(translator.translate("CustomTabView", "不存在的文字").isEmpty());
}

}  // namespace
