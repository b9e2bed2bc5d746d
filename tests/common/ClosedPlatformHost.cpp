// Linked into every test program: before any test runs, the platform host of reports, help
// links and downloads is a local port that refuses connections, so no test reaches the host
// the build is configured for, whatever listens there. A test that talks to a platform points
// the host at its own simulator (Reports::setPlatformHost).

#include "net/Reports.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port of this process's own: bound, never listening, so a connection to it is refused at
// once. The socket stays open for the life of the process, so nobody else gets the port.
int boundClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    return ntohs(addr.sin_port);
}

void pointPlatformAtClosedPort()
{
    static const int port = boundClosedPort();
    if (port <= 0)
        qFatal("no local port for the tests' platform host");
    Reports::setPlatformHost(QStringLiteral("127.0.0.1:%1").arg(port));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(pointPlatformAtClosedPort)
