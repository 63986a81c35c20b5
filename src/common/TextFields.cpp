// Header-style fields and tagged sections of reply texts.
#include "Public.h"

namespace Public {

QString GetParamValue(const QString& text, const QString& name) {
    const qsizetype at = text.indexOf(name);
    if (at < 0) return QStringLiteral("");
    const QStringView rest = QStringView(text).mid(at + name.size());
    const qsizetype lineEnd = rest.indexOf(u"\r\n");
    if (lineEnd < 0) return QStringLiteral("");
    return rest.left(lineEnd).trimmed().toString();
}

QString GetSectionValue(const QString& text, const QString& startTag, const QString& endTag,
                        std::int32_t startIndex, std::int32_t* endIndex) {
    if (endIndex != nullptr) *endIndex = -1;
    if (startIndex < 0 || startIndex > text.size()) return QStringLiteral("");
    const QStringView part = QStringView(text).mid(startIndex);

    const qsizetype start = part.indexOf(startTag);
    if (start < 0) return QStringLiteral("");
    // The end tag is searched from the beginning of the part, not after the start tag.
    qsizetype end = part.indexOf(endTag);
    if (end < 0) return QStringLiteral("");
    // Of a run of adjacent end tags, a one-character tag ends at the last one.
    const qsizetype tagLen = endTag.size();
    while (end + 1 + tagLen <= part.size() && part.mid(end + 1, tagLen) == endTag) ++end;

    const qsizetype valueStart = start + startTag.size();
    if (end - valueStart < 0) return QStringLiteral("");
    if (endIndex != nullptr) {
        *endIndex = static_cast<std::int32_t>(startIndex + end + tagLen);
    }
    return part.mid(valueStart, end - valueStart).toString();
}

}  // namespace Public
