/*
 * Polls the caught signal every 50 ms and once on construction; stop is called again at each tick
 * while the signal stands, so it must bear repetition.
 */
#include "StopOnInterrupt.h"

#include "Interrupts.h"

#include <utility>

namespace KivaTools {

StopOnInterrupt::StopOnInterrupt(std::function<void()> stop) : mStop(std::move(stop))
{
    QObject::connect(&mTimer, &QTimer::timeout, &mTimer, [this] { check(); });
    mTimer.start(50);
    check();
}

void StopOnInterrupt::check() const
{
    if (KivaPlatform::caughtInterrupt() != 0)
        mStop();
}

} // namespace KivaTools
