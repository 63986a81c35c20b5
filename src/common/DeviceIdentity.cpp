// Host-name resolution, the hardware address of "en0", the machine's identifier and
// the user-agent text.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <QFile>
#include <cstring>

#include "BuildConfig.h"
#include "Log.h"
#include "Public.h"

namespace Public {

namespace {

constexpr const char* kInterfaceName = "en0";
constexpr const char* kMachineIdPath = "/etc/machine-id";
// Keeps the identifier apart from every other digest of the same machine id.
constexpr const char* kDeviceIdContext = "netphone:";
// Longest machine id read; a valid one has 32 characters.
constexpr qint64 kMaxMachineIdBytes = 256;

bool isDigitsAndDots(const char* host) {
    for (const char* p = host; *p != '\0'; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    }
    return true;
}

}  // namespace

QString GetHostAddress(const char* host) {
    if (host == nullptr || *host == '\0') return QStringLiteral("");
    if (isDigitsAndDots(host)) return QString::fromUtf8(host);

    addrinfo hints{};
    // IPv4 only, since the text below is built from exactly four address bytes.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return QStringLiteral("0.0.0.0");
    }
    QString text = QStringLiteral("0.0.0.0");
    for (const addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        const auto* b = reinterpret_cast<const unsigned char*>(&sin->sin_addr.s_addr);
        text = QString::asprintf("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        break;
    }
    freeaddrinfo(result);
    return text;
}

std::optional<QString> macAddress() {
    if (if_nametoindex(kInterfaceName) == 0) {
        diagLogf("macAddress: no interface %s", kInterfaceName);
        return std::nullopt;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        diagLog("macAddress: reading the interface list failed");
        return std::nullopt;
    }
    std::optional<QString> text;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // The list holds an entry per address, so one interface can appear several times; the
        // hardware address is in its AF_PACKET entry. An entry without an address has a null
        // ifa_addr.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_PACKET) continue;
        if (ifa->ifa_name == nullptr || std::strcmp(ifa->ifa_name, kInterfaceName) != 0) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        // A hardware address of another length leaves text without a value, which the check after
        // the loop logs.
        if (ll->sll_halen != 6) break;
        const unsigned char* a = ll->sll_addr;
        text =
            QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5])
                .toUpper();
        break;
    }
    freeifaddrs(list);
    if (!text) diagLogf("macAddress: interface %s has no link-level address", kInterfaceName);
    return text;
}

std::optional<QString> deviceIdentifierFromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Trimming makes a file with and without a final newline give the same digest.
    const QByteArray id = file.read(kMaxMachineIdBytes).trimmed();
    if (id.isEmpty() || id.contains('\0')) return std::nullopt;
    // The prefix is part of the hashed text, so changing it changes the identifier a machine gets.
    return MD5Str(QString::fromLatin1(kDeviceIdContext) + QString::fromUtf8(id));
}

std::optional<QString> deviceIdentifier() {
    return deviceIdentifierFromFile(QString::fromLatin1(kMachineIdPath));
}

QString UserAgentString(const QString& shortVersion) {
    // A missing version reads as the platform's text for an absent value.
    const QString version = shortVersion.isNull() ? QStringLiteral("(null)") : shortVersion;
    // The three-text arg fills the places in one pass, so a "%3" inside the version would stay as
    // it is. Version "1.2" gives "Version/1.2; Channels/0".
    return QStringLiteral(
               "Mozilla/5.0 (%1; OS/OSX; Version/%2; Channels/%3; Category/0; zh-cn; "
               "Brand/daroduzo; Branchs Mac; Ispb/UNPB;)")
        .arg(QStringLiteral("iPhone"), version, QString::number(0));
}

QString UserAgentString() {
    return UserAgentString(QString::fromUtf8(BuildConfig::kVersion));
}

}  // namespace Public
