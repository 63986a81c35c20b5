// Phone-number normalisation to the dialled form, and the small input checks of the
// dial pad and the registration screen.
#include <QByteArray>

#include "Public.h"

namespace Public {

namespace {

const QString kSpecialNumber = QStringLiteral("5007");
const QString kCountryCode = QStringLiteral("86");
const QString kInternational = QStringLiteral("00");
const QString kChinaPrefix = QStringLiteral("0086");

// Separators dropped by RegulatePhoneNumber, in this order.
constexpr char16_t kRegulateSeparators[] = {u'+', u'-',      u'(',      u')',      u'.', u',',
                                            u':', u'\uFF1A', u'\uFF08', u'\uFF09', u' ', u'\u3000'};
// Separators dropped by TrimPhoneNumber, in this order.
constexpr char16_t kTrimSeparators[] = {u'-', u'+', u'(', u')', u' ', u'\u00A0'};

template <std::size_t N>
QString removeAll(QString text, const char16_t (&chars)[N]) {
    for (char16_t c : chars) text.remove(QChar(c));
    return text;
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

QString RegulatePhoneNumber(const QString& number) {
    if (number.isNull()) return QStringLiteral("");
    if (number == kSpecialNumber) return number;

    QString result = removeAll(number, kRegulateSeparators);
    if (result.startsWith(kCountryCode)) result.prepend(kInternational);

    const qsizetype n = result.size();
    if (n < 4) return QStringLiteral("");
    if (n <= 5) return result;

    // Looks at the UTF-8 bytes: a non-ASCII character fails here as well.
    const QByteArray bytes = result.toUtf8();
    for (qsizetype i = 0; i < n; ++i) {
        if (!isAsciiDigit(bytes[i])) return QStringLiteral("");
    }

    qsizetype zeros = 0;
    while (zeros < n && result[zeros] == u'0') ++zeros;
    if (zeros >= 3) {
        result.remove(0, zeros - 2);
        zeros = 2;
    }
    if (zeros == 0) return kChinaPrefix + result;
    if (zeros == 1) return kChinaPrefix + result.mid(1);

    // Exactly "00" in front now.
    if (result.size() <= 6) return QStringLiteral("");
    if (result[2] == u'8' && result[3] == u'6' && result[4] == u'0') {
        return kChinaPrefix + result.mid(5);
    }
    return result;
}

QString TrimPhoneNumber(const QString& number) {
    if (number.isEmpty()) return QStringLiteral("");
    QString result = removeAll(number, kTrimSeparators);
    if (result.size() >= 5 && result.startsWith(kChinaPrefix)) result.remove(0, 4);
    if (result.size() >= 3 && result.startsWith(kCountryCode)) result.remove(0, 2);
    return result;
}

bool IsNumber(const QString& text) {
    const qsizetype n = text.size();
    if (n < 2) return true;
    // Positions count UTF-16 units but index the UTF-8 bytes, which are never fewer.
    const QByteArray bytes = text.toUtf8();
    for (qsizetype i = 1; i < n; ++i) {
        const char c = bytes[i];
        if (!isAsciiDigit(c) && c != '#' && c != ',') return false;
    }
    return true;
}

bool isNumAndLetter(const QString& text) {
    if (text.isEmpty()) return true;
    if (text.size() != 1) return false;
    const char16_t c = text[0].unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsHaveHanZi(const QString& text) {
    // A unit from U+0800 to U+FFFF takes three UTF-8 bytes. The halves of a surrogate
    // pair do not count: the character they form takes four.
    for (QChar c : text) {
        if (c.unicode() >= 0x0800 && !c.isSurrogate()) return true;
    }
    return false;
}

}  // namespace Public
