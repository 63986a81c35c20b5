// The server's acknowledgement stream, cut into reads of fuzzer-chosen sizes, into the
// receive buffer, and every ack it yields into the ack parser. For ASCII input the acks
// must not depend on how the stream was cut.
#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "Signalling.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkAck(const QString& ack) {
    check(ack.endsWith(QStringLiteral("\r\n\r\n")));
    const Signalling::AckAction a = Signalling::parseAck(ack);
    using Kind = Signalling::AckAction::Kind;
    if (a.kind == Kind::Accepted) check(a.status == 104);
    if (a.kind == Kind::Ringing) check(a.status == 103);
    if (a.kind == Kind::Established) check(a.status == 102);
    if (a.kind == Kind::Refused) check(a.status >= 105 && a.status <= 109);
    (void)Signalling::leadingInt(ack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 70000) return 0;
    // The first byte seeds the read sizes (1..64 bytes).
    std::uint32_t seed = data[0];
    const QByteArray stream(reinterpret_cast<const char*>(data + 1),
                            static_cast<qsizetype>(size - 1));

    Signalling::AckBuffer cut;
    QStringList inPieces;
    for (qsizetype at = 0; at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype n = std::min<qsizetype>(1 + (seed >> 16) % 64, stream.size() - at);
        const QStringList acks = cut.append(stream.mid(at, n));
        for (const QString& ack : acks) checkAck(ack);
        inPieces += acks;
        check(cut.text().size() <= Signalling::AckBuffer::kMaxHeldChars);
        at += n;
    }

    Signalling::AckBuffer whole;
    const QStringList atOnce = whole.append(stream);
    for (const QString& ack : atOnce) checkAck(ack);

    bool ascii = true;
    for (char c : stream) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && stream.size() <= Signalling::AckBuffer::kMaxHeldChars) {
        check(inPieces == atOnce);
        check(cut.text() == whole.text());
    }
    return 0;
}
