// Helpers shared by the sources of the service client.
//
// Threads: any.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <string>

namespace WebAPI::detail {

// The URL with every occurrence of the current domain removed.
QString requestPath(const QString& url);
// The request path without its query (queries may carry signatures), for log lines.
QByteArray pathForLog(const QString& url);
// The bytes as text; null when they are not valid UTF-8; empty bytes give "".
QString utf8Text(const std::string& bytes);

// The text as plain formatting writes it: "(null)" for an absent value.
inline QString fmt(const QString& value) {
    return value.isNull() ? QStringLiteral("(null)") : value;
}
inline QString fmt(const std::optional<QString>& value) {
    return value ? fmt(*value) : QStringLiteral("(null)");
}

}  // namespace WebAPI::detail
