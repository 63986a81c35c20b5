#include "ReplyJson.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>
#include <limits>

namespace WebAPI::json {

std::optional<QJsonObject> parseObject(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

namespace {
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

QString textValue(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        double d = value.toDouble();
        if (d == std::floor(d) && std::fabs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d);
    }
    return QString();
}

}  // namespace WebAPI::json
