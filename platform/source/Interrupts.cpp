#include "Interrupts.h"

#include <atomic>
#include <csignal>

namespace KivaPlatform {
namespace {

std::atomic<int> gCaught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set from a signal handler");

void onInterrupt(int signal)
{
    gCaught = signal;
}

} // namespace

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int caughtInterrupt()
{
    return gCaught;
}

} // namespace KivaPlatform
