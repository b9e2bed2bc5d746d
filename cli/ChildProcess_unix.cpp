#include "cli/ChildProcess.h"
#include "cli/ChildProcess_p.h"

#include <QProcess>

namespace ChildProcess {

void prepareStopRequest(QProcess*)
{
    // SIGTERM needs nothing.
}

void requestStop(QProcess* process)
{
    process->terminate(); // SIGTERM
}

} // namespace ChildProcess
