#pragma once

class QProcess;

// The child processes of orvelcert (batch workers, deploy hooks) are signalled and dropped only
// here. Qt 5 can report a child that the system never started (fork failed under a process or
// open-files limit) as running with the id -1, and kill() with 0 or -1 reaches the whole group or
// every process of the user (of the system, for root).
namespace ChildProcess {

// SIGKILL (kill) or SIGTERM to the child: false, and nothing sent, unless the system confirmed its
// start with a process id above 0.
bool signal(QProcess* process, bool kill);

// A process the system never started: never signalled, never destroyed (Qt's destructor would
// kill() its id), kept quiet until the program ends.
void abandon(QProcess* process);

} // namespace ChildProcess
