// The signalling format between the client and a VoIP server: the request texts the
// client sends (Invite, Ping, Bye, DTMF), their encrypted hex wire form, the receive
// buffer that cuts the server's plain-text acks at "\r\n\r\n", and what each ack means.
//
// Threads: plain functions and a value type; the call manager uses them on the main thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace Signalling {

inline constexpr const char* kPing = "Method: Ping\r\n\r\n";
inline constexpr const char* kBye = "Method: Bye\r\n\r\n";

// MD5 text of prefix + password + suffix (the build's digest prefix and suffix).
QString pinDigest(const QString& password);
// The nine Invite lines in their fixed order; values are inserted as they are.
QString buildInvite(const QString& display, const QString& from, const QString& pin,
                    const QString& to);
// Whether `key` is one a phone's keypad sends: "0"-"9", "*" or "#".
constexpr bool isDtmfKey(char key) {
    return (key >= '0' && key <= '9') || key == '*' || key == '#';
}
// The DTMF request for one key (isDtmfKey).
QString buildDtmf(char key);
// The request encrypted under the command key, as the hex text written to the
// connection; empty when the text cannot be encrypted.
QByteArray encodeRequest(const QString& text);

// The receive buffer (`m_tcpPastePacket`): holds received text not yet cut into acks.
class AckBuffer {
  public:
    // Far more than any ack: text held beyond this without an end mark is garbage.
    static constexpr qsizetype kMaxHeldChars = 64 * 1024;

    // Appends one read's bytes and returns the complete acks, in order, each ending in
    // "\r\n\r\n". Bytes that are no valid UTF-8 are dropped as a whole and the buffer
    // keeps what it held. Unterminated text longer than kMaxHeldChars is dropped.
    QStringList append(const QByteArray& bytes);
    void clear() { m_text.clear(); }
    const QString& text() const { return m_text; }

  private:
    QString m_text;
};

// What an ack asks for.
struct AckAction {
    enum class Kind { Ignore, Accepted, Ringing, Established, Refused, Cleared };
    Kind kind = Kind::Ignore;
    int status = 0;
    int port = 0;       // Accepted: the "Port:" value (0 when absent or no number)
    QString errorCode;  // Refused: "ErrorCode"
    QString errorMsg;   // Refused: "ErrorMsg"
    QString reason;     // Cleared: the reason text
};

// The status is the integer value of the ack's first three characters.
AckAction parseAck(const QString& ack);

// The integer a text begins with, by the C library's atoi rules (leading white space, an
// optional sign, decimal digits; 0 when there are none), held to the int range instead of
// overflowing.
int leadingInt(const QString& text);

}  // namespace Signalling
