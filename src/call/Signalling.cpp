/*
 * Turns call requests into wire bytes and the server's byte stream back into actions. Outgoing, a
 * builder makes plain text with CRLF line ends and encodeRequest encrypts it. Incoming,
 * AckBuffer::append cuts the reads into whole acks and parseAck maps each one to an AckAction. The
 * buffer is the state kept between calls, so reads must reach it in the order they arrived.
 */
#include "Signalling.h"

#include <BuildConfig.h>
#include <Public.h>

#include <QCoreApplication>
#include <QStringDecoder>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Signalling {

QString pinDigest(const QString& password) {
    return Public::MD5Str(QString::fromUtf8(BuildConfig::kPinPrefix) + password +
                          QString::fromUtf8(BuildConfig::kPinSuffix));
}

QString buildInvite(const QString& display, const QString& from, const QString& pin,
                    const QString& to) {
    QString text;
    text.reserve(320);
    text += QStringLiteral("Method: Invite\r\n");
    text += QStringLiteral("Version: 1\r\n");
    text += QStringLiteral("Channel: %1\r\n").arg(0);
    // The values are joined with + and not filled in through arg(), so a display name containing
    // "%1" stays literal text.
    text += QStringLiteral("Display: ") + display + QStringLiteral("\r\n");
    text += QStringLiteral("From: ") + from + QStringLiteral("\r\n");
    text += QStringLiteral("Pin: ") + pin + QStringLiteral("\r\n");
    text += QStringLiteral("To: ") + to + QStringLiteral("\r\n");
    text += QStringLiteral("Brand: veltocmac\r\n");
    // The second CRLF makes the blank line that ends the request.
    text += QStringLiteral("Lans: zh-cn\r\n\r\n");
    return text;
}

QString buildDtmf(char key) {
    char buf[64];
    // One key gives 24 characters plus the terminating zero, well inside the 64 bytes.
    std::snprintf(buf, sizeof buf, "Method: DTMF\r\nNum: %c\r\n\r\n", key);
    return QString::fromLatin1(buf);
}

QByteArray encodeRequest(const QString& text) {
    return Public::teaEncryptPhoneNumberAndKey(text, QString::fromUtf8(BuildConfig::kCommandKey))
        .toLatin1();
}

QStringList AckBuffer::append(const QByteArray& bytes) {
    QStringList acks;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts lazily, when its result becomes a QString. hasError() tells something only
    // after that, so chunk must not be declared auto.
    const QString chunk = decoder.decode(bytes);
    if (decoder.hasError()) return acks;
    static const QString kEnd = QStringLiteral("\r\n\r\n");
    // The held text has no end mark of its own: only the new text can complete one, so
    // the first search starts just before it instead of rescanning the whole buffer.
    qsizetype from = std::max<qsizetype>(0, m_text.size() - (kEnd.size() - 1));
    m_text += chunk;
    // One read can finish several acks. After a cut the rest has not been searched yet, so later
    // rounds start at 0. With "102\r\n\r" held (6 characters), from is 3; a read of
    // "\n103\r\n\r\n" then yields two acks and leaves the buffer empty.
    for (qsizetype end; (end = m_text.indexOf(kEnd, from)) >= 0; from = 0) {
        const QString ack = m_text.left(end + kEnd.size());
        m_text.remove(0, end + kEnd.size());
        if (!ack.isEmpty()) acks.append(ack);
    }
    // A peer that never ends its ack must not grow the buffer without bound.
    if (m_text.size() > kMaxHeldChars) m_text.clear();
    return acks;
}

int leadingInt(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // strtoll saturates at the long long limits and the clamp then narrows to int, so
    // "99999999999" gives 2147483647 and not a wrapped value.
    const long long v = std::strtoll(bytes.constData(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

AckAction parseAck(const QString& ack) {
    AckAction a;
    if (ack.isEmpty()) return a;
    // "104 OK" gives 104. Text that does not begin with a number gives 0, which matches no case.
    a.status = leadingInt(ack.left(3));
    switch (a.status) {
        case 102:
            a.kind = AckAction::Kind::Established;
            break;
        case 103:
            a.kind = AckAction::Kind::Ringing;
            break;
        case 104:
            a.kind = AckAction::Kind::Accepted;
            a.port = leadingInt(Public::GetParamValue(ack, QStringLiteral("Port:")));
            break;
        case 105:
        case 109:
            a.kind = AckAction::Kind::Refused;
            a.errorCode = QStringLiteral("424");
            a.errorMsg = QCoreApplication::translate("Signalling", "服务器内部呼叫错误");
            break;
        case 106:
            a.kind = AckAction::Kind::Refused;
            a.errorCode = QStringLiteral("422");
            a.errorMsg = QCoreApplication::translate("Signalling", "您的话费不足本次通,请及时充值");
            break;
        case 107:
            a.kind = AckAction::Kind::Refused;
            a.errorCode = QStringLiteral("421");
            a.errorMsg = QCoreApplication::translate("Signalling", "您的话费已不多,请及时充值");
            break;
        case 108:
            a.kind = AckAction::Kind::Refused;
            a.errorCode = QStringLiteral("423");
            a.errorMsg = QCoreApplication::translate("Signalling", "您呼叫的号码有误,请检查后再拔");
            break;
        case 110:
            a.kind = AckAction::Kind::Cleared;
            a.reason = QCoreApplication::translate("Signalling", "通话结束");
            break;
        case 111:
            a.kind = AckAction::Kind::Cleared;
            a.reason = QCoreApplication::translate("Signalling", "服务器维护中,请稍候再拔");
            break;
        // An unlisted status keeps Kind::Ignore, while a.status still carries its number to the
        // caller.
        default:
            break;
    }
    return a;
}

}  // namespace Signalling
