// Hands a stop asked for by a signal (SIGINT, SIGTERM, SIGHUP, once KivaPlatform::catchInterrupts
// turned them into a flag) on to work that runs under an event loop.
#pragma once

#include <QTimer>

#include <functional>

namespace KivaTools {

// While it lives, calls stop once such a signal has arrived: at once when one came before, and
// from the event loop after.
class StopOnInterrupt
{
public:
    explicit StopOnInterrupt(std::function<void()> stop);
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    void check() const;

    std::function<void()> mStop;
    QTimer mTimer;
};

} // namespace KivaTools
