#include "cli/ChildProcess.h"
#include "cli/ChildProcess_p.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <vector>

namespace ChildProcess {

bool signal(QProcess* process, bool kill)
{
    // Running: the system confirmed the start (Starting until then). Qt 5 can report a child
    // that was never made as running with the id -1, and kill(-1, ...) reaches every process
    // of the user (of the system, for root).
    if (process->state() != QProcess::Running || process->processId() <= 0)
        return false;
    if (kill)
        process->kill();
    else
        requestStop(process);
    return true;
}

void abandon(QProcess* process)
{
    process->disconnect();
    // Its notifiers may watch descriptors that are not its own: none of them is looked at again.
    for (QSocketNotifier* notifier : process->findChildren<QSocketNotifier*>())
        notifier->setEnabled(false);
    for (QTimer* timer : process->findChildren<QTimer*>())
        timer->stop();
    process->setParent(nullptr);
    static auto* abandoned = new std::vector<QProcess*>;
    abandoned->push_back(process);
}

} // namespace ChildProcess
