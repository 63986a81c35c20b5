// Values that go into a form body or a query as they are typed (the account name, the
// caller-ID number and its code): every door refuses the characters that would change the
// form's structure, so that a value is always one field of the form and nothing more.
//
// Threads: any (plain functions).
#pragma once

#include <QString>
#include <optional>

namespace Session {

// The first character of `text` that a form cannot take as it is: "&", "=", "#", "%",
// "?", white space or a control character; nullopt when there is none.
std::optional<char32_t> formBreakingCharacter(const QString& text);

// How a message names such a character: “&” for a visible one, “U+0009” otherwise.
QString characterName(char32_t c);

// The fields the screens check, for their messages.
enum class FormField { AccountName, PhoneNumber, Code };

// The screens' message for a value holding such a character ("账号不能含有字符 “&”"), or
// an empty text when it has none.
QString formCharacterProblem(FormField field, const QString& text);

}  // namespace Session
