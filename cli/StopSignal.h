#pragma once

// Ctrl+C, termination requests and a closed terminal for the command line: once installed, SIGINT,
// SIGTERM and SIGHUP no
// longer end the process in the middle of a step; they only raise a flag that the command
// looks at between steps (and while it waits for the network).
class StopSignal
{
public:
    StopSignal() = delete;

    static void install();
    static bool requested();
    // The signal that was caught, 0 if none.
    static int signalNumber();
};
