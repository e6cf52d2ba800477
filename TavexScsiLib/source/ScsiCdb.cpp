/*
 * Packs SCSI command blocks and unpacks the capacity answer without talking to a drive. Multi-byte
 * fields are big-endian, and bytes not set here stay zero.
 */
#include "ScsiCdb.h"

#include "DriverProtocol.h"
#include "crc8.h"

namespace TavexScsiLib {

std::array<unsigned char, 10> makeBlockTransferCdb(std::uint8_t opcode, std::uint32_t lba, std::uint16_t count)
{
    std::array<unsigned char, 10> cdb{};
    cdb[0] = opcode;
    putBigEndian32(&cdb[2], lba);
    putBigEndian16(&cdb[7], count);
    return cdb;
}

std::array<unsigned char, 6> makeGuardedCdb(std::uint8_t opcode, std::uint8_t parameters, std::uint8_t mask)
{
    std::array<unsigned char, 6> cdb{};
    cdb[0] = opcode;
    cdb[1] = parameters;
    cdb[2] = KivaPlatform::Protocol::kGuardByte;
    cdb[3] = static_cast<unsigned char>(parameters ^ mask);
    // The checksum covers bytes 0 to 3, so it has to come after all of them are filled.
    cdb[4] = evalCRC(cdb.data(), 4);
    return cdb;
}

bool decodeCapacity(const unsigned char data[8], std::uint64_t& blocks, std::uint32_t& blockSize)
{
    // The drive reports the address of its last block: 999 means 1000 blocks. Widening first keeps
    // 0xFFFFFFFF + 1 from wrapping to 0.
    blocks = std::uint64_t(getBigEndian32(data)) + 1;
    blockSize = getBigEndian32(data + 4);
    if (blockSize == 0 || blockSize > kMaxBlockSize) {
        blocks = 0;
        blockSize = 0;
        return false;
    }
    return true;
}

} // namespace TavexScsiLib
