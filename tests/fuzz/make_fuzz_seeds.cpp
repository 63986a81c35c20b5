// Writes the seed corpus of every fuzz target: FOLDER/<target>/<n>, a few well-formed
// inputs each, made with the project's own encoders so that they match the build's
// keys and formats.
//   make_fuzz_seeds FOLDER
#include <QDir>
#include <QFile>
#include <QList>
#include <cstdio>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "CallLogArchive.h"
#include "CallRecord.h"
#include "MediaPacket.h"
#include "PreferencesStore.h"
#include "Public.h"
#include "Signalling.h"

namespace {

// main sets this before its first seed() call, since seed() builds every path from it.
QString g_root;

// The number of files already in the target's folder becomes the next file name, so the first call
// writes seed0 and the second seed1. A literal passed as bytes ends at its first NUL; inputs with
// zero bytes go through bytesOf().
void seed(const char* target, const QByteArray& bytes) {
    const QString dir = g_root + "/" + target;
    QDir().mkpath(dir);
    const int n = int(QDir(dir).entryList(QDir::Files).size());
    QFile f(QString("%1/seed%2").arg(dir).arg(n));
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QByteArray bytesOf(std::initializer_list<int> values) {
    QByteArray b;
    for (int v : values) b.append(char(v));
    return b;
}

// The previous payload is byte for byte what the call for seq - 1 makes as its own payload (for
// seq 8 both start at 7), so a frame rebuilt from redundancy equals the lost one.
QByteArray mediaPacket(std::uint32_t seq, bool redundancy) {
    std::uint8_t payload[kPayloadSize], previous[kPayloadSize], out[kRedundantPacketSize];
    for (int i = 0; i < kPayloadSize; ++i) {
        payload[i] = std::uint8_t(seq + i);
        previous[i] = std::uint8_t(seq - 1 + i);
    }
    const int n = buildMediaPacket(out, seq, payload, previous, redundancy);
    return QByteArray(reinterpret_cast<const char*>(out), n);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    // Deletes everything under FOLDER, which also makes the numbering in seed() start at 0 again
    // on each run.
    QDir(g_root).removeRecursively();
    QDir().mkpath(g_root);

    const QString invite = Signalling::buildInvite(
        "anonymous", "alice_test", Signalling::pinDigest("secret1"), "008613912345678");
    const QByteArray inviteWire = Signalling::encodeRequest(invite);
    const QByteArray pingWire = Signalling::encodeRequest(Signalling::kPing);

    // Texts and tags: [start index][start tag length][end tag length][name length].
    seed("fuzz_common_sections", bytesOf({0, 5, 6, 5}) + "<cmd>" + "</cmd>" +
                                     "Port:" + "<cmd>1</cmd><msg>ok</msg>\r\nPort: 4000\r\n");
    // The length bytes must follow the literals: 1, 1 and 4 for "[", "]" and "Pin:".
    seed("fuzz_common_sections", bytesOf({3, 1, 1, 4}) + "[" + "]" + "Pin:" + "ab[c]Pin: x\r\n");
    seed("fuzz_common_teadecrypt", inviteWire);
    seed("fuzz_common_teadecrypt", pingWire);
    seed("fuzz_common_teadecrypt", "Method: Ping\r\n\r\n");

    seed("fuzz_state_calllog", CallLogArchive::encode({CallRecord("13912345678", "2026-12-18"),
                                                       CallRecord("5007", "2026-12-17")}));
    seed("fuzz_state_calllog", CallLogArchive::encode({}));
    // The byte order mark stands in a literal of its own because a hex escape takes in all hex
    // digits after it, and "BEGIN" starts with two. The card also has a soft line break in FN and
    // a folded TEL line.
    seed("fuzz_state_vcard",
         "\xEF\xBB\xBF"
         "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:"
         "=E5=BC=A0;=E4=B8=89;;;\r\nFN;ENCODING=QUOTED-PRINTABLE:A=\r\nB\r\nTEL;CELL;PREF:139 1234"
         "\r\n 5678\r\nitem1.EMAIL;TYPE=\"work,pref\":a@b.c\r\nEND:VCARD\r\n");
    // Bare LF line ends, escaped separators, and a second card with raw GB2312 bytes and no END
    // line.
    seed("fuzz_state_vcard",
         "BEGIN:VCARD\nVERSION:4.0\nFN:Doe\\, J\\;r\nN:Doe;J;;;\nTEL;VALUE=uri;TYPE=cell:tel:+1-555"
         "\nEND:VCARD\nBEGIN:VCARD\nFN;CHARSET=GB2312:\xD5\xC5\n");
    {
        const QString path = g_root + "/prefs-tmp/preferences.json";
        {
            // Nothing here calls flush(), so the store has to be destroyed before the file is read
            // below.
            PreferencesStore store(path);
            store.setString("userName", "alice_test");
            store.setBool("rememberPwd", true);
            store.setInt64("showMe", 1);
            store.setString("dialTips", "拨打国内电话请直接输入号码");
        }
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) seed("fuzz_state_preferences", f.readAll());
        QDir(g_root + "/prefs-tmp").removeRecursively();
        seed("fuzz_state_preferences", "{}");
    }

    for (const char* number : {"13912345678", "+86 139-1234-5678", "5007", "008613912345678",
                               "(010) 8888 1234", "０１０８８８８", "12a45", "0001"})
        seed("fuzz_common_phone", number);

    // The leading 7 seeds the target's read sizes: its first read is 45 bytes, which is the whole
    // 104 and 103 acks (29 + 15) and the first digit of 102.
    seed("fuzz_call_acks", bytesOf({7}) +
                               "104 Accepted\r\nPort: 40000\r\n\r\n103 Ringing\r\n\r\n"
                               "102 Established\r\n\r\n100 Pong\r\nPings: 1\r\n\r\n"
                               "110 Call Cleared\r\n\r\n");
    // The message is not ASCII, so the target checks each ack but skips comparing the cut stream
    // with the whole one.
    seed("fuzz_call_acks",
         bytesOf({200}) + "105 Call Failed\r\nErrorCode: 423\r\nErrorMsg: 号码有误\r\n\r\n");
    seed("fuzz_call_request", inviteWire);
    seed("fuzz_call_request", invite.toUtf8());
    seed("fuzz_call_request", pingWire);

    seed("fuzz_service_login",
         R"({"cmd":0,"content":"登录成功","userid":"7","token":"abc","shield":{"showhidden":0,)"
         R"("showdomain":1,"dialtips":"tips","authmethod":"sms","displayprice":"5元/月"},)"
         R"("display":{"bindphone":"13912345678","opendisplay":1,"continue":1},)"
         R"("server":[{"ip":"0a1b","port":2013}],"giveAppraise":"0"})");
    seed("fuzz_service_login", R"({"cmd":1,"content":"账号或密码错误"})");
    // One seed for each case of the target's switch on data[0] % 10; the second byte 0 selects
    // status 200. A new case there needs a higher bound here.
    for (int request = 0; request < 10; ++request) {
        seed("fuzz_service_replies",
             bytesOf({request, 0}) + R"({"cmd":0,"content":"ok","basicmoney":"4.90"})");
    }
    // Status index 3 is 888, here on the balance request.
    seed("fuzz_service_replies", bytesOf({3, 3}) + "token rejected");
    // 0x80 does two things: 128 % 6 = 2 selects status 304, and the high bit adds the
    // Last-Modified header, for the cached request.
    seed("fuzz_service_replies", bytesOf({8, 0x80}) + R"({"cmd":0,"content":"ok"})");
    seed("fuzz_service_http", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    seed("fuzz_service_http",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;x=1\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n");
    seed("fuzz_service_http", "HTTP/1.0 304 Not Modified\r\nLast-Modified: x\r\n\r\n");
    // With neither a length nor chunks, the body runs until the connection closes.
    seed("fuzz_service_http", "HTTP/1.0 200 OK\r\n\r\nto the end");

    // Media: [flags] then operations (0: datagram [length][bytes], 3: read, 5: a second
    // later, 6: depth, 7: ring time).
    {
        QByteArray ops = bytesOf({1});
        for (std::uint32_t seq = 1; seq < 30; ++seq) {
            if (seq == 7) continue;  // lost: rebuilt from the next one's redundancy
            const QByteArray p = mediaPacket(seq, true);
            // The target takes the length byte modulo 64, so it matches the packet only while
            // packets stay under 64 bytes.
            ops += bytesOf({0, int(p.size())}) + p;
            // Reads start at 11, so ten numbers have gone by before the first playout.
            if (seq > 10) ops += bytesOf({3});
        }
        ops += bytesOf({5, 3, 6, 3});
        seed("fuzz_CoreMac_media", ops);
        // Redundancy off and numbers falling from 100 to 91, with a read after each packet; the
        // target checks the order of numbers only with redundancy on.
        QByteArray plain = bytesOf({0});
        for (std::uint32_t seq = 100; seq > 90; --seq) {
            const QByteArray p = mediaPacket(seq, false);
            plain += bytesOf({1, int(p.size())}) + p + bytesOf({4});
        }
        seed("fuzz_CoreMac_media", plain);
    }

    // Framer: [read-size seed][splice flag] then the stream.
    seed("fuzz_testservice_framer", bytesOf({9, 0}) + inviteWire + pingWire);
    // With the splice flag set, the target collects the letters as the method, "GETHTTPDTMF",
    // before it overwrites the hex digits in the noise, then appends the encrypted request itself.
    seed("fuzz_testservice_framer", bytesOf({3, 1}) + "GET / HTTP/1.1\r\n\r\nDTMF");
    // "00ff" is hex too, so it runs straight into the request after it, while "zz" separates the
    // two requests.
    seed("fuzz_testservice_framer", bytesOf({1, 0}) + "00ff" + pingWire + "zz" + pingWire);
    seed("fuzz_testservice_form", "udid=x&imei=y&user=alice_test&upass=c2VjcmV0MQ==&getinfo=1");
    seed("fuzz_testservice_form", "/user/checkuser.php?user=a&stemp=1.5&pwd=ff#frag");
    // The first field has no "=", so its value is empty, and the later a=2 must not replace it.
    seed("fuzz_testservice_form", "a&&=b&a=2");
    return 0;
}
