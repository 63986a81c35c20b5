// Arbitrary texts and tags into the section and parameter readers. The first bytes
// pick the start index and how the rest splits into text, start tag and end tag.
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "Public.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isSpace(QChar c) {
    return c.isSpace();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 8192) return 0;
    // The signed cast lets half of the byte values give a negative start: 0xFF becomes -1, 0x7F
    // stays 127.
    const std::int32_t startIndex = static_cast<std::int8_t>(data[0]);
    const std::size_t startLen = data[1] % 8;
    const std::size_t endLen = data[2] % 8;
    const std::size_t nameLen = data[3] % 12;
    data += 4;
    size -= 4;
    // Keeps take() inside the input: its unsigned size would wrap if the three lengths exceeded
    // what is left.
    if (startLen + endLen + nameLen > size) return 0;

    // Cuts n bytes, not characters, off the front, so the calls below must keep their order; a
    // split UTF-8 sequence decodes to replacement characters.
    auto take = [&](std::size_t n) {
        QString s =
            QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(n));
        data += n;
        size -= n;
        return s;
    };
    const QString startTag = take(startLen);
    const QString endTag = take(endLen);
    const QString name = take(nameLen);
    const QString text = take(size);

    // Preset to neither -1 nor 0, so an index left unwritten fails the range check for texts under
    // 99 characters.
    std::int32_t endIndex = 99;
    const QString section = Public::GetSectionValue(text, startTag, endTag, startIndex, &endIndex);
    check(endIndex == -1 || (endIndex >= 0 && endIndex <= text.size()));
    if (endIndex >= 0) {
        check(text.contains(section));
        // With start 2 and a 3-character section, the end must be at least 5.
        check(endIndex >= startIndex + section.size());
    } else {
        check(section.isEmpty());
    }
    // The end index is optional; passing null must not change the section.
    check(Public::GetSectionValue(text, startTag, endTag, startIndex, nullptr) == section);

    const QString value = Public::GetParamValue(text, name);
    if (!value.isEmpty()) {
        check(!isSpace(value.front()) && !isSpace(value.back()));
        check(text.contains(value));
    }
    return 0;
}
