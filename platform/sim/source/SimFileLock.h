// An exclusive lock between processes on a lock file that stays in place. The kernel drops it
// when its holder dies, so no lock is ever left stale, and taking it writes nothing to disk.
#pragma once

#include <chrono>
#include <string>

namespace KivaPlatform::Sim {

class SimFileLock
{
public:
    explicit SimFileLock(const std::string& path);
    // Locks through a descriptor the caller keeps open (and closes).
    explicit SimFileLock(int fd);
    ~SimFileLock();
    SimFileLock(const SimFileLock&) = delete;
    SimFileLock& operator=(const SimFileLock&) = delete;

    // Waits up to timeout for the lock; false when it could not be had.
    bool lock(std::chrono::milliseconds timeout);

private:
    int mFd = -1;
    bool mOwned = true;
    bool mLocked = false;
};

} // namespace KivaPlatform::Sim
