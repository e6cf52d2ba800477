/*
 * Reads, caches and replaces one description file that several processes share. load gets its
 * bytes from loadBytes, which rereads the file only when a fresh stamp (change counter plus file
 * status) differs from the cached one. update runs load, the caller's change, save and the mount
 * folder sync under the process mutex and the file lock, and save moves the counter so that cached
 * copies elsewhere go stale. Mutexes nest in one order: the process mutex, then mCacheMutex, then
 * mMutex, which guards descriptors and mapping.
 */
#include "SimDescriptionFile.h"

#include "PosixFile.h"
#include "SimFileLock.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KivaPlatform::Sim {
namespace {

// Threads of one process take this before the lock file, which arbitrates between processes.
std::mutex& processMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

} // namespace

SimDescriptionFile::SimDescriptionFile(SimStateLayout layout)
    : mLayout(std::move(layout))
    , mLockPath(mLayout.lockPath())
{
}

SimDescriptionFile::~SimDescriptionFile()
{
    if (mCounter)
        ::munmap(const_cast<std::uint64_t*>(mCounter), sizeof *mCounter);
    if (mLockFd >= 0)
        ::close(mLockFd);
    if (mDirectoryFd >= 0)
        ::close(mDirectoryFd);
}

bool SimDescriptionFile::checkLock(std::string& error)
{
    errno = 0;
    if (lockDescriptor() >= 0)
        return true;
    error = mLockPath + ": " + std::strerror(errno);
    return false;
}

bool SimDescriptionFile::loadBytes(QByteArray& bytes, std::string& error)
{
    std::lock_guard guard(mCacheMutex);
    // The stamp is taken before reading: a change made meanwhile shows at the next call.
    const Stamp current = stamp();
    // A missing file never counts as cached, so the open below runs and produces the error
    // message.
    if (mCached && current.exists && current == mCachedStamp) {
        bytes = mBytes;
        return true;
    }
    const std::string path = mLayout.descriptionPath();
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        struct stat status;
        const bool missing = ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
        error = QDir(qpath(mLayout.directory())).exists()
            ? path + ": " + file.errorString().toStdString() + (missing ? " (not a simulator state directory?)" : "")
            : mLayout.directory() + ": no such state directory";
        mCached = false;
        return false;
    }
    bytes = file.readAll();
    mCached = true;
    mCachedStamp = current;
    mBytes = bytes;
    mParseError.clear();
    // A parse failure does not fail this call: the bytes are still handed out, and load reports
    // the kept mParseError.
    mParsed = fromJson(bytes, mDescription, mParseError);
    return true;
}

bool SimDescriptionFile::load(SimDescription& description, std::string& error)
{
    QByteArray bytes;
    if (!loadBytes(bytes, error))
        return false;
    std::lock_guard guard(mCacheMutex);
    // The mutex was released after loadBytes, so the cache may have moved on. QByteArray shares
    // its buffer between copies, so equal pointers prove equal bytes and spare the full
    // comparison.
    if (!mCached || (mBytes.constData() != bytes.constData() && mBytes != bytes)) {
        // Another thread refreshed the cache in between: parse what this call read.
        if (!fromJson(bytes, description, error)) {
            error = mLayout.descriptionPath() + ": damaged: " + error;
            return false;
        }
        return true;
    }
    if (!mParsed) {
        error = mLayout.descriptionPath() + ": damaged: " + mParseError;
        return false;
    }
    description = mDescription;
    return true;
}

bool SimDescriptionFile::save(const SimDescription& description, std::string& error)
{
    QSaveFile file(qpath(mLayout.descriptionPath()));
    // QSaveFile writes to a temporary file and commit renames it into place, so readers see the
    // old or the new contents, never a part. A failure at any step leaves the old file and the
    // counter as they were.
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson(description)) < 0 || !file.commit()) {
        error = mLayout.descriptionPath() + ": " + file.errorString().toStdString();
        return false;
    }
    // Readers in every process compare this counter before they trust what they read last.
    bumpCounter();
    return true;
}

bool SimDescriptionFile::update(const std::function<bool(SimDescription&)>& change, SimDescription& result,
                                std::string& error)
{
    std::lock_guard processLock(processMutex());
    SimFileLock lock(lockDescriptor());
    if (!lock.lock(std::chrono::seconds(10))) {
        error = mLockPath + ": cannot take the lock";
        return false;
    }
    SimDescription description;
    // Loading only once the lock is held lets change start from the last saved version, not from
    // one another process is replacing.
    if (!load(description, error))
        return false;
    // When change returns false nothing is written and the counter stays, yet the call succeeds
    // and result receives the description as change left it.
    if (change(description)) {
        if (!save(description, error))
            return false;
        mLayout.syncMountFolders(description);
    }
    result = std::move(description);
    return true;
}

std::uint64_t SimDescriptionFile::changeCounter()
{
    if (const volatile std::uint64_t* mapped = mappedCounter())
        return *mapped;
    const int fd = lockDescriptor();
    std::uint64_t value = 0;
    if (fd < 0 || !PosixFile::readAt(fd, 0, &value, sizeof value))
        return 0;
    return value;
}

void SimDescriptionFile::bumpCounter()
{
    const int fd = lockDescriptor();
    // Without a descriptor the count stays put, and only the file's status can then show the
    // change.
    if (fd < 0)
        return;
    std::uint64_t value = 0;
    // An unreadable counter starts from 0, so the first bump writes 1.
    if (!PosixFile::readAt(fd, 0, &value, sizeof value))
        value = 0;
    ++value;
    PosixFile::writeAt(fd, 0, &value, sizeof value);
}

SimDescriptionFile::Stamp SimDescriptionFile::stamp()
{
    Stamp stamp;
    stamp.generation = changeCounter();
    struct stat status;
    // Relative to the directory: the description is checked several times per command.
    const int folder = openDirectory();
    // A missing file is no error here: the stamp keeps exists false and its zero fields.
    const int found = folder >= 0 ? ::fstatat(folder, SimStateLayout::kDescriptionName, &status, 0)
                                  : ::stat(mLayout.descriptionPath().c_str(), &status);
    if (found == 0) {
        stamp.exists = true;
        stamp.inode = status.st_ino;
        stamp.size = status.st_size;
        // Whole nanoseconds, so that two saves within one second differ: 2 s and 5 ns give
        // 2000000005.
        stamp.modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        // The status change time also moves when a program sets the modification time back by
        // hand.
        stamp.changed = std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    }
    return stamp;
}

int SimDescriptionFile::lockDescriptor()
{
    std::lock_guard guard(mMutex);
    return openLock();
}

// Takes no mutex itself, because mappedCounter calls it with mMutex held and std::mutex is not
// recursive. After a failed open the descriptor stays -1, so the next call tries again.
int SimDescriptionFile::openLock()
{
    if (mLockFd < 0)
        mLockFd = ::open(mLockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return mLockFd;
}

// The counter through a shared mapping of the lock file, so that reading it costs no system
// call; null when the file cannot be mapped. The lock file is the simulator's own: it is given
// the counter's bytes here and never shrinks, so the mapping stays backed.
const volatile std::uint64_t* SimDescriptionFile::mappedCounter()
{
    std::lock_guard guard(mMutex);
    // A failed mapping is remembered and not retried; changeCounter then reads through the
    // descriptor.
    if (mCounter || mCounterUnmappable)
        return mCounter;
    const int fd = openLock();
    struct stat status;
    void* mapped = MAP_FAILED;
    // A new lock file of 0 bytes is extended to the counter's 8, which read as zero; touching a
    // mapped page wholly beyond the file's end would raise SIGBUS.
    if (fd >= 0 && ::fstat(fd, &status) == 0
        && (status.st_size >= off_t(sizeof *mCounter) || ::ftruncate(fd, sizeof *mCounter) == 0))
        mapped = ::mmap(nullptr, sizeof *mCounter, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        mCounterUnmappable = true;
        return nullptr;
    }
    mCounter = static_cast<const volatile std::uint64_t*>(mapped);
    return mCounter;
}

int SimDescriptionFile::openDirectory()
{
    std::lock_guard guard(mMutex);
    // O_PATH suffices for fstatat and needs no read permission on the directory.
    if (mDirectoryFd < 0)
        mDirectoryFd = ::open(mLayout.directory().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return mDirectoryFd;
}

} // namespace KivaPlatform::Sim
