#include "SimFirmware.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "SimStateStore.h"
#include "crc8.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;

// CHECK CONDITION with fixed-format sense data; information (byte 3-6) marked valid when given.
SimAnswer checkCondition(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0,
                         std::optional<std::uint32_t> information = std::nullopt)
{
    SimAnswer answer;
    answer.status = kStatusCheckCondition;
    answer.sense[0] = 0x70;
    answer.sense[2] = key;
    answer.sense[7] = 10; // additional sense length: bytes 8 to 17
    answer.sense[12] = asc;
    answer.sense[13] = ascq;
    if (information) {
        answer.sense[0] |= 0x80;
        putBigEndian32(&answer.sense[3], *information);
    }
    return answer;
}

SimAnswer invalidField()
{
    return checkCondition(kSenseIllegalRequest, kAscInvalidFieldInCdb);
}

// Standard commands take their length from the operation code's group; of the vendor ones the
// block commands are 10 bytes long and the rest 6.
std::size_t requiredCdbLength(std::uint8_t opcode)
{
    switch (opcode) {
    case kVendorCapacity:
    case kVendorRead:
    case kVendorWrite:
        return 10;
    default:
        break;
    }
    static const std::size_t byGroup[8] = {6, 10, 10, 6, 16, 12, 6, 6};
    return byGroup[opcode >> 5];
}

bool isVendorOpcode(std::uint8_t opcode)
{
    return opcode >= 0xC0;
}

bool knownOpcode(std::uint8_t opcode)
{
    switch (opcode) {
    case kTestUnitReady:
    case kRequestSense:
    case kInquiry:
    case kModeSense6:
    case kStartStopUnit:
    case kSendDiagnostic:
    case kPreventAllowMediumRemoval:
    case kReadCapacity10:
    case kRead10:
    case kWrite10:
    case kModeSense10:
    case kServiceActionIn16:
    case kSwapCartridge:
    case kQueryVolumeInfo:
    case kVendorCapacity:
    case kVendorRead:
    case kVendorWrite:
    case kEnableRaw:
        return true;
    default:
        return false;
    }
}

bool touchesMedium(std::uint8_t opcode)
{
    switch (opcode) {
    case kTestUnitReady:
    case kReadCapacity10:
    case kServiceActionIn16:
    case kRead10:
    case kWrite10:
    case kVendorCapacity:
    case kVendorRead:
    case kVendorWrite:
        return true;
    default:
        return false;
    }
}

// The guard byte, the masked copy of byte 1 and the CRC-8 of bytes 0 to 3 must all be right.
bool guardHolds(const std::uint8_t* cdb, std::uint8_t mask)
{
    return cdb[2] == kGuardByte && cdb[3] == std::uint8_t(cdb[1] ^ mask) && cdb[4] == evalCRC(cdb, 4);
}

// Data the drive sends: as much as the caller's buffer takes. A buffer meant for the drive is refused.
SimAnswer dataIn(const SimCommand& command, const std::uint8_t* data, std::size_t size)
{
    if (command.direction == kDirectionToDrive)
        return invalidField();
    SimAnswer answer;
    if (command.direction == kDirectionFromDrive) {
        answer.transferred = std::uint32_t(std::min<std::size_t>(size, command.length));
        std::memcpy(command.buffer, data, answer.transferred);
    }
    return answer;
}

std::string spacePadded(const std::string& text, std::size_t width)
{
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

SimAnswer notReady(const SimDrive& drive)
{
    if (drive.faults.notReady)
        return checkCondition(kSenseNotReady, kAscNotReady);
    if (drive.mediumEjected)
        return checkCondition(kSenseNotReady, kAscMediumNotPresent);
    return checkCondition(kSenseNotReady, kAscNotReady, kAscqInitializingCommandRequired);
}

bool unitReady(const SimDrive& drive)
{
    return !drive.faults.notReady && !drive.mediumEjected && !drive.stopped;
}

// Vital product data: the list of pages, the serial number (when the drive has one) and a
// device identification built from the vendor, product and serial number.
SimAnswer vitalProductData(const SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t page = command.cdb[2];
    std::vector<std::uint8_t> data{0x00, page, 0x00, 0x00};
    if (page == 0x00) {
        data.push_back(0x00);
        if (!drive.serial.empty())
            data.push_back(0x80);
        data.push_back(0x83);
    } else if (page == 0x80 && !drive.serial.empty()) {
        data.insert(data.end(), drive.serial.begin(), drive.serial.end());
    } else if (page == 0x83) {
        // One designator: T10 vendor identification based, ASCII, naming the logical unit.
        std::string identifier = spacePadded(drive.vendor, 8) + spacePadded(drive.product, 16) + drive.serial;
        data.insert(data.end(), {0x02, 0x01, 0x00, std::uint8_t(identifier.size())});
        data.insert(data.end(), identifier.begin(), identifier.end());
    } else {
        return invalidField();
    }
    const std::size_t length = data.size() - 4;
    putBigEndian16(&data[2], std::uint16_t(length));
    const std::size_t allocation = getBigEndian16(command.cdb + 3);
    return dataIn(command, data.data(), std::min(allocation, data.size()));
}

// REQUEST SENSE: the failed command's sense data once, or else what the unit's state says.
SimAnswer requestSense(SimDrive& drive, const SimCommand& command)
{
    if (command.cdb[1] & 0x01) // descriptor format is not offered
        return invalidField();
    std::array<std::uint8_t, 18> sense{};
    if (drive.pendingSense) {
        sense = *drive.pendingSense;
    } else if (!unitReady(drive)) {
        sense = notReady(drive).sense;
    } else {
        sense[0] = 0x70;
        sense[7] = 10;
    }
    SimAnswer answer = dataIn(command, sense.data(), std::min<std::size_t>(command.cdb[4], sense.size()));
    if (answer.status == kStatusGood && drive.pendingSense) {
        drive.pendingSense.reset();
        answer.stateChanged = true;
    }
    return answer;
}

// MODE SENSE(6) and (10): a header with the write-protect bit, a block descriptor unless it is
// turned off, and the caching page (write cache off, read cache on), which nothing can change.
SimAnswer modeSense(const SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t* cdb = command.cdb;
    const bool ten = cdb[0] == kModeSense10;
    const bool blockDescriptor = !(cdb[1] & 0x08);
    const std::uint8_t control = cdb[2] >> 6;
    const std::uint8_t page = cdb[2] & 0x3F;
    const std::uint8_t subpage = cdb[3];
    if (control == 3)
        return checkCondition(kSenseIllegalRequest, kAscSavingParametersNotSupported);
    const bool allPages = page == 0x3F && (subpage == 0x00 || subpage == 0xFF);
    if (!allPages && !(page == 0x08 && subpage == 0x00))
        return invalidField();

    std::vector<std::uint8_t> data(ten ? 8 : 4, 0);
    if (blockDescriptor) {
        std::uint8_t descriptor[8] = {};
        if (control != 1) { // the changeable values: none
            const std::uint32_t blocks = std::min<std::uint32_t>(drive.storageBlocks, 0xFFFFFF);
            putBigEndian32(descriptor, blocks);
            descriptor[0] = 0; // density code
            putBigEndian32(descriptor + 4, drive.blockSize);
            descriptor[4] = 0;
        }
        data.insert(data.end(), descriptor, descriptor + 8);
        data[ten ? 7 : 3] = 8;
    }
    std::uint8_t caching[20] = {0x08, 0x12};
    data.insert(data.end(), caching, caching + sizeof caching);
    const std::size_t length = data.size() - (ten ? 2 : 1);
    if (ten)
        putBigEndian16(data.data(), std::uint16_t(length));
    else
        data[0] = std::uint8_t(length);
    data[ten ? 3 : 2] = 0x00; // device-specific parameter: bit 7 (write protected) clear
    const std::size_t allocation = ten ? getBigEndian16(cdb + 7) : cdb[4];
    return dataIn(command, data.data(), std::min(allocation, data.size()));
}

// READ CAPACITY(10) and (16): the last block's address is asked for only with PMI, which is obsolete.
SimAnswer readCapacity(const SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint32_t last = drive.storageBlocks ? drive.storageBlocks - 1 : 0;
    if (cdb[0] == kReadCapacity10) {
        if (!(cdb[8] & 0x01) && getBigEndian32(cdb + 2) != 0)
            return invalidField();
        std::uint8_t data[8];
        putBigEndian32(data, last);
        putBigEndian32(data + 4, drive.blockSize);
        return dataIn(command, data, sizeof data);
    }
    if ((cdb[1] & 0x1F) != kReadCapacity16)
        return invalidField();
    if (!(cdb[14] & 0x01) && (getBigEndian32(cdb + 2) != 0 || getBigEndian32(cdb + 6) != 0))
        return invalidField();
    std::uint8_t data[32] = {};
    putBigEndian32(data + 4, last);
    putBigEndian32(data + 8, drive.blockSize);
    return dataIn(command, data, std::min<std::size_t>(getBigEndian32(cdb + 10), sizeof data));
}

// START STOP UNIT: stop, start, eject (refused while removal is prevented) and load.
SimAnswer startStopUnit(SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t flags = command.cdb[4];
    if (command.direction != kDirectionNone || (flags >> 4) != 0) // power conditions are not offered
        return invalidField();
    const bool start = flags & 0x01;
    const bool loadEject = flags & 0x02;
    const bool wasStopped = drive.stopped;
    const bool wasEjected = drive.mediumEjected;
    if (loadEject && !start) {
        if (drive.removalPrevented)
            return checkCondition(kSenseIllegalRequest, kAscMediumRemovalPrevented, kAscqMediumRemovalPrevented);
        drive.mediumEjected = true;
        drive.stopped = true;
    } else if (start) {
        if (drive.mediumEjected && !loadEject)
            return checkCondition(kSenseNotReady, kAscMediumNotPresent);
        drive.mediumEjected = false;
        drive.stopped = false;
    } else {
        drive.stopped = true;
    }
    SimAnswer answer;
    answer.stateChanged = drive.stopped != wasStopped || drive.mediumEjected != wasEjected;
    return answer;
}

SimAnswer preventAllowMediumRemoval(SimDrive& drive, const SimCommand& command)
{
    const std::uint8_t prevent = command.cdb[4] & 0x03;
    if (command.direction != kDirectionNone || prevent > 1) // 2 and 3 are for medium changers
        return invalidField();
    SimAnswer answer;
    answer.stateChanged = drive.removalPrevented != (prevent == 1);
    drive.removalPrevented = prevent == 1;
    return answer;
}

// SEND DIAGNOSTIC: the default self-test and the foreground ones pass at once; no diagnostic
// pages and no background tests are offered.
SimAnswer sendDiagnostic(const SimCommand& command)
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t code = cdb[1] >> 5;
    const bool selfTest = cdb[1] & 0x04;
    if (command.direction != kDirectionNone || getBigEndian16(cdb + 3) != 0)
        return invalidField();
    if (selfTest ? code != 0 : (code != 0 && code != 5 && code != 6))
        return invalidField();
    return SimAnswer{};
}

} // namespace

SimFirmware::SimFirmware(const SimStateStore& store)
    : mStore(store)
{
}

SimAnswer SimFirmware::execute(SimDrive& drive, const SimCommand& command) const
{
    SimAnswer answer = respond(drive, command);
    if (command.cdb[0] == kRequestSense)
        return answer;
    // The sense data of a failed command waits for REQUEST SENSE until the next command.
    if (answer.status == kStatusCheckCondition) {
        answer.stateChanged = answer.stateChanged || drive.pendingSense != answer.sense;
        drive.pendingSense = answer.sense;
    } else if (drive.pendingSense) {
        drive.pendingSense.reset();
        answer.stateChanged = true;
    }
    return answer;
}

SimAnswer SimFirmware::respond(SimDrive& drive, const SimCommand& command) const
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t opcode = cdb[0];

    if (opcode == kInquiry && drive.faults.inquiryFails)
        return checkCondition(kSenseHardwareError, kAscInternalTargetFailure);
    if (!knownOpcode(opcode))
        return checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
    const std::size_t length = requiredCdbLength(opcode);
    if (command.cdbLength < length)
        return invalidField();
    // Standard commands: NACA in the control byte asks for a contingent allegiance the drive
    // does not offer.
    if (!isVendorOpcode(opcode) && (cdb[length - 1] & 0x04))
        return invalidField();
    if (touchesMedium(opcode) && !unitReady(drive))
        return notReady(drive);

    // Block transfers of READ/WRITE(10) and their vendor twins: range and data phase checked first.
    auto blockTransfer = [&](bool vendor, bool write) -> SimAnswer {
        const std::uint32_t lba = getBigEndian32(cdb + 2);
        const std::uint32_t count = getBigEndian16(cdb + 7);
        const std::uint32_t blockSize = vendor ? drive.vendorBlockSize : drive.blockSize;
        const std::uint32_t blocks = vendor ? drive.vendorBlocks : drive.storageBlocks;
        if (std::uint64_t(lba) + count > blocks)
            return checkCondition(kSenseIllegalRequest, kAscLbaOutOfRange);
        const std::uint64_t bytes = std::uint64_t(count) * blockSize;
        if (bytes == 0)
            return SimAnswer{};
        if (command.direction != (write ? kDirectionToDrive : kDirectionFromDrive) || command.length < bytes)
            return invalidField();
        const SimImage image = vendor ? SimImage::Vendor : SimImage::Storage;
        const std::uint64_t offset = std::uint64_t(lba) * blockSize;
        std::string error;
        SimAnswer answer;
        if (!write) {
            if (!mStore.readImage(drive.id, image, offset, command.buffer, std::size_t(bytes), error))
                return checkCondition(kSenseMediumError, kAscUnrecoveredReadError, 0, lba);
            answer.transferred = std::uint32_t(bytes);
            return answer;
        }
        std::uint64_t good = bytes;
        const auto& badBlock = drive.faults.writeErrorAt;
        const bool failing = vendor && badBlock && *badBlock >= lba && *badBlock < std::uint64_t(lba) + count;
        if (failing)
            good = std::uint64_t(*badBlock - lba) * blockSize; // the blocks before the bad one are written
        const auto& lyingBlock = drive.faults.corruptWriteAt;
        if (vendor && lyingBlock && *lyingBlock >= lba && *lyingBlock < std::uint64_t(lba) + count) {
            // A lying drive: it stores other bytes in that block and still answers GOOD.
            std::vector<std::uint8_t> stored(command.buffer, command.buffer + bytes);
            const std::uint64_t start = std::uint64_t(*lyingBlock - lba) * blockSize;
            for (std::uint64_t i = start; i < start + blockSize; ++i)
                stored[i] ^= 0x5A;
            if (!mStore.writeImage(drive.id, image, offset, stored.data(), std::size_t(bytes), error))
                return checkCondition(kSenseMediumError, kAscWriteError, 0, lba);
            answer.transferred = std::uint32_t(bytes);
            return answer;
        }
        if (good > 0 && !mStore.writeImage(drive.id, image, offset, command.buffer, std::size_t(good), error))
            return checkCondition(kSenseMediumError, kAscWriteError, 0, lba);
        if (failing) {
            answer = checkCondition(kSenseMediumError, kAscWriteError, 0, *badBlock);
            answer.transferred = std::uint32_t(good);
            return answer;
        }
        answer.transferred = std::uint32_t(bytes);
        return answer;
    };

    switch (opcode) {
    case kTestUnitReady:
        return command.direction == kDirectionNone ? SimAnswer{} : invalidField();
    case kPreventAllowMediumRemoval:
        return preventAllowMediumRemoval(drive, command);
    case kStartStopUnit:
        return startStopUnit(drive, command);
    case kRequestSense:
        return requestSense(drive, command);
    case kModeSense6:
    case kModeSense10:
        return modeSense(drive, command);
    case kSendDiagnostic:
        return sendDiagnostic(command);

    case kInquiry: {
        if (cdb[1] & 0x02) // CmdDt is obsolete
            return invalidField();
        if (cdb[1] & 0x01)
            return vitalProductData(drive, command);
        if (cdb[2] != 0)
            return invalidField();
        std::uint8_t data[255] = {};
        data[0] = 0x00; // direct-access block device
        data[1] = drive.removable ? 0x80 : 0x00;
        data[2] = 0x04;
        data[3] = 0x02;
        data[4] = std::uint8_t(drive.inquiryLength - 5);
        auto put = [&](std::size_t offset, const std::string& text, std::size_t width) {
            for (std::size_t i = 0; i < width; ++i)
                data[offset + i] = i < text.size() ? std::uint8_t(text[i]) : ' ';
        };
        put(8, drive.vendor, 8);
        put(16, drive.product, 16);
        put(32, drive.revision, 4);
        if (drive.inquiryLength >= 42)
            std::copy(drive.vendorSpecific.begin(), drive.vendorSpecific.end(), data + 36);
        const std::size_t allocation = getBigEndian16(cdb + 3);
        return dataIn(command, data, std::min<std::size_t>(allocation, drive.inquiryLength));
    }

    case kReadCapacity10:
    case kServiceActionIn16:
        return readCapacity(drive, command);

    case kRead10:
    case kWrite10:
        if (cdb[1] & 0xE0) // RDPROTECT and WRPROTECT: the drive keeps no protection information
            return invalidField();
        return blockTransfer(false, opcode == kWrite10);

    case kEnableRaw: {
        if (!guardHolds(cdb, kEnableRawMask) || (cdb[1] != 0x17 && cdb[1] != 0x07)
            || command.direction != kDirectionNone)
            return invalidField();
        const bool enable = cdb[1] == 0x17;
        if (enable && drive.faults.rawRefused)
            return invalidField();
        SimAnswer answer;
        answer.stateChanged = drive.vendorAccess != enable;
        drive.vendorAccess = enable;
        return answer;
    }

    case kSwapCartridge: {
        // Byte 1 is 0x06 with bit 0 (second) and bit 3 (not first) as parameters.
        if (!guardHolds(cdb, kSwapCartridgeMask) || (cdb[1] & ~0x09) != 0x06 || command.direction != kDirectionNone)
            return invalidField();
        const std::uint8_t cartridge = (cdb[1] & 0x08) ? 2 : 1;
        const bool secondFlag = !(cdb[1] & 0x01);
        SimAnswer answer;
        answer.stateChanged = drive.cartridge != cartridge || drive.secondFlag != secondFlag;
        drive.cartridge = cartridge;
        drive.secondFlag = secondFlag;
        return answer;
    }

    case kQueryVolumeInfo: {
        const std::uint8_t data[2] = {drive.cartridge,
                                      std::uint8_t((drive.vendorAccess ? 0x01 : 0) | (drive.secondFlag ? 0x02 : 0))};
        return dataIn(command, data, sizeof data);
    }

    case kVendorCapacity:
    case kVendorRead:
    case kVendorWrite:
        // While vendor access is off the drive acts as if it had no such commands.
        if (!drive.vendorAccess)
            return checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
        if (opcode == kVendorRead)
            return blockTransfer(true, false);
        if (opcode == kVendorWrite)
            return blockTransfer(true, true);
        {
            std::uint8_t data[8];
            putBigEndian32(data, drive.vendorBlocks ? drive.vendorBlocks - 1 : 0);
            putBigEndian32(data + 4, drive.vendorBlockSize);
            return dataIn(command, data, sizeof data);
        }

    default:
        return checkCondition(kSenseIllegalRequest, kAscInvalidOpcode);
    }
}

} // namespace KivaPlatform::Sim
