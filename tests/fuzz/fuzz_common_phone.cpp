// Any text into the phone-number functions: what they return has the documented shape.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "Public.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool allAsciiDigits(const QString& s) {
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const QString regulated = Public::RegulatePhoneNumber(text);
    // Empty (refused), the service number, a short number as entered, or digits in the
    // international form.
    check(regulated.isEmpty() || regulated == QStringLiteral("5007") || regulated.size() <= 5 ||
          (allAsciiDigits(regulated) && regulated.startsWith(QStringLiteral("00"))));
    check(regulated.size() <= text.size() + 4);

    const QString trimmed = Public::TrimPhoneNumber(text);
    check(trimmed.size() <= text.size());
    check(!trimmed.contains(u'-') && !trimmed.contains(u'+') && !trimmed.contains(u' '));
    (void)Public::IsNumber(trimmed);
    (void)Public::IsNumber(text);
    check(Public::isNumAndLetter(text) ==
          (text.isEmpty() ||
           (text.size() == 1 && text[0].unicode() < 128 && text[0].isLetterOrNumber())));
    (void)Public::IsHaveHanZi(text);
    return 0;
}
