/*
 * Keeps the simulated drives' state in a directory: a description, two image files and a command
 * log per drive. Most calls pass through to the description file, the images or the log held in
 * Shared. Changes to the description go through update, which the fault, mount and ejection edits
 * build on. Block access goes through areaIo, which takes the block size and bounds from a freshly
 * loaded description before it touches an image.
 */
#include "SimStateStore.h"

#include "DriverProtocol.h"
#include "PartitionDescriptorFormat.h"
#include "SimCommandLog.h"
#include "SimDescriptionFile.h"
#include "SimDriveEdits.h"
#include "SimImageFiles.h"

#include <QDir>
#include <QFileInfo>

namespace KivaPlatform::Sim {

// What copies of a store share: the descriptors they keep open and the description last read.
struct SimStateStore::Shared
{
    explicit Shared(const SimStateLayout& layout)
        : description(layout)
        , images(layout)
        , log(layout)
    {
    }

    SimDescriptionFile description;
    SimImageFiles images;
    SimCommandLog log;
};

// Copying a store copies the pointer to Shared, so all copies work through the same open files. It
// is also why const methods such as appendLog and writeImage can change what is on disk.
SimStateStore::SimStateStore(std::string directory)
    : mLayout(std::move(directory))
    , mShared(std::make_shared<Shared>(mLayout))
{
}

// Accepts a path that does not exist yet or an empty directory. The images, descriptors and logs
// are made first and the description is saved after them, so a saved description does not name
// drives whose files are still to be made.
bool SimStateStore::create(const std::string& directory, const SimDescription& description,
                           const SimDriveSetup& setup, std::string& error)
{
    const QString path = QString::fromStdString(directory);
    const QDir dir(path);
    // Hidden and system entries count as content, so a directory holding only a dot file is
    // refused. A plain file at this path gets past this test, because QDir::exists is true for
    // directories alone, and is caught by the next one.
    if (dir.exists() && !dir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        error = directory + ": exists and is not empty";
        return false;
    }
    if (QFileInfo(path).exists() && !QFileInfo(path).isDir()) {
        error = directory + ": exists and is not a directory";
        return false;
    }
    if (!QDir().mkpath(path)) {
        error = directory + ": cannot create the directory";
        return false;
    }
    // The absolute path keeps the store's file names valid if the process later changes its
    // working directory.
    SimStateStore store(QFileInfo(path).absoluteFilePath().toStdString());
    SimImageFiles& images = store.mShared->images;
    for (const SimDrive& drive : description.drives) {
        if (!images.make(drive.id, SimImage::Storage, drive.storageBytes(), error)
            || !images.make(drive.id, SimImage::Vendor, drive.vendorBytes(), error))
            return false;
        if (setup.writeDescriptor) {
            // Block numbers start at 0, so with 100 vendor blocks the largest partitionLast
            // accepted is 99.
            if (!PartitionDescriptorFormat::areaHoldsDescriptor(drive.vendorBlocks, drive.vendorBlockSize)
                || setup.partitionLast >= drive.vendorBlocks) {
                error = "the hidden partition does not fit the vendor area of drive " + std::to_string(drive.id);
                return false;
            }
            // The descriptor takes a whole vendor block, and the bytes that make does not set stay
            // zero.
            std::vector<std::uint8_t> descriptor(drive.vendorBlockSize, 0);
            PartitionDescriptorFormat::make({setup.partitionFirst, setup.partitionLast}, descriptor.data());
            // The image is addressed in bytes, hence the block number times the block size. The
            // cast makes the product 64 bits wide.
            if (!images.write(drive.id, SimImage::Vendor, std::uint64_t(Protocol::kDescriptorBlock) * drive.vendorBlockSize,
                              descriptor.data(), descriptor.size(), error))
                return false;
        }
        if (!store.mShared->log.make(drive.id, error))
            return false;
    }
    if (!store.mLayout.makeFolders(error) || !store.mShared->description.save(description, error))
        return false;
    // Comes after makeFolders, and gives partitions that start out mounted their folders.
    store.mLayout.syncMountFolders(description);
    return true;
}

bool SimStateStore::checkLock(std::string& error) const
{
    return mShared->description.checkLock(error);
}

bool SimStateStore::load(SimDescription& description, std::string& error) const
{
    return mShared->description.load(description, error);
}

bool SimStateStore::loadBytes(QByteArray& bytes, std::string& error) const
{
    return mShared->description.loadBytes(bytes, error);
}

std::uint64_t SimStateStore::changeCounter() const
{
    return mShared->description.changeCounter();
}

// For callers that do not need the resulting description.
bool SimStateStore::update(const std::function<bool(SimDescription&)>& change, std::string& error)
{
    SimDescription ignored;
    return update(change, ignored, error);
}

bool SimStateStore::update(const std::function<bool(SimDescription&)>& change, SimDescription& result,
                           std::string& error)
{
    return mShared->description.update(change, result, error);
}

void SimStateStore::appendLog(int id, const SimLogEntry& entry) const
{
    mShared->log.append(id, entry);
}

std::vector<SimLogEntry> SimStateStore::log(int id) const
{
    return mShared->log.entries(id);
}

bool SimStateStore::clearLog(int id) const
{
    return mShared->log.clear(id);
}

bool SimStateStore::setFaults(int id, const SimFaults& faults, std::string& error)
{
    return updateDrive(id, [&](SimDescription& description) { return setDriveFaults(description, id, faults); },
                       error);
}

bool SimStateStore::setMounted(int id, bool mounted, std::string& error)
{
    return updateDrive(id, [&](SimDescription& description) { return setDriveMounted(description, id, mounted); },
                       error);
}

// Runs an edit that answers whether it found its drive. True means that the drive was found and
// the update succeeded.
bool SimStateStore::updateDrive(int id, const std::function<bool(SimDescription&)>& edit, std::string& error)
{
    // The edit's answer is kept apart from update's result, because the two failures need
    // different messages. A failed update keeps the error it came with, and only a successful
    // update without a drive gets the text below.
    bool found = false;
    const bool ok = update(
        [&](SimDescription& description) {
            found = edit(description);
            return found;
        },
        error);
    if (ok && !found)
        error = "no drive " + std::to_string(id);
    return ok && found;
}

// True only if at least one ejection was settled and the update succeeded. False therefore covers
// both nothing being due and a failed update.
bool SimStateStore::settleEjections(std::int64_t nowMs, std::string& error)
{
    bool any = false;
    const bool ok = update(
        [&](SimDescription& description) {
            // The log entries are written from inside the edit, through the callback, while update
            // is still running.
            any = settleDueEjections(description, nowMs,
                                     [this](int id, const SimLogEntry& entry) { appendLog(id, entry); });
            return any;
        },
        error);
    return ok && any;
}

bool SimStateStore::readImage(int id, SimImage image, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                              std::string& error) const
{
    return mShared->images.read(id, image, offset, data, size, error);
}

bool SimStateStore::writeImage(int id, SimImage image, std::uint64_t offset, const std::uint8_t* data,
                               std::size_t size, std::string& error) const
{
    return mShared->images.write(id, image, offset, data, size, error);
}

// Common path of the four area calls. Exactly one of readInto and writeFrom is set and decides the
// direction. count matters only for reads, since a write takes its length from its data.
bool SimStateStore::areaIo(int id, SimImage image, std::uint64_t block, std::uint32_t count, QByteArray* readInto,
                           const QByteArray* writeFrom, std::string& error) const
{
    SimDescription description;
    if (!load(description, error))
        return false;
    const SimDrive* drive = description.drive(id);
    if (!drive) {
        error = "no drive " + std::to_string(id);
        return false;
    }
    const bool vendor = image == SimImage::Vendor;
    const std::uint32_t blockSize = vendor ? drive->vendorBlockSize : drive->blockSize;
    const std::uint64_t blocks = vendor ? drive->vendorBlocks : drive->storageBlocks;
    // With 512-byte blocks, 2048 bytes of data are 4 blocks. In an area of 100 blocks they may
    // start at block 96, where 96 + 4 = 100, but not at 97.
    const std::uint64_t moved = writeFrom ? std::uint64_t(writeFrom->size()) / blockSize : count;
    if (block + moved > blocks) {
        error = vendor ? "blocks beyond the vendor area" : "blocks beyond the storage";
        return false;
    }
    if (readInto)
        return mShared->images.readBlocks(id, image, block, blockSize, count, *readInto, error);
    return mShared->images.writeBlocks(id, image, block, blockSize, *writeFrom, error);
}

bool SimStateStore::readVendor(int id, std::uint64_t block, std::uint32_t count, QByteArray& data,
                               std::string& error) const
{
    return areaIo(id, SimImage::Vendor, block, count, &data, nullptr, error);
}

// The count of 0 is a filler: areaIo works out the number of blocks from the size of data.
bool SimStateStore::writeVendor(int id, std::uint64_t block, const QByteArray& data, std::string& error) const
{
    return areaIo(id, SimImage::Vendor, block, 0, nullptr, &data, error);
}

bool SimStateStore::readStorage(int id, std::uint64_t block, std::uint32_t count, QByteArray& data,
                                std::string& error) const
{
    return areaIo(id, SimImage::Storage, block, count, &data, nullptr, error);
}

bool SimStateStore::writeStorage(int id, std::uint64_t block, const QByteArray& data, std::string& error) const
{
    return areaIo(id, SimImage::Storage, block, 0, nullptr, &data, error);
}

// Reads the descriptor block from the vendor area, parses it and checks the range against the
// drive's vendor size. Both a missing descriptor and a range outside the area give false, with
// different messages.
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
    // Set before the range check, so they hold the descriptor's values even when that check fails.
    // Callers must go by the return value.
    first = descriptor.first;
    last = descriptor.last;
    // readVendor loads a description for its own bounds check but does not hand it out, so the
    // vendor size needs a load here.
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
