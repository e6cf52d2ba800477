#include "SimHandlers.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "crc8.h"

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;

// The guard byte, the masked copy of byte 1 and the CRC-8 of bytes 0 to 3 must all be right.
bool guardHolds(const std::uint8_t* cdb, std::uint8_t mask)
{
    return cdb[2] == kGuardByte && cdb[3] == std::uint8_t(cdb[1] ^ mask) && cdb[4] == evalCRC(cdb, 4);
}

} // namespace

SimAnswer enableRaw(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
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

SimAnswer swapCartridge(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t* cdb = command.cdb;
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

SimAnswer queryVolumeInfo(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    const std::uint8_t data[2] = {drive.cartridge,
                                  std::uint8_t((drive.vendorAccess ? 0x01 : 0) | (drive.secondFlag ? 0x02 : 0))};
    return dataIn(command, data, sizeof data);
}

SimAnswer vendorCapacity(SimDrive& drive, const SimCommand& command, const SimStateStore&)
{
    std::uint8_t data[8];
    putBigEndian32(data, drive.vendorBlocks ? drive.vendorBlocks - 1 : 0);
    putBigEndian32(data + 4, drive.vendorBlockSize);
    return dataIn(command, data, sizeof data);
}

} // namespace KivaPlatform::Sim
