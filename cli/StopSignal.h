#pragma once

// Ctrl+C, termination requests and a closed terminal for the command line: once installed, they
// no longer end the process in the middle of a step; they only raise a flag that the command
// looks at between steps (and while it waits for the network).
//
// Elsewhere than on Windows: SIGINT, SIGTERM and SIGHUP. On Windows: the console's Ctrl+C,
// Ctrl+Break, its closing, the user's log-off and the system's shut-down; and, for a child of
// orvelcert (a batch worker), the event its parent names in kStopEventVariable, which the parent
// sets to ask it to stop, as it sends SIGTERM elsewhere (a console program gets no signal).
class StopSignal
{
public:
    StopSignal() = delete;

    static void install();
    static bool requested();
    // The signal that was caught, 0 if none (on Windows the nearest: SIGINT for Ctrl+C, SIGBREAK
    // for Ctrl+Break, SIGTERM for the rest).
    static int signalNumber();

    // Windows: the environment variable that names a child's stop event.
    static constexpr char kStopEventVariable[] = "ORVELCERT_STOP_EVENT";
};
