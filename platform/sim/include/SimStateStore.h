// A simulator state directory: the JSON description, one storage image and one vendor-area
// image per drive, a command log per drive, the mount folders and the driver installer.
// Separate processes share it: the description is replaced atomically and changed under a lock
// file, images are written in place and logs are appended. A store (and its copies) keeps the
// lock file, the images and the logs open, and re-reads the description only when it changed.
// This is the front over the parts: SimStateLayout (where things are), SimDescriptionFile,
// SimImageFiles, SimCommandLog and the drive edits.
#pragma once

#include "SimDescription.h"
#include "SimLogEntry.h"
#include "SimStateLayout.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace KivaPlatform::Sim {

class SimStateStore
{
public:
    explicit SimStateStore(std::string directory);

    const std::string& directory() const { return mLayout.directory(); }

    // Makes a new state directory holding the described drives, their images (sparse, the
    // vendor area's block 1 describing the hidden partition of setup) and mount folders.
    // Refuses a directory that exists and is not empty.
    static bool create(const std::string& directory, const SimDescription& description,
                       const SimDriveSetup& setup, std::string& error);

    // Whether `directory` is there and is a directory; false with a sentence naming it and the
    // system's reason ("no such state directory", "is a file, ...", "Permission denied").
    static bool checkDirectory(const std::string& directory, std::string& error)
    {
        return SimStateLayout::checkDirectory(directory, error);
    }
    // Whether the lock file, which every change and every drive command takes, opens for reading
    // and writing; false with a sentence naming it and the system's reason.
    bool checkLock(std::string& error) const;

    // Reads the description; false with a sentence naming the file when it is missing or damaged.
    bool load(SimDescription& description, std::string& error) const;
    // Reads the raw description file (for cheap change detection).
    bool loadBytes(QByteArray& bytes, std::string& error) const;
    // A number that changes with every change made through a store, in any process; reading it
    // costs no system call. A file edited by hand does not change it.
    std::uint64_t changeCounter() const;

    // Read-modify-write under the lock: change returns true to have the result written.
    // Mount folders follow the mount table afterwards.
    bool update(const std::function<bool(SimDescription&)>& change, std::string& error);
    bool update(const std::function<bool(SimDescription&)>& change, SimDescription& result, std::string& error);

    std::string descriptionPath() const { return mLayout.descriptionPath(); }
    std::string storageImagePath(int id) const { return mLayout.imagePath(id, SimImage::Storage); }
    std::string vendorImagePath(int id) const { return mLayout.imagePath(id, SimImage::Vendor); }
    std::string logPath(int id) const { return mLayout.logPath(id); }
    std::string mountFolder(const std::string& bsdName) const { return mLayout.mountFolder(bsdName); }
    std::string installerPath() const { return mLayout.installerPath(); }

    void appendLog(int id, const SimLogEntry& entry) const;
    std::vector<SimLogEntry> log(int id) const;
    bool clearLog(int id) const;

    // Changes of one drive, each one update; false when there is no such drive.
    bool setFaults(int id, const SimFaults& faults, std::string& error);
    bool setMounted(int id, bool mounted, std::string& error);

    // Bytes of one of a drive's images, in place, through a descriptor kept open.
    bool readImage(int id, SimImage image, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                   std::string& error) const;
    bool writeImage(int id, SimImage image, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                    std::string& error) const;

    // Whole blocks of a drive's images, read or written in place.
    bool readVendor(int id, std::uint64_t block, std::uint32_t count, QByteArray& data, std::string& error) const;
    bool writeVendor(int id, std::uint64_t block, const QByteArray& data, std::string& error) const;
    bool readStorage(int id, std::uint64_t block, std::uint32_t count, QByteArray& data, std::string& error) const;
    bool writeStorage(int id, std::uint64_t block, const QByteArray& data, std::string& error) const;

    // The hidden partition as block 1 of the vendor area describes it (first and last block,
    // inclusive); false when the descriptor is unreadable, unsigned or outside the vendor area.
    bool hiddenPartition(int id, std::uint32_t& first, std::uint32_t& last, std::string& error) const;

    // Completes the background ejections due at nowMs (milliseconds since the epoch): the
    // drive's volumes are unmounted, unless the drive refuses ejection. True when any was due.
    bool settleEjections(std::int64_t nowMs, std::string& error);

private:
    // An update that edits one drive; false with "no drive N" when edit finds none.
    bool updateDrive(int id, const std::function<bool(SimDescription&)>& edit, std::string& error);
    // Checks the range against the drive's vendor area or storage, then moves the blocks.
    bool areaIo(int id, SimImage image, std::uint64_t block, std::uint32_t count, QByteArray* readInto,
                const QByteArray* writeFrom, std::string& error) const;

    struct Shared;

    SimStateLayout mLayout;
    std::shared_ptr<Shared> mShared;
};

} // namespace KivaPlatform::Sim
