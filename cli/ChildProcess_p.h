#pragma once

class QProcess;

// Inside ChildProcess only: the system's part of ChildProcess::signal(), called by it alone once
// the child's start is confirmed with a process id above 0 (never call it from anywhere else).
namespace ChildProcess {

// The request to stop: SIGTERM; on Windows the worker's stop event, or a close request.
void requestStop(QProcess* process);

} // namespace ChildProcess
