// A loopback port that nothing listens on, for tests of connections that cannot be made.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace testsupport {

// A loopback port just taken and given back (9, the discard port, if none could be taken).
inline int closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 9;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace testsupport
