#pragma once

#include <QtGlobal>

// Qt's HTTP layer writes a request's headers and its body one after the other; with Nagle's
// algorithm on, the body then waits for the server's (delayed) acknowledgement of the headers,
// 40 ms on Linux. Qt offers no way to reach the socket of a request, so the option is set on the
// process's own connections by their peer's port.
namespace LowDelay {

// Sets TCP_NODELAY on every connected TCP socket of this process whose peer listens on port;
// returns how many sockets were changed (0 where the system gives no way to find them).
int applyToConnectionsTo(quint16 port);

// Whether the connected TCP socket of this process to port has TCP_NODELAY set (tests).
bool isAppliedToConnectionTo(quint16 port);

} // namespace LowDelay
