#include "cli/StopSignal.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t caught = 0;

extern "C" void onStopSignal(int sig)
{
    caught = sig;
}

} // namespace

void StopSignal::install()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
#ifdef SIGHUP
    // A closed terminal: stopped the same way, never in the middle of a step.
    std::signal(SIGHUP, onStopSignal);
#endif
}

bool StopSignal::requested()
{
    return caught != 0;
}

int StopSignal::signalNumber()
{
    return caught;
}
