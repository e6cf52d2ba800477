#include "SimStateStore.h"

#include "DriverProtocol.h"
#include "PartitionDescriptorFormat.h"
#include "PlatformResult.h"
#include "SimFileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace KivaPlatform::Sim {
namespace {

constexpr const char* kDescriptionName = "kivasim.json";
constexpr const char* kLockName = "kivasim.lock";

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

bool makeSparseFile(const QString& path, std::uint64_t size, std::string& error)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(size))) {
        error = path.toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

// What identifies one version of the description file: the change counter in the lock file,
// and the file's status for changes made without the counter.
struct FileStamp
{
    std::uint64_t generation = 0;
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp&) const = default;
};

bool readFully(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        offset += std::uint64_t(got);
        size -= std::size_t(got);
    }
    return true;
}

bool writeFully(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        offset += std::uint64_t(put);
        size -= std::size_t(put);
    }
    return true;
}

} // namespace

struct SimStateStore::Shared
{
    explicit Shared(const std::string& directory)
        : directory(directory)
        , lockPath(directory + "/" + kLockName)
    {
    }

    ~Shared()
    {
        for (const auto& [path, fd] : images)
            ::close(fd);
        for (const auto& [id, fd] : logs)
            ::close(fd);
        if (counter)
            ::munmap(const_cast<std::uint64_t*>(counter), sizeof *counter);
        if (lockFd >= 0)
            ::close(lockFd);
        if (directoryFd >= 0)
            ::close(directoryFd);
    }

    // The lock file's descriptor, opened on first use; -1 when it cannot be opened.
    int lock()
    {
        std::lock_guard guard(mutex);
        return openLock();
    }

    std::uint64_t generation()
    {
        if (const volatile std::uint64_t* mapped = mappedCounter())
            return *mapped;
        const int fd = lock();
        std::uint64_t value = 0;
        if (fd < 0 || !readFully(fd, 0, reinterpret_cast<std::uint8_t*>(&value), sizeof value))
            return 0;
        return value;
    }

    void bumpGeneration()
    {
        const int fd = lock();
        std::uint64_t value = 0;
        if (fd < 0)
            return;
        if (!readFully(fd, 0, reinterpret_cast<std::uint8_t*>(&value), sizeof value))
            value = 0;
        ++value;
        writeFully(fd, 0, reinterpret_cast<const std::uint8_t*>(&value), sizeof value);
    }

    FileStamp stamp()
    {
        FileStamp stamp;
        stamp.generation = generation();
        struct stat status;
        // Relative to the directory: the description is checked several times per command.
        const int folder = openDirectory();
        const int found = folder >= 0 ? ::fstatat(folder, kDescriptionName, &status, 0)
                                      : ::stat((directory + "/" + kDescriptionName).c_str(), &status);
        if (found == 0) {
            stamp.exists = true;
            stamp.inode = status.st_ino;
            stamp.size = status.st_size;
            stamp.modified = std::int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
            stamp.changed = std::int64_t(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
        }
        return stamp;
    }

    int image(const std::string& path)
    {
        std::lock_guard guard(mutex);
        const auto it = images.find(path);
        if (it != images.end())
            return it->second;
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            images.emplace(path, fd);
        return fd;
    }

    // The path is made only for a log not yet open: a line is written for every call.
    template <typename Path>
    int log(int id, const Path& path)
    {
        std::lock_guard guard(mutex);
        const auto it = logs.find(id);
        if (it != logs.end())
            return it->second;
        const int fd = ::open(path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            logs.emplace(id, fd);
        return fd;
    }

    // Under mutex.
    int openLock()
    {
        if (lockFd < 0)
            lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        return lockFd;
    }

    // The change counter through a shared mapping of the lock file, so that reading it costs no
    // system call; null when the file cannot be mapped. The lock file is the simulator's own: it
    // is given the counter's bytes here and never shrinks, so the mapping stays backed.
    const volatile std::uint64_t* mappedCounter()
    {
        std::lock_guard guard(mutex);
        if (counter || counterUnmappable)
            return counter;
        const int fd = openLock();
        struct stat status;
        void* mapped = MAP_FAILED;
        if (fd >= 0 && ::fstat(fd, &status) == 0
            && (status.st_size >= off_t(sizeof *counter) || ::ftruncate(fd, sizeof *counter) == 0))
            mapped = ::mmap(nullptr, sizeof *counter, PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            counterUnmappable = true;
            return nullptr;
        }
        counter = static_cast<const volatile std::uint64_t*>(mapped);
        return counter;
    }

    int openDirectory()
    {
        std::lock_guard guard(mutex);
        if (directoryFd < 0)
            directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return directoryFd;
    }

    const std::string directory;
    const std::string lockPath;
    std::mutex mutex; // guards the descriptors and the mapping
    int lockFd = -1;
    int directoryFd = -1;
    const volatile std::uint64_t* counter = nullptr;
    bool counterUnmappable = false;
    std::map<std::string, int> images;
    std::map<int, int> logs;

    // The description as last read, for the stamp it was read under.
    std::mutex cacheMutex;
    bool cached = false;
    FileStamp cachedStamp;
    QByteArray bytes;
    bool parsed = false;
    SimDescription description;
    std::string parseError;
};

SimStateStore::SimStateStore(std::string directory)
    : mDirectory(std::move(directory))
    , mShared(std::make_shared<Shared>(mDirectory))
{
}

std::string SimStateStore::descriptionPath() const
{
    return mDirectory + "/" + kDescriptionName;
}

std::string SimStateStore::storageImagePath(int id) const
{
    return mDirectory + "/drive" + std::to_string(id) + "-storage.img";
}

std::string SimStateStore::vendorImagePath(int id) const
{
    return mDirectory + "/drive" + std::to_string(id) + "-vendor.img";
}

std::string SimStateStore::logPath(int id) const
{
    return mDirectory + "/drive" + std::to_string(id) + ".log";
}

std::string SimStateStore::mountFolder(const std::string& bsdName) const
{
    return mDirectory + "/volumes/" + bsdName;
}

std::string SimStateStore::installerPath() const
{
    return mDirectory + "/installer/Tavex Component.pkg";
}

bool SimStateStore::create(const std::string& directory, const SimDescription& description,
                           const SimDriveSetup& setup, std::string& error)
{
    const QDir dir(qpath(directory));
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        error = directory + ": exists and is not empty";
        return false;
    }
    if (QFileInfo(qpath(directory)).exists() && !QFileInfo(qpath(directory)).isDir()) {
        error = directory + ": exists and is not a directory";
        return false;
    }
    if (!QDir().mkpath(qpath(directory))) {
        error = directory + ": cannot create the directory";
        return false;
    }
    SimStateStore store(QFileInfo(qpath(directory)).absoluteFilePath().toStdString());
    for (const SimDrive& drive : description.drives) {
        if (!makeSparseFile(qpath(store.storageImagePath(drive.id)), drive.storageBytes(), error)
            || !makeSparseFile(qpath(store.vendorImagePath(drive.id)), drive.vendorBytes(), error))
            return false;
        if (setup.writeDescriptor) {
            if (!PartitionDescriptorFormat::areaHoldsDescriptor(drive.vendorBlocks, drive.vendorBlockSize)
                || setup.partitionLast >= drive.vendorBlocks) {
                error = "the hidden partition does not fit the vendor area of drive " + std::to_string(drive.id);
                return false;
            }
            std::vector<std::uint8_t> descriptor(drive.vendorBlockSize, 0);
            PartitionDescriptorFormat::make({setup.partitionFirst, setup.partitionLast}, descriptor.data());
            if (!Sim::writeImage(store.vendorImagePath(drive.id), std::uint64_t(Protocol::kDescriptorBlock) * drive.vendorBlockSize,
                            descriptor.data(), descriptor.size(), error))
                return false;
        }
        QFile log(qpath(store.logPath(drive.id)));
        if (!log.open(QIODevice::WriteOnly)) {
            error = store.logPath(drive.id) + ": " + log.errorString().toStdString();
            return false;
        }
    }
    if (!QDir().mkpath(qpath(store.installerPath())) || !QDir().mkpath(qpath(store.directory() + "/volumes"))) {
        error = store.directory() + ": cannot create its folders";
        return false;
    }
    if (!store.save(description, error))
        return false;
    store.syncMountFolders(description);
    return true;
}

bool SimStateStore::checkDirectory(const std::string& directory, std::string& error)
{
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) {
        error = directory + ": " + (errno == ENOENT ? std::string("no such state directory") : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = directory + ": is a file, not a state directory";
        return false;
    }
    return true;
}

bool SimStateStore::checkLock(std::string& error) const
{
    errno = 0;
    if (mShared->lock() >= 0)
        return true;
    error = mShared->lockPath + ": " + std::strerror(errno);
    return false;
}

bool SimStateStore::loadBytes(QByteArray& bytes, std::string& error) const
{
    std::lock_guard guard(mShared->cacheMutex);
    // The stamp is taken before reading: a change made meanwhile shows at the next call.
    const FileStamp stamp = mShared->stamp();
    if (mShared->cached && stamp.exists && stamp == mShared->cachedStamp) {
        bytes = mShared->bytes;
        return true;
    }
    QFile file(qpath(descriptionPath()));
    if (!file.open(QIODevice::ReadOnly)) {
        struct stat status;
        const bool missing = ::stat(descriptionPath().c_str(), &status) != 0 && errno == ENOENT;
        error = QDir(qpath(mDirectory)).exists()
            ? descriptionPath() + ": " + file.errorString().toStdString()
                + (missing ? " (not a simulator state directory?)" : "")
            : mDirectory + ": no such state directory";
        mShared->cached = false;
        return false;
    }
    bytes = file.readAll();
    mShared->cached = true;
    mShared->cachedStamp = stamp;
    mShared->bytes = bytes;
    mShared->parseError.clear();
    mShared->parsed = fromJson(bytes, mShared->description, mShared->parseError);
    return true;
}

std::uint64_t SimStateStore::changeCounter() const
{
    return mShared->generation();
}

bool SimStateStore::load(SimDescription& description, std::string& error) const
{
    QByteArray bytes;
    if (!loadBytes(bytes, error))
        return false;
    std::lock_guard guard(mShared->cacheMutex);
    if (!mShared->cached || (mShared->bytes.constData() != bytes.constData() && mShared->bytes != bytes)) {
        // Another thread refreshed the cache in between: parse what this call read.
        if (!fromJson(bytes, description, error)) {
            error = descriptionPath() + ": damaged: " + error;
            return false;
        }
        return true;
    }
    if (!mShared->parsed) {
        error = descriptionPath() + ": damaged: " + mShared->parseError;
        return false;
    }
    description = mShared->description;
    return true;
}

bool SimStateStore::save(const SimDescription& description, std::string& error) const
{
    QSaveFile file(qpath(descriptionPath()));
    if (!file.open(QIODevice::WriteOnly) || file.write(toJson(description)) < 0 || !file.commit()) {
        error = descriptionPath() + ": " + file.errorString().toStdString();
        return false;
    }
    // Readers in every process compare this counter before they trust what they read last.
    mShared->bumpGeneration();
    return true;
}

bool SimStateStore::update(const std::function<bool(SimDescription&)>& change, std::string& error)
{
    SimDescription ignored;
    return update(change, ignored, error);
}

bool SimStateStore::update(const std::function<bool(SimDescription&)>& change, SimDescription& result,
                           std::string& error)
{
    std::lock_guard processLock(processMutex());
    SimFileLock lock(mShared->lock());
    if (!lock.lock(std::chrono::seconds(10))) {
        error = mShared->lockPath + ": cannot take the lock";
        return false;
    }
    SimDescription description;
    if (!load(description, error))
        return false;
    if (change(description)) {
        if (!save(description, error))
            return false;
        syncMountFolders(description);
    }
    result = std::move(description);
    return true;
}

void SimStateStore::syncMountFolders(const SimDescription& description) const
{
    for (const SimDrive& drive : description.drives) {
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            const QString folder = qpath(mountFolder(drive.partitionBsdName(i)));
            const bool mounted = drive.present && drive.partitions[i].mounted;
            if (mounted)
                QDir().mkpath(folder);
            else if (QFileInfo(folder).isDir())
                QDir().rmdir(folder); // leaves a folder someone put files in
        }
    }
}

void SimStateStore::appendLog(int id, const SimLogEntry& entry) const
{
    const int fd = mShared->log(id, [&] { return logPath(id); });
    if (fd < 0)
        return;
    // One write per line on an appending descriptor, so lines of several processes interleave
    // whole, and a log cleared meanwhile goes on from its new end.
    const QByteArray line = entry.toJsonLine();
    ssize_t put;
    do {
        put = ::write(fd, line.constData(), std::size_t(line.size()));
    } while (put < 0 && errno == EINTR);
}

std::vector<SimLogEntry> SimStateStore::log(int id) const
{
    std::vector<SimLogEntry> entries;
    QFile file(qpath(logPath(id)));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        if (auto entry = SimLogEntry::fromJsonLine(file.readLine()))
            entries.push_back(*entry);
    }
    return entries;
}

bool SimStateStore::clearLog(int id) const
{
    QFile file(qpath(logPath(id)));
    return file.open(QIODevice::ReadWrite) && file.resize(0);
}

bool SimStateStore::setFaults(int id, const SimFaults& faults, std::string& error)
{
    bool found = false;
    const bool ok = update(
        [&](SimDescription& description) {
            SimDrive* drive = description.drive(id);
            if (!drive)
                return false;
            found = true;
            drive->faults = faults;
            return true;
        },
        error);
    if (ok && !found)
        error = "no drive " + std::to_string(id);
    return ok && found;
}

bool SimStateStore::setMounted(int id, bool mounted, std::string& error)
{
    bool found = false;
    const bool ok = update(
        [&](SimDescription& description) {
            SimDrive* drive = description.drive(id);
            if (!drive)
                return false;
            found = true;
            for (SimPartition& partition : drive->partitions)
                partition.mounted = mounted;
            if (!mounted)
                drive->ejectDueMs.reset();
            return true;
        },
        error);
    if (ok && !found)
        error = "no drive " + std::to_string(id);
    return ok && found;
}

bool SimStateStore::settleEjections(std::int64_t nowMs, std::string& error)
{
    bool any = false;
    const bool ok = update(
        [&](SimDescription& description) {
            for (SimDrive& drive : description.drives) {
                if (!drive.ejectDueMs || *drive.ejectDueMs > nowMs)
                    continue;
                any = true;
                drive.ejectDueMs.reset();
                SimLogEntry entry;
                entry.kind = SimLogEntry::Kind::Eject;
                if (drive.faults.ejectRefused || !drive.present) {
                    entry.result = drive.present ? kErrorRefused : kErrorNoDevice;
                    entry.detail = "background ejection of " + drive.bsdName + " failed";
                } else {
                    for (SimPartition& partition : drive.partitions)
                        partition.mounted = false;
                    entry.detail = "background ejection of " + drive.bsdName + " done";
                }
                appendLog(drive.id, entry);
            }
            return any;
        },
        error);
    return ok && any;
}

bool readImage(const std::string& path, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::string& error)
{
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(qint64(offset))
        || file.read(reinterpret_cast<char*>(data), qint64(size)) != qint64(size)) {
        error = path + ": cannot read " + std::to_string(size) + " bytes at " + std::to_string(offset)
            + (file.error() != QFile::NoError ? ": " + file.errorString().toStdString() : std::string());
        return false;
    }
    return true;
}

bool writeImage(const std::string& path, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                std::string& error)
{
    // ReadWrite keeps the file as it is: only the written range changes.
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || !file.seek(qint64(offset))
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size) || !file.flush()) {
        error = path + ": cannot write " + std::to_string(size) + " bytes at " + std::to_string(offset) + ": "
            + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool SimStateStore::readImage(const std::string& path, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                              std::string& error) const
{
    errno = 0;
    const int fd = mShared->image(path);
    if (fd < 0 || !readFully(fd, offset, data, size)) {
        error = path + ": cannot read " + std::to_string(size) + " bytes at " + std::to_string(offset)
            + (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    return true;
}

bool SimStateStore::writeImage(const std::string& path, std::uint64_t offset, const std::uint8_t* data,
                               std::size_t size, std::string& error) const
{
    const int fd = mShared->image(path);
    if (fd < 0 || !writeFully(fd, offset, data, size)) {
        error = path + ": cannot write " + std::to_string(size) + " bytes at " + std::to_string(offset) + ": "
            + std::strerror(errno);
        return false;
    }
    return true;
}

bool SimStateStore::blockIo(const std::string& path, std::uint64_t block, std::uint32_t blockSize,
                            std::uint32_t count, QByteArray* readInto, const QByteArray* writeFrom,
                            std::string& error) const
{
    const std::uint64_t offset = block * blockSize;
    if (readInto) {
        readInto->resize(qsizetype(std::uint64_t(count) * blockSize));
        return readImage(path, offset, reinterpret_cast<std::uint8_t*>(readInto->data()),
                         std::size_t(readInto->size()), error);
    }
    if (writeFrom->size() % blockSize != 0) {
        error = "the data is not a whole number of blocks";
        return false;
    }
    return writeImage(path, offset, reinterpret_cast<const std::uint8_t*>(writeFrom->data()),
                      std::size_t(writeFrom->size()), error);
}

bool SimStateStore::areaIo(int id, bool vendor, std::uint64_t block, std::uint32_t count,
                           QByteArray* readInto, const QByteArray* writeFrom, std::string& error) const
{
    SimDescription description;
    if (!load(description, error))
        return false;
    const SimDrive* drive = description.drive(id);
    if (!drive) {
        error = "no drive " + std::to_string(id);
        return false;
    }
    const std::uint32_t blockSize = vendor ? drive->vendorBlockSize : drive->blockSize;
    const std::uint64_t blocks = vendor ? drive->vendorBlocks : drive->storageBlocks;
    const std::uint64_t moved = writeFrom ? std::uint64_t(writeFrom->size()) / blockSize : count;
    if (block + moved > blocks) {
        error = vendor ? "blocks beyond the vendor area" : "blocks beyond the storage";
        return false;
    }
    const std::string path = vendor ? vendorImagePath(id) : storageImagePath(id);
    return blockIo(path, block, blockSize, count, readInto, writeFrom, error);
}

bool SimStateStore::readVendor(int id, std::uint64_t block, std::uint32_t count, QByteArray& data,
                               std::string& error) const
{
    return areaIo(id, true, block, count, &data, nullptr, error);
}

bool SimStateStore::writeVendor(int id, std::uint64_t block, const QByteArray& data, std::string& error) const
{
    return areaIo(id, true, block, 0, nullptr, &data, error);
}

bool SimStateStore::readStorage(int id, std::uint64_t block, std::uint32_t count, QByteArray& data,
                                std::string& error) const
{
    return areaIo(id, false, block, count, &data, nullptr, error);
}

bool SimStateStore::writeStorage(int id, std::uint64_t block, const QByteArray& data, std::string& error) const
{
    return areaIo(id, false, block, 0, nullptr, &data, error);
}

bool SimStateStore::hiddenPartition(int id, std::uint32_t& first, std::uint32_t& last, std::string& error) const
{
    QByteArray block;
    if (!readVendor(id, Protocol::kDescriptorBlock, 1, block, error))
        return false;
    PartitionDescriptor descriptor;
    if (!PartitionDescriptorFormat::parse(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                          std::size_t(block.size()), descriptor)) {
        error = "drive " + std::to_string(id) + ": vendor block 1 holds no partition descriptor";
        return false;
    }
    first = descriptor.first;
    last = descriptor.last;
    SimDescription description;
    if (!load(description, error))
        return false;
    if (!PartitionDescriptorFormat::fitsArea(descriptor, description.drive(id)->vendorBlocks)) {
        error = "drive " + std::to_string(id) + ": the descriptor's partition " + std::to_string(first) + ":"
            + std::to_string(last) + " lies outside the vendor area";
        return false;
    }
    return true;
}

} // namespace KivaPlatform::Sim
