/*
 * Takes an exclusive flock by trying without blocking until a deadline, and gives it back on
 * destruction.
 */
#include "SimFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace KivaPlatform::Sim {

SimFileLock::SimFileLock(const std::string& path)
    : mFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
}

SimFileLock::SimFileLock(int fd)
    : mFd(fd)
    , mOwned(false)
{
}

SimFileLock::~SimFileLock()
{
    // Unlocked explicitly because a borrowed descriptor stays open, and with it the lock would
    // stay held.
    if (mLocked)
        ::flock(mFd, LOCK_UN);
    if (mOwned && mFd >= 0)
        ::close(mFd);
}

bool SimFileLock::lock(std::chrono::milliseconds timeout)
{
    if (mFd < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tried before the deadline is looked at, so a timeout of 0 still makes one attempt.
    while (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    mLocked = true;
    return true;
}

} // namespace KivaPlatform::Sim
