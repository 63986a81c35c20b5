// Whole requests through the hex-and-cipher form: any hex text into the decryption of a
// request under the command key, and any request text through encryption and back.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdlib>

#include "BuildConfig.h"
#include "Public.h"
#include "Signalling.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const QString key = QString::fromLatin1(BuildConfig::kCommandKey);
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // As a wire text: decrypts to a text, or comes back unchanged.
    const QString plain = Public::teaDecryptPhoneNumberAndKey(text, key);
    if (plain != text) check(plain.toUtf8().size() <= size / 2);

    // As a request text: what encrypts decrypts back to the same text (the text ends at
    // a NUL character, as the C form of the text does).
    const QString sent =
        text.left(text.indexOf(QChar(0)) >= 0 ? text.indexOf(QChar(0)) : text.size());
    const QByteArray wire = Signalling::encodeRequest(text);
    if (!wire.isEmpty()) {
        check(wire.size() % 16 == 0);
        for (char c : wire) check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        check(Public::teaDecryptPhoneNumberAndKey(QString::fromLatin1(wire), key) == sent);
    } else {
        check(sent.isEmpty() || sent.toUtf8().size() > Public::kMaxPlainBytes);
    }
    return 0;
}
