// What the parts of the simulator backend share: the state directory, the lock that makes the
// backend thread-safe, the clock and the description as last read.
#pragma once

#include "SimBackend.h"
#include "SimDescription.h"
#include "SimStateStore.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <mutex>

namespace KivaPlatform::Sim {

class SimContext
{
public:
    SimContext(SimStateStore store, SimClock clock, SimDescription description, QByteArray bytes);

    std::recursive_mutex& mutex() { return mMutex; }
    SimStateStore& store() { return mStore; }

    std::int64_t nowMs() const;
    void sleepFor(std::chrono::milliseconds duration);
    std::chrono::milliseconds skippedTime() const { return std::chrono::milliseconds(mSkippedMs.load()); }

    // The description with due background ejections completed; re-read when the file changed.
    // A change made through a store shows at once; a file edited by hand within a millisecond
    // (the file's status is not asked again for every call of a command). Callers hold mutex().
    const SimDescription& current();
    // Changes whenever current() starts returning a different description; never 0.
    std::uint64_t revision() const { return mRevision; }

private:
    std::recursive_mutex mMutex;
    SimStateStore mStore;
    const SimClock mClock;
    std::atomic<std::int64_t> mSkippedMs{0};
    SimDescription mDescription;
    QByteArray mBytes;
    std::uint64_t mCheckedCounter = 0;               // the store's change counter at the last check
    std::chrono::steady_clock::time_point mCheckedAt; // when the file was last checked
    std::uint64_t mRevision = 1;
};

} // namespace KivaPlatform::Sim
