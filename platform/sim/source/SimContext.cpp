/*
 * Supplies the simulator's time and the last good description. Time is the system clock plus all
 * skipped pauses, so on the simulated clock sleepFor makes ejections due without waiting.
 * current() settles due ejections, then reloads the file if it changed; it returns a reference to
 * the cached description, whose content a later call may replace.
 */
#include "SimContext.h"

#include <thread>

namespace KivaPlatform::Sim {

SimContext::SimContext(SimStateStore store, SimClock clock, SimDescription description, QByteArray bytes)
    : mStore(std::move(store))
    , mClock(clock)
    , mDescription(std::move(description))
    , mBytes(std::move(bytes))
{
}

std::int64_t SimContext::nowMs() const
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + mSkippedMs.load();
}

void SimContext::sleepFor(std::chrono::milliseconds duration)
{
    if (mClock == SimClock::Real)
        std::this_thread::sleep_for(duration);
    else
        mSkippedMs += duration.count();
}

const SimDescription& SimContext::current()
{
    std::string error;
    const std::int64_t now = nowMs();
    for (const SimDrive& drive : mDescription.drives) {
        if (drive.ejectDueMs && *drive.ejectDueMs <= now) {
            mStore.settleEjections(now, error);
            break;
        }
    }
    const std::uint64_t counter = mStore.changeCounter();
    const auto checked = std::chrono::steady_clock::now();
    // A change through a store moves the counter and is seen at once. A hand edit does not, so the
    // file is also looked at again once a millisecond has passed.
    if (counter == mCheckedCounter && checked - mCheckedAt < std::chrono::milliseconds(1))
        return mDescription;
    mCheckedCounter = counter;
    mCheckedAt = checked;
    QByteArray bytes;
    // Bytes read under the same stamp share their data with the last ones: no need to compare them.
    if (mStore.loadBytes(bytes, error) && bytes.constData() != mBytes.constData() && bytes != mBytes) {
        SimDescription description;
        if (fromJson(bytes, description, error)) { // a damaged file leaves the last good description
            mDescription = std::move(description);
            mBytes = std::move(bytes);
            ++mRevision;
            // Another process may have started an ejection that is due already.
            for (const SimDrive& drive : mDescription.drives) {
                if (drive.ejectDueMs && *drive.ejectDueMs <= now) {
                    // The description just loaded predates the settling, so current() runs again
                    // to fetch the result.
                    if (mStore.settleEjections(now, error))
                        return current();
                    break;
                }
            }
        }
    }
    return mDescription;
}

} // namespace KivaPlatform::Sim
