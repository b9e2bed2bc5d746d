#pragma once

class QProcess;

// The child processes of orvelcert (batch workers, deploy hooks) are signalled and dropped only
// here. Qt 5 can report a child that the system never started (fork failed under a process or
// open-files limit) as running with the id -1, and kill() with 0 or -1 reaches the whole group or
// every process of the user (of the system, for root).
namespace ChildProcess {

// Before a child that is orvelcert itself (a batch worker) is started: the way to ask it to stop
// between its steps. Elsewhere than on Windows that is SIGTERM and nothing is needed; on Windows,
// where a console program gets no signal, an event of its own that the child watches.
void prepareStopRequest(QProcess* process);

// Kills the child (kill), or asks it to stop (SIGTERM; on Windows the event of a worker, and a
// close request, which reaches a windowed program only, for anything else): false, and nothing
// sent, unless the system confirmed its start with a process id above 0.
bool signal(QProcess* process, bool kill);

// A process the system never started: never signalled, never destroyed (Qt's destructor would
// kill() its id), kept quiet until the program ends.
void abandon(QProcess* process);

} // namespace ChildProcess
