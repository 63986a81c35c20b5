/*
 * Turns JSON replies into the value kinds the client works with: objects, int, text and
 * PreferencesStore::Value. Callers parse with parseObject and hand single fields to the
 * converters, which accept an undefined value and so need no check for presence first.
 */
#include "ReplyJson.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace WebAPI::json {

std::optional<QJsonObject> parseObject(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A valid document whose top level is a list is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

namespace {
// Limits the value first, because converting a double outside the range of int is undefined.
// Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3.
int clampToInt(double d) {
    if (std::isnan(d)) return 0;
    if (d >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

}  // namespace

int intOfText(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        v = v * 10 + (text[i].unicode() - u'0');
        // Stops before v can overflow: "99999999999" breaks at its tenth digit and is clamped to
        // the largest int. "-2147483648" breaks too, and negated it is exactly the smallest int.
        if (v > std::numeric_limits<int>::max()) break;
        ++i;
    }
    if (negative) v = -v;
    return clampToInt(static_cast<double>(v));
}

std::optional<int> intValue(const QJsonValue& value) {
    if (value.isDouble()) return clampToInt(value.toDouble());
    if (value.isString()) return intOfText(value.toString());
    if (value.isBool()) return value.toBool() ? 1 : 0;
    return std::nullopt;
}

std::optional<PreferencesStore::Value> storedValue(const QJsonValue& value) {
    if (value.isString()) {
        QString text = value.toString();
        // Keeps an empty JSON text apart from an absent one, which a null QString stands for.
        return text.isNull() ? QString("") : text;
    }
    if (value.isBool()) return value.toBool();
    if (value.isDouble()) {
        // The reader keeps an integer that fits 64 bits as an integer.
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger()) return int64_t(number.toInteger());
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    return std::nullopt;
}

QString textValue(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    // The dereference holds because storedValue returns a value for every number.
    if (value.isDouble()) return PreferencesStore::textOf(*storedValue(value));
    return QString();
}

}  // namespace WebAPI::json
