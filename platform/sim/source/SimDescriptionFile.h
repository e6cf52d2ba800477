// The description file of a state directory, shared by separate processes: replaced atomically,
// changed under a lock file, and re-read only when it changed. Every change bumps a counter kept
// in the lock file (read through a shared mapping, at no system call); a change made by hand
// shows in the file's status. Threads of one process take a mutex before the lock file.
#pragma once

#include "SimDescription.h"
#include "SimStateLayout.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace KivaPlatform::Sim {

class SimDescriptionFile
{
public:
    explicit SimDescriptionFile(SimStateLayout layout);
    ~SimDescriptionFile();
    SimDescriptionFile(const SimDescriptionFile&) = delete;
    SimDescriptionFile& operator=(const SimDescriptionFile&) = delete;

    // Whether the lock file opens for reading and writing; false with a sentence naming it and
    // the system's reason.
    bool checkLock(std::string& error);

    // The file's bytes, from the cache while the file is unchanged; false with a sentence naming
    // the file when it cannot be read.
    bool loadBytes(QByteArray& bytes, std::string& error);
    // False with a sentence naming the file when it is missing or damaged.
    bool load(SimDescription& description, std::string& error);
    bool save(const SimDescription& description, std::string& error);
    // Read-modify-write under the lock: change returns true to have the result written, after
    // which the mount folders follow the mount table.
    bool update(const std::function<bool(SimDescription&)>& change, SimDescription& result, std::string& error);

    std::uint64_t changeCounter();

private:
    // What identifies one version of the file: the change counter, and the file's status for
    // changes made without the counter.
    struct Stamp
    {
        std::uint64_t generation = 0;
        bool exists = false;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t changed = 0;

        bool operator==(const Stamp&) const = default;
    };

    int lockDescriptor();
    int openLock(); // under mMutex
    int openDirectory();
    const volatile std::uint64_t* mappedCounter();
    void bumpCounter();
    Stamp stamp();

    const SimStateLayout mLayout;
    const std::string mLockPath;

    std::mutex mMutex; // guards the descriptors and the mapping
    int mLockFd = -1;
    int mDirectoryFd = -1;
    const volatile std::uint64_t* mCounter = nullptr;
    bool mCounterUnmappable = false;

    // The description as last read, for the stamp it was read under.
    std::mutex mCacheMutex;
    bool mCached = false;
    Stamp mCachedStamp;
    QByteArray mBytes;
    bool mParsed = false;
    SimDescription mDescription;
    std::string mParseError;
};

} // namespace KivaPlatform::Sim
