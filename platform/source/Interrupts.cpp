#include "Interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <iterator>

#include <pthread.h>
#include <unistd.h>

namespace KivaPlatform {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> gCaught{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is set from a signal handler");

void onInterrupt(int signal)
{
    gCaught = signal;
}

// The file removed on an interrupt. The texts are written only while the state is Idle; the
// handler reads them only after taking the state from Armed to Removing, so any thread may run it.
enum State { Idle, Armed, Removing };
std::atomic<int> gRemovalState{Idle};
char gRemovalPath[4096];
char gRemovalMessage[4096];
std::size_t gRemovalMessageLength = 0;
int gRemovalExitCode = 0;
struct sigaction gEarlierActions[std::size(kSignals)];

int signalIndex(int signal)
{
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] == signal)
            return static_cast<int>(i);
    }
    return -1;
}

// Only async-signal-safe calls from here on.
void onRemovingInterrupt(int signal)
{
    int armed = Armed;
    if (gRemovalState.compare_exchange_strong(armed, Removing)) {
        ::unlink(gRemovalPath);
        for (std::size_t done = 0; done < gRemovalMessageLength;) {
            const ssize_t put = ::write(STDERR_FILENO, gRemovalMessage + done, gRemovalMessageLength - done);
            if (put <= 0)
                break;
            done += static_cast<std::size_t>(put);
        }
        ::_exit(gRemovalExitCode);
    }
    if (armed == Removing)
        return; // another thread is ending the process
    // Disarmed while this signal was on its way: it gets the earlier handling once this returns.
    const int index = signalIndex(signal);
    if (index >= 0)
        ::sigaction(signal, &gEarlierActions[index], nullptr);
    ::raise(signal);
}

bool copyText(char (&to)[4096], const char* from)
{
    const std::size_t length = std::strlen(from);
    if (length >= sizeof to)
        return false;
    std::memcpy(to, from, length + 1);
    return true;
}

} // namespace

void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kSignals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&stops, signal);
    }
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

int caughtInterrupt()
{
    return gCaught;
}

bool removeOnInterrupt(const char* path, const char* message, int exitCode)
{
    keepOnInterrupt();
    if (!copyText(gRemovalPath, path) || !copyText(gRemovalMessage, message))
        return false;
    gRemovalMessageLength = std::strlen(gRemovalMessage);
    gRemovalExitCode = exitCode;
    struct sigaction action = {};
    action.sa_handler = onRemovingInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gEarlierActions[i]);
    gRemovalState = Armed;
    return true;
}

void keepOnInterrupt()
{
    int armed = Armed;
    if (!gRemovalState.compare_exchange_strong(armed, Idle)) {
        if (armed == Idle)
            return;
        for (;;)
            ::pause(); // the handler ends the process
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gEarlierActions[i], nullptr);
}

} // namespace KivaPlatform
