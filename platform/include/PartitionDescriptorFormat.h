// The partition descriptor, the block of the vendor area that locates the hidden partition: the
// drive keeps it and the host reads it. Its layout is declared in DriverProtocol.h; these are the
// only reader and writer of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KivaPlatform {

struct PartitionDescriptor
{
    std::uint32_t first = 0; // first block, in vendor blocks
    std::uint32_t last = 0;  // last block, inclusive
};

namespace PartitionDescriptorFormat {

// The bytes the descriptor takes at the start of its block.
inline constexpr std::size_t kSize = 512;

// Reads a descriptor block of `size` bytes. False when the block is missing, shorter than kSize
// or does not carry the signature.
bool parse(const std::uint8_t* block, std::size_t size, PartitionDescriptor& descriptor);

// Writes the descriptor into the first kSize bytes of `block`, which the caller has zeroed.
void make(const PartitionDescriptor& descriptor, std::uint8_t* block);

// Whether a vendor area of `areaBlocks` blocks of `blockSize` bytes has room for the descriptor's block.
bool areaHoldsDescriptor(std::uint64_t areaBlocks, std::uint32_t blockSize);

// Whether the partition lies within a vendor area of `areaBlocks` blocks: it must not end before
// it starts nor run past the area.
bool fitsArea(const PartitionDescriptor& descriptor, std::uint64_t areaBlocks);

} // namespace PartitionDescriptorFormat
} // namespace KivaPlatform
