// Big-endian fields and the command descriptor blocks the command sets send.
#pragma once

#include "ByteOrder.h"

#include <array>
#include <cstdint>

namespace TavexScsiLib {

// The count field of the 10-byte read and write commands is 16 bits wide.
inline constexpr std::uint32_t kMaxBlocksPerCommand = 0xFFFF;

// The command sets name the big-endian fields as they always have.
using KivaPlatform::getBigEndian32;
using KivaPlatform::putBigEndian16;
using KivaPlatform::putBigEndian32;

// A 10-byte block transfer: opcode, block address in bytes 2 to 5, block count in bytes 7 and 8.
std::array<unsigned char, 10> makeBlockTransferCdb(std::uint8_t opcode, std::uint32_t lba,
                                                   std::uint16_t count);

// A guarded 6-byte command: opcode, parameter bits, guard byte, parameter bits XOR mask, and the
// CRC-8 of those four bytes.
std::array<unsigned char, 6> makeGuardedCdb(std::uint8_t opcode, std::uint8_t parameters, std::uint8_t mask);

// Block lengths above this are refused: buffers of one block are allocated from the answer.
inline constexpr std::uint32_t kMaxBlockSize = 65536;

// The 8 bytes of a capacity answer: the last block address and the block length, big-endian.
// blocks is the last address plus 1, in 64 bits (a last address of 0xFFFFFFFF is 2^32 blocks).
// False, with both 0, for a block length of 0 or above kMaxBlockSize.
bool decodeCapacity(const unsigned char data[8], std::uint64_t& blocks, std::uint32_t& blockSize);

} // namespace TavexScsiLib
