/*
 * Checks typed values for characters that would break a form field, and words the message about
 * them. formCharacterProblem asks formBreakingCharacter for the first such character, returns an
 * empty text when there is none, and otherwise joins the field's translated name with
 * characterName's rendering.
 */
#include "FormText.h"

#include <QCoreApplication>

namespace Session {

std::optional<char32_t> formBreakingCharacter(const QString& text) {
    // Goes by code points, so a character stored as a surrogate pair is judged once, by its own
    // category.
    for (const char32_t c : text.toUcs4()) {
        switch (c) {
            case U'&':
            case U'=':
            case U'#':
            case U'%':
            case U'?':
                return c;
            default:
                break;
        }
        const QChar::Category category = QChar::category(c);
        if (QChar::isSpace(c) || category == QChar::Other_Control ||
            category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_NotAssigned ||
            category == QChar::Other_Surrogate)
            return c;
    }
    return std::nullopt;
}

QString characterName(char32_t c) {
    const QChar::Category category = QChar::category(c);
    // Must list the same categories that formBreakingCharacter refuses; one missing here would put
    // an invisible character between the quotes instead of its code.
    const bool visible = !QChar::isSpace(c) && category != QChar::Other_Control &&
                         category != QChar::Other_Format && category != QChar::Other_NotAssigned &&
                         category != QChar::Other_Surrogate && category != QChar::Separator_Line &&
                         category != QChar::Separator_Paragraph;
    if (visible) return QStringLiteral("“%1”").arg(QString::fromUcs4(&c, 1));
    // Padded to at least four hex digits: a space is 20 in hex and gives “U+0020”.
    return QStringLiteral("“U+%1”").arg(
        QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

QString formCharacterProblem(FormField field, const QString& text) {
    const std::optional<char32_t> c = formBreakingCharacter(text);
    if (!c) return {};
    QString name;
    switch (field) {
        case FormField::AccountName:
            name = QCoreApplication::translate("FormText", "账号");
            break;
        case FormField::PhoneNumber:
            name = QCoreApplication::translate("FormText", "手机号码");
            break;
        case FormField::Code:
            name = QCoreApplication::translate("FormText", "验证码");
            break;
    }
    return QCoreApplication::translate("FormText", "%1不能含有字符 %2")
        .arg(name, characterName(*c));
}

}  // namespace Session
