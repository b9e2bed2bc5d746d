// Windows twin of ClosedPlatformHost.cpp (Winsock): before any test runs, the platform host of
// reports, help links and downloads is a local port of this process that refuses connections.

#include "net/Reports.h"

#include <QCoreApplication>

#include <winsock2.h>

namespace {

// Bound, never listening; the socket stays open for the life of the process.
int boundClosedPort()
{
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return -1;
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::closesocket(s);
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
