#include "SimFirmware.h"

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

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putBigEndian32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = std::uint8_t(value >> 24);
    p[1] = std::uint8_t(value >> 16);
    p[2] = std::uint8_t(value >> 8);
    p[3] = std::uint8_t(value);
}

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

std::size_t requiredCdbLength(std::uint8_t opcode)
{
    switch (opcode) {
    case kReadCapacity10:
    case kRead10:
    case kWrite10:
    case kVendorCapacity:
    case kVendorRead:
    case kVendorWrite:
        return 10;
    default:
        return 6;
    }
}

bool touchesMedium(std::uint8_t opcode)
{
    switch (opcode) {
    case kTestUnitReady:
    case kReadCapacity10:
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

} // namespace

SimFirmware::SimFirmware(const SimStateStore& store)
    : mStore(store)
{
}

SimAnswer SimFirmware::execute(SimDrive& drive, const SimCommand& command) const
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint8_t opcode = cdb[0];

    if (opcode == kInquiry && drive.faults.inquiryFails)
        return checkCondition(kSenseHardwareError, kAscInternalTargetFailure);
    if (command.cdbLength < requiredCdbLength(opcode))
        return invalidField();
    if (drive.faults.notReady && touchesMedium(opcode))
        return checkCondition(kSenseNotReady, kAscNotReady);

    // Block transfers of READ/WRITE(10) and their vendor twins: range and data phase checked first.
    auto blockTransfer = [&](bool vendor, bool write) -> SimAnswer {
        const std::uint32_t lba = bigEndian32(cdb + 2);
        const std::uint32_t count = (std::uint32_t(cdb[7]) << 8) | cdb[8];
        const std::uint32_t blockSize = vendor ? drive.vendorBlockSize : drive.blockSize;
        const std::uint32_t blocks = vendor ? drive.vendorBlocks : drive.storageBlocks;
        if (std::uint64_t(lba) + count > blocks)
            return checkCondition(kSenseIllegalRequest, kAscLbaOutOfRange);
        const std::uint64_t bytes = std::uint64_t(count) * blockSize;
        if (bytes == 0)
            return SimAnswer{};
        if (command.direction != (write ? kDirectionToDrive : kDirectionFromDrive) || command.length < bytes)
            return invalidField();
        const std::string path = vendor ? mStore.vendorImagePath(drive.id) : mStore.storageImagePath(drive.id);
        const std::uint64_t offset = std::uint64_t(lba) * blockSize;
        std::string error;
        SimAnswer answer;
        if (!write) {
            if (!mStore.readImage(path, offset, command.buffer, std::size_t(bytes), error))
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
            if (!mStore.writeImage(path, offset, stored.data(), std::size_t(bytes), error))
                return checkCondition(kSenseMediumError, kAscWriteError, 0, lba);
            answer.transferred = std::uint32_t(bytes);
            return answer;
        }
        if (good > 0 && !mStore.writeImage(path, offset, command.buffer, std::size_t(good), error))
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
    case kPreventAllowMediumRemoval:
    case kStartStopUnit:
        return command.direction == kDirectionNone ? SimAnswer{} : invalidField();

    case kInquiry: {
        if ((cdb[1] & 0x01) || cdb[2] != 0) // vital product data pages are not offered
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
        const std::size_t allocation = (std::size_t(cdb[3]) << 8) | cdb[4];
        return dataIn(command, data, std::min<std::size_t>(allocation, drive.inquiryLength));
    }

    case kReadCapacity10: {
        std::uint8_t data[8];
        putBigEndian32(data, drive.storageBlocks ? drive.storageBlocks - 1 : 0);
        putBigEndian32(data + 4, drive.blockSize);
        return dataIn(command, data, sizeof data);
    }

    case kRead10:
        return blockTransfer(false, false);
    case kWrite10:
        return blockTransfer(false, true);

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
