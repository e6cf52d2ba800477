/*
 * Carries out block reads and writes against a drive's image files. The four handlers differ only
 * in the area, the direction and a check of CDB byte 1, and all end in one routine that validates
 * the command, then moves bytes between the caller's buffer and the image. The injected write
 * faults apply to the vendor area alone. No state is kept here and the drive is not changed.
 */
#include "SimHandlers.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "SimStateStore.h"

#include <string>
#include <vector>

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;

// READ/WRITE(10) and their vendor twins: range and data phase checked first. Of a vendor write,
// the blocks before a failing block are written, and a lying block is stored changed.
SimAnswer blockTransfer(SimDrive& drive, const SimCommand& command, const SimStateStore& store, bool vendor,
                        bool write)
{
    const std::uint8_t* cdb = command.cdb;
    const std::uint32_t lba = getBigEndian32(cdb + 2);
    const std::uint32_t count = getBigEndian16(cdb + 7);
    const std::uint32_t blockSize = vendor ? drive.vendorBlockSize : drive.blockSize;
    const std::uint32_t blocks = vendor ? drive.vendorBlocks : drive.storageBlocks;
    // Added in 64 bits, since 0xFFFFFFFF + 2 would wrap to 1 and pass. With 100 blocks, address 98
    // with count 2 fits and address 99 with count 2 is refused.
    if (std::uint64_t(lba) + count > blocks)
        return checkCondition(kSenseIllegalRequest, kAscLbaOutOfRange);
    const std::uint64_t bytes = std::uint64_t(count) * blockSize;
    // A count of zero succeeds without a look at direction or buffer, but its address has already
    // passed the range check.
    if (bytes == 0)
        return SimAnswer{};
    // A longer buffer is accepted and its tail left alone. From here on bytes is no larger than
    // the 32-bit command.length, so the casts to transferred lose nothing.
    if (command.direction != (write ? kDirectionToDrive : kDirectionFromDrive) || command.length < bytes)
        return invalidField();
    const SimImage image = vendor ? SimImage::Vendor : SimImage::Storage;
    const std::uint64_t offset = std::uint64_t(lba) * blockSize;
    std::string error;
    SimAnswer answer;
    if (!write) {
        // The store does not tell which block failed, so the sense data names the first block of
        // the request.
        if (!store.readImage(drive.id, image, offset, command.buffer, std::size_t(bytes), error))
            return checkCondition(kSenseMediumError, kAscUnrecoveredReadError, 0, lba);
        answer.transferred = std::uint32_t(bytes);
        return answer;
    }
    std::uint64_t good = bytes;
    const auto& badBlock = drive.faults.writeErrorAt;
    const bool failing = vendor && badBlock && *badBlock >= lba && *badBlock < std::uint64_t(lba) + count;
    // Writing blocks 10 to 17 of 512 bytes with block 13 bad gives 3 * 512 = 1536 good bytes. If
    // block 10 is the bad one, good is 0 and the image is not touched.
    if (failing)
        good = std::uint64_t(*badBlock - lba) * blockSize; // the blocks before the bad one are written
    const auto& lyingBlock = drive.faults.corruptWriteAt;
    if (vendor && lyingBlock && *lyingBlock >= lba && *lyingBlock < std::uint64_t(lba) + count) {
        // A lying drive: it stores other bytes in that block and still answers GOOD.
        std::vector<std::uint8_t> stored(command.buffer, command.buffer + bytes);
        const std::uint64_t start = std::uint64_t(*lyingBlock - lba) * blockSize;
        for (std::uint64_t i = start; i < start + blockSize; ++i)
            stored[i] ^= 0x5A;
        if (!store.writeImage(drive.id, image, offset, stored.data(), std::size_t(bytes), error))
            return checkCondition(kSenseMediumError, kAscWriteError, 0, lba);
        answer.transferred = std::uint32_t(bytes);
        return answer;
    }
    if (good > 0 && !store.writeImage(drive.id, image, offset, command.buffer, std::size_t(good), error))
        return checkCondition(kSenseMediumError, kAscWriteError, 0, lba);
    if (failing) {
        answer = checkCondition(kSenseMediumError, kAscWriteError, 0, *badBlock);
        answer.transferred = std::uint32_t(good);
        return answer;
    }
    answer.transferred = std::uint32_t(bytes);
    return answer;
}

} // namespace

SimAnswer read10(SimDrive& drive, const SimCommand& command, const SimStateStore& store)
{
    if (command.cdb[1] & 0xE0) // RDPROTECT: the drive keeps no protection information
        return invalidField();
    return blockTransfer(drive, command, store, false, false);
}

SimAnswer write10(SimDrive& drive, const SimCommand& command, const SimStateStore& store)
{
    if (command.cdb[1] & 0xE0) // WRPROTECT: the drive keeps no protection information
        return invalidField();
    return blockTransfer(drive, command, store, false, true);
}

SimAnswer vendorRead(SimDrive& drive, const SimCommand& command, const SimStateStore& store)
{
    return blockTransfer(drive, command, store, true, false);
}

SimAnswer vendorWrite(SimDrive& drive, const SimCommand& command, const SimStateStore& store)
{
    return blockTransfer(drive, command, store, true, true);
}

} // namespace KivaPlatform::Sim
