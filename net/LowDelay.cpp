#include "net/LowDelay.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <vector>

namespace LowDelay {
namespace {

bool peerPortIs(int fd, quint16 port)
{
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer {};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port) == port;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port) == port;
    return false;
}

bool noDelay(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// Calls use with each connected TCP socket of the process whose peer's port is port. The
// descriptors are listed by the system where it can (Linux), else the usual range is tried.
void forEachConnectionTo(quint16 port, const std::function<void(int)>& use)
{
    std::vector<int> fds;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0')
                fds.push_back(static_cast<int>(fd));
        }
        ::closedir(dir);
    }
    if (fds.empty()) {
        for (int fd = 0; fd < 1024; ++fd)
            fds.push_back(fd);
    }
    const int saved = errno;
    for (const int fd : fds) {
        if (peerPortIs(fd, port))
            use(fd);
    }
    errno = saved;
}

} // namespace

int applyToConnectionsTo(quint16 port)
{
    int changed = 0;
    forEachConnectionTo(port, [&changed](int fd) {
        const int on = 1;
        // Setting it also sends at once whatever Nagle's algorithm was holding back.
        if (!noDelay(fd) && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++changed;
    });
    return changed;
}

bool isAppliedToConnectionTo(quint16 port)
{
    bool applied = false;
    forEachConnectionTo(port, [&applied](int fd) { applied = applied || noDelay(fd); });
    return applied;
}

} // namespace LowDelay
