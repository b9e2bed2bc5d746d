// Windows twin of LowDelay.cpp.
#include "net/LowDelay.h"

namespace LowDelay {

// A process's sockets cannot be walked through here: nothing is changed.
int applyToConnectionsTo(quint16)
{
    return 0;
}

bool isAppliedToConnectionTo(quint16)
{
    return false;
}

} // namespace LowDelay
