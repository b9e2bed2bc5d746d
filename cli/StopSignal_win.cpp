#include "cli/StopSignal.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> caught {0};
// Set by the parent orvelcert to ask this one (a batch worker) to stop; nullptr otherwise.
HANDLE stopEvent = nullptr;

// A console that is closed, a log-off or a shut-down ends the process as soon as the handler
// returns (and after about 5 s in any case). The handler holds it for this long, so that the
// command reaches its next stopping point and returns from main with 130, which ends the process
// (and this thread with it) after whatever the step was writing is whole.
constexpr DWORD kEndingWaitMs = 4000;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        caught = SIGINT;
        return TRUE;
    case CTRL_BREAK_EVENT:
        caught = SIGBREAK;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        caught = SIGTERM;
        Sleep(kEndingWaitMs);
        // Still in a step that takes longer (the system would end the process any moment now):
        // ended here, with the status of a stop. Files are placed whole (written under another
        // name, then renamed) or not at all, so nothing is left half-written under its name.
        TerminateProcess(GetCurrentProcess(), 130);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void StopSignal::install()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    // A worker of a batch: the parent's event, opened to be waited on only (it cannot set it).
    char name[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA(kStopEventVariable, name, MAX_PATH);
    if (length > 0 && length < MAX_PATH)
        stopEvent = OpenEventA(SYNCHRONIZE, FALSE, name);
    // Not passed on to anything this process starts.
    SetEnvironmentVariableA(kStopEventVariable, nullptr);
}

bool StopSignal::requested()
{
    if (caught != 0)
        return true;
    if (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
        caught = SIGTERM;
        return true;
    }
    return false;
}

int StopSignal::signalNumber()
{
    return caught;
}
