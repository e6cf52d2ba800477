/*
 * Builds drive descriptions from a setup and converts whole descriptions to and from JSON. The
 * field tables are generic lambdas run with either a SimJsonWriter or a SimJsonReader, so a
 * field's name and limits are stated once for both directions. Each table is a chain of && that
 * stops at the first field that fails. Reading fills a fresh description and replaces the caller's
 * only after every drive has been accepted.
 */
#include "SimDescription.h"

#include "SimJsonFields.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace KivaPlatform::Sim {
namespace {

// The reader accepts exactly this number, so raising it shuts out every state already written. A
// new field that may be absent, marked KeepsValue, does not need that.
constexpr int kFormatVersion = 1;
constexpr std::uint32_t kStorageReservedBlocks = 64; // room for a partition map before the first partition
constexpr std::int64_t kMaxExactMs = std::int64_t(1) << 53;
constexpr std::int64_t kMaxRate = std::int64_t(1) << 40; // bytes per second; far beyond any drive
constexpr std::int64_t kMaxU32 = 0xFFFFFFFFLL;

// The fields of each part of a description in the order they are read: the one table that both
// the writer and the reader walk.
constexpr auto kFaultFields = [](auto& walk, auto& faults) {
    // Rates came later: a state without them goes as fast as the machine.
    return walk.flag("ejectRefused", faults.ejectRefused)
        && walk.nullable("writeErrorAt", faults.writeErrorAt, 0, kMaxU32)
        && walk.nullable("corruptWriteAt", faults.corruptWriteAt, 0, kMaxU32)
        && walk.nullable("vanishAfter", faults.vanishAfter, 0, kMaxU32)
        && walk.flag("notReady", faults.notReady)
        && walk.flag("rawRefused", faults.rawRefused)
        && walk.flag("inquiryFails", faults.inquiryFails)
        && walk.number("writeRate", faults.writeRate, 0, kMaxRate, SimJsonAbsent::KeepsValue)
        && walk.number("readRate", faults.readRate, 0, kMaxRate, SimJsonAbsent::KeepsValue);
};

// Zero blocks are allowed here. Whether the partition fits is checked by the drive's table, which
// knows the storage size.
constexpr auto kPartitionFields = [](auto& walk, auto& partition) {
    return walk.number("first", partition.first, 0, kMaxU32)
        && walk.number("blocks", partition.blocks, 0, kMaxU32)
        && walk.flag("mounted", partition.mounted);
};

constexpr auto kDriveFields = [](auto& walk, auto& drive) {
    // Reads drive.storageBlocks through the reference, so that field has to stay ahead of the
    // partitions in the chain; otherwise they would be measured against the default size. A
    // partition at 64 with 100 blocks needs at least 164 blocks of storage. The sum is made in 64
    // bits so that it cannot wrap.
    const auto withinStorage = [&drive](const SimPartition& partition) {
        return std::uint64_t(partition.first) + partition.blocks <= drive.storageBlocks;
    };
    // USB ids came later: a state without them keeps the defaults. Milliseconds since the epoch
    // are exact in a double up to 2^53.
    return walk.number("id", drive.id, 0, 9999)
        && walk.diskName("bsdName", drive.bsdName)
        && walk.latin1("serial", drive.serial)
        && walk.decimal("guid", drive.guid)
        && walk.number("usbVendorId", drive.usbVendorId, 0, 0xFFFF, SimJsonAbsent::KeepsValue)
        && walk.number("usbProductId", drive.usbProductId, 0, 0xFFFF, SimJsonAbsent::KeepsValue)
        && walk.latin1("vendor", drive.vendor)
        && walk.latin1("product", drive.product)
        && walk.latin1("revision", drive.revision)
        && walk.hex("vendorSpecific", drive.vendorSpecific)
        && walk.flag("removable", drive.removable)
        && walk.number("inquiryLength", drive.inquiryLength, 36, 255)
        && walk.flag("media", drive.media, true)
        && walk.number("blockSize", drive.blockSize, 1, 65536)
        && walk.number("storageBlocks", drive.storageBlocks, 0, kMaxU32)
        && walk.list("partitions", drive.partitions, kPartitionFields, withinStorage,
                     "a partition lies beyond the drive's storage")
        && walk.require(drive.partitions.size() <= 64, "too many partitions")
        && walk.number("vendorBlockSize", drive.vendorBlockSize, 1, 65536)
        && walk.number("vendorBlocks", drive.vendorBlocks, 0, kMaxU32)
        && walk.flag("vendorAccess", drive.vendorAccess)
        && walk.number("cartridge", drive.cartridge, 0, 255)
        && walk.flag("secondFlag", drive.secondFlag)
        && walk.flag("stopped", drive.stopped)
        && walk.flag("mediumEjected", drive.mediumEjected)
        && walk.flag("removalPrevented", drive.removalPrevented)
        && walk.hex("pendingSense", drive.pendingSense)
        && walk.flag("present", drive.present, true)
        && walk.nullable("ejectDueMs", drive.ejectDueMs, 0, kMaxExactMs)
        && walk.nested("faults", drive.faults, kFaultFields);
};

constexpr auto kDriverFields = [](auto& walk, auto& driver) {
    return walk.flag("installed", driver.installed)
        && walk.text("installedVersion", driver.installedVersion)
        && walk.flag("installerPresent", driver.installerPresent)
        && walk.text("installerVersion", driver.installerVersion)
        && walk.flag("openerFails", driver.openerFails)
        && walk.strings("openRequests", driver.openRequests);
};

// The drives are walked apart: a damaged one is named by its place in the list.
constexpr auto kDescriptionFields = [](auto& walk, auto& description) {
    // The format name and version are not in this table: toJson() writes them and fromJson()
    // checks them before any field is read. The ejection delay may be at most one hour.
    return walk.number("systemVersion", description.systemVersion, 0, kMaxU32)
        && walk.number("ejectDelayMs", description.ejectDelayMs, 0, 3600000)
        && walk.nested("driver", description.driver, kDriverFields);
};

// Cuts or fills with spaces to exactly width bytes, as the fixed-width INQUIRY text fields need:
// "KIVA" at width 8 gets four spaces.
std::string padded(const std::string& text, std::size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

} // namespace

// The index counts from 0 and the name from 1: index 0 on disk3 is disk3s1.
std::string SimDrive::partitionBsdName(std::size_t index) const
{
    return bsdName + "s" + std::to_string(index + 1);
}

// The pointer leads into the drives vector, so adding or removing drives can leave it dangling. It
// is nullptr when no drive has the id.
SimDrive* SimDescription::drive(int id)
{
    for (SimDrive& d : drives)
        if (d.id == id)
            return &d;
    return nullptr;
}

const SimDrive* SimDescription::drive(int id) const
{
    // Shares the search above; casting const away is harmless because that search changes nothing,
    // and the result is const again.
    return const_cast<SimDescription*>(this)->drive(id);
}

// The drive is reset first and filled step by step, so after a false return it holds a partial
// description and should be dropped. The hidden partition is only checked here, not stored in the
// drive.
bool describeDrive(int id, const SimDriveSetup& setup, SimDrive& drive, std::string& error)
{
    drive = SimDrive{};
    drive.id = id;
    drive.bsdName = "disk" + std::to_string(3 + id);
    if (setup.serial)
        drive.serial = *setup.serial;
    else if (!setup.guid)
        drive.serial = "KIVA" + std::to_string(100001 + id);
    if (setup.guid)
        drive.guid = *setup.guid + id;
    drive.vendor = padded(setup.vendor, 8);
    drive.product = padded(setup.product, 16);
    drive.revision = padded(setup.revision, 4);
    drive.removable = setup.removable;
    // The same limits as in the field table, so that a drive made here can be read back; the limit
    // of 64 volumes below matches it too.
    if (setup.inquiryLength < 36 || setup.inquiryLength > 255) {
        error = "the INQUIRY length must lie between 36 and 255";
        return false;
    }
    drive.inquiryLength = setup.inquiryLength;
    drive.media = setup.media;
    drive.storageBlocks = setup.storageBlocks;
    if (setup.volumes > 64) {
        error = "at most 64 volumes per drive";
        return false;
    }
    if (setup.volumes > 0) {
        // Leaves at least one block for each volume and keeps the unsigned subtraction below from
        // wrapping.
        if (setup.storageBlocks < kStorageReservedBlocks + setup.volumes) {
            error = "the ordinary storage is too small for " + std::to_string(setup.volumes) + " volumes";
            return false;
        }
        // With 1000 blocks and 5 volumes each gets 936 / 5 = 187 blocks. They start at 64, 251,
        // 438, 625 and 812, and the last ends before block 999, so one block is left over.
        const std::uint32_t each = (setup.storageBlocks - kStorageReservedBlocks) / setup.volumes;
        for (std::uint32_t i = 0; i < setup.volumes; ++i)
            drive.partitions.push_back({kStorageReservedBlocks + i * each, each, setup.mounted});
    }
    drive.vendorBlocks = setup.vendorBlocks;
    if (setup.writeDescriptor) {
        if (setup.vendorBlocks < 3) {
            error = "the vendor area needs at least 3 blocks";
            return false;
        }
        // Block 1 holds the descriptor, so 2 is the lowest first block. Both ends are inclusive: a
        // partition 2:99 needs at least 100 vendor blocks.
        if (setup.partitionFirst < 2 || setup.partitionLast < setup.partitionFirst
            || setup.partitionLast >= setup.vendorBlocks) {
            error = "the hidden partition " + std::to_string(setup.partitionFirst) + ":"
                + std::to_string(setup.partitionLast) + " does not fit between block 2 and the last of "
                + std::to_string(setup.vendorBlocks) + " vendor blocks; give another partition";
            return false;
        }
    }
    return true;
}

// Replaces only the drive list. A count out of range leaves the old list alone, while a refused
// setup leaves it empty, because the checks do not depend on the id and so fail on the first
// drive.
bool describeDrives(int count, const SimDriveSetup& setup, SimDescription& description, std::string& error)
{
    if (count < 0 || count > 16) {
        error = "the number of drives must lie between 0 and 16";
        return false;
    }
    description.drives.clear();
    for (int id = 0; id < count; ++id) {
        SimDrive drive;
        if (!describeDrive(id, setup, drive, error))
            return false;
        // Keeps serials apart: "AB" for two drives gives AB0 and AB1, while a single drive keeps
        // "AB" as given.
        if (setup.serial && count > 1)
            drive.serial = *setup.serial + std::to_string(id);
        description.drives.push_back(drive);
    }
    return true;
}

QByteArray toJson(const SimDescription& description)
{
    SimJsonWriter writer;
    writer.object["format"] = "kivasim";
    writer.object["version"] = kFormatVersion;
    kDescriptionFields(writer, description);
    QJsonArray drives;
    for (const SimDrive& drive : description.drives) {
        // Each drive gets a writer of its own, since a writer collects its fields in one JSON
        // object.
        SimJsonWriter driveWriter;
        kDriveFields(driveWriter, drive);
        drives.append(driveWriter.object);
    }
    writer.object["drives"] = drives;
    return QJsonDocument(writer.object).toJson(QJsonDocument::Indented);
}

bool fromJson(const QByteArray& json, SimDescription& description, std::string& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        error = "not valid JSON (" + parseError.errorString().toStdString() + " at offset "
            + std::to_string(parseError.offset) + ")";
        return false;
    }
    // JSON whose top level is an array gives an empty object here and is turned down by the format
    // check.
    const QJsonObject root = document.object();
    if (root["format"].toString() != QLatin1String("kivasim")) {
        error = "not a simulator description";
        return false;
    }
    // A version that is missing or not a number reads as 0 and is refused as version 0.
    if (root["version"].toInt() != kFormatVersion) {
        error = "description version " + std::to_string(root["version"].toInt()) + " is not supported";
        return false;
    }
    SimDescription result;
    SimJsonReader reader(root, error);
    if (!kDescriptionFields(reader, result))
        return false;
    for (const QJsonValue& value : root["drives"].toArray()) {
        SimDrive drive;
        SimJsonReader driveReader(value.toObject(), error);
        if (!kDriveFields(driveReader, drive)) {
            // The reader has already put its reason in error, and the place is set before it. The
            // place counts from 0, so damage in the third entry reads "drive 2", whatever id that
            // drive has.
            error = "drive " + std::to_string(result.drives.size()) + ": " + error;
            return false;
        }
        // Looked up among the drives accepted so far. Ids must be unique because drive() returns
        // the first match and would never reach a second one.
        if (result.drive(drive.id)) {
            error = "drive number " + std::to_string(drive.id) + " appears twice";
            return false;
        }
        result.drives.push_back(drive);
    }
    description = std::move(result);
    return true;
}

} // namespace KivaPlatform::Sim
