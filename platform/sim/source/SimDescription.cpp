/*
 * Builds simulated drives from a setup and carries the whole description to and from JSON.
 * describeDrives makes new drives by calling describeDrive for each id, while toJson and fromJson
 * walk the same fields through one writer and one reader per drive and per fault set, so a key
 * changed on one side must change on the other. Numbers pass through readNumber on the way in,
 * which checks type, range and wholeness before any cast. The checks stop at the first problem,
 * return false and leave the reason in the error string.
 */
#include "SimDescription.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace KivaPlatform::Sim {
namespace {

// fromJson accepts exactly this number, so raising it makes every description saved before
// unreadable. Fields added without raising it are read as optional instead, as the USB ids and the
// rates are.
constexpr int kFormatVersion = 1;
constexpr std::uint32_t kStorageReservedBlocks = 64; // room for a partition map before the first partition
constexpr std::int64_t kMaxExactMs = std::int64_t(1) << 53;
constexpr std::int64_t kMaxRate = std::int64_t(1) << 40; // bytes per second; far beyond any drive

// Maps each byte to the character of the same number, so bytes above 0x7F survive the trip through
// JSON: 0xE9 becomes U+00E9 and fromLatin1 turns it back. Reading them as UTF-8 would destroy such
// bytes. The size is passed along so that an embedded zero byte does not end the text.
QString latin1(const std::string& text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// A missing value, or one that is not a string, gives an empty string and no error.
std::string fromLatin1(const QJsonValue& value)
{
    return value.toString().toLatin1().toStdString();
}

// Reads a whole number that fits the range; false when missing (unless optional) or out of range.
bool readNumber(const QJsonObject& object, const char* key, std::int64_t low, std::int64_t high,
                std::int64_t& out, std::string& error, bool required = true)
{
    // A missing optional key leaves out untouched, so callers load it with the default first. An
    // explicit null is not the same as missing and is refused even for an optional key.
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() && !required)
        return true;
    if (!value.isDouble()) {
        error = std::string("damaged state: ") + key + " (missing or not a number)";
        return false;
    }
    // Compared as doubles before any conversion: a value outside the range never reaches a cast.
    const double number = value.toDouble();
    // Both bounds are allowed values, and fractions are refused rather than rounded: with the
    // range 36 to 255, 255 passes, 256 fails the range and 36.5 fails the comparison with its
    // truncated value 36.
    if (!(number >= double(low) && number <= double(high)) || number != std::trunc(number)) {
        error = std::string("damaged state: ") + key + " (out of range)";
        return false;
    }
    out = std::int64_t(number);
    return true;
}

// Goes through 64 bits so that the full range up to 4294967295 is checked before narrowing. The
// key is required, and out changes only on success.
bool readU32(const QJsonObject& object, const char* key, std::uint32_t& out, std::string& error)
{
    std::int64_t value = out;
    if (!readNumber(object, key, 0, 0xFFFFFFFFLL, value, error))
        return false;
    out = std::uint32_t(value);
    return true;
}

// No value is written as null, which keeps it apart from 0, a number that is itself allowed here.
QJsonValue optionalNumber(const std::optional<std::uint32_t>& value)
{
    return value ? QJsonValue(double(*value)) : QJsonValue();
}

QJsonObject faultsToJson(const SimFaults& faults)
{
    QJsonObject object;
    object["ejectRefused"] = faults.ejectRefused;
    object["writeErrorAt"] = optionalNumber(faults.writeErrorAt);
    object["corruptWriteAt"] = optionalNumber(faults.corruptWriteAt);
    object["vanishAfter"] = optionalNumber(faults.vanishAfter);
    object["notReady"] = faults.notReady;
    object["rawRefused"] = faults.rawRefused;
    object["inquiryFails"] = faults.inquiryFails;
    // Rates up to kMaxRate, the most the reader accepts, lie well below 2^53 and so are exact as
    // doubles.
    object["writeRate"] = double(faults.writeRate);
    object["readRate"] = double(faults.readRate);
    return object;
}

// Flags cannot fail: a missing or non-boolean one reads as false. A missing "faults" object
// arrives here as an empty one and so clears every fault and sets both rates to 0.
bool faultsFromJson(const QJsonObject& object, SimFaults& faults, std::string& error)
{
    faults.ejectRefused = object["ejectRefused"].toBool();
    faults.notReady = object["notReady"].toBool();
    faults.rawRefused = object["rawRefused"].toBool();
    faults.inquiryFails = object["inquiryFails"].toBool();
    for (auto [key, target] : {std::pair{"writeErrorAt", &faults.writeErrorAt},
                               std::pair{"corruptWriteAt", &faults.corruptWriteAt},
                               std::pair{"vanishAfter", &faults.vanishAfter}}) {
        // Emptied before the check, so a null or missing key also removes a value the target held
        // earlier.
        target->reset();
        if (object[key].isNull() || object[key].isUndefined())
            continue;
        std::int64_t value = 0;
        if (!readNumber(object, key, 0, 0xFFFFFFFFLL, value, error))
            return false;
        *target = std::uint32_t(value);
    }
    // Rates came later: a state without them goes as fast as the machine.
    for (auto [key, target] : {std::pair{"writeRate", &faults.writeRate}, std::pair{"readRate", &faults.readRate}}) {
        std::int64_t value = 0;
        if (!readNumber(object, key, 0, kMaxRate, value, error, false))
            return false;
        *target = std::uint64_t(value);
    }
    return true;
}

QJsonObject driveToJson(const SimDrive& drive)
{
    QJsonObject object;
    object["id"] = drive.id;
    object["bsdName"] = QString::fromStdString(drive.bsdName);
    object["serial"] = latin1(drive.serial);
    // Written as a decimal string because a JSON number read as a double is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    object["guid"] = drive.guid ? QJsonValue(QString::number(*drive.guid)) : QJsonValue();
    object["usbVendorId"] = double(drive.usbVendorId);
    object["usbProductId"] = double(drive.usbProductId);
    object["vendor"] = latin1(drive.vendor);
    object["product"] = latin1(drive.product);
    object["revision"] = latin1(drive.revision);
    object["vendorSpecific"] = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(drive.vendorSpecific.data()), 6).toHex());
    object["removable"] = drive.removable;
    object["inquiryLength"] = double(drive.inquiryLength);
    object["media"] = drive.media;
    object["blockSize"] = double(drive.blockSize);
    object["storageBlocks"] = double(drive.storageBlocks);
    QJsonArray partitions;
    for (const SimPartition& partition : drive.partitions) {
        QJsonObject p;
        p["first"] = double(partition.first);
        p["blocks"] = double(partition.blocks);
        p["mounted"] = partition.mounted;
        partitions.append(p);
    }
    object["partitions"] = partitions;
    object["vendorBlockSize"] = double(drive.vendorBlockSize);
    object["vendorBlocks"] = double(drive.vendorBlocks);
    object["vendorAccess"] = drive.vendorAccess;
    object["cartridge"] = drive.cartridge;
    object["secondFlag"] = drive.secondFlag;
    object["stopped"] = drive.stopped;
    object["mediumEjected"] = drive.mediumEjected;
    object["removalPrevented"] = drive.removalPrevented;
    // No pending sense is stored as an empty string, not as null, and the reader takes an empty
    // string as none. Otherwise 18 bytes become 36 hexadecimal digits.
    object["pendingSense"] = drive.pendingSense
        ? QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(drive.pendingSense->data()), 18).toHex())
        : QString();
    object["present"] = drive.present;
    object["ejectDueMs"] = drive.ejectDueMs ? QJsonValue(double(*drive.ejectDueMs)) : QJsonValue();
    object["faults"] = faultsToJson(drive.faults);
    return object;
}

// Fills the drive in place, so after a failure it holds a mix of new and old fields and must be
// thrown away, as fromJson does. The variable number is scratch space shared by the range checks;
// it has to be reloaded with a default before each optional read.
bool driveFromJson(const QJsonObject& object, SimDrive& drive, std::string& error)
{
    std::int64_t number = 0;
    if (!readNumber(object, "id", 0, 9999, number, error))
        return false;
    drive.id = int(number);
    // The BSD name becomes part of mount folder paths: only plain names are accepted.
    static const QRegularExpression bsdPattern(QStringLiteral("^disk[0-9]{1,4}$"));
    const QString bsd = object["bsdName"].toString();
    // "disk12" passes; "disk3s1" and "disk12345" do not.
    if (!bsdPattern.match(bsd).hasMatch()) {
        error = "\"bsdName\" must look like disk3";
        return false;
    }
    drive.bsdName = bsd.toStdString();
    drive.serial = fromLatin1(object["serial"]);
    drive.guid.reset();
    if (object["guid"].isString()) {
        bool ok = false;
        const qlonglong guid = object["guid"].toString().toLongLong(&ok);
        if (!ok) {
            error = "\"guid\" is not a number";
            return false;
        }
        drive.guid = guid;
    }
    // USB ids came later: a state without them keeps the defaults.
    number = SimDrive{}.usbVendorId;
    if (!readNumber(object, "usbVendorId", 0, 0xFFFF, number, error, false))
        return false;
    drive.usbVendorId = std::uint16_t(number);
    number = SimDrive{}.usbProductId;
    if (!readNumber(object, "usbProductId", 0, 0xFFFF, number, error, false))
        return false;
    drive.usbProductId = std::uint16_t(number);
    drive.vendor = fromLatin1(object["vendor"]);
    drive.product = fromLatin1(object["product"]);
    drive.revision = fromLatin1(object["revision"]);
    const QByteArray specific = QByteArray::fromHex(object["vendorSpecific"].toString().toLatin1());
    // fromHex skips characters that are not hexadecimal digits, so the decoded size is what is
    // tested. The copy below relies on it to stay within the six-byte array.
    if (specific.size() != 6) {
        error = "\"vendorSpecific\" must be 6 bytes in hexadecimal";
        return false;
    }
    std::copy(specific.begin(), specific.end(), drive.vendorSpecific.begin());
    drive.removable = object["removable"].toBool();
    // The same limits as in describeDrive, so a length accepted there can be read back here.
    if (!readNumber(object, "inquiryLength", 36, 255, number, error))
        return false;
    drive.inquiryLength = std::uint32_t(number);
    // Missing means true here and for "present" below; the other flags of a drive default to
    // false.
    drive.media = object["media"].toBool(true);
    if (!readNumber(object, "blockSize", 1, 65536, number, error))
        return false;
    drive.blockSize = std::uint32_t(number);
    if (!readU32(object, "storageBlocks", drive.storageBlocks, error))
        return false;
    drive.partitions.clear();
    for (const QJsonValue& value : object["partitions"].toArray()) {
        const QJsonObject p = value.toObject();
        SimPartition partition;
        if (!readU32(p, "first", partition.first, error) || !readU32(p, "blocks", partition.blocks, error))
            return false;
        // Widened before adding: in 32 bits, first 4294967295 plus 1 block would wrap to 0 and
        // pass. A partition may end exactly at the end of the storage. The check needs
        // storageBlocks, which is why that is read before the partitions.
        if (std::uint64_t(partition.first) + partition.blocks > drive.storageBlocks) {
            error = "a partition lies beyond the drive's storage";
            return false;
        }
        partition.mounted = p["mounted"].toBool();
        drive.partitions.push_back(partition);
    }
    if (drive.partitions.size() > 64) {
        error = "too many partitions";
        return false;
    }
    if (!readNumber(object, "vendorBlockSize", 1, 65536, number, error))
        return false;
    drive.vendorBlockSize = std::uint32_t(number);
    if (!readU32(object, "vendorBlocks", drive.vendorBlocks, error))
        return false;
    drive.vendorAccess = object["vendorAccess"].toBool();
    if (!readNumber(object, "cartridge", 0, 255, number, error))
        return false;
    drive.cartridge = std::uint8_t(number);
    drive.secondFlag = object["secondFlag"].toBool();
    drive.stopped = object["stopped"].toBool();
    drive.mediumEjected = object["mediumEjected"].toBool();
    drive.removalPrevented = object["removalPrevented"].toBool();
    drive.pendingSense.reset();
    if (const QString sense = object["pendingSense"].toString(); !sense.isEmpty()) {
        const QByteArray bytes = QByteArray::fromHex(sense.toLatin1());
        if (bytes.size() != 18) {
            error = "\"pendingSense\" must be 18 bytes in hexadecimal";
            return false;
        }
        drive.pendingSense.emplace();
        std::copy(bytes.begin(), bytes.end(), drive.pendingSense->begin());
    }
    drive.present = object["present"].toBool(true);
    drive.ejectDueMs.reset();
    if (!object["ejectDueMs"].isNull() && !object["ejectDueMs"].isUndefined()) {
        // Milliseconds since the epoch, exact in a double up to 2^53.
        if (!readNumber(object, "ejectDueMs", 0, kMaxExactMs, number, error))
            return false;
        drive.ejectDueMs = number;
    }
    return faultsFromJson(object["faults"].toObject(), drive.faults, error);
}

// Cuts or fills with spaces to exactly the given width, as the fixed-width text fields of an
// INQUIRY reply require: with width 4, "ABCDE" becomes "ABCD" and "1.0" becomes "1.0 ".
std::string padded(const std::string& text, std::size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

} // namespace

// Partition names count from 1 while the index counts from 0: index 0 on disk3 is disk3s1.
std::string SimDrive::partitionBsdName(std::size_t index) const
{
    return bsdName + "s" + std::to_string(index + 1);
}

// The pointer leads into the drives list itself, so adding or clearing drives can leave it
// dangling. An unknown id gives null.
SimDrive* SimDescription::drive(int id)
{
    for (SimDrive& d : drives)
        if (d.id == id)
            return &d;
    return nullptr;
}

const SimDrive* SimDescription::drive(int id) const
{
    // Casting const away is sound only as long as the other overload does nothing but search.
    return const_cast<SimDescription*>(this)->drive(id);
}

// Starts from a default drive, so nothing of the old contents remains; after a failure the drive
// is only partly filled. Id 0 becomes disk3 with serial KIVA100001, id 2 becomes disk5 with
// KIVA100003. The made-up serial is used only when the setup gives neither a serial nor a guid.
bool describeDrive(int id, const SimDriveSetup& setup, SimDrive& drive, std::string& error)
{
    drive = SimDrive{};
    drive.id = id;
    drive.bsdName = "disk" + std::to_string(3 + id);
    if (setup.serial)
        drive.serial = *setup.serial;
    else if (!setup.guid)
        drive.serial = "KIVA" + std::to_string(100001 + id);
    // The id is added so that drives made from one setup differ: a base of 500 gives drive 2 the
    // guid 502.
    if (setup.guid)
        drive.guid = *setup.guid + id;
    drive.vendor = padded(setup.vendor, 8);
    drive.product = padded(setup.product, 16);
    drive.revision = padded(setup.revision, 4);
    drive.removable = setup.removable;
    if (setup.inquiryLength < 36 || setup.inquiryLength > 255) {
        error = "the INQUIRY length must lie between 36 and 255";
        return false;
    }
    drive.inquiryLength = setup.inquiryLength;
    drive.media = setup.media;
    drive.storageBlocks = setup.storageBlocks;
    // Checked before the sum below, which therefore cannot wrap in 32 bits.
    if (setup.volumes > 64) {
        error = "at most 64 volumes per drive";
        return false;
    }
    if (setup.volumes > 0) {
        if (setup.storageBlocks < kStorageReservedBlocks + setup.volumes) {
            error = "the ordinary storage is too small for " + std::to_string(setup.volumes) + " volumes";
            return false;
        }
        // The space after the reserved blocks is shared out evenly and a remainder stays unused.
        // With 1002 blocks and 3 volumes each gets 938 / 3 = 312 blocks, starting at 64, 376 and
        // 688; the last 2 blocks belong to none. The size check above ensures at least one block
        // each.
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
        // Both ends belong to the partition: of 100 vendor blocks, 2:99 fits and 2:100 does not.
        // Without writeDescriptor the range is not looked at.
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

// A count of 0 is valid and gives an empty list. The old drives are dropped first, so a failure on
// the way leaves only those built so far.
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
        // One serial for several drives would make them look alike, so the id is appended: "ABC"
        // for three drives gives ABC0, ABC1 and ABC2. A single drive keeps the serial as given.
        if (setup.serial && count > 1)
            drive.serial = *setup.serial + std::to_string(id);
        description.drives.push_back(drive);
    }
    return true;
}

QByteArray toJson(const SimDescription& description)
{
    QJsonObject root;
    root["format"] = "kivasim";
    root["version"] = kFormatVersion;
    // QJsonValue has no constructor for unsigned 32-bit numbers; a double holds each of them
    // exactly.
    root["systemVersion"] = double(description.systemVersion);
    root["ejectDelayMs"] = description.ejectDelayMs;
    QJsonObject driver;
    driver["installed"] = description.driver.installed;
    driver["installedVersion"] = QString::fromStdString(description.driver.installedVersion);
    driver["installerPresent"] = description.driver.installerPresent;
    driver["installerVersion"] = QString::fromStdString(description.driver.installerVersion);
    driver["openerFails"] = description.driver.openerFails;
    QJsonArray requests;
    for (const std::string& path : description.driver.openRequests)
        requests.append(QString::fromStdString(path));
    driver["openRequests"] = requests;
    root["driver"] = driver;
    QJsonArray drives;
    for (const SimDrive& drive : description.drives)
        drives.append(driveToJson(drive));
    root["drives"] = drives;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Everything is read into a local result and moved out at the very end, so on failure the caller's
// description keeps its former contents.
bool fromJson(const QByteArray& json, SimDescription& description, std::string& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull()) {
        error = "not valid JSON (" + parseError.errorString().toStdString() + " at offset "
            + std::to_string(parseError.offset) + ")";
        return false;
    }
    const QJsonObject root = document.object();
    if (root["format"].toString() != QLatin1String("kivasim")) {
        error = "not a simulator description";
        return false;
    }
    // A missing version reads as 0 and is refused here too.
    if (root["version"].toInt() != kFormatVersion) {
        error = "description version " + std::to_string(root["version"].toInt()) + " is not supported";
        return false;
    }
    SimDescription result;
    std::int64_t number = 0;
    if (!readNumber(root, "systemVersion", 0, 0xFFFFFFFFLL, number, error))
        return false;
    result.systemVersion = std::uint32_t(number);
    if (!readNumber(root, "ejectDelayMs", 0, 3600000, number, error))
        return false;
    result.ejectDelayMs = int(number);
    const QJsonObject driver = root["driver"].toObject();
    result.driver.installed = driver["installed"].toBool();
    result.driver.installedVersion = driver["installedVersion"].toString().toStdString();
    result.driver.installerPresent = driver["installerPresent"].toBool();
    result.driver.installerVersion = driver["installerVersion"].toString().toStdString();
    result.driver.openerFails = driver["openerFails"].toBool();
    for (const QJsonValue& value : driver["openRequests"].toArray())
        result.driver.openRequests.push_back(value.toString().toStdString());
    for (const QJsonValue& value : root["drives"].toArray()) {
        SimDrive drive;
        if (!driveFromJson(value.toObject(), drive, error)) {
            // The number of drives accepted so far is the zero-based position of the failing one
            // in the array, which helps even when its id could not be read.
            error = "drive " + std::to_string(result.drives.size()) + ": " + error;
            return false;
        }
        // Lookups by id return the first match, so a second drive with the same id could never be
        // reached.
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
